#pragma once

// A campaign world the player has completed is rebuilt as the player left it:
// as each of its entities is built from its spawn record, its creatures are
// removed again, its hives die again with their blast, its staffed sites are
// full and its single-use pick-ups are gone. The hive's blast wrecks, burns or
// sets burning the terrain objects around it.
//
// The texts begin "42E440", after the first-release routine whose rules these
// are.

#include <cstdint>
#include <expected>
#include <string>

#include "qel_game/population/construction.hpp"
#include "qel_game/population/family_services.hpp"

namespace qel_game::entity {
class EntityManager;
}

namespace qel_game::entity::completed_world {

// Bits of the completed-world word.
inline constexpr std::uint32_t WORLD_COMPLETED = 0x1;
inline constexpr std::uint32_t PICK_UPS_TAKEN = 0x2;

// The blast of a hive dying again in a completed world.
RadialDamageDescriptor hive_radial_descriptor(std::uint32_t hive_id);

// The completed-world births of the entity `entity_id` just built from a spawn
// record with `subtype` and `entity_type`. Nothing is undone on failure: the
// caller drops the whole store.
std::expected<void, std::string> apply_completed_world_birth(EntityManager& manager, std::uint32_t entity_id,
                                                             std::uint8_t subtype, std::uint32_t entity_type,
                                                             std::uint32_t completed_world_word,
                                                             const TerrainOverride* terrain_override,
                                                             LevelFamilyServices& families, WorldFxAccess world_fx);

// A blast on the static terrain objects within the descriptor's outer radius
// of `centre_raw` (x bits 0-15, y 16-31, z 32-47): each is wrecked, set
// burning or left standing by the damage it takes.
std::expected<void, std::string> apply_constructor_static_radial(const TerrainOverride& terrain_override,
                                                                 std::uint64_t centre_raw,
                                                                 const RadialDamageDescriptor& descriptor,
                                                                 LevelFamilyServices& families,
                                                                 WorldFxAccess world_fx);

}  // namespace qel_game::entity::completed_world
