/*
 * Checks the updater's log file: the form of an entry, the cut back to the last 200 lines once the
 * file is too large, and what happens when the folder cannot be used. Most tests call
 * updater_log_at with a temporary folder, a version and a fixed time, then read updater.log back
 * and compare it. The last test goes through updater_log, which takes folder and version from the
 * app. Each call reads, perhaps cuts, and appends to the same file, so the concurrent test depends
 * on those steps running as one.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <set>

#include "unit/updates_fake_app.h"
#include "updates/updater_log.h"

namespace murvo {
namespace {

using namespace updates_test;
using std::chrono::seconds;
using std::chrono::system_clock;

// A fixed time, so that each entry begins with exactly 1700000000.
const system_clock::time_point kNow{seconds(1700000000)};

// Numbering starts at 1, so the first line left after a cut tells how many were dropped.
std::string numbered_lines(int count, std::string_view end = "\n") {
  std::string out;
  for (int i = 1; i <= count; ++i) out += "old line " + std::to_string(i) + std::string(end);
  return out;
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto nl = text.find('\n', pos);
    out.push_back(text.substr(pos, nl - pos));
    pos = nl + 1;
  }
  return out;
}

// Both missing levels are created, and the 0700 mode must hold for the intermediate folder too,
// not just the last one.
TEST(UpdaterLog, CreatesPrivateFolderAndWritesOneEntry) {
  TempDir tmp;
  auto dir = tmp.path() / "a" / "com.murvo.desktop";
  updater_log_at(dir, "0.5.1-beta", "up to date", kNow);
  EXPECT_EQ(read_text(dir / "updater.log"), "1700000000 v0.5.1-beta up to date\n");
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((tmp.path() / "a").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// Five seconds before the epoch is written as 0, not as a negative number.
TEST(UpdaterLog, ClockBeforeEpochWritesZero) {
  TempDir tmp;
  updater_log_at(tmp.path(), "1.0.0", "m", system_clock::time_point{seconds(-5)});
  EXPECT_EQ(read_text(tmp.path() / "updater.log"), "0 v1.0.0 m\n");
}

TEST(UpdaterLog, UnresolvableFolderReturnsQuietly) {
  updater_log_at(platform::fail("unknown path"), "1.0.0", "m", kNow);  // only the error-stream copy
  TempDir tmp;
  write_text(tmp.path() / "file", "x");
  updater_log_at(tmp.path() / "file" / "sub", "1.0.0", "m", kNow);  // folder cannot be made: ignored
  EXPECT_FALSE(std::filesystem::exists(tmp.path() / "file" / "sub"));
}

struct CutCase {
  const char* name;
  std::string before;
  std::vector<std::string> kept;  // first and last of the kept old lines
  std::size_t expected_lines;
  bool cut;
  bool keeps_cr;
};

TEST(UpdaterLog, CutsBackToTheLastLinesOnlyPastTheLimit) {
  std::string exact(UPDATER_LOG_MAX_BYTES, 'x');
  exact.back() = '\n';
  std::string thousand = numbered_lines(999);
  // The padding leaves room for its own newline, so the total is the limit plus one, the smallest
  // size that triggers a cut.
  thousand += std::string(UPDATER_LOG_MAX_BYTES + 1 - thousand.size() - 1, 'p') + "\n";  // 131,073 bytes, 1,000 lines
  std::string crlf = numbered_lines(300, "\r\n") + std::string(UPDATER_LOG_MAX_BYTES, 'c') + "\r\n";
  std::string not_utf8 = "\xff\xfe broken\n" + numbered_lines(300) + std::string(UPDATER_LOG_MAX_BYTES, 'u') + "\n";
  // With no newline after it, the final CR is not part of a line ending, so the cut must leave it
  // in place.
  std::string unterminated = numbered_lines(300) + std::string(UPDATER_LOG_MAX_BYTES, 'z') + "\r";

  const CutCase cases[] = {
      {"exactly the limit stays", exact, {}, 2, false, false},
      {"1,000 lines past the limit", thousand, {"old line 801", "old line 999"}, 201, true, false},
      {"CRLF ends become LF", crlf, {"old line 102", "old line 300"}, 201, true, false},
      {"bytes that are not UTF-8 still cut", not_utf8, {"old line 102", "old line 300"}, 201, true, false},
      {"final piece without newline keeps its CR", unterminated, {"old line 102", "old line 300"}, 201, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    write_text(tmp.path() / "updater.log", c.before);
    updater_log_at(tmp.path(), "1.0.0", "new entry", kNow);
    std::string after = read_text(tmp.path() / "updater.log");
    auto lines = split_lines(after);
    ASSERT_EQ(lines.size(), c.expected_lines);
    EXPECT_EQ(lines.back(), "1700000000 v1.0.0 new entry");
    EXPECT_EQ(after.find('\r') != std::string::npos, c.keeps_cr);
    // The uncut case has no kept lines to compare, so it leaves before they are indexed.
    if (!c.cut) {
      EXPECT_EQ(after, c.before + "1700000000 v1.0.0 new entry\n");
      continue;
    }
    EXPECT_EQ(lines[0], c.kept[0]);
    // Index 198 is the last numbered line; 199 is the long padding line and 200 the new entry.
    EXPECT_EQ(lines[198], c.kept[1]);
  }
}

TEST(UpdaterLog, KeptLinesOverTheLimitAreCutAgainEveryCall) {
  TempDir tmp;
  std::string big_line(1000, 'b');
  std::string before;
  // 200 lines of 1,001 bytes are 200,200 bytes, still over the limit of 131,072, so the file is
  // too large again at the next call.
  for (int i = 0; i < 300; ++i) before += big_line + "\n";  // the last 200 lines alone exceed the limit
  write_text(tmp.path() / "updater.log", before);
  for (int call = 0; call < 3; ++call) updater_log_at(tmp.path(), "1.0.0", "e" + std::to_string(call), kNow);
  auto lines = split_lines(read_text(tmp.path() / "updater.log"));
  ASSERT_EQ(lines.size(), 201u);
  // Each call cut again: 198 old lines survive the third cut, then the three entries.
  EXPECT_EQ(lines[197], big_line);
  EXPECT_EQ(lines[198], "1700000000 v1.0.0 e0");
  EXPECT_EQ(lines[199], "1700000000 v1.0.0 e1");
  EXPECT_EQ(lines[200], "1700000000 v1.0.0 e2");
}

// Control characters and invalid bytes are written as visible escapes, while printable text such
// as the dash passes unchanged. A raw newline would split an entry in two and upset the cut, which
// counts lines.
TEST(UpdaterLog, EntriesAreAlwaysOneLineOfText) {
  struct Case {
    std::string msg;
    std::string written;
  };
  const Case cases[] = {
      {"line one\nline two", "line one\\nline two"},
      {"cr\rtab\tesc\x1b[31m", "cr\\rtab\\tesc\\x1b[31m"},
      {"bad \xff byte", "bad \\xff byte"},
      {"c1 \xc2\x85 next line", "c1 \\u{85} next line"},
      {"9.0.0 available — downloading", "9.0.0 available — downloading"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.written);
    TempDir tmp;
    updater_log_at(tmp.path(), "1.0.0", c.msg, kNow);
    EXPECT_EQ(read_text(tmp.path() / "updater.log"), "1700000000 v1.0.0 " + c.written + "\n");
  }
}

TEST(UpdaterLog, ConcurrentWritersNeverInterleaveOrLoseEntries) {
  TempDir tmp;
  // Starts 99 bytes below the limit, so the third entry of 35 bytes or more goes past it and cuts
  // happen while the writers run. Before the last call there are at most 200 lines, the filler and
  // 199 entries, so no cut drops an entry.
  write_text(tmp.path() / "updater.log", std::string(UPDATER_LOG_MAX_BYTES - 100, 'f') + "\n");
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t)
    writers.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i)
        updater_log_at(tmp.path(), "1.0.0", "writer " + std::to_string(t) + " entry " + std::to_string(i), kNow);
    });
  for (auto& w : writers) w.join();
  auto lines = split_lines(read_text(tmp.path() / "updater.log"));
  std::set<std::string> seen;
  for (const auto& l : lines)
    if (l.starts_with("1700000000 v1.0.0 writer ")) seen.insert(l);
  EXPECT_EQ(seen.size(), 200u);  // every entry whole; a cut (past the limit) loses none of them
}

TEST(UpdaterLog, AppHandleGivesFolderAndVersion) {
  FakeApp f;
  updater_log(*f.app, "launch check attempt 1 (dry_run=false)");
  EXPECT_EQ(f.log(), std::vector<std::string>{"launch check attempt 1 (dry_run=false)"});
  // The log helper returns messages without time and version, so the version is checked in the raw
  // text.
  auto text = read_text(f.log_path());
  EXPECT_NE(text.find(" v0.5.1-beta launch check"), std::string::npos);
  f.fake.paths->error = "unknown path";
  updater_log(*f.app, "not written");
  EXPECT_EQ(f.log().size(), 1u);
}

}  // namespace
}  // namespace murvo
