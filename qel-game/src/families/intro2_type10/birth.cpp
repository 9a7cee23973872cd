/*
 * Turns a constructed entity into a running member of the type-10 family, from an authored spawn,
 * from the opening scene or from a hive. Each route checks the entity against its slot's records,
 * then writes the runtime record, settles on a behaviour program, installs its context and flags,
 * and publishes a secondary and a primary task. Random numbers come from one shared stream in a
 * fixed order: the sub-G timer, the program choice, then one before each task. Moving or skipping
 * a draw therefore changes the results that follow. The body is moved into the entity only after
 * the whole birth has succeeded.
 */
#include "qel_game/families/intro2_type10/birth.hpp"

#include <algorithm>

#include "qel_core/fatal.hpp"
#include "qel_game/families/intro2_type10/identity.hpp"

namespace qel_game::intro2_type10 {

namespace {

using Err = Intro2Type10Error;
using fail = std::unexpected<Err>;
using actor_task_dispatcher::ActorTaskRuntime;
using actor_task_dispatcher::ActorTaskRuntimeFamily;
using entity::ActorTaskSlot;

constexpr std::uint16_t SUB_G_TIMER_BASE = 700;
constexpr std::uint16_t SUB_G_ANGLE_WORD = 0x5000;
constexpr std::array<std::uint8_t, 5> SUB_G_ROW_BYTES{0, 0, 0, 230, 210};
// Keeps the scaled draw in `select` within 32 bits: 65535 * 32767 is 2147385345, below 2^32.
constexpr std::uint32_t WEIGHT_CAP = 0x7FFF;
constexpr std::uint32_t SEARCH_LIFETIME_MS = 500;
constexpr std::uint32_t MOBBING_LIFETIME_MS = 5000;
// Bits 21 and 22 of the state flags, the only two an authored request may carry.
constexpr std::uint32_t AUTHORED_FLAG_BITS = 0x600000;
constexpr std::uint32_t UNDER_ATTACK_TICKS = 250;

// The opening scene's type-10 actors: where each stands and its mover's first counter.
struct OpeningActor {
  std::uint64_t seed;
  std::array<std::uint16_t, 3> position;
  std::uint8_t counter;
};
constexpr OpeningActor OPENING_ACTORS[] = {{55, {0x7300, 0x0700, 0x0900}, 34}, {56, {0x5A00, 0x0600, 0x0800}, 35}};
constexpr std::uint16_t OPENING_HEADING = 0xC000;
constexpr std::uint16_t OPENING_MODEL = 351;

// The top byte of the random word adds 0 to 255, so the timer lies between 700 and 955; a word of
// 0x80000000 gives 828.
std::uint16_t sub_g_timer(std::uint32_t state) { return static_cast<std::uint16_t>(SUB_G_TIMER_BASE + (state >> 24)); }

// The reset before each published task.
void reset_sub_g_timer(Type10SubGState& g, std::uint32_t state) {
  using ecs::RetailRuntimeValue;
  // Only the four counters and the timer are reset; the angle word, row bytes and closing flag
  // keep what `started_sub_g` gave them.
  g.first = g.second = g.third = g.fourth = RetailRuntimeValue<std::uint32_t>::known(0);
  g.timer = RetailRuntimeValue<std::uint16_t>::known(sub_g_timer(state));
}

// Step 2: the runtime record at rest, the callback word cleared.
void write_runtime(Intro2Type10Slot slot, entity::Entity& e, Intro2Type10Body& body, std::uint64_t spawn_index,
                   const SubDFirstQuery& first_query, std::optional<Type10Lease> lease) {
  // The slot must have a record, because the pointer is dereferenced at once; `publish_birth`
  // tests for this before calling.
  const SlotRecord& r = *slot_record(slot);
  Intro2Type10Runtime rt;
  // A hive birth also passes through here and replaces this origin once it has succeeded.
  rt.origin = Type10Origin::authored(spawn_index);
  rt.lease = lease;
  rt.emitter_state.shot_method = r.emitter[0];
  rt.emitter_state.sound_id = static_cast<std::uint16_t>(r.emitter[6]);
  rt.mover_block = first_query;
  rt.entity_id = e.id;
  // The anchor is the position at the moment of birth, so the entity must already stand in its
  // place.
  rt.guard_anchor = raw_position_words(e);
  rt.slot = slot;
  // Assigning the whole record drops whatever runtime the body held before, including its
  // counters.
  body.runtime = rt;
  body.callback_word = 0;
}

// Steps 4 to 9: context, flags, search record, the tertiary slot.
// What every publication of a behaviour does after its context: the search
// record reset, the tertiary task retired.
void prepare_for_tasks(Intro2Type10Slot slot, entity::Entity& e, Intro2Type10Body& body) {
  // A flag of 1 stands for an axis allocation still being held. Clearing it here would lose track
  // of that allocation, so the program stops instead.
  if (body.search.axis_flag == 1) {
    qel_core::fatal_stop("internal error: entered unreachable code: native Type10 initializer preflight retains its axis allocation");
  }
  body.search.axis_flag = 0;
  // The filter is taken from the slot's record again, replacing the one copied from the metadata.
  // This has to precede `publish_first_tasks`, which copies the filter into the acquisition task.
  body.search.filter = slot_record(slot)->word_at_0xcc;
  // `publish_first_tasks` dereferences the sub-G state without a test of its own, so its presence
  // is settled here.
  if (!body.sub_g) {
    qel_core::fatal_stop("internal error: entered unreachable code: native Type10 initializer preflight retains G");
  }
  // The tertiary slot is where the aim-and-fire task lives, so a newly published behaviour starts
  // without one from the previous behaviour.
  e.actor_tasks.clear_slot_with_retirement(ActorTaskSlot::Tertiary);
}

std::expected<void, Intro2Type10Error> install_program(Intro2Type10Slot slot, entity::Entity& e,
                                                       Intro2Type10Body& body, const Type10Selection& chosen) {
  // A refused install returns before the search record and the task slots are touched.
  if (auto installed = native::install_behavior(e, chosen); !installed) return installed;
  prepare_for_tasks(slot, e, body);
  return {};
}

// The state targets the actor's own position and tracks no entity. The words are unsigned in the
// entity and signed here, so the bits are kept and 0xC000 becomes -16384.
wander_near_location::WanderNearPrivateState at_own_place(const std::array<std::uint16_t, 3>& at) {
  wander_near_location::WanderNearPrivateState s;
  s.target_position_raw = {static_cast<std::int16_t>(at[0]), static_cast<std::int16_t>(at[1]),
                           static_cast<std::int16_t>(at[2])};
  s.tracked_entity_handle = 0;
  s.direction = 1;
  s.reversal_timer_ms = 0;
  return s;
}

}  // namespace

// Folds four policy words into the state flags, where `a` and `b` pull in opposite directions and
// `b` wins when both name the same bit. For the `high` bits `a` sets and `b` clears; for the `low`
// bits `a` clears and `b` sets. With a = 0x8001 and the rest 0, bit 19 is set and bit 16 cleared;
// with b = 0x8001 instead, bit 16 is set and bit 19 cleared.
void merge_program_flag_words(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d,
                              ecs::RetailStateWord& state) {
  // Moves policy bits 0, 7, 8, 9 and 12 to state bits 16, 15, 11, 17 and 18; other policy bits are
  // dropped.
  const auto low = [](std::uint32_t x) {
    return (x & 1) << 16 | ((x >> 7) & 1) << 15 | ((x >> 8) & 1) << 11 | ((x >> 9) & 1) << 17 | ((x >> 12) & 1) << 18;
  };
  // Moves policy bits 15 and 17 to state bits 19 and 27.
  const auto high = [](std::uint32_t x) { return ((x >> 15) & 1) << 19 | ((x >> 17) & 1) << 27; };
  const std::uint32_t set = (high(a) & ~high(b)) | low(b) | c;
  // Removing `c` lets an unconditional set beat a policy clear. `d` is applied last, when the
  // value is formed, so it beats everything, `c` included.
  const std::uint32_t clear = ((low(a) & ~low(b)) | high(b)) & ~c;
  // A bit that was set or cleared counts as known from now on, even if it was unknown before.
  // Masking the value keeps the rule that unknown bits read as 0.
  const std::uint32_t known = state.known_mask | set | clear | d;
  const std::uint32_t value = ((state.value & ~clear) | set) & ~d;
  state.known_mask = known;
  state.value = value & known;
}

void merge_program_flags(const entity_behavior::BehaviorProgram& p, ecs::RetailStateWord& state) {
  // The four parameters share one integer type, so the compiler will not notice swapped arguments;
  // enable goes first, then disable, set and clear.
  merge_program_flag_words(p.authored_enable_policy, p.authored_disable_policy,
                           p.unconditional_initializer_state_set_bits, p.unconditional_initializer_state_clear_bits,
                           state);
}

namespace native {

// Builds the complete state with each field marked as known, using the same timer formula as the
// later resets.
Type10SubGState started_sub_g(std::uint32_t state) {
  using ecs::RetailRuntimeValue;
  Type10SubGState g;
  g.first = g.second = g.third = g.fourth = RetailRuntimeValue<std::uint32_t>::known(0);
  g.timer = RetailRuntimeValue<std::uint16_t>::known(sub_g_timer(state));
  g.angle_word = RetailRuntimeValue<std::uint16_t>::known(SUB_G_ANGLE_WORD);
  g.row_bytes = RetailRuntimeValue<std::array<std::uint8_t, 5>>::known(SUB_G_ROW_BYTES);
  g.closing_flag = RetailRuntimeValue<std::uint8_t>::known(1);
  return g;
}

// The context is built before anything is written, so a failure leaves the entity as it was.
// `chosen.program` must not be null, since it is dereferenced at once.
std::expected<void, Intro2Type10Error> install_behavior(entity::Entity& e, const Type10Selection& chosen) {
  const auto context = entity_behavior::BehaviorContextRuntime::from_fresh_weighted_selection(*chosen.program);
  if (!context) return fail(Err::Selection);
  e.initial_behavior = ecs::RetailOptional<entity_behavior::BehaviorSelection>::known(
      entity_behavior::BehaviorSelection{static_cast<std::size_t>(chosen.row_index), chosen.program});
  e.behavior_context = ecs::RetailOptional<entity_behavior::BehaviorContextRuntime>::known(*context);
  merge_program_flags(*chosen.program, e.state_flags);
  return {};
}

std::expected<bool, Intro2Type10Error> under_attack(Intro2Type10Slot slot,
                                                    const ecs::RetailRuntimeValue<std::uint32_t>& last_hit_tick,
                                                    std::uint32_t game_rule_tick) {
  const SlotRecord* r = slot_record(slot);
  // Slots 0 to 3 never report an attack, whatever their rows hold.
  if (r == nullptr || slot < 4) return false;
  const bool watched = std::ranges::any_of(r->rows, [](const EvaluatorRow& row) { return row.evaluator == 2; });
  if (!watched) return false;
  const std::uint32_t* last = last_hit_tick.known_value();
  // An unknown hit tick is an error only for a slot with an evaluator-2 row; the others have
  // already returned false without reading it.
  if (last == nullptr) return fail(Err::ComponentStorage);
  // True for fewer than 250 ticks after the hit: a hit at 900 counts at tick 1100 but not at 1150.
  // The first test matters early on, when a last-hit tick of 0 would otherwise pass for a recent
  // hit at tick 100. A hit tick slightly ahead of the game tick wraps to a huge difference and
  // gives false.
  return game_rule_tick >= UNDER_ATTACK_TICKS && game_rule_tick - *last < UNDER_ATTACK_TICKS;
}

// Picks a row at random in proportion to its weight. Evaluator 1 rows always take part and
// evaluator 2 rows only under attack; evaluators 5 to 13 stop the program and other values return
// an error.
std::expected<Type10Selection, Intro2Type10Error> select(Intro2Type10Slot slot, bool attacked, WorldRandom& random) {
  const SlotRecord* r = slot_record(slot);
  if (r == nullptr) return fail(Err::Selection);
  std::array<std::uint32_t, 8> weights{};
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < r->rows.size(); ++i) {
    const EvaluatorRow& row = r->rows[i];
    // A negative weight counts as 0, so the unsigned total cannot be inflated by the conversion.
    const std::uint32_t weight = row.weight > 0 ? static_cast<std::uint32_t>(row.weight) : 0;
    if (row.evaluator == 1 || (row.evaluator == 2 && attacked)) {
      weights[i] = weight;
    } else if (row.evaluator >= 5 && row.evaluator <= 13) {
      qel_core::fatal_stop("internal error: entered unreachable code: authenticated Type10-family rule list");
    } else if (row.evaluator != 2) {
      return fail(Err::Selection);
    }
    total += weights[i];
  }
  // When the total exceeds the cap, the pick stays below 32767, so the weight lying beyond that
  // point in row order is never reached.
  const std::uint32_t capped = static_cast<std::uint32_t>(std::min<std::uint64_t>(total, WEIGHT_CAP));
  const std::uint32_t draw = random.next() >> 16;
  // Scales the 16-bit draw to the range from 0 up to, but not including, the capped total. With
  // weights 100 and 300 a draw of 32768 gives 32768 * 400 >> 16 = 200, which is past the first
  // row's 100 and lands in the second.
  const std::uint32_t pick = (draw * capped) >> 16;
  std::uint64_t running = 0;
  for (std::size_t i = 0; i < r->rows.size(); ++i) {
    running += weights[i];
    // The strict comparison passes over rows of weight 0 at the front, even for a pick of 0.
    if (running > pick) {
      const entity_behavior::BehaviorProgram* program = entity_behavior::behavior_program(r->rows[i].behavior_class);
      if (program == nullptr) return fail(Err::Selection);
      return Type10Selection{program, i, static_cast<std::uint16_t>(draw)};
    }
  }
  // Reached when all weights are 0, after the random draw has already been spent.
  return fail(Err::Selection);
}

// Publishes the secondary task first and the primary second, with a timer reset before each.
// Guards get location acquisition and a wander task; mobbing actors get location acquisition and a
// retarget of 5000 ms; the rest get target acquisition and a retarget of 500 ms.
void publish_first_tasks(std::uint32_t behavior_class, entity::Entity& e, Type10SubGState& sub_g,
                         const Type10SearchRecord& search, WorldRandom& random) {
  const auto at = at_own_place(raw_position_words(e));
  const bool guard = behavior_class == GUARD_CLASS;
  const bool mobbing = behavior_class == MOBBING_CLASS;
  // The second reset below overwrites this timer, but the draw still advances the shared stream
  // and so must stay.
  reset_sub_g_timer(sub_g, random.next());
  if (guard || mobbing) {
    e.actor_tasks.replace_prepared_with_retirement(
        ActorTaskSlot::Secondary, ActorTaskRuntime::make<ActorTaskRuntimeFamily::GuardLocationAcquisition>());
  } else {
    const TargetAcquisitionTaskState acquisition{.radius = search.range, .filter = search.filter};
    e.actor_tasks.replace_prepared_with_retirement(
        ActorTaskSlot::Secondary, ActorTaskRuntime::make<ActorTaskRuntimeFamily::TargetAcquisition>(acquisition));
  }
  reset_sub_g_timer(sub_g, random.next());
  if (guard) {
    // The wander task is given an empty lifetime, unlike the retarget tasks, which carry a fixed
    // one in milliseconds.
    const OrdinaryType9WanderTaskState wander{.private_state = at, .lifetime = {}};
    e.actor_tasks.replace_prepared_with_retirement(
        ActorTaskSlot::Primary, ActorTaskRuntime::make<ActorTaskRuntimeFamily::OrdinaryType9Wander>(wander));
  } else {
    const SharedRetargetTaskState retarget{
        .private_state = at, .elapsed_ms = 0, .lifetime_ms = mobbing ? MOBBING_LIFETIME_MS : SEARCH_LIFETIME_MS};
    e.actor_tasks.replace_prepared_with_retirement(
        ActorTaskSlot::Primary, ActorTaskRuntime::make<ActorTaskRuntimeFamily::SharedRetarget>(retarget));
  }
}

// Runs the whole birth with four random draws: one for the sub-G state, one for the choice and two
// for the tasks. A failure after the first steps leaves the entity and body partly written, so the
// caller must not keep them.
std::expected<Type10Selection, Intro2Type10Error> publish_birth(Intro2Type10Slot slot, entity::Entity& e,
                                                                Intro2Type10Body& body, std::uint64_t spawn_index,
                                                                const SubDFirstQuery& first_query,
                                                                std::optional<Type10Lease> lease, WorldRandom& random) {
  if (slot_record(slot) == nullptr) return fail(Err::Identity);
  // Must come before `install_program`, which stops the program if the sub-G state is absent.
  body.sub_g = started_sub_g(random.next());
  write_runtime(slot, e, body, spawn_index, first_query, lease);
  // A newborn is chosen for as not attacked, so evaluator 2 rows carry no weight at birth.
  const auto chosen = select(slot, false, random);
  if (!chosen) return chosen;
  if (auto installed = install_program(slot, e, body, *chosen); !installed) return fail(installed.error());
  publish_first_tasks(chosen->program->class_id, e, *body.sub_g, body.search, random);
  return chosen;
}

// Repeats the last part of a birth for a program and context the caller has already settled. It
// makes no weighted choice and leaves the runtime record and `initial_behavior` alone. The body
// must already hold its sub-G state.
void publish_acquiring(Intro2Type10Slot slot, entity::Entity& e, Intro2Type10Body& body,
                       const entity_behavior::BehaviorProgram& program,
                       const entity_behavior::BehaviorContextRuntime& context, WorldRandom& random) {
  e.behavior_context = ecs::RetailOptional<entity_behavior::BehaviorContextRuntime>::known(context);
  merge_program_flags(program, e.state_flags);
  prepare_for_tasks(slot, e, body);
  publish_first_tasks(program.class_id, e, *body.sub_g, body.search, random);
}

std::expected<Type10Selection, Intro2Type10Error> publish_opening_birth(entity::Entity& e, Intro2Type10Body& body,
                                                                        std::uint64_t spawn_index,
                                                                        const SubDFirstQuery& first_query,
                                                                        WorldRandom& random) {
  // Both words are taken up front. The second does not affect the choice, because the program is
  // fixed to the search class; its upper 16 bits are only recorded as the selection's draw.
  const auto [first, second] = random.next2();
  body.sub_g = started_sub_g(first);
  // Opening actors are always slot 0 and get no lease.
  write_runtime(0, e, body, spawn_index, first_query, std::nullopt);
  const Type10Selection chosen{entity_behavior::behavior_program(SEARCH_CLASS), 0,
                               static_cast<std::uint16_t>(second >> 16)};
  if (chosen.program == nullptr) return fail(Err::Selection);
  if (auto installed = install_program(0, e, body, chosen); !installed) return fail(installed.error());
  publish_first_tasks(SEARCH_CLASS, e, *body.sub_g, body.search, random);
  return chosen;
}

}  // namespace native

