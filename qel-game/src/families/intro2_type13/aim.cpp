/*
 * Runs one frame of the aim-and-fire task that a pursuing flyer holds in its tertiary slot. The
 * tick authenticates the actor, opens a visit on the task, runs the aim frame inside it and closes
 * the visit before it reports a result. The aim frame first judges the target, then drives an
 * emitter machine whose questions `Type13AimHost` answers from the entity store. Cadence,
 * transaction numbers and requested shots live in the actor's aim runtime and carry over between
 * ticks. Refusals travel as small numeric codes up to the `blocked` outcome.
 */
#include "qel_game/families/intro2_type13/aim.hpp"

#include <bit>
#include <optional>
#include <string>

#include "qel_core/fatal.hpp"
#include "qel_game/families/common/aim_and_fire_transaction.hpp"
#include "qel_game/families/common/aim_entity_answers.hpp"
#include "qel_game/families/common/aim_machine_loop.hpp"
#include "qel_game/families/common/intro2_flyer_aim.hpp"
#include "qel_game/families/common/ordinary_type47_shot_math.hpp"
#include "qel_game/families/intro2_type13/graphs.hpp"
#include "qel_game/families/intro2_type13/live.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::intro2_type13 {

namespace {

namespace aft = aim_and_fire_transaction;
namespace loop = aim_machine_loop;
namespace ge = generic_projectile_emitter;
namespace math = ordinary_type47_shot_math;
using actor_task_dispatcher::ActorTaskRuntime;
using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;
using Resolution = Type13AimTickOutcome::Resolution;

constexpr std::uint32_t AIM_DYING_BIT = 0x4000;
constexpr std::uint32_t SHOT_METHOD = 10;
constexpr std::uint16_t SHOT_SPEED = 2400;
constexpr std::uint32_t CADENCE_INTERVAL = 600000;
constexpr std::uint32_t FIRE_SOUND = 75;
// One in 16.16 fixed point; the sound action must carry exactly this gain.
constexpr std::uint32_t FULL_RATE = 0x10000;
// The handles' constants: each transaction value is turned into a handle no
// entity id can equal.
constexpr std::uint64_t SOURCE_TAG = 0x13A1'50C3'0000'0013ULL;
// Source and target use different tags, so the same transaction value gives two different rotated
// and tagged words.
constexpr std::uint64_t TARGET_TAG = 0x7A13'E7F1'0000'0031ULL;
constexpr std::uint64_t HANDLE_ADDEND = 0x0000'0001'0000'0101ULL;
constexpr std::uint64_t RESERVED_COUNTER = 0x13;

// The counter's next nonzero value.
std::uint64_t next_nonzero(std::uint64_t& counter) {
  // Zero is never handed out. A counter of 0 yields 1 and stores 2, and the largest 64-bit value
  // is followed by 1. The counter is changed in place, so two calls in a row give two different
  // numbers.
  if (counter == 0) counter = 1;
  const std::uint64_t value = counter;
  counter = counter + 1 == 0 ? 1 : counter + 1;
  return value;
}

// Mixes a transaction number into a handle that is neither zero nor equal to the one id passed as
// `guarded`. For example, value 1 rotates to 0x20000, and with `SOURCE_TAG` gives
// 0x13A150C300020013. The last fallback is the complement of the id widened to 64 bits: its upper
// half is all ones, so it can be neither zero nor a 32-bit id.
std::uint64_t handle_of(std::uint64_t value, std::uint32_t guarded, std::uint64_t tag) {
  std::uint64_t h = std::rotl(value, 17) ^ tag;
  if (h == guarded || value == RESERVED_COUNTER) h += HANDLE_ADDEND;
  if (h == 0 || h == guarded) h = ~std::uint64_t{guarded};
  return h;
}

using aim_entity_answers::lookup;
using aim_entity_answers::packed;
using aim_entity_answers::raw_position;

// Scans the whole store and skips an entry whose id matches but whose `live` is not 1, so a
// leftover entry does not hide a live one further on. Returns null when none is found.
const entity::Entity* live_entity(const entity::EntityManager& store, std::uint32_t id) {
  for (const entity::Entity& e : store.entities()) {
    if (e.id == id && e.live == 1) return &e;
  }
  return nullptr;
}

// The code becomes the tick's `blocked` code unchanged. 15 is the general refusal, used for an
// action that does not fit this gunner.
struct AimRefusal {
  std::uint8_t code = 15;
};

// Answers the machine's questions for one gunner's aim frame.
class Type13AimHost {
 public:
  // Keeps references to the store, the random source and the faults, so it must not outlive them.
  // `run_aim_frame` builds one for each frame.
  Type13AimHost(entity::EntityManager& store, world_fx::WorldFx* effects, std::uint32_t id, std::uint64_t source,
                std::uint64_t target_handle, qel_formats::world_random::WorldRandom& random,
                const Type13AimFaults& faults)
      : store_(store),
        fx_(effects),
        id_(id),
        source_(source),
        target_handle_(target_handle),
        random_(random),
        faults_(faults) {}

