/*
 * Decides whether an actor's tasks form a pursuit of one target, and runs the chase step that
 * moves the actor towards it. A primary tick enters through tick_primary_with, which hands
 * tick_chase_over a callback into chase_mover_step_with. That step reads the target, judges range,
 * moves the actor and, when in range and moved, runs the post-mover controller. Its errors are
 * turned into blocks by chase_block, and chase_tick_answer reduces a finished tick to a yes, a no
 * or a block.
 */
#include "qel_game/families/common/native_ground_actor/search.hpp"

#include <string>
#include <vector>

#include "qel_core/overloaded.hpp"
#include "qel_core/say.hpp"
#include "qel_game/actors/entity_manager.hpp"

namespace qel_game::native_ground_actor::search {

namespace {

namespace clp = chase_target::live_primary;
using chase_target::ChaseTargetIdentity;

// The target as the mover's prelude reads it: found, with its state word,
// position and velocity.
mover::TrackedTargetSnapshot tracked_chase_target(const clp::ChaseTargetSnapshot& snapshot) {
  // FOUND is unconditional because the step builds this only after target_snapshot has succeeded.
  // The known mask travels in status_flags, beside the value it belongs to.
  return {.present = mover::TrackedTargetSnapshot::FOUND,
          .state_flags = snapshot.state_word.value,
          .status_flags = snapshot.state_word.known_mask,
          .position_raw = snapshot.position_raw,
          .velocity_raw = snapshot.velocity_raw};
}

}  // namespace

// True only when the context is at one of the two pursuit frames, the primary chase and the
// tertiary aim both track the context's target, and the secondary slot has no state. With a
// context target of 7, a chase on 7 and an aim on 9 give false.
bool pursuing_graph_holds(const entity::Entity& actor) {
  using F = actor_task_dispatcher::ActorTaskRuntimeFamily;
  using actor_task_owner::ActorTaskSlot;
  const entity_behavior::BehaviorContextRuntime* context = behavior_context_of(actor);
  if (context == nullptr) return false;
  const std::uint32_t address = frame_address_of(*context);
  if (address != GUARD_PURSUIT_FRAME_ADDRESS && address != SEARCH_PURSUIT_FRAME_ADDRESS) return false;
  // Two layers can be empty: a null pointer means the field is not known, and an empty optional
  // means it is known to hold no handle. Both must be ruled out before the double dereference
  // below.
  const auto* handle = context->target_handle_at_0x08.known_value();
  if (handle == nullptr || !handle->has_value()) return false;
  const std::uint32_t target = **handle;

  // The chase is looked at whatever its wrapper's flags say.
  const auto primary = actor.actor_tasks.task_in_slot(ActorTaskSlot::Primary);
  if (!primary) return false;
  const auto* chase_wrapper = actor.actor_tasks.wrappers().find(*primary);
  if (chase_wrapper == nullptr || !chase_wrapper->state) return false;
  const auto* chase = chase_wrapper->state->get_if<F::ChaseTarget>();
  if (chase == nullptr || chase->private_state.tracked_entity_handle != target) return false;

  const auto* tertiary = actor.actor_task_state(ActorTaskSlot::Tertiary);
  const auto* aim = tertiary != nullptr ? tertiary->get_if<F::AimAndFire>() : nullptr;
  if (aim == nullptr || aim->private_state.mover_prefix.tracked_entity_handle != target) return false;
  return actor.actor_task_state(ActorTaskSlot::Secondary) == nullptr;
}

bool chase_axis_in_range(std::int32_t limit, const wander_near_location::RawPositionWords& actor,
                         const wander_near_location::RawPositionWords& target) {
  // Compared signed: a limit of 2^31 or more, read as a negative number,
  // puts every target out of range.
  if (limit < 0) return false;
  // The limit is non-negative here, so the cast keeps its value. Without the test above, -1 would
  // become a limit of 4294967295.
  return chase_target::chase_in_range(static_cast<std::uint32_t>(limit), actor, target);
}

// A bad target is an ordinary result, InvalidTarget, while unresolved state, a missing actor or a
// failed move is an error. Every check before the move returns with the actor not yet moved.
ChaseStepResult chase_mover_step_with(const mover::GroundMoverProfile& profile,
                                      wander_near_location::WanderNearPrivateState& private_state,
                                      entity::EntityManager& manager, std::uint32_t actor_id,
                                      const mover::NativeGroundMoverInput& input, world_fx::WorldFx& world_fx,
                                      std::uint32_t entity_type, ChaseMover move) {
  using Error = ChaseTargetLivePrimaryError;
  const std::uint32_t target_id = private_state.tracked_entity_handle;
  if (target_id == 0) return ChaseTargetCallbackResult::tag(ChaseTargetIdentity::InvalidTarget);
  const std::expected<clp::ChaseTargetSnapshot, clp::ChaseUnresolved> snapshot =
      clp::target_snapshot(manager, target_id);
  if (!snapshot) return std::unexpected(Error{snapshot.error()});
  if (chase_target::target_position_tag(snapshot->target_position) != chase_target::target_tag::USABLE) {
    return ChaseTargetCallbackResult::tag(ChaseTargetIdentity::InvalidTarget);
  }
  entity::Entity* actor = manager.find_entity(actor_id);
  if (actor == nullptr) return std::unexpected(Error{clp::ChaseActorMissing{}});
  const auto* axis = actor->actor_common_axis.known_value();
  if (axis == nullptr) return std::unexpected(Error{clp::ChaseUnresolved{clp::CHASE_ACTOR_AXIS}});

  // Judged on where the creature stands before it moves; it moves either way.
  const bool in_range =
      chase_axis_in_range(axis->strict_axis_limit_raw, wander_near_location::unpack_position_words(actor->position_raw()),
                          snapshot->position_raw);
  const mover::GroundMoverResult moved =
      move(profile, *actor, world_fx, input, private_state, tracked_chase_target(*snapshot));
  // The order of these tests sets precedence: a mover error hides the range result, and OutOfRange
  // is reported even when the mover also returned false.
  if (!moved) return std::unexpected(Error{moved.error()});
  if (!in_range) return ChaseTargetCallbackResult::tag(ChaseTargetIdentity::OutOfRange);
  if (!*moved) return ChaseTargetCallbackResult::tag(ChaseTargetIdentity::InRangeZeroMover);
  auto controlled = clp::apply_post_mover_controller(manager, actor_id, entity_type, target_id, private_state);
  if (!controlled) return std::unexpected(clp::chase_error<NativeGroundActorBlock>(controlled.error()));
  return *controlled;
}

// There is no catch-all handler, so a new error alternative has to be given its own block here.
NativeGroundActorBlock chase_block(const ChaseTargetLivePrimaryError& error) {
  return std::visit(qel_core::Overloaded{
                        [](const NativeGroundActorBlock& block) { return block; },
                        [](const clp::ChaseActorMissing&) { return NativeGroundActorBlock::allocation(); },
                        [](const clp::ChaseUnresolved& u) { return NativeGroundActorBlock::runtime(u.message); },
                    },
                    error);
}

namespace detail {

// Dropped stops are logged first, so they are reported even when the tick failed. A visited tick
// without a request answers false, which is still a success; an unvisited one is a graph block.
live::PrimaryStepResult chase_tick_answer(const ChaseTick& ticked, std::span<const std::string> dropped_stops) {
  for (const std::string& line : dropped_stops) qel_core::say_verbose(line);
  if (!ticked) return std::unexpected(chase_block(ticked.error()));
  if (!ticked->visited) return std::unexpected(NativeGroundActorBlock::graph());
  return ticked->request.has_value();
}

}  // namespace detail

live::PrimaryStepResult tick_primary_with(const mover::GroundMoverProfile& profile, entity::EntityManager& manager,
                                          std::uint32_t actor_id, const NativeGroundStepInput& input,
                                          world_fx::WorldFx& world_fx) {
  // Converted once, outside the callback, which captures it by reference.
  const mover::NativeGroundMoverInput moving = live::mover_input(input);
  return detail::tick_chase_over(
      profile, manager, actor_id, input.step_micros,
      [&](wander_near_location::WanderNearPrivateState& private_state, entity::EntityManager& store,
          std::uint32_t entity_type) {
        return chase_mover_step_with(profile, private_state, store, actor_id, moving, world_fx, entity_type);
      });
}

}  // namespace qel_game::native_ground_actor::search
