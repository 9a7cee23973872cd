/*
 * Applies one hit to a live actor in a fixed order of steps and hands the outcomes that need more
 * work back to the caller. `run_damage_steps` works out the damage, lets the target's modifier
 * alter or replace it, passes it on as a network record when a peer owns the target, and otherwise
 * takes it from the buffer and then from health. A due split or death is returned, not carried
 * out. Fields that may be unknown are tested before use, and a failure tells in `committed`
 * whether the hit had already changed something.
 */
#include "qel_game/families/common/live_actor_checked_damage.hpp"

#include <algorithm>
#include <cstdint>

#include "qel_formats/fixed_math.hpp"
#include "qel_game/hits/checked_damage.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::live_actor_checked_damage {

namespace fm = qel_formats::fixed_math;
using entity::Entity;
using Phase = LiveActorDamagePhase;

namespace {

constexpr std::uint32_t HIT_SOUND_RATE = 0x10000;  // 1.0 in 16.16

// Says whether the bit's value means anything. state_bit_set reads the stored value even for an
// unknown bit, so callers ask this first.
bool state_bit_known(const Entity& e, std::uint32_t bit) { return (e.state_flags.known_mask & bit) != 0; }
bool state_bit_set(const Entity& e, std::uint32_t bit) { return (e.state_flags.value & bit) != 0; }

// Buffer and health are kept as unsigned words but are signed amounts: the word 0xFFFFFFFF reads
// as -1.
std::int32_t stored_i32(std::uint32_t word) { return fm::wrap_cast<std::int32_t>(word); }
std::uint32_t stored_word(std::int32_t value) { return fm::wrap_cast<std::uint32_t>(value); }

// `committed` must be true once the gate, the buffer or the sound queue has been touched, since
// the caller can then no longer treat the hit as if it had not happened.
steps::StepsFailed failed(steps::StepBlock reason, Phase phase, bool committed) {
  return {std::move(reason), phase, committed};
}

// The damage after the buffer and whether the hit is lethal, from the values
// before the hit: the death step's question asked before anything changes.
// Buffer and health are 32-bit fields that peers' and data's damage can push
// past their range: the differences are kept at the field's limits.
bool hit_would_kill(const Entity& target, std::int32_t damage) {
  // Unknown fields answer false instead of failing, because the later steps report them under
  // their own phase.
  if (!state_bit_known(target, DYING_STATE_BIT) || state_bit_set(target, DYING_STATE_BIT)) return false;
  const std::uint32_t* buffer_word = target.shield_state.known_value();
  const std::uint32_t* health_word = target.health_state.known_value();
  if (buffer_word == nullptr || health_word == nullptr) return false;
  const std::int32_t buffer = stored_i32(*buffer_word);
  // Must stay in line with step 9, or the death check would judge a different hit. A buffer of 30
  // turns 50 damage into 20 and 20 damage into 0; a buffer at or below zero absorbs nothing.
  const std::int32_t remaining = buffer > 0 ? std::max(fm::saturating_sub(damage, buffer), 0) : damage;
  return fm::saturating_sub(stored_i32(*health_word), remaining) <= 0;
}

}  // namespace

// Weighs the channel-3 amount against four times the rest, using the packet's amounts before the
// target's profile filters them. With 100 on channel 3, a rest of 24 makes 96 and gives 90, while
// a rest of 25 makes 100, which is not below 100, and gives 51. An empty packet also gives 51.
std::uint8_t lethal_split_particle_kind(const damage::DamagePacket& packet) {
  std::int32_t channel3 = 0;
  std::int32_t rest = 0;
  for (unsigned part = 0; part < 2; ++part) {
    std::int32_t& sum = packet.channels[part] == 3 ? channel3 : rest;
    sum = fm::wrap_add(sum, packet.amounts_raw[part]);
  }
  return fm::wrap_mul(rest, std::int32_t{4}) < channel3 ? 90 : 51;
}

