#pragma once

// The targetter's frame over the playing world: the craft's launch from the
// store, the type records and the selected weapon, the candidates gathered
// from the store, and a world that strikes the candidates' collision models
// and reads the newest terrain.

#include <cstdint>

#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/actors/entity_types.hpp"
#include "qel_game/craft/player.hpp"
#include "qel_game/craft/targetter_runtime.hpp"
#include "qel_game/craft/weapon_inventory.hpp"
#include "qel_game/data/resource_cache.hpp"

namespace qel_game::targetter {

// The player's entity type, whose emitter may set the shots' speed.
inline constexpr std::uint32_t TARGETTER_CRAFT_TYPE = qel_game::entity::entity_type::PLAYER_CRAFT;
// The radius of the probe the predicted point strikes a model with.
inline constexpr std::uint16_t TARGETTER_PROBE_RADIUS = 120;

// The launch speed the craft type's emitter gives every shot, 0 for none;
// none when the type has no 28-byte emitter component.
std::optional<std::uint16_t> targetter_speed_override(const resource_cache::ResourceCache& cache);

// One frame of the targetter for the store's craft: nothing while it is off,
// without a craft or without terrain; the mode goes to nothing when the craft
// type has no emitter. `craft` gives the caller's pitch and roll (used while
// the craft's basis is not yet published) and the aim; `animation_time` the
// candidates' model variables.
void update_targetter_runtime(TargetterRuntime& runtime, const resource_cache::ResourceCache& cache,
                              const entity::EntityManager& store, const player::PlayerCraft& craft,
                              const weapon_inventory::WeaponInventory& inventory, std::uint32_t frame_time,
                              std::uint16_t animation_time);

}  // namespace qel_game::targetter
