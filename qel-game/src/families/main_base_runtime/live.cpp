/*
 * Runs one Main Base for a scheduler frame and moves it from its live graph to its dormant one
 * when its progressive death ends. An owner is a snapshot of what adoption found: the context, the
 * allocation identity and the Primary task id. A tick goes on only if adopting again yields the
 * same context and task. With callbacks on, a due tick advances the task clock, visits the Primary
 * task, runs the callback in the live style only, then does the world step and the motion commit,
 * in that order. The callback can swap the graph under the tick, so the tick adopts once more at
 * its end and hands that owner back. The family class at the bottom turns the result into the
 * scheduler's outcomes and requests.
 */
#include "qel_game/families/main_base_runtime/live.hpp"

#include <cmath>

#include "qel_formats/fixed_math.hpp"
#include "qel_formats/models/staged_effect.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_game/data/resource_cache/collision_pool.hpp"
#include "qel_game/families/common/base_factory_progression.hpp"
#include "qel_game/presentation/actor_detailed_sound.hpp"
#include "qel_game/presentation/gameplay_notifications.hpp"
#include "qel_game/population/environment.hpp"
#include "qel_game/scheduler/entity_scheduler.hpp"
#include "qel_game/scheduler/kept_owner.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::main_base_runtime::live {

namespace {

namespace sched = specialized_actor_task_production;
namespace fm = qel_formats::fixed_math;
using actor_task_dispatcher::ActorTaskRuntime;
using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskId;
using actor_task_owner::ActorTaskSlot;
using entity::Entity;
using entity_behavior::BehaviorContextRuntime;
using Kind = MainBaseError::Kind;

constexpr sched::SpecializedActorTaskFamily MAIN_BASE_FAMILY = sched::SpecializedActorTaskFamily::MainBase;
// A state word has two halves: `known_mask` says which bits are known, `value` holds them. Code
// here refuses with an error when a bit it depends on is not known. Bits 17, 12, 31 and 25 are
// exactly OWNER_DEFAULT_BITS (0x82021000), so the tick checks these first four with one compare.
constexpr std::uint32_t CALLBACKS_BIT = 1u << 17;
constexpr std::uint32_t UNATTACHED_BIT = 1u << 12;
constexpr std::uint32_t REMOTE_BIT = 1u << 31;
constexpr std::uint32_t AMBIENT_BIT = 1u << 25;
constexpr std::uint32_t ON_GROUND_BIT = 1u << 23;
constexpr std::uint32_t SURFACE_FREEZE_BIT = 1u << 29;
constexpr std::uint32_t AUDIBLE_BIT = 1u << 11;
constexpr std::uint32_t INFECTED_BIT = entity::state_bit::DYING_MODEL;  // bit 13
constexpr std::uint32_t DYING_BIT = entity::state_bit::DEAD;            // bit 14

std::unexpected<MainBaseError> base_runtime_failure(const char* message) {
  return std::unexpected(MainBaseError::runtime(message));
}
std::unexpected<MainBaseError> base_failure(Kind kind) { return std::unexpected(MainBaseError::of(kind)); }

// The style identity of a context: its audited style's frame routine.
std::optional<std::uint32_t> style_of(const BehaviorContextRuntime& context) {
  // Without an audited style the result is empty, which equals neither DORMANT_STYLE nor
  // LIVE_STYLE, so adoption then fails.
  const entity_behavior::BehaviorStyle* style = context.active_style.audited();
  if (style == nullptr) return std::nullopt;
  return style->frame_address;
}

// Gives null both when the context is not known and when it is known to be absent; callers treat
// the two alike.
const BehaviorContextRuntime* context_of(const Entity& e) {
  const auto* known = e.behavior_context.known_value();
  return known != nullptr && *known ? &**known : nullptr;
}

// A Secondary or Tertiary slot may be empty or name a retired or missing
// wrapper, never a live one.
bool side_slot_quiet(const Entity& e, ActorTaskSlot slot) {
  // An id alone does not make the slot busy: its wrapper must still exist and be alive. Adoption
  // needs this because only the Primary task is tracked by the owner.
  const std::optional<ActorTaskId> id = e.actor_tasks.task_in_slot(slot);
  if (!id) return true;
  const auto* wrapper = e.actor_tasks.wrappers().find(*id);
  return wrapper == nullptr || !wrapper->flags.alive;
}

// Sets `bits` the way every family does: default gains them, effective keeps
// what the old default allowed and gains them.
void set_state_bits(entity::RetailStateWord& word, std::uint32_t bits) {
  // The old mask must be saved first, since it filters the old value. With mask 0011, value 0111
  // and bits 1000, the mask becomes 1011 and the value (0111 & 0011) | 1000 = 1011: the bit that
  // was not known is dropped.
  const std::uint32_t before = word.known_mask;
  word.known_mask |= bits;
  word.value = (word.value & before) | bits;
}

// Moves policy bits to their places in the state word: 0 to 16, 7 to 15, 8 to 11, 9 to 17 and 12
// to 18. A policy of 0x201 (bits 0 and 9) gives 0x30000 (bits 16 and 17). Policy bits outside the
// map are ignored.
std::uint32_t translate_t1(std::uint32_t policy) {
  std::uint32_t out = 0;
  constexpr std::pair<int, int> MAP[] = {{0, 16}, {7, 15}, {8, 11}, {9, 17}, {12, 18}};
  for (auto [from, to] : MAP)
    if ((policy >> from) & 1u) out |= 1u << to;
  return out;
}
// The second half of the translation, for policy bits 15 and 17, which land on state bits 19 and
// 27: 0x28000 gives 0x8080000. It is kept apart from the first because publish_dormant applies the
// two with opposite sense.
std::uint32_t translate_t2(std::uint32_t policy) {
  return (((policy >> 15) & 1u) << 19) | (((policy >> 17) & 1u) << 27);
}

// Plays one stage of the staged explosions at the model's effect points.
std::expected<void, MainBaseError> play_stage(Entity& e, std::int32_t code, const MainBaseFrame& frame,
                                              MainBaseTick& tick) {
  // Both selector bits must be known before a slot is chosen, or an unknown bit would silently
  // count as clear.
  const std::uint32_t def = e.state_flags.known_mask, eff = e.state_flags.value;
  if ((def & entity::state_bit::MODEL_SELECTION) != entity::state_bit::MODEL_SELECTION) {
    return base_runtime_failure("effect model selector");
  }
  // Bit 14 adds 1 and bit 13 adds 2, so the slot is 0 to 3: neither bit gives 0, bit 14 alone 1,
  // bit 13 alone 2, both 3.
  const std::size_t slot = ((eff & DYING_BIT) != 0 ? 1u : 0u) + ((eff & INFECTED_BIT) != 0 ? 2u : 0u);
  if (!e.model_slots[slot]) return base_runtime_failure("effect model");
  const qel_formats::models::ModelEntry* model =
      frame.resources != nullptr ? frame.resources->global_model(*e.model_slots[slot]) : nullptr;
  if (model == nullptr || frame.effects == nullptr) return base_runtime_failure("effect model resource");
  // Any nonzero matrix value is refused before the model's points are walked.
  if (e.physical_body_matrix != 0) return base_runtime_failure("effect basis");
  // Only the low 16 bits of the level tick go into the traversal, so tick 65,537 is passed on as
  // 1.
  const auto points = base_factory_progression::entity_staged_effect_points(
      e, *model, *frame.resources, static_cast<std::uint16_t>(frame.level_tick));
  if (!points) return base_runtime_failure("effect model traversal");
  base_factory_progression::fire_stage_points(*points, code, *frame.effects, tick.explosion_records);
  return {};
}

// The progressive death's frame: the staged explosions, and at its end the
// terminal Main Base.
std::expected<void, MainBaseError> progressive_death_frame(Entity& e, const MainBaseFrame& frame,
                                                           std::uint32_t step_micros, MainBaseTick& tick) {
  // The clock carries the whole state of the death: 0 means it has not begun (run_callback never
  // comes here then), a positive value is the time so far, and a negative one means it is over.
  main_base_runtime::BaseFactoryProgression& p = e.base_factory_progression;
  if (p.selector >= 2) return base_failure(Kind::ComponentStorage);
  if (p.clock_micros < 0) return {};
  // The clock is signed, so a step above INT32_MAX is capped before the cast; otherwise it would
  // turn negative.
  const std::int32_t step = static_cast<std::int32_t>(std::min<std::uint32_t>(step_micros, INT32_MAX));
  // The stages come from the old clock and the step together, so this must run before the clock is
  // moved. One long step can cross several stages, and all their codes are played in this frame.
  const base_factory_progression::ProgressiveDeathState advanced =
      base_factory_progression::ProgressiveDeathState::advance(p.clock_micros, p.flag_byte, step);
  // The clock moves before the stages play, so a stage that fails is not played again by a later
  // call.
  p.clock_micros = fm::wrap_add(p.clock_micros, step);
  for (std::int32_t code : advanced.stage_codes) {
    if (auto played = play_stage(e, code, frame, tick); !played) return played;
  }
  if (!advanced.finished) return {};

  // The spent value is negative, so later calls return at the check above and the terminal step
  // happens once.
  p.clock_micros = base_factory_progression::SPENT_CLOCK;
  e.health_state = entity_collision_state::RetailRuntimeValue<std::uint32_t>::known(0);
  set_state_bits(e.state_flags, DYING_BIT);
  // Bit 13 decides which destroyed model to take, so it has to be known here even if no stage
  // played in this frame and play_stage checked nothing.
  if ((e.state_flags.known_mask & INFECTED_BIT) == 0) return base_runtime_failure("terminal model selector");
  // This is the slot rule of play_stage with bit 14 set: 1 + 2 = 3 when bit 13 is set, otherwise
  // 1.
  const std::size_t destroyed = (e.state_flags.value & INFECTED_BIT) != 0 ? 3 : 1;
  if (!e.model_slots[destroyed]) return base_runtime_failure("terminal model");
  e.active_model = e.model_slots[destroyed];
  e.state_flags.known_mask |= entity::state_bit::MODEL_SELECTION;
  e.state_flags.value |= DYING_BIT;
  p.stage_word = 0;
  // Replaces the Primary task while the tick is still inside its visit, so the live task's state
  // must not be used after this. The report below is made only once the dormant graph is in place.
  if (auto dormant = publish_dormant(e); !dormant) return dormant;
  if (!e.main_base_runtime) qel_core::fatal_stop("terminal Main Base without its runtime");
  tick.terminal = MainBaseTerminalReport{e.main_base_runtime->allocation_identity, e.id};
  // Read after publish_dormant has rewritten the state word, so it reflects the dormant graph's
  // flags and not those the frame began with.
  tick.sound_bit = (e.state_flags.value & AMBIENT_BIT) != 0;
  return {};
}

// Raises one notification per attack episode, using a latch in the live task's state. The latch
// clears once 250 ticks have passed since the last hit, so further hits within an episode extend
// it without a new message.
std::expected<void, MainBaseError> under_attack_frame(Entity& e, ActorTaskId task_id, const MainBaseFrame& frame) {
  MainBaseTaskState* task = nullptr;
  if (ActorTaskRuntime* state = e.actor_tasks.exact_callback_state_mut(task_id, ActorTaskSlot::Primary)) {
    task = state->get_if<ActorTaskRuntimeFamily::MainBase>();
  }
  if (task == nullptr) return base_failure(Kind::ComponentStorage);
  // A hit at 500 gives 249 at tick 749, still the same episode, and 250 at tick 750, which ends
  // it. A hit tick later than the level tick wraps to a huge number and counts as quiet.
  const std::uint32_t since = frame.level_tick - e.checked_hit.last_hit_tick;  // unsigned: wraps
  // Nothing is announced before tick 250. A hit at 100 is therefore first announced at tick 250,
  // where `since` is 150, while a hit at 0 has already expired by then.
  if (since >= UNDER_ATTACK_TICKS || frame.level_tick < UNDER_ATTACK_TICKS) {
    task->under_attack_latched = false;
    return {};
  }
  // During an abort the latch is left as it is, so an unannounced hit is not marked as announced.
  if (task->under_attack_latched || frame.abort_under_way) return {};
  // The protected notification is not overwritten, but the latch is still set below. The message
  // is then skipped for this episode, not postponed.
  if (frame.notifications != nullptr && frame.notifications->primary.text != PROTECTED_NOTIFICATION) {
    frame.notifications->primary = gameplay_notifications::NotificationSlot{
        .text = UNDER_ATTACK_NOTIFICATION,
        .argument = 0,
        .start_tick = static_cast<std::int32_t>(frame.level_tick),
        .state = gameplay_notifications::SlotState::Shown,
    };
  }
  task->under_attack_latched = true;
  return {};
}

// The base's hum: the type's healthy sound (or its alternative) while the
// base holds at least half its full health, its damaged sound below that,
// each about once a period.
std::expected<void, MainBaseError> ambient_sound_frame(const entity::EntityManager& manager, const Entity& e,
                                                       const MainBaseFrame& frame, std::uint32_t step_micros) {
  // These checks come before any draw from the random state or any queued sound, so a refusal
  // leaves the effects untouched.
  if (frame.resources == nullptr || frame.resources->global_entity_type(MAIN_BASE_TYPE) == nullptr ||
      MAIN_BASE_TYPE >= manager.type_metadata.size()) {
    return base_failure(Kind::Metadata);
  }
  const std::uint32_t* health = e.health_state.known_value();
  if (health == nullptr) return base_runtime_failure("health");
  if ((e.state_flags.known_mask & AUDIBLE_BIT) == 0) return base_runtime_failure("state bits");
  if (frame.effects == nullptr) return base_runtime_failure("scheduler state");
  const entity_collision_state::CommonDyingTypeRecord& r = manager.type_metadata[MAIN_BASE_TYPE].common_dying;
  const actor_detailed_sound::DetailedSoundTypeFields fields{.full_health = r.detailed_full_health,
                                                             .healthy_sound_id = r.detailed_healthy_sound,
                                                             .healthy_alt_sound_id = r.detailed_healthy_alt_sound,
                                                             .damaged_sound_id = r.detailed_damaged_sound,
                                                             .healthy_sound_period = r.detailed_healthy_period,
                                                             .damaged_sound_period = r.detailed_damaged_period};
  // The plan works from the shared random state of the effects, so calling this an extra time or
  // skipping it can change what later users of that state draw.
  const actor_detailed_sound::DetailedSoundPlan sound = actor_detailed_sound::plan_actor_detailed_sound(
      {.type_record = fields,
       .health = static_cast<std::int32_t>(*health),
       .elapsed = step_micros,
       .visible = (e.state_flags.value & AUDIBLE_BIT) != 0},
      frame.effects->random.state);
  if (sound.play) frame.effects->queue_networked_positional_sound_raw_at_rate(sound.sound_id, e.position_raw(), 0x10000);
  return {};
}

}  // namespace

