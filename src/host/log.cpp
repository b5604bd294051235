/*
 * Keeps named loggers that write to stderr and share one verbosity flag, and builds their messages
 * from printf-style templates. A log call checks the logger's level first, then expands the
 * template, where string arguments are either quoted with escapes or passed through the terminal
 * filter. The flag sets the level of new loggers at creation and, when it changes, of those
 * already registered.
 */
#include "host/log.hpp"

#include "foundation/text.hpp"
#include "host/terminal.hpp"

#include <atomic>
#include <cstdint>
#include <fmt/format.h>
#include <mutex>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

namespace zelkor_precommit::log {

namespace {

std::atomic<bool> g_verbose{ false };

spdlog::level::level_enum current_level()
{
  return g_verbose.load() ? spdlog::level::debug : spdlog::level::warn;
}

} // namespace

std::shared_ptr<spdlog::logger> get_logger(const std::string& name)
{
  // Lookup and registration happen under one lock: spdlog throws when a name is registered twice,
  // which two threads asking for the same new name could otherwise cause.
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  if (auto existing = spdlog::get(name)) {
    return existing;
  }
  auto sink = std::make_shared<spdlog::sinks::stderr_sink_mt>();
  auto logger = std::make_shared<spdlog::logger>(name, std::move(sink));
  logger->set_pattern("%l: %n: %v");
  logger->set_level(current_level());
  spdlog::register_logger(logger);
  return logger;
}

void set_verbose(bool verbose)
{
  // Stored before the loop, since the lambda reads the flag back through current_level().
  g_verbose.store(verbose);
  spdlog::apply_all(
    [](const std::shared_ptr<spdlog::logger>& logger) { logger->set_level(current_level()); });
}

std::string quoted_literal(std::string_view text)
{
  // Double quotes only where they save escaping: it's becomes "it's", while a text with both kinds
  // stays in single quotes and has its ' escaped.
  const bool use_double =
    text.find('\'') != std::string_view::npos && text.find('"') == std::string_view::npos;
  const char quote = use_double ? '"' : '\'';
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back(quote);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\\' || c == static_cast<unsigned char>(quote)) {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (foundation::is_ascii_control(text[i])) {
      out += fmt::format("\\x{:02x}", c);
    } else if (foundation::is_c1_control_at(text, i)) {
      // C1 controls, written as escapes the way a quoted literal writes C0 ones.
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(text[++i]));
    } else if (const char32_t bidi = foundation::bidi_control_at(text, i); bidi != 0) {
      out += fmt::format("\\u{:04x}", static_cast<std::uint32_t>(bidi));
      i += 2;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  out.push_back(quote);
  return out;
}

std::string format_printf(std::string_view tmpl, const std::vector<Arg>& args)
{
  std::string out;
  out.reserve(tmpl.size() + 32);
  std::size_t next = 0;
  for (std::size_t i = 0; i < tmpl.size(); ++i) {
    const char c = tmpl[i];
    // A lone % at the end is copied, which also keeps the read of tmpl[i + 1] in range.
    if (c != '%' || i + 1 == tmpl.size()) {
      out.push_back(c);
      continue;
    }
    const char spec = tmpl[i + 1];
    if (spec == '%') {
      out.push_back('%');
      ++i;
      continue;
    }
    // An unknown conversion, or one with no argument left, stays as written: "%s %s" with the
    // single argument a gives "a %s". Surplus arguments are ignored.
    if ((spec != 'd' && spec != 's' && spec != 'r') || next >= args.size()) {
      out.push_back(c);
      continue;
    }
    const Arg& arg = args[next++];
    // The argument's type picks the branch, not the letter, so %d with a string prints the text.
    if (const auto* number = std::get_if<std::int64_t>(&arg)) {
      out += spec == 'r' ? std::to_string(*number) : fmt::format("{}", *number);
    } else {
      const auto text = std::get<std::string_view>(arg);
      // Arguments come from repositories and services: no control character reaches the
      // user's terminal through a log line.
      out += spec == 'r' ? quoted_literal(text) : terminal::printable(text);
    }
    ++i;
  }
  return out;
}

void warning(spdlog::logger& logger, std::string_view tmpl, const std::vector<Arg>& args)
{
  if (logger.should_log(spdlog::level::warn)) {
    // Passed as an argument to "{}", so braces in the message are not read as format fields.
    logger.warn("{}", format_printf(tmpl, args));
  }
}

void debug(spdlog::logger& logger, std::string_view tmpl, const std::vector<Arg>& args)
{
  if (logger.should_log(spdlog::level::debug)) {
    logger.debug("{}", format_printf(tmpl, args));
  }
}

} // namespace zelkor_precommit::log
