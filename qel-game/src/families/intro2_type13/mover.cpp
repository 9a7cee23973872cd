/*
 * Moves one type-13 gunner through one frame. The entry function checks the metadata and the
 * body's runtime records, takes a snapshot of the flying pose and starts the shared frame machine.
 * The machine hands out actions, and the performer carries them out and answers with the updated
 * snapshot. Steering has to succeed before the L turn or the flight step is accepted. Entity, body
 * and target are written as the actions run, so a block raised midway leaves the earlier writes in
 * place.
 */
#include "qel_game/families/intro2_type13/mover.hpp"

#include <algorithm>

#include "qel_core/fatal.hpp"
#include "qel_game/families/common/common_mover/frame_machine.hpp"
#include "qel_game/families/common/common_mover/sub_d.hpp"
#include "qel_game/families/common/flight_step.hpp"
#include "qel_game/families/common/gkl_common_mover.hpp"
#include "qel_game/families/common/intro2_common_mover.hpp"
#include "qel_game/families/intro2_type13/metadata.hpp"

namespace qel_game::intro2_type13 {

namespace {

namespace fmach = common_mover::frame_machine;
namespace faction = fmach::action;
namespace fresult = fmach::result;
namespace sg = sub_g_runtime;
using fmach::CommonMoverDispatchPhase;
using fmach::CommonMoverFrameAction;
using fmach::CommonMoverFrameCommitPhase;
using fmach::CommonMoverFrameResult;
using fmach::CommonMoverFrameSnapshot;
using wander_near_location::WanderNearPrivateState;

// Bounds the exchange between machine and performer; a frame that uses up its resumes ends in
// block 5.
constexpr std::uint32_t FRAME_RESUMES = 24;
// The flight planner's mode word for a gunner.
constexpr std::uint32_t FLIGHT_MODE = 0x60603;

// The code alone does not always name one cause: 3 stands for both a steering mismatch and missing
// terrain. Code 0 uses the detail to tell its five checks apart, while 7 and 8 can carry the
// outcome of the step that failed.
Type13CommonMoverBlock block(std::uint8_t code, std::uint32_t detail = 0) { return {code, detail}; }

// The limit must lie between 0 and 32767, so that the bounds are in order and the cast loses
// nothing. With limit 6144, -7000 becomes -6144.
std::int16_t clamp16(std::int32_t v, std::int32_t limit) {
  return static_cast<std::int16_t>(std::clamp(v, -limit, limit));
}

// Carries out the frame machine's actions on the gunner and its records.
class Type13FramePerformer {
 public:
  using Perform = std::expected<CommonMoverFrameResult, Type13CommonMoverBlock>;

  // Keeps references to nearly everything it is given, so it must not outlive the call that builds
  // it. Only the pitch is copied, from the low 16 bits of the attitude.
  Type13FramePerformer(entity::Entity& gunner, Type13Body& body, const Type13MoverInput& input,
                       const ecs::SubDSteeringDescriptor& steering, const ecs::SubGDescriptor& flight,
                       WanderNearPrivateState& target, CommonMoverFrameSnapshot& snapshot)
      : e_(gunner), body_(body), in_(input), steering_(steering), flight_(flight), target_(target), snap_(snapshot),
        pitch_(static_cast<std::uint16_t>(gunner.attitude)) {}

  Perform operator()(const CommonMoverFrameAction& a) {
    // Overloads pick the handler by action type. A type without its own handler lands in the
    // template at the end and is refused with block 10.
    return std::visit([&](const auto& act) { return perform(act); }, a);
  }

  std::optional<sg::Type13SubGSound> cue;

 private:
  // Called after each step that changes the pose, so that the entity does not lag behind the
  // snapshot handed back to the machine.
  void write_entity() { flight_step::write_flight_pose(e_, pitch_, snap_); }

  Perform perform(const faction::CommitTargetPrelude& act) {
    target_ = act.plan.target_state;
    // Without a reversal in the plan, the yaw step remembered from before stays as it is.
    if (act.plan.sub_d_reversal_write) {
      body_.mover.sub_d_runtime.last_yaw_step_raw = static_cast<std::int16_t>(act.plan.sub_d_reversal_write->step_raw);
    }
    snap_.heading_raw = act.plan.heading_raw;
    snap_.roll_raw = act.plan.roll_raw;
    write_entity();
    return fresult::CommitResult{CommonMoverFrameCommitPhase::TargetPrelude, snap_};
  }

