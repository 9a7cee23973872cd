/*
 * Drives the common mover's frame machine without a real world behind it and checks which actions
 * it asks for, in what order, and how the frame ends. Request factories build a ground mover and a
 * flyer; `answer` supplies a matching result for an action, and `run` turns a frame into a list of
 * names. The later half runs one request twice, through the machine with `driven_frame` and
 * through the straight runners with a `ScriptedPerformer`, and compares the two `RanFrame`
 * records. Both ways share `scripted_commit` and `scripted_surface`, so a difference comes from
 * the runners and not from the scripted world. Frames here start from a `WorldRandom` seeded with
 * 1, which lets the random state be compared as well.
 */
#include "qel_game/families/common/common_mover/frame_machine.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qel_game::common_mover::frame_machine::frame_machine_test {

using qel_formats::world_random::WorldRandom;
using Phase = CommonMoverDispatchPhase;

// One half in Q31, where 1.0 would be 1 << 31; that value does not fit a signed 32-bit integer,
// while 1 << 30 does.
constexpr std::int32_t HALF_Q31 = 1 << 30;

// A K/L ground mover (A to E, H, K, L) walking to a fixed point, with every
// runtime in place.
CommonMoverFrameRequest ground_mover() {
  // The tests copy this request and alter single fields, so a change to a value here moves the
  // expected lists and end texts of most tests below.
  CommonMoverFrameRequest r;
  r.sub_b_descriptor = SubBLateralDescriptor{5243, 2622};
  r.sub_a_descriptor = SubAPropulsionDescriptor{5243, -2622, 300};
  r.steering_divisor_raw = 32;
  r.couple_yaw_into_roll_raw = false;
  r.sub_c_descriptor = {.base_clearance_raw = 64, .lift_range_raw = 128, .strength_raw = 0x100000,
                        .near_boost_range_raw = 32, .damping_range_raw = 64};
  r.sub_c_offset_sample_point = false;
  r.controlled_entity_handle = 41;
  r.elapsed_micros = 20000;
  r.topology = {.sub_a = true, .sub_b = true, .sub_c = true, .sub_d = true, .sub_e = true, .sub_h = true,
                .sub_k = true, .sub_l = true};
  r.target_context_available = true;
  CommonMoverFrameSnapshot& s = r.snapshot;
  // The lean needs this flag as well as `sub_k` in the topology: the tracked table clears it and
  // the frame then ends in an advance block.
  s.sub_k_runtime_present = 1;
  s.sub_a_state = target_prelude::sub_a_state::RESOLVED;
  s.sub_a_target_speed_raw = 300;
  s.sub_a_drive_scale = 1;
  s.sub_a_gain_raw = 100;
  s.support_axis_q31 = {0, HALF_Q31, 0};
  s.lateral_axis_q31 = {HALF_Q31, 0, 0};
  s.drive_axis_q31 = {0, 0, HALF_Q31};
  s.position_raw = {1000, 64, 1000};
  // The lookup stays at its default here. Cases that need a live or dying target set the record's
  // handle and the lookup together.
  r.tracked_target = CommonMoverTrackedTarget{{.target_position_raw = {2000, 0, 3000}, .direction = 1}, {}};
  return r;
}

// A flyer of component G with the corrections (O) and the accumulator (N).
CommonMoverFrameRequest corrected_flyer() {
  CommonMoverFrameRequest r = ground_mover();
  // Replaces the whole topology, so D, E, H and L, which the ground mover had, are off unless
  // named here.
  r.topology = {.sub_a = true, .sub_b = true, .sub_c = true, .sub_g = true, .sub_k = true, .sub_n = true,
                .sub_o = true};
  r.snapshot.entity_present = true;
  // Six below the wrap, so that the gain of 10 crosses it: 65530 + 10 = 65540, less 65536 leaves
  // 4, the value the flyer test expects.
  r.snapshot.sub_n_accumulator = 65530;
  r.elapsed_micros = 40;  // Sub-N gains 10
  return r;
}