// Compares the entity with its spawn, the type record and the request before writing anything,
// then applies the spawn's flags and publishes. Those checks therefore fail without changing the
// entity.
std::expected<Type10Selection, Intro2Type10Error> publish_authored_type10_family(const AuthoredType10Request& q,
                                                                                  WorldRandom& random) {
  entity::Entity& e = q.entity;
  const qel_formats::levels::SpawnFields f = qel_formats::levels::spawn_fields(q.spawn);
  // 1. to 4. The body is the spawn's.
  const std::optional<Intro2Type10Slot> slot = slot_of_type(f.entity_type);
  if (!slot) return fail(Err::Identity);
  const SlotRecord& r = *slot_record(*slot);
  const std::optional<std::uint64_t> seed = spawn_seed(e);
  // Each model slot and the active model must be the slot record's model. An override of 0 means
  // none was given, and any other override must name that same model.
  const bool models = std::ranges::all_of(e.model_slots, [&](const auto& w) { return w == r.model; }) &&
                      e.active_model == r.model &&
                      std::ranges::all_of(f.model_overrides, [&](std::uint32_t m) { return m == 0 || m == r.model; });
  if (e.live != 1 || e.entity_type != f.entity_type || e.id != q.entity_id || seed != f.spawn_index || !models) {
    return fail(Err::Identity);
  }
  // The mask keeps the low 48 bits, which hold the three 16-bit position words, so the upper 16
  // bits play no part in the comparison.
  if ((e.position_raw() & 0xFFFF'FFFF'FFFFu) != f.packed_position() || angle_words(e) != f.pose) {
    return fail(Err::Identity);
  }
  if (!f.plain()) return fail(Err::Identity);
  // 5. The type record, then the fresh body.
  if (auto checked = native::authenticate_metadata(*slot, q.metadata); !checked) return fail(checked.error());
  if (auto stored = native::authenticate_birth_storage(*slot, e, q.body); !stored) return fail(stored.error());
  // 6. The request is the slot's.
  const SteeringCopy& s = q.steering;
  // Coupling and both probes are the same for all slots, while the divisor depends on the slot.
  // The check byte has to repeat the first query's frame counter; `publish_authored_body` makes
  // both from one argument.
  if (s.coupling != 1 || s.forward_probe != 512 || s.lateral_probe != 256 || s.divisor != r.steering_divisor ||
      q.zero_word != 0 || q.zero_half != 0 || (q.flag_bits & ~AUTHORED_FLAG_BITS) != 0 ||
      q.check_byte != q.first_query.frame_counter()) {
    return fail(Err::ComponentStorage);
  }
  // 7. The spawn's flag bits; 8. the damage state resolved.
  e.state_flags.value = (e.state_flags.value & ~AUTHORED_FLAG_BITS) | q.flag_bits;
  e.state_flags.known_mask |= AUTHORED_FLAG_BITS;
  e.state_flags.value &= e.state_flags.known_mask;
  // Known with no value records that there is definitely no modifier, which differs from a field
  // whose content is unknown.
  e.checked_hit.damage_modifier = ecs::RetailOptional<std::uint32_t>::known(std::nullopt);
  e.checked_hit.generic_hit_callback = ecs::RetailOptional<std::uint32_t>::known(std::nullopt);
  // 9. The publication.
  return native::publish_birth(*slot, e, q.body, *seed, q.first_query, Type10Lease{q.stamp, e.id}, random);
}

