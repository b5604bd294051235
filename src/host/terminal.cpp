/*
 * Writes text to the two standard streams and reads answers from standard input, adapting to
 * whether each is a terminal. Styled output passes through the colour check first and falls back
 * to bare text. Yes/no questions are built on the single-line reader, whose absent result becomes
 * the default answer. The progress line keeps its own state, and other output has to wait until it
 * is cleared.
 */
#include "host/terminal.hpp"

#include "foundation/environment.hpp"
#include "foundation/integer.hpp"
#include "foundation/text.hpp"

#include <CLI/Error.hpp>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <fmt/format.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace zelkor_precommit::terminal {

namespace {

std::FILE* file_of(Stream stream)
{
  return stream == Stream::out ? stdout : stderr;
}

} // namespace

bool is_terminal(Stream stream)
{
  return isatty(fileno(file_of(stream))) == 1;
}

bool color_enabled(Stream stream)
{
  if (!foundation::env("NO_COLOR").empty()) {
    return false;
  }
  return isatty(fileno(file_of(stream))) == 1;
}

std::string styled(Stream stream, std::string_view text, Style style)
{
  if (!color_enabled(stream) || (!style.color && !style.bold)) {
    return std::string(text);
  }
  fmt::text_style ts;
  if (style.color) {
    ts = fmt::fg(*style.color);
  }
  if (style.bold) {
    ts |= fmt::emphasis::bold;
  }
  return fmt::format(ts, "{}", text);
}

// Each replaced character yields one "?", however many bytes it takes in UTF-8: a C1 control takes
// two and a bidirectional one three, so the index skips the rest. U+202E (E2 80 AE) thus becomes a
// single "?". Line breaks are control characters too, so the result is one line.
std::string printable(std::string_view text)
{
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (foundation::is_ascii_control(text[i])) {
      out.push_back('?');
    } else if (foundation::is_c1_control_at(text, i)) {
      out.push_back('?');
      ++i;
    } else if (foundation::bidi_control_at(text, i) != 0) {
      out.push_back('?');
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

bool is_printable(std::string_view text)
{
  return printable(text) == text;
}

void print_line(Stream stream, std::string_view text)
{
  std::FILE* file = file_of(stream);
  fmt::print(file, "{}\n", text);
  std::fflush(file);
}

ProgressLine::ProgressLine()
  : m_enabled(is_terminal(Stream::err))
{
}

ProgressLine::~ProgressLine()
{
  clear();
}

void ProgressLine::show(std::string_view text, bool last)
{
  if (!m_enabled) {
    return;
  }
  const long long now =
    std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
  // An update dropped here is not kept for later: with one drawn at 1000 ms, another at 1060 is
  // lost and one at 1100 is drawn. A job's final text therefore needs `last`.
  if (m_shown && !last && now - m_last_ms < 100) {
    return;
  }
  m_last_ms = now;
  m_shown = true;
  // Carriage return, then erase to the end of the line: the new text replaces the old.
  fmt::print(stderr, "\r\x1b[K{}", text);
  std::fflush(stderr);
}

void ProgressLine::clear()
{
  if (m_shown) {
    fmt::print(stderr, "\r\x1b[K");
    std::fflush(stderr);
    // Also lets the next show() draw at once, without waiting out the 100 ms.
    m_shown = false;
  }
}

void print_styled(Stream stream, std::string_view text, Style style)
{
  print_line(stream, styled(stream, text, style));
}

bool confirm(std::string_view question, bool default_answer)
{
  const std::string prompt = fmt::format("{} [{}]:", question, default_answer ? "Y/n" : "y/N");
  if (isatty(STDIN_FILENO) != 1) {
    // The question shows in logs, answered by its default.
    fmt::print(stdout, "{} \n", prompt);
    std::fflush(stdout);
    return default_answer;
  }
  for (;;) {
    const std::optional<std::string> answer = ask(prompt);
    // Asking again would loop forever on closed input.
    if (!answer) {
      return default_answer;
    }
    std::string lowered;
    for (const char ch : *answer) {
      // std::tolower is undefined for negative values, which a plain char can hold for non-ASCII
      // bytes.
      lowered += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    }
    if (lowered.empty()) {
      return default_answer;
    }
    if (lowered == "y" || lowered == "yes") {
      return true;
    }
    if (lowered == "n" || lowered == "no") {
      return false;
    }
    print_line(Stream::out, "Error: invalid input");
  }
}

std::optional<std::string> ask(std::string_view question)
{
  if (isatty(STDIN_FILENO) != 1) {
    return std::nullopt;
  }
  fmt::print(stdout, "{} ", question);
  std::fflush(stdout);
  // Read byte by byte: nothing beyond the answer's line may be taken from standard input.
  std::string answer;
  char c = 0;
  ssize_t n = 0;
  while ((n = ::read(STDIN_FILENO, &c, 1)) == 1 && c != '\n') {
    answer += c;
  }
  // n is 1 only when a line break ended the loop. End of input or a failed read discards a partial
  // answer: "ye" without a line break counts as none.
  if (n != 1) {
    fmt::print(stdout, "\n");
    std::fflush(stdout);
    return std::nullopt;
  }
  return std::string(foundation::strip(answer));
}

std::size_t columns()
{
  winsize size{};
  // A terminal can report a width of 0, which counts as unknown.
  if (isatty(STDOUT_FILENO) == 1 && ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
    return size.ws_col;
  }
  if (const auto value = foundation::parse_decimal(foundation::env("COLUMNS"));
      value && *value > 0 && *value < 10000) {
    return static_cast<std::size_t>(*value);
  }
  return 80;
}

void exit_command(int status)
{
  // Thrown, not std::exit, which would skip the destructors of the callers' locals.
  throw CLI::RuntimeError(status);
}

} // namespace zelkor_precommit::terminal
