/*
 * Runs one frame of a hovering actor's movement by driving a shared frame machine. run()
 * authenticates the actor and its metadata, then hands references to its mover records to
 * run_airborne(), which copies them into a working struct, matches the configuration and starts
 * the machine. Each action the machine asks for is carried out by the performer on that working
 * copy and on a shared snapshot, which goes back to the machine with the result. Steering must
 * have run before the flight planner or Sub-L is dispatched. When the drive ends, m10_write_back()
 * returns the working state to the actor, and a failed frame leaves the position untouched.
 */
#include "qel_game/families/intro2_type10/mover.hpp"

#include <algorithm>

#include "qel_core/fatal.hpp"
#include "qel_game/actors/sub_g_runtime.hpp"
#include "qel_game/families/common/common_mover/frame_machine.hpp"
#include "qel_game/families/common/common_mover/sub_d.hpp"
#include "qel_game/families/common/flight_frame_input.hpp"
#include "qel_game/families/common/gkl_common_mover.hpp"
#include "qel_game/families/common/intro2_common_mover.hpp"
#include "qel_game/families/intro2_type10/identity.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::intro2_type10::mover {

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
using Kind = Intro2Type10Block::Kind;

// The flight planner's mode word (its low byte is carried through).
constexpr std::uint8_t M10_FLIGHT_MODE = 0x03;

Intro2Type10Block m10_mover_block(MoverCode code) { return Intro2Type10Block::with_code(Kind::Mover, static_cast<std::uint32_t>(code)); }

// The first element lands in the low half and the second in the high half. The casts through
// uint16_t stop a negative first element from sign-extending over the second: {-1, 2} packs to
// 0x0002FFFF.
std::uint32_t m10_pack_pair(const std::array<std::int16_t, 2>& pair) {
  return std::uint32_t{static_cast<std::uint16_t>(pair[0])} | std::uint32_t{static_cast<std::uint16_t>(pair[1])} << 16;
}
// Inverse of m10_pack_pair: 0x0002FFFF gives {-1, 2} again, because the halves are reinterpreted
// as signed words.
std::array<std::int16_t, 2> m10_unpack_pair(std::uint32_t packed) {
  return {static_cast<std::int16_t>(static_cast<std::uint16_t>(packed)),
          static_cast<std::int16_t>(static_cast<std::uint16_t>(packed >> 16))};
}

// Only the divisor comes from the slot's record; the rest is fixed for the family. run_airborne()
// compares the whole descriptor with the metadata before the frame starts, so a change to one
// field here makes actors with unchanged metadata refuse to move.
ecs::SubDSteeringDescriptor m10_family_steering(const SlotRecord& r) {
  return {.steering_divisor_raw = static_cast<std::int32_t>(r.steering_divisor),
          .couple_yaw_into_roll_raw = 1,
          .enable_pitch_steering_raw = 0,
          .forward_probe_raw = 512,
          .lateral_probe_raw = 256,
          .classifier_flags = 0,
          .reserved_at_0x0b = 0};
}

// The frame's working copy of the actor's mover records, written back once
// the frame has ended (or failed).
struct Type10MoverWorking {
  // Yaw rate and last yaw step. Both outlive the frame, through sub_d_word and sub_d_half.
  common_mover::sub_d::Type9SubDRuntime sub_d{};
  // Bytes 0 to 31 are eight classifier slots of four bytes; byte 32 is the steering step's frame
  // counter.
  SubDFirstQuery block;
  Type10KlWords kl;
  Type10FlightState flight;
  // Input to the flight planner; m10_write_back() does not return it to the actor.
  std::int32_t hover_height = 0;
  // Kept here while heading and roll live in the snapshot; the two are joined again when the
  // attitude is written back.
  std::uint16_t pitch = 0;
  // Held until write-back so that the sound is queued after the position has been settled.
  std::optional<sg::Type13SubGSound> cue;
  // Set once steering has been applied in this frame. The flight planner and Sub-L refuse to run
  // while it is false.
  bool sub_d_ran = false;
};