// Prepares what the birth routes expect to find: a sub-G state, a clear axis flag and zeroed
// scheduler clocks. The search radius from the metadata lasts into the first acquisition task,
// whereas the filter is later replaced by the slot's.
Intro2Type10Body prepare_construction_body(entity::Entity& e, const ecs::EntityTypeRuntimeMetadata& metadata) {
  Intro2Type10Body body;
  body.sub_g = Type10SubGState{};
  body.search = {0, metadata.target_acquisition.search_radius_raw, metadata.target_acquisition.search_filter_raw};
  e.scheduler_clock = ecs::RetailRuntimeValue<std::uint32_t>::known(0);
  e.scheduler_step_timer = ecs::RetailRuntimeValue<std::uint32_t>::known(0);
  e.scheduler_secondary_timer = ecs::RetailRuntimeValue<std::uint32_t>::known(0);
  e.scheduler_mode = {.tag = 0, .unit_step = 0};
  // Without an initial health in the metadata the entity keeps the health state it already had;
  // the effective flags follow the same rule.
  if (metadata.initial_health) e.health_state = ecs::RetailRuntimeValue<std::uint32_t>::known(*metadata.initial_health);
  if (metadata.initializer) {
    e.effective_flags = ecs::RetailRuntimeValue<std::uint32_t>::known(metadata.initializer->state_policy);
  }
  const std::array<std::uint16_t, 3> angles = angle_words(e);
  // The basis is derived from the angle words as they stand now, so the entity's angles must be
  // set before this call.
  e.body_basis = hover::HoverBasis::from_angle_words(angles[0], angles[1], angles[2]);
  return body;
}


