#include <gtest/gtest.h>

#include "app/dispatcher.h"

namespace murvo {
namespace {

TEST(CommandTable, HasTheThirtyFourCommandsWithTheirModes) {
  auto table = command_table();
  ASSERT_EQ(table.size(), 34u);
  int sync = 0;
  for (const auto& spec : table) sync += spec.mode == CommandMode::sync;
  EXPECT_EQ(sync, 22);
  for (const auto& spec : table) EXPECT_EQ(find_command(spec.name), &spec) << spec.name;
}

}  // namespace
}  // namespace murvo
