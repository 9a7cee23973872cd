/*
 * Runs one frame of a flyer's tasks: it recognises the task graph the flyer holds, runs the
 * Primary step of that graph, and then deals with reselection, the search for a target and the
 * aim. The retarget and chase steps move the flyer through run_flyer_mover_frame, where
 * FlyerFramePerformer applies the common mover's actions to the flyer and its body. One generator
 * is handed from step to step, so the order of the steps decides which draw each receives. A step
 * that cannot go on returns a block, which parks the owner; later ticks report that block and do
 * nothing else.
 */
#include "qel_game/families/intro2_flyers/tasks.hpp"

#include <fmt/format.h>

#include "qel_core/fatal.hpp"
#include "qel_core/plain_optional.hpp"
#include "qel_game/families/common/common_mover/frame_machine.hpp"
#include "qel_game/families/common/flight_step.hpp"
#include "qel_game/families/common/intro2_common_mover.hpp"
#include "qel_game/families/intro2_flyers/graphs.hpp"
#include "qel_game/families/intro2_flyers/identity.hpp"
#include "qel_game/families/intro2_flyers/selection.hpp"
#include "qel_game/families/intro2_flyers/type14.hpp"
#include "qel_game/families/intro2_flyers/type41.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::intro2_flyers {

namespace {

namespace fmach = common_mover::frame_machine;
namespace faction = fmach::action;
namespace fresult = fmach::result;
using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;
using fmach::CommonMoverDispatchPhase;
using fmach::CommonMoverFrameAction;
using fmach::CommonMoverFrameCommitPhase;
using fmach::CommonMoverFrameResult;
using fmach::CommonMoverFrameSnapshot;
using Kind = Intro2FlyerRuntimeBlock::Kind;
using wander_near_location::RawPositionWords;

// The common-mover blocks of a flyer's frame, by their codes.
enum class FlyerMoverCode : std::uint8_t {
  // These values are stored in a block's `code`, and debug_text uses them as indices into
  // MOVER_NAMES, whose first two slots are filled in because the codes begin at 2. A new code
  // needs a name at the same position there.
  MissingFrameOwner = 2,
  MissingTarget = 3,
  MetadataMismatch = 4,
  BodyBasisUnavailable = 5,
  SubGRuntimeUnavailable = 6,
  Frame = 7,
  FrameAdvance = 8,
  SubD = 9,
  SubG = 10,
  UnexpectedFrameAction = 11,
};

// A frame that uses up this many resumes without ending is given up with a FrameAdvance block.
constexpr std::uint32_t FM_FRAME_RESUMES = 24;
// Being closer than this on one horizontal axis already counts as near the target.
constexpr std::int32_t FM_NEAR_TARGET_RAW = 768;
// Covers bits 16 to 21 of a draw. The gate opens when all six are zero, which is one value in 64.
constexpr std::uint32_t FM_RETARGET_GATE = 0x3F0000;
constexpr std::uint32_t FM_DYING_BIT = 0x4000;
// The drive of the one flyer type with component A, the player's craft: its
// acceleration, overspeed correction and base target speed.
constexpr ecs::SubAPropulsionDescriptor FM_CRAFT_DRIVE{1400, -300, 3000};

Intro2FlyerRuntimeBlock flyer_mover_block(FlyerMoverCode code) {
  return {Kind::CommonMover, static_cast<std::uint8_t>(code), 0, 0};
}

// Unpacks the three 16-bit words of the position, lowest first. The step through the unsigned type
// cuts off the higher words, and the signed one restores the sign: 0xFFFF becomes -1.
RawPositionWords flyer_task_raw_words(const entity::Entity& e) {
  const std::uint64_t p = e.position_raw();
  return {static_cast<std::int16_t>(static_cast<std::uint16_t>(p)),
          static_cast<std::int16_t>(static_cast<std::uint16_t>(p >> 16)),
          static_cast<std::int16_t>(static_cast<std::uint16_t>(p >> 32))};
}

// Subtracts on the 16-bit circle, so positions on either side of the wrap are close: 32767 minus
// -32768 gives -1, not 65535. The result is widened, so std::abs is defined even for -32768.
std::int32_t flyer_wrapped_difference(std::int16_t a, std::int16_t b) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<std::uint16_t>(a) - static_cast<std::uint16_t>(b)));
}

// Carries out the frame's actions on the flyer and its mover record: for a
// frame run straight through, each answered at once on the frame's state;
// for the machine (the craft's frame, whose flight corrects toward its
// target), each answered with the state where the machine keeps it.
class FlyerFramePerformer final : public fmach::TrackedFramePerformer {
 public:
  using Perform = std::expected<CommonMoverFrameResult, Intro2FlyerRuntimeBlock>;

  // `snapshot` must be the very state the running frame works on, since the steps change it
  // through the reference. Pitch is kept here, starting from the low 16 bits of the attitude, and
  // goes back to the flyer in pose_flyer.
  FlyerFramePerformer(entity::Entity& flyer, FlyerBody& body, const FlyerTaskFrameInputs& frame,
                      const ecs::SubDSteeringDescriptor& steering, const ecs::SubGDescriptor& table,
                      WanderNearPrivateState& target, CommonMoverFrameSnapshot& snapshot, bool drives)
      : e_(flyer), body_(body), frame_(frame), steering_(steering), table_(table), target_(target), snap_(snapshot),
        pitch_(static_cast<std::uint16_t>(flyer.attitude)), drives_(drives) {}

  // The machine's actions.
  Perform operator()(const CommonMoverFrameAction& a) {
    return std::visit([&](const auto& act) { return perform(act); }, a);
  }

