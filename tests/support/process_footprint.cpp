/*
 * Measures an application and its web engine processes by reading /proc. app_footprint() finds the
 * engine processes by name among the application's descendants, picks the oldest of each kind and
 * reads memory, threads and descriptors for each. Processes can vanish between reads, so values
 * that cannot be read become -1 instead of errors.
 */
#include "support/process_footprint.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <system_error>

namespace murvo::testing {
namespace {

std::string proc(int pid, const char* file) { return "/proc/" + std::to_string(pid) + "/" + file; }

// A "Name:   value ..." line's value, or -1.
long field_value(const std::string& path, std::string_view field) {
  // The colon must follow the name directly, so "Pss" does not match "Pss_Anon:". strtol skips the
  // blanks and stops at the unit: "Pss:   2048 kB" gives 2048.
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);)
    if (line.size() > field.size() && line.starts_with(field) && line[field.size()] == ':')
      return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
  return -1;
}

// The start time of a process in clock ticks since boot (field 22 of /proc/PID/stat), or -1.
long long start_ticks(int pid) {
  std::ifstream in(proc(pid, "stat"));
  std::string line;
  std::getline(in, line);
  // The command name in parentheses may itself hold spaces or brackets, so fields are counted only
  // after the last one.
  auto close = line.rfind(')');
  if (close == std::string::npos) return -1;
  std::string rest = line.substr(close + 2);
  // fields from the third (state) on: the start time is the 20th of them
  std::size_t at = 0;
  // Each step moves to the next space; from field 3, 19 steps end just before field 22.
  for (int i = 0; i < 19 && at != std::string::npos; ++i) at = rest.find(' ', at + 1);
  return at == std::string::npos ? -1 : std::atoll(rest.c_str() + at + 1);
}

}  // namespace

long status_field(int pid, std::string_view field) { return field_value(proc(pid, "status"), field); }

ProcessFootprint process_footprint(int pid) {
  ProcessFootprint f;
  if (pid <= 0) return f;
  f.pid = pid;
  // The kernel reports kB, so 2048 becomes 2.0 MiB.
  if (long pss = field_value(proc(pid, "smaps_rollup"), "Pss"); pss >= 0) f.pss_mib = pss / 1024.0;
  f.threads = static_cast<int>(status_field(pid, "Threads"));
  std::error_code ec;
  int fds = 0;
  for (std::filesystem::directory_iterator it(proc(pid, "fd"), ec), end; !ec && it != end; it.increment(ec)) ++fds;
  if (!ec) f.fds = fds;
  return f;
}

std::vector<int> descendants_named(int ancestor, std::string_view name) {
  // The whole parent table is read first, then each process with a matching name is followed
  // upwards through it.
  std::map<int, int> parent;
  std::map<int, std::string> comm;
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    std::string entry = it->path().filename();
    if (entry.find_first_not_of("0123456789") != std::string::npos) continue;
    int pid = std::atoi(entry.c_str());
    long ppid = status_field(pid, "PPid");
    if (ppid < 0) continue;  // gone meanwhile
    parent[pid] = static_cast<int>(ppid);
    std::ifstream in(proc(pid, "comm"));
    std::getline(in, comm[pid]);
  }
  std::vector<int> found;
  for (auto& [pid, _] : parent) {
    if (!comm[pid].starts_with(name)) continue;
    // Starting at the parent leaves `ancestor` itself out. The table is not read in one instant,
    // so the hop limit ends the climb even if reused pids formed a loop.
    for (int up = parent[pid], hops = 0; up > 0 && hops < 64; up = parent.contains(up) ? parent[up] : 0, ++hops)
      if (up == ancestor) {
        found.push_back(pid);
        break;
      }
  }
  return found;
}

double AppFootprint::pss_sum_mib() const {
  double sum = 0;
  for (const ProcessFootprint* p : {&app, &web, &network})
    if (p->pss_mib > 0) sum += p->pss_mib;
  return sum;
}

AppFootprint app_footprint(int app_pid) {
  auto oldest = [](std::vector<int> pids) {
    std::sort(pids.begin(), pids.end(), [](int a, int b) { return start_ticks(a) < start_ticks(b); });
    // With no such process, -1 makes process_footprint() return its unset values.
    return pids.empty() ? -1 : pids.front();
  };
  AppFootprint f;
  std::vector<int> web = descendants_named(app_pid, "WebKitWebProces");
  f.web_processes = static_cast<int>(web.size());
  f.app = process_footprint(app_pid);
  f.web = process_footprint(oldest(web));
  f.network = process_footprint(oldest(descendants_named(app_pid, "WebKitNetworkPr")));
  return f;
}

}  // namespace murvo::testing