  std::expected<ge::GenericEmitterReceipt, AimRefusal> answer(const ge::GenericEmitterAction& a) {
    // The gunner is looked up and authenticated again for every question, so one that vanishes or
    // changes halfway through a frame stops the machine at its next question.
    entity::Entity* gunner = store_.find_entity(id_);
    if (gunner == nullptr) return std::unexpected(AimRefusal{2});
    // Dropping the runtime here exercises the code 7 checks in the counter and shot answers.
    if (faults_.runtime_taken && gunner->intro2_type13) gunner->intro2_type13->aim.reset();
    if (const std::uint8_t held = authenticate_intro2_type13_aim_owner(*gunner, true); held != AIM_RAN) {
      return std::unexpected(AimRefusal{held});
    }
    const auto* t = gunner->actor_tasks.state_in_slot(ActorTaskSlot::Tertiary);
    const auto* aim = t != nullptr ? t->get_if<ActorTaskRuntimeFamily::AimAndFire>() : nullptr;
    if (aim == nullptr) {
      // The state is taken out while the visit runs: the target is the context's.
      const auto target = context_target(*gunner);
      if (!target) return std::unexpected(AimRefusal{3});
      target_ = *target;
    } else {
      // `target_` is set before the dispatch below, since the lookup answer compares the asked id
      // with it.
      target_ = aim->private_state.mover_prefix.tracked_entity_handle;
    }
    // The action's type picks the overload, and types without one of their own fall to the
    // template that refuses.
    auto answered = std::visit([&](const auto& input) { return answer(*gunner, a.phase, input); }, a.input);
    // An answer to another question than the one asked.
    if (answered && faults_.answer_refused) {
      // The phase put in always differs from the one asked: a source lookup is answered as a
      // sound, and anything else as a source lookup.
      answered->phase = a.phase == ge::GenericEmitterPhase::LookupEntrySource ? ge::GenericEmitterPhase::PlaySound
                                                                             : ge::GenericEmitterPhase::LookupEntrySource;
    }
    return answered;
  }

 private:
  using Answer = std::expected<ge::GenericEmitterReceipt, AimRefusal>;
  static Answer receipt(ge::GenericEmitterPhase phase, auto body) { return ge::GenericEmitterReceipt{phase, body}; }
  static Answer refused(std::uint8_t code = 15) { return std::unexpected(AimRefusal{code}); }

  Answer answer(entity::Entity& gunner, ge::GenericEmitterPhase phase, const ge::action::LookupEntity& a) {
    // Flipping all bits guarantees an id other than the one in the action.
    const std::uint32_t asked = faults_.stray_question ? ~a.handle : a.handle;
    if (asked == id_) return receipt(phase, lookup(gunner, source_));
    if (asked != target_) return refused();
    const entity::Entity* t = live_entity(store_, target_);
    // A missing target is an empty lookup and not a refusal, so the machine itself goes on from
    // there.
    if (t == nullptr) return receipt(phase, ge::receipt::Lookup{});
    return receipt(phase, lookup(*t, target_handle_));
  }

