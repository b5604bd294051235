// Text into the functions that reduce outside text to a safe name: the memory key of a memory's
// name, the zelkor subcommand of an agent's shell command, and the checkpoint ids of a commit
// message.
//
// Properties: a derived key holds 1 to 40 characters of a-z, 0-9, "-" and "_", neither begins
// nor ends with "-" or "_", and derives itself again; a subcommand is absent or a member of the
// known set (the real command tree's, and the static fallback's against that set), and only a
// command that begins with "zelkor " has one; every checkpoint id found is a 12-hex id or a ULID
// written in the message after "Entire-Checkpoint:", none twice, and each of its refs is a
// checkpoint ref.

#include "agents/entire/find/checkpoint_ids.hpp"
#include "agents/entire/find/checkpoint_roots.hpp"
#include "agents/entire/scan/subcommand_allowlist.hpp"
#include "cli/commands.hpp"
#include "fuzz_check.hpp"
#include "services/memory_writer/memory_writer.hpp"

#include <algorithm>
#include <string>

namespace entire = zelkor_precommit::agents::entire;
using zelkor_precommit::services::memory_writer::slugify_memory_key;

namespace {

bool is_key_char(char c)
{
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

bool is_separator(char c)
{
  return c == '-' || c == '_';
}

void check_key(std::string_view text)
{
  const std::string key = slugify_memory_key(text);
  FUZZ_CHECK(!key.empty() && key.size() <= 40, "1 to 40 characters");
  for (const char c : key) {
    FUZZ_CHECK(is_key_char(c), "only a-z, 0-9, - and _");
  }
  FUZZ_CHECK(!is_separator(key.front()) && !is_separator(key.back()), "no separator at either end");
  FUZZ_CHECK(slugify_memory_key(key) == key, "idempotent");
}

void check_subcommand(std::string_view text)
{
  const auto& known = entire::_known_zelkor_subcommands();
  const auto sub = entire::_extract_zelkor_subcommand(text);
  if (sub) {
    FUZZ_CHECK(known.contains(*sub), "a member of the known set");
    FUZZ_CHECK(text.starts_with("zelkor "), "only a zelkor command has a subcommand");
    FUZZ_CHECK(sub->find(' ') == std::string_view::npos || sub->find(' ') == sub->rfind(' '),
               "one or two words");
  }
  static const entire::KnownSubcommands fallback = entire::detail::static_fallback();
  if (const auto fallback_sub = entire::detail::extract_subcommand(text, fallback)) {
    FUZZ_CHECK(fallback.contains(*fallback_sub), "a member of the fallback set");
  }
}

// `id` follows some "Entire-Checkpoint:" of `text` after nothing but white space.
bool written_after_key(std::string_view text, std::string_view id)
{
  constexpr std::string_view k_key = "Entire-Checkpoint:";
  for (std::size_t at = text.find(k_key); at != std::string_view::npos; at = text.find(k_key, at + 1)) {
    std::size_t start = at + k_key.size();
    while (start < text.size() && std::string_view(" \t\n\f\r").find(text[start]) != std::string_view::npos) {
      ++start;
    }
    if (text.substr(start).starts_with(id)) {
      return true;
    }
  }
  return false;
}

void check_checkpoint_ids(std::string_view text)
{
  const auto ids = entire::detail::scan_checkpoint_ids(text);
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const std::string& id = ids[i];
    FUZZ_CHECK(entire::detail::is_hex_checkpoint_id(id) || entire::detail::is_ulid_checkpoint_id(id),
               "a 12-hex id or a ULID");
    FUZZ_CHECK(std::find(ids.begin(), ids.begin() + static_cast<std::ptrdiff_t>(i), id) ==
                 ids.begin() + static_cast<std::ptrdiff_t>(i),
               "each id once");
    FUZZ_CHECK(written_after_key(text, id), "written after the key");
    const auto refs = entire::detail::checkpoint_refs(id);
    FUZZ_CHECK(!refs.empty(), "an id has refs");
    for (const auto& ref : refs) {
      FUZZ_CHECK(entire::detail::is_checkpoint_ref(ref), "its refs are checkpoint refs");
    }
  }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
  zelkor_precommit::cli::install_command_tree();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  const std::string_view text = zelkor_fuzz::as_text(data, size);
  check_key(text);
  check_subcommand(text);
  check_checkpoint_ids(text);
  return 0;
}
