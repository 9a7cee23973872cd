#include "qel_core/change_stamp.hpp"

#include <atomic>

namespace qel_core {

namespace {
std::atomic<std::uint64_t> last_stamp{ChangeStamp::NEVER};
}  // namespace

std::uint64_t ChangeStamp::next() noexcept { return last_stamp.fetch_add(1, std::memory_order_relaxed) + 1; }

}  // namespace qel_core
