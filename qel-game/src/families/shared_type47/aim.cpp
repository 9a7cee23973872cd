/*
 * Runs one frame of a type-47 or type-71 gunner's aim-and-fire task.
 * tick_captured_type47_aim_and_fire authenticates the gunner, opens a visit on its Tertiary task,
 * and has run_aim_frame check the target and drive the emitter machine. The machine changes
 * nothing itself: it puts questions to Type47AimHost, which checks each against the gunner's state
 * and then commits the cadence, draws random numbers, solves the launch, queues the shot or plays
 * the sound. The visit is finished before the frame's result is looked at, and the gunner is
 * authenticated once more before the outcome is built.
 */
#include "qel_game/families/shared_type47/aim.hpp"

#include <algorithm>
#include <bit>
#include <optional>
#include <string>
#include <variant>

#include "qel_core/fatal.hpp"
#include "qel_game/actors/hover.hpp"
#include "qel_game/families/common/aim_and_fire_transaction.hpp"
#include "qel_game/families/common/aim_entity_answers.hpp"
#include "qel_game/families/common/aim_machine_loop.hpp"
#include "qel_game/families/common/ordinary_type47_shot_math.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::shared_type47 {

namespace {

namespace aft = aim_and_fire_transaction;
namespace loop = aim_machine_loop;
namespace ge = generic_projectile_emitter;
namespace math = ordinary_type47_shot_math;
namespace eb = entity_behavior;
using actor_task_dispatcher::ActorTaskRuntime;
using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskId;
using actor_task_owner::ActorTaskSlot;
using Kind = OrdinaryType47LiveError::Kind;
using Resolution = OrdinaryType47AimAndFireTickOutcome::Resolution;

constexpr std::uint32_t DYING_BIT = 0x4000;
// One in 16.16 fixed point, used both for the gain the machine must ask for and for the rate the
// sound is queued at.
constexpr std::uint32_t FULL_RATE = 0x10000;
// The handles' constants: each transaction id becomes a handle no entity id equals.
constexpr std::uint64_t SOURCE_TAG = 0x47A1'50C3'0000'0047ULL;
constexpr std::uint64_t TARGET_TAG = 0x7A47'E7F1'0000'0074ULL;
constexpr std::uint64_t SOURCE_ADDEND = 0x0000'0001'0000'0147ULL;
constexpr std::uint64_t TARGET_ADDEND = 0x0000'0001'0000'0174ULL;
constexpr const char* SIDECAR_STOP = "authenticated type-47 owner retains its sidecar";

// Turns a transaction id into a handle that is neither zero nor `guarded`. Id 1 with SOURCE_TAG
// rotates to 0x20000 and gives 0x47A150C300020047; the addend is used only when the result is zero
// or the guarded id.
std::uint64_t handle_of(std::uint64_t id, std::uint32_t guarded, std::uint64_t tag, std::uint64_t addend) {
  std::uint64_t h = std::rotl(id, 17) ^ tag;
  if (h == 0 || h == guarded) h += addend;
  // The last resort cannot collide: the guarded id is widened to 64 bits before it is inverted, so
  // the upper half is all ones, which no 32-bit id has.
  if (h == 0 || h == guarded) h = ~std::uint64_t{guarded};
  return h;
}

// Two layers may be empty, a handle that is not known and a known handle that names no target;
// both give nullopt.
std::optional<std::uint32_t> context_target(const eb::BehaviorContextRuntime& c) {
  const auto* target = c.target_handle_at_0x08.known_value();
  if (target == nullptr || !target->has_value()) return std::nullopt;
  return **target;
}

const entity::Entity* live_entity(const entity::EntityManager& store, std::uint32_t id) {
  const entity::Entity* e = store.find_entity(id);
  return e != nullptr && e->live == 1 ? e : nullptr;
}

std::uint16_t speed_of(bool variant) { return variant ? TYPE71_LAUNCH_SPEED : TYPE47_LAUNCH_SPEED; }
const Type47AimParameters& set_of(bool variant) { return variant ? TYPE71_AIM_PARAMETERS : TYPE47_AIM_PARAMETERS; }

// The target's type fits the gunner's cohort.
bool target_type_fits(Type47Cohort cohort, std::uint32_t type) {
  switch (cohort) {
    case Type47Cohort::Ordinary: return type == 46;
    case Type47Cohort::Intro2: return type == 9;
    // The native cohort may aim at a target of any type.
    default: return true;
  }
}

// The attitude word packs two angles: the low 16 bits go in as the second angle word and the high
// 16 bits as the third.
hover::HoverBasis aim_basis(const entity::Entity& e) {
  return hover::HoverBasis::from_angle_words(hover::heading_word_from_radians(e.heading),
                                             static_cast<std::uint16_t>(e.attitude),
                                             static_cast<std::uint16_t>(e.attitude >> 16));
}

// Answers the machine's questions for one gunner's aim frame.
class Type47AimHost {
 public:
  // The visit is kept by reference and has to outlive the host. One host serves one frame, so a
  // launch solved in one frame cannot reach the next.
  Type47AimHost(entity::EntityManager& store, world_fx::WorldFx* effects, qel_formats::world_random::WorldRandom& random,
                const CapturedType47AimVisit& visit, std::uint64_t source, std::uint64_t target)
      : store_(store), fx_(effects), random_(random), visit_(visit), source_(source), target_handle_(target) {}

