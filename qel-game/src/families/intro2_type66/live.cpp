/*
 * Advances one factory by one scheduler frame and reports what became of it. The tick checks that
 * the caller's owner still matches the entity, then lets the common scheduler prefix decide
 * whether a callback is due. A due callback runs the production frame or the dormant timer, by the
 * kind of state in the primary task, followed by the world step and the motion commit. The
 * production frame is a loop in which the owner machine names an action, the action is carried
 * out, and the answer goes back in. Refusals travel up as Intro2Type66Block values and end in the
 * report.
 */
#include "qel_game/families/intro2_type66/live.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "qel_core/fatal.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_game/families/common/base_factory_progression.hpp"
#include "qel_game/families/intro2_type66/death.hpp"
#include "qel_game/population/environment.hpp"
#include "qel_game/presentation/actor_detailed_sound.hpp"
#include "qel_game/scheduler/entity_scheduler.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::intro2_type66 {

namespace {

namespace fm = qel_formats::fixed_math;
namespace fpl = factory_production_live;
namespace fpo = factory_production_owner;
using actor_task_dispatcher::ActorTaskRuntime;
using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskId;
using actor_task_owner::ActorTaskSlot;
using entity::Entity;
using Kind = Intro2Type66Block::Kind;
using OwnerPhase = fpo::FactoryProductionOwnerActionPhase;
using Status = Intro2Type66TickStatus;

// While this is clear, a due frame skips the task and the world step, but its motion is still
// committed.
constexpr std::uint32_t FACTORY_CALLBACKS_BIT = 1u << 17;
constexpr std::uint32_t FACTORY_AMBIENT_BIT = 1u << 25;
constexpr std::uint32_t FACTORY_AUDIBLE_BIT = 1u << 11;
// While set, the surface timer stands still. The bit must be known before finish_world acts on it.
constexpr std::uint32_t FACTORY_SURFACE_FREEZE_BIT = 0x20000000;
constexpr std::uint32_t FACTORY_BASIS_BIT = 4;
constexpr std::uint32_t FACTORY_DIRTY_BIT = 128;
constexpr std::uint16_t DAMAGE_HUD_EVENT = fpl::production_word::CAPACITY_HUD_EVENT;
constexpr std::uint64_t DAMAGE_HUD_RESOURCE = fpl::production_word::CAPACITY_HUD_RESOURCE;
constexpr unsigned DAMAGE_HUD_BIT = fpl::production_word::CAPACITY_HUD_BIT;
// Stage codes are compared with this as unsigned words, so a negative code counts as large: -1
// becomes 0xFFFFFFFF and fires every point.
constexpr std::uint32_t FACTORY_EVERY_POINT = 0x10000;

std::unexpected<Intro2Type66Block> tick_block(Kind kind) { return std::unexpected(Intro2Type66Block::of(kind)); }
std::unexpected<Intro2Type66Block> tick_refused(std::string_view message) {
  return std::unexpected(Intro2Type66Block::runtime(message));
}
std::unexpected<Intro2Type66Block> tick_death_refused(const Intro2Type66DeathBlock& death) {
  return std::unexpected(Intro2Type66Block::of_death(death));
}

// Null when the entity's type lies past the end of the metadata table; callers turn that into a
// Metadata refusal.
const entity::EntityTypeRuntimeMetadata* factory_metadata_of(const entity::EntityManager& manager, const Entity& e) {
  return e.entity_type < manager.type_metadata.size() ? &manager.type_metadata[e.entity_type] : nullptr;
}

// The stored word is read as signed, so 0xFFFFFFFF is -1. Unknown health would read as 0, but
// run_factory refuses unknown health before it asks.
std::int32_t factory_health_of(const Entity& e) {
  const std::uint32_t* health = e.health_state.known_value();
  return health != nullptr ? static_cast<std::int32_t>(*health) : 0;
}

// Carries out one of the owner machine's actions; the response goes back to
// the machine.
std::expected<fpo::FactoryProductionOwnerResponse, Intro2Type66Block> carry_out_factory_action(
    entity::EntityManager& manager, std::uint32_t id, const WorkingFactoryFrame& frame,
    const fpo::FactoryProductionOwnerAction& action, Intro2Type66TickReport& report, WorkingFactorySpawn& converted) {
  // The answer repeats the action's own phase, since the machine is resumed with the phase it
  // asked for.
  const fpo::FactoryProductionOwnerResponse acknowledged{action.phase, fpl::FactoryAcknowledged{}};
  // The factory version the machine was working from. It goes along with each write so that the
  // write can be refused when the block has moved on.
  const fpl::FactoryProductionEntityVersion& lease = action.record.factory;
  const auto text_of = [&]() -> std::expected<fpo::FactoryProductionOwnerResponse, Intro2Type66Block> {
    const auto* text = std::get_if<fpl::FactoryDirectText>(&action.payload);
    // Two texts, 206 and 207, are accepted here, and only without an argument. Any other payload
    // is refused under the phase number that brought it.
    if (text == nullptr || (text->string_id != 206 && text->string_id != 207) || text->argument != 0) {
      return std::unexpected(Intro2Type66Block::unsupported(static_cast<std::uint8_t>(action.phase)));
    }
    request_message(frame, text->string_id);
    return acknowledged;
  };
  const auto hud_of = [&]() -> std::expected<fpo::FactoryProductionOwnerResponse, Intro2Type66Block> {
    const auto* event = std::get_if<fpl::FactoryHudEvent>(&action.payload);
    if (event == nullptr || event->event_id != DAMAGE_HUD_EVENT) {
      return std::unexpected(Intro2Type66Block::unsupported(static_cast<std::uint8_t>(action.phase)));
    }
    // The notification line is optional. Without one the event is still acknowledged, so the
    // machine goes on just as it would with a hint shown.
    if (frame.notifications != nullptr) {
      gameplay_notifications::show_hint_once(*frame.notifications, DAMAGE_HUD_RESOURCE, DAMAGE_HUD_BIT,
                                             static_cast<std::int32_t>(frame.level_tick));
    }
    return acknowledged;
  };
  const auto animate = [&](const fpl::FactoryAnimationTransition& transition)
      -> std::expected<fpo::FactoryProductionOwnerResponse, Intro2Type66Block> {
    // The entity is looked up by id for each action and not carried over from the one before,
    // because spawns and deaths work on the same manager.
    Entity* e = manager.find_entity(id);
    if (e == nullptr || !fpo::apply_factory_production_owner_animation(*e, lease, transition)) {
      return tick_refused("factory animation receipt");
    }
    return acknowledged;
  };
  const auto publish = [&](const fpl::FactoryProductionStatus& status)
      -> std::expected<fpo::FactoryProductionOwnerResponse, Intro2Type66Block> {
    Entity* e = manager.find_entity(id);
    if (e == nullptr || !fpo::apply_factory_production_owner_status(*e, lease, status)) {
      return tick_refused("factory status receipt");
    }
    return acknowledged;
  };

  switch (action.phase) {
    case OwnerPhase::ProgressiveModelEffect: {
      const auto* code = std::get_if<fpo::FactoryStageCode>(&action.payload);
      if (code == nullptr) return std::unexpected(Intro2Type66Block::unsupported(static_cast<std::uint8_t>(action.phase)));
      if (auto fired = dispatch_model_effect(manager, id, frame, code->code, report.effects); !fired) {
        return std::unexpected(fired.error());
      }
      return acknowledged;
    }
    case OwnerPhase::QueueProgressivePickupDeferredDestroy: {
      const auto* pickup = std::get_if<fpo::FactoryPickupHandle>(&action.payload);
      if (pickup == nullptr) return std::unexpected(Intro2Type66Block::unsupported(static_cast<std::uint8_t>(action.phase)));
      // Handle 0 stands for no pickup, and a pickup that is already gone is acknowledged too. A
      // live entity of a type other than 61 is refused, so an id now held by something else is not
      // queued for destruction.
      if (pickup->pickup_id == 0) return acknowledged;
      if (const Entity* found = manager.find_entity(pickup->pickup_id)) {
        if (found->entity_type != 61) return tick_refused("progressive pickup type");
        manager.queue_power_up_destroy(pickup->pickup_id);
      }
      return acknowledged;
    }
    case OwnerPhase::InvokeProgressiveFactoryDeath: {
      const ProgressiveDeathEndFrame end{frame.effects, frame.notifications, frame.lent, frame.level_tick};
      const Intro2Type66Death died = finish_intro2_type66_progressive_death(manager, id, end);
      if (!died) return tick_death_refused(died.error());
      // The flags are joined with or, so a request made by an earlier action of the same frame is
      // not lost when this death asks for nothing.
      report.presentation_requested = report.presentation_requested || died->presentation_requested;
      report.terrain_changed = report.terrain_changed || died->terrain_changed;
      return acknowledged;
    }
    case OwnerPhase::DispatchProgressiveDeathPresentation:
      report.presentation_requested = true;
      return acknowledged;
    case OwnerPhase::EmitUnderstaffedDirectText:
    case OwnerPhase::EmitDamageLossCapacityDirectText:
    case OwnerPhase::EmitRepairCapacityDirectText:
      return text_of();
    case OwnerPhase::InvokeUnderstaffedDeath: {
      // This death takes the effects by reference, so their absence has to be refused before the
      // pointer is followed.
      if (frame.effects == nullptr) return tick_refused("scheduler state");
      const Intro2Type66Death died = publish_intro2_type66_standard_death(manager, id, *frame.effects);
      if (!died) return tick_death_refused(died.error());
      return acknowledged;
    }
    // The countdowns need no work in the world. They are acknowledged because the machine cannot
    // go on until its action is answered.
    case OwnerPhase::PublishUnderstaffedCountdown:
    case OwnerPhase::PublishDamageLossCapacityCountdown:
    case OwnerPhase::PublishRepairCompleteCountdown:
      return acknowledged;
    case OwnerPhase::QueueDamageLossCapacityHudResource:
    case OwnerPhase::QueueRepairCapacityHudResource:
      return hud_of();
    case OwnerPhase::ApplyAnimationTransition: {
      const auto* transition = std::get_if<fpl::FactoryAnimationTransition>(&action.payload);
      if (transition == nullptr) return tick_refused("factory animation receipt");
      return animate(*transition);
    }
    case OwnerPhase::PublishStatus: {
      const auto* status = std::get_if<fpl::FactoryProductionStatus>(&action.payload);
      if (status == nullptr) return tick_refused("factory status receipt");
      return publish(*status);
    }
    // Phases not named above fall through to the production payload. One that carries no such
    // payload is refused as unsupported instead of being passed over.
    default:
      break;
  }
  // A production action.
  const auto* production = std::get_if<fpl::FactoryProductionAction>(&action.payload);
  if (production == nullptr) return std::unexpected(Intro2Type66Block::unsupported(static_cast<std::uint8_t>(action.phase)));
  switch (production->phase) {
    // Production actions bring their own animation and status steps. These take the same two
    // helpers as the owner's steps, so both kinds are written under the same lease.
    case fpl::FactoryProductionActionPhase::ApplyAnimationTransition: {
      const auto* transition = std::get_if<fpl::FactoryAnimationTransition>(&production->payload);
      if (transition == nullptr) return tick_refused("factory animation receipt");
      return animate(*transition);
    }
    case fpl::FactoryProductionActionPhase::PublishStatus: {
      const auto* status = std::get_if<fpl::FactoryProductionStatus>(&production->payload);
      if (status == nullptr) return tick_refused("factory status receipt");
      return publish(*status);
    }
    case fpl::FactoryProductionActionPhase::MarkEntityDirty: {
      Entity* e = manager.find_entity(id);
      if (e == nullptr) return tick_block(Kind::Allocation);
      set_state_bits(e->state_flags, FACTORY_DIRTY_BIT);
      return acknowledged;
    }
    default:
      break;
  }
  // What is left goes to the shared production code. The converted spawn belongs to the caller's
  // frame and is the same object for each action of that frame.
  auto applied = apply_action(manager, frame, lease, *production, &converted);
  if (!applied) return std::unexpected(applied.error());
  fpo::FactoryProductionOwnerResponse response{action.phase, fpl::FactoryAcknowledged{}};
  // The two variants are different types, so the result is carried over by whichever alternative
  // it holds; a spawn, for one, hands the machine the product it must remember.
  std::visit([&](const auto& body) { response.body = body; }, *applied);
  return response;
}

}  // namespace

