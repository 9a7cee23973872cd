#pragma once

// An infection-spreading ground creature in a store, for the tests and the
// benchmark of its terrain task: a type-31 actor of the kit in the
// infection's behaviour style with a `DefecateMorbexTerrain` task in its
// Tertiary slot, its four model slots on the cache's numbered models (whose
// extent is their number), a body basis and the state bits the planner
// reads; the level's infection writes go to a recorder. Header only.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_game/families/common/native_ground_actor/defecate.hpp"
#include "qel_game/world_fx/infection_listeners.hpp"
#include "qel_game/world_fx/world_fx.hpp"
#include "testkit/doubles/infection_writer.hpp"
#include "testkit/extent_models.hpp"
#include "testkit/ground_profile_kit.hpp"

namespace testkit {

namespace infection_actor {
namespace nga = qel_game::native_ground_actor;
}  // namespace infection_actor

struct InfectionActorWorld {
  static constexpr std::uint32_t ID = 41;
  // Models 0 .. 599, each of extent (header bytes 8-9) equal to its number.
  static constexpr std::size_t MODEL_COUNT = 600;
  static constexpr std::uint16_t MODEL = 300;
  static constexpr std::uint32_t INFECTION_STYLE_FRAME = 0x4C7E88;
  // Bits 12, 13, 14 and 31 known, all clear: a creature that emits with model slot 0.
  static constexpr std::uint32_t PLANNER_BITS = 0x80007000;

  GroundProfileKit kit;
  qel_game::resource_cache::ResourceCache cache{extent_model_overlays(MODEL_COUNT)};
  qel_game::world_fx::WorldFx fx;
  qel_game::entity::EntityManager store;
  RecordingInfectionWriter writer;

  // The creature at raw (x, y, z), its task with lifetime `lifetime_ms`.
  explicit InfectionActorWorld(std::uint16_t x = 0x1234, std::int16_t y = 0x0200, std::uint16_t z = 0x5678,
                               std::uint32_t lifetime_ms = 0) {
    namespace dispatcher = qel_game::actor_task_dispatcher;
    qel_game::entity::Entity e;
    e.id = ID;
    e.entity_type = 31;
    e.position = {static_cast<float>(x) / 256.0f, static_cast<float>(y) / 256.0f, static_cast<float>(z) / 256.0f};
    e.state_flags = {0, PLANNER_BITS};
    e.model_slots = {MODEL, static_cast<std::uint16_t>(MODEL + 1), static_cast<std::uint16_t>(MODEL + 2),
                     static_cast<std::uint16_t>(MODEL + 3)};
    e.body_basis = qel_game::hover::HoverBasis{};
    qel_game::entity_behavior::BehaviorContextRuntime context;
    context.descriptor = qel_game::entity_behavior::BehaviorDescriptorIdentity::named(
        *qel_game::entity_behavior::behavior_program(qel_game::entity_behavior::behavior_class::DEFECATE_MORBEX));
    context.auxiliary_word_at_0x0c = qel_game::entity_collision_state::RetailRuntimeValue<std::uint32_t>::known(0);
    qel_game::entity_behavior::BehaviorStyle style;
    style.class_id = static_cast<std::uint8_t>(qel_game::entity_behavior::behavior_class::DEFECATE_MORBEX);
    style.frame_address = INFECTION_STYLE_FRAME;
    context.active_style.style = style;
    e.behavior_context =
        qel_game::entity_collision_state::RetailOptional<qel_game::entity_behavior::BehaviorContextRuntime>::known(
            context);
    e.actor_tasks.replace_prepared_with_retirement(
        qel_game::actor_task_owner::ActorTaskSlot::Tertiary,
        dispatcher::ActorTaskRuntime::make<dispatcher::ActorTaskRuntimeFamily::DefecateMorbexTerrain>(
            qel_game::DefecateMorbexTerrainTaskState{.lifetime_ms = lifetime_ms}));
    store.append_live_entity(std::move(e));
    fx.density_factor = qel_game::world_fx::FULL_DENSITY;
  }


  qel_game::entity::Entity& actor() { return *store.find_entity(ID); }
  // The frame's record as a family tick lends it; `with_writer` false: a level without the road.
  infection_actor::nga::NativeGroundFrameContext frame(bool with_writer = true) {
    return {.resource_cache = cache, .world_fx = fx, .terrain_writer = with_writer ? &writer : nullptr};
  }
  const qel_game::DefecateMorbexTerrainTaskState& task() {
    const auto id = *actor().actor_tasks.task_in_slot(qel_game::actor_task_owner::ActorTaskSlot::Tertiary);
    return *actor()
                .actor_tasks.wrappers()
                .find(id)
                ->state->get_if<qel_game::actor_task_dispatcher::ActorTaskRuntimeFamily::DefecateMorbexTerrain>();
  }
  bool task_in_visit() {
    const auto id = *actor().actor_tasks.task_in_slot(qel_game::actor_task_owner::ActorTaskSlot::Tertiary);
    return actor().actor_tasks.wrappers().find(id)->flags.in_callback;
  }
};

}  // namespace testkit
