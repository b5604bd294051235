#pragma once

// What the benchmarks measure of their own process.

#include <fstream>
#include <string>

namespace zelkor_bench {

// This process's own peak resident memory (VmHWM, KiB): unlike ru_maxrss it does not carry the
// spawning process's peak across exec. -1 when it cannot be read.
inline long peak_kib()
{
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) {
      return std::stol(line.substr(6));
    }
  }
  return -1;
}

} // namespace zelkor_bench
