/*
 * Carries one actor through one frame of motion in a fixed order of steps, either as a resumable
 * machine that names an action and waits for its answer, or as a straight run that calls a
 * performer at once. Both ways share the helpers that choose the tail's steps, plan the lift,
 * drive and damping, and check the surface sample, but each spells out the order of steps for
 * itself, so a change to that order has to be made in both. Every plan is computed from the
 * snapshot as the previous step left it, so the state must be refreshed before the next step is
 * chosen.
 */
#include "qel_game/families/common/common_mover/frame_machine.hpp"

#include <array>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

#include "qel_core/fatal.hpp"
#include "qel_formats/fixed_math.hpp"
#include "qel_game/families/common/common_mover/propulsion.hpp"
#include "qel_game/families/common/common_mover/target_prelude_plan.hpp"

namespace qel_game::common_mover::frame_machine {

namespace {

namespace fm = qel_formats::fixed_math;
using Block = CommonMoverFrameBlock;
using BlockKind = CommonMoverFrameBlock::Kind;
using Phase = CommonMoverFrameCommitPhase;

constexpr std::int32_t SUB_C_SAMPLE_OFFSET_RAW = 200;  // how far back along the support axis an offset sample lies
constexpr std::int32_t SURFACE_WAVE_GATE = 100;

// The commit phase each action is answered with, by the action's place in
// the variant; none for the other actions.
template <class A>
constexpr std::size_t action_slot() {
  constexpr std::size_t n = std::variant_size_v<CommonMoverFrameAction>;
  return []<std::size_t... I>(std::index_sequence<I...>) {
    // Starting at n makes a type outside the variant give an index one past the end of
    // COMMIT_PHASES, which the compiler rejects while it evaluates that table. CommitSubC, the
    // ninth alternative, gives 8.
    std::size_t slot = n;
    ((std::is_same_v<std::variant_alternative_t<I, CommonMoverFrameAction>, A> ? (slot = I) : 0), ...);
    return slot;
  }(std::make_index_sequence<n>{});
}

// A new commit action needs an entry here. Without one, resume would not see it as a commit and
// would fall through to its last case, where std::get throws for anything but a surface sample.
// Places are those of the variant, not of the phase enum: CommitSubC sits at 8 and maps to
// Phase::SubC, which is 4.
constexpr auto COMMIT_PHASES = [] {
  std::array<std::optional<Phase>, std::variant_size_v<CommonMoverFrameAction>> phases{};
  phases[action_slot<action::CommitTargetPrelude>()] = Phase::TargetPrelude;
  phases[action_slot<action::CommitPostSubDWrites>()] = Phase::PostSubDWrites;
  phases[action_slot<action::CommitPrimaryTargetCorrection>()] = Phase::PrimaryTargetCorrection;
  phases[action_slot<action::CommitSubNAccumulator>()] = Phase::SubNAccumulator;
  phases[action_slot<action::CommitSubC>()] = Phase::SubC;
  phases[action_slot<action::CommitSubA>()] = Phase::SubA;
  phases[action_slot<action::CommitSubB>()] = Phase::SubB;
  phases[action_slot<action::CommitSecondaryTargetCorrection>()] = Phase::SecondaryTargetCorrection;
  return phases;
}();

std::optional<Phase> commit_phase(const CommonMoverFrameAction& action) { return COMMIT_PHASES[action.index()]; }

std::unexpected<CommonMoverFrameAdvanceError> protocol_error(CommonMoverFrameProtocolError error) {
  return std::unexpected(CommonMoverFrameAdvanceError(std::move(error)));
}

// prev + (d - prev) / 16, floored: the post-Sub-D smoothing.
std::int32_t smoothed(std::int32_t previous, std::int16_t value) {
  // From 100 toward 20 the difference is -80, a sixteenth of it is -5, and the result is 95.
  // Flooring makes the approach uneven: from above the value is reached exactly (1 toward 0 gives
  // -1, so 0), while from below it stops up to 15 short (0 toward 15 adds 0).
  return fm::wrap_add(previous, fm::floor_shr(fm::wrap_sub(std::int32_t{value}, previous), 4));
}

// The target prelude's input, read where the frame keeps it: the request's
// tracked target and descriptors, and the state `s` (the request's snapshot,
// where the frame keeps it).
struct FramePreludeInput {
  // Both members are references, so an input must not outlive the request or the state. The
  // request needs a tracked target, because record and lookup dereference it unchecked; both
  // callers test for one first.
  const CommonMoverFrameRequest& request;
  const CommonMoverFrameSnapshot& s;
  const WanderNearPrivateState& record() const { return request.tracked_target->record; }
  const CommonMoverTrackedTargetLookup& lookup() const { return request.tracked_target->lookup; }
  const CommonMoverComponentTopology& topology() const { return request.topology; }
  const PlainOptional<SubAPropulsionDescriptor>& sub_a_descriptor() const { return request.sub_a_descriptor; }
  std::int32_t steering_divisor_raw() const { return request.steering_divisor_raw; }
  const PlainOptional<bool>& couple_yaw_into_roll_raw() const { return request.couple_yaw_into_roll_raw; }
  std::uint32_t elapsed_micros() const { return request.elapsed_micros; }
  CommonMoverSubARuntime sub_a() const { return s.sub_a_runtime(); }
  std::uint16_t heading_raw() const { return s.heading_raw; }
  std::uint16_t roll_raw() const { return s.roll_raw; }
  const RawPositionWords& position_raw() const { return s.position_raw; }
  static constexpr bool failed_lookup_blocks() { return true; }
};

// The runtimes the post-Sub-D writes need: a block when one is missing.
std::optional<CommonMoverFrameBlock> post_sub_d_block(const CommonMoverComponentTopology& t,
                                                     const CommonMoverFrameSnapshot& s) {
  // Any nonzero presence word counts as present. Sub-F is looked at first, so an actor missing
  // both runtimes reports Sub-F. Sub-L has no presence word to check.
  if (t.sub_f && s.sub_f_runtime_present == 0) return Block::of(BlockKind::MissingSubFRuntime);
  if (t.sub_k && s.sub_k_runtime_present == 0) return Block::of(BlockKind::MissingSubKRuntime);
  return std::nullopt;
}

// The post-Sub-D writes of the yaw step toward `target`, in `plan` (fresh).
void plan_post_sub_d_writes(const CommonMoverComponentTopology& t, const CommonMoverFrameSnapshot& s,
                            std::int16_t yaw_step, const RawPositionWords& target, CommonMoverPostSubDWritePlan& plan) {
  // Components the actor lacks leave their field empty, which is why the plan must come in fresh.
  // With a yaw step of 160 and smoothed values at 0, Sub-F and Sub-K get 10 while Sub-L gets the
  // full 160.
  if (t.sub_f) plan.sub_f = CommonMoverSubFWrite{smoothed(s.sub_f_smoothed_raw, yaw_step), target};
  if (t.sub_k) plan.sub_k_smoothed_raw = smoothed(s.sub_k_smoothed_raw, yaw_step);
  if (t.sub_l) plan.sub_l_exact_raw = yaw_step;
}

// What the tail of a frame reads of its request, where the machine keeps it.
// The tail's steps read these by name from any frame that has them: the
// machine's copies (through this), or the request itself in a straight run.
struct TailFrame {
  // The reference members bind to the machine's own fields, so a TailFrame is only for use within
  // the call that builds it. It is filled by position, so reordering these fields means reordering
  // both initialisers in the machine.
  const CommonMoverComponentTopology& topology;
  const PlainOptional<SubAPropulsionDescriptor>& sub_a_descriptor;
  const PlainOptional<SubBLateralDescriptor>& sub_b_descriptor;
  const SubCLiftDescriptor& sub_c_descriptor;
  const PlainOptional<bool>& sub_c_offset_sample_point;
  bool use_wave_surface;
  std::uint32_t elapsed_micros;
};

// The tail's next step at `stage` (0 at its start, 1 after Sub-C, 2 after
// Sub-A, 3 after Sub-B): an action, the secondary correction, or a block.
struct TailStep {
  enum class Kind : std::uint8_t { SampleSubC, SubA, SubB, Secondary, Blocked };
  // The straight run reuses one TailStep for the whole frame, so a field that the current kind
  // does not name may still hold what an earlier stage wrote.
  Kind kind = Kind::Secondary;
  std::array<std::int16_t, 2> sample_point{};  // SampleSubC
  bool sample_wave = false;                    // SampleSubC
  CommonMoverFrameBlock block{};               // Blocked
};

void tail_block(TailStep& step, const CommonMoverFrameBlock& block) {
  step.kind = TailStep::Kind::Blocked;
  step.block = block;
}

// The step is written where the frame reads it next, and only the fields its
// kind names: a step returned whole and copied would be read back wider
// than it was written.
template <class Frame>
void next_tail_step(const Frame& f, const CommonMoverFrameSnapshot& s, std::uint8_t stage, TailStep& step) {
  namespace state = target_prelude::sub_a_state;
  using K = TailStep::Kind;
  const CommonMoverComponentTopology& t = f.topology;
  // Actors with Sub-G fly: no lift, drive or damping of the ground movers.
  if (stage == 3 || t.sub_g) {
    step.kind = K::Secondary;
    return;
  }
  // The lift is due only on entering the tail, so a later stage cannot sample the surface a second
  // time.
  const bool sub_c_due = stage == 0 && t.sub_c;
  K next = K::Secondary;
  const auto b_or_secondary = [&] { return t.sub_b ? K::SubB : K::Secondary; };
  if (!t.sub_a) {
    next = sub_c_due ? K::SampleSubC : b_or_secondary();
  } else if (stage == 2) {
    // The drive's state is not looked at again after its own commit, so a state which that commit
    // changed no longer blocks the frame.
    next = b_or_secondary();
  } else {
    // The drive's checks come first, even before a due Sub-C.
    if (s.sub_a_state == state::UNRESOLVED) return tail_block(step, Block::of(BlockKind::UnresolvedSubARuntime));
    if (s.sub_a_state == state::MISSING) return tail_block(step, Block::of(BlockKind::MissingSubARuntime));
    if (sub_c_due) {
      next = K::SampleSubC;
    } else if (s.sub_a_state == state::TARGET_SPEED_UNRESOLVED) {
      // This block comes only once no lift is due. An actor with Sub-C and an unresolved target
      // speed samples and commits its lift at stage 0, and is blocked when stage 1 reads the
      // refreshed state.
      return tail_block(step, Block::post_dispatch_block(CommonMoverPostDispatchBlock::UnresolvedSubATargetSpeed));
    } else {
      // A target speed of 0 passes over the drive altogether, so a missing Sub-A descriptor does
      // not block such a frame.
      next = s.sub_a_target_speed_raw == 0 ? b_or_secondary() : K::SubA;
    }
  }

  switch (next) {
    case K::SampleSubC: {
      // The lift descriptor itself is not optional in the request, so the absence of this flag is
      // what tells that the actor has none.
      if (!f.sub_c_offset_sample_point) {
        return tail_block(step, Block::missing_required_descriptor(CommonMoverRequiredDescriptor::SubC));
      }
      std::int16_t x = s.position_raw[0];
      std::int16_t z = s.position_raw[2];
      // The shift is worked out in 32 bits and then wrapped to 16. With an axis component of 2^30,
      // which is one half in Q31, the shift is 100: x = 1000 becomes 900, and x = -32700 becomes
      // -32800, which wraps to 32736.
      if (*f.sub_c_offset_sample_point) {
        x = fm::wrap_cast<std::int16_t>(
            fm::wrap_sub(std::int32_t{x}, fm::mul_q31(s.support_axis_q31[0], SUB_C_SAMPLE_OFFSET_RAW)));
        z = fm::wrap_cast<std::int16_t>(
            fm::wrap_sub(std::int32_t{z}, fm::mul_q31(s.support_axis_q31[2], SUB_C_SAMPLE_OFFSET_RAW)));
      }
      step.sample_point = {x, z};
      // The comparison is strict: a gate word of 99 still asks for the wave surface and 100 does
      // not. The choice is kept in the step because the sample that comes back is checked against
      // it.
      step.sample_wave = f.use_wave_surface && s.surface_wave_gate_raw < SURFACE_WAVE_GATE;
      break;
    }
    case K::SubA:
      // This check and the one for Sub-B let the commit planners dereference their descriptors
      // without testing them.
      if (!f.sub_a_descriptor) {
        return tail_block(step, Block::missing_required_descriptor(CommonMoverRequiredDescriptor::SubA));
      }
      break;
    case K::SubB:
      if (!f.sub_b_descriptor) {
        return tail_block(step, Block::missing_required_descriptor(CommonMoverRequiredDescriptor::SubB));
      }
      break;
    case K::Secondary:
    case K::Blocked:
      break;
  }
  // Reached only by a step that passed its checks. The blocking paths return earlier, since this
  // line would overwrite their Blocked kind.
  step.kind = next;
}

// The lift's commit of the surface sample `surface`.
template <class Frame>
void plan_sub_c_commit(const Frame& f, const CommonMoverFrameSnapshot& s, std::uint64_t surface,
                       action::CommitSubC& lift) {
  // The lift works on the commit's own copies of position and velocity, so they are filled in
  // before the call. The snapshot stays as it was until the commit has been performed and the new
  // state is handed back.
  lift.position_raw = s.position_raw;
  lift.velocity_raw = s.velocity_raw;
  lift.outcome = sub_c::apply_sub_c_lift_raw(f.sub_c_descriptor, lift.position_raw[1], lift.velocity_raw,
                                             f.elapsed_micros, surface, s.support_axis_q31);
}

// The drive's commit, once its descriptor is known there.
template <class Frame>
void plan_sub_a_commit(const Frame& f, const CommonMoverFrameSnapshot& s, action::CommitSubA& drive) {
  const SubAPropulsionDescriptor& d = *f.sub_a_descriptor;
  // The velocity is copied from the current snapshot, so the drive builds on whatever the lift's
  // commit left there. Planning it any earlier would lose the lift's change.
  drive.velocity_raw = s.velocity_raw;
  drive.propulsion_applied =
      apply_sub_a_propulsion_raw(d.acceleration_raw, d.overspeed_correction_raw, s.sub_a_target_speed_raw,
                                 s.sub_a_drive_scale, s.sub_a_gain_raw, s.drive_axis_q31, drive.velocity_raw,
                                 f.elapsed_micros);
}

// The damping's commit, once its descriptor is known there.
template <class Frame>
void plan_sub_b_commit(const Frame& f, const CommonMoverFrameSnapshot& s, action::CommitSubB& lateral) {
  const SubBLateralDescriptor& d = *f.sub_b_descriptor;
  lateral.velocity_raw = s.velocity_raw;
  apply_sub_b_lateral_raw(d.projection_threshold_rate_raw, d.correction_rate_raw, s.lateral_axis_q31,
                          lateral.velocity_raw, f.elapsed_micros);
}

// Whether the sample word is of the kind the sample asked for.
std::optional<protocol::SurfaceKindMismatch> surface_kind_mismatch(bool expected_wave, std::uint64_t sample) {
  // Only the low 16 bits of the word name the surface kind; the rest is ignored here. Any kind
  // other than WaterAware counts as not being a wave surface.
  const bool actual_wave = (sample & 0xffff) == static_cast<std::uint16_t>(sub_c::SurfaceKind::WaterAware);
  if (actual_wave == expected_wave) return std::nullopt;
  return protocol::SurfaceKindMismatch{expected_wave, actual_wave};
}

// A frame without a target that reaches the secondary correction ends
// there, or blocks when its components would correct toward the target.
std::optional<CommonMoverFrameBlock> untargeted_secondary_block(const CommonMoverComponentTopology& t) {
  // Sub-G and Sub-O are needed together for the correction. An actor with only one of them simply
  // ends its frame here.
  if (!t.sub_g || !t.sub_o) return std::nullopt;
  return Block::of(BlockKind::NullTargetSecondaryCorrectionUsesIndeterminateContext);
}

// The end written where its frame's caller reads it, member by member.
void end_as(UntargetedFrameEnd& end, UntargetedFrameEnd::Kind kind, const CommonMoverFrameBlock& block = {},
            std::optional<protocol::SurfaceKindMismatch> mismatch = std::nullopt) {
  // All three members are written each time, so an end that is reused keeps no block or mismatch
  // from before.
  end.kind = kind;
  end.block = block;
  end.mismatch = mismatch;
}

UntargetedFrameEnd frame_end(UntargetedFrameEnd::Kind kind, const CommonMoverFrameBlock& block = {},
                             std::optional<protocol::SurfaceKindMismatch> mismatch = std::nullopt) {
  UntargetedFrameEnd end;
  end_as(end, kind, block, mismatch);
  return end;
}

}  // namespace

std::string_view action_name(const CommonMoverFrameAction& action) {
  // The names stand in the order of the variant's alternatives, since the index picks them: index
  // 8 gives CommitSubC. An action added to the variant needs its name at the same place.
  static constexpr std::string_view NAMES[] = {
      "CommitTargetPrelude", "InvokeSubD",      "CommitPostSubDWrites", "CommitPrimaryTargetCorrection",
      "InvokePrimaryCorrectionEffect", "CommitSubNAccumulator", "InvokeComponent", "SampleSubCSurface",
      "CommitSubC",          "CommitSubA",      "CommitSubB",           "CommitSecondaryTargetCorrection"};
  return NAMES[action.index()];
}

// What the later steps need is copied, so the request may go away once start returns. The dispatch
// list is settled here from the topology and is not rebuilt during the frame. The state begins as
// Complete, and start must move it on.
CommonMoverFrameMachine::CommonMoverFrameMachine(StartKey, const CommonMoverFrameRequest& request)
    : sub_b_descriptor_(request.sub_b_descriptor),
      sub_a_descriptor_(request.sub_a_descriptor),
      sub_c_descriptor_(request.sub_c_descriptor),
      sub_c_offset_sample_point_(request.sub_c_offset_sample_point),
      use_wave_surface_(request.use_wave_surface),
      restricted_dispatch_(request.restricted_dispatch),
      target_context_available_(request.target_context_available),
      controlled_entity_handle_(request.controlled_entity_handle),
      elapsed_micros_(request.elapsed_micros),
      topology_(request.topology),
      snapshot_(request.snapshot),
      dispatch_(component_dispatch::dispatch_list(request.topology, request.restricted_dispatch)) {}

std::expected<CommonMoverFrameMachine, CommonMoverFrameBlock> CommonMoverFrameMachine::start(
    const CommonMoverFrameRequest& request, TargetPreludeRandom random) {
  // The machine is built where it is returned, and the prelude's plan where
  // the machine awaits its commit: every return below names `started`.
  std::expected<CommonMoverFrameMachine, CommonMoverFrameBlock> started(std::in_place, StartKey{}, request);
  CommonMoverFrameMachine& machine = *started;
  if (!request.tracked_target) {
    machine.enter_primary_correction();
    // The machine lives inside `started`, so this assignment destroys it. The block survives
    // because std::unexpected takes its own copy first.
    if (machine.state_ == Awaiting::Blocked) started = std::unexpected(machine.block_);
    return started;
  }
  // Set only when the prelude asks for a place to put its plan. The last branch below depends on
  // that having happened whenever the prelude neither blocks nor ends the frame.
  CommonMoverTargetPreludePlan* plan = nullptr;
  const target_prelude::TargetPreludeStop stop = target_prelude::plan_target_prelude_from(
      FramePreludeInput{request, request.snapshot}, random, [&]() -> CommonMoverTargetPreludePlan& {
        plan = &machine.pending_.emplace<action::CommitTargetPrelude>().plan;
        return *plan;
      });
  if (const auto* blocked = std::get_if<CommonMoverFrameBlock>(&stop)) {
    started = std::unexpected(*blocked);
  } else if (const auto* ended = std::get_if<CommonMoverFrameEnded>(&stop)) {
    // The pending action has no meaning in this state. Both poll and awaited_action go by the
    // state, so neither offers it.
    machine.state_ = Awaiting::EndedAtPrelude;
    machine.ended_ = *ended;
  } else {
    machine.target_ = plan->target();
    machine.state_ = Awaiting::Action;
  }
  return started;
}

CommonMoverFramePoll CommonMoverFrameMachine::poll() const {
  switch (state_) {
    case Awaiting::Action:
      return pending_;
    case Awaiting::Blocked:
      return poll_answer::Blocked{block_};
    case Awaiting::EndedAtPrelude:
      return poll_answer::EndedAtPrelude{ended_};
    case Awaiting::Complete:
      break;
  }
  return poll_answer::Complete{};
}

std::expected<void, CommonMoverFrameAdvanceError> CommonMoverFrameMachine::settled() const {
  // Awaiting an action and having completed both count as success; the caller learns which of the
  // two it is from the next poll.
  if (state_ != Awaiting::Blocked) return {};
  return std::unexpected(CommonMoverFrameAdvanceError(block_));
}

std::expected<void, CommonMoverFrameAdvanceError> CommonMoverFrameMachine::resume(
    const CommonMoverFrameResult& result) {
  if (state_ == Awaiting::Blocked) return protocol_error(protocol::MachineBlocked{block_});
  // A frame that ended at its prelude is answered with AlreadyComplete too, as there is nothing
  // left to resume.
  if (state_ != Awaiting::Action) return protocol_error(protocol::AlreadyComplete{});

  if (const std::optional<Phase> expected = commit_phase(pending_)) {
    const auto* commit = std::get_if<result::CommitResult>(&result);
    if (commit == nullptr || commit->phase != *expected) {
      return protocol_error(protocol::ExpectedCommitResult{
          *expected, commit != nullptr ? std::optional<Phase>(commit->phase) : std::nullopt});
    }
    if (!commit->snapshot) return std::unexpected(commit->snapshot.error());
    // The new state has to be in place before the next step is chosen, because its checks and
    // plans read the snapshot.
    take_snapshot(*commit->snapshot);
    after_commit(*expected);
    return settled();
  }

  if (std::holds_alternative<action::InvokeSubD>(pending_)) {
    const auto* sub_d = std::get_if<result::SubDResult>(&result);
    if (sub_d == nullptr) return protocol_error(protocol::ExpectedSubDResult{});
    take_snapshot(sub_d->snapshot);
    after_sub_d(sub_d->value);
    return settled();
  }

  if (std::holds_alternative<action::InvokePrimaryCorrectionEffect>(pending_)) {
    const auto* effect = std::get_if<result::PrimaryCorrectionEffectResult>(&result);
    if (effect == nullptr) return protocol_error(protocol::ExpectedPrimaryCorrectionEffectResult{});
    take_snapshot(effect->snapshot);
    // The component and its accumulator are looked at separately. With neither, the step is
    // skipped; with the component but no accumulator, the frame blocks; with an accumulator it is
    // advanced, even if the topology has no Sub-N.
    if (!topology_.sub_n && !snapshot_.sub_n_accumulator) {
      dispatch_from(0);
      return settled();
    }
    if (!snapshot_.sub_n_accumulator) {
      block(Block::of(BlockKind::MissingSubNRuntime));
      return settled();
    }
    const std::uint16_t before = *snapshot_.sub_n_accumulator;
    // A quarter of the elapsed microseconds is added, with the remainder dropped, and the sum
    // wraps at 65536. For 16000 elapsed, 1000 becomes 5000, while 65000 becomes 69000 and is
    // stored as 3464.
    await<action::CommitSubNAccumulator>(before, static_cast<std::uint16_t>(before + elapsed_micros_ / 4));
    return {};
  }

  if (const auto* component = std::get_if<action::InvokeComponent>(&pending_)) {
    const auto* done = std::get_if<result::ComponentResult>(&result);
    if (done == nullptr || done->phase != component->phase) {
      return protocol_error(protocol::ExpectedComponentResult{
          component->phase, done != nullptr ? std::optional<CommonMoverDispatchPhase>(done->phase) : std::nullopt});
    }
    take_snapshot(done->snapshot);
    // `component` points into the pending action, which this call replaces, so it must not be read
    // afterwards. The search goes on from the slot after the one just answered.
    dispatch_from(component_slot_ + 1);
    return settled();
  }

  // The sample is the one action left, since every other kind returned above. `awaited` refers
  // into the pending action and is dead once the lift's commit is emplaced below, so the kind
  // check has to come first.
  const auto& awaited = std::get<action::SampleSubCSurface>(pending_);
  const auto* sample = std::get_if<result::SubCSurfaceSample>(&result);
  if (sample == nullptr) return protocol_error(protocol::ExpectedSubCSurfaceSample{});
  if (const auto mismatch = surface_kind_mismatch(awaited.use_wave_surface, sample->sample)) {
    return protocol_error(*mismatch);
  }
  const std::uint64_t surface = sample->sample;
  const TailFrame f{topology_,        sub_a_descriptor_, sub_b_descriptor_, sub_c_descriptor_,
                    sub_c_offset_sample_point_, use_wave_surface_, elapsed_micros_};
  plan_sub_c_commit(f, snapshot_, surface, await<action::CommitSubC>());  // the sample action ends here
  return {};
}

void CommonMoverFrameMachine::after_commit(Phase phase) {
  switch (phase) {
    case Phase::TargetPrelude:
      // The target was fixed by start from the prelude's plan, so Sub-D steers toward the planned
      // target rather than the record in the request.
      if (target_ && topology_.sub_d) {
        await<action::InvokeSubD>(controlled_entity_handle_, *target_, elapsed_micros_);
        return;
      }
      return enter_primary_correction();
    case Phase::PostSubDWrites:
      return enter_primary_correction();
    case Phase::PrimaryTargetCorrection:
      await<action::InvokePrimaryCorrectionEffect>(controlled_entity_handle_);
      return;
    case Phase::SubNAccumulator:
      return dispatch_from(0);
    case Phase::SubC:
      return enter_tail(1);
    case Phase::SubA:
      return enter_tail(2);
    case Phase::SubB:
      return enter_tail(3);
    case Phase::SecondaryTargetCorrection:
      break;
  }
  // Only the secondary correction's commit reaches this line; the other phases return from the
  // switch with their next step chosen.
  state_ = Awaiting::Complete;
}

void CommonMoverFrameMachine::after_sub_d(std::int16_t yaw_step) {
  // This reads the state as Sub-D left it, so a runtime that disappeared during Sub-D blocks the
  // frame before any write is planned.
  if (const auto missing = post_sub_d_block(topology_, snapshot_)) return block(*missing);
  // Past the checks, a Sub-K or Sub-F component has its runtime.
  if (!topology_.sub_f && !topology_.sub_k && !topology_.sub_l) return enter_primary_correction();
  plan_post_sub_d_writes(topology_, snapshot_, yaw_step, *target_, await<action::CommitPostSubDWrites>().plan);
}

void CommonMoverFrameMachine::enter_primary_correction() {
  // All three conditions are needed. When one fails, the correction, its effect and the Sub-N
  // accumulator are all passed over, since the accumulator is reached only from the effect's
  // answer.
  if (!target_ || !topology_.sub_o || !topology_.sub_g) return dispatch_from(0);
  const CommonMoverFrameSnapshot& s = snapshot_;
  await<action::CommitPrimaryTargetCorrection>(target_correction::plan_primary_target_correction(
      {*target_, s.entity_present, s.position_raw, s.pitch_direction_q31, s.sub_g_runtime_angle_raw,
       target_context_available_}));
}

void CommonMoverFrameMachine::dispatch_from(std::size_t slot) {
  const std::optional<std::size_t> next = component_dispatch::next_dispatch_slot(dispatch_, slot);
  if (!next) return enter_tail(0);
  // The slot is remembered because the answer names only a phase, and resume needs the place in
  // the list to go on from. When no slot is left, or the list had none, the frame goes straight to
  // its tail.
  component_slot_ = *next;
  await<action::InvokeComponent>(dispatch_[*next], controlled_entity_handle_, elapsed_micros_);
}

void CommonMoverFrameMachine::enter_tail(std::uint8_t stage) {
  const TailFrame f{topology_,        sub_a_descriptor_, sub_b_descriptor_, sub_c_descriptor_,
                    sub_c_offset_sample_point_, use_wave_surface_, elapsed_micros_};
  TailStep step;
  next_tail_step(f, snapshot_, stage, step);
  switch (step.kind) {
    case TailStep::Kind::SampleSubC:
      await<action::SampleSubCSurface>(step.sample_point, step.sample_wave);
      return;
    case TailStep::Kind::SubA:
      // The commit is emplaced empty and then filled in place. That is sound because the planner
      // reads only the snapshot and the machine's descriptors, never the action being replaced.
      plan_sub_a_commit(f, snapshot_, await<action::CommitSubA>());
      return;
    case TailStep::Kind::SubB:
      plan_sub_b_commit(f, snapshot_, await<action::CommitSubB>());
      return;
    case TailStep::Kind::Blocked:
      return block(step.block);
    case TailStep::Kind::Secondary:
      break;
  }
  return enter_secondary_correction();
}

void CommonMoverFrameMachine::enter_secondary_correction() {
  if (!topology_.sub_g || !topology_.sub_o) {
    state_ = Awaiting::Complete;
    return;
  }
  // The helper's result can be dereferenced here because the test above has already established
  // both components, the one case in which it returns a block.
  if (!target_) return block(*untargeted_secondary_block(topology_));
  const CommonMoverFrameSnapshot& s = snapshot_;
  await<action::CommitSecondaryTargetCorrection>(target_correction::plan_secondary_target_correction(
      {*target_, s.entity_present, s.position_raw, s.pitch_direction_q31, s.sub_g_runtime_angle_raw,
       target_context_available_},
      s.saved_sub_o_link_raw, s.sub_o_restore_suppressed, elapsed_micros_));
}

CommonMoverFrameAdvanceError UntargetedFrameEnd::advance_error() const {
  // The mismatch goes first because an end carrying one holds only a default block, which would
  // name the wrong reason.
  if (mismatch) return CommonMoverFrameProtocolError(*mismatch);
  return block;
}

namespace {

// A frame run straight through from its components on, as the machine takes
// those steps: each awaited step is performed and answered at once.
class StraightFrame {
 public:
  using End = UntargetedFrameEnd::Kind;

