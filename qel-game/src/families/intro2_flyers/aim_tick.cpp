/*
 * Runs one aim frame for one flyer. tick_intro2_flyer_aim authenticates the flyer, prepares its
 * runtime, takes two sequence values, opens a visit on the Tertiary task, runs the frame, closes
 * the visit and only then reports. Inside the visit run_flyer_aim_frame tests the target, turns
 * the runtime into a request and drives the machine, whose questions FlyerAimHost answers one at a
 * time. The answers write cadence, selector and shots straight into the flyer's runtime, and no
 * step here takes them back if a later question is refused. With detailed_sound_off the runtime,
 * the sequence and the machine are left alone.
 */
#include "qel_game/families/intro2_flyers/aim_tick.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>

#include "qel_core/fatal.hpp"
#include "qel_game/families/common/aim_and_fire_transaction.hpp"
#include "qel_game/families/common/aim_entity_answers.hpp"
#include "qel_game/families/common/aim_machine_loop.hpp"
#include "qel_game/families/common/intro2_flyer_aim.hpp"
#include "qel_game/families/common/ordinary_type47_shot_math.hpp"
#include "qel_game/families/intro2_flyers/graphs.hpp"
#include "qel_game/families/intro2_flyers/identity.hpp"
#include "qel_game/families/intro2_flyers/shot_queue.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::intro2_flyers {

namespace {

namespace aft = aim_and_fire_transaction;
namespace loop = aim_machine_loop;
namespace ge = generic_projectile_emitter;
namespace math = ordinary_type47_shot_math;
using actor_task_dispatcher::ActorTaskRuntime;
using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;
using Refused = std::unexpected<FlyerAimRefusal>;
using Resolution = FlyerAimTickOutcome::Resolution;

constexpr std::uint32_t FA_DYING_BIT = 0x4000;
constexpr std::uint32_t FA_LIFETIME_MS = 5000;
// Bound on a method before it indexes SHOT_METHOD_ROWS: 31 is the last one accepted.
constexpr std::uint32_t FA_TRANSIENT_METHODS = 32;
// The transaction tokens' tags and offsets, one pair per role.
constexpr std::uint64_t FA_SOURCE_TAG = 0x51A7'F17E'0000'0001ULL;
constexpr std::uint64_t FA_TARGET_TAG = 0x7A26'E7F1'0000'0002ULL;
constexpr std::uint64_t FA_SOURCE_OFFSET = 0x0000'0001'0000'0011ULL;
constexpr std::uint64_t FA_TARGET_OFFSET = 0x0000'0001'0000'0013ULL;

Refused fa_refuse(FlyerAimBlock block, std::uint32_t detail = 0) { return Refused(FlyerAimRefusal{block, detail}); }

bool fa_aiming_type(std::uint32_t type) {
  return type == 15 || type == 39 || type == 46 || type == 51 || type == 87 || type == 108;
}

// The sequence's next value, never 0 nor all ones.
std::uint64_t fa_next_sequence(std::uint64_t s) {
  // The all-ones test must come before the zero test: from all ones less one, the value steps to
  // all ones, then to 0, then to 1.
  ++s;
  if (s == ~std::uint64_t{0}) ++s;
  if (s == 0) ++s;
  return s;
}

// Mixes a sequence value with its role's tag into a token that is neither 0 nor the entity's id.
// Sequence 1 with the source tag gives 0x51A7F17E00020001. The last resort, the inverted id, has
// its upper 32 bits set, so it can't equal a 32-bit id or 0.
std::uint64_t fa_token(std::uint64_t sequence, std::uint32_t id, std::uint64_t tag, std::uint64_t offset) {
  std::uint64_t t = std::rotl(sequence, 17) ^ tag;
  if (t == 0 || t == id) t += offset;
  if (t == 0 || t == id) t = ~std::uint64_t{id};
  return t;
}

using aim_entity_answers::lookup;

// The live entity of `id` (the first with the id that is live).
const entity::Entity* fa_live(const entity::EntityManager& store, std::uint32_t id) {
  const entity::Entity* e = store.find_entity(id);
  return e != nullptr && e->live != 0 ? e : nullptr;
}

// Answers the machine's questions for one flyer's aim frame.
class FlyerAimHost {
 public:
  FlyerAimHost(entity::EntityManager& store, world_fx::WorldFx* effects, std::uint32_t id, std::uint32_t target,
               std::uint64_t source_token, std::uint64_t target_token, qel_formats::world_random::WorldRandom& random)
      : store_(store), fx_(effects), id_(id), target_(target), source_token_(source_token),
        target_token_(target_token), random_(random) {}