// Carries out the frame machine's actions on the working copy.
class Type10FramePerformer {
 public:
  using Perform = std::expected<CommonMoverFrameResult, Intro2Type10Block>;

  // Apart from has_sub_k, the arguments are kept as references, so they must outlive the
  // performer. The task, snapshot and working copy are changed in place, which is how
  // run_airborne() sees the results after the drive.
  Type10FramePerformer(const Intro2Type10FrameContext& frame, const SlotRecord& record,
                       bool has_sub_k, const ecs::SubDSteeringDescriptor& steering, WanderNearPrivateState& task,
                       CommonMoverFrameSnapshot& snapshot, const hover::HoverBasis& basis, Type10MoverWorking& w)
      : frame_(frame), record_(record), has_sub_k_(has_sub_k), steering_(steering), task_(task),
        snap_(snapshot), basis_(basis), w_(w) {}

  // std::visit picks the perform() overload for the action held by the variant. An action without
  // an overload of its own falls to the template below and ends the frame with an error.
  Perform operator()(const CommonMoverFrameAction& a) {
    return std::visit([&](const auto& act) { return perform(act); }, a);
  }

 private:
  Perform perform(const faction::CommitTargetPrelude& act) {
    const auto& plan = act.plan;
    // Writes straight into the caller's task state, not into the working copy, so the new target
    // state remains even if a later step of the frame fails.
    task_ = plan.target_state;
    // A reversal replaces the remembered yaw step here, ahead of the steering step that takes
    // w_.sub_d as its state.
    if (plan.sub_d_reversal_write) w_.sub_d.last_yaw_step_raw = static_cast<std::int16_t>(plan.sub_d_reversal_write->step_raw);
    snap_.heading_raw = plan.heading_raw;
    snap_.roll_raw = plan.roll_raw;
    const RawPositionWords& t = plan.target();
    // Kept as raw 16-bit words for Sub-L, which reads them back as signed values later in the
    // frame.
    w_.kl.prelude_target = {static_cast<std::uint16_t>(t[0]), static_cast<std::uint16_t>(t[1]),
                            static_cast<std::uint16_t>(t[2])};
    return fresult::CommitResult{CommonMoverFrameCommitPhase::TargetPrelude, snap_};
  }

  Perform perform(const faction::InvokeSubD& act) {
    // The steering step counts its frames in the mover block and clears one
    // classifier slot every eighth.
    std::uint8_t& counter = w_.block.bytes[32];
    // The slot comes from the counter's upper bits: 8 clears slot 1 (bytes 4 to 7), 56 clears slot
    // 7 (bytes 28 to 31) and 64 comes round to slot 0. The wrap from 255 to 0 also clears slot 0,
    // just after slot 7 at 248, so the rotation stays unbroken. The highest byte cleared is 31,
    // which keeps the counter itself intact.
    counter = static_cast<std::uint8_t>(counter + 1);
    if (counter % 8 == 0) {
      const std::size_t slot = (counter >> 3) & 7;
      std::fill_n(w_.block.bytes.begin() + static_cast<std::ptrdiff_t>(4 * slot), 4, std::uint8_t{0});
    }
    // Built anew for each call, so no evidence is carried over from an earlier frame; what
    // persists of the steering is in w_.sub_d.
    common_mover::sub_d::Type9SubDFrameOwner owner;
    const auto evidence = owner.evidence_for_classifier_free_frame(false, snap_.position_raw, act.target_position_raw,
                                                                   snap_.lateral_axis_q31, snap_.drive_axis_q31);
    // Refused before the steering is applied, but the counter has already advanced and is written
    // back with the failed frame.
    if (evidence.projection_state == 2) return std::unexpected(m10_mover_block(MoverCode::UnexpectedSubD));
    const auto steered = common_mover::sub_d::apply_type9_sub_d(steering_, w_.sub_d, evidence,
                                                                frame_.callback_elapsed_micros, frame_.frame_micros);
    if (steered.code != common_mover::sub_d::Type9SubDOutcome::Code::Applied) {
      return std::unexpected(m10_mover_block(MoverCode::SubD));
    }
    // The same step is taken from heading and roll, which couples the turn into the bank. The
    // casts wrap around the 16-bit circle: heading 100 with a step of 300 becomes 65336.
    snap_.heading_raw = static_cast<std::uint16_t>(snap_.heading_raw - steered.yaw_step_raw);
    snap_.roll_raw = static_cast<std::uint16_t>(snap_.roll_raw - steered.yaw_step_raw);
    w_.sub_d_ran = true;
    return fresult::SubDResult{steered.yaw_step_raw, snap_};
  }