  // The straight run's.
  bool commit_target_prelude(const faction::CommitTargetPrelude& act) override {
    prelude(act);
    return true;
  }
  std::optional<std::int16_t> invoke_sub_d(const faction::InvokeSubD& act) override {
    if (!steer(act)) return std::nullopt;
    return yaw_step_;
  }
  bool commit_post_sub_d_writes(const faction::CommitPostSubDWrites& act) override { return post_sub_d(act); }
  bool invoke_component(const faction::InvokeComponent& act) override { return component(act); }
  std::optional<std::uint64_t> sample_sub_c_surface(const faction::SampleSubCSurface&) override { return unexpected(); }
  bool commit_sub_c(const faction::CommitSubC&) override { return unexpected(); }
  bool commit_sub_a(const faction::CommitSubA&) override { return unexpected(); }
  bool commit_sub_b(const faction::CommitSubB&) override { return unexpected(); }

  // What stopped a straight run's action.
  const Intro2FlyerRuntimeBlock& error() const { return error_; }

  // The flyer takes the pose the frame's steps left, once the frame is done
  // however it ended: no step reads the flyer's pose back, so each one's
  // pose is written over by the next.
  void pose_flyer() {
    // When the frame stopped before any step set a pose, `posed_` is still false and the flyer is
    // left as it was.
    if (posed_) flight_step::write_flight_pose(e_, pitch_, snap_);
  }

  std::optional<sub_g_runtime::Type13SubGSound> cue;

 private:
  void write_entity() { posed_ = true; }

  // Returns false so that a handler can record the block and report its failure in one statement.
  // The block is picked up later through `error_` or error().
  bool fail(const Intro2FlyerRuntimeBlock& block) {
    error_ = block;
    return false;
  }
  bool unexpected() { return fail(flyer_mover_block(FlyerMoverCode::UnexpectedFrameAction)); }
  // The machine's answer to an action done (`done`), or the action's error.
  template <class Answer>
  Perform answered(bool done, Answer answer) {
    if (!done) return std::unexpected(error_);
    return answer;
  }

  // The link angle lives in the flight runtime's 16-bit word (the one its
  // reset clears), so that the next frame's corrections start from it.
  void keep_link_angle(std::int16_t angle) {
    // The snapshot carries the angle through the rest of this frame, the body carries it to the
    // next one. The unsigned word keeps the bit pattern: -1 is stored as 0xFFFF and read back as
    // -1 when the next frame begins. `body_.sub_g` must exist, which run_flyer_mover_frame checks
    // before it builds a performer.
    snap_.sub_g_runtime_angle_raw = angle;
    body_.sub_g->cleared_half = static_cast<std::uint16_t>(angle);
  }

  void prelude(const faction::CommitTargetPrelude& act) {
    const auto& plan = act.plan;
    // `target_` refers to the task's private state, so a target the prelude changes outlasts the
    // frame.
    target_ = plan.target_state;
    // A reversal replaces the last yaw step, and steer() hands that same runtime to the steering,
    // which therefore continues from the reversal's step instead of the one before it.
    if (plan.sub_d_reversal_write) {
      body_.mover.sub_d_runtime.last_yaw_step_raw = static_cast<std::int16_t>(plan.sub_d_reversal_write->step_raw);
    }
    snap_.heading_raw = plan.heading_raw;
    snap_.roll_raw = plan.roll_raw;
    write_entity();
    // The craft's drive takes the prelude's target speed and direction: a
    // reversal's new speed, or the speed drawn when a reversal ends.
    if (drives_ && plan.sub_a_runtime.state != common_mover::target_prelude::sub_a_state::MISSING) {
      // Written twice on purpose: the snapshot serves the remaining steps of this frame, the
      // entity keeps the value beyond it.
      snap_.set_sub_a_runtime(plan.sub_a_runtime);
      intro2_common_mover::commit_sub_a_runtime(e_, plan.sub_a_runtime);
    }
  }
  Perform perform(const faction::CommitTargetPrelude& act) {
    prelude(act);
    return fresult::CommitResult{CommonMoverFrameCommitPhase::TargetPrelude, snap_};
  }

  // The craft's flight bends toward its target before and after its flight
  // step (component O): the frame keeps the link angle the corrections give.
  Perform perform(const faction::CommitPrimaryTargetCorrection& act) {
    keep_link_angle(act.plan.sub_g_runtime_angle_raw);
    return fresult::CommitResult{CommonMoverFrameCommitPhase::PrimaryTargetCorrection, snap_};
  }
  Perform perform(const faction::InvokePrimaryCorrectionEffect&) {
    // No effect is carried out for a flyer; the state goes back as it is so that the machine can
    // continue.
    return fresult::PrimaryCorrectionEffectResult{snap_};
  }
  Perform perform(const faction::CommitSecondaryTargetCorrection& act) {
    // The plan may come without a correction, in which case the link angle keeps its value. The
    // link word below is saved either way.
    if (act.plan.correction) keep_link_angle(act.plan.correction->sub_g_runtime_angle_raw);
    snap_.saved_sub_o_link_raw = act.plan.sub_o_link_raw;
    return fresult::CommitResult{CommonMoverFrameCommitPhase::SecondaryTargetCorrection, snap_};
  }

  bool steer(const faction::InvokeSubD& act) {
    const auto evidence = body_.mover.sub_d_owner.evidence_for_frame_with_descriptor(
        steering_, frame_.terrain, snap_.position_raw, act.target_position_raw, snap_.lateral_axis_q31,
        snap_.drive_axis_q31, snap_.sub_a_drive_scale);
    const auto steered = common_mover::sub_d::apply_type9_sub_d(steering_, body_.mover.sub_d_runtime, evidence,
                                                                frame_.elapsed_micros, frame_.elapsed_micros);
    // Checked before anything is written: steering that was not applied leaves the heading alone
    // and ends the frame with a SubD block.
    if (steered.code != common_mover::sub_d::Type9SubDOutcome::Code::Applied) {
      return fail(flyer_mover_block(FlyerMoverCode::SubD));
    }
    // The yaw step is subtracted, and the heading wraps at 16 bits: 0x0010 less a step of 0x20
    // gives 0xFFF0.
    snap_.heading_raw = static_cast<std::uint16_t>(snap_.heading_raw - steered.yaw_step_raw);
    write_entity();
    yaw_step_ = steered.yaw_step_raw;
    return true;
  }
  Perform perform(const faction::InvokeSubD& act) {
    return answered(steer(act), fresult::SubDResult{yaw_step_, snap_});
  }