// Decides whether an entity can be owned and takes the snapshot that later ticks compare against.
// It changes nothing in the entity, so the tick can call it before and after its work.
std::optional<MainBaseOwner> adopt(const entity::EntityManager& manager, std::uint32_t id) {
  if (!native::main_base_manager_allocation_authenticates(manager, id)) return std::nullopt;
  // The lookup is dereferenced unchecked, so it must stay behind the authentication above.
  const Entity& e = *manager.find_entity(id);
  if (!e.main_base_runtime) qel_core::fatal_stop("Main Base runtime missing at adoption");
  const BehaviorContextRuntime* context = context_of(e);
  const std::optional<ActorTaskId> primary = e.actor_tasks.task_in_slot(ActorTaskSlot::Primary);
  if (context == nullptr || !primary || !side_slot_quiet(e, ActorTaskSlot::Secondary) ||
      !side_slot_quiet(e, ActorTaskSlot::Tertiary)) {
    return std::nullopt;
  }
  const auto* wrapper = e.actor_tasks.wrappers().find(*primary);
  if (wrapper == nullptr || !wrapper->flags.alive || !wrapper->state) return std::nullopt;
  const std::optional<std::uint32_t> style = style_of(*context);
  bool fits = false;
  // Style and task must agree: the dormant style needs the timer, the live style the Main Base
  // task with this base's own allocation identity. The timer is checked by its kind alone. Any
  // other style leaves `fits` false.
  if (style == DORMANT_STYLE) {
    fits = wrapper->state->get_if<ActorTaskRuntimeFamily::Class0Timer>() != nullptr;
  } else if (style == LIVE_STYLE) {
    const MainBaseTaskState* live = wrapper->state->get_if<ActorTaskRuntimeFamily::MainBase>();
    fits = live != nullptr && live->allocation_identity == e.main_base_runtime->allocation_identity;
  }
  if (!fits) return std::nullopt;
  return MainBaseOwner{
      .context = *context,
      .allocation_identity = e.main_base_runtime->allocation_identity,
      .entity_id = id,
      .task_id = *primary,
      .parked = false,
  };
}

