/*
 * Applies one hit to a person, a base or factory, or a hive, and reports what happened as an
 * outcome. ProjectileDamageHitRules::offer picks the path by step; both paths filter the packet
 * through the target's damage profile, split the damage with deliver_through_buffer, and try to
 * start a death when health falls below 1. Entity facts can be unknown, and an unknown one that a
 * path needs ends it as Unresolved, which offer turns into a blocked hit. Sounds are queued after
 * the entity has changed, from data held in the outcome.
 */
#include "qel_game/actors/entity_types.hpp"
#include "qel_game/families/common/projectile_damage.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <limits>

#include "qel_core/fatal.hpp"
#include "qel_formats/fixed_math.hpp"
#include "qel_game/actors/hive_death.hpp"
#include "qel_game/families/common/base_factory_progression.hpp"
#include "qel_game/families/ordinary_type9/intro2_type9_class14.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_construction.hpp"
#include "qel_game/hits/playing_hits/particle_packets.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::projectile_damage {

namespace {

namespace fm = qel_formats::fixed_math;

constexpr std::uint32_t bit(unsigned n) { return 1u << n; }
constexpr std::uint32_t REMOTE_OWNER = bit(31);
constexpr std::uint32_t CHECKED_DAMAGE = bit(15);
constexpr std::uint32_t DYING = bit(14);
constexpr std::uint32_t HIVE_IMPACT = bit(27);
constexpr std::uint32_t PLAYER_KILL = bit(24);
constexpr std::uint32_t INFECTED_MODEL = bit(13);
constexpr std::uint32_t FEEDBACK_TARGET = bit(3);  // of the capability flags
constexpr std::uint32_t PLAYER_CRAFT_TYPE = qel_game::entity::entity_type::PLAYER_CRAFT;
constexpr std::uint32_t ALIEN_HIVE_CLASS = 46;
constexpr std::array<std::uint32_t, 4> BASES_AND_FACTORIES = {6, 66, 82, 125};

// Health and buffer are kept as unsigned words but worked on as signed numbers: -10 is stored as
// 0xFFFFFFF6 and comes back as -10.
std::int32_t as_i32(std::uint32_t word) { return fm::wrap_cast<std::int32_t>(word); }
std::uint32_t as_word(std::int32_t value) { return fm::wrap_cast<std::uint32_t>(value); }

// True only if every bit asked for is known. set() reads the value alone, so callers ask known()
// first; otherwise the bit of an unknown flag would be taken at face value.
bool known(const entity::Entity& e, std::uint32_t bits) { return (e.state_flags.known_mask & bits) == bits; }
bool set(const entity::Entity& e, std::uint32_t bits) { return (e.state_flags.value & bits) == bits; }

// Writes both numbers and makes both known; the buffer lives in shield_state. Paths that keep or
// replace the health write the fields themselves.
void write_delivery(entity::Entity& e, const DamageDelivery& d) {
  e.shield_state = entity::RetailRuntimeValue<std::uint32_t>::known(as_word(d.buffer_after));
  e.health_state = entity::RetailRuntimeValue<std::uint32_t>::known(as_word(d.health_after));
}

std::string_view missing_text(ProjectileDamageState::Missing missing) {
  using M = ProjectileDamageState::Missing;
  switch (missing) {
    case M::None: return "none";
    case M::RemoteBitUnknown: return "remote-ownership bit";
    case M::HealthUnresolved: return "health";
    case M::BufferUnresolved: return "pre-health buffer";
    case M::DyingBitUnknown: return "dying bit";
    case M::GenericHitSoundUnresolved: return "generic-hit sound";
    case M::RemotelyOwned: return "remotely owned";
  }
  return "state";
}

std::string_view type9_kind_name(Type9CheckedDamageOutcome::Kind kind) {
  using K = Type9CheckedDamageOutcome::Kind;
  switch (kind) {
    case K::NotType9: return "NotType9";
    case K::Ineligible: return "Ineligible";
    case K::FilteredOut: return "FilteredOut";
    case K::Unresolved: return "Unresolved";
    case K::AlreadyDying: return "AlreadyDying";
    case K::Survived: return "Survived";
    case K::Lethal: return "Lethal";
    case K::StandardDeathBlocked: return "StandardDeathBlocked";
  }
  return "Outcome";
}

std::string_view base_kind_name(CheckedProjectileDamageOutcome::Kind kind) {
  using K = CheckedProjectileDamageOutcome::Kind;
  switch (kind) {
    case K::TargetMissing: return "TargetMissing";
    case K::Ineligible: return "Ineligible";
    case K::FilteredOut: return "FilteredOut";
    case K::Applied: return "Applied";
    case K::ProgressiveDeathStarted: return "ProgressiveDeathStarted";
    case K::HiveDeathStarted: return "HiveDeathStarted";
    case K::Unresolved: return "Unresolved";
  }
  return "Outcome";
}

}  // namespace

