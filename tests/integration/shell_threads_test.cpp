// The GTK shell keeps GTK on its UI thread: a worker's job waits for the main loop, however early
// it is posted, and once the loop has stopped a worker reaches no GTK call at all.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <memory>
#include <thread>

#include "linux/factories.h"

namespace platform::linux_backend {
namespace {

TEST(ShellThreads, WorkersReachGtkOnlyThroughTheRunningLoop) {
  auto shell = make_gtk_shell();
  ASSERT_TRUE(shell->init(ShellConfig{}));
  const auto ui = std::this_thread::get_id();

  // posted before the loop runs: it runs once the loop does, on the UI thread
  auto early = std::make_shared<std::thread::id>();
  std::thread([&] { shell->post([early] { *early = std::this_thread::get_id(); }); }).join();
  EXPECT_EQ(*early, std::thread::id()) << "the job ran on the thread that posted it";
  auto code = shell->run([] {
    // after the jobs already queued
    g_idle_add_full(
        G_PRIORITY_LOW,
        [](gpointer) -> gboolean {
          gtk_main_quit();
          return G_SOURCE_REMOVE;
        },
        nullptr, nullptr);
  });
  ASSERT_TRUE(code);
  EXPECT_EQ(*early, ui);

  // the loop has stopped: nothing a worker asks for is made, nor run on the worker
  auto late = std::make_shared<std::thread::id>();
  Result<Window*> created = nullptr;
  std::optional<Monitor> monitor;
  std::thread([&] {
    shell->post([late] { *late = std::this_thread::get_id(); });
    WindowOptions options;
    options.label = "late";
    options.visible = false;
    created = shell->create_window(options);
    monitor = shell->primary_monitor();
  }).join();
  EXPECT_EQ(*late, std::thread::id());
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error(), "the UI has stopped");
  EXPECT_EQ(shell->window("late"), nullptr);
  EXPECT_FALSE(monitor);
}

}  // namespace
}  // namespace platform::linux_backend