  Perform perform(const faction::InvokeSubD& act) {
    if (!e_.body_basis) return std::unexpected(block(6));
    if (in_.terrain == nullptr) return std::unexpected(block(3));
    const auto evidence = body_.mover.sub_d_owner.evidence_for_frame_with_descriptor(
        steering_, *in_.terrain, snap_.position_raw, act.target_position_raw, snap_.lateral_axis_q31,
        snap_.drive_axis_q31, snap_.sub_a_drive_scale);
    const auto steered = common_mover::sub_d::apply_type9_sub_d(steering_, body_.mover.sub_d_runtime, evidence,
                                                                in_.elapsed_micros, in_.elapsed_micros);
    if (steered.code != common_mover::sub_d::Type9SubDOutcome::Code::Applied) {
      return std::unexpected(block(7, static_cast<std::uint32_t>(steered.code)));
    }
    // The step is subtracted and the heading wraps at 16 bits: 0x0010 less a step of 0x20 gives
    // 0xFFF0.
    snap_.heading_raw = static_cast<std::uint16_t>(snap_.heading_raw - steered.yaw_step_raw);
    // Set only once steering has been applied; the L turn and the flight step test it.
    sub_d_ran_ = true;
    write_entity();
    return fresult::SubDResult{steered.yaw_step_raw, snap_};
  }

  // The K lean and the L turn, each within its limits.
  Perform perform(const faction::CommitPostSubDWrites& act) {
    if (act.plan.sub_f) return std::unexpected(block(10));
    Type13GklRuntime& gkl = *body_.gkl;
    if (act.plan.sub_k_smoothed_raw) {
      // Stored twice: the snapshot serves this frame, and the runtime value is loaded into the
      // next frame's snapshot.
      gkl.k_smoothed = snap_.sub_k_smoothed_raw = *act.plan.sub_k_smoothed_raw;
      // Each half goes through an unsigned 16-bit cast before widening. Otherwise a negative first
      // half would sign-extend over the second: {-1, 2} must pack as 0x0002FFFF.
      const std::uint32_t packed = static_cast<std::uint16_t>(gkl.k_output[0]) |
                                   std::uint32_t{static_cast<std::uint16_t>(gkl.k_output[1])} << 16;
      const std::uint32_t k = gkl_common_mover::component_outputs::advance_sub_k(packed, gkl.k_smoothed,
                                                                                 snap_.velocity_raw[1]);
      gkl.k_output = {clamp16(static_cast<std::int16_t>(k), 6144), clamp16(static_cast<std::int16_t>(k >> 16), 4608)};
    }
    if (act.plan.sub_l_exact_raw) {
      // The body basis is dereferenced below, and the target position used there is the one the
      // prelude stored.
      if (!sub_d_ran_ || !e_.body_basis) return std::unexpected(block(10));
      const std::uint32_t packed = static_cast<std::uint16_t>(gkl.l_output[0]) |
                                   std::uint32_t{static_cast<std::uint16_t>(gkl.l_output[1])} << 16;
      const std::uint32_t l = gkl_common_mover::component_outputs::advance_sub_l(
          packed, *act.plan.sub_l_exact_raw, snap_.position_raw, target_.target_position_raw, *e_.body_basis,
          TYPE13_L_LIMIT, TYPE13_L_LIMIT);
      gkl.l_output = {clamp16(static_cast<std::int16_t>(l), TYPE13_L_LIMIT),
                      clamp16(static_cast<std::int16_t>(l >> 16), TYPE13_L_LIMIT)};
    }
    return fresult::CommitResult{CommonMoverFrameCommitPhase::PostSubDWrites, snap_};
  }

  Perform perform(const faction::InvokeComponent& act) {
    // K and L have nothing left to do when dispatched, because their outputs are advanced in the
    // post-steering commit.
    if (act.phase == CommonMoverDispatchPhase::SubK || act.phase == CommonMoverDispatchPhase::SubL) {
      return fresult::ComponentResult{act.phase, snap_};
    }
    if (act.phase != CommonMoverDispatchPhase::SubG) return std::unexpected(block(10));
    if (!sub_d_ran_) return std::unexpected(block(10));
    return fly(act);
  }

  Perform fly(const faction::InvokeComponent& act) {
    Type13MoverRecord& m = body_.mover;
    const Type13SubGRuntime& g = *body_.sub_g;
    if (in_.terrain == nullptr) return std::unexpected(block(8));
    // An unset countdown gives a drive target of 0. The elapsed time comes from the action, not
    // from the input.
    const flight_step::FlightFrame frame{
        .terrain = *in_.terrain,
        .table = flight_,
        .mass = in_.metadata != nullptr ? in_.metadata->mass : TYPE13_MASS,
        .elapsed_micros = act.elapsed_micros,
        // The countdown is the hover height: the clearance the planner drives toward.
        .thrust = 0,
        .drive_target = g.countdown ? static_cast<std::int32_t>(*g.countdown) : 0,
        .mode = FLIGHT_MODE,
    };
    const sg::SubGFrameOutcome flown = flight_step::fly_frame(frame, flight_step::flight_state_of(m), pitch_, snap_, cue);
    // Returns before write_entity, so an incomplete flight step does not put its pose on the
    // entity.
    if (flown != sg::SubGFrameOutcome::Complete) return std::unexpected(block(8, static_cast<std::uint32_t>(flown)));
    write_entity();
    return fresult::ComponentResult{act.phase, snap_};
  }

