// `zelkor completion SHELL` itself: the shell it is given and a standard output it cannot write.

#include "foundation/process.hpp"
#include "support/zelkor_run.hpp"

#include <gtest/gtest.h>

using zelkor_precommit::foundation::run_process;
using zelkor_test::run_zelkor;

TEST(CompletionCommand, UnknownShellIsAUsageError)
{
  const auto result = run_zelkor({ "completion", "tcsh" });
  EXPECT_EQ(zelkor_test::shell_status(result), 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err,
            "✗ SHELL: unknown shell 'tcsh'; choose bash, zsh or fish\n  See `zelkor completion --help`.\n");

  // With no shell named, the test fixes the status and the empty standard output but leaves the
  // error's wording open.
  const auto missing = run_zelkor({ "completion" });
  EXPECT_EQ(zelkor_test::shell_status(missing), 1);
  EXPECT_EQ(missing.out, "");
}

TEST(CompletionCommand, AFailedWriteFails)
{
  // Writes to /dev/full fail with "no space left" on Linux. The executable's path is passed as $0,
  // so the shell does not parse it as script text, and exec replaces the shell, so the status
  // checked is the tool's own.
  const auto result = run_process({ .argv = { "/bin/sh",
                                              "-c",
                                              "exec \"$0\" completion bash >/dev/full",
                                              zelkor_test::zelkor_executable().string() },
                                    .timeout = std::chrono::seconds(60) });
  EXPECT_EQ(zelkor_test::shell_status(result), 1);
  EXPECT_EQ(result.err, "✗ cannot write the completion script to standard output: No space left on device\n");
}
