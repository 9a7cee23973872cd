#pragma once

// A private copy of the world for drawing a still picture while gameplay is
// frozen. The world pass writes into the world it draws (view-detail bits,
// the random generator, weather counters, particles' on-screen marks), so a
// paused frame never draws the live world: it draws a throw-away fork of the
// snapshot, and every paused frame starts from the state the freeze left.

#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/scheduler/family_table.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::frozen_world_presentation {

struct FrozenWorldPresentationSnapshot {
  using Scheduler = specialized_actor_task_production::SpecializedActorTaskScheduler;
  using FamilyTable = specialized_actor_task_production::SpecializedActorTaskFamilyTable;

  entity::EntityManager entities;
  world_fx::WorldFx world_fx;
  Scheduler scheduler;

  // Forks the entity store, the world effects and the scheduler, in that
  // order. The snapshot is never written back into the live world.
  static FrozenWorldPresentationSnapshot capture(
      const entity::EntityManager& live_entities, const world_fx::WorldFx& live_world_fx,
      const Scheduler& live_scheduler,
      const FamilyTable& families = specialized_actor_task_production::shipped_family_table());

  // A paused frame's copy, drawn and dropped: the same three forks again.
  FrozenWorldPresentationSnapshot fork(
      const FamilyTable& families = specialized_actor_task_production::shipped_family_table()) const {
    return capture(entities, world_fx, scheduler, families);
  }
};

}  // namespace qel_game::frozen_world_presentation
