#pragma once

// The common mover: the one fixed-point motion machine every walking,
// swimming and hovering actor moves through, one frame at a time.
//
// The machine never touches the world. A caller builds it for one actor and
// one frame (`start`), then loops: `poll` names the next action, the caller
// performs it against the live world (a component, a surface sample, a commit
// of planned values into the actor) and answers with `resume`, handing back
// the actor's state as it now reads. The loop ends when `poll` says
// `Complete` (the frame's motion is committed), `EndedAtPrelude` (the tracked
// target ended the frame before any motion) or `Blocked` (with the reason).
//
// One frame runs at most these steps, in this order, each only when the
// actor's components and state call for it: the target prelude commit, Sub-D,
// the post-Sub-D writes, the primary target correction and its effect, the
// Sub-N accumulator, up to three dispatched components, the Sub-C surface
// sample and commit, Sub-A, Sub-B, the secondary target correction. Callers
// bound their loop (`drive_common_mover_frame`) and report running out as
// their own error.
//
//   CommonMoverFrameMachine machine = *CommonMoverFrameMachine::start(request, random);
//   for (;;) {
//     const CommonMoverFramePoll poll = machine.poll();
//     // Action: perform it, then machine.resume(result); anything else ends the frame.
//   }
//
// `start`, `poll` and `resume` allocate nothing.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string_view>
#include <variant>

#include "qel_core/plain_optional.hpp"
#include "qel_game/actors/common_mover/sub_c.hpp"
#include "qel_game/families/common/common_mover/component_dispatch.hpp"
#include "qel_game/families/common/common_mover/frame_block.hpp"
#include "qel_game/families/common/common_mover/target_correction.hpp"
#include "qel_game/families/common/common_mover/target_prelude.hpp"

namespace qel_game::common_mover::frame_machine {

using component_dispatch::CommonMoverDispatchList;
using component_dispatch::CommonMoverDispatchPhase;
using entity_collision_state::CommonMoverComponentTopology;
using entity_collision_state::RetailStateWord;
using entity_collision_state::SubAPropulsionDescriptor;
using entity_collision_state::SubBLateralDescriptor;
using entity_collision_state::SubCLiftDescriptor;
using hover::Q31Axis;
using hover::RawVelocity;
using sub_c::SubCLiftOutcome;
using target_correction::CommonMoverPrimaryTargetCorrectionPlan;
using target_correction::CommonMoverSecondaryTargetCorrectionPlan;
using target_prelude::CommonMoverFrameEnded;
using target_prelude::CommonMoverSubARuntime;
using target_prelude::CommonMoverTargetPreludePlan;
using target_prelude::CommonMoverTrackedTargetLookup;
using target_prelude::TargetPreludeRandom;
using wander_near_location::RawPositionWords;
using wander_near_location::WanderNearPrivateState;

template <class T>
using PlainOptional = qel_core::PlainOptional<T>;

// The commits of a frame, in frame order.
enum class CommonMoverFrameCommitPhase : std::uint8_t {
  TargetPrelude = 0,
  PostSubDWrites = 1,
  PrimaryTargetCorrection = 2,
  SubNAccumulator = 3,
  SubC = 4,
  SubA = 5,
  SubB = 6,
  SecondaryTargetCorrection = 7,
};

// The part of the actor's state the machine reads. The caller hands back a
// refreshed copy after every commit and every step it performs, and the
// machine takes it whole.
struct CommonMoverFrameSnapshot {
  bool entity_present = false;  // false: the corrections take their missing-entity path
  std::int32_t pitch_direction_q31 = 0;
  std::int32_t sub_f_runtime_present = 0;
  std::int32_t sub_f_smoothed_raw = 0;
  std::int32_t sub_k_runtime_present = 0;
  std::int32_t sub_k_smoothed_raw = 0;
  std::int32_t sub_a_state = target_prelude::sub_a_state::MISSING;
  std::int32_t sub_a_target_speed_raw = 0;  // 0: no propulsion this frame
  std::int32_t sub_a_drive_scale = 1;
  std::int32_t sub_a_gain_raw = 0;
  PlainOptional<std::uint16_t> sub_n_accumulator;
  Q31Axis support_axis_q31{};  // Sub-C lifts along it
  Q31Axis lateral_axis_q31{};  // Sub-B damps along it
  Q31Axis drive_axis_q31{};    // Sub-A propels along it
  std::int32_t surface_wave_gate_raw = 0;  // waves are sampled only below 100
  std::int32_t saved_sub_o_link_raw = 0;
  RawPositionWords position_raw{};
  RawVelocity velocity_raw{};
  std::uint16_t heading_raw = 0;
  std::uint16_t roll_raw = 0;
  std::int16_t sub_g_runtime_angle_raw = 0;
  bool sub_o_restore_suppressed = false;