// Swaps in the context, the state flags and a fresh timer task. Both lookups and the new context
// are checked before the first write, so an error leaves the entity as it was.
std::expected<void, MainBaseError> publish_dormant(Entity& e) {
  if (context_of(e) == nullptr) return base_failure(Kind::ComponentStorage);
  const entity_behavior::BehaviorProgram* program = entity_behavior::audited_behavior_program(0);
  if (program == nullptr) return base_failure(Kind::Selection);
  const entity_behavior::BehaviorProgram* again = entity_behavior::audited_behavior_program(program->class_id);
  if (again == nullptr || *again != *program) return base_failure(Kind::ComponentStorage);
  // This reference points into the field that is replaced below, so the choice list, target handle
  // and auxiliary word must be carried over before that assignment.
  const BehaviorContextRuntime& current = *context_of(e);
  std::optional<BehaviorContextRuntime> context = BehaviorContextRuntime::named_audited(
      *program, program->initial_style_table_index_raw, current.choice_list_source, current.target_handle_at_0x08,
      current.auxiliary_word_at_0x0c, program->initial_style);
  if (!context) return base_failure(Kind::ComponentStorage);
  e.behavior_context = entity_collision_state::RetailOptional<BehaviorContextRuntime>::known(std::move(*context));

  const std::uint32_t a = program->authored_enable_policy, b = program->authored_disable_policy;
  const std::uint32_t c = program->unconditional_initializer_state_set_bits;
  const std::uint32_t d = program->unconditional_initializer_state_clear_bits;
  // `keep` holds the bits that retain their old value, `set` those forced on; a bit in neither
  // becomes known and clear. Under the first translation, policy `a` clears and `b` sets, and `b`
  // wins if both name a bit. Under the second, `a` sets and `b` clears, and `b` wins again. With
  // only bit 0 in `a`, state bit 16 drops out of `keep` and is cleared; with bit 0 in `b`, it is
  // set.
  const std::uint32_t keep = c | ((translate_t1(b) | ~translate_t1(a)) & ~translate_t2(b));
  const std::uint32_t set = c | ((translate_t2(a) | translate_t1(b)) & ~translate_t2(b));
  entity::RetailStateWord& w = e.state_flags;
  // The mask must be updated first because the value is cut down to it. Bits in `d` end up known
  // and clear even if `c` also names them.
  w.known_mask = w.known_mask | set | ~keep | d;
  w.value = w.known_mask & ~d & ((w.value & keep) | set);

  e.actor_tasks.clear_slot_with_retirement(ActorTaskSlot::Secondary);
  e.actor_tasks.clear_slot_with_retirement(ActorTaskSlot::Tertiary);
  // The new timer starts from zero under a new task id, so an owner taken before this call no
  // longer matches the entity.
  e.actor_tasks.replace_prepared_with_retirement(
      ActorTaskSlot::Primary, ActorTaskRuntime::make<ActorTaskRuntimeFamily::Class0Timer>(Class0TimerTaskState{}));
  return {};
}

