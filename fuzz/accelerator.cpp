// The native accelerator grammar on arbitrary text.
#include "desktop_text/accelerator.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto parsed = murvo::parse_accelerator(fuzz::text_of(data, size));
  if (parsed) {
    // With modifiers 2 and key 65 the id must be 131137, since 2 << 16 is 131072. A key below
    // 65536 leaves the modifier bits untouched.
    fuzz::check(parsed->id == ((parsed->modifiers << 16) | parsed->key), "shortcut id is modifiers << 16 | key");
    fuzz::check(parsed->key != 0, "an accepted accelerator names a key");
  } else {
    fuzz::check(!parsed.error().empty(), "a refusal has a text");
  }
  return 0;
}