  CommonMoverSubARuntime sub_a_runtime() const {
    return {sub_a_state, sub_a_target_speed_raw, sub_a_drive_scale, sub_a_gain_raw};
  }
  void set_sub_a_runtime(const CommonMoverSubARuntime& r) {
    sub_a_state = r.state;
    sub_a_target_speed_raw = r.target_speed_raw;
    sub_a_drive_scale = r.drive_scale;
    sub_a_gain_raw = r.gain_raw;
  }
  friend constexpr bool operator==(const CommonMoverFrameSnapshot&, const CommonMoverFrameSnapshot&) = default;
};

// The actor's movement target with what the caller found for its handle.
struct CommonMoverTrackedTarget {
  WanderNearPrivateState record{};
  CommonMoverTrackedTargetLookup lookup{};
};

// The input of `start`, built by the caller from the actor's type metadata
// and live state.
struct CommonMoverFrameRequest {
  PlainOptional<SubBLateralDescriptor> sub_b_descriptor;
  PlainOptional<SubAPropulsionDescriptor> sub_a_descriptor;
  std::int32_t steering_divisor_raw = 0;  // the Sub-D reversal's divisor
  PlainOptional<bool> couple_yaw_into_roll_raw;  // absent without a Sub-D descriptor
  SubCLiftDescriptor sub_c_descriptor{};
  bool use_wave_surface = false;  // sample the water surface rather than bare terrain
  // Present with the Sub-C descriptor; true: the sample point moves back
  // along the support axis.
  PlainOptional<bool> sub_c_offset_sample_point;
  std::uint32_t controlled_entity_handle = 0;
  std::uint32_t elapsed_micros = 0;
  CommonMoverComponentTopology topology{};
  bool restricted_dispatch = false;  // only Sub-F (else Sub-G) may be dispatched
  bool target_context_available = false;
  CommonMoverFrameSnapshot snapshot{};
  PlainOptional<CommonMoverTrackedTarget> tracked_target;
};

// --- actions: what the caller performs between poll and resume -------------

struct CommonMoverSubFWrite {
  std::int32_t smoothed_raw = 0;
  RawPositionWords target_raw{};
  friend constexpr bool operator==(const CommonMoverSubFWrite&, const CommonMoverSubFWrite&) = default;
};

struct CommonMoverPostSubDWritePlan {
  std::optional<CommonMoverSubFWrite> sub_f;
  std::optional<std::int32_t> sub_k_smoothed_raw;
  std::optional<std::int32_t> sub_l_exact_raw;
  friend constexpr bool operator==(const CommonMoverPostSubDWritePlan&, const CommonMoverPostSubDWritePlan&) = default;
};

namespace action {
// Apply every present write of the plan to the actor and its target record.
struct CommitTargetPrelude {
  CommonMoverTargetPreludePlan plan;
  friend constexpr bool operator==(const CommitTargetPrelude&, const CommitTargetPrelude&) = default;
};
// Run Sub-D terrain following toward the target; answer its yaw step.
struct InvokeSubD {
  std::uint32_t controlled_entity_handle = 0;
  RawPositionWords target_position_raw{};
  std::uint32_t elapsed_micros = 0;
  friend constexpr bool operator==(const InvokeSubD&, const InvokeSubD&) = default;
};
struct CommitPostSubDWrites {
  CommonMoverPostSubDWritePlan plan;
  friend constexpr bool operator==(const CommitPostSubDWrites&, const CommitPostSubDWrites&) = default;
};
// Write the plan into the Sub-G descriptor and runtime.
struct CommitPrimaryTargetCorrection {
  CommonMoverPrimaryTargetCorrectionPlan plan;
  friend constexpr bool operator==(const CommitPrimaryTargetCorrection&, const CommitPrimaryTargetCorrection&) = default;
};
struct InvokePrimaryCorrectionEffect {
  std::uint32_t controlled_entity_handle = 0;
  friend constexpr bool operator==(const InvokePrimaryCorrectionEffect&, const InvokePrimaryCorrectionEffect&) = default;
};
// Store `after_raw` in the Sub-N runtime.
struct CommitSubNAccumulator {
  std::uint16_t before_raw = 0;
  std::uint16_t after_raw = 0;
  friend constexpr bool operator==(const CommitSubNAccumulator&, const CommitSubNAccumulator&) = default;
};
struct InvokeComponent {
  CommonMoverDispatchPhase phase = CommonMoverDispatchPhase::None;
  std::uint32_t controlled_entity_handle = 0;
  std::uint32_t elapsed_micros = 0;
  friend constexpr bool operator==(const InvokeComponent&, const InvokeComponent&) = default;
};
// Sample the world surface at (x, z): the water surface when `use_wave_surface`.
struct SampleSubCSurface {
  std::array<std::int16_t, 2> point_raw{};
  bool use_wave_surface = false;
  friend constexpr bool operator==(const SampleSubCSurface&, const SampleSubCSurface&) = default;
};
struct CommitSubC {
  SubCLiftOutcome outcome{};
  RawPositionWords position_raw{};
  RawVelocity velocity_raw{};
  friend constexpr bool operator==(const CommitSubC&, const CommitSubC&) = default;
};
struct CommitSubA {
  RawVelocity velocity_raw{};
  bool propulsion_applied = false;
  friend constexpr bool operator==(const CommitSubA&, const CommitSubA&) = default;
};
struct CommitSubB {
  RawVelocity velocity_raw{};
  friend constexpr bool operator==(const CommitSubB&, const CommitSubB&) = default;
};
// Write the plan into the Sub-G descriptor, Sub-G runtime and Sub-O link.
struct CommitSecondaryTargetCorrection {
  CommonMoverSecondaryTargetCorrectionPlan plan;
  friend constexpr bool operator==(const CommitSecondaryTargetCorrection&,
                                   const CommitSecondaryTargetCorrection&) = default;
};
}  // namespace action

using CommonMoverFrameAction =
    std::variant<action::CommitTargetPrelude, action::InvokeSubD, action::CommitPostSubDWrites,
                 action::CommitPrimaryTargetCorrection, action::InvokePrimaryCorrectionEffect,
                 action::CommitSubNAccumulator, action::InvokeComponent, action::SampleSubCSurface, action::CommitSubC,
                 action::CommitSubA, action::CommitSubB, action::CommitSecondaryTargetCorrection>;

// The action's name, for callers' error texts.
std::string_view action_name(const CommonMoverFrameAction& action);

// --- errors ---------------------------------------------------------------

// The caller answered something else than the action it was asked for.
namespace protocol {
struct ExpectedCommitResult {
  CommonMoverFrameCommitPhase expected = CommonMoverFrameCommitPhase::TargetPrelude;
  std::optional<CommonMoverFrameCommitPhase> actual;  // none: the answer was no commit
  friend constexpr bool operator==(const ExpectedCommitResult&, const ExpectedCommitResult&) = default;
};
struct ExpectedSubDResult {
  friend constexpr bool operator==(const ExpectedSubDResult&, const ExpectedSubDResult&) = default;
};
struct ExpectedComponentResult {
  CommonMoverDispatchPhase expected = CommonMoverDispatchPhase::None;
  std::optional<CommonMoverDispatchPhase> actual;  // none: the answer was no component
  friend constexpr bool operator==(const ExpectedComponentResult&, const ExpectedComponentResult&) = default;
};
struct ExpectedPrimaryCorrectionEffectResult {
  friend constexpr bool operator==(const ExpectedPrimaryCorrectionEffectResult&,
                                   const ExpectedPrimaryCorrectionEffectResult&) = default;
};
struct ExpectedSubCSurfaceSample {
  friend constexpr bool operator==(const ExpectedSubCSurfaceSample&, const ExpectedSubCSurfaceSample&) = default;
};
struct SurfaceKindMismatch {
  bool expected_wave = false;
  bool actual_wave = false;
  friend constexpr bool operator==(const SurfaceKindMismatch&, const SurfaceKindMismatch&) = default;
};
struct MachineBlocked {
  CommonMoverFrameBlock block;
  friend constexpr bool operator==(const MachineBlocked&, const MachineBlocked&) = default;
};
struct AlreadyComplete {
  friend constexpr bool operator==(const AlreadyComplete&, const AlreadyComplete&) = default;
};
}  // namespace protocol

using CommonMoverFrameProtocolError =
    std::variant<protocol::ExpectedCommitResult, protocol::ExpectedSubDResult, protocol::ExpectedComponentResult,
                 protocol::ExpectedPrimaryCorrectionEffectResult, protocol::ExpectedSubCSurfaceSample,
                 protocol::SurfaceKindMismatch, protocol::MachineBlocked, protocol::AlreadyComplete>;

// A block the frame ran into, or a protocol error of the caller.
using CommonMoverFrameAdvanceError = std::variant<CommonMoverFrameBlock, CommonMoverFrameProtocolError>;

// --- results: what the caller answers ---------------------------------------

// The answers name the actor's state where the caller keeps it: `resume`
// takes it over before it returns, so an answer is built and handed over
// without copying the state. It may be the machine's own: for a caller that
// changed nothing, or one that performs its actions on the state where the
// machine keeps it (`state_in_place`), which then is never copied.
using CommonMoverFrameSnapshotRef = std::reference_wrapper<const CommonMoverFrameSnapshot>;

namespace result {
// A commit done, with the actor's state after it; or the error the caller's
// commit ran into, which `resume` hands back unchanged.
struct CommitResult {
  CommonMoverFrameCommitPhase phase = CommonMoverFrameCommitPhase::TargetPrelude;
  std::expected<CommonMoverFrameSnapshotRef, CommonMoverFrameAdvanceError> snapshot;
};
struct SubDResult {
  std::int16_t value = 0;  // the yaw step
  CommonMoverFrameSnapshotRef snapshot;
};
struct ComponentResult {
  CommonMoverDispatchPhase phase = CommonMoverDispatchPhase::None;
  CommonMoverFrameSnapshotRef snapshot;
};
struct PrimaryCorrectionEffectResult {
  CommonMoverFrameSnapshotRef snapshot;
};
// The surface sample word (sub_c::surface_sample_word).
struct SubCSurfaceSample {
  std::uint64_t sample = 0;
};
}  // namespace result

using CommonMoverFrameResult = std::variant<result::CommitResult, result::SubDResult, result::ComponentResult,
                                            result::PrimaryCorrectionEffectResult, result::SubCSurfaceSample>;

// --- poll -----------------------------------------------------------------

namespace poll_answer {
struct Blocked {
  CommonMoverFrameBlock block;
  friend constexpr bool operator==(const Blocked&, const Blocked&) = default;
};
struct EndedAtPrelude {
  CommonMoverFrameEnded ended;
  friend constexpr bool operator==(const EndedAtPrelude&, const EndedAtPrelude&) = default;
};
struct Complete {
  friend constexpr bool operator==(const Complete&, const Complete&) = default;
};
}  // namespace poll_answer

using CommonMoverFramePoll =
    std::variant<CommonMoverFrameAction, poll_answer::Blocked, poll_answer::EndedAtPrelude, poll_answer::Complete>;

// --- the machine ------------------------------------------------------------

class CommonMoverFrameMachine {
 public:
  // Builds the machine for the request's actor and runs the target prelude
  // (which may draw from `random`); a frame without a tracked target runs on
  // to its first action at once. A block found here comes back instead of a
  // machine.
  static std::expected<CommonMoverFrameMachine, CommonMoverFrameBlock> start(const CommonMoverFrameRequest& request,
                                                                            TargetPreludeRandom random);

