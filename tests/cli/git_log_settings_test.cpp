// A repository's own git settings that change what `git log` writes (signatures shown, another
// output encoding) change nothing zelkor reads: real commits signed with an SSH key and with an
// OpenPGP key made for the test.

#include "host/json.hpp"
#include "support/checkpoint_repo.hpp"
#include "support/temp_dir.hpp"
#include "support/zelkor_run.hpp"

#include <gtest/gtest.h>
#include <sstream>

using zelkor_precommit::Json;
using zelkor_test::CheckpointRepo;
using zelkor_test::TempDir;

namespace {

constexpr const char* k_empty_tree = "4b825dc642cb6eb9a060e54bf8d69288fbee4904";

zelkor_precommit::foundation::ProcessResult run_tool(const std::vector<std::string>& argv,
                                                     zelkor_test::Environment environment = {})
{
  return zelkor_precommit::foundation::run_process({ .argv = argv,
                                                     .timeout = std::chrono::seconds(60),
                                                     .stdin_data = "",
                                                     .environment = std::move(environment) });
}

// Two checkpointed commits, the newer one signed: a session id and a model each, so that a record
// read for the wrong commit shows.
class GitLogSettings : public ::testing::Test
{
protected:
  void SetUp() override
  {
    const auto metadata = [](const std::string& name) {
      return R"({"session_id": "sess-)" + name + R"(", "model": "model-)" + name +
             R"(", "token_usage": {"input_tokens": 1, "output_tokens": 2, "api_call_count": 1}})";
    };
    m_repo.set_checkpoints({ { "aa/aaaaaa11/0/metadata.json", metadata("old") },
                             { "bb/bbbbbb22/0/metadata.json", metadata("new") } });
    m_old = m_repo.commit_with_checkpoint("aaaaaaaa11");
  }

  // HEAD: a commit naming the second checkpoint, signed as `config` (git -c settings) says.
  void commit_signed(const std::vector<std::string>& config, const zelkor_test::Environment& environment)
  {
    std::vector<std::string> argv = { "git", "-C", repo() };
    for (const auto& setting : config) {
      argv.insert(argv.end(), { "-c", setting });
    }
    argv.insert(argv.end(),
                { "-c",
                  "user.name=Test",
                  "-c",
                  "user.email=test@example.test",
                  "commit-tree",
                  "-S",
                  "-p",
                  m_old,
                  "-m",
                  "Agent work\n\nEntire-Checkpoint: bbbbbbbb22\n",
                  k_empty_tree });
    auto env = environment;
    env.emplace_back("GIT_CONFIG_GLOBAL", "/dev/null");
    env.emplace_back("GIT_CONFIG_NOSYSTEM", "1");
    const auto result = run_tool(argv, env);
    ASSERT_TRUE(result.succeeded()) << result.err;
    m_new = result.out.substr(0, result.out.find('\n'));
    m_repo.run({ "update-ref", "refs/heads/main", m_new });
    ASSERT_NE(m_repo.run({ "cat-file", "commit", m_new }).find("sig"), std::string::npos);
  }

  void configure(const std::vector<std::pair<std::string, std::string>>& settings)
  {
    for (const auto& [name, value] : settings) {
      m_repo.run({ "config", name, value });
    }
  }

  std::string repo() const { return m_repo.root().string(); }

  // session-id and telemetry of HEAD read the signed commit's own checkpoint.
  void expect_head_read(const zelkor_test::Environment& environment)
  {
    const auto session =
      zelkor_test::run_zelkor({ "session-id", "--repo", repo() }, { .environment = environment });
    EXPECT_EQ(session.exit_status, 0) << session.err;
    EXPECT_EQ(session.out, "sess-new\n");
    const auto telemetry =
      zelkor_test::run_zelkor({ "telemetry", "--json", "--repo", repo() }, { .environment = environment });
    ASSERT_EQ(telemetry.exit_status, 0) << telemetry.err;
    EXPECT_EQ(Json::parse(telemetry.out)["model"], "model-new") << telemetry.out;
  }

  TempDir m_keys;
  CheckpointRepo m_repo;
  std::string m_old;
  std::string m_new;
};

} // namespace