  // The request, state and performer are kept by reference and must outlive the run. The performer
  // has to work on this same state, as each next step is planned from it without any answer
  // carrying it back.
  StraightFrame(const CommonMoverFrameRequest& request, CommonMoverFrameSnapshot& s, UntargetedFramePerformer& perform)
      : request_(request),
        dispatch_(component_dispatch::dispatch_list(request.topology, request.restricted_dispatch)),
        s_(s),
        perform_(perform) {}

  // Awaits the first component, or what the tail starts with; false when
  // that blocks (`blocked`).
  bool enter_components() {
    dispatch_from(0);
    return awaited_ != Awaited::Blocked;
  }
  const CommonMoverFrameBlock& blocked() const { return blocked_; }

  // Performs the awaited steps to the frame's end, `resumes` steps having
  // been answered before; the end is written into `end`.
  void run(std::uint32_t resumes, std::uint32_t max_resumes, UntargetedFrameEnd& end) {
    // Each turn performs the awaited step, chooses the one after it, then tests for a block and
    // only then for the limit. A performer's failure leaves before the next step is chosen or the
    // step is counted.
    for (;;) {
      switch (awaited_) {
        case Awaited::Component:
          if (!perform_.invoke_component(
                  {dispatch_[slot_], request_.controlled_entity_handle, request_.elapsed_micros})) {
            return end_as(end, End::PerformerFailed);
          }
          dispatch_from(slot_ + 1);
          break;
        case Awaited::Sample: {
          const std::optional<std::uint64_t> surface =
              perform_.sample_sub_c_surface({tail_.sample_point, tail_.sample_wave});
          if (!surface) return end_as(end, End::PerformerFailed);
          // The sample is checked against what this step asked for, so the tail step must not be
          // replaced between the request and this line.
          if (const auto mismatch = surface_kind_mismatch(tail_.sample_wave, *surface)) {
            return end_as(end, End::Advance, {}, mismatch);
          }
          plan_sub_c_commit(request_, s_, *surface, *::new (&commit_.lift) action::CommitSubC);
          awaited_ = Awaited::SubC;
          break;
        }
        case Awaited::SubC:
          if (!perform_.commit_sub_c(commit_.lift)) return end_as(end, End::PerformerFailed);
          enter_tail(1);
          break;
        case Awaited::SubA:
          if (!perform_.commit_sub_a(commit_.drive)) return end_as(end, End::PerformerFailed);
          enter_tail(2);
          break;
        case Awaited::SubB:
          if (!perform_.commit_sub_b(commit_.lateral)) return end_as(end, End::PerformerFailed);
          enter_tail(3);
          break;
        case Awaited::Complete:
          return end_as(end, End::Complete);
        case Awaited::Blocked:
          break;
      }
      // A step that blocks is refused as `resume` refuses it.
      if (awaited_ == Awaited::Blocked) return end_as(end, End::Advance, blocked_);
      // The limit is tested before Complete is seen on the next turn. With a limit of 16 and none
      // answered before, a frame of 15 steps ends as Complete, and one whose sixteenth step was
      // its last ends as OutOfResumes.
      if (++resumes == max_resumes) return end_as(end, End::OutOfResumes);
    }
  }

