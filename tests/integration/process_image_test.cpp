// The executable behind a window's process, read from /proc: made-up process folders for the
// kernel's spellings, and a real process whose program file was removed while it ran.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "linux/process_image.h"

extern char** environ;

namespace platform::linux_backend {
namespace {

namespace fs = std::filesystem;

struct TempDir {
  fs::path path;
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "murvo-proc-XXXXXX").string();
    path = mkdtemp(tmpl.data());
  }
  ~TempDir() { fs::remove_all(path); }
};

TEST(ProcessImage, ExeLinkWithoutTheDeletedNoteElseTheProcessName) {
  struct Case {
    const char* name;
    std::optional<std::string> exe_link;  // target of "exe" (it need not exist)
    bool exe_is_file;                     // "exe" is no link at all: it cannot be read as one
    std::optional<std::string> comm;      // content of "comm"
    std::optional<std::string> image;
  };
  const Case cases[] = {
      {"the link's target", "/usr/lib/firefox-esr/firefox-esr", false, "firefox-esr\n",
       "/usr/lib/firefox-esr/firefox-esr"},
      {"replaced while it runs", "/usr/bin/telegram-desktop (deleted)", false, "telegram-deskto\n",
       "/usr/bin/telegram-desktop"},
      {"blanks in the path", "/opt/My Editor/my editor (deleted)", false, {}, "/opt/My Editor/my editor"},
      {"only the kernel's one note goes", "/tmp/notes (deleted) (deleted)", false, {}, "/tmp/notes (deleted)"},
      {"the note inside a name stays", "/tmp/a (deleted) b", false, {}, "/tmp/a (deleted) b"},
      {"no link: the process's own name", {}, false, "soffice.bin\n", "soffice.bin"},
      {"a link that is no link", {}, true, "kgx\n", "kgx"},
      {"a name without a line end", {}, false, "konsole", "konsole"},
      {"neither", {}, false, {}, std::nullopt},
      {"an empty name", {}, false, "\n", std::nullopt},
  };
  for (const auto& c : cases) {
    TempDir dir;
    if (c.exe_link) fs::create_symlink(*c.exe_link, dir.path / "exe");
    if (c.exe_is_file) std::ofstream(dir.path / "exe") << "not a link";
    if (c.comm) std::ofstream(dir.path / "comm") << *c.comm;
    EXPECT_EQ(process_image(dir.path.string()), c.image) << c.name;
  }
}

TEST(ProcessImage, ProgramRemovedWhileItRunsIsStillNamedByItsPath) {
  TempDir dir;
  auto program = dir.path / "murvo-test-sleeper";
  fs::copy_file("/bin/sleep", program);
  fs::permissions(program, fs::perms::owner_all);
  std::string path = program.string();
  char arg0[] = "murvo-test-sleeper", arg1[] = "60";
  char* argv[] = {arg0, arg1, nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ), 0);
  fs::remove(program);  // as an update's rename over it would
  auto image = process_image("/proc/" + std::to_string(pid));
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  EXPECT_EQ(image, path);
}

}  // namespace
}  // namespace platform::linux_backend
