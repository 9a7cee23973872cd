#include <sys/mman.h>

#include <cstdint>

#include "qel_render/platform/memory.hpp"

namespace qel_render::platform::memory {

namespace {

// The size of a transparent huge page on the systems we run on.
constexpr std::uintptr_t kLargePage = std::uintptr_t{2} << 20;

}  // namespace

void prefer_large_pages(void* data, std::size_t bytes) {
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (start + kLargePage - 1) & ~(kLargePage - 1);
  const std::uintptr_t last = (start + bytes) & ~(kLargePage - 1);
  if (last <= first) return;
  // Only the whole large pages inside the buffer; the result is a hint, so a refusal is fine.
  ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

}  // namespace qel_render::platform::memory
