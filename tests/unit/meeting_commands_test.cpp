// The four meeting commands on the fake platform (scripted audio host, temporary data folder).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <thread>

#include "app/run.h"
#include "fake/fake_platform.h"
#include "local_data/files.h"
#include "meeting_capture/meeting_capture.h"

namespace murvo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Each test works in a temporary root of its own, but meeting_capture() takes no argument and
// hands out one session for the whole process. That session outlives the fixture, so a test must
// not leave a recording behind or assume that no earlier test has used it.
class MeetingCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps parallel runs of the binary apart and the test name keeps the tests of
    // one run apart.
    root_ = fs::temp_directory_path() / ("murvo-meetings-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
    fake_.paths->root = root_;
  }
  void TearDown() override {
    // A test that stops at a failed ASSERT may still be recording. The capture has to end before
    // its folder is removed and app_ is destroyed, or the next test's start would be refused as
    // already running.
    if (status()["state"] == "recording") (void)stop_meeting_capture(app_);
    fs::remove_all(root_);
  }
  Json status() { return meeting_capture_status(app_).value(); }
  fs::path data() { return root_ / "com.murvo.desktop"; }
  fs::path meetings() { return data() / "meetings"; }
  std::string file(const fs::path& p) { return read_file_bytes(p).value_or("<missing>"); }
  // Takes the sample count from the header instead of the file length, and checks that the two
  // agree. A file shorter than the 44-byte header gives ~0, so a missing one (read as "<missing>",
  // 9 bytes) can't pass for an empty recording of 0 samples.
  std::uint64_t wav_samples(const fs::path& p) {
    std::string bytes = file(p);
    if (bytes.size() < 44) return ~0ull;
    std::uint32_t data_size = 0;
    // The data size is the little-endian 32-bit field at offset 40; copying it straight into an
    // integer relies on a little-endian host.
    std::memcpy(&data_size, bytes.data() + 40, 4);
    EXPECT_EQ(data_size, bytes.size() - 44) << p;
    return data_size / 2;
  }
  // Polls for about ten seconds at most. It returns without a failure on a timeout and when no
  // workers exist, so the caller's own checks on the sample counts have to catch those cases.
  void wait_for_system_samples(std::uint64_t n) {
    for (int i = 0; i < 10000; ++i) {
      {
        // The lock covers the look at the workers only and is released before the sleep, so the
        // poll doesn't keep other users of the session waiting.
        std::lock_guard lock(meeting_capture().mutex);
        auto& w = meeting_capture().session.workers;
        if (!w || w->system_samples->load() >= n) return;
      }
      std::this_thread::sleep_for(1ms);
    }
  }
  // nullopt leaves the record's file out, while an empty string creates an empty file; the listing
  // tests need both.
  void make_meeting(const std::string& name, std::optional<std::string> segments,
                    std::optional<std::string> extraction) {
    fs::create_directories(meetings() / name);
    if (segments) std::ofstream(meetings() / name / "segments.json") << *segments;
    if (extraction) std::ofstream(meetings() / name / "extraction.json") << *extraction;
  }

  fs::path root_;
  platform::fake::FakePlatform fake_ = platform::fake::make_fake_platform();
  Context context_{};
  Runtime runtime_{1, 1};
  // Initialised from the three members above. Members are built in declaration order and destroyed
  // in reverse, so this one has to stay last.
  App app_{*fake_.platform, context_, runtime_};
};

// Checks a freshly built state, not the shared session, so the result doesn't depend on which
// tests ran before. Comparing the dumped text fixes the key order as well as the values.
TEST_F(MeetingCommandsTest, InitialStateIsIdleWithNulls) {
  EXPECT_EQ(
      meeting_status_json(init_meeting_capture()).dump(),
      R"({"state":"idle","startedAt":null,"micPath":null,"systemPath":null,"errorReason":null,"sampleRateHz":16000})");
}

