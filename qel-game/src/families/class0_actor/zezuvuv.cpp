/*
 * Flies an autobot around its owner, fires its shots and starts its fall on death. A visit with a
 * usable owner copies the owner's pose, searches for a target, picks a goal in formation or toward
 * the target, and closes part of the gap; with a target it also turns and fires. Firing runs a
 * polled emitter machine, and the host class answers its questions from the store. Turn rates,
 * cooldown, transaction counter and queued shots persist in the actor's components, which must be
 * constructed before a visit that finds a target. Positions are 16-bit words that wrap.
 */
#include "qel_game/families/class0_actor/zezuvuv.hpp"

#include "qel_core/fatal.hpp"
#include "qel_game/families/common/aim_entity_answers.hpp"
#include "qel_game/families/common/common_mover/sub_d.hpp"
#include "qel_game/families/common/common_mover/target_correction.hpp"
#include "qel_game/families/common/generic_projectile_emitter.hpp"
#include "qel_game/families/common/ordinary_type47_shot_math.hpp"
#include "qel_game/families/common/search_attack.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::entity::class0_actor {

namespace {

// Bound on the stored yaw and pitch rates in either direction. At f = 0x10000 a rate of 0x2000
// turns the body by 0x1000 heading units in one step.
constexpr std::int32_t ZZ_RATE_LIMIT = 0x2000;

// floor(a × b / 2^31).
std::int64_t zz_q31(std::int64_t a, std::int64_t b) { return (a * b) >> 31; }

// Widened to 64 bits so that sums and Q31 products cannot overflow before they are cut back to
// words; x and z enter as 0 to 65535, y with its sign.
std::array<std::int64_t, 3> zz_axes(RawPosition p) { return {p.x, p.y, p.z}; }

// Keeps the low 16 bits of each axis, so x and z wrap around the map: 65541 becomes 5 and -1
// becomes 65535. The y word is then read as signed.
RawPosition zz_from_axes(const std::array<std::int64_t, 3>& v) {
  return {static_cast<std::uint16_t>(v[0]), static_cast<std::int16_t>(static_cast<std::uint16_t>(v[1])),
          static_cast<std::uint16_t>(v[2])};
}

// The order matters to the callers that index it: 0 is lateral, 1 is up, 2 is forward.
ZezuvuvBasis zz_basis(const hover::HoverBasis& b) { return {b.lateral, b.up, b.forward}; }

// The same bits with x and z read as signed words, so an x of 65535 is passed as -1.
common_mover::type9_tail::RawPositionWords zz_words(RawPosition p) {
  return {static_cast<std::int16_t>(p.x), p.y, static_cast<std::int16_t>(p.z)};
}

// Low 16 bits read as signed. Applied to a difference of two wrapped coordinates it gives the
// short way round: 10 - 65530 = -65520 becomes 16.
std::int16_t zz_word16(std::int64_t v) { return static_cast<std::int16_t>(static_cast<std::uint16_t>(v)); }

}  // namespace

// Gives an already registered runtime its components, replacing any it had. An id without a
// runtime returns quietly and uses up no serial; with a runtime, an absent or false flag stops the
// program.
void construct_zezuvuv_components(std::map<std::uint32_t, Class0Runtime>& runtimes, std::uint32_t id,
                                  std::optional<bool> sub_d_flag, std::uint8_t& serial) {
  const auto it = runtimes.find(id);
  if (it == runtimes.end()) return;
  if (!sub_d_flag || !*sub_d_flag) qel_core::fatal_stop("authenticated Zezuvuv Sub-D");
  ZezuvuvComponents components;
  components.serial = serial;
  components.serial_copy = serial;
  // The caller's counter moves on only after both copies are taken, and 255 is followed by 0.
  serial = static_cast<std::uint8_t>(serial + 1);
  it->second.zezuvuv = std::move(components);
}

