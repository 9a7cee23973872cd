/*
 * Works out what a damage packet or direct amount does to the player craft, then applies it, and
 * separately turns a hit's force into motion of the craft. Planning reads a const store and ends
 * in a plan or a block, so a refused hit leaves no trace; the commit then carries the plan out
 * without checking again. The two must run back to back, because the plan holds an entity index
 * and the absolute buffer and health to write. Buffer, health and liveness live both on the entity
 * and in the hull state, and planning refuses a hit when the two disagree. Knock-back uses neither
 * the plan nor the hull state.
 */
#include "qel_game/families/player_craft/player_hit.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <cstdio>

#include "qel_formats/fixed_math.hpp"
#include "qel_game/actors/hover.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/hits/checked_damage.hpp"
#include "qel_game/input/pad_vibration.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::player_hit {

namespace {

namespace fm = qel_formats::fixed_math;
namespace sb = entity::state_bit;
using entity::Entity;
using entity::EntityManager;
using Kind = PlayerCheckedDamageBlock::Kind;

// Masks into the craft's state word. The checked-damage bit matters to CHECKED delivery alone,
// while the remote-owner bit stops both damage and knock-back.
constexpr std::uint32_t CHECKED_DAMAGE_BIT = 1u << 15;
constexpr std::uint32_t PLAYER_KILL_BIT = 1u << 24;
constexpr std::uint32_t REMOTE_OWNER_BIT = 1u << 31;
constexpr std::uint32_t TARGET_FEEDBACK_CAPABILITY = 1u << 3;
constexpr std::uint32_t DEFENDER_BALL_TYPE = 63;
constexpr std::uint32_t DEFENDER_DRONE_TYPE = 64;
constexpr std::uint32_t DEFENDER_BALL_CLASS = 50;
constexpr std::uint32_t DEFENDER_DRONE_CLASS = 53;
constexpr std::int32_t RUMBLE_FROM_DAMAGE = 2000;

std::unexpected<PlayerCheckedDamageBlock> blocked(Kind kind, std::uint32_t value = 0) {
  return std::unexpected(PlayerCheckedDamageBlock::of(kind, value));
}
// The block keeps a view of `field`, not a copy, so the text must outlive it; the callers here
// pass string literals.
std::unexpected<PlayerCheckedDamageBlock> missing(std::string_view field) {
  return std::unexpected(PlayerCheckedDamageBlock::runtime(field));
}

// `known` needs every bit of the mask to be resolved, while `set` is true if any one of them is
// on. A clear bit means nothing until `known` has passed, so damage planning asks `known` first
// and reports an unresolved bit as a block, not as "off".
bool known(const entity::RetailStateWord& word, std::uint32_t bits) { return (word.known_mask & bits) == bits; }
bool set(const entity::RetailStateWord& word, std::uint32_t bits) { return (word.value & bits) != 0; }

// State words are stored unsigned but compared as signed numbers: 0xFFFFFFFF reads as -1, so a
// negative buffer or health stays negative.
std::int32_t as_signed(std::uint32_t raw) { return static_cast<std::int32_t>(raw); }

// Hits of more than 2,000 rumble the pad, the harder the more (at most 255).
void rumble_for_damage(std::int32_t damage) {
  // The test is strict, so the strength sent is at least 1: damage 2,100 gives 100, and 2,255 or
  // more gives 255.
  if (damage > RUMBLE_FROM_DAMAGE) {
    pad_vibration::submit(static_cast<std::uint8_t>(std::min<std::int64_t>(std::int64_t{damage} - 2000, 255)));
  }
}

}  // namespace

