/*
 * Works out what a blast does to the entities around it and applies the result. The planner reads
 * the entities in order and gathers velocities, runtime states, sounds and peer messages in a plan
 * without touching the store; a fact it needs but does not know ends it with an error. The commit
 * step then writes that plan back by entity index, so the store must keep its order in between,
 * and it runs the death follow-ups after the targets are written. The live part at the end handles
 * one actor directly in the store, and reports on a stop whether some of its changes already
 * stand.
 */
#include "qel_game/actors/entity_types.hpp"
#include "qel_game/families/common/radial.hpp"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <utility>

#include "qel_core/fatal.hpp"
#include "qel_core/overloaded.hpp"
#include "qel_formats/fixed_math.hpp"
#include "qel_game/actors/hive_death.hpp"
#include "qel_game/families/class0_actor/zezuvuv.hpp"
#include "qel_game/families/class0_actor/zero_record.hpp"
#include "qel_game/families/common/radial_live.hpp"

namespace qel_game::entity::radial {

namespace {

namespace fm = qel_formats::fixed_math;
using Reason = DynamicRadialUnresolvedReason;
using Kind = DynamicRadialUnresolvedReason::Kind;
using Policy = DynamicRadialUnresolvedReason::Policy;

// Eligibility: this bit must be set, or the blast ignores the entity.
constexpr std::uint32_t PRESENT_BIT = 1u << 15;
// When set, this bit lets the entity through without asking for the immune bit.
constexpr std::uint32_t GATE_BIT = 1u << 11;
// Counts only while the gate bit is clear; it then keeps the entity out of the blast.
constexpr std::uint32_t IMMUNE_BIT = 1u << 12;
// Takes away the push but not the damage.
constexpr std::uint32_t FIXED_BIT = 1u << 27;
// Marks a body whose damage is handed to a peer in place of being taken here.
constexpr std::uint32_t PEER_BIT = 1u << 31;
// Once set, further damage still drains the buffer but leaves health alone.
constexpr std::uint32_t DYING_BIT = 1u << 14;
constexpr std::uint32_t INFECTED_BIT = 1u << 13;
// Entities of this type get no impulse, though they still take damage.
constexpr std::uint32_t UNPUSHED_TYPE = 35;
constexpr std::uint32_t PLAYER_SOURCE = qel_game::entity::entity_type::PLAYER_CRAFT;

// A bit's value means something only when its known bit is set, so callers ask this before
// state_set.
bool state_known(const RetailStateWord& w, std::uint32_t bit) { return (w.known_mask & bit) != 0; }
bool state_set(const RetailStateWord& w, std::uint32_t bit) { return (w.value & bit) != 0; }

// The bare std::unexpected converts to any std::expected with this error type, so the planner and
// lethal_outcome can both return it directly.
std::unexpected<DynamicRadialUnresolved> refuse(std::uint32_t id, Reason reason) {
  return std::unexpected(DynamicRadialUnresolved{id, reason});
}
std::unexpected<DynamicRadialUnresolved> missing(std::uint32_t id, std::string_view field) {
  return refuse(id, Reason::missing(field));
}

// Reads one signed 16-bit lane at shift 0, 16 or 32: a lane of 0xFF00 gives -256, not 65280.
std::int32_t lane(std::uint64_t packed, int shift) { return static_cast<std::int16_t>(packed >> shift); }

std::array<std::int16_t, 3> velocity_lanes(const Entity& e) {
  const std::uint64_t v = e.velocity_raw();
  return {static_cast<std::int16_t>(v), static_cast<std::int16_t>(v >> 16), static_cast<std::int16_t>(v >> 32)};
}

// Packs the sound into the low 16 bits and the three position lanes above it: sound 5 with a
// packed position of 1 gives 0x10005.
std::uint64_t sound_entry(std::uint16_t sound, std::uint64_t position) {
  return std::uint64_t{sound} | (position & 0xFFFF'FFFF'FFFFull) << 16;
}

// Health and buffer are stored as unsigned words but compared as signed numbers, so they pass
// through this pair on the way in and out.
std::int32_t as_i32(std::uint32_t word) { return fm::wrap_cast<std::int32_t>(word); }
std::uint32_t as_word(std::int32_t value) { return fm::wrap_cast<std::uint32_t>(value); }

// Health and buffer sums are taken wide and kept to the field's range: a
// blast's damage and a body's buffer can both be near their limits.
std::int32_t sat_sub(std::int32_t a, std::int32_t b) {
  // INT32_MIN minus 1 stays INT32_MIN; in plain 32-bit arithmetic it would overflow, which is
  // undefined for signed values.
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(std::int64_t{a} - b, INT32_MIN, INT32_MAX));
}

// The lethal outcome of an entity other than the craft: the death mark its
// style asks for, or why the plan cannot decide it.
std::expected<void, DynamicRadialUnresolved> lethal_outcome(const Entity& e, DynamicRadialTarget& target) {
  const std::uint32_t id = e.id;
  const auto* context = e.behavior_context.known_value();
  // An unknown context is a missing fact, while a context known to be absent is refused below as
  // an undecided death callback.
  if (context == nullptr) return missing(id, "CurrentBehaviorStyle");
  if (!context->has_value()) {
    return refuse(id, {Kind::DeathCallbackPolicy, {}, 0, Policy::None});
  }
  const entity_behavior::BehaviorStyle* style = (*context)->active_style.audited();
  Policy policy = Policy::None;
  std::uint32_t address = 0;
  // Without a style the policy stays None and hive stays false, so each path below ends in a
  // refusal.
  if (style != nullptr && style->death_callback_address) {
    address = *style->death_callback_address;
    policy = address == CAPTURE_PEOPLE_CLEANUP     ? Policy::CapturePeopleCleanup
             : address == BASE_FACTORY_PROGRESSION ? Policy::BaseFactoryProgression
                                                   : Policy::UnknownAddress;
  }
  bool hive = false;
  std::uint32_t style_program = 0;
  if (style != nullptr) {
    const RetailStateWord& w = target.runtime.state;
    // Packs the two bits as infected times 2 plus dying: infected but not dying gives 2. The
    // planner calls this function only with the dying bit known clear, so what arrives here is 0,
    // 2 or 4.
    const std::uint32_t dying_state = state_known(w, INFECTED_BIT) && state_known(w, DYING_BIT)
                                          ? (state_set(w, INFECTED_BIT) ? 2u : 0u) + (state_set(w, DYING_BIT) ? 1u : 0u)
                                          : 4u;  // not known: no model pair
    hive = hive_death::hive_dying_initializer_ready(e.entity_type, e.model_slots, dying_state, *style);
    if (const entity_behavior::BehaviorProgram* program = (*context)->descriptor.program()) {
      style_program = program->style_table_base_address;
    }
  }
  // Marks only the planned copy; the entity itself changes at commit.
  auto die = [&] {
    target.runtime.state.value |= DYING_BIT;
    target.runtime.health = RetailRuntimeValue<std::uint32_t>::known(0);
  };
  // These two types are tried before the general hive route, and only when the style has no death
  // callback. Each needs its own style table; failing that, the hive test may still accept it.
  const bool drone_or_ball = e.entity_type == 63 || e.entity_type == 64;
  if (drone_or_ball && policy == Policy::None) {
    if (e.entity_type == 63 && style != nullptr && style_program == DEFENDER_BALL_STYLES) {
      die();
      target.type63_death_write = true;
    } else if (e.entity_type == 64 && style != nullptr && style_program == DEFENDER_DRONE_STYLES) {
      die();
      target.class11_install = true;
    } else if (hive) {
      die();
      target.hive_dying = true;
    } else {
      return refuse(id, {Kind::DeathCallbackPolicy, {}, 0, Policy::None});
    }
  } else if (hive) {
    die();
    target.hive_dying = true;
  } else if (policy == Policy::BaseFactoryProgression) {
    main_base_runtime::BaseFactoryProgression& base = target.base_factory;
    // Only selectors 0 and 1 name a base this progression can run for.
    if (base.selector >= 2) return missing(id, "BaseFactoryRuntime");
    // An all-ones clock means the progression has already ended, so a second lethal hit is refused
    // rather than restarting it.
    if (as_word(base.clock_micros) == 0xFFFF'FFFFu) {
      return refuse(id, Reason::of(Kind::ProgressiveDeathTerminalReentry));
    }
    // Starts a clock that stands at 0 by making it 1 and leaves a running one alone: 0 becomes 1,
    // 500 stays 500. The comparison is unsigned, so a clock with its top bit set is kept too.
    base.clock_micros = as_i32(std::max<std::uint32_t>(as_word(base.clock_micros), 1));
    // This death is drawn out: the dying bit is cleared and health is set to a fixed value, so the
    // entity does not count as dying after the commit.
    target.runtime.state.value &= ~DYING_BIT;
    target.runtime.health = RetailRuntimeValue<std::uint32_t>::known(as_word(PROGRESSIVE_DEATH_HEALTH));
  } else {
    // The address is reported only when the callback was not recognised; otherwise the policy says
    // enough and the address is 0.
    return refuse(id, {Kind::DeathCallbackPolicy, {}, policy == Policy::UnknownAddress ? address : 0, policy});
  }
  // Keeps the rule that value has no bits outside known_mask. The dying mark survives this because
  // the planner has checked that its bit is known.
  target.runtime.state.value &= target.runtime.state.known_mask;
  return {};
}

}  // namespace

