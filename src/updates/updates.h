#pragma once
// The update commands with their options, and the progress handler of an install.
#include <cstdint>
#include <optional>

#include "app/commands.h"
#include "updates/updater.h"

namespace murvo {

CommandResult check_for_update(App& app, const UpdaterOptions& options);
CommandResult install_update(App& app, const UpdaterOptions& options);

// `report_install_progress`: made afresh for each install; emits "murvo:update-install-progress"
// on the first chunk and then only when the whole percentage changes (every chunk without a total).
class InstallProgress {
 public:
  explicit InstallProgress(App& app) : app_(app) {}
  void operator()(std::size_t chunk, std::optional<std::uint64_t> total);

  // The `UpdateInstallProgress` payload.
  static Json payload(std::uint64_t downloaded, std::optional<std::uint64_t> total,
                      std::optional<std::uint8_t> percent);
  static std::optional<std::uint8_t> percent_of(std::uint64_t downloaded, std::optional<std::uint64_t> total);

 private:
  App& app_;
  std::uint64_t downloaded_ = 0;
  std::optional<std::uint8_t> last_percent_;
};

}  // namespace murvo
