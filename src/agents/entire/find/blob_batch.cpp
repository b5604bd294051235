/*
 * Keeps one git process running and parses its answers as they arrive, in pieces that may be cut
 * anywhere. contents() steps through a header, a body and a closing line break for one object,
 * while types() collects one header line for each name. Both get the process from session() and
 * may keep it only when the answer was read exactly to its end, because the next answer starts
 * there. Otherwise the process is dropped, and m_broken decides whether a later call may start
 * another.
 */
#include "agents/entire/find/blob_batch.hpp"

#include "foundation/integer.hpp"

#include <algorithm>

namespace zelkor_precommit::agents::entire::detail {

namespace {

// A header line longer than this is no header git writes.
constexpr std::size_t k_max_header = 4096;

// "<object id> <type> <size>", as git writes the header of an object.
struct Header
{
  // A view into the parsed line, valid only while that string is unchanged.
  std::string_view type;
  std::size_t size = 0;
  std::size_t hash_bytes = 0;
};

// Accepts exactly two spaces. A 40-digit id followed by " blob 12" gives type "blob", size 12 and
// hash_bytes 20; a 64-digit id gives 32.
std::optional<Header> parse_header(std::string_view line)
{
  const std::size_t first = line.find(' ');
  // With no first space, npos is carried over, so the next test covers both cases; npos + 1 would
  // wrap to 0 and search from the start.
  const std::size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
  if (second == std::string_view::npos || line.find(' ', second + 1) != std::string_view::npos) {
    return std::nullopt;
  }
  const std::string_view id = line.substr(0, first);
  const std::string_view digits = line.substr(second + 1);
  const bool hex = std::all_of(
    id.begin(), id.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
  const bool decimal =
    !digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
  const auto size = decimal ? foundation::parse_decimal(digits) : std::nullopt;
  // The length test also rejects an empty id, for which all_of is true.
  if (!hex || (id.size() != 40 && id.size() != 64) || !size) {
    return std::nullopt;
  }
  return Header{ line.substr(first + 1, second - first - 1), static_cast<std::size_t>(*size), id.size() / 2 };
}

// "<name> missing" and "<name> ambiguous": no object to give.
bool is_no_object(std::string_view line)
{
  // Only the ending is tested, since the name in front of it may contain spaces.
  return line.ends_with(" missing") || line.ends_with(" ambiguous");
}

} // namespace

BlobBatch::BlobBatch(std::filesystem::path repo_root, std::string large_blob_threshold)
  : m_repo_root(std::move(repo_root))
  , m_threshold(std::move(large_blob_threshold))
{
}

BlobBatch::~BlobBatch() = default;

foundation::ChildSession* BlobBatch::session()
{
  // Set once and never cleared, so a git that cannot serve is not started again for each object.
  if (m_broken) {
    return nullptr;
  }
  if (!m_session) {
    std::vector<std::string> argv = { "git" };
    if (!m_threshold.empty()) {
      // An option of git itself, so it has to stand before the subcommand.
      argv.insert(argv.end(), { "-c", "core.bigFileThreshold=" + m_threshold });
    }
    argv.insert(argv.end(), { "cat-file", "--batch-command" });
    m_session = std::make_unique<foundation::ChildSession>(
      foundation::ProcessOptions{ .argv = std::move(argv), .working_directory = m_repo_root });
    if (!m_session->running()) {
      m_session.reset();
      m_broken = true;
      return nullptr;
    }
  }
  return m_session.get();
}

BlobBatch::Answer BlobBatch::contents(const ObjectRead& read, const foundation::OutputSink& sink)
{
  foundation::ChildSession* const child = session();
  if (child == nullptr) {
    return {};
  }
  enum class Stage
  {
    header,
    body,
    end,
    done,
    broken,    // not git's answer: the batch is not asked again
    too_large, // not read: the rest of the answer is left unread
    stopped,   // the sink ended the read
  };
  Stage stage = Stage::header;
  std::string header;
  Answer answer;
  // An object of another type is still read to its end, only not handed on, so that the session
  // stays usable for the next question.
  bool wanted = false;
  bool handed = false; // the sink has seen bytes of the object
  std::size_t left = 0;
  // Returns true while more of the answer is due. One piece may finish several stages, hence the
  // loop.
  const auto take = [&](std::string_view piece) {
    while (!piece.empty() && stage != Stage::broken) {
      if (stage == Stage::header) {
        const std::size_t nl = piece.find('\n');
        header.append(piece.substr(0, nl));
        // Tested before looking for the line's end, so output without a line break cannot grow the
        // buffer piece after piece.
        if (header.size() > k_max_header) {
          stage = Stage::broken;
          break;
        }
        if (nl == std::string_view::npos) {
          return true;
        }
        piece.remove_prefix(nl + 1);
        if (const auto parsed = parse_header(header)) {
          wanted = parsed->type == read.type;
          // The limit applies only to an object of the wanted type; another type is drained
          // whatever its size.
          if (wanted && parsed->size > read.limit) {
            stage = Stage::too_large;
            return false;
          }
          answer.size = parsed->size;
          answer.hash_bytes = parsed->hash_bytes;
          left = parsed->size;
          // An empty object skips the body, so the sink is not called for it.
          stage = left > 0 ? Stage::body : Stage::end;
        } else if (is_no_object(header)) {
          answer.outcome = Outcome::missing;
          stage = Stage::done;
        } else {
          stage = Stage::broken;
        }
      } else if (stage == Stage::body) {
        // With 10 bytes left and pieces of 6 and 5, the sink gets 6 and then 4; the fifth byte
        // stays in the piece as the closing line break.
        const std::size_t n = std::min(left, piece.size());
        if (wanted) {
          handed = true;
          if (!sink(piece.substr(0, n))) {
            stage = Stage::stopped;
            return false;
          }
        }
        left -= n;
        piece.remove_prefix(n);
        if (left == 0) {
          stage = Stage::end;
        }
      } else if (stage == Stage::end) {
        stage = piece.front() == '\n' ? Stage::done : Stage::broken;
        piece.remove_prefix(1);
      } else {
        // Bytes past the answer: git answers nothing it was not asked.
        stage = Stage::broken;
      }
    }
    return stage != Stage::done && stage != Stage::broken;
  };
  std::string request = "contents ";
  request.append(read.name).append("\n");
  const auto result = child->exchange(request, read.timeout, take);
  if (result == foundation::ChildSession::Result::timed_out) {
    // A late answer would be taken for that of the next question, so the process goes. m_broken
    // stays unset: the next call may start a new one.
    m_session.reset();
    answer.outcome = Outcome::timed_out;
    return answer;
  }
  if (result == foundation::ChildSession::Result::done && stage == Stage::done) {
    if (answer.outcome != Outcome::missing) {
      // The answer was consumed whole in both cases, so the session is kept.
      answer.outcome = wanted ? Outcome::read : Outcome::unavailable;
    }
    return answer;
  }
  // The session stopped in the middle of an answer (or gave a broken one): it cannot go on.
  m_session.reset();
  // Leaving before m_broken is touched lets the next read start a new git: a large object says
  // nothing against the batch.
  if (stage == Stage::too_large) {
    answer.outcome = Outcome::too_large;
    return answer;
  }
  if (result != foundation::ChildSession::Result::done || stage == Stage::broken) {
    m_broken = true;
  }
  // Once the sink holds part of the object, reading it again elsewhere would hand over the same
  // bytes twice. Only an untouched sink allows `unavailable`, which invites the caller to ask
  // another git.
  answer.outcome = handed ? Outcome::failed : Outcome::unavailable;
  return answer;
}

std::optional<std::vector<std::optional<std::string>>> BlobBatch::types(const std::vector<std::string>& names,
                                                                        std::chrono::milliseconds timeout,
                                                                        bool& timed_out)
{
  timed_out = false;
  foundation::ChildSession* const child = session();
  if (child == nullptr) {
    return std::nullopt;
  }
  std::string request;
  // All questions go out in one request, and git answers in the same order, so types[i] belongs to
  // names[i].
  for (const auto& name : names) {
    request.append("info ").append(name).append("\n");
  }
  std::vector<std::optional<std::string>> types;
  std::string line;
  bool broken = false;
  const auto take = [&](std::string_view piece) {
    while (!piece.empty() && !broken) {
      const std::size_t nl = piece.find('\n');
      line.append(piece.substr(0, nl));
      if (nl == std::string_view::npos) {
        broken = line.size() > k_max_header;
        break;
      }
      piece.remove_prefix(nl + 1);
      if (const auto header = parse_header(line)) {
        // Copied into a string of its own, because the header's view refers to line, which is
        // cleared below.
        types.emplace_back(header->type);
      } else if (is_no_object(line)) {
        types.emplace_back();
      } else {
        broken = true;
      }
      line.clear();
      // Bytes past the last answer: git answers nothing it was not asked.
      broken = broken || (types.size() == names.size() && !piece.empty());
    }
    return !broken && types.size() < names.size();
  };
  const auto result =
    names.empty() ? foundation::ChildSession::Result::done : child->exchange(request, timeout, take);
  if (result == foundation::ChildSession::Result::done && !broken) {
    return types;
  }
  m_session.reset();
  timed_out = result == foundation::ChildSession::Result::timed_out;
  // A time-out lets a later call start a new git; any other failure ends the batch for good.
  m_broken = !timed_out;
  return std::nullopt;
}

} // namespace zelkor_precommit::agents::entire::detail