  // Recomputes the machine's sum before storing it, so the counter changes only when old value,
  // operand and new value all agree. Nothing is written until each check has passed.
  Answer answer(entity::Entity& gunner, ge::GenericEmitterPhase phase, const ge::action::CommitCounter& a) {
    if (!gunner.intro2_type13 || !gunner.intro2_type13->aim) return refused(7);
    Type13AimRuntime& r = *gunner.intro2_type13->aim;
    if (phase == ge::GenericEmitterPhase::CommitInitialCadence) {
      // A negative counter starts again from 0 before the operand is taken off. Old 50,000 with
      // operand 16,667 gives 33,333; old -200 gives -16,667. Subtracting as unsigned avoids signed
      // overflow.
      const auto after = static_cast<std::int32_t>(static_cast<std::uint32_t>(std::max(a.old_value, 0)) -
                                                   static_cast<std::uint32_t>(a.operand));
      if (a.new_value != after) return refused(8);
    } else if (phase == ge::GenericEmitterPhase::CommitTargetCadence) {
      // The interval is added to what is left, so an overshoot shortens the next wait: -16,667
      // becomes 583,333.
      const auto after =
          static_cast<std::int32_t>(static_cast<std::uint32_t>(a.old_value) + CADENCE_INTERVAL);
      if (static_cast<std::uint32_t>(a.operand) != CADENCE_INTERVAL || a.new_value != after) return refused(8);
    } else {
      return refused();
    }
    // The runtime must still hold the value the machine started from; otherwise the commit would
    // overwrite another change.
    if (r.cadence != a.old_value) return refused(8);
    r.cadence = a.new_value;
    return receipt(phase, ge::receipt::Commit{});
  }

  Answer answer(entity::Entity&, ge::GenericEmitterPhase phase, const ge::action::Draw&) {
    // Takes bits 16 to 31 of the next random number, so 0xABCD1234 gives 0xABCD. The source
    // belongs to the caller, and each draw moves its sequence on.
    return receipt(phase, ge::receipt::Draw{static_cast<std::uint16_t>(random_.next() >> 16)});
  }

  Answer answer(entity::Entity& gunner, ge::GenericEmitterPhase phase, const ge::action::RefreshSource& a) {
    // Both the id and this tick's source handle must match, so an action carrying a handle from
    // another transaction is refused.
    if (a.handle != id_ || a.allocation_identity != source_) return refused();
    return receipt(phase, aim_entity_answers::refreshed_source(gunner, source_));
  }

  Answer answer(entity::Entity& gunner, ge::GenericEmitterPhase phase, const ge::action::EvaluateTarget& a) {
    // Aiming is measured against the body basis, so an actor that has none yet gets code 9.
    if (!gunner.body_basis) return refused(9);
    return aim_entity_answers::evaluate_target(gunner, *gunner.body_basis, phase, a.target);
  }

  Answer answer(entity::Entity& gunner, ge::GenericEmitterPhase phase, const ge::action::ResolveTargetLaunch& a) {
    // Type-13 shots always fly at their row's 2,400.
    if (a.method != SHOT_METHOD || a.launch_word != 0) return refused();
    const math::BallisticLaunch solved = aim_entity_answers::solve_target_launch(
        gunner, source_, a, 0, static_cast<std::int16_t>(SHOT_SPEED));
    if (solved.outcome != math::BALLISTIC_SOLVED) return refused(14);
    // Kept for `AppendShot`, which takes its direction from here. A failed solution returns before
    // this line and leaves the earlier one in place.
    launch_ = solved;
    return aim_entity_answers::target_launch_receipt(phase, solved);
  }

