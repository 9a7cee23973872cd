/*
 * Runs a tractor beam from its search for a target, through the pull between target and shooter,
 * to its quiet death. tick_type69 adopts the entity anew and compares it with the caller's owner,
 * then applies the scheduler prefix, runs the tasks of the current phase and commits motion.
 * adopt_beam derives the phase from the behaviour style and the task slots, so context and slots
 * must change together. The caller must carry the returned owner into the next tick, because a
 * change of phase or context makes the old one unequal.
 */
#include "qel_game/families/native_type69/tractor_beam.hpp"

#include "qel_core/fatal.hpp"
#include "qel_formats/fixed_math.hpp"
#include "qel_game/actors/actor_task_dispatcher.hpp"
#include "qel_game/actors/common_mover/type9_tail.hpp"
#include "qel_game/actors/hover.hpp"
#include "qel_game/families/common/guard_location_owner.hpp"
#include "qel_game/families/common/native_ground_actor/publication.hpp"
#include "qel_game/families/common/shared_retarget_mover.hpp"
#include "qel_game/population/environment.hpp"
#include "qel_game/scheduler/entity_scheduler.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::native_type69 {

namespace {

namespace fm = qel_formats::fixed_math;
namespace eb = entity_behavior;
using actor_task_dispatcher::ActorTaskRuntime;
using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskId;
using actor_task_owner::ActorTaskSlot;
using entity_collision_state::RetailRuntimeValue;
using Kind = Type69Error::Kind;

constexpr std::uint32_t ATTACHED_BIT = 0x1000;
constexpr std::uint32_t DEAD_BIT = 0x4000;
constexpr std::uint32_t CALLBACK_BIT = 0x20000;
constexpr std::uint32_t MOVING_BIT = 0x40000;
constexpr std::uint32_t QUIET_DEATH_BIT = 0x100000;
constexpr std::uint32_t DETAILED_BIT = 0x2000000;
constexpr std::uint32_t RELATION_BIT = 0x20000000;
constexpr std::uint32_t REMOTE_BIT = 0x80000000;
constexpr std::uint32_t MOTION_BITS = 0x88C0000;
// The union of ATTACHED_BIT, CALLBACK_BIT, DETAILED_BIT and REMOTE_BIT. A tick stops early while
// one of them is unresolved; DEAD_BIT is checked during adoption, RELATION_BIT and MOTION_BITS
// later, where they are used.
constexpr std::uint32_t TICK_KNOWN_BITS = 0x82021000;
constexpr std::uint32_t BEAM_ENVIRONMENT_FLAGS = 133;
constexpr std::uint16_t BEAM_MASS = 10;
constexpr std::uint32_t BEAM_SEARCH_FILTER = 8;
constexpr std::uint32_t BEAM_GUARD_RANGE = 512;
constexpr std::uint32_t BEAM_FURTHER_WORDS[] = {1, 2};
constexpr std::size_t TYPE69_METADATA_RECORDS = 70;
// Farther apart than 2560 raw units the beam lets go; nearer than 1024 it does not pull.
constexpr std::int32_t BEAM_BREAK_SQUARED = 6553600;
// Both limits are squares, 2560² = 6553600 and 1024² = 1048576, so distances are compared without
// a root. The comparisons are strict: at exactly 2560 the beam holds, at exactly 1024 it stays
// slack.
constexpr std::int32_t BEAM_SLACK_SQUARED = 1048576;
constexpr std::array<std::uint32_t, 14> BEAM_EXTENDED_BLOCK = {0, 2000, 200, 0, 200, 0, 0, 0, 256, 256, 512, 128, 0, 0};

Type69Error err(Kind kind) { return Type69Error::of(kind); }
Type69Error runtime(const char* text) { return Type69Error::runtime(text); }

const entity::Entity* find(const entity::EntityManager& m, std::uint32_t id) { return m.find_entity(id); }
entity::Entity* find(entity::EntityManager& m, std::uint32_t id) { return m.find_entity(id); }

bool knows(const entity::Entity& e, std::uint32_t bits) { return (e.state_flags.known_mask & bits) == bits; }
// One of the bits is enough here, while knows() wants them all. The known mask is not consulted,
// so callers test knows() first where an unresolved bit matters.
bool set(const entity::Entity& e, std::uint32_t bits) { return (e.state_flags.value & bits) != 0; }

// The target state the beam lets go of: dead, or a word that says nothing.
bool gone_by_state(const entity::Entity& e) {
  // A zero word counts as gone only when all 32 bits are known; with one unresolved, zero might
  // not be the true value.
  return set(e, DEAD_BIT) || (e.state_flags.known_mask == 0xFFFFFFFFu && e.state_flags.value == 0);
}

// Gives null both for an unresolved context and for one known to be absent. The pointer leads into
// the entity, so it must not be used after behavior_context is assigned again.
const eb::BehaviorContextRuntime* live_context(const entity::Entity& e) {
  const auto* known = e.behavior_context.known_value();
  return known != nullptr && *known ? &**known : nullptr;
}

// The frame address the beam's behaviour runs at.
std::uint32_t frame_in_force(const eb::BehaviorContextRuntime& context) {
  const eb::BehaviorStyle* style = context.active_style.audited();
  return style != nullptr ? style->frame_address : NO_STYLE_FRAME;
}

// Finds the state of family F in a slot, or null when the slot is empty, its task is not alive or
// holds another family. A task inside its callback also gives null, so the state must be read
// before a visit is opened, as run_beam does.
template <ActorTaskRuntimeFamily F>
const auto* slot_state(const entity::Entity& e, ActorTaskSlot slot) {
  const auto id = e.actor_tasks.task_in_slot(slot);
  using State = std::remove_pointer_t<decltype(std::declval<const ActorTaskRuntime&>().template get_if<F>())>;
  if (!id) return static_cast<State*>(nullptr);
  const auto* wrapper = e.actor_tasks.wrappers().find(*id);
  if (wrapper == nullptr || !wrapper->flags.alive || wrapper->flags.in_callback || !wrapper->state) {
    return static_cast<State*>(nullptr);
  }
  return wrapper->state->template get_if<F>();
}

void retire_all(entity::Entity& e, std::initializer_list<ActorTaskSlot> slots) {
  for (ActorTaskSlot slot : slots) e.actor_tasks.clear_slot_with_retirement(slot);
}

void reset_b2_mass(entity::Entity& e) {
  e.attached_particles.attached_mass = 0;
  e.attached_particles.update_flag = 0;
}

wander_near_location::RawPositionWords raw_words(const entity::Entity& e) {
  return wander_near_location::unpack_position_words(e.position_raw());
}

// `committed` tells the caller whether the scheduler prefix had already been stored when the tick
// stopped.
Type69Outcome blocked(std::uint32_t id, Type69Error reason, bool committed) {
  return {.kind = Type69Outcome::Kind::Blocked, .entity_id = id, .reason = std::move(reason),
          .prefix_committed = committed};
}

}  // namespace