// Picks the model the factory is showing, works out its effect points and fires those of the given
// stage, with the effects list passed on to collect what was emitted. Each lookup is refused on
// its own, before anything has been fired.
std::expected<void, Intro2Type66Block> dispatch_model_effect(entity::EntityManager& manager, std::uint32_t id,
                                                             const WorkingFactoryFrame& frame, std::int32_t stage_code,
                                                             std::vector<std::uint64_t>& effects) {
  const Entity* e = manager.find_entity(id);
  if (e == nullptr) return tick_block(Kind::Allocation);
  const std::uint32_t def = e->state_flags.known_mask, eff = e->state_flags.value;
  // Both bits must be known, because an unknown one would leave the choice of model open.
  if ((def & (factory_bit::DEAD | factory_bit::WRECK_SELECTOR)) != (factory_bit::DEAD | factory_bit::WRECK_SELECTOR)) return tick_refused("active model selector");
  // The two flags form an index from 0 to 3: DEAD adds 1 and WRECK_SELECTOR adds 2. A dead factory
  // without the selector uses slot 1, and with both set it uses slot 3.
  const std::size_t slot = ((eff & factory_bit::DEAD) != 0 ? 1u : 0u) + ((eff & factory_bit::WRECK_SELECTOR) != 0 ? 2u : 0u);
  if (!e->model_slots[slot]) return tick_refused("active model");
  const qel_formats::models::ModelEntry* model =
      frame.resources != nullptr ? frame.resources->global_model(*e->model_slots[slot]) : nullptr;
  if (model == nullptr) return tick_refused("staged effect model");
  if (e->physical_body_matrix != 0) return tick_refused("staged effect basis");
  if (frame.effects == nullptr) return tick_refused("scheduler state");
  // Only the low 16 bits of the level tick go in, so tick 65537 gives the same points as tick 1.
  const auto points = base_factory_progression::entity_staged_effect_points(
      *e, *model, *frame.resources, static_cast<std::uint16_t>(frame.level_tick));
  if (!points) {
    Intro2Type66Block refused = Intro2Type66Block::of(Kind::StagedEffect);
    refused.staged_effect = "staged effect program";
    return std::unexpected(refused);
  }
  // Codes from 0 to 65535 go through as they are; anything else, negative codes included, is
  // replaced by the value that fires every point.
  base_factory_progression::fire_stage_points(
      *points, static_cast<std::uint32_t>(stage_code) >= FACTORY_EVERY_POINT ? base_factory_progression::EVERY_POINT_FIRES
                                                                      : stage_code,
      *frame.effects, effects);
  return {};
}