// A point 350 units along the owner's lateral axis and 150 along its up axis. The products are
// floored, so an axis entry of 0x7FFFFFFF adds 349 for the 350 offset, while -0x80000000 subtracts
// exactly 350.
RawPosition formation_goal(RawPosition owner, const ZezuvuvBasis& basis) {
  std::array<std::int64_t, 3> goal = zz_axes(owner);
  for (std::size_t i = 0; i < 3; ++i) goal[i] += zz_q31(basis[0][i], 350) + zz_q31(basis[1][i], 150);
  return zz_from_axes(goal);
}

// A point about 300 units from the owner. The direction is the one from the autobot to the target,
// not from the owner to the target, so the goal shifts as the autobot itself moves.
RawPosition target_goal(RawPosition autobot, RawPosition owner, RawPosition target) {
  const auto a = zz_axes(autobot), t = zz_axes(target);
  std::array<std::int32_t, 3> d{};
  // Wrapping each difference before normalizing keeps a target across the map seam near instead of
  // almost a whole map away.
  for (std::size_t i = 0; i < 3; ++i) d[i] = zz_word16(a[i] - t[i]);
  const std::array<std::int32_t, 3> n = common_mover::target_correction::normalize_retail_q31(d);
  std::array<std::int64_t, 3> goal = zz_axes(owner);
  // The normalized vector points from the target to the autobot, so subtracting it moves the goal
  // toward the target.
  for (std::size_t i = 0; i < 3; ++i) goal[i] -= zz_q31(n[i], 300);
  return zz_from_axes(goal);
}

// Moves from a toward b by t / 0x40000 of the gap on each axis, the short way round. With t =
// 0x10000 and a gap of 400, it moves 100 units. Flooring makes small gaps uneven: at that t a gap
// of -1 closes at once, while a gap of +1 stays.
RawPosition closed_on(RawPosition a, RawPosition b, std::uint32_t t) {
  const auto from = zz_axes(a), to = zz_axes(b);
  // The fraction in Q31. It is positive and below one for t from 1 to 0x3FFFF; at 0x40000 the
  // product reaches the sign bit.
  const auto rate = static_cast<std::int32_t>(static_cast<std::uint32_t>(t) * 8192u);
  std::array<std::int64_t, 3> at = from;
  for (std::size_t i = 0; i < 3; ++i) at[i] += zz_q31(zz_word16(to[i] - from[i]), rate);
  return zz_from_axes(at);
}