// --- checks and adoption ----------------------------------------------------------------

bool manager_allocation_authenticates(const entity::EntityManager& manager, std::uint32_t id) {
  for (const entity::Entity& e : manager.entities()) {
    if (e.id != id || e.initial_behavior.is_unresolved() || e.live != 1 || e.entity_type != TRACTOR_BEAM_TYPE) {
      continue;
    }
    if (e.creation_kind == 1 || e.capability_flags != 0) continue;
    // The beam's own lease, not the one the store would form now for its id.
    if (!e.beam_lease || e.beam_lease->entity_id != id || e.beam_lease->frame_token != manager.actor_lease(id)) continue;
    bool models = true;
    for (const auto& slot : e.model_slots) models = models && slot == TRACTOR_BEAM_MODEL;
    if (models) return true;
  }
  return false;
}

std::expected<Type69Owner, Type69Error> adopt_beam(const entity::EntityManager& manager, std::uint32_t id) {
  if (!manager_allocation_authenticates(manager, id)) return std::unexpected(err(Kind::Allocation));
  const entity::Entity* e = find(manager, id);
  if (e == nullptr || e->initial_behavior.is_unresolved() || !e->beam_lease) return std::unexpected(err(Kind::Allocation));
  const eb::BehaviorProgram* program = eb::audited_behavior_program(BEAM_PROGRAM_CLASS);
  const eb::BehaviorContextRuntime* context = live_context(*e);
  // A living beam's initial_behavior is resolved but empty. begin_quiet_death fills it, which
  // keeps a dead beam from being adopted again.
  if (program == nullptr || context == nullptr || e->initial_behavior.known_value()->has_value()) {
    return std::unexpected(err(Kind::Graph));
  }
  if (!knows(*e, DEAD_BIT)) return std::unexpected(runtime("state bits"));
  if (context->descriptor.program() == nullptr || set(*e, DEAD_BIT) || context->descriptor.program() != program) {
    return std::unexpected(err(Kind::Graph));
  }
  Type69Owner owner{.entity_id = id,
                    .behavior_context = *context,
                    .allocation_identity = e->beam_lease->frame_token};
  const auto primary = e->actor_tasks.task_in_slot(ActorTaskSlot::Primary);
  const auto secondary = e->actor_tasks.task_in_slot(ActorTaskSlot::Secondary);
  const auto tertiary = e->actor_tasks.task_in_slot(ActorTaskSlot::Tertiary);
  switch (frame_in_force(*context)) {
    // Searching needs the retarget task in the primary slot, the guard task in the secondary and
    // an empty tertiary, with the same lifetime and filter that publish_search gives them.
    case SEARCH_STYLE_FRAME: {
      const auto* retarget = slot_state<ActorTaskRuntimeFamily::SharedRetarget>(*e, ActorTaskSlot::Primary);
      const auto* guard = slot_state<ActorTaskRuntimeFamily::GuardLocationAcquisition>(*e, ActorTaskSlot::Secondary);
      if (tertiary || retarget == nullptr || guard == nullptr || retarget->lifetime_ms != SEARCH_LIFETIME_MS ||
          guard->constructor_filter_override_raw != SEARCH_FILTER_OVERRIDE) {
        return std::unexpected(err(Kind::Graph));
      }
      owner.phase = Type69Owner::Phase::Search;
      owner.primary_task = *primary;
      owner.secondary_task = *secondary;
      return owner;
    }
    case BEAM_STYLE_FRAME: {
      const auto* beam = slot_state<ActorTaskRuntimeFamily::TractorBeam>(*e, ActorTaskSlot::Primary);
      // The target id is kept twice, in the context and in the beam task, and search writes both
      // from one choice. A handle that is known but empty compares unequal to an id and is
      // refused.
      const auto* handle = context->target_handle_at_0x08.known_value();
      if (secondary || tertiary || beam == nullptr || handle == nullptr || *handle != beam->target_id) {
        return std::unexpected(err(Kind::Graph));
      }
      owner.phase = Type69Owner::Phase::Beam;
      owner.primary_task = *primary;
      return owner;
    }
    default:
      return std::unexpected(err(Kind::Graph));
  }
}

