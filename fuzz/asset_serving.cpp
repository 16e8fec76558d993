// Serving a request path out of the compiled asset table: percent-decoding, the fallbacks and
// the policy on pages. Every path gets an answer (the index page is the last fallback).
#include "context/context.h"
#include "fuzz_support.h"

namespace {

const murvo::Context& context() {
  static const murvo::Context built = murvo::build_generated_context();
  return built;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto path = fuzz::text_of(data, size);
  const auto decoded = murvo::percent_decode(path);
  fuzz::check(decoded.size() <= path.size(), "percent-decoding never grows the text");
  auto response = murvo::serve_asset(context(), path);
  fuzz::check(response.has_value(), "every path falls back to a page");
  fuzz::check(!response->mime.empty(), "every answer has a type");
  fuzz::check(response->csp.has_value() == (response->mime == "text/html"), "pages and only pages carry the policy");
  return 0;
}
