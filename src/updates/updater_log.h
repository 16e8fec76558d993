#pragma once
// The updater log: each message goes to standard error and, with the time and the version, to
// "updater.log" in the local data folder, which is cut back to its last lines once it grows too big.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "app/app.h"
#include "platform/result.h"

namespace murvo {

inline constexpr std::uint64_t UPDATER_LOG_MAX_BYTES = 131072;
inline constexpr std::size_t UPDATER_LOG_KEEP_LINES = 200;

// Best effort: never fails towards the caller.
void updater_log(App& app, std::string_view msg);

// The same with the folder, version and clock given (the folder is created when missing).
void updater_log_at(const platform::Result<std::filesystem::path>& local_data_dir, std::string_view version,
                    std::string_view msg, std::chrono::system_clock::time_point now);

// Creates the folder and its missing parents with mode 0700; existing folders are left as they are.
void create_private_dirs(const std::filesystem::path& dir);

// The message as it is written: control characters and bytes that are not UTF-8 are escaped,
// so an entry is always one line of text.
std::string updater_log_safe_text(std::string_view msg);

}  // namespace murvo