TEST_F(MeetingCommandsTest, StartRecordStopAndList) {
  auto started = start_meeting_capture(app_);
  ASSERT_TRUE(started) << started.error();
  // The id serves as both the start time in the status and the name of the meeting's folder.
  std::string id = status()["startedAt"];
  ASSERT_TRUE(id.starts_with("epoch-"));
  fs::path dir = meetings() / id;
  EXPECT_EQ(started->dump(), Json({{"state", "recording"},
                                   {"micPath", (dir / "mic.wav").string()},
                                   {"systemPath", (dir / "system.wav").string()},
                                   {"sampleRateHz", 16000}})
                                 .dump());
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  // Recordings are private: only the owner may list or enter the folder.
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // The refused start must leave the running session alone: the samples below still have to arrive
  // in the files of the first id.
  auto again = start_meeting_capture(app_);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "Meeting capture is already running.");

  // 48 kHz stereo on both sides: 480 frames give 160 samples.
  ASSERT_TRUE(fake_.audio->deliver_input(std::vector<float>(960, 0.25f), 2));
  // The second block brings the microphone to 320 samples against 160 on the system side, so
  // swapped counters would show.
  ASSERT_TRUE(fake_.audio->deliver_input(std::vector<float>(960, -0.25f), 2));
  // 480 frames of two 4-byte float channels make 480 * 2 * 4 = 3840 bytes.
  fake_.audio->push_packet(std::vector<std::uint8_t>(3840, 0));
  // The packet is taken up by the capture thread in its own time. Stopping before it has been
  // counted could give fewer than 160 samples.
  wait_for_system_samples(160);

  auto stopped = stop_meeting_capture(app_);
  ASSERT_TRUE(stopped) << stopped.error();
  EXPECT_EQ(stopped->dump(), Json({{"state", "idle"},
                                   {"micPath", (dir / "mic.wav").string()},
                                   {"systemPath", (dir / "system.wav").string()},
                                   {"micSamplesWritten", 320},
                                   {"systemSamplesWritten", 160},
                                   {"sampleRateHz", 16000}})
                                 .dump());
  EXPECT_EQ(wav_samples(dir / "mic.wav"), 320u);
  EXPECT_EQ(wav_samples(dir / "system.wav"), 160u);
  // A stop writes both records with empty contents, so a finished meeting lists as empty and not
  // as null.
  EXPECT_EQ(file(dir / "segments.json"), "[]");
  EXPECT_EQ(file(dir / "extraction.json"),
            R"({"summary":"","actionItems":[],"decisions":[],"openQuestions":[],"keyDates":[],"keyNumbers":[]})");
  EXPECT_EQ(file(dir / "extraction.json").size(), 95u);

  // Going idle keeps the id and the paths of the last meeting, so the status still leads to its
  // files.
  Json after = status();
  EXPECT_EQ(after["state"], "idle");
  EXPECT_EQ(after["startedAt"], id);
  EXPECT_EQ(after["micPath"], (dir / "mic.wav").string());
  EXPECT_TRUE(after["errorReason"].is_null());

  auto listed = list_meetings(app_);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  // The keys inside the extraction come back in alphabetical order, although the file has
  // "summary" first; the outer keys keep the order in which they were set.
  EXPECT_EQ(
      (*listed)[0].dump(),
      R"({"id":")" + id + R"(","startedAt":")" + id +
          R"(","segments":[],"extraction":{"actionItems":[],"decisions":[],"keyDates":[],"keyNumbers":[],"openQuestions":[],"summary":""}})");

  auto not_running = stop_meeting_capture(app_);
  ASSERT_FALSE(not_running);
  EXPECT_EQ(not_running.error(), "Meeting capture is not running.");
}