namespace {

// A birth's records become the entity's once it has succeeded.
std::expected<Type10Selection, Intro2Type10Error> kept(entity::Entity& e, Intro2Type10Body& body,
                                                       std::expected<Type10Selection, Intro2Type10Error> born) {
  // On failure the body is not moved and the entity's family record stays untouched. On success
  // `body` has been moved from and must not be read again.
  if (born) e.type10_body = std::move(body);
  return born;
}

}  // namespace

std::expected<Type10Selection, Intro2Type10Error> publish_authored_body(
    entity::Entity& constructed, std::uint64_t stamp, const ecs::EntityTypeRuntimeMetadata& metadata,
    const qel_formats::levels::EntitySpawn& spawn, std::uint32_t flag_bits, std::uint8_t first_query_counter,
    WorldRandom& random) {
  SteeringCopy steering;
  // Two layers are tested: whether the steering is known at all, and whether the type has any. If
  // either is missing, the default copy goes on to the request's checks.
  if (const auto* d = metadata.steering.known_value(); d != nullptr && d->has_value()) {
    steering = {static_cast<std::uint32_t>((*d)->steering_divisor_raw), static_cast<std::uint16_t>((*d)->forward_probe_raw),
                static_cast<std::uint16_t>((*d)->lateral_probe_raw),
                static_cast<std::uint32_t>((*d)->couple_yaw_into_roll_raw)};
  }
  // The request refers to the entity and body handed to the lambda, so it is built and used up
  // inside it.
  return born_on_copy(constructed, metadata, random, [&](entity::Entity& e, Intro2Type10Body& body) {
    const AuthoredType10Request request{.stamp = stamp,
                                        .entity_id = e.id,
                                        .entity = e,
                                        .body = body,
                                        .metadata = metadata,
                                        .spawn = spawn,
                                        .flag_bits = flag_bits,
                                        .zero_word = 0,
                                        .zero_half = 0,
                                        .steering = steering,
                                        .first_query = SubDFirstQuery::with_counter(first_query_counter),
                                        .check_byte = first_query_counter};
    return kept(e, body, publish_authored_type10_family(request, random));
  });
}