// Adds the step to the wreck's timer inside a formal visit to its task, and publishes the dormant
// graph again once the timer is due. The republish comes after the visit is closed, since it puts
// another task into the primary slot.
std::expected<void, Intro2Type66Block> run_dormant(entity::EntityManager& manager, std::uint32_t id, ActorTaskId task,
                                                   std::uint32_t step_micros) {
  Entity* e = manager.find_entity(id);
  if (e == nullptr) return tick_block(Kind::Allocation);
  auto* wrapper = e->actor_tasks.wrappers().find(task);
  if (wrapper == nullptr) return tick_block(Kind::Graph);
  // The wrapper's state, changed in place as the Main Base's tick changes its own.
  auto* timer = wrapper->state ? const_cast<Class0TimerTaskState*>(
                                     wrapper->state->get_if<ActorTaskRuntimeFamily::Class0Timer>())
                               : nullptr;
  if (timer == nullptr) return tick_refused("dormant wrapper");
  // Whole milliseconds are counted and the rest of the step is dropped: 10000 microseconds add 10,
  // and 1500 add 1. The sum wraps instead of overflowing.
  timer->elapsed_ms = fm::wrap_add(timer->elapsed_ms, step_micros / 1000);
  // Copied out now, so that the decision below does not read the wrapper again after the visit has
  // ended.
  const std::uint32_t elapsed = timer->elapsed_ms;
  // The slot and the flags are tested before the visit is opened, so a refusal here leaves no
  // visit to close. The time added above stays added.
  if (e->actor_tasks.task_in_slot(ActorTaskSlot::Primary) != task || !wrapper->flags.alive ||
      wrapper->flags.in_callback || !e->actor_tasks.begin_exact_visit_with(ActorTaskSlot::Primary, task,
                                                                           [](ActorTaskRuntime&) {})) {
    return tick_refused("dormant wrapper");
  }
  const bool survived = e->actor_tasks.finish_exact_visit(task);
  // A task that did not survive its visit is left alone even when its time is up.
  if (!dormant_timer_due(elapsed) || !survived) return {};
  // The bit must be known before its value counts. A factory known to be unattached is not
  // published again, and that is a success, not a refusal.
  if ((e->state_flags.known_mask & factory_bit::UNATTACHED) == 0) return tick_refused("state bits");
  if ((e->state_flags.value & factory_bit::UNATTACHED) != 0) return {};
  if (auto dormant = reselect_intro2_type66_dormant(manager, id); !dormant) return tick_refused(dormant.error());
  return {};
}