  bool post_sub_d(const faction::CommitPostSubDWrites& act) {
    // Only the alternate model's lean: a flyer has no swimming or L outputs.
    if (act.plan.sub_f || act.plan.sub_l_exact_raw || !act.plan.sub_k_smoothed_raw) return unexpected();
    // The body's copy is where the next frame starts its smoothing, the snapshot's copy is what
    // the rest of this frame sees.
    body_.mover.k_smoothed = snap_.sub_k_smoothed_raw = *act.plan.sub_k_smoothed_raw;
    return true;
  }
  Perform perform(const faction::CommitPostSubDWrites& act) {
    return answered(post_sub_d(act), fresult::CommitResult{CommonMoverFrameCommitPhase::PostSubDWrites, snap_});
  }

  bool component(const faction::InvokeComponent& act) {
    // Nothing is left to do for this phase, since post_sub_d has already stored the lean.
    if (act.phase == CommonMoverDispatchPhase::SubK) return true;
    if (act.phase != CommonMoverDispatchPhase::SubG) return unexpected();
    return fly(act);
  }
  Perform perform(const faction::InvokeComponent& act) {
    return answered(component(act), fresult::ComponentResult{act.phase, snap_});
  }

  bool fly(const faction::InvokeComponent& act) {
    namespace sg = sub_g_runtime;
    FlyerMoverRecord& m = body_.mover;
    // Added in 32 bits and then capped, because the flight frame takes 16: 65000 + 1000 becomes
    // 65535, where a plain cast would leave a mass of 464.
    const std::uint32_t mass = std::uint32_t{frame_.metadata.mass} + frame_.attached_mass;
    // The mode word: a type-39 flyer with its detailed sound on flies in the
    // alternate mode.
    const std::uint32_t mode = e_.entity_type == 39 && !frame_.detailed_sound_off ? 0x60403 : 0x60603;
    const flight_step::FlightFrame flight{
        .terrain = frame_.terrain,
        .table = table_,
        .mass = static_cast<std::uint16_t>(std::min<std::uint32_t>(mass, 0xFFFF)),
        .elapsed_micros = act.elapsed_micros,
        .thrust = body_.sub_g ? body_.sub_g->target_word : 0,
        .mode = mode,
    };
    const sg::SubGFrameOutcome flown = flight_step::fly_frame(flight, flight_step::flight_state_of(m), pitch_, snap_, cue);
    if (flown != sg::SubGFrameOutcome::Complete) {
      // The flight's own outcome is kept in `detail`. debug_text prints only the code of a
      // common-mover block, so the outcome has to be read from the block itself.
      Intro2FlyerRuntimeBlock block = flyer_mover_block(FlyerMoverCode::SubG);
      block.detail = static_cast<std::uint32_t>(flown);
      return fail(block);
    }
    write_entity();
    return true;
  }

  // Catches the action types that have no overload of their own, as a non-template overload wins
  // where one exists. An action added to the variant will therefore compile without a handler and
  // end the frame here with UnexpectedFrameAction.
  template <class Other>
  Perform perform(const Other&) {
    unexpected();
    return std::unexpected(error_);
  }

  entity::Entity& e_;
  FlyerBody& body_;
  const FlyerTaskFrameInputs& frame_;
  const ecs::SubDSteeringDescriptor& steering_;
  const ecs::SubGDescriptor& table_;
  WanderNearPrivateState& target_;
  CommonMoverFrameSnapshot& snap_;
  std::uint16_t pitch_ = 0;
  bool drives_ = false;  // the type has component A
  std::int16_t yaw_step_ = 0;
  bool posed_ = false;  // a step set the flyer's pose
  Intro2FlyerRuntimeBlock error_ = flyer_mover_block(FlyerMoverCode::UnexpectedFrameAction);
};

std::optional<Intro2FlyerRuntimeBlock> flyer_reselection_block(const FlyerReselection& r) {
  if (!r.block) return std::nullopt;
  // The cast works because FlyerReselectionBlock uses the same numbers as Kind; the two must be
  // changed together. An excused flyer has no block and returned above.
  return Intro2FlyerRuntimeBlock::of(static_cast<Kind>(*r.block));
}

}  // namespace

// Returns a copy of the owner with the block set. The caller must keep that copy, since the stored
// block is what makes tick_flyer_tasks stop at its first check from then on.
FlyerTickResult flyer_parked(const Intro2FlyerSchedulerOwner& owner, const Intro2FlyerRuntimeBlock& block) {
  Intro2FlyerSchedulerOwner parked = owner;
  parked.parked = block;
  return {parked, FlyerTickOutcome::blocked(owner.entity_id, block)};
}

// Returns no owner, which leaves the scheduler nothing to run for this flyer, whereas a parked
// owner stays.
FlyerTickResult flyer_dropped(std::uint32_t id, FlyerDropReason reason) {
  return {std::nullopt, FlyerTickOutcome::dropped(id, reason)};
}