// Updates the persistent yaw and pitch rates from the target's place in the body frame, then
// returns the angles after this step. Here s sets how fast the old rates decay and f how much of
// the new rates is applied. The caller writes the returned angles to the entity.
ZezuvuvAngles target_turn(ZezuvuvComponents& turn, RawPosition autobot, ZezuvuvAngles angles, RawPosition target,
                          const ZezuvuvBasis& basis, std::uint32_t s, std::uint32_t f) {
  // 1. The target in the body frame.
  const std::array<std::int16_t, 2> lv =
      common_mover::sub_d::target_body_projection_raw(zz_words(autobot), zz_words(target), basis);
  // l is the sideways offset that drives yaw and v the vertical one that drives pitch; only their
  // sign and size matter below.
  const std::int64_t l = lv[0], v = lv[1];
  // The share of each rate lost this step, in 1/65536 units with the lowest bit dropped: s =
  // 0x10000 gives 4096, a sixteenth.
  const std::int64_t decay = (s >> 4) & ~1u;
  // 2. Yaw toward its side.
  std::int64_t yaw = turn.yaw_rate;
  // The shift floors, so at a decay of 4096 a rate of 15 loses nothing while -1 goes to 0.
  yaw -= (yaw * decay) >> 16;
  if (l != 0) {
    // A rate that turns away from the target is corrected by half of l, otherwise by an eighth: l
    // = 800 adds 400 against a negative rate and 100 to a zero or positive one.
    yaw += yaw * l < 0 ? (l * 64) >> 7 : (l * 64) >> 9;
    // Only the side being pushed toward needs a clamp, since the push moves the rate away from the
    // other limit.
    yaw = l > 0 ? std::min<std::int64_t>(yaw, ZZ_RATE_LIMIT) : std::max<std::int64_t>(yaw, -ZZ_RATE_LIMIT);
  }
  // 3. Pitch the same way, faster against its turn.
  std::int64_t pitch = turn.pitch_rate;
  pitch -= (pitch * decay) >> 16;
  if (v != 0) {
    // Division truncates toward zero, so an offset of under 16 units either way adds nothing and
    // the pitch rate only decays.
    const std::int64_t k = v / 16;
    // v = 800 gives k = 50: 50 is added to a rate that is zero or already agrees, 100 to one that
    // opposes.
    pitch += pitch * k < 0 ? 2 * k : k;
    // With v from 1 to 15 the lower limit is the one tested, which is harmless because k is 0 and
    // the rate has not grown.
    pitch = v >= 16 ? std::min<std::int64_t>(pitch, ZZ_RATE_LIMIT) : std::max<std::int64_t>(pitch, -ZZ_RATE_LIMIT);
  }
  // Rates carry over to the next call; the steps below are derived from them anew each time.
  turn.yaw_rate = static_cast<std::int32_t>(yaw);
  turn.pitch_rate = static_cast<std::int32_t>(pitch);
  // 4. and 5. This step's turn.
  turn.yaw_step = zz_word16((yaw * (f >> 2)) >> 15);
  // At f = 0x10000 the factor is 0x4000, so the step is half the rate: 8192 gives 4096.
  turn.pitch_step = zz_word16((pitch * (f >> 2)) >> 15);
  // Pitch is read as signed so that the three-quarter scaling brings it toward level from both
  // sides: 0xFF00 is -256 and becomes -192. Heading and roll both take the yaw step, so the body
  // banks as it turns.
  const std::int32_t own_pitch = static_cast<std::int16_t>(angles.pitch);
  return {static_cast<std::uint16_t>(angles.heading - turn.yaw_step),
          static_cast<std::uint16_t>(3 * own_pitch / 4 - turn.pitch_step),
          static_cast<std::uint16_t>(angles.roll - turn.yaw_step)};
}


