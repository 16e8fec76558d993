/*
 * Asks the platform for the application data folder, creates it if needed and returns its path,
 * with failures turned into message text.
 */
#include "local_data/app_data_dir.h"

#include "local_data/files.h"

namespace murvo {

std::expected<std::filesystem::path, std::string> ensure_app_data_dir(App& app) {
  if (!app.platform.paths) return std::unexpected(std::string("app data dir unavailable: unknown path"));
  auto dir = app.platform.paths->app_data_dir();
  if (!dir) return std::unexpected("app data dir unavailable: " + dir.error());
  // A folder that already exists keeps its current mode.
  if (auto made = create_dirs(*dir, 0700); !made)
    return std::unexpected("could not create app data dir: " + os_error_text(made.error()));
  return *dir;
}

}  // namespace murvo
