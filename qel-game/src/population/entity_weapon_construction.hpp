#pragma once

// Entity weapons: grenades, depth charges, rockets, meteors, proximity mines
// and guided missiles, born from a launch request as entities of their own
// with the first tasks of their kind. A weapon born here waits on the store's
// pending list until the scheduler's next tick registers it with the weapon
// family, which flies it.

#include <array>
#include <cstdint>
#include <expected>

#include "qel_game/population/family_services.hpp"
#include "qel_game/scheduler/owners/native_entity_weapon_owner.hpp"

namespace qel_game::resource_cache {
class ResourceCache;
}
namespace qel_game::world_fx {
struct WorldFx;
}

namespace qel_game::entity {
class EntityManager;
}

namespace qel_game::entity::entity_weapon_construction {

// What a launch asks for.
struct EntityWeaponLaunch {
  std::uint32_t source_id = 0;  // the shooter; 0 for none
  std::array<std::int16_t, 3> position_raw{};
  std::array<std::int16_t, 3> velocity_raw{};
  std::uint16_t heading_word = 0;
  std::uint16_t pitch_word = 0;
  std::uint16_t roll_word = 0;
  EntityWeaponKind kind = EntityWeaponKind::Grenade;
};

// A weapon born: its three task ids, its lease, id and kind, in the form the
// scheduler registers.
using EntityWeaponReceipt = NativeEntityWeaponOwner;

// The lifetime base of a weapon type (signed; absent for types without one).
// It is the type's first optional header word.
const RetailOptional<std::uint16_t>& lifetime_base_word(const EntityTypeRuntimeMetadata& metadata);

// A weapon's lifetime from its type's base `base` and the generator's state
// after one step: base + (r × base) / 2560, r the state's top byte, the
// division truncating toward zero; so between the base and about 1.1 times it.
std::uint16_t drawn_lifetime(std::int16_t base, std::uint32_t stepped_state);

// Builds the weapon and appends it. The receipt is for the caller to put on
// the store's pending list. A refusal leaves the store as it was, except that
// the allocation counter has moved once the allocation step passed; the
// generator may have stepped.
std::expected<EntityWeaponReceipt, EntityWeaponBlock> construct_entity_weapon(
    EntityManager& manager, const EntityWeaponLaunch& launch, const resource_cache::ResourceCache& cache,
    world_fx::WorldFx& world_fx, std::uint32_t tick, LevelFamilyServices& families = shipped_family_services());

// The launch of meteor `number` (0 to 24) of a type-85 abort death around
// `centre_raw`: five steps of the generator give its jitter, height and
// drift; it flies up at 2400 raw units.
EntityWeaponLaunch type85_meteor_launch(std::uint64_t centre_raw, std::uint32_t number,
                                        qel_formats::world_random::WorldRandom& random);

}  // namespace qel_game::entity::entity_weapon_construction