namespace {

namespace ge = generic_projectile_emitter;
namespace shot_math = ordinary_type47_shot_math;
using actor_task_owner::ActorTaskSlot;
using entity_behavior::BehaviorContextRuntime;

// Index of the row in the shot method table from which the launch takes its default speed.
constexpr std::uint32_t ZZ_SHOT_METHOD = 1;
constexpr std::uint32_t ZZ_SHOT_SOUND = 88;
constexpr std::uint32_t ZZ_SHOT_PERIOD = 200000;
constexpr std::uint32_t ZZ_AUXILIARY_METHOD = 15;
constexpr std::uint32_t ZZ_FULL_RATE = 0x10000;
constexpr std::uint16_t ZZ_DEATH_SOUND = 62;
// This bit and the dying bit must both be known before a death can be decided; a remote actor's
// death is refused with an error.
constexpr std::uint32_t ZZ_REMOTE = 0x80000000u;
constexpr std::uint32_t ZZ_DYING = 0x4000;
// Two state bits, 0x10000 and 0x8000, set together when the fall is installed.
constexpr std::uint32_t ZZ_FALLING_BITS = 0x18000;
constexpr std::uint32_t ZZ_AUTOBOT_TYPE = 64;
constexpr std::uint32_t ZZ_FALLING_CLASS = 11;
constexpr std::uint32_t ZZ_DRONE_CLASS = 53;
// Rounds of poll and answer one transaction may take; the machine bounds its
// own loops well below this.
constexpr std::uint32_t ZZ_EMITTER_ROUNDS = 4096;

// The cooldown lives in the last four bytes of the emitter's state.
std::int32_t zz_cooldown(const ZezuvuvComponents& c) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(c.emitter_state[9] >> 32));
}
// Replaces only the upper half of the word and keeps the lower half, which is other emitter state.
// Negative values survive the round trip.
void zz_set_cooldown(ZezuvuvComponents& c, std::int32_t value) {
  c.emitter_state[9] = (c.emitter_state[9] & 0xFFFF'FFFFULL) | std::uint64_t{static_cast<std::uint32_t>(value)} << 32;
}

Class0ActorError zz_action_error() { return Class0ActorError::runtime("Zezuvuv emitter action"); }

// Answers the emitter's questions for one autobot's transaction.
class ZezuvuvEmitterHost {
 public:
  ZezuvuvEmitterHost(EntityManager& store, ZezuvuvComponents& components, std::uint32_t id, std::uint32_t owner_id,
                     std::uint32_t target_id, world_fx::WorldFx* fx)
      : store_(store), c_(components), id_(id), owner_id_(owner_id), target_id_(target_id), fx_(fx) {}

  // Dispatches on the action's type; the phase goes along because receipts must carry it back and
  // some answers depend on it.
  Class0Result<ge::GenericEmitterReceipt> answer(const ge::GenericEmitterAction& a) {
    return std::visit([&](const auto& input) { return answer(a.phase, input); }, a.input);
  }

 private:
  using Answer = Class0Result<ge::GenericEmitterReceipt>;
  static Answer receipt(ge::GenericEmitterPhase phase, auto body) { return ge::GenericEmitterReceipt{phase, body}; }

  // Looked up for each question, so no entity pointer is kept between two answers.
  Entity* autobot() { return store_.find_entity(id_); }

  Answer answer(ge::GenericEmitterPhase phase, const ge::action::LookupEntity& a) {
    // Only the two entities of this transaction may be asked about. One that is missing or no
    // longer live is a normal case and gets an empty receipt; a foreign handle is an error.
    if (a.handle != id_ && a.handle != target_id_) return std::unexpected(zz_action_error());
    const Entity* e = store_.find_entity(a.handle);
    if (e == nullptr || e->live != 1) return receipt(phase, ge::receipt::Lookup{});
    return receipt(phase, aim_entity_answers::lookup(*e, store_.actor_lease(e->id)));
  }

  Answer answer(ge::GenericEmitterPhase phase, const ge::action::Draw&) {
    if (fx_ == nullptr) return std::unexpected(zz_action_error());
    // Takes the upper 16 bits of one draw from the effects' random stream, so each question
    // answered here advances that shared stream by one.
    return receipt(phase, ge::receipt::Draw{static_cast<std::uint16_t>(fx_->random.next() >> 16)});
  }

  Answer answer(ge::GenericEmitterPhase phase, const ge::action::RefreshSource& a) {
    const Entity* e = autobot();
    if (a.handle != id_ || e == nullptr) return std::unexpected(zz_action_error());
    // Unlike a lookup, a missing source is an error here, while one that exists but is not live
    // yields the empty receipt.
    if (e->live != 1) return receipt(phase, ge::receipt::SourceRefresh{});
    return receipt(phase, aim_entity_answers::refreshed_source(*e, store_.actor_lease(id_)));
  }

  Answer answer(ge::GenericEmitterPhase phase, const ge::action::CommitCounter& a) {
    const bool cadence =
        phase == ge::GenericEmitterPhase::CommitInitialCadence || phase == ge::GenericEmitterPhase::CommitTargetCadence;
    // Works as a compare and set: the change is accepted only in the two cadence phases and only
    // if the stored cooldown is still the value the machine started from.
    if (!cadence || zz_cooldown(c_) != a.old_value) return std::unexpected(zz_action_error());
    zz_set_cooldown(c_, a.new_value);
    return receipt(phase, ge::receipt::Commit{});
  }

  Answer answer(ge::GenericEmitterPhase phase, const ge::action::EvaluateTarget& a) {
    const Entity* e = autobot();
    if (e == nullptr) return std::unexpected(zz_action_error());
    if (!e->body_basis) return std::unexpected(Class0ActorError::runtime("Zezuvuv matrix"));
    return aim_entity_answers::evaluate_target(*e, *e->body_basis, phase, a.target);
  }

  Answer answer(ge::GenericEmitterPhase phase, const ge::action::ResolveTargetLaunch& a) {
    const Entity* e = autobot();
    // The method bound is checked before it indexes the row table.
    if (e == nullptr || a.method >= shot_math::SHOT_METHOD_COUNT) return std::unexpected(zz_action_error());
    const shot_math::ShotMethodRow& row = shot_math::SHOT_METHOD_ROWS[a.method];
    const shot_math::BallisticLaunch solved = aim_entity_answers::solve_target_launch(
        *e, store_.actor_lease(id_), a, a.launch_word, static_cast<std::int16_t>(row.default_speed));
    if (solved.outcome != shot_math::BALLISTIC_SOLVED) {
      return std::unexpected(Class0ActorError::runtime("Zezuvuv shot launch"));
    }
    // Kept for the append that follows, whose action brings the launch word but takes its
    // direction from here.
    direction_ = solved.direction;
    return aim_entity_answers::target_launch_receipt(phase, solved);
  }

  Answer answer(ge::GenericEmitterPhase phase, const ge::action::AppendShot& a) {
    // The primary shot carries its launch; its partner leaves with the
    // autobot, a combat shot of its own.
    if (a.source_id != id_ || a.selector > 1) return std::unexpected(zz_action_error());
    // Nothing is born here. The request is queued on the components, and the autobot's owner is
    // recorded as the shot's owner.
    shot_request::GenericEmitterAppendRequest shot;
    shot.source_id = id_;
    shot.owner_id = owner_id_;
    shot.method = a.method;
    shot.muzzle = static_cast<std::uint16_t>(a.selector);
    if (a.launch) {
      // A launched shot needs a solved direction from an earlier answer in the same transaction;
      // without one the append is refused.
      if (!direction_) return std::unexpected(zz_action_error());
      shot.speed = static_cast<std::uint16_t>(a.launch->word);
      shot.direction = *direction_;
      shot.time_offset = a.emission_offset;
    } else {
      // The partner has no launch, so speed, direction and time offset keep their defaults, and
      // the emitter's method is replaced by the auxiliary one.
      shot.kind = 1;
      shot.method = ZZ_AUXILIARY_METHOD;
      shot.combat = 1;
    }
    c_.shots.push_back(shot);
    return receipt(phase, ge::receipt::Append{0});
  }

  Answer answer(ge::GenericEmitterPhase phase, const ge::action::PlaySound& a) {
    // The id must fit the 16-bit sound word it is narrowed to, and zero is refused.
    if (a.sound_id == 0 || a.sound_id > 0xFFFF || fx_ == nullptr) return std::unexpected(zz_action_error());
    fx_->queue_networked_positional_sound_raw_at_rate(static_cast<std::uint16_t>(a.sound_id),
                                                      aim_entity_answers::packed(a.position), ZZ_FULL_RATE);
    return receipt(phase, ge::receipt::Commit{});
  }

  // The method-31 bursts, the manual launches and the selector toggle are
  // not the autobot's.
  template <class Other>
  Answer answer(ge::GenericEmitterPhase, const Other&) {
    // The overloads above win for their exact types, so a new kind of action still compiles and
    // ends up here as a run-time error.
    return std::unexpected(zz_action_error());
  }

  EntityManager& store_;
  ZezuvuvComponents& c_;
  std::uint32_t id_;
  std::uint32_t owner_id_;
  std::uint32_t target_id_;
  world_fx::WorldFx* fx_;
  std::optional<std::array<std::int32_t, 3>> direction_;
};

}  // namespace

