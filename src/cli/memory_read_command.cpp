/*
 * Carries out `memory list`, `memory show` and `memory search`. Each command parses into its own
 * argument struct, finds its project and key through target_of() and fetches the memories anew;
 * looking up a key and ranking matches happen here on the fetched list. With --json the result
 * goes to standard output as one line of JSON. Otherwise stored text passes through
 * term::printable() before it is shown, except that `show` writes the raw content when its output
 * is not a terminal. Notes about empty results go to the error stream, so a pipe does not take
 * them for data.
 */
#include "cli/commands.hpp"
#include "cli/memory_target.hpp"
#include "foundation/text.hpp"
#include "foundation/utf8.hpp"
#include "host/config/settings.hpp"
#include "host/terminal.hpp"
#include "services/memory_writer/memory_reader.hpp"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace zelkor_precommit::cli {

namespace {

namespace term = zelkor_precommit::terminal;
namespace reader = services::memory_writer;
using term::Stream;

// A longer key is cut, so that one of them cannot push the other columns far to the right in each
// row.
constexpr std::size_t MAX_KEY_COLUMN = 32;
// On a narrow terminal a line may run past the edge rather than lose its description.
constexpr std::size_t MIN_DESCRIPTION_COLUMN = 20;

// The options that the read commands share; add_read_options() binds them and target_of() reads
// the project.
struct ReadArgs
{
  std::optional<std::string> project;
  bool json = false;
};

struct ListArgs : ReadArgs
{
  std::optional<std::string> category;
  std::vector<std::string> tags;
};

struct ShowArgs : ReadArgs
{
  std::string key;
};

struct SearchArgs : ReadArgs
{
  std::vector<std::string> words;
  std::optional<std::string> category;
  // 0 stands for no limit, as the option's help says.
  std::size_t limit = 10;
};

MemoryTarget target_of(const ReadArgs& args)
{
  return resolve_memory_target(
    args.project, "Pass --project ID or set project_id in " + config::get_config_file().string() + ".");
}

// Without a filter this asks for all of the project's memories, which `show` needs to suggest
// stored keys when the given one is unknown.
std::vector<Json> fetch(const MemoryTarget& target, const reader::MemoryFilter& filter = {})
{
  return reader::list_memories(target.project_id, target.api_key, target.api_url, filter);
}

std::string project_text(const Json& project_id)
{
  // The id may be a JSON string or a number. dump() would leave the quotes on a string, so a
  // string is taken out directly; the number 42 is printed as 42.
  return term::printable(project_id.is_string() ? project_id.get<std::string>() : project_id.dump());
}

std::size_t width_of(std::string_view text)
{
  return foundation::utf8_length(text);
}

// `text` cut to `width` characters, "…" marking the cut.
std::string fit(const std::string& text, std::size_t width)
{
  // The mark counts towards the width: "deploy-steps" cut to 8 keeps 7 characters and becomes
  // "deploy-…".
  if (width_of(text) <= width) {
    return text;
  }
  // With a width of 0, the unsigned width - 1 below would wrap round to a huge number.
  if (width == 0) {
    return {};
  }
  return text.substr(0, foundation::utf8_prefix_bytes(text, width - 1)) + "…";
}

std::string pad(const std::string& text, std::size_t width)
{
  const std::size_t shown = width_of(text);
  // Text that is already wide enough is returned whole, which also keeps the unsigned subtraction
  // from wrapping.
  return shown >= width ? text : text + std::string(width - shown, ' ');
}

void print_json_array(const std::vector<Json>& values)
{
  Json array = Json::array();
  for (const Json& value : values) {
    array.push_back(value);
  }
  // One line, with characters past ASCII left as they are. The replace handler turns invalid UTF-8
  // in a stored text into U+FFFD, where the default one would throw and lose the whole output.
  term::print_line(Stream::out, array.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// The key, category and name columns of one memory, then `rest` cut to the line's width.
struct Columns
{
  std::size_t key = 0;
  std::size_t category = 0;
};

// Measures the text after printable(), the same form that heading() prints; measuring the raw text
// could put the columns out of line. Keys of 12 and 40 characters give a key column of 32, while
// categories have no upper limit.
Columns columns_of(const std::vector<reader::MemoryFields>& memories)
{
  Columns columns;
  for (const auto& fields : memories) {
    columns.key = std::max(columns.key, std::min(width_of(term::printable(fields.key)), MAX_KEY_COLUMN));
    columns.category = std::max(columns.category, width_of(term::printable(fields.category)));
  }
  return columns;
}

// Cuts the key before padding it, so its cell is exactly columns.key wide. The name comes last and
// is neither cut nor padded.
std::string heading(const reader::MemoryFields& fields, const Columns& columns)
{
  return pad(fit(term::printable(fields.key), MAX_KEY_COLUMN), columns.key) + "  " +
         pad(term::printable(fields.category), columns.category) + "  " + term::printable(fields.name);
}

void run_list(const ListArgs& args)
{
  const MemoryTarget target = target_of(args);
  const std::vector<Json> memories = fetch(target, { .category = args.category, .tags = args.tags });
  // Comes before the check for an empty list, so that a script gets [] and not a message.
  if (args.json) {
    print_json_array(memories);
    return;
  }
  if (memories.empty()) {
    const bool filtered = args.category || !args.tags.empty();
    term::print_line(Stream::err,
                     (filtered
                        ? "No memory of project " + project_text(target.project_id) + " matches the filter."
                        : "Project " + project_text(target.project_id) + " holds no memories yet.") +
                       " `zelkor memory add` writes one.");
    return;
  }
  std::vector<reader::MemoryFields> all;
  all.reserve(memories.size());
  for (const Json& memory : memories) {
    all.push_back(reader::read_fields(memory));
  }
  // The widths depend on all the rows, so each memory is read before the first line is printed.
  const Columns columns = columns_of(all);
  const std::size_t width = term::columns();
  for (const auto& fields : all) {
    std::string line = heading(fields, columns);
    const std::string description = term::printable(fields.description);
    if (!description.empty()) {
      const std::size_t used = width_of(line) + 2;
      // On 80 columns a heading of 50 uses 52 with the two blanks and leaves 28 for the
      // description. A heading of 70 leaves 8, which is raised to 20. Comparing first keeps the
      // unsigned subtraction from wrapping.
      line += "  " + fit(description, std::max(width > used ? width - used : 0, MIN_DESCRIPTION_COLUMN));
    }
    term::print_line(Stream::out, line);
  }
}

// Content for a terminal: each line printable, tabs as blanks, so that a stored escape sequence
// cannot act on the user's terminal.
void print_content_safely(const std::string& content)
{
  std::string_view rest = content;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    // Text with CRLF line ends loses the carriage return along with the line feed.
    if (!line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    // Tabs are replaced first, so printable() does not meet them. Each becomes four blanks,
    // wherever it stands in the line.
    term::print_line(Stream::out, term::printable(foundation::replace_all(std::string(line), "\t", "    ")));
    // A line feed at the very end leaves nothing to print, so it adds no empty line; "a\n\nb"
    // still gives three lines.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }
}

void run_show(const ShowArgs& args)
{
  const MemoryTarget target = target_of(args);
  const std::vector<Json> memories = fetch(target);
  const Json* memory = reader::find_memory(memories, args.key);
  if (memory == nullptr) {
    // The message can quote stored keys as well as the typed one, so it is made printable like
    // other stored text.
    throw std::runtime_error(term::printable(reader::unknown_key_message(memories, args.key)));
  }
  // Tested before the terminal check, so --json prints the same on a terminal and into a pipe.
  if (args.json) {
    term::print_line(Stream::out, memory->dump(-1, ' ', false, Json::error_handler_t::replace));
    return;
  }
  const reader::MemoryFields fields = reader::read_fields(*memory);
  if (!term::is_terminal(Stream::out)) {
    // For a pipe or a file: the content exactly as stored.
    std::string out = fields.content;
    // Only a missing final line feed is added; empty content therefore comes out as a single line
    // feed.
    if (out.empty() || out.back() != '\n') {
      out.push_back('\n');
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
    return;
  }
  // The label is padded before it is coloured, since colour codes would count towards its width.
  // The longest, "description:", has 12 characters, so 13 leaves one blank. Fields without a value
  // are left out.
  const auto field = [](std::string_view label, const std::string& value) {
    if (!value.empty()) {
      term::print_line(Stream::out,
                       term::styled(Stream::out, pad(std::string(label) + ":", 13), term::cyan) +
                         term::printable(value));
    }
  };
  field("key", fields.key);
  field("name", fields.name);
  field("category", fields.category);
  field("description", fields.description);
  std::string tags;
  for (const std::string& tag : fields.tags) {
    tags += (tags.empty() ? "" : ", ") + tag;
  }
  field("tags", tags);
  field("updated", fields.time_text);
  term::print_line(Stream::out, "");
  print_content_safely(fields.content);
}

// The words as typed: an argument with a blank in it (quoted in the shell) is a phrase.
std::string query_of(const std::vector<std::string>& words)
{
  std::string query;
  for (const std::string& word : words) {
    // The shell has removed the quotes, so they are put back: the arguments `release branch` and
    // `ci` become "release branch" ci. A word that holds a quote of its own is left as typed.
    const bool phrase = word.find_first_of(" \t") != std::string::npos && word.find('"') == std::string::npos;
    query += (query.empty() ? "" : " ") + (phrase ? "\"" + word + "\"" : word);
  }
  return query;
}

void run_search(const SearchArgs& args)
{
  const std::string query = query_of(args.words);
  // Checked before the target is resolved, so a search without words fails without a login or a
  // request.
  if (!reader::has_search_terms(query)) {
    throw std::runtime_error("TEXT holds no word to search for.");
  }
  const MemoryTarget target = target_of(args);
  const std::vector<Json> memories = fetch(target, { .category = args.category });
  // Each hit refers to its memory by position in `memories`, so that list must stay unchanged
  // while the hits are in use.
  const std::vector<reader::SearchHit> hits = reader::search_memories(memories, query, args.limit);
  if (args.json) {
    std::vector<Json> results;
    for (const reader::SearchHit& hit : hits) {
      // The memory is added whole, so a script needs no second call to get its content.
      results.push_back({ { "key", reader::read_fields(memories[hit.index]).key },
                          { "score", hit.score },
                          { "terms_matched", hit.terms_matched },
                          { "context", hit.context },
                          { "memory", memories[hit.index] } });
    }
    print_json_array(results);
    return;
  }
  if (hits.empty()) {
    term::print_line(Stream::err,
                     "No memory of project " + project_text(target.project_id) + " matches " +
                       term::printable(query) + ".");
    return;
  }
  // Runs parallel to `hits`: shown[i] holds the fields of hits[i]. The columns are measured on
  // these results alone, not on all the fetched memories.
  std::vector<reader::MemoryFields> shown;
  for (const reader::SearchHit& hit : hits) {
    shown.push_back(reader::read_fields(memories[hit.index]));
  }
  const Columns columns = columns_of(shown);
  constexpr term::Style MARK{ std::nullopt, true };
  for (std::size_t i = 0; i < hits.size(); ++i) {
    const reader::SearchHit& hit = hits[i];
    term::print_line(Stream::out, heading(shown[i], columns));
    // The marks are offsets into the context as it was returned, so it is cut first and each piece
    // made printable afterwards; the other way round, a changed length would shift the marks.
    const std::string_view context = hit.context;
    term::print_line(
      Stream::out,
      "    " + term::printable(context.substr(0, hit.mark_begin)) +
        term::styled(
          Stream::out, term::printable(context.substr(hit.mark_begin, hit.mark_end - hit.mark_begin)), MARK) +
        term::printable(context.substr(hit.mark_end)));
  }
}

// The options keep references into `args`, so it has to outlive the parse; the callers pass
// structs that their callbacks hold.
void add_read_options(CLI::App& command, ReadArgs& args, const char* json_help)
{
  command.add_option("--project", args.project, "Project id; defaults to the settings' project_id.");
  command.add_flag("--json", args.json, json_help);
}

} // namespace

void add_memory_read_commands(CLI::App& memory)
{
  auto list_args = std::make_shared<ListArgs>();
  CLI::App* list = memory.add_subcommand(
    "list",
    "List the project's memories.\n\n"
    "One line per memory: key, category, name and the start of the description, newest first "
    "when the service gives times (updated_at, else created_at), else in the service's order.");
  list->add_option("--category", list_args->category, "Only memories of this category.");
  list->add_option("--tag", list_args->tags, "Only memories with this tag; repeat for more (all must match).")
    ->allow_extra_args(false);
  add_read_options(*list, *list_args, "Print the memories as the service gave them, as one JSON array.");
  list->callback([list_args] { run_list(*list_args); });

  auto show_args = std::make_shared<ShowArgs>();
  CLI::App* show = memory.add_subcommand(
    "show",
    "Show one memory.\n\n"
    "Prints its content; on a terminal its metadata comes above it. An unknown key names the "
    "nearest stored keys.");
  show->add_option("KEY", show_args->key, "The memory's key.")->required();
  add_read_options(*show, *show_args, "Print the memory as the service gave it, as one JSON object.");
  show->callback([show_args] { run_show(*show_args); });

  auto search_args = std::make_shared<SearchArgs>();
  CLI::App* search = memory.add_subcommand(
    "search",
    "Find the memories that match words or phrases, best first.\n\n"
    "Words are compared whole (or as the start of a word) with case and Latin accents ignored; "
    "an argument with a blank in it, or text in double quotes, is a phrase whose words must "
    "follow one another. Every term found scores the field's weight (name 5, key 4, tags 3, "
    "description 2, content 1), twice for a whole word. Memories matching more terms come "
    "first, then by score, then by key. Each result shows the first match in context.");
  // Takes several words, so `memory search deploy steps` needs no quotes and looks for two
  // separate terms.
  search->add_option("TEXT", search_args->words, "The words and phrases to look for.")->required();
  search->add_option("--category", search_args->category, "Only memories of this category.");
  search->add_option("--limit", search_args->limit, "At most this many results (0: all).")
    ->capture_default_str();
  add_read_options(*search,
                   *search_args,
                   "Print the results as one JSON array of {key, score, terms_matched, context, memory}.");
  search->callback([search_args] { run_search(*search_args); });
}

} // namespace zelkor_precommit::cli
