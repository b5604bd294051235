/*
 * Holds the one process-wide builder of the command tree behind a mutex and calls it for each new
 * root.
 */
#include "host/command_tree.hpp"

#include <mutex>
#include <stdexcept>

namespace zelkor_precommit::cli {

namespace {

std::mutex g_mutex;
CommandTreeBuilder g_builder;

} // namespace

void set_command_tree_builder(CommandTreeBuilder builder)
{
  std::lock_guard lock(g_mutex);
  g_builder = std::move(builder);
}

std::unique_ptr<CLI::App> main()
{
  CommandTreeBuilder builder;
  {
    // Copied so the builder runs unlocked and may itself call these functions without deadlock.
    std::lock_guard lock(g_mutex);
    builder = g_builder;
  }
  if (!builder) {
    throw std::runtime_error("the command tree is not available");
  }
  return builder();
}

} // namespace zelkor_precommit::cli