// Runs one production frame. It opens a visit on the primary task, raises the attack notice,
// admits the block to the owner machine, and then answers the machine's actions one by one until
// it reports that it has finished. Once the visit is open, each refusal has to leave through
// end_visit, or the task would stay marked as being visited.
std::expected<void, Intro2Type66Block> run_factory(entity::EntityManager& manager, std::uint32_t id, ActorTaskId task,
                                                   const WorkingFactoryFrame& frame, std::uint32_t step_micros, bool,
                                                   Intro2Type66TickReport& report) {
  Entity* e = manager.find_entity(id);
  if (e == nullptr) return tick_block(Kind::Allocation);
  auto* wrapper = e->actor_tasks.wrappers().find(task);
  auto* state = wrapper != nullptr && wrapper->state
                    ? const_cast<WorkingFactoryTaskState*>(
                          wrapper->state->get_if<ActorTaskRuntimeFamily::WorkingFactory>())
                    : nullptr;
  if (state == nullptr) return tick_block(Kind::Graph);
  // Checked before anything is changed, so that a frame is not run whose sequence could not be
  // counted at the end.
  if (state->next_tick_sequence == std::numeric_limits<std::uint64_t>::max()) return tick_refused("task sequence exhausted");
  state->elapsed_ms = fm::wrap_add(state->elapsed_ms, step_micros / 1000);
  // The tests run from left to right and the visit is opened by the last one, so a refusal here
  // has nothing to close.
  if (e->actor_tasks.task_in_slot(ActorTaskSlot::Primary) != task || !wrapper->flags.alive ||
      wrapper->flags.in_callback ||
      !e->actor_tasks.begin_exact_visit_with(ActorTaskSlot::Primary, task, [](ActorTaskRuntime&) {})) {
    return tick_refused("factory wrapper");
  }
  // Every way out of the frame ends the visit.
  const auto end_visit = [&](std::expected<void, Intro2Type66Block> result) {
    // The factory may be gone by the time the frame ends; then there is no visit left to finish.
    if (Entity* still = manager.find_entity(id)) still->actor_tasks.finish_exact_visit(task);
    return result;
  };

  // The under-attack notice.
  ActorTaskRuntime* visited = e->actor_tasks.exact_callback_state_mut(task, ActorTaskSlot::Primary);
  WorkingFactoryTaskState* live = visited != nullptr ? visited->get_if<ActorTaskRuntimeFamily::WorkingFactory>() : nullptr;
  if (live == nullptr) return end_visit(tick_block(Kind::Graph));
  // Used when the frame brings no notification line. The latch still has to follow the hits, so
  // the check runs against this local object and its text goes nowhere.
  gameplay_notifications::GameplayNotifications no_notifications{};
  notify_under_attack(live->under_attack_notification_latched, frame.level_tick, e->checked_hit.last_hit_tick,
                      frame.abort_under_way, frame.notifications != nullptr ? *frame.notifications : no_notifications);

  // The production block.
  if (!e->factory_block || e->factory_block->block_tag >= 2) return end_visit(tick_refused("Sub-M"));
  // Read only up to the admission. The loop below works through fresh lookups and the machine's
  // records.
  const factory_production::BaseFactoryRuntimeState& block = *e->factory_block;
  if (block.block_tag != 1) return end_visit(tick_refused("factory allocation"));
  if (e->health_state.known_value() == nullptr) return end_visit(tick_refused("health"));
  // Both counters move when a frame is finished, so they need room before it starts. The
  // transaction counter must be at most two below its maximum; stopping here means that nothing
  // has been spawned or paid for yet.
  if (block.live_owner_state_version == std::numeric_limits<std::uint64_t>::max() ||
      block.transaction_counter >= std::numeric_limits<std::uint64_t>::max() - 1) {
    return end_visit(tick_refused("factory receipt exhausted"));
  }
  if (block.transaction_counter == 0) return end_visit(tick_refused("owner transaction"));

  const fpo::FactoryProductionOwnerInputs inputs =
      fpo::inputs_from_block(block, id, factory_health_of(*e), e->position_raw(), step_micros);
  // A refused admission keeps its own error in the block, and no action has been carried out at
  // that point.
  auto machine = fpo::FactoryProductionOwnerMachine::admit(inputs);
  if (!machine) {
    Intro2Type66Block refused = Intro2Type66Block::of(Kind::OwnerAdmission);
    refused.admission = machine.error();
    return end_visit(std::unexpected(refused));
  }
  // Declared outside the loop so that it lasts from one action of the frame to the next.
  WorkingFactorySpawn converted;
  // A poll gives either the finished record or one action, and that action must be answered
  // through resume before the next poll.
  while (true) {
    fpo::FactoryProductionOwnerPoll polled = machine->poll();
    if (auto* done = std::get_if<fpo::FactoryProductionOwnerFinished>(&polled)) {
      Entity* factory = manager.find_entity(id);
      // Finishing writes the final record under its lease. When this fails the frame counts as
      // refused, and the task's sequence is not moved on.
      if (factory == nullptr ||
          !fpo::finish_factory_production_owner_frame(*factory, done->record.factory, done->record)) {
        return end_visit(tick_refused("factory completion receipt"));
      }
      break;
    }
    auto* action = std::get_if<fpo::FactoryProductionOwnerAction>(&polled);
    if (action == nullptr) {
      qel_core::fatal_stop(
          "internal error: entered unreachable code: every escaped factory action is acknowledged or returned as a "
          "retained prefix");
    }
    // The prefix goes in first: a frame that stops at this action keeps what
    // the machine did before it, a spawn among it.
    Entity* factory = manager.find_entity(id);
    // The write fails when the lease no longer matches the block, and then the action itself is
    // not carried out.
    if (factory == nullptr ||
        !fpo::persist_factory_production_owner_prefix(*factory, action->record.factory, action->record)) {
      return end_visit(tick_refused("factory prefix receipt"));
    }
    auto response = carry_out_factory_action(manager, id, frame, *action, report, converted);
    // The machine is dropped here, halfway through. What it had done up to this action is already
    // in the block.
    if (!response) return end_visit(std::unexpected(response.error()));
    // The receipt ties the answer to the action just polled. A mismatch can only come from this
    // loop itself, so it stops the program instead of blocking one factory.
    if (auto resumed = machine->resume(action->receipt, *response); !resumed) {
      qel_core::fatal_stop("resume exactly the synchronous factory action");
    }
  }
  // The frame is done: the task (when it is still this one) takes its next sequence.
  if (Entity* factory = manager.find_entity(id)) {
    // A death within the frame puts another task in the slot. The lookup by the old task then
    // finds nothing, and the new task keeps its own count.
    if (ActorTaskRuntime* s = factory->actor_tasks.exact_callback_state_mut(task, ActorTaskSlot::Primary)) {
      if (auto* working = s->get_if<ActorTaskRuntimeFamily::WorkingFactory>()) {
        if (working->next_tick_sequence == std::numeric_limits<std::uint64_t>::max()) {
          qel_core::fatal_stop("Type-66 Working Factory task receipt space exhausted");
        }
        ++working->next_tick_sequence;
      }
    }
  }
  return end_visit({});
}

