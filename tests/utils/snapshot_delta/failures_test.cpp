/*
 * Checks that inputs the delta can't compare are refused with a TypeError whose message names the
 * exact place. A table pairs two snapshot texts with the expected message, and one test runs
 * through it, also checking that neither input was altered by the failed call. A second test fixes
 * the exception's base class, on which callers may rely.
 */
#include "support/expect_throw_msg.hpp"
#include "utils/snapshot_delta/snapshot_delta.hpp"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using zelkor_precommit::Json;
using zelkor_precommit::utils::snapshot_delta::compute_snapshot_delta;
using zelkor_precommit::utils::snapshot_delta::TypeError;

namespace {

struct Failure
{
  std::string old_state;
  std::string new_state;
  std::string message;
};

// Places are written as a reader would look them up: nested fields are joined with dots, as in
// "meta.tags", a quote inside a key is escaped, and array indexes count from 0, so the object
// after "a" and "b" is at index 2.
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
    // Taken before the call, so that a change made on the way to the exception would be seen.
    const std::string old_before = old_state.dump();
    const std::string new_before = new_state.dump();
    EXPECT_THROW_MSG(compute_snapshot_delta(old_state, new_state), TypeError, f.message);
    EXPECT_EQ(old_state.dump(), old_before);
    EXPECT_EQ(new_state.dump(), new_before);
  }
}

TEST(SnapshotDeltaFailures, TypeErrorIsAnInvalidArgument)
{
  // EXPECT_THROW also accepts derived types, so this passes as long as TypeError can be caught as
  // std::invalid_argument.
  EXPECT_THROW(compute_snapshot_delta(Json::parse(R"({"metadata": null})"), Json::object()),
               std::invalid_argument);
}
