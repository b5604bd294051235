#pragma once

#include <cstdint>
#include <memory>
#include <spdlog/logger.h>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zelkor_precommit::log {

// The named logger `name`, created on first use. Every logger writes to the error stream (never
// standard output, which belongs to command output and the MCP protocol) at the level that
// `set_verbose` chose: warnings by default, debug lines too when verbose.
std::shared_ptr<spdlog::logger> get_logger(const std::string& name);

// Switches every logger, present and future, between warning level and debug level.
void set_verbose(bool verbose);

// One argument of a printf-style template: %d takes an integer, %s a text, %r a text written as
// a quoted literal.
using Arg = std::variant<std::int64_t, std::string_view>;

// Expands a template with printf-style placeholders (%d, %s, %r, %%). A placeholder without an
// argument, or an argument of the wrong kind, is written as it stands: logging never throws.
std::string format_printf(std::string_view tmpl, const std::vector<Arg>& args);

// Text as a quoted literal: single quotes unless the text holds a single quote and no double
// quote, backslashes and control characters escaped.
std::string quoted_literal(std::string_view text);

void warning(spdlog::logger& logger, std::string_view tmpl, const std::vector<Arg>& args = {});
void debug(spdlog::logger& logger, std::string_view tmpl, const std::vector<Arg>& args = {});

} // namespace zelkor_precommit::log
