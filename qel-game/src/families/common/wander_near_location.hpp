#pragma once

// The movement target an actor keeps while one of its moving tasks runs (the
// shared target route, the shared retarget, the chase, wander-near and
// following tasks): a fixed point, or an entity it tracks, with the direction
// it drives in and the timer of a detour. The task stores it as its private
// state; every common-mover frame hands it to the frame machine and writes
// back what the frame's target prelude made of it.

#include <cstdint>

#include "qel_formats/world_random.hpp"
#include "qel_game/actors/common_mover/type9_tail.hpp"

namespace qel_game::wander_near_location {

using common_mover::type9_tail::RawPositionWords;

// What a wander-near retarget did: kept the target, or replaced it.
struct WanderNearRetarget {
  enum class Kind : std::uint8_t { Retained = 0, Replaced = 1 };
  Kind kind = Kind::Retained;
  RawPositionWords target_position_raw{};  // Replaced: the new target
  friend constexpr bool operator==(const WanderNearRetarget&, const WanderNearRetarget&) = default;
};

// Packed raw positions (x bits 0-15, y 16-31, z 32-47) and their three words.
constexpr std::uint64_t pack_position_words(const RawPositionWords& p) {
  return std::uint64_t{static_cast<std::uint16_t>(p[0])} | std::uint64_t{static_cast<std::uint16_t>(p[1])} << 16 |
         std::uint64_t{static_cast<std::uint16_t>(p[2])} << 32;
}
constexpr RawPositionWords unpack_position_words(std::uint64_t packed) {
  return {static_cast<std::int16_t>(static_cast<std::uint16_t>(packed)),
          static_cast<std::int16_t>(static_cast<std::uint16_t>(packed >> 16)),
          static_cast<std::int16_t>(static_cast<std::uint16_t>(packed >> 32))};
}

struct WanderNearPrivateState {
  // The point driven to; for a tracked entity, where the last frame aimed.
  RawPositionWords target_position_raw{};
  // The entity tracked, or 0: the target is the fixed point above.
  std::uint32_t tracked_entity_handle = 0;
  // +1 forward; -1 while a detour drives the actor the other way.
  std::int32_t direction = 1;
  // Milliseconds left of the current detour; 0 when none runs.
  std::int32_t reversal_timer_ms = 0;

  // About once in 64 frames (when bits 16 to 21 of a draw are clear) a new
  // target within ±4 world units of `anchor_raw` on x and z, at the anchor's
  // height. One draw when the target is kept, three when it is replaced.
  WanderNearRetarget retarget_tick(std::uint64_t anchor_raw, qel_formats::world_random::WorldRandom& random);

  friend constexpr bool operator==(const WanderNearPrivateState&, const WanderNearPrivateState&) = default;
};

}  // namespace qel_game::wander_near_location
