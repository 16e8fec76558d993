/*
 * Checks the WAV writer by comparing whole files with expected bytes that are put together here by
 * hand. The tests create a writer, mostly wrap it for sharing, append blocks through it, and read
 * the file back after the last reference is gone, since that is when the sizes in the header are
 * filled in. Alongside the bytes they follow the sample counter, which has to match what the
 * writer accepted even when a write fails or the size limit is reached.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <fstream>
#include <vector>

#include "local_data/files.h"
#include "meeting_capture/wav_writer.h"

namespace murvo {
namespace {

namespace fs = std::filesystem;

class WavWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("murvo-wav-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string bytes_of(const fs::path& p) { return read_file_bytes(p).value_or("<unreadable>"); }
  fs::path dir_;
};

// Shifts out the lowest byte first, so the result doesn't depend on the host's byte order: 16000
// is 0x3E80 and gives 80 3E 00 00.
std::string le32(std::uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (8 * i));
  return s;
}

// The canonical header with the given sizes, written out byte by byte.
std::string header(std::uint32_t riff, std::uint32_t data) {
  // The first size counts everything after itself, so a finished file has 36 + data there: 38 for
  // one sample of two bytes.
  std::string h = "RIFF" + le32(riff) + "WAVEfmt " + le32(16);
  // The explicit length is needed because the bytes contain zeros, at which a plain literal would
  // end.
  h += std::string("\x01\x00\x01\x00", 4);  // PCM, mono
  // Bytes per second are 16000 samples of 2 bytes, 32000.
  h += le32(16000) + le32(32000);
  h += std::string("\x02\x00\x10\x00", 4);  // block align 2, 16 bits
  h += "data" + le32(data);
  return h;
}

std::string pcm(std::initializer_list<std::int16_t> samples) {
  std::string s;
  for (auto v : samples) {
    // Made unsigned first so that the shift brings in zeros: -2 becomes 0xFFFE and is stored as FE
    // FF.
    auto u = static_cast<std::uint16_t>(v);
    s += static_cast<char>(u & 0xff);
    s += static_cast<char>(u >> 8);
  }
  return s;
}

TEST_F(WavWriterTest, FinalisedFilesByteForByte) {
  struct Case {
    const char* name;
    std::vector<std::vector<std::int16_t>> blocks;
    std::vector<std::uint64_t> counter_after_each;
    std::string file;
  };
  const Case cases[] = {
      {"none", {}, {}, header(36, 0)},
      {"one sample", {{-2}}, {1}, header(38, 2) + pcm({-2})},
      {"three then five",
       {{1, -1, 256}, {32767, -32768, 0, 2, 3}},
       {3, 8},
       header(52, 16) + pcm({1, -1, 256, 32767, -32768, 0, 2, 3})},
      {"empty block", {{7}, {}}, {1, 1}, header(38, 2) + pcm({7})},
  };
  for (const auto& c : cases) {
    fs::path path = dir_ / (std::string(c.name) + ".wav");
    // The odd start value shows that an append stores the writer's total and doesn't add to the
    // counter: one sample gives 1, not 100.
    std::atomic<std::uint64_t> counter{99};
    {
      auto w = WavWriter::create(path);
      ASSERT_TRUE(w) << c.name;
      // The shared writer lives only in this block. Leaving it finalises the file, so the
      // comparison has to come after the brace.
      auto shared = share_wav_writer(std::move(*w));
      for (std::size_t i = 0; i < c.blocks.size(); ++i) {
        append_samples(shared, counter, c.blocks[i]);
        EXPECT_EQ(counter.load(), c.counter_after_each[i]) << c.name << " block " << i;
      }
    }
    EXPECT_EQ(bytes_of(path), c.file) << c.name;
  }
}

TEST_F(WavWriterTest, ExistingFileIsTruncatedAndNothingReachesDiskBeforeTheBufferFills) {
  fs::path path = dir_ / "mic.wav";
  std::ofstream(path) << std::string(100000, 'x');
  std::atomic<std::uint64_t> counter{0};
  auto w = WavWriter::create(path);
  ASSERT_TRUE(w);
  auto shared = share_wav_writer(std::move(*w));
  // The old contents are gone at once, but the new header is still in the buffer.
  EXPECT_EQ(bytes_of(path), "");
  // 44 header bytes + 4074 samples fill the 8 KiB buffer exactly; it goes out with the next one.
  std::vector<std::int16_t> block(4074, 5);
  append_samples(shared, counter, block);
  EXPECT_EQ(bytes_of(path), "");
  append_samples(shared, counter, std::vector<std::int16_t>{6});
  std::string on_disk = bytes_of(path);
  ASSERT_EQ(on_disk.size(), 8192u);
  // Until the file is finalised both sizes are zero; the real ones aren't known yet.
  EXPECT_EQ(on_disk.substr(0, 44), header(0, 0));
  shared.reset();
  std::string done = bytes_of(path);
  EXPECT_EQ(done.size(), 44u + 2 * 4075);
  EXPECT_EQ(done.substr(0, 44), header(36 + 2 * 4075, 2 * 4075));
  EXPECT_EQ(done.substr(done.size() - 2), pcm({6}));
  EXPECT_EQ(counter.load(), 4075u);
}

TEST_F(WavWriterTest, WriteFailureLeavesTheCountOfTheBlockBefore) {
  // This Linux device opens normally and fails each write with "no space left", which gives a
  // write error without filling a disk.
  auto w = WavWriter::create("/dev/full");
  ASSERT_TRUE(w);
  auto shared = share_wav_writer(std::move(*w));
  std::atomic<std::uint64_t> counter{0};
  append_samples(shared, counter, std::vector<std::int16_t>(1000, 1));
  // 44 + 2000 bytes fit in the 8192-byte buffer, so the block is accepted before anything reaches
  // the device.
  EXPECT_EQ(counter.load(), 1000u);
  // This block needs a write-out, which fails half-way.
  append_samples(shared, counter, std::vector<std::int16_t>(5000, 2));
  EXPECT_EQ(counter.load(), 1000u);
  // The writer's own total must agree with the counter: a block that fails part-way counts for
  // nothing.
  EXPECT_EQ(shared->writer.samples(), 1000u);
  // Later blocks are tried again and fail the same way; finalising stays silent.
  append_samples(shared, counter, std::vector<std::int16_t>(5000, 3));
  EXPECT_EQ(counter.load(), 1000u);
  shared.reset();
}

// Parent folders aren't created; the error is the plain system code, which the caller turns into
// text.
TEST_F(WavWriterTest, CreateFailureIsTheSystemError) {
  auto w = WavWriter::create(dir_ / "missing" / "mic.wav");
  ASSERT_FALSE(w);
  EXPECT_EQ(os_error_text(w.error()), "No such file or directory (os error 2)");
}

TEST_F(WavWriterTest, SamplesPastTheSizeLimitAreRefusedSoTheHeaderNeverWraps) {
  fs::path path = dir_ / "long.wav";
  std::atomic<std::uint64_t> counter{0};
  {
    // A limit of 10 samples stands in for the real one, which would need a file of about 4 GiB.
    auto w = WavWriter::create(path, 10);
    ASSERT_TRUE(w);
    auto shared = share_wav_writer(std::move(*w));
    append_samples(shared, counter, std::vector<std::int16_t>(8, 1));
    // 8 + 4 would exceed 10, so the block is cut to its first two samples and not refused whole.
    append_samples(shared, counter, std::vector<std::int16_t>{2, 3, 4, 5});  // only two fit
    EXPECT_EQ(counter.load(), 10u);
    // Once the limit is reached an append is ignored without an error, and the count stays.
    append_samples(shared, counter, std::vector<std::int16_t>{9});
    EXPECT_EQ(counter.load(), 10u);
  }
  EXPECT_EQ(bytes_of(path), header(56, 20) + pcm({1, 1, 1, 1, 1, 1, 1, 1, 2, 3}));
  EXPECT_EQ(WavWriter::kMaxSamples * 2 + 36, 0xFFFFFFFFull - 1);  // the largest even size that fits
}

TEST_F(WavWriterTest, FinalisingTwiceChangesNothing) {
  fs::path path = dir_ / "twice.wav";
  auto w = WavWriter::create(path);
  ASSERT_TRUE(w);
  ASSERT_TRUE(w->append(std::vector<std::int16_t>{1, 2}));
  w->finalize();
  std::string first = bytes_of(path);
  EXPECT_EQ(first, header(40, 4) + pcm({1, 2}));
  // The file may be closed by an explicit call and later again by the destructor, so a repeat must
  // not touch it.
  w->finalize();
  EXPECT_EQ(bytes_of(path), first);
}

}  // namespace
}  // namespace murvo