// Advances the shared retarget task by one frame: count the time, perhaps choose a new target,
// move, and say whether the task is over. The flyer must exist, have a body and hold a
// SharedRetarget state in its Primary slot; a missing flyer or another state family stops the
// program instead of returning a block.
std::expected<FlyerPrimaryVisit, Intro2FlyerRuntimeBlock> flyer_shared_retarget_step(
    entity::EntityManager& store, std::uint32_t id, const FlyerTaskFrameInputs& frame, WorldRandom& random) {
  entity::Entity* found = store.find_entity(id);
  if (found == nullptr) qel_core::fatal_stop("called `Option::unwrap()` on a `None` value");
  entity::Entity& e = *found;
  const std::optional<actor_task_owner::ActorTaskId> primary = e.actor_tasks.task_in_slot(ActorTaskSlot::Primary);
  const auto* wrapper = primary ? e.actor_tasks.wrappers().find(*primary) : nullptr;
  // A task already inside its callback is refused, so the state is not entered a second time while
  // it is in use.
  if (wrapper == nullptr || !wrapper->flags.alive || wrapper->flags.in_callback || !wrapper->state) {
    return std::unexpected(Intro2FlyerRuntimeBlock::of(Kind::TaskUnavailable));
  }
  if (wrapper->state->family() != ActorTaskRuntimeFamily::SharedRetarget) {
    qel_core::fatal_stop("internal error: entered unreachable code");
  }
  FlyerBody& body = *e.flyer_body;
  FlyerPrimaryVisit visit;
  std::expected<bool, Intro2FlyerRuntimeBlock> moved = false;
  std::uint32_t counter = 0;
  std::uint32_t period = 0;
  // The step changes only its own state and the flyer: it is visited in place.
  const auto ran = e.actor_tasks.visit_exact_in_place_with(
      ActorTaskSlot::Primary, *primary, [&](actor_task_dispatcher::ActorTaskRuntime& state) {
        auto* retarget = state.get_if<ActorTaskRuntimeFamily::SharedRetarget>();
        // Whole milliseconds only: a frame of 16667 microseconds counts as 16 ms. Against a period
        // of 5000 ms the task is then over on frame 313, at 5008 ms.
        retarget->elapsed_ms += frame.elapsed_micros / 1000;
        counter = retarget->elapsed_ms;
        period = retarget->lifetime_ms;
        // Comes before the mover so that the frame already flies toward a newly chosen target, and
        // so that the retarget's draws precede the mover's.
        visit.retarget = retarget_flyer_target(retarget->private_state, flyer_task_raw_words(e), random);
        moved = run_flyer_mover_frame(e, body, frame, retarget->private_state, random);
      });
  if (!ran) return std::unexpected(Intro2FlyerRuntimeBlock::of(Kind::TaskUnavailable));
  if (!moved) return std::unexpected(moved.error());
  visit.plain_commit = *moved;
  // The comparison is strict, so a counter equal to the period goes on for another frame. A frame
  // that ended at its prelude ends the task whatever the time.
  visit.due = counter > period || !*moved;
  return visit;
}

namespace {

// The chased entity as the chase sees it this frame: the tagged position
// the chase callback judges, and what the mover's prelude leads.
struct FlyerChaseTarget {
  // These defaults describe a target that is not in the store: the position is tagged GONE and the
  // mover has nothing to lead.
  std::uint64_t tagged = chase_target::tagged_target_position(chase_target::target_tag::GONE);
  common_mover::target_prelude::CommonMoverTrackedTargetLookup lookup{};
};

std::expected<FlyerChaseTarget, Intro2FlyerRuntimeBlock> flyer_chase_target(const entity::EntityManager& store,
                                                                             std::uint32_t target_id) {
  namespace tag = chase_target::target_tag;
  FlyerChaseTarget seen;
  const entity::Entity* t = store.find_entity(target_id);
  if (t == nullptr) return seen;
  // A record that is not live counts as STATELESS, and the mover gets no position for it.
  if (t->live != 1) {
    seen.tagged = chase_target::tagged_target_position(tag::STATELESS);
    return seen;
  }
  const auto word = t->state_flags;
  const auto unavailable = std::unexpected(Intro2FlyerRuntimeBlock::of(Kind::TargetStateUnavailable));
  // The dying bit decides the next branch, so its value must be known before it is read.
  if ((word.known_mask & FM_DYING_BIT) == 0) return unavailable;
  const RawPositionWords position = flyer_task_raw_words(*t);
  if ((word.value & FM_DYING_BIT) != 0) {
    seen.tagged = chase_target::tagged_target_position(tag::DYING);
  } else if (word.value != 0) {
    seen.tagged = chase_target::tagged_target_position(tag::USABLE, position);
  } else if (word.known_mask == 0xFFFFFFFFu) {
    // A nonzero word proves that the target has state even when some bits are unknown. A zero word
    // proves the opposite only if every bit is known: with a known mask of 0x0000FFFF an upper bit
    // might be set, so the answer is unavailable.
    seen.tagged = chase_target::tagged_target_position(tag::STATELESS);
  } else {
    return unavailable;
  }
  // Reached for dying and stateless live targets as well, so the mover still has a position and
  // velocity to lead although the tagged position carries none.
  seen.lookup = common_mover::target_prelude::CommonMoverTrackedTargetLookup::found(word, position,
                                                                                    entity::raw_velocity(*t));
  return seen;
}

}  // namespace