  Perform perform(const faction::CommitPostSubDWrites& act) {
    const auto& plan = act.plan;
    // This family accepts no Sub-F write, and a smoothed Sub-K value must be present exactly when
    // the actor has Sub-K. The test comes before the writes, so a refused plan changes nothing.
    if (plan.sub_f || plan.sub_k_smoothed_raw.has_value() != has_sub_k_) {
      return std::unexpected(m10_mover_block(MoverCode::UnexpectedPostSubDWrites));
    }
    if (plan.sub_k_smoothed_raw) {
      // Stored twice: the snapshot serves the rest of this frame, while the record seeds the
      // snapshot of the next one.
      w_.kl.sub_k_input = static_cast<std::uint32_t>(*plan.sub_k_smoothed_raw);
      snap_.sub_k_smoothed_raw = *plan.sub_k_smoothed_raw;
    }
    if (plan.sub_l_exact_raw) w_.kl.sub_l_input = m10_unpack_pair(static_cast<std::uint32_t>(*plan.sub_l_exact_raw));
    return fresult::CommitResult{CommonMoverFrameCommitPhase::PostSubDWrites, snap_};
  }

  Perform perform(const faction::InvokeComponent& act) {
    switch (act.phase) {
      case CommonMoverDispatchPhase::SubG: return fly(act);
      case CommonMoverDispatchPhase::SubK:
        // Advances the previous output pair from the committed input and the snapshot's current
        // velocity, so a Sub-G step served earlier in the frame influences it.
        w_.kl.sub_k_output = m10_unpack_pair(gkl_common_mover::component_outputs::advance_sub_k(
            m10_pack_pair(w_.kl.sub_k_output), static_cast<std::int32_t>(w_.kl.sub_k_input), snap_.velocity_raw[1]));
        return fresult::ComponentResult{act.phase, snap_};
      case CommonMoverDispatchPhase::SubL: {
        if (!w_.sub_d_ran) return std::unexpected(m10_mover_block(MoverCode::UnexpectedFrameAction));
        const RawPositionWords target{static_cast<std::int16_t>(w_.kl.prelude_target[0]),
                                      static_cast<std::int16_t>(w_.kl.prelude_target[1]),
                                      static_cast<std::int16_t>(w_.kl.prelude_target[2])};
        // Must agree with the Sub-L payload that fly() authenticates: 8000 with Sub-K, 4000
        // without.
        const std::int16_t second_bound = has_sub_k_ ? 8000 : 4000;
        w_.kl.sub_l_output = m10_unpack_pair(gkl_common_mover::component_outputs::advance_sub_l(
            m10_pack_pair(w_.kl.sub_l_output), static_cast<std::int32_t>(m10_pack_pair(w_.kl.sub_l_input)), snap_.position_raw,
            target, basis_, 8000, second_bound));
        return fresult::ComponentResult{act.phase, snap_};
      }
      default: return std::unexpected(m10_mover_block(MoverCode::UnexpectedFrameAction));
    }
  }