// Decides whether a hit passes on as plain damage or splits the target, changing nothing itself.
// The age is asked first, so for an actor at age 0 unknown health or buffer does not matter. A
// dying actor gets its damage passed on, which keeps it from splitting again.
LethalSplitGateOutcome lethal_split_gate(const Entity& target, const damage::DamagePacket& packet,
                                         std::uint32_t source_id, std::int32_t damage) {
  const std::uint32_t* age = target.scheduler_clock.known_value();
  if (age == nullptr) return GateUnresolved{};
  // An actor that has not yet completed a scheduler step takes no damage.
  if (*age == 0) return GateDamage{0};
  if (!state_bit_known(target, DYING_STATE_BIT)) return GateUnresolved{};
  if (state_bit_set(target, DYING_STATE_BIT)) return GateDamage{damage};
  const std::uint32_t* buffer = target.shield_state.known_value();
  if (buffer == nullptr) return GateUnresolved{};
  const std::uint32_t* health = target.health_state.known_value();
  if (health == nullptr) return GateUnresolved{};
  // Damage equal to buffer plus health already splits: with 20 and 30, a hit of 49 passes on and
  // one of 50 splits.
  if (damage < fm::wrap_add(stored_i32(*buffer), stored_i32(*health))) return GateDamage{damage};
  return GateSplit{source_id, lethal_split_particle_kind(packet)};
}

