#pragma once

#include <cstddef>

namespace zelkor_precommit::foundation {

// Hints that the memory from `data` on for `size` bytes, freshly allocated and not yet touched,
// is about to be filled whole: in transparent huge pages, filling it costs one page fault per
// 2 MiB instead of one per 4 KiB. Ranges under 8 MiB are left alone; the pages that the range
// only partly covers are too. Only a hint: nothing changes where the system declines it.
void advise_huge_pages(const void* data, std::size_t size) noexcept;

} // namespace zelkor_precommit::foundation
