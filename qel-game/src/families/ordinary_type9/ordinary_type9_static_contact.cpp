/*
 * Runs one person through the late static contact in two stages: a chain of checks that changes
 * nothing on the person, then the changes themselves. resolve_ordinary_type9_late_contact does the
 * checking, scans for a contact and asks the scheduler for leave to alter the person, and each of
 * its exits goes through `finish`, which decides whether the pair contacts still run.
 * apply_contact then redirects tasks, changes the motion, damages the object and finally the
 * person, in that order and without rollback. The `park` flag carries back how far it got, so that
 * a later failure can be parked.
 */
#include "qel_game/families/ordinary_type9/ordinary_type9_static_contact.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>
#include <variant>

#include "qel_formats/fixed_math.hpp"
#include "qel_game/families/common/death_continuations.hpp"
#include "qel_game/families/common/live_actor_checked_damage.hpp"
#include "qel_game/families/common/native_ground_actor/world.hpp"
#include "qel_game/families/common/oriented_model_contact.hpp"
#include "qel_game/families/main_base_abort/main_base_type9_abort.hpp"
#include "qel_game/families/ordinary_type9/intro2_type9_class14.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_construction.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_impact/particle_hit.hpp"
#include "qel_game/families/ordinary_type9/person_record.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"
#include "qel_game/world_fx/static_terrain_burn.hpp"

