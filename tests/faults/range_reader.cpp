// range_reader REPO RANGE: the telemetry of RANGE in REPO as the range reader hands it over, one
// record a line ("<commit> <JSON>"), then "<cause> <commits> <checkpointed>". Run under
// peak_rss, it tells the reader's own peak memory.
#include "agents/entire/entire_adapter.hpp"

#include <cstdio>

using namespace zelkor_precommit;

int main(int argc, char** argv)
{
  if (argc != 3) {
    std::fprintf(stderr, "usage: range_reader REPO RANGE\n");
    return 2;
  }
  const auto report = agents::entire::EntireAdapter().get_telemetry_for_range(
    argv[2], argv[1], [](agents::entire::CommitTelemetry&& record) {
      std::printf("%s %s\n", record.commit.c_str(), agents::base::to_json(record.telemetry).dump().c_str());
    });
  std::printf("%d %zu %zu\n", static_cast<int>(report.cause), report.commits, report.checkpointed);
  return 0;
}
