#pragma once

// A private copy of the world for drawing a still picture while gameplay is
// frozen. The world pass writes into the world it draws (view-detail bits,
// the random generator, weather counters, particles' on-screen marks), so a
// paused frame never draws the live world: it draws a throw-away fork of the
// snapshot, and every paused frame starts from the state the freeze left.

#include <concepts>

#include "qel_game/entity_manager.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::frozen_world_presentation {

// What the snapshot needs of the actor-task scheduler: an independent copy.
template <class Scheduler>
concept ForkableScheduler = requires(const Scheduler& scheduler) {
  { scheduler.fork_for_main_base_abort_transaction() } -> std::same_as<Scheduler>;
};

template <ForkableScheduler Scheduler>
struct FrozenWorldPresentationSnapshot {
  entity::EntityManager entities;
  world_fx::WorldFx world_fx;
  Scheduler scheduler;

  // Forks the entity store, the world effects and the scheduler, in that
  // order. The snapshot is never written back into the live world.
  static FrozenWorldPresentationSnapshot capture(const entity::EntityManager& live_entities,
                                                 const world_fx::WorldFx& live_world_fx,
                                                 const Scheduler& live_scheduler) {
    entity::EntityManager entities = live_entities.fork_for_main_base_abort_transaction();
    world_fx::WorldFx world_fx = live_world_fx.fork_for_main_base_abort_transaction();
    Scheduler scheduler = live_scheduler.fork_for_main_base_abort_transaction();
    return {std::move(entities), std::move(world_fx), std::move(scheduler)};
  }

  // A paused frame's copy, drawn and dropped: the same three forks again.
  FrozenWorldPresentationSnapshot fork() const { return capture(entities, world_fx, scheduler); }
};

}  // namespace qel_game::frozen_world_presentation