std::string Type9CheckedDamageOutcome::debug() const {
  using K = Kind;
  switch (kind) {
    case K::Unresolved:
    case K::StandardDeathBlocked: return fmt::format("{}({})", type9_kind_name(kind), reason);
    case K::Survived:
      return fmt::format("Survived {{ generic_hit_sound_id: {}, position_raw: {:#x} }}",
                         generic_hit_sound_id ? fmt::format("{}", *generic_hit_sound_id) : std::string("None"),
                         position_raw);
    case K::Lethal:
      return fmt::format("Lethal {{ task_lease: {}, position_raw: {:#x} }}",
                         task_lease ? fmt::format("{}", task_lease->exploding_task_id) : std::string("None"),
                         position_raw);
    default: return std::string(type9_kind_name(kind));
  }
}

std::string CheckedProjectileDamageOutcome::debug() const {
  using K = Kind;
  switch (kind) {
    case K::Unresolved: return fmt::format("Unresolved {{ target_id: {}, reason: {} }}", target_id, reason);
    case K::Applied:
    case K::ProgressiveDeathStarted:
    case K::HiveDeathStarted:
      return fmt::format("{} {{ damage: {}, health_after: {}, buffer_after: {}, progress: {}, position_raw: {:#x} }}",
                         base_kind_name(kind), delivery.damage, delivery.health_after, delivery.buffer_after, progress,
                         position_raw);
    default: return std::string(base_kind_name(kind));
  }
}

// The buffer absorbs first and health takes the rest. Health 100, buffer 10 and damage 30 leave
// buffer 0, pass on 20 and end at health 80; with buffer 50 they leave buffer 20 and health 100. A
// buffer of 0 or less absorbs nothing and stays as it is. Health may go below zero, and saturating
// subtraction keeps extreme values from wrapping. The entity itself is not touched.
DamageDelivery deliver_through_buffer(std::int32_t health, std::int32_t buffer, std::int32_t damage) {
  DamageDelivery d{.damage = damage, .buffer_after = buffer, .damage_after_buffer = damage};
  if (buffer > 0) {
    d.buffer_after = std::max(fm::saturating_sub(buffer, damage), 0);
    d.damage_after_buffer = std::max(fm::saturating_sub(damage, buffer), 0);
  }
  d.health_after = fm::saturating_sub(health, d.damage_after_buffer);
  return d;
}

// Packs the hit into one word: bit 0 says whether there is a sound, bits 16 to 31 hold its id and
// bits 32 to 63 the time. Sound 9 at time 5 gives 0x0000000500090001. The separate bit keeps a
// sound id of 0 apart from no sound.
std::uint64_t accepted_hit_presentation(bool suppressed, std::optional<std::uint16_t> sound, std::uint32_t now) {
  if (suppressed) return SUPPRESSED_PRESENTATION;
  const std::uint64_t tag = sound ? 1 : 0;
  return tag | std::uint64_t{sound.value_or(0)} << 16 | std::uint64_t{now} << 32;
}

