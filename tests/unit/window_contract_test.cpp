// The window contract the desktop keeps, seen through the fake: once the window system has
// destroyed a window, a pointer still held to it answers "window destroyed" and touches nothing.
#include <gtest/gtest.h>

#include <functional>

#include "fake/fake_shell.h"

namespace platform::fake {
namespace {

TEST(WindowContract, ADestroyedWindowAnswersWindowDestroyedAndTouchesNothing) {
  FakeShell shell;
  auto created = shell.create_window({.label = "preview", .url = "index.html?view=preview"});
  ASSERT_TRUE(created);
  Window* held = *created;
  ASSERT_TRUE(held->show());
  ASSERT_TRUE(held->native_handle());
  shell.destroy_window("preview");

  struct Step {
    const char* name;
    std::function<Outcome(Window&)> call;
  } steps[] = {
      {"show", [](Window& w) { return w.show(); }},
      {"hide", [](Window& w) { return w.hide(); }},
      {"unminimize", [](Window& w) { return w.unminimize(); }},
      {"minimize", [](Window& w) { return w.minimize(); }},
      {"focus", [](Window& w) { return w.focus(); }},
      {"move", [](Window& w) { return w.set_position_physical(10, 20); }},
  };
  for (const auto& step : steps) EXPECT_EQ(step.call(*held), fail("window destroyed")) << step.name;
  EXPECT_EQ(held->native_handle(), fail("window destroyed"));
  EXPECT_FALSE(held->is_visible());
  EXPECT_TRUE(held->close());  // closing what is already gone is no error
  EXPECT_EQ(shell.window("preview"), nullptr);
  EXPECT_EQ(static_cast<FakeWindow*>(held)->calls_snapshot(), (std::vector<std::string>{"show"}));
}

TEST(WindowContract, ALiveWindowRunsEachStep) {
  FakeShell shell;
  auto created = shell.create_window({.label = "main", .url = "index.html", .visible = false});
  ASSERT_TRUE(created);
  auto* w = static_cast<FakeWindow*>(*created);
  EXPECT_FALSE(w->is_visible());
  EXPECT_TRUE(w->show());
  EXPECT_TRUE(w->is_visible());
  EXPECT_TRUE(w->set_position_physical(3, 4));
  EXPECT_EQ(w->position, (std::pair<std::int64_t, std::int64_t>{3, 4}));
  w->fail_next = "refused";
  EXPECT_EQ(w->hide(), fail("refused"));
  EXPECT_EQ(w->calls_snapshot(), (std::vector<std::string>{"show", "move", "hide"}));
}

}  // namespace
}  // namespace platform::fake
