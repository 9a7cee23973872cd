/*
 * Moves a walking actor through one frame: target steps, steering, animation, then propulsion and
 * lateral correction of its velocity. A topology is first made from the type's metadata, which
 * admits only listed types with one exact set of components and the steering expected for their
 * kind; the frame code leans on that proof and stops the program where it is contradicted. The
 * frame works on copies of the actor's state and stores them together at the end, so a blocked or
 * ended frame leaves that state unchanged. Heading and velocity are returned in the outcome, not
 * stored here.
 */
#include "qel_game/families/common/common_mover/actor_abdi.hpp"

#include <array>
#include <bit>
#include <cstdint>
#include <optional>

#include "qel_core/fatal.hpp"
#include "qel_formats/fixed_math.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/common/common_mover/propulsion.hpp"

namespace qel_game::common_mover::actor_abdi {

namespace {

namespace fm = qel_formats::fixed_math;
using Kind = ActorAbdiEntityKind;
using TopologyKind = ActorAbdiTopologyError::Kind;
using BlockedKind = abdi_outcome::Blocked::Kind;
namespace sub_a_state = target_prelude::sub_a_state;

struct AbdiTypeRow {
  std::uint32_t entity_type;
  Kind kind;
};
// Only these types are admitted. The search goes by type number, so the order of the rows does not
// matter, but the array's size must follow their count.
constexpr std::array<AbdiTypeRow, 11> ABDI_TYPES = {{{8, Kind::Scientist},
                                                      {9, Kind::Peasant},
                                                      {7, Kind::Type7Worker},
                                                      {116, Kind::VulcanWorker},
                                                      {90, Kind::Type90Worker},
                                                      {79, Kind::Type79Worker},
                                                      {91, Kind::Type91Worker},
                                                      {123, Kind::Type123Person},
                                                      {86, Kind::Type86Person},
                                                      {78, Kind::Type78Person},
                                                      {95, Kind::Type95Person}}};

// The steering each kind was made for: probes close in front and classifying
// terrain, except the type-7 worker, which looks further and classifies nothing.
SubDSteeringDescriptor expected_steering(Kind kind) {
  // Kinds without a case share the last descriptor, which differs from the scientist's only in its
  // divisor, 32 instead of 20. A new kind would get it too unless it is given a case.
  switch (kind) {
    case Kind::Scientist:
    case Kind::Peasant:
    case Kind::VulcanWorker:
      return {.steering_divisor_raw = 20, .forward_probe_raw = 128, .lateral_probe_raw = 64, .classifier_flags = 23};
    case Kind::Type7Worker:
      return {.steering_divisor_raw = 32, .forward_probe_raw = 512, .lateral_probe_raw = 256, .classifier_flags = 0};
    default:
      break;
  }
  return {.steering_divisor_raw = 32, .forward_probe_raw = 128, .lateral_probe_raw = 64, .classifier_flags = 23};
}

// Unwraps two layers with different errors: a value that is not known yet is UnresolvedDescriptor,
// while a value known to be absent is MissingRequiredComponent. The component is passed along only
// to name it in the error.
template <class T>
std::expected<T, ActorAbdiTopologyError> required(const entity_collision_state::RetailOptional<T>& value,
                                                  ActorAbdiComponent component) {
  const auto* known = value.known_value();
  if (known == nullptr) return std::unexpected(ActorAbdiTopologyError{TopologyKind::UnresolvedDescriptor, 0, component});
  if (!*known) return std::unexpected(ActorAbdiTopologyError{TopologyKind::MissingRequiredComponent, 0, component});
  return **known;
}

// The controller keeps the type's descriptor as its eight authored bytes.
bool same_animation(const ActorAnimationController& controller, const ActorAnimationDescriptor& d) {
  // Each sound id is split low byte first: 0x0123 becomes 0x23, 0x01. Three ids and two single
  // bytes fill the eight.
  const auto lo = [](std::uint16_t w) { return static_cast<std::uint8_t>(w); };
  const auto hi = [](std::uint16_t w) { return static_cast<std::uint8_t>(w >> 8); };
  const std::array<std::uint8_t, 8> bytes = {lo(d.capability_bit_3_sound_id),   hi(d.capability_bit_3_sound_id),
                                             lo(d.capability_mask_0x201_sound_id), hi(d.capability_mask_0x201_sound_id),
                                             lo(d.attention_stop_sound_id),     hi(d.attention_stop_sound_id),
                                             d.variable_binding,                d.frames_per_direction};
  // Compared as one word: the bytes' array comparison is a library call.
  return std::bit_cast<std::uint64_t>(controller.descriptor) == std::bit_cast<std::uint64_t>(bytes);
}

// Tells why a controller does not fit the policy the caller runs under, or nothing if it fits. A
// linked handle is refused under every policy.
std::optional<BlockedKind> animation_refusal(const ActorAnimationController& c, ActorAbdiAnimationPolicy policy) {
  const bool owned = c.linked_handle.has_value();
  const std::uint8_t m1 = c.special_mode;
  const std::uint8_t m2 = c.forced_stop;
  switch (policy) {
    case ActorAbdiAnimationPolicy::Neutral:
      if (owned || m1 != 0 || m2 != 0) return BlockedKind::NonNeutralActorAnimationRequiresOwner;
      break;
    // Any non-zero special mode will do here, while the exact policy below takes only 1: mode 2
    // passes this one and fails that one. Neither looks at the forced stop.
    case ActorAbdiAnimationPolicy::Exploding:
      if (owned || m1 == 0) return BlockedKind::ExplodingPersonAnimationStateMismatch;
      break;
    case ActorAbdiAnimationPolicy::ExplodingExact:
      if (owned || m1 != 1) return BlockedKind::ExplodingPersonAnimationStateMismatch;
      break;
    // Wants the forced stop at exactly 1 with no special mode, a state that the neutral policy
    // refuses.
    case ActorAbdiAnimationPolicy::AttractAttention:
      if (owned || m1 != 0 || m2 != 1) return BlockedKind::AttractAttentionAnimationStateMismatch;
      break;
  }
  return std::nullopt;
}

abdi_outcome::Blocked blocked(BlockedKind kind) { return {.kind = kind}; }

}  // namespace

// The checks run from the type to the component set to the descriptors, and the first failure is
// returned. Later steps read `row` and `t`, so the order cannot be changed freely.
std::expected<ActorAbdiTopology, ActorAbdiTopologyError> ActorAbdiTopology::from_metadata(
    std::uint32_t entity_type, const EntityTypeRuntimeMetadata& metadata) {
  const auto* row = std::ranges::find(ABDI_TYPES, entity_type, &AbdiTypeRow::entity_type);
  if (row == ABDI_TYPES.end()) {
    return std::unexpected(ActorAbdiTopologyError{.kind = TopologyKind::UnsupportedEntityType, .actual = entity_type});
  }
  const auto* t = metadata.topology.known_value();
  if (t == nullptr) return std::unexpected(ActorAbdiTopologyError{.kind = TopologyKind::UnresolvedComponentTopology});
  if (!(t->sub_a && t->sub_b && t->sub_d && t->sub_i) || t->sub_c || t->sub_f || t->sub_g || t->sub_h || t->sub_k ||
      t->sub_l) {
    return std::unexpected(ActorAbdiTopologyError{.kind = TopologyKind::UnsupportedComponentTopology});
  }
  auto sub_a = required(metadata.propulsion, ActorAbdiComponent::SubA);
  if (!sub_a) return std::unexpected(sub_a.error());
  auto sub_b = required(metadata.lateral_correction, ActorAbdiComponent::SubB);
  if (!sub_b) return std::unexpected(sub_b.error());
  auto sub_d = required(metadata.steering, ActorAbdiComponent::SubD);
  if (!sub_d) return std::unexpected(sub_d.error());
  // The steering must equal the kind's own in every field; the other three descriptors only have
  // to be present.
  if (*sub_d != expected_steering(row->kind)) {
    return std::unexpected(ActorAbdiTopologyError{.kind = TopologyKind::UnsupportedSubDDescriptor});
  }
  auto animation = required(metadata.actor_animation, ActorAbdiComponent::SubI);
  if (!animation) return std::unexpected(animation.error());
  return ActorAbdiTopology{row->kind, *t, *sub_a, *sub_b, *sub_d, *animation};
}

std::expected<ActorAbdiTopology, ActorAbdiTopologyError> ActorAbdiTopology::from_metadata(
    std::uint32_t entity_type, const EntityTypeRuntimeMetadata& metadata, const entity::TypeMetadataTable* rows) {
  // Compares addresses, not contents: only the table's own row for this type may use the table's
  // derived answer. A copy, a missing table or a type past its end is worked out directly. The
  // range test has to come before the indexing.
  if (rows == nullptr || entity_type >= rows->size() || &(*rows)[entity_type] != &metadata) {
    return from_metadata(entity_type, metadata);
  }
  using Answer = std::expected<ActorAbdiTopology, ActorAbdiTopologyError>;
  // The function captures nothing, so its answer depends only on the type and the row it is
  // handed.
  return rows->derived<Answer>(entity_type, [](std::size_t type, const EntityTypeRuntimeMetadata& row) -> Answer {
    return from_metadata(static_cast<std::uint32_t>(type), row);
  });
}

// The policy matters only in a frame that animates. `state` is written in the last lines alone,
// after every return that reports a block or an early end.
ActorAbdiFrameOutcome advance_actor_abdi_common_mover_with_animation_policy(ActorAbdiFrameState& state,
                                                                            const ActorAbdiFrameInput& in,
                                                                            ActorAbdiAnimationPolicy policy,
                                                                            TargetPreludeRandom random) {
  const ActorAbdiTopology& topology = in.topology;
  const CommonMoverComponentTopology& t = topology.component_topology;
  // The proved shapes dispatch Sub-I alone; restricted dispatch has no
  // F or G to run, so the animation stands still.
  const bool animates = !in.restricted_dispatch && !t.sub_f && !t.sub_h && t.sub_i && !t.sub_k && !t.sub_l;

  // The runtime must come in resolved; the stops after the prelude rely on this check.
  if (state.sub_a_runtime.state != sub_a_state::RESOLVED) return blocked(BlockedKind::UnresolvedSubATargetSpeed);
  // In a frame that does not animate, neither the descriptor nor the policy is checked, so a
  // mismatch there does not block the movement.
  if (animates) {
    if (!same_animation(state.actor_animation, topology.actor_animation)) {
      return blocked(BlockedKind::ActorAnimationDescriptorMismatch);
    }
    if (auto refusal = animation_refusal(state.actor_animation, policy)) return blocked(*refusal);
  }
  // A copy, since building the evidence below works on the classifier cache and a later block must
  // not leave its changes behind.
  Type9SubDFrameOwner owner = state.sub_d_frame_owner;
  // With classifier flags of 0, as for the type-7 worker, no terrain is classified and an
  // unresolved cache is accepted.
  if (topology.sub_d.classifier_flags != 0 &&
      owner.cache.origin.kind == sub_d::GenericSubDClassifierOrigin::Kind::Unresolved) {
    return abdi_outcome::Blocked{.kind = BlockedKind::SubD,
                                 .sub_d = Type9SubDOutcome::of(Type9SubDOutcome::Code::UnresolvedClassifierCache)};
  }

  // The target steps of the prelude, for an animated walker: a wrong
  // direction only turns it about, and no detour is drawn.
  CommonMoverComponentTopology walker = t;
  walker.sub_i = true;
  // The roll goes in as 0 and no yaw is coupled into it, as the outcome carries no roll. A failed
  // lookup is set not to block the frame.
  const target_prelude::TargetPreludeInput prelude_input{.record = in.target,
                                                         .lookup = in.lookup,
                                                         .topology = walker,
                                                         .sub_a_descriptor = topology.sub_a,
                                                         .steering_divisor_raw = topology.sub_d.steering_divisor_raw,
                                                         .couple_yaw_into_roll_raw = std::nullopt,
                                                         .elapsed_micros = in.elapsed_micros,
                                                         .sub_a = state.sub_a_runtime,
                                                         .heading_raw = in.heading_raw,
                                                         .roll_raw = 0,
                                                         .position_raw = in.position_raw,
                                                         .failed_lookup_blocks = false};
  auto prelude = target_prelude::plan_target_prelude(prelude_input, random);
  if (!prelude) {
    if (prelude.error().kind == frame_machine::CommonMoverFrameBlock::Kind::TargetPrelude) {
      return abdi_outcome::Blocked{.kind = BlockedKind::TargetPrelude, .prelude = prelude.error().prelude};
    }
    // The only other blocks are of a Sub-A runtime that was checked above.
    qel_core::fatal_stop("shared actor topology proves Sub-A");
  }
  // The prelude may end the frame by itself. Its result goes to the caller, and steering,
  // animation and velocity are not worked out.
  if (const auto* ended = std::get_if<CommonMoverFrameEnded>(&*prelude)) return abdi_outcome::EndedAtPrelude{*ended};
  const auto& plan = std::get<target_prelude::CommonMoverTargetPreludePlan>(*prelude);
  // From here on the plan's runtime is used, not the one in `state`, so steering and propulsion
  // see the target speed and drive scale that the prelude settled on.
  const CommonMoverSubARuntime sub_a = plan.sub_a_runtime;
  if (sub_a.state == sub_a_state::MISSING) qel_core::fatal_stop("shared actor topology proves Sub-A");
  if (sub_a.state != sub_a_state::RESOLVED) {
    qel_core::fatal_stop("resolved actor target speed cannot become unresolved");
  }

  const hover::Q31Axis lateral = in.lateral_axis_q31;
  const auto evidence = owner.evidence_for_frame_with_descriptor(topology.sub_d, in.terrain, in.position_raw,
                                                                 plan.target(), lateral, in.drive_axis_q31,
                                                                 sub_a.drive_scale);
  Type9SubDRuntime steering = state.sub_d_runtime;
  const Type9SubDOutcome steered =
      sub_d::apply_type9_sub_d(topology.sub_d, steering, evidence, in.elapsed_micros, in.elapsed_micros);
  // Any code but Applied blocks the frame and is handed on whole, so the caller can see which
  // steering step refused.
  if (steered.code != Type9SubDOutcome::Code::Applied) {
    return abdi_outcome::Blocked{.kind = BlockedKind::SubD, .sub_d = steered};
  }
  // The cast wraps the 16-bit heading: 100 less a yaw step of 300 is -200, which becomes 65336.
  const auto heading = static_cast<std::uint16_t>(plan.heading_raw - steered.yaw_step_raw);

  ActorAnimationController animation = state.actor_animation;
  // The animation gets the heading after steering, not the one the frame came in with. Without
  // this step the copy stays as it was, and its earlier output is what the outcome reports.
  if (animates) animation.advance(in.elapsed_micros, heading, false);

  if (t.sub_c) {
    qel_core::fatal_stop("internal error: entered unreachable code: shared actor topology proves authored Sub-C absence");
  }
  RawVelocity velocity = in.velocity_raw;
  bool propelled = false;
  // A target speed of 0 skips the propulsion: `propelled` stays false and the actor is not braked
  // here, though the lateral correction below still applies.
  if (t.sub_a && sub_a.target_speed_raw != 0) {
    propelled = apply_sub_a_propulsion_raw(topology.sub_a.acceleration_raw, topology.sub_a.overspeed_correction_raw,
                                           sub_a.target_speed_raw, sub_a.drive_scale, sub_a.gain_raw,
                                           in.drive_axis_q31, velocity, in.elapsed_micros);
  }
  // Runs after the propulsion and on the same velocity, so it corrects the result of that step.
  // Both use the axes given for the frame, which are not recomputed for the new heading.
  if (t.sub_b) {
    apply_sub_b_lateral_raw(topology.sub_b.projection_threshold_rate_raw, topology.sub_b.correction_rate_raw, lateral,
                            velocity, in.elapsed_micros);
  }

  // The only writes to `state`, made together once nothing can block any more.
  state.sub_a_runtime = sub_a;
  state.actor_animation = animation;
  state.sub_d_frame_owner = owner;
  state.sub_d_runtime = steering;
  // The caller has to apply heading and velocity to the actor. The position was only read, so no
  // step has been taken yet.
  return abdi_outcome::Moved{plan.target_state, heading, velocity, steered.yaw_step_raw, animation.output, propelled};
}

}  // namespace qel_game::common_mover::actor_abdi
