#pragma once

// Population: every way an entity comes to be, from a level's spawn records
// to hive children, factory outputs, workers and network bodies. It may
// include actors/, data/, world_fx/ and the scheduler's adoption; never main/.

// What every construction path of a level takes and gives: where the level
// comes from (a new campaign world, one restored from a save, or an ordinary
// level), the world it is built in, the session's random generator and
// steering slots, and the error of a construction step.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "qel_core/debug_form.hpp"
#include "qel_formats/anim_frames.hpp"
#include "qel_formats/terrain.hpp"
#include "qel_formats/world_random.hpp"
#include "qel_game/actors/entity.hpp"

namespace qel_game::world_fx {
struct WorldFx;
}
namespace qel_game::resource_cache {
class ResourceCache;
}

namespace qel_game::entity {

class LevelFamilyServices;  // population/family_services.hpp

enum class ProvenanceKind : std::uint32_t { Fresh = 0, Restored = 1, Generic = 2 };

// The player as a save left it.
struct SavedPlayerRecord {
  RawPosition position;
  std::array<std::int16_t, 3> velocity_raw{};
  std::uint16_t heading_word = 0;
  std::uint32_t pitch_roll_words = 0;  // pitch in bits 0-15, roll in bits 16-31
  std::array<std::uint32_t, 2> state_words{};
  // Bit 0: the world was completed; bit 1: its single-use pick-ups were taken.
  // Handed to every spawn of the world; a new campaign world sets it too.
  std::uint32_t completed_world_word = 0;
  std::uint8_t selection_count = 0;
};

// The craft that flies on its own while nobody plays.
struct AttractCraftRecord {
  std::uint32_t sub_g_word = 0;
  std::uint8_t sub_g_byte = 0;
  RawPosition position;
  std::uint8_t flag_byte = 0;
  friend constexpr bool operator==(const AttractCraftRecord&, const AttractCraftRecord&) = default;
};

// Where and facing which way the player arrives in a campaign world.
struct ArrivalPoint {
  RawPosition position;
  std::uint16_t heading_word = 0;
  friend constexpr bool operator==(const ArrivalPoint&, const ArrivalPoint&) = default;
};

struct ConstructionProvenance {
  ProvenanceKind kind = ProvenanceKind::Generic;
  SavedPlayerRecord saved_player;  // read for Restored only, but for its completed-world word
  std::uint32_t player_mode = 2;   // 2 or 3: a real player craft; otherwise the attract craft flies
  AttractCraftRecord attract_craft;
  std::uint32_t world_index = 0;        // the base of the native allocation handles
  std::uint32_t visited_gate_mask = 0;  // bit (marker + 3): that gate was visited; read below world 37
  std::optional<ArrivalPoint> arrival;
  std::uint64_t carried_word = 0;

  bool native() const { return kind != ProvenanceKind::Generic; }
};

// A global model number to the model's extent word (header word 08), or none
// when the model is not loaded.
using ConstructorModelQuery = std::function<std::optional<std::int16_t>(std::uint32_t)>;

// The world every construction path builds in.
struct WorldConstructionContext {
  ConstructorModelQuery model_query;  // may be empty
  const qel_formats::terrain::TerrainGrid* terrain = nullptr;
  // The objects that terrain cells name by their object byte.
  std::optional<std::span<const qel_formats::anim_frames::AnimFrameRecord>> objects;
  // The family publications; null: the shipped default.
  LevelFamilyServices* families = nullptr;
};

// The session's world effects as construction uses them: the shared random
// generator and the 8-bit steering slot counter, and the effects themselves
// for the sounds and bursts of completed worlds (none where nothing emits).
struct WorldFxAccess {
  qel_formats::world_random::WorldRandom& random;
  std::uint8_t& sub_d_slot_counter;
  world_fx::WorldFx* effects = nullptr;
};

// A nominal duration d drawn with the top byte r of the world generator:
// d + d × r / 2560, the division truncating toward zero.
constexpr std::int32_t randomised_duration(std::int16_t d, std::uint8_t r) {
  return std::int32_t{d} + std::int32_t{d} * std::int32_t{r} / 2560;
}

// The world a campaign world was saved with, which its restore builds on:
// the saved terrain, changed in place where completed-world blasts wreck its
// objects, and the loaded data that names those objects and their models.
struct TerrainOverride {
  qel_formats::terrain::TerrainGrid* terrain = nullptr;
  const resource_cache::ResourceCache* cache = nullptr;
};

// The game tick (the time phase of the wave surface) with the world effects.
// New and restored campaign worlds come with one; ordinary levels do not.
struct TickWithWorldFx {
  std::uint32_t tick = 0;
  WorldFxAccess world_fx;
};

// The error of every level construction step.
struct FreshNewGameEntityConstructionError {
  enum class Kind {
    PlayerComponentConstruction,
    GateHelperConstruction,
    Type17,
    Type47,
    Type9,
    NativeActorConstruction,
    AttractCraft,
  };
  Kind kind = Kind::AttractCraft;
  // The text, or for the family variants the debug form of the family's error.
  std::string text;
  std::uint64_t spawn_index = 0;  // NativeActorConstruction only

  static FreshNewGameEntityConstructionError player_component(std::string text) {
    return {Kind::PlayerComponentConstruction, std::move(text)};
  }
  static FreshNewGameEntityConstructionError gate_helper(std::string text) {
    return {Kind::GateHelperConstruction, std::move(text)};
  }
  static FreshNewGameEntityConstructionError native_actor(std::uint64_t spawn_index, std::string reason) {
    return {Kind::NativeActorConstruction, std::move(reason), spawn_index};
  }
  static FreshNewGameEntityConstructionError attract_craft(std::string text) {
    return {Kind::AttractCraft, std::move(text)};
  }

  // `AttractCraft("missing constructor terrain")`,
  // `NativeActorConstruction { spawn_index: 3, reason: "..." }`, `Type9(<error>)`.
  std::string debug() const;

  friend bool operator==(const FreshNewGameEntityConstructionError&,
                         const FreshNewGameEntityConstructionError&) = default;
};

// A text in double quotes, escaped, as debug forms write texts.
using qel_core::debug_quoted;

// What the level construction hands each spawn record's construction.
struct SpawnConstructionContext {
  const ConstructionProvenance& provenance;
  std::span<const EntityTypeRuntimeMetadata> metadata;
  const WorldConstructionContext& world;
  std::uint32_t completed_world_word = 0;  // a new or restored campaign world's; 0 otherwise
  bool fresh_level_one = false;
  bool wave_flag = false;
};

// The metadata of type `type`, or null when the slice does not reach it.
inline const EntityTypeRuntimeMetadata* metadata_of(std::span<const EntityTypeRuntimeMetadata> metadata,
                                                    std::uint32_t type) {
  return type < metadata.size() ? &metadata[type] : nullptr;
}

// Whether the type runs a behaviour program of its own: authored behaviour
// choices to select from.
inline bool has_behavior_program(const EntityTypeRuntimeMetadata* metadata) {
  return metadata != nullptr && metadata->initializer && !metadata->initializer->behavior_choices.empty();
}

// Makes the water-state bits (21 below, 22 above) known: those already known
// keep their values, the others take `water`'s.
inline void merge_water_state_bits(RetailStateWord& state, std::uint32_t water) {
  constexpr std::uint32_t SURFACE = state_bit::BELOW_SURFACE | state_bit::ABOVE_SURFACE;
  state.value = (state.value & state.known_mask) | (water & ~state.known_mask & SURFACE);
  state.known_mask |= SURFACE;
}

}  // namespace qel_game::entity
