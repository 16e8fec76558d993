// Speaker-memory backup code: key derivation, blob layout, the import's check order, the file it
// writes, and a round trip through an independent implementation (Python: cryptography + argon2).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "common/base64.h"
#include "fake/fake_platform.h"
#include "local_data/files.h"
#include "local_data/speaker_memory.h"

namespace murvo {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPass = "correct horse battery";

std::string hex(std::span<const std::uint8_t> bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (auto b : bytes) {
    // High half first, so 0x4d becomes "4d".
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// For codes known to be good: value() throws on bad base64, which fails the test at once.
std::vector<std::uint8_t> decode(const std::string& code) { return base64_decode_strict(code).value(); }
std::string encode(const std::vector<std::uint8_t>& blob) { return base64_encode(blob); }

class BackupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep runs apart that go on at the same time; what an
    // earlier run may have left under the same name is removed next.
    root_ = fs::temp_directory_path() / ("murvo-backup-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
    fake_.paths->root = root_;
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path data() { return root_ / "com.murvo.desktop"; }
  fs::path library() { return data() / "speaker_memory.json"; }
  void write_library(std::string_view text) {
    fs::create_directories(data());
    std::ofstream(library(), std::ios::binary) << text;
  }
  std::string library_text() { return read_file_bytes(library()).value_or("<missing>"); }
  std::string export_code(std::string_view pass = kPass) {
    auto r = speaker_memory_export(app_, std::string(pass));
    // EXPECT and not ASSERT, because ASSERT returns without a value and this function has to
    // return a string. After a failure the caller gets an empty code.
    EXPECT_TRUE(r) << (r ? "" : r.error());
    return r ? (*r)["bytesBase64"].get<std::string>() : std::string();
  }

  fs::path root_;
  platform::fake::FakePlatform fake_ = platform::fake::make_fake_platform();
  Context context_{};
  Runtime runtime_{1, 1};
  // Comes last because it is built from the three members above. Members are created in this order
  // and destroyed in reverse, so the app goes before what it was given.
  App app_{*fake_.platform, context_, runtime_};
};

// Pins the key derivation to fixed bytes. A change to its cost settings would still pass a round
// trip within one build, but backups made earlier would no longer open; this test is what notices.
TEST(BackupKey, Argon2idKnownAnswer) {
  std::array<std::uint8_t, 16> salt{};
  for (std::size_t i = 0; i < salt.size(); ++i) salt[i] = static_cast<std::uint8_t>(i);
  BackupKey key;
  ASSERT_TRUE(derive_backup_key("correct horse", salt, key));
  EXPECT_EQ(hex(key.bytes), "d00b90c40f918cf889780d7d3a9ec3c2b1719df87dc5e4d4d93ea6163db04e17");
}

TEST(BackupBlob, LayoutAndRoundTrip) {
  std::array<std::uint8_t, 16> salt{};
  std::array<std::uint8_t, 12> nonce{};
  // Different fill bytes for salt and nonce, so that swapping the two fields would show in the
  // layout checks.
  salt.fill(0xA5);
  nonce.fill(0x3C);
  auto blob = seal_backup("{\"a\":1}", kPass, salt, nonce);
  ASSERT_TRUE(blob);
  // 50 bytes surround the text: 6 of header, 16 of salt, 12 of nonce and the 16-byte tag at the
  // end. The sealed text is as long as the plain one, here 7, so it starts at offset 34.
  ASSERT_EQ(blob->size(), 50u + 7);
  EXPECT_EQ(hex(std::span(*blob).first(6)), "4d5256310100");  // "MRV1", 1, 0
  EXPECT_EQ(hex(std::span(*blob).subspan(6, 16)), hex(salt));
  EXPECT_EQ(hex(std::span(*blob).subspan(22, 12)), hex(nonce));
  EXPECT_EQ(open_backup(*blob, kPass).value().view(), "{\"a\":1}");
}

TEST_F(BackupTest, ExportWithoutALibraryBacksUpTheEmptyOne) {
  auto r = speaker_memory_export(app_, std::string(kPass));
  ASSERT_TRUE(r) << r.error();
  // Sorted keys would put byteLength first, since "L" sorts before "s". This shows that the answer
  // keeps the order in which its fields were added.
  EXPECT_EQ(r->begin().key(), "bytesBase64");
  // The empty library is 30 bytes long, and 50 + 30 = 80. In base64, 80 bytes are 26 full groups
  // and 2 bytes over, so 27 groups of 4 give 108 characters with a single "=" at the end.
  EXPECT_EQ((*r)["byteLength"], 80);
  std::string code = (*r)["bytesBase64"];
  EXPECT_EQ(code.size(), 108u);
  EXPECT_TRUE(code.ends_with("=") && !code.ends_with("=="));
  EXPECT_FALSE(fs::exists(library())) << "the export writes nothing";
  EXPECT_TRUE(fs::is_directory(data())) << "but creates the data folder";
  EXPECT_NE(export_code(), code) << "salt and nonce are new each time";

  ASSERT_EQ(speaker_memory_import(app_, code, std::string(kPass)).value(), Json(nullptr));
  EXPECT_EQ(library_text(), R"({"enabled":false,"entries":[]})");
  struct stat st {};
  ASSERT_EQ(::stat(library().c_str(), &st), 0);
  // The mask drops the file-type bits. What remains is reading and writing for the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(BackupTest, ImportRestoresTheExportedBytesExactly) {
  // The odd spacing, the 2e-3 and the closing line break would not survive parsing and writing out
  // again, so equality proves that the import stores the decrypted bytes as they are.
  const std::string text = "{ \"entries\" : [ {\"name\":\"Ana\",\"v\":[0.1,2e-3]} ],\n  \"enabled\":true }\n";
  write_library(text);
  std::string code = export_code();
  write_library("something else");
  ASSERT_TRUE(speaker_memory_import(app_, code, std::string(kPass)));
  EXPECT_EQ(library_text(), text);
  // Bare JSON values are libraries too.
  for (std::string_view plain : {"42", "\"just text\"", " null "}) {
    write_library(plain);
    std::string c = export_code();
    // With the library gone, the text read below can only have come from the import.
    fs::remove(library());
    ASSERT_TRUE(speaker_memory_import(app_, c, std::string(kPass))) << plain;
    EXPECT_EQ(library_text(), plain);
  }
}

TEST_F(BackupTest, LibraryContentIsNotTestedByTheExportButByTheImport) {
  struct Case {
    std::string library;
    std::size_t length;
  };
  // The length is 50 plus the text: nothing for the empty library, 8 bytes for "not json". The
  // export seals both without a look at the content.
  for (const auto& c : {Case{"", 50}, Case{"not json", 58}}) {
    write_library(c.library);
    auto r = speaker_memory_export(app_, std::string(kPass));
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)["byteLength"], c.length);
    // Replaced after the export, so an import that wrote before its JSON test would be seen.
    write_library("kept");
    auto imported = speaker_memory_import(app_, (*r)["bytesBase64"], std::string(kPass));
    ASSERT_FALSE(imported);
    EXPECT_TRUE(imported.error().starts_with("decrypted backup is not valid JSON: ")) << imported.error();
    EXPECT_NE(imported.error().find(" at line 1 column "), std::string::npos) << imported.error();
    // The search minds case: the message's own "JSON" doesn't match, while a quoted piece of the
    // library would.
    EXPECT_EQ(imported.error().find("json"), std::string::npos) << "no plaintext in the text";
    EXPECT_EQ(library_text(), "kept");
  }
}

TEST_F(BackupTest, ExportFailures) {
  // The passphrase "7 chars" is itself 7 bytes long, one short of the limit.
  EXPECT_EQ(speaker_memory_export(app_, "7 chars").error(), "Passphrase must be at least 8 characters.");
  EXPECT_TRUE(speaker_memory_export(app_, "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9")) << "four two-byte letters are 8 bytes";
  fs::create_directories(library());  // a folder where the file should be
  EXPECT_EQ(speaker_memory_export(app_, "short").error(),
            "could not read the speaker-memory library for backup: Is a directory (os error 21)")
      << "the read comes before the passphrase test";
  // The folder is still in the library's place, so getting this text shows that the data path is
  // resolved before the file is read.
  fake_.paths->error = "unknown path";
  EXPECT_EQ(speaker_memory_export(app_, std::string(kPass)).error(), "app data dir unavailable: unknown path");
}

TEST_F(BackupTest, ImportChecksInOrder) {
  write_library(R"({"enabled":true,"entries":[]})");
  const std::vector<std::uint8_t> good = decode(export_code());
  // Changes one byte in a copy. By the blob's layout, offset 0 is in the magic, 4 is the version,
  // 6 the first salt byte, 30 lies in the nonce (22 to 33) and 40 in the encrypted text, which
  // starts at 34. The last byte belongs to the tag.
  auto with = [&](std::size_t at, std::uint8_t value) {
    auto b = good;
    b[at] = value;
    return b;
  };
  auto cut = [&](std::size_t n) { return std::vector<std::uint8_t>(good.begin(), good.begin() + n); };
  // One byte less than the 34 before the encrypted text. The magic is wrong as well, yet the
  // answer is "truncated", so the length is tested first.
  std::vector<std::uint8_t> short_header(33, 'M');
  std::string code = encode(good);
  // Relies on padding being there. The library is 29 bytes, the blob 79, and 79 leaves 1 over when
  // divided by 3, so the code ends in "==". A library whose blob divides evenly by 3 would leave
  // nothing to cut, and the case would no longer test padding.
  std::string unpadded = code.substr(0, code.find('='));

  struct Case {
    const char* name;
    std::string code;
    std::string passphrase;
    std::string error;
  };
  // Many cases are wrong in two ways, and the text shows which test comes first: base64, length,
  // magic, version, passphrase length, then decryption. A wrong magic with a 7-byte passphrase,
  // for one, reports the magic. From 34 bytes on a blob passes the length test, so one cut to 34
  // or 49 bytes, too short for a whole tag, fails in decryption with the same text as a wrong
  // passphrase.
  const Case cases[] = {
      {"space inside", code.substr(0, 10) + " " + code.substr(10), "",
       "backup blob is not valid base64: Invalid symbol 32, offset 10."},
      {"line break at the end", code + "\n", "",
       "backup blob is not valid base64: Invalid symbol 10, offset " + std::to_string(code.size()) + "."},
      {"leading space", " " + code, "", "backup blob is not valid base64: Invalid symbol 32, offset 0."},
      {"padding removed", unpadded, "", "backup blob is not valid base64: Invalid padding"},
      {"empty code", "", "", "Backup blob is truncated."},
      {"33 bytes", encode(short_header), "", "Backup blob is truncated."},
      {"wrong magic, short passphrase", encode(with(0, 'X')), "7 chars",
       "Backup blob is not a Murvo speaker-memory export."},
      {"version 2", encode(with(4, 2)), "7 chars", "Backup blob version 2 is unsupported by this app version."},
      {"version 0", encode(with(4, 0)), std::string(kPass),
       "Backup blob version 0 is unsupported by this app version."},
      {"short passphrase", code, "7 chars", "Passphrase must be at least 8 characters."},
      {"header only", encode(cut(34)), std::string(kPass), "Incorrect passphrase or corrupted backup blob."},
      {"49 bytes", encode(cut(49)), std::string(kPass), "Incorrect passphrase or corrupted backup blob."},
      {"trailing space in passphrase", code, std::string(kPass) + " ",
       "Incorrect passphrase or corrupted backup blob."},
      {"salt bit", encode(with(6, good[6] ^ 1)), std::string(kPass), "Incorrect passphrase or corrupted backup blob."},
      {"nonce bit", encode(with(30, good[30] ^ 0x80)), std::string(kPass),
       "Incorrect passphrase or corrupted backup blob."},
      {"ciphertext bit", encode(with(40, good[40] ^ 4)), std::string(kPass),
       "Incorrect passphrase or corrupted backup blob."},
      {"tag bit", encode(with(good.size() - 1, good.back() ^ 1)), std::string(kPass),
       "Incorrect passphrase or corrupted backup blob."},
  };
  for (const auto& c : cases) {
    auto r = speaker_memory_import(app_, c.code, c.passphrase);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
    // Checked after every case, since a refused import must leave the existing library as it was.
    EXPECT_EQ(library_text(), R"({"enabled":true,"entries":[]})") << c.name;
  }
  // The reserved byte is not covered: a changed one imports as usual.
  EXPECT_TRUE(speaker_memory_import(app_, encode(with(5, 0x7F)), std::string(kPass)));
}

TEST_F(BackupTest, OnlyAnImportThatPassesTheJsonTestCreatesTheDataFolder) {
  std::array<std::uint8_t, 16> salt{};
  std::array<std::uint8_t, 12> nonce{};
  // Sealed directly because seal_backup takes text of whatever kind. This gives a blob that
  // decrypts well and then fails the JSON test.
  std::string not_json = encode(seal_backup("{", kPass, salt, nonce).value());
  std::string json = encode(seal_backup("[]", kPass, salt, nonce).value());
  // The three refusals come at different depths: too short, wrong key, and not JSON after a good
  // decryption. They have to run before the good import, which creates the folder whose absence is
  // checked.
  EXPECT_FALSE(speaker_memory_import(app_, "AAAA", std::string(kPass)));
  EXPECT_FALSE(speaker_memory_import(app_, json, "wrong passphrase"));
  EXPECT_FALSE(speaker_memory_import(app_, not_json, std::string(kPass)));
  EXPECT_FALSE(fs::exists(data()));
  EXPECT_TRUE(speaker_memory_import(app_, json, std::string(kPass)));
  EXPECT_EQ(library_text(), "[]");
}

// --- independent implementation --------------------------------------------------------------

constexpr const char* kPythonBackup = R"PY(
import base64, os, sys
from argon2.low_level import Type, hash_secret_raw
from cryptography.hazmat.primitives.ciphers.aead import AESGCM

mode, passphrase, src, dst = sys.argv[1], sys.argv[2].encode(), sys.argv[3], sys.argv[4]
def key(salt):
    return hash_secret_raw(passphrase, salt, time_cost=2, memory_cost=19456, parallelism=1, hash_len=32, type=Type.ID)
data = open(src, "rb").read()
if mode == "open":
    blob = base64.b64decode(data, validate=True)
    assert blob[:5] == b"MRV1\x01", "header"
    out = AESGCM(key(blob[6:22])).decrypt(blob[22:34], blob[34:], None)
else:
    salt, nonce = os.urandom(16), os.urandom(12)
    blob = b"MRV1\x01\x00" + salt + nonce + AESGCM(key(salt)).encrypt(nonce, data, None)
    out = base64.b64encode(blob)
open(dst, "wb").write(out)
)PY";