  Answer answer(entity::Entity& gunner, ge::GenericEmitterPhase phase, const ge::action::AppendShot& a) {
    // A shot needs a launch in the action and one solved earlier in this frame. `launch_` is not
    // cleared afterwards, so one solution can serve several shots.
    if (a.source_id != id_ || a.method != SHOT_METHOD || a.selector != 0 || !a.launch || !launch_) return refused();
    if (!gunner.intro2_type13 || !gunner.intro2_type13->aim) return refused(7);
    shot_request::GenericEmitterAppendRequest shot;
    shot.kind = 0;
    shot.speed = SHOT_SPEED;
    shot.source_id = id_;
    shot.owner_id = id_;
    shot.method = SHOT_METHOD;
    shot.direction = launch_->direction;
    shot.time_offset = a.emission_offset;
    shot.muzzle = 0;
    // The shot is only queued on the runtime; no projectile is created here. The tick finds the
    // number of new shots from the growth of this list.
    gunner.intro2_type13->aim->shot_requests.push_back(shot);
    return receipt(phase, ge::receipt::Append{0});
  }

  Answer answer(entity::Entity& gunner, ge::GenericEmitterPhase phase, const ge::action::PlaySound& a) {
    // Only the low 48 bits of the raw position take part, both in the comparison and in the queued
    // sound.
    const std::uint64_t at = gunner.position_raw() & 0xFFFF'FFFF'FFFFULL;
    if (a.sound_id != FIRE_SOUND || !a.source_found || packed(a.position) != at || a.gain_16_16 != FULL_RATE) {
      return refused();
    }
    // Without a world the sound is skipped but the receipt is the same, so the machine takes the
    // same path.
    if (fx_ != nullptr) fx_->queue_networked_positional_sound_raw_at_rate(FIRE_SOUND, at, FULL_RATE);
    return receipt(phase, ge::receipt::Commit{});
  }

  // Lets `std::visit` compile for every action type. Overloads that name their action type win
  // over this template, so it catches only the remaining ones.
  template <class Other>
  Answer answer(entity::Entity&, ge::GenericEmitterPhase, const Other&) {
    return refused();
  }

