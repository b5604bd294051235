#include "host/terminal.hpp"

#include <CLI/Error.hpp>
#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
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

void print_line(Stream stream, std::string_view text)
{
  std::FILE* file = file_of(stream);
  fmt::print(file, "{}\n", text);
  std::fflush(file);
}

void exit_command(int status)
{
  throw CLI::RuntimeError(status);
}

} // namespace zelkor_precommit::terminal