  // The flyer is looked up and authenticated again for each question, with the in-callback flag
  // expected set because the visit is open. The type of the action's input then picks the overload
  // below.
  std::expected<ge::GenericEmitterReceipt, FlyerAimRefusal> answer(const ge::GenericEmitterAction& a) {
    entity::Entity* flyer = store_.find_entity(id_);
    if (flyer == nullptr) return fa_refuse(FlyerAimBlock::EntityUnavailable);
    if (auto held = authenticate_intro2_flyer_aim_owner(*flyer, true); !held) return fa_refuse(held.error());
    return std::visit([&](const auto& input) { return answer(*flyer, a.phase, input); }, a.input);
  }

 private:
  using Answer = std::expected<ge::GenericEmitterReceipt, FlyerAimRefusal>;
  static Answer receipt(ge::GenericEmitterPhase phase, auto body) { return ge::GenericEmitterReceipt{phase, body}; }

  // Only the flyer and its target may be asked for. A target that is no longer live gets an empty
  // lookup, which leaves the decision to the machine, while a foreign handle is refused.
  Answer answer(entity::Entity& flyer, ge::GenericEmitterPhase phase, const ge::action::LookupEntity& a) {
    if (a.handle == id_) return receipt(phase, lookup(flyer, source_token_));
    if (a.handle != target_) return fa_refuse(FlyerAimBlock::ActionContractMismatch);
    const entity::Entity* t = fa_live(store_, target_);
    if (t == nullptr) return receipt(phase, ge::receipt::Lookup{});
    return receipt(phase, lookup(*t, target_token_));
  }

  Answer answer(entity::Entity& flyer, ge::GenericEmitterPhase phase, const ge::action::CommitCounter& a) {
    // The aim is read without a test here and in the selector and sound answers: the tick has made
    // sure of it before the machine starts.
    FlyerAimRuntime& r = *flyer.flyer_body->aim;
    const std::int32_t old = static_cast<std::int32_t>(r.cadence);
    bool adds_up = false;
    if (phase == ge::GenericEmitterPhase::CommitInitialCadence) {
      // The first commit drops a negative counter to 0 before it subtracts: old -300 and operand
      // 16000 must give -16000. The arithmetic is unsigned so that an overflow wraps instead of
      // being undefined.
      adds_up = a.new_value == static_cast<std::int32_t>(static_cast<std::uint32_t>(std::max(a.old_value, 0)) -
                                                         static_cast<std::uint32_t>(a.operand));
    } else if (phase == ge::GenericEmitterPhase::CommitTargetCadence) {
      // The second commit adds without that floor: old -16000 and operand 75000 must give 59000.
      adds_up = a.new_value ==
                static_cast<std::int32_t>(static_cast<std::uint32_t>(a.old_value) + static_cast<std::uint32_t>(a.operand));
    } else {
      return fa_refuse(FlyerAimBlock::ActionContractMismatch);
    }
    // The machine's old value must also be the counter the runtime holds now, so a commit based on
    // a stale reading writes nothing.
    if (!adds_up || old != a.old_value) return fa_refuse(FlyerAimBlock::TaskLeaseMismatch);
    r.cadence = static_cast<std::uint32_t>(a.new_value);
    return receipt(phase, ge::receipt::Commit{});
  }

