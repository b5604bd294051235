// `zelkor state diff` driven as a user runs it: the real executable, files in a fresh folder and
// standard input.

#include "host/json.hpp"
#include "host/json_reader.hpp"
#include "support/zelkor_run.hpp"
#include "utils/snapshot_delta/snapshot_delta.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using zelkor_precommit::Json;
using zelkor_precommit::read_json_document;
using zelkor_precommit::foundation::ProcessResult;
namespace fs = std::filesystem;
namespace utils = zelkor_precommit::utils;

namespace {

// Feeds pairs of JSON snapshots to the built `zelkor state diff`, as files or through standard
// input, and compares exit status, output and errors. The snapshots and the delta below serve
// several tests, so a change to one of them must be matched in the others. Most expectations are
// literal text. The last test instead computes its own by calling the delta library in this
// process, which checks that the command's ways of reading agree, not that the delta itself is
// right.
class StateDiffCommand : public ::testing::Test
{
protected:
  // Returns the path as a string so that a call can stand right in an argument list. A test has
  // one folder, so files needed at the same time must have different names.
  std::string write(const std::string& name, const std::string& text)
  {
    const fs::path path = m_dir.path() / name;
    zelkor_test::write_text(path, text);
    return path.string();
  }

  // An absent `stdin_data` differs from an empty string: the empty string is an input of its own,
  // used below to show how empty standard input is refused.
  static ProcessResult zelkor(std::vector<std::string> args,
                              std::optional<std::string> stdin_data = std::nullopt)
  {
    args.insert(args.begin(), { "state", "diff" });
    return zelkor_test::run_zelkor(
      args, { .environment = { { "NO_COLOR", "1" } }, .stdin_data = std::move(stdin_data) });
  }

  zelkor_test::TempDir m_dir;
};

// Against the next snapshot this one covers a changed value, a changed list, a removed record and
// a change nested several levels down.
const std::string old_snapshot = R"({
  "metadata": {"version": 3, "project": "shop"},
  "rules": {"no-eval": {"severity": "high", "tags": ["security", "js"]}, "old-rule": {"x": 1}},
  "data_model": {"entities": {"Order": {"fields": {"id": "int"}}}}
})";

// The tags are reordered and gain "ts", while the severity stays. Only "ts" may show up in the
// delta, because order within such a list does not count. `new-rule` has z before a to show that
// members keep the order of their text.
const std::string new_snapshot = R"({
  "metadata": {"version": 4, "project": "shop"},
  "rules": {"no-eval": {"severity": "high", "tags": ["js", "security", "ts"]}, "new-rule": {"z": 1, "a": 2}},
  "data_model": {"entities": {"Order": {"fields": {"id": "uuid"}}}}
})";

// Unchanged members, such as the project and the severity, are left out, and a removed record
// shows nothing but its status. The closing delimiter stands on its own line, so the text ends
// with the newline that the command prints.
const std::string expected_delta = R"({
  "metadata": {
    "version": {
      "before": 3,
      "after": 4
    }
  },
  "rules": {
    "new-rule": {
      "_status": "added",
      "z": 1,
      "a": 2
    },
    "no-eval": {
      "_status": "modified",
      "tags": {
        "added": [
          "ts"
        ]
      }
    },
    "old-rule": {
      "_status": "removed"
    }
  },
  "data_model": {
    "entities": {
      "Order": {
        "_status": "modified",
        "fields": {
          "id": {
            "before": "int",
            "after": "uuid"
          }
        }
      }
    }
  }
}
)";

} // namespace

TEST_F(StateDiffCommand, PrintsTheDeltaOfTwoFiles)
{
  const auto result = zelkor({ write("old.json", old_snapshot), write("new.json", new_snapshot) });
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(result.out, expected_delta);
  EXPECT_EQ(result.err, "");
}

TEST_F(StateDiffCommand, ReadsEitherSideFromStandardInput)
{
  // The place of the dash decides the side. The delta is not symmetric, so mixing up old and new
  // would swap 3 with 4 and added with removed.
  const auto old_from_stdin = zelkor({ "-", write("new.json", new_snapshot) }, old_snapshot);
  EXPECT_EQ(old_from_stdin.exit_status, 0) << old_from_stdin.err;
  EXPECT_EQ(old_from_stdin.out, expected_delta);
  const auto new_from_stdin = zelkor({ write("old.json", old_snapshot), "-" }, new_snapshot);
  EXPECT_EQ(new_from_stdin.exit_status, 0) << new_from_stdin.err;
  EXPECT_EQ(new_from_stdin.out, expected_delta);
}

