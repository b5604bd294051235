// The delta of two parsed documents (the command's path) against the delta of the same texts read
// as Json trees, and the pairing of records against a section diffed one record at a time.

#include "host/json_document.hpp"
#include "host/json_reader.hpp"
#include "host/state_constants.hpp"
#include "utils/snapshot_delta/document_delta.hpp"

#include <algorithm>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

using zelkor_precommit::Json;
using zelkor_precommit::JsonDocument;
using zelkor_precommit::utils::snapshot_delta::compute_snapshot_delta;
using zelkor_precommit::utils::snapshot_delta::TypeError;

namespace {

// The delta written out, or the TypeError's message.
template<class Snapshot>
std::string delta_text(const Snapshot& old_state, const Snapshot& new_state)
{
  // A TypeError alone is turned into text, so a row can expect a refusal in the same way as a
  // delta. Any other exception leaves this function and fails the test that called it.
  try {
    return compute_snapshot_delta(old_state, new_state).dump();
  } catch (const TypeError& e) {
    return std::string("TypeError: ") + e.what();
  }
}

// Both ways from the texts; they must agree, and the Json tree's delta is returned.
std::string delta_both_ways(const std::string& old_text, const std::string& new_text)
{
  const Json old_json = zelkor_precommit::read_json_document(old_text, 512);
  const Json new_json = zelkor_precommit::read_json_document(new_text, 512);
  const auto old_document = JsonDocument::read(old_text, 512);
  const auto new_document = JsonDocument::read(new_text, 512);
  // EXPECT_TRUE rather than ASSERT_TRUE, because gtest's fatal assertions need a function
  // returning void. The condition is tested again below so that a failed read is reported without
  // being dereferenced.
  EXPECT_TRUE(old_document && new_document);
  const std::string expected = delta_text(old_json, new_json);
  if (old_document && new_document) {
    // Texts are compared rather than trees, so the order of keys and the way numbers are written
    // must agree too. When both ways fail, their messages must be the same.
    EXPECT_EQ(delta_text(*old_document, *new_document), expected);
  }
  return expected;
}

// Makes random snapshots for the comparison tests from a seeded engine, so that a failing seed can
// be run again. Several draws sit in arguments whose evaluation order C++ leaves open, and the
// standard distributions differ between libraries, so a seed repeats its snapshots within one
// build rather than across compilers.
class Generator
{
public:
  explicit Generator(unsigned seed)
    : m_random(seed)
  {
  }

  // Gives 0 to n - 1. `n` must be at least 1, since 0 - 1 wraps around to the largest size_t;
  // callers with a container check that it is not empty first.
  std::size_t below(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(m_random); }
  bool chance(double p) { return std::bernoulli_distribution(p)(m_random); }

  Json scalar()
  {
    // Picked to collide or nearly so: 1, 1.0 and true count as equal, as do 0, -0.0 and false,
    // while "True" is a string with the text form of true. "10" sorts before "9" as text, and the
    // last number is beyond a signed 64-bit integer.
    static const std::vector<Json> scalars = { "a",     "b",       "é",  "10",  "9",
                                               "True",  "_status", 0,    1,     -1,
                                               1.0,     2.5,       -0.0, true,  false,
                                               nullptr, 1e16,      "",   12345, 18446744073709551615u };
    return scalars[below(scalars.size())];
  }

  Json value(int depth = 0)
  {
    // Of ten picks, five give a scalar, three a list and two an object. The depth limit ends the
    // recursion: value(0) can open objects at depths 1, 2 and 3, and at depth 3 a scalar is
    // forced.
    const std::size_t pick = below(10);
    if (depth > 2 || pick < 5) {
      return scalar();
    }
    if (pick < 8) {
      Json list = Json::array();
      // Lists get 0 to 4 scalars and no nested arrays or objects, because a list that mixes those
      // with scalars can make the delta throw, and the random test needs one it can parse.
      for (std::size_t i = below(5); i > 0; --i) {
        list.push_back(scalar());
      }
      return list;
    }
    return entry(depth + 1);
  }

  Json entry(int depth = 0)
  {
    static const std::vector<std::string> names = { "title",   "severity", "tags", "loc",
                                                    "_status", "Z",        "é",    "owner" };
    Json object = Json::object();
    for (std::size_t i = below(6); i > 0; --i) {
      // A name drawn twice overwrites its first value, so up to five draws may leave fewer
      // members.
      object[names[below(names.size())]] = value(depth);
    }
    return object;
  }

  Json changed(const Json& entry)
  {
    Json out = entry;
    // The emptiness test comes first because below(0) has no valid range. The new value may happen
    // to equal the old one, so a "changed" record can still be unchanged; the tests compute their
    // expectation from the records themselves and don't rely on a difference.
    if (!out.empty() && chance(0.6)) {
      auto it = out.begin();
      std::advance(it, static_cast<std::ptrdiff_t>(below(out.size())));
      *it = value();
    }
    if (chance(0.3)) {
      // "added" is not among the names that entry() draws, so this is a new member rather than a
      // replacement.
      out["added"] = value();
    }
    return out;
  }

