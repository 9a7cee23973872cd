#pragma once

// The guided missile: it rolls about its nose, locks on the best-placed body
// ahead of it, turns toward it at a bounded rate and speeds up to its top
// speed; it lives 15 s from its launch.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "qel_game/actors/hover.hpp"
#include "qel_game/population/raw_position.hpp"
#include "qel_game/scheduler/native_weapons.hpp"
#include "qel_game/scheduler/task_states/guided_missile_task_state.hpp"

namespace qel_game::native_entity_weapons {

using specialized_actor_task_production::native_weapons::GuidedMissileCandidate;
using specialized_actor_task_production::native_weapons::GuidedMissileInputs;
using specialized_actor_task_production::native_weapons::GuidedMissileLockable;
using specialized_actor_task_production::native_weapons::GuidedMissilePosition;

// A missile whose relation is this old dies, in µs.
inline constexpr std::uint32_t GUIDED_MISSILE_LIFETIME_US = 15'000'001;
// Farther than this (by the distance estimate) a candidate is never locked.
inline constexpr std::int32_t GUIDED_MISSILE_SEARCH_REACH = 4499;

// The missile's three Q31 rows as raw points packed the inputs' way.
std::uint32_t pack_xy(const entity::RawPosition& p);
entity::RawPosition unpack_position(std::uint32_t xy, std::uint16_t z);

// asin(ratio) in angle units (65536 a turn) for a ratio component ÷ r, from
// the 1024-entry table; a ratio of 1 or more gives its last entry, 15923.
std::int32_t guided_asin(std::int32_t component, std::int32_t r);

// The candidate ahead with the lowest score f + 2 × (side + up); the first
// on a tie; none when no candidate lies ahead within reach.
std::optional<std::uint32_t> search_guided_missile_target(std::uint32_t missile_id, const entity::RawPosition& position,
                                                          const hover::HoverBasis& basis,
                                                          std::span<const GuidedMissileCandidate> candidates);

// The same search over the lockable candidates packed from the list: the same
// answer, found by passing over eight at a time those that cannot win.
std::optional<std::uint32_t> search_guided_missile_target(const entity::RawPosition& position,
                                                          const hover::HoverBasis& basis,
                                                          const GuidedMissileLockable& lockable);

// The arrays a `GuidedMissileLockable` views; kept from frame to frame.
struct GuidedMissileLockableBuffers {
  std::vector<std::uint32_t> ids;
  std::vector<std::uint16_t> x, y, z;
};

// Packs the candidates missile `missile_id` can lock, in list order.
GuidedMissileLockable pack_guided_missile_lockable(std::uint32_t missile_id,
                                                   std::span<const GuidedMissileCandidate> candidates,
                                                   GuidedMissileLockableBuffers& buffers);

// Turns the basis toward the target (when there is one), speeds up toward
// top_speed ÷ 4 and gives the new raw velocity.
hover::RawVelocity steer_guided_missile(GuidedMissileTaskState& state, hover::HoverBasis& basis,
                                        const entity::RawPosition& position,
                                        const std::optional<entity::RawPosition>& target, std::int32_t acceleration,
                                        std::int32_t top_speed, std::uint32_t elapsed_micros);

// The missile's frame: its lifetime, the roll, the target kept or searched,
// the steering. The answer is whether its lifetime is over (then nothing
// else changed).
struct GuidedMissileFrame {
  hover::RawVelocity velocity{};
  bool expired = false;
};
GuidedMissileFrame guided_missile_step(GuidedMissileTaskState& state, hover::HoverBasis& basis, std::uint32_t missile_id,
                                       const entity::RawPosition& position, const GuidedMissileInputs& inputs,
                                       std::int32_t acceleration, std::int32_t top_speed,
                                       const hover::RawVelocity& velocity, std::uint32_t elapsed_micros);

}  // namespace qel_game::native_entity_weapons
