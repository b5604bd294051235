#include "agents/entire/find/checkpoint_ids.hpp"

#include "agents/entire/core/text_lines.hpp"

#include <algorithm>

namespace zelkor_precommit::agents::entire::detail {

namespace {

// White space as the ids' own writer matches it (\s of Go's regular expressions).
bool is_id_space(char c) noexcept
{
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

bool is_crockford(char c) noexcept
{
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z' && c != 'I' && c != 'L' && c != 'O' && c != 'U');
}

// The id at the start of `text` when it is followed by white space or the end.
std::string_view id_at(std::string_view text) noexcept
{
  for (const std::size_t length : { std::size_t{ 26 }, std::size_t{ 12 } }) {
    if (text.size() < length || (text.size() > length && !is_id_space(text[length]))) {
      continue;
    }
    const std::string_view candidate = text.substr(0, length);
    if (length == 26 ? is_ulid_checkpoint_id(candidate) : is_hex_checkpoint_id(candidate)) {
      return candidate;
    }
  }
  return {};
}

} // namespace

bool is_hex_checkpoint_id(std::string_view id) noexcept
{
  return id.size() == 12 && std::all_of(id.begin(), id.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

bool is_ulid_checkpoint_id(std::string_view id) noexcept
{
  return id.size() == 26 && id.front() >= '0' && id.front() <= '7' &&
         std::all_of(id.begin(), id.end(), is_crockford);
}

std::vector<std::string> scan_checkpoint_ids(std::string_view message)
{
  static constexpr std::string_view k_key = "Entire-Checkpoint:";
  std::vector<std::string> ids;
  for (std::size_t at = message.find(k_key); at != std::string_view::npos; at = message.find(k_key, at)) {
    at += k_key.size();
    while (at < message.size() && is_id_space(message[at])) {
      ++at;
    }
    const std::string_view id = id_at(message.substr(at));
    if (!id.empty() && std::find(ids.begin(), ids.end(), id) == ids.end()) {
      ids.emplace_back(id);
    }
  }
  return ids;
}

CommitCheckpoints read_commit_checkpoints(ReadContext& context, std::string_view commit)
{
  // The trailer values and the whole message in one run, a NUL between them. --end-of-options:
  // a "commit" that begins with "-" stays a revision, never an option. Whatever the repository
  // sets, no signature check lands in the output (or costs its time) and the text is UTF-8.
  auto result = context.git({ "log",
                              "-1",
                              "--no-show-signature",
                              "--encoding=UTF-8",
                              "--format=" + std::string(CHECKPOINTS_FORMAT),
                              "--end-of-options",
                              std::string(commit) },
                            GIT_TIMEOUT);
  CommitCheckpoints found;
  using Outcome = foundation::ProcessResult::Outcome;
  if (result.outcome != Outcome::exited && result.outcome != Outcome::signalled) {
    return found;
  }
  found.commit_found = result.succeeded() && !result.out.empty();
  found.ids = named_checkpoint_ids(std::move(result.out));
  return found;
}

std::vector<std::string> named_checkpoint_ids(std::string output)
{
  std::string text = decode_utf8_lenient(std::move(output));
  normalize_line_ends(text);
  const std::size_t nul = text.find('\0');
  const std::string_view trailer = strip(std::string_view(text).substr(0, nul));
  if (!trailer.empty() && trailer.find('\n') == std::string_view::npos) {
    return { std::string(trailer) };
  }
  std::vector<std::string> ids;
  if (nul != std::string::npos) {
    ids = scan_checkpoint_ids(std::string_view(text).substr(nul + 1));
  }
  if (ids.empty() && !trailer.empty()) {
    ids.emplace_back(trailer);
  }
  return ids;
}

} // namespace zelkor_precommit::agents::entire::detail
