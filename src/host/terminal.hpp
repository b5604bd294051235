#pragma once

#include <fmt/color.h>
#include <optional>
#include <string>
#include <string_view>

namespace zelkor_precommit::terminal {

enum class Stream
{
  out,
  err,
};

struct Style
{
  std::optional<fmt::terminal_color> color;
  bool bold = false;
};

inline constexpr Style plain{};
inline constexpr Style red{ fmt::terminal_color::red };
inline constexpr Style green{ fmt::terminal_color::green };
inline constexpr Style yellow{ fmt::terminal_color::yellow };
inline constexpr Style cyan{ fmt::terminal_color::cyan };
inline constexpr Style bold_green{ fmt::terminal_color::green, true };

// True when `stream` is a terminal.
bool is_terminal(Stream stream);

// True when `stream` is a terminal and NO_COLOR is unset (or empty).
bool color_enabled(Stream stream);

// `text` with `style` applied when `stream` shows colour, else `text` unchanged.
std::string styled(Stream stream, std::string_view text, Style style);

// `text` with every control character (C0, DEL and C1) and every bidirectional formatting
// character (U+202A to U+202E, U+2066 to U+2069) replaced by "?", for text a peer chose: it must
// not move the cursor, recolour or retitle the user's terminal, nor show a line in another order
// than the one it is in.
std::string printable(std::string_view text);

// True when printable() would change nothing in `text`.
bool is_printable(std::string_view text);

// Writes `text` and a line break to `stream` and flushes it.
void print_line(Stream stream, std::string_view text);

// Writes `text` styled as a whole, then a line break; the whole line carries the style.
void print_styled(Stream stream, std::string_view text, Style style);

// A line on the error stream that tells how far a long job is, redrawn in place, shown only
// when the error stream is a terminal. Whatever else is printed meanwhile is printed after
// clear(), so that it never lands in the middle of the line.
class ProgressLine
{
public:
  ProgressLine();
  ~ProgressLine(); // clears the line
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // Shows `text` (printable already) in place of the line shown, at most every 100 ms but for
  // the first and the last (`last`) update.
  void show(std::string_view text, bool last = false);
  // Removes the line, if one shows.
  void clear();

private:
  bool m_enabled;
  bool m_shown = false;
  long long m_last_ms = 0;
};

// Asks `question` on standard output with a [y/N] or [Y/n] hint and reads the answer from
// standard input: y/yes or n/no in any case, an empty answer takes `default_answer`; anything
// else asks again. Standard input that is not a terminal, or that is closed, takes the default
// without reading, so scripts and hooks never hang on a question.
bool confirm(std::string_view question, bool default_answer);

// Asks `question` on standard output and reads one line from standard input, blanks around it
// removed. Absent when standard input is closed, and when it is not a terminal: nothing is then
// asked or read.
std::optional<std::string> ask(std::string_view question);

// The width of the terminal on standard output, else $COLUMNS, else 80.
std::size_t columns();

// Ends the running command with `status`, printing nothing more: the command framework's exit,
// caught in main so that destructors run.
[[noreturn]] void exit_command(int status);

} // namespace zelkor_precommit::terminal