TEST_F(MeetingCommandsTest, AStartInTheSameSecondGetsAFolderOfItsOwn) {
  // Earlier meetings hold every "epoch-{secs}" of the next minute.
  auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  // Taking sixty seconds in advance makes the plain name collide in whichever second the starts
  // below happen, as long as they come within the minute.
  for (long s = now.count(); s < now.count() + 60; ++s) {
    fs::create_directories(meetings() / ("epoch-" + std::to_string(s)));
    std::ofstream(meetings() / ("epoch-" + std::to_string(s)) / "mic.wav") << "earlier recording";
  }
  std::vector<std::string> ids;
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(start_meeting_capture(app_));
    // The first round delivers 480 frames and the second 960, giving 160 and 320 samples. The
    // different lengths show below that each id leads to its own recording.
    ASSERT_TRUE(fake_.audio->deliver_input(std::vector<float>(960 * (i + 1), 0.1f), 2));
    ASSERT_TRUE(stop_meeting_capture(app_));
    ids.push_back(status()["startedAt"]);
  }
  // The plain name is taken, so the first free suffix is 2.
  ASSERT_TRUE(ids[0].ends_with("-2")) << ids[0];
  // Within the same second "epoch-100-2" is followed by "epoch-100-3". If the clock has moved on,
  // the next base is also taken but its suffix 2 is free, giving "epoch-101-2".
  EXPECT_TRUE(ids[1] == ids[0].substr(0, ids[0].size() - 2) + "-3" || ids[1].ends_with("-2")) << ids[1];
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(wav_samples(meetings() / ids[i] / "mic.wav"), 160u * (i + 1)) << ids[i];
    // Cutting at the last dash turns "epoch-100-2" back into "epoch-100", the earlier meeting,
    // whose file must be untouched.
    std::string base = ids[i].substr(0, ids[i].rfind('-'));
    EXPECT_EQ(file(meetings() / base / "mic.wav"), "earlier recording");
  }
}

TEST_F(MeetingCommandsTest, FailedStartLeavesErrorStateAndTheFolder) {
  // The host's own text doesn't reach the user: the start reports a fixed message for this
  // failure.
  fake_.audio->mic.device_error = "the audio server has no default source";
  auto started = start_meeting_capture(app_);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "no default microphone available");
  Json s = status();
  EXPECT_EQ(s["state"], "error");
  EXPECT_EQ(s["errorReason"], "no default microphone available");
  // The id and paths are set even though the start failed, because the folder and files were
  // created before the microphone was opened.
  std::string id = s["startedAt"];
  EXPECT_EQ(s["micPath"], (meetings() / id / "mic.wav").string());

  // A stop is refused in the error state too, and it doesn't clear the error.
  auto stop = stop_meeting_capture(app_);
  ASSERT_FALSE(stop);
  EXPECT_EQ(stop.error(), "Meeting capture is not running.");
  EXPECT_EQ(status()["state"], "error");

  auto listed = list_meetings(app_).value();
  ASSERT_EQ(listed.size(), 1u);
  // The records are written by a stop, and none succeeded here, so the folder is listed with null
  // for both.
  EXPECT_TRUE(listed[0]["segments"].is_null());
  EXPECT_TRUE(listed[0]["extraction"].is_null());
  // The system thread ends by itself; "mic.wav" was finalised empty before the report.
  EXPECT_EQ(wav_samples(meetings() / id / "mic.wav"), 0u);

  // The error state doesn't block a new start, and a start that succeeds clears the old reason.
  fake_.audio->mic.device_error.reset();
  ASSERT_TRUE(start_meeting_capture(app_));
  EXPECT_TRUE(status()["errorReason"].is_null());
  EXPECT_EQ(status()["state"], "recording");
  ASSERT_TRUE(stop_meeting_capture(app_));
}