// The right answer to an action, with the snapshot unchanged.
CommonMoverFrameResult answer(const CommonMoverFrameAction& action, const CommonMoverFrameSnapshot& s) {
  using P = CommonMoverFrameCommitPhase;
  // Picks the result by the action's static type. An action type without a branch of its own
  // reaches the last return and is answered as a secondary target correction, so a new action
  // needs its branch here, or the machine is given a result of the wrong kind.
  return std::visit(
      [&](const auto& a) -> CommonMoverFrameResult {
        using A = std::decay_t<decltype(a)>;
        // The yaw step must equal `SCRIPTED_YAW_STEP`: the driven frame gets its Sub-D answer from
        // here, the straight one from the performer, and the two are compared.
        if constexpr (std::is_same_v<A, action::InvokeSubD>) return result::SubDResult{-32, s};
        if constexpr (std::is_same_v<A, action::InvokePrimaryCorrectionEffect>) {
          return result::PrimaryCorrectionEffectResult{s};
        }
        if constexpr (std::is_same_v<A, action::InvokeComponent>) return result::ComponentResult{a.phase, s};
        if constexpr (std::is_same_v<A, action::SampleSubCSurface>) {
          // The kind of surface follows the request's own flag, because a sample of the other kind
          // is refused with a `SurfaceKindMismatch`.
          return result::SubCSurfaceSample{sub_c::surface_sample_word(
              a.use_wave_surface ? sub_c::SurfaceKind::WaterAware : sub_c::SurfaceKind::BareTerrain, 0, 0)};
        }
        if constexpr (std::is_same_v<A, action::CommitTargetPrelude>) return result::CommitResult{P::TargetPrelude, s};
        if constexpr (std::is_same_v<A, action::CommitPostSubDWrites>) return result::CommitResult{P::PostSubDWrites, s};
        if constexpr (std::is_same_v<A, action::CommitPrimaryTargetCorrection>) {
          return result::CommitResult{P::PrimaryTargetCorrection, s};
        }
        if constexpr (std::is_same_v<A, action::CommitSubNAccumulator>) return result::CommitResult{P::SubNAccumulator, s};
        if constexpr (std::is_same_v<A, action::CommitSubC>) return result::CommitResult{P::SubC, s};
        if constexpr (std::is_same_v<A, action::CommitSubA>) return result::CommitResult{P::SubA, s};
        if constexpr (std::is_same_v<A, action::CommitSubB>) return result::CommitResult{P::SubB, s};
        return result::CommitResult{P::SecondaryTargetCorrection, s};
      },
      action);
}

// The names of the actions a frame asks for, answered rightly, then how it ended.
std::vector<std::string> run(const CommonMoverFrameRequest& request, std::vector<CommonMoverFrameAction>* seen = nullptr) {
  WorldRandom random{1};
  auto machine = CommonMoverFrameMachine::start(request, TargetPreludeRandom::reference(random));
  if (!machine) return {"start blocked"};
  std::vector<std::string> names;
  // Keeps a machine that never ends from hanging the test. The longest list expected here is ten
  // actions and then the ending, well within 20.
  for (int i = 0; i < 20; ++i) {
    const CommonMoverFramePoll poll = machine->poll();
    if (std::holds_alternative<poll_answer::Complete>(poll)) return names.push_back("Complete"), names;
    if (std::holds_alternative<poll_answer::Blocked>(poll)) return names.push_back("Blocked"), names;
    if (std::holds_alternative<poll_answer::EndedAtPrelude>(poll)) return names.push_back("EndedAtPrelude"), names;
    const auto& action = std::get<CommonMoverFrameAction>(poll);
    names.emplace_back(action_name(action));
    // The components share one action type, so the phase is appended to tell them apart, as in
    // "InvokeComponent:H". A phase not listed shows as ":?" and fails the comparison.
    if (const auto* c = std::get_if<action::InvokeComponent>(&action)) {
      names.back() += c->phase == Phase::SubH ? ":H" : c->phase == Phase::SubK ? ":K" : c->phase == Phase::SubL ? ":L"
                      : c->phase == Phase::SubF ? ":F" : c->phase == Phase::SubG ? ":G" : ":?";
    }
    if (seen != nullptr) seen->push_back(action);
    // Hands the machine its own snapshot back, so the order seen here comes from the request alone
    // and not from changes made by the actions.
    if (!machine->resume(answer(action, machine->snapshot()))) return names.push_back("resume refused"), names;
  }
  return names;
}

using Names = std::vector<std::string>;

TEST(CommonMoverFrameMachine, RunsTheStepsInFrameOrder) {
  // All eight parts of the topology are on, and Sub-E still has no action of its own in the list.
  // The surface sample has to come before the lift's commit, and the lift comes before drive and
  // damping.
  EXPECT_EQ(run(ground_mover()),
            (Names{"CommitTargetPrelude", "InvokeSubD", "CommitPostSubDWrites", "InvokeComponent:H", "InvokeComponent:K",
                   "InvokeComponent:L", "SampleSubCSurface", "CommitSubC", "CommitSubA", "CommitSubB", "Complete"}));

  // Without a target record: no prelude and no Sub-D.
  CommonMoverFrameRequest untargeted = ground_mover();
  untargeted.tracked_target.reset();
  EXPECT_EQ(run(untargeted), (Names{"InvokeComponent:H", "InvokeComponent:K", "InvokeComponent:L", "SampleSubCSurface",
                                    "CommitSubC", "CommitSubA", "CommitSubB", "Complete"}));

  // A zero target speed skips the drive.
  CommonMoverFrameRequest idle = untargeted;
  idle.snapshot.sub_a_target_speed_raw = 0;
  EXPECT_EQ(run(idle), (Names{"InvokeComponent:H", "InvokeComponent:K", "InvokeComponent:L", "SampleSubCSurface",
                              "CommitSubC", "CommitSubB", "Complete"}));
}