// With log.showSignature, git writes each signed commit's verification ahead of the format's
// output, and calls the signature program for it: a slow one would cost every read its time-out.
TEST_F(GitLogSettings, SignaturesShownByTheRepositoryChangeNothing)
{
  const auto marker = m_keys.path() / "verified";
  // Verifies after a long pause, and leaves a mark that it was asked at all.
  const auto slow = [&](const std::string& program) {
    const auto path = m_keys.path() / ("slow-" + program);
    zelkor_test::write_script(path, "touch '" + marker.string() + "'\nsleep 30\nexec " + program + " \"$@\"");
    return path.string();
  };

  SCOPED_TRACE("ssh");
  const auto key = m_keys.path() / "key";
  ASSERT_TRUE(run_tool({ "ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "test", "-f", key.string() })
                .succeeded());
  zelkor_test::write_text(m_keys.path() / "allowed",
                          "test@example.test " + zelkor_test::read_text(key.string() + ".pub"));
  commit_signed({ "gpg.format=ssh", "user.signingkey=" + key.string() }, {});
  configure({ { "log.showSignature", "true" },
              { "gpg.format", "ssh" },
              { "gpg.ssh.allowedSignersFile", (m_keys.path() / "allowed").string() } });
  // The setting is in effect: git itself shows the signature.
  ASSERT_NE(m_repo.run({ "log", "-1" }).find("Good \"git\" signature"), std::string::npos);
  expect_head_read({});
  configure({ { "gpg.ssh.program", slow("ssh-keygen") } });
  expect_head_read({});
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(GitLogSettings, OpenPgpSignaturesShownByTheRepositoryChangeNothing)
{
  const auto home = m_keys.path() / "gnupg";
  std::filesystem::create_directory(home);
  std::filesystem::permissions(home, std::filesystem::perms::owner_all);
  const zelkor_test::Environment gnupg = { { "GNUPGHOME", home.string() } };
  // The agent that the key generation starts ends with the test, however it ends.
  struct AgentStop
  {
    const zelkor_test::Environment& environment;
    ~AgentStop() { run_tool({ "gpgconf", "--kill", "all" }, environment); }
  } agent_stop{ gnupg };
  const auto generated = run_tool({ "gpg",
                                    "--batch",
                                    "--pinentry-mode",
                                    "loopback",
                                    "--passphrase",
                                    "",
                                    "--quick-gen-key",
                                    "Test <test@example.test>",
                                    "ed25519",
                                    "sign",
                                    "never" },
                                  gnupg);
  ASSERT_TRUE(generated.succeeded()) << generated.err;
  commit_signed({ "user.signingkey=test@example.test" }, gnupg);
  configure({ { "log.showSignature", "true" } });
  expect_head_read(gnupg);
  const auto marker = m_keys.path() / "verified";
  const auto slow = m_keys.path() / "slow-gpg";
  zelkor_test::write_script(slow, "touch '" + marker.string() + "'\nsleep 30\nexec gpg \"$@\"");
  configure({ { "gpg.program", slow.string() } });
  expect_head_read(gnupg);
  EXPECT_FALSE(std::filesystem::exists(marker));
}

// A repository that asks git log for UTF-16: zelkor asks for UTF-8 itself.
TEST_F(GitLogSettings, AnotherLogOutputEncodingChangesNothing)
{
  m_new = m_repo.commit_with_checkpoint("bbbbbbbb22");
  m_repo.commit("plain");
  configure({ { "i18n.logOutputEncoding", "UTF-16" } });
  const auto telemetry = zelkor_test::run_zelkor({ "telemetry", "--json", "HEAD~1", "--repo", repo() });
  ASSERT_EQ(telemetry.exit_status, 0) << telemetry.err;
  EXPECT_EQ(Json::parse(telemetry.out)["model"], "model-new") << telemetry.out;

  const auto report = zelkor_test::run_zelkor({ "report", "--json", "--repo", repo() });
  ASSERT_EQ(report.exit_status, 0) << report.err;
  EXPECT_EQ(report.err, "");
  std::vector<std::string> commits;
  std::istringstream lines(report.out);
  for (std::string line; std::getline(lines, line);) {
    const Json record = Json::parse(line);
    if (record.contains("commit")) {
      commits.push_back(record["commit"].get<std::string>());
    }
  }
  EXPECT_EQ(commits, (std::vector<std::string>{ m_new, m_old })) << report.out;
}
