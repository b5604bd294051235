/*
 * Checks compute_snapshot_delta with two tables, one of snapshot pairs that give a delta and one
 * of pairs that are refused. The rows hold JSON as text, which the tests parse, pass to the
 * function and compare with the expected delta, or with the expected exception and its message.
 * Both table tests also dump the inputs before and after the call to show that it leaves them as
 * they were. Two smaller tests cover absent snapshots and the base class of the exception. The
 * tables are constant, so the tests can run in any order.
 */
#include "support/expect_throw_msg.hpp"
#include "utils/snapshot_delta/snapshot_delta.hpp"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using zelkor_precommit::Json;
using zelkor_precommit::MaybeJson;
using zelkor_precommit::utils::snapshot_delta::compute_snapshot_delta;
using zelkor_precommit::utils::snapshot_delta::TypeError;

namespace {

// A pair of snapshots and the delta expected from them. A record found only in the new snapshot is
// reported as `added` along with its members, and one found only in the old snapshot as a bare
// `removed`. A record in both appears only if something differs, as `modified` with just the
// changed fields.
struct Case
{
  // Shown with a failing check through SCOPED_TRACE; it is what tells the rows apart, since they
  // all run in one loop.
  std::string name;
  // May be any JSON value: `[1, 2]` or `null` as the whole snapshot counts as empty. Inside
  // records a null field equals a missing one, at any depth. Objects within `metadata` are
  // compared whole instead, so there `{"a": 1, "b": null}` differs from `{"a": 1}`.
  std::string old_state;
  // Numbers and booleans match the old side by value: 1, 1.0 and true are equal, while 1 and "1"
  // are not. Large integers must not be compared as doubles: 9007199254740993 would round to
  // 9007199254740992.0 and the change would be lost.
  std::string new_state;
  // Arrays of plain values within records are compared by count, not position. From `["a", "a",
  // "b"]` to `["a", "c"]` one "a" pairs up, leaving "a" and "b" removed and "c" added. A mere
  // change of order leaves nothing on either side, yet the field still appears, as `{}`.
  std::string delta;
};

const std::vector<Case> cases = {
  { "identical snapshots",
    R"({"metadata": {"v": 1, "m": {"a": [1, 2]}}, "rules": {"r": {"x": 1, "t": ["a"]}},
       "data_model": {"entities": {"E": {"f": {"g": 1}}}}})",
    R"({"metadata": {"v": 1, "m": {"a": [1, 2]}}, "rules": {"r": {"x": 1, "t": ["a"]}},
       "data_model": {"entities": {"E": {"f": {"g": 1}}}}})",
    R"({})" },
  { "non-object snapshots on both sides", R"([1, 2])", R"("text")", R"({})" },
  { "null snapshots", R"(null)", R"(null)", R"({})" },
  { "empty old snapshot against a filled one",
    R"({})",
    R"({"metadata": {"v": 2, "name": "x"}, "skills": {"s1": {"b": 1, "a": 2}}, "rules": {"r1": {}},
       "data_model": {"entities": {"User": {"table": "users"}}}})",
    R"({"metadata": {"name": {"before": null, "after": "x"}, "v": {"before": null, "after": 2}},
       "rules": {"r1": {"_status": "added"}},
       "skills": {"s1": {"_status": "added", "b": 1, "a": 2}},
       "data_model": {"entities": {"User": {"_status": "added", "table": "users"}}}})" },
  { "removed record holds only its status",
    R"({"rules": {"r1": {"x": 1, "y": [1, 2]}, "r2": null, "keep": {"x": 1}}})",
    R"({"rules": {"keep": {"x": 1}}})",
    R"({"rules": {"r1": {"_status": "removed"}, "r2": {"_status": "removed"}}})" },
  { "null and missing are the same, at every level",
    R"({"metadata": {"gone": null}, "rules": {"r1": {"a": null, "n": {"deep": null, "k": 1}}}})",
    R"({"metadata": {"came": null}, "rules": {"r1": {"b": null, "n": {"k": 1}}}})",
    R"({})" },
  { "1, 1.0 and true are one value",
    R"({"metadata": {"f": false}, "rules": {"r1": {"a": 1, "b": 1, "c": 0, "d": [1, 2], "e": 1}}})",
    R"({"metadata": {"f": 0.0}, "rules": {"r1": {"a": 1.0, "b": true, "c": false, "d": [true, 2.0], "e": 2}}})",
    R"({"rules": {"r1": {"_status": "modified", "e": {"before": 1, "after": 2}}}})" },
  { "strings that only changed order",
    R"({"rules": {"r1": {"tags": ["a", "b"]}}})",
    R"({"rules": {"r1": {"tags": ["b", "a"]}}})",
    R"({"rules": {"r1": {"_status": "modified", "tags": {}}}})" },
  { "a, a, b becoming a, c",
    R"({"rules": {"r1": {"tags": ["a", "a", "b"]}}})",
    R"({"rules": {"r1": {"tags": ["a", "c"]}}})",
    R"({"rules": {"r1": {"_status": "modified", "tags": {"added": ["c"], "removed": ["a", "b"]}}}})" },
  { "gained 9 and 10 come in text order",
    R"({"rules": {"r1": {"s": ["x"], "n": [1]}}})",
    R"({"rules": {"r1": {"s": ["x", "9", "10"], "n": [1, 9, 10]}}})",
    R"({"rules": {"r1": {"_status": "modified", "n": {"added": [10, 9]}, "s": {"added": ["10", "9"]}}}})" },
  { "equal text forms keep first appearance, copies stand together",
    R"({"rules": {"r1": {"t": ["z"]}}})",
    R"({"rules": {"r1": {"t": ["z", 1, "1", 1.0, "True", true, null, "None", false, 2.5, 1e16]}}})",
    R"({"rules": {"r1": {"_status": "modified",
       "t": {"added": [1, 1, 1, "1", 1e16, 2.5, false, null, "None", "True"]}}}})" },
  { "array of objects or starting with null is compared whole",
    R"({"rules": {"r1": {"o": [{"a": 1}], "n": [null, "a"], "same": [{"a": 1, "b": 2}]}}})",
    R"({"rules": {"r1": {"o": [{"a": 2}], "n": [null, "b"], "same": [{"b": 2, "a": 1.0}]}}})",
    R"({"rules": {"r1": {"_status": "modified",
       "n": {"before": [null, "a"], "after": [null, "b"]},
       "o": {"before": [{"a": 1}], "after": [{"a": 2}]}}}})" },
  { "a new array starting with an object is compared whole",
    R"({"rules": {"r1": {"o": ["a"]}}})",
    R"({"rules": {"r1": {"o": [{"a": 1}, "a"]}}})",
    R"({"rules": {"r1": {"_status": "modified", "o": {"before": ["a"], "after": [{"a": 1}, "a"]}}}})" },
  { "changes of kind are value changes",
    R"({"rules": {"r1": {"a": "text", "b": ["x"], "c": null, "d": 1}}})",
    R"({"rules": {"r1": {"a": {"k": 1}, "b": "x", "c": [], "d": "1"}}})",
    R"({"rules": {"r1": {"_status": "modified",
       "a": {"before": "text", "after": {"k": 1}}, "b": {"before": ["x"], "after": "x"},
       "c": {"before": null, "after": []}, "d": {"before": 1, "after": "1"}}}})" },
  { "entries that are not objects",
    R"({"specs": {"s1": "old text", "s2": null, "s3": 5, "s4": [1]}})",
    R"({"specs": {"s1": "new text", "s2": {"a": 1}, "s3": 5.0, "s4": [1]}})",
    R"({"specs": {"s1": {"_status": "modified", "before": "old text", "after": "new text"},
       "s2": {"_status": "modified", "before": null, "after": {"a": 1}}}})" },
  { "nested objects report the chain of fields",
    R"({"memories": {"m1": {"meta": {"a": {"b": {"c": 1, "d": 2}}, "quiet": {"x": null}}}}})",
    R"({"memories": {"m1": {"meta": {"a": {"b": {"c": 2, "d": 2}}, "quiet": {}}}}})",
    R"({"memories": {"m1": {"_status": "modified", "meta": {"a": {"b": {"c": {"before": 1, "after": 2}}}}}}})" },
  { "metadata objects and arrays are compared whole",
    R"({"metadata": {"o": {"a": 1, "b": null}, "l": [1, 2], "same": {"x": 1, "y": 2}}})",
    R"({"metadata": {"o": {"a": 1}, "l": [2, 1], "same": {"y": 2, "x": 1}}})",
    R"({"metadata": {"l": {"before": [1, 2], "after": [2, 1]}, "o": {"before": {"a": 1, "b": null}, "after": {"a": 1}}}})" },
  { "keys ascend by code point at every level, added entries keep their own order",
    R"({"metadata": {"é": 1, "z": 1, "Z": 1},
       "findings": {"b": {"z": 1, "_x": 1, "A": 1}, "a": {"n": {"z": 1, "a": 1}}, "é": {}}})",
    R"({"metadata": {"é": 2, "z": 2, "Z": 2},
       "findings": {"b": {"z": 2, "_x": 2, "A": 2}, "a": {"n": {"z": 2, "a": 2}}, "é": {"q": 1},
                    "B": {"z": 1, "a": 2}}})",
    R"({"metadata": {"Z": {"before": 1, "after": 2}, "z": {"before": 1, "after": 2}, "é": {"before": 1, "after": 2}},
       "findings": {"B": {"_status": "added", "z": 1, "a": 2},
                    "a": {"_status": "modified", "n": {"a": {"before": 1, "after": 2}, "z": {"before": 1, "after": 2}}},
                    "b": {"_status": "modified", "A": {"before": 1, "after": 2}, "_x": {"before": 1, "after": 2},
                          "z": {"before": 1, "after": 2}},
                    "é": {"_status": "modified", "q": {"before": null, "after": 1}}}})" },
  { "record keys with long shared prefixes ascend by bytes",
    R"({"rules": {"rule-aab": {}, "rule-b": {"v": 1}, "rule-aaaaaaaaZ": {"v": 1}}})",
    R"({"rules": {"rule-b": {"v": 2}, "rule-aaaaaaaaaa": {}, "rule-aaaaaaaab": {}, "rule-aaaaaaaa\u0000": {},
                 "rule-aaaaaaaa": {}, "rule-aaaaaaaaZ": {"v": 2}, "rule-c0": {}, "rule-c": {}}})",
    R"({"rules": {"rule-aaaaaaaa": {"_status": "added"}, "rule-aaaaaaaa\u0000": {"_status": "added"},
                 "rule-aaaaaaaaZ": {"_status": "modified", "v": {"before": 1, "after": 2}},
                 "rule-aaaaaaaaaa": {"_status": "added"}, "rule-aaaaaaaab": {"_status": "added"},
                 "rule-aab": {"_status": "removed"}, "rule-b": {"_status": "modified", "v": {"before": 1, "after": 2}},
                 "rule-c": {"_status": "added"}, "rule-c0": {"_status": "added"}}})" },
  { "a member named _status replaces the status in first place",
    R"({"rules": {"m": {"_status": "draft", "a": 1, "B": 1}}})",
    R"({"rules": {"m": {"_status": "final", "a": 1, "B": 2}, "n": {"x": 1, "_status": "custom"}}})",
    R"({"rules": {"m": {"_status": {"before": "draft", "after": "final"}, "B": {"before": 1, "after": 2}},
                 "n": {"_status": "custom", "x": 1}}})" },
  { "sections empty-like on both sides do not appear",
    R"({"rules": null, "findings": {}, "specs": [], "memories": "", "skills": 0, "data_model": {"entities": false}})",
    R"({"findings": [], "specs": false, "memories": null, "skills": {}, "attestations": 0.0, "data_model": null})",
    R"({})" },
  { "sections come in their fixed order, unknown members are ignored",
    R"({"other": {"r": 1}, "attestations": {"a": {}}, "rules": {"r": {}}})",
    R"({"other": {"r": 2}, "metadata": {"k": 1}, "rules": {}, "attestations": {}})",
    R"({"metadata": {"k": {"before": null, "after": 1}}, "rules": {"r": {"_status": "removed"}},
       "attestations": {"a": {"_status": "removed"}}})" },
  { "data_model only when an entity changed",
    R"({"data_model": {"version": 1, "entities": {"E": {"a": 1}}}})",
    R"({"data_model": {"version": 2, "entities": {"E": {"a": 1.0}}, "extra": true}})",
    R"({})" },
  { "data_model holds only the changed entities",
    R"({"data_model": {"version": 1, "entities": {"E": {"a": 1}, "F": {"b": [1]}}}})",
    R"({"data_model": {"version": 2, "entities": {"E": {"a": 1}, "F": {"b": [2]}}}})",
    R"({"data_model": {"entities": {"F": {"_status": "modified", "b": {"added": [2], "removed": [1]}}}}})" },
  { "integers beyond 2^53 compare exactly",
    R"({"rules": {"r": {"a": 9223372036854775808, "b": 9223372036854775807, "c": 9007199254740993,
                       "d": 18446744073709551615, "e": -9223372036854775808, "f": 1e300}}})",
    R"({"rules": {"r": {"a": 9223372036854775808.0, "b": 9223372036854775808.0, "c": 9007199254740992.0,
                       "d": 18446744073709551616.0, "e": -9223372036854775808.0, "f": 1e300}}})",
    R"({"rules": {"r": {"_status": "modified",
       "b": {"before": 9223372036854775807, "after": 9223372036854775808.0},
       "c": {"before": 9007199254740993, "after": 9007199254740992.0},
       "d": {"before": 18446744073709551615, "after": 18446744073709551616.0}}}})" },
};

} // namespace

