#pragma once

// The master motion of a body: its velocity integrated into its position once
// a frame, with a one-shot brake that a mover may request. The motion bits of
// the body's state word steer it:
//   0x40000   motion enabled
//   0x8000000 motion frozen
//   0x80000 and 0x800000 together: brake once (0x800000 is cleared by it)
//   0x20      set when the position moved

#include <array>
#include <cstdint>

#include "qel_game/actors/hover.hpp"

namespace qel_game::common_mover::type9_tail {

using hover::RawVelocity;

namespace motion_bit {
inline constexpr std::uint32_t MOVED = 0x20;
inline constexpr std::uint32_t ENABLED = 0x40000;
inline constexpr std::uint32_t BRAKE = 0x80000;
inline constexpr std::uint32_t BRAKE_REQUEST = 0x800000;
inline constexpr std::uint32_t FROZEN = 0x8000000;
// The bits a master-motion step reads and may change.
inline constexpr std::uint32_t ALL = ENABLED | BRAKE | BRAKE_REQUEST | FROZEN;  // 0x88c0000
}  // namespace motion_bit

// A raw position as three wrapping 16-bit words: x and z unsigned in the
// store, y signed; the step only adds to them.
using RawPositionWords = std::array<std::int16_t, 3>;

// One position word moved by a velocity word for a frame: p + floor(v ×
// floor(elapsed / 32) / 2^15), wrapping at 16 bits. A velocity word is raw units
// per 2^20 µs.
std::int16_t integrate_raw_axis(std::int16_t position, std::int16_t velocity, std::uint32_t elapsed_micros);

// One master-motion step; returns the new motion bits.
std::uint32_t apply_common_master_motion_raw(RawPositionWords& position, RawVelocity& velocity, std::uint32_t flags,
                                             std::uint32_t elapsed_micros);

// What committing a master-motion step would change, without changing anything.
struct CommonMasterMotionPlan {
  bool applies = false;  // enabled and not frozen: position and velocity are written
  RawPositionWords position{};
  RawVelocity velocity{};
  std::uint32_t change_mask = 0;  // 0x20 when moved, and the motion bits that changed
  std::uint32_t new_bits = 0;
  friend constexpr bool operator==(const CommonMasterMotionPlan&, const CommonMasterMotionPlan&) = default;
};

CommonMasterMotionPlan plan_common_master_motion(const RawPositionWords& position, const RawVelocity& velocity,
                                                 std::uint32_t flags, std::uint32_t elapsed_micros);

}  // namespace qel_game::common_mover::type9_tail
