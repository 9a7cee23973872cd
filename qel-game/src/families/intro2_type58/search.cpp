/*
 * Binds the shared walker search to type 58: each function forwards to its type-16 counterpart
 * with the one row built here, so authentication, acquiring and the chase step work from the same
 * checks.
 */
#include "qel_game/families/intro2_type58/search.hpp"

#include "qel_game/families/intro2_type58/native.hpp"

namespace qel_game::intro2_type58::search {

namespace ws = intro2_type16::walker_search;

// The allocation entry looks at the entity alone and drops the returned id; it does not compare
// the lease with the manager's. The mover entry is a function's address, not its result.
const ws::WalkerSearchRow& search_row() {
  static const ws::WalkerSearchRow ROW{
      .allocation = [](const entity::Entity& e) { return intro2_type58_allocation_authenticates(e).first; },
      .mover = &intro2_type16::mover::type58_mover_row};
  return ROW;
}

bool pursuing_graph_authenticates(const entity::Entity& actor) {
  return ws::pursuing_graph_authenticates(search_row(), actor);
}

std::expected<bool, Intro2Type58Block> acquire(entity::EntityManager& manager, std::uint32_t id,
                                              world_fx::WorldFx& world) {
  return ws::acquire(search_row(), manager, id, world);
}

std::expected<bool, Intro2Type58Block> tick_primary(entity::EntityManager& manager, std::uint32_t id,
                                                   const intro2_type16::mover::WalkerFrameContext& frame,
                                                   qel_formats::world_random::WorldRandom& random) {
  return ws::tick_primary(search_row(), manager, id, frame, random);
}

}  // namespace qel_game::intro2_type58::search
