#pragma once

// Campaign worlds built with the actors' own family code: the entry that
// builds a new or restored campaign world, and the publication of each
// authored actor of such a world. The spawn construction prepares a blank
// entity for the spawn record; the publication checks what the actor's family
// needs, hands the entity to the family and appends it once the family has
// published it.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

#include "qel_formats/levels.hpp"
#include "qel_formats/terrain.hpp"
#include "qel_game/actors/entity.hpp"
#include "qel_game/population/construction.hpp"
#include "qel_game/actors/entity_manager.hpp"

namespace qel_game::world_fx {
struct WorldFx;
}

namespace qel_game::entity {
class LevelFamilyServices;
}

namespace qel_game::entity::authored_world {

// The construction paths' view of the session's world effects.
WorldFxAccess world_fx_access(world_fx::WorldFx& fx);

// How many per-world words a save keeps: one for each campaign world.
inline constexpr std::size_t SAVED_WORLD_WORDS = 37;

// What a restore takes from the save it restores.
struct SavedWorldSnapshot {
  RawPosition position;
  std::array<std::int16_t, 3> velocity_raw{};
  std::uint16_t heading_word = 0;
  std::uint16_t pitch_word = 0;
  std::uint16_t roll_word = 0;
  std::array<std::uint32_t, 2> state_words{};
  // Each campaign world's completed-world word.
  std::array<std::uint32_t, SAVED_WORLD_WORDS> world_words{};
  std::uint32_t world_index = 0;  // the world the save was made in
  std::uint8_t selection_count = 0;
};

// A campaign world as the new-game and restore-game set-ups hand it over.
// Bit 0 of the first byte tells a world restored from a save from a new one.
struct AuthoredWorld {
  static constexpr std::uint8_t RESTORED = 0x01;

  std::uint8_t kind_byte = 0;
  const qel_formats::levels::LevelDescriptor* level = nullptr;
  std::span<const EntityTypeRuntimeMetadata> metadata;
  WorldConstructionContext world;
  std::uint32_t tick = 0;
  std::uint32_t world_index = 0;

  // A new world.
  std::uint32_t completed_world_word = 0;  // for the spawn construction
  std::uint32_t player_mode = 2;
  AttractCraftRecord attract_craft;
  std::uint32_t arrival_present = 0;  // non-zero: the player arrives at `arrival_point`
  std::uint64_t arrival_point = 0;    // raw x, y, z in bits 0-47, the heading word above

  // A restored world: the save and the terrain it was saved with.
  const SavedWorldSnapshot* snapshot = nullptr;
  TerrainOverride saved_terrain;

  bool restored() const { return (kind_byte & RESTORED) != 0; }
};

// The provenance an authored world builds with.
ConstructionProvenance authored_world_provenance(const AuthoredWorld& world);

// Builds the world's whole entity store. A restored world without its save is
// a fatal stop.
std::expected<EntityManager, FreshNewGameEntityConstructionError> from_authored_world(const AuthoredWorld& world,
                                                                                     world_fx::WorldFx& fx);

// Whether the actors of a type have a family that publishes them: the types a
// campaign world builds with their family's own code.
bool has_authored_family(std::uint32_t entity_type);

// What the publication of an authored actor builds in: the constructor model
// query (a model's header word 08; may be empty), the constructor terrain and
// the families.
struct AuthoredConstructionContext {
  const ConstructorModelQuery* model_query = nullptr;
  const qel_formats::terrain::TerrainGrid* terrain = nullptr;
  LevelFamilyServices* families = nullptr;  // null: the shipped services
  // The objects the terrain cells name (the births that look for furniture).
  std::optional<std::span<const qel_formats::anim_frames::AnimFrameRecord>> objects{};
};

// Publishes the prepared entity of an authored actor through its family and
// appends it. On failure the entity is dropped, the store is unchanged, and
// the text says why. A type without a family here is a fatal stop.
std::expected<void, std::string> publish_native_authored_actor(EntityManager& manager, Entity prepared,
                                                               const EntityTypeRuntimeMetadata* metadata,
                                                               const qel_formats::levels::EntitySpawn& spawn,
                                                               const AuthoredConstructionContext& context,
                                                               std::uint32_t tick, bool wave_flag,
                                                               std::optional<SubDAllocation> sub_d_allocation,
                                                               WorldFxAccess world_fx);

// The common end of a published actor: water-state bits 21 and 22 become
// known (those known already keep their values, the others come from the
// spawn's height against the water), every other bit not yet known is
// cleared, and the entity is pushed at the end of the store.
void append_with_water_state(EntityManager& manager, Entity published, std::uint32_t water_state_bits);

// The water-state bits of a spawn position: bit 21 below the water surface,
// bit 22 above it, neither on it. Over a sea cell with the wave flag on, the
// surface is the wave surface at `tick`.
std::uint32_t water_state_bits(std::uint64_t position_raw, const qel_formats::terrain::TerrainGrid& terrain,
                               std::uint32_t tick, bool wave_flag);

}  // namespace qel_game::entity::authored_world
