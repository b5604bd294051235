#include "agents/entire/text_lines.hpp"

#include <gtest/gtest.h>

using namespace zelkor_precommit::agents::entire;

TEST(TextLines, LinesStayValidWhenMovedAndAppended)
{
  // Short lines live in short buffers; moving must not move their bytes from under the views.
  auto all = TextLines::from_lines({ "a", "bb" });
  all.append(TextLines::from_text("c\r\nd"));
  const TextLines moved = std::move(all);
  EXPECT_EQ(moved.to_strings(), (std::vector<std::string>{ "a", "bb", "c", "d" }));
}