  Answer answer(entity::Entity&, ge::GenericEmitterPhase phase, const ge::action::Draw&) {
    // Each draw advances the caller's generator by one step, so the number and order of draws
    // affect whatever uses it next. Bits 16 to 31 are the answer.
    return receipt(phase, ge::receipt::Draw{static_cast<std::uint16_t>(random_.next() >> 16)});
  }

  Answer answer(entity::Entity& flyer, ge::GenericEmitterPhase phase, const ge::action::RefreshSource& a) {
    // The action must name the flyer by both its id and this frame's source token; a token from
    // another frame is refused.
    if (a.handle != id_ || a.allocation_identity != source_token_) {
      return fa_refuse(FlyerAimBlock::ActionContractMismatch);
    }
    return receipt(phase, aim_entity_answers::refreshed_source(flyer, source_token_));
  }

  Answer answer(entity::Entity& flyer, ge::GenericEmitterPhase phase, const ge::action::EvaluateTarget& a) {
    if (!flyer.body_basis) return fa_refuse(FlyerAimBlock::BodyBasisUnresolved);
    return aim_entity_answers::evaluate_target(flyer, *flyer.body_basis, phase, a.target);
  }

  Answer answer(entity::Entity& flyer, ge::GenericEmitterPhase phase, const ge::action::ResolveTargetLaunch& a) {
    if (a.method >= FA_TRANSIENT_METHODS) return fa_refuse(FlyerAimBlock::ActionContractMismatch);
    // The launch is solved with the method's default speed, whereas the queued shot takes its
    // speed from flyer_shot_speed.
    const auto speed = static_cast<std::int16_t>(math::SHOT_METHOD_ROWS[a.method].default_speed);
    const math::BallisticLaunch solved =
        aim_entity_answers::solve_target_launch(flyer, source_token_, a, static_cast<std::int16_t>(a.launch_word), speed);
    if (solved.outcome != math::BALLISTIC_SOLVED) {
      // The refusal's detail word carries the first direction word of the failed solution.
      return fa_refuse(FlyerAimBlock::ShotMath, static_cast<std::uint32_t>(solved.direction[0]));
    }
    // Kept for the AppendShot answer, which needs the solved direction; a failed solution never
    // gets this far.
    launch_ = solved;
    return aim_entity_answers::target_launch_receipt(phase, solved);
  }

  Answer answer(entity::Entity& flyer, ge::GenericEmitterPhase phase, const ge::action::AppendShot& a) {
    FlyerAimRuntime* r = flyer.flyer_body->aim ? &*flyer.flyer_body->aim : nullptr;
    if (r == nullptr) return fa_refuse(FlyerAimBlock::RuntimeUnavailable);
    // Only the flyer's own targeted shot of its method, from a solved launch.
    if (a.source_id != id_ || a.selector > 1 || a.method != r->method || a.method >= FA_TRANSIENT_METHODS ||
        !a.launch || !launch_) {
      return fa_refuse(FlyerAimBlock::ActionContractMismatch);
    }
    shot_request::GenericEmitterAppendRequest shot;
    shot.kind = 0;
    shot.speed = flyer_shot_speed(*r);
    shot.source_id = id_;
    shot.owner_id = id_;
    shot.method = a.method;
    // The direction comes from the launch solved in this frame, not from the action, so
    // ResolveTargetLaunch must have been answered first.
    shot.direction = launch_->direction;
    shot.time_offset = a.emission_offset;
    // The selector, already limited to 0 or 1, becomes the muzzle.
    shot.muzzle = static_cast<std::uint16_t>(a.selector);
    // The shot only waits in the runtime here; the tick reports it by comparing queue sizes.
    r->shot_queue.push_back(pack_flyer_shot(shot));
    return receipt(phase, ge::receipt::Append{0});
  }

