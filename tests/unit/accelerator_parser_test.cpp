/*
 * Runs parse_accelerator over a table of texts it must accept and a table of texts it must refuse,
 * then over one text with a NUL in it. An accepted text is compared by modifiers, key and packed
 * id, a refused one by its exact error text. A row with the wrong outcome ends its test, since the
 * value or error read next would not be there; a wrong field lets the loop go on.
 */
#include <gtest/gtest.h>

#include "desktop_text/accelerator.h"

namespace murvo {
namespace {

namespace mod = platform::modifier;

// The id holds the modifier bits in its upper half and the key in its lower one. Alt is 0x1, Ctrl
// 0x8, Shift 0x200 and Super 0x2000, so Ctrl+Shift+Space gives 0x208 shifted left by 16, or-ed
// with 62, which is 0x0208003E.
struct Accepted {
  std::string_view accelerator;
  std::uint32_t modifiers;
  std::uint8_t key;
  std::uint32_t id;
};

// A modifier may follow the key, a repeated modifier counts once, and a bare key is enough: X has
// no modifiers, so its id is just 42. Letters count up from 19 for A, which puts K at 19 + 10 = 29
// and Z at 19 + 25 = 44.
constexpr Accepted kAccepted[] = {
    {"ctrl + shift + space", mod::control | mod::shift, 62, (0x208u << 16) | 62},
    {"  CommandOrControl+Shift+Space\t", mod::control | mod::shift, 62, 0x0208003E},
    {"A+Ctrl", mod::control, 19, (0x8u << 16) | 19},
    {"Ctrl+Control+A", mod::control, 19, (0x8u << 16) | 19},
    {"CmdOrCtrl+Z", mod::control, 44, (0x8u << 16) | 44},
    {"Win+X", mod::super, 42, (0x2000u << 16) | 42},
    {"Meta+X", mod::super, 42, (0x2000u << 16) | 42},
    {"Cmd+X", mod::super, 42, (0x2000u << 16) | 42},
    {"Command+X", mod::super, 42, (0x2000u << 16) | 42},
    {"Super+X", mod::super, 42, (0x2000u << 16) | 42},
    {"Option+X", mod::alt, 42, (0x1u << 16) | 42},
    {"Alt+Space", mod::alt, 62, 0x0001003E},
    {"X", 0, 42, 42},
    {"Ctrl+0", mod::control, 5, (0x8u << 16) | 5},
    {"Ctrl+9", mod::control, 14, (0x8u << 16) | 14},
    {"Shift+F1", mod::shift, 160, (0x200u << 16) | 160},
    {"Shift+F12", mod::shift, 171, (0x200u << 16) | 171},
    {"Alt+Up", mod::alt, 82, (0x1u << 16) | 82},
    {"Alt+ArrowDown", mod::alt, 79, (0x1u << 16) | 79},
    {"Alt+left", mod::alt, 80, (0x1u << 16) | 80},
    {"Alt+ARROWRIGHT", mod::alt, 81, (0x1u << 16) | 81},
    {"Ctrl+Return", mod::control, 57, (0x8u << 16) | 57},
    {"Ctrl+Enter", mod::control, 57, (0x8u << 16) | 57},
    {"Ctrl+Tab", mod::control, 63, (0x8u << 16) | 63},
    {"Ctrl+Esc", mod::control, 114, (0x8u << 16) | 114},
    {"Ctrl+Escape", mod::control, 114, (0x8u << 16) | 114},
    {"Ctrl+Del", mod::control, 72, (0x8u << 16) | 72},
    {"Ctrl+Backspace", mod::control, 52, (0x8u << 16) | 52},
    {"Ctrl+Alt+Shift+Super+K", mod::control | mod::alt | mod::shift | mod::super, 29,
     ((0x8u | 0x1u | 0x200u | 0x2000u) << 16) | 29},
    {"\u3000Ctrl+K\u00a0", mod::control, 29, (0x8u << 16) | 29},  // Unicode blanks trimmed
};

TEST(ParseAccelerator, AcceptsTheGrammar) {
  for (const auto& c : kAccepted) {
    auto s = parse_accelerator(c.accelerator);
    ASSERT_TRUE(s) << c.accelerator << ": " << s.error();
    EXPECT_EQ(s->modifiers, c.modifiers) << c.accelerator;
    EXPECT_EQ(s->key, c.key) << c.accelerator;
    EXPECT_EQ(s->id, c.id) << c.accelerator;
  }
}

struct Rejected {
  std::string_view accelerator;
  std::string_view error;
};

// Faults of the whole text quote it as received, while a bad key is quoted trimmed and
// lower-cased, so Ctrl+PageUp reports pageup. Segments are judged from the left: in Ctrl+A+- the
// second key is already one too many, so its unsupported character is not reported.
constexpr Rejected kRejected[] = {
    {"", "hotkey is empty"},
    {" \t\n ", "hotkey is empty"},
    {"Ctrl+", "empty accelerator segment in Ctrl+"},
    {"Ctrl++", "empty accelerator segment in Ctrl++"},
    {" +A", "empty accelerator segment in  +A"},  // quoted untrimmed
    {"Ctrl+ +A", "empty accelerator segment in Ctrl+ +A"},
    {"Ctrl+A+B", "more than one non-modifier key in accelerator Ctrl+A+B"},
    {"Ctrl+A+PageUp", "more than one non-modifier key in accelerator Ctrl+A+PageUp"},
    {"Ctrl+Shift", "accelerator Ctrl+Shift has no non-modifier key (e.g. Space, A)"},
    {" Ctrl+Shift ", "accelerator  Ctrl+Shift  has no non-modifier key (e.g. Space, A)"},
    {"Ctrl+F13", "unsupported function key f13"},
    {"Ctrl+Fn", "unsupported function key fn"},
    {"Ctrl+F0", "unsupported function key f0"},
    {"Ctrl+Find", "unsupported key find"},
    {"Ctrl+PageUp", "unsupported key pageup"},
    {"Ctrl+Page Up", "unsupported key page up"},
    {"Ctrl+Numpad1", "unsupported key numpad1"},
    {"Ctrl+Ü", "unsupported key Ü"},  // two bytes, not an "f" name; only ASCII is lower-cased
    {"Ctrl+-", "unsupported key character '-'"},
    {"Ctrl+'", "unsupported key character '\\''"},
    {"Ctrl+\\", "unsupported key character '\\\\'"},
    {"Ctrl+\x01", "unsupported key character '\\u{1}'"},
    {"Ctrl+\x1b", "unsupported key character '\\u{1b}'"},
    {"Ctrl+\x7f", "unsupported key character '\\u{7f}'"},
    {"Ctrl+-+A+B", "unsupported key character '-'"},  // the first failing segment decides
    {"Ctrl+A+-", "more than one non-modifier key in accelerator Ctrl+A+-"},
};

TEST(ParseAccelerator, RejectsWithTheFirstFailingSegmentsText) {
  for (const auto& c : kRejected) {
    auto s = parse_accelerator(c.accelerator);
    ASSERT_FALSE(s) << c.accelerator;
    EXPECT_EQ(s.error(), c.error) << c.accelerator;
  }
}

TEST(ParseAccelerator, NulCharacterIsWrittenAsBackslashZero) {
  // The explicit length 6 keeps the NUL in the view; built from the literal alone it would end at
  // Ctrl+ and get the empty-segment error instead.
  auto s = parse_accelerator(std::string_view("Ctrl+\0", 6));
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "unsupported key character '\\0'");
}

}  // namespace
}  // namespace murvo