// Builds the falling context without touching the entity. It gives nothing when the context is
// unknown or absent, when either behaviour program is missing, or when the active style is not the
// drone's initial one at variant 0. The choice list source, target handle and auxiliary word carry
// over; the style starts at the falling program's own.
std::optional<BehaviorContextRuntime> class11_context(const Entity& e) {
  const auto* known = e.behavior_context.known_value();
  if (known == nullptr || !*known) return std::nullopt;
  const BehaviorContextRuntime& context = **known;
  const entity_behavior::BehaviorProgram* falling = entity_behavior::audited_behavior_program(ZZ_FALLING_CLASS);
  const entity_behavior::BehaviorProgram* drone = entity_behavior::audited_behavior_program(ZZ_DRONE_CLASS);
  if (falling == nullptr || drone == nullptr) return std::nullopt;
  // Still its drone behaviour, at the drone's own style.
  const entity_behavior::BehaviorStyle* style = context.active_style.audited();
  if (style == nullptr || style->frame_address != drone->initial_style.frame_address || style->variant != 0) {
    return std::nullopt;
  }
  if (entity_behavior::audited_behavior_program(falling->class_id) != falling) return std::nullopt;
  return BehaviorContextRuntime::named_audited(*falling, 0, context.choice_list_source, context.target_handle_at_0x08,
                                               context.auxiliary_word_at_0x0c, falling->initial_style);
}