// Collects what the damage step needs and names the first fact that is not known. When missing is
// not None the numbers have not been filled in, so callers must look at missing before they use
// health or buffer. A sound known to be absent is fine; only an unknown one stops the hit.
ProjectileDamageState checked_projectile_damage_state(const entity::Entity& e) {
  using M = ProjectileDamageState::Missing;
  ProjectileDamageState state;
  const auto missing = [&](M why) {
    state.missing = why;
    return state;
  };
  if (!known(e, REMOTE_OWNER)) return missing(M::RemoteBitUnknown);
  const std::uint32_t* health = e.health_state.known_value();
  if (health == nullptr) return missing(M::HealthUnresolved);
  const std::uint32_t* buffer = e.shield_state.known_value();
  if (buffer == nullptr) return missing(M::BufferUnresolved);
  if (!known(e, DYING)) return missing(M::DyingBitUnknown);
  const std::optional<std::uint16_t>* sound = e.checked_hit.generic_hit_sound.known_value();
  if (sound == nullptr) return missing(M::GenericHitSoundUnresolved);
  if (set(e, REMOTE_OWNER)) return missing(M::RemotelyOwned);
  state.generic_hit_sound = *sound;
  state.health = as_i32(*health);
  state.buffer = as_i32(*buffer);
  state.dying = set(e, DYING);
  return state;
}

// Writes nothing to the entity until all checks have passed. After that a dying person loses only
// buffer, a survivor gets both numbers, and a person whose health falls to 0 or less goes to the
// death publisher; health of exactly 0 is lethal.
Type9CheckedDamageOutcome apply_fun_00411250_type9_checked_damage(entity::EntityManager& store, std::uint32_t target,
                                                                  const damage::DamagePacket& packet,
                                                                  world_fx::WorldFx& fx, std::uint32_t now,
                                                                  death_continuations::DeathPublishers& deaths) {
  using K = Type9CheckedDamageOutcome::Kind;
  const auto unresolved = [](std::string_view why) {
    return Type9CheckedDamageOutcome{.kind = K::Unresolved, .reason = std::string(why)};
  };
  entity::Entity* e = store.find_entity(target);
  if (e == nullptr) return unresolved("target");
  if (e->entity_type != PERSON_TYPE) return {.kind = K::NotType9};
  if (e->type9_native_receipt && !ordinary_type9_construction::ordinary_type9_native_allocation_authenticates(store, target)) {
    return unresolved("native receipt");
  }
  if (!known(*e, CHECKED_DAMAGE)) return unresolved("checked-damage bit");
  if (!set(*e, CHECKED_DAMAGE)) return {.kind = K::Ineligible};
  if (!known(*e, REMOTE_OWNER) || set(*e, REMOTE_OWNER)) return unresolved("remote ownership");
  if (!e->damage_profile) return unresolved("damage profile");
  const std::int32_t damage = packet.filtered_raw_with_ratio(damage::DamageProfile::from_words(*e->damage_profile));
  if (damage == 0) return {.kind = K::FilteredOut};

  const std::optional<std::uint32_t>* modifier = e->checked_hit.damage_modifier.known_value();
  // A null pointer means the modifier is not known, and a value inside means that one is attached.
  // This path calls no modifier, so only a known absence goes on. The callback below follows the
  // same rule.
  if (modifier == nullptr || modifier->has_value()) return unresolved("damage modifier");
  const std::optional<std::uint32_t>* callback = e->checked_hit.generic_hit_callback.known_value();
  if (callback == nullptr || callback->has_value()) return unresolved("generic-hit callback");
  const ProjectileDamageState state = checked_projectile_damage_state(*e);
  using M = ProjectileDamageState::Missing;
  // RemotelyOwned may pass here only because the remote-owner check above has already returned for
  // such an entity; without that check, numbers that were never filled in would be used as health
  // and buffer.
  if (state.missing != M::None && state.missing != M::RemotelyOwned) return unresolved(missing_text(state.missing));

  const DamageDelivery d = deliver_through_buffer(state.health, state.buffer, damage);
  // Read before the death publisher gets the store, so the outcome holds the place where the
  // person was when hit.
  const std::uint64_t position = e->position_raw();
  if (state.dying) {
    e->shield_state = entity::RetailRuntimeValue<std::uint32_t>::known(as_word(d.buffer_after));
    return {.kind = K::AlreadyDying};
  }
  write_delivery(*e, d);
  if (d.health_after > 0) return {.kind = K::Survived, .generic_hit_sound_id = state.generic_hit_sound, .position_raw = position};
  // The new health and buffer are already in the entity when this runs. An error becomes
  // StandardDeathBlocked with its text; true together with a task lease becomes Lethal; false, or
  // true without a lease, ends as AlreadyDying.
  const std::expected<bool, std::string> published =
      deaths.publish_ordinary_type9_standard_death(store, fx, target, nullptr, now);
  if (!published) return {.kind = K::StandardDeathBlocked, .reason = published.error()};
  if (*published) {
    if (std::optional<Class14ExplodingTaskLease> lease = deaths.outer_tail_class14_exploding_task_lease(store, target)) {
      return {.kind = K::Lethal, .position_raw = position, .task_lease = lease};
    }
  }
  return {.kind = K::AlreadyDying};
}

