/*
 * Supplies the type-58 tables and checks that drive the shared walker reselection. reselect passes
 * them on with a furniture search chosen by the caller, while reselect_in_level first builds that
 * search from the cached level and then goes through reselect.
 */
#include "qel_game/families/intro2_type58/behavior.hpp"

#include <span>

#include "qel_game/families/common/native_ground_actor/candidates.hpp"
#include "qel_game/families/intro2_type58/native.hpp"

namespace qel_game::intro2_type58::behavior {

namespace {

namespace walkers = intro2_type16::walkers;

// These rows match the ones used at birth in construction.cpp; change both together, or an actor
// would choose differently at birth and later.
constexpr entity_behavior::BehaviorChoice ROWS[] = {{1, 1, 33}, {8, 5, 26}, {6, 10, 7}};
constexpr walkers::Evidence EVIDENCE[] = {walkers::Evidence::Furniture, walkers::Evidence::Player};
constexpr std::uint32_t RANGES[] = {0, 0};  // the actor's own query radius (a quarter of it for furniture)
// One entry per row, each an index into EVIDENCE: the first row needs no evidence, the second
// needs furniture (0) and the third the player (1).
constexpr std::optional<std::uint8_t> ROW_EVIDENCE[] = {std::nullopt, 0, 1};

// The allocation check, and the lease of the store now for a leased actor.
bool identity(const entity::EntityManager& manager, const entity::Entity& e) {
  return type58_manager_allocation_authenticates(manager, e.id);
}
bool metadata(const entity::Entity&, const entity_collision_state::EntityTypeRuntimeMetadata& m) {
  return native::authenticate_metadata(m).has_value();
}

const walkers::ReselectionRule RULE{.identity = identity,
                                    .metadata = metadata,
                                    .limb_frames = 6,
                                    .evidence = EVIDENCE,
                                    .ranges = RANGES,
                                    .rows = ROWS,
                                    .row_evidence = ROW_EVIDENCE,
                                    .acquisition_filter = 5};

}  // namespace

std::expected<void, intro2_type16::WalkerBlock> reselect(entity::EntityManager& manager, std::uint32_t id,
                                                const ground_family_birth::FurnitureSearch* furniture,
                                                qel_formats::world_random::WorldRandom& random, bool forced) {
  return walkers::reselect(manager, id, 0, RULE, furniture, random, forced);
}

std::expected<void, intro2_type16::WalkerBlock> reselect_in_level(entity::EntityManager& manager, std::uint32_t id,
                                                                  resource_cache::ResourceCache& cache,
                                                                  qel_formats::world_random::WorldRandom& random,
                                                                  bool forced) {
  const auto* objects = native_ground_actor::level_static_objects(cache);
  const qel_formats::terrain::TerrainGrid* terrain = cache.level_terrain();
  // The search lives on this stack frame and is lent to reselect for the call only. A missing
  // object table becomes an empty optional, not an empty span.
  const ground_family_birth::TerrainFurnitureSearch furniture(
      terrain, objects != nullptr ? std::optional(std::span(*objects)) : std::nullopt);
  // Without terrain a null search is passed, even though one was built above.
  return reselect(manager, id, terrain != nullptr ? &furniture : nullptr, random, forced);
}

}  // namespace qel_game::intro2_type58::behavior