// Turns the body into a falling one: the Secondary and Tertiary tasks are retired and the Primary
// one is replaced by the tumble, so no drone task stays in those slots.
void install_class11(Entity& e, const BehaviorContextRuntime& context) {
  e.behavior_context = RetailOptional<BehaviorContextRuntime>::known(context);
  set_state_bit(e.state_flags, ZZ_FALLING_BITS);
  e.actor_tasks.clear_slot_with_retirement(ActorTaskSlot::Secondary);
  e.actor_tasks.clear_slot_with_retirement(ActorTaskSlot::Tertiary);
  e.actor_tasks.replace_prepared_with_retirement(ActorTaskSlot::Primary,
                                                 ActorTaskRuntime::make<ActorTaskRuntimeFamily::TumbleOutOfSky>());
}

// Starts the fall once. True means this call began it, false that the actor was already dying, so
// a repeated call neither replays the sound nor reinstalls the tasks.
Class0Result<bool> apply_zezuvuv_death(EntityManager& store, std::uint32_t id, world_fx::WorldFx& world_fx) {
  // 1. The allocation, its type and its state.
  if (!native_class0_allocation_authenticates(store, id)) return std::unexpected(allocation_error());
  Entity* e = store.find_entity(id);
  if (e == nullptr) return std::unexpected(allocation_error());
  if (e->entity_type != ZZ_AUTOBOT_TYPE) return std::unexpected(metadata_error());
  const RetailStateWord& s = e->state_flags;
  // An unknown bit is treated as an error and not as clear.
  if ((s.known_mask & (ZZ_REMOTE | ZZ_DYING)) != (ZZ_REMOTE | ZZ_DYING) || (s.value & ZZ_REMOTE) != 0) {
    return std::unexpected(Class0ActorError::runtime("Zezuvuv death entry"));
  }
  // 2. Dying already: nothing more.
  if ((s.value & ZZ_DYING) != 0) return false;
  // 3. Its fall.
  const std::optional<BehaviorContextRuntime> falling = class11_context(*e);
  // The context is obtained before the first write, so a refusal leaves health, state and tasks as
  // they were.
  if (!falling) return std::unexpected(graph_error());
  e->health_state = RetailRuntimeValue<std::uint32_t>::known(0);
  set_state_bit(e->state_flags, ZZ_DYING);
  world_fx.queue_networked_positional_sound_raw_at_rate(ZZ_DEATH_SOUND, e->position_raw(), ZZ_FULL_RATE);
  install_class11(*e, *falling);
  return true;
}