std::expected<void, MainBaseError> run_callback(entity::EntityManager& manager, std::uint32_t id, ActorTaskId task_id,
                                                const MainBaseFrame& frame, std::uint32_t step_micros, bool,
                                                MainBaseTick& tick) {
  Entity* e = manager.find_entity(id);
  if (e == nullptr) return base_failure(Kind::Identity);
  // A spent clock is nonzero too, so a terminal base takes this branch and returns at once. It
  // must not reach the attack check, which needs the live task's state and fails on a timer.
  if (e->base_factory_progression.clock_micros != 0) return progressive_death_frame(*e, frame, step_micros, tick);
  return under_attack_frame(*e, task_id, frame);
}

std::expected<void, MainBaseError> finish_world(entity::EntityManager& manager, std::uint32_t id,
                                                const MainBaseFrame& frame, std::uint32_t step_micros,
                                                bool ambient_sound) {
  Entity* e = manager.find_entity(id);
  if (e == nullptr) return base_failure(Kind::Identity);
  if (ambient_sound) {
    if (auto sounded = ambient_sound_frame(manager, *e, frame, step_micros); !sounded) return sounded;
  }
  if (frame.terrain == nullptr) return base_runtime_failure("terrain");
  // Rounds to the fixed-point grid of 1/256 so that later reads see the same value the raw format
  // can hold.
  const auto snap = [](float v) { return static_cast<float>(fm::raw_from_world(v)) / 256.0f; };
  // Wraps into 0 up to 256, also for negative input: 300 becomes 44, and -1.5 becomes 254.5
  // because the floor is -1.
  const auto wrap256 = [](float v) { return v - 256.0f * std::floor(v / 256.0f); };
  e->position.set(0, wrap256(snap(e->position[0])));
  e->position.set(2, wrap256(snap(e->position[2])));
  // After the wrap the raw coordinate is below 256 * 256 = 65,536, so it fits 16 bits. The height
  // must be sampled from these wrapped values, not from the ones the frame began with.
  const std::uint16_t x = static_cast<std::uint16_t>(fm::raw_from_world(e->position[0]));
  const std::uint16_t z = static_cast<std::uint16_t>(fm::raw_from_world(e->position[2]));
  e->position.set(1, static_cast<float>(frame.terrain->bilinear_height_raw(x, z)) / 256.0f);
  e->velocity[0] = snap(e->velocity[0]);
  e->velocity[2] = snap(e->velocity[2]);
  e->velocity[1] = 0.0f;
  set_state_bits(e->state_flags, ON_GROUND_BIT);
  if ((e->state_flags.known_mask & SURFACE_FREEZE_BIT) == 0) return base_runtime_failure("state bits");
  if ((e->state_flags.value & SURFACE_FREEZE_BIT) == 0) {
    const std::uint32_t* timer = e->surface_timer.known_value();
    if (timer == nullptr) return base_runtime_failure("surface timer");
    // Whole milliseconds only, and the timer stops at zero: a step of 125,000 µs takes 300 to 175,
    // and 100 to 0 instead of wrapping.
    const std::uint32_t ms = step_micros / 1000;
    e->surface_timer = entity_collision_state::RetailRuntimeValue<std::uint32_t>::known(*timer > ms ? *timer - ms : 0);
  }
  return {};
}