std::string debug_text(const Intro2FlyerRuntimeBlock& block) {
  static constexpr const char* KIND_NAMES[] = {"FrameUnavailable", "MetadataMismatch", "StateUnavailable",
                                               "AlternateBehaviorUnsupported", "TaskUnavailable",
                                               "TargetStateUnavailable", "CommonMover", "Publication",
                                               "Acquisition", "Aim", "World", "ContactPrefix"};
  static constexpr const char* WORLD_NAMES[] = {
      "SchedulerStateUnavailable", "RemoteOwnerUnsupported",   "UnsupportedRelation",
      "UnsupportedSoundAttachment", "UnsupportedMetadata",     "UnsupportedEffectiveFlags",
      "UnsupportedWindMode",       "AnimationOffsetUnavailable", "SurfaceStateUnavailable",
      "SurfaceTimerUnavailable",   "MasterMotionStateUnavailable", "DetailedSoundUnavailable"};
  static constexpr const char* MOVER_NAMES[] = {"FrameAdvance", "FrameAdvance", "MissingFrameOwner", "MissingTarget",
                                                "MetadataMismatch", "BodyBasisUnavailable", "SubGRuntimeUnavailable",
                                                "Frame", "FrameAdvance", "SubD", "SubG", "UnexpectedFrameAction"};
  // The names follow the order of Kind from FrameUnavailable on, without gaps. A kind numbered
  // below it wraps round to a huge unsigned index and comes out as "Unknown".
  const auto index = static_cast<std::size_t>(block.kind) - static_cast<std::size_t>(Kind::FrameUnavailable);
  const std::string name = index < std::size(KIND_NAMES) ? KIND_NAMES[index] : "Unknown";
  switch (block.kind) {
    case Kind::World:
      return fmt::format("World({}, {})", block.code < std::size(WORLD_NAMES) ? WORLD_NAMES[block.code] : "Unknown",
                         block.detail);
    case Kind::CommonMover:
      return fmt::format("CommonMover({})", block.code < std::size(MOVER_NAMES) ? MOVER_NAMES[block.code] : "Unknown");
    case Kind::Aim: return fmt::format("Aim({})", block.code);
    case Kind::Acquisition: return fmt::format("Acquisition({}, {})", block.detail, block.second_detail);
    default: return name;
  }
}

// Keeps the target or picks a new one around the flyer, and the number of draws depends on the
// path: one when a distant target is kept, two when the flyer is near it, three when the gate
// opens. Anything that replays the generator must follow the same paths.
FlyerRetargetDecision retarget_flyer_target(WanderNearPrivateState& target, const RawPositionWords& own,
                                            WorldRandom& random) {
  const std::int32_t dx = flyer_wrapped_difference(own[0], target.target_position_raw[0]);
  const std::int32_t dz = flyer_wrapped_difference(own[2], target.target_position_raw[2]);
  FlyerRetargetDecision decision = FlyerRetargetDecision::NearTarget;
  // Both axes must be far for the gate to be asked. A flyer 100 away on one axis and 5000 on the
  // other is near and gets a new target at once.
  if (std::abs(dx) >= FM_NEAR_TARGET_RAW && std::abs(dz) >= FM_NEAR_TARGET_RAW) {
    if ((random.next() & FM_RETARGET_GATE) != 0) return FlyerRetargetDecision::Retained;
    decision = FlyerRetargetDecision::AxisRandomGate;
  }
  const std::uint32_t r1 = random.next();
  const std::uint32_t r2 = random.next();
  // The top 13 bits give 0 to 8191, so the offset runs from -4096 to 4095. The sum wraps like the
  // positions do: 32000 + 4000 becomes -29536.
  target.target_position_raw[0] =
      static_cast<std::int16_t>(static_cast<std::uint16_t>(own[0] + static_cast<std::int32_t>(r1 >> 19) - 4096));
  target.target_position_raw[2] =
      static_cast<std::int16_t>(static_cast<std::uint16_t>(own[2] + static_cast<std::int32_t>(r2 >> 19) - 4096));
  // The new target lies at the flyer's own height, so only the two horizontal words are drawn.
  target.target_position_raw[1] = own[1];
  return decision;
}

