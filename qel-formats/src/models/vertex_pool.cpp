#include "qel_formats/models/vertex_pool.hpp"

#include <algorithm>
#include <array>

namespace qel_formats::models {

ResolvedVertexPool::ResolvedVertexPool(std::size_t slot_count, std::size_t max_entries)
    : max_entries_(std::min(max_entries, MAX_ENTRIES)),
      index_(std::min<std::size_t>(slot_count * 2, MAX_ENTRIES), -1),
      pending_(std::min<std::size_t>(slot_count * 2, MAX_ENTRIES), 0) {}

// Appends the resolved slot as a new entry; none when it is unavailable or the
// pool is full (the pool is then unchanged).
std::optional<std::uint16_t> ResolvedVertexPool::append(std::uint16_t slot_id, vertex::SlotResolver& resolver,
                                                        StreamStats& stats) {
  const vertex::MaybeSlot slot = resolver.resolve(slot_id, stats);
  if (!slot || positions.size() >= max_entries_) return std::nullopt;
  const auto entry = static_cast<std::uint16_t>(positions.size());
  positions.push_back(slot->position);
  kinds.push_back(resolver.slots()[slot_id >> 1].kind);
  placements.push_back(slot->world_point ? Placement::world(*slot->world_point) : Placement::none());
  on_water_surface.push_back(slot->on_water_surface);
  wave_surface.push_back(slot->wave_surface);
  native_points.push_back(slot->native_point);
  return entry;
}

// A screen midpoint pulls in its two ends, which may be screen midpoints in
// turn; the chain is walked with an explicit stack so that no table, however
// long its chains, runs the thread out of stack.
std::optional<std::uint16_t> ResolvedVertexPool::get(std::uint16_t slot_id, vertex::SlotResolver& resolver,
                                                     StreamStats& stats) {
  const auto indexed = [this](std::uint16_t id) -> std::optional<std::uint16_t> {
    if (id < index_.size() && index_[id] >= 0) return static_cast<std::uint16_t>(index_[id]);
    return std::nullopt;
  };
  const auto record = [this](std::uint16_t id, std::uint16_t entry) {
    if (id < index_.size()) index_[id] = entry;
  };
  const auto ends_of = [&resolver](std::uint16_t id) {
    const VertexSlot& r = resolver.slots()[id >> 1];
    const std::uint16_t m = id & 1u;
    return std::array<std::uint16_t, 2>{static_cast<std::uint16_t>(r.b ^ m), static_cast<std::uint16_t>(r.c ^ m)};
  };

  // Requests one id: answered at once, or (a screen midpoint) left pending on the stack.
  const auto request = [&](std::uint16_t id, std::optional<std::uint16_t>& answer) -> bool {
    if ((answer = indexed(id))) return true;
    if (id < pending_.size() && pending_[id] != 0) {
      answer = std::nullopt;  // a midpoint among its own ends cannot be placed
      return true;
    }
    answer = append(id, resolver, stats);
    if (!answer) return true;
    if (kinds[*answer] != vertex_kind::SCREEN_MIDPOINT) {
      record(id, *answer);
      return true;
    }
    pending_[id] = 1;
    stack_.push_back(Pending{id, *answer, false, 0});
    return false;
  };

  std::optional<std::uint16_t> delivered;
  if (request(slot_id, delivered)) return delivered;
  bool have_delivery = false;
  while (!stack_.empty()) {
    Pending& top = stack_.back();
    if (have_delivery) {
      have_delivery = false;
      if (delivered && !top.have_first) {
        top.have_first = true;
        top.first_end = *delivered;
      } else {
        // Settled: placed between its two ends, or, when an end failed, left
        // unindexed in the vectors (a later request appends it again).
        const Pending done = top;
        stack_.pop_back();
        pending_[done.slot_id] = 0;
        std::optional<std::uint16_t> result;
        if (delivered) {
          placements[done.entry] = Placement::screen_midpoint(done.first_end, *delivered);
          record(done.slot_id, done.entry);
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
  return std::nullopt;
}

}  // namespace qel_formats::models