  // A pair of sections: records removed, added, changed, moved and reordered, as snapshots of one
  // project differ.
  std::pair<Json, Json> sections(std::size_t size)
  {
    // Lists of pairs rather than objects, so that records can be moved by index before the objects
    // are built.
    std::vector<std::pair<std::string, Json>> olds;
    for (std::size_t i = 0; i < size; ++i) {
      // The + 1 keeps the range valid for any size. Numbers can repeat, and then object_of keeps
      // the later record, so a section may hold fewer than `size`.
      olds.emplace_back((chance(0.5) ? "finding-" : "f") + std::to_string(below(10 * size + 1)), entry());
    }
    std::vector<std::pair<std::string, Json>> news;
    for (const auto& [key, value] : olds) {
      if (!chance(0.15)) {
        news.emplace_back(key, chance(0.3) ? changed(value) : value);
      }
      // Drawn whether or not the old record was kept, so an added record can stand between kept
      // ones or in the place of a removed one.
      if (chance(0.1)) {
        news.emplace_back(key + "-added", entry());
      }
    }
    if (news.size() > 1 && chance(0.5)) {
      // Both indexes may be the same, in which case nothing moves.
      std::swap(news[below(news.size())], news[below(news.size())]);
    }
    if (chance(0.15)) {
      std::shuffle(news.begin(), news.end(), m_random);
    }
    return { object_of(olds), object_of(news) };
  }

private:
  static Json object_of(const std::vector<std::pair<std::string, Json>>& members)
  {
    Json object = Json::object();
    for (const auto& [key, value] : members) {
      object[key] = value;
    }
    return object;
  }

  std::mt19937 m_random;
};

// A section's change map built one record at a time, where pairing is trivial.
Json one_record_at_a_time(const Json& old_section, const Json& new_section)
{
  // Collects the keys of both sections, then diffs states holding at most that one record on
  // either side. With no other record present there is nothing to pair it with wrongly, which
  // makes the result a reference for the delta of whole sections.
  std::vector<std::string> keys;
  for (const Json* section : { &old_section, &new_section }) {
    for (const auto& [key, value] : section->items()) {
      keys.push_back(key);
    }
  }
  std::sort(keys.begin(), keys.end());
  // std::unique drops neighbouring duplicates only, so it depends on the sort before it.
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  Json map = Json::object();
  for (const std::string& key : keys) {
    // "rules" stands in for whichever section is being checked, so the reference holds as long as
    // the record sections are all diffed alike.
    Json old_state = { { "rules", Json::object() } };
    Json new_state = { { "rules", Json::object() } };
    if (old_section.contains(key)) {
      old_state["rules"][key] = old_section[key];
    }
    if (new_section.contains(key)) {
      new_state["rules"][key] = new_section[key];
    }
    const Json delta = compute_snapshot_delta(old_state, new_state);
    // A record that is the same on both sides leaves no "rules" in the delta, and so gets no entry
    // in the map.
    if (delta.contains("rules")) {
      map[key] = delta["rules"][key];
    }
  }
  return map;
}

} // namespace

TEST(DocumentDelta, RandomSnapshotsGiveTheSameDeltaBothWays)
{
  for (unsigned seed = 1; seed <= 150; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Generator generator(seed);
    Json old_state = Json::object();
    Json new_state = Json::object();
    old_state["metadata"] = generator.entry();
    new_state["metadata"] =
      generator.chance(0.5) ? generator.changed(old_state["metadata"]) : old_state["metadata"];
    for (const auto section : zelkor_precommit::utils::state_constants::RECORD_SECTIONS) {
      // A section is put into both states or neither, which lets the check below look at the old
      // state alone.
      if (generator.chance(0.6)) {
        auto [olds, news] = generator.sections(generator.below(30));
        old_state[std::string(section)] = olds;
        new_state[std::string(section)] = news;
      }
    }
    auto [old_entities, new_entities] = generator.sections(generator.below(8));
    old_state["data_model"] = { { "entities", old_entities } };
    // "version" gives the new data model a member beside its entities. This part is compared
    // between the two ways of reading, not against the one-record reference.
    new_state["data_model"] = { { "entities", new_entities }, { "version", 2 } };

    // The old text is indented and the new one compact, so a delta that depended on the spacing of
    // the source would show up here.
    const std::string text = delta_both_ways(old_state.dump(2), new_state.dump());
    // A TypeError message is not JSON, so this parse throws if the snapshots were refused.
    const Json delta = Json::parse(text);
    for (const auto section : zelkor_precommit::utils::state_constants::RECORD_SECTIONS) {
      const std::string name(section);
      const Json expected =
        old_state.contains(name) ? one_record_at_a_time(old_state[name], new_state[name]) : Json::object();
      // The delta leaves out a section without changes, which therefore counts as an empty map.
      EXPECT_EQ(delta.contains(name) ? delta[name] : Json::object(), expected) << name;
    }
  }
}

// Each row holds more than one fault, and the message shows which was met first. In the last row
// the old metadata is reported before the new metadata and before the faulty "rules".
TEST(DocumentDelta, OfSeveralFaultsTheFirstComparedIsReported)
{
  struct Row
  {
    std::string old_state;
    std::string new_state;
    std::string message;
  };
  const std::vector<Row> rows = {
    // Kept records are compared in the old document's order, before any added record is read.
    { R"({"rules": {"y": {"t": ["a"]}, "x": {"t": ["a"]}}})",
      R"({"rules": {"a": 1, "x": {"t": ["a", {}]}, "y": {"t": ["a", []]}}})",
      R"(TypeError: section "rules", record "y", field "t": the new array holds an array at index 1, which cannot be compared regardless of order)" },
    // Added records are read in key order, wherever they stand.
    { R"({"skills": {"k": {}}})",
      R"({"skills": {"k": {}, "b": "text", "a": [1]}})",
      R"(TypeError: section "skills", record "a": the added entry is an array, not an object)" },
    { R"({"metadata": null, "rules": 5})",
      R"({"metadata": 1})",
      R"(TypeError: "metadata" of the old snapshot is null, not an object)" },
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.message);
    EXPECT_EQ(delta_both_ways(row.old_state, row.new_state), row.message);
  }
}
