// The style-corpus status file and the strict JSON reader under it: a record that reads is written
// back as the same record, and the two strict entry points agree on what is JSON.
#include "local_data/style_corpus.h"
#include "fuzz_support.h"
#include "local_data/strict_json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = fuzz::text_of(data, size);
  const bool checked = murvo::check_json_text(text).has_value();
  const bool parsed = murvo::parse_json_text(text).has_value();
  // The parser takes a NUL byte for the end of the input and ignores what follows; the in-place
  // check refuses it as data after the value. Only the stricter answer may differ.
  if (text.find('\0') == std::string_view::npos)
    fuzz::check(checked == parsed, "check_json_text and parse_json_text agree");
  else
    fuzz::check(!checked || parsed, "what the in-place check takes, the parser takes");

  auto status = murvo::parse_style_corpus_status(text);
  if (status) {
    fuzz::check(parsed, "a status file is JSON");
    const auto written = murvo::style_corpus_status_json(*status).dump();
    auto again = murvo::parse_style_corpus_status(written);
    fuzz::check(again && *again == *status, "the record reads back as itself");
  }
  return 0;
}