// Debian's interpreter, where python3-cryptography and python3-argon2 are installed.
constexpr const char* kPython = "/usr/bin/python3";

TEST_F(BackupTest, BlobsCrossCheckWithAnIndependentImplementation) {
  fs::path script = root_ / "backup.py";
  std::ofstream(script) << kPythonBackup;
  auto run = [&](const char* mode, const fs::path& in, const fs::path& out) {
    // The passphrase contains spaces, so it is quoted to reach the script as one argument. The
    // script's error output goes to a file, which is printed if the run fails.
    std::string cmd = std::string(kPython) + " " + script.string() + " " + mode + " '" + std::string(kPass) + "' " +
                      in.string() + " " + out.string() + " 2>" + (root_ / "py.err").string();
    int rc = std::system(cmd.c_str());
    EXPECT_EQ(rc, 0) << read_file_bytes(root_ / "py.err").value_or("");
    return read_file_bytes(out).value_or("");
  };

  const std::string text = R"({"enabled":true,"entries":[{"id":"s1","label":"Ünal"}]})";
  write_library(text);
  // The unnamed stream is destroyed at the end of the statement, which writes and closes the file
  // before the script opens it.
  std::ofstream(root_ / "ours.txt") << export_code();
  EXPECT_EQ(run("open", root_ / "ours.txt", root_ / "opened.json"), text) << "ours decrypts there";

  std::ofstream(root_ / "plain.json") << R"({"enabled":false,"entries":[7]})";
  // The script picks a random salt and nonce, so its blob can't be compared with fixed bytes;
  // importing it is the check. Together the two directions show that key settings, layout and
  // cipher agree, which a round trip through one implementation could not.
  std::string theirs = run("seal", root_ / "plain.json", root_ / "theirs.txt");
  ASSERT_TRUE(speaker_memory_import(app_, theirs, std::string(kPass))) << "theirs imports here";
  EXPECT_EQ(library_text(), R"({"enabled":false,"entries":[7]})");
}

}  // namespace
}  // namespace murvo
