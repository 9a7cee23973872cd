#pragma once

// The vertex array of one materialised model: every slot id that a face, edge
// or billboard uses is resolved once and pooled once, in the order of first
// request.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "qel_formats/models/vertex.hpp"

namespace qel_formats::models {

// Where the drawing side places a vertex beyond its model-space position.
struct Placement {
  enum class Kind : std::uint8_t { None = 0, WorldPoint = 1, ScreenMidpoint = 2 };
  Kind kind = Kind::None;
  Vec3d world_point{};                      // WorldPoint
  std::uint16_t midpoint_ends[2] = {0, 0};  // ScreenMidpoint: pool indices of the two ends

  static Placement none() { return {}; }
  static Placement world(const Vec3d& p) { return {Kind::WorldPoint, p, {0, 0}}; }
  static Placement screen_midpoint(std::uint16_t first, std::uint16_t second) {
    return {Kind::ScreenMidpoint, {}, {first, second}};
  }
  bool operator==(const Placement&) const = default;
};

class ResolvedVertexPool {
 public:
  // Pool indices are 16-bit: past this many entries the pool answers
  // unavailable instead of handing out an index that wraps.
  static constexpr std::size_t MAX_ENTRIES = std::size_t{1} << 16;

  // max_entries lowers the cap (never above MAX_ENTRIES).
  explicit ResolvedVertexPool(std::size_t slot_count = 0, std::size_t max_entries = MAX_ENTRIES);
  // Empty again, as if made for that many slots, keeping the lists' room.
  void reset(std::size_t slot_count, std::size_t max_entries = MAX_ENTRIES);

  // The pool index of slot_id, appending it (and, for a screen midpoint, its
  // two ends) on first request; none when it cannot be resolved.
  std::optional<std::uint16_t> get(std::uint16_t slot_id, vertex::SlotResolver& resolver, StreamStats& stats) {
    const std::int32_t index = lookup(slot_id, resolver, stats);
    if (index < 0) return std::nullopt;
    return static_cast<std::uint16_t>(index);
  }
  // The same as a plain integer, -1 for none: the form hot loops use.
  std::int32_t lookup(std::uint16_t slot_id, vertex::SlotResolver& resolver, StreamStats& stats) {
    if (slot_id < index_.size() && index_[slot_id] >= 0) return index_[slot_id];
    return get_new(slot_id, resolver, stats);
  }

  std::size_t size() const { return positions.size(); }

  std::vector<Vec3d> positions;
  std::vector<std::uint16_t> kinds;
  std::vector<Placement> placements;
  std::vector<std::uint8_t> on_water_surface;
  std::vector<std::uint8_t> wave_surface;
  std::vector<std::optional<Vec3i>> native_points;

 private:
  struct Pending {
    std::uint16_t slot_id;
    std::uint16_t entry;
    bool have_first;
    std::uint16_t first_end;
  };

  // Pool indices travel as plain integers, -1 for none.
  std::int32_t get_new(std::uint16_t slot_id, vertex::SlotResolver& resolver, StreamStats& stats);
  std::int32_t place_midpoint(std::uint16_t slot_id, std::int32_t entry, vertex::SlotResolver& resolver,
                              StreamStats& stats);
  std::int32_t append(std::uint16_t slot_id, vertex::SlotResolver& resolver, StreamStats& stats);

  std::size_t max_entries_ = MAX_ENTRIES;
  std::vector<std::int32_t> index_;    // slot id -> pool index, -1 when not pooled
  std::vector<std::uint8_t> pending_;  // slot ids whose screen-midpoint ends are being pooled
  std::vector<Pending> stack_;
};

}  // namespace qel_formats::models