// Runs one common-mover frame toward `target` and returns true when the frame reached its plain
// commit, false when it ended at the prelude. Callers take false as a sign that their step is over
// or interrupted. A block can come after earlier actions have already changed the flyer, its body
// or the generator; nothing is rolled back.
std::expected<bool, Intro2FlyerRuntimeBlock> run_flyer_mover_frame(
    entity::Entity& e, FlyerBody& body, const FlyerTaskFrameInputs& frame, WanderNearPrivateState& target,
    WorldRandom& random, const common_mover::target_prelude::CommonMoverTrackedTargetLookup& tracked) {
  if (!body.sub_g || body.sub_g->unavailable) return std::unexpected(flyer_mover_block(FlyerMoverCode::SubGRuntimeUnavailable));
  // A table given with the frame takes precedence over the one for the flyer's type.
  const ecs::SubGDescriptor* table =
      frame.flight_table != nullptr ? frame.flight_table : flyer_mover_flight_table(e.entity_type, frame.metadata);
  if (table == nullptr) return std::unexpected(flyer_mover_block(FlyerMoverCode::MetadataMismatch));
  // The row is read without a test, so the entity must be of a type that has one.
  const FlyerTypeRow& row = *flyer_type_row(e.entity_type);
  const ecs::SubDSteeringDescriptor steering = flyer_steering(row);
  const ecs::CommonMoverComponentTopology topology = flyer_topology(row);
  fmach::CommonMoverFrameRequest request{
      .sub_b_descriptor = std::nullopt,
      .sub_a_descriptor = topology.sub_a ? qel_core::PlainOptional(FM_CRAFT_DRIVE) : std::nullopt,
      .steering_divisor_raw = steering.steering_divisor_raw,
      .couple_yaw_into_roll_raw = steering.couple_yaw_into_roll_raw != 0,
      .sub_c_descriptor = {},
      .use_wave_surface = false,
      .sub_c_offset_sample_point = std::nullopt,
      .controlled_entity_handle = e.id,
      .elapsed_micros = frame.elapsed_micros,
      .topology = topology,
      .restricted_dispatch = false,
      .target_context_available = true,
      .snapshot = flight_step::flying_snapshot(e),
      .tracked_target = fmach::CommonMoverTrackedTarget{target, tracked},
  };
  CommonMoverFrameSnapshot& snapshot = request.snapshot;
  // The frame moves the flyer's own record, which it has just read: the
  // craft's corrections bend toward the target from the angle they left.
  snapshot.sub_g_runtime_angle_raw = static_cast<std::int16_t>(body.sub_g->cleared_half);
  if (topology.sub_k) {
    snapshot.sub_k_runtime_present = 1;
    snapshot.sub_k_smoothed_raw = body.mover.k_smoothed;
  }
  bool plain = false;  // the frame ended in the plain commit
  std::optional<sub_g_runtime::Type13SubGSound> cue;
  const auto advance_block = std::unexpected(flyer_mover_block(FlyerMoverCode::FrameAdvance));
  // Both branches make the same kind of frame and differ in where its state lives: in the
  // request's snapshot here, inside the machine below. The performer must be bound to the state
  // its branch advances, or its changes would be lost to the following steps.
  if (fmach::tracked_frame_runs_straight(request)) {
    // The frame runs straight through on the request's own state.
    FlyerFramePerformer perform(e, body, frame, steering, *table, target, snapshot, topology.sub_a);
    const fmach::TrackedFrameEnd end = fmach::run_tracked_common_mover_frame(
        request, snapshot, perform, common_mover::target_prelude::TargetPreludeRandom::reference(random),
        FM_FRAME_RESUMES);
    perform.pose_flyer();
    cue = perform.cue;
    using End = fmach::UntargetedFrameEnd::Kind;
    // A frame that ended at its prelude is no error: `plain` stays false and the sound below is
    // still handled.
    if (!end.ended_at_prelude) {
      switch (end.end.kind) {
        case End::Complete: plain = true; break;
        case End::StartBlocked: return std::unexpected(flyer_mover_block(FlyerMoverCode::Frame));
        case End::PerformerFailed: return std::unexpected(perform.error());
        case End::Advance:
        case End::OutOfResumes: return advance_block;
      }
    }
  } else {
    using OutcomeKind = fmach::CommonMoverFrameOutcome::Kind;
    auto machine = fmach::CommonMoverFrameMachine::start(
        request, common_mover::target_prelude::TargetPreludeRandom::reference(random));
    if (!machine) return std::unexpected(flyer_mover_block(FlyerMoverCode::Frame));
    // The actions are performed on the state where the machine keeps it, so
    // that no answer copies it back.
    FlyerFramePerformer perform(e, body, frame, steering, *table, target, machine->state_in_place(), topology.sub_a);
    auto driven = fmach::drive_common_mover_frame(*machine, perform, FM_FRAME_RESUMES);
    perform.pose_flyer();
    cue = perform.cue;
    if (!driven) return std::unexpected(driven.error());
    switch (driven->kind) {
      case OutcomeKind::Complete: plain = true; break;
      case OutcomeKind::EndedAtPrelude: plain = false; break;
      case OutcomeKind::Blocked: return std::unexpected(flyer_mover_block(FlyerMoverCode::Frame));
      case OutcomeKind::Advance:
      case OutcomeKind::OutOfResumes: return advance_block;
    }
  }
  // The blocked paths have returned by now, so a sound is queued only for a frame that ended
  // properly. Without effects the cue is dropped.
  if (cue && frame.effects != nullptr) {
    frame.effects->queue_networked_positional_sound_raw_at_rate(cue->sound_id, cue->position_raw, cue->rate_q16);
  }
  return plain;
}

// Advances the chase by one frame. The target is read first, then the task's clock runs and the
// chase callback decides with the target as it was seen, moving the flyer through the function it
// is given. The result says whether the chase is over and why.
std::expected<FlyerChaseVisit, Intro2FlyerRuntimeBlock> tick_flyer_chase(entity::EntityManager& store,
                                                                         std::uint32_t id,
                                                                         const FlyerTaskFrameInputs& frame,
                                                                         WorldRandom& random) {
  const auto unavailable = std::unexpected(Intro2FlyerRuntimeBlock::of(Kind::TaskUnavailable));
  entity::Entity* found = store.find_entity(id);
  if (found == nullptr || !found->flyer_body) return unavailable;
  const auto* held = found->actor_tasks.state_in_slot(ActorTaskSlot::Primary);
  const auto* chase = held != nullptr ? held->get_if<ActorTaskRuntimeFamily::ChaseTarget>() : nullptr;
  if (chase == nullptr) return unavailable;
  // Read before the task is visited and kept by value. If the target's state is unknown, the
  // function returns here with the clock and the flyer unchanged.
  const auto seen = flyer_chase_target(store, chase->private_state.tracked_entity_handle);
  if (!seen) return std::unexpected(seen.error());
  entity::Entity& e = *found;
  const std::optional<actor_task_owner::ActorTaskId> primary = e.actor_tasks.task_in_slot(ActorTaskSlot::Primary);
  const auto* wrapper = primary ? e.actor_tasks.wrappers().find(*primary) : nullptr;
  if (wrapper == nullptr || !wrapper->flags.alive || wrapper->flags.in_callback || !wrapper->state) return unavailable;
  if (wrapper->state->family() != ActorTaskRuntimeFamily::ChaseTarget) {
    qel_core::fatal_stop("internal error: entered unreachable code");
  }
  FlyerBody& body = *e.flyer_body;
  std::uint32_t counter = 0;
  // Stays empty unless the visit ran, so `ran` has to be tested before it is dereferenced below.
  std::optional<std::expected<chase_target::ChaseTargetCallbackResult, Intro2FlyerRuntimeBlock>> decided;
  // The chase changes only its own state and the flyer: it is visited in place.
  const auto ran = e.actor_tasks.visit_exact_in_place_with(
      ActorTaskSlot::Primary, *primary, [&](actor_task_dispatcher::ActorTaskRuntime& state) {
        auto* task = state.get_if<ActorTaskRuntimeFamily::ChaseTarget>();
        actor_task_owner::advance_task_clock(task->lifetime.elapsed_ms, frame.elapsed_micros);
        counter = task->lifetime.elapsed_ms;
        const chase_target::ChaseTargetFrameInput input{
            .task_id = *primary,
            .slot = ActorTaskSlot::Primary,
            .entity_id = id,
            .chase_range_raw = chase_target::flyer_chase_range_raw(e.entity_type),
            .elapsed_micros = frame.elapsed_micros,
            .scheduler_mode = frame.detailed_sound_off ? 1u : 0u,
            .actor_position_raw = flyer_task_raw_words(e),
            .proximity_controller_writes = 0,
        };
        WanderNearPrivateState& working = task->private_state;
        decided = chase_target::evaluate_chase_target_callback(
            working, input, seen->tagged, chase_target::ChaseTargetInstance::Flyers,
            [&]() -> std::expected<chase_target::ChaseFrameEnd, Intro2FlyerRuntimeBlock> {
              // The same target sighting serves the callback and the mover: the callback judges
              // `seen->tagged`, the mover leads `seen->lookup`.
              const auto moved = run_flyer_mover_frame(e, body, frame, working, random, seen->lookup);
              if (!moved) return std::unexpected(moved.error());
              return *moved ? chase_target::ChaseFrameEnd::Complete : chase_target::ChaseFrameEnd::EndedAtPrelude;
            },
            [] { return Intro2FlyerRuntimeBlock::of(Kind::TargetStateUnavailable); });
      });
  if (!ran) return unavailable;
  if (!*decided) return std::unexpected(decided->error());
  FlyerChaseVisit visit;
  visit.tagged = (*decided)->tagged;
  // At exactly the lifetime the chase still goes on; the next millisecond ends it.
  visit.lifetime_over = counter > chase_target::CHASE_TARGET_LIFETIME_MS;
  // Either reason is enough: the callback returned a tag, or the time ran out.
  visit.transition_due = visit.tagged.has_value() || visit.lifetime_over;
  return visit;
}