  // Finds and authenticates the gunner again for each question, with the task expected to be
  // inside its callback, and requires the target to be the one captured for the visit. Only then
  // is the question passed to the overload for its input type.
  std::expected<ge::GenericEmitterReceipt, OrdinaryType47LiveError> answer(const ge::GenericEmitterAction& a) {
    entity::Entity* gunner = store_.find_entity(visit_.entity_id);
    if (gunner == nullptr || gunner->live != 1) return live_error(Kind::SourceEntityMissing);
    const auto owned = authenticate_live_owner(*gunner, visit_.task_id, visit_.slot, visit_.cohort, true);
    if (!owned) return std::unexpected(owned.error());
    if (*owned != visit_.target_id) return live_error(Kind::TaskLeaseMismatch);
    return std::visit([&](const auto& input) { return answer(*gunner, a.phase, input); }, a.input);
  }

 private:
  using Answer = std::expected<ge::GenericEmitterReceipt, OrdinaryType47LiveError>;
  static Answer receipt(ge::GenericEmitterPhase phase, auto body) { return ge::GenericEmitterReceipt{phase, body}; }
  // The machine asked for something that does not fit this gunner; the phase goes along as the
  // error's detail.
  static Answer mismatch(ge::GenericEmitterPhase phase) {
    return live_error(Kind::GenericActionContractMismatch, static_cast<std::uint32_t>(phase));
  }
  static OrdinaryType47AimAndFireRuntime& runtime(entity::Entity& gunner) {
    if (!gunner.type47_aim) qel_core::fatal_stop(SIDECAR_STOP);
    return *gunner.type47_aim;
  }

  Answer answer(entity::Entity& gunner, ge::GenericEmitterPhase phase, const ge::action::LookupEntity& a) {
    if (a.handle == visit_.entity_id) return receipt(phase, aim_entity_answers::lookup(gunner, source_));
    if (a.handle != visit_.target_id) return mismatch(phase);
    const entity::Entity* t = live_entity(store_, visit_.target_id);
    // A target that is gone or no longer live is an ordinary answer, an empty lookup, and leaves
    // the decision to the machine. A target of the wrong type is an error.
    if (t == nullptr) return receipt(phase, ge::receipt::Lookup{});
    if (!target_type_fits(visit_.cohort, t->entity_type)) return live_error(Kind::TargetAllocationTypeMismatch, t->entity_type);
    return receipt(phase, aim_entity_answers::lookup(*t, target_handle_));
  }

  // Works out the new counter for itself and stores it only if the machine reached the same
  // number, so the two cannot drift apart unnoticed.
  Answer answer(entity::Entity& gunner, ge::GenericEmitterPhase phase, const ge::action::CommitCounter& a) {
    OrdinaryType47AimAndFireRuntime& r = runtime(gunner);
    std::int32_t after = 0;
    if (phase == ge::GenericEmitterPhase::CommitInitialCadence) {
      // A negative counter is raised to zero before the elapsed operand comes off: 100 less 300
      // gives -200, but -200 less 300 gives -300 and not -500. The unsigned subtraction keeps an
      // overflow defined.
      after = static_cast<std::int32_t>(static_cast<std::uint32_t>(std::max(a.old_value, 0)) -
                                        static_cast<std::uint32_t>(a.operand));
    } else if (phase == ge::GenericEmitterPhase::CommitTargetCadence) {
      const std::uint32_t interval = set_of(visit_.variant).cadence_interval;
      if (static_cast<std::uint32_t>(a.operand) != interval) return mismatch(phase);
      // Adds one interval to the old value instead of restarting from the interval, so time
      // overshot in the last period is carried into the next.
      after = static_cast<std::int32_t>(static_cast<std::uint32_t>(a.old_value) + interval);
    } else {
      return mismatch(phase);
    }
    // The stored cadence must also still be the value the machine started from; otherwise nothing
    // is written.
    if (a.new_value != after || r.cadence != a.old_value) return live_error(Kind::RuntimeCommitMismatch);
    r.cadence = after;
    return receipt(phase, ge::receipt::Commit{});
  }