// The braces fill the fields by position, so their order here must follow the struct.
RadialRuntimeState RadialRuntimeState::of(const Entity& e) {
  return {e.state_flags,
          e.health_state,
          e.shield_state,
          e.damage_profile,
          e.checked_hit.damage_modifier,
          e.checked_hit.generic_hit_callback,
          e.checked_hit.generic_hit_sound,
          e.checked_hit.death_sound};
}

// Writes back the whole set, changed or not. A change made to one of these fields between plan and
// commit is therefore overwritten.
void RadialRuntimeState::write_to(Entity& e) const {
  e.state_flags = state;
  e.health_state = health;
  e.shield_state = buffer;
  e.damage_profile = damage_profile;
  e.checked_hit.damage_modifier = damage_modifier;
  e.checked_hit.generic_hit_callback = type_hit_callback;
  e.checked_hit.generic_hit_sound = generic_hit_sound;
  e.checked_hit.death_sound = death_sound;
}

// Each difference is cut to 16 bits before its absolute value, so coordinates wrap: 32760 and
// -32760 differ by 65520, which becomes -16 and counts as 16 apart.
std::int32_t radial_distance_raw(std::uint64_t at, std::uint64_t origin) {
  const auto diff = [&](int shift) {
    return std::abs(std::int32_t{static_cast<std::int16_t>(lane(at, shift) - lane(origin, shift))});
  };
  return radial_damage::octagonal_distance_raw(diff(0), diff(16), diff(32));
}

