#include "qel_core/change_stamp.hpp"

#include <atomic>

namespace qel_core {

namespace {

// Each thread draws its stamps from a range of its own, so a draw is a plain
// increment: the low bits of a stamp count within its range, the bits above
// name the range. A thread whose range runs out takes the next one.
constexpr unsigned COUNT_BITS = 40;
constexpr std::uint64_t COUNT_MASK = (std::uint64_t{1} << COUNT_BITS) - 1;
std::atomic<std::uint64_t> ranges_taken{0};

// The first stamp of a range no thread has had, less one.
std::uint64_t fresh_range() noexcept {
  return (ranges_taken.fetch_add(1, std::memory_order_relaxed) + 1) << COUNT_BITS;
}

}  // namespace

std::uint64_t ChangeStamp::next() noexcept {
  thread_local std::uint64_t last = NEVER;  // NEVER: this thread has no range yet
  if (last == NEVER || (last & COUNT_MASK) == COUNT_MASK) last = fresh_range();
  return ++last;
}

}  // namespace qel_core
