/*
 * Searches for a target and chases it for a type-43 or type-35 actor, and reports failures as a
 * Type43Block. acquire works while the active style is the acquiring one, and its success must
 * leave the actor in the pursuing graph that tick_primary demands. tick_primary then hands the
 * shared chase driver a callback, chase_step, which checks the target, moves the actor and goes on
 * to the controller only when the actor is near. The stages share the manager and find the actor
 * in it by id.
 */
#include "qel_game/families/native_type43/search.hpp"

#include <variant>

#include <fmt/format.h>

#include "qel_game/actors/wrapped_axis_range.hpp"
#include "qel_game/families/common/chase_target/live_primary.hpp"
#include "qel_game/families/common/search_attack_live.hpp"
#include "qel_game/families/intro2_type10/search.hpp"
#include "qel_game/families/native_type43/live.hpp"

namespace qel_game::native_type43::search {

namespace {

using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;
using chase_target::ChaseTargetCallbackResult;
using chase_target::ChaseTargetIdentity;
using wander_near_location::RawPositionWords;
using wander_near_location::WanderNearPrivateState;
using ChaseError = chase_target::live_primary::ChaseTargetLivePrimaryError<Type43Block>;
namespace live_primary = chase_target::live_primary;

// Folds the driver's error variant into one block: a block passes through unchanged, an unresolved
// value keeps its message, and whatever else the variant holds is reported as an allocation block.
Type43Block chase_block(const ChaseError& error) {
  if (const auto* block = std::get_if<Type43Block>(&error)) return *block;
  if (const auto* unresolved = std::get_if<live_primary::ChaseUnresolved>(&error)) {
    return Type43Block::runtime(unresolved->message);
  }
  return Type43Block::allocation();
}

// An empty slot gives a null wrapper and so false. The task must also be alive, hold a state and
// not be inside its callback, so a running task is not entered a second time.
bool visitable(const Entity& e, ActorTaskSlot slot) {
  const auto id = e.actor_tasks.task_in_slot(slot);
  const auto* wrapper = id ? e.actor_tasks.wrappers().find(*id) : nullptr;
  return wrapper != nullptr && wrapper->flags.alive && !wrapper->flags.in_callback && wrapper->state;
}

// 0 stands for a context that is unknown or empty, NO_STYLE_FRAME for one without an audited
// style, so callers compare a single number and need no null checks of their own.
std::uint32_t style_frame(const Entity& e) {
  const auto* known = e.behavior_context.known_value();
  if (known == nullptr || !known->has_value()) return 0;
  const entity_behavior::BehaviorStyle* style = (*known)->active_style.audited();
  return style != nullptr ? style->frame_address : NO_STYLE_FRAME;
}

// The chase step on the copy `route` of the task's route.
std::expected<ChaseTargetCallbackResult, ChaseError> chase_step(EntityManager& manager, std::uint32_t id,
                                                                WanderNearPrivateState& route,
                                                                std::uint32_t elapsed_micros,
                                                                qel_formats::world_random::WorldRandom& random) {
  const auto ended = [](ChaseTargetIdentity identity) { return ChaseTargetCallbackResult::tag(identity); };
  // 1. to 5. The target, while it is one.
  const std::uint32_t target_id = route.tracked_entity_handle;
  if (target_id == 0) return ended(ChaseTargetIdentity::InvalidTarget);
  // Taken before the mover runs, so the distance test below uses positions from before this step's
  // move.
  const auto seen = live_primary::target_snapshot(manager, target_id);
  if (!seen) return std::unexpected(ChaseError{seen.error()});
  if (chase_target::target_position_tag(seen->target_position) != chase_target::target_tag::USABLE) {
    return ended(ChaseTargetIdentity::InvalidTarget);
  }
  // 6. and 7. The actor, and whether it is near on every axis.
  Entity* e = manager.find_entity(id);
  if (e == nullptr) return std::unexpected(ChaseError{Type43Block::allocation()});
  const auto* axis = e->actor_common_axis.known_value();
  if (axis == nullptr) return std::unexpected(ChaseError{live_primary::ChaseUnresolved{live_primary::CHASE_ACTOR_AXIS}});
  const auto range = static_cast<std::uint32_t>(axis->strict_axis_limit_raw);
  const RawPositionWords at = wander_near_location::unpack_position_words(e->position_raw());
  bool near = true;
  // A limit of 0 switches the distance test off and leaves the actor near.
  if (range != 0) {
    for (std::size_t i = 0; i < 3; ++i) {
      // Each axis is tested by itself on 16-bit words, so near is a box and not a sphere. The
      // limit is strict: with 512, a distance of 511 on all three axes is near, while 512 on one
      // of them is not.
      if (wrapped_axis_range::wrapped_axis_distance(static_cast<std::uint16_t>(at[i]),
                                                    static_cast<std::uint16_t>(seen->position_raw[i])) >= range) {
        near = false;
      }
    }
  }
  // 8. to 10. The mover frame after the target.
  const auto moved = live::mover_frame(*e, elapsed_micros, route, target_id, &manager, random);
  if (!moved) return std::unexpected(ChaseError{Type43Block::of_mover(moved.error())});
  // 11. The end.
  if (!*moved) return ended(near ? ChaseTargetIdentity::InRangeZeroMover : ChaseTargetIdentity::OutOfRange);
  // The controller is reached only by an actor that was near and whose mover returned true.
  if (!near) return ended(ChaseTargetIdentity::OutOfRange);
  auto controlled = live_primary::apply_post_mover_controller(manager, id, e->entity_type, target_id, route);
  if (!controlled) return std::unexpected(live_primary::chase_error<Type43Block>(controlled.error()));
  return *controlled;
}

}  // namespace

bool pursuing_graph_authenticates(const Entity& e) {
  // This test has to precede the double dereference below: a match with the pursuing frame is what
  // shows that the context is known and filled.
  if (!allocation_authenticates(e) || style_frame(e) != PURSUING_FRAME) return false;
  return intro2_type10::search::holds_pursuit_tasks(e, **e.behavior_context.known_value());
}

std::expected<bool, Type43Block> tick_primary(EntityManager& manager, std::uint32_t id, const EntityTypeRuntimeMetadata&,
                                              std::uint32_t elapsed_micros, bool,
                                              qel_formats::world_random::WorldRandom& random,
                                              std::vector<std::string>* verbose_lines) {
  const Entity* found = manager.find_entity(id);
  if (found == nullptr || !pursuing_graph_authenticates(*found)) return std::unexpected(Type43Block::graph());
  const auto* primary = found->actor_task_state(ActorTaskSlot::Primary);
  if (primary == nullptr || primary->family() != ActorTaskRuntimeFamily::ChaseTarget ||
      !visitable(*found, ActorTaskSlot::Primary)) {
    return std::unexpected(Type43Block::graph());
  }
  // The callback works on the route and store the driver passes in; elapsed time and the random
  // state come from this call.
  const auto ticked = live_primary::tick_chase_target_live_primary<Type43Block>(
      manager, id, elapsed_micros,
      [&](WanderNearPrivateState& route, EntityManager& store) {
        return chase_step(store, id, route, elapsed_micros, random);
      },
      verbose_lines);
  if (!ticked) return std::unexpected(chase_block(ticked.error()));
  // A task the driver did not visit asks for nothing and is no error. Otherwise any request,
  // whatever it holds, means reselect.
  if (!ticked->visited) return false;
  return ticked->request.has_value();
}

std::expected<bool, Type43Block> acquire(EntityManager& manager, std::uint32_t id, world_fx::WorldFx& world) {
  using Live = search_attack_live::SearchAttackLiveAcquisitionOutcome::Kind;
  const Entity* found = manager.find_entity(id);
  if (found == nullptr || !allocation_authenticates(*found)) return std::unexpected(Type43Block::allocation());
  if (style_frame(*found) != ACQUIRING_FRAME) return std::unexpected(Type43Block::graph());
  const auto outcome = search_attack_live::apply_search_attack_acquisition_live(manager, id, world, true);
  if (outcome.kind == Live::NotApplicable) return std::unexpected(Type43Block::graph());
  if (outcome.kind == Live::Blocked) {
    // A block that carries no reason is reported as code 0.
    return std::unexpected(Type43Block::acquisition(fmt::format("{}", outcome.reason ? outcome.reason->code() : 0)));
  }
  // A search that ends without an accepted target is an ordinary false, not an error.
  if (outcome.result.kind != search_attack::TargetAcquisitionCallbackResult::Kind::TaggedTargetAccepted) return false;
  // The acquisition worked on the manager, so the actor is looked up anew. It must now pass the
  // same check tick_primary begins with; an accepted target without its pursuing tasks is
  // therefore an error.
  const Entity* pursuing = manager.find_entity(id);
  if (pursuing == nullptr || !pursuing_graph_authenticates(*pursuing)) {
    return std::unexpected(Type43Block::behavior("ADE0 task publication"));
  }
  return true;
}

}  // namespace qel_game::native_type43::search