  // The Sub-G step: checks the component payloads against the metadata, plans the hover flight
  // from the snapshot and takes over the result only if the plan is complete.
  Perform fly(const faction::InvokeComponent& act) {
    if (!w_.sub_d_ran) return std::unexpected(m10_mover_block(MoverCode::UnexpectedFrameAction));
    const ecs::SubGDescriptor table = sub_g_descriptor(record_.sub_g_variant);
    const auto answer = gkl_common_mover::GklCommonMoverProfile{
        .sub_g = table,
        .sub_k = has_sub_k_ ? std::optional<std::uint16_t>(gkl_common_mover::GklKPayload{11, 10}.word()) : std::nullopt,
        .sub_l = gkl_common_mover::GklLPayload{6, 7, 8000, static_cast<std::int16_t>(has_sub_k_ ? 8000 : 4000)},
    }.authenticate_gkl_payloads(*frame_.metadata);
    if (answer != gkl_common_mover::GklCommonMoverProfile::Authentication::Matching) {
      return std::unexpected(m10_mover_block(MoverCode::Topology));
    }
    // Thrust is zero and the drive target is the hover height. Heading and roll in the snapshot
    // already include this frame's steering, since sub_d_ran was checked above.
    const sg::SubGFrameInput input = flight_frame_input::hover_frame_input(
        *frame_.terrain,
        {.table = table,
         .oscillators = w_.flight.oscillators,
         .pitch = w_.pitch,
         .hover_state = w_.flight.hover_state,
         .mass = frame_.metadata->mass,
         .elapsed_micros = frame_.callback_elapsed_micros,
         .thrust = 0,
         .drive_target = w_.hover_height},
        snap_);
    const sg::SubGFramePlan plan = sg::plan_sub_g_frame_with_prefix(input, M10_FLIGHT_MODE);
    if (plan.outcome != sg::SubGFrameOutcome::Complete) {
      return std::unexpected(Intro2Type10Block::with_code(Kind::Mover, static_cast<std::uint32_t>(MoverCode::SubG)));
    }
    w_.flight.oscillators = plan.oscillators;
    w_.flight.hover_state = plan.hover_state;
    w_.pitch = static_cast<std::uint16_t>(plan.pitch);
    snap_.roll_raw = static_cast<std::uint16_t>(plan.roll);
    snap_.velocity_raw = plan.velocity;
    // Assigned only when the plan carries a cue, so a plan without one does not erase a cue
    // already held.
    if (plan.oscillator_output.cue) w_.cue = plan.oscillator_output.cue;
    return fresult::ComponentResult{act.phase, snap_};
  }

  template <class Other>
  Perform perform(const Other&) {
    // Overload resolution prefers the exact overloads above, so a newly added action type would
    // still compile and then fail here at run time.
    return std::unexpected(m10_mover_block(MoverCode::UnexpectedFrameAction));
  }

  const Intro2Type10FrameContext& frame_;
  const SlotRecord& record_;
  bool has_sub_k_ = true;
  const ecs::SubDSteeringDescriptor& steering_;
  WanderNearPrivateState& task_;
  CommonMoverFrameSnapshot& snap_;
  const hover::HoverBasis& basis_;
  Type10MoverWorking& w_;
};

// What a frame served goes back into the actor: the mover records, the
// flight planner's state, the attitude and velocity; the position only when
// the frame ended well.
void m10_write_back(entity::Entity& e, const AirborneMoverParts& parts, const Type10MoverWorking& w,
                const CommonMoverFrameSnapshot& snap, bool position, const Intro2Type10FrameContext& frame) {
  // The members of parts are references into the actor's records, so these assignments change the
  // actor although parts itself is const.
  parts.sub_d_word = static_cast<std::uint32_t>(w.sub_d.yaw_rate_raw);
  parts.sub_d_half = static_cast<std::uint16_t>(w.sub_d.last_yaw_step_raw);
  parts.mover_block = w.block;
  parts.kl_words = w.kl;
  parts.flight = w.flight;
  if (position) {
    e.set_position_raw(entity::RawPosition{static_cast<std::uint16_t>(snap.position_raw[0]), snap.position_raw[1],
                                           static_cast<std::uint16_t>(snap.position_raw[2])}
                           .packed());
  }
  entity::set_velocity_raw(e, snap.velocity_raw);
  e.heading = hover::radians_from_heading_word(snap.heading_raw);
  // Pitch fills the low half and roll the high half: pitch 0x0010 and roll 0xFFF0 give 0xFFF00010.
  // run_airborne() splits the word the same way.
  e.attitude = std::uint32_t{w.pitch} | std::uint32_t{snap.roll_raw} << 16;
  // Queued after the position write, so a successful frame sounds at the committed position and a
  // failed one at the old position. Without a world the cue is dropped.
  if (w.cue && frame.world != nullptr) {
    frame.world->queue_networked_positional_sound_raw_at_rate(w.cue->sound_id, e.position_raw(), w.cue->rate_q16);
  }
}

}  // namespace

