/*
 * Keeps one pool of numbered entries per slot and translates 32-bit handles to local entity ids.
 * Free entries form a list linked by index through `next`, with 0 as its end, which is why entry 0
 * is never handed out. take pulls from the head, register_handle cuts a named entry out of
 * wherever it sits, and both call grow when the pool is too small. Lookups compare the whole
 * handle, so an older generation of a reused entry finds nothing.
 */
#include "qel_game/network/handles.hpp"

#include <algorithm>

namespace qel_game::network::handles {

Pool HandleTable::fresh_pool(std::uint32_t slot, std::uint32_t size) {
  Pool pool;
  pool.entries.resize(size);
  for (std::uint32_t k = 0; k < size; ++k) {
    pool.entries[k].next = k == 0 ? 0 : k - 1;
    pool.entries[k].handle = make_handle(slot, k, 0);
  }
  // Handed out from the highest index down.
  pool.free_head = size == 0 ? 0 : size - 1;
  // Entry 1 ends the chain: with size 256 it runs 255, 254 and so on down to 1, whose next is 0.
  pool.free_tail = size > 1 ? 1 : 0;
  return pool;
}

HandleTable::HandleTable(std::size_t pools) {
  pools_.resize(pools);
  for (std::size_t slot = 1; slot < pools; ++slot) {
    pools_[slot] = fresh_pool(static_cast<std::uint32_t>(slot), FIRST_POOL_SIZE);
  }
}

const Entry* HandleTable::entry(std::uint32_t handle) const {
  if (!valid(handle) || slot_of(handle) >= pools_.size()) return nullptr;
  const Pool& pool = pools_[slot_of(handle)];
  const std::uint32_t index = index_of(handle);
  return index < pool.entries.size() ? &pool.entries[index] : nullptr;
}

std::optional<std::uint32_t> HandleTable::look_up(std::uint32_t handle) const {
  const Entry* e = entry(handle);
  if (e == nullptr || !e->used || e->handle != handle) return std::nullopt;
  return e->value;
}

bool HandleTable::register_handle(std::uint32_t handle, std::uint32_t value) {
  if (!valid(handle) || slot_of(handle) >= pools_.size()) return false;
  const std::uint32_t slot = slot_of(handle);
  const std::uint32_t index = index_of(handle);
  if (index >= pools_[slot].entries.size()) {
    if (!grow(slot, index + 1) || index >= pools_[slot].entries.size()) return false;
  }
  // Bound after growing, because grow replaces the entries vector and an Entry reference taken
  // earlier would dangle.
  Pool& pool = pools_[slot];
  Entry& e = pool.entries[index];
  if (e.used && e.handle == handle) return false;
  if (!e.used) {
    // Off the free list: find the entry before it.
    std::uint32_t before = 0;
    if (pool.free_head == index) {
      pool.free_head = e.next;
    } else {
      std::uint32_t at = pool.free_head;
      // The list holds every free entry once, so the walk ends within the pool.
      for (std::size_t steps = 0; at != 0 && steps < pool.entries.size(); ++steps) {
        if (pool.entries[at].next == index) {
          before = at;
          pool.entries[at].next = e.next;
          break;
        }
        at = pool.entries[at].next;
      }
    }
    // Removing the tail makes its predecessor the new tail, or 0 when the entry was also the head.
    if (pool.free_tail == index) pool.free_tail = before;
  }
  e.used = true;
  e.value = value;
  e.handle = handle;
  return true;
}

void HandleTable::free(std::uint32_t handle) {
  if (!valid(handle) || slot_of(handle) >= pools_.size()) return;
  Pool& pool = pools_[slot_of(handle)];
  const std::uint32_t index = index_of(handle);
  if (index >= pool.entries.size()) return;
  Entry& e = pool.entries[index];
  if (!e.used || e.handle != handle) return;
  e.used = false;
  e.next = 0;
  if (pool.free_tail != 0) pool.entries[pool.free_tail].next = index;
  pool.free_tail = index;
  if (pool.free_head == 0) pool.free_head = index;
}

bool HandleTable::grow(std::uint32_t slot, std::uint32_t minimum) {
  if (slot >= pools_.size()) return false;
  Pool& pool = pools_[slot];
  const auto size = static_cast<std::uint32_t>(pool.entries.size());
  std::uint32_t grown = std::max<std::uint32_t>(size, 1);
  while (grown < minimum && grown < MAX_POOL_SIZE) grown *= 2;
  grown = std::min(grown, MAX_POOL_SIZE);
  if (grown <= size) return size >= minimum;
  // The old entries are moved out so that a complete new list can be built. register_handle then
  // unlinks each used index from it, and cannot call back into grow because the old indices all
  // fit.
  const Pool old = std::move(pool);
  pool = fresh_pool(slot, grown);
  for (std::uint32_t k = 0; k < old.entries.size(); ++k) {
    const Entry& was = old.entries[k];
    if (was.used) {
      register_handle(was.handle, was.value);
    } else {
      // Carries the last generation over, so a later take continues from it instead of starting at
      // 1 again.
      pool.entries[k].handle = was.handle;
    }
  }
  return grown >= minimum;
}

std::optional<std::uint32_t> HandleTable::take(std::uint32_t slot, std::uint32_t value) {
  if (slot == 0 || slot >= pools_.size()) return std::nullopt;
  Pool* pool = &pools_[slot];
  if (pool->free_head == 0 || pool->free_head >= pool->entries.size()) {
    if (!grow(slot, static_cast<std::uint32_t>(pool->entries.size()) + 1)) return std::nullopt;
    pool = &pools_[slot];
    if (pool->free_head == 0) return std::nullopt;
  }
  const std::uint32_t k = pool->free_head;
  Entry& e = pool->entries[k];
  pool->free_head = e.next;
  e.used = true;
  e.value = value;
  // An entry not used before holds generation 0 and so yields 1; after 65535 the mask in
  // make_handle wraps it to 0.
  e.handle = make_handle(slot, k, generation_of(e.handle) + 1);
  return e.handle;
}

}  // namespace qel_game::network::handles