// Compares the type's metadata with the constants this code relies on and folds any mismatch into
// one Metadata error. The tick asks before it touches the beam, so a differing type blocks it with
// nothing written.
Type69Result authenticate_metadata(const entity_collision_state::EntityTypeRuntimeMetadata& m) {
  const auto& init = m.initializer;
  const bool initializer = init && init->behavior_choices.size() == 1 &&
                           init->behavior_choices[0] == eb::BehaviorChoice{1, 1, BEAM_PROGRAM_CLASS} &&
                           init->state_policy == BEAM_ENVIRONMENT_FLAGS && init->raw_dword_at_0xc8 == BEAM_GUARD_RANGE &&
                           init->raw_dword_at_0xcc == BEAM_SEARCH_FILTER &&
                           init->raw_dword_at_0x11c == BEAM_FURTHER_WORDS[0] &&
                           init->raw_dword_at_0x124 == BEAM_FURTHER_WORDS[1];
  const bool body = m.model_slots == std::array<std::uint16_t, 4>{78, 78, 78, 78} && m.capability_flags == 0 &&
                    m.mass == BEAM_MASS && m.initial_health == 1u;
  const bool extended = m.raw_block_at_0x18 == BEAM_EXTENDED_BLOCK;
  const auto* topology = m.topology.known_value();
  const auto* payloads = m.gkl_payloads.known_value();
  const bool mover = topology != nullptr && *topology == entity_collision_state::CommonMoverComponentTopology{} &&
                     (payloads == nullptr || *payloads == entity_collision_state::CommonMoverGklPayloads{});
  // Absent means resolved and empty. An unresolved descriptor fails, as it could still turn out to
  // be present.
  const auto absent = [](const auto& descriptor) {
    const auto* known = descriptor.known_value();
    return known != nullptr && !known->has_value();
  };
  const bool descriptors = absent(m.propulsion) && absent(m.lateral_correction) && absent(m.actor_animation);
  if (initializer && body && extended && mover && descriptors) return {};
  return std::unexpected(err(Kind::Metadata));
}

// --- publications ---------------------------------------------------------------------------

void publish_search(entity::Entity& beam, const eb::BehaviorContextRuntime& context) {
  // Sets up what adopt_beam expects of a searching beam: the context, an empty initial_behavior,
  // the guard and retarget tasks and no tertiary task. A leftover from the pulling phase would
  // make the next adoption fail.
  beam.behavior_context = entity_collision_state::RetailOptional<eb::BehaviorContextRuntime>::known(context);
  const eb::BehaviorProgram* program = eb::audited_behavior_program(BEAM_PROGRAM_CLASS);
  if (program == nullptr) qel_core::fatal_stop("class58");
  // The class-58 program's state words are all zero: a beam's word stays as it was.
  native_ground_actor::publication::merge_state_policy(beam.state_flags, *program);
  if (auto* axis = beam.actor_common_axis.known_value()) axis->raw_word_at_0x04 = BEAM_SEARCH_FILTER;
  // A beam's published slot stays empty while it lives.
  beam.initial_behavior = entity_collision_state::RetailOptional<eb::BehaviorSelection>::known(std::nullopt);
  beam.actor_tasks.clear_slot_with_retirement(ActorTaskSlot::Tertiary);
  beam.actor_tasks.replace_prepared_with_retirement(
      ActorTaskSlot::Secondary, ActorTaskRuntime::make<ActorTaskRuntimeFamily::GuardLocationAcquisition>(
                                    GuardLocationAcquisitionTaskState{SEARCH_FILTER_OVERRIDE}));
  SharedRetargetTaskState retarget;
  // The retarget starts with nothing tracked and its goal at the beam's own position. The timer
  // must start at zero, since run_search stops with an error on a running countdown.
  retarget.private_state.tracked_entity_handle = 0;
  retarget.private_state.direction = 1;
  retarget.private_state.reversal_timer_ms = 0;
  retarget.private_state.target_position_raw = raw_words(beam);
  retarget.lifetime_ms = SEARCH_LIFETIME_MS;
  beam.actor_tasks.replace_prepared_with_retirement(
      ActorTaskSlot::Primary, ActorTaskRuntime::make<ActorTaskRuntimeFamily::SharedRetarget>(retarget));
}

