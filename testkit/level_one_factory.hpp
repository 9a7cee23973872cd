#pragma once

// The first world's factory as the first release placed it: the working
// factory of a written level without its native allocation, waiting for its
// scientists with the first release's record, models and flags.

#include <cstdint>
#include <utility>

#include "qel_game/actors/entity_manager.hpp"
#include "testkit/working_factory_world.hpp"

namespace testkit {

struct LevelOneFactory {
  WorkingFactoryWorld w;
  std::uint32_t id = w.factory().id;

  explicit LevelOneFactory(const FactoryTemplate& t = {.capacity = 2})
      : w({working_factory_spawn(4, 0x5000, 0x3C00, t)}) {
    w.manager.fresh_level_one_construction = true;
    qel_game::entity::Entity& f = w.factory();
    f.working_factory.reset();
    f.creation_kind = 1;
    f.authored_spawn_index = 23;
    f.capability_flags = 132;
    f.mass = 1000;
    f.model_slots = {227, 225, 227, 225};
    f.active_model = 227;
    f.state_flags = {0x0EC28805, 0xFFFFFFFF};
    f.checked_hit.death_sound = decltype(f.checked_hit.death_sound)::known(std::uint16_t{62});
    f.factory_block->block_tag = 1;
    f.factory_block->live_owner_allocation_identity = 0x77;
    f.actor_tasks.replace_prepared_with_retirement(
        qel_game::actor_task_owner::ActorTaskSlot::Primary,
        qel_game::actor_task_dispatcher::ActorTaskRuntime::make<
            qel_game::actor_task_dispatcher::ActorTaskRuntimeFamily::WorkingFactory>(
            qel_game::WorkingFactoryTaskState{.owner_allocation_identity = 0x77}));
  }
  qel_game::entity::Entity& factory() { return *w.manager.find_entity(id); }

  // Stands it exactly where and as the first release left it: at its place,
  // unturned, waiting for its scientists (state 23) with the first release's
  // production record and none of them yet.
  LevelOneFactory& placed() {
    qel_game::entity::Entity& f = factory();
    f.set_position_raw(0x3a00'fd00'5700);  // x 87, y -3, z 58
    f.heading = 0.0f;
    f.state_word = 23;
    f.type66_allocation.reset();
    qel_game::factory_production::BaseFactoryRuntimeState& block = *f.factory_block;
    block.maximum_health_raw = 99999;
    block.runtime.production_threshold_micros_raw = 6'000'000;
    block.published_capacity = 2;
    block.published_current = 0;
    return *this;
  }
};

}  // namespace testkit