Type10Step<bool> run(entity::Entity& e, const Intro2Type10FrameContext& frame, WanderNearPrivateState& task_state,
                     const std::optional<ChaseTarget>& chase, WorldRandom& random, std::uint32_t rounds) {
  // 1. The family's checks, Sub-G first (nothing is written on a refusal).
  if (!e.type10_body || !intro2_type10_allocation_authenticates(e, *e.type10_body)) {
    return std::unexpected(Intro2Type10Block::of(Kind::Allocation));
  }
  Intro2Type10Body& body = *e.type10_body;
  if (!body.runtime) return std::unexpected(Intro2Type10Block::of(Kind::Allocation));
  Intro2Type10Runtime& rt = *body.runtime;
  const Intro2Type10Slot slot = rt.slot;
  // The metadata check is skipped when the frame says it was already audited for this very slot.
  if (frame.metadata_audited_for != slot && !native::authenticate_metadata(slot, *frame.metadata)) {
    return std::unexpected(Intro2Type10Block::of(Kind::Metadata));
  }
  // The closing flag must be known and be 0 or 1; its value has no further influence here.
  const std::uint8_t* closing = body.sub_g->closing_flag.known_value();
  if (closing == nullptr || *closing >= 2) return std::unexpected(Intro2Type10Block::runtime("Sub-G allocation"));
  // Binds the runtime's records for in-place update. Slot 6 is the one that flies without Sub-K,
  // which also lowers its second Sub-L bound to 4000.
  const AirborneMoverParts parts{.record = *slot_record(slot),
                                 .has_sub_k = slot != 6,
                                 .sub_d_word = rt.sub_d_word,
                                 .sub_d_half = rt.sub_d_half,
                                 .mover_block = rt.mover_block,
                                 .kl_words = rt.kl_words,
                                 .flight = body.flight,
                                 .hover_height = body.sub_g->timer};
  return run_airborne(e, frame, parts, task_state, chase, random, rounds);
}