Type69Result reselect(entity::Entity& beam, qel_formats::world_random::WorldRandom& random) {
  // Returns a beam to the search with the program's initial style. The new context is complete
  // before the old one is overwritten, so a failure leaves beam and generator unchanged. On
  // success one draw is made and thrown away; dropping it would shift the later rolls of the
  // shared generator.
  const eb::BehaviorContextRuntime* context = live_context(beam);
  const eb::BehaviorProgram* program = eb::audited_behavior_program(BEAM_PROGRAM_CLASS);
  if (context == nullptr || program == nullptr) return std::unexpected(err(Kind::Graph));
  auto next = eb::BehaviorContextRuntime::reselect_named_type_default(
      *context, *program, program->initial_style_table_index_raw, program->initial_style);
  if (!next) return std::unexpected(err(Kind::Graph));
  (void)random.next();
  publish_search(beam, *next);
  return {};
}

// --- the pull --------------------------------------------------------------------------------

std::uint64_t tractor_pull_raw(std::array<std::int32_t, 3> delta, std::uint32_t squared, std::uint32_t elapsed_micros) {
  const std::array<std::int32_t, 3> unit = fm::normalize_retail_q31(delta, 1);
  // `squared` must not exceed 6553600, or the unsigned subtraction wraps; run_beam lets go before
  // that. The force fades with distance. At 1600 units `squared` is 2560000: 3993600 / 20000 =
  // 199, and 16384 microseconds give 32, so the force is 199 × 32 >> 8 = 24. A step below 512
  // microseconds gives 0.
  const std::uint32_t force = (((6553600u - squared) / 20000u) * (elapsed_micros >> 9)) >> 8;
  std::array<std::uint16_t, 3> f{};
  for (std::size_t k = 0; k < 3; ++k) {
    // The unit components are fractions of 2³¹, which the shift takes out again: a component of
    // one half, 2³⁰, with force 24 gives 12.
    f[k] = static_cast<std::uint16_t>(fm::floor_shr(std::int64_t{unit[k]} * std::int64_t{force}, 31));
  }
  // x, y and z take the low three 16-bit lanes. The parts are already unsigned 16-bit values, so a
  // negative one such as 0xFFF4 (-12) does not spread its sign into the next lane.
  return std::uint64_t{f[0]} | std::uint64_t{f[1]} << 16 | std::uint64_t{f[2]} << 32;
}

// --- the death --------------------------------------------------------------------------------

Type69DeathResult begin_quiet_death(entity::EntityManager& manager, std::uint32_t id, world_fx::WorldFx& world_fx) {
  // True means that the beam is dead, including when it was so before, in which case no second
  // sound or destroy is queued; false means a remote beam, which is left alone. The checks and the
  // new context come before the first write, so an error leaves the beam as it was.
  if (!manager_allocation_authenticates(manager, id)) return std::unexpected(err(Kind::Allocation));
  entity::Entity* e = find(manager, id);
  if (e == nullptr) return std::unexpected(err(Kind::Allocation));
  if (!knows(*e, REMOTE_BIT)) return std::unexpected(runtime("state bits"));
  if (set(*e, REMOTE_BIT)) return false;
  if (!knows(*e, DEAD_BIT)) return std::unexpected(runtime("state bits"));
  if (set(*e, DEAD_BIT)) return true;
  const eb::BehaviorContextRuntime* context = live_context(*e);
  const eb::BehaviorProgram* beam_program = eb::audited_behavior_program(BEAM_PROGRAM_CLASS);
  const eb::BehaviorProgram* death_program = eb::audited_behavior_program(QUIET_DEATH_PROGRAM_CLASS);
  if (context == nullptr || beam_program == nullptr || death_program == nullptr ||
      context->descriptor.program() != beam_program) {
    return std::unexpected(err(Kind::Graph));
  }
  auto next = eb::BehaviorContextRuntime::reselect_audited_type_default(
      *context, *death_program, death_program->initial_style_table_index_raw, death_program->initial_style);
  if (!next) return std::unexpected(err(Kind::Graph));

  e->health_state = RetailRuntimeValue<std::uint32_t>::known(0);
  e->state_flags.commit(DEAD_BIT, DEAD_BIT);
  (void)world_fx.queue_fixed_positional_sound_raw(QUIET_DEATH_SOUND, e->position_raw());
  // `context` points into the value replaced here, so nothing below may read through it.
  e->behavior_context = entity_collision_state::RetailOptional<eb::BehaviorContextRuntime>::known(*next);
  retire_all(*e, {ActorTaskSlot::Primary, ActorTaskSlot::Secondary, ActorTaskSlot::Tertiary});
  // The first argument selects the bits and the second gives their values: CALLBACK_BIT and
  // MOVING_BIT are cleared, QUIET_DEATH_BIT is set. Without the callback bit a tick runs no tasks.
  e->state_flags.commit(CALLBACK_BIT | MOVING_BIT | QUIET_DEATH_BIT, QUIET_DEATH_BIT);
  e->initial_behavior = entity_collision_state::RetailOptional<eb::BehaviorSelection>::known(
      eb::BehaviorSelection{0, death_program});
  // The destroy is queued, not done at once: tick_type69 looks the beam up again after its tasks
  // and still commits its motion.
  manager.queue_actor_deferred_destroy(id);
  return true;
}