// Bases, factories and hives share the eligibility checks and the damage split, and part again
// only when the hit is lethal. A target that is none of these is refused with its type number.
CheckedProjectileDamageOutcome apply_audited_base_factory_projectile_damage(entity::EntityManager& store,
                                                                            std::uint32_t target,
                                                                            const ProjectileHit& hit) {
  using K = CheckedProjectileDamageOutcome::Kind;
  CheckedProjectileDamageOutcome out{.target_id = target};
  const auto unresolved = [&](std::string why) {
    out.kind = K::Unresolved;
    out.reason = std::move(why);
    return out;
  };
  entity::Entity* e = store.find_entity(target);
  if (e == nullptr) return out;
  const std::optional<std::uint32_t>* modifier = e->checked_hit.damage_modifier.known_value();
  if (modifier == nullptr || modifier->has_value()) return unresolved("damage modifier");
  const bool base = std::ranges::find(BASES_AND_FACTORIES, e->entity_type) != BASES_AND_FACTORIES.end();
  if (!base) {
    if (e->entity_type != HIVE_TYPE) return unresolved(fmt::format("target type {}", e->entity_type));
    const auto* context = e->behavior_context.known_value();
    // active_style is read only when the context is known, present and has a known choice list;
    // otherwise style is null and the hive is refused. The styles are compared by value, and the
    // hive's impact bit must also be known and set.
    const entity_behavior::BehaviorStyle* style =
        context != nullptr && context->has_value() && (*context)->choice_list_source.is_known()
            ? (*context)->active_style.audited()
            : nullptr;
    const entity_behavior::BehaviorStyle* hive_style = entity_behavior::audited_behavior_style(ALIEN_HIVE_CLASS, 0);
    if (style == nullptr || hive_style == nullptr || *style != *hive_style || !known(*e, HIVE_IMPACT) ||
        !set(*e, HIVE_IMPACT)) {
      return unresolved("hive state");
    }
  }
  // The tick is stamped before eligibility and filtering, so a hit that does no damage still
  // counts as the last hit. A suppressed hit leaves the old tick.
  if (!hit.suppress_feedback) e->checked_hit.last_hit_tick = hit.now;
  if (!known(*e, CHECKED_DAMAGE)) return unresolved("checked-damage bit");
  if (!set(*e, CHECKED_DAMAGE)) {
    out.kind = K::Ineligible;
    return out;
  }
  if (!e->damage_profile) return unresolved("damage profile");
  const std::int32_t damage = hit.packet.filtered_raw_with_ratio(damage::DamageProfile::from_words(*e->damage_profile));
  if (damage == 0) {
    // Zero damage normally ends as FilteredOut. It is held back as Unresolved when a player craft
    // hit a target with the feedback flag, except with channels {1, 0}, because this path plays no
    // such feedback.
    const bool asks_feedback = hit.source_type == PLAYER_CRAFT_TYPE && (e->capability_flags & FEEDBACK_TARGET) != 0 &&
                               !(hit.packet.channels[0] == 1 && hit.packet.channels[1] == 0);
    if (asks_feedback) return unresolved("zero-damage feedback");
    out.kind = K::FilteredOut;
    return out;
  }
  const ProjectileDamageState state = checked_projectile_damage_state(*e);
  // Stricter than the person path: RemotelyOwned is refused here as well, as no earlier check in
  // this method covers it.
  if (state.missing != ProjectileDamageState::Missing::None) return unresolved(std::string(missing_text(state.missing)));
  std::optional<std::uint16_t> accepted_sound;
  if (!hit.suppress_feedback) {
    const std::optional<std::uint16_t>* sound = e->checked_hit.accepted_hit_sound.known_value();
    if (sound == nullptr) return unresolved("accepted-hit sound");
    accepted_sound = *sound;
  }
  out.delivery = deliver_through_buffer(state.health, state.buffer, damage);
  out.presentation = accepted_hit_presentation(hit.suppress_feedback, accepted_sound, hit.now);
  out.position_raw = e->position_raw();
  // Refused before health or buffer is written; only the hit tick may have changed.
  if (state.dying) return unresolved("already dying");
  if (out.delivery.health_after >= 1) {
    write_delivery(*e, out.delivery);
    out.kind = K::Applied;
    out.generic_hit_sound = state.generic_hit_sound;
    return out;
  }
  if (!base) {
    // The transition takes an index because it also scans the whole entity array. The subtraction
    // is valid only while find_entity points into that same contiguous array.
    const auto index = static_cast<std::size_t>(e - store.entities().data());
    return commit_level_one_hive_lethal_entity_transition(store, index, out.delivery, hit.now, hit.suppress_feedback);
  }
  const auto* context = e->behavior_context.known_value();
  if (context == nullptr || !context->has_value()) return unresolved("behavior context");
  const entity_behavior::BehaviorStyle* style = (*context)->active_style.audited();
  const std::uint32_t routine = style != nullptr ? style->death_callback_address.value_or(0) : 0;
  if (routine != base_factory_progression::PROGRESSIVE_DEATH_ROUTINE) {
    return unresolved(fmt::format("death callback {:#x}", routine));
  }
  main_base_runtime::BaseFactoryProgression& progression = e->base_factory_progression;
  const std::optional<std::uint16_t>* death_sound = e->checked_hit.death_sound.known_value();
  // The last grounds for refusal, tested before the health, buffer and flags are written. A death
  // sound known to be absent is accepted; an unknown one is not.
  if (progression.selector >= 2 || death_sound == nullptr ||
      progression.clock_micros == base_factory_progression::SPENT_CLOCK) {
    return unresolved("progressive death");
  }
  // The entity gets the fixed progression health and not the computed one, while out.delivery
  // keeps the computed value of 0 or less for the report.
  e->health_state = entity::RetailRuntimeValue<std::uint32_t>::known(PROGRESSIVE_DEATH_HEALTH);
  e->shield_state = entity::RetailRuntimeValue<std::uint32_t>::known(as_word(out.delivery.buffer_after));
  // Value bits that are not known are cleared first, then DYING is made known and clear. The flag
  // does not mark the progression, so a further hit is not turned away as already dying.
  e->state_flags.value &= e->state_flags.known_mask;
  e->state_flags.known_mask |= DYING;
  e->state_flags.value &= ~DYING;
  // A clock of 0 means not started, so it is moved to 1; a running clock, say 5000, is kept, and a
  // second lethal hit does not restart the death.
  if (progression.clock_micros == 0) progression.clock_micros = 1;
  out.kind = K::ProgressiveDeathStarted;
  out.generic_hit_sound = state.generic_hit_sound;
  out.death_sound = *death_sound;
  out.progress = progression.clock_micros;
  return out;
}