HoldContextState hold_context_state(const EntityManager& store) {
  // Without a live player entity nothing can be said about the hold, which is not the same as an
  // empty one.
  if (!store.player_id || store.find_entity(*store.player_id) == nullptr) return HoldContextState::Unresolved;
  HoldContextState state = HoldContextState::Empty;
  for (const std::uint32_t id : store.player_hold_ids) {
    const Entity* body = store.find_entity(id);
    // Held ids that no longer resolve are skipped and do not fill the hold.
    if (body == nullptr) continue;
    if (body->state_flags.known_mask != 0xFFFF'FFFFu) return HoldContextState::Unresolved;
    // A body counts when its state is nonzero and not dying. The loop goes on after finding one,
    // because a later body with unknown bits must still turn the answer into Unresolved.
    if (body->state_flags.value != 0 && (body->state_flags.value & DYING_BIT) == 0) state = HoldContextState::NotEmpty;
  }
  return state;
}

std::optional<std::uint8_t> radial_vibration_strength(std::optional<std::int32_t> player_damage) {
  // Damage of 2000 or less gives no shake; above that the excess is the strength, so 2001 gives 1,
  // 2100 gives 100, and 2255 or more gives 255.
  if (!player_damage || *player_damage <= 2000) return std::nullopt;
  return static_cast<std::uint8_t>(std::min<std::int64_t>(std::int64_t{*player_damage} - 2000, 255));
}

// One refusal discards the whole plan, including the targets already worked out. Each fact is
// asked for only where the outcome depends on it, so an unknown bit on an entity out of range or
// not present does no harm. first_index is the store index of the span's first entity.
std::expected<DynamicRadialDamagePlan, DynamicRadialUnresolved> plan_dynamic_radial_damage(
    std::span<const Entity> entities, std::size_t first_index, std::optional<std::uint32_t> player_id,
    HoldContextState hold, const PlayerHullState& hull, std::uint64_t origin_raw,
    const radial_damage::RadialDamageTemplate& blast, RuntimeOverride override_state) {
  DynamicRadialDamagePlan plan;
  plan.player_hull = hull;
  const auto source_word = fm::wrap_cast<std::uint32_t>(blast.trailing_raw[0]);
  std::size_t index = first_index;
  for (const Entity& e : entities) {
    // Advanced before any continue, so skipped entities still count and the index stays valid for
    // the store.
    const std::size_t at_index = index++;
    const std::uint32_t id = e.id;
    const std::uint64_t p = e.position_raw();
    // 2: distance, before the runtime state is gathered: most of a level
    // stands beyond the blast.
    if (radial_distance_raw(p, origin_raw) >= blast.outer_radius_raw) continue;
    // The override replaces the runtime state of one id; position, velocity, mass and type still
    // come from the entity.
    RadialRuntimeState runtime = override_state.runtime != nullptr && override_state.entity_id == id
                                     ? *override_state.runtime
                                     : RadialRuntimeState::of(e);
    // 3: eligibility.
    const RetailStateWord& w = runtime.state;
    if (!state_known(w, PRESENT_BIT)) return missing(id, "EligibilityState");
    if (!state_set(w, PRESENT_BIT)) continue;
    if (!state_known(w, GATE_BIT)) return missing(id, "EligibilityState");
    // With the gate set the entity passes, and an unknown immune bit does not matter; with it
    // clear, a set immune bit skips the entity.
    if (!state_set(w, GATE_BIT)) {
      if (!state_known(w, IMMUNE_BIT)) return missing(id, "EligibilityState");
      if (state_set(w, IMMUNE_BIT)) continue;
    }
    // 4: the push wish.
    bool push_wish = false;
    // Below mass 2 there is no push, so the fixed bit is not asked for.
    if (e.mass >= 2) {
      if (!state_known(w, FIXED_BIT)) return missing(id, "FixedState");
      push_wish = !state_set(w, FIXED_BIT);
    }
    // 5-6: fall-off.
    const std::optional<radial_damage::ScaledRadialDamage> scaled =
        radial_damage::scale_radial_damage(blast, origin_raw, p, push_wish);
    // No result means the blast does not reach this entity, so it is left out of the accepted
    // count.
    if (!scaled) continue;
    ++plan.accepted_targets;
    // 7-8: velocity and push.
    DynamicRadialTarget target{.entity_index = at_index,
                               .entity_id = id,
                               .velocity_raw = velocity_lanes(e),
                               .runtime = runtime,
                               .base_factory = e.base_factory_progression};
    // Remembers that the velocity changed, so that a target taking no damage here is still planned
    // for its push.
    bool pushed = false;
    if (e.entity_type != UNPUSHED_TYPE && scaled->impulse_vector_raw) {
      if (!state_known(w, PEER_BIT)) return missing(id, "RemoteOwnership");
      // The lanes are added modulo 65536: a velocity of 256 with an impulse of -512 gives -256,
      // and 32767 plus 1 wraps to -32768.
      for (std::size_t axis = 0; axis < 3; ++axis) {
        target.velocity_raw[axis] = static_cast<std::int16_t>(
            static_cast<std::uint16_t>(target.velocity_raw[axis]) +
            static_cast<std::uint16_t>((*scaled->impulse_vector_raw)[axis]));
      }
      pushed = true;
      // A peer's body is pushed in this plan and also listed, so the caller can pass the impulse
      // on.
      if (state_set(w, PEER_BIT)) plan.peer_impulses.push_back(id);
    }
    // 9: damage.
    if (!runtime.damage_profile) return missing(id, "DamageProfile");
    const std::int32_t damage =
        scaled->packet.filtered_raw_with_ratio(damage::DamageProfile::from_words(*runtime.damage_profile));
    // 10: nothing to take.
    if (damage == 0) {
      // Zero damage asks for feedback only inside the inner radius, from a player craft, on a
      // target with capability bit 8, and unless the packet's first two channels are 1 and 0. The
      // plan has no place for that feedback, so it refuses.
      const bool asks_feedback = scaled->inside_inner_radius && source_word == PLAYER_SOURCE &&
                                 (e.capability_flags & 8u) != 0 &&
                                 !(blast.packet.channels[0] == 1 && blast.packet.channels[1] == 0);
      if (asks_feedback) return refuse(id, Reason::of(Kind::FilteredZeroFeedback));
      // A body that was neither hurt nor pushed needs no write at commit.
      if (pushed) plan.targets.push_back(std::move(target));
      continue;
    }
    // 11: the modifier.
    const bool is_player = player_id && *player_id == id;
    const auto* modifier = runtime.damage_modifier.known_value();
    // Unknown stops the plan; known to be absent leaves the damage as it is.
    if (modifier == nullptr) return missing(id, "DamageModifier");
    if (modifier->has_value()) {
      // The hold modifier is accepted only on the player, and only with an empty hold, where it
      // changes nothing. The same modifier on another entity is refused like an unknown one.
      if (**modifier == HOLD_MODIFIER && is_player) {
        if (hold == HoldContextState::Unresolved) return missing(id, "DamageModifierContext");
        if (hold == HoldContextState::NotEmpty) return refuse(id, Reason::of(Kind::PlayerDamageModifierContextNotEmpty));
      } else {
        return refuse(id, {Kind::UnknownDamageModifier, {}, **modifier, Policy::None});
      }
    }
    // 12.
    if (is_player) plan.player_damage = damage;
    // 13: a peer's body is the peer's to damage.
    if (!state_known(w, PEER_BIT)) return missing(id, "RemoteOwnership");
    if (state_set(w, PEER_BIT)) {
      // The message holds the id in bits 0 to 31, the low 16 bits of the damage in 32 to 47 and of
      // the source in 48 to 63: id 7, damage 300, source 1 gives 0x0001'012C'0000'0007.
      plan.peer_damage.push_back(std::uint64_t{id} | std::uint64_t{static_cast<std::uint16_t>(damage)} << 32 |
                                 std::uint64_t{static_cast<std::uint16_t>(source_word)} << 48);
      // Only the push is planned for a peer's body; its buffer and health keep the values they
      // came with.
      if (pushed) plan.targets.push_back(std::move(target));
      continue;
    }
    // 14-15.
    const auto* callback = runtime.type_hit_callback.known_value();
    if (callback == nullptr) return missing(id, "TypeHitCallback");
    // A plan cannot run a callback, so an entity that has one is refused before its buffer or
    // health is worked out.
    if (callback->has_value()) return refuse(id, {Kind::TypeHitCallbackRequired, {}, **callback, Policy::None});
    const std::uint32_t* health_word = runtime.health.known_value();
    if (health_word == nullptr) return missing(id, "Health");
    const std::uint32_t* buffer_word = runtime.buffer.known_value();
    if (buffer_word == nullptr) return missing(id, "PreHealthDamageBuffer");
    if (!state_known(w, DYING_BIT)) return missing(id, "DyingState");
    // 16: the buffer first.
    std::int32_t buffer = as_i32(*buffer_word);
    // Only this copy shrinks as the buffer absorbs; player_damage keeps the full amount, and the
    // pad shakes by that.
    std::int32_t remaining = damage;
    if (buffer > 0) {
      // Damage 300 on a buffer of 200 leaves 100 for health and a buffer of 0; damage 100 leaves 0
      // and 100. The remainder must come first, as it needs the buffer from before the hit. A
      // buffer of 0 or less absorbs nothing.
      remaining = std::max(sat_sub(damage, buffer), 0);
      buffer = std::max(sat_sub(buffer, damage), 0);
    }
    target.runtime.buffer = RetailRuntimeValue<std::uint32_t>::known(as_word(buffer));
    const std::int32_t health = as_i32(*health_word);
    // A contradiction between the player id and the hull, not a missing fact, so it stops the
    // program instead of returning a refusal.
    if (is_player && plan.player_hull.liveness == 2) {
      qel_core::fatal_stop("player identity has a live hull");
    }
    if (state_set(w, DYING_BIT)) {
      // 17: already dying: health stays.
      if (is_player) plan.player_hull.buffer = buffer;
    } else {
      // A hit fully absorbed by the buffer leaves health as it was but still sounds.
      const std::int32_t after = sat_sub(health, remaining);
      const auto* hit_sound = runtime.generic_hit_sound.known_value();
      if (hit_sound == nullptr) return missing(id, "GenericHitSound");
      // Health must stay at 1 or more: 100 health and 100 remaining damage leaves 0, which is
      // lethal.
      if (after >= 1) {
        // 18: survives.
        if (hit_sound->has_value()) plan.sounds.push_back(sound_entry(**hit_sound, p));
        // The hull keeps its own copy of the player's health and buffer, so both must be updated
        // together.
        target.runtime.health = RetailRuntimeValue<std::uint32_t>::known(as_word(after));
        if (is_player) {
          plan.player_hull.health = after;
          plan.player_hull.buffer = buffer;
        }
      } else {
        // 19: lethal.
        const auto* death_sound = runtime.death_sound.known_value();
        if (death_sound == nullptr) return missing(id, "DeathSound");
        // A killing blow queues the hit sound first, then the death sound, both at the victim's
        // position.
        if (hit_sound->has_value()) plan.sounds.push_back(sound_entry(**hit_sound, p));
        if (death_sound->has_value()) plan.sounds.push_back(sound_entry(**death_sound, p));
        if (is_player) {
          // The craft's death needs no behavior style: it takes the dying mark, zero health and a
          // hull liveness of 1. Other entities go through lethal_outcome.
          target.runtime.state.value = (target.runtime.state.value | DYING_BIT) & target.runtime.state.known_mask;
          target.runtime.health = RetailRuntimeValue<std::uint32_t>::known(0);
          plan.player_hull.health = 0;
          plan.player_hull.buffer = buffer;
          plan.player_hull.liveness = 1;
        } else if (auto decided = lethal_outcome(e, target); !decided) {
          return std::unexpected(decided.error());
        }
      }
    }
    // 20.
    if (!target.runtime.health.is_known()) target.runtime.health = RetailRuntimeValue<std::uint32_t>::known(*health_word);
    plan.targets.push_back(std::move(target));
  }
  return plan;
}

DynamicRadialDamageOutcome apply_dynamic_radial_damage(EntityManager& store, PlayerHullState& hull,
                                                       std::uint64_t origin_raw,
                                                       const radial_damage::RadialDamageTemplate& blast) {
  auto plan = plan_dynamic_radial_damage(store.entities(), 0, store.player_id, hold_context_state(store), hull,
                                         origin_raw, blast);
  // An error leaves both the store and the hull untouched, since planning only reads them.
  if (!plan) return std::unexpected(plan.error());
  return commit_preflighted_dynamic_radial_damage(store, hull, std::move(*plan));
}

// Plans for one id only. An id not found gives an empty plan, not an error; should several
// entities share it, their plans are merged and each starts from the hull the one before it left.
std::expected<DynamicRadialDamagePlan, DynamicRadialUnresolved> preflight_dynamic_radial_target(
    const EntityManager& store, const PlayerHullState& hull, std::uint64_t origin_raw,
    const radial_damage::RadialDamageTemplate& blast, std::uint32_t target_id) {
  const HoldContextState hold = hold_context_state(store);
  DynamicRadialDamagePlan plan;
  plan.player_hull = hull;
  const std::span<const Entity> all = store.entities();
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (all[i].id != target_id) continue;
    // The one-entity span comes with its place in the store: a match at slot 12 is planned with
    // first index 12, so the target does not point at slot 0.
    auto one = plan_dynamic_radial_damage(all.subspan(i, 1), i, store.player_id, hold, plan.player_hull, origin_raw,
                                          blast);
    if (!one) return std::unexpected(one.error());
    plan.accepted_targets += one->accepted_targets;
    plan.player_hull = one->player_hull;
    if (one->player_damage) plan.player_damage = one->player_damage;
    for (auto& t : one->targets) plan.targets.push_back(std::move(t));
    plan.sounds.insert(plan.sounds.end(), one->sounds.begin(), one->sounds.end());
    plan.peer_damage.insert(plan.peer_damage.end(), one->peer_damage.begin(), one->peer_damage.end());
    plan.peer_impulses.insert(plan.peer_impulses.end(), one->peer_impulses.begin(), one->peer_impulses.end());
  }
  return plan;
}