std::expected<Type10Selection, Intro2Type10Error> publish_opening_body(entity::Entity& constructed,
                                                                       const ecs::EntityTypeRuntimeMetadata& metadata,
                                                                       WorldRandom& random) {
  return born_on_copy(constructed, metadata, random, [&](entity::Entity& e, Intro2Type10Body& body) {
    return kept(e, body, publish_intro2_type10(e, body, metadata, random));
  });
}

std::expected<Type10Selection, Intro2Type10Error> publish_hive_body(entity::Entity& constructed,
                                                                    std::uint32_t entity_id, std::uint64_t stamp,
                                                                    const ecs::EntityTypeRuntimeMetadata& metadata,
                                                                    std::uint8_t first_query_counter,
                                                                    WorldRandom& random) {
  return born_on_copy(constructed, metadata, random,
                      [&](entity::Entity& e, Intro2Type10Body& body) -> std::expected<Type10Selection, Err> {
                        // There is no spawn to compare with, so the slot comes from authenticating
                        // the entity, its id and its metadata.
                        const auto slot = authenticate_native_type10_family_body(e, entity_id, body, metadata);
                        if (!slot) return fail(slot.error());
                        // The spawn index of 0 is only a filler, since the origin made from it is
                        // replaced right after a successful birth.
                        auto born = native::publish_birth(*slot, e, body, 0,
                                                          SubDFirstQuery::with_counter(first_query_counter),
                                                          Type10Lease{stamp, entity_id}, random);
                        // Born of a hive, not of a spawn.
                        if (born) body.runtime->origin = Type10Origin{};
                        return kept(e, body, std::move(born));
                      });
}

