/*
 * Rounds a large buffer inward to whole pages and passes them to madvise(), whose result is
 * ignored.
 */
#include "foundation/huge_pages.hpp"

#include <cstdint>
#include <sys/mman.h>

namespace zelkor_precommit::foundation {

void advise_huge_pages(const void* data, std::size_t size) noexcept
{
  constexpr std::uintptr_t page = 4096;
  if (size < (std::size_t{ 8 } << 20)) {
    return;
  }
  // madvise() needs a page-aligned start; an address of 5000 would round up to 8192.
  const std::uintptr_t first = (reinterpret_cast<std::uintptr_t>(data) + page - 1) & ~(page - 1);
  const std::uintptr_t last = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(page - 1);
  ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

} // namespace zelkor_precommit::foundation
