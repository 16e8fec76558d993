#pragma once
// Where a download from our pages lands: the user's download folder, under a name that never
// replaces a file already there.
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace platform::linux_backend {

// The XDG download folder: user-dirs.dirs' entry, else $XDG_DOWNLOAD_DIR, else ~/Downloads.
// Created (0700) when missing.
Result<std::filesystem::path> download_folder();

// The suggested name as one plain file name: no folders, no control characters, not hidden,
// not empty, at most 200 bytes.
std::string safe_file_name(std::string_view suggested);

// `folder/name`, or the first free "stem (n).ext" beside it.
std::filesystem::path unused_path(const std::filesystem::path& folder, std::string_view name);

}  // namespace platform::linux_backend