  Answer answer(entity::Entity&, ge::GenericEmitterPhase phase, const ge::action::Draw&) {
    // Keeps the upper half of one draw. The generator belongs to the world, so the number and
    // order of these questions shift what later users draw.
    return receipt(phase, ge::receipt::Draw{static_cast<std::uint16_t>(random_.next() >> 16)});
  }

  Answer answer(entity::Entity& gunner, ge::GenericEmitterPhase phase, const ge::action::RefreshSource& a) {
    if (a.handle != visit_.entity_id || a.allocation_identity != source_) return mismatch(phase);
    return receipt(phase, aim_entity_answers::refreshed_source(gunner, source_));
  }

  Answer answer(entity::Entity& gunner, ge::GenericEmitterPhase phase, const ge::action::EvaluateTarget& a) {
    return aim_entity_answers::evaluate_target(gunner, aim_basis(gunner), phase, a.target);
  }

  // Solves the launch with the speed of the gunner's type and keeps the solution, which the later
  // AppendShot needs.
  Answer answer(entity::Entity& gunner, ge::GenericEmitterPhase phase, const ge::action::ResolveTargetLaunch& a) {
    if (a.method != set_of(visit_.variant).method || a.launch_word != 0) return mismatch(phase);
    const math::BallisticLaunch solved = aim_entity_answers::solve_target_launch(
        gunner, source_, a, 0, static_cast<std::int16_t>(speed_of(visit_.variant)));
    // An unsolved launch ends the frame with an error that carries the solver's outcome, and no
    // shot is queued.
    if (solved.outcome != math::BALLISTIC_SOLVED) return live_error(Kind::ShotMath, static_cast<std::uint32_t>(solved.outcome));
    launch_ = solved;
    return aim_entity_answers::target_launch_receipt(phase, solved);
  }

  // Queues the shot on the gunner's runtime and does not spawn it. A launch must have been solved
  // earlier in this frame.
  Answer answer(entity::Entity& gunner, ge::GenericEmitterPhase phase, const ge::action::AppendShot& a) {
    if (a.source_id != visit_.entity_id || a.method != set_of(visit_.variant).method || a.selector != 0 || !a.launch ||
        !launch_) {
      return mismatch(phase);
    }
    Type47QueuedShot shot;
    shot.request.speed = speed_of(visit_.variant);
    shot.request.source_id = shot.request.owner_id = visit_.entity_id;
    shot.request.method = set_of(visit_.variant).method;
    // The direction comes from the host's own solution; the action's launch is only tested for
    // being there.
    shot.request.direction = launch_->direction;
    shot.request.time_offset = a.emission_offset;
    runtime(gunner).queued_shots.push_back(shot);
    return receipt(phase, ge::receipt::Append{0});
  }

  Answer answer(entity::Entity& gunner, ge::GenericEmitterPhase phase, const ge::action::PlaySound& a) {
    const std::uint64_t at = gunner.position_raw() & RAW_POSITION_48;
    const std::uint32_t sound = set_of(visit_.variant).fire_sound;
    // The sound has to be the one for this type, at full gain and at the gunner's present 48-bit
    // position.
    if (a.sound_id != sound || !a.source_found || aim_entity_answers::packed(a.position) != at ||
        a.gain_16_16 != FULL_RATE) {
      return mismatch(phase);
    }
    // Without an effects world the sound is dropped but the step still counts as done, so the
    // machine takes the same path either way.
    if (fx_ != nullptr) fx_->queue_networked_positional_sound_raw_at_rate(static_cast<std::uint16_t>(sound), at, FULL_RATE);
    return receipt(phase, ge::receipt::Commit{});
  }

