#pragma once

// A fleeing ground creature for the tests and the benchmark of the run-away
// steps: the ground walker (a K/L walker of a kit profile, A to E and L) in
// an entity store, in the Run Away program's acquiring style with its threat
// acquisition in the Secondary slot, its type stating a flee cry, and threats
// to put beside it. Header only.

#include <cstdint>

#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/common/native_ground_actor/run_away.hpp"
#include "testkit/ground_behavior_world.hpp"
#include "testkit/ground_walker.hpp"

namespace testkit {

namespace flee_world {
namespace ecs = qel_game::entity_collision_state;
namespace atd = qel_game::actor_task_dispatcher;
using qel_game::actor_task_owner::ActorTaskSlot;
}  // namespace flee_world

// A live threat of capability `kind` at (x, 1.5, z) in `store`.
inline qel_game::entity::Entity& add_flee_threat(qel_game::entity::EntityManager& store, std::uint32_t id, float x,
                                                 float z, std::uint32_t kind) {
  qel_game::entity::Entity e = qel_game::entity::Entity::unresolved_port_entity(id, 5, 200, 200);
  e.position = {x, 1.5f, z};
  e.state_flags = {0x1, 0xFFFFFFFFu};
  e.capability_flags = kind;
  e.attached_entity_handle = flee_world::ecs::RetailRuntimeValue<std::optional<std::uint32_t>>::known(std::nullopt);
  store.append_live_entity(std::move(e));
  return *store.find_entity(id);
}

// `actor` already fleeing `threat_id` for `elapsed_ms`, its axis box `limit`,
// its flee crying `cry` every `cry_period` µs on average.
inline void start_fleeing(qel_game::entity::Entity& actor, std::uint32_t threat_id, std::uint32_t elapsed_ms,
                          std::int32_t limit, std::uint16_t cry, std::uint32_t cry_period) {
  namespace ecs = flee_world::ecs;
  qel_game::RunAwayTaskState task;
  task.private_state.tracked_entity_handle = threat_id;
  task.private_state.target_position_raw = {0x4000, 384, 0x4000};
  task.private_state.direction = 1;
  task.lifetime.elapsed_ms = elapsed_ms;
  task.audio = qel_game::RunAwayAuthoredAudio{cry, static_cast<std::int32_t>(cry_period)};
  auto& tasks = actor.actor_tasks;
  tasks.clear_slot_with_retirement(flee_world::ActorTaskSlot::Secondary);
  tasks.replace_prepared_with_retirement(
      flee_world::ActorTaskSlot::Primary,
      flee_world::atd::ActorTaskRuntime::make<flee_world::atd::ActorTaskRuntimeFamily::RunAway>(task));
  actor.actor_common_axis = ecs::RetailRuntimeValue<ecs::CommonAxisDescriptor>::known({limit, 0});
}

struct FleeWorld {
  static constexpr std::uint32_t ACTOR = GroundWalker::ID;
  static constexpr std::uint32_t THREAT = 40;
  static constexpr std::uint32_t THREAT_KIND = 0x4;
  static constexpr std::uint32_t RADIUS = 0x800;  // 8 world units
  static constexpr std::uint16_t CRY = 5;
  static constexpr std::uint32_t CRY_PERIOD = 500000;

  GroundWalker g;
  qel_game::entity::EntityManager store;
  std::uint32_t type = 0;

  explicit FleeWorld(std::uint32_t entity_type = 107) : g(entity_type), type(entity_type) {
    namespace ecs = flee_world::ecs;
    qel_game::entity::Entity& e = g.actor();
    e.state_flags = {0x1, 0xFFFFFFFFu};
    e.attached_entity_handle = ecs::RetailRuntimeValue<std::optional<std::uint32_t>>::known(std::nullopt);
    e.sub_h_runtime = ecs::RetailOptional<qel_game::sub_h_external_frame::SubHRuntimeState>::known(std::nullopt);
    e.behavior_context = ecs::RetailOptional<qel_game::entity_behavior::BehaviorContextRuntime>::known(
        initial_context(qel_game::entity_behavior::behavior_class::RUN_AWAY));
    e.actor_tasks.replace_prepared_with_retirement(
        flee_world::ActorTaskSlot::Secondary,
        flee_world::atd::ActorTaskRuntime::make<flee_world::atd::ActorTaskRuntimeFamily::TargetAcquisition>(
            qel_game::TargetAcquisitionTaskState{RADIUS, THREAT_KIND, 0}));
    g.w.metadata.run_away_sound_id = present(CRY);
    g.w.metadata.run_away_sound_period_raw = ecs::RetailRuntimeValue<std::uint32_t>::known(CRY_PERIOD);
    store.type_metadata.assign(130, g.w.metadata);
    store.append_live_entity(e);
  }

  qel_game::entity::Entity& actor() { return *store.find_entity(ACTOR); }
  qel_game::entity_collision_state::EntityTypeRuntimeMetadata& metadata() { return store.type_metadata[type]; }
  qel_game::world_fx::WorldFx& fx() { return g.fx; }

  // A live threat of no ground type `dx` world units along +x of the actor.
  qel_game::entity::Entity& threat(float dx, std::uint32_t id = THREAT, std::uint32_t kind = THREAT_KIND) {
    return add_flee_threat(store, id, 64.0f + dx, 64.0f, kind);
  }

  // The actor already fleeing `threat_id` for `elapsed_ms`, its axis box `limit`.
  void fleeing(std::uint32_t threat_id, std::uint32_t elapsed_ms = 0, std::int32_t limit = RADIUS) {
    start_fleeing(actor(), threat_id, elapsed_ms, limit, CRY, CRY_PERIOD);
  }
  const qel_game::RunAwayTaskState* flee_task() const {
    const auto* state = store.find_entity(ACTOR)->actor_task_state(flee_world::ActorTaskSlot::Primary);
    return state == nullptr ? nullptr : state->get_if<flee_world::atd::ActorTaskRuntimeFamily::RunAway>();
  }

  // A frame of `micros` with the actor drawn (bit 25 clear) or not.
  qel_game::native_ground_actor::NativeGroundStepInput step_input(std::uint32_t micros = 20000, bool draw = false) {
    return {.wave_clock = 0, .metadata = metadata(), .terrain = g.w.terrain, .step_micros = micros,
            .elapsed_micros = micros, .draw = draw};
  }
};

}  // namespace testkit