  // The action awaited, or how the frame ended. Pure: polling twice without
  // resuming gives the same answer.
  CommonMoverFramePoll poll() const;

  // Takes the answer to the awaited action and moves on. A protocol error
  // leaves the machine as it was; a block found here moves it to the blocked
  // state and is returned as well; a commit's own error is handed back
  // unchanged and the machine keeps waiting for that commit.
  std::expected<void, CommonMoverFrameAdvanceError> resume(const CommonMoverFrameResult& result);

  // The action awaited, in place (null once the frame has ended): what `poll`
  // names, without copying it out.
  const CommonMoverFrameAction* awaited_action() const { return state_ == Awaiting::Action ? &pending_ : nullptr; }

  const CommonMoverFrameSnapshot& snapshot() const { return snapshot_; }
  // The state as the machine keeps it, for a caller that performs the
  // actions on it and answers with it.
  CommonMoverFrameSnapshot& state_in_place() { return snapshot_; }
  const std::optional<RawPositionWords>& target_position() const { return target_; }
  const CommonMoverDispatchList& dispatch() const { return dispatch_; }

 private:
  enum class Awaiting : std::uint8_t { Action, Blocked, EndedAtPrelude, Complete };

  // Only `start` builds machines (in the place it returns them).
  struct StartKey {
    explicit StartKey() = default;
  };