TEST(CommonMoverFrameMachine, AFlyerCorrectsTowardItsTargetAndNeverLiftsDrivesOrDamps) {
  std::vector<CommonMoverFrameAction> seen;
  // The topology still names A, B and C, yet neither a surface sample nor any of their three
  // commits may appear.
  EXPECT_EQ(run(corrected_flyer(), &seen),
            (Names{"CommitTargetPrelude", "CommitPrimaryTargetCorrection", "InvokePrimaryCorrectionEffect",
                   "CommitSubNAccumulator", "InvokeComponent:G", "InvokeComponent:K",
                   "CommitSecondaryTargetCorrection", "Complete"}));
  // Index 3 is the fourth name in the list above; a step added before it would make `std::get`
  // throw here.
  const auto& sub_n = std::get<action::CommitSubNAccumulator>(seen[3]);
  EXPECT_EQ(sub_n.before_raw, 65530);
  EXPECT_EQ(sub_n.after_raw, 4);  // wraps at 65536

  CommonMoverFrameRequest uncorrected = corrected_flyer();
  // Sub-N stays on in the topology, but without Sub-O its accumulator is not committed either.
  uncorrected.topology.sub_o = false;
  EXPECT_EQ(run(uncorrected), (Names{"CommitTargetPrelude", "InvokeComponent:G", "InvokeComponent:K", "Complete"}));

  CommonMoverFrameRequest restricted = corrected_flyer();
  restricted.topology.sub_o = false;
  // G and K stay on too; under restricted dispatch F alone is asked for. Its runtime flag is set
  // so that the frame can run to its end.
  restricted.topology.sub_f = true;
  restricted.snapshot.sub_f_runtime_present = 1;
  restricted.restricted_dispatch = true;
  EXPECT_EQ(run(restricted), (Names{"CommitTargetPrelude", "InvokeComponent:F", "Complete"}));

  CommonMoverFrameRequest untargeted = corrected_flyer();
  untargeted.tracked_target.reset();
  WorldRandom random{1};
  auto machine = CommonMoverFrameMachine::start(untargeted, TargetPreludeRandom::reference(random));
  ASSERT_TRUE(machine);
  // No target: no primary correction; the secondary one cannot run without it.
  for (int i = 0; i < 5 && std::holds_alternative<CommonMoverFrameAction>(machine->poll()); ++i) {
    (void)machine->resume(answer(std::get<CommonMoverFrameAction>(machine->poll()), machine->snapshot()));
  }
  // The results of `resume` were discarded in the loop, so the ending is read from `poll`, which
  // keeps reporting it. Asking `poll` twice in one round is fine for the same reason: it does not
  // move the frame on, `resume` does.
  EXPECT_EQ(machine->poll(), CommonMoverFramePoll(poll_answer::Blocked{CommonMoverFrameBlock::of(
                                 CommonMoverFrameBlock::Kind::NullTargetSecondaryCorrectionUsesIndeterminateContext)}));
}

// Walks one frame forward and offers a wrong answer at three kinds of step: a component, a surface
// sample and a commit. After a refusal the same step is still awaited, which is why the right
// answer can follow without a restart.
TEST(CommonMoverFrameMachine, AWrongAnswerIsRefusedAndChangesNothing) {
  CommonMoverFrameRequest request = ground_mover();
  // Without a target there is no prelude and no Sub-D, so the first step awaited is component H.
  request.tracked_target.reset();
  WorldRandom random{1};
  auto machine = CommonMoverFrameMachine::start(request, TargetPreludeRandom::reference(random));
  ASSERT_TRUE(machine);
  const CommonMoverFrameSnapshot s = machine->snapshot();
  ASSERT_TRUE(machine->resume(result::ComponentResult{Phase::SubH, s}));
  // Handle 41 and 20000 microseconds come straight from the request; the machine passes them on
  // with the component's phase.
  ASSERT_EQ(machine->poll(), CommonMoverFramePoll(CommonMoverFrameAction(action::InvokeComponent{Phase::SubK, 41, 20000})));

  // Sub-L's answer to Sub-K.
  auto refused = machine->resume(result::ComponentResult{Phase::SubL, s});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), CommonMoverFrameAdvanceError(CommonMoverFrameProtocolError(
                                 protocol::ExpectedComponentResult{Phase::SubK, Phase::SubL})));
  EXPECT_EQ(machine->poll(), CommonMoverFramePoll(CommonMoverFrameAction(action::InvokeComponent{Phase::SubK, 41, 20000})));
  // An answer of another type carries no phase, so the error names the expected phase and leaves
  // the actual one empty. In the refusal before it, both phases were known.
  refused = machine->resume(result::SubCSurfaceSample{0});
  EXPECT_EQ(refused.error(), CommonMoverFrameAdvanceError(CommonMoverFrameProtocolError(
                                 protocol::ExpectedComponentResult{Phase::SubK, std::nullopt})));

  ASSERT_TRUE(machine->resume(result::ComponentResult{Phase::SubK, s}));
  ASSERT_TRUE(machine->resume(result::ComponentResult{Phase::SubL, s}));
  ASSERT_TRUE(std::holds_alternative<action::SampleSubCSurface>(std::get<CommonMoverFrameAction>(machine->poll())));
  // Offers the lift's commit one step early, while the surface sample it depends on is still
  // outstanding.
  refused = machine->resume(result::CommitResult{CommonMoverFrameCommitPhase::SubC, s});
  EXPECT_EQ(refused.error(),
            CommonMoverFrameAdvanceError(CommonMoverFrameProtocolError(protocol::ExpectedSubCSurfaceSample{})));
  // The request did not ask for the wave surface, so a water-aware word is of the wrong kind even
  // though the type of the answer is right.
  refused = machine->resume(
      result::SubCSurfaceSample{sub_c::surface_sample_word(sub_c::SurfaceKind::WaterAware, 0, 0)});
  EXPECT_EQ(refused.error(), CommonMoverFrameAdvanceError(CommonMoverFrameProtocolError(
                                 protocol::SurfaceKindMismatch{.expected_wave = false, .actual_wave = true})));

  // A commit's own error comes back unchanged and the commit is still awaited.
  ASSERT_TRUE(machine->resume(result::SubCSurfaceSample{0}));
  // A missing Sub-F runtime has nothing to do with this request, so getting exactly this error
  // back shows that the machine passed it on and did not make one itself.
  const CommonMoverFrameAdvanceError own = CommonMoverFrameBlock::of(CommonMoverFrameBlock::Kind::MissingSubFRuntime);
  refused = machine->resume(result::CommitResult{CommonMoverFrameCommitPhase::SubC, std::unexpected(own)});
  EXPECT_EQ(refused.error(), own);
  EXPECT_TRUE(std::holds_alternative<action::CommitSubC>(std::get<CommonMoverFrameAction>(machine->poll())));
}

