#pragma once

// The Main Base as an actor: entity type 6 of the authored first world, a
// static base that never moves on its own. Its publication from the spawn
// record, its task graph and reselection, and the checks every Main Base
// operation (and the neighbours that touch it) run first.

#include <cstdint>
#include <expected>
#include <string>

#include "qel_formats/levels.hpp"
#include "qel_formats/terrain.hpp"
#include "qel_formats/world_random.hpp"
#include "qel_game/actors/entity.hpp"
#include "qel_game/actors/entity_manager.hpp"

namespace qel_game::main_base_runtime {

inline constexpr std::uint32_t MAIN_BASE_TYPE = 6;
inline constexpr std::uint32_t MAIN_BASE_PROGRAM = 41;
inline constexpr std::uint32_t LIVE_STYLE = 0x4C9480;     // the live graph's style identity
inline constexpr std::uint32_t DORMANT_STYLE = 0x4C7468;  // the dormant graph's
inline constexpr std::uint32_t FRESH_HEALTH = 99999;
inline constexpr std::uint32_t DYING_HEALTH = 10'000'000;
inline constexpr std::uint32_t CLASS_WORD = 151591;
inline constexpr std::uint16_t MASS = 1000;
inline constexpr std::uint64_t PARAMETER_BLOCK_TAIL = 31;

struct MainBaseError {
  enum class Kind : std::uint8_t { Identity, Metadata, Config, ComponentStorage, AlreadyPublished, Selection, Runtime };
  Kind kind = Kind::Identity;
  std::string message;  // Runtime only

  static MainBaseError of(Kind kind) { return {kind, {}}; }
  static MainBaseError runtime(std::string message) { return {Kind::Runtime, std::move(message)}; }
  friend bool operator==(const MainBaseError&, const MainBaseError&) = default;
};
// `Identity`, ..., `Runtime("state bits")`.
std::string debug_text(const MainBaseError& error);

// What a publication or reselection hands back: the behaviour program and the
// upper 16 bits of the random state drawn for the selection.
struct MainBaseSelection {
  std::uint32_t program = MAIN_BASE_PROGRAM;
  std::uint16_t selection_word = 0;
  friend constexpr bool operator==(const MainBaseSelection&, const MainBaseSelection&) = default;
};

namespace native {

// The entity's link field: the spawn index of an entity built from a spawn record.
std::optional<std::uint64_t> link_field(const entity::Entity& entity);

// The entity is a Main Base whose runtime still describes it.
bool main_base_allocation_authenticates(const entity::Entity& entity);
// The same for the store's entity `id`, whose runtime must also carry the
// store's current allocation identity.
bool main_base_manager_allocation_authenticates(const entity::EntityManager& manager, std::uint32_t id);

// Fails with `Metadata` unless `metadata` is the first world's type 6.
std::expected<void, MainBaseError> authenticate_metadata(const entity::EntityTypeRuntimeMetadata& metadata);

// Publishes the Main Base from its spawn record; nothing changes on failure.
std::expected<MainBaseSelection, MainBaseError> publish_main_base(
    entity::Entity& entity, std::uint64_t allocation_identity, std::uint32_t entity_id,
    const entity::EntityTypeRuntimeMetadata& metadata, const qel_formats::levels::EntitySpawn& spawn,
    const qel_formats::terrain::TerrainGrid& terrain, qel_formats::world_random::WorldRandom& random);

// Writes `context` and installs the live graph: the Secondary and Tertiary
// tasks retired, a fresh `MainBase` task in the Primary slot.
void publish_graph(entity::Entity& entity, const entity_behavior::BehaviorContextRuntime& context,
                   std::uint64_t allocation_identity);

// Selects program 41 again over the entity's context and republishes the graph.
std::expected<MainBaseSelection, MainBaseError> reselect_main_base(entity::Entity& entity,
                                                                   qel_formats::world_random::WorldRandom& random);

}  // namespace native
}  // namespace qel_game::main_base_runtime