MainBaseTick tick_main_base_owner(entity::EntityManager& manager, const MainBaseOwner& owner,
                                  const MainBaseFrame& frame) {
  MainBaseTick tick;
  tick.entity_id = owner.entity_id;
  const std::uint32_t id = owner.entity_id;
  Entity* e = manager.find_entity(id);
  // The identity check comes before the parked check, so a parked owner whose base is gone is
  // dropped and not kept for good.
  if (e == nullptr || !native::main_base_manager_allocation_authenticates(manager, id) ||
      owner.allocation_identity != manager.actor_lease(id)) {
    tick.code = MainBaseTickCode::NotAllocated;
    return tick;
  }
  if (owner.parked) {
    tick.code = MainBaseTickCode::Parked;
    tick.owner = owner;
    return tick;
  }
  const std::optional<MainBaseOwner> fresh = adopt(manager, id);
  // A changed context or task id means the graph was replaced since this owner was taken, so the
  // owner is dropped without touching the entity.
  if (!fresh || fresh->context != owner.context || fresh->task_id != owner.task_id) {
    tick.code = MainBaseTickCode::NotAllocated;
    return tick;
  }

  // Every outcome past here hands back the owner adopted afresh.
  bool prefix_due = false;
  // Builds the result for success and failure alike. A failure falls back to the old owner if
  // adoption no longer works, and parks it if the prefix was already due. A success hands back
  // whatever adoption finds, which may be nothing.
  const auto finish = [&](std::expected<void, MainBaseError> result) {
    std::optional<MainBaseOwner> successor = adopt(manager, id);
    if (!result) {
      tick.code = MainBaseTickCode::Failure;
      tick.error = result.error();
      tick.owner = successor ? successor : std::optional(owner);
      if (prefix_due) tick.owner->parked = true;
    } else {
      tick.owner = successor;
    }
    return tick;
  };

  // The type's row, only read: a write access would empty the table's row memo.
  const entity::TypeMetadataTable& rows = manager.type_metadata;
  if (MAIN_BASE_TYPE >= rows.size()) return finish(base_failure(Kind::Metadata));
  if (auto checked = native::authenticate_metadata(rows[MAIN_BASE_TYPE]); !checked) {
    return finish(std::unexpected(checked.error()));
  }
  if ((e->state_flags.known_mask & OWNER_DEFAULT_BITS) != OWNER_DEFAULT_BITS) {
    return finish(base_runtime_failure("state bits"));
  }
  if ((e->state_flags.value & (REMOTE_BIT | UNATTACHED_BIT)) != 0 || e->owner_link.state == entity::OwnerLink::LINKED) {
    return finish(base_runtime_failure("local unattached owner"));
  }
  if (frame.effects == nullptr) return finish(base_runtime_failure("scheduler state"));
  const entity_scheduler::SchedulerPrefixPlan plan =
      entity_scheduler::plan_common_scheduler_prefix(*e, frame.frame_micros, frame.effects->random);
  // Blocked is refused before the plan is stored. A waiting plan is stored just like a due one,
  // then the frame ends with NotDue.
  if (plan.kind == entity_scheduler::SchedulerPrefixKind::Blocked) return finish(base_runtime_failure("scheduler state"));
  entity_scheduler::store_scheduler_prefix_plan(*e, plan);
  if (plan.kind != entity_scheduler::SchedulerPrefixKind::Callback) {
    e->pending_callback_latch = false;
    tick.code = MainBaseTickCode::NotDue;
    return finish({});
  }
  // From here on a failure may leave the frame half done, so it parks the owner and later ticks
  // skip the base.
  prefix_due = true;
  // This step, and not the frame's own time, drives everything below. The two can differ.
  const std::uint32_t step = plan.step;

  const bool callbacks = (e->state_flags.value & CALLBACKS_BIT) != 0;
  if (callbacks) {
    if (e->pending_callback_latch) return finish(base_runtime_failure("callback B2"));
    // The sum is cut to 16 bits before the lower bound applies, so the stored mass is 1 to 65,535;
    // a sum of 65,536 wraps to 0 and is stored as 1.
    e->mass = static_cast<std::uint16_t>(std::max<std::uint32_t>(
        1, static_cast<std::uint16_t>(rows[MAIN_BASE_TYPE].mass + e->attached_particles.attached_mass)));
    ActorTaskRuntime* state = nullptr;
    if (auto* wrapper = e->actor_tasks.wrappers().find(owner.task_id); wrapper != nullptr && wrapper->state) {
      state = const_cast<ActorTaskRuntime*>(&*wrapper->state);
    }
    if (state == nullptr) return finish(base_failure(Kind::ComponentStorage));
    bool keep = true;
    if (auto* live = state->get_if<ActorTaskRuntimeFamily::MainBase>()) {
      actor_task_owner::advance_task_clock(live->elapsed_ms, step);
    } else if (auto* timer = state->get_if<ActorTaskRuntimeFamily::Class0Timer>()) {
      actor_task_owner::advance_task_clock(timer->elapsed_ms, step);
      // The timer may reach 9000 and stay: 8875 + 125 = 9000 keeps the task, 8876 + 125 = 9001
      // asks for a new dormant graph.
      keep = timer->elapsed_ms < DORMANT_PERIOD_MS;
    } else {
      return finish(base_failure(Kind::ComponentStorage));
    }
    // Taken before the callback, so the frame in which the base turns terminal still uses the flag
    // it started with, even though publish_dormant rewrites the state word.
    const bool ambient = (e->state_flags.value & AMBIENT_BIT) != 0;
    const bool runs = owner.context && style_of(*owner.context) == LIVE_STYLE;
    std::expected<void, MainBaseError> called{};
    const bool visited = e->actor_tasks.begin_exact_visit_with(ActorTaskSlot::Primary, owner.task_id,
                                                                [](ActorTaskRuntime&) {});
    if (!visited) return finish(base_runtime_failure("Primary wrapper"));
    // The wrapper stays inside its callback until the finish; the callback
    // reaches the task's state through the owner like every callback does.
    if (runs) called = run_callback(manager, id, owner.task_id, frame, step, ambient, tick);
    // The callback worked through the manager, so the entity is looked up again before it is used.
    e = manager.find_entity(id);
    // The visit is closed before the callback's error is returned; left open, it would make a
    // later visit of the same task fail.
    const bool survived = e->actor_tasks.finish_exact_visit(owner.task_id);
    if (!called) return finish(called);
    // Renews the dormant graph only for a task that did not run the live callback, has used up its
    // period and is still there after the visit.
    if (!runs && !keep && survived) {
      if ((e->state_flags.known_mask & UNATTACHED_BIT) == 0) return finish(base_runtime_failure("state bits"));
      if ((e->state_flags.value & UNATTACHED_BIT) == 0) {
        if (auto dormant = publish_dormant(*e); !dormant) return finish(dormant);
      }
    }
    if (auto world = finish_world(manager, id, frame, step, ambient); !world) return finish(world);
  }

  e->pending_callback_latch = false;
  // The mask covers bits 18, 19, 23 and 27. The world step makes only bit 23 known, and with
  // callbacks off not even that, so they are checked here just before the motion commit.
  if ((e->state_flags.known_mask & MOTION_BITS) != MOTION_BITS) return finish(base_runtime_failure("state bits"));
  entity::commit_known_common_master_motion(*e, step);
  tick.code = MainBaseTickCode::Ticked;
  tick.elapsed_micros = step;
  tick.callbacks_active = callbacks;
  return finish({});
}

