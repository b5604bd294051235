#include "faults/fault_support.hpp"
#include "foundation/process.hpp"

#include <chrono>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using zelkor_precommit::foundation::ChildSession;
using zelkor_precommit::foundation::kill_running_children;
using Result = ChildSession::Result;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::chrono::seconds k_long{ 20 };

ChildSession shell(const std::string& script)
{
  return ChildSession({ .argv = { "sh", "-c", script } });
}

// A sink that takes one answer: everything up to and including its first line feed.
struct Line
{
  std::string text;
  std::size_t pieces = 0;

  zelkor_precommit::foundation::OutputSink sink()
  {
    return [this](std::string_view piece) {
      ++pieces;
      text.append(piece);
      return piece.find('\n') == std::string_view::npos;
    };
  }
};

std::vector<pid_t> children()
{
  return zelkor_test::children_of(::getpid());
}

} // namespace

// One child answers every question, small and large, each answer handed over in pieces until
// the sink has the whole of it, and nothing of the next.
TEST(ChildSession, ManyExchangesOnOneChild)
{
  // Answers N with N times "x" and a line feed.
  ChildSession session = shell(R"(while IFS= read -r n; do head -c "$n" /dev/zero | tr '\0' x; echo; done)");
  ASSERT_TRUE(session.running()) << session.error();
  const std::vector<pid_t> child = children();
  ASSERT_EQ(child.size(), 1u);
  for (const std::size_t size : { 0u, 5u, 3'000'000u, 1u, 300'000u, 7u }) {
    SCOPED_TRACE(size);
    Line answer;
    EXPECT_EQ(session.exchange(std::to_string(size) + "\n", k_long, answer.sink()), Result::done);
    EXPECT_EQ(answer.text, std::string(size, 'x') + "\n");
    if (size > 1'000'000) {
      EXPECT_GT(answer.pieces, 1u);
    }
  }
  EXPECT_TRUE(session.running());
  EXPECT_EQ(children(), child) << "the same child answered every question";
}

// A request far larger than a pipe, which the child answers while it is still being written:
// only writing and reading at once ends.
TEST(ChildSession, LargeRequestAnsweredWhileWritten)
{
  ChildSession session = shell("cat");
  std::string request(8 << 20, 'r');
  request.back() = '\n';
  for (int i = 0; i < 2; ++i) {
    Line answer;
    EXPECT_EQ(session.exchange(request, k_long, answer.sink()), Result::done);
    EXPECT_TRUE(answer.text == request) << answer.text.size() << " bytes";
  }
}

// A child that writes megabytes to standard error with every answer is not stalled by it.
TEST(ChildSession, StandardErrorFloodDoesNotStall)
{
  ChildSession session =
    shell(R"(while IFS= read -r n; do head -c 4000000 /dev/zero >&2; echo "answer $n"; done)");
  for (int i = 0; i < 3; ++i) {
    Line answer;
    EXPECT_EQ(session.exchange(std::to_string(i) + "\n", k_long, answer.sink()), Result::done);
    EXPECT_EQ(answer.text, "answer " + std::to_string(i) + "\n");
  }
}

// A child that ends (or closes its output) before the answer is whole: ended, the child reaped
// and the session over. A request larger than a pipe to a child that reads nothing must not
// kill this process with SIGPIPE.
TEST(ChildSession, ChildEndingMidExchange)
{
  const std::string large(4 << 20, 'q');
  struct Case
  {
    const char* script;
    std::string request;
  };
  const Case cases[] = {
    { "read -r line; printf 'half an ans'; exit 3", "question\n" },
    { "exit 0", large + "\n" },
    { "read -r line; exec >&-; exec sleep 30", "question\n" },
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    ChildSession session = shell(c.script);
    ASSERT_TRUE(session.running());
    Line answer;
    const auto start = Clock::now();
    EXPECT_EQ(session.exchange(c.request, k_long, answer.sink()), Result::ended);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
    EXPECT_FALSE(session.running());
    EXPECT_EQ(children(), std::vector<pid_t>{}) << "the child was not reaped";
    EXPECT_EQ(session.exchange("again\n", k_long, answer.sink()), Result::failed);
  }
}

// The time-out ends the child with its group, and reaps it.
TEST(ChildSession, TimeOutKillsAndReaps)
{
  // The first answer names a grandchild; the second question is never answered.
  ChildSession session = shell("sleep 30 & echo $!; read -r line; read -r line; wait");
  Line sleeper;
  ASSERT_EQ(session.exchange("first\n", k_long, sleeper.sink()), Result::done);
  Line answer;
  const auto start = Clock::now();
  EXPECT_EQ(session.exchange("second\n", std::chrono::milliseconds(300), answer.sink()), Result::timed_out);
  const auto elapsed = Clock::now() - start;
  EXPECT_GE(elapsed, std::chrono::milliseconds(300));
  EXPECT_LT(elapsed, std::chrono::seconds(5));
  EXPECT_FALSE(session.running());
  EXPECT_EQ(children(), std::vector<pid_t>{});
  EXPECT_TRUE(zelkor_test::ends_soon(std::stoi(sleeper.text)));
}

// Ctrl+C's handler reaches a session's child, in the middle of an exchange too: the exchange
// ends at once rather than at its time-out.
TEST(ChildSession, KillListReachesASessionsChild)
{
  ChildSession idle = shell("cat");
  ChildSession busy = shell("read -r line; echo partial; exec sleep 30");
  ASSERT_EQ(children().size(), 2u);
  Line answer;
  const auto start = Clock::now();
  const auto result = busy.exchange("question\n", k_long, [&](std::string_view piece) {
    if (answer.text.empty()) {
      kill_running_children();
    }
    answer.text.append(piece);
    return true;
  });
  EXPECT_EQ(result, Result::ended);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(answer.text, "partial\n");
  // The idle one was killed too; its next exchange finds it gone.
  EXPECT_EQ(idle.exchange("question\n", k_long, answer.sink()), Result::ended);
  EXPECT_EQ(children(), std::vector<pid_t>{});
}

TEST(ChildSession, StartFailureAndSinkException)
{
  ChildSession missing({ .argv = { "zelkor-no-such-program-here" } });
  EXPECT_FALSE(missing.running());
  EXPECT_NE(missing.error().find("cannot start"), std::string::npos) << missing.error();
  Line answer;
  EXPECT_EQ(missing.exchange("question\n", k_long, answer.sink()), Result::failed);

  ChildSession session = shell("cat");
  EXPECT_THROW(session.exchange(
                 "question\n", k_long, [](std::string_view) -> bool { throw std::runtime_error("sink"); }),
               std::runtime_error);
  EXPECT_FALSE(session.running());
  EXPECT_EQ(children(), std::vector<pid_t>{});
}