// --- the search --------------------------------------------------------------------------------

Type69Result search(entity::EntityManager& manager, std::uint32_t id, std::uint64_t guard_task,
                    qel_formats::world_random::WorldRandom& random) {
  namespace acq = guard_location_owner::acquisition;
  // Gives the guard task one chance to find a target and, on success, moves the beam to its
  // pulling phase. The generator is drawn once on a call that passes the checks, whether or not
  // the beam then looks.
  entity::Entity* e = find(manager, id);
  if (e == nullptr) return std::unexpected(err(Kind::Allocation));
  if (e->actor_tasks.task_in_slot(ActorTaskSlot::Secondary) != guard_task) return std::unexpected(err(Kind::Graph));
  auto* axis = e->actor_common_axis.known_value();
  if (axis == nullptr) return std::unexpected(runtime("search axis"));
  const auto* wrapper = e->actor_tasks.wrappers().find(guard_task);
  if (wrapper == nullptr || !wrapper->flags.alive || wrapper->flags.in_callback || !wrapper->state) {
    return std::unexpected(err(Kind::Graph));
  }
  const auto* guard = wrapper->state->get_if<ActorTaskRuntimeFamily::GuardLocationAcquisition>();
  if (guard == nullptr) qel_core::fatal_stop("internal error: entered unreachable code");
  const std::uint32_t state = random.next();
  // Bits 16 and 17 must both be clear, which holds for one state in four: 0x40000 looks, 0x10000
  // does not.
  const bool looks = (state & 0x30000u) == 0;
  if (looks) {
    // The override sets the search filter: 0xFFFFFFFF clears it, 0 leaves it as it is, and other
    // values are cut to 16 bits.
    const std::uint32_t override = guard->constructor_filter_override_raw;
    if (override == 0xFFFFFFFFu) axis->raw_word_at_0x04 = 0;
    else if (override != 0) axis->raw_word_at_0x04 = static_cast<std::uint16_t>(override);
  }
  (void)e->actor_tasks.begin_exact_visit_with(ActorTaskSlot::Secondary, guard_task, [](ActorTaskRuntime&) {});
  // The guard task is now inside a visit, so the exits below go through here to close it. The beam
  // is looked up by id again, since the search works on the whole store.
  const auto finish = [&](Type69Result r) {
    entity::Entity* beam = find(manager, id);
    if (beam != nullptr) (void)beam->actor_tasks.finish_exact_visit(guard_task);
    return r;
  };
  if (!looks) return finish({});
  const acq::GuardLocationEntityRef owner = acq::guard_location_entity_ref(*e);
  const acq::GuardLocationSearchContext context{static_cast<std::uint32_t>(axis->strict_axis_limit_raw),
                                                axis->raw_word_at_0x04};
  const acq::GuardLocationSelection chosen =
      acq::select_guard_location_candidate_in_store(manager, owner, context, acq::GuardLocationStoreWalk::Every);
  // A failed outer result is an error, while an empty inner value only means that no target was
  // found and the beam goes on searching.
  if (!chosen) return finish(std::unexpected(runtime("search candidate state")));
  if (!*chosen) return finish({});
  const eb::BehaviorContextRuntime* live = live_context(*e);
  const eb::BehaviorProgram* program = eb::audited_behavior_program(BEAM_PROGRAM_CLASS);
  const eb::BehaviorStyle* style = eb::audited_behavior_style(BEAM_PROGRAM_CLASS, 1);
  if (live == nullptr || program == nullptr || style == nullptr) return finish(std::unexpected(err(Kind::Graph)));
  // The new context keeps the choice list and auxiliary word of the old one and takes the chosen
  // id as its target handle. It is built before the slots change, so an error leaves the search
  // tasks in place.
  auto beam_context = eb::BehaviorContextRuntime::named_audited(
      *program, 1, live->choice_list_source,
      RetailRuntimeValue<std::optional<std::uint32_t>>::known(std::optional(**chosen)), live->auxiliary_word_at_0x0c,
      *style);
  if (!beam_context) return finish(std::unexpected(err(Kind::Graph)));
  e->behavior_context = entity_collision_state::RetailOptional<eb::BehaviorContextRuntime>::known(*beam_context);
  // This retires the guard task while its own visit is open, and finish ignores the outcome of
  // closing it. Both slots must be empty, or adopt_beam refuses the pulling phase.
  retire_all(*e, {ActorTaskSlot::Secondary, ActorTaskSlot::Tertiary});
  e->actor_tasks.replace_prepared_with_retirement(
      ActorTaskSlot::Primary, ActorTaskRuntime::make<ActorTaskRuntimeFamily::TractorBeam>(TractorBeamTaskState{**chosen}));
  return finish({});
}

