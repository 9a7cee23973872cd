#pragma once

// The collision entry of the cleansing vehicle (type 49) with every value of
// the first release's record that the vehicle's checks compare, and where
// the entry keeps them.

#include <cstddef>

#include "testkit/collision_writer.hpp"

namespace testkit {

CollisionSpec cleansing_vehicle_type();

namespace cleansing_vehicle_offsets {
inline constexpr std::size_t MASS = 4;
inline constexpr std::size_t KIND_WORD = 8;
inline constexpr std::size_t MODEL_SLOTS = 12;
inline constexpr std::size_t HEALTH = 20;
inline constexpr std::size_t DAMAGE_PROFILE = 24;
inline constexpr std::size_t FIRST_LEADING_WORD = 114;   // u16
inline constexpr std::size_t SECOND_LEADING_WORD = 116;  // u32
inline constexpr std::size_t WORD_BEFORE_TYPE = 164;
inline constexpr std::size_t WORD_AFTER_LIFT = 172;
inline constexpr std::size_t TYPE_NUMBER = 176;
inline constexpr std::size_t STATE_POLICY = 192;
inline constexpr std::size_t GUARD_RADIUS = 200;
inline constexpr std::size_t WORD_AFTER_RADIUS = 204;
inline constexpr std::size_t FLAG_AFTER_LIFT = 272;  // its low byte
}  // namespace cleansing_vehicle_offsets

}  // namespace testkit
