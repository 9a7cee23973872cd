/*
 * Gives a thread its next stamp range, numbered from one by a shared atomic counter.
 */
#include "qel_core/change_stamp.hpp"

#include <atomic>

namespace qel_core {

namespace {

std::atomic<std::uint64_t> ranges_taken{0};

}  // namespace

std::uint64_t ChangeStamp::fresh_range() noexcept {
  return (ranges_taken.fetch_add(1, std::memory_order_relaxed) + 1) << COUNT_BITS;
}

}  // namespace qel_core
