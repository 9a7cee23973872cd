#pragma once

// The fourth stage of a level load: the level's entity store, built by one of
// three paths chosen by the load's purpose and level — the opening story's
// actors, an authored campaign world (new, restored, networked, the closing
// scene or an attract demo) or a plain level from its spawn records — over the
// global entity model table and the per-type metadata.

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qel_formats/terrain.hpp"
#include "qel_game/flow/attract_demo.hpp"
#include "qel_game/population/construction.hpp"
#include "qel_game/actors/entity_collision_state.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/main/game_state.hpp"
#include "qel_game/main/loading/world_resources.hpp"
#include "qel_game/data/resource_cache.hpp"

namespace qel_game::world_fx {
struct WorldFx;
}

namespace qel_game::loading {

enum class ConstructionPath : std::uint8_t { Opening, Authored, Plain };

// The opening story for its purpose, or for a fresh start in its level; a
// campaign-like purpose in a level from 13 to 49 builds an authored world;
// everything else a plain level.
ConstructionPath construction_path(const LoadingPurpose& purpose, std::uint32_t level);

// A purpose that enters the campaign: any but a portable preview and the opening story.
bool campaign_like(const LoadingPurpose& purpose);

// One metadata entry per entry of the model table, in type order: the type's
// exact record, or a blank entry with only the table's models. An attract
// demo's world whose own type table reaches the attract craft's program (type
// 51) gives the craft (type 46) and that program their records from its own.
std::vector<entity::EntityTypeRuntimeMetadata> type_metadata(
    const resource_cache::ResourceCache& cache, const std::vector<std::array<std::uint16_t, 4>>& model_table,
    bool attract_demo = false);

// What the opening story's process counter carries.
struct OpeningProcessCounter {
  std::uint32_t kind = 38;
  std::uint32_t word = 0;
  std::uint32_t tick = 0;
};

// Builds the opening story's actors.
class OpeningWorldConstruction {
 public:
  virtual ~OpeningWorldConstruction() = default;
  // The store, or the error's debug form.
  virtual std::expected<entity::EntityManager, std::string> construct_intro2_with_process_counter(
      const qel_formats::levels::LevelDescriptor& descriptor,
      std::span<const entity::EntityTypeRuntimeMetadata> metadata, const entity::WorldConstructionContext& world,
      world_fx::WorldFx& fx, const OpeningProcessCounter& counter) = 0;
};

// The construction the program ships: `EntityManager::construct_intro2_with_process_counter`
// with the shipped family publications.
std::unique_ptr<OpeningWorldConstruction> shipped_opening_construction();

// The copy of the native world's terrain that a restored world is built with
// and that the installation keeps.
struct TerrainSnapshot {
  qel_formats::terrain::TerrainGrid terrain;
};

// Where an attract demo's craft starts, as the authored construction takes it:
// the player mode and the craft's record.
inline constexpr std::uint32_t NO_ATTRACT_CRAFT = 2;  // a player mode that builds no attract craft
struct AttractStart {
  std::uint32_t kind = NO_ATTRACT_CRAFT;
  entity::AttractCraftRecord craft;
  friend bool operator==(const AttractStart&, const AttractStart&) = default;
};

// What the loads of a run remember between constructions.
struct ConstructionMemory {
  std::uint32_t campaign_word = 0;
  bool player_record = false;  // the session holds the player of a world played before
  std::unique_ptr<OpeningWorldConstruction> opening = shipped_opening_construction();
};

// The built store with the inputs the installation releases.
struct BuiltEntityStore {
  entity::EntityManager manager;
  std::vector<entity::EntityTypeRuntimeMetadata> metadata;
  std::vector<std::array<std::uint16_t, 4>> model_table;
  std::optional<TerrainSnapshot> terrain_snapshot;
};

struct EntityStoreInputs {
  std::uint32_t level = 0;
  const LoadingPurpose& purpose;
  Arrival arrival;  // from the world stages
  const save::native_restore::NativeSaveRestore* restore = nullptr;
  std::optional<Arrival> network_start;  // the start state's network position and heading
  bool joined_network = false;
  resource_cache::ResourceCache& cache;
  world_fx::WorldFx& fx;
  std::uint32_t tick = 0;
  // The campaign record's word for this world (index level − 12).
  std::uint32_t campaign_status_word = 0;
};

// The start of the craft that flies an attract demo's row. A session that holds
// the player of a world played before keeps the craft out (and says so), and
// world 11 has none; otherwise the craft starts at the row's recorded place,
// lifted to at least 512 raw units over the ground. Without the level's terrain
// and objects this is a fatal stop.
AttractStart attract_start(const attract_demo::AttractRow& row, const entity::WorldConstructionContext& world,
                           const ConstructionMemory& memory);

// Builds the store; the failure message after which the load unloads the level.
std::expected<BuiltEntityStore, std::string> build_entity_store(const EntityStoreInputs& in,
                                                                ConstructionMemory& memory);

}  // namespace qel_game::loading