// --- the tasks --------------------------------------------------------------------------------

namespace {

Type69DeathResult run_search(entity::EntityManager& manager, const Type69Owner& owner,
                             qel_formats::world_random::WorldRandom& random, world_fx::WorldFx& world_fx,
                             std::uint32_t elapsed_micros) {
  entity::Entity& e = *find(manager, owner.entity_id);
  const std::uint64_t at_raw = e.position_raw();
  if (e.actor_tasks.task_in_slot(ActorTaskSlot::Primary) != owner.primary_task) return std::unexpected(err(Kind::Graph));
  // A copy of the task state, taken inside the visit, so that the decisions below can be made
  // after the visit is closed.
  std::optional<SharedRetargetTaskState> planned;
  const bool visited = e.actor_tasks.begin_exact_visit_with(
      ActorTaskSlot::Primary, owner.primary_task, [&](ActorTaskRuntime& runtime) {
        auto* task = runtime.get_if<ActorTaskRuntimeFamily::SharedRetarget>();
        if (task == nullptr) qel_core::fatal_stop("internal error: entered unreachable code");
        actor_task_owner::advance_task_clock(task->elapsed_ms, elapsed_micros);
        // The wander target stays within 16 world units of the beam, as every
        // shared retarget's does.
        (void)shared_retarget_mover::stage_shared_retarget_callback(task->private_state, at_raw, random);
        planned = *task;
      });
  if (!visited) return std::unexpected(err(Kind::Graph));
  // A running countdown is not carried out here: the visit is closed and the error blocks the
  // tick.
  if (planned->private_state.reversal_timer_ms != 0) {
    (void)e.actor_tasks.finish_exact_visit(owner.primary_task);
    return std::unexpected(runtime("01430 countdown without components"));
  }
  if (!e.actor_tasks.finish_exact_visit(owner.primary_task)) return std::unexpected(err(Kind::Graph));
  // The clock must pass the lifetime; reaching it exactly still lets the beam live.
  bool dies = planned->elapsed_ms > planned->lifetime_ms;
  if (!dies && planned->private_state.tracked_entity_handle != 0) {
    const entity::Entity* tracked = find(manager, planned->private_state.tracked_entity_handle);
    // A tracked entity that is no longer in the store does not end the beam; one that is dead, or
    // whose dead bit is unresolved, does.
    dies = tracked != nullptr && (!knows(*tracked, DEAD_BIT) || gone_by_state(*tracked));
  }
  if (dies) {
    auto died = begin_quiet_death(manager, owner.entity_id, world_fx);
    if (!died) return std::unexpected(died.error());
    return true;
  }
  // The search comes after the primary visit is closed, because finding a target replaces the
  // primary task.
  if (auto searched = search(manager, owner.entity_id, owner.secondary_task, random); !searched) {
    return std::unexpected(searched.error());
  }
  return false;
}

Type69DeathResult run_beam(entity::EntityManager& manager, const Type69Owner& owner,
                           qel_formats::world_random::WorldRandom& random, world_fx::WorldFx& world_fx,
                           std::uint32_t elapsed_micros, bool detailed) {
  entity::Entity* e = find(manager, owner.entity_id);
  const auto* beam = slot_state<ActorTaskRuntimeFamily::TractorBeam>(*e, ActorTaskSlot::Primary);
  if (beam == nullptr) return std::unexpected(err(Kind::Graph));
  if (e->initial_behavior.is_unresolved()) return std::unexpected(err(Kind::Allocation));
  // The ids are kept as plain values, since reselect may retire the task that holds the target id,
  // and the entities are looked up afresh below.
  const std::uint32_t target_id = beam->target_id;
  const std::uint32_t beam_id = e->id;
  const std::uint32_t shooter_id = e->recorded_source_id.value_or(0);
  if (e->actor_tasks.task_in_slot(ActorTaskSlot::Primary) != owner.primary_task ||
      !e->actor_tasks.begin_exact_visit_with(ActorTaskSlot::Primary, owner.primary_task, [](ActorTaskRuntime&) {})) {
    return std::unexpected(err(Kind::Graph));
  }
  const auto finish = [&]() { return find(manager, beam_id)->actor_tasks.finish_exact_visit(owner.primary_task); };
  // Without detail the visit is only opened and closed: no move to the target, no distance check,
  // no pull.
  if (!detailed) {
    (void)finish();
    return false;
  }
  entity::Entity* target = find(manager, target_id);
  // Losing the target sends the beam back to searching instead of killing it. The visit is closed
  // first, as reselect replaces the primary task.
  if (target == nullptr || (knows(*target, DEAD_BIT) && gone_by_state(*target))) {
    (void)finish();
    if (auto back = reselect(*find(manager, beam_id), random); !back) return std::unexpected(back.error());
    return false;
  }
  if (!knows(*target, DEAD_BIT)) {
    (void)finish();
    return std::unexpected(runtime("tractor target state"));
  }
  const std::uint64_t target_at = target->position_raw();
  // The beam rides on its target. This comes before the shooter is looked up, so the beam has
  // moved even when the loss of the shooter is reported.
  find(manager, beam_id)->set_position_raw(target_at);
  const entity::Entity* shooter = find(manager, shooter_id);
  if (shooter == nullptr) {
    (void)finish();
    Type69Error gone = err(Kind::RetailCrashOwnerGone);
    gone.beam_id = beam_id;
    gone.shooter_id = shooter_id;
    return std::unexpected(gone);
  }
  const entity::RawPosition t = entity::raw_position(*target);
  const entity::RawPosition s = entity::raw_position(*shooter);
  // The vector runs from shooter to target. x and z are read as signed 16-bit words, so 0xFFFF
  // counts as -1; y is taken as it stands.
  const std::array<std::int32_t, 3> d = {
      std::int32_t{static_cast<std::int16_t>(t.x)} - static_cast<std::int16_t>(s.x),
      std::int32_t{t.y} - std::int32_t{s.y},
      std::int32_t{static_cast<std::int16_t>(t.z)} - static_cast<std::int16_t>(s.z)};
  const std::int32_t squared = fm::wrap_add(fm::wrap_add(fm::wrap_mul(d[0], d[0]), fm::wrap_mul(d[1], d[1])),
                                            fm::wrap_mul(d[2], d[2]));
  // Letting go must come before the pull, whose force assumes a distance within this limit. The
  // visit is closed before the death retires the primary task.
  if (squared > BEAM_BREAK_SQUARED) {
    (void)finish();
    auto died = begin_quiet_death(manager, beam_id, world_fx);
    if (!died) return std::unexpected(died.error());
    return true;
  }
  if (squared > BEAM_SLACK_SQUARED) {
    const std::uint64_t f = tractor_pull_raw(d, static_cast<std::uint32_t>(squared), elapsed_micros);
    const std::array<std::int16_t, 3> pull = {static_cast<std::int16_t>(f), static_cast<std::int16_t>(f >> 16),
                                              static_cast<std::int16_t>(f >> 32)};
    entity::Entity* pulled = find(manager, target_id);
    if (pulled == nullptr) return std::unexpected(runtime("tractor target"));
    hover::RawVelocity v = entity::raw_velocity(*pulled);
    // The target loses what the shooter gains further down, so the two are drawn together by equal
    // changes of velocity; their masses play no part. The results are cut to 16 bits.
    for (std::size_t k = 0; k < 3; ++k) v[k] = static_cast<std::int16_t>(v[k] - pull[k]);
    entity::set_velocity_raw(*pulled, v);
    entity::Entity* puller = find(manager, shooter_id);
    if (puller == nullptr) return std::unexpected(runtime("tractor shooter"));
    v = entity::raw_velocity(*puller);
    for (std::size_t k = 0; k < 3; ++k) v[k] = static_cast<std::int16_t>(v[k] + pull[k]);
    entity::set_velocity_raw(*puller, v);
  }
  if (!finish()) return std::unexpected(err(Kind::Graph));
  return false;
}

}  // namespace