TEST_F(StateDiffCommand, IdenticalSnapshotsPrintAnEmptyObject)
{
  // Two files with the same text, so the empty result comes from comparing contents and not from
  // seeing one path twice.
  const auto result = zelkor({ write("a.json", old_snapshot), write("b.json", old_snapshot) });
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(result.out, "{}\n");
}

TEST_F(StateDiffCommand, ExitCodeTellsWhetherTheDeltaIsEmpty)
{
  const std::string a = write("a.json", old_snapshot);
  const std::string b = write("b.json", new_snapshot);
  // The flag stands after the paths here and before them in the next run; both places must work.
  const auto same = zelkor({ a, write("a2.json", old_snapshot), "--exit-code" });
  EXPECT_EQ(same.exit_status, 0) << same.err;
  EXPECT_EQ(same.out, "{}\n");
  const auto differ = zelkor({ "--exit-code", a, b });
  // Bad input exits with 1 as well. What tells the two apart is that here the delta is on standard
  // output and standard error is empty, while a failure is the other way round.
  EXPECT_EQ(differ.exit_status, 1);
  EXPECT_EQ(differ.out, expected_delta);
  EXPECT_EQ(differ.err, "");
  // Without the flag a delta is a success like any other.
  EXPECT_EQ(zelkor({ a, b }).exit_status, 0);
}

TEST_F(StateDiffCommand, RepeatedKeysKeepTheirFirstPlaceAndLastValue)
{
  // More than a handful of members, so that repeats are found the way large sections are read.
  std::string entry = R"({"k0": 0)";
  // Starts at 1 because `k0` already opened the object. The loop brings it to 40 distinct keys,
  // and the two repeats after it add none.
  for (int i = 1; i < 40; ++i) {
    entry += ", \"k" + std::to_string(i) + "\": " + std::to_string(i);
  }
  entry += R"(, "k3": "last", "k0": "again"})";
  // With an empty old side the whole record counts as added, so the output carries all its
  // members.
  const auto result =
    zelkor({ write("old.json", "{}"), write("new.json", R"({"skills": {"s": )" + entry + "}}") });
  ASSERT_EQ(result.exit_status, 0) << result.err;
  const Json added = Json::parse(result.out)["skills"]["s"];
  // 40 distinct keys and `_status`; a repeat kept as a member of its own would make it more.
  ASSERT_EQ(added.size(), 41u);
  auto it = added.begin();
  EXPECT_EQ(it.key(), "_status");
  ++it;
  EXPECT_EQ(it.key(), "k0");
  EXPECT_EQ(*it, "again");
  EXPECT_EQ(added["k3"], "last");
  // Four steps from k0 pass k1, k2 and k3 and reach k4. Had the repeat moved k3 to the end, the
  // fourth step would reach k5.
  EXPECT_EQ((++ ++ ++ ++it).key(), "k4");
}

