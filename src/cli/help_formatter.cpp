/*
 * Lays out CLI11 help screens to fit the terminal width. The overrides for options and subcommands
 * hand a name and a description to row(), which sets them in two columns; app descriptions and
 * footers go to wrap_text directly. Widths are counted by utf8_length and not in bytes, so that
 * columns line up.
 */
#include "cli/help_formatter.hpp"

#include "foundation/utf8.hpp"
#include "host/terminal.hpp"

#include <algorithm>
#include <vector>

namespace zelkor_precommit::cli {

namespace {

// Below this the text column would be too narrow to read; a narrower terminal wraps as if wider.
constexpr std::size_t MIN_WIDTH = 60;
constexpr std::size_t NAME_COLUMN = 26;

std::size_t width()
{
  return std::max(terminal::columns(), MIN_WIDTH);
}

std::size_t columns_of(std::string_view text)
{
  return foundation::utf8_length(text);
}

// How much of `line` stands as it is: the blanks that begin it, or, in a "  NAME  text" row,
// everything up to the text, whose column the wrapped lines keep.
std::size_t kept_prefix(std::string_view line)
{
  // For "  NAME  text" the name begins at 2 and the gap at 6, so 8 is returned. An empty line or
  // one of blanks has no other character and is kept whole.
  const std::size_t lead = std::min(line.find_first_not_of(' '), line.size());
  const std::size_t gap = line.find("  ", lead);
  if (lead == line.size() || gap == std::string_view::npos) {
    return lead;
  }
  return std::min(line.find_first_not_of(' ', gap), line.size());
}

} // namespace

std::string wrap_text(std::string_view text, std::size_t width, std::size_t first_column, std::size_t indent)
{
  std::string out;
  std::size_t column = first_column;
  bool line_has_word = false;
  std::size_t at = 0;
  while (at < text.size()) {
    if (text[at] == '\n') {
      out += '\n';
      out.append(indent, ' ');
      column = indent;
      line_has_word = false;
      ++at;
      continue;
    }
    // Blanks are dropped here and one is put back between words, so a run of them shrinks to one.
    if (text[at] == ' ') {
      ++at;
      continue;
    }
    std::size_t end = at;
    while (end < text.size() && text[end] != ' ' && text[end] != '\n') {
      ++end;
    }
    const std::string_view word = text.substr(at, end - at);
    const std::size_t word_columns = columns_of(word);
    // The 1 is the blank before the word: with width 10 and column 4, a word of 5 ends exactly at
    // 10 and stays. The first word of a line is never moved, so an overlong one leaves no empty
    // line before it.
    if (line_has_word && column + 1 + word_columns > width) {
      out += '\n';
      out.append(indent, ' ');
      column = indent;
      line_has_word = false;
    }
    if (line_has_word) {
      out += ' ';
      ++column;
    }
    out.append(word);
    column += word_columns;
    line_has_word = true;
    at = end;
  }
  return out;
}

std::string HelpFormatter::row(const std::string& name, std::string_view description) const
{
  std::string out = "  " + name;
  const std::size_t used = columns_of(out);
  if (description.empty()) {
    return out + "\n";
  }
  // At least two blanks must part name and text: a name of 22 columns uses 24 and just fits, one
  // of 23 sends the text to the next line.
  if (used + 2 > NAME_COLUMN) {
    out += "\n";
    out.append(NAME_COLUMN, ' ');
  } else {
    out.append(NAME_COLUMN - used, ' ');
  }
  return out + wrap_text(description, width(), NAME_COLUMN, NAME_COLUMN) + "\n";
}

std::string HelpFormatter::make_option(const CLI::Option* opt, bool is_positional) const
{
  return row(make_option_name(opt, is_positional) + make_option_opts(opt), make_option_desc(opt));
}

std::string HelpFormatter::make_subcommand(const CLI::App* sub) const
{
  // The list shows what a command is for; its own help has the rest.
  const std::string& description = sub->get_description();
  // Without a blank line in it, find gives npos and the whole description is kept.
  return row(sub->get_name(), std::string_view(description).substr(0, description.find("\n\n")));
}

std::string HelpFormatter::make_description(const CLI::App* app) const
{
  const std::string& description = app->get_description();
  return description.empty() ? std::string() : wrap_text(description, width(), 0, 0) + "\n\n";
}

std::string HelpFormatter::make_footer(const CLI::App* app) const
{
  const std::string footer = app->get_footer();
  std::string out;
  for (std::size_t start = 0; start < footer.size();) {
    const std::size_t end = std::min(footer.find('\n', start), footer.size());
    const std::string_view line = std::string_view(footer).substr(start, end - start);
    const std::size_t kept = kept_prefix(line);
    const std::size_t column = columns_of(line.substr(0, kept));
    out.append(line.substr(0, kept));
    out += wrap_text(line.substr(kept), width(), column, column) + "\n";
    // Steps over the line break; after a last line without one, `start` passes the end and the
    // loop stops.
    start = end + 1;
  }
  return out;
}

} // namespace zelkor_precommit::cli
