#pragma once

#include <CLI/CLI.hpp>
#include <cstddef>
#include <string>
#include <string_view>

namespace zelkor_precommit::cli {

// `text` broken at blanks into lines of at most `width` columns (a longer word stands alone);
// every line after the first begins with `indent` blanks, and the first is taken to begin at
// column `first_column`. Line breaks in `text` are kept. The result ends without a line break.
std::string wrap_text(std::string_view text, std::size_t width, std::size_t first_column, std::size_t indent);

// The help screens of the command tree, wrapped to the terminal (else $COLUMNS, else 80
// columns): descriptions, the two columns of the option and command lists (a command's first
// paragraph only), and the footer, whose "  NAME  text" rows keep their text column.
class HelpFormatter : public CLI::Formatter
{
public:
  std::string make_option(const CLI::Option* opt, bool is_positional) const override;
  std::string make_subcommand(const CLI::App* sub) const override;
  std::string make_description(const CLI::App* app) const override;
  std::string make_footer(const CLI::App* app) const override;

private:
  std::string row(const std::string& name, std::string_view description) const;
};

} // namespace zelkor_precommit::cli