 private:
  // The step awaited, as the machine would await it.
  enum class Awaited : std::uint8_t { Component, Sample, SubC, SubA, SubB, Complete, Blocked };

  void enter_tail(std::uint8_t stage) {
    next_tail_step(request_, s_, stage, tail_);
    switch (tail_.kind) {
      case TailStep::Kind::SampleSubC: awaited_ = Awaited::Sample; return;
      case TailStep::Kind::SubA:
        plan_sub_a_commit(request_, s_, *::new (&commit_.drive) action::CommitSubA);
        awaited_ = Awaited::SubA;
        return;
      case TailStep::Kind::SubB:
        plan_sub_b_commit(request_, s_, *::new (&commit_.lateral) action::CommitSubB);
        awaited_ = Awaited::SubB;
        return;
      case TailStep::Kind::Blocked:
        blocked_ = tail_.block;
        awaited_ = Awaited::Blocked;
        return;
      case TailStep::Kind::Secondary: break;
    }
    // This serves tracked frames as well: they run straight only without the pair Sub-G and Sub-O,
    // so for them the check finds nothing and the frame completes.
    if (const auto secondary = untargeted_secondary_block(request_.topology)) {
      blocked_ = *secondary;
      awaited_ = Awaited::Blocked;
      return;
    }
    awaited_ = Awaited::Complete;
  }
  void dispatch_from(std::size_t from) {
    const std::optional<std::size_t> next = component_dispatch::next_dispatch_slot(dispatch_, from);
    if (!next) return enter_tail(0);
    slot_ = *next;
    awaited_ = Awaited::Component;
  }

