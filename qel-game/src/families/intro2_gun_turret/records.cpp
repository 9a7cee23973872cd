/*
 * Keeps shot requests in first-in, first-out order in a ring over a vector whose whole size is the
 * capacity. `head_` marks the oldest record and `length_` counts the live ones; popping and
 * clearing move these two and keep the storage.
 */
#include "qel_game/families/intro2_gun_turret/records.hpp"

#include <limits>
#include <new>

namespace qel_game::intro2_gun_turret {

bool ShotQueue::try_append(const GenericEmitterAppendRequest& request) {
  if (length_ == std::numeric_limits<std::size_t>::max()) return false;
  if (length_ == storage_.size()) {
    const std::size_t old_capacity = storage_.size();
    if (old_capacity > storage_.max_size() / 2) return false;
    const std::size_t new_capacity = old_capacity < 2 ? 4 : old_capacity * 2;
    try {
      storage_.resize(new_capacity);
    } catch (const std::bad_alloc&) {
      return false;
    } catch (const std::length_error&) {
      return false;
    }
    // A ring that wrapped round the old end: move the shorter piece so that
    // the records stay in order in the larger ring.
    if (head_ + length_ > old_capacity) {
      const std::size_t head_piece = old_capacity - head_;
      const std::size_t tail_piece = length_ - head_piece;
      if (tail_piece < head_piece && tail_piece <= new_capacity - old_capacity) {
        for (std::size_t i = 0; i < tail_piece; ++i) storage_[old_capacity + i] = storage_[i];
      } else {
        // With capacity 4, head 2 and records 2 3 | 4 5, both pieces hold two, so 2 and 3 move to
        // slots 6 and 7 and `head_` becomes 6.
        const std::size_t new_head = new_capacity - head_piece;
        for (std::size_t i = head_piece; i-- > 0;) storage_[new_head + i] = storage_[head_ + i];
        head_ = new_head;
      }
    }
  }
  storage_[(head_ + length_) % storage_.size()] = request;
  ++length_;
  return true;
}

void ShotQueue::pop_front() {
  if (length_ == 0) return;
  head_ = (head_ + 1) % storage_.size();
  --length_;
}

void ShotQueue::clear() {
  head_ = 0;
  length_ = 0;
}

// Compares in queue order, so capacity and head position do not matter.
bool operator==(const ShotQueue& a, const ShotQueue& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!(a[i] == b[i])) return false;
  return true;
}

}  // namespace qel_game::intro2_gun_turret
