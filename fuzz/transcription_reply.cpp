// The backend's transcription replies (success and error bodies) and the privacy receipt,
// then the command's record written back as JSON.
#include "fuzz_support.h"
#include "transcription/records.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto body = fuzz::text_of(data, size);
  auto reply = murvo::BackendTranscriptionResponse::deserialize(body);
  if (reply) {
    murvo::TranscriptionResult result;
    result.text = reply->text;
    // An absent provider becomes an empty string and absent warnings an empty list, so neither
    // stops the record from being written.
    result.provider = reply->provider.value_or("");
    result.warnings = reply->warnings.value_or(std::vector<std::string>{});
    result.detected_language = reply->detected_language;
    // A null receipt is not normalised, which leaves the result's field at its default.
    if (!reply->privacy_receipt.is_null())
      result.privacy_receipt = murvo::normalize_privacy_receipt(reply->privacy_receipt);
    result.timings = reply->timings;
    const auto written = result.serialize();
    // Exceptions are off, so bad JSON gives a discarded value; that check must come before at(),
    // which needs an object.
    auto reread = nlohmann::json::parse(written, nullptr, false);
    fuzz::check(!reread.is_discarded(), "the record is written as JSON");
    fuzz::check(reread.at("text") == reply->text, "the record keeps the text");
  }
  auto error = murvo::BackendErrorResponse::deserialize(body);
  (void)error;
  // Here the normaliser gets any JSON the input forms, not just a receipt inside an accepted
  // reply.
  auto value = nlohmann::json::parse(body, nullptr, false);
  if (!value.is_discarded()) {
    auto receipt = murvo::normalize_privacy_receipt(value);
    if (receipt) (void)receipt->dump();
  }
  return 0;
}