// Returns true when the machine completed the frame and false when it ended at the target prelude;
// both commit the position. Errors found before the drive leave the mover records unwritten, while
// later ones write back what was served.
Type10Step<bool> run_airborne(entity::Entity& e, const Intro2Type10FrameContext& frame, const AirborneMoverParts& parts,
                              WanderNearPrivateState& task_state, const std::optional<ChaseTarget>& chase,
                              WorldRandom& random, std::uint32_t rounds) {
  if (frame.terrain == nullptr) return std::unexpected(Intro2Type10Block::runtime("terrain"));

  // 2. and 3. The family's configuration against the metadata.
  const SlotRecord& record = parts.record;
  const bool has_sub_k = parts.has_sub_k;
  const auto* topology_seen = frame.metadata->topology.known_value();
  if (topology_seen == nullptr) return std::unexpected(m10_mover_block(MoverCode::Topology));
  const ecs::CommonMoverComponentTopology family_topology = topology(has_sub_k);
  if (*topology_seen != family_topology) return std::unexpected(m10_mover_block(MoverCode::Topology));
  const auto* steering_seen = frame.metadata->steering.known_value();
  if (steering_seen == nullptr) return std::unexpected(m10_mover_block(MoverCode::SubDUnresolved));
  const ecs::SubDSteeringDescriptor steering = m10_family_steering(record);
  if (!steering_seen->has_value() || **steering_seen != steering) return std::unexpected(m10_mover_block(MoverCode::UnexpectedSubD));

  // 4. The frame machine, on the actor's raw state.
  Type10MoverWorking w;
  w.sub_d = {static_cast<std::int32_t>(parts.sub_d_word), static_cast<std::int16_t>(parts.sub_d_half)};
  w.block = parts.mover_block;
  w.kl = parts.kl_words;
  w.flight = parts.flight;
  w.pitch = static_cast<std::uint16_t>(e.attitude);
  // An unresolved timer value holds the family's default.
  const std::uint16_t* hover_height = parts.hover_height.known_value();
  w.hover_height = hover_height != nullptr ? *hover_height
                                           : sg::SubGDescriptorView{sub_g_descriptor(record.sub_g_variant)}.u16_at(0x0C);
  // Fixed for the whole frame: Sub-L works with this basis even after steering has changed the
  // heading in the snapshot.
  const hover::HoverBasis basis =
      e.body_basis ? *e.body_basis
                   : hover::HoverBasis::from_angle_words(heading_word(e), static_cast<std::uint16_t>(e.attitude),
                                                         static_cast<std::uint16_t>(e.attitude >> 16));
  // Without a chase the lookup stays default-constructed.
  common_mover::target_prelude::CommonMoverTrackedTargetLookup tracked{};
  if (chase) tracked = common_mover::target_prelude::CommonMoverTrackedTargetLookup::found(chase->state, chase->position, chase->velocity);
  fmach::CommonMoverFrameRequest request{
      .sub_b_descriptor = std::nullopt,
      .sub_a_descriptor = std::nullopt,
      .steering_divisor_raw = steering.steering_divisor_raw,
      .couple_yaw_into_roll_raw = true,
      .sub_c_descriptor = {},
      .use_wave_surface = false,
      .sub_c_offset_sample_point = std::nullopt,
      .controlled_entity_handle = e.id,
      .elapsed_micros = frame.callback_elapsed_micros,
      .topology = family_topology,
      .restricted_dispatch = false,
      .target_context_available = true,
      .snapshot = intro2_common_mover::entity_snapshot(e, basis),
      .tracked_target = fmach::CommonMoverTrackedTarget{task_state, tracked},
  };
  // An alias into the request, shared with the performer and read again at write-back. The fields
  // below must be set before start() receives the request.
  CommonMoverFrameSnapshot& snapshot = request.snapshot;
  snapshot.entity_present = true;
  if (has_sub_k) {
    snapshot.sub_k_runtime_present = 1;
    snapshot.sub_k_smoothed_raw = static_cast<std::int32_t>(w.kl.sub_k_input);
  }
  auto machine =
      fmach::CommonMoverFrameMachine::start(request, common_mover::target_prelude::TargetPreludeRandom::reference(random));
  // The performer has not run yet, so there is nothing to write back.
  if (!machine) return std::unexpected(m10_mover_block(MoverCode::Frame));

  // 5. The loop.
  Type10FramePerformer perform(frame, record, has_sub_k, steering, task_state, snapshot, basis, w);
  // rounds bounds the drive; running out of it is reported as OutOfResumes below instead of
  // looping on.
  auto driven = fmach::drive_common_mover_frame(*machine, perform, rounds);
  const CommonMoverFrameSnapshot& last = snapshot;
  if (!driven) {
    // 7. What was served stays; the position moves only on success.
    m10_write_back(e, parts, w, last, false, frame);
    return std::unexpected(driven.error());
  }
  using OutcomeKind = fmach::CommonMoverFrameOutcome::Kind;
  switch (driven->kind) {
    case OutcomeKind::Complete:
    case OutcomeKind::EndedAtPrelude: break;
    case OutcomeKind::Advance:
      m10_write_back(e, parts, w, last, false, frame);
      // The first alternative of the advance is reported as a frame error, the others as a
      // protocol error.
      return std::unexpected(m10_mover_block(driven->advance.index() == 0 ? MoverCode::Frame : MoverCode::Protocol));
    case OutcomeKind::Blocked:
      m10_write_back(e, parts, w, last, false, frame);
      return std::unexpected(m10_mover_block(MoverCode::Frame));
    case OutcomeKind::OutOfResumes:
      m10_write_back(e, parts, w, last, false, frame);
      return std::unexpected(Intro2Type10Block::runtime(MOVER_DID_NOT_TERMINATE));
  }
  // 6. The commit.
  m10_write_back(e, parts, w, last, true, frame);
  return driven->kind == OutcomeKind::Complete;
}

}  // namespace qel_game::intro2_type10::mover