// kind starts as Unresolved, so every early return is a refusal, and HiveDeathStarted is set only
// after the initializer has succeeded. Readiness is asked before the first write, so a hive that
// is not ready keeps its health and buffer.
CheckedProjectileDamageOutcome commit_level_one_hive_lethal_entity_transition(entity::EntityManager& store,
                                                                              std::size_t index,
                                                                              const DamageDelivery& delivery,
                                                                              std::uint32_t now, bool suppressed) {
  using K = CheckedProjectileDamageOutcome::Kind;
  std::span<entity::Entity> entities = store.entities();
  if (index >= entities.size()) qel_core::fatal_stop("index out of range");
  entity::Entity& hive = entities[index];
  CheckedProjectileDamageOutcome out{.kind = K::Unresolved, .delivery = delivery, .target_id = hive.id};
  const auto unresolved = [&](std::string why) {
    out.reason = std::move(why);
    return out;
  };
  // 1: a player-feedback target whose kill is not yet settled holds the
  // hive's death back.
  for (const entity::Entity& e : entities) {
    // Carried, non-live and unflagged entities do not count. Of the rest, one holds the death back
    // if either bit is unknown, or if PLAYER_KILL is set while DYING is clear.
    if (e.carrier_id || e.live != 1 || (e.capability_flags & FEEDBACK_TARGET) == 0) continue;
    if (!known(e, DYING | PLAYER_KILL) || (set(e, PLAYER_KILL) && !set(e, DYING))) {
      return unresolved(fmt::format("feedback target {} unsettled", e.id));
    }
  }
  // 2
  if (hive.entity_type != HIVE_TYPE) return unresolved("hive type");
  const auto* context = hive.behavior_context.known_value();
  if (context == nullptr || !context->has_value() || !(*context)->choice_list_source.is_known()) {
    return unresolved("hive behavior context");
  }
  if (!known(hive, INFECTED_MODEL | DYING)) return unresolved("hive model bits");
  if (!set(hive, INFECTED_MODEL) || set(hive, DYING)) return unresolved("hive model selection");
  const entity_behavior::BehaviorStyle* style = (*context)->active_style.audited();
  const std::uint32_t model_pair = 2;  // infected, not dying
  if (style == nullptr ||
      !hive_death::hive_dying_initializer_ready(hive.entity_type, hive.model_slots, model_pair, *style)) {
    return unresolved("hive initial style");
  }
  // 3
  if (delivery.health_after >= 1) return unresolved("hive survives");
  // Health is stored as 0 and not as the negative remainder, which only the outcome's delivery
  // keeps: 20 less 30 stays -10 there.
  hive.health_state = entity::RetailRuntimeValue<std::uint32_t>::known(0);
  hive.shield_state = entity::RetailRuntimeValue<std::uint32_t>::known(as_word(delivery.buffer_after));
  if (!hive.apply_hive_dying_initializer()) return unresolved("hive dying initializer");
  out.kind = K::HiveDeathStarted;
  // The hive's death plays no accepted-hit sound: the presentation keeps only the hit's time.
  out.presentation = accepted_hit_presentation(suppressed, std::nullopt, now);
  out.position_raw = hive.position_raw();
  // Read after the initializer has run. Without an active model the second slot is used, and 0 if
  // that is empty too.
  out.dying_model = hive.active_model.value_or(hive.model_slots[1].value_or(0));
  return out;
}