TEST(CommonMoverFrameMachine, AnEndedFrameTakesNoMoreAnswers) {
  const CommonMoverFrameSnapshot s{};
  // Plays a frame to its end, then offers one more answer and returns the error. It must be
  // refused, since `error()` is read without a check.
  const auto refusal = [&](CommonMoverFrameRequest request) {
    WorldRandom random{1};
    auto machine = CommonMoverFrameMachine::start(request, TargetPreludeRandom::reference(random));
    // EXPECT, not ASSERT: a fatal assertion returns without a value and cannot be used in a lambda
    // that returns one.
    EXPECT_TRUE(machine);
    for (int i = 0; i < 20 && std::holds_alternative<CommonMoverFrameAction>(machine->poll()); ++i) {
      (void)machine->resume(answer(std::get<CommonMoverFrameAction>(machine->poll()), machine->snapshot()));
    }
    return machine->resume(result::ComponentResult{Phase::SubK, s}).error();
  };
  const CommonMoverFrameAdvanceError already = CommonMoverFrameProtocolError(protocol::AlreadyComplete{});
  EXPECT_EQ(refusal(ground_mover()), already);

  // This state word ends the frame at the prelude. That counts as completed for later answers, so
  // the error is the same as after a full run.
  CommonMoverFrameRequest dying_target = ground_mover();
  dying_target.tracked_target->record.tracked_entity_handle = 5;
  dying_target.tracked_target->lookup =
      target_prelude::CommonMoverTrackedTargetLookup::found({0x4000, 0xFFFFFFFF}, {}, {});
  EXPECT_EQ(refusal(dying_target), already);

  CommonMoverFrameRequest unresolved_speed = ground_mover();
  unresolved_speed.snapshot.sub_a_state = target_prelude::sub_a_state::TARGET_SPEED_UNRESOLVED;
  unresolved_speed.tracked_target.reset();
  // With the lift off, no sample or lift commit stands between the components and the drive, whose
  // unresolved speed then stops the frame.
  unresolved_speed.topology.sub_c = false;
  // A blocked frame does not report `AlreadyComplete`: the refusal carries the block itself, so a
  // late caller still learns why the frame stopped.
  const CommonMoverFrameBlock block =
      CommonMoverFrameBlock::post_dispatch_block(CommonMoverPostDispatchBlock::UnresolvedSubATargetSpeed);
  EXPECT_EQ(refusal(unresolved_speed), CommonMoverFrameAdvanceError(CommonMoverFrameProtocolError(
                                           protocol::MachineBlocked{block})));
}

// A machine that never ends its frame.
struct EndlessMachine {
  CommonMoverFramePoll poll() const { return CommonMoverFrameAction(action::InvokeComponent{Phase::SubK, 1, 0}); }
  std::expected<void, CommonMoverFrameAdvanceError> resume(const CommonMoverFrameResult&) { return {}; }
};

TEST(DriveCommonMoverFrame, StopsAtItsBound) {
  EndlessMachine machine;
  int performed = 0;
  const auto outcome = drive_common_mover_frame(
      machine,
      [&](const CommonMoverFrameAction&) -> std::expected<CommonMoverFrameResult, int> {
        static const CommonMoverFrameSnapshot unchanged{};
        ++performed;
        return result::ComponentResult{Phase::SubK, unchanged};
      },
      24);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->kind, CommonMoverFrameOutcome::Kind::OutOfResumes);
  // The bound limits the work itself: a 25th action must not be performed and then thrown away.
  EXPECT_EQ(performed, 24);
}

// --- a frame without a target, run straight through --------------------------

