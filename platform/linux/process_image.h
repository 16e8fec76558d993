#pragma once
#include <optional>
#include <string>

namespace platform::linux_backend {
// The executable a process runs, from its /proc directory ("/proc/PID"): the target of its exe
// link without the kernel's " (deleted)" note (the program was replaced while it ran, as by an
// update), else the process's own name from comm where the link cannot be read (another user's
// process); none when neither can.
std::optional<std::string> process_image(const std::string& proc_dir);
}  // namespace platform::linux_backend
