/*
 * Builds a snapshot by forking the entity store, the world effects and the scheduler through their
 * own fork calls, then moving the three results into the returned struct. The live objects come in
 * as const references, and the family table serves the scheduler's fork alone.
 */
#include "qel_game/presentation/frozen_world_presentation.hpp"

#include <utility>

namespace qel_game::frozen_world_presentation {

FrozenWorldPresentationSnapshot FrozenWorldPresentationSnapshot::capture(const entity::EntityManager& live_entities,
                                                                         const world_fx::WorldFx& live_world_fx,
                                                                         const Scheduler& live_scheduler,
                                                                         const FamilyTable& families) {
  entity::EntityManager entities = live_entities.fork_for_main_base_abort_transaction();
  world_fx::WorldFx world_fx = live_world_fx.fork_for_main_base_abort_transaction();
  Scheduler scheduler = live_scheduler.fork_for_main_base_abort_transaction(families);
  return {std::move(entities), std::move(world_fx), std::move(scheduler)};
}

}  // namespace qel_game::frozen_world_presentation