namespace qel_game::ordinary_type9_static_contact {

namespace {

namespace fm = qel_formats::fixed_math;
namespace nga = native_ground_actor;
namespace lacd = live_actor_checked_damage;
namespace sched = specialized_actor_task_production;
using Kind = LateStaticContactOutcome::Kind;
using Family = actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;

constexpr std::uint32_t MODEL_SELECTOR_BITS = 0x6000;  // bits 13 and 14
constexpr std::uint32_t SCAN_STATE_BITS = 0x88009000;  // bits 12, 15, 27 and 31
constexpr std::uint32_t STANDING_BY = 0x8000;          // of those, bit 15 alone
// Headings are 16-bit words, so a full turn is 65536 and this is 45 degrees.
constexpr std::int32_t EIGHTH_TURN = 8192;
// The damage is the energy shifted down by 10 bits, so 1023 would give 0 and 1024 gives 1.
// Stopping below this value skips deliveries that would carry no damage.
constexpr std::int64_t LEAST_DAMAGING_ENERGY = 1024;

// Identities are compared exactly. A style absent from this list ends as UnauditedStyle with the
// person unchanged, so adding an entry here is what lets a contact interrupt that style.
constexpr std::uint32_t AUDITED_STYLES[] = {0x4c7618, 0x4c7660, 0x4c79c0, 0x4c86b0, 0x4c86f8, 0x4c8788};

// Leaves `applied` and `parked` at their defaults; the caller fills them in for the Applied and
// ApplicationFailed kinds.
LateStaticContactOutcome outcome_of(Kind kind, std::string text = {}, std::uint32_t word = 0) {
  return {.kind = kind, .word = word, .text = std::move(text)};
}
LateStaticContactOutcome rejected(std::string_view label) { return outcome_of(Kind::Rejected, std::string(label)); }

// Where a contact points a running task; null for the tasks it leaves alone.
// `supported` turns false for a task a contact was never met with.
wander_near_location::WanderNearPrivateState* retarget_record(actor_task_dispatcher::ActorTaskRuntime& task,
                                                              bool& supported) {
  supported = true;
  // All the families that can be redirected yield the same record type, so retarget_tasks can
  // write the target in one way. The pointer reaches into the task's own state and is meant for
  // use within the visit that supplied the task.
  switch (task.family()) {
    case Family::OrdinaryType9Wander:
      return &task.get_if<Family::OrdinaryType9Wander>()->private_state;
    case Family::SharedRetarget:
      return &task.get_if<Family::SharedRetarget>()->private_state;
    case Family::AttractAttentionTargetRoute:
      return &task.get_if<Family::AttractAttentionTargetRoute>()->private_state;
    case Family::GoToJob:
      // This family keeps the record one level deeper, inside its shared route.
      return &task.get_if<Family::GoToJob>()->shared_target_route.private_state;
    case Family::RunAway:
      return &task.get_if<Family::RunAway>()->private_state;
    case Family::AttractAttentionCandidate:
    case Family::AttractAttentionCue:
    case Family::TargetAcquisition:
      // Null with `supported` still true means skip this task and carry on, while the default case
      // below makes the whole contact fail.
      return nullptr;
    default:
      supported = false;
      return nullptr;
  }
}

// Points each running task at a spot near the person, turning it an eighth
// of a turn per task.
std::expected<std::uint8_t, std::string> retarget_tasks(entity::Entity& person, world_fx::WorldFx& fx, bool& park) {
  std::uint8_t retargeted = 0;
  for (const ActorTaskSlot slot : actor_task_owner::ACTOR_TASK_SLOTS) {
    const std::optional<actor_task_owner::ActorTaskId> id = person.actor_tasks.task_in_slot(slot);
    if (!id) continue;
    const auto* wrapper = person.actor_tasks.wrappers().find(*id);
    // An occupied slot must lead to a live wrapper that holds state. Anything else fails the
    // contact, though slots handled earlier keep their new targets and turns.
    if (wrapper == nullptr || !wrapper->flags.alive || !wrapper->state) return std::unexpected(std::string("static task"));
    // The packed position holds x in bits 0 to 15, y in bits 16 to 31 and z in bits 32 to 47,
    // which is why z is taken below with a shift of 32.
    const std::uint64_t at = person.position_raw();
    bool supported = true;
    bool moved = false;
    Family family = Family::None;
    (void)person.actor_tasks.begin_exact_visit_with(slot, *id, [&](actor_task_dispatcher::ActorTaskRuntime& task) {
      family = task.family();
      wander_near_location::WanderNearPrivateState* record = retarget_record(task, supported);
      if (record == nullptr) return;
      const std::array<std::uint16_t, 2> target =
          nga::contact::contact_retarget_raw(static_cast<std::uint16_t>(at), static_cast<std::uint16_t>(at >> 32),
                                             fx.random);
      // Only x and z are replaced; the height word at index 1 keeps its old value.
      record->target_position_raw[0] = static_cast<std::int16_t>(target[0]);
      record->target_position_raw[2] = static_cast<std::int16_t>(target[1]);
      moved = true;
    });
    (void)person.actor_tasks.finish_exact_visit(*id);
    // Tested after the visit has been finished, so that an unsupported task is not left marked as
    // being visited when the contact fails.
    if (!supported) {
      return std::unexpected(fmt::format("unsupported static task (family {}, slot {})", static_cast<int>(family),
                                         static_cast<int>(slot)));
    }
    // A task that was left alone costs no turn and no random draw, and is not counted.
    if (!moved) continue;
    // The turns add up and wrap at 16 bits: two redirected tasks turn the person by 16384, a
    // quarter turn.
    person.heading = nga::world::stored_heading(fm::wrap_add(nga::world::heading_word(person.heading), EIGHTH_TURN));
    // Set as soon as one task has changed, not after the loop, because a later slot may still fail
    // and the caller must then know that there is something to park.
    park = true;
    ++retargeted;
  }
  return retargeted;
}

template <class Error>
std::string damage_failure_text(const Error& error) {
  // The reason holds one alternative at a time, so the order of these tests does not matter. A
  // reason that matches none of them is reported by the phase in which the damage stopped.
  if (const auto* field = std::get_if<lacd::UnresolvedDamageField>(&error.reason)) return std::string(field->text);
  if (const auto* callback = std::get_if<lacd::UnsupportedDamageCallback>(&error.reason)) {
    return fmt::format("generic-hit callback {:#x}", callback->identity);
  }
  if (const auto* death = std::get_if<lacd::DeathBlocked<death_continuations::DeathContinuationBlock>>(&error.reason)) {
    return death->block.text;
  }
  return fmt::format("checked damage phase {}", lacd::phase_name(error.phase));
}

// The type record carries no static-contact word of its own (no more than
// its collision sound): the policy reads 0, the only one people were met with.
std::uint32_t type_static_contact_policy(const qel_formats::collision::CollisionEntry&) { return 0; }

}  // namespace

bool contact_style_audited(std::uint32_t identity) {
  return std::ranges::find(AUDITED_STYLES, identity) != std::end(AUDITED_STYLES);
}

std::string LateStaticContactOutcome::debug() const {
  // There is no default case: a new kind needs its own line here, or it falls through to the empty
  // text at the end.
  switch (kind) {
    case Kind::NotAWalker: return "NotAWalker";
    case Kind::NoStaticContact: return "NoStaticContact";
    case Kind::Applied:
      // Reads `applied` without a test, so an outcome of this kind must carry its record, as the
      // resolver's does.
      return fmt::format("Applied {{ energy: {}, damage: {}, tasks: {}, death: {} }}", applied->impact_energy,
                         applied->impact_damage_raw, applied->retargeted_tasks, applied->death_registered);
    case Kind::UnsupportedPolicy: return fmt::format("UnsupportedPolicy({:#x})", word);
    case Kind::UnauditedStyle: return fmt::format("UnauditedStyle({:#x})", word);
    case Kind::Rejected: return fmt::format("Rejected(\"{}\")", text);
    case Kind::ScanFailed: return fmt::format("ScanFailed({})", text);
    case Kind::ApplicationFailed: return fmt::format("ApplicationFailed {{ \"{}\", parked: {} }}", text, parked);
  }
  return {};
}

std::expected<PersonContactApplied, std::string> apply_contact(entity::EntityManager& manager, std::uint32_t id,
                                                               LateContactContext& context,
                                                               const static_contact::StaticModelContact& contact,
                                                               bool& park) {
  nga::contact::NativeContactWorld& world = context.world;
  entity::Entity* person = manager.find_entity(id);
  if (person == nullptr) return std::unexpected(std::string("allocation"));
  PersonContactApplied applied{.contact = contact};
  // Tasks come before the physical response, so an unsupported task stops the contact while
  // position, velocity and health are still untouched.
  auto retargeted = retarget_tasks(*person, world.fx, park);
  if (!retargeted) return std::unexpected(std::move(retargeted.error()));
  applied.retargeted_tasks = *retargeted;

  const nga::contact::StaticContactResponse response = nga::contact::respond_to_static_contact(*person, contact);
  for (std::size_t i = 0; i < 3; ++i) {
    // The cast keeps the low 16 bits, so a signed -1 is recorded as 0xFFFF.
    applied.position_after_raw[i] = static_cast<std::uint16_t>(response.position_after[i]);
    applied.velocity_after_raw[i] = static_cast<std::uint16_t>(response.velocity_after[i]);
  }
  applied.heading_word = nga::world::heading_word(person->heading) & 0xFFFF;
  applied.attitude_words = person->attitude;
  // Measured from the change between the two velocities, so it needs the response's own before and
  // after values; the person by now holds only the new velocity.
  applied.impact_energy = nga::contact::impact_energy_raw(response.velocity_before, response.velocity_after, person->mass);
  // A soft contact is still a success: the redirected tasks and new motion stand, the damage stays
  // 0 and both damage results stay empty.
  if (applied.impact_energy < LEAST_DAMAGING_ENERGY) return applied;
  applied.impact_damage_raw = nga::contact::impact_damage_raw(response.velocity_before, response.velocity_after, person->mass);

  // The object takes its damage before the person does. If this fails, the person keeps its new
  // motion and heading but takes no damage.
  auto delivered = nga::contact::deliver_static(world, contact.cell_key(), applied.impact_damage_raw);
  if (!delivered) return std::unexpected(nga::contact::debug_text(delivered.error()));
  applied.static_damage = std::move(*delivered);

  // The impact on the person itself, on channel 1, the person its own source.
  death_continuations::Type9Continuation continuation;
  // Must name the same entity as the request's target below, since the continuation handles the
  // death of that one.
  continuation.target_id = id;
  lacd::LiveActorDamageRequest request{
      .packet = damage::DamagePacket{{0, 1}, {0, applied.impact_damage_raw}},
      .source_type = ordinary_type9_person::PERSON_TYPE,
      .source_id = id,
      .target_id = id,
  };
  auto damaged = lacd::apply_live_actor_checked_damage(manager, world.fx, request, continuation);
  // A death can be published even when the damage call ends in an error, so the publication is
  // read from whichever side is present. Registering it before the error return below gives the
  // dying person its owner in both cases.
  const auto& publication = damaged ? damaged->death_publication : damaged.error().death_publication;
  // Two tests, because the outer holder may be empty or may hold a null publication;
  // `**publication` needs both to be filled.
  if (publication && *publication) {
    intro2_type9_class14::register_exploding_person(world.scheduler, **publication);
    applied.death_registered = true;
  }
  if (!damaged) return std::unexpected(damage_failure_text(damaged.error()));
  applied.person_damage_raw = damaged->filtered_damage_raw;
  return applied;
}

LateContactResult resolve_ordinary_type9_late_contact(LateContactContext& context, std::uint32_t id) {
  nga::contact::NativeContactWorld& world = context.world;
  entity::EntityManager& store = world.manager;
  native_actor_capture::NativeCaptorPairEntry entry{
      .playing = context.playing, .player_mode = context.player_mode, .subject = id};
  // Taken before any change, since apply_contact moves and turns the person and `finish` would
  // otherwise pair the altered pose with its neighbours. An absent entity leaves the body unset.
  if (const entity::Entity* e = store.find_entity(id)) {
    entry.subject_body = oriented_model_contact::active_pair_body_from_entity(*e, context.pairs.cache);
  }
  LateContactResult result;
  // The single way out of the function. It moves the shared `result` away, so it may be called
  // once, and each path returns its value directly. The explicit move is needed because `result`
  // is captured by reference and would otherwise be copied.
  const auto finish = [&](LateStaticContactOutcome outcome) {
    result.static_contact = std::move(outcome);
    if (!result.static_contact.ends_call()) {
      result.active_contacts = native_actor_capture::resolve_native_actor_active_contacts_at_entry(context.pairs, entry);
    }
    return std::move(result);
  };

  const entity::Entity* person = store.find_entity(id);
  if (person == nullptr || person->entity_type != ordinary_type9_person::PERSON_TYPE ||
      !ordinary_type9_construction::ordinary_type9_native_allocation_authenticates(store, id)) {
    return finish(outcome_of(Kind::NotAWalker));
  }
  const auto& type_rows = std::as_const(store).type_metadata;
  // The size must exceed the type number before the row can be indexed; a table of exactly that
  // many rows ends one short.
  if (type_rows.size() <= ordinary_type9_person::PERSON_TYPE ||
      !main_base_type9_abort::exact_level_one_type9_metadata(type_rows[ordinary_type9_person::PERSON_TYPE])) {
    return finish(rejected("noncanonical Type9 metadata"));
  }
  const entity::RetailStateWord state = person->state_flags;
  // A bit whose value is unknown cannot choose a model, so this is a refusal and not a guess at
  // slot 0.
  if ((state.known_mask & MODEL_SELECTOR_BITS) != MODEL_SELECTOR_BITS) return finish(rejected("active model selector"));
  // Bit 14 counts 1 and bit 13 counts 2, the reverse of their weight in the word: 0x4000 gives
  // slot 1, 0x2000 gives slot 2, both give 3 and neither gives 0.
  const std::size_t slot = ((state.value & 0x4000) != 0 ? 1 : 0) + ((state.value & 0x2000) != 0 ? 2 : 0);
  const std::optional<std::uint16_t> model_number = person->model_slots[slot];
  if (!model_number) return finish(rejected("active model"));
  const qel_formats::models::ModelEntry* model = world.cache.global_model(*model_number);
  if (model == nullptr) return finish(rejected("active model resource"));
  // A zero radius takes the model out of static scans, which is an ordinary state and leaves the
  // pair contacts running.
  if (model->collision_radius == 0) return finish(outcome_of(Kind::NotAWalker));
  const std::uint32_t* long_timer_us = person->scheduler_secondary_timer.known_value();
  // Unknown state is a refusal that ends the call, whereas known but unsuitable state, tested
  // next, merely skips the static part.
  if ((state.known_mask & SCAN_STATE_BITS) != SCAN_STATE_BITS || long_timer_us == nullptr) {
    return finish(rejected("static scan eligibility"));
  }
  // Bit 15 must be set with bits 12, 27 and 31 clear. A value of 0x8000 passes and 0x9000 does
  // not; bits outside the mask have no say.
  if ((state.value & SCAN_STATE_BITS) != STANDING_BY || *long_timer_us != 0) return finish(outcome_of(Kind::NotAWalker));

  if (!person->body_basis) return finish(rejected("physical body basis"));
  const resource_cache::CacheLayer* level = world.cache.level_layer();
  // The terrain and objects are dereferenced in the scan call, so they are checked here and a
  // missing one is reported by name.
  if (level == nullptr || !level->level.terrain) return finish(rejected("terrain"));
  const auto* objects = static_terrain_burn::newest_object_records(world.cache);
  if (objects == nullptr) return finish(rejected("terrain objects"));
  const auto scanned = nga::contact::scan_actor_static_contact(world, *person, *model, *level->level.terrain, *objects);
  // The scan has three results: an error, an empty success for no contact, and a contact. The
  // double dereference further down relies on both tests here.
  if (!scanned) return finish(outcome_of(Kind::ScanFailed, scanned.error().debug()));
  if (!*scanned) return finish(outcome_of(Kind::NoStaticContact));

  const auto* record = world.cache.global_entity_type(ordinary_type9_person::PERSON_TYPE);
  if (record == nullptr) return finish(rejected("type record"));
  if (const std::uint32_t policy = type_static_contact_policy(*record); policy != 0) {
    return finish(outcome_of(Kind::UnsupportedPolicy, {}, policy));
  }
  // Asked only once a contact exists, so a person in open ground reports NoStaticContact even
  // while its owner is busy.
  if (!world.scheduler.ordinary_type9_completed_walking_owner(store, id)) return finish(outcome_of(Kind::NotAWalker));
  const entity_behavior::BehaviorContextRuntime* behavior = nga::behavior_context_of(*person);
  if (behavior == nullptr) return finish(rejected("current static style"));
  const std::uint32_t identity = nga::frame_address_of(*behavior);
  if (!contact_style_audited(identity)) return finish(outcome_of(Kind::UnauditedStyle, {}, identity));

  // Comes after all the other checks, so that no refusal can leave a mutation begun. Past this
  // point the person may be changed.
  const sched::NativeType9MutationStart custody =
      world.scheduler.begin_native_type9_external_mutation(store, id, context.families);
  if (custody.kind == sched::NativeType9MutationStart::Kind::Unavailable) {
    return finish(rejected("completed static motion custody"));
  }
  bool park = false;
  auto applied = apply_contact(store, id, context, **scanned, park);
  // Success lets the pair contacts run, even for a person the impact has just killed. A failure
  // ends the call without them.
  if (applied) {
    LateStaticContactOutcome outcome = outcome_of(Kind::Applied);
    outcome.applied = std::move(*applied);
    return finish(std::move(outcome));
  }
  LateStaticContactOutcome failed = outcome_of(Kind::ApplicationFailed, std::move(applied.error()));
  // Parks only if some task was redirected, and records the scheduler's answer. With no task
  // changed, `parked` stays false.
  if (park) failed.parked = world.scheduler.park_native_contact_prefix(store, id);
  return finish(std::move(failed));
}

}  // namespace qel_game::ordinary_type9_static_contact
