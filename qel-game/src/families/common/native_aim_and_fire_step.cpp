/*
 * Runs one frame of an aim task as a dialogue with a state machine. run_aim_frame opens the task's
 * visit, takes two transaction ids, packs the inputs and, once the step returns, finishes the
 * visit and reports the outcome. In between, the step class polls the machine, checks that each
 * request belongs to this shooter, task and target, answers it from the entity store or the world
 * effects, and resumes the machine with the reply. The shooter's cadence word and shot queue and
 * the world random are changed as requests are served. An unusable target is a normal completion,
 * while a request that does not match ends the step with an error.
 */
#include "qel_game/families/common/native_aim_and_fire_step.hpp"

#include <algorithm>
#include <optional>
#include <variant>

#include "qel_core/fatal.hpp"
#include "qel_formats/fixed_math.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/actors/hover.hpp"
#include "qel_game/families/common/emitter_descriptor.hpp"
#include "qel_game/families/common/ordinary_type47_shot_math.hpp"
#include "qel_game/families/common/task_callback.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::native_aim_and_fire_step {

namespace {

namespace fm = qel_formats::fixed_math;
namespace gpe = generic_projectile_emitter;
namespace aft = aim_and_fire_transaction;
namespace nba = intro2_native_ballistic_aim;
namespace shot_math = ordinary_type47_shot_math;
using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;
using gpe::GenericEmitterPhase;
using gpe::GenericEmitterRawPosition;
using Failure = std::unexpected<NativeBallisticAimError>;

// Method number written into a shot that has no launch, in place of the one its request carries.
constexpr std::uint32_t AFS_AUXILIARY_METHOD = 15;

// The forgery a test has installed; none in play.
AimMachineForgery* afs_forgery = nullptr;
// Tested in two words of the state flags: in known_mask to learn whether the bit's value is known
// at all, then in value.
constexpr std::uint32_t AFS_DYING_BIT = 0x4000;

// The low 32 bits are xy and the next 16 are z; anything above bit 47 is dropped. For example
// 0x0007'0002'0001 gives xy 0x0002'0001 and z 7.
GenericEmitterRawPosition afs_position_of(std::uint64_t raw) {
  return {static_cast<std::uint32_t>(raw), static_cast<std::uint16_t>(raw >> 32)};
}
// The inverse of afs_position_of. The result has zeros above bit 47, so a raw position must be
// masked with AFS_LOW_48 before it is compared with one.
std::uint64_t afs_packed(GenericEmitterRawPosition p) { return std::uint64_t{p.xy} | std::uint64_t{p.z} << 32; }
constexpr std::uint64_t AFS_LOW_48 = 0xFFFF'FFFF'FFFFull;

// The error of a shared aim check's code.
NativeBallisticAimError afs_code_error(std::uint8_t code) {
  // Both callers rule out AIM_READY first, so the default stands for the refusals that have no
  // error of their own here.
  switch (code) {
    case nba::AIM_ENTITY_UNAVAILABLE:
      return AIM_ENTITY_MISSING;
    case nba::AIM_OWNER_UNAUTHENTIC:
      return AIM_UNAUTHENTIC;
    case nba::AIM_TASK_NOT_IN_CALLBACK:
      return AIM_TASK_UNAVAILABLE;
    default:
      return AIM_REQUEST_MISMATCH;
  }
}

// The live entity of `id` (a nonzero live byte), or null.
entity::Entity* afs_live(entity::EntityManager& manager, std::uint32_t id) {
  // Accepts any nonzero live byte, while validate insists on exactly 1. A shooter whose byte is 2
  // would be found here and still be refused there.
  entity::Entity* e = manager.find_entity(id);
  return e != nullptr && e->live != 0 ? e : nullptr;
}

// Serves a single step. It holds references to the row, family, manager, effects and input, so all
// of them must outlive it; aim_and_fire_step builds it as a temporary and runs it at once.
class AimAndFireStep {
 public:
  AimAndFireStep(const AimAndFireProfileRow& row, const nba::NativeAimFamily& family, entity::EntityManager& manager,
                 world_fx::WorldFx& fx, const AimAndFireStepInput& in)
      : row_(row), family_(family), manager_(manager), fx_(fx), in_(in), lease_{in.actor_id, in.lease} {}

  std::expected<AimAndFireStepCompletion, NativeBallisticAimError> run();

 private:
  std::expected<std::uint32_t, NativeBallisticAimError> validate(const aft::AimAndFireEmitterLease& lease,
                                                                 std::optional<std::uint64_t> child_id);
  std::expected<void, NativeBallisticAimError> serve(const gpe::GenericEmitterAction& action, std::uint32_t target_id,
                                                    gpe::GenericEmitterReceipt& out);
  std::expected<entity::Entity*, NativeBallisticAimError> owner_ready();
  std::expected<void, NativeBallisticAimError> commit_cadence(const gpe::action::CommitCounter& commit, bool initial);
  std::expected<gpe::receipt::Aim, NativeBallisticAimError> evaluate(const gpe::action::EvaluateTarget& e,
                                                                     bool half_space, gpe::receipt::HalfSpace* out);
  std::expected<gpe::receipt::TargetLaunch, NativeBallisticAimError> launch(const gpe::action::ResolveTargetLaunch& l,
                                                                            std::uint32_t target_id);
  std::expected<void, NativeBallisticAimError> append(const gpe::action::AppendShot& a);
  std::expected<void, NativeBallisticAimError> play(const gpe::action::PlaySound& p);
  std::optional<gpe::GenericEmitterRequest> child_request() const;
  // Takes bits 16 to 31 of the next world random value. The generator is shared, so the number and
  // order of draws in a step affect what later users of it get.
  std::uint16_t draw() { return static_cast<std::uint16_t>(fx_.random.next() >> 16); }
  bool accepted(const shot_request::GenericEmitterAppendRequest& shot) const;