// Walks the holds in order and stops at the first live ball, which takes the hit alone: with a
// ready drone first and a ready ball second, the drone is dropped from the walk. An empty optional
// means that no held body takes part. The delivery record is left blank for the caller to fill.
std::expected<std::optional<PlayerHoldWalk>, PlayerCheckedDamageBlock> plan_player_hold_walk(
    const EntityManager& store, const HoldBodyHits& holds) {
  if (store.player_hold_ids.empty()) return std::nullopt;
  std::optional<std::uint32_t> noted_type;
  PlayerHoldWalk drones{.kind = PlayerHoldWalk::Kind::Zezuvuvs, .ids = {}, .delivery = {}};
  for (std::uint32_t id : store.player_hold_ids) {
    const Entity* body = store.find_entity(id);
    // A hold id with no entity behind it is passed over, as are dead bodies and those with a zero
    // state word further down.
    if (body == nullptr) continue;
    // The whole word must be resolved, since the next test compares all of it with zero as well as
    // reading the dead bit.
    if (body->state_flags.known_mask != 0xFFFFFFFFu) return missing("hold body state");
    if (set(body->state_flags, sb::DEAD) || body->state_flags.value == 0) continue;
    if (body->entity_type == DEFENDER_BALL_TYPE) {
      if (!holds.hold_body_hit_ready(*body, DEFENDER_BALL_TYPE, DEFENDER_BALL_CLASS)) {
        return missing("Defender Ball custody");
      }
      return PlayerHoldWalk{.kind = PlayerHoldWalk::Kind::DefenderBall, .ids = {id}, .delivery = {}};
    }
    if (body->entity_type == DEFENDER_DRONE_TYPE &&
        holds.hold_body_hit_ready(*body, DEFENDER_DRONE_TYPE, DEFENDER_DRONE_CLASS)) {
      drones.ids.push_back(id);
    } else if (!noted_type) {
      // The first body that is neither a ball nor a ready drone is noted, not refused at once,
      // because a ball later in the list still settles the walk.
      noted_type = body->entity_type;
    }
  }
  // One unsupported body blocks the entire hit, even when ready drones were collected beside it.
  if (noted_type) return blocked(Kind::HoldBody, *noted_type);
  if (!drones.ids.empty()) return drones;
  return std::nullopt;
}