sched::SpecializedActorTaskFamily MainBaseFamily::family() const { return MAIN_BASE_FAMILY; }

std::optional<sched::SpecializedActorTaskOwner> MainBaseFamily::adopt(const entity::EntityManager& store,
                                                                      const Entity& e) const {
  // The `live::` is needed: inside the class the plain name would find this member and not the
  // free function.
  std::optional<MainBaseOwner> owner = live::adopt(store, e.id);
  if (!owner) return std::nullopt;
  return sched::SpecializedActorTaskOwner::make<MAIN_BASE_FAMILY>(std::move(*owner));
}

bool MainBaseFamily::manager_allocation_authenticates(const entity::EntityManager& store, const Entity& e) const {
  return native::main_base_manager_allocation_authenticates(store, e.id);
}

bool MainBaseFamily::carries_state(const Entity& e) const { return e.main_base_runtime.has_value(); }
std::uint32_t MainBaseFamily::state_bit() const { return entity::family_bit::MAIN_BASE; }

bool MainBaseFamily::completed_boundary(const sched::SpecializedActorTaskOwner& owner,
                                        const entity::EntityManager& store) const {
  const auto* record = owner.get_if<MAIN_BASE_FAMILY>();
  if (record == nullptr || record->parked) return false;
  // Compares the whole record with a fresh adoption, so any change of context, allocation or task
  // makes this false, as does a base that can no longer be adopted.
  return live::adopt(store, record->entity_id) == *record;
}

