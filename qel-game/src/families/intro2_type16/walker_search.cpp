#include "qel_game/families/intro2_type16/walker_search.hpp"

#include <string>
#include <vector>

#include "qel_core/overloaded.hpp"
#include "qel_core/say.hpp"
#include "qel_game/families/common/native_ground_actor/behavior.hpp"
#include "qel_game/families/common/search_attack_live.hpp"
#include "qel_game/families/intro2_type10/search.hpp"

namespace qel_game::intro2_type16::walker_search {

namespace {

namespace clp = chase_target::live_primary;
using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;
using chase_target::ChaseTargetCallbackResult;
using chase_target::ChaseTargetIdentity;

// The behaviour context when it is present, with its style's identity (0
// without a style).
const entity_behavior::BehaviorContextRuntime* present_context(const entity::Entity& e) {
  const auto* known = e.behavior_context.known_value();
  return known != nullptr && known->has_value() ? &**known : nullptr;
}
std::uint32_t style_identity(const entity_behavior::BehaviorContextRuntime& context) {
  const entity_behavior::BehaviorStyle* style = context.active_style.audited();
  return style != nullptr ? style->frame_address : 0;
}

WalkerFrameBlock block_of(const ChaseError& error) {
  return std::visit(qel_core::Overloaded{
                        [](const WalkerFrameBlock& block) { return block; },
                        [](const clp::ChaseActorMissing&) { return WalkerFrameBlock::allocation(); },
                        [](const clp::ChaseUnresolved& u) { return WalkerFrameBlock::runtime(u.message); },
                    },
                    error);
}

// The target as the mover's prelude reads it.
mover::TrackedTargetSnapshot followed(const clp::ChaseTargetSnapshot& target) {
  return {.present = mover::TrackedTargetSnapshot::FOUND,
          .state_flags = target.state_word.value,
          .status_flags = target.state_word.known_mask,
          .position_raw = target.position_raw,
          .velocity_raw = target.velocity_raw};
}

ChaseStep ended(ChaseTargetIdentity identity) { return ChaseTargetCallbackResult::tag(identity); }

}  // namespace

bool pursuing_graph_authenticates(const WalkerSearchRow& row, const entity::Entity& actor) {
  if (row.pursuing != nullptr) return row.pursuing(actor);
  // 1. to 3. The family's actor, its behaviour present, pursuing a target.
  if (!row.allocation(actor)) return false;
  const entity_behavior::BehaviorContextRuntime* context = present_context(actor);
  if (context == nullptr || style_identity(*context) != PURSUING_STYLE) return false;
  // 4. to 6. The chase and the aim on that target, nothing between them.
  return intro2_type10::search::holds_pursuit_tasks(actor, *context);
}

std::expected<bool, WalkerFrameBlock> acquire(const WalkerSearchRow& row, entity::EntityManager& manager,
                                              std::uint32_t id, world_fx::WorldFx& world) {
  using Live = search_attack_live::SearchAttackLiveAcquisitionOutcome::Kind;
  // 1. and 2. The family's actor in its searching style.
  const entity::Entity* found = manager.find_entity(id);
  if (found == nullptr || !row.allocation(*found)) return std::unexpected(WalkerFrameBlock::allocation());
  const entity_behavior::BehaviorContextRuntime* context = present_context(*found);
  if (context == nullptr || style_identity(*context) != SEARCHING_STYLE) {
    return std::unexpected(WalkerFrameBlock::graph());
  }
  // 3. The search, strict: every failed publication step is an error.
  const auto outcome = search_attack_live::apply_search_attack_acquisition_live(manager, id, world, true);
  if (outcome.kind == Live::NotApplicable) return std::unexpected(WalkerFrameBlock::graph());
  if (outcome.kind == Live::Blocked) {
    native_ground_actor::NativeGroundAcquisitionError error;
    if (outcome.reason) error = native_ground_actor::behavior::acquisition_error_of(*outcome.reason);
    return std::unexpected(WalkerFrameBlock{frame_block::Acquisition{error}});
  }
  if (outcome.result.kind != search_attack::TargetAcquisitionCallbackResult::Kind::TaggedTargetAccepted) return false;
  // A target taken: the pursuit must stand now.
  const entity::Entity* pursuing = manager.find_entity(id);
  if (pursuing == nullptr || !pursuing_graph_authenticates(row, *pursuing)) {
    return std::unexpected(WalkerFrameBlock{frame_block::Behavior{"ADE0 task publication"}});
  }
  return true;
}

ChaseStep chase_step(const WalkerSearchRow& row, wander_near_location::WanderNearPrivateState& state,
                     entity::EntityManager& manager, std::uint32_t id, const mover::WalkerFrameContext& frame,
                     qel_formats::world_random::WorldRandom& random) {
  // 1. to 3. The target, while it is one.
  const std::uint32_t target_id = state.tracked_entity_handle;
  const auto target = clp::usable_target(manager, target_id);
  if (!target) return std::unexpected(ChaseError{target.error()});
  if (!*target) return ended(ChaseTargetIdentity::InvalidTarget);
  // 4. The actor and its reach.
  entity::Entity* actor = manager.find_entity(id);
  if (actor == nullptr) return std::unexpected(ChaseError{clp::ChaseActorMissing{}});
  const auto* axis = actor->actor_common_axis.known_value();
  if (axis == nullptr) return std::unexpected(ChaseError{clp::ChaseUnresolved{clp::CHASE_ACTOR_AXIS}});
  // 5. In reach, judged where the actor stands before it moves.
  const bool in_range = chase_target::chase_in_range(static_cast<std::uint32_t>(axis->strict_axis_limit_raw),
                                                     wander_near_location::unpack_position_words(actor->position_raw()),
                                                     (*target)->position_raw);
  // 6. One frame of the family's mover after the target.
  const mover::WalkerStepResult moved =
      mover::run_walker_mover(row.mover(), *actor, frame, random, state, followed(**target));
  if (!moved) return std::unexpected(ChaseError{moved.error()});
  // 7. The chase's end, or the drive by the distance.
  if (!in_range) return ended(ChaseTargetIdentity::OutOfRange);
  if (!*moved) return ended(ChaseTargetIdentity::InRangeZeroMover);
  auto controlled = clp::apply_post_mover_controller(manager, id, actor->entity_type, target_id, state);
  if (!controlled) return std::unexpected(clp::chase_error<WalkerFrameBlock>(controlled.error()));
  return *controlled;
}

std::expected<bool, WalkerFrameBlock> tick_primary(const WalkerSearchRow& row, entity::EntityManager& manager,
                                                   std::uint32_t id, const mover::WalkerFrameContext& frame,
                                                   qel_formats::world_random::WorldRandom& random) {
  // 1. and 2. The pursuit, its chase ready to be visited.
  const entity::Entity* found = manager.find_entity(id);
  if (found == nullptr || !pursuing_graph_authenticates(row, *found)) return std::unexpected(WalkerFrameBlock::graph());
  const auto task = found->actor_tasks.task_in_slot(ActorTaskSlot::Primary);
  const auto* wrapper = task ? found->actor_tasks.wrappers().find(*task) : nullptr;
  if (wrapper == nullptr || !wrapper->state || wrapper->state->family() != ActorTaskRuntimeFamily::ChaseTarget ||
      !wrapper->flags.alive || wrapper->flags.in_callback) {
    return std::unexpected(WalkerFrameBlock::graph());
  }
  // 3. to 8. The visit: the task ages, the step runs on a copy that goes back.
  std::vector<std::string> dropped;
  const auto ticked = clp::tick_chase_target_live_primary<WalkerFrameBlock>(
      manager, id, frame.elapsed_micros,
      [&](wander_near_location::WanderNearPrivateState& state, entity::EntityManager& store) {
        return chase_step(row, state, store, id, frame, random);
      },
      &dropped);
  for (const std::string& line : dropped) qel_core::say_verbose(line);
  if (!ticked) return std::unexpected(block_of(ticked.error()));
  if (!ticked->visited) return std::unexpected(WalkerFrameBlock::graph());
  // 9. A new behaviour after a tagged end or past the chase's lifetime.
  return ticked->request.has_value();
}

}  // namespace qel_game::intro2_type16::walker_search