TEST_F(MeetingCommandsTest, AWorkerFailingDuringTheMeetingShowsInTheStatusOnly) {
  ASSERT_TRUE(start_meeting_capture(app_));
  fake_.audio->fail_loopback_query("Connection terminated (pulse error 10)");
  // The loopback worker ends on its own, letting go of its client, before the stop.
  auto released = [&] {
    // Held in a local variable so that begin and end belong to the same list.
    auto calls = fake_.audio->calls();
    return std::count(calls.begin(), calls.end(), "release loopback") == 1;
  };
  // Without this wait the stop could come first, and the worker might then end cleanly with no
  // failure to show.
  for (int i = 0; i < 10000 && !released(); ++i) std::this_thread::sleep_for(1ms);
  auto stopped = stop_meeting_capture(app_);
  ASSERT_TRUE(stopped);
  // The stop itself succeeds: the other track is still good, so the loss of one shows in the
  // status and not as a command error.
  EXPECT_EQ((*stopped)["state"], "idle");
  // The text is built in layers: the track, then what the worker was doing, then the audio host's
  // own message.
  EXPECT_EQ(status()["errorReason"],
            "system capture failed: could not query loopback frames: Connection terminated (pulse error 10)");

  // The next clean stop replaces the reason by null.
  ASSERT_TRUE(start_meeting_capture(app_));
  ASSERT_TRUE(stop_meeting_capture(app_));
  EXPECT_TRUE(status()["errorReason"].is_null());
}

TEST_F(MeetingCommandsTest, DataFolderAndMeetingFolderFailuresChangeNothing) {
  // A snapshot is compared at the end, not the idle state, since the shared session may still
  // carry an earlier test's id and paths.
  auto before = status();
  fake_.paths->error = "neither XDG_DATA_HOME nor HOME is set";
  EXPECT_EQ(start_meeting_capture(app_).error(), "app data dir unavailable: neither XDG_DATA_HOME nor HOME is set");
  EXPECT_EQ(list_meetings(app_).error(), "app data dir unavailable: neither XDG_DATA_HOME nor HOME is set");
  fake_.paths->error.reset();

  // The root is now a regular file, so creating the data folder beneath it fails with ENOTDIR.
  fake_.paths->root = root_ / "plain-file";
  std::ofstream(root_ / "plain-file") << "x";
  EXPECT_EQ(start_meeting_capture(app_).error(), "could not create app data dir: Not a directory (os error 20)");
  fake_.paths->root = root_;

  fs::create_directories(data());
  // With a file where the folder belongs, creating it fails with EEXIST, while reading it as a
  // folder fails with ENOTDIR.
  std::ofstream(meetings()) << "not a folder";
  EXPECT_EQ(start_meeting_capture(app_).error(), "could not create meeting dir: File exists (os error 17)");
  EXPECT_EQ(list_meetings(app_).error(), "could not read meetings dir: Not a directory (os error 20)");
  EXPECT_EQ(status(), before);
}

TEST_F(MeetingCommandsTest, ListingReadsFoldersAndTheirRecords) {
  EXPECT_EQ(list_meetings(app_).value(), Json::array());
  EXPECT_TRUE(fs::exists(data())) << "listing creates the data folder";
  EXPECT_FALSE(fs::exists(meetings())) << "but not the meetings folder";

  make_meeting("epoch-1000000000", "[1, 2,\n 3]  \n", R"({"b":1,"a":{"d":2,"c":3}})");
  // An empty file and one that isn't JSON each give null for their own field; neither hides the
  // meeting nor fails the listing.
  make_meeting("epoch-999999999", "", "not json");
  make_meeting("notes", "[] x", "\xEF\xBB\xBF{}");
  // Any valid JSON value is passed on as it stands, so a string is accepted where an array is
  // usual.
  make_meeting("epoch-5", "\"text\"", std::nullopt);
  // The byte 0xFF can't occur in UTF-8, and this folder is left out of the expected ids below.
  make_meeting(std::string("bad-\xff-name"), "[]", "[]");
  std::ofstream(meetings() / "loose-file.json") << "[]";
  // Links to folders are followed and listed under the link's name, while the loose file above is
  // skipped.
  fs::create_directory_symlink(meetings() / "epoch-5", meetings() / "epoch-6-link");

  Json listed = list_meetings(app_).value();
  std::vector<std::string> ids;
  for (const auto& m : listed) ids.push_back(m["id"]);
  // Ids are sorted as text in descending order, not by time: "epoch-9..." comes before
  // "epoch-1...", so 999999999 is listed ahead of the later 1000000000.
  EXPECT_EQ(ids, (std::vector<std::string>{"notes", "epoch-999999999", "epoch-6-link", "epoch-5", "epoch-1000000000"}));
  auto by_id = [&](const std::string& id) {
    for (const auto& m : listed)
      if (m["id"] == id) return m;
    return Json();
  };
  EXPECT_EQ(
      by_id("epoch-1000000000").dump(),
      R"({"id":"epoch-1000000000","startedAt":"epoch-1000000000","segments":[1,2,3],"extraction":{"a":{"c":3,"d":2},"b":1}})");
  EXPECT_TRUE(by_id("epoch-999999999")["segments"].is_null());
  EXPECT_TRUE(by_id("epoch-999999999")["extraction"].is_null());
  EXPECT_TRUE(by_id("notes")["segments"].is_null()) << "text after the value";
  EXPECT_TRUE(by_id("notes")["extraction"].is_null()) << "byte-order mark";
  EXPECT_EQ(by_id("epoch-5")["segments"], "text");
  EXPECT_TRUE(by_id("epoch-5")["extraction"].is_null());
}

