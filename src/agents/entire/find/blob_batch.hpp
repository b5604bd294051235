#pragma once

// Objects of many commits' checkpoints read through one git that stays running, so that a caller
// reading hundreds of commits does not start a git for every file.

#include "foundation/process.hpp"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelkor_precommit::agents::entire::detail {

// One read of an object: which, of what type, how large it may be and how long git may take.
// The batch and a git of its own are two ways of sending the same read (ReadContext).
struct ObjectRead
{
  std::string name;      // "REV:PATH"; for the batch, one line (fits_one_line)
  std::string_view type; // "blob", "tree"
  std::chrono::milliseconds timeout;
  std::size_t limit; // bytes; a larger object is not read
};

// `git cat-file --batch-command` in a repository, started on the first question and asked one
// question at a time. Any answer it cannot give as asked (git too old for the command, an object
// of another type, a broken answer) is `unavailable`, for the caller to ask a git of its own,
// which says exactly what it would have said anyway.
class BlobBatch
{
public:
  // `large_blob_threshold`: git's core.bigFileThreshold for the batch (empty: git's own).
  BlobBatch(std::filesystem::path repo_root, std::string large_blob_threshold);
  ~BlobBatch();
  BlobBatch(const BlobBatch&) = delete;
  BlobBatch& operator=(const BlobBatch&) = delete;

  enum class Outcome
  {
    read,        // the object, of the type asked for
    missing,     // no object of that name
    unavailable, // ask elsewhere: the batch cannot answer this as asked
    too_large,   // larger than the limit given; not read
    failed,      // git ended (or the sink stopped) while the object was handed over: no object
    timed_out,   // git did not answer in time; it was ended
  };

  // The contents of the object `read` names, when it is of its type and within its limit, are
  // handed to `sink` piece by piece as git writes them. `read` only when the whole object was
  // handed over.
  struct Answer
  {
    Outcome outcome = Outcome::unavailable;
    std::size_t size = 0;        // read: the object's size
    std::size_t hash_bytes = 20; // read: the repository's object id length in bytes
  };
  Answer contents(const ObjectRead& read, const foundation::OutputSink& sink);

  // The types of the objects `names` name (absent: missing), asked together; nullopt when the
  // batch cannot answer (`timed_out` says whether it timed out).
  std::optional<std::vector<std::optional<std::string>>> types(const std::vector<std::string>& names,
                                                               std::chrono::milliseconds timeout,
                                                               bool& timed_out);

private:
  // The running session, started when there is none; nullptr when the batch cannot run.
  foundation::ChildSession* session();

  std::filesystem::path m_repo_root;
  std::string m_threshold;
  std::unique_ptr<foundation::ChildSession> m_session;
  bool m_broken = false; // once it could not answer, it is not asked again
};

} // namespace zelkor_precommit::agents::entire::detail