sched::FamilyTickResult MainBaseFamily::tick(entity::EntityManager& store, sched::SpecializedActorTaskOwner&& owner,
                                             sched::FamilyTickContext& context) const {
  // The record points into the owner, so the owner may only be moved after the tick has used it.
  // The id is copied out for the same reason.
  const auto* record = sched::own_record<MAIN_BASE_FAMILY>(owner);
  const std::uint32_t id = owner.entity_id();
  if (record == nullptr) {
    return {std::nullopt, sched::SpecializedActorTaskProductionOutcome::make<MAIN_BASE_FAMILY>(
                              sched::CommonFamilyOutcome::dropped(id))};
  }
  const MainBaseFrame frame{
      .resources = context.resource_cache,
      .effects = context.world_fx,
      .terrain = context.terrain,
      .notifications = context.notifications,
      .frame_micros = context.frame_micros,
      .level_tick = context.tick,
      .abort_under_way = context.level_abort_under_way,
  };
  MainBaseTick ticked = tick_main_base_owner(store, *record, frame);
  sched::CommonFamilyOutcome outcome = sched::CommonFamilyOutcome::advanced(id);
  switch (ticked.code) {
    case MainBaseTickCode::Failure:
      outcome = sched::CommonFamilyOutcome::blocked(id, debug_text(*ticked.error), true);
      break;
    case MainBaseTickCode::NotDue:
      outcome = sched::CommonFamilyOutcome::waiting(id);
      break;
    case MainBaseTickCode::NotAllocated:
      outcome = sched::CommonFamilyOutcome::dropped(id);
      break;
    // Ticked and Parked both keep the `advanced` outcome set above.
    default:
      break;
  }
  sched::FamilyTickResult result =
      sched::kept_family_tick_result<MAIN_BASE_FAMILY>(std::move(owner), std::move(ticked.owner), std::move(outcome));
  // Handed over for every code, so explosions fired before a later failure in the same frame are
  // not lost.
  result.requests.explosion_bundles = std::move(ticked.explosion_records);
  if (ticked.terminal) {
    // The terminal report: the road to the level end's terminal cause.
    result.requests.progression = sched::PendingProgressionEvent{ticked.terminal->allocation_identity,
                                                                 ticked.terminal->entity_id};
  }
  return result;
}

const MainBaseFamily& shipped_main_base_family() {
  // Built on the first call and kept until the program ends, so callers may hold the reference.
  static const MainBaseFamily FAMILY_ENTRY;
  return FAMILY_ENTRY;
}

}  // namespace qel_game::main_base_runtime::live