std::expected<DynamicRadialDamagePlan, OverridePreflightFailure> preflight_dynamic_radial_damage_with_collision_override(
    const EntityManager& store, const PlayerHullState& hull, std::uint64_t origin_raw,
    const radial_damage::RadialDamageTemplate& blast, std::uint32_t override_id, const RadialRuntimeState& runtime) {
  // The planner matches the override by id, so a duplicate would give the same state to two
  // bodies; exactly one match is required.
  const auto count = std::ranges::count_if(store.entities(), [&](const Entity& e) { return e.id == override_id; });
  if (count == 0) return std::unexpected(OverrideTargetMissing{override_id});
  if (count > 1) return std::unexpected(OverrideTargetDuplicated{override_id});
  // The override only borrows the caller's state for this call; the plan holds copies.
  auto plan = plan_dynamic_radial_damage(store.entities(), 0, store.player_id, hold_context_state(store), hull,
                                         origin_raw, blast, {override_id, &runtime});
  if (!plan) return std::unexpected(plan.error());
  return std::move(*plan);
}

// The plan must come from this store with its entities still in the same order, because targets
// are found by index.
DynamicRadialApplied commit_preflighted_dynamic_radial_damage(EntityManager& store, PlayerHullState& hull,
                                                              DynamicRadialDamagePlan plan) {
  DynamicRadialApplied applied;
  // 1: a heavy blow to the craft shakes the pad.
  applied.vibration_strength = radial_vibration_strength(plan.player_damage);
  // 2: the targets.
  std::vector<std::uint32_t> type63_writes;
  // Follow-up steps keep ids rather than pointers, since they run after the whole loop and look
  // the entity up again.
  std::vector<std::uint32_t> class11_installs;
  const std::span<Entity> entities = store.entities();
  for (DynamicRadialTarget& target : plan.targets) {
    if (target.entity_index >= entities.size()) qel_core::fatal_stop("radial plan index remains live until commit");
    Entity& e = entities[target.entity_index];
    // Planned velocities are in units of 1/256: 384 becomes 1.5.
    e.velocity = {static_cast<float>(target.velocity_raw[0]) / 256.0f,
                  static_cast<float>(target.velocity_raw[1]) / 256.0f,
                  static_cast<float>(target.velocity_raw[2]) / 256.0f};
    target.runtime.write_to(e);
    e.base_factory_progression = target.base_factory;
    if (target.type63_death_write) type63_writes.push_back(e.id);
    if (target.class11_install) class11_installs.push_back(e.id);
    // The initializer runs only for marked targets, and a burst is recorded only when it succeeds.
    // The burst takes the active model, or else that of the second slot, or else 0.
    if (target.hive_dying && e.apply_hive_dying_initializer()) {
      applied.hive_dying_bursts.push_back(
          {e.id, e.position_raw(), e.active_model.value_or(e.model_slots[1].value_or(0))});
    }
  }
  // 3: the Defender Balls' death write.
  for (const std::uint32_t id : type63_writes) {
    Entity* e = store.find_entity(id);
    if (e == nullptr) continue;
    const auto* context = e->behavior_context.known_value();
    // Without a known, present context the whole step is skipped, the destruction included.
    if (context == nullptr || !context->has_value()) continue;
    // The quiet program replaces the behavior only if its style table is the expected one.
    // Otherwise the old context stays, but the tasks are still cleared and the entity is still
    // queued for destruction.
    if (const entity_behavior::BehaviorProgram* quiet = entity_behavior::audited_behavior_program(2);
        quiet != nullptr && quiet->style_table_base_address == DIE_QUIETLY_STYLES) {
      // The new context takes over the old one's choice list, target handle and auxiliary word.
      // They are read through context, which points into the object that the assignment below
      // replaces, so context must not be used after it.
      if (auto rebuilt = entity_behavior::BehaviorContextRuntime::named_audited(
              *quiet, 0, (*context)->choice_list_source, (*context)->target_handle_at_0x08,
              (*context)->auxiliary_word_at_0x0c, quiet->initial_style)) {
        e->behavior_context = RetailOptional<entity_behavior::BehaviorContextRuntime>::known(std::move(*rebuilt));
      }
    }
    for (const ActorTaskSlot slot : {ActorTaskSlot::Primary, ActorTaskSlot::Secondary, ActorTaskSlot::Tertiary}) {
      e->actor_tasks.clear_slot_with_retirement(slot);
    }
    e->state_flags.commit(state_bit::DESTRUCTION_MARK_MASK, state_bit::DESTRUCTION_PENDING);
    store.queue_actor_deferred_destroy(id);
  }
  // 4: a killed Defender Drone falls out of the sky as an autobot; one whose
  // fall cannot be built keeps its dying state, and the line says why.
  for (const std::uint32_t id : class11_installs) {
    Entity* e = store.find_entity(id);
    // Empty when the entity is gone or when its falling context cannot be built; the message below
    // tells the two apart.
    const std::optional<entity_behavior::BehaviorContextRuntime> falling =
        e != nullptr ? class0_actor::class11_context(*e) : std::nullopt;
    if (!falling) {
      applied.stopped_installs.push_back(
          "Zezuvuv " + std::to_string(id) + " radial death stopped after its dying write: " +
          class0_actor::debug_text(e == nullptr ? class0_actor::allocation_error() : class0_actor::graph_error()) +
          "\n");
      continue;
    }
    class0_actor::install_class11(*e, *falling);
  }
  // 5: the hull goes back to its owner.
  if (plan.player_hull.liveness == 2) {
    qel_core::fatal_stop("internal error: entered unreachable code: radial plan retains its caller's hull authority");
  }
  // The hull is handed back last, once the targets and their follow-ups are done.
  hull = plan.player_hull;
  applied.accepted_targets = plan.accepted_targets;
  applied.sounds = std::move(plan.sounds);
  applied.peer_damage = std::move(plan.peer_damage);
  applied.peer_impulses = std::move(plan.peer_impulses);
  return applied;
}

}  // namespace qel_game::entity::radial

