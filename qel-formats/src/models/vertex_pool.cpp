#include "qel_formats/models/vertex_pool.hpp"

#include <algorithm>
#include <array>

namespace qel_formats::models {

ResolvedVertexPool::ResolvedVertexPool(std::size_t slot_count, std::size_t max_entries) {
  reset(slot_count, max_entries);
}

void ResolvedVertexPool::reset(std::size_t slot_count, std::size_t max_entries) {
  max_entries_ = std::min(max_entries, MAX_ENTRIES);
  const std::size_t ids = std::min<std::size_t>(slot_count * 2, MAX_ENTRIES);
  index_.assign(ids, -1);
  pending_.assign(ids, 0);
  stack_.clear();
  positions.clear();
  kinds.clear();
  placements.clear();
  on_water_surface.clear();
  wave_surface.clear();
  native_points.clear();
  // Room for every slot once: mirrored references are rarer than plain ones.
  const std::size_t expected = std::min(slot_count + slot_count / 2, max_entries_);
  positions.reserve(expected);
  kinds.reserve(expected);
  placements.reserve(expected);
  on_water_surface.reserve(expected);
  wave_surface.reserve(expected);
  native_points.reserve(expected);
}

// Appends the resolved slot as a new entry; none when it is unavailable or the
// pool is full (the pool is then unchanged).
std::int32_t ResolvedVertexPool::append(std::uint16_t slot_id, vertex::SlotResolver& resolver, StreamStats& stats) {
  const vertex::MaybeSlot& slot = resolver.resolve_ref(slot_id, stats);
  if (!slot || positions.size() >= max_entries_) return -1;
  const auto entry = static_cast<std::int32_t>(positions.size());
  positions.push_back(slot->position);
  kinds.push_back(resolver.slots()[slot_id >> 1].kind);
  placements.push_back(slot->world_point ? Placement::world(*slot->world_point) : Placement::none());
  on_water_surface.push_back(slot->on_water_surface);
  wave_surface.push_back(slot->wave_surface);
  native_points.push_back(slot->native_point);
  return entry;
}

std::int32_t ResolvedVertexPool::get_new(std::uint16_t slot_id, vertex::SlotResolver& resolver, StreamStats& stats) {
  const std::int32_t entry = append(slot_id, resolver, stats);
  if (entry < 0) return -1;
  if (kinds[static_cast<std::size_t>(entry)] != vertex_kind::SCREEN_MIDPOINT) {
    index_[slot_id] = entry;  // a slot that resolved lies inside the table
    return entry;
  }
  return place_midpoint(slot_id, entry, resolver, stats);
}

// A screen midpoint pulls in its two ends, which may be screen midpoints in
// turn; the chain is walked with an explicit stack so that no table, however
// long its chains, runs the thread out of stack.
std::int32_t ResolvedVertexPool::place_midpoint(std::uint16_t slot_id, std::int32_t entry,
                                                vertex::SlotResolver& resolver, StreamStats& stats) {
  const auto ends_of = [&resolver](std::uint16_t id) {
    const VertexSlot& r = resolver.slots()[id >> 1];
    const std::uint16_t m = id & 1u;
    return std::array<std::uint16_t, 2>{static_cast<std::uint16_t>(r.b ^ m), static_cast<std::uint16_t>(r.c ^ m)};
  };
  // Requests one end: answered at once, or (another screen midpoint) left pending on the stack.
  const auto request = [&](std::uint16_t id, std::int32_t& answer) -> bool {
    if (id < index_.size() && index_[id] >= 0) {
      answer = index_[id];
      return true;
    }
    answer = -1;
    if (id < pending_.size() && pending_[id] != 0) return true;  // a midpoint among its own ends cannot be placed
    answer = append(id, resolver, stats);
    if (answer < 0) return true;
    if (kinds[static_cast<std::size_t>(answer)] != vertex_kind::SCREEN_MIDPOINT) {
      index_[id] = answer;
      return true;
    }
    pending_[id] = 1;
    stack_.push_back(Pending{id, static_cast<std::uint16_t>(answer), false, 0});
    return false;
  };

  pending_[slot_id] = 1;
  stack_.push_back(Pending{slot_id, static_cast<std::uint16_t>(entry), false, 0});
  std::int32_t delivered = -1;
  bool have_delivery = false;
  while (!stack_.empty()) {
    Pending& top = stack_.back();
    if (have_delivery) {
      have_delivery = false;
      if (delivered >= 0 && !top.have_first) {
        top.have_first = true;
        top.first_end = static_cast<std::uint16_t>(delivered);
      } else {
        // Settled: placed between its two ends, or, when an end failed, left
        // unindexed in the vectors (a later request appends it again).
        const Pending done = top;
        stack_.pop_back();
        pending_[done.slot_id] = 0;
        std::int32_t result = -1;
        if (delivered >= 0) {
          placements[done.entry] = Placement::screen_midpoint(done.first_end, static_cast<std::uint16_t>(delivered));
          index_[done.slot_id] = done.entry;
          result = done.entry;
        }
        if (stack_.empty()) return result;
        delivered = result;
        have_delivery = true;
        continue;
      }
    }
    const auto ends = ends_of(top.slot_id);
    have_delivery = request(top.have_first ? ends[1] : ends[0], delivered);
  }
  return -1;
}

}  // namespace qel_formats::models