  const AimAndFireProfileRow& row_;
  const nba::NativeAimFamily& family_;
  entity::EntityManager& manager_;
  world_fx::WorldFx& fx_;
  const AimAndFireStepInput& in_;
  aft::AimAndFireEmitterLease lease_;
  // The launch receipt has fields for the speed and target but not for this vector, so launch
  // leaves it here and append copies it into the next primary shot. A launch must therefore be
  // served before the shot that uses it.
  shot_math::Q31Vector direction_{};  // of the last solved launch

  // The checks of the shooter are made at the first request that asks each
  // of them and their answers kept for the later ones. Between two requests
  // only this step runs, and it writes nothing those checks read: it commits
  // the cadence word, queues shots in the aim runtime, draws from the world
  // random and queues sounds, while the checks read the store's id index,
  // the shooter's live byte, allocation, family record and model words, its
  // task slots and the aim task's wrapper and state (the families' checks
  // read none of the words the step writes). A failed check ends the step,
  // so only passed ones are kept.
  std::optional<std::uint32_t> validated_target_;  // the request checks passed: the task's target
  entity::Entity* owner_ = nullptr;                // the aim owner's check passed
  const entity::Entity* source_ = nullptr;         // the shot math's source check passed
};

std::optional<gpe::GenericEmitterRequest> AimAndFireStep::child_request() const {
  // With state 2 the parent machine is built without a child request.
  if (in_.words.state == 2) return std::nullopt;
  const auto f = emitter_descriptor::EmitterFields::from(in_.descriptor);
  gpe::GenericEmitterRequest r{};
  r.method = f.method;
  r.selector = in_.words.side;
  r.shot_sound = in_.words.firing_sound;
  r.cadence_counter = in_.words.cadence;
  r.source_id = in_.actor_id;
  r.target_id = in_.target_id;
  r.cadence_period = f.cadence;
  r.spread = f.spread;
  // The descriptor's tolerance and launch speed are narrowed to signed 16 bits here; launch
  // narrows the row's speed the same way before comparing the two.
  r.aim_threshold = fm::wrap_cast<std::int16_t>(f.aim_tolerance);
  r.launch_word = fm::wrap_cast<std::int16_t>(f.launch_speed);
  r.axis_gate = f.axis_range;
  // Both conditions are needed: for a row without turret_appends, accepts_append demands kind 0,
  // and an auxiliary shot has kind 1, so asking for one would end the step with an error.
  r.auxiliary = row_.turret_appends && f.auxiliary != 0;
  r.elapsed = in_.elapsed_us;
  return r;
}

// Settles the target first, then builds the machine and answers its requests until it completes.
// The result is an error when a check or reply fails, and a completion otherwise, even when there
// is nothing to aim at.
std::expected<AimAndFireStepCompletion, NativeBallisticAimError> AimAndFireStep::run() {
  // The target as the step finds it.
  const entity::Entity* target = afs_live(manager_, in_.target_id);
  // Holds the reason the target cannot be aimed at. It is reported as a completion, so the caller
  // can tell a lost target from a broken request.
  std::optional<std::uint32_t> invalid;
  if (target == nullptr) {
    invalid = AIM_TARGET_MISSING;
  } else if ((target->state_flags.known_mask & AFS_DYING_BIT) == 0) {
    // Whether the target is dying cannot be told when the bit is not known, so this is an error
    // and not a verdict on the target.
    return Failure(AIM_TARGET_INELIGIBLE);
  } else if ((target->state_flags.value & AFS_DYING_BIT) != 0) {
    invalid = AIM_TARGET_DYING;
  } else if (target->state_flags.value == 0) {
    // A value of 0 proves that no state is set only if all 32 bits are known. With value 0 and
    // known_mask 0x4000 the target is known not to be dying, but other bits may be set, so the
    // step refuses to judge it.
    if (target->state_flags.known_mask != 0xFFFF'FFFFu) return Failure(AIM_TARGET_INELIGIBLE);
    invalid = AIM_TARGET_STATELESS;
  }
  // Checked ahead of the invalid target, so equal ids are an error even when the target is gone.
  // take_transaction_ids never hands out an equal pair.
  if (in_.parent_id == in_.child_id) return Failure(AIM_MACHINE_START_REFUSED);
  // Leaves before the machine exists, so a lost target costs no random draw, cadence change, shot
  // or sound. Elapsed time and expiry are taken from the visit as it was opened.
  if (invalid) return AimAndFireStepCompletion{AIM_INVALID_TARGET, *invalid, in_.visit.elapsed_ms,
                                               in_.visit.lifetime_status != task_callback::ActorTaskLifetimeStatus::WithinLifetime};

  aft::AimAndFireEmitterSetup setup{};
  setup.child_request = child_request();
  setup.lease = lease_;
  setup.committed_prefix = in_.visit;
  setup.optional_sound = {in_.state.optional_sound_id_raw, in_.state.sound_period_us_raw, in_.elapsed_us,
                          afs_position_of(in_.position_raw & AFS_LOW_48)};
  setup.transaction_id = in_.parent_id;
  setup.child_transaction_id = in_.child_id;
  // An installed forgery can change the exchange at three points: the setup before the build, each
  // polled request before it is read, and each reply envelope before the resume.
  if (afs_forgery != nullptr) afs_forgery->forge_setup(setup);
  auto built = aft::AimAndFireEmitterMachine::build(setup);
  if (!built) return Failure(AIM_MACHINE_START_REFUSED);
  aft::AimAndFireEmitterMachine& machine = *built;

  // Each round takes one request, serves it and resumes the machine once. The loop has no break;
  // it ends through the returns inside it.
  for (;;) {
    aft::AimAndFireEmitterPoll polled = machine.poll();
    if (afs_forgery != nullptr) afs_forgery->forge_request(polled);
    if (const auto* done = std::get_if<aft::poll_result::Completed>(&polled)) {
      const aft::AimAndFireEmitterCompletion& c = done->completion;
      return AimAndFireStepCompletion{c.result, static_cast<std::uint32_t>(c.code), c.committed_prefix.elapsed_ms,
                                      c.committed_prefix.lifetime_status !=
                                          task_callback::ActorTaskLifetimeStatus::WithinLifetime};
    }
    // Neither of these two results carries a request that could be answered, so polling again
    // would not move the step forward.
    if (std::holds_alternative<aft::poll_result::Blocked>(polled)) return Failure(AIM_EMITTER_BLOCKED);
    if (std::holds_alternative<aft::poll_result::Awaiting>(polled)) return Failure(AIM_REQUEST_MISMATCH);

    aft::AimAndFireReceiptEnvelope envelope{};
    aft::AimAndFireReceipt receipt{};
    if (const auto* wrapped = std::get_if<aft::poll_result::WrappedChildAction>(&polled)) {
      // A child action also has its child transaction id checked. The two sound requests further
      // down have none and pass an empty one.
      const auto target_id = validate(wrapped->lease, wrapped->child.transaction_id);
      if (!target_id) return Failure(target_id.error());
      // The answer is written where the machine reads it: the receipts are
      // variants of some size, and a copy of each per request would cost
      // more than the request's own work.
      receipt.phase = wrapped->phase;
      auto& child = receipt.body.emplace<aft::parent_receipt::Child>();
      child.child_transaction_id = in_.child_id;
      if (auto served = serve(wrapped->child, *target_id, child.receipt); !served) return Failure(served.error());
      // The envelope repeats the lease, transaction id and sequence of the very request being
      // answered, not values kept by the step.
      envelope = {wrapped->lease, wrapped->transaction_id, wrapped->action_sequence};
    } else if (const auto* sound_draw = std::get_if<aft::poll_result::DrawOptionalSoundRandom>(&polled)) {
      // The task's own aim sound: one draw decides whether it plays.
      if (auto checked = validate(sound_draw->lease, std::nullopt); !checked) return Failure(checked.error());
      envelope = {sound_draw->lease, sound_draw->transaction_id, sound_draw->action_sequence};
      receipt = {aft::AimAndFireEmitterPhase::draw_sound(), aft::parent_receipt::SoundDraw{draw()}};
    } else {
      const auto& sound = std::get<aft::poll_result::PlayOptionalSound>(polled);
      if (auto checked = validate(sound.lease, std::nullopt); !checked) return Failure(checked.error());
      // The queue takes a 16-bit id, so a wider one must be refused before the cast: 0x10005 would
      // otherwise play as sound 5.
      if (sound.sound.sound_id > 0xFFFF) return Failure(AIM_REQUEST_MISMATCH);
      fx_.queue_networked_positional_sound_raw_at_rate(static_cast<std::uint16_t>(sound.sound.sound_id),
                                                       afs_packed(sound.sound.position), 0x10000);
      envelope = {sound.lease, sound.transaction_id, sound.action_sequence};
      receipt = {aft::AimAndFireEmitterPhase::play_sound(), aft::parent_receipt::SoundPlayed{}};
    }
    if (afs_forgery != nullptr) afs_forgery->forge_reply(envelope);
    // A refused reply ends the step but takes nothing back: random draws, cadence writes, shots
    // and sounds from requests already served stay in place.
    if (!machine.resume(envelope, receipt)) return Failure(AIM_RESUME_REJECTED);
  }
}

// The checks every request passes before it is served; the task's target id.
std::expected<std::uint32_t, NativeBallisticAimError> AimAndFireStep::validate(
    const aft::AimAndFireEmitterLease& lease, std::optional<std::uint64_t> child_id) {
  // Checked on every call, even when the remaining answers are kept, because the lease comes with
  // the request and could differ from one to the next.
  if (lease != lease_ || lease.task_visit.slot != ActorTaskSlot::Tertiary) return Failure(AIM_LEASE_MISMATCH);
  if (validated_target_) {
    // The lease is the step's own (just checked), so the shooter's checks
    // below answer as they did at the first request.
    if (child_id && *child_id != in_.child_id) return Failure(AIM_REQUEST_MISMATCH);
    return *validated_target_;
  }
  const entity::Entity* actor = manager_.find_entity(in_.actor_id);
  if (actor == nullptr) return Failure(AIM_ENTITY_MISSING);
  // The task in the slot must still be the one the lease names; another task in the same slot does
  // not count.
  if (actor->actor_tasks.task_in_slot(lease.task_visit.slot) != lease.task_visit.task_id)
    return Failure(AIM_LEASE_MISMATCH);
  if (actor->live != 1 || !family_.allocation_authenticates(*actor) || !family_.pursuing_graph_authenticates(*actor))
    return Failure(AIM_UNAUTHENTIC);
  const auto task_id = actor->actor_tasks.task_in_slot(ActorTaskSlot::Tertiary);
  const auto* wrapper = task_id ? actor->actor_tasks.wrappers().find(*task_id) : nullptr;
  // The task must be inside its callback, so the step has to run between opening the visit and
  // finishing it, as run_aim_frame does.
  if (wrapper == nullptr || !wrapper->flags.alive || !wrapper->flags.in_callback) return Failure(AIM_TASK_UNAVAILABLE);
  if (child_id && *child_id != in_.child_id) return Failure(AIM_REQUEST_MISMATCH);
  if (!actor->native_aim) return Failure(AIM_RUNTIME_MISSING);
  const auto* state = wrapper->state ? wrapper->state->get_if<ActorTaskRuntimeFamily::AimAndFire>() : nullptr;
  if (state == nullptr) return Failure(AIM_UNAUTHENTIC);
  // The target comes from the task's own state, not from in_.target_id. serve and launch then hold
  // the handles in the requests to this id, so a task that tracks another entity does not get
  // answers about the wrong one.
  validated_target_ = state->private_state.mover_prefix.tracked_entity_handle;
  return *validated_target_;
}

// Gives the handlers the shooter as a writable entity and keeps the pointer for later calls. run
// calls validate before serve, so requests served there take the short path; the full owner check
// covers a call made before any validation.
std::expected<entity::Entity*, NativeBallisticAimError> AimAndFireStep::owner_ready() {
  if (owner_ != nullptr) return owner_;
  entity::Entity* actor = afs_live(manager_, in_.actor_id);
  if (actor == nullptr) return Failure(AIM_ENTITY_MISSING);
  // A request that passed `validate` proved all the owner's check asks of
  // this shooter (a live byte of 1, the family's allocation and pursuing
  // graph, the aim task alive in its callback), and nothing between two
  // requests changes it; checked builds ask it again and compare.
  if (validated_target_) {
#ifndef NDEBUG
    if (nba::authenticate_aim_owner(*actor, family_) != nba::AIM_READY) {
      qel_core::fatal_stop("internal error: an aim owner that passed its request checks no longer passes its own");
    }
#endif
  } else if (const std::uint8_t code = nba::authenticate_aim_owner(*actor, family_); code != nba::AIM_READY) {
    return Failure(afs_code_error(code));
  }
  owner_ = actor;
  return actor;
}

// Carries out one child request according to its phase. The handlers do their work before the
// reply is written, so on failure out is left as it was.
std::expected<void, NativeBallisticAimError> AimAndFireStep::serve(const gpe::GenericEmitterAction& action,
                                                                  std::uint32_t target_id,
                                                                  gpe::GenericEmitterReceipt& out) {
  namespace act = gpe::action;
  namespace rec = gpe::receipt;
  // Repeats the request's phase and picks the receipt alternative from the type of the body, so
  // each case need only pass the right receipt type.
  const auto answer = [&](const auto& body) -> std::expected<void, NativeBallisticAimError> {
    out.phase = action.phase;
    out.body.emplace<std::decay_t<decltype(body)>>(body);
    return {};
  };
  switch (action.phase) {
    case GenericEmitterPhase::LookupEntrySource:
    case GenericEmitterPhase::LookupTargetPresence:
    case GenericEmitterPhase::LookupTargetPosition:
    case GenericEmitterPhase::LookupTargetForLead:
    case GenericEmitterPhase::LookupSourceForSound: {
      const std::uint32_t id = std::get<act::LookupEntity>(action.input).handle;
      // The shooter and the task's target are the two entities a request may ask about; any other
      // handle is refused before the store is read.
      if (id != in_.actor_id && id != target_id) return Failure(AIM_REQUEST_MISMATCH);
      // Should both ids be the same, the source token wins.
      const std::uint64_t token = id == in_.actor_id ? in_.source_token : in_.target_token;
      const entity::Entity* e = afs_live(manager_, id);
      // A missing or dead entity is answered with a default Lookup and is not an error, which
      // leaves the machine to decide how to go on.
      if (e == nullptr) return answer(rec::Lookup{});
      return answer(rec::Lookup{true, id, token, afs_position_of(e->position_raw()), e->velocity_raw(),
                                e->state_flags.value});
    }
    case GenericEmitterPhase::CommitInitialCadence:
    case GenericEmitterPhase::CommitTargetCadence: {
      const bool initial = action.phase == GenericEmitterPhase::CommitInitialCadence;
      if (auto committed = commit_cadence(std::get<act::CommitCounter>(action.input), initial); !committed)
        return Failure(committed.error());
      return answer(rec::Commit{});
    }
    case GenericEmitterPhase::DrawCadenceRandom:
    case GenericEmitterPhase::DrawSpreadX:
    case GenericEmitterPhase::DrawSpreadZ:
      return answer(rec::Draw{draw()});
    case GenericEmitterPhase::RefreshCachedSource: {
      const auto& refresh = std::get<act::RefreshSource>(action.input);
      // The refresh must name the shooter by both token and id, and come from one of two points in
      // the firing sequence.
      if (refresh.allocation_identity != in_.source_token || refresh.handle != in_.actor_id ||
          (refresh.point != gpe::GenericEmitterSourceRefreshPoint::TargetAxisGate &&
           refresh.point != gpe::GenericEmitterSourceRefreshPoint::TargetShot))
        return Failure(AIM_REQUEST_MISMATCH);
      const auto actor = owner_ready();
      if (!actor) return Failure(actor.error());
      const entity::Entity& e = **actor;
      // Position, flags and velocity are read from the entity at this moment, not from the
      // snapshot in the step's input.
      return answer(rec::SourceRefresh{
          true, e.id, {in_.source_token, afs_position_of(e.position_raw()), e.state_flags.value, e.velocity_raw()}});
    }
    case GenericEmitterPhase::EvaluateAim: {
      auto aim = evaluate(std::get<act::EvaluateTarget>(action.input), false, nullptr);
      if (!aim) return Failure(aim.error());
      return answer(*aim);
    }
    case GenericEmitterPhase::EvaluateForwardHalfSpace: {
      rec::HalfSpace half{};
      // The returned aim is empty in this mode; the answer arrives through half.
      if (auto aim = evaluate(std::get<act::EvaluateTarget>(action.input), true, &half); !aim)
        return Failure(aim.error());
      return answer(half);
    }
    case GenericEmitterPhase::ResolveTargetLaunch: {
      auto solved = launch(std::get<act::ResolveTargetLaunch>(action.input), target_id);
      if (!solved) return Failure(solved.error());
      return answer(*solved);
    }
    case GenericEmitterPhase::AppendPrimary:
    case GenericEmitterPhase::AppendAuxiliary:
    case GenericEmitterPhase::AppendManualRepeatPrimary:
    case GenericEmitterPhase::AppendManualRepeatAuxiliary: {
      // append tells a primary shot from an auxiliary one by whether the request carries a launch,
      // not by which of these four phases it came in.
      if (auto appended = append(std::get<act::AppendShot>(action.input)); !appended)
        return Failure(appended.error());
      return answer(rec::Append{0});
    }
    case GenericEmitterPhase::PlaySound: {
      if (auto played = play(std::get<act::PlaySound>(action.input)); !played) return Failure(played.error());
      return answer(rec::Commit{});
    }
    default:
      // Rejection bursts, manual shots, barrel alternation: none of these
      // shooters fires that way.
      return Failure(AIM_REQUEST_MISMATCH);
  }
}

// Recomputes the new counter from the request's own numbers, then writes it only if the shooter's
// word still holds the old value the request was based on.
std::expected<void, NativeBallisticAimError> AimAndFireStep::commit_cadence(
    const gpe::action::CommitCounter& commit, bool initial) {
  if (initial) {
    // The first commit drops any negative remainder before subtracting. With operand 10, an old
    // value of 25 must give 15 and an old value of -3 must give -10, not -13.
    if (commit.new_value != fm::wrap_sub(std::max(commit.old_value, 0), commit.operand))
      return Failure(AIM_RUNTIME_MISMATCH);
  } else {
    // The later commit adds one full period, which must be the descriptor's cadence. With a period
    // of 30, an old value of -5 must become 25.
    const std::int32_t period = fm::wrap_cast<std::int32_t>(emitter_descriptor::EmitterFields::from(in_.descriptor).cadence);
    if (commit.operand != period || commit.new_value != fm::wrap_add(commit.old_value, period))
      return Failure(AIM_RUNTIME_MISMATCH);
  }
  const auto actor = owner_ready();
  if (!actor) return Failure(actor.error());
  // The row supplies the way to its family's counter; a row without one, or an entity for which it
  // yields null, is reported as a missing runtime.
  std::int32_t* cadence = row_.cadence_word != nullptr ? row_.cadence_word(**actor) : nullptr;
  if (cadence == nullptr) return Failure(AIM_RUNTIME_MISSING);
  // Guards against a request built on an outdated counter, which would overwrite a newer value.
  if (*cadence != commit.old_value) return Failure(AIM_RUNTIME_MISMATCH);
  *cadence = commit.new_value;
  return {};
}

// Answers two questions from the same source and basis: the aim error, or whether the target lies
// in front. With half_space set, out must not be null and the returned Aim is empty.
std::expected<gpe::receipt::Aim, NativeBallisticAimError> AimAndFireStep::evaluate(
    const gpe::action::EvaluateTarget& e, bool half_space, gpe::receipt::HalfSpace* out) {
  if (e.source.allocation_identity != in_.source_token) return Failure(AIM_REQUEST_MISMATCH);
  if (source_ == nullptr) {
    // The shooter by the store's id index: the same entity a scan finds first.
    const entity::Entity* found = manager_.find_entity(in_.actor_id);
    // The shooter is passed as a span of one entity, or an empty span when it is not found, and
    // source_for_math gives the verdict in both cases.
    const nba::AimSource source = nba::source_for_math(
        found != nullptr ? std::span<const entity::Entity>(found, 1) : std::span<const entity::Entity>(), in_.actor_id,
        in_.actor_id, family_);
    if (source.code != nba::AIM_READY) return Failure(afs_code_error(source.code));
    source_ = source.entity;
  }
  const entity::Entity& shooter = *source_;
  // A shooter with a nonzero matrix word is refused, since the basis below is taken from
  // body_basis or the angles and would not reflect that matrix.
  if (shooter.physical_body_matrix != 0) return Failure(AIM_SOURCE_BASIS_UNAVAILABLE);
  // A stored basis is preferred. Otherwise one is built from the heading and the two 16-bit halves
  // of attitude, low half first: 0x0002'0001 supplies 1 and then 2.
  const hover::HoverBasis basis =
      shooter.body_basis ? *shooter.body_basis
                         : hover::HoverBasis::from_angle_words(hover::saturating_heading_word_from_radians(shooter.heading),
                                                               static_cast<std::uint16_t>(shooter.attitude),
                                                               static_cast<std::uint16_t>(shooter.attitude >> 16));
  const std::uint64_t target = afs_packed(e.target);
  if (half_space) {
    out->in_front = shot_math::evaluate_type47_forward_half_space(shooter.position_raw(), basis.forward, target);
    return gpe::receipt::Aim{};
  }
  return gpe::receipt::Aim{
      shot_math::evaluate_type47_aim_error(shooter.position_raw(), basis.lateral, basis.forward, target)};
}

// Solves the shot towards the target. Method and launch word must match the row, so a machine
// started from a differing descriptor is stopped here before any shot is queued.
std::expected<gpe::receipt::TargetLaunch, NativeBallisticAimError> AimAndFireStep::launch(
    const gpe::action::ResolveTargetLaunch& l, std::uint32_t target_id) {
  if (l.source.allocation_identity != in_.source_token || l.method != row_.method ||
      l.launch_word != fm::wrap_cast<std::int16_t>(row_.launch_speed))
    return Failure(AIM_REQUEST_MISMATCH);
  // A lead that was found must be the task's target under this step's token. One that was not
  // found is accepted, and the solver then runs without a lead.
  if (l.lead.found && (l.lead.handle != target_id || l.lead.allocation_identity != in_.target_token))
    return Failure(AIM_REQUEST_MISMATCH);
  shot_math::TargetLaunchRequest request{};
  request.source.position = shot_math::unpack_raw(afs_packed(l.source.position));
  if (l.lead.found) {
    shot_math::AimEntitySnapshot lead{};
    lead.entity_id = l.lead.handle;
    lead.tag = l.lead.allocation_identity;
    lead.velocity = shot_math::unpack_raw(l.lead.velocity_raw);
    request.lead = lead;
  }
  request.method = l.method;
  // The height is read as a signed 16-bit number, so a raw z of 0xFFFF means -1 and not 65535.
  request.target = {std::int32_t{l.target.x()}, std::int32_t{l.target.y()}, static_cast<std::int16_t>(l.target.z)};
  request.launch_speed = l.launch_word;
  // The row's default speed goes in beside the requested one. For rows without turret_appends,
  // accepts_append expects that default in the shot when launch_speed is 0.
  const shot_math::BallisticLaunch solved = shot_math::resolve_ballistic_target_launch(request, row_.default_speed);
  if (solved.outcome != shot_math::BALLISTIC_SOLVED) return Failure(AIM_LAUNCH_UNRESOLVED);
  direction_ = solved.direction;
  return gpe::receipt::TargetLaunch{{0, solved.launch_speed}, l.target};
}

bool AimAndFireStep::accepted(const shot_request::GenericEmitterAppendRequest& shot) const {
  return accepts_append(row_, in_.actor_id, shot);
}

std::expected<void, NativeBallisticAimError> AimAndFireStep::append(const gpe::action::AppendShot& a) {
  // A primary shot carries its launch; an auxiliary one leaves with the
  // shooter, with no launch or delay of its own.
  shot_request::GenericEmitterAppendRequest shot{};
  shot.source_id = a.source_id;
  shot.owner_id = in_.actor_id;
  shot.method = a.method;
  shot.muzzle = static_cast<std::uint16_t>(a.selector);
  if (a.launch) {
    // The bits of the signed launch word are kept and read as unsigned, the form accepts_append
    // compares: -1 becomes 65535.
    shot.speed = static_cast<std::uint16_t>(a.launch->word);
    shot.direction = direction_;
    shot.time_offset = a.emission_offset;
  } else {
    shot.kind = 1;
    shot.method = AFS_AUXILIARY_METHOD;
    shot.combat = 1;
  }
  // The shot is judged once it is complete and before it is queued, so a refused one leaves the
  // queue unchanged.
  if (!accepted(shot)) return Failure(AIM_REQUEST_MISMATCH);
  const auto actor = owner_ready();
  if (!actor) return Failure(actor.error());
  if (!(*actor)->native_aim) return Failure(AIM_RUNTIME_MISSING);
  (*actor)->native_aim->shots.push_back(shot);
  return {};
}

std::expected<void, NativeBallisticAimError> AimAndFireStep::play(const gpe::action::PlaySound& p) {
  const auto actor = owner_ready();
  if (!actor) return Failure(actor.error());
  // Masked because afs_packed yields 48 bits; any higher bit in the raw position would make the
  // comparison below fail for a correct request.
  const std::uint64_t position = (*actor)->position_raw() & AFS_LOW_48;
  // The sound must be the row's own, at the shooter's current position and with exactly the gain
  // that is passed to the queue. The range check keeps the cast to 16 bits from changing the id.
  if (p.sound_id != row_.fire_sound || !p.source_found || afs_packed(p.position) != position ||
      p.gain_16_16 != 0x10000 || p.sound_id > 0xFFFF)
    return Failure(AIM_REQUEST_MISMATCH);
  fx_.queue_networked_positional_sound_raw_at_rate(static_cast<std::uint16_t>(p.sound_id), position, 0x10000);
  return {};
}

}  // namespace

// Keeps a pointer without owning it, so the forgery must outlive this object. The end of the scope
// sets the pointer to null and does not bring back an earlier forgery.
ScopedAimMachineForgery::ScopedAimMachineForgery(AimMachineForgery& forgery) { afs_forgery = &forgery; }
ScopedAimMachineForgery::~ScopedAimMachineForgery() { afs_forgery = nullptr; }

std::uint64_t transaction_token(std::uint64_t id, std::uint64_t tag, std::uint64_t addend, std::uint32_t entity_id) {
  // A fixed bijection of the id: xor with the tag, then an odd multiply and
  // xor-shifts, each invertible.
  std::uint64_t x = id ^ tag;
  x = (x ^ (x >> 31)) * 0x9E37'79B9'7F4A'7C15ull;
  x ^= x >> 29;
  const std::uint64_t own = entity_id;
  // Keeps the token distinct from 0 and from the entity id. An id equal to the tag mixes to 0, for
  // instance, and so becomes the addend.
  if (x == 0 || x == own) x += addend;
  // Catches an addend that lands on a barred value again. The complement of a 32-bit id in 64 bits
  // is neither 0 nor the id itself: for entity 5 it is 0xFFFF'FFFF'FFFF'FFFA.
  if (x == 0 || x == own) x = ~own;
  return x;
}

// Hands out two different nonzero ids and stores the next one to use. A counter of 0 gives 1 and 2
// and moves to 3; a counter with all bits set gives that value and 1 and moves to 2.
std::array<std::uint64_t, 2> take_transaction_ids(std::uint64_t& counter) {
  const std::uint64_t parent = counter == 0 ? 1 : counter;
  const std::uint64_t child = parent + 1 == 0 ? 1 : parent + 1;
  counter = child + 1 == 0 ? 1 : child + 1;
  return {parent, child};
}

bool accepts_append(const AimAndFireProfileRow& row, std::uint32_t actor_id,
                    const shot_request::GenericEmitterAppendRequest& shot) {
  // Turret rows rely on the shared exact check; the rules below apply to the other rows, which
  // fire primary shots alone.
  if (row.turret_appends) return nba::is_exact_transient_request(actor_id, row.method, shot);
  // A launch_speed of 0 means the default applies: with 0 and a default of 300, the shot must
  // carry 300.
  const std::uint16_t speed = row.launch_speed != 0 ? row.launch_speed : static_cast<std::uint16_t>(row.default_speed);
  return shot.kind == 0 && shot.speed == speed && shot.source_id == actor_id && shot.owner_id == actor_id &&
         shot.method == row.method && shot.muzzle == 0 && shot.combat == 0;
}

// Expects the task's visit to be open already and does not finish it; both are the caller's part.
std::expected<AimAndFireStepCompletion, NativeBallisticAimError> aim_and_fire_step(
    const AimAndFireProfileRow& row, const intro2_native_ballistic_aim::NativeAimFamily& family,
    entity::EntityManager& manager, world_fx::WorldFx& fx, const AimAndFireStepInput& input) {
  return AimAndFireStep(row, family, manager, fx, input).run();
}

namespace {

using AimState = actor_task_dispatcher::ActorTaskRuntime::StateOf<actor_task_dispatcher::ActorTaskRuntimeFamily::AimAndFire>;

// The aim task lives 5,000 ms.
constexpr std::uint32_t AIM_TASK_LIFETIME_MS = 5000;

std::optional<AimState> open_aim_visit(entity::Entity& shooter, actor_task_owner::ActorTaskId task_id,
                                       std::uint32_t elapsed_us) {
  // Time is added in whole milliseconds, so a frame of 16,667 us ages the task by 16 ms.
  const std::uint32_t step_ms = elapsed_us / 1000;
  return task_callback::open_exact_task_visit<actor_task_dispatcher::ActorTaskRuntimeFamily::AimAndFire>(
      shooter.actor_tasks, actor_task_owner::ActorTaskSlot::Tertiary, task_id,
      [step_ms](AimState& state) { state.elapsed_ms += step_ms; });
}

}  // namespace

NativeBallisticAimOutcome aim_frame_outcome(const AimAndFireStepCompletion& c, std::uint64_t appended) {
  // Starts from the completion as it is, with the detail cut to its low byte. Identities not
  // handled below, such as AIM_INVALID_TARGET, go out in this form.
  NativeBallisticAimOutcome o{c.identity, c.detail & 0xFF, c.elapsed_ms, c.expired, appended};
  // A completed step says nothing about the task's age, so expiry decides here whether it ends or
  // keeps aiming.
  if (c.identity == aim_and_fire_transaction::AIM_AND_FIRE_RESULT_COMPLETED) {
    o.callback_identity = c.expired ? AIM_LIFETIME_EXPIRED : AIM_KEEP_AIMING;
    // This identity is passed on as a request to keep aiming and carries the full detail: 0x1234
    // stays whole, where the starting form would hold 0x34.
    o.identity_detail = 0;
  } else if (c.identity == AIM_LIFETIME_EXPIRED) {
    o.callback_identity = AIM_KEEP_AIMING_WITH_VALUE;
    o.identity_detail = c.detail;
  }
  return o;
}

// Lets the task grow older without aiming: no target is looked up, no machine is built and the
// count of appended shots is 0.
std::expected<NativeBallisticAimOutcome, NativeBallisticAimError> age_aim_task(entity::Entity& shooter,
                                                                              actor_task_owner::ActorTaskId task_id,
                                                                              std::uint32_t elapsed_us) {
  const std::optional<AimState> aged = open_aim_visit(shooter, task_id, elapsed_us);
  if (!aged) return std::unexpected(AIM_TASK_UNAVAILABLE);
  if (!shooter.actor_tasks.finish_exact_visit(task_id)) return std::unexpected(AIM_VISIT_NOT_FINISHED);
  // The limit itself still counts as alive: at 5,000 ms the task keeps aiming, at 5,001 ms it has
  // expired.
  const bool expired = aged->elapsed_ms > AIM_TASK_LIFETIME_MS;
  return NativeBallisticAimOutcome{expired ? AIM_LIFETIME_EXPIRED : AIM_KEEP_AIMING, 0, aged->elapsed_ms, expired, 0};
}

std::expected<NativeBallisticAimOutcome, NativeBallisticAimError> run_aim_frame(
    const AimAndFireProfileRow& row, const intro2_native_ballistic_aim::NativeAimFamily& family,
    entity::EntityManager& manager, world_fx::WorldFx& fx, std::uint32_t actor_id, std::uint32_t target_id,
    actor_task_owner::ActorTaskId task_id, std::uint32_t elapsed_us, const AimAndFireEmitterWords& words) {
  entity::Entity* actor = manager.find_entity(actor_id);
  if (actor == nullptr) return std::unexpected(AIM_ENTITY_MISSING);
  if (!actor->native_aim) return std::unexpected(AIM_RUNTIME_MISSING);
  auto& runtime = *actor->native_aim;
  // The ids are taken before the visit is opened, so a frame that fails to open it still uses up
  // two numbers.
  const auto [parent_id, child_id] = take_transaction_ids(runtime.transaction_counter);
  // Remembered so that the shots added by this frame can be told from those already waiting in the
  // queue.
  const std::size_t queued_before = runtime.shots.size();
  const std::uint64_t position_raw = actor->position_raw() & 0xFFFF'FFFF'FFFFull;

  const std::optional<AimState> opened = open_aim_visit(*actor, task_id, elapsed_us);
  if (!opened) return std::unexpected(AIM_TASK_UNAVAILABLE);
  AimAndFireStepInput input{};
  input.actor_id = actor_id;
  input.target_id = target_id;
  input.lease = {actor_task_owner::ActorTaskSlot::Tertiary, task_id};
  input.parent_id = parent_id;
  input.child_id = child_id;
  // The status is worked out from the time after this frame was added, so the frame that crosses
  // the limit already counts as expired.
  input.visit = {opened->elapsed_ms, task_callback::lifetime_status(opened->elapsed_ms, AIM_TASK_LIFETIME_MS)};
  input.state = opened->private_state;
  input.descriptor = runtime.descriptor;
  input.elapsed_us = elapsed_us;
  input.position_raw = position_raw;
  input.words = words;
  // The tokens stand for the shooter and target in the machine's requests. They come from this
  // frame's ids, so a token from another frame does not normally match.
  input.source_token = transaction_token(parent_id, row.source_tag, row.source_tag, actor_id);
  input.target_token = transaction_token(child_id, row.target_tag, row.target_tag + 1, target_id);

  // Looks the shooter up by id when called instead of holding a pointer, so an entity that has
  // left the store yields null.
  const auto owner_of = [&manager, actor_id]() -> actor_task_dispatcher::ActorTasks* {
    entity::Entity* e = manager.find_entity(actor_id);
    return e != nullptr ? &e->actor_tasks : nullptr;
  };
  // Covers the time the step runs, in case it is left by an exception. It is disarmed as soon as
  // the step returns, because the code below finishes the visit itself.
  task_callback::ExactVisitUnwindGuard guard(owner_of, task_id);
  const auto stepped = aim_and_fire_step(row, family, manager, fx, input);
  guard.armed = false;
  // Looked up again, since the earlier pointer and the runtime reference must not be used if the
  // entity is gone.
  entity::Entity* after = manager.find_entity(actor_id);
  if (after == nullptr) {
    if (!stepped) return std::unexpected(stepped.error());
    return std::unexpected(AIM_VISIT_NOT_FINISHED);
  }
  // Finished before the step's result is examined, so a failed step does not leave the visit open.
  // If both fail, the step's error is the one returned.
  const bool finished = after->actor_tasks.finish_exact_visit(task_id);
  if (!stepped) return std::unexpected(stepped.error());
  if (!finished) return std::unexpected(AIM_VISIT_NOT_FINISHED);
  const std::size_t queued = after->native_aim ? after->native_aim->shots.size() : 0;
  // The comparison keeps the unsigned difference from wrapping: 3 before and 5 after gives 2,
  // while a queue that shrank gives 0.
  return aim_frame_outcome(*stepped, queued > queued_before ? queued - queued_before : 0);
}

}  // namespace qel_game::native_aim_and_fire_step
