/*
 * Renders a CLI11 command tree as one roff string. man_page() writes the sections in order and
 * takes the commands from outline_command_tree(), whose first entry supplies the root's options
 * and whose later entries become one subsection each. Help texts go through paragraphs(), which
 * hands each line to text_line() and so to escaped(), while names and types set inside a line call
 * escaped() themselves. Font changes and requests are put around text that is already escaped;
 * escaping them as well would print their backslashes.
 */
#include "cli/man_page.hpp"

#include "cli/command_outline.hpp"
#include "foundation/utf8.hpp"

#include <cctype>
#include <cstdint>
#include <fmt/format.h>
#include <sstream>
#include <vector>

namespace zelkor_precommit::cli {

namespace {

// `text` safe inside one roff text line: a backslash and a hyphen (so that options stay
// typeable when copied) escaped, and every character past ASCII named by its code point, which
// any troff reads whatever the locale.
std::string escaped(std::string_view text)
{
  std::string out;
  for (std::size_t pos = 0; pos < text.size();) {
    const foundation::Utf8Char c = foundation::decode_utf8_at(text, pos);
    if (c.code_point == '\\') {
      out += "\\e";
    } else if (c.code_point == '-') {
      out += "\\-";
    } else if (c.code_point < 0x80) {
      out += static_cast<char>(c.code_point);
    } else {
      // At least four hexadecimal digits: é (U+00E9) becomes \[u00E9]. Bytes that are not valid
      // UTF-8 come out as U+FFFD, the replacement character.
      out += fmt::format("\\[u{:04X}]", static_cast<std::uint32_t>(c.valid ? c.code_point : 0xFFFD));
    }
    // The length has to be at least 1 for invalid bytes too, or the loop would not end.
    pos += c.length;
  }
  return out;
}

// One roff text line; a leading "." or "'" would make it a request.
std::string text_line(std::string_view line)
{
  const std::string out = escaped(line);
  // Escaping leaves "." and "'" as they are, so testing the escaped text is enough. "\&" prints
  // nothing but moves the character off the start of the line: ".zelkor" becomes "\&.zelkor".
  return (!out.empty() && (out[0] == '.' || out[0] == '\'') ? "\\&" : "") + out + "\n";
}

// A help text as roff: blank lines separate paragraphs, lines that begin with a blank are kept
// as they stand, the rest are filled.
std::string paragraphs(const std::string& text)
{
  std::string out;
  bool verbatim = false;
  // True once text was written after the last .PP, so several blank lines in a row give one .PP
  // and blank lines at the start give none.
  bool paragraph_open = false;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    const bool blank = line.find_first_not_of(" \t") == std::string::npos;
    const bool indented = !blank && std::isspace(static_cast<unsigned char>(line[0]));
    // No-fill mode ends before the .PP or the filled text that follows: "Examples:", "  a", "",
    // "b" gives Examples:, .nf, the row, .fi, .PP, b.
    if (verbatim && !indented) {
      out += ".fi\n";
      verbatim = false;
    }
    if (blank) {
      if (paragraph_open) {
        out += ".PP\n";
        paragraph_open = false;
      }
      continue;
    }
    if (indented && !verbatim) {
      out += ".nf\n";
      verbatim = true;
    }
    out += text_line(line);
    paragraph_open = true;
  }
  // A text may end in indented rows, as the example footers do; without this the rest of the page
  // would stay unfilled.
  if (verbatim) {
    out += ".fi\n";
  }
  return out;
}

// The usage line that --help shows, without its label: "[OPTIONS] NAME [CONTENT]".
std::string usage_after_name(const CLI::App& app, const std::string& name)
{
  const std::string usage = CLI::Formatter().make_usage(&app, name);
  std::string rest = usage.substr(usage.find(name) + name.size());
  while (!rest.empty() && std::isspace(static_cast<unsigned char>(rest.back()))) {
    rest.pop_back();
  }
  // Drops the blank after the name. When nothing follows the name, substr(1) on the empty string
  // would throw.
  return rest.empty() ? rest : rest.substr(1);
}

// A .TP item: the line after the request is the tag, and the description is its indented body. A
// positional shows its name alone in italics, in place of the bold option names.
std::string option_item(const CLI::Option& option)
{
  std::vector<std::string> names;
  for (const std::string& name : option_names(option)) {
    names.push_back("\\fB" + escaped(name) + "\\fR");
  }
  std::string head = fmt::format("{}", fmt::join(names, ", "));
  if (option.get_positional()) {
    head = "\\fI" + escaped(option.get_name(true)) + "\\fR";
  } else if (takes_value(option)) {
    head += " \\fI" + escaped(option.get_type_name()) + "\\fR";
  }
  std::string description = option.get_description();
  // `memory add --category` captures its default, so its description ends in "(default: project)".
  if (!option.get_default_str().empty()) {
    description += " (default: " + option.get_default_str() + ")";
  }
  return ".TP\n" + head + "\n" + paragraphs(description);
}

std::string command_section(const OutlineCommand& command, const std::string& program)
{
  const std::string name = program + " " + path_text(command.path);
  const CLI::App& app = *command.app;
  std::string out = fmt::format(".SS \"{} {}\"\n", escaped(name), escaped(usage_after_name(app, name)));
  out += paragraphs(app.get_description());
  if (!app.get_footer().empty()) {
    out += ".PP\n" + paragraphs(app.get_footer());
  }
  for (const CLI::Option* positional : command.positionals) {
    out += option_item(*positional);
  }
  // Positionals were written above, an empty group is how CLI11 hides an option, and the help
  // option is described once at the head of COMMANDS.
  for (const CLI::Option* option : app.get_options()) {
    if (option->nonpositional() && !option->get_group().empty() && option != app.get_help_ptr()) {
      out += option_item(*option);
    }
  }
  return out;
}

} // namespace