  entity::EntityManager& store_;
  world_fx::WorldFx* fx_;
  std::uint32_t id_;
  std::uint64_t source_;
  std::uint64_t target_handle_;
  // The id of the tracked target, refreshed at the start of each public `answer`.
  std::uint32_t target_ = 0;
  qel_formats::world_random::WorldRandom& random_;
  const Type13AimFaults& faults_;
  std::optional<math::BallisticLaunch> launch_;
};

// An empty `decided` leaves the choice between going on and expiring to the tick. `invalid` has
// meaning only when `decided` is `TaggedInvalidTarget`.
struct AimFrameEnd {
  std::optional<Resolution> decided;
  Type13AimInvalidTarget invalid = Type13AimInvalidTarget::Missing;
};

// Returns how the frame ended, or a refusal code. The target is judged before the machine is
// built, so a missing or dying target ends the frame with no random draw, no cadence change and no
// shot.
std::expected<AimFrameEnd, std::uint8_t> run_aim_frame(entity::EntityManager& store, world_fx::WorldFx* effects,
                                                       std::uint32_t id, const AimAndFireTaskState& task,
                                                       std::uint32_t elapsed_micros, std::uint64_t parent,
                                                       std::uint64_t child, actor_task_owner::ActorTaskId task_id,
                                                       bool lifetime_due, qel_formats::world_random::WorldRandom& random,
                                                       const Type13AimFaults& faults) {
  const std::uint32_t target_id = task.private_state.mover_prefix.tracked_entity_handle;
  AimFrameEnd end;
  const entity::Entity* target = live_entity(store, target_id);
  if (target == nullptr) {
    end.decided = Resolution::TaggedInvalidTarget;
    end.invalid = Type13AimInvalidTarget::Missing;
    return end;
  }
  const auto word = target->state_flags;
  // An unknown dying bit is refused with code 5, because neither answer could be justified.
  if ((word.known_mask & AIM_DYING_BIT) == 0) return std::unexpected(std::uint8_t{5});
  if ((word.value & AIM_DYING_BIT) != 0) {
    end.decided = Resolution::TaggedInvalidTarget;
    end.invalid = Type13AimInvalidTarget::Dying;
    return end;
  }
  if (word.value == 0) {
    // A zero word counts as zero only if all 32 bits are known. A nonzero word may have unknown
    // bits, as long as the dying bit is known.
    if (word.known_mask != 0xFFFFFFFFu) return std::unexpected(std::uint8_t{5});
    end.decided = Resolution::TaggedInvalidTarget;
    end.invalid = Type13AimInvalidTarget::ZeroStateFlags;
    return end;
  }
  // Neither dereference is checked here: the tick must have found the entity and created its aim
  // runtime before it calls.
  const entity::Entity& gunner = *store.find_entity(id);
  const Type13AimRuntime& r = *gunner.intro2_type13->aim;
  // Each handle is kept apart from the id it stands beside: the source from the gunner's id, the
  // target from the target's.
  const std::uint64_t source_handle = handle_of(parent, id, SOURCE_TAG);
  const std::uint64_t target_handle = handle_of(child, target_id, TARGET_TAG);
  const ecs::ProjectileEmitterDescriptor d = type13_emitter();
  ge::GenericEmitterRequest request;
  request.method = SHOT_METHOD;
  request.selector = 0;
  request.shot_sound = FIRE_SOUND;
  request.cadence_counter = r.cadence;
  request.source_id = id;
  request.target_id = target_id;
  request.cadence_period = d.words[1];
  // Words 2 and 3 each pack two 16-bit fields, low half first. A word of 0x00200010 would give
  // spread 0x10 and threshold 0x20. The threshold and the launch word are signed.
  request.spread = static_cast<std::uint16_t>(d.words[2]);
  request.aim_threshold = static_cast<std::int16_t>(d.words[2] >> 16);
  request.launch_word = static_cast<std::int16_t>(d.words[3]);
  request.axis_gate = static_cast<std::uint16_t>(d.words[3] >> 16);
  request.auxiliary = false;
  request.elapsed = elapsed_micros;
  // The lease names the entity, the slot and the task id, which ties the machine to this one task.
  // The prefix carries the elapsed time the visit has already counted, so the machine is told of
  // it and of a lifetime that has run out.
  const aft::AimAndFireEmitterSetup setup{
      .child_request = request,
      .lease = {id, {ActorTaskSlot::Tertiary, task_id}},
      .committed_prefix = {task.elapsed_ms, lifetime_due ? task_callback::ActorTaskLifetimeStatus::OwnerTransitionDue
                                                         : task_callback::ActorTaskLifetimeStatus::WithinLifetime},
      .optional_sound = {},
      .transaction_id = parent,
      .child_transaction_id = child,
  };
  auto machine = aft::AimAndFireEmitterMachine::build(setup);
  if (!machine) return std::unexpected(std::uint8_t{15});
  Type13AimHost host(store, effects, id, source_handle, target_handle, random, faults);
  aft::AimAndFireEmitterSetup checked = setup;
  // Changes only the copy given to the loop; the machine was built with the true owner, so the two
  // leases disagree.
  if (faults.foreign_lease) checked.lease.owner_entity_id = id + 1;
  const auto driven = loop::drive_aim_machine(*machine, checked, host);
  if (!driven) {
    // The host's own code passes through as it is. Of the machine's stops, a lease mismatch gives
    // 10, a refused resume 12 and the others 15.
    if (const auto* refused = std::get_if<AimRefusal>(&driven.error())) return std::unexpected(refused->code);
    switch (std::get<loop::AimMachineStop>(driven.error())) {
      case loop::AimMachineStop::LeaseMismatch: return std::unexpected(std::uint8_t{10});
      case loop::AimMachineStop::ResumeRefused: return std::unexpected(std::uint8_t{12});
      case loop::AimMachineStop::Blocked:
      case loop::AimMachineStop::NotAnAction:
      case loop::AimMachineStop::TransactionMismatch:
      case loop::AimMachineStop::OutOfRounds: break;
    }
    return std::unexpected(std::uint8_t{15});
  }
  // A completed run leaves `decided` empty, so the tick goes by the task's lifetime.
  if (!driven->completed) end.decided = Resolution::ReturnGenericEmitterResult;
  return end;
}

// The pursuing graph with its aim task taken out for the visit.
bool pursuing_in_callback(const entity::Entity& e) {
  // Used in place of `pursuing_graph_holds` during a visit, when the task's state is out of its
  // slot.
  const auto target = context_target(e);
  const auto style = active_style(e);
  return target && style == PURSUING_STYLE && loop::tertiary_aim_visitable(e, true);
}

}  // namespace