  // Takes each action type without an overload of its own; where both fit, the plain overloads win
  // over this template.
  template <class Other>
  Answer answer(entity::Entity&, ge::GenericEmitterPhase phase, const Other&) {
    return mismatch(phase);
  }

  entity::EntityManager& store_;
  world_fx::WorldFx* fx_;
  qel_formats::world_random::WorldRandom& random_;
  const CapturedType47AimVisit& visit_;
  std::uint64_t source_;
  std::uint64_t target_handle_;
  std::optional<math::BallisticLaunch> launch_;
};

// How a frame ended. An empty `decided` leaves the resolution to the task's lifetime; `invalid`
// has meaning only beside TaggedInvalidTarget, and `callback_result` only beside
// TaggedCallbackResult.
struct AimFrameEnd {
  std::optional<Resolution> decided;
  Type47AimInvalidTarget invalid = Type47AimInvalidTarget::Missing;
  std::int32_t callback_result = 0;
};

// Judges the target first and builds the machine only for one that is live, of a fitting type and
// not dying. It must run inside the task's open visit, because the host's checks expect the task
// to be in its callback.
std::expected<AimFrameEnd, OrdinaryType47LiveError> run_aim_frame(
    entity::EntityManager& store, world_fx::WorldFx* effects, qel_formats::world_random::WorldRandom& random,
    const CapturedType47AimVisit& visit, const AimAndFireTaskState& task, Type47LifetimeStatus status,
    std::uint64_t parent, std::uint64_t child, std::uint32_t elapsed_micros) {
  AimFrameEnd end;
  const entity::Entity* target = live_entity(store, visit.target_id);
  if (target == nullptr) {
    end.decided = Resolution::TaggedInvalidTarget;
    return end;
  }
  if (!target_type_fits(visit.cohort, target->entity_type)) {
    return live_error(Kind::TargetAllocationTypeMismatch, target->entity_type);
  }
  const auto word = target->state_flags;
  // The known mask is tested before the value: a dying bit that is not known is an error, not a
  // sign that the target lives.
  if ((word.known_mask & DYING_BIT) == 0) return live_error(Kind::TargetStateUnresolved);
  if ((word.value & DYING_BIT) != 0) {
    end.decided = Resolution::TaggedInvalidTarget;
    end.invalid = Type47AimInvalidTarget::Dying;
    return end;
  }
  if (word.value == 0) {
    // A zero word counts as zero only when all 32 bits are known. With a known mask of just 0x4000
    // it proves no more than that the target is not dying.
    if (word.known_mask != 0xFFFFFFFFu) return live_error(Kind::TargetStateUnresolved);
    end.decided = Resolution::TaggedInvalidTarget;
    end.invalid = Type47AimInvalidTarget::ZeroStateFlags;
    return end;
  }
  // Both dereferences rest on the authentication the tick has just done, which requires the entity
  // and its aim runtime.
  const entity::Entity& gunner = *store.find_entity(visit.entity_id);
  const OrdinaryType47AimAndFireRuntime& r = *gunner.type47_aim;
  const Type47AimParameters& p = r.parameters;
  ge::GenericEmitterRequest request;
  // Method and sound come from the fixed set for the gunner's type, while the numbers below come
  // from the parameters stored in its runtime.
  request.method = set_of(visit.variant).method;
  request.shot_sound = set_of(visit.variant).fire_sound;
  request.cadence_counter = r.cadence;
  request.source_id = visit.entity_id;
  request.target_id = visit.target_id;
  request.cadence_period = p.cadence_interval;
  request.spread = p.spread;
  request.aim_threshold = static_cast<std::int16_t>(p.aim_tolerance);
  request.launch_word = static_cast<std::int16_t>(p.launch_word);
  request.axis_gate = p.axis_range;
  request.elapsed = elapsed_micros;
  // An overdue task still gets its whole frame: the lifetime status is handed to the machine here
  // and does not skip it.
  const aft::AimAndFireEmitterSetup setup{
      .child_request = request,
      .lease = {visit.entity_id, {ActorTaskSlot::Tertiary, visit.task_id}},
      .committed_prefix = {task.elapsed_ms, status == Type47LifetimeStatus::OwnerTransitionDue
                                                ? task_callback::ActorTaskLifetimeStatus::OwnerTransitionDue
                                                : task_callback::ActorTaskLifetimeStatus::WithinLifetime},
      .optional_sound = {},
      .transaction_id = parent,
      .child_transaction_id = child,
  };
  auto machine = aft::AimAndFireEmitterMachine::build(setup);
  if (!machine) return live_error(Kind::MachineStart);
  // The source handle is made from the parent transaction and kept apart from the gunner's id; the
  // target handle comes from the child transaction and is kept apart from the target's id.
  Type47AimHost host(store, effects, random, visit, handle_of(parent, visit.entity_id, SOURCE_TAG, SOURCE_ADDEND),
                     handle_of(child, visit.target_id, TARGET_TAG, TARGET_ADDEND));
  const auto driven = loop::drive_aim_machine(*machine, setup, host);
  if (!driven) {
    // An error raised by the host is passed on unchanged; a stop of the driving loop itself is
    // translated below.
    if (const auto* error = std::get_if<OrdinaryType47LiveError>(&driven.error())) return std::unexpected(*error);
    switch (std::get<loop::AimMachineStop>(driven.error())) {
      case loop::AimMachineStop::Blocked: return live_error(Kind::MachineBlocked);
      case loop::AimMachineStop::LeaseMismatch: return live_error(Kind::TaskLeaseMismatch);
      case loop::AimMachineStop::NotAnAction:
      case loop::AimMachineStop::TransactionMismatch: return live_error(Kind::ParentActionContractMismatch);
      case loop::AimMachineStop::ResumeRefused:
      case loop::AimMachineStop::OutOfRounds: break;
    }
    // Reached only by the two stops that break out of the switch, a refused resume and running out
    // of rounds.
    return live_error(Kind::MachineProtocol);
  }
  // A machine that ends without completing gives its code as the callback result; a completed one
  // leaves `decided` empty.
  if (!driven->completed) {
    end.decided = Resolution::TaggedCallbackResult;
    end.callback_result = driven->code;
  }
  return end;
}

}  // namespace