  // The tail reads its descriptors and flags from the request itself.
  const CommonMoverFrameRequest& request_;
  const CommonMoverDispatchList dispatch_;
  CommonMoverFrameSnapshot& s_;
  UntargetedFramePerformer& perform_;
  // Until enter_components has run, this value would make run end at once as Complete, so that
  // call has to come first.
  Awaited awaited_ = Awaited::Complete;
  std::size_t slot_ = 0;
  TailStep tail_;
  // The commit awaited, one at a time: each is built where it is planned,
  // and none is built for a frame that never reaches it.
  union AwaitedCommit {
    // No member is alive after construction. The awaited step tells which one is, so a commit may
    // be read only in the case of run that matches it.
    AwaitedCommit() {}
    action::CommitSubC lift;
    action::CommitSubA drive;
    action::CommitSubB lateral;
  } commit_;
  // Each commit is built over the one before it, which is never destroyed.
  static_assert(std::is_trivially_destructible_v<action::CommitSubC> &&
                std::is_trivially_destructible_v<action::CommitSubA> &&
                std::is_trivially_destructible_v<action::CommitSubB>);
  CommonMoverFrameBlock blocked_{};
};

}  // namespace

UntargetedFrameEnd run_untargeted_common_mover_frame(const CommonMoverFrameRequest& request,
                                                     CommonMoverFrameSnapshot& s, UntargetedFramePerformer& perform,
                                                     std::uint32_t max_resumes) {
  // A frame without a target goes straight to its components: a block there
  // is the start's.
  StraightFrame frame(request, s, perform);
  // A block found here comes before any step was performed, so it is reported as StartBlocked and
  // not as Advance.
  if (!frame.enter_components()) return frame_end(UntargetedFrameEnd::Kind::StartBlocked, frame.blocked());
  UntargetedFrameEnd end;
  frame.run(0, max_resumes, end);
  return end;
}

bool tracked_frame_runs_straight(const CommonMoverFrameRequest& request) {
  return request.tracked_target && !(request.topology.sub_g && request.topology.sub_o);
}

TrackedFrameEnd run_tracked_common_mover_frame(const CommonMoverFrameRequest& request, CommonMoverFrameSnapshot& s,
                                               TrackedFramePerformer& perform, TargetPreludeRandom random,
                                               std::uint32_t max_resumes) {
  using End = UntargetedFrameEnd::Kind;
  // The stop comes before the prelude, which dereferences the tracked target and may draw random
  // numbers. Requests with both Sub-G and Sub-O are refused because this run has no step for
  // either target correction.
  if (!tracked_frame_runs_straight(request)) qel_core::fatal_stop("internal error: entered unreachable code");
  TrackedFrameEnd out;
  const CommonMoverComponentTopology& t = request.topology;
  // The start: the target prelude, planned where its commit is kept; the
  // commit is built only once the prelude plans one.
  union PreludeCommit {
    PreludeCommit() {}
    action::CommitTargetPrelude commit;
  } kept;
  static_assert(std::is_trivially_destructible_v<action::CommitTargetPrelude>, "nothing to end with the run");
  const target_prelude::TargetPreludeStop stop = target_prelude::plan_target_prelude_from(
      FramePreludeInput{request, s}, random,
      [&]() -> CommonMoverTargetPreludePlan& { return std::construct_at(&kept.commit)->plan; });
  if (const auto* blocked = std::get_if<CommonMoverFrameBlock>(&stop)) {
    out.end = frame_end(End::StartBlocked, *blocked);
    return out;
  }
  if (const auto* ended = std::get_if<CommonMoverFrameEnded>(&stop)) {
    out.ended_at_prelude = true;
    out.ended = *ended;
    return out;
  }
  // The commit exists only if the prelude asked for its place, so it is read only after the
  // blocked and ended cases have returned.
  const action::CommitTargetPrelude& prelude = kept.commit;
  const RawPositionWords target = prelude.plan.target();
  if (!perform.commit_target_prelude(prelude)) {
    out.end = frame_end(End::PerformerFailed);
    return out;
  }
  // Each answered step counts as the machine's resume does, once the step
  // after it is awaited without a block.
  std::uint32_t resumes = 0;
  StraightFrame frame(request, s, perform);
  // Called once for each answered step, just before the next is performed. True means the
  // components come next, and a block found on entering them is reported ahead of the limit, as in
  // the machine. False is for a next step that cannot block on being awaited.
  const auto answered = [&](bool components_next) {
    if (components_next && !frame.enter_components()) {
      out.end = frame_end(End::Advance, frame.blocked());
      return false;
    }
    if (++resumes == max_resumes) {
      out.end = frame_end(End::OutOfResumes);
      return false;
    }
    return true;
  };
  if (t.sub_d) {
    if (!answered(false)) return out;
    const std::optional<std::int16_t> yaw_step =
        perform.invoke_sub_d({request.controlled_entity_handle, target, request.elapsed_micros});
    if (!yaw_step) {
      out.end = frame_end(End::PerformerFailed);
      return out;
    }
    // Sub-D has been performed but not yet counted, so a missing runtime is reported even if
    // counting the step would have reached the limit.
    if (const auto missing = post_sub_d_block(t, s)) {
      out.end = frame_end(End::Advance, *missing);
      return out;
    }
    if (t.sub_f || t.sub_k || t.sub_l) {
      if (!answered(false)) return out;
      action::CommitPostSubDWrites writes;
      plan_post_sub_d_writes(t, s, *yaw_step, target, writes.plan);
      if (!perform.commit_post_sub_d_writes(writes)) {
        out.end = frame_end(End::PerformerFailed);
        return out;
      }
    }
  }
  // Counts the last step before the components: one step in all without Sub-D, two with Sub-D
  // alone, three when post-Sub-D writes were committed.
  if (!answered(true)) return out;
  // The count carries over, so the steps taken before the components use up the same limit as
  // those after.
  frame.run(resumes, max_resumes, out.end);
  return out;
}

}  // namespace qel_game::common_mover::frame_machine
