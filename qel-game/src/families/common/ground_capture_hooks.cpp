/*
 * Adapts the shared capture-pursuit code to the ground actors: it supplies the mover step and
 * captor checks going in and turns the outcomes into ground-actor blocks coming out. A primary
 * tick looks the creature up, decides whether the unlimited style applies and passes a mover
 * closure to the pursuit template, which calls back with the tracked target of that frame. An
 * acquisition runs one search and maps its outcome to either a block or an empty result, where
 * empty means that nothing stopped the step.
 */
#include "qel_game/families/common/ground_capture_hooks.hpp"

#include <variant>

#include "qel_core/overloaded.hpp"
#include "qel_game/families/common/native_ground_actor/live_primary.hpp"
#include "qel_game/families/common/single_type_ground.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::ground_capture_hooks {

namespace {

namespace icp = intro2_capture_pursuit;
using nga::NativeGroundActorBlock;

// The allocation checks the search asks of the captor families it knows by
// their own rule: types 40 and 122 answer by their ground profiles' checks.
class CaptureHookCaptorChecks final : public icp::CaptorAllocationChecks {
 public:
  bool type122(const entity::Entity& e) const override { return single_type_ground::allocation_authenticates<122>(e); }
  bool type40(const entity::Entity& e) const override { return single_type_ground::allocation_authenticates<40>(e); }
  bool type53(const entity::Entity& e) const override { return single_type_ground::allocation_authenticates<53>(e); }
};

// An actor without a behaviour context yields the no-style address, so callers can compare the
// result without testing for a context first.
std::uint32_t capture_hook_active_style(const entity::Entity& actor) {
  const entity_behavior::BehaviorContextRuntime* context = nga::behavior_context_of(actor);
  return context != nullptr ? nga::frame_address_of(*context) : nga::NO_STYLE_FRAME_ADDRESS;
}

}  // namespace

// An absent target gives the default snapshot with none of its other fields copied. For a present
// one, `value` becomes the state flags, `known_mask` the status flags, and the packed position and
// velocity are unpacked into raw words.
nga::mover::TrackedTargetSnapshot pursuit_tracked_target(const shared_target_route::SharedTargetRouteTargetSnapshot& target) {
  nga::mover::TrackedTargetSnapshot snapshot;
  if (!target.present) return snapshot;
  snapshot.present = nga::mover::TrackedTargetSnapshot::FOUND;
  snapshot.state_flags = target.value;
  snapshot.status_flags = target.known_mask;
  snapshot.position_raw = wander_near_location::unpack_position_words(target.position_raw);
  snapshot.velocity_raw = wander_near_location::unpack_position_words(target.velocity_raw);
  return snapshot;
}

// `expired` matters for the lifetime reason alone: with no transition the answer is false even
// when it is set, and with any other reason it is true even when it is not.
bool pursuit_asks_reselection(std::uint32_t reason, bool expired) {
  if (reason == shared_target_route::SHARED_TARGET_ROUTE_NO_TRANSITION) return false;
  if (reason == shared_target_route::SHARED_TARGET_ROUTE_LIFETIME_EXPIRED) return expired;
  return true;
}

nga::live::ProfileStepResult tick_capture_primary_with(const nga::mover::GroundMoverProfile& profile,
                                                       entity::EntityManager& manager, std::uint32_t id,
                                                       const nga::NativeGroundStepInput& input,
                                                       world_fx::WorldFx& world_fx, bool native_captor) {
  // This lookup serves the missing-actor answer and the style test; the pursuit step finds the
  // creature again by id before it moves it.
  const entity::Entity* actor = manager.find_entity(id);
  if (actor == nullptr) return std::unexpected(NativeGroundActorBlock::allocation());
  // The style is read only for a native captor; for other creatures the pursuit stays limited
  // whatever their style.
  const bool unlimited_style = native_captor && capture_hook_active_style(*actor) == icp::CAPTURE_PURSUIT_TYPE18_STYLE;
  const nga::mover::NativeGroundMoverInput moving = nga::live::mover_input(input);
  // The closure holds references to this call's profile, world effects and mover input, so it must
  // not be kept beyond the tick.
  const auto move = [&](entity::Entity& creature, wander_near_location::WanderNearPrivateState& state,
                        const nga::mover::TrackedTargetSnapshot& tracked) {
    return nga::mover::run_with(profile, creature, world_fx, moving, state, tracked);
  };
  return tick_capture_pursuit<NativeGroundActorBlock>(
      manager, id, input.step_micros, input.draw ? 1u : 0u, unlimited_style, move,
      {.allocation = NativeGroundActorBlock::allocation(),
       .graph = NativeGroundActorBlock::graph(),
       .target_state = NativeGroundActorBlock::runtime("capture pursuit target state"),
       .common_axis = NativeGroundActorBlock::runtime("capture pursuit common axis")});
}

nga::behavior::StepResult acquire_capture_with(entity::EntityManager& manager, std::uint32_t id, std::uint32_t tick,
                                               world_fx::WorldFx& world_fx, Intro2CaptureProfile profile) {
  // The checks hold no state, so one static instance can serve every call and outlives each search
  // that refers to it.
  static const CaptureHookCaptorChecks CHECKS;
  return acquire_capture_with(manager, id, tick, world_fx, profile, CHECKS);
}

nga::behavior::StepResult acquire_capture_with(entity::EntityManager& manager, std::uint32_t id, std::uint32_t tick,
                                               world_fx::WorldFx& world_fx, Intro2CaptureProfile profile,
                                               const icp::CaptorAllocationChecks& checks) {
  const icp::CaptureAcquireOutcome outcome = icp::acquire(manager, id, tick, world_fx, profile, checks);
  using K = icp::CaptureAcquireOutcome::Kind;
  // Each case returns, and an empty result covers both a search without a transition and a handoff
  // that was not blocked.
  switch (outcome.kind) {
    case K::NoCaptor:
      return NativeGroundActorBlock::allocation();
    case K::NotApplicable:
      return NativeGroundActorBlock::graph();
    case K::AcquisitionBlocked:
      // A blocked acquisition may carry no error; it is then reported as a graph block, because
      // there is nothing to convert.
      if (!outcome.error) return NativeGroundActorBlock::graph();
      return NativeGroundActorBlock{nga::ground_block::Acquisition{nga::behavior::acquisition_error_of(*outcome.error)}};
    case K::NoTransition:
      return std::nullopt;
    case K::Handoff:
      // The handoff details are optional: only a present one of kind Blocked turns into a block,
      // with its own message as the reason.
      if (outcome.handoff && outcome.handoff->kind == icp::CaptureHandoffOutcome::Kind::Blocked) {
        return NativeGroundActorBlock::runtime(outcome.handoff->message);
      }
      return std::nullopt;
  }
  // Reached only when `kind` holds a value outside the cases above.
  return NativeGroundActorBlock::graph();
}

}  // namespace qel_game::ground_capture_hooks
