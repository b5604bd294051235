/*
 * Supplies throwaway git repositories and scoped changes to process state for tests. Repository
 * work goes through git(), which throws on failure, so a broken setup stops the test at once.
 * CheckpointRepo remembers its latest commit in m_head, and each new commit builds on it. Log
 * capture and environment changes are undone in destructors, so they last only as long as their
 * objects.
 */
#include "checkpoint_repo.hpp"

#include "host/log.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <spdlog/sinks/ostream_sink.h>
#include <stdexcept>

namespace zelkor_test {

using zelkor_precommit::util::ProcessOptions;
using zelkor_precommit::util::run_process;

TempDir::TempDir()
{
  const char* tmp = std::getenv("TMPDIR");
  // mkdtemp needs the six trailing X characters and overwrites them in place, so the pattern must
  // be a writable string, which afterwards holds the real path. An empty TMPDIR is treated like an
  // unset one.
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/zelkor-test-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed");
  }
  m_path = pattern;
}

TempDir::~TempDir()
{
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(m_path, ec);
}

std::string git(const std::filesystem::path& cwd,
                const std::vector<std::string>& args,
                const std::optional<std::string>& input)
{
  ProcessOptions options;
  options.argv = { "git" };
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  options.working_directory = cwd;
  options.stdin_data = input ? input : std::optional<std::string>("");
  options.timeout = std::chrono::seconds(60);
  // The null global config and disabled system config keep the machine's git settings out. Fixed
  // names and dates make hashes repeatable: the same tree, parent and message give the same
  // commit.
  options.environment = { { "GIT_CONFIG_GLOBAL", "/dev/null" },
                          { "GIT_CONFIG_NOSYSTEM", "1" },
                          { "GIT_AUTHOR_NAME", "Dev" },
                          { "GIT_AUTHOR_EMAIL", "dev@example.com" },
                          { "GIT_COMMITTER_NAME", "Dev" },
                          { "GIT_COMMITTER_EMAIL", "dev@example.com" },
                          { "GIT_AUTHOR_DATE", "1765000000 +0000" },
                          { "GIT_COMMITTER_DATE", "1765000000 +0000" } };
  const auto result = run_process(options);
  if (!result.succeeded()) {
    throw std::runtime_error("git " + (args.empty() ? "" : args[0]) + " failed: " + result.err +
                             result.error);
  }
  return result.out;
}

CheckpointRepo::CheckpointRepo()
{
  // The branch name must match the ref that commit() moves.
  git(root(), { "init", "-q", "-b", "main" });
}

CheckpointRepo::CheckpointRepo(const std::filesystem::path& origin)
{
  git(root(), { "clone", "-q", origin.string(), "." });
  // Seeds m_head so that the next commit() descends from the cloned history. An origin without
  // commits makes rev-parse fail, and the constructor throws.
  const std::string out = git(root(), { "rev-parse", "HEAD" });
  m_head = out.substr(0, out.find('\n'));
}

// Replaces the ref's content rather than adding to it: deleteall empties the tree before the files
// are written. The 11 is the byte length of "Checkpoints" and must change along with that text.
void CheckpointRepo::set_ref(const std::string& ref, const TreeFiles& files)
{
  // One fast-import run writes every blob, the tree and the commit.
  std::string stream = "commit " + ref +
                       "\n"
                       "committer Dev <dev@example.com> 1765000000 +0000\n"
                       "data 11\nCheckpoints\n"
                       "deleteall\n";
  for (const auto& [path, content] : files) {
    stream += "M 100644 inline " + path + "\n";
    // The length is in bytes and tells fast-import where the content ends, so content may itself
    // contain newlines.
    stream += "data " + std::to_string(content.size()) + "\n" + content + "\n";
  }
  stream += "\n";
  // The stream names no parent, so writing an existing ref again yields a commit unrelated to the
  // old one; --force lets the ref move to it.
  git(root(), { "fast-import", "--quiet", "--force" }, stream);
}

void CheckpointRepo::set_checkpoints(const TreeFiles& files)
{
  set_ref("refs/heads/entire/checkpoints/v1", files);
}

void CheckpointRepo::set_checkpoint_ref(const std::string& id,
                                        const TreeFiles& files,
                                        const std::string& shard)
{
  // The default shard is the id's last two characters, so "a1b2c3d4" goes under "d4/a1b2c3d4".
  // Without an explicit shard the id needs at least two characters, or substr throws.
  set_ref("refs/entire/checkpoints/" + (shard.empty() ? id.substr(id.size() - 2) : shard) + "/" + id, files);
}

// Builds the commit from the empty tree with commit-tree, so neither index nor working files are
// touched. That command moves no branch, hence the separate update-ref. The first commit in a new
// repository has no parent.
std::string CheckpointRepo::commit(const std::string& message)
{
  constexpr const char* k_empty_tree = "4b825dc642cb6eb9a060e54bf8d69288fbee4904";
  std::vector<std::string> args = { "commit-tree", k_empty_tree, "-m", message };
  if (!m_head.empty()) {
    args.insert(args.end(), { "-p", m_head });
  }
  const std::string out = git(root(), args);
  m_head = out.substr(0, out.find('\n'));
  git(root(), { "update-ref", "refs/heads/main", m_head });
  return m_head;
}

std::string CheckpointRepo::commit_with_checkpoint(const std::string& id)
{
  return commit("Agent work\n\nEntire-Checkpoint: " + id + "\n");
}

LogCapture::LogCapture(const std::string& logger_name)
  : m_logger(zelkor_precommit::log::get_logger(logger_name))
  , m_sink(std::make_shared<spdlog::sinks::ostream_sink_mt>(m_stream))
  , m_old_level(m_logger->level())
{
  m_sink->set_pattern("%l: %v");
  m_logger->sinks().push_back(m_sink);
  m_logger->set_level(spdlog::level::debug);
}

// The sink writes to this object's own stream, so it must leave the logger before that stream is
// destroyed. Matching by pointer leaves other sinks in place.
LogCapture::~LogCapture()
{
  auto& sinks = m_logger->sinks();
  sinks.erase(std::remove(sinks.begin(), sinks.end(), m_sink), sinks.end());
  m_logger->set_level(m_old_level);
}

std::vector<std::string> LogCapture::lines() const
{
  std::vector<std::string> out;
  std::istringstream in(m_stream.str());
  for (std::string line; std::getline(in, line);) {
    out.push_back(line);
  }
  return out;
}

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value)
  : m_name(std::move(name))
{
  // The old value is copied because setenv may invalidate the pointer from getenv. An unset
  // variable leaves m_old empty, so the destructor can tell it from one set to an empty string.
  if (const char* old = std::getenv(m_name.c_str())) {
    m_old = old;
  }
  if (value) {
    setenv(m_name.c_str(), value->c_str(), 1);
  } else {
    unsetenv(m_name.c_str());
  }
}

ScopedEnv::~ScopedEnv()
{
  if (m_old) {
    setenv(m_name.c_str(), m_old->c_str(), 1);
  } else {
    unsetenv(m_name.c_str());
  }
}

void write_script(const std::filesystem::path& path, const std::string& body)
{
  // The temporary stream closes at the end of this statement, so the script is fully written
  // before its mode becomes 0744.
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  std::filesystem::permissions(path,
                               std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                 std::filesystem::perms::others_read);
}

} // namespace zelkor_test