namespace live {

// Runs one emitter transaction from first poll to completion. Success does not mean that a shot
// left, only that the machine ended with code 0. An error undoes nothing: a cooldown already
// committed and shots already queued stay in the components.
Class0Result<void> zezuvuv_fire(EntityManager& store, std::uint32_t id, std::uint32_t owner_id,
                                std::uint32_t target_id, std::uint32_t s, world_fx::WorldFx* world_fx) {
  // 1. The components and the transaction's id.
  auto components = zezuvuv_components_mut(store.class0_runtimes, id);
  if (!components) return std::unexpected(components.error());
  ZezuvuvComponents& c = **components;
  const ge::GenericEmitterTransactionId transaction = c.transaction_counter;
  if (transaction == 0) qel_core::fatal_stop("nonzero transaction");
  // Advanced before the machine runs, so a failed transaction also uses up its id. Zero is skipped
  // on wrapping because the check above stops the program on it.
  c.transaction_counter = transaction + 1 == 0 ? 1 : transaction + 1;
  // 2. The autobot's emitter: method 1 every 200 ms or so, a spread of one
  // raw unit, an aim cone of 3000, 1536 raw units along x and z, a paired
  // append and sound 88.
  ge::GenericEmitterRequest request;
  request.method = ZZ_SHOT_METHOD;
  request.shot_sound = ZZ_SHOT_SOUND;
  // A snapshot of the stored cooldown; the host later compares the machine's old value with the
  // stored one before committing.
  request.cadence_counter = zz_cooldown(c);
  request.source_id = id;
  request.target_id = target_id;
  request.cadence_period = ZZ_SHOT_PERIOD;
  request.spread = 1;
  request.aim_threshold = 3000;
  request.launch_word = 0;
  request.axis_gate = 1536;
  request.auxiliary = true;
  request.elapsed = s;
  ge::GenericProjectileEmitterMachine machine(request, transaction);
  ZezuvuvEmitterHost host(store, c, id, owner_id, target_id, world_fx);
  // 3. and 4. Poll, answer and resume until the machine ends.
  for (std::uint32_t round = 0; round < ZZ_EMITTER_ROUNDS; ++round) {
    const ge::GenericEmitterPoll polled = machine.poll();
    // The host answers each action at once, so the machine has nothing to wait for and a blocked
    // poll is an error.
    if (std::holds_alternative<ge::poll_result::Blocked>(polled)) {
      return std::unexpected(Class0ActorError::runtime("Zezuvuv emitter blocked"));
    }
    if (const auto* done = std::get_if<ge::poll_result::Complete>(&polled)) {
      if (done->code != 0) return std::unexpected(Class0ActorError::runtime("Zezuvuv shot append failed"));
      return {};
    }
    const auto* action = std::get_if<ge::GenericEmitterAction>(&polled);
    if (action == nullptr) return std::unexpected(Class0ActorError::runtime("Zezuvuv emitter protocol"));
    auto answered = host.answer(*action);
    if (!answered) return std::unexpected(answered.error());
    // The receipt is returned under the action's own transaction id and sequence number; a refusal
    // by the machine ends the call.
    if (!machine.resume(action->transaction_id, action->action_sequence, *answered)) {
      return std::unexpected(Class0ActorError::runtime("Zezuvuv emitter protocol"));
    }
  }
  return std::unexpected(Class0ActorError::runtime("Zezuvuv emitter protocol"));
}

// One step of the autobot. An unowned one is an error, but an owner that cannot be found or has no
// body basis only skips the flight, leaving the heading and roll work at the end. Here s scales
// the closing, rate decay, cooldown and roll settling, and f the turn.
Class0Result<void> zezuvuv_visit(EntityManager& store, std::uint32_t id, std::uint32_t s, std::uint32_t f,
                                 world_fx::WorldFx* world_fx) {
  // 1. The autobot and its owner.
  Entity* e = store.find_entity(id);
  if (e == nullptr) return std::unexpected(allocation_error());
  if (e->owner_link.state == OwnerLink::NONE) return std::unexpected(Class0ActorError::runtime("Zezuvuv owner +60"));
  const Entity* owner = e->owner_link.state == OwnerLink::LINKED ? store.find_entity(e->owner_link.owner_id) : nullptr;
  if (owner != nullptr && owner->body_basis) {
    // 2. and 3. The owner as it stands, and the autobot at rest.
    const RawPosition owner_at = RawPosition::from_packed(owner->position_raw());
    const ZezuvuvBasis owner_basis = zz_basis(*owner->body_basis);
    // Attitude packs two angle words, pitch in the low half and roll in the high half.
    const ZezuvuvAngles owner_angles{hover::heading_word_from_radians(owner->heading),
                                     static_cast<std::uint16_t>(owner->attitude),
                                     static_cast<std::uint16_t>(owner->attitude >> 16)};
    // Movement comes from setting the position directly below, so the body keeps no velocity of
    // its own.
    e->velocity = {0.0f, 0.0f, 0.0f};
    if (!e->type_words) return std::unexpected(Class0ActorError::runtime("Zezuvuv search range"));
    const std::uint32_t range = (*e->type_words)[0], filter = (*e->type_words)[1];
    // 4. The nearest target.
    const auto found = search_attack::select_search_attack_target_in_store(store, *e, range, filter);
    if (!found) return std::unexpected(Class0ActorError::runtime("Zezuvuv search"));
    // Read once, so the goal, the turn and the closing step all start from the same point.
    const RawPosition here = RawPosition::from_packed(e->position_raw());
    const ZezuvuvAngles own{hover::heading_word_from_radians(e->heading), static_cast<std::uint16_t>(e->attitude),
                            static_cast<std::uint16_t>(e->attitude >> 16)};
    RawPosition goal{};
    if (found->target) {
      // 6. Between the owner and the target, turned toward the target.
      const Entity* target = store.find_entity(found->target->id);
      if (target == nullptr) return std::unexpected(allocation_error());
      if (!e->body_basis) return std::unexpected(Class0ActorError::runtime("Zezuvuv matrix"));
      const RawPosition target_at = RawPosition::from_packed(target->position_raw());
      goal = target_goal(here, owner_at, target_at);
      auto components = zezuvuv_components_mut(store.class0_runtimes, id);
      if (!components) return std::unexpected(components.error());
      const ZezuvuvAngles turned = target_turn(**components, here, own, target_at, zz_basis(*e->body_basis), s, f);
      // Written before firing, so the entity the emitter host reads already has this step's
      // angles.
      e->heading = hover::radians_from_heading_word(turned.heading);
      e->attitude = std::uint32_t{turned.pitch} | std::uint32_t{turned.roll} << 16;
      // 7. Its shot.
      const std::uint32_t target_id = target->id;
      if (auto fired = zezuvuv_fire(store, id, e->owner_link.owner_id, target_id, s, world_fx); !fired) return fired;
      // The pointer is not carried across the call that had the store for writing; the entity is
      // looked up again before its position is set.
      e = store.find_entity(id);
      if (e == nullptr) return std::unexpected(allocation_error());
    } else if (found->nothing_within_radius && range != 0) {
      // 5. In formation, its attitude easing onto the owner's.
      const auto ease = [](std::uint16_t to, std::uint16_t from) {
        // Moves a quarter of the way per visit whatever s is: from 8000 toward 4000 gives 7000.
        // The 32-bit sum has room for four full words.
        return static_cast<std::uint16_t>((std::int32_t{to} + 3 * std::int32_t{from}) / 4);
      };
      e->heading = hover::radians_from_heading_word(ease(owner_angles.heading, own.heading));
      e->attitude = std::uint32_t{ease(owner_angles.pitch, own.pitch)} |
                    std::uint32_t{ease(owner_angles.roll, own.roll)} << 16;
      goal = formation_goal(owner_at, owner_basis);
    } else {
      // Without a target, formation needs a nonzero range and the search's word that nothing lies
      // within it; any other result is refused before the position changes.
      return std::unexpected(Class0ActorError::runtime("Zezuvuv unbounded search"));
    }
    // 8. Closing on its goal.
    e->set_position_raw(closed_on(here, goal, s).packed());
  }
  // 9. Its heading on whole words, its roll settling.
  e->heading = hover::radians_from_heading_word(hover::heading_word_from_radians(e->heading));
  const std::uint32_t roll = static_cast<std::uint16_t>(e->attitude >> 16);
  // The roll loses (s >> 10) / 256 of itself: at s = 0x10000 that is a quarter, so 4096 becomes
  // 3072. Below s = 1024 it does not change.
  const auto settled = static_cast<std::uint16_t>(roll - ((roll * (s >> 10)) >> 8));
  e->attitude = (e->attitude & 0xFFFFu) | std::uint32_t{settled} << 16;
  return {};
}

}  // namespace live

}  // namespace qel_game::entity::class0_actor
