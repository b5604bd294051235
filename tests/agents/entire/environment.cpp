#include "cli/commands.hpp"

#include <gtest/gtest.h>

namespace {

// The component reads the tool's real command tree, as it does inside the executable.
class CommandTreeEnvironment : public ::testing::Environment
{
public:
  void SetUp() override { zelkor_precommit::cli::install_command_tree(); }
};

[[maybe_unused]] const auto* const g_environment =
  ::testing::AddGlobalTestEnvironment(new CommandTreeEnvironment);

} // namespace
