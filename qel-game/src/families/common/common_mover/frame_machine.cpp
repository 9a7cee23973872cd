#include "qel_game/families/common/common_mover/frame_machine.hpp"

#include <array>
#include <type_traits>
#include <utility>

#include "qel_formats/fixed_math.hpp"
#include "qel_game/families/common/common_mover/propulsion.hpp"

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
    std::size_t slot = n;
    ((std::is_same_v<std::variant_alternative_t<I, CommonMoverFrameAction>, A> ? (slot = I) : 0), ...);
    return slot;
  }(std::make_index_sequence<n>{});
}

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
  return fm::wrap_add(previous, fm::floor_shr(fm::wrap_sub(std::int32_t{value}, previous), 4));
}

}  // namespace

std::string_view action_name(const CommonMoverFrameAction& action) {
  static constexpr std::string_view NAMES[] = {
      "CommitTargetPrelude", "InvokeSubD",      "CommitPostSubDWrites", "CommitPrimaryTargetCorrection",
      "InvokePrimaryCorrectionEffect", "CommitSubNAccumulator", "InvokeComponent", "SampleSubCSurface",
      "CommitSubC",          "CommitSubA",      "CommitSubB",           "CommitSecondaryTargetCorrection"};
  return NAMES[action.index()];
}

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
    if (machine.state_ == Awaiting::Blocked) started = std::unexpected(machine.block_);
    return started;
  }
  const CommonMoverFrameSnapshot& s = request.snapshot;
  const target_prelude::TargetPreludeInput input{.record = request.tracked_target->record,
                                                 .lookup = request.tracked_target->lookup,
                                                 .topology = request.topology,
                                                 .sub_a_descriptor = request.sub_a_descriptor,
                                                 .steering_divisor_raw = request.steering_divisor_raw,
                                                 .couple_yaw_into_roll_raw = request.couple_yaw_into_roll_raw,
                                                 .elapsed_micros = request.elapsed_micros,
                                                 .sub_a = s.sub_a_runtime(),
                                                 .heading_raw = s.heading_raw,
                                                 .roll_raw = s.roll_raw,
                                                 .position_raw = s.position_raw};
  CommonMoverTargetPreludePlan& plan = machine.pending_.emplace<action::CommitTargetPrelude>().plan;
  const target_prelude::TargetPreludeStop stop = target_prelude::plan_target_prelude_in_place(input, random, plan);
  if (const auto* blocked = std::get_if<CommonMoverFrameBlock>(&stop)) {
    started = std::unexpected(*blocked);
  } else if (const auto* ended = std::get_if<CommonMoverFrameEnded>(&stop)) {
    machine.state_ = Awaiting::EndedAtPrelude;
    machine.ended_ = *ended;
  } else {
    machine.target_ = plan.target();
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
  if (state_ != Awaiting::Blocked) return {};
  return std::unexpected(CommonMoverFrameAdvanceError(block_));
}

