// The command-argument decoder: the JSON the page sends, decoded for every argument of every
// command. A decoded value has the kind the command asked for; a refusal names the argument.
#include "app/dispatcher.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = fuzz::text_of(data, size);
  (void)murvo::find_command(text);
  auto args = murvo::Json::parse(text, nullptr, false);
  if (args.is_discarded()) return 0;
  for (const auto& spec : murvo::command_table()) {
    for (const auto& arg : spec.args) {
      auto value = murvo::decode_argument(spec.name, arg, args);
      if (!value) {
        fuzz::check(value.error().starts_with("invalid args `" + std::string(arg.key) + "`"),
                    "the refusal names the argument");
        continue;
      }
      switch (arg.kind) {
        case murvo::ArgKind::string:
          fuzz::check(value->is_string(), "a string argument is a string");
          break;
        case murvo::ArgKind::boolean:
          fuzz::check(value->is_boolean(), "a boolean argument is a boolean");
          break;
        case murvo::ArgKind::optional_string:
          fuzz::check(value->is_string() || value->is_null(), "an optional string is a string or null");
          break;
        case murvo::ArgKind::integer:
          fuzz::check(value->is_number_integer(), "an integer argument is an integer");
          break;
      }
    }
  }
  return 0;
}