// Works in a fixed order: the sound, then the placing, then the surface timer. A refusal partway
// leaves the earlier steps done; an unknown surface bit, for example, is noticed only after the
// factory has been put on the ground.
std::expected<void, Intro2Type66Block> finish_world(entity::EntityManager& manager, std::uint32_t id,
                                                    const WorkingFactoryFrame& frame, std::uint32_t step_micros,
                                                    bool ambient_sound) {
  Entity* e = manager.find_entity(id);
  if (e == nullptr) return tick_block(Kind::Allocation);
  if (ambient_sound) {
    const entity::EntityTypeRuntimeMetadata* metadata = factory_metadata_of(manager, *e);
    if (metadata == nullptr) return tick_block(Kind::Metadata);
    const std::uint32_t* health = e->health_state.known_value();
    if (health == nullptr) return tick_refused("detailed sound health");
    if ((e->state_flags.known_mask & FACTORY_AUDIBLE_BIT) == 0) return tick_refused("state bits");
    if (frame.effects == nullptr) return tick_refused("scheduler state");
    const actor_detailed_sound::DetailedSoundTypeFields fields =
        actor_detailed_sound::detailed_sound_fields(metadata->common_dying);
    const actor_detailed_sound::DetailedSoundPlan sound = actor_detailed_sound::plan_actor_detailed_sound(
        {.type_record = fields,
         .health = static_cast<std::int32_t>(*health),
         .elapsed = step_micros,
         .visible = (e->state_flags.value & FACTORY_AUDIBLE_BIT) != 0},
        frame.effects->random.state);
    if (sound.play) {
      // Played at the position from before the ground snap below.
      frame.effects->queue_networked_positional_sound_raw_at_rate(sound.sound_id, e->position_raw(), 0x10000);
    }
  }
  // Taken before either branch sets bits of its own. Types other than 82 are judged by this mask
  // further down, and type 82 by the mask after its branch.
  const std::uint32_t default_before = e->state_flags.known_mask;
  if (e->entity_type == 82) {
    // The attitude word holds two angles, the low half first: 0x00020001 gives 1 and then 2.
    e->body_basis = hover::HoverBasis::from_angle_words(hover::saturating_heading_word_from_radians(e->heading),
                                                        static_cast<std::uint16_t>(e->attitude),
                                                        static_cast<std::uint16_t>(e->attitude >> 16));
    // dispatch_model_effect refuses a factory whose value here is not 0.
    e->physical_body_matrix = 0;
    set_state_bits(e->state_flags, FACTORY_BASIS_BIT);
  } else {
    if (frame.terrain == nullptr) return tick_refused("terrain");
    // Goes to raw units and back, 256 to one world unit, so that positions and speeds carry
    // nothing finer than 1/256.
    const auto snap = [](float v) { return static_cast<float>(fm::raw_from_world(v)) / 256.0f; };
    // Brings a coordinate into the range from 0 up to 256. Because it uses floor, negative values
    // come out right as well: -1.5 becomes 254.5, and 256 becomes 0.
    const auto wrap256 = [](float v) { return v - 256.0f * std::floor(v / 256.0f); };
    e->position.set(0, wrap256(snap(e->position[0])));
    e->position.set(2, wrap256(snap(e->position[2])));
    // The wrap has to come first: below 256 world units the raw value fits into 16 bits, as 80.0
    // gives 20480, so the cast loses nothing.
    const auto x = static_cast<std::uint16_t>(fm::raw_from_world(e->position[0]));
    const auto z = static_cast<std::uint16_t>(fm::raw_from_world(e->position[2]));
    e->position.set(1, static_cast<float>(frame.terrain->bilinear_height_raw(x, z)) / 256.0f);
    e->velocity[0] = snap(e->velocity[0]);
    e->velocity[2] = snap(e->velocity[2]);
    // The height was just taken from the terrain, so no vertical speed may be left to carry the
    // factory off it.
    e->velocity[1] = 0.0f;
    set_state_bits(e->state_flags, FACTORY_ON_GROUND_BIT);
  }
  const std::uint32_t deciding = e->entity_type == 82 ? e->state_flags.known_mask : default_before;
  if ((deciding & FACTORY_SURFACE_FREEZE_BIT) == 0) return tick_refused("state bits");
  // With the bit set the timer is not even read, so an unknown timer is refused only while it
  // should be running.
  if ((e->state_flags.value & FACTORY_SURFACE_FREEZE_BIT) == 0) {
    const std::uint32_t* timer = e->surface_timer.known_value();
    if (timer == nullptr) return tick_refused("surface timer");
    const std::uint32_t ms = step_micros / 1000;
    // Stops at 0 instead of wrapping: with a step of 20 ms, a timer of 50 goes to 30 and one of 10
    // goes to 0.
    e->surface_timer = FactoryHealth::known(*timer > ms ? *timer - ms : 0);
  }
  return {};
}