std::string man_page(const CLI::App& root, std::string_view version)
{
  const std::string program = root.get_name();
  std::string summary = root.get_description();
  // The NAME line already puts the program before the dash, so a description that opens with it
  // would say it twice. The 2 covers the colon and the blank.
  if (summary.starts_with(program + ": ")) {
    summary.erase(0, program.size() + 2);
  }
  std::string title;
  for (const char c : program) {
    title += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  std::string out = fmt::format(".TH {} 1 \"\" \"{} {}\" \"User Commands\"\n", title, program, version);
  // Tools such as apropos index this "name \- summary" line, so just the summary's first line goes
  // in.
  out += ".SH NAME\n" + escaped(program) + " \\- " + escaped(first_line(summary)) + "\n";
  out += ".SH SYNOPSIS\n.B " + escaped(program) + "\n" + text_line(usage_after_name(root, program));
  out += ".SH DESCRIPTION\n" + paragraphs(root.get_description());
  if (!root.get_footer().empty()) {
    out += ".PP\n" + paragraphs(root.get_footer());
  }
  const std::vector<OutlineCommand> commands = outline_command_tree(root);
  out += ".SH OPTIONS\n";
  for (const CLI::Option* option : commands.front().options) {
    out += option_item(*option);
  }
  out += ".SH COMMANDS\n";
  out += "Every command takes \\fB\\-h\\fR, \\fB\\-\\-help\\fR to show its help.\n";
  // Entry 0 is the root, whose texts and options are already written above.
  for (std::size_t i = 1; i < commands.size(); ++i) {
    out += command_section(commands[i], program);
  }
  out += ".SH \"EXIT STATUS\"\n"
         ".TP\n0\nSuccess.\n"
         ".TP\n1\nA handled failure or a usage error; one line on the error stream says what went wrong.\n"
         ".TP\n130\nInterrupted (Ctrl+C).\n";
  return out;
}

} // namespace zelkor_precommit::cli