// Runs its tests in a fixed order: target, eligibility, damage after profile and ratio, modifier,
// ownership, agreement with the hull, buffer, health and, for a lethal hit, the death. Unresolved
// or unsupported state comes back as an error; a hit that merely does nothing comes back as a plan
// whose kind says why.
std::expected<PlayerDamagePlan, PlayerCheckedDamageBlock> prepare_player_checked_damage(
    const EntityManager& store, const PlayerHitRequest& request, const PlayerHullState& hull,
    std::uint8_t dying_model_choice, const DyingModelSource& models, const HoldBodyHits& holds,
    std::optional<LevelTerrain> terrain) {
  using PlanKind = PlayerDamagePlan::Kind;
  const auto entities = store.entities();
  const auto found = std::ranges::find(entities, request.target_id, &Entity::id);
  if (found == entities.end()) return missing("target allocation");
  const Entity& craft = *found;
  PlayerDamagePlan plan;
  plan.entity_index = static_cast<std::size_t>(found - entities.begin());
  // The plan's kind is still its default, NotPlayer, so any other target is a normal result and
  // not a block.
  if (craft.entity_type != entity::entity_type::PLAYER_CRAFT || store.player_id != craft.id) return plan;
  const auto& word = craft.state_flags;

  std::int32_t damage = 0;
  const bool packet_delivery = request.delivery < delivery::DIRECT;
  if (request.delivery == delivery::CHECKED) {
    if (!known(word, CHECKED_DAMAGE_BIT)) return missing("checked-damage bit");
    if (!set(word, CHECKED_DAMAGE_BIT)) {
      plan.kind = PlanKind::Ineligible;
      return plan;
    }
  }
  if (packet_delivery) {
    if (!craft.damage_profile) return missing("damage profile");
    const auto profile = damage::DamageProfile::from_words(*craft.damage_profile);
    damage = checked_damage::apply_damage_ratio(request.packet.filtered_raw_with_ratio(profile),
                                                request.ratio_numerator, request.ratio_denominator);
    // Zero damage normally ends as FilteredOut. The exception is a checked hit from the player
    // craft's own type on a craft with the feedback capability, which is blocked unless its
    // channels are exactly {1, 0}.
    if (damage == 0) {
      const bool own_feedback = request.delivery == delivery::CHECKED &&
                                request.source_type == entity::entity_type::PLAYER_CRAFT &&
                                (craft.capability_flags & TARGET_FEEDBACK_CAPABILITY) != 0 &&
                                request.packet.channels != std::array<std::int32_t, 2>{1, 0};
      if (own_feedback) return blocked(Kind::PlayerFeedback);
      plan.kind = PlanKind::FilteredOut;
      return plan;
    }
    const auto* modifier = craft.checked_hit.damage_modifier.known_value();
    // The modifier has three states: unresolved (null pointer) blocks, resolved with no routine
    // goes on as a plain hit, and a resolved routine must be the hold walk.
    if (modifier == nullptr) return missing("damage modifier");
    if (*modifier && **modifier != HOLD_WALK_MODIFIER) return blocked(Kind::Modifier, **modifier);
    if (*modifier) {
      // Set even when no held body takes the hit, because the commit also uses it to decide on the
      // hull cue.
      plan.hold_walk_modifier = true;
      auto walk = plan_player_hold_walk(store, holds);
      if (!walk) return std::unexpected(walk.error());
      if (*walk) {
        plan.hold_walk = std::move(**walk);
        // The held bodies get the request's packet as it came, not the amount filtered through the
        // craft's profile.
        plan.hold_walk->delivery = {request.packet, request.source_type, request.source_id};
      }
    }
  } else {
    // Direct hits skip the profile, ratio and modifier, so a held ball does not take them. The
    // amount comes from a 16-bit unsigned field and cannot be negative.
    damage = request.direct_amount;
    if (damage == 0) {
      plan.kind = PlanKind::FilteredOut;
      return plan;
    }
  }
  // Kept before a ball clears the damage, so the rumble and the outcome still show the full hit.
  // With a ball held, a 3,000 hit leaves `requested` at 3,000 and `damage` at 0, and the plan goes
  // on to Apply. Drones leave `damage` as it is.
  const std::int32_t requested = damage;
  if (plan.hold_walk && plan.hold_walk->kind == PlayerHoldWalk::Kind::DefenderBall) damage = 0;

  if (!known(word, REMOTE_OWNER_BIT)) return missing("remote ownership");
  if (set(word, REMOTE_OWNER_BIT)) return blocked(Kind::RemoteOwner);
  const auto* buffer_raw = craft.shield_state.known_value();
  if (buffer_raw == nullptr) return missing("pre-health buffer");
  if (!known(word, sb::DEAD)) return missing("dying bit");
  const std::int32_t buffer = as_signed(*buffer_raw);
  const bool dying = set(word, sb::DEAD);
  // Liveness is compared by its lowest bit: 1 must match a set dying bit, while 0 and 2 must match
  // a clear one.
  if (buffer != hull.buffer || dying != ((hull.liveness & 1u) != 0)) return blocked(Kind::HullMismatch);

  plan.damage = damage;
  plan.requested_damage_raw = requested;
  plan.pre_health_buffer_before_raw = buffer;
  plan.source_type = request.source_type;
  plan.packet_delivery = packet_delivery;
  plan.network_tag = request.network_tag;
  // A dying craft can lose buffer but not health, and cannot die twice. A buffer of 500 hit for
  // 800 ends at 0; one already at or below zero is left alone.
  if (dying) {
    plan.kind = PlanKind::AlreadyDying;
    plan.pre_health_buffer_after_raw = buffer <= 0 ? buffer : std::max(fm::wrap_sub(buffer, damage), 0);
    plan.position_raw = craft.position_raw();
    return plan;
  }

  // As with the modifier, an unresolved sound blocks, while a resolved "no sound" makes a silent
  // hit. For the callback below, any routine at all blocks.
  const auto* hit_sound = craft.checked_hit.generic_hit_sound.known_value();
  if (hit_sound == nullptr) return missing("generic-hit sound");
  const auto* callback = craft.checked_hit.generic_hit_callback.known_value();
  if (callback == nullptr) return missing("generic-hit callback");
  if (*callback) return blocked(Kind::HitCallback, **callback);
  const auto* health_raw = craft.health_state.known_value();
  if (health_raw == nullptr) return missing("health");
  const std::int32_t health = as_signed(*health_raw);
  if (health != hull.health) return blocked(Kind::HullMismatch);

  std::int32_t buffer_after = buffer;
  std::int32_t after_buffer = damage;
  // The buffer absorbs first and passes on the rest: buffer 500 with damage 800 gives 0 left and
  // 300 to health; with damage 200 it gives 300 left and 0 to health. A buffer of zero or less
  // absorbs nothing and keeps its value.
  if (buffer > 0) {
    buffer_after = std::max(fm::wrap_sub(buffer, damage), 0);
    after_buffer = std::max(fm::wrap_sub(damage, buffer), 0);
  }
  // Health and damage are both the game's 32-bit words; their difference is
  // taken wide and saturated, so a huge hit cannot wrap into a healthy craft.
  const auto health_after = static_cast<std::int32_t>(
      std::clamp<std::int64_t>(std::int64_t{health} - after_buffer, INT32_MIN, INT32_MAX));
  // Reaching exactly zero is a death: health 1,000 less 1,000 is lethal.
  const bool lethal = health_after <= 0;
  plan.health_before_raw = health;
  plan.health_after_subtraction_raw = health_after;
  plan.pre_health_buffer_after_raw = buffer_after;
  plan.damage_after_buffer_raw = after_buffer;
  plan.stage = lethal ? 2 : 1;
  plan.generic_hit_sound = *hit_sound;

  if (lethal) {
    if (!player_control_style(craft)) return blocked(Kind::DeathStyle);
    std::uint8_t slot = 1;
    // The infected bit has to be resolved only when the choice leaves the model to the craft;
    // choices 1 and 2 never read it.
    if (dying_model_choice == 1) {
      slot = 3;
    } else if (dying_model_choice != 2) {
      if (!known(word, sb::DYING_MODEL)) return missing("infected model bit");
      slot = set(word, sb::DYING_MODEL) ? 3 : 1;
    }
    if (!craft.model_slots[slot]) return missing("dying model slot");
    // The death is planned here so that whatever could refuse it does so before the hit has
    // changed anything.
    auto dying_plan = prepare_player_dying(store, plan.entity_index, slot == 3, models, terrain);
    if (!dying_plan) return std::unexpected(dying_plan.error());
    plan.dying = std::move(*dying_plan);
    // The kill bit is read, and must be resolved, only when the source is of the player craft's
    // type; otherwise `player_kill` stays false.
    if (request.source_type == entity::entity_type::PLAYER_CRAFT) {
      if (!known(word, PLAYER_KILL_BIT)) return missing("player-kill bit");
      plan.player_kill = set(word, PLAYER_KILL_BIT);
    }
    const auto* death_sound = craft.checked_hit.death_sound.known_value();
    if (death_sound == nullptr) return missing("death sound");
    plan.death_sound = *death_sound;
  }
  // Set last, once every check has passed; an earlier return carries its own kind or an error.
  plan.kind = PlanKind::Apply;
  plan.position_raw = craft.position_raw();
  return plan;
}