  template <class Other>
  Perform perform(const Other&) {
    return std::unexpected(block(10));
  }

  entity::Entity& e_;
  Type13Body& body_;
  const Type13MoverInput& in_;
  const ecs::SubDSteeringDescriptor& steering_;
  const ecs::SubGDescriptor& flight_;
  WanderNearPrivateState& target_;
  CommonMoverFrameSnapshot& snap_;
  std::uint16_t pitch_ = 0;
  bool sub_d_ran_ = false;
};

}  // namespace

// Returns 1 for a completed frame and 0 for one that ended at the prelude; both count as success,
// and everything else is a block. The checks run before anything is written.
std::expected<Type13MoverResult, Type13CommonMoverBlock> evaluate_type13_common_mover(
    entity::Entity& e, const Type13MoverInput& input, WanderNearPrivateState& target,
    const common_mover::target_prelude::CommonMoverTrackedTargetLookup& tracked,
    qel_formats::world_random::WorldRandom& random) {
  const ecs::EntityTypeRuntimeMetadata* m = input.metadata;
  if (m == nullptr) return std::unexpected(block(1));
  if (e.entity_type != TYPE13) return std::unexpected(block(0, 0));
  const auto* topology = m->topology.known_value();
  if (topology == nullptr) return std::unexpected(block(0, 1));
  if (*topology != type13_topology()) return std::unexpected(block(0, 2));
  const auto* steering = m->steering.known_value();
  if (steering == nullptr || !*steering) return std::unexpected(block(2));
  if (**steering != type13_steering()) return std::unexpected(block(3));
  const gkl_common_mover::GklCommonMoverProfile profile{
      .sub_g = type13_sub_g_payload(),
      .sub_k = TYPE13_K_PAYLOAD,
      .sub_l = gkl_common_mover::GklLPayload::from_descriptor(type13_sub_l_payload())};
  using Auth = gkl_common_mover::GklCommonMoverProfile::Authentication;
  // Detail 3 means that the payloads are not resolved yet, detail 4 that they differ from the
  // profile.
  if (const Auth a = profile.authenticate_gkl_payloads(*m); a != Auth::Matching) {
    return std::unexpected(block(0, a == Auth::Unresolved ? 3 : 4));
  }
  // The performer dereferences the flight and GKL runtimes without testing them, so both must be
  // present here.
  if (!e.intro2_type13 || !e.intro2_type13->sub_g || !e.intro2_type13->gkl) return std::unexpected(block(8));
  Type13Body& body = *e.intro2_type13;
  namespace fm = common_mover::frame_machine;
  fm::CommonMoverFrameRequest request{
      .sub_b_descriptor = std::nullopt,
      .sub_a_descriptor = std::nullopt,
      .steering_divisor_raw = (*steering)->steering_divisor_raw,
      .couple_yaw_into_roll_raw = (*steering)->couple_yaw_into_roll_raw != 0,
      .sub_c_descriptor = {},
      .use_wave_surface = false,
      .sub_c_offset_sample_point = std::nullopt,
      .controlled_entity_handle = e.id,
      .elapsed_micros = input.elapsed_micros,
      .topology = *topology,
      .restricted_dispatch = false,
      .target_context_available = e.body_basis.has_value(),
      .snapshot = flight_step::flying_snapshot(e),
      .tracked_target = fm::CommonMoverTrackedTarget{target, tracked},
  };
  // Refers into the request, so the two writes below reach the machine's start, and the performer
  // updates this same object.
  CommonMoverFrameSnapshot& snapshot = request.snapshot;
  snapshot.sub_k_runtime_present = 1;
  snapshot.sub_k_smoothed_raw = body.gkl->k_smoothed;
  // A named local, because the performer keeps a reference to it for the whole frame.
  const ecs::SubGDescriptor flight = type13_sub_g_payload();
  Type13FramePerformer perform(e, body, input, **steering, flight, target, snapshot);
  auto machine =
      fm::CommonMoverFrameMachine::start(request, common_mover::target_prelude::TargetPreludeRandom::reference(random));
  if (!machine) return std::unexpected(block(4));
  auto driven = fm::drive_common_mover_frame(*machine, perform, FRAME_RESUMES);
  // Passes on the performer's own block unchanged, with its code and detail.
  if (!driven) return std::unexpected(driven.error());
  using OutcomeKind = fm::CommonMoverFrameOutcome::Kind;
  Type13MoverResult result;
  switch (driven->kind) {
    case OutcomeKind::Complete: result.result = 1; break;
    case OutcomeKind::EndedAtPrelude: result.result = 0; break;
    case OutcomeKind::Blocked: return std::unexpected(block(4));
    case OutcomeKind::Advance:
    case OutcomeKind::OutOfResumes: return std::unexpected(block(5));
  }
  // Read only after the drive, since the flight step fills the cue; it stays empty if no sound was
  // raised.
  result.sound = perform.cue;
  return result;
}

}  // namespace qel_game::intro2_type13