// How a frame ran: the actions performed, the state it left and how it ended.
struct RanFrame {
  std::vector<CommonMoverFrameAction> actions;
  CommonMoverFrameSnapshot state;
  std::string end;
  std::uint32_t random_state = 1;  // after the prelude's draws
  // Compares member by member, so a field added to this struct joins the comparison and must be
  // filled in by the driven and the straight runs alike.
  friend bool operator==(const RanFrame&, const RanFrame&) = default;
};

// What the performer does: fails its `fail_at`-th action (from 0), answers
// the sample with the other kind of surface when `wrong_surface`; its
// commits move the state as the actions say.
struct PerformerScript {
  // The count of actions already recorded is compared with this, and -1 never equals a count, so
  // by default nothing fails.
  int fail_at = -1;
  bool wrong_surface = false;
};

constexpr std::int16_t SCRIPTED_YAW_STEP = -32;  // as `answer` answers Sub-D

std::uint64_t scripted_surface(const action::SampleSubCSurface& a, const PerformerScript& script) {
  // The inequality flips the requested kind when `wrong_surface` is set. A bare terrain request
  // gives false != true, so a water-aware word is returned and the frame ends as "advance mismatch
  // 01".
  const bool wave = a.use_wave_surface != script.wrong_surface;
  return sub_c::surface_sample_word(wave ? sub_c::SurfaceKind::WaterAware : sub_c::SurfaceKind::BareTerrain, 90, 40);
}

// Stands in for the world: applies an action to the live state. Both ways of running use it, so a
// step left out, repeated or run out of order can show up in the final state as well as in the
// action list. The surface sample and the target corrections have no branch and change nothing.
void scripted_commit(const CommonMoverFrameAction& a, CommonMoverFrameSnapshot& s) {
  if (const auto* lift = std::get_if<action::CommitSubC>(&a)) {
    // The lift is the one branch that writes the position; drive and damping write velocity alone.
    s.position_raw = lift->position_raw;
    s.velocity_raw = lift->velocity_raw;
  } else if (const auto* drive = std::get_if<action::CommitSubA>(&a)) {
    s.velocity_raw = drive->velocity_raw;
  } else if (const auto* lateral = std::get_if<action::CommitSubB>(&a)) {
    s.velocity_raw = lateral->velocity_raw;
  } else if (std::holds_alternative<action::InvokeComponent>(a)) {
    // The cast keeps the heading a 16-bit turn that wraps. Three components, as in the ground
    // mover's frame, add 21 in all.
    s.heading_raw = static_cast<std::uint16_t>(s.heading_raw + 7);  // a component moves the actor
  } else if (const auto* prelude = std::get_if<action::CommitTargetPrelude>(&a)) {
    s.heading_raw = prelude->plan.heading_raw;
    s.roll_raw = prelude->plan.roll_raw;
  } else if (std::holds_alternative<action::InvokeSubD>(a)) {
    // The sum is done in `int` and then cut back to 16 bits: a heading of 10 becomes -22 and is
    // stored as 65514.
    s.heading_raw = static_cast<std::uint16_t>(s.heading_raw + SCRIPTED_YAW_STEP);
  } else if (const auto* writes = std::get_if<action::CommitPostSubDWrites>(&a)) {
    // An empty value means the plan leaves the lean alone, so the old one is kept.
    if (writes->plan.sub_k_smoothed_raw) s.sub_k_smoothed_raw = *writes->plan.sub_k_smoothed_raw;
  }
}

// Turns an error into the text used in the case tables. The numbers are the enum value of a block,
// its first word, or the position in the protocol variant, so reordering those types changes the
// expected strings. A block of kind 3 whose first word is 515 reads "advance block 3/515".
std::string advance_text(const CommonMoverFrameAdvanceError& e) {
  if (const auto* block = std::get_if<CommonMoverFrameBlock>(&e)) {
    return "advance block " + std::to_string(static_cast<int>(block->kind)) + "/" +
           std::to_string(block->words()[0]);
  }
  const auto& protocol = std::get<CommonMoverFrameProtocolError>(e);
  if (const auto* m = std::get_if<protocol::SurfaceKindMismatch>(&protocol)) {
    // The flags print as 0 or 1, expected first: bare terrain expected and water given reads "01".
    return "advance mismatch " + std::to_string(m->expected_wave) + std::to_string(m->actual_wave);
  }
  return "advance protocol " + std::to_string(protocol.index());
}

