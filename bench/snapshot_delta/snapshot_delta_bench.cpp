// Times compute_snapshot_delta on generated snapshot pairs against the time it takes to parse the
// two documents, at 10,000 and 100,000 records, and the diff's growth between the two sizes.
//
//   snapshot_delta_bench [--write DIR]   DIR: also write both pairs, pretty-printed as real
//                                        snapshots are, as DIR/10000/{old,new}.json and
//                                        DIR/100000/{old,new}.json

#include "host/json.hpp"
#include "host/json_reader.hpp"
#include "utils/snapshot_delta/snapshot_delta.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

using zelkor_precommit::Json;

namespace {

// Both targets only choose between "met" and "MISSED" in the printed report. The program returns 0
// in either case, so a script has to read the text to notice a miss.
constexpr double DIFF_TO_PARSE_TARGET = 0.5;
// The large pair has ten times the records of the small one, so a diff of linear cost grows about
// 10 times and a quadratic one about 100 times. 12 allows a fifth more than linear.
constexpr double GROWTH_TARGET = 12.0;

// Members appended without ordered_json's linear key search; the generator's keys are unique.
void append(Json& object, std::string key, Json value)
{
  // An ordered_json object is a vector of key-value pairs, and this calls that vector's own
  // emplace_back. With a search per insertion, the 50,000 findings of the large pair would take
  // quadratic time to build. The value must already be an object: get_ref throws on null.
  object.get_ref<Json::object_t&>().Container::emplace_back(std::move(key), std::move(value));
}

// The record depends on the id and on the generator's state. Adding, dropping or reordering a draw
// changes every later record and roll of the pair, so timings before and after such an edit are
// not comparable. For id 1234 the fixed parts are module70, src/file234.cpp, span 234 to 246 and
// revision 3702.
Json make_record(std::mt19937_64& rng, std::size_t id)
{
  static const std::vector<std::string> words = { "security", "style", "perf", "docs", "api",     "db",
                                                  "ui",       "build", "ci",   "test", "refactor" };
  std::uniform_int_distribution<std::size_t> pick(0, words.size() - 1);
  Json tags = Json::array();
  for (int i = 0; i < 4; ++i) {
    tags.push_back(words[pick(rng)]);
  }
  Json record = Json::object();
  record["title"] = "Record number " + std::to_string(id) + " about " + words[pick(rng)];
  record["severity"] = static_cast<int>(rng() % 5);
  record["score"] = static_cast<double>(rng() % 10000) / 100.0;
  record["enabled"] = rng() % 2 == 0;
  record["owner"] = rng() % 7 == 0 ? Json(nullptr) : Json("team-" + std::to_string(rng() % 40));
  record["tags"] = tags;
  record["paths"] =
    Json::array({ "src/module" + std::to_string(id % 97) + "/file.cpp", "tests/file_test.cpp" });
  record["location"] = { { "file", "src/file" + std::to_string(id % 1000) + ".cpp" },
                         { "span", { { "start", id % 500 }, { "end", id % 500 + 12 } } } };
  // The day runs from 10 to 27, so it has two digits without padding: id 1234 gives 10 + 10, the
  // 20th.
  record["created_at"] = "2026-12-" + std::to_string(10 + id % 18) + "T10:00:00Z";
  record["revision"] = id * 3;
  return record;
}

// Each branch must leave the record different from its original, or a record counted as modified
// would produce no change.
void modify(Json& record, std::mt19937_64& rng)
{
  switch (rng() % 4) {
    case 0:
      record["severity"] = record["severity"].get<int>() + 1;
      break;
    case 1:
      record["tags"].push_back("new-tag");
      break;
    case 2:
      // A generated end is at most 499 + 12 = 511, so 999 differs for any id.
      record["location"]["span"]["end"] = 999;
      break;
    default:
      record["title"] = record["title"].get<std::string>() + " (edited)";
      std::reverse(record["paths"].begin(), record["paths"].end());
      break;
  }
}

struct Pair
{
  Json old_state;
  Json new_state;
  // The size asked for, used as a label and as a directory name. Each section's count is
  // truncated, so a size that the shares do not divide evenly yields slightly fewer old records.
  std::size_t records = 0;
};

// Records spread over the sections as a real project's are: most of them findings.
Pair make_pair(std::size_t records, std::uint64_t seed)
{
  const std::vector<std::pair<std::string, double>> shares = { { "findings", 0.5 }, { "rules", 0.2 },
                                                               { "memories", 0.1 }, { "specs", 0.05 },
                                                               { "skills", 0.05 },  { "attestations", 0.05 },
                                                               { "entities", 0.05 } };
  // A fixed seed gives the same pair on every run, which keeps figures from different runs
  // comparable.
  std::mt19937_64 rng(seed);
  Pair pair;
  pair.records = records;
  pair.old_state = Json::object();
  pair.new_state = Json::object();
  Json old_entities = Json::object();
  Json new_entities = Json::object();
  std::size_t id = 0;
  for (const auto& [section, share] : shares) {
    const auto count = static_cast<std::size_t>(static_cast<double>(records) * share);
    Json olds = Json::object();
    Json news = Json::object();
    olds.get_ref<Json::object_t&>().reserve(count);
    // About 2.5 % of the records get an added neighbour, and count / 40 is that share: 5,000
    // findings reserve room for 5,126.
    news.get_ref<Json::object_t&>().reserve(count + count / 40 + 1);
    for (std::size_t i = 0; i < count; ++i, ++id) {
      // The id runs on across the sections and ends the key, so keys stay unique even when the
      // random number repeats. append() relies on this, since it does not look for duplicates.
      const std::string key = section + "-" + std::to_string(rng() % 1000000) + "-" + std::to_string(id);
      Json record = make_record(rng, id);
      // One roll decides the record's fate: 0 to 49 modified, 50 to 74 removed, 75 to 999 kept as
      // it is. A roll from 975 up also adds a second record beside the kept one, so 980 puts two
      // entries in the new state and one in the old.
      const auto roll = rng() % 1000;
      if (roll < 50) { // 5 % modified
        Json changed = record;
        modify(changed, rng);
        append(news, key, std::move(changed));
      } else if (roll < 75) { // 2.5 % removed
      } else {
        append(news, key, record);
      }
      // This comes after the branches above because it moves the record away, and they still copy
      // from it.
      append(olds, key, std::move(record));
      if (roll >= 975) { // 2.5 % added
        append(news, key + "-added", make_record(rng, id + records));
      }
    }
    // Entities sit one level deeper than the other sections, under data_model, so they are held
    // back until the loop is over.
    if (section == "entities") {
      old_entities = std::move(olds);
      new_entities = std::move(news);
    } else {
      append(pair.old_state, section, std::move(olds));
      append(pair.new_state, section, std::move(news));
    }
  }
  pair.old_state["metadata"] = { { "version", 3 }, { "generated_at", "2026-12-20" }, { "records", records } };
  pair.new_state["metadata"] = { { "version", 4 }, { "generated_at", "2026-12-21" }, { "records", records } };
  pair.old_state["data_model"] = { { "entities", std::move(old_entities) } };
  pair.new_state["data_model"] = { { "entities", std::move(new_entities) } };
  return pair;
}

// Returns the median, which one slow run cannot shift much. The time includes destroying whatever
// the work creates, so the parse figures cover freeing both documents. At least one run is needed,
// as the middle element must exist.
double seconds_of(const std::function<void()>& work, int runs)
{
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto begin = std::chrono::steady_clock::now();
    work();
    times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

struct Figures
{
  double diff = 0;
  // The target is judged against this figure alone; the ordered parse is only printed for
  // comparison.
  double parse_library = 0;
  double parse_ordered = 0;
};

Figures measure(const Pair& pair, int runs)
{
  // The parses are timed on compact text, while --write indents by two spaces, so the written
  // files are larger than the sizes printed here.
  const std::string old_text = pair.old_state.dump();
  const std::string new_text = pair.new_state.dump();
  // Diffed as the command diffs them: each document read on its own, so that its values lie in
  // memory as a parsed document's do.
  const Json old_state = zelkor_precommit::read_json_document(old_text, 512);
  const Json new_state = zelkor_precommit::read_json_document(new_text, 512);
  Figures f;
  std::size_t members = 0;
  f.diff = seconds_of(
    [&] {
      const Json delta =
        zelkor_precommit::utils::snapshot_delta::compute_snapshot_delta(old_state, new_state);
      // Reset in every run, so the printed number of changes is that of one diff and not the sum
      // over all runs.
      members = 0;
      for (const auto& section : delta) {
        members += section.size();
      }
    },
    runs);
  f.parse_library = seconds_of(
    [&] {
      const auto a = nlohmann::json::parse(old_text);
      const auto b = nlohmann::json::parse(new_text);
    },
    runs);
  f.parse_ordered = seconds_of(
    [&] {
      const Json a = zelkor_precommit::read_json_document(old_text, 512);
      const Json b = zelkor_precommit::read_json_document(new_text, 512);
    },
    runs);
  std::printf("%7zu records: documents %.1f + %.1f MB, %zu changes\n",
              pair.records,
              static_cast<double>(old_text.size()) / 1e6,
              static_cast<double>(new_text.size()) / 1e6,
              members);
  std::printf("    diff %8.1f ms | parse nlohmann::json %8.1f ms (diff/parse %.2f) | parse as ordered_json "
              "(zelkor's reader) %8.1f ms (diff/parse %.2f)\n",
              f.diff * 1e3,
              f.parse_library * 1e3,
              f.diff / f.parse_library,
              f.parse_ordered * 1e3,
              f.diff / f.parse_ordered);
  return f;
}

void write_file(const std::string& path, const Json& value)
{
  std::ofstream(path, std::ios::binary) << value.dump(2) << '\n';
}

} // namespace

int main(int argc, char** argv)
{
  const Pair small = make_pair(10000, 1);
  const Pair large = make_pair(100000, 2);
  if (argc == 3 && std::string(argv[1]) == "--write") {
    for (const Pair* pair : { &small, &large }) {
      const std::filesystem::path dir = std::filesystem::path(argv[2]) / std::to_string(pair->records);
      std::filesystem::create_directories(dir);
      write_file((dir / "old.json").string(), pair->old_state);
      write_file((dir / "new.json").string(), pair->new_state);
    }
  }
  const Figures a = measure(small, 9);
  const Figures b = measure(large, 5);
  // The worse size decides: ratios of 0.30 and 0.55 give 0.55, a miss.
  const double ratio = std::max(a.diff / a.parse_library, b.diff / b.parse_library);
  const double growth = b.diff / a.diff;
  std::printf("diff/parse (nlohmann::json, worst of both sizes): %.2f, target <= %.2f: %s\n",
              ratio,
              DIFF_TO_PARSE_TARGET,
              ratio <= DIFF_TO_PARSE_TARGET ? "met" : "MISSED");
  std::printf("growth of the diff from 10,000 to 100,000 records: %.1fx, target <= %.0fx: %s\n",
              growth,
              GROWTH_TARGET,
              growth <= GROWTH_TARGET ? "met" : "MISSED");
  return 0;
}
