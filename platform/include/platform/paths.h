#pragma once
#include <filesystem>

#include "platform/result.h"

namespace platform {
class Paths {
 public:
  virtual ~Paths() = default;
  // Per-user folders that hold the application's data; not created here.
  virtual Result<std::filesystem::path> app_data_dir() = 0;
  virtual Result<std::filesystem::path> local_data_dir() = 0;
  virtual Result<std::filesystem::path> executable_path() = 0;
};
}  // namespace platform