// The frame through the machine, driven as the callers drive it.
RanFrame driven_frame(const CommonMoverFrameRequest& request, const PerformerScript& script, std::uint32_t bound) {
  RanFrame ran;
  WorldRandom random{1};
  auto machine = CommonMoverFrameMachine::start(request, TargetPreludeRandom::reference(random));
  if (!machine) {
    // A blocked start leaves no machine to read a state from, so the request's snapshot stands in,
    // just as the straight runs begin with it. The random state is still recorded, since the
    // stream was already handed to `start`.
    ran.state = request.snapshot;
    ran.end = "start blocked " + std::to_string(machine.error().words()[0]);
    ran.random_state = random.state;
    return ran;
  }
  // A reference to the machine's own state, so what `scripted_commit` writes is in place before
  // the result is handed to `resume`. It is tied to `machine`; the final state is copied out
  // before returning.
  CommonMoverFrameSnapshot& s = machine->state_in_place();
  const auto perform = [&](const CommonMoverFrameAction& a) -> std::expected<CommonMoverFrameResult, int> {
    // Checked before the action is recorded or applied, so `fail_at` = 4 leaves exactly four
    // actions and an untouched state for the fifth. `ScriptedPerformer::take` must keep the same
    // order.
    if (static_cast<int>(ran.actions.size()) == script.fail_at) return std::unexpected(1);
    ran.actions.push_back(a);
    if (const auto* sample = std::get_if<action::SampleSubCSurface>(&a)) {
      return result::SubCSurfaceSample{scripted_surface(*sample, script)};
    }
    scripted_commit(a, s);
    return answer(a, s);
  };
  const auto driven = drive_common_mover_frame(*machine, perform, bound);
  ran.state = s;
  ran.random_state = random.state;
  using K = CommonMoverFrameOutcome::Kind;
  // An empty result means that the performer failed. Endings found by the machine arrive as a
  // value with a kind.
  if (!driven) {
    ran.end = "performer failed";
  } else if (driven->kind == K::Complete) {
    ran.end = "complete";
  } else if (driven->kind == K::Advance) {
    ran.end = advance_text(driven->advance);
  } else if (driven->kind == K::OutOfResumes) {
    ran.end = "out of resumes";
  } else if (driven->kind == K::EndedAtPrelude) {
    ran.end = "ended at prelude " + std::to_string(driven->ended.marker);
  } else {
    // No case expects a text of this form, so an ending of another kind fails its case and shows
    // its number.
    ran.end = "other " + std::to_string(static_cast<int>(driven->kind));
  }
  return ran;
}

// The straight runners' counterpart of the `perform` lambda in `driven_frame`. The overrides go
// through `take`, which records and applies an action; false or an empty optional tells the runner
// that the performer failed. It keeps references to the script and the record, so both must
// outlive it.
class ScriptedPerformer final : public TrackedFramePerformer {
 public:
  ScriptedPerformer(const PerformerScript& script, RanFrame& ran) : script_(script), ran_(ran) {}
  bool commit_target_prelude(const action::CommitTargetPrelude& a) override { return take(a); }
  std::optional<std::int16_t> invoke_sub_d(const action::InvokeSubD& a) override {
    if (!take(a)) return std::nullopt;
    return SCRIPTED_YAW_STEP;
  }
  bool commit_post_sub_d_writes(const action::CommitPostSubDWrites& a) override { return take(a); }
  bool invoke_component(const action::InvokeComponent& a) override { return take(a); }
  std::optional<std::uint64_t> sample_sub_c_surface(const action::SampleSubCSurface& a) override {
    if (!take(a)) return std::nullopt;
    // Sampled after `take`, so a scripted failure at the sample gives no word at all, while
    // `wrong_surface` gives a word of the wrong kind.
    return scripted_surface(a, script_);
  }
  bool commit_sub_c(const action::CommitSubC& a) override { return take(a); }
  bool commit_sub_a(const action::CommitSubA& a) override { return take(a); }
  bool commit_sub_b(const action::CommitSubB& a) override { return take(a); }

 private:
  bool take(const CommonMoverFrameAction& a) {
    if (static_cast<int>(ran_.actions.size()) == script_.fail_at) return false;
    ran_.actions.push_back(a);
    // Writes to `ran_.state`, the same object the straight runners are given as their live state.
    scripted_commit(a, ran_.state);
    return true;
  }
  const PerformerScript& script_;
  RanFrame& ran_;
};

// The texts must match those of `driven_frame` letter for letter, because the ending is part of
// the comparison. An end at the prelude has no kind here; `straight_tracked_frame` handles it
// first.
std::string end_text(const UntargetedFrameEnd& end) {
  using K = UntargetedFrameEnd::Kind;
  switch (end.kind) {
    case K::Complete: return "complete";
    case K::StartBlocked: return "start blocked " + std::to_string(end.block.words()[0]);
    case K::Advance: return advance_text(end.advance_error());
    case K::OutOfResumes: return "out of resumes";
    case K::PerformerFailed: return "performer failed";
  }
  return "unknown";
}

RanFrame straight_frame(const CommonMoverFrameRequest& request, const PerformerScript& script, std::uint32_t bound) {
  // The state starts as a copy of the request's snapshot, so the run changes the record and leaves
  // the request as it was for the next run.
  RanFrame ran;
  ran.state = request.snapshot;
  ScriptedPerformer perform(script, ran);
  ran.end = end_text(run_untargeted_common_mover_frame(request, ran.state, perform, bound));
  return ran;
}

RanFrame straight_tracked_frame(const CommonMoverFrameRequest& request, const PerformerScript& script,
                                std::uint32_t bound) {
  RanFrame ran;
  ran.state = request.snapshot;
  ScriptedPerformer perform(script, ran);
  WorldRandom random{1};
  const TrackedFrameEnd end =
      run_tracked_common_mover_frame(request, ran.state, perform, TargetPreludeRandom::reference(random), bound);
  // The flag decides which part of the result counts: `end.end` is read only when the frame did
  // not stop at the prelude.
  ran.end = end.ended_at_prelude ? "ended at prelude " + std::to_string(end.ended.marker) : end_text(end.end);
  ran.random_state = random.state;
  return ran;
}

