// The huge-page hint, seen where the kernel records it: the "hg" flag of the mapping in
// /proc/self/smaps, on the whole pages of a large range only.

#include "foundation/huge_pages.hpp"

#include <cstdint>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/mman.h>

using zelkor_precommit::foundation::advise_huge_pages;

namespace {

constexpr std::size_t k_page = 4096;

// The VmFlags of the mapping that holds `address`, empty when none does.
std::string vm_flags_at(const void* address)
{
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool inside = false;
  while (std::getline(smaps, line)) {
    std::uintptr_t start = 0;
    std::uintptr_t end = 0;
    char dash = 0;
    std::istringstream range(line);
    if (range >> std::hex >> start >> dash >> end && dash == '-' && line.find(':') > line.find(' ')) {
      inside = start <= at && at < end;
    } else if (inside && line.starts_with("VmFlags:")) {
      return line.substr(8) + " ";
    }
  }
  return {};
}

bool hinted(const void* address)
{
  return vm_flags_at(address).find(" hg ") != std::string::npos;
}

// Anonymous memory, freshly mapped, its pages untouched.
struct Mapping
{
  explicit Mapping(std::size_t bytes)
    : size(bytes)
    , data(static_cast<char*>(
        ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)))
  {
  }
  ~Mapping() { ::munmap(data, size); }
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;

  std::size_t size;
  char* data;
};

} // namespace

TEST(HugePages, LargeRangesAreHintedOnTheirWholePagesOnly)
{
  Mapping map(32u << 20);
  ASSERT_NE(map.data, MAP_FAILED);
  ASSERT_FALSE(vm_flags_at(map.data).empty()) << "no VmFlags in /proc/self/smaps";
  if (::madvise(map.data, k_page, MADV_HUGEPAGE) != 0) {
    GTEST_SKIP() << "the kernel takes no huge-page hints";
  }
  ::madvise(map.data, k_page, MADV_NOHUGEPAGE);
  ASSERT_FALSE(hinted(map.data));

  // Under 8 MiB: nothing.
  advise_huge_pages(map.data, (8u << 20) - 1);
  EXPECT_FALSE(hinted(map.data));
  EXPECT_FALSE(hinted(map.data + (4u << 20)));

  // From the middle of a page: the page it starts in and the one it ends in are left alone.
  const char* from = map.data + k_page + 100;
  const std::size_t size = 16u << 20;
  advise_huge_pages(from, size);
  EXPECT_FALSE(hinted(map.data + k_page)) << "the partly covered first page";
  EXPECT_TRUE(hinted(map.data + 2 * k_page));
  EXPECT_TRUE(hinted(from + size - 200));
  EXPECT_FALSE(hinted(from + size)) << "the partly covered last page";
  EXPECT_FALSE(hinted(map.data + map.size - 1));
}
