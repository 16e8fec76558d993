#pragma once
// What a process of the application holds, as /proc shows it: its memory (proportional set size,
// so pages shared between the application and its web engine processes count once in a sum), its
// threads and its open file descriptors; and the web engine's processes below the application.
#include <string>
#include <string_view>
#include <vector>

namespace murvo::testing {

struct ProcessFootprint {
  int pid = -1;
  double pss_mib = -1;  // -1: unreadable (the process is gone)
  int threads = -1;
  int fds = -1;
};
ProcessFootprint process_footprint(int pid);

// A numeric field of /proc/PID/status ("VmRSS", "VmHWM": kB; "Threads"), or -1.
long status_field(int pid, std::string_view field);

// The processes below `ancestor` (children and theirs) whose command name starts with `name`; the
// kernel keeps 15 bytes of it: "WebKitWebProces", "WebKitNetworkPr".
std::vector<int> descendants_named(int ancestor, std::string_view name);

// The application process, its web process (the one of the main page: the oldest, when the
// engine runs more than one) and its network process.
struct AppFootprint {
  ProcessFootprint app, web, network;
  int web_processes = 0;
  double pss_sum_mib() const;
};
AppFootprint app_footprint(int app_pid);

}  // namespace murvo::testing