std::expected<void, CommonMoverFrameAdvanceError> CommonMoverFrameMachine::resume(
    const CommonMoverFrameResult& result) {
  if (state_ == Awaiting::Blocked) return protocol_error(protocol::MachineBlocked{block_});
  if (state_ != Awaiting::Action) return protocol_error(protocol::AlreadyComplete{});

  if (const std::optional<Phase> expected = commit_phase(pending_)) {
    const auto* commit = std::get_if<result::CommitResult>(&result);
    if (commit == nullptr || commit->phase != *expected) {
      return protocol_error(protocol::ExpectedCommitResult{
          *expected, commit != nullptr ? std::optional<Phase>(commit->phase) : std::nullopt});
    }
    if (!commit->snapshot) return std::unexpected(commit->snapshot.error());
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
    if (!topology_.sub_n && !snapshot_.sub_n_accumulator) {
      dispatch_from(0);
      return settled();
    }
    if (!snapshot_.sub_n_accumulator) {
      block(Block::of(BlockKind::MissingSubNRuntime));
      return settled();
    }
    const std::uint16_t before = *snapshot_.sub_n_accumulator;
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
    dispatch_from(component_slot_ + 1);
    return settled();
  }

  const auto& awaited = std::get<action::SampleSubCSurface>(pending_);
  const auto* sample = std::get_if<result::SubCSurfaceSample>(&result);
  if (sample == nullptr) return protocol_error(protocol::ExpectedSubCSurfaceSample{});
  const bool actual_wave = (sample->sample & 0xffff) == static_cast<std::uint16_t>(sub_c::SurfaceKind::WaterAware);
  if (actual_wave != awaited.use_wave_surface) {
    return protocol_error(protocol::SurfaceKindMismatch{awaited.use_wave_surface, actual_wave});
  }
  const std::uint64_t surface = sample->sample;
  auto& lift = await<action::CommitSubC>();  // the sample action ends here
  lift.position_raw = snapshot_.position_raw;
  lift.velocity_raw = snapshot_.velocity_raw;
  lift.outcome = sub_c::apply_sub_c_lift_raw(sub_c_descriptor_, lift.position_raw[1], lift.velocity_raw,
                                             elapsed_micros_, surface, snapshot_.support_axis_q31);
  return {};
}

