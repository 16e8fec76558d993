// The backup code as the import command reads it: Base64, then the header checks, all before any
// key derivation. With a passphrase below the minimum the command must stop at a header or
// passphrase text for every input, so a key derivation or decryption reached here is a fault
// in the order of the checks; and it never writes a file.
#include <cstdlib>
#include <filesystem>

#include "app/commands.h"
#include "fake/fake_platform.h"
#include "fuzz_support.h"
#include "local_data/speaker_memory.h"

namespace {

struct Fixture {
  platform::fake::FakePlatform fakes = platform::fake::make_fake_platform();
  murvo::Context context;
  murvo::Runtime runtime{1, 1};
  std::unique_ptr<murvo::App> app;
  std::filesystem::path root;
  Fixture() {
    char tmpl[] = "/tmp/murvo-fuzz-backup.XXXXXX";
    root = ::mkdtemp(tmpl);
    fakes.paths->root = root;
    app.reset(new murvo::App{*fakes.platform, context, runtime});
  }
};

Fixture& fixture() {
  static Fixture* f = new Fixture;  // lives until the process ends, like the app's own state
  return *f;
}

bool header_or_passphrase_text(const std::string& e) {
  return e.starts_with("backup blob is not valid base64: ") || e == "Backup blob is truncated." ||
         e == "Backup blob is not a Murvo speaker-memory export." ||
         (e.starts_with("Backup blob version ") && e.ends_with(" is unsupported by this app version.")) ||
         e == "Passphrase must be at least 8 characters.";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto& f = fixture();
  const std::string text(fuzz::text_of(data, size));
  auto result = murvo::speaker_memory_import(*f.app, text, "short");
  fuzz::check(!result.has_value(), "a short passphrase never imports");
  if (!header_or_passphrase_text(result.error())) {
    std::fprintf(stderr, "error: %s\n", result.error().c_str());
    fuzz::fail("the import went past its header checks with a short passphrase");
  }
  fuzz::check(std::filesystem::is_empty(f.root), "a refused import writes nothing");

  // the raw bytes as a blob
  auto opened = murvo::open_backup(std::span(data, size), "short");
  fuzz::check(!opened.has_value(), "a short passphrase never opens a blob");
  using Kind = murvo::BackupError::Kind;
  const auto kind = opened.error().kind;
  fuzz::check(kind == Kind::truncated || kind == Kind::not_an_export || kind == Kind::unsupported_version ||
                  kind == Kind::passphrase_too_short,
              "header checks come first");
  const bool header_ok =
      size >= murvo::kBackupHeaderBytes && std::string_view(fuzz::text_of(data, 4)) == "MRV1" && data[4] == 1;
  fuzz::check(header_ok == (kind == Kind::passphrase_too_short), "a whole header reaches the passphrase check");
  return 0;
}
