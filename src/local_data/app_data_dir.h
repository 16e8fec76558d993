#pragma once
#include <expected>
#include <filesystem>
#include <string>

#include "app/app.h"

namespace murvo {

// The application data folder, created (0700, with its missing parents) when it is missing.
// Errors: "app data dir unavailable: {e}" and "could not create app data dir: {e}".
std::expected<std::filesystem::path, std::string> ensure_app_data_dir(App& app);

}  // namespace murvo
