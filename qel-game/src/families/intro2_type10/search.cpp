/*
 * Runs one frame of an airborne actor's hunt: either the search for a target or the chase of one
 * already taken. The search step requires the searching style, lets the live acquisition work on
 * the entity manager, and succeeds only if the pursuit tasks stand afterwards. The chase step
 * requires that same pursuing graph first, then visits the primary task and flies the actor
 * through the frame's mover. The two steps share no state but what the manager holds, chiefly the
 * target handle that the behaviour and both pursuit tasks must agree on. Both take their family
 * checks as function pointers, so another family can run the same steps.
 */
#include "qel_game/families/intro2_type10/search.hpp"

#include <optional>
#include <variant>

#include "qel_game/actors/wrapped_axis_range.hpp"
#include "qel_game/families/common/chase_target/live_primary.hpp"
#include "qel_game/families/common/search_attack_live.hpp"
#include "qel_game/families/intro2_type10/identity.hpp"
#include "qel_game/families/intro2_type10/mover.hpp"

namespace qel_game::intro2_type10::search {

namespace {

using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;
using chase_target::ChaseTargetCallbackResult;
using chase_target::ChaseTargetIdentity;
using Kind = Intro2Type10Block::Kind;
using mover::RawPositionWords;
using mover::WanderNearPrivateState;
using ChaseError = chase_target::live_primary::ChaseTargetLivePrimaryError<Intro2Type10Block>;

const actor_task_dispatcher::ActorTaskRuntime* s10_state(const entity::Entity& e, ActorTaskSlot slot) {
  return e.actor_task_state(slot);
}

// The wrapper in `slot` can be visited: alive, idle and holding a state.
bool s10_visitable(const entity::Entity& e, ActorTaskSlot slot) {
  const auto id = e.actor_tasks.task_in_slot(slot);
  const auto* wrapper = id ? e.actor_tasks.wrappers().find(*id) : nullptr;
  // A wrapper flagged as inside a callback does not count as visitable, and tick_primary_with then
  // blocks before it starts a visit.
  return wrapper != nullptr && wrapper->flags.alive && !wrapper->flags.in_callback && wrapper->state;
}

// A block raised by the mover passes through unchanged, and an unresolved chase keeps its message
// as a runtime block. Whatever else the chase reports, such as a missing actor, becomes an
// Allocation block.
Intro2Type10Block s10_block(const ChaseError& error) {
  if (const auto* block = std::get_if<Intro2Type10Block>(&error)) return *block;
  if (const auto* unresolved = std::get_if<chase_target::live_primary::ChaseUnresolved>(&error)) {
    return Intro2Type10Block::runtime(unresolved->message);
  }
  return Intro2Type10Block::of(Kind::Allocation);
}

// The search record of an airborne actor, of either kind; none for another.
const Type10SearchRecord* s10_search_record(const entity::Entity& e) {
  // The pointer leads into the entity's own body, so it is good only while that body stays in
  // place. Null makes s10_chase report the actor as missing.
  if (e.type10_body) return &e.type10_body->search;
  if (e.type57_body) return &e.type57_body->search;
  return nullptr;
}

// The chase step on the copy `state` of the task's private state.
std::expected<ChaseTargetCallbackResult, ChaseError> s10_chase(entity::EntityManager& manager, std::uint32_t id,
                                                               WanderNearPrivateState& state,
                                                               const Intro2Type10FrameContext& frame,
                                                               WorldRandom& random) {
  namespace live_primary = chase_target::live_primary;
  // An ended chase is an ordinary result carrying a tag; std::unexpected is kept for a frame that
  // could not be carried through.
  const auto ended = [](ChaseTargetIdentity identity) { return ChaseTargetCallbackResult::tag(identity); };
  // 1. and 2. The target, while it is one.
  const std::uint32_t target_id = state.tracked_entity_handle;
  // Handle 0 means no target. The target is judged before the actor, so a lost target ends the
  // chase before the actor's own record is looked at.
  if (target_id == 0 || manager.entities().empty()) return ended(ChaseTargetIdentity::InvalidTarget);
  const auto seen = live_primary::target_snapshot(manager, target_id);
  if (!seen) return std::unexpected(ChaseError{seen.error()});
  if (chase_target::target_position_tag(seen->target_position) != chase_target::target_tag::USABLE) {
    return ended(ChaseTargetIdentity::InvalidTarget);
  }
  // 4. The actor, not held to an axis.
  entity::Entity* e = manager.find_entity(id);
  const Type10SearchRecord* held = e != nullptr ? s10_search_record(*e) : nullptr;
  // A record can be held only if the entity was found, so this one test also covers the uses of
  // `e` below.
  if (held == nullptr) return std::unexpected(ChaseError{live_primary::ChaseActorMissing{}});
  const Type10SearchRecord& record = *held;
  if (record.axis_flag != 0) {
    return std::unexpected(ChaseError{live_primary::ChaseUnresolved{live_primary::CHASE_ACTOR_AXIS}});
  }
  // 5. Within the search range on every axis (a range of 0 reaches everywhere).
  const RawPositionWords at = wander_near_location::unpack_position_words(e->position_raw());
  // Measured before the mover flies, so it describes where the frame began. Each axis is tested
  // alone and the limit itself is outside: with a range of 1000, a target 999 away on all three
  // axes is in range, while 1000 on a single axis is not.
  bool in_range = true;
  if (record.range != 0) {
    for (std::size_t axis = 0; axis < 3; ++axis) {
      if (wrapped_axis_range::wrapped_axis_distance(static_cast<std::uint16_t>(at[axis]),
                                                    static_cast<std::uint16_t>(seen->position_raw[axis])) >=
          record.range) {
        in_range = false;
      }
    }
  }
  // 6. The flight after the target.
  const mover::ChaseTarget chased{seen->state_word, seen->position_raw, seen->velocity_raw};
  // The actor flies even when the target is out of range; the range only decides how the result is
  // tagged afterwards.
  const Type10Step<bool> moved = mover::fly(*e, frame, state, chased, random);
  if (!moved) return std::unexpected(ChaseError{moved.error()});
  // 7. Closing in, or the chase's end.
  if (*moved && in_range) {
    // The controller runs only while the mover is under way and the target was in range.
    auto controlled = live_primary::apply_post_mover_controller(manager, id, e->entity_type, target_id, state);
    if (!controlled) return std::unexpected(live_primary::chase_error<Intro2Type10Block>(controlled.error()));
    return *controlled;
  }
  // Out of range wins over a finished mover: with both true the tag is OutOfRange, and
  // InRangeZeroMover is left for a mover that completed within range.
  return ended(in_range ? ChaseTargetIdentity::InRangeZeroMover : ChaseTargetIdentity::OutOfRange);
}

}  // namespace

bool pursuing_graph_authenticates(const entity::Entity& e) {
  // 1. to 3. A live family actor with its behaviour, in one of the pursuing styles.
  const AuthenticatedBehavior behavior = authenticated_behavior(e);
  // The context is tested first because it is dereferenced below.
  if (behavior.context == nullptr ||
      (behavior.style_frame != PURSUING_STYLE && behavior.style_frame != PURSUING_STYLE_ALTERNATE)) {
    return false;
  }
  // 4. to 7. Chase and aim on the behaviour's target, no acquisition.
  return holds_pursuit_tasks(e, *behavior.context);
}

bool holds_pursuit_tasks(const entity::Entity& e, const entity_behavior::BehaviorContextRuntime& context) {
  // Two layers can be empty here: a null pointer means the handle is unresolved, an empty optional
  // means it is known that there is no target. Neither can be a pursuit.
  const std::optional<std::uint32_t>* handle = context.target_handle_at_0x08.known_value();
  if (handle == nullptr || !handle->has_value()) return false;
  const std::uint32_t* target = &**handle;
  const auto primary_id = e.actor_tasks.task_in_slot(ActorTaskSlot::Primary);
  const auto* primary_wrapper = primary_id ? e.actor_tasks.wrappers().find(*primary_id) : nullptr;
  const auto* chase = primary_wrapper != nullptr && primary_wrapper->state
                          ? primary_wrapper->state->get_if<ActorTaskRuntimeFamily::ChaseTarget>()
                          : nullptr;
  // Holding a chase is not enough: one still following another handle than the behaviour's fails
  // the graph.
  if (chase == nullptr || chase->private_state.tracked_entity_handle != *target) return false;
  const auto* tertiary = s10_state(e, ActorTaskSlot::Tertiary);
  const auto* aim = tertiary != nullptr ? tertiary->get_if<ActorTaskRuntimeFamily::AimAndFire>() : nullptr;
  if (aim == nullptr || aim->private_state.mover_prefix.tracked_entity_handle != *target) return false;
  // The search for a target belongs to the secondary slot, so a state left there fails the graph
  // even when both handles match.
  return s10_state(e, ActorTaskSlot::Secondary) == nullptr;
}

Type10Step<bool> tick_primary(entity::EntityManager& manager, std::uint32_t id, const Intro2Type10FrameContext& frame,
                              WorldRandom& random) {
  return tick_primary_with(&pursuing_graph_authenticates, manager, id, frame, random);
}

Type10Step<bool> tick_primary_with(bool (*pursuing)(const entity::Entity&), entity::EntityManager& manager,
                                   std::uint32_t id, const Intro2Type10FrameContext& frame, WorldRandom& random) {
  // 1. The actor in its pursuing graph.
  const entity::Entity* found = manager.find_entity(id);
  if (found == nullptr || !pursuing(*found)) {
    return std::unexpected(Intro2Type10Block::of(Kind::Graph));
  }
  // 2. Its chase, ready to be visited.
  const auto* primary = s10_state(*found, ActorTaskSlot::Primary);
  // Tested here as well because `pursuing` is supplied by the caller and need not have proved the
  // primary task's family or its readiness.
  if (primary == nullptr || primary->family() != ActorTaskRuntimeFamily::ChaseTarget ||
      !s10_visitable(*found, ActorTaskSlot::Primary)) {
    return std::unexpected(Intro2Type10Block::of(Kind::Graph));
  }
  // 3. to 6. The visit, the lifetime and the chase step under the unwind guard.
  const auto ticked = chase_target::live_primary::tick_chase_target_live_primary<Intro2Type10Block>(
      manager, id, frame.callback_elapsed_micros,
      [&](WanderNearPrivateState& state, entity::EntityManager& store) { return s10_chase(store, id, state, frame, random); });
  // Only failures leave here; an end tag from s10_chase is a success and goes on to the tests
  // below.
  if (!ticked) return std::unexpected(s10_block(ticked.error()));
  // A chase retired or left during its step ends the frame's chase.
  if (!ticked->visited) return std::unexpected(Intro2Type10Block::of(Kind::Graph));
  // 7. Reselect when the chase ended or outlived its 5000 ms.
  return ticked->request.has_value();
}

Type10Step<bool> acquire(entity::EntityManager& manager, std::uint32_t id, world_fx::WorldFx& world) {
  // Lambdas without captures convert to plain function pointers, which lets the table be a
  // compile-time constant.
  static constexpr SearcherChecks TYPE10_SEARCHER{
      .allocation_authenticates = [](const entity::Entity& e) {
        // The body is tested before it is dereferenced, so an actor without one simply fails the
        // check.
        return e.type10_body && intro2_type10_allocation_authenticates(e, *e.type10_body);
      },
      .style_frame = [](const entity::Entity& e) { return authenticated_behavior(e).style_frame; },
      .pursuing_graph_authenticates = &pursuing_graph_authenticates};
  return acquire_with(TYPE10_SEARCHER, manager, id, world);
}

// All three pointers in `checks` must be set, since they are called without a null test.
Type10Step<bool> acquire_with(const SearcherChecks& checks, entity::EntityManager& manager, std::uint32_t id,
                              world_fx::WorldFx& world) {
  using Live = search_attack_live::SearchAttackLiveAcquisitionOutcome::Kind;
  // 1. and 2. A live family actor in its searching style.
  const entity::Entity* found = manager.find_entity(id);
  if (found == nullptr || !checks.allocation_authenticates(*found)) {
    return std::unexpected(Intro2Type10Block::of(Kind::Allocation));
  }
  if (checks.style_frame(*found) != SEARCHING_STYLE) return std::unexpected(Intro2Type10Block::of(Kind::Graph));
  // 3. The search; a target found hands the actor to its pursuit.
  const auto outcome = search_attack_live::apply_search_attack_acquisition_live(manager, id, world, true);
  if (outcome.kind == Live::NotApplicable) return std::unexpected(Intro2Type10Block::of(Kind::Graph));
  if (outcome.kind == Live::Blocked) {
    // Code 0 also stands for a blocked search that gave no reason.
    return std::unexpected(Intro2Type10Block::with_code(Kind::Acquisition, outcome.reason ? outcome.reason->code() : 0));
  }
  // Finding no target is not a failure: the result is false and the pursuing graph is not checked.
  if (outcome.result.kind != search_attack::TargetAcquisitionCallbackResult::Kind::TaggedTargetAccepted) return false;
  // 4. The pursuit must stand now.
  const entity::Entity* pursuing = manager.find_entity(id);
  // Looked up again instead of reusing `found`, because the search has had the mutable manager in
  // between.
  if (pursuing == nullptr || !checks.pursuing_graph_authenticates(*pursuing)) {
    return std::unexpected(Intro2Type10Block::behavior("ADE0 task publication"));
  }
  return true;
}

}  // namespace qel_game::intro2_type10::search
