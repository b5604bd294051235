#pragma once

// The one way the component reaches git: a context per operation that runs git in the
// repository, reads files at a checkpoint's root, remembers a time-out and tells the report what
// it read.

#include "agents/entire/entire_adapter.hpp"
#include "util/process.hpp"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelkor_precommit::agents::entire {

// Where one checkpoint lives: a revision whose tree holds it, and its folder in that tree (empty
// when the checkpoint is the whole tree, as under its own ref).
struct CheckpointRoot
{
  std::string rev;
  std::string folder;

  // The path of `name` inside the checkpoint's folder.
  std::string at(std::string_view name) const;

  bool operator==(const CheckpointRoot&) const = default;
};

namespace detail {

inline constexpr std::chrono::seconds GIT_TIMEOUT{ 5 };
inline constexpr std::chrono::seconds GIT_TRANSCRIPT_TIMEOUT{ 10 };
// A git answer longer than this (a runaway or hostile git) is no answer: reading on would only
// fill memory until the time-out.
inline constexpr std::size_t GIT_MAX_OUTPUT_BYTES = std::size_t{ 256 } << 20;

// True for a path that `git show REV:PATH` reads as exactly that file. Other paths are still
// read, but as a blob (`git cat-file blob REV:PATH`), which can only ever give that file.
bool is_plain_branch_path(std::string_view path) noexcept;

class ReadContext
{
public:
  // `report` (nullptr: none) is told what is read and must outlive the context.
  explicit ReadContext(std::filesystem::path repo_root, ReadReport* report = nullptr);

  const std::filesystem::path& repo_root() const noexcept { return m_repo_root; }
  ReadReport* report() const noexcept { return m_report; }

  // git with `args` in the repository, bounded by `timeout`; standard error is captured only to
  // keep it off the terminal. After one call has timed out every later call fails at once as
  // timed out, so a git that hangs costs one time-out, not one per read.
  util::ProcessResult git(std::vector<std::string> args,
                          std::chrono::milliseconds timeout,
                          std::optional<std::string> input = std::nullopt);

  // The bytes of the file at `path` in the tree of `rev`, or absent when git fails, times out
  // or `path` cannot be passed to it.
  std::optional<std::string> read_file(std::string_view rev,
                                       std::string_view path,
                                       std::chrono::milliseconds timeout);

  // The names of the files (blobs) in the folder `folder` ("" for the top) of the tree of `rev`,
  // or absent when git fails or times out.
  std::optional<std::vector<std::string>> list_files(std::string_view rev, std::string_view folder);

  bool timed_out() const noexcept { return m_timed_out; }
  // Some git could not be started at all.
  bool start_failed() const noexcept { return m_start_failed; }

  // Adds a line to the report's reads, when the report lists them.
  void note(std::string line) const;

private:
  std::filesystem::path m_repo_root;
  ReadReport* m_report;
  bool m_timed_out = false;
  bool m_start_failed = false;
};

} // namespace detail

} // namespace zelkor_precommit::agents::entire
