/*
 * These tests pin down how the app data folder is made and how the style corpus status file in it
 * is parsed, shown and deleted. The fixture points a fake platform at a fresh temporary root, and
 * the commands find their folder through the App built on it. A parser table needs no files and
 * fixes which texts count as a status. The command tests then write the file, call the status and
 * forget commands and compare the JSON or the exact error text. State on disk carries over between
 * the steps of one test, so their order matters.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "fake/fake_platform.h"
#include "local_data/app_data_dir.h"
#include "local_data/style_corpus.h"

namespace murvo {
namespace {

namespace fs = std::filesystem;

class LocalDataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep tests that run at the same time out of each other's
    // folders.
    root_ = fs::temp_directory_path() / ("murvo-local-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    // The app already exists when this is set, so the root has to be looked up at the time of each
    // call and not remembered from construction.
    fake_.paths->root = root_ / "a" / "b";  // parents missing too
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path data() { return root_ / "a" / "b" / "com.murvo.desktop"; }
  fs::path status_file() { return data() / "style_corpus_status.json"; }
  // Creates the folder first, because a test may write the file before any command has made it.
  void write_status(std::string_view text) {
    fs::create_directories(data());
    std::ofstream(status_file(), std::ios::binary) << text;
  }

  fs::path root_;
  // Members are built in the order they are declared. app_ takes the platform, the context and the
  // runtime, so all three have to stay above it.
  platform::fake::FakePlatform fake_ = platform::fake::make_fake_platform();
  Context context_{};
  Runtime runtime_{1, 1};
  App app_{*fake_.platform, context_, runtime_};
};

TEST_F(LocalDataTest, AppDataDirIsCreatedPrivateWithItsParents) {
  auto dir = ensure_app_data_dir(app_);
  ASSERT_TRUE(dir) << dir.error();
  EXPECT_EQ(*dir, data());
  struct stat st {};
  ASSERT_EQ(::stat(data().c_str(), &st), 0);
  // The mask drops the file type bits from the mode. What is left must be 0700: full access for
  // the owner and none for the group or others.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(ensure_app_data_dir(app_)) << "an existing folder is no failure";

  struct Case {
    std::function<void()> arrange;
    std::string error;
  };
  // The cases share one fake and run in order: the second clears the error set by the first. They
  // write into root_ itself, which exists only because the successful call above created it as a
  // parent.
  const Case cases[] = {
      {[&] { fake_.paths->error = "unknown path"; }, "app data dir unavailable: unknown path"},
      {[&] {
         fake_.paths->error.reset();
         fake_.paths->root = root_ / "file";
         std::ofstream(root_ / "file") << "x";
       },
       "could not create app data dir: Not a directory (os error 20)"},
      {[&] {
         fake_.paths->root = root_ / "taken";
         fs::create_directories(root_ / "taken");
         std::ofstream(root_ / "taken" / "com.murvo.desktop") << "x";
       },
       "could not create app data dir: File exists (os error 17)"},
  };
  for (const auto& c : cases) {
    c.arrange();
    auto r = ensure_app_data_dir(app_);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
  }
}

TEST(StyleCorpusParse, AcceptsAndRefusesByTheRules) {
  struct Case {
    std::string_view text;
    std::optional<StyleCorpusStatus> status;  // none: a parse failure
  };
  // The count must be an unsigned 32-bit integer: 4294967295 passes and 4294967296 doesn't, and
  // 1.0 is refused although its value is whole. Null is allowed for the text fields but not for
  // the count. A repeated known key is an error, while a repeated unknown key is ignored.
  const Case cases[] = {
      {"{}", StyleCorpusStatus{}},
      {R"({"provider":"gmail"})", StyleCorpusStatus{0, std::nullopt, "gmail", std::nullopt}},
      {R"( {"indexed_messages":4294967295,"last_synced_at":"2024-05-01T10:00:00Z","provider":null,
           "connected_account":"me@example.com","items":[1,2,{"x":null}]} )"
       "\n\t\r",
       StyleCorpusStatus{4294967295u, "2024-05-01T10:00:00Z", std::nullopt, "me@example.com"}},
      {R"({"indexed_messages":0})", StyleCorpusStatus{}},
      {R"({"extra":1,"extra":[2]})", StyleCorpusStatus{}},  // unknown keys are ignored, even twice
      {R"({"indexed_messages":-1})", std::nullopt},
      {R"({"indexed_messages":1.5})", std::nullopt},
      {R"({"indexed_messages":1.0})", std::nullopt},
      {R"({"indexed_messages":4294967296})", std::nullopt},
      {R"({"indexed_messages":null})", std::nullopt},
      {R"({"indexed_messages":"3"})", std::nullopt},
      {R"({"provider":"a","provider":"b"})", std::nullopt},
      {R"({"provider":3})", std::nullopt},
      {R"({"connected_account":[]})", std::nullopt},
      {"", std::nullopt},
      {"{} x", std::nullopt},
      {"{}{}", std::nullopt},
      {"\xEF\xBB\xBF{}", std::nullopt},
      {"[]", std::nullopt},
      {"null", std::nullopt},
      {"{\"provider\":\"a\"} // note", std::nullopt},
  };
  for (const auto& c : cases) {
    auto parsed = parse_style_corpus_status(c.text);
    if (c.status) {
      ASSERT_TRUE(parsed) << c.text << ": " << parsed.error();
      EXPECT_EQ(*parsed, *c.status) << c.text;
    } else {
      EXPECT_FALSE(parsed) << c.text;
    }
  }
}

TEST_F(LocalDataTest, StatusCommandReadsTheFileAndForgetDeletesIt) {
  // The output has a fixed key order and shows absent values as null. The file written below
  // starts with connected_account, yet the command still prints it last.
  const std::string defaults =
      R"({"indexed_messages":0,"last_synced_at":null,"provider":null,"connected_account":null})";
  auto none = style_corpus_status(app_);
  ASSERT_TRUE(none) << none.error();
  EXPECT_EQ(none->dump(), defaults);
  EXPECT_TRUE(fs::is_directory(data()));
  EXPECT_EQ(style_corpus_forget(app_).value(), Json(nullptr)) << "forgetting nothing is no error";

  write_status(R"({"connected_account":"x","indexed_messages":12,"provider":"p"})");
  EXPECT_EQ(style_corpus_status(app_)->dump(),
            R"({"indexed_messages":12,"last_synced_at":null,"provider":"p","connected_account":"x"})");
  EXPECT_EQ(style_corpus_forget(app_).value(), Json(nullptr));
  EXPECT_FALSE(fs::exists(status_file()));
  EXPECT_EQ(style_corpus_status(app_)->dump(), defaults);

  write_status(R"({"indexed_messages":-1})");
  auto bad = style_corpus_status(app_);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("style-corpus status parse failed: ")) << bad.error();

  // The byte 0xff can't occur in UTF-8. The text is refused as a read failure, before the parser
  // could report a parse failure.
  write_status("{\"provider\":\"\xff\"}");
  EXPECT_EQ(style_corpus_status(app_).error(), "style-corpus status read failed: stream did not contain valid UTF-8");
}

TEST_F(LocalDataTest, AFolderInPlaceOfTheFileFailsBothCommands) {
  fs::create_directories(status_file());
  EXPECT_EQ(style_corpus_status(app_).error(), "style-corpus status read failed: Is a directory (os error 21)");
  EXPECT_EQ(style_corpus_forget(app_).error(), "style-corpus forget failed: Is a directory (os error 21)");
  // std::filesystem::remove would delete an empty folder, so this checks that forget leaves one
  // alone and doesn't just report an error.
  EXPECT_TRUE(fs::is_directory(status_file()));
}

}  // namespace
}  // namespace murvo