// Serves drones as well as a ball, one call per id. A body that fails is logged to stderr and the
// walk goes on, so neither the remaining bodies nor the craft's own damage wait on it. A false
// result is ignored.
void hit_hold_ball(EntityManager& store, const PlayerHoldWalk& walk, PlayerHitContext& context, HoldBodyHits& holds) {
  for (std::uint32_t id : walk.ids) {
    auto applied = holds.apply_hold_body_checked_damage(store, id, walk.delivery, context);
    if (!applied) std::fputs(fmt::format("Player damage modifier: {} on body {}\n", applied.error(), id).c_str(), stderr);
  }
}

// Order matters here: held bodies first, then the cue, which reads the old buffer and health, then
// the new values, the sounds, the death, the kill notice and the network record. The first three
// plan kinds return before anything is written.
PlayerCheckedDamageOutcome commit_player_checked_damage(EntityManager& store, const PlayerDamagePlan& plan,
                                                        PlayerHitContext& context, HoldBodyHits& holds) {
  using OutKind = PlayerCheckedDamageOutcome::Kind;
  PlayerCheckedDamageOutcome out;
  switch (plan.kind) {
    case PlayerDamagePlan::Kind::NotPlayer:
      return out;
    case PlayerDamagePlan::Kind::Ineligible:
      out.kind = OutKind::Ineligible;
      return out;
    case PlayerDamagePlan::Kind::FilteredOut:
      out.kind = OutKind::FilteredOut;
      return out;
    case PlayerDamagePlan::Kind::AlreadyDying:
    case PlayerDamagePlan::Kind::Apply:
      break;
  }
  Entity& craft = store.entities()[plan.entity_index];
  PlayerHullState& hull = context.hull;
  rumble_for_damage(plan.requested_damage_raw);
  if (plan.hold_walk) hit_hold_ball(store, *plan.hold_walk, context, holds);
  // Looked up after the held bodies' hits, which receive the store as mutable, so that the writes
  // below do not go through a reference taken before them.
  Entity& target = store.entities()[plan.entity_index];
  // The buffer tested is the one from before this hit, as the new value is written further down; a
  // hit that only now empties the buffer gives no cue.
  if (plan.hold_walk_modifier && target.health_state.is_known() && target.shield_state.is_known() &&
      *target.shield_state.known_value() == 0) {
    // The cue's window is on the health left (5,001 to 30,000) and its
    // spacing on the clock: the world effects keep the last cue's time.
    const std::int64_t remaining = std::int64_t{as_signed(*target.health_state.known_value())} - plan.damage;
    // Clamping keeps values outside the cue's window just outside it: 37,000 becomes 30,001 and
    // -2,000 becomes -1, which as an unsigned word is far above the window.
    context.fx.poll_damage_modifier_hull_cue(static_cast<std::uint32_t>(std::clamp<std::int64_t>(remaining, -1, 30001)),
                                             false, 0, static_cast<std::int32_t>(context.now));
  }
  // Entity and hull must receive the same value, or planning would refuse the next hit as a
  // HullMismatch.
  target.shield_state = entity::RetailRuntimeValue<std::uint32_t>::known(
      static_cast<std::uint32_t>(plan.pre_health_buffer_after_raw));
  hull.buffer = plan.pre_health_buffer_after_raw;
  out.kind = OutKind::Applied;
  out.requested_damage_raw = plan.requested_damage_raw;
  out.position_raw = plan.position_raw;
  // Ends here for a craft already dying: the buffer is updated, but there is no hit sound, health
  // change, second death or network record.
  if (plan.kind == PlayerDamagePlan::Kind::AlreadyDying) {
    out.dying = true;
    return out;
  }
  (void)craft;
  const bool lethal = plan.stage == 2;
  if (plan.generic_hit_sound) context.fx.queue_networked_positional_sound_raw(*plan.generic_hit_sound, plan.position_raw);
  if (lethal) {
    // Health is stored as 0, not as the negative remainder. The dead bit and liveness 1 are set
    // together, as planning compares them, and before the dying commit runs.
    target.health_state = entity::RetailRuntimeValue<std::uint32_t>::known(0);
    hull.health = 0;
    target.state_flags.commit(sb::DEAD, sb::DEAD);
    hull.liveness = 1;
  } else {
    target.health_state = entity::RetailRuntimeValue<std::uint32_t>::known(
        static_cast<std::uint32_t>(plan.health_after_subtraction_raw));
    hull.health = plan.health_after_subtraction_raw;
  }
  if (plan.death_sound) context.fx.queue_networked_positional_sound_raw(*plan.death_sound, plan.position_raw);
  if (plan.dying) commit_player_dying(store, *plan.dying, context);
  if (plan.player_kill) context.screen.raise_kill_notice(context.now);
  // Hits are recorded only when the store keeps a list for them. The attacker word has 0 (packet)
  // or 1 (direct) in its low bit and the tag in its high byte: a direct hit with tag 5 gives
  // 0x0501.
  if (store.network_player_hits) {
    store.network_player_hits->push_back({
        .attacker_type = plan.source_type,
        .attacker_word = static_cast<std::uint16_t>((plan.packet_delivery ? 0u : 1u) | plan.network_tag << 8),
        .kind = static_cast<std::uint8_t>(lethal ? 1 : 0),
    });
  }
  out.generic_hit_sound = plan.generic_hit_sound;
  out.death_sound = plan.death_sound;
  out.dying = lethal;
  return out;
}

