#pragma once

// A walking ground creature in its pursuit graph, for the tests and the
// benchmark of the chase: the ground walker (a type-107 shape) in a store of
// its own, guarding in the pursuit style with a target named, its Primary
// slot chasing that target and its Tertiary slot aiming at it. The store's
// row of the type names Sub-H beside Sub-A, so that the chase controller
// drives the creature once a frame ends in range. Header only.

#include <cstdint>

#include "qel_game/actors/entity_behavior.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/actors/hover.hpp"
#include "testkit/ground_walker.hpp"

namespace testkit {

namespace chasing_walker {
namespace ecs = qel_game::entity_collision_state;
namespace eb = qel_game::entity_behavior;
using qel_game::actor_task_dispatcher::ActorTaskRuntime;
using qel_game::actor_task_dispatcher::ActorTaskRuntimeFamily;
using qel_game::actor_task_owner::ActorTaskSlot;
using qel_game::wander_near_location::RawPositionWords;
}  // namespace chasing_walker

// `e`'s pursuit tasks: chasing `target` along `route` in its Primary slot
// and aiming at it in its Tertiary slot.
inline void chase_and_aim_at(qel_game::entity::Entity& e, std::uint32_t target,
                             const qel_game::wander_near_location::WanderNearPrivateState& route = {}) {
  using chasing_walker::ActorTaskRuntime;
  using chasing_walker::ActorTaskRuntimeFamily;
  using chasing_walker::ActorTaskSlot;
  qel_game::ChaseTargetTaskState chase;
  chase.private_state = route;
  chase.private_state.tracked_entity_handle = target;
  e.actor_tasks.replace_prepared_with_retirement(ActorTaskSlot::Primary,
                                                 ActorTaskRuntime::make<ActorTaskRuntimeFamily::ChaseTarget>(chase));
  qel_game::AimAndFireTaskState aim;
  aim.private_state.mover_prefix.tracked_entity_handle = target;
  e.actor_tasks.replace_prepared_with_retirement(ActorTaskSlot::Tertiary,
                                                 ActorTaskRuntime::make<ActorTaskRuntimeFamily::AimAndFire>(aim));
}

// The ground walker's creature as a chaser of `target` with axis limit
// `limit`: state word readable, pursuit style 0x4C7C00, the chase and the aim.
inline void make_chaser(qel_game::entity::Entity& e, const qel_game::wander_near_location::WanderNearPrivateState& route,
                        std::uint32_t target, std::int32_t limit) {
  namespace ecs = chasing_walker::ecs;
  namespace eb = chasing_walker::eb;
  e.state_flags = {0x1, 0xFFFFFFFFu};
  e.actor_common_axis = ecs::RetailRuntimeValue<ecs::CommonAxisDescriptor>::known({limit, 0});
  eb::BehaviorContextRuntime context;
  context.descriptor = eb::BehaviorDescriptorIdentity::named(*eb::behavior_program(eb::behavior_class::GUARD_LOCATION));
  context.target_handle_at_0x08 = ecs::RetailRuntimeValue<std::optional<std::uint32_t>>::known(target);
  eb::BehaviorStyle style;
  style.class_id = static_cast<std::uint8_t>(eb::behavior_class::GUARD_LOCATION);
  style.frame_address = 0x4C7C00;
  context.active_style.style = style;
  e.behavior_context = ecs::RetailOptional<eb::BehaviorContextRuntime>::known(context);
  chase_and_aim_at(e, target, route);
}

// A target entity of no ground type at raw (x, y, z), alive and readable.
inline qel_game::entity::Entity chase_target_entity(std::uint32_t id, const chasing_walker::RawPositionWords& raw) {
  qel_game::entity::Entity t = qel_game::entity::Entity::unresolved_port_entity(id, 5, 200, 200);
  for (int k = 0; k < 3; ++k) t.position.set(k, static_cast<float>(raw[k]) / 256.0f);
  t.state_flags = {0x1, 0xFFFFFFFFu};
  return t;
}

// A born shooter `e` put in pursuit of `target` in the style at `frame`:
// heading 0 and level, chasing and aiming at the target, nothing in its
// secondary slot, its state word as its birth left it. The raw position
// 1,024 raw units ahead of it along its forward axis, where the target is to
// stand.
inline chasing_walker::RawPositionWords pursue_ahead(qel_game::entity::Entity& e, std::uint32_t target,
                                                     std::uint32_t frame) {
  e.heading = 0.0f;
  e.attitude = 0;
  const qel_game::entity::RetailStateWord state = e.state_flags;
  make_chaser(e, {}, target, 0);
  e.actor_tasks.clear_slot_with_retirement(chasing_walker::ActorTaskSlot::Secondary);
  e.state_flags = state;
  auto context = *e.behavior_context.known_value();
  std::get<chasing_walker::eb::BehaviorStyle>(context->active_style.style).frame_address = frame;
  e.behavior_context = chasing_walker::ecs::RetailOptional<chasing_walker::eb::BehaviorContextRuntime>::known(*context);
  const auto forward = qel_game::hover::HoverBasis::from_angle_words(0, 0, 0).forward;
  const std::uint64_t raw = e.position_raw();
  chasing_walker::RawPositionWords ahead{};
  for (int k = 0; k < 3; ++k) {
    const auto own = static_cast<std::int32_t>(static_cast<std::uint16_t>(raw >> (16 * k)));
    ahead[k] = static_cast<std::uint16_t>(own + static_cast<std::int32_t>((std::int64_t{forward[k]} * 1024) >> 31));
  }
  return ahead;
}

struct ChasingWalker : GroundWalker {
  static constexpr std::uint32_t TARGET = 31;
  // The walker stands at raw (0x4000, 384, 0x4000).
  static constexpr chasing_walker::RawPositionWords NEAR_TARGET = {0x4100, 384, 0x4000};

  qel_game::entity::EntityManager store;

  explicit ChasingWalker(const chasing_walker::RawPositionWords& target_raw = NEAR_TARGET, std::int32_t limit = 0) {
    make_chaser(actor(), w.target, TARGET, limit);
    store.type_metadata.assign(w.entity.entity_type + 1, {});
    store.type_metadata[w.entity.entity_type] = controller_row();
    store.append_live_entity(actor());
    store.append_live_entity(chase_target_entity(TARGET, target_raw));
  }
  // The store's row of the walker's type: its own, with Sub-H.
  qel_game::entity_collision_state::EntityTypeRuntimeMetadata controller_row() const {
    qel_game::entity_collision_state::EntityTypeRuntimeMetadata row = w.metadata;
    row.topology.known_value()->sub_h = true;
    return row;
  }
  qel_game::entity::Entity& chaser() { return *store.find_entity(ID); }
  qel_game::entity::Entity& target() { return *store.find_entity(TARGET); }
  // The chase task's state, or null once it is gone.
  qel_game::ChaseTargetTaskState* chase() {
    using chasing_walker::ActorTaskRuntimeFamily;
    auto* state = chaser().actor_tasks.state_in_slot(chasing_walker::ActorTaskSlot::Primary);
    return state != nullptr ? const_cast<qel_game::ChaseTargetTaskState*>(
                                  state->get_if<ActorTaskRuntimeFamily::ChaseTarget>())
                            : nullptr;
  }
  qel_game::actor_task_owner::ActorTaskId chase_id() {
    return *chaser().actor_tasks.task_in_slot(chasing_walker::ActorTaskSlot::Primary);
  }
};

}  // namespace testkit