 public:
  CommonMoverFrameMachine(StartKey, const CommonMoverFrameRequest& request);

 private:

  // The next action is built where it is awaited, from its fields (or
  // default, to be filled in place): an action built elsewhere and copied in
  // would be read back whole right after its fields were written one by one.
  template <class Action, class... Fields>
  Action& await(Fields&&... fields) {
    state_ = Awaiting::Action;
    return pending_.template emplace<Action>(std::forward<Fields>(fields)...);
  }
  // The steps after each answer. Each ends awaiting its next action, complete,
  // or blocked (`block`): the block is kept in the machine rather than
  // handed back through every step.
  void enter_primary_correction();
  void dispatch_from(std::size_t slot);
  // `stage`: 0 at its start, 1 after Sub-C, 2 after Sub-A, 3 after Sub-B.
  void enter_tail(std::uint8_t stage);
  void enter_secondary_correction();
  void after_sub_d(std::int16_t yaw_step);
  void after_commit(CommonMoverFrameCommitPhase phase);
  void block(const CommonMoverFrameBlock& block) {
    state_ = Awaiting::Blocked;
    block_ = block;
  }
  // What `resume` returns once its step is taken: the block it ran into, if any.
  std::expected<void, CommonMoverFrameAdvanceError> settled() const;
  void take_snapshot(const CommonMoverFrameSnapshot& s) {
    if (&s != &snapshot_) snapshot_ = s;
  }

