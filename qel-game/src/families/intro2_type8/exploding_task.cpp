/*
 * Rewrites an entity in a fixed order: Secondary and Tertiary tasks are retired first, then the
 * animation and state flags are reset, then propulsion is set, and the new Primary task goes in
 * last. Publishing tests Sub-A only after its first writes, so a caller that needs the entity
 * untouched on a refusal calls exploding_task_ready beforehand, which makes the same three checks
 * and writes nothing.
 */
#include "qel_game/families/intro2_type8/exploding_task.hpp"

#include "qel_game/scheduler/task_states/shared_retarget_task_state.hpp"

namespace qel_game::intro2_type8 {

namespace {

using actor_task_dispatcher::ActorTaskRuntime;
using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;

constexpr std::uint32_t LINK_BIT = 0x8000u;
// The owner code recognises an exploding worker by a lifetime of exactly 1000, so the two values
// must change together.
constexpr std::uint32_t EXPLODING_MILLIS = 1000;

bool has_sub_i(const entity::Entity& e) {
  // Two levels are tested, that the field is known and that it holds a runtime, because publishing
  // dereferences both.
  const auto* known = e.actor_animation_runtime.known_value();
  return known != nullptr && known->has_value();
}

bool has_sub_a(const entity::Entity& e) {
  const auto* known = e.propulsion_runtime.known_value();
  return known != nullptr && known->has_value();
}

}  // namespace

std::expected<void, std::string_view> exploding_task_ready(const entity::Entity& e, bool sub_a_descriptor) {
  if (!has_sub_i(e)) return std::unexpected("Sub-I");
  if (!has_sub_a(e)) return std::unexpected("Sub-A");
  if (!sub_a_descriptor) return std::unexpected("Sub-A descriptor");
  return {};
}

std::expected<void, std::string_view> publish_exploding_task(entity::Entity& e, bool sub_a_descriptor,
                                                             world_fx::WorldFx& world_fx) {
  if (!has_sub_i(e)) return std::unexpected("Sub-I");
  actor_animation::ActorAnimationController& animation = **e.actor_animation_runtime.known_value();
  // Passed to every retirement below, but only a retired attention cue resets the animation; other
  // families leave it alone.
  const auto unlink = [&](const ActorTaskRuntime& retired) {
    if (retired.family() != ActorTaskRuntimeFamily::AttractAttentionCue) return;
    animation.linked_handle.reset();
    animation.forced_stop = 0;
    animation.phase = 0;
  };
  e.actor_tasks.clear_slot_with_retirement(ActorTaskSlot::Secondary, unlink);
  e.actor_tasks.clear_slot_with_retirement(ActorTaskSlot::Tertiary, unlink);
  // The animation shows the explosion from its first frame.
  animation.linked_handle.reset();
  animation.special_mode = 1;
  animation.phase = 0;
  // The old mask is kept so that bits not known before drop to zero. With mask 0x4000 and value
  // 0xC001, the mask becomes 0xC000 and the value 0x4000: the link bit is now known and clear.
  const std::uint32_t known = e.state_flags.known_mask;
  e.state_flags.known_mask = known | LINK_BIT;
  e.state_flags.value = e.state_flags.value & known & ~LINK_BIT;
  if (!has_sub_a(e)) return std::unexpected("Sub-A");
  if (!sub_a_descriptor) return std::unexpected("Sub-A descriptor");
  (void)world_fx.random.next();
  entity::SubAPropulsionRuntime& sub_a = **e.propulsion_runtime.known_value();
  sub_a.target_speed_raw = entity_collision_state::RetailRuntimeValue<std::int32_t>::known(1);
  sub_a.direction_multiplier = 1.0f;
  SharedRetargetTaskState retarget;
  retarget.private_state.tracked_entity_handle = 0;
  retarget.private_state.direction = 1;
  retarget.private_state.reversal_timer_ms = 0;
  // The target is the entity's own present position and the tracked handle is 0, so the task
  // follows no other entity.
  retarget.private_state.target_position_raw = wander_near_location::unpack_position_words(e.position_raw());
  retarget.elapsed_ms = 0;
  retarget.lifetime_ms = EXPLODING_MILLIS;
  e.actor_tasks.replace_prepared_with_retirement(ActorTaskSlot::Primary,
                                                 ActorTaskRuntime::make<ActorTaskRuntimeFamily::SharedRetarget>(retarget),
                                                 unlink);
  return {};
}

}  // namespace qel_game::intro2_type8