// Picks the task by the owner's phase and checks once, for both phases, that the beam still
// exists. A true result means that the beam died in this step.
Type69DeathResult run_tasks(entity::EntityManager& manager, const Type69Owner& owner,
                            qel_formats::world_random::WorldRandom& random, world_fx::WorldFx& world_fx,
                            std::uint32_t elapsed_micros, bool detailed) {
  if (find(manager, owner.entity_id) == nullptr) return std::unexpected(err(Kind::Allocation));
  if (owner.phase == Type69Owner::Phase::Search) return run_search(manager, owner, random, world_fx, elapsed_micros);
  return run_beam(manager, owner, random, world_fx, elapsed_micros, detailed);
}

// --- the tick ------------------------------------------------------------------------------------

Type69TickResult tick_type69(entity::EntityManager& manager, const Type69Owner& owner,
                             qel_formats::world_random::WorldRandom& random, world_fx::WorldFx& world_fx,
                             std::uint32_t elapsed_micros) {
  const std::uint32_t id = owner.entity_id;
  // A difference in phase, tasks, context or allocation means that the owner is stale, and the
  // beam is dropped without a write.
  auto readopted = Type69Owner::adopt(manager, id);
  if (!readopted || *readopted != owner) {
    return {std::unexpected(readopted ? err(Kind::Allocation) : readopted.error()),
            {.kind = Type69Outcome::Kind::Dropped, .entity_id = id}};
  }
  // Stops the tick but hands the same owner back, so the caller can try this beam again.
  const auto keep = [&](Type69Error reason, bool committed) -> Type69TickResult {
    return {owner, blocked(id, std::move(reason), committed)};
  };
  if (manager.type_metadata.size() < TYPE69_METADATA_RECORDS) return keep(err(Kind::Metadata), false);
  const entity_collision_state::EntityTypeRuntimeMetadata& metadata =
      std::as_const(manager.type_metadata)[TRACTOR_BEAM_TYPE];
  if (auto checked = authenticate_metadata(metadata); !checked) return keep(checked.error(), false);
  entity::Entity* e = find(manager, id);
  if (e == nullptr) return keep(err(Kind::Allocation), false);
  if (!knows(*e, TICK_KNOWN_BITS)) return keep(runtime("state bits"), false);
  if (set(*e, REMOTE_BIT | ATTACHED_BIT) || e->carrier_id) return keep(runtime("local unattached beam"), false);
  if (e->effective_flags != RetailRuntimeValue<std::uint32_t>::known(BEAM_ENVIRONMENT_FLAGS)) {
    return keep(runtime("default environment flags"), false);
  }
  const entity_scheduler::SchedulerPrefixPlan plan =
      entity_scheduler::plan_common_scheduler_prefix(*e, elapsed_micros, random);
  // A blocked plan is not stored, so the exits up to here report nothing committed and the later
  // ones report true.
  if (plan.kind == entity_scheduler::SchedulerPrefixKind::Blocked) return keep(runtime("scheduler state"), false);
  entity_scheduler::store_scheduler_prefix_plan(*e, plan);
  if (plan.kind == entity_scheduler::SchedulerPrefixKind::Waiting) {
    reset_b2_mass(*e);
    return {Type69Owner::adopt(manager, id), {.kind = Type69Outcome::Kind::Waiting, .entity_id = id}};
  }
  const std::uint32_t step = plan.step;
  // Both bits are read before the tasks run, because a death clears CALLBACK_BIT and the outcome
  // reports how the tick began.
  const bool callback = set(*e, CALLBACK_BIT);
  const bool detailed = set(*e, DETAILED_BIT);
  bool died = false;
  if (callback) {
    if (e->attached_particles.update_flag != 0) return keep(runtime("callback B2"), true);
    // The sum is cut to 16 bits and then raised to at least 1: type mass 10 with nothing attached
    // gives 10, and a sum of 0 gives 1.
    const auto mass = static_cast<std::uint16_t>(metadata.mass + e->attached_particles.attached_mass);
    e->mass = mass >= 2 ? mass : 1;
    auto ran = run_tasks(manager, owner, random, world_fx, step, detailed);
    if (!ran && ran.error().kind == Kind::RetailCrashOwnerGone) {
      // Its shooter is gone: a beam left so would be blocked every tick
      // while it rode its target for ever. It reports the loss this once
      // and dies quietly; the next tick finds it dead and drops it.
      if (auto dying = begin_quiet_death(manager, id, world_fx); !dying) return keep(dying.error(), true);
      return {Type69Owner::adopt(manager, id), blocked(id, ran.error(), true)};
    }
    if (!ran) return keep(ran.error(), true);
    died = *ran;
    e = find(manager, id);
    if (e == nullptr) return keep(err(Kind::Allocation), true);
    e->body_basis = hover::HoverBasis::from_angle_words(hover::heading_word_from_radians(e->heading),
                                                        static_cast<std::uint16_t>(e->attitude),
                                                        static_cast<std::uint16_t>(e->attitude >> 16));
    e->physical_body_matrix = 0;
    if (!knows(*e, RELATION_BIT)) return keep(runtime("state bits"), true);
    if (!set(*e, RELATION_BIT)) {
      const std::uint32_t* timer = e->surface_timer.known_value();
      if (timer == nullptr) return keep(runtime("surface timer"), true);
      // A step of 16384 takes 16 from the timer, dropping the remainder. A timer of 10 then stops
      // at 0 instead of wrapping round.
      const std::uint32_t drop = step / 1000u;
      e->surface_timer = RetailRuntimeValue<std::uint32_t>::known(*timer > drop ? *timer - drop : 0);
    }
  }
  e = find(manager, id);
  if (e == nullptr) return keep(err(Kind::Allocation), true);
  // The attached mass counts for one tick and is cleared on the waiting path too. A flag left set
  // would block the next callback.
  reset_b2_mass(*e);
  if (!knows(*e, MOTION_BITS)) return keep(runtime("state bits"), true);
  namespace tail = common_mover::type9_tail;
  // Planned after the tasks, so a pulling beam moves on from the target position it has just
  // taken.
  const tail::CommonMasterMotionPlan motion =
      tail::plan_common_master_motion(raw_words(*e), entity::raw_velocity(*e), e->state_flags.value & MOTION_BITS, step);
  entity::commit_common_master_motion(*e, {.change_mask = motion.change_mask,
                                           .new_bits = motion.new_bits,
                                           .apply_motion = motion.applies,
                                           .position = motion.position,
                                           .velocity = motion.velocity});
  // A beam that died is reported as advanced with `died` set, while the adoption fails and the
  // first member carries its error. A beam that changed phase comes back with a new owner.
  return {Type69Owner::adopt(manager, id),
          {.kind = Type69Outcome::Kind::Advanced, .entity_id = id, .callback_enabled = callback, .detailed = detailed,
           .died = died}};
}

}  // namespace qel_game::native_type69

namespace qel_game {

std::expected<Type69Owner, entity::Type69Error> Type69Owner::adopt(const entity::EntityManager& manager,
                                                                   std::uint32_t id) {
  return native_type69::adopt_beam(manager, id);
}

}  // namespace qel_game