// Returns `AIM_RAN` when the actor may aim, 3 when the family or its graph does not match, and 4
// when only the tertiary task is not open to a visit. `in_callback` must be true between the start
// and the finish of a visit.
std::uint8_t authenticate_intro2_type13_aim_owner(const entity::Entity& e, bool in_callback) {
  if (!authenticate_intro2_type13(e)) return 3;
  if (in_callback ? !pursuing_in_callback(e) : !pursuing_graph_holds(e)) return 3;
  return loop::tertiary_aim_visitable(e, in_callback) ? AIM_RAN : 4;
}

// Checks the parts of the runtime that must stay constant. The cadence, the transaction counter
// and the queued shots change from tick to tick and are left out.
bool is_exact_runtime_shape(const Type13AimRuntime& r) {
  const bool slots_empty = !r.optional_slots[0] && !r.optional_slots[1] && !r.optional_slots[2];
  return ecs::ProjectileEmitterDescriptor{r.descriptor} == type13_emitter() && slots_empty && r.method == SHOT_METHOD &&
         r.fire_sound == FIRE_SOUND && r.reserved == std::array<std::uint32_t, 3>{};
}

// Mode 0 aims; any other mode only advances the task and reports its lifetime. Once the visit has
// begun, each path reaches the finish step before it returns, a refused aim frame included.
Type13AimTickOutcome tick_intro2_type13_aim(std::uint8_t mode, entity::EntityManager& store, world_fx::WorldFx* effects,
                                            std::uint32_t id, std::uint32_t elapsed_micros,
                                            const ecs::EntityTypeRuntimeMetadata* metadata,
                                            qel_formats::world_random::WorldRandom& random,
                                            const Type13AimFaults& faults) {
  entity::Entity* e = store.find_entity(id);
  if (e == nullptr) return Type13AimTickOutcome::blocked(2);
  if (const std::uint8_t owned = authenticate_intro2_type13_aim_owner(*e, false); owned != AIM_RAN) {
    return Type13AimTickOutcome::blocked(owned);
  }
  const bool aiming = mode == 0;
  // The runtime is made on the first aiming tick. Metadata is read only then, so later ticks
  // accept a null pointer.
  if (aiming && !e->intro2_type13->aim) {
    const auto* descriptor = metadata != nullptr ? metadata->projectile_emitter.known_value() : nullptr;
    // Code 6 covers a descriptor that is unknown, known to be absent, or different from the one
    // this family fires with.
    if (descriptor == nullptr || !*descriptor || **descriptor != type13_emitter()) {
      return Type13AimTickOutcome::blocked(6);
    }
    Type13AimRuntime created;
    created.descriptor = type13_emitter().words;
    e->intro2_type13->aim = std::move(created);
  }
  const auto task_id = e->actor_tasks.task_in_slot(ActorTaskSlot::Tertiary);
  if (!task_id) return Type13AimTickOutcome::blocked(4);
  const auto* wrapper = e->actor_tasks.wrappers().find(*task_id);
  if (wrapper == nullptr || !wrapper->state) return Type13AimTickOutcome::blocked(aiming ? 3 : 4);
  if (wrapper->state->family() != ActorTaskRuntimeFamily::AimAndFire) {
    // In the other modes a task of the wrong family stops the program, while an aiming tick
    // reports code 3.
    if (!aiming) qel_core::fatal_stop("authenticated Type-13 Tertiary is AimAndFire");
    return Type13AimTickOutcome::blocked(3);
  }
  std::uint64_t parent = 0, child = 0;
  std::size_t queued_before = 0;
  if (aiming) {
    Type13AimRuntime& r = *e->intro2_type13->aim;
    if (!is_exact_runtime_shape(r)) return Type13AimTickOutcome::blocked(8);
    // Both numbers are drawn before the visit opens, so they are used up even if the frame is
    // refused and are not given to a later one. A counter at 0 gives parent 1 and child 2.
    parent = next_nonzero(r.transaction_counter);
    child = next_nonzero(r.transaction_counter);
    queued_before = r.shot_requests.size();
  }
  const auto visited = loop::begin_aim_visit(*e, *task_id, elapsed_micros);
  // A refused visit and a visit without a state both give code 4.
  if (!visited || !*visited) return Type13AimTickOutcome::blocked(4);
  const AimAndFireTaskState task = **visited;
  Type13AimTickOutcome outcome;
  outcome.elapsed_ms = task.elapsed_ms;
  // The limit itself is still within the lifetime; the task is due only once it has gone past it.
  outcome.lifetime_due = task.elapsed_ms > AIM_LIFETIME_MS;
  // Starts as a success with nothing decided, which is what the modes that do not aim carry to the
  // end.
  std::expected<AimFrameEnd, std::uint8_t> frame = AimFrameEnd{};
  if (aiming) {
    // A fatal stop inside is raised again once the task's visit is finished.
    frame = loop::run_inside_aim_visit(store, id, *task_id, [&] {
      return run_aim_frame(store, effects, id, task, elapsed_micros, parent, child, *task_id, outcome.lifetime_due,
                           random, faults);
    });
  }
  if (faults.task_retired) {
    if (entity::Entity* shooter = store.find_entity(id)) {
      // Empties the slot ahead of the finish step, which then meets a task that has been retired.
      shooter->actor_tasks.clear_slot_with_retirement(ActorTaskSlot::Tertiary);
    }
  }
  // The entity is fetched again, as the frame had the store to itself. The visit is finished
  // before the frame's error is looked at, so a refusal does not leave the task taken out.
  e = store.find_entity(id);
  if (e == nullptr || !e->actor_tasks.finish_exact_visit(*task_id)) return Type13AimTickOutcome::blocked(16);
  if (!frame) return Type13AimTickOutcome::blocked(frame.error());
  // What the frame decided comes before the lifetime: a task that is overdue and has lost its
  // target reports the invalid target, with `lifetime_due` still set.
  if (frame->decided) {
    outcome.resolution = *frame->decided;
    outcome.invalid_target = frame->invalid;
  } else {
    outcome.resolution = outcome.lifetime_due ? Resolution::LifetimeExpired : Resolution::Continue;
  }
  if (aiming && e->intro2_type13 && e->intro2_type13->aim) {
    const std::size_t after = e->intro2_type13->aim->shot_requests.size();
    // Counts only this tick's shots: a list that grows from 2 to 5 reports 3. A list that became
    // shorter reports 0 instead of wrapping.
    outcome.shots_appended = after > queued_before ? static_cast<std::uint32_t>(after - queued_before) : 0;
  }
  return outcome;
}

}  // namespace qel_game::intro2_type13