// Plays sounds only for outcomes that changed the target's health or buffer. The generic-hit and
// death sounds go out networked, the accepted-hit sound through the fixed positional queue. A hive
// death is silent here, since its transition sets neither sound and packs no sound bit.
void queue_checked_projectile_damage_audio(world_fx::WorldFx& fx, const CheckedProjectileDamageOutcome& outcome) {
  using K = CheckedProjectileDamageOutcome::Kind;
  if (outcome.kind != K::Applied && outcome.kind != K::ProgressiveDeathStarted && outcome.kind != K::HiveDeathStarted) {
    return;
  }
  if (outcome.generic_hit_sound) fx.emit_networked_positional_sound_raw(*outcome.generic_hit_sound, outcome.position_raw);
  if (outcome.death_sound) fx.emit_networked_positional_sound_raw(*outcome.death_sound, outcome.position_raw);
  // The suppressed marker stands in place of a packed word, so it is ruled out before bit 0 is
  // read as the sound tag. From 0x0000000500090001, shifting by 16 and keeping 16 bits yields
  // sound 9.
  if (outcome.presentation != SUPPRESSED_PRESENTATION && (outcome.presentation & 1) != 0) {
    const auto sound = static_cast<std::uint16_t>(outcome.presentation >> 16);
    fx.queue_fixed_positional_sound_raw(sound, outcome.position_raw);
  }
}