namespace {

// The graph a flyer other than a type 41 holds, as the task machine found it.
struct FlyerHeldGraph {
  // At most one of the four graph flags is set. With none set the flyer holds the acquiring or the
  // flocking graph, and like the aimless one these run the shared retarget step, so they need no
  // flag.
  bool aimless = false;
  bool defecating = false;
  bool routing = false;
  bool chasing = false;
  bool is_type14 = false;
};

// Steps 5 on of the task machine, writing the visit into `outcome`: the
// block that parks the owner, or none.
std::optional<Intro2FlyerRuntimeBlock> flyer_graph_steps(entity::EntityManager& store, std::uint32_t id,
                                                         const FlyerTaskFrameInputs& frame, WorldRandom& random,
                                                         const FlyerHeldGraph& held, FlyerTickOutcome& outcome) {
  const bool defecating = held.defecating;
  const bool routing = held.routing;
  const bool chasing = held.chasing;
  // 5. The Primary step: the shared retarget of the wandering graphs, type
  // 14's defecate wander or route, or the chase.
  bool due = false;
  if (chasing) {
    const auto chased = tick_flyer_chase(store, id, frame, random);
    if (!chased) return chased.error();
    outcome.chase = chased->tagged;
    outcome.chase_due = due = chased->transition_due;
  } else if (defecating) {
    const auto visit = type14::tick_defecate_wander(store, id, frame, random);
    if (!visit) return visit.error();
    outcome.retarget = visit->retarget;
    outcome.plain_commit = visit->plain_commit;
    due = visit->due;
  } else if (routing) {
    const auto visit = type14::tick_route(store, id, frame, random);
    if (!visit) return visit.error();
    // A route reports only whether it is over; `retarget` and `plain_commit` keep their initial
    // values in the outcome.
    due = visit->transition_due;
  } else {
    const auto visit = flyer_shared_retarget_step(store, id, frame, random);
    if (!visit) return visit.error();
    outcome.retarget = visit->retarget;
    outcome.plain_commit = visit->plain_commit;
    due = visit->due;
  }
  // The tail: the step's sound went with its frame; a new behaviour when the task is over.
  entity::Entity* e = store.find_entity(id);
  // Comes before the search and the aim, so that both act on the new behaviour in the same frame.
  // A flyer held by a relation is excused: `reselected` stays false and the visit goes on with the
  // old graph.
  if (due) {
    const FlyerReselection r = reselect_flyer(*e, *e->flyer_body, frame.metadata, frame.current_tick, random);
    if (const auto block = flyer_reselection_block(r)) return *block;
    outcome.reselected = r.reselected;
  }
  // Type 14: the flock search of a flocking flyer, the infection step of a
  // defecating one.
  if (held.is_type14) {
    e = store.find_entity(id);
    // Tested on the flyer as it is now, not through `held`, because the reselection above may have
    // given it another graph.
    if (type14::flocking_graph_authenticates(*e, &*e->flyer_body)) {
      const auto joined = type14::acquire_flock_target(store, id, frame.metadata, random);
      if (!joined) return joined.error();
      outcome.joined_flock = *joined;
      e = store.find_entity(id);
    }
    if (type14::defecate_graph_authenticates(*e, &*e->flyer_body)) {
      const auto written = type14::tick_morbex(*e, frame.resources, frame.elapsed_micros, frame.effects, random);
      if (!written) return written.error();
      outcome.infection_write = *written;
    }
    // A type 14 leaves here and so does not take part in the target search or the aim below.
    return std::nullopt;
  }
  // The search for a target: an acquiring flyer that finds one pursues it
  // from this very step, and its aim runs at once.
  // The graph changes only with a publication: a reselection or a found target.
  const bool was_pursuing =
      outcome.reselected ? intro2_flyer_pursuing_graph_authenticates(*e, &*e->flyer_body) : chasing;
  bool found_target = false;
  // Without effects there is no search, so `found_target` stays false and the flyer counts as
  // pursuing only if it was already.
  if (frame.effects != nullptr) {
    using Acquired = search_attack_live::SearchAttackLiveAcquisitionOutcome::Kind;
    // The search reads the store as it stands: what the flyers before this
    // one did in the frame is what it sees.
    const auto acquired = search_attack_live::apply_search_attack_acquisition_live(store, id, *frame.effects, true);
    outcome.acquisition = acquired.kind;
    if (acquired.kind == Acquired::Blocked) {
      Intro2FlyerRuntimeBlock block = Intro2FlyerRuntimeBlock::of(Kind::Acquisition);
      block.detail = static_cast<std::uint32_t>(acquired.reason->kind);
      block.second_detail = acquired.reason->code();
      return block;
    }
    // An applied search may still have accepted no target, so the callback's result is asked as
    // well.
    found_target = acquired.kind == Acquired::Applied &&
                   acquired.result.kind == search_attack::TargetAcquisitionCallbackResult::Kind::TaggedTargetAccepted;
    e = store.find_entity(id);
  }
  const bool pursuing =
      found_target ? intro2_flyer_pursuing_graph_authenticates(*e, &*e->flyer_body) : was_pursuing;
  // Holds only in the frame in which the craft turns to its pursuit. The restart draws from the
  // generator before the aim does, so moving it behind the aim would change the draws of both.
  if (e->entity_type == PLAYER_CRAFT_TYPE && !was_pursuing && pursuing) {
    if (const auto reset = apply_ade0_component_resets(*e, *e->flyer_body, frame.metadata, random)) {
      return Intro2FlyerRuntimeBlock::of(*reset == FlyerResetBlock::MetadataMismatch ? Kind::MetadataMismatch
                                                                                   : Kind::StateUnavailable);
    }
  }
  if (pursuing) {
    const auto aimed =
        tick_intro2_flyer_aim(frame.detailed_sound_off, store, frame.effects, id, frame.elapsed_micros, random);
    if (!aimed) {
      Intro2FlyerRuntimeBlock block = Intro2FlyerRuntimeBlock::of(Kind::Aim);
      block.code = static_cast<std::uint8_t>(aimed.error().block);
      block.detail = aimed.error().detail;
      return block;
    }
    outcome.aim = *aimed;
    // The aim may end the pursuit it has just served. This can be the second reselection of one
    // visit, after the one for a finished Primary step.
    if (aimed->owner_transition()) {
      e = store.find_entity(id);
      const FlyerReselection r = reselect_flyer(*e, *e->flyer_body, frame.metadata, frame.current_tick, random);
      if (const auto block = flyer_reselection_block(r)) return *block;
      // Keeps an earlier reselection on record when this one was excused.
      outcome.reselected = outcome.reselected || r.reselected;
    }
  }
  return std::nullopt;
}

// The task machine's result for a flyer holding `held`, built where the
// caller takes it: a parking block replaces the visit.
FlyerTickResult flyer_graph_tasks(entity::EntityManager& store, const Intro2FlyerSchedulerOwner& owner,
                                  const FlyerTaskFrameInputs& frame, WorldRandom& random, const FlyerHeldGraph& held) {
  const std::uint32_t id = owner.entity_id;
  FlyerTickResult result{
      owner, FlyerTickOutcome::of(held.is_type14 ? FlyerTickOutcomeKind::Type14Visit
                                  : held.chasing ? FlyerTickOutcomeKind::PursuingVisit
                                  : held.aimless ? FlyerTickOutcomeKind::AimlessVisit
                                                 : FlyerTickOutcomeKind::B6c0Visit,
                                  id)};
  if (const auto parked = flyer_graph_steps(store, id, frame, random, held, result.outcome)) {
    // The half-filled outcome is thrown away with the rest of the result, but what the steps did
    // to the flyer and the generator before the block remains.
    result = flyer_parked(owner, *parked);
  }
  return result;
}

}  // namespace