TEST(SnapshotDelta, CasesGiveTheWholeDeltaInOrder)
{
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Json old_state = Json::parse(c.old_state);
    const Json new_state = Json::parse(c.new_state);
    // Taken before the call, so that a change made to an input through the call shows up in the
    // checks below.
    const std::string old_before = old_state.dump();
    const std::string new_before = new_state.dump();
    // Parsing and dumping the expected text removes the row's own spacing and line breaks.
    // Comparing dumps instead of values also lets the order of members count where Json keeps it.
    EXPECT_EQ(compute_snapshot_delta(old_state, new_state).dump(), Json::parse(c.delta).dump());
    EXPECT_EQ(old_state.dump(), old_before);
    EXPECT_EQ(new_state.dump(), new_before);
  }
}

// A default MaybeJson stands for no snapshot at all and has to act like an empty one on either
// side, so a first snapshot reads as all added and a vanished one as all removed.
TEST(SnapshotDelta, AbsentSnapshotsAreEmpty)
{
  const Json filled = Json::parse(R"({"rules": {"r": {"a": 1}}})");
  EXPECT_EQ(compute_snapshot_delta(MaybeJson(), MaybeJson()).dump(), "{}");
  EXPECT_EQ(compute_snapshot_delta(MaybeJson(), MaybeJson(filled)).dump(),
            R"({"rules":{"r":{"_status":"added","a":1}}})");
  // The lost record's `"a": 1` is not repeated: a removal carries the status alone, unlike the
  // addition above.
  EXPECT_EQ(compute_snapshot_delta(MaybeJson(filled), MaybeJson()).dump(),
            R"({"rules":{"r":{"_status":"removed"}}})");
}