// ---- live: a blast on one actor that a scheduler family runs ----

namespace qel_game::entity::radial::live {

namespace {

using Phase = DynamicRadialLivePhase;
using CheckedPhase = native_checked_damage::LiveActorDamagePhase;
using UnresolvedReason = pr::DynamicRadialUnresolvedReason;

// Takes the reason by value and moves it, as it may hold a whole damage error.
DynamicRadialLiveBlock live_block(LiveBlockReason reason, std::uint32_t id, bool committed, Phase phase) {
  return {std::move(reason), id, committed, phase};
}

}  // namespace

Phase live_phase_of(CheckedPhase phase) {
  // Indexed by the checked phase's number, so the order must follow that enum and the value must
  // be below 11. Entries 3 and 4 both become Buffer, 9 and 10 both Death.
  constexpr std::array<Phase, 11> MAP = {Phase::Eligibility, Phase::Filter,  Phase::Modifier, Phase::Buffer,
                                         Phase::Buffer,      Phase::Dying,   Phase::HitSound, Phase::TypeHit,
                                         Phase::Health,      Phase::Death,   Phase::Death};
  return MAP[static_cast<std::size_t>(phase)];
}

specialized_actor_task_production::DynamicRadialLiveBlock DynamicRadialLiveBlock::compact() const {
  using native_checked_damage::DynamicRadialLiveBlockReason;
  const auto code = std::visit(
      qel_core::Overloaded{
          [](const UnresolvedReason&) { return DynamicRadialLiveBlockReason::Runtime; },
          [](const MutationCustodyRefused&) { return DynamicRadialLiveBlockReason::NativeActorMutationCustody; },
          [](const native_checked_damage::LiveActorDamageError& e) {
            // A blocked death carries a more exact reason of its own, which is passed on; other
            // checked errors share one code.
            if (const auto* death =
                    std::get_if<live_actor_checked_damage::DeathBlocked<native_checked_damage::DeathBlock>>(&e.reason)) {
              return death->block.reason;
            }
            return DynamicRadialLiveBlockReason::Checked;
          },
      },
      reason);
  return {target_id, static_cast<std::uint8_t>(phase), target_prefix_committed, static_cast<std::uint8_t>(code)};
}

// Spells out the full reason, which compact() reduces to a single code.
std::string DynamicRadialLiveBlock::debug() const {
  const std::string why = std::visit(
      qel_core::Overloaded{
          [](const UnresolvedReason& r) { return pr::debug_text(r); },
          [](const MutationCustodyRefused&) { return std::string("NativeActorMutationCustody"); },
          [](const native_checked_damage::LiveActorDamageError& e) { return native_checked_damage::debug_text(e); },
      },
      reason);
  return "DynamicRadialLiveBlock { target_id: " + std::to_string(target_id) + ", phase: " +
         std::string(pr::debug_name(phase)) + ", target_prefix_committed: " +
         (target_prefix_committed ? "true" : "false") + ", reason: " + why + " }";
}

// Runs the planner's tests on one actor but writes straight to the store. Until custody is granted
// no entity is changed here, so the stops before it report nothing committed. The accepted count
// goes up once the blast reaches the actor, even if a later step blocks.
LiveTargetResult apply_live_target(EntityManager& store, std::uint32_t target_id, const LiveRadialContext& context,
                                   specialized_actor_task_production::DynamicRadialLiveOutcome& outcome) {
  // 1.
  const Entity* e = store.find_entity(target_id);
  // The caller must pass the id of an entity that still exists; a missing one stops the program.
  if (e == nullptr) qel_core::fatal_stop("retained live radial identity");
  // A copy, so the tests below all judge the same state.
  const RetailStateWord w = e->state_flags;
  const auto known = [&](std::uint32_t bit) { return (w.known_mask & bit) != 0; };
  const auto set = [&](std::uint32_t bit) { return (w.value & bit) != 0; };
  const auto unresolved = [&](std::string_view field, Phase phase) {
    return live_block(UnresolvedReason::missing(field), target_id, false, phase);
  };
  // 2: distance, eligibility and the push wish.
  const std::uint64_t p = e->position_raw();
  // Distance comes first, so an actor out of reach is left alone even when its state bits are
  // unknown.
  if (radial_distance_raw(p, context.origin_raw) >= context.blast.outer_radius_raw) return NotAffected{};
  if (!known(PRESENT_BIT)) return unresolved("EligibilityState", Phase::Eligibility);
  if (!set(PRESENT_BIT)) return NotAffected{};
  if (!known(GATE_BIT)) return unresolved("EligibilityState", Phase::Eligibility);
  if (!set(GATE_BIT)) {
    if (!known(IMMUNE_BIT)) return unresolved("EligibilityState", Phase::Eligibility);
    if (set(IMMUNE_BIT)) return NotAffected{};
  }
  bool push_wish = false;
  if (e->mass >= 2) {
    if (!known(FIXED_BIT)) return unresolved("FixedState", Phase::Impulse);
    push_wish = !set(FIXED_BIT);
  }
  // 3.
  const auto scaled = radial_damage::scale_radial_damage(context.blast, context.origin_raw, p, push_wish);
  if (!scaled) return NotAffected{};
  ++outcome.accepted_targets;
  // 4: a peer's body is pushed by the peer.
  const bool push = e->entity_type != UNPUSHED_TYPE && scaled->impulse_vector_raw.has_value();
  // The ownership bit is asked for only when there is an impulse to apply.
  if (push) {
    if (!known(PEER_BIT)) return unresolved("RemoteOwnership", Phase::Impulse);
    if (set(PEER_BIT)) {
      return live_block(UnresolvedReason::of(UnresolvedReason::Kind::RemoteDamageDispatchRequired), target_id, false,
                        Phase::Impulse);
    }
  }
  // 5: custody.
  if (!native_checked_damage::prepare_native_actor_damage_mutation(store, target_id, false, context.callbacks)) {
    // Nothing has been written to the entity at this point, hence the false.
    return live_block(MutationCustodyRefused{}, target_id, false, Phase::MutationCustody);
  }
  // 6: the push.
  if (push) {
    // Looked up again rather than reusing e, which was fetched before the custody call was given
    // the store.
    Entity* pushed = store.find_entity(target_id);
    if (pushed == nullptr) qel_core::fatal_stop("retained radial target");
    const std::uint64_t v = pushed->velocity_raw();
    const auto axis = [&](int shift, std::size_t i) {
      // Adds with the planner's 16-bit wrap, then scales by 1/256: a velocity of 256 and an
      // impulse of -512 end as -1.0.
      return static_cast<float>(static_cast<std::int16_t>(static_cast<std::uint16_t>(v >> shift) +
                                                          static_cast<std::uint16_t>((*scaled->impulse_vector_raw)[i]))) /
             256.0f;
    };
    pushed->velocity = {axis(0, 0), axis(16, 1), axis(32, 2)};
  }
  // 7: checked damage.
  native_checked_damage::NativeActorDamageRequest request{};
  request.packet = scaled->packet;
  request.source_type = static_cast<std::uint32_t>(context.blast.trailing_raw[0]);
  request.source_id = static_cast<std::uint32_t>(context.blast.trailing_raw[1]);
  request.target_id = target_id;
  // Mode 0 is for a target inside the inner radius, mode 1 for one in the fall-off beyond it.
  request.damage_mode = scaled->inside_inner_radius ? 0 : 1;
  const native_checked_damage::NativeActorDamageContext checked{context.fx, context.feedback, context.callbacks,
                                                                context.pass_through};
  native_checked_damage::NativeDamageResult result =
      native_checked_damage::apply_native_actor_checked_damage(store, request, checked);
  // 8.
  if (result) {
    if (result->death_publication) outcome.death_publications.push_back(std::move(*result->death_publication));
    return Applied{};
  }
  // A failed hit may still have published a death, so it is passed on here too. It is copied
  // because the error itself goes into the block below.
  if (result.error().death_publication) outcome.death_publications.push_back(*result.error().death_publication);
  // The push is already in the store by now, so a stop counts as committed even if the checked
  // damage wrote nothing.
  const bool committed = push || result.error().committed_prefix;
  // Read before the error is moved from on the next line.
  const Phase phase = live_phase_of(result.error().phase);
  return live_block(std::move(result.error()), target_id, committed, phase);
}

}  // namespace qel_game::entity::radial::live
