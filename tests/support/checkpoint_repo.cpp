/*
 * Builds test repositories by running the git program, with every step passing through git().
 * Checkpoint content goes through set_ref, which replaces a ref's whole tree in one fast-import
 * run, while commits on main are made without files and chained through m_head. The two sides meet
 * only in the checkpoint id that a commit message names, so either can be built without the other.
 */
#include "support/checkpoint_repo.hpp"

#include "host/json.hpp"

#include <stdexcept>

namespace zelkor_test {

using zelkor_precommit::foundation::ProcessOptions;
using zelkor_precommit::foundation::run_process;

std::string git(const std::filesystem::path& cwd,
                const std::vector<std::string>& args,
                const std::optional<std::string>& input,
                const std::optional<CommitAuthor>& author)
{
  // A fixed author and date make hashes repeatable: the same tree, parent and message give the
  // same commit.
  const CommitAuthor who = author.value_or(CommitAuthor{ "dev@example.com", "1765000000 +0000" });
  ProcessOptions options;
  options.argv = { "git" };
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  options.working_directory = cwd;
  options.stdin_data = input ? input : std::optional<std::string>("");
  options.timeout = std::chrono::seconds(60);
  // Without these two, settings of the machine such as commit signing could change what the tests
  // get.
  options.environment = { { "GIT_CONFIG_GLOBAL", "/dev/null" }, { "GIT_CONFIG_NOSYSTEM", "1" },
                          { "GIT_AUTHOR_NAME", "Dev" },         { "GIT_AUTHOR_EMAIL", who.email },
                          { "GIT_COMMITTER_NAME", "Dev" },      { "GIT_COMMITTER_EMAIL", who.email },
                          { "GIT_AUTHOR_DATE", who.date },      { "GIT_COMMITTER_DATE", who.date } };
  const auto result = run_process(options);
  if (!result.succeeded()) {
    throw std::runtime_error("git " + (args.empty() ? "" : args[0]) + " failed: " + result.err +
                             result.error);
  }
  // The output is returned as git wrote it, line break included; callers that want a hash cut it
  // at the first one.
  return result.out;
}

CheckpointRepo::CheckpointRepo()
{
  git(root(), { "init", "-q", "-b", "main" });
}

CheckpointRepo::CheckpointRepo(const std::filesystem::path& origin)
{
  git(root(), { "clone", "-q", origin.string(), "." });
  // Later commits continue from the origin's HEAD. An origin without commits has none to resolve,
  // so the constructor throws.
  const std::string out = git(root(), { "rev-parse", "HEAD" });
  m_head = out.substr(0, out.find('\n'));
}

// The stream has no "from" line, so each commit is a root without history, and --force lets an
// existing ref move to it. Paths go in unquoted and must hold no line break.
void CheckpointRepo::set_ref(const std::string& ref, const TreeFiles& files, const std::string& message)
{
  // One fast-import run writes every blob, the tree and the commit.
  std::string stream = "commit " + ref +
                       "\n"
                       "committer Dev <dev@example.com> 1765000000 +0000\n"
                       "data " +
                       std::to_string(message.size()) + "\n" + message +
                       "\n"
                       "deleteall\n";
  for (const auto& [path, content] : files) {
    stream += "M 100644 inline " + path + "\n";
    // The size is in bytes, so contents may hold line breaks or any other bytes.
    stream += "data " + std::to_string(content.size()) + "\n" + content + "\n";
  }
  stream += "\n";
  git(root(), { "fast-import", "--quiet", "--force" }, stream);
}

void CheckpointRepo::set_checkpoints(const TreeFiles& files)
{
  set_ref("refs/heads/entire/checkpoints/v1", files);
}

void CheckpointRepo::set_checkpoint_ref(const std::string& id,
                                        const TreeFiles& files,
                                        const std::string& shard,
                                        const std::string& message)
{
  // An id ending in "ZN" goes to the bucket "ZN". Without a `shard` the id needs at least two
  // characters, or substr throws.
  set_ref("refs/entire/checkpoints/" + (shard.empty() ? id.substr(id.size() - 2) : shard) + "/" + id,
          files,
          message);
}

std::string CheckpointRepo::commit_with_sessions(const std::string& id,
                                                 const std::vector<SessionFiles>& sessions)
{
  add_checkpoint(id, sessions);
  return commit_with_checkpoint(id);
}

void CheckpointRepo::add_checkpoint(const std::string& id,
                                    const std::vector<SessionFiles>& sessions,
                                    const std::string& manifest_members)
{
  std::string trailers;
  TreeFiles files;
  std::string entries;
  for (std::size_t i = 0; i < sessions.size(); ++i) {
    const std::string folder = std::to_string(i) + "/";
    files[folder + "metadata.json"] = sessions[i].metadata;
    // Parsed without exceptions: metadata that is broken or has no string "session_id" is still
    // stored as given and merely adds no trailer.
    const auto metadata = zelkor_precommit::Json::parse(sessions[i].metadata, nullptr, false);
    if (metadata.is_object() && metadata.contains("session_id") && metadata["session_id"].is_string()) {
      trailers += "Entire-Session: " + metadata["session_id"].get<std::string>() + "\n";
    }
    // "transcript" is listed even when the session has none, so a manifest can name a file that is
    // not in the tree; "compact_transcript" is listed only when its file is written. The closing
    // brace follows once both are settled.
    std::string entry =
      R"({"metadata": "/)" + folder + R"(metadata.json", "transcript": "/)" + folder + R"(full.jsonl")";
    if (sessions[i].transcript) {
      files[folder + "full.jsonl"] = *sessions[i].transcript;
    }
    if (sessions[i].compact) {
      files[folder + "transcript.jsonl"] = *sessions[i].compact;
      entry += R"(, "compact_transcript": "/)" + folder + R"(transcript.jsonl")";
    }
    entries += (entries.empty() ? "" : ", ") + entry + "}";
  }
  const bool versioned = manifest_members.find("\"cli_version\"") != std::string::npos;
  // With `"token_usage_version": 2` this gives {"cli_version": "0.9.0", "token_usage_version": 2,
  // "sessions": [...]}. The default version is left out when the caller brings one, so the member
  // does not appear twice.
  files["metadata.json"] = std::string(versioned ? "{" : R"({"cli_version": "0.9.0", )") +
                           (manifest_members.empty() ? "" : manifest_members + ", ") + R"("sessions": [)" +
                           entries + "]}";
  set_checkpoint_ref(
    id, files, "", "Checkpoint: " + id + "\n\n" + trailers + "Entire-Strategy: manual-commit\n");
}

std::string CheckpointRepo::commit(const std::string& message, const std::optional<CommitAuthor>& author)
{
  constexpr const char* k_empty_tree = "4b825dc642cb6eb9a060e54bf8d69288fbee4904";
  std::vector<std::string> args = { "commit-tree", k_empty_tree, "-m", message };
  // The first commit of an empty repository has no parent.
  if (!m_head.empty()) {
    args.insert(args.end(), { "-p", m_head });
  }
  const std::string out = git(root(), args, std::nullopt, author);
  m_head = out.substr(0, out.find('\n'));
  // commit-tree only stores the commit object; main moves here, and the index and working folder
  // stay untouched.
  git(root(), { "update-ref", "refs/heads/main", m_head });
  return m_head;
}

std::string CheckpointRepo::commit_with_checkpoint(const std::string& id)
{
  // The blank line makes the last line a paragraph of its own, which git needs to read it as a
  // trailer.
  return commit("Agent work\n\nEntire-Checkpoint: " + id + "\n");
}

} // namespace zelkor_test