TEST_F(StateDiffCommand, BadInputsFailWithOneLine)
{
  // The valid partner for the rows below, so that only the other side can be the cause of the
  // error.
  const std::string good = write("good.json", "{}");
  const std::string missing = (m_dir.path() / "missing.json").string();
  const std::string invalid = write("invalid.json", "{\n  \"rules\": {\"a\": 1,}\n}");
  // One bracket beyond the limit of 512: the 513th is the first that is too deep, hence column 513
  // in the message.
  const std::string deep = write("deep.json", std::string(513, '[') + std::string(513, ']'));
  const std::string deep_enough = write("deep-enough.json", std::string(512, '[') + std::string(512, ']'));
  // Valid JSON that parses, but a record has to be an object. As the old side is empty, r1 is an
  // added entry, and the message says so.
  const std::string typed = write("typed.json", R"({"rules": {"r1": null}})");
  // No field for the exit status or the output, which are the same for all rows.
  struct Row
  {
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<Row> rows = {
    { { "-", "-" }, "✗ only one of OLD and NEW can be read from standard input (-)\n" },
    { { missing, good }, "✗ cannot read state snapshot " + missing + ": No such file or directory\n" },
    { { good, m_dir.path().string() },
      "✗ cannot read state snapshot " + m_dir.path().string() + ": Is a directory\n" },
    { { invalid, good },
      "✗ state snapshot " + invalid +
        " is not valid JSON: line 2, column 20: syntax error while parsing object key - unexpected '}'; "
        "expected string literal\n" },
    { { good, deep },
      "✗ state snapshot " + deep + " is nested deeper than 512 levels (line 1, column 513)\n" },
    { { good, typed }, "✗ section \"rules\", record \"r1\": the added entry is null, not an object\n" },
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.args.front() + " " + row.args.back());
    // Empty standard input goes to all rows. The one with two dashes must complain about the
    // dashes, not about the empty text.
    const auto result = zelkor(row.args, "");
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, row.err);
  }
  const auto empty_stdin = zelkor({ "-", good }, "");
  EXPECT_EQ(empty_stdin.exit_status, 1);
  EXPECT_EQ(
    empty_stdin.err,
    "✗ state snapshot on standard input is not valid JSON: line 1, column 1: syntax error while parsing "
    "value - unexpected end of input; expected '[', '{', or a literal\n");
  // The other side of the limit: exactly 512 levels are read. The arrays hold no sections, so the
  // delta is empty.
  const auto at_the_limit = zelkor({ good, deep_enough });
  EXPECT_EQ(at_the_limit.exit_status, 0) << at_the_limit.err;
  EXPECT_EQ(at_the_limit.out, "{}\n");
}

TEST_F(StateDiffCommand, EveryWayOfReadingPrintsWhatTheJsonReaderGives)
{
  // Texts that simdjson reads in place, and texts only the Json reader takes (a byte-order mark,
  // repeated keys, integers beyond 64 bits, a NUL after the value), on either side.
  const std::string plain =
    R"({"metadata": {"v": -0, "w": -0.0}, "rules": {"r": {"a": [1, "x"], "n": 1e5}}})";
  // 18446744073709551616 is 2^64, one more than an unsigned 64-bit integer holds, and
  // -9223372036854775809 is one less than the signed minimum. The last text needs its explicit
  // length, since construction from a plain literal would stop at the NUL: 26 characters of JSON,
  // the NUL and five letters after it make 32.
  const std::vector<std::pair<std::string, std::string>> pairs = {
    { plain,
      R"({"rules": {"r": {"a": ["x", 2], "n": 100000, "m": {"k": "\u00e9"}}}, "metadata": {"v": 1}})" },
    { "\xEF\xBB\xBF" + plain, R"({"rules": {"r": {"a": [1]}}})" },
    { plain, R"({"rules": {"r": {"a": [1], "a": [2, "x"]}, "q": {}}, "rules": {"r": {"n": 5}}})" },
    { R"({"skills": {"s": {"big": 18446744073709551616, "neg": -9223372036854775809}}})",
      R"({"skills": {"s": {"big": 18446744073709551617, "neg": -9223372036854775809}, "t": {"x": 1, "x": 2}}})" },
    { std::string("{\"specs\": {\"s\": {\"a\": 1}}}\0ignored", 32), plain },
  };
  for (const auto& [old_text, new_text] : pairs) {
    SCOPED_TRACE(old_text + " -> " + new_text);
    // Uses the depth limit of the command, 512, and adds the newline that the command prints after
    // the JSON. Another limit or indentation in the command has to be followed here.
    const std::string expected = utils::snapshot_delta::compute_snapshot_delta(
                                   read_json_document(old_text, 512), read_json_document(new_text, 512))
                                   .dump(2) +
                                 "\n";
    const auto from_files = zelkor({ write("old.json", old_text), write("new.json", new_text) });
    EXPECT_EQ(from_files.exit_status, 0) << from_files.err;
    EXPECT_EQ(from_files.out, expected);
    // Only the new side comes from a file now, so the old text, with its byte-order mark or NUL,
    // has to pass through standard input unchanged.
    const auto from_stdin = zelkor({ "-", write("new.json", new_text) }, old_text);
    EXPECT_EQ(from_stdin.out, expected);
  }
}