  Answer answer(entity::Entity& flyer, ge::GenericEmitterPhase phase, const ge::action::CommitSelector& a) {
    FlyerAimRuntime& r = *flyer.flyer_body->aim;
    // Compare, then set: if the selector isn't the one the machine started from, it stays as it is
    // and the commit is refused.
    if (r.selector != a.old_selector) return fa_refuse(FlyerAimBlock::TaskLeaseMismatch);
    r.selector = a.new_selector;
    return receipt(phase, ge::receipt::Commit{});
  }

  Answer answer(entity::Entity& flyer, ge::GenericEmitterPhase phase, const ge::action::PlaySound& a) {
    const FlyerAimRuntime& r = *flyer.flyer_body->aim;
    const std::uint64_t at = flyer.position_raw();
    // The sound is queued only if its id, the source's position and the gain of 0x10000 (1.0 in
    // 16.16) are the expected ones and there are effects to play it. Just the low 48 bits of the
    // raw position are compared. Anything else is dropped in silence and still answered as done,
    // so a sound can't make the frame fail.
    if (a.sound_id == r.sound && a.source_found && aim_entity_answers::packed(a.position) == (at & 0xFFFF'FFFF'FFFFULL) &&
        a.gain_16_16 == 0x10000 && fx_ != nullptr) {
      fx_->queue_networked_positional_sound_raw_at_rate(static_cast<std::uint16_t>(a.sound_id), at, 0x10000);
    }
    return receipt(phase, ge::receipt::Commit{});
  }

  // Takes the action types without an overload of their own; the exact overloads win over the
  // template, and std::visit needs a match for every alternative.
  template <class Other>
  Answer answer(entity::Entity&, ge::GenericEmitterPhase, const Other&) {
    return fa_refuse(FlyerAimBlock::ActionContractMismatch);
  }