// The first start and stop are there to show that starting again doesn't register a second exit
// job.
TEST_F(MeetingCommandsTest, QuittingDuringACaptureStopsItFirst) {
  ASSERT_TRUE(start_meeting_capture(app_));
  ASSERT_TRUE(stop_meeting_capture(app_));
  ASSERT_TRUE(start_meeting_capture(app_));
  std::size_t jobs = app_.before_exit.size();
  EXPECT_EQ(jobs, 1u) << "one job however many meetings";
  ASSERT_TRUE(fake_.audio->deliver_input(std::vector<float>(960, 0.5f), 2));
  std::string id = status()["startedAt"];
  // On the fake platform this call returns, so the effect of the exit job can be checked
  // afterwards.
  exit_app(app_, 0);
  EXPECT_EQ(status()["state"], "idle");
  EXPECT_EQ(wav_samples(meetings() / id / "mic.wav"), 160u);
  // No packet was pushed, so the system file holds a header alone.
  EXPECT_EQ(wav_samples(meetings() / id / "system.wav"), 0u);
  // The record shows that quitting goes through the full stop and doesn't merely close the audio
  // files.
  EXPECT_EQ(file(meetings() / id / "segments.json"), "[]");
  exit_app(app_, 0);  // nothing running: nothing happens
  EXPECT_EQ(status()["state"], "idle");
}

// Two successes give no reason at all. Otherwise each failed track adds its own part, joined by ";
// ", with the microphone first whichever failed earlier.
TEST(CaptureFailureReason, NamesEachFailedTrackMicrophoneFirst) {
  struct Case {
    WorkerResult mic, system;
    std::optional<std::string> reason;
  };
  const Case cases[] = {
      {{}, {}, std::nullopt},
      {std::unexpected("capture worker thread panicked"), {}, "mic capture failed: capture worker thread panicked"},
      {{},
       std::unexpected("could not read loopback frames: x"),
       "system capture failed: could not read loopback frames: x"},
      {std::unexpected("a"), std::unexpected("b"), "mic capture failed: a; system capture failed: b"},
  };
  for (const auto& c : cases) EXPECT_EQ(capture_failure_reason({c.mic, c.system, 0, 0}), c.reason);
}

// Each of the nine becomes one dash, so the length stays the same. Control characters, dots and
// multi-byte UTF-8 pass through, and an empty name stays empty.
TEST(SanitizeFileName, ReplacesTheNineCharactersOnly) {
  struct Case {
    std::string_view in, out;
  };
  const Case cases[] = {
      {"epoch-1700000000", "epoch-1700000000"},
      {R"(a\b/c:d*e?f"g<h>i|j)", "a-b-c-d-e-f-g-h-i-j"},
      {"tab\there\x01.", "tab\there\x01."},
      {"ünïcödé", "ünïcödé"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_file_name(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace murvo
