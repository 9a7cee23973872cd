#pragma once

// One task slot of an entity weapon's frame: the step of the slot's task
// runtime (rolling, trailing fire, rocket flight and trail, the mine falling
// or armed, the proximity fuse, the guided missile), the weapon's motion
// written back to its entity, its trail and meteor flames, and what the
// scheduler's weapon family is to do after the visit (a death, arming a mine).

#include <cstdint>
#include <expected>
#include <vector>

#include "qel_game/families/common/guard_location_owner.hpp"
#include "qel_game/scheduler/native_weapons.hpp"

namespace qel_game::native_entity_weapons {

using specialized_actor_task_production::NativeWeaponProductionBlock;
using specialized_actor_task_production::native_weapons::EntityWeaponCallback;
using specialized_actor_task_production::native_weapons::EntityWeaponCallbackFlags;

// State bits of a weapon (the word as the tick receives it, masked with 0x8A9E1000).
namespace weapon_state {
inline constexpr std::uint32_t NO_TIMED_DEATH = 0x1000;  // bit 12: no fused or timed death
inline constexpr std::uint32_t TRAILS = 0x2000000;       // bit 25: rolls, trails and burns
}  // namespace weapon_state

// How long a rolling weapon lasts, in ms; a meteor longer.
inline constexpr std::uint32_t ROLLING_LIMIT_MS = 2000;
inline constexpr std::uint32_t METEOR_ROLLING_LIMIT_MS = 5000;
// Bits of the weapon's effect flags.
inline constexpr std::uint32_t TRAIL_EFFECT = 0x10;
inline constexpr std::uint32_t METEOR_BURST_EFFECT = 0x20;

// The lists a tick fills, kept from tick to tick so that none allocates.
struct EntityWeaponScratch {
  std::vector<guard_location_owner::acquisition::GuardLocationEntityRef> guard_candidates;
};

// One slot's step. A task that cannot be visited (gone, retired or inside
// its own callback) is skipped. Adds the particles born to `trail_attempts`.
std::expected<void, NativeWeaponProductionBlock> tick_entity_weapon(EntityWeaponCallback& call,
                                                                    EntityWeaponCallbackFlags& flags,
                                                                    std::uint32_t& trail_attempts,
                                                                    EntityWeaponScratch& scratch);

// The trail particles of one frame at `position`: one per started 30,000 µs
// (at least one), each a random step further along the velocity, class 31
// above the sea and 42 below it. Returns how many were born.
std::uint32_t emit_weapon_trail(world_fx::WorldFx& fx, std::uint32_t entity_id, std::uint32_t entity_type,
                                const entity::RawPosition& position, const hover::RawVelocity& velocity,
                                std::int16_t sea_level, std::uint32_t elapsed_micros);

}  // namespace qel_game::native_entity_weapons