void CommonMoverFrameMachine::after_commit(Phase phase) {
  switch (phase) {
    case Phase::TargetPrelude:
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
  state_ = Awaiting::Complete;
}

void CommonMoverFrameMachine::after_sub_d(std::int16_t yaw_step) {
  const CommonMoverFrameSnapshot& s = snapshot_;
  if (topology_.sub_f && s.sub_f_runtime_present == 0) return block(Block::of(BlockKind::MissingSubFRuntime));
  if (topology_.sub_k && s.sub_k_runtime_present == 0) return block(Block::of(BlockKind::MissingSubKRuntime));
  // Past the checks, a Sub-K or Sub-F component has its runtime.
  if (!topology_.sub_f && !topology_.sub_k && !topology_.sub_l) return enter_primary_correction();
  CommonMoverPostSubDWritePlan& plan = await<action::CommitPostSubDWrites>().plan;
  if (topology_.sub_f) plan.sub_f = CommonMoverSubFWrite{smoothed(s.sub_f_smoothed_raw, yaw_step), *target_};
  if (topology_.sub_k) plan.sub_k_smoothed_raw = smoothed(s.sub_k_smoothed_raw, yaw_step);
  if (topology_.sub_l) plan.sub_l_exact_raw = yaw_step;
}

void CommonMoverFrameMachine::enter_primary_correction() {
  if (!target_ || !topology_.sub_o || !topology_.sub_g) return dispatch_from(0);
  const CommonMoverFrameSnapshot& s = snapshot_;
  await<action::CommitPrimaryTargetCorrection>(target_correction::plan_primary_target_correction(
      {*target_, s.entity_present, s.position_raw, s.pitch_direction_q31, s.sub_g_runtime_angle_raw,
       target_context_available_}));
}

void CommonMoverFrameMachine::dispatch_from(std::size_t slot) {
  const std::optional<std::size_t> next = component_dispatch::next_dispatch_slot(dispatch_, slot);
  if (!next) return enter_tail(0);
  component_slot_ = *next;
  await<action::InvokeComponent>(dispatch_[*next], controlled_entity_handle_, elapsed_micros_);
}

void CommonMoverFrameMachine::enter_tail(std::uint8_t stage) {
  namespace state = target_prelude::sub_a_state;
  // Actors with Sub-G fly: no lift, drive or damping of the ground movers.
  if (stage == 3 || topology_.sub_g) return enter_secondary_correction();
  const CommonMoverFrameSnapshot& s = snapshot_;
  const bool sub_c_due = stage == 0 && topology_.sub_c;
  enum class Next : std::uint8_t { SubC, SubA, SubB, Secondary } next = Next::Secondary;
  const auto b_or_secondary = [&] { return topology_.sub_b ? Next::SubB : Next::Secondary; };
  if (!topology_.sub_a) {
    next = sub_c_due ? Next::SubC : b_or_secondary();
  } else if (stage == 2) {
    next = b_or_secondary();
  } else {
    // The drive's checks come first, even before a due Sub-C.
    if (s.sub_a_state == state::UNRESOLVED) return block(Block::of(BlockKind::UnresolvedSubARuntime));
    if (s.sub_a_state == state::MISSING) return block(Block::of(BlockKind::MissingSubARuntime));
    if (sub_c_due) {
      next = Next::SubC;
    } else if (s.sub_a_state == state::TARGET_SPEED_UNRESOLVED) {
      return block(Block::post_dispatch_block(CommonMoverPostDispatchBlock::UnresolvedSubATargetSpeed));
    } else {
      next = s.sub_a_target_speed_raw == 0 ? b_or_secondary() : Next::SubA;
    }
  }

  switch (next) {
    case Next::SubC: {
      if (!sub_c_offset_sample_point_) {
        return block(Block::missing_required_descriptor(CommonMoverRequiredDescriptor::SubC));
      }
      std::int16_t x = s.position_raw[0];
      std::int16_t z = s.position_raw[2];
      if (*sub_c_offset_sample_point_) {
        x = fm::wrap_cast<std::int16_t>(
            fm::wrap_sub(std::int32_t{x}, fm::mul_q31(s.support_axis_q31[0], SUB_C_SAMPLE_OFFSET_RAW)));
        z = fm::wrap_cast<std::int16_t>(
            fm::wrap_sub(std::int32_t{z}, fm::mul_q31(s.support_axis_q31[2], SUB_C_SAMPLE_OFFSET_RAW)));
      }
      await<action::SampleSubCSurface>(std::array<std::int16_t, 2>{x, z},
                                       use_wave_surface_ && s.surface_wave_gate_raw < SURFACE_WAVE_GATE);
      return;
    }
    case Next::SubA: {
      if (!sub_a_descriptor_) return block(Block::missing_required_descriptor(CommonMoverRequiredDescriptor::SubA));
      auto& drive = await<action::CommitSubA>();
      drive.velocity_raw = s.velocity_raw;
      drive.propulsion_applied = apply_sub_a_propulsion_raw(
          sub_a_descriptor_->acceleration_raw, sub_a_descriptor_->overspeed_correction_raw, s.sub_a_target_speed_raw,
          s.sub_a_drive_scale, s.sub_a_gain_raw, s.drive_axis_q31, drive.velocity_raw, elapsed_micros_);
      return;
    }
    case Next::SubB: {
      if (!sub_b_descriptor_) return block(Block::missing_required_descriptor(CommonMoverRequiredDescriptor::SubB));
      auto& lateral = await<action::CommitSubB>();
      lateral.velocity_raw = s.velocity_raw;
      apply_sub_b_lateral_raw(sub_b_descriptor_->projection_threshold_rate_raw, sub_b_descriptor_->correction_rate_raw,
                              s.lateral_axis_q31, lateral.velocity_raw, elapsed_micros_);
      return;
    }
    case Next::Secondary:
      break;
  }
  return enter_secondary_correction();
}

void CommonMoverFrameMachine::enter_secondary_correction() {
  if (!topology_.sub_g || !topology_.sub_o) {
    state_ = Awaiting::Complete;
    return;
  }
  if (!target_) return block(Block::of(BlockKind::NullTargetSecondaryCorrectionUsesIndeterminateContext));
  const CommonMoverFrameSnapshot& s = snapshot_;
  await<action::CommitSecondaryTargetCorrection>(target_correction::plan_secondary_target_correction(
      {*target_, s.entity_present, s.position_raw, s.pitch_direction_q31, s.sub_g_runtime_angle_raw,
       target_context_available_},
      s.saved_sub_o_link_raw, s.sub_o_restore_suppressed, elapsed_micros_));
}

}  // namespace qel_game::common_mover::frame_machine