// Ages a copy of the clock and returns it, so the caller's own value stays as it was.
std::uint32_t aged_aim_ms(std::uint32_t elapsed_ms, std::uint32_t elapsed_micros) {
  actor_task_owner::advance_task_clock(elapsed_ms, elapsed_micros);
  return elapsed_ms;
}

// The limit itself is still within the lifetime; the transition falls due one millisecond later.
Type47LifetimeStatus aim_lifetime_status(std::uint32_t elapsed_ms) {
  return elapsed_ms > AIM_LIFETIME_MS ? Type47LifetimeStatus::OwnerTransitionDue : Type47LifetimeStatus::WithinLifetime;
}

// Reads only, and reports the first check that fails, so the order of the checks decides which
// error a caller sees. On success it returns the one target id that the behavior context and the
// chase agree on, and outside the callback the aim task too.
std::expected<std::uint32_t, OrdinaryType47LiveError> authenticate_live_owner(const entity::Entity& e, ActorTaskId task_id,
                                                                              ActorTaskSlot slot, Type47Cohort cohort,
                                                                              bool in_callback) {
  if (e.live != 1) return live_error(Kind::SourceInactive);
  const bool native = cohort == Type47Cohort::Native;
  // Type 71 is accepted in the native cohort only; type 47 in any.
  if (e.entity_type != 47 && !(e.entity_type == 71 && native)) {
    return live_error(Kind::WrongSourceEntityType, e.entity_type);
  }
  // The construction record must be there for a native gunner and absent for the others. The index
  // check below dereferences it on the strength of this.
  if (e.native_type47_construction.has_value() != native) return live_error(Kind::UncapturedPursuingSpawn);
  const std::uint64_t index = e.authored_spawn_index;
  const bool index_fits = cohort == Type47Cohort::Ordinary ? index >= 11 && index <= 13
                          : cohort == Type47Cohort::Intro2 ? index >= 6 && index <= 8
                          : native && entity_authenticates(*e.native_type47_construction, e);
  if (!index_fits) return live_error(Kind::UncapturedPursuingSpawn);
  if (!native && e.active_model != TYPE47_MODEL) return live_error(Kind::WrongActiveModel);
  if (!e.type47_aim) return live_error(Kind::MissingAimAndFireRuntime);
  const OrdinaryType47AimAndFireRuntime& r = *e.type47_aim;
  // The runtime stores its shape as the cohort's own number, so a runtime made for another cohort
  // fails here before its details are read.
  bool cohort_holds = is_exact_runtime_shape(r) && r.shape == static_cast<std::uint8_t>(cohort);
  if (cohort_holds) {
    switch (cohort) {
      case Type47Cohort::Native:
        cohort_holds = authenticates_native_cohort(r, e.native_type47_construction->cohort);
        break;
      case Type47Cohort::Intro2:
        cohort_holds = authenticates_intro2_cohort(r, static_cast<std::uint8_t>(index));
        break;
      default:
        // The three ordinary spawns map in order onto cohorts 43 to 45; index 12, for example,
        // must carry 43 + 1 = 44.
        cohort_holds = r.cohort == 43 + (index - 11) && r.ordinary && r.ordinary->family_byte != 14;
        break;
    }
  }
  if (!cohort_holds) return live_error(Kind::AimAndFireRuntimeContractMismatch);

  const eb::BehaviorContextRuntime* context = installed_context(e);
  if (context == nullptr) return live_error(Kind::BehaviorContextUnresolved);
  const auto* guard = eb::behavior_program(eb::behavior_class::GUARD_LOCATION);
  if (guard == nullptr) qel_core::fatal_stop("class-32 Guard Location is in the audited program table");
  const auto* program = context->descriptor.program();
  const auto* style = context->active_style.audited();
  const auto target = context_target(*context);
  // The program must equal the Guard Location program in full, and the style must equal the
  // table's entry for its own variant, so a changed copy of either is turned down.
  if (program == nullptr || *program != *guard || style == nullptr || !target ||
      eb::audited_behavior_style(guard->class_id, style->variant) == nullptr ||
      *style != *eb::audited_behavior_style(guard->class_id, style->variant)) {
    return live_error(Kind::BehaviorContextContractMismatch);
  }

  const auto& tasks = e.actor_tasks;
  const auto primary = tasks.task_in_slot(ActorTaskSlot::Primary);
  if (!primary) return live_error(Kind::MissingPrimaryChaseTask);
  const auto* chase_wrapper = tasks.wrappers().find(*primary);
  if (chase_wrapper == nullptr || !chase_wrapper->flags.alive || chase_wrapper->flags.in_callback) {
    // The detail tells the two wrappers apart: 0 for the Primary chase here, 2 for the Tertiary
    // aim further down.
    return live_error(Kind::TaskWrapperStateMismatch, 0);
  }
  const auto* chase = chase_wrapper->state ? chase_wrapper->state->get_if<ActorTaskRuntimeFamily::ChaseTarget>() : nullptr;
  // The chase has to follow the same entity that the context names as its target.
  if (chase == nullptr || chase->private_state.tracked_entity_handle != *target) {
    return live_error(Kind::ChaseTaskContractMismatch);
  }
  if (task_family(e, ActorTaskSlot::Secondary) != ActorTaskRuntimeFamily::None) {
    return live_error(Kind::SecondaryTaskUnexpectedlyPresent);
  }
  if (slot != ActorTaskSlot::Tertiary || tasks.task_in_slot(ActorTaskSlot::Tertiary) != task_id) {
    return live_error(Kind::TaskLeaseMismatch);
  }
  const auto* aim_wrapper = tasks.wrappers().find(task_id);
  // The flag must match what the caller expects: the tick asks with false before and after its
  // visit, the host with true during it.
  if (aim_wrapper == nullptr || !aim_wrapper->flags.alive || aim_wrapper->flags.in_callback != in_callback) {
    return live_error(Kind::TaskWrapperStateMismatch, 2);
  }
  // Inside its callback the aim's state is held apart from the owner.
  if (!in_callback) {
    const auto* aim = aim_wrapper->state ? aim_wrapper->state->get_if<ActorTaskRuntimeFamily::AimAndFire>() : nullptr;
    // The aim task must follow the same target, with direction 1 and with no reversal timer or
    // optional sound set.
    if (aim == nullptr || aim->private_state.mover_prefix.tracked_entity_handle != *target ||
        aim->private_state.mover_prefix.direction != 1 || aim->private_state.mover_prefix.reversal_timer_ms != 0 ||
        aim->private_state.optional_sound_id_raw != 0 || aim->private_state.sound_period_us_raw != 0) {
      return live_error(Kind::AimTaskContractMismatch);
    }
  }
  return *target;
}