  // The host holds references to the caller's store and generator, so it must not outlive the
  // frame it is built for.
  entity::EntityManager& store_;
  // May be null; then no sound is queued.
  world_fx::WorldFx* fx_;
  std::uint32_t id_;
  std::uint32_t target_;
  std::uint64_t source_token_;
  std::uint64_t target_token_;
  qel_formats::world_random::WorldRandom& random_;
  // Empty until a launch is solved, and new with each frame's host, so no direction carries over
  // to a later frame.
  std::optional<math::BallisticLaunch> launch_;
};

// What the frame decided before the tick resolves it.
struct FlyerAimFrameEnd {
  std::optional<Resolution> decided;  // none: the machine's plain completion
  // Has a meaning only when decided is TaggedInvalidTarget; the tick copies it in any case.
  FlyerAimInvalidTarget invalid = FlyerAimInvalidTarget::Missing;
  std::int32_t emitter_result = 0;
};

std::expected<FlyerAimFrameEnd, FlyerAimRefusal> run_flyer_aim_frame(
    entity::EntityManager& store, world_fx::WorldFx* effects, std::uint32_t id, const AimAndFireTaskState& task,
    std::uint32_t elapsed_micros, std::uint64_t s1, std::uint64_t s2, actor_task_owner::ActorTaskId task_id,
    bool lifetime_over, qel_formats::world_random::WorldRandom& random) {
  const std::uint32_t target_id = task.private_state.mover_prefix.tracked_entity_handle;
  // 1. to 3. The target: unreadable blocks; gone, dying or stateless lets go.
  const entity::Entity* target = fa_live(store, target_id);
  if (target != nullptr) {
    const auto word = target->state_flags;
    // The dying bit must be known, and a value of 0 counts as stateless only if all 32 bits are
    // known. With mask 0xFFFF, value 0 is refused, value 0x4000 is dying and value 1 is a usable
    // target.
    if ((word.known_mask & FA_DYING_BIT) == 0 || (word.value == 0 && word.known_mask != 0xFFFFFFFFu)) {
      return fa_refuse(FlyerAimBlock::TargetStateUnresolved);
    }
  }
  // The values the tick passes always differ, as fa_next_sequence never returns its input.
  if (s1 == s2) return fa_refuse(FlyerAimBlock::MachineStart);
  FlyerAimFrameEnd end;
  if (target == nullptr || (target->state_flags.value & FA_DYING_BIT) != 0 || target->state_flags.value == 0) {
    end.decided = Resolution::TaggedInvalidTarget;
    end.invalid = target == nullptr                                     ? FlyerAimInvalidTarget::Missing
                  : (target->state_flags.value & FA_DYING_BIT) != 0 ? FlyerAimInvalidTarget::Dying
                                                                      : FlyerAimInvalidTarget::ZeroStateFlags;
    return end;
  }
  // 4. A task with its own aim sound waits for it.
  if (task.private_state.optional_sound_id_raw != 0 &&
      task.private_state.sound_period_us_raw >= aft::AIM_AND_FIRE_MIN_SOUND_PERIOD_US) {
    // Deciding Continue here skips the machine and also the lifetime choice in the tick, so such a
    // task reports Continue even past 5000 ms.
    end.decided = Resolution::Continue;
    return end;
  }
  const entity::Entity& flyer = *store.find_entity(id);
  const FlyerAimRuntime& r = *flyer.flyer_body->aim;
  // The record is read from the runtime's copy, not the type's metadata, because the craft's copy
  // may hold its own values.
  const FlyerEmitterFields d = FlyerEmitterFields::of(ProjectileEmitterDescriptor{r.descriptor});
  const std::uint64_t source_token = fa_token(s1, id, FA_SOURCE_TAG, FA_SOURCE_OFFSET);
  const std::uint64_t target_token = fa_token(s2, target_id, FA_TARGET_TAG, FA_TARGET_OFFSET);
  ge::GenericEmitterRequest request;
  request.method = r.method;
  request.selector = r.selector;
  request.shot_sound = r.sound;
  request.cadence_counter = static_cast<std::int32_t>(r.cadence);
  request.source_id = id;
  request.target_id = target_id;
  // For type 39 these come out as period 2000000, spread 256, threshold 4000, launch word 512 and
  // gate 2560. The threshold and launch word are taken as signed, so a stored 0xFFFF would mean
  // -1.
  request.cadence_period = d.a;
  request.spread = d.w8;
  request.aim_threshold = static_cast<std::int16_t>(d.w10);
  request.launch_word = static_cast<std::int16_t>(d.w12);
  request.axis_gate = d.w14;
  request.auxiliary = d.b23 != 0;
  request.elapsed = elapsed_micros;
  // The source and target tokens serve twice: as the machine's two transaction ids here and as the
  // entity identities the host answers with. Both places must get the same pair. The elapsed time
  // is the one already aged by this visit.
  const aft::AimAndFireEmitterSetup setup{
      .child_request = request,
      .lease = {id, {ActorTaskSlot::Tertiary, task_id}},
      .committed_prefix = {task.elapsed_ms, lifetime_over ? task_callback::ActorTaskLifetimeStatus::OwnerTransitionDue
                                                          : task_callback::ActorTaskLifetimeStatus::WithinLifetime},
      .optional_sound = {},
      .transaction_id = source_token,
      .child_transaction_id = target_token,
  };
  auto machine = aft::AimAndFireEmitterMachine::build(setup);
  // The detail word is the index of the build error's alternative, not a message or a code from
  // within it.
  if (!machine) return fa_refuse(FlyerAimBlock::MachineStart, static_cast<std::uint32_t>(machine.error().index()));
  FlyerAimHost host(store, effects, id, target_id, source_token, target_token, random);
  // 5. and 6. Poll, answer, resume, until the machine completes.
  const auto driven = loop::drive_aim_machine(*machine, setup, host);
  if (!driven) {
    // An error is either the host's own refusal, passed on unchanged with its detail, or a stop of
    // the loop, mapped to a block below.
    if (const auto* refused = std::get_if<FlyerAimRefusal>(&driven.error())) return std::unexpected(*refused);
    switch (std::get<loop::AimMachineStop>(driven.error())) {
      case loop::AimMachineStop::Blocked: return fa_refuse(FlyerAimBlock::MachineBlocked);
      case loop::AimMachineStop::LeaseMismatch:
      case loop::AimMachineStop::TransactionMismatch: return fa_refuse(FlyerAimBlock::TaskLeaseMismatch);
      case loop::AimMachineStop::NotAnAction:
      case loop::AimMachineStop::ResumeRefused:
      case loop::AimMachineStop::OutOfRounds: break;
    }
    return fa_refuse(FlyerAimBlock::MachineProtocol);
  }
  // Only an uncompleted run is decided here; a completed one leaves decided empty so that the tick
  // can weigh the lifetime.
  if (!driven->completed) {
    end.decided = Resolution::ReturnGenericEmitterResult;
    end.emitter_result = driven->code;
  }
  return end;
}

}  // namespace

