/*
 * Builds one actor that passes every live check, then spoils it in one way per case to see which
 * check answers. A second test stages the end of such an actor and looks at its style, flags and
 * tasks. The fixture keeps the id of the task it put into Primary, because the validation compares
 * the slot with that id.
 */
#include "qel_game/families/common/common_dying_live.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "qel_game/actors/entity_behavior.hpp"
#include "qel_game/scheduler/task_states/common_dying_task_state.hpp"

namespace qel_game::common_dying_live::common_dying_live_test {

using actor_task_dispatcher::ActorTaskRuntime;
using actor_task_dispatcher::ActorTaskRuntimeFamily;
using entity::Entity;

// Variant 0 gives the dying style that the checks accept; variant 1 serves as a wrong style. The
// 72 is the style record size, 0x48, that the staging divides by as well.
entity_behavior::BehaviorContextRuntime class12_context(std::uint8_t variant) {
  const auto* program = entity_behavior::audited_behavior_program(12);
  const auto* style = entity_behavior::audited_behavior_style(12, variant);
  const std::uint32_t index = (style->frame_address - program->style_table_base_address) / 72;
  return *entity_behavior::BehaviorContextRuntime::named_audited(*program, index, {}, {}, {}, *style);
}

// A level-one type-17 actor in its common dying, as its owner expects it.
struct Dying {
  Entity e;
  ActorTaskId task = 0;
  // `live` and `shield_state` are not set here, so the valid case also relies on the entity's
  // defaults passing those two checks.
  Dying() {
    e.id = 31;
    e.entity_type = 17;
    e.creation_kind = 1;
    e.authored_spawn_index = 18;
    e.model_slots = {256, 256, 7, 7};
    e.active_model = 256;
    // The value comes first, then the known mask: bits 0 to 20 are known, which covers the dying
    // bits and the pending bit.
    e.state_flags = {0x4000, 0x1FFFFF};
    e.health_state = decltype(e.health_state)::known(0);
    e.behavior_context = decltype(e.behavior_context)::known(class12_context(0));
    task = e.actor_tasks.replace_prepared_with_retirement(
        ActorTaskSlot::Primary, ActorTaskRuntime::make<ActorTaskRuntimeFamily::CommonDying>(CommonDyingTaskState{}));
  }
  CommonDyingLiveCheck check(bool hold = false) const {
    CommonDyingLiveCheck out = CommonDyingLiveCheck::Valid;
    validate_live_entity(out, e, 18, task, hold);
    return out;
  }
};

TEST(CommonDyingLive, TheFirstFailingCheckIsTheAnswer) {
  EXPECT_EQ(Dying().check(), CommonDyingLiveCheck::Valid);
  using C = CommonDyingLiveCheck;
  // Most rows spoil a single field and leave the checks before it passing. The family row stores
  // the new task's id in `d.task`, or the answer would be PrimaryTask.
  const std::tuple<const char*, std::function<void(Dying&)>, C> cases[] = {
      {"not live", [](Dying& d) { d.e.live = 0; }, C::NotLive},
      {"spawn 21", [](Dying& d) { d.e.authored_spawn_index = 21; }, C::SpawnIndex},
      {"type 18", [](Dying& d) { d.e.entity_type = 18; }, C::EntityType},
      {"other model", [](Dying& d) { d.e.model_slots[1] = 255; }, C::Models},
      {"not dying", [](Dying& d) { d.e.state_flags.value = 0; }, C::DyingBits},
      {"dying model bit", [](Dying& d) { d.e.state_flags.value = 0x6000; }, C::DyingBits},
      {"health left", [](Dying& d) { d.e.health_state = decltype(d.e.health_state)::known(3); }, C::Health},
      {"buffer left", [](Dying& d) { d.e.shield_state = decltype(d.e.shield_state)::known(3); }, C::Health},
      {"another style",
       [](Dying& d) { d.e.behavior_context = decltype(d.e.behavior_context)::known(class12_context(1)); },
       C::BehaviorContext},
      {"already staged", [](Dying& d) { d.e.state_flags.value |= 0x100000; }, C::AlreadyStaged},
      {"both other slots occupied",
       [](Dying& d) {
         // Tertiary is filled first, yet Secondary is the answer: the order of the checks decides,
         // not the order of filling.
         d.e.actor_tasks.replace_prepared_with_retirement(ActorTaskSlot::Tertiary, {});
         d.e.actor_tasks.replace_prepared_with_retirement(ActorTaskSlot::Secondary, {});
       },
       C::SecondaryOccupied},
      {"another task", [](Dying& d) { d.task += 1; }, C::PrimaryTask},
      {"another family",
       [](Dying& d) { d.task = d.e.actor_tasks.replace_prepared_with_retirement(ActorTaskSlot::Primary, {}); },
       C::TaskFamily},
  };
  for (const auto& [what, spoil, expected] : cases) {
    // A fresh actor for each row keeps one row's damage out of the next.
    Dying d;
    spoil(d);
    EXPECT_EQ(debug_name(d.check()), debug_name(expected)) << what;
  }
  // The hold is an argument and not part of the entity, so it has no row in the table.
  EXPECT_EQ(Dying().check(true), C::Held);
}

TEST(CommonDyingLive, TheStagedEndRunsTheLiveStyleWithoutTasks) {
  Dying d;
  d.e.behavior_context = decltype(d.e.behavior_context)::known(class12_context(0));
  // With a second slot filled, the test also shows that more than Primary is cleared.
  d.e.actor_tasks.replace_prepared_with_retirement(ActorTaskSlot::Tertiary, {});
  stage_common_dying_terminal_transition(d.e);
  const auto& context = **d.e.behavior_context.known_value();
  EXPECT_EQ(context.active_style.audited()->frame_address, CLASS12_LIVE_STYLE_FRAME);
  EXPECT_EQ(d.e.state_flags.value & 0x170000u, 0x110000u);  // bits 16 and 20; 17 and 18 clear
  EXPECT_EQ(d.e.state_flags.known_mask & 0x170000u, 0x170000u);
  for (const ActorTaskSlot slot : actor_task_owner::ACTOR_TASK_SLOTS) {
    EXPECT_FALSE(d.e.actor_tasks.task_in_slot(slot));
  }
  // Empty slots alone would not prove this: the wrappers of both tasks have to be gone too.
  EXPECT_TRUE(d.e.actor_tasks.wrappers().empty());
}

}  // namespace qel_game::common_dying_live::common_dying_live_test