namespace {

// A pair of snapshots that must be refused, with the message expected for it.
struct Failure
{
  std::string old_state;
  std::string new_state;
  // Names the place of the problem: the snapshot or section, then the record and the chain of
  // fields joined by dots, as in `meta.tags`. Record names are quoted with escapes, so the key
  // `f"1` reads `"f\"1"`, and array indexes count from zero. It doubles as the trace label of the
  // row.
  std::string message;
};

// What is refused depends on where a value stands. A null entry is an error when its record is
// new, but a record that goes from null to an object is an ordinary modification. An array that
// starts with an object is compared whole, whereas `["a", "b", {"x": 1}]` starts with a string, is
// compared regardless of order, and fails at index 2. One bad record is enough: `"ok": {}` beside
// a null `r1` does not yield a partial delta.
const std::vector<Failure> failures = {
  // The three inputs that cannot be compared.
  { R"({"metadata": null})", R"({})", R"("metadata" of the old snapshot is null, not an object)" },
  { R"({"metadata": {}})",
    R"({"metadata": null})",
    R"("metadata" of the new snapshot is null, not an object)" },
  { R"({"rules": {}})",
    R"({"rules": {"ok": {}, "r1": null}})",
    R"(section "rules", record "r1": the added entry is null, not an object)" },
  { R"({})",
    R"({"data_model": {"entities": {"User": "users"}}})",
    R"(section "data_model.entities", record "User": the added entry is a string, not an object)" },
  { R"({"findings": {"f\"1": {"meta": {"tags": ["a"]}}}})",
    R"({"findings": {"f\"1": {"meta": {"tags": ["a", "b", {"x": 1}]}}}})",
    R"(section "findings", record "f\"1", field "meta.tags": the new array holds an object at index 2, which cannot be compared regardless of order)" },
  { R"({"skills": {"s": {"t": [1, [2]]}}})",
    R"({"skills": {"s": {"t": [1]}}})",
    R"(section "skills", record "s", field "t": the old array holds an array at index 1, which cannot be compared regardless of order)" },
  // Present values that are neither empty-like nor objects are refused, not read as empty.
  { R"({"metadata": "v1"})", R"({})", R"("metadata" of the old snapshot is a string, not an object)" },
  { R"({})", R"({"rules": ["r1"]})", R"(section "rules" of the new snapshot is an array, not an object)" },
  { R"({"data_model": "x"})", R"({})", R"("data_model" of the old snapshot is a string, not an object)" },
  { R"({})",
    R"({"data_model": {"entities": [1]}})",
    R"("entities" of "data_model" of the new snapshot is an array, not an object)" },
};

} // namespace

TEST(SnapshotDeltaFailures, FailWithTheirPlaceAndLeaveInputsAlone)
{
  for (const Failure& f : failures) {
    SCOPED_TRACE(f.message);
    const Json old_state = Json::parse(f.old_state);
    const Json new_state = Json::parse(f.new_state);
    const std::string old_before = old_state.dump();
    const std::string new_before = new_state.dump();
    EXPECT_THROW_MSG(compute_snapshot_delta(old_state, new_state), TypeError, f.message);
    // Runs after the exception has been caught, so it also shows that a comparison given up midway
    // has not altered its inputs.
    EXPECT_EQ(old_state.dump(), old_before);
    EXPECT_EQ(new_state.dump(), new_before);
  }
}

// Lets callers catch the standard type without knowing TypeError: EXPECT_THROW also accepts
// classes derived from the one it names.
TEST(SnapshotDeltaFailures, TypeErrorIsAnInvalidArgument)
{
  // The new snapshot is a valid empty object, so the null `metadata` of the old one is the only
  // cause for the throw.
  EXPECT_THROW(compute_snapshot_delta(Json::parse(R"({"metadata": null})"), Json::object()),
               std::invalid_argument);
}
