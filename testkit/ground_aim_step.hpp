#pragma once

// One step of a ground shooter's gun as its aim tick runs it: the actor's
// aim visit opened on its Tertiary task, its gun fitted for the member's
// profile, the member's emitter words (with the firing sound the request
// carries), a frame as long as the shot period and a cadence that lets
// exactly one shot through. Header only.

#include <cstdint>

#include "qel_game/actors/entity.hpp"
#include "qel_game/families/common/emitter_descriptor.hpp"
#include "qel_game/families/common/ground_family_aim.hpp"
#include "qel_game/families/common/intro2_native_ballistic_aim.hpp"
#include "qel_game/families/common/native_aim_and_fire_step.hpp"
#include "qel_game/families/common/task_callback.hpp"

namespace testkit {

inline qel_game::native_aim_and_fire_step::AimAndFireStepInput opened_ground_aim_step(
    qel_game::entity::Entity& actor, const qel_game::ground_family_aim::GroundAimMember& member,
    std::uint32_t target_id, std::uint16_t firing_sound) {
  namespace afs = qel_game::native_aim_and_fire_step;
  using qel_game::actor_task_owner::ActorTaskSlot;
  const auto descriptor =
      qel_game::intro2_native_ballistic_aim::native_ballistic_profile(member.profile).descriptor.descriptor();
  actor.native_aim = qel_game::native_aim_runtime::NativeAimRuntime{{}, 1, descriptor, member.profile};
  *member.row.cadence_word(actor) = 1;
  const qel_game::actor_task_owner::ActorTaskId task = *actor.actor_tasks.task_in_slot(ActorTaskSlot::Tertiary);
  const auto opened = qel_game::task_callback::open_exact_task_visit<
      qel_game::actor_task_dispatcher::ActorTaskRuntimeFamily::AimAndFire>(actor.actor_tasks, ActorTaskSlot::Tertiary,
                                                                           task, [](auto&) {});
  afs::AimAndFireStepInput input;
  input.actor_id = actor.id;
  input.target_id = target_id;
  input.lease = {ActorTaskSlot::Tertiary, task};
  input.parent_id = 1;
  input.child_id = 2;
  if (opened) input.state = opened->private_state;
  input.descriptor = descriptor;
  input.elapsed_us = qel_game::emitter_descriptor::EmitterFields::from(descriptor).cadence;
  input.position_raw = actor.position_raw() & 0xFFFF'FFFF'FFFFull;
  input.words = {0, member.row.method, 0, firing_sound, 1};
  input.source_token = afs::transaction_token(1, member.row.source_tag, member.row.source_tag, actor.id);
  input.target_token = afs::transaction_token(2, member.row.target_tag, member.row.target_tag + 1, target_id);
  return input;
}

}  // namespace testkit
