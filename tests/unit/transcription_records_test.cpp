#include <gtest/gtest.h>

#include "transcription/records.h"

namespace murvo {
namespace {

struct Body {
  std::string_view body;
  bool reads;
};
constexpr Body kSuccessBodies[] = {
    {R"({"text":""})", true},
    {R"(  {"text":"hi"}  )" "\r\n\t", true},
    {R"({"text":"hi","provider":null,"warnings":null,"detected_language":null,"privacy_receipt":null,"timings":null})", true},
    {R"({"text":"hi","extra":1,"extra":[true],"nested":{"a":1,"a":2}})", true},  // unknown keys may repeat
    {R"({"text":"hi","warnings":["", " ", "x"]})", true},
    {R"({"text":"hi","timings":{"x":{"y":[1,2,{"z":null}]}}})", true},
    {R"({})", false},
    {R"({"text":null})", false},
    {R"({"text":3})", false},
    {R"({"text":"a","text":"b"})", false},
    {R"({"text":"a","te\u0078t":"b"})", false},  // the same key, escaped
    {R"({"text":"a","provider":"p","provider":"p"})", false},
    {R"({"text":"a","timings":1,"timings":2})", false},
    {R"({"text":"a","warnings":[1]})", false},
    {R"({"text":"a","warnings":"w"})", false},
    {R"({"text":"a","provider":7})", false},
    {R"({"text":"a","detected_language":false})", false},
    {R"({"text":"a"} {"text":"b"})", false},
    {R"({"text":"a"}x)", false},
    {R"(["text"])", false},
    {R"("text")", false},
    {R"(null)", false},
    {"", false},
    {"\xEF\xBB\xBF{\"text\":\"a\"}", false},  // a byte order mark is not white space
    {"\f{\"text\":\"a\"}", false},
    {R"({"text":"a","timings":1e999})", false},
    {"{\"text\":\"\xff\"}", false},
    {R"({"text":"<html>)", false},
};

TEST(TranscriptionRecords, SuccessBodyIsReadStrictly) {
  for (const auto& c : kSuccessBodies) {
    auto r = BackendTranscriptionResponse::deserialize(c.body);
    EXPECT_EQ(r.has_value(), c.reads) << c.body;
  }
}

TEST(TranscriptionRecords, RefusesNestingDeeperThanItCanWriteBack) {
  std::string deep = R"({"text":"a","timings":)" + std::string(200, '[') + std::string(200, ']') + "}";
  EXPECT_FALSE(BackendTranscriptionResponse::deserialize(deep));
  std::string fine = R"({"text":"a","timings":)" + std::string(100, '[') + std::string(100, ']') + "}";
  EXPECT_TRUE(BackendTranscriptionResponse::deserialize(fine));
}

TEST(TranscriptionRecords, SuccessBodyFieldsAsRead) {
  auto r = BackendTranscriptionResponse::deserialize(
      R"({"text":" spaced ","provider":"","warnings":["b","a"],"detected_language":"he",)"
      R"("timings":{"total_ms":5,"stt_ms":3,"stt_ms":4},"privacy_receipt":"odd"})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->text, " spaced ");
  EXPECT_EQ(r->provider, "");
  EXPECT_EQ(r->warnings, (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(r->detected_language, "he");
  EXPECT_EQ(r->timings.dump(), R"({"stt_ms":4,"total_ms":5})");  // later member wins, keys in byte order
  EXPECT_EQ(r->privacy_receipt, "odd");

  auto bare = BackendTranscriptionResponse::deserialize(R"({"text":""})");
  ASSERT_TRUE(bare);
  EXPECT_FALSE(bare->provider || bare->warnings || bare->detected_language);
  EXPECT_TRUE(bare->privacy_receipt.is_null() && bare->timings.is_null());
}

struct ErrorBody {
  std::string_view body;
  bool reads;
  std::optional<std::string_view> detail;
};
const ErrorBody kErrorBodies[] = {
    {R"({"detail":"quota_exceeded"})", true, "quota_exceeded"},
    {R"({"detail":null})", true, std::nullopt},
    {R"({})", true, std::nullopt},
    {R"({"other":1,"other":2})", true, std::nullopt},
    {R"({"detail":["x"]})", false, std::nullopt},
    {R"({"detail":{"msg":"x"}})", false, std::nullopt},
    {R"({"detail":"a","detail":"b"})", false, std::nullopt},
    {"<html><body>500</body></html>", false, std::nullopt},
    {R"("detail")", false, std::nullopt},
};

TEST(TranscriptionRecords, ErrorBodyIsReadStrictly) {
  for (const auto& c : kErrorBodies) {
    auto r = BackendErrorResponse::deserialize(c.body);
    ASSERT_EQ(r.has_value(), c.reads) << c.body;
    if (r) {
      EXPECT_EQ(r->detail, c.detail) << c.body;
    }
  }
}

struct Receipt {
  std::string_view backend;
  std::string_view written;  // empty: no receipt
};
constexpr Receipt kReceipts[] = {
    {R"({"audio_retention_policy":"none","audio_received_at":"t1","transcribed_at":"t2","audio_discarded_at":"t3",)"
     R"("audio_in_memory_ms":12,"extra":true})",
     R"({"audioDiscardedAt":"t3","audioInMemoryMs":12.0,"audioReceivedAt":"t1","audioRetentionPolicy":"none","transcribedAt":"t2"})"},
    {R"({"audio_retention_policy":"","audio_received_at":"","transcribed_at":"","audio_discarded_at":"",)"
     R"("audio_in_memory_ms":-0.5})",
     R"({"audioDiscardedAt":"","audioInMemoryMs":-0.5,"audioReceivedAt":"","audioRetentionPolicy":"","transcribedAt":""})"},
    {R"({"audio_retention_policy":"none","audio_received_at":"t1","audio_discarded_at":"t3","audio_in_memory_ms":12})", ""},
    {R"({"audio_retention_policy":"none","audio_received_at":"t1","transcribed_at":"t2","audio_discarded_at":"t3",)"
     R"("audio_in_memory_ms":"12"})",
     ""},
    {R"({"audio_retention_policy":1,"audio_received_at":"t1","transcribed_at":"t2","audio_discarded_at":"t3",)"
     R"("audio_in_memory_ms":1})",
     ""},
    {R"([1,2])", ""},
    {R"("receipt")", ""},
};

TEST(TranscriptionRecords, ReceiptIsNormalisedOrDropped) {
  for (const auto& c : kReceipts) {
    auto r = normalize_privacy_receipt(JsonValue::parse(c.backend));
    if (c.written.empty()) {
      EXPECT_FALSE(r) << c.backend;
    } else {
      ASSERT_TRUE(r) << c.backend;
      EXPECT_EQ(r->dump(), c.written);
    }
  }
}

TEST(TranscriptionRecords, ResultWritesAllSevenKeysInOrder) {
  TranscriptionResult empty;
  EXPECT_EQ(empty.serialize(),
            R"({"text":"","provider":"","copied":false,"warnings":[],"detectedLanguage":null,"privacyReceipt":null,"timings":null})");

  TranscriptionResult full;
  full.text = "hi";
  full.provider = "p";
  full.copied = true;
  full.warnings = {"w"};
  full.detected_language = "en";
  full.privacy_receipt = JsonValue::parse(R"({"b":1,"a":2})");
  full.timings = JsonValue::parse(R"({"total_ms":9,"stt_ms":1})");
  EXPECT_EQ(full.serialize(), R"({"text":"hi","provider":"p","copied":true,"warnings":["w"],"detectedLanguage":"en",)"
                              R"("privacyReceipt":{"a":2,"b":1},"timings":{"stt_ms":1,"total_ms":9}})");
  full.timings = "slow";
  EXPECT_EQ(full.to_json()["timings"], "slow");
}

}  // namespace
}  // namespace murvo