std::expected<Type10Selection, Intro2Type10Error> publish_intro2_type10(entity::Entity& e, Intro2Type10Body& body,
                                                                         const ecs::EntityTypeRuntimeMetadata& metadata,
                                                                         WorldRandom& random) {
  const std::optional<std::uint64_t> seed = spawn_seed(e);
  // An entity without a spawn seed equals neither row and is refused below.
  const auto actor = std::ranges::find_if(OPENING_ACTORS, [&](const OpeningActor& a) { return seed == a.seed; });
  if (actor == std::end(OPENING_ACTORS)) return fail(Err::Identity);
  const bool models = std::ranges::all_of(e.model_slots, [](const auto& w) { return w == OPENING_MODEL; }) &&
                      e.active_model == OPENING_MODEL;
  if (e.live != 1 || e.entity_type != 10 || !models) return fail(Err::Identity);
  // The actor must stand exactly where its row says, at the shared opening heading and with zero
  // attitude; a single differing word refuses the birth.
  if (raw_position_words(e) != actor->position || heading_word(e) != OPENING_HEADING || e.attitude != 0) {
    return fail(Err::Identity);
  }
  if (auto checked = native::authenticate_metadata(0, metadata); !checked) return fail(checked.error());
  if (auto stored = native::authenticate_birth_storage(0, e, body); !stored) return fail(stored.error());
  // The matched row also supplies the first query's counter: 34 for seed 55 and 35 for seed 56.
  return native::publish_opening_birth(e, body, actor->seed, SubDFirstQuery::with_counter(actor->counter), random);
}

}  // namespace qel_game::intro2_type10
