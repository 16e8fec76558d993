// The one running copy around the ends of a process: a quit lets go of the name before anything
// else, and a restart that cannot start its successor keeps it.
#include <gtest/gtest.h>

#include "app/commands.h"
#include "app/run.h"
#include "unit/app_fixture.h"

namespace murvo {
namespace {

using platform::InstanceRole;
using platform::fake::FakeSessionBus;
using platform::fake::FakeSingleInstance;

constexpr const char* kId = "com.murvo.desktop";

TEST(SingleInstance, AQuitLetsGoOfTheNameBeforeItsOtherWork) {
  auto bus = std::make_shared<FakeSessionBus>();
  testing::FakeApp f;
  f.fakes.instance->bus = bus;
  ASSERT_EQ(f.fakes.instance->claim(kId), InstanceRole::primary);
  // a start while the rest of the shut-down runs (a meeting being finalised) becomes the primary
  FakeSingleInstance next;
  next.bus = bus;
  std::optional<InstanceRole> during;
  {
    std::lock_guard lock(f.app.before_exit_mutex);
    f.app.before_exit.push_back([&] { during = next.claim(kId); });
  }
  exit_app(f.app, 0);
  EXPECT_EQ(during, InstanceRole::primary);
  EXPECT_EQ(f.fakes.instance->activations, 0);
  EXPECT_EQ(f.fakes.shell->exit_code, 0);
}

TEST(SingleInstance, ARestartThatCannotStartItsSuccessorKeepsTheName) {
  auto bus = std::make_shared<FakeSessionBus>();
  testing::FakeApp f;
  f.fakes.instance->bus = bus;
  ASSERT_EQ(f.fakes.instance->claim(kId), InstanceRole::primary);
  int shown = 0;
  f.fakes.instance->on_activate([&] { ++shown; });
  f.app.executable = "/nonexistent/murvo";
  auto restarted = murvo_restart_app(f.app);
  ASSERT_FALSE(restarted);
  EXPECT_EQ(restarted.error(), "could not restart Murvo: No such file or directory (os error 2)");
  EXPECT_FALSE(f.fakes.shell->exit_code);  // this copy goes on
  // and is still the running copy: a later start hands over to it
  FakeSingleInstance later;
  later.bus = bus;
  EXPECT_EQ(later.claim(kId), InstanceRole::secondary);
  EXPECT_EQ(shown, 1);
}

}  // namespace
}  // namespace murvo