std::expected<void, FlyerAimBlock> authenticate_intro2_flyer_aim_owner(const entity::Entity& e, bool in_callback,
                                                                      FlyerPursuingGraphCheck pursuing_graph) {
  const FlyerBody* body = e.flyer_body ? &*e.flyer_body : nullptr;
  // The graph check is told to skip the identity because it was tested just before; the order of
  // these conditions keeps that true.
  if (e.live == 0 || !flyer_identity_authenticates(e, body) || !fa_aiming_type(e.entity_type) ||
      !pursuing_graph(e, body, FlyerIdentity::Unchecked)) {
    return std::unexpected(FlyerAimBlock::GraphMismatch);
  }
  if (!loop::tertiary_aim_visitable(e, in_callback)) return std::unexpected(FlyerAimBlock::VisitUnavailable);
  return {};
}

std::expected<FlyerAimTickOutcome, FlyerAimRefusal> tick_intro2_flyer_aim(
    bool detailed_sound_off, entity::EntityManager& store, world_fx::WorldFx* effects, std::uint32_t id,
    std::uint32_t elapsed_micros, qel_formats::world_random::WorldRandom& random,
    FlyerPursuingGraphCheck pursuing_graph) {
  // 1. The flyer, as it was born.
  entity::Entity* e = store.find_entity(id);
  if (e == nullptr || !e->flyer_body || !flyer_identity_authenticates(*e, &*e->flyer_body)) {
    return fa_refuse(FlyerAimBlock::GraphMismatch);
  }
  // A flyer with a native birth must still hold the store's current lease for this id, so a record
  // left from an earlier allocation doesn't pass. Other births have no lease to compare.
  if (const auto* native = std::get_if<NativeFlyerBirth>(&e->flyer_body->birth.provenance)) {
    if (native->allocation_lease != store.actor_lease(id) || native->allocation_entity_id != id) {
      return fa_refuse(FlyerAimBlock::GraphMismatch);
    }
  }
  // The flag is expected clear, since the visit opens only further down; the host later expects it
  // set.
  if (auto owned = authenticate_intro2_flyer_aim_owner(*e, false, pursuing_graph); !owned) return fa_refuse(owned.error());
  const auto task_id = e->actor_tasks.task_in_slot(ActorTaskSlot::Tertiary);
  const auto* wrapper = task_id ? e->actor_tasks.wrappers().find(*task_id) : nullptr;
  if (wrapper == nullptr || !wrapper->flags.alive || wrapper->flags.in_callback || !wrapper->state) {
    return fa_refuse(FlyerAimBlock::VisitUnavailable);
  }
  if (wrapper->state->family() != ActorTaskRuntimeFamily::AimAndFire) {
    qel_core::fatal_stop("internal error: entered unreachable code: authenticated flyer Tertiary is AimAndFire");
  }
  FlyerAimTickOutcome outcome;
  // 2. Without its detailed simulation the flyer only ages its aim.
  if (!detailed_sound_off) {
    // The emitter record is the type's own (the craft's copy differs only in its choices).
    if (e->entity_type >= store.type_metadata.size()) return fa_refuse(FlyerAimBlock::DescriptorMismatch);
    const entity::EntityTypeRuntimeMetadata* metadata = &std::as_const(store.type_metadata)[e->entity_type];
    if (auto ready = ensure_intro2_flyer_aim_runtime(*e, *e->flyer_body, *metadata); !ready) {
      return fa_refuse(ready.error());
    }
    if (!e->flyer_body->aim) return fa_refuse(FlyerAimBlock::RuntimeUnavailable);
    // A runtime made just now returned from the ensure call before its shape check, so this is the
    // first one it gets.
    if (!is_exact_runtime_shape(*e->flyer_body->aim)) return fa_refuse(FlyerAimBlock::RuntimeContractMismatch);
  }
  // The sequence gives the frame its two transaction values.
  std::uint64_t s1 = 0;
  std::uint64_t s2 = 0;
  std::size_t queued_before = 0;
  if (!detailed_sound_off) {
    FlyerAimRuntime& r = *e->flyer_body->aim;
    // A stored 0 is read as 1. From 1 the frame takes 1 and 2 and stores 3. The store happens
    // before the visit, so a frame that is refused later has still used up its pair.
    s1 = r.sequence == 0 ? 1 : r.sequence;
    s2 = fa_next_sequence(s1);
    r.sequence = fa_next_sequence(s2);
    queued_before = r.shot_queue.size();
  }
  // Ages the task and opens its visit; past this point the visit has to be finished before the
  // tick returns a frame's result.
  const auto visited = loop::begin_aim_visit(*e, *task_id, elapsed_micros);
  if (!visited) return fa_refuse(FlyerAimBlock::VisitUnavailable);
  if (!*visited) {
    qel_core::fatal_stop("internal error: entered unreachable code: authenticated flyer Tertiary is AimAndFire");
  }
  // A copy, so the frame works from the task as it stood right after ageing.
  const AimAndFireTaskState task = **visited;
  outcome.elapsed_ms = task.elapsed_ms;
  // Strictly greater: 5000 ms is still within the lifetime, 5001 is over.
  const bool lifetime_over = task.elapsed_ms > FA_LIFETIME_MS;
  std::expected<FlyerAimFrameEnd, FlyerAimRefusal> frame = FlyerAimFrameEnd{};
  if (!detailed_sound_off) {
    // A fatal stop inside is raised again once the task's visit is finished.
    frame = loop::run_inside_aim_visit(store, id, *task_id, [&] {
      return run_flyer_aim_frame(store, effects, id, task, elapsed_micros, s1, s2, *task_id, lifetime_over, random);
    });
  }
  // Looked up again, because the frame has run since the pointer was taken and the flyer may be
  // gone.
  e = store.find_entity(id);
  if (e == nullptr || !e->actor_tasks.finish_exact_visit(*task_id)) {
    return fa_refuse(FlyerAimBlock::CallbackWrapperDidNotSurvive);
  }
  // Tested only after the visit is finished, so a refused frame doesn't leave the task marked as
  // in its callback. A visit that can't be finished hides the frame's own refusal.
  if (!frame) return std::unexpected(frame.error());
  // What the frame decided wins over the lifetime: a lost target is reported as such even when the
  // time is up as well.
  if (frame->decided) {
    outcome.resolution = *frame->decided;
    outcome.invalid_target = frame->invalid;
    outcome.emitter_result = frame->emitter_result;
  } else {
    outcome.resolution = lifetime_over ? Resolution::LifetimeExpired : Resolution::Continue;
  }
  if (!detailed_sound_off && e->flyer_body && e->flyer_body->aim) {
    const std::size_t after = e->flyer_body->aim->shot_queue.size();
    // A queue that shrank counts as 0 added instead of wrapping to a huge number.
    outcome.queued_shots_added = after > queued_before ? static_cast<std::uint32_t>(after - queued_before) : 0;
  }
  return outcome;
}

}  // namespace qel_game::intro2_flyers