// A request changed by `change`.
template <class Change>
CommonMoverFrameRequest with(CommonMoverFrameRequest r, Change change) {
  change(r);
  return r;
}

// A frame both ways: its request, the performer's script, the bound and how it ends.
struct StraightCase {
  const char* name;
  CommonMoverFrameRequest request;
  PerformerScript script{};
  std::uint32_t bound = 16;
  const char* end;
};

TEST(UntargetedCommonMoverFrame, RunsAsTheDrivenMachineRunsTheSameFrame) {
  namespace state = target_prelude::sub_a_state;
  CommonMoverFrameRequest ground = ground_mover();
  ground.tracked_target.reset();
  ground.snapshot.velocity_raw = {120, -40, 300};
  CommonMoverFrameRequest flyer = corrected_flyer();
  flyer.tracked_target.reset();
  using Case = StraightCase;
  // The ground mover without a target performs seven actions: H, K, L, sample, lift, drive,
  // damping. Counted from 0, failing at 3 hits the sample and at 4 the lift's commit. A bound of 7
  // still ends as "out of resumes", so a bound equal to the number of actions is not enough to
  // complete.
  const std::vector<Case> cases = {
      {"a K/L ground mover", ground, {}, 16, "complete"},
      {"the dying shape: A, B, C and H; the sample offset, on the water",
       with(ground,
            [](auto& r) {
              r.topology.sub_d = r.topology.sub_e = r.topology.sub_k = r.topology.sub_l = false;
              r.sub_c_offset_sample_point = true;
              r.use_wave_surface = true;
              r.snapshot.support_axis_q31 = {HALF_Q31, HALF_Q31, -HALF_Q31};
            }),
       {}, 16, "complete"},
      {"waves above the gate are not sampled",
       with(ground, [](auto& r) { r.use_wave_surface = true, r.snapshot.surface_wave_gate_raw = 100; }), {}, 16,
       "complete"},
      {"no drive at a zero target speed", with(ground, [](auto& r) { r.snapshot.sub_a_target_speed_raw = 0; }), {}, 16,
       "complete"},
      {"restricted dispatch", with(ground, [](auto& r) { r.restricted_dispatch = true; }), {}, 16, "complete"},
      {"an unresolved drive", with(ground, [](auto& r) { r.snapshot.sub_a_state = state::UNRESOLVED; }), {}, 16,
       "advance block 5/5"},
      {"a missing drive before any component",
       with(ground,
            [](auto& r) {
              // With no component to run first, the drive's missing runtime already stops the
              // start, and the result is "start blocked" with no action performed.
              r.topology.sub_h = r.topology.sub_k = r.topology.sub_l = false;
              r.snapshot.sub_a_state = state::MISSING;
            }),
       {}, 16, "start blocked 4"},
      {"nothing to do", with(ground, [](auto& r) { r.topology = {}; }), {}, 16, "complete"},
      {"an unresolved target speed without lift",
       with(ground,
            [](auto& r) {
              r.topology.sub_c = false;
              r.snapshot.sub_a_state = state::TARGET_SPEED_UNRESOLVED;
            }),
       {}, 16, "advance block 2/2"},
      {"no sample point", with(ground, [](auto& r) { r.sub_c_offset_sample_point.reset(); }), {}, 16,
       "advance block 3/515"},
      {"no drive descriptor", with(ground, [](auto& r) { r.sub_a_descriptor.reset(); }), {}, 16, "advance block 3/3"},
      {"no damping descriptor", with(ground, [](auto& r) { r.sub_b_descriptor.reset(); }), {}, 16,
       "advance block 3/259"},
      {"a corrected flyer has no target to correct toward", flyer, {}, 16, "advance block 1/1"},
      {"an uncorrected flyer", with(flyer, [](auto& r) { r.topology.sub_o = false; }), {}, 16, "complete"},
      {"the other kind of surface", ground, {.wrong_surface = true}, 16, "advance mismatch 01"},
      {"the performer's own error", ground, {.fail_at = 4}, 16, "performer failed"},
      {"the sample's own error", ground, {.fail_at = 3}, 16, "performer failed"},
      {"the bound", ground, {}, 5, "out of resumes"},
      {"the bound at the last step", ground, {}, 7, "out of resumes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RanFrame driven = driven_frame(c.request, c.script, c.bound);
    // Checks the machine against the table first, then holds the straight run to the machine's
    // whole record: actions, state, ending and random state.
    EXPECT_EQ(driven.end, c.end);
    EXPECT_EQ(straight_frame(c.request, c.script, c.bound), driven);
  }
}

// --- a frame with a tracked target, run straight through --------------------

TEST(TrackedCommonMoverFrame, RunsAsTheDrivenMachineRunsTheSameFrame) {
  namespace state = target_prelude::sub_a_state;
  const CommonMoverFrameRequest ground = ground_mover();
  // A flyer of the kind that steers, flies and leans (D, G, K), uncorrected.
  const CommonMoverFrameRequest flyer = with(ground, [](auto& r) {
    // Five actions: prelude, Sub-D, the writes after it, G and K. The failures at 0 to 3 and the
    // bounds of 1, 2, 3 and 5 in the table are counted on this list.
    r.topology = {.sub_d = true, .sub_g = true, .sub_k = true};
    // Not needed here, as Sub-A is off in this topology and the frame completes without it.
    r.sub_a_descriptor.reset();
    r.snapshot.entity_present = true;
    r.snapshot.sub_k_smoothed_raw = 90;
  });
  const auto tracking = [](RetailStateWord word) {
    // Returns a change to be passed to `with`. The word is captured by value because the inner
    // lambda is used after this call has returned.
    return [word](auto& r) {
      r.tracked_target->record.tracked_entity_handle = 5;
      r.tracked_target->lookup = CommonMoverTrackedTargetLookup::found(word, {1500, 10, 1500}, {30, 0, -30});
    };
  };
  using Case = StraightCase;
  // With a target, an unresolved drive is found at the start ("start blocked 5"), where the frame
  // without a target ran first and ended in "advance block 5/5". The ground mover has ten actions
  // here, so its bound of 9 stops it one short.
  const std::vector<Case> cases = {
      {"a flyer", flyer, {}, 24, "complete"},
      {"a flyer led toward a live target", with(flyer, tracking({0x1, 0xFFFFFFFFu})), {}, 24, "complete"},
      {"a dying target ends the frame", with(flyer, tracking({0x4000, 0xFFFFFFFFu})), {}, 24, "ended at prelude 0"},
      {"an unreadable target blocks the start", with(flyer, tracking({0x1, 0x1})), {}, 24, "start blocked 0"},
      {"a ground mover, its tail lifting, driving and damping", ground, {}, 24, "complete"},
      {"a reversal draws its detour", with(ground, [](auto& r) { r.tracked_target->record.direction = -1; }), {}, 24,
       "complete"},
      {"without steering", with(flyer, [](auto& r) { r.topology.sub_d = false; }), {}, 24, "complete"},
      {"steering alone", with(flyer, [](auto& r) { r.topology = {.sub_d = true}; }), {}, 24, "complete"},
      {"a lean without its runtime", with(flyer, [](auto& r) { r.snapshot.sub_k_runtime_present = 0; }), {}, 24,
       "advance block 7/7"},
      {"a drive without its runtime",
       with(ground, [](auto& r) { r.snapshot.sub_a_state = state::MISSING; }), {}, 24, "start blocked 4"},
      {"an unresolved drive blocks the start", with(ground, [](auto& r) { r.snapshot.sub_a_state = state::UNRESOLVED; }),
       {}, 24, "start blocked 5"},
      {"an unresolved target speed after the components",
       with(ground,
            [](auto& r) {
              r.topology.sub_c = false;
              r.snapshot.sub_a_state = state::TARGET_SPEED_UNRESOLVED;
            }),
       {}, 24, "advance block 2/2"},
      {"an unresolved target speed straight after the prelude",
       with(ground,
            [](auto& r) {
              // With nothing but the drive left, neither Sub-D nor a component comes between the
              // prelude and the block.
              r.topology = {.sub_a = true};
              r.snapshot.sub_a_state = state::TARGET_SPEED_UNRESOLVED;
            }),
       {}, 24, "advance block 2/2"},
      {"the prelude's commit fails", flyer, {.fail_at = 0}, 24, "performer failed"},
      {"Sub-D fails", flyer, {.fail_at = 1}, 24, "performer failed"},
      {"the post-Sub-D writes fail", flyer, {.fail_at = 2}, 24, "performer failed"},
      {"a component fails", flyer, {.fail_at = 3}, 24, "performer failed"},
      {"the bound at the prelude", flyer, {}, 1, "out of resumes"},
      {"the bound at Sub-D", flyer, {}, 2, "out of resumes"},
      {"the bound at the writes", flyer, {}, 3, "out of resumes"},
      {"the bound at the last step", flyer, {}, 5, "out of resumes"},
      {"the bound past the ground mover's tail", ground, {}, 9, "out of resumes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The straight runner is meant for requests that this test accepts, so the case is checked
    // before it is run.
    ASSERT_TRUE(tracked_frame_runs_straight(c.request));
    const RanFrame driven = driven_frame(c.request, c.script, c.bound);
    EXPECT_EQ(driven.end, c.end);
    EXPECT_EQ(straight_tracked_frame(c.request, c.script, c.bound), driven);
  }
  // The reversal drew from the world's stream, as the machine's start does.
  EXPECT_NE(driven_frame(cases[5].request, {}, 24).random_state, 1u);
  // A flight that corrects toward its target is the machine's alone.
  EXPECT_FALSE(tracked_frame_runs_straight(corrected_flyer()));
  // The other refusal: a frame without a target belongs to `run_untargeted_common_mover_frame`.
  EXPECT_FALSE(tracked_frame_runs_straight(with(flyer, [](auto& r) { r.tracked_target.reset(); })));
}

}  // namespace qel_game::common_mover::frame_machine::frame_machine_test