namespace steps {

// `target` is held as a pointer to the end, so neither the effects calls nor `check.missing` may
// remove that entity from the store.
StepsResult run_damage_steps(entity::EntityManager& store, world_fx::WorldFx& fx, const LiveActorDamageRequest& request,
                             bool lethal_split, DeathContextCheck check) {
  // 1-2: the source's capability byte and the target.
  const Entity* source = store.find_entity(request.source_id);
  // A source that is gone counts as capability 0. The hit still goes on, but it cannot match an
  // armed gate.
  const std::uint8_t source_capability = source != nullptr ? static_cast<std::uint8_t>(source->capability_flags) : 0;
  Entity* target = store.find_entity(request.target_id);
  if (target == nullptr) return StepsFinished{};

  std::int32_t damage = 0;
  bool disarm_gate = false;
  // Mode 2 brings its damage ready-made and skips admission, filter and modifier, then joins the
  // others at step 8.
  if (request.damage_mode == 2) {
    damage = request.precomputed_damage_raw;
  } else {
    // 4: admission.
    if (request.damage_mode == 0) {
      // Asked in mode 0 alone. A bit known to be clear ends the hit quietly, while an unknown one
      // is a failure.
      if (!state_bit_known(*target, CHECKED_DAMAGE_STATE_BIT)) {
        return failed(UnresolvedDamageField{"checked-damage bit"}, Phase::Admission, false);
      }
      if (!state_bit_set(*target, CHECKED_DAMAGE_STATE_BIT)) return StepsFinished{};
    }
    // 5: filter and ratio.
    if (!target->damage_profile) return failed(UnresolvedDamageField{"damage profile"}, Phase::Filter, false);
    const damage::DamageProfile profile = damage::DamageProfile::from_words(*target->damage_profile);
    damage = checked_damage::apply_damage_ratio(request.packet.filtered_raw_with_ratio(profile),
                                                request.ratio_numerator, request.ratio_denominator);
    // 6: zero damage; the player craft's zero hit on a feedback target asks for a cue we do not give.
    if (damage == 0) {
      // Bit 3 of the target's capabilities marks a feedback target. A packet whose channels are
      // exactly 1 and 0 asks for no cue, so its zero hit simply finishes.
      const bool asks_feedback = request.damage_mode == 0 && request.source_type == PLAYER_CRAFT_TYPE &&
                                 (target->capability_flags & 8u) != 0 &&
                                 !(request.packet.channels[0] == 1 && request.packet.channels[1] == 0);
      if (asks_feedback) return failed(PlayerFeedbackUnavailable{}, Phase::Filter, false);
      return StepsFinished{};
    }
    // 7: the modifier.
    const std::optional<std::uint32_t>* modifier = target->checked_hit.damage_modifier.known_value();
    // Two layers of absence: a null pointer means the modifier is unknown and fails, while an
    // empty optional means the target is known to have none.
    if (modifier == nullptr) return failed(UnresolvedDamageField{"damage modifier"}, Phase::Modifier, false);
    if (modifier->has_value()) {
      const std::uint32_t identity = **modifier;
      // An unknown ownership bit counts as not owned here, so either modifier below is then
      // refused as unsupported.
      const bool locally_owned =
          state_bit_known(*target, PEER_OWNED_STATE_BIT) && !state_bit_set(*target, PEER_OWNED_STATE_BIT);
      if (identity == LETHAL_SPLIT_MODIFIER && lethal_split) {
        if (!locally_owned) return failed(UnsupportedDamageCallback{identity}, Phase::Modifier, false);
        const LethalSplitGateOutcome gate = lethal_split_gate(*target, request.packet, request.source_id, damage);
        if (std::holds_alternative<GateUnresolved>(gate)) {
          return failed(UnresolvedDamageField{"416820 body"}, Phase::Modifier, false);
        }
        // Returned before buffer and health are touched, so the caller splits an actor still in
        // its state from before the hit.
        if (const auto* split = std::get_if<GateSplit>(&gate)) return SplitDue{split->source_id, split->particle_kind};
        damage = std::get<GateDamage>(gate).damage_raw;
      } else if (identity == QUEEN_GATE_MODIFIER && locally_owned) {
        if (target->directional_hit_gate) {
          // The shared bits must be exactly the lowest one: 1 and 1 pass, 3 and 3 share two bits
          // and do not.
          if ((source_capability & target->directional_hit_gate->armed) == 1) {
            // Only noted for now, because a refusal at step 8 or by the death check must leave the
            // gate armed.
            disarm_gate = true;
          } else {
            // Zero damage from the gate does not end the hit as it does in step 6; it can still
            // reach the hit sound.
            damage = 0;
          }
        }
      } else {
        return failed(UnsupportedDamageCallback{identity}, Phase::Modifier, false);
      }
    }
  }

  // 8: the target of a peer gets the hit as a network record and nothing else.
  if (!state_bit_known(*target, PEER_OWNED_STATE_BIT)) {
    return failed(UnresolvedDamageField{"remote ownership"}, Phase::RemoteOwner, false);
  }
  if (state_bit_set(*target, PEER_OWNED_STATE_BIT)) {
    // The record holds 16 bits, so 70,000 is sent as 65,535 and a negative amount as 0. The result
    // returned below keeps the full damage.
    fx.send_network_damage(request.target_id, static_cast<std::uint16_t>(std::clamp(damage, 0, 0xFFFF)),
                           static_cast<std::uint16_t>(request.source_type));
    return StepsFinished{damage, 0};
  }

  // A death that needs a record the request lacks is refused before the
  // hit's first change, so that no actor is left alive below 1 health.
  if (check.missing != nullptr && hit_would_kill(*target, damage)) {
    // An empty answer lets the hit go on. The last argument tells the check whether the request
    // carries a feedback record.
    if (auto missing = check.missing(check.continuation, *target, request.player_feedback != nullptr)) {
      return failed(UnresolvedDamageField{*missing}, Phase::Death, false);
    }
  }

  // The gate's disarming is the hit's first change.
  bool committed = false;
  if (disarm_gate) {
    target->directional_hit_gate->armed = 0;
    committed = true;
  }

  // 9: the pre-health buffer.
  const std::uint32_t* buffer_word = target->shield_state.known_value();
  if (buffer_word == nullptr) return failed(UnresolvedDamageField{"pre-health buffer"}, Phase::Buffer, committed);
  const std::int32_t buffer = stored_i32(*buffer_word);
  std::int32_t remaining = damage;
  if (buffer > 0) {
    // A buffer of 30 hit for 50 falls to 0 and passes 20 on; hit for 10 it falls to 20 and passes
    // 0 on.
    remaining = std::max(fm::saturating_sub(damage, buffer), 0);
    target->shield_state =
        decltype(target->shield_state)::known(stored_word(std::max(fm::saturating_sub(buffer, damage), 0)));
    committed = true;
  }

  // 10: a dying target keeps its health and plays no sound.
  if (!state_bit_known(*target, DYING_STATE_BIT)) {
    return failed(UnresolvedDamageField{"dying bit"}, Phase::Dying, committed);
  }
  // This test follows step 9, so a dying target's buffer is still worn down.
  if (state_bit_set(*target, DYING_STATE_BIT)) return StepsFinished{damage, remaining};

  // 11: the generic-hit sound.
  const std::optional<std::uint16_t>* sound = target->checked_hit.generic_hit_sound.known_value();
  if (sound == nullptr) return failed(UnresolvedDamageField{"generic-hit sound"}, Phase::HitSound, committed);
  if (sound->has_value()) {
    fx.queue_networked_positional_sound_raw_at_rate(**sound, target->position_raw(), HIT_SOUND_RATE);
    // A queued sound counts as a change, so a failure in step 12 or 13 is reported as committed
    // even if there was no buffer.
    committed = true;
  }

  // 12: the generic-hit callback is not run here.
  const std::optional<std::uint32_t>* callback = target->checked_hit.generic_hit_callback.known_value();
  if (callback == nullptr) {
    return failed(UnresolvedDamageField{"generic-hit callback"}, Phase::HitCallback, committed);
  }
  if (callback->has_value()) return failed(UnsupportedDamageCallback{**callback}, Phase::HitCallback, committed);

  // 13: health.
  const std::uint32_t* health_word = target->health_state.known_value();
  if (health_word == nullptr) return failed(UnresolvedDamageField{"health"}, Phase::Health, committed);
  const std::int32_t health = fm::saturating_sub(stored_i32(*health_word), remaining);
  // Stored even at or below zero: 20 health less 50 is kept as the word for -30, and the death is
  // left to the caller.
  target->health_state = decltype(target->health_state)::known(stored_word(health));
  if (health > 0) return StepsFinished{damage, remaining};
  return DeathDue{damage, remaining};
}

// An empty result means nothing went wrong, not that a cue was given. Its failures carry
// `committed` as true because the hit's changes already stand.
std::optional<StepsFailed> give_player_kill_cue(entity::EntityManager& store, LiveActorDamageRequest& request) {
  const Entity* target = store.find_entity(request.target_id);
  if (target == nullptr || !state_bit_known(*target, PLAYER_KILL_STATE_BIT)) {
    return failed(UnresolvedDamageField{"player-kill bit"}, Phase::PlayerFeedback, true);
  }
  // Tested before the record, so a target without the bit needs no feedback record at all.
  if (!state_bit_set(*target, PLAYER_KILL_STATE_BIT)) return std::nullopt;
  if (request.player_feedback == nullptr) return failed(PlayerFeedbackUnavailable{}, Phase::PlayerFeedback, true);
  player_feedback::PlayerFeedbackRecord& record = *request.player_feedback;
  // The flag makes the cue a one-time event for the record; a later kill leaves cue slot 1 as it
  // is.
  if ((record.one_shot_flags & player_feedback::PLAYER_KILL_CUE_GIVEN) != 0) return std::nullopt;
  record.one_shot_flags |= player_feedback::PLAYER_KILL_CUE_GIVEN;
  record.cues[1] = {player_feedback::PLAYER_KILL_CUE_ID, 0, request.feedback_value, 1};
  return std::nullopt;
}

// Looks the target up again by id, since a split may have removed it. A missing target or an
// unknown dying bit answers false.
bool split_left_a_dying_body(entity::EntityManager& store, std::uint32_t target_id) {
  const Entity* target = store.find_entity(target_id);
  return target != nullptr && state_bit_known(*target, DYING_STATE_BIT) && state_bit_set(*target, DYING_STATE_BIT);
}

}  // namespace steps

}  // namespace qel_game::live_actor_checked_damage