FlyerTickResult tick_flyer_tasks(entity::EntityManager& store, const Intro2FlyerSchedulerOwner& owner,
                                 const FlyerTaskFrameInputs& frame, WorldRandom& random) {
  const std::uint32_t id = owner.entity_id;
  // 1. and 2. A parked owner reports its block; a missing flyer is dropped.
  if (owner.parked) return {owner, FlyerTickOutcome::blocked(id, *owner.parked)};
  entity::Entity* found = store.find_entity(id);
  if (found == nullptr || !found->flyer_body) return flyer_dropped(id, FlyerDropReason::EntityUnavailable);
  // 3. A type-41 flyer's whole step is its own.
  if (found->entity_type == TYPE41) return type41::tick_tasks(store, owner, frame, random);
  // 4. The graph the flyer holds.
  const FlyerBody* body = &*found->flyer_body;
  const FlyerIdentity identity = frame.identity_authenticated ? FlyerIdentity::Authenticated : FlyerIdentity::Unchecked;
  // A test runs only when those before it failed, so at most one flag is set and the order decides
  // for a graph that more than one test would accept.
  const bool aimless = intro2_flyer_aimless_graph_authenticates(*found, body, identity);
  const bool acquiring = !aimless && intro2_flyer_acquiring_graph_authenticates(*found, body, identity);
  const bool defecating = !aimless && !acquiring && type14::defecate_graph_authenticates(*found, body, identity);
  const bool flocking =
      !aimless && !acquiring && !defecating && type14::flocking_graph_authenticates(*found, body, identity);
  const bool routing =
      !aimless && !acquiring && !defecating && !flocking && type14::route_graph_authenticates(*found, body, identity);
  const bool chasing = !aimless && !acquiring && !defecating && !flocking && !routing &&
                       intro2_flyer_pursuing_graph_authenticates(*found, body, identity);
  // A flyer whose tasks fit no known graph is dropped, not parked: there is no step to run for it
  // and no block to report.
  if (!aimless && !acquiring && !defecating && !flocking && !routing && !chasing) {
    return flyer_dropped(id, FlyerDropReason::GraphMismatch);
  }
  return flyer_graph_tasks(store, owner, frame, random,
                           {.aimless = aimless,
                            .defecating = defecating,
                            .routing = routing,
                            .chasing = chasing,
                            .is_type14 = found->entity_type == TYPE14});
}

}  // namespace qel_game::intro2_flyers
