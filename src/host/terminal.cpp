#include "host/terminal.hpp"

#include <CLI/Error.hpp>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fmt/format.h>
#include <unistd.h>

namespace zelkor_precommit::terminal {

namespace {

std::FILE* file_of(Stream stream)
{
  return stream == Stream::out ? stdout : stderr;
}

} // namespace

bool color_enabled(Stream stream)
{
  const char* no_color = std::getenv("NO_COLOR");
  if (no_color != nullptr && *no_color != '\0') {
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

std::string printable(std::string_view text)
{
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) {
      out.push_back('?');
    } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      // C1 controls (U+0080 to U+009F) act on terminals too (U+009B starts an escape sequence).
      out.push_back('?');
      ++i;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

void print_line(Stream stream, std::string_view text)
{
  std::FILE* file = file_of(stream);
  fmt::print(file, "{}\n", text);
  std::fflush(file);
}

void print_styled(Stream stream, std::string_view text, Style style)
{
  print_line(stream, styled(stream, text, style));
}

bool confirm(std::string_view question, bool default_answer)
{
  const std::string prompt = fmt::format("{} [{}]: ", question, default_answer ? "Y/n" : "y/N");
  const bool interactive = isatty(STDIN_FILENO) == 1;
  for (;;) {
    fmt::print(stdout, "{}", prompt);
    std::fflush(stdout);
    if (!interactive) {
      fmt::print(stdout, "\n");
      std::fflush(stdout);
      return default_answer;
    }
    // Read byte by byte: nothing beyond the answer's line may be taken from standard input.
    std::string answer;
    char c = 0;
    ssize_t n = 0;
    while ((n = ::read(STDIN_FILENO, &c, 1)) == 1 && c != '\n') {
      answer += c;
    }
    if (n != 1) {
      fmt::print(stdout, "\n");
      std::fflush(stdout);
      return default_answer;
    }
    while (!answer.empty() && (answer.back() == '\r' || answer.back() == ' ')) {
      answer.pop_back();
    }
    std::string lowered;
    for (const char ch : answer) {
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

void exit_command(int status)
{
  throw CLI::RuntimeError(status);
}

} // namespace zelkor_precommit::terminal