// Authenticates, runs the frame inside a visit, finishes the visit and authenticates again. Errors
// before the visit opens leave the task untouched; later ones may come after the machine has
// already committed a cadence or queued a shot.
std::expected<OrdinaryType47AimAndFireTickOutcome, OrdinaryType47LiveError> tick_captured_type47_aim_and_fire(
    entity::EntityManager& store, world_fx::WorldFx* effects, qel_formats::world_random::WorldRandom& random,
    const CapturedType47AimVisit& visit, std::uint64_t parent_id, std::uint64_t child_id, std::uint32_t elapsed_micros) {
  if (visit.cohort == Type47Cohort::Native && !type47_manager_allocation_authenticates(store, visit.entity_id)) {
    return live_error(Kind::UncapturedPursuingSpawn);
  }
  // Source and target handles are derived from these two ids, so one id must not serve for both.
  if (parent_id == child_id) return live_error(Kind::ParentAndChildTransactionIdsMustDiffer);
  entity::Entity* e = store.find_entity(visit.entity_id);
  if (e == nullptr) return live_error(Kind::SourceEntityMissing);
  const auto owned = authenticate_live_owner(*e, visit.task_id, visit.slot, visit.cohort, false);
  if (!owned) return std::unexpected(owned.error());
  if (*owned != visit.target_id) return live_error(Kind::TaskLeaseMismatch);
  if (!e->type47_aim) qel_core::fatal_stop(SIDECAR_STOP);
  // Counted before the frame, so that the outcome can report only the shots this frame added.
  const std::size_t queued_before = e->type47_aim->queued_shots.size();

  const auto visited = loop::begin_aim_visit(*e, visit.task_id, elapsed_micros);
  if (!visited) return live_error(Kind::TaskWrapperStateMismatch, static_cast<std::uint32_t>(visit.slot));
  if (!*visited) {
    // The visit is closed before the stop, so the task is not left open as if still in its
    // callback.
    e->actor_tasks.finish_exact_visit(visit.task_id);
    qel_core::fatal_stop("authenticated tertiary task changed family in one borrow");
  }
  // A copy of the task's state; the lifetime status and the reported age both come from it, so
  // they agree with each other.
  const AimAndFireTaskState task = **visited;
  const Type47LifetimeStatus status = aim_lifetime_status(task.elapsed_ms);
  // A fatal stop inside is raised again once the task's visit is finished.
  const auto frame = loop::run_inside_aim_visit(store, visit.entity_id, visit.task_id, [&] {
    return run_aim_frame(store, effects, random, visit, task, status, parent_id, child_id, elapsed_micros);
  });

  // The owner is looked up again, since the pointer from before the frame need not hold after it.
  // If the owner is gone, an error from the frame itself takes precedence.
  e = store.find_entity(visit.entity_id);
  if (e == nullptr) return frame ? live_error(Kind::CallbackWrapperDidNotSurvive) : std::unexpected(frame.error());
  // Finished before the frame's error is returned; a task left in its callback would fail the
  // authentication of its next tick.
  const bool survived = e->actor_tasks.finish_exact_visit(visit.task_id);
  if (!frame) return std::unexpected(frame.error());
  if (!survived) return live_error(Kind::CallbackWrapperDidNotSurvive);
  // A frame that leaves the gunner in a state the next tick would reject is reported now instead
  // of returned as a good outcome.
  const auto after = authenticate_live_owner(*e, visit.task_id, visit.slot, visit.cohort, false);
  if (!after) return std::unexpected(after.error());
  if (!e->type47_aim) qel_core::fatal_stop(SIDECAR_STOP);

  OrdinaryType47AimAndFireTickOutcome outcome;
  outcome.elapsed_ms = task.elapsed_ms;
  outcome.lifetime_status = status;
  const std::size_t queued_after = e->type47_aim->queued_shots.size();
  // The sizes are unsigned, so a queue that shrank gives 0 rather than a huge number; from 2 to 3
  // shots gives 1.
  outcome.queued_shots_added = queued_after > queued_before ? queued_after - queued_before : 0;
  // What the frame decided outranks the lifetime: an overdue task with a dying target resolves as
  // an invalid target, while lifetime_status still says the transition is due.
  if (frame->decided) {
    outcome.resolution = *frame->decided;
    outcome.invalid_target = frame->invalid;
    outcome.callback_result = frame->callback_result;
  } else {
    outcome.resolution =
        status == Type47LifetimeStatus::OwnerTransitionDue ? Resolution::LifetimeExpired : Resolution::Continue;
  }
  return outcome;
}

}  // namespace qel_game::shared_type47