// Passes the context's own hull to planning, so the values checked are the ones the commit then
// writes.
PlayerCheckedDamageOutcome apply_player_checked_damage(EntityManager& store, const PlayerHitRequest& request,
                                                       PlayerHitContext& context, const DyingModelSource& models,
                                                       HoldBodyHits& holds) {
  auto plan = prepare_player_checked_damage(store, request, context.hull, FOLLOW_INFECTED_BIT, models, holds,
                                            context.terrain);
  if (!plan) {
    PlayerCheckedDamageOutcome blocked_out;
    blocked_out.kind = PlayerCheckedDamageOutcome::Kind::Blocked;
    blocked_out.block = plan.error();
    return blocked_out;
  }
  return commit_player_checked_damage(store, *plan, context, holds);
}

// Copies the craft's motion into a fixed-point body, lets the reaction change that copy, and
// writes it back only on success, so a skipped knock-back leaves the craft as it was.
PlayerImpactOutcome apply_player_impact_reaction_raw(EntityManager& store, std::uint32_t entity_id, std::int32_t knock,
                                                     std::uint64_t direction, world_fx::WorldFx& fx) {
  PlayerImpactOutcome out;
  Entity* craft = store.find_entity(entity_id);
  if (craft == nullptr || craft->entity_type != entity::entity_type::PLAYER_CRAFT) return out;
  out.kind = PlayerImpactOutcome::Kind::Skipped;
  constexpr std::uint32_t reaction_bits = impact_reaction::IMPACT_REACTS_BIT | impact_reaction::IMPACT_SUPPRESSED_BIT |
                                          impact_reaction::IMPACT_PEER_OWNED_BIT;
  // Returns Skipped with the default reason, Unresolved, when any of the three reaction bits is
  // not known.
  if (!known(craft->state_flags, reaction_bits)) return out;
  if (set(craft->state_flags, REMOTE_OWNER_BIT)) {
    out.skipped = ImpactReactionBlock::NetworkRequest;
    return out;
  }
  const std::uint64_t velocity = craft->velocity_raw();
  // Velocity is unpacked from three 16-bit signed words, lowest first. Attitude holds pitch in its
  // low half and roll in its high half: 0x00200010 is pitch 0x10 and roll 0x20.
  impact_reaction::ImpactReactionBody body{
      .flags = craft->state_flags.value & reaction_bits,
      .mass = craft->mass,
      .velocity_raw = {static_cast<std::int16_t>(velocity), static_cast<std::int16_t>(velocity >> 16),
                       static_cast<std::int16_t>(velocity >> 32)},
      .heading = hover::heading_word_from_radians(craft->heading),
      .pitch = static_cast<std::uint16_t>(craft->attitude),
      .roll = static_cast<std::uint16_t>(craft->attitude >> 16),
  };
  auto reaction = impact_reaction::apply_impact_reaction(body, entity_id, knock, direction, fx);
  if (!reaction) {
    out.skipped = ImpactReactionBlock::ZeroMass;
    return out;
  }
  out.kind = PlayerImpactOutcome::Kind::Done;
  out.reaction = *reaction;
  // Velocity words are in 1/256 units, so 384 becomes 1.5. Heading and attitude go back through
  // the reverse of the conversions above; mass and flags are not written back.
  for (std::size_t i = 0; i < 3; ++i) craft->velocity[i] = static_cast<float>(body.velocity_raw[i]) / 256.0f;
  craft->heading = hover::radians_from_heading_word(body.heading);
  craft->attitude = std::uint32_t{body.pitch} | std::uint32_t{body.roll} << 16;
  return out;
}

PlayerImpactOutcome apply_fun_00411250_player_impact_reaction(EntityManager& store, std::uint32_t entity_id,
                                                              const damage::DamagePacket& packet,
                                                              std::uint64_t direction, world_fx::WorldFx& fx) {
  // Summed in 64 bits and clamped afterwards, so two large amounts cannot wrap into a push the
  // other way. Channels {1, 0} with amounts {700, 300} give 700; channels {1, 2} give 1,000. The
  // craft's damage profile plays no part.
  std::int64_t knock = 0;
  for (std::size_t i = 0; i < 2; ++i) {
    if (packet.channels[i] == 1 || packet.channels[i] == 2) knock += packet.amounts_raw[i];
  }
  return apply_player_impact_reaction_raw(store, entity_id,
                                          static_cast<std::int32_t>(std::clamp<std::int64_t>(knock, INT32_MIN, INT32_MAX)),
                                          direction, fx);
}

}  // namespace qel_game::player_hit