// Takes the owner the last tick handed back and fills the report with the one to use next. The
// checks go from identity to flags to scheduling, and the factory's state is first written once
// the scheduler plan is accepted.
void tick_intro2_type66_owner(Intro2Type66TickReport& report, entity::EntityManager& manager,
                              const Intro2Type66Owner& owner, const WorkingFactoryFrame& frame) {
  // A fresh report says Stale and holds no owner, so the early returns below need to set nothing.
  report = Intro2Type66TickReport{};
  report.entity_id = owner.entity_id;
  const std::uint32_t id = owner.entity_id;
  Entity* e = manager.find_entity(id);
  // The allocation must authenticate before its identity is read. Both that identity and the
  // owner's token must equal the manager's present lease, so an id that has been given to another
  // entity is turned away.
  if (e == nullptr || !intro2_type66_allocation_authenticates(*e) ||
      e->working_factory->allocation_identity != manager.actor_lease(id) ||
      owner.frame_token != manager.actor_lease(id)) {
    return;  // Stale
  }
  // A pending owner is handed back as it came and runs nothing. To go on, the factory has to be
  // adopted again.
  if (owner.pending) {
    report.status = Status::Pending;
    report.owner = owner;
    return;
  }
  // The owner is worked out anew from the entity and compared. An owner kept from before a
  // finished frame has an old sequence and fails here.
  const auto fresh = adopt(manager, id);
  if (!fresh || fresh->context != owner.context || fresh->primary != owner.primary ||
      fresh->sequence != owner.sequence) {
    return;  // Stale
  }

  // Divides the refusals in two. Before a callback is due the owner comes back not pending and can
  // be tried on the next tick; after that point it comes back pending, because part of the frame
  // may already have been done.
  bool prefix_due = false;
  const auto blocked = [&](const Intro2Type66Block& refusal) {
    report.status = Status::Blocked;
    report.refusal = refusal;
    // A refused death may have changed the terrain or asked for a presentation before it stopped,
    // so its flags are still reported.
    if (refusal.kind == Kind::Death) {
      report.presentation_requested = report.presentation_requested || refusal.death.presentation_requested;
      report.terrain_changed = report.terrain_changed || refusal.death.terrain_changed;
    }
    report.owner = owner;
    report.owner->pending = false;
    if (prefix_due) {
      // When the parked prefix cannot be adopted, the caller's own owner is kept, and it is marked
      // pending either way.
      if (auto parked = adopt_blocked_prefix(manager, id)) report.owner = *parked;
      report.owner->pending = true;
    }
  };

  const std::uint32_t def = e->state_flags.known_mask, eff = e->state_flags.value;
  if ((def & OWNER_DEFAULT_BITS) != OWNER_DEFAULT_BITS) return blocked(Intro2Type66Block::runtime("state bits"));
  if ((eff & (factory_bit::REMOTE | factory_bit::UNATTACHED)) != 0 || e->owner_link.state == entity::OwnerLink::LINKED) {
    return blocked(Intro2Type66Block::runtime("local unattached owner"));
  }
  const entity::EntityTypeRuntimeMetadata* metadata = factory_metadata_of(manager, *e);
  if (metadata == nullptr || !authenticate_metadata(e->entity_type, *metadata)) {
    return blocked(Intro2Type66Block::of(Kind::Metadata));
  }
  if (frame.effects == nullptr) return blocked(Intro2Type66Block::runtime("scheduler state"));
  const entity_scheduler::SchedulerPrefixPlan plan =
      entity_scheduler::plan_common_scheduler_prefix(*e, frame.frame_micros, frame.effects->random);
  if (plan.kind == entity_scheduler::SchedulerPrefixKind::Blocked) {
    return blocked(Intro2Type66Block::runtime("scheduler state"));
  }
  // Stored before the callback runs, so a frame that is refused later has still used up its step.
  entity_scheduler::store_scheduler_prefix_plan(*e, plan);
  if (plan.kind != entity_scheduler::SchedulerPrefixKind::Callback) {
    e->pending_callback_latch = false;
    report.status = Status::NotDue;
    report.owner = owner;
    return;
  }
  prefix_due = true;
  const std::uint32_t step = plan.step;
  report.step_micros = step;

  // Goes by the flags as they were read before the prefix was stored.
  const bool callbacks = (eff & FACTORY_CALLBACKS_BIT) != 0;
  if (callbacks) {
    if (e->pending_callback_latch) return blocked(Intro2Type66Block::runtime("callback B2"));
    // The sum is cut to 16 bits first and raised to at least 1 afterwards, so the mass is never 0:
    // a sum of 65536 is cut to 0 and becomes 1.
    e->mass = static_cast<std::uint16_t>(
        std::max<std::uint32_t>(1, static_cast<std::uint16_t>(metadata->mass + e->attached_particles.attached_mass)));
    const auto* wrapper = e->actor_tasks.wrappers().find(owner.primary);
    if (wrapper == nullptr || !wrapper->flags.alive || wrapper->flags.in_callback || !wrapper->state) {
      return blocked(Intro2Type66Block::runtime("Primary wrapper"));
    }
    const bool ambient = (eff & FACTORY_AMBIENT_BIT) != 0;
    // A primary task without production state is taken for a dormant one; run_dormant refuses it
    // if it has no timer either.
    const bool working = wrapper->state->get_if<ActorTaskRuntimeFamily::WorkingFactory>() != nullptr;
    std::expected<void, Intro2Type66Block> called =
        working ? run_factory(manager, id, owner.primary, frame, step, ambient, report)
                : run_dormant(manager, id, owner.primary, step);
    // A refused task skips the world step and the motion commit. callback_ran is set only when
    // both the task and the world step went through.
    if (!called) return blocked(called.error());
    if (auto world = finish_world(manager, id, frame, step, ambient); !world) return blocked(world.error());
    report.callback_ran = true;
  }

  // Looked up again, since the callback may have spawned, destroyed or killed entities in the
  // meantime.
  e = manager.find_entity(id);
  if (e == nullptr) return blocked(Intro2Type66Block::of(Kind::Allocation));
  e->pending_callback_latch = false;
  if ((e->state_flags.known_mask & MOTION_BITS) != MOTION_BITS) return blocked(Intro2Type66Block::runtime("state bits"));
  entity::commit_known_common_master_motion(*e, step);
  report.status = Status::Stepped;
  // The frame has moved the sequence or replaced the task, so the old owner would be stale by now.
  // If no new one can be adopted, the report holds none.
  const auto successor = adopt(manager, id);
  report.owner = successor ? std::optional(*successor) : std::nullopt;
}

}  // namespace qel_game::intro2_type66