  // From the request.
  PlainOptional<SubBLateralDescriptor> sub_b_descriptor_;
  PlainOptional<SubAPropulsionDescriptor> sub_a_descriptor_;
  SubCLiftDescriptor sub_c_descriptor_{};
  PlainOptional<bool> sub_c_offset_sample_point_;
  bool use_wave_surface_ = false;
  bool restricted_dispatch_ = false;
  bool target_context_available_ = false;
  std::uint32_t controlled_entity_handle_ = 0;
  std::uint32_t elapsed_micros_ = 0;
  CommonMoverComponentTopology topology_{};

  CommonMoverFrameSnapshot snapshot_{};
  std::optional<RawPositionWords> target_;
  CommonMoverDispatchList dispatch_{};

  Awaiting state_ = Awaiting::Complete;
  CommonMoverFrameAction pending_{};
  std::size_t component_slot_ = 0;  // while a component is awaited
  CommonMoverFrameBlock block_{};
  CommonMoverFrameEnded ended_{};
};

// --- the caller's loop ------------------------------------------------------

// How a driven frame ended.
struct CommonMoverFrameOutcome {
  enum class Kind : std::uint8_t { Complete, EndedAtPrelude, Blocked, Advance, OutOfResumes };
  Kind kind = Kind::Complete;
  CommonMoverFrameEnded ended{};            // EndedAtPrelude
  CommonMoverFrameBlock block{};            // Blocked
  // Advance: resume refused the answer. Built from a block (the default
  // one) rather than value-initialised, which would clear the whole variant
  // byte by byte on every frame's outcome.
  CommonMoverFrameAdvanceError advance{std::in_place_index<0>,
                                       CommonMoverFrameBlock::of(CommonMoverFrameBlock::Kind::MissingSubARuntime)};
};

// Runs the poll → perform → resume loop for `machine` (anything with the
// machine's poll and resume). `perform(action)` performs one action and
// returns the answer, or the caller's own error (E), which ends the loop at
// once. The `max_resumes`-th successful resume without the frame ending is
// `OutOfResumes`: the callers bound their frames (24 or 16 resumes) and
// report it as their own error.
template <class Machine, class Perform, class E = typename std::invoke_result_t<
                                            Perform&, const CommonMoverFrameAction&>::error_type>
std::expected<CommonMoverFrameOutcome, E> drive_common_mover_frame(Machine& machine, Perform&& perform,
                                                                   std::uint32_t max_resumes) {
  using Kind = CommonMoverFrameOutcome::Kind;
  using Driven = std::expected<CommonMoverFrameOutcome, E>;
  // Performs one action and hands its answer to the machine; how the loop
  // ends when it ends there.
  const auto advance = [&](const CommonMoverFrameAction& action) -> std::optional<Driven> {
    auto answer = perform(action);
    if (!answer) return Driven(std::unexpect, std::move(answer.error()));
    if (auto resumed = machine.resume(*answer); !resumed) {
      return Driven(CommonMoverFrameOutcome{.kind = Kind::Advance, .advance = std::move(resumed.error())});
    }
    return std::nullopt;
  };
  std::uint32_t resumes = 0;
  for (;;) {
    // The awaited action is performed where the machine holds it; only an
    // ended frame (or a machine that names its actions by value alone) is
    // polled.
    const CommonMoverFrameAction* awaited = nullptr;
    if constexpr (requires { machine.awaited_action(); }) awaited = machine.awaited_action();
    if (awaited != nullptr) {
      if (auto ended = advance(*awaited)) return std::move(*ended);
    } else {
      const CommonMoverFramePoll poll = machine.poll();
      if (const auto* blocked = std::get_if<poll_answer::Blocked>(&poll)) {
        return CommonMoverFrameOutcome{.kind = Kind::Blocked, .block = blocked->block};
      }
      if (const auto* ended = std::get_if<poll_answer::EndedAtPrelude>(&poll)) {
        return CommonMoverFrameOutcome{.kind = Kind::EndedAtPrelude, .ended = ended->ended};
      }
      // Built in the returned value itself, as the common end of a frame.
      if (std::holds_alternative<poll_answer::Complete>(poll)) return Driven(std::in_place, Kind::Complete);
      if (auto ended = advance(std::get<CommonMoverFrameAction>(poll))) return std::move(*ended);
    }
    if (++resumes == max_resumes) return CommonMoverFrameOutcome{.kind = Kind::OutOfResumes};
  }
}

// --- a frame without a tracked target, run straight through ----------------

// What performs the actions of a frame run straight through
// (`run_untargeted_common_mover_frame`): each is performed on the state the
// run works on, which the performer holds too, and answered at once, with no
// answer built. A false (or absent) answer is the performer's own error, which
// it keeps: the frame ends there.
class UntargetedFramePerformer {
 public:
  virtual bool invoke_component(const action::InvokeComponent& action) = 0;
  // The surface sample word (sub_c::surface_sample_word).
  virtual std::optional<std::uint64_t> sample_sub_c_surface(const action::SampleSubCSurface& action) = 0;
  virtual bool commit_sub_c(const action::CommitSubC& action) = 0;
  virtual bool commit_sub_a(const action::CommitSubA& action) = 0;
  virtual bool commit_sub_b(const action::CommitSubB& action) = 0;

