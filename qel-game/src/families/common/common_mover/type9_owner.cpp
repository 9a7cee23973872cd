/*
 * Runs the end of a person's frame as a chain of actions that the caller carries out. `poll`
 * issues one action with a numbered header; the caller performs it and hands that header back as a
 * receipt to `resume`, or to `resume_surface_plan` for the steps that draw random numbers, and the
 * answer decides the next action. The chain commits the body basis if needed, then the drag and
 * snap, then the surface timer; bubble, sound or lifecycle steps may follow, and the master motion
 * ends it. Each step builds on the last acknowledged state, and a block stops the chain for good.
 */
#include "qel_game/families/common/common_mover/type9_owner.hpp"

#include <limits>

#include "qel_core/fatal.hpp"
#include "qel_formats/fixed_math.hpp"

namespace qel_game::common_mover::type9_owner {

namespace fm = qel_formats::fixed_math;
using ActionKind = OrdinaryType9OwnerActionKind;
using Stage = OrdinaryType9OwnerCommitStage;
using Error = OrdinaryType9OwnerProtocolError;
using External = OrdinaryType9OwnerExternalBlock;
using PlanStage = owner_action::PlanSurface::Stage;

ActionKind action_kind(const OrdinaryType9OwnerAction& action) {
  // The numbers follow the order of the variant's alternatives, so reordering or inserting one
  // means changing this switch too. A commit's kind depends on its stage as well.
  switch (action.index()) {
    case 0: return commit_action_kind(std::get<owner_action::Commit>(action).stage);
    case 1: return ActionKind::PlanSurface;
    case 2: return ActionKind::SpawnBubble;
    case 3: return ActionKind::PlaySound;
    default: return ActionKind::Lifecycle;
  }
}

namespace {

// Drag over the frame: v loses (v × E) >> 15 on each horizontal axis, with
// E = coefficient × elapsed / (divisor × 8) in unsigned 32-bit words. A zero
// divisor, which no person's type carries, leaves the velocity undamped.
std::int16_t outer_tail_drag(std::int16_t v, std::uint32_t e) {
  // For v = 1000 and E = 3277 the loss is 100, leaving 900. The shift floors, so −1000 loses −101
  // and becomes −899. A velocity of −1 thus reaches 0 with any E from 1 to 32768, while +1 stays
  // until E is 32768.
  const std::int32_t loss = fm::floor_shr(fm::wrap_mul(std::int32_t{v}, fm::wrap_cast<std::int32_t>(e)), 15);
  return fm::wrap_sub(v, fm::wrap_cast<std::int16_t>(loss));
}

// Axis for axis, as the state compares it: the library's comparison of the
// small arrays calls out to memcmp.
bool same_basis(const Type9BodyBasis& a, const Type9BodyBasis& b) {
  const auto same3 = [](const auto& p, const auto& q) { return p[0] == q[0] && p[1] == q[1] && p[2] == q[2]; };
  return same3(a.lateral, b.lateral) && same3(a.up, b.up) && same3(a.forward, b.forward);
}

// The person with the basis of its angle words published.
OrdinaryType9OwnerState basis_published(const OrdinaryType9OwnerState& state) {
  OrdinaryType9OwnerState published = state;
  // Flag and basis change together: `check_start_after_body_basis` refuses a state that has the
  // flag without the basis of its angle words.
  published.state_flags |= owner_flag::BODY_BASIS_PUBLISHED;
  published.body_basis = hover::HoverBasis::from_angle_words(state.heading_raw, state.pitch_raw, state.roll_raw);
  return published;
}

// The person snapped to the terrain under it, its horizontal velocity dragged
// over the frame and its vertical one stopped.
OrdinaryType9OwnerState planned_snap(const OrdinaryType9OwnerState& state, bool publish_basis,
                                     const OuterTailEnvironment& environment) {
  // The snap is planned from the starting state, before any commit has been answered. It must
  // therefore carry the basis itself, or the second commit would undo the first.
  OrdinaryType9OwnerState snap = publish_basis ? basis_published(state) : state;
  const std::uint32_t divisor = std::uint32_t{environment.drag_divisor} * 8;
  // A coefficient of 4 over 20000 µs with a divisor of 1 gives 80000 / 8 = 10000, which takes 305
  // from a velocity of 1000.
  const std::uint32_t e = divisor == 0 ? 0 : environment.drag_coefficient * environment.elapsed_micros / divisor;
  snap.state_flags |= owner_flag::DRAG_AND_SNAP_DONE;
  // Terrain only: the sea does not hold a person up.
  snap.position_raw[1] = environment.terrain->bilinear_height_raw(static_cast<std::uint16_t>(state.position_raw[0]),
                                                                  static_cast<std::uint16_t>(state.position_raw[2]));
  // Uses the starting velocity, and the position above keeps its x and z: the horizontal move
  // comes only with the master motion.
  snap.velocity_raw = {outer_tail_drag(state.velocity_raw[0], e), 0, outer_tail_drag(state.velocity_raw[2], e)};
  return snap;
}

}  // namespace

// Every part built where it stays: the transaction is handed on whole.
OrdinaryType9OwnerTransaction::OrdinaryType9OwnerTransaction(CheckedStart checked,
                                                             OrdinaryType9OwnerTransactionId transaction_id,
                                                             std::uint64_t frame_token, std::uint32_t entity_id,
                                                             const OrdinaryType9OwnerState& state,
                                                             const OuterTailEnvironment& environment)
    : planned_snap_{planned_snap(state, checked.publish_basis_, environment)},
      next_action_{checked.publish_basis_
                       ? OrdinaryType9OwnerAction{std::in_place_type<owner_action::Commit>, Stage::BodyBasis, state,
                                                  basis_published(state)}
                       : OrdinaryType9OwnerAction{std::in_place_type<owner_action::Commit>,
                                                  Stage::EnvironmentDragAndOldPositionSnap, state, planned_snap_}},
      acknowledged_{state},
      transaction_id_{transaction_id},
      lease_{frame_token, entity_id},
      elapsed_micros_{environment.elapsed_micros},
      authored_lifetime_ms_{environment.authored_surface_lifetime_ms},
      extent_raw_{environment.extent_raw},
      surface_height_raw_{environment.surface_height_raw} {}

// Starts from a person whose basis may be stale or unpublished: the first action commits the
// basis, and the snap follows.
std::expected<OrdinaryType9OwnerTransaction, OrdinaryType9OwnerStartFailure> OrdinaryType9OwnerTransaction::start(
    std::uint32_t entity_id, const OrdinaryType9OwnerState& state, const OuterTailEnvironment& environment) {
  // The constructor samples the terrain while it plans the snap, so a null pointer has to be
  // refused before anything is built.
  if (environment.terrain == nullptr) return std::unexpected(OrdinaryType9OwnerStartFailure{});
  // Transaction id and frame token are both fixed at 1, so only the entity id tells the receipts
  // of two such transactions apart. The object is built inside the result, with no move.
  return std::expected<OrdinaryType9OwnerTransaction, OrdinaryType9OwnerStartFailure>(
      std::in_place, CheckedStart{true}, 1, 1, entity_id, state, environment);
}

// Decides whether the basis commit can be left out, which holds only if the state already has the
// basis its angle words give. The value returned is what the constructor asks for as proof that
// the checks were made.
std::expected<OrdinaryType9OwnerTransaction::CheckedStart, OrdinaryType9OwnerStartFailure>
OrdinaryType9OwnerTransaction::check_start_after_body_basis(const OrdinaryType9OwnerState& state,
                                                            const OuterTailEnvironment& environment,
                                                            const Type9BodyBasis* angle_basis) {
  using Kind = OrdinaryType9OwnerStartFailure::Kind;
  if ((state.state_flags & owner_flag::BODY_BASIS_PUBLISHED) == 0) {
    return std::unexpected(OrdinaryType9OwnerStartFailure{.kind = Kind::BodyBasisUnpublished,
                                                          .state_flags = state.state_flags});
  }
  // A caller that already has the basis of these angle words can pass it in and save building it
  // again. It must belong to this very state, as the debug check below enforces; a release build
  // compares against it as given.
  const Type9BodyBasis expected =
      angle_basis != nullptr ? *angle_basis
                             : hover::HoverBasis::from_angle_words(state.heading_raw, state.pitch_raw, state.roll_raw);
#ifndef NDEBUG
  if (angle_basis != nullptr &&
      !same_basis(expected, hover::HoverBasis::from_angle_words(state.heading_raw, state.pitch_raw, state.roll_raw))) {
    qel_core::fatal_stop("a start's given angle basis is the basis of its state's angle words");
  }
#endif
  // Angle words changed after the basis was published end up here. The failure carries both bases,
  // so the caller can see how they differ.
  if (!same_basis(state.body_basis, expected)) {
    return std::unexpected(OrdinaryType9OwnerStartFailure{.kind = Kind::BodyBasisMismatch,
                                                          .state_flags = state.state_flags,
                                                          .expected_basis = expected,
                                                          .stored_basis = state.body_basis});
  }
  if (environment.terrain == nullptr) return std::unexpected(OrdinaryType9OwnerStartFailure{});
  // False means that no basis is to be published, so the chain begins with the drag and snap.
  return CheckedStart{false};
}

// The caller supplies the transaction id and frame token, and both are compared with every
// receipt. No angle basis is passed on, so the check builds it from the angle words.
std::expected<OrdinaryType9OwnerTransaction, OrdinaryType9OwnerStartFailure>
OrdinaryType9OwnerTransaction::start_after_body_basis(OrdinaryType9OwnerTransactionId transaction_id,
                                                      std::uint64_t frame_token, std::uint32_t entity_id,
                                                      const OrdinaryType9OwnerState& state,
                                                      const OuterTailEnvironment& environment) {
  const auto checked = check_start_after_body_basis(state, environment);
  if (!checked) return std::unexpected(checked.error());
  return std::expected<OrdinaryType9OwnerTransaction, OrdinaryType9OwnerStartFailure>(
      std::in_place, *checked, transaction_id, frame_token, entity_id, state, environment);
}

// Polling again is harmless: a finished or blocked transaction repeats its result, and an action
// still waiting for its receipt is not issued twice.
OrdinaryType9OwnerPoll OrdinaryType9OwnerTransaction::poll() {
  if (status_ == Status::Complete) return OrdinaryType9OwnerComplete{lease_, acknowledged_};
  if (status_ == Status::Blocked) return *block_;
  // The kind in the header doubles as the mark of an open action; `None` means that the next one
  // may be issued.
  if (outstanding_.action_kind != ActionKind::None) return owner_poll::AwaitingReceipt{};
  // Stops before the counter can wrap, since a repeated number could let an old receipt match a
  // new action.
  if (next_sequence_ == std::numeric_limits<std::uint64_t>::max()) {
    qel_core::fatal_stop("outer-tail action sequence space exhausted");
  }
  // Field by field: a header built aside and copied in whole costs more than
  // the rest of the poll.
  outstanding_.transaction_id = transaction_id_;
  outstanding_.lease = lease_;
  outstanding_.action_sequence = next_sequence_++;
  outstanding_.action_kind = action_kind(next_action_);
  // The pointer leads into this object: it holds until an accepted resume replaces the action or
  // the transaction is moved or destroyed.
  return owner_poll::Issue{outstanding_, &next_action_};
}

// Compares the receipt with the open header, field by field, and changes nothing. A refused
// receipt therefore leaves the action open, and the right one can still be given.
std::optional<Error> OrdinaryType9OwnerTransaction::check_receipt(const OrdinaryType9OwnerReceipt& receipt) const {
  if (outstanding_.action_kind == ActionKind::None) return Error{.kind = Error::Kind::NoOutstandingAction};
  if (receipt.transaction_id != transaction_id_) {
    return Error{.kind = Error::Kind::ReceiptTransactionMismatch,
                 .expected_word = transaction_id_,
                 .actual_word = receipt.transaction_id};
  }
  if (receipt.lease != lease_) {
    return Error{.kind = Error::Kind::ReceiptLeaseMismatch, .expected_lease = lease_, .actual_lease = receipt.lease};
  }
  // Catches a receipt used twice: by the time another action is open, its number is higher than
  // the old receipt's.
  if (receipt.action_sequence != outstanding_.action_sequence) {
    return Error{.kind = Error::Kind::ReceiptSequenceMismatch,
                 .expected_word = outstanding_.action_sequence,
                 .actual_word = receipt.action_sequence};
  }
  if (receipt.action_kind != outstanding_.action_kind) return Error{.kind = Error::Kind::ReceiptActionMismatch};
  // Every path that blocks or completes clears the open header first, so an open action implies a
  // running transaction.
  if (status_ != Status::Running) {
    qel_core::fatal_stop("internal error: entered unreachable code: an outstanding receipt belongs to an action");
  }
  return std::nullopt;
}

// Keeps the last acknowledged state, so the caller learns how far the person got. `executed` tells
// whether the named action had already been carried out when the chain stopped. The open header
// must be cleared before the next receipt check.
void OrdinaryType9OwnerTransaction::block(ActionKind kind, External external, bool executed) {
  status_ = Status::Blocked;
  block_ = OrdinaryType9OwnerBlock{acknowledged_, lease_, kind, external, executed};
}

// The acknowledged state goes in as the one before. It does not advance here, only when the caller
// answers with exactly `after`.
void OrdinaryType9OwnerTransaction::next_commit(Stage stage, const OrdinaryType9OwnerState& after) {
  next_action_ = owner_action::Commit{stage, acknowledged_, after};
}

// Plans the last commit of the chain. The motion works on a copy, so the acknowledged state stays
// as it was if the commit is blocked.
void OrdinaryType9OwnerTransaction::next_master_motion(const OrdinaryType9OwnerState& from) {
  OrdinaryType9OwnerState after = from;
  after.state_flags =
      type9_tail::apply_common_master_motion_raw(after.position_raw, after.velocity_raw, from.state_flags, elapsed_micros_);
  next_commit(Stage::MasterMotion, after);
}

// Puts all that a draw needs into the action, but draws nothing itself; the random numbers are
// taken in `resume_surface_plan`. The same percentage serves the bubble draw and the sound draw.
void OrdinaryType9OwnerTransaction::next_surface_plan(const OrdinaryType9OwnerState& from, PlanStage stage,
                                                      std::uint32_t percentage) {
  next_action_ = owner_action::PlanSurface{
      .entity_id = lease_.controlled_entity_id,
      .state_flags = from.state_flags,
      .forward = from.body_basis.forward,
      .elapsed_micros = elapsed_micros_,
      .authored_lifetime_ms = authored_lifetime_ms_,
      .position_raw = from.position_raw,
      .extent_raw = extent_raw_,
      .surface_height_raw = surface_height_raw_,
      .entity_type = 9,
      .stage = stage,
      .percentage = percentage,
  };
}

// The surface timer after the snap: the same rules as the surface passes'
// classification, over the snapped height.
void OrdinaryType9OwnerTransaction::after_snap_commit() {
  using Phase = type9_surface::ActorSurfaceTimerPhase::Kind;
  using Continue = SurfaceContinuation::Kind;
  // Reads the acknowledged state, in which the snap has already replaced the height. Run before
  // that commit, it would classify the person at the old height.
  const auto phase = type9_surface::classify_actor_surface_timer_phase(
      acknowledged_.surface_runtime, {.state_flags = acknowledged_.state_flags,
                                      .elapsed_micros = elapsed_micros_,
                                      .authored_lifetime_ms = authored_lifetime_ms_,
                                      .body_y_raw = acknowledged_.position_raw[1],
                                      .extent_raw = extent_raw_,
                                      .surface_height_raw = surface_height_raw_});
  // Stays as it is for the disabled phase; the other phases that go on put their own timer in its
  // place.
  std::uint32_t timer = acknowledged_.surface_runtime;
  switch (phase.kind) {
    // Stops before a timer commit is issued, so the block names that commit as not executed and
    // the state keeps the snap.
    case Phase::NoLifetime: block(ActionKind::CommitSurfaceRuntime, External::InvalidSurfaceConfiguration, false); return;
    case Phase::Disabled: continuation_ = {Continue::Steady}; break;
    case Phase::Surfaced:
    case Phase::Submerged:
      continuation_ = {Continue::Steady};
      timer = phase.timer_ms;
      break;
    case Phase::RunningLow:
      continuation_ = {Continue::RunningLow, 0, phase.percentage};
      timer = phase.timer_ms;
      break;
    case Phase::Expired:
      // The entity id is kept for the lifecycle action, which is issued only after the timer
      // commit has been answered.
      continuation_ = {Continue::Expired, lease_.controlled_entity_id, phase.percentage};
      timer = phase.timer_ms;
      break;
  }
  OrdinaryType9OwnerState after = acknowledged_;
  after.surface_runtime = timer;
  // Committed even when the timer is unchanged, so the chain has the same stages in each phase and
  // the continuation is always taken up from this commit's answer.
  next_commit(Stage::SurfaceRuntime, after);
}

// Takes up the branch that `after_snap_commit` chose before the timer was committed. A steady
// person goes straight to the motion, one running low to the bubble draw, and an expired one to
// the lifecycle first.
void OrdinaryType9OwnerTransaction::after_surface_commit() {
  using Continue = SurfaceContinuation::Kind;
  switch (continuation_.kind) {
    case Continue::Steady: next_master_motion(acknowledged_); return;
    case Continue::RunningLow: next_surface_plan(acknowledged_, PlanStage::BubbleDraw, continuation_.percentage); return;
    case Continue::Expired:
      next_action_ = owner_action::Lifecycle{continuation_.entity_id};
      // The percentage has to outlive the lifecycle action, as it decides there whether bubble and
      // sound still follow.
      continuation_ = {Continue::PostLifecycle, 0, continuation_.percentage};
      return;
    case Continue::PostLifecycle:
      qel_core::fatal_stop("internal error: entered unreachable code: post-lifecycle continuation belongs to the "
                           "lifecycle action");
    case Continue::None: break;
  }
  qel_core::fatal_stop("surface continuation");
}

// Accepts the answer to the open action and prepares the next one. Every refusal comes before the
// first change, so after an error the same action is still open and may be answered again.
std::expected<void, OrdinaryType9OwnerResumeFailure> OrdinaryType9OwnerTransaction::resume(
    const OrdinaryType9OwnerReceipt& receipt, const OrdinaryType9OwnerResponse& response) {
  const auto refuse = [&](Error error) { return std::unexpected(OrdinaryType9OwnerResumeFailure{error, receipt}); };
  if (auto error = check_receipt(receipt)) return refuse(*error);
  const ActionKind kind = outstanding_.action_kind;
  constexpr OrdinaryType9OwnerReceipt NO_RECEIPT{};

  // Any kind of action may be answered with a block, a surface plan included, so this comes before
  // the checks by kind.
  if (const auto* blocked = std::get_if<owner_response::Blocked>(&response)) {
    outstanding_ = NO_RECEIPT;
    block(kind, blocked->block, false);
    return {};
  }
  switch (kind) {
    case ActionKind::CommitBodyBasis:
    case ActionKind::CommitEnvironmentDragAndOldPositionSnap:
    case ActionKind::CommitSurfaceRuntime:
    case ActionKind::CommitMasterMotion: {
      const auto* committed = std::get_if<owner_response::Committed>(&response);
      if (committed == nullptr) return refuse({.kind = Error::Kind::WrongResponseForAction});
      // A reference into `next_action_`, which the stage handlers below overwrite. Its stage is
      // read once by the switch and must not be used after a handler has run.
      const auto& commit = std::get<owner_action::Commit>(next_action_);
      // The caller has to return exactly the planned state. A commit that changed anything else is
      // refused, since the later steps would build on a person that was never planned.
      if (committed->state != commit.after) {
        return refuse(
            {.kind = Error::Kind::AcknowledgedStateMismatch, .expected_state = commit.after, .actual_state = committed->state});
      }
      outstanding_ = NO_RECEIPT;
      // Has to come before the switch: the handlers plan from the acknowledged state.
      acknowledged_ = committed->state;
      switch (commit.stage) {
        // The snap was planned at construction with the published basis in it, so it follows from
        // the state just acknowledged.
        case Stage::BodyBasis: next_commit(Stage::EnvironmentDragAndOldPositionSnap, planned_snap_); break;
        case Stage::EnvironmentDragAndOldPositionSnap: after_snap_commit(); break;
        case Stage::SurfaceRuntime: after_surface_commit(); break;
        // No further action is prepared; from here `poll` hands out the final state.
        case Stage::MasterMotion: status_ = Status::Complete; break;
      }
      return {};
    }
    // The draws need a random generator, which this call does not have. The action stays open for
    // `resume_surface_plan`.
    case ActionKind::PlanSurface: return refuse({.kind = Error::Kind::SurfacePlannerRequired});
    case ActionKind::SpawnBubble:
    case ActionKind::PlaySound: {
      const auto* performed = std::get_if<owner_response::Performed>(&response);
      if (performed == nullptr) return refuse({.kind = Error::Kind::WrongResponseForAction});
      outstanding_ = NO_RECEIPT;
      // Taken over without a comparison, unlike a commit: these actions carry no planned state to
      // hold it against.
      acknowledged_ = performed->state;
      if (kind == ActionKind::SpawnBubble) {
        // The plan is built again from the state just returned, so the sound draw uses the flags
        // and position after the bubble, not those before it.
        next_surface_plan(acknowledged_, PlanStage::SoundDraw, continuation_.percentage);
      } else {
        next_master_motion(acknowledged_);
      }
      return {};
    }
    case ActionKind::Lifecycle: {
      const auto* applied = std::get_if<owner_response::LifecycleApplied>(&response);
      if (applied == nullptr) return refuse({.kind = Error::Kind::WrongResponseForAction});
      outstanding_ = NO_RECEIPT;
      // The lifecycle ran but left no person to go on with. The block is marked as executed and
      // carries the last state acknowledged before it.
      if (!applied->state) {
        block(kind, External::PostLifecycleEntityUnavailable, true);
        return {};
      }
      acknowledged_ = *applied->state;
      if (continuation_.kind == SurfaceContinuation::Kind::None) qel_core::fatal_stop("post-lifecycle continuation");
      if (continuation_.kind != SurfaceContinuation::Kind::PostLifecycle) {
        qel_core::fatal_stop(
            "internal error: entered unreachable code: lifecycle action must retain its E370 continuation");
      }
      // The percentage is the one found when the timer expired, not one taken from the new state.
      // Below the limit the person still gets the bubble and sound draws; at or above it the
      // motion follows at once.
      if (continuation_.percentage >= type9_surface::RUNNING_LOW_BELOW_PERCENT) {
        next_master_motion(acknowledged_);
      } else {
        next_surface_plan(acknowledged_, PlanStage::BubbleDraw, continuation_.percentage);
      }
      return {};
    }
    case ActionKind::None: break;
  }
  qel_core::fatal_stop("internal error: entered unreachable code: an outstanding receipt belongs to an action");
}

// Answers a plan action by drawing from the world's generator. All checks come before the first
// draw, so a refused receipt does not shift the random sequence. Bubble and sound are drawn in
// separate calls, each with its own receipt. For the sound, the flags are tested before the draw,
// so a person without state or already dead uses up no number.
std::expected<void, OrdinaryType9OwnerResumeFailure> OrdinaryType9OwnerTransaction::resume_surface_plan(
    const OrdinaryType9OwnerReceipt& receipt, WorldRandom& random) {
  if (auto error = check_receipt(receipt)) return std::unexpected(OrdinaryType9OwnerResumeFailure{*error, receipt});
  const auto* plan = std::get_if<owner_action::PlanSurface>(&next_action_);
  if (outstanding_.action_kind != ActionKind::PlanSurface || plan == nullptr) {
    return std::unexpected(OrdinaryType9OwnerResumeFailure{{.kind = Error::Kind::SurfacePlannerNotExpected}, receipt});
  }
  outstanding_ = {};
  // A copy, because `plan` points into `next_action_`, which is overwritten below while these
  // values are still in use.
  const owner_action::PlanSurface p = *plan;
  if (p.stage == PlanStage::BubbleDraw) {
    if (!type9_surface::surface_bubble_gate_open(random.next(), p.percentage)) {
      // Without a bubble the sound still gets its chance: the same plan goes on with only its
      // stage changed, and the caller receives it at the next poll.
      owner_action::PlanSurface sound = p;
      sound.stage = PlanStage::SoundDraw;
      next_action_ = sound;
      return {};
    }
    // x and z go in as unsigned words that wrap round the world, while the height keeps its sign.
    // The person's extent serves as the offset distance.
    const type9_surface::ActorSurfaceBubbleSource source{
        .entity_id = p.entity_id,
        .state_flags = p.state_flags,
        .forward = p.forward,
        .x_raw = static_cast<std::uint16_t>(p.position_raw[0]),
        .y_raw = p.position_raw[1],
        .z_raw = static_cast<std::uint16_t>(p.position_raw[2]),
        .offset_distance_raw = p.extent_raw,
        .entity_type = p.entity_type,
    };
    // The generator is handed on after the gate's draw, so whatever the bubble draws comes later
    // in the sequence. The order matters for a repeatable run.
    next_action_ = owner_action::SpawnBubble{type9_surface::make_actor_surface_bubble(source, random)};
    return {};
  }
  // The gurgle: 1 in 16, never for a person without state or already dead.
  if (p.state_flags != 0 && (p.state_flags & owner_flag::STANDARD_DEATH) == 0 && ((random.next() >> 16) & 0xF) == 0) {
    next_action_ = owner_action::PlaySound{PERSON_SURFACE_SOUND, p.position_raw};
    return {};
  }
  // With no sound there is nothing for the caller to perform, so the motion is prepared at once
  // from the acknowledged state.
  next_master_motion(acknowledged_);
  return {};
}

}  // namespace qel_game::common_mover::type9_owner