// Returns nothing for a target of another type. It registers the exploding task of a lethal hit,
// but a survivor's sound is played in offer, so another caller has to play it.
std::optional<Type9CheckedDamageOutcome> damage_person(
    entity::EntityManager& store, world_fx::WorldFx& fx,
    specialized_actor_task_production::SpecializedActorTaskScheduler& scheduler,
    death_continuations::DeathPublishers& deaths, std::uint32_t target, const world_fx::DamageDeliveryRecord& record,
    std::uint32_t now) {
  Type9CheckedDamageOutcome out =
      apply_fun_00411250_type9_checked_damage(store, target, playing_hits::delivered_packet(record), fx, now, deaths);
  if (out.kind == Type9CheckedDamageOutcome::Kind::NotType9) return std::nullopt;
  if (out.task_lease) intro2_type9_class14::register_exploding_person(scheduler, *out.task_lease);
  return out;
}

// Unlike damage_person, this queues the sounds itself, so callers must not play them again.
std::optional<CheckedProjectileDamageOutcome> damage_base_or_factory(entity::EntityManager& store,
                                                                     world_fx::WorldFx& fx, std::uint32_t target,
                                                                     const world_fx::DamageDeliveryRecord& record,
                                                                     std::uint32_t now) {
  CheckedProjectileDamageOutcome out = apply_audited_base_factory_projectile_damage(
      store, target, {.packet = playing_hits::delivered_packet(record), .source_type = record.source, .now = now});
  if (out.kind == CheckedProjectileDamageOutcome::Kind::TargetMissing) return std::nullopt;
  queue_checked_projectile_damage_audio(fx, out);
  return out;
}

// Handles the two damage steps when a delivery record came with the hit, and hands everything else
// to the inner rules. They also get a person step on another type and a base step on a missing
// target. Ineligible, filtered and already dying persons count as taken, so the inner rules do not
// see them.
playing_hits::HitAnswer ProjectileDamageHitRules::offer(playing_hits::HitStep step,
                                                        const world_fx::ParticleEntityImpact& hit,
                                                        const std::optional<world_fx::DamageDeliveryRecord>& record) {
  using playing_hits::HitAnswer;
  using playing_hits::HitStep;
  if ((step != HitStep::Type9CheckedDamage && step != HitStep::BaseFactoryDamage) || !record) {
    return inner_.offer(step, hit, record);
  }
  // Text for a taken hit is built only in verbose mode; a blocked hit carries its reason every
  // time.
  const auto text = [&](const auto& outcome) { return w_.verbose ? outcome.debug() : std::string(); };
  if (step == HitStep::Type9CheckedDamage) {
    const std::optional<Type9CheckedDamageOutcome> out =
        damage_person(w_.store, w_.fx, w_.scheduler, w_.deaths, hit.target, *record, w_.now);
    using K = Type9CheckedDamageOutcome::Kind;
    if (!out) return inner_.offer(step, hit, record);
    if (out->kind == K::Survived && out->generic_hit_sound_id) {
      w_.fx.emit_networked_positional_sound_raw(*out->generic_hit_sound_id, out->position_raw);
    }
    if (out->kind == K::Unresolved || out->kind == K::StandardDeathBlocked) return {HitAnswer::Kind::Blocked, out->debug()};
    return {HitAnswer::Kind::Taken, text(*out)};
  }
  const std::optional<CheckedProjectileDamageOutcome> out = damage_base_or_factory(w_.store, w_.fx, hit.target, *record, w_.now);
  using K = CheckedProjectileDamageOutcome::Kind;
  if (!out) return inner_.offer(step, hit, record);
  // The listener hears of every outcome for a target that was found, Unresolved included, so it
  // has to look at kind itself.
  if (w_.listener != nullptr) w_.listener->base_damage_taken(*out);
  if (out->kind == K::Unresolved) return {HitAnswer::Kind::Blocked, out->debug()};
  return {HitAnswer::Kind::Taken, text(*out)};
}

}  // namespace qel_game::projectile_damage