 protected:
  ~UntargetedFramePerformer() = default;
};

// How a frame run straight through ended, as the machine driven with
// `drive_common_mover_frame` would have: blocked before its first action
// (where `start` refuses the machine), refused at a step (where `resume`
// does, the driven outcome's `Advance`), out of resumes, or ended by the
// performer's error.
struct UntargetedFrameEnd {
  enum class Kind : std::uint8_t { Complete, StartBlocked, Advance, OutOfResumes, PerformerFailed };
  Kind kind = Kind::Complete;
  CommonMoverFrameBlock block{};  // StartBlocked; Advance, unless the sample was of the other kind
  std::optional<protocol::SurfaceKindMismatch> mismatch;  // Advance: the sample was of the other kind

  // Advance: the error `resume` would have handed back.
  CommonMoverFrameAdvanceError advance_error() const;
};

// One frame of a request without a tracked target (the machine's frame for
// it, step for step and with the same ends), run on `state` (the request's
// snapshot as the machine would have taken it, and where the performer
// performs) without building the machine, its actions' variant or an answer
// per step. `max_resumes` bounds the steps as it bounds a driven frame's
// resumes.
UntargetedFrameEnd run_untargeted_common_mover_frame(const CommonMoverFrameRequest& request,
                                                     CommonMoverFrameSnapshot& state,
                                                     UntargetedFramePerformer& perform, std::uint32_t max_resumes);

// --- a frame with a tracked target, run straight through -----------------

// What performs the actions of a tracked frame run straight through
// (`run_tracked_common_mover_frame`): those of a frame without a target, and
// the prelude's commit, Sub-D (answered with its yaw step) and the post-Sub-D
// writes, each answered at once as there.
class TrackedFramePerformer : public UntargetedFramePerformer {
 public:
  virtual bool commit_target_prelude(const action::CommitTargetPrelude& action) = 0;
  virtual std::optional<std::int16_t> invoke_sub_d(const action::InvokeSubD& action) = 0;
  virtual bool commit_post_sub_d_writes(const action::CommitPostSubDWrites& action) = 0;

 protected:
  ~TrackedFramePerformer() = default;
};

// How a tracked frame run straight through ended: at the prelude (where the
// machine's poll says `EndedAtPrelude`), or as `end` says (`StartBlocked`
// where `start` refuses the machine).
struct TrackedFrameEnd {
  bool ended_at_prelude = false;
  CommonMoverFrameEnded ended{};  // ended_at_prelude
  UntargetedFrameEnd end;         // otherwise
};

// The requests a tracked frame runs straight through for: those with a
// tracked target whose flight does not correct toward it (no Sub-G with
// Sub-O). The machine drives the others.
bool tracked_frame_runs_straight(const CommonMoverFrameRequest& request);

// One frame of such a request (the machine's frame for it, step for step,
// the prelude's draws from `random` included, and with the same ends), run
// on `state` as `run_untargeted_common_mover_frame` runs, without the
// machine, its actions' variant or an answer per step.
TrackedFrameEnd run_tracked_common_mover_frame(const CommonMoverFrameRequest& request, CommonMoverFrameSnapshot& state,
                                               TrackedFramePerformer& perform, TargetPreludeRandom random,
                                               std::uint32_t max_resumes);

}  // namespace qel_game::common_mover::frame_machine
