// The two hotkey slots on the fake shortcut service, and the events their presses raise.
#include <gtest/gtest.h>

#include "app/commands.h"
#include "app/hooks.h"
#include "desktop_text/accelerator.h"
#include "unit/app_fixture.h"

namespace murvo {
namespace {

using platform::ShortcutState;
using testing::FakeApp;

// The path under test runs from a register call, which fills a slot in state and the fake service,
// through service.fire and the handler set below, to the events the fake shell collects. The two
// references point into f, so f has to be declared before them. GoogleTest builds a new fixture
// for each test, so slots and logs start afresh.
struct HotkeyTest : ::testing::Test {
  FakeApp f;
  ActiveHotkey& state = *f.app.active_hotkey;
  platform::fake::FakeShortcuts& service = *f.fakes.shortcuts;

  HotkeyTest() {
    service.set_handler([this](const platform::Shortcut& s, ShortcutState st) {
      on_global_shortcut(f.app, f.app.active_hotkey, s, st);
    });
  }
  // Dereferences the result unchecked, so the text must be one that the parser accepts.
  platform::Shortcut shortcut(std::string_view accelerator) { return *parse_accelerator(accelerator); }
  // Presses and releases the combination; returns the events it raised.
  std::vector<std::pair<std::string, Json>> tap(std::string_view accelerator) {
    // The shell keeps its events for the whole test; starting from the present count leaves out
    // those of earlier taps.
    auto before = f.fakes.shell->events.size();
    // The results of fire are ignored, so a tap of a combination that is no longer registered
    // returns an empty list instead of failing.
    service.fire(shortcut(accelerator), ShortcutState::pressed);
    service.fire(shortcut(accelerator), ShortcutState::released);
    std::vector<std::pair<std::string, Json>> out;
    for (auto i = before; i < f.fakes.shell->events.size(); ++i)
      out.emplace_back(f.fakes.shell->events[i].event, f.fakes.shell->events[i].payload);
    return out;
  }
};

using Events = std::vector<std::pair<std::string, Json>>;
const Events kDictationTap = {{"murvo:hotkey", "pressed"}, {"murvo:hotkey", "released"}};
const Events kSelectionTap = {{"murvo:selection-hotkey", "pressed"}, {"murvo:selection-hotkey", "released"}};

TEST_F(HotkeyTest, RegisterStoresTheTextAsReceivedAndPressesRaiseHotkeyEvents) {
  // The comparison holds only if the call succeeded and answered JSON null, so one check covers
  // both. The blanks stay in the stored text, while the shortcut is the same as for the tidy
  // spelling.
  ASSERT_EQ(register_global_hotkey(f.app, state, " ctrl + shift + space "), Json(nullptr));
  EXPECT_EQ(state.accelerator, " ctrl + shift + space ");
  EXPECT_EQ(state.shortcut, shortcut("Ctrl+Shift+Space"));
  EXPECT_EQ(tap("Ctrl+Shift+Space"), kDictationTap);
}

TEST_F(HotkeyTest, ReRegisteringTheSameAcceleratorUnregistersThenRegistersAgain) {
  ASSERT_EQ(register_global_hotkey(f.app, state, "Alt+Space"), Json(nullptr));
  ASSERT_EQ(register_global_hotkey(f.app, state, "Alt+Space"), Json(nullptr));
  auto id = std::to_string(shortcut("Alt+Space").id);
  // The old registration has to go first even when nothing changes, as the service refuses a
  // combination it already holds.
  EXPECT_EQ(service.log, (std::vector<std::string>{"register " + id, "unregister " + id, "register " + id}));
  EXPECT_EQ(tap("Alt+Space"), kDictationTap);
}

TEST_F(HotkeyTest, ReplacingTheHotkeyDropsTheOldCombination) {
  ASSERT_EQ(register_global_hotkey(f.app, state, "Alt+Space"), Json(nullptr));
  ASSERT_EQ(register_global_hotkey(f.app, state, "Ctrl+K"), Json(nullptr));
  EXPECT_EQ(service.registered_snapshot(), std::vector{shortcut("Ctrl+K")});
  EXPECT_TRUE(tap("Alt+Space").empty());
  EXPECT_EQ(tap("Ctrl+K"), kDictationTap);
}

TEST_F(HotkeyTest, ParseErrorKeepsTheRegisteredHotkeyWorking) {
  ASSERT_EQ(register_global_hotkey(f.app, state, "Alt+Space"), Json(nullptr));
  // The new text is parsed before the old hotkey is touched, so a bad one costs nothing.
  auto r = register_global_hotkey(f.app, state, "Ctrl+A+B");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "more than one non-modifier key in accelerator Ctrl+A+B");
  EXPECT_EQ(state.accelerator, "Alt+Space");
  EXPECT_EQ(service.log.size(), 1u);  // the service was not asked anything more
  EXPECT_EQ(tap("Alt+Space"), kDictationTap);
}

TEST_F(HotkeyTest, ServiceRefusalLeavesTheSlotEmptyAndTheOldCombinationGone) {
  ASSERT_EQ(register_global_hotkey(f.app, state, "Alt+Space"), Json(nullptr));
  service.register_error = "taken by another application";
  // This failure comes later than a parse error: the old combination has already been unregistered
  // when the service refuses the new one, and it is not put back. Text and shortcut must both be
  // empty then, so the slot does not claim a hotkey that can't fire.
  auto r = register_global_hotkey(f.app, state, "Ctrl+K");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Could not register hotkey Ctrl+K: taken by another application");
  EXPECT_FALSE(state.accelerator);
  EXPECT_FALSE(state.shortcut);
  EXPECT_TRUE(service.registered_snapshot().empty());
}

TEST_F(HotkeyTest, SelectionEqualToDictationIsRefusedAndDictationStillFires) {
  ASSERT_EQ(register_selection_transform_hotkey(f.app, state, "Ctrl+Shift+E"), Json(nullptr));
  ASSERT_EQ(register_global_hotkey(f.app, state, "Alt+Space"), Json(nullptr));
  // The lower-case spelling shows that the clash is found by the parsed shortcut and not by the
  // text, while the error still quotes the text as given.
  auto r = register_selection_transform_hotkey(f.app, state, "alt+space");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Could not register selection-transform hotkey alt+space: HotKey already registered");
  EXPECT_FALSE(state.selection_accelerator);
  EXPECT_FALSE(state.selection_shortcut);
  EXPECT_EQ(state.accelerator, "Alt+Space");
  EXPECT_EQ(tap("Alt+Space"), kDictationTap);
  EXPECT_TRUE(tap("Ctrl+Shift+E").empty());  // the earlier selection hotkey was unregistered
}

TEST_F(HotkeyTest, SelectionShortcutRaisesSelectionEventsOnly) {
  ASSERT_EQ(register_global_hotkey(f.app, state, "Alt+Space"), Json(nullptr));
  ASSERT_EQ(register_selection_transform_hotkey(f.app, state, "Ctrl+Shift+E"), Json(nullptr));
  EXPECT_EQ(tap("Ctrl+Shift+E"), kSelectionTap);
  EXPECT_EQ(tap("Alt+Space"), kDictationTap);
}

TEST_F(HotkeyTest, EqualShortcutsInBothSlotsRaiseOnlySelectionEvents) {
  // The real service refuses this; the handler's rule still holds if it ever happened.
  state.shortcut = state.selection_shortcut = shortcut("Alt+Space");
  // Put into the service by hand, because fire needs a registered combination and the slots were
  // filled without a register call.
  service.registered.push_back(shortcut("Alt+Space"));
  EXPECT_EQ(tap("Alt+Space"), kSelectionTap);
}

TEST_F(HotkeyTest, AnyShortcutOtherThanTheSelectionOneRaisesHotkey) {
  service.registered.push_back(shortcut("Ctrl+J"));  // in no slot
  // The handler asks only whether the shortcut is the selection one; anything else counts as
  // dictation, with no check against the main slot.
  EXPECT_EQ(tap("Ctrl+J"), kDictationTap);
}

// The page may rewrite the slots while a combination is held (a settings reload unregisters and
// registers again): the release belongs to the slot its press went out under.
struct HeldCase {
  const char* name;
  const char* pressed_as;  // "selection" or "main"
  // A plain function pointer, so the lambdas can't capture and get the app and the slots as
  // arguments. An ASSERT in them leaves the lambda, not the test that called it.
  void (*between)(App&, ActiveHotkey&);
  Events expected;
  Events next_tap;  // the slots as they are afterwards
};
// In the second row the press goes out as a selection event, the combination then moves to the
// main slot, and the release is still a selection event. The next tap, pressed under the new
// slots, is a dictation pair.
const HeldCase kHeld[] = {
    {"selection slot dropped while held", "selection",
     [](App& a, ActiveHotkey& s) { ASSERT_TRUE(unregister_selection_transform_hotkey(a, s)); }, kSelectionTap, {}},
    {"selection combination moved to the main slot while held", "selection",
     [](App& a, ActiveHotkey& s) {
       ASSERT_TRUE(unregister_selection_transform_hotkey(a, s));
       ASSERT_TRUE(register_global_hotkey(a, s, "Ctrl+Shift+E"));
     },
     kSelectionTap, kDictationTap},
    {"main combination moved to the selection slot while held", "main",
     [](App& a, ActiveHotkey& s) {
       // The slot that holds the combination is emptied first, since the other slot would
       // otherwise be refused as already registered.
       ASSERT_TRUE(unregister_global_hotkey(a, s));
       ASSERT_TRUE(register_selection_transform_hotkey(a, s, "Ctrl+Shift+E"));
     },
     kDictationTap, kSelectionTap},
};

TEST_F(HotkeyTest, ReleaseKeepsTheSlotOfItsPress) {
  for (const auto& c : kHeld) {
    bool selection = std::string_view(c.pressed_as) == "selection";
    ASSERT_TRUE(selection ? register_selection_transform_hotkey(f.app, state, "Ctrl+Shift+E")
                          : register_global_hotkey(f.app, state, "Ctrl+Shift+E"))
        << c.name;
    auto before = f.fakes.shell->events.size();
    ASSERT_TRUE(service.fire(shortcut("Ctrl+Shift+E"), ShortcutState::pressed)) << c.name;
    c.between(f.app, state);
    // The release must still be delivered after its combination was unregistered, or the page
    // would see a press that never ends.
    ASSERT_TRUE(service.fire(shortcut("Ctrl+Shift+E"), ShortcutState::released)) << c.name;
    Events got;
    for (auto i = before; i < f.fakes.shell->events.size(); ++i)
      got.emplace_back(f.fakes.shell->events[i].event, f.fakes.shell->events[i].payload);
    EXPECT_EQ(got, c.expected) << c.name;
    EXPECT_EQ(tap("Ctrl+Shift+E"), c.next_tap) << c.name;
    // The rows share one fixture, so both slots are emptied for the next row. Unregistering an
    // empty slot succeeds, so it does not matter which one was in use.
    ASSERT_TRUE(unregister_global_hotkey(f.app, state));
    ASSERT_TRUE(unregister_selection_transform_hotkey(f.app, state));
  }
}

// The error text "never asked" is a trap: it is set on the service while the slot is empty, so it
// would show up in the answer if the service were called at all.
struct UnregisterCase {
  const char* name;
  bool selection;
  bool registered;
  std::optional<std::string> service_error;
  std::optional<std::string> answer_error;
  bool text_kept;
};
const UnregisterCase kUnregister[] = {
    {"main registered", false, true, std::nullopt, std::nullopt, false},
    {"main empty", false, false, "never asked", std::nullopt, false},
    {"main service fails", false, true, "X said no", "Could not unregister hotkey: X said no", true},
    {"selection registered", true, true, std::nullopt, std::nullopt, false},
    {"selection empty", true, false, "never asked", std::nullopt, false},
    {"selection service fails", true, true, "X said no", "Could not unregister selection-transform hotkey: X said no",
     true},
};

TEST(HotkeyUnregister, Table) {
  for (const auto& c : kUnregister) {
    FakeApp f;
    auto& state = *f.app.active_hotkey;
    // Both pairs of commands have the same signatures, so one body can test either slot.
    auto reg = c.selection ? register_selection_transform_hotkey : register_global_hotkey;
    auto unreg = c.selection ? unregister_selection_transform_hotkey : unregister_global_hotkey;
    if (c.registered) {
      ASSERT_TRUE(reg(f.app, state, "Ctrl+K")) << c.name;
    }
    // A fresh app is used for each row, and the error is set after the registration, so it can
    // only meet the unregister call.
    f.fakes.shortcuts->unregister_error = c.service_error;
    auto r = unreg(f.app, state);
    if (c.answer_error) {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error(), *c.answer_error) << c.name;
    } else {
      ASSERT_TRUE(r) << c.name << ": " << r.error();
      EXPECT_EQ(*r, Json(nullptr)) << c.name;
    }
    // After a service failure the text stays while the shortcut is gone, so text without a
    // shortcut is a state that other code has to expect.
    auto& text = c.selection ? state.selection_accelerator : state.accelerator;
    auto& sc = c.selection ? state.selection_shortcut : state.shortcut;
    EXPECT_EQ(text.has_value(), c.text_kept) << c.name;
    EXPECT_FALSE(sc) << c.name;  // the shortcut is forgotten in every case
  }
}

}  // namespace
}  // namespace murvo
