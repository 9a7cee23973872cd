/*
 * Carries out the two steps of a hit on a type-47 gunner: the push, worked on a fixed-point copy
 * of its motion, and the checked damage, run by a short-lived object. Both find the gunner by id
 * and put it through the same identity checks, then map a refusal onto their own reason codes. The
 * damage step filters the packet, lets the pre-health buffer absorb its part and then splits three
 * ways: survivor, already dying, or lethal. State bits and values are tested for being known
 * before a decision rests on them, and the survivor and dying branches work out their follow-up
 * before they write, so a refusal there leaves the gunner as it was.
 */
#include "qel_game/families/ordinary_type47/damage.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "qel_core/overloaded.hpp"
#include "qel_formats/fixed_math.hpp"
#include "qel_game/actors/hover.hpp"
#include "qel_game/families/shared_type47/live.hpp"
#include "qel_game/families/ordinary_type47/state_bits.hpp"
#include "qel_game/families/shared_type47/records.hpp"

namespace qel_game::ordinary_type47 {

namespace {

namespace fm = qel_formats::fixed_math;
namespace s47 = shared_type47;
using entity::Entity;
using BlockReason = Type47CheckedDamageBlockReason;
using ReactionKind = Type47ImpactReactionBlock::Kind;

// Bits 31, 27 and 26. The push needs the whole group known before it reads any of them, as each
// one can change the result.
constexpr std::uint32_t REACTION_STATE_BITS = 0x8C000000;
constexpr std::uint32_t REACTS_BIT = impact_reaction::IMPACT_REACTS_BIT;
constexpr std::uint32_t SUPPRESSED_BIT = impact_reaction::IMPACT_SUPPRESSED_BIT;
constexpr std::uint32_t CHECKED_DAMAGE_BIT = 0x8000;
constexpr std::uint32_t MODEL_STATE_BITS = 0x6000;
constexpr std::uint32_t HIT_EFFECT_CAPABILITY = 1u << 3;
// Taken off the 16-bit z with wrap-around: a z of 100 gives 65454, not a negative number.
constexpr std::uint16_t FOLLOW_UP_DROP = 182;
// The gunner's record is at index 47, so the table needs at least 48 entries before it is read.
constexpr std::uint32_t METADATA_RECORDS = 48;


// Health and buffer are kept in the entity as unsigned words but reckoned with as signed numbers,
// so they pass through this pair on the way in and out.
std::int32_t stored_i32(std::uint32_t word) { return fm::wrap_cast<std::int32_t>(word); }
std::uint32_t stored_word(std::int32_t value) { return fm::wrap_cast<std::uint32_t>(value); }

// Who the gunner is: one of its cohorts, with its four models and the active
// one the gunner's. The refusal as the step that asked names it.
struct SpawnRefusal {
  enum class Kind : std::uint8_t { Spawn, ModelSlots, ActiveModel };
  // Carries no value of its own; the push and the damage step each attach what their own result
  // type has room for.
  Kind kind = Kind::Spawn;
};

// The order decides which refusal is reported when several apply: cohort first, then the four
// slots, then the active model.
std::optional<SpawnRefusal> spawn_refusal(const Entity& e) {
  if (s47::live_type47_cohort(e) == s47::Type47Cohort::None) return SpawnRefusal{SpawnRefusal::Kind::Spawn};
  if (!std::ranges::all_of(e.model_slots, [](const auto& m) { return m == s47::TYPE47_MODEL; })) {
    return SpawnRefusal{SpawnRefusal::Kind::ModelSlots};
  }
  if (e.active_model != s47::TYPE47_MODEL) return SpawnRefusal{SpawnRefusal::Kind::ActiveModel};
  return std::nullopt;
}

// The packed word holds x in bits 0 to 15, y in 16 to 31 and z in 32 to 47. The casts keep the low
// 16 bits as signed: 0x0003FFFF0100 gives 256, -1 and 3.
std::array<std::int16_t, 3> raw_velocity_words(const Entity& e) {
  const std::uint64_t v = e.velocity_raw();
  return {static_cast<std::int16_t>(v), static_cast<std::int16_t>(v >> 16), static_cast<std::int16_t>(v >> 32)};
}

// The follow-up an accepted hit asks for, none when it asks for none; the
// refusal's reason and value when the state it reads is not known.
using FollowUp = std::optional<Type47CapabilityFollowUp>;
struct FollowUpRefusal {
  BlockReason reason = BlockReason::CapabilityFollowUpStateUnresolved;
  std::uint64_t value = 0;
};

// Three answers are kept apart: an empty follow-up means there is nothing to emit, a filled one is
// ready to emit, and a refusal means the state needed to choose was unknown or the slot was empty.
// It writes nothing, so callers can run it ahead of their own changes.
std::variant<FollowUp, FollowUpRefusal> type47_10eb0_capability_follow_up(const Entity& e, bool particle_callback) {
  if (particle_callback || (e.capability_flags & HIT_EFFECT_CAPABILITY) == 0) return FollowUp{};
  if (!state_bits::known(e, MODEL_STATE_BITS | state_bits::REMOTE)) return FollowUpRefusal{};
  // Bit 13 picks the pair and the dying bit the member of it: dying alone gives slot 1, bit 13
  // alone slot 2, both together slot 3.
  const unsigned slot = 2u * (state_bits::set(e, 0x2000) ? 1u : 0u) + (state_bits::set(e, state_bits::DYING) ? 1u : 0u);
  const std::optional<std::uint16_t> model = e.model_slots[slot];
  // It is the chosen slot that is empty, but the value reported is the active model, or 0 when
  // there is none.
  if (!model) return FollowUpRefusal{BlockReason::UnexpectedActiveModel, e.active_model.value_or(0)};
  // The low 32 bits are passed on whole as x and y; z is cut from the 16 bits above them. Scale
  // and particle class are not set here and keep the defaults of their struct.
  const std::uint64_t at = e.position_raw();
  return FollowUp{Type47CapabilityFollowUp{
      .entity_id = e.id,
      .state_slot = slot,
      .remote = state_bits::set(e, state_bits::REMOTE) ? 1u : 0u,
      .model = *model,
      .xy = static_cast<std::uint32_t>(at),
      .z = static_cast<std::uint16_t>(static_cast<std::uint16_t>(at >> 32) - FOLLOW_UP_DROP),
  }};
}

void emit(world_fx::WorldFx& fx, const FollowUp& follow_up) {
  // Lets callers pass on whatever they got without testing for an empty follow-up first.
  if (!follow_up) return;
  fx.emit_primary_hit_capability_follow_up_raw(world_fx::PrimaryHitCapability{
      .owner_payload = static_cast<std::int32_t>(follow_up->entity_id),
      .owner_sign = static_cast<std::int32_t>(follow_up->remote),
      .xy = follow_up->xy,
      .z = follow_up->z,
      .scale = follow_up->scale,
      .particle_class = follow_up->particle_class,
  });
}

void store_buffer(Entity& e, std::int32_t buffer) { e.shield_state = decltype(e.shield_state)::known(stored_word(buffer)); }

// One checked-damage call: the gunner found once, its checks in order, then
// the survivor's, the dying gunner's or the lethal continuation.
class CheckedDamage {
 public:
  CheckedDamage(entity::EntityManager& store, world_fx::WorldFx& fx, std::uint32_t id, const Type47DamageRecord& hit,
                Type47StandardDeath& death)
      : store_(store), fx_(fx), id_(id), hit_(hit), death_(death) {}

  Type47CheckedDamageOutcome run() {
    Entity* found = store_.find_entity(id_);
    // An unknown id and an entity of another type get the same answer, which is not an error: the
    // hit simply isn't for this step.
    if (found == nullptr || found->entity_type != GUNNER_TYPE) return checked::NotApplicable{};
    Entity& e = *found;
    if (const auto refused = spawn_refusal(e)) {
      switch (refused->kind) {
        case SpawnRefusal::Kind::Spawn: return block(BlockReason::UnauthenticatedSpawn, e.authored_spawn_index);
        case SpawnRefusal::Kind::ModelSlots: return block(BlockReason::UnexpectedModelSlots);
        case SpawnRefusal::Kind::ActiveModel: return block(BlockReason::UnexpectedActiveModel, e.active_model.value_or(0));
      }
    }
    // The modifier has three states. Unresolved is refused here, known to be present is refused
    // next with its value, and known to be absent goes on.
    if (e.checked_hit.damage_modifier.is_unresolved()) return block(BlockReason::DamageModifierUnresolved);
    if (const auto* modifier = e.checked_hit.damage_modifier.known_value(); modifier != nullptr && *modifier) {
      return block(BlockReason::DamageModifierPresent, **modifier);
    }
    // Asked before the bit is read, so that an unknown bit is refused instead of passing for a
    // gunner that can't be damaged.
    if (!state_bits::known(e, CHECKED_DAMAGE_BIT)) return block(BlockReason::CheckedDamageEligibilityUnresolved);
    if (!state_bits::set(e, CHECKED_DAMAGE_BIT)) return checked::Ineligible{};
    // Refuses only a bit that is known and set. An unknown one passes here and is asked for again
    // where a follow-up needs it.
    if ((e.state_flags.known_mask & e.state_flags.value & state_bits::REMOTE) != 0) return block(BlockReason::RemoteOwned);
    if (!e.damage_profile) return block(BlockReason::DamageProfileUnresolved);
    damage_ = hit_.packet.filtered_raw(damage::DamageProfile::from_words(*e.damage_profile));
    if (damage_ == 0) {
      // A packet of exactly {1, 0} is exempt. If {1, 0} from the player's craft filters to zero,
      // the result is FilteredZero; a {5, 0} that filters to zero on a gunner with the hit-effect
      // capability is blocked.
      const bool plain_packet = hit_.packet.channels[0] == 1 && hit_.packet.channels[1] == 0;
      if (hit_.source_type == PLAYER_CRAFT_TYPE && (e.capability_flags & HIT_EFFECT_CAPABILITY) != 0 && !plain_packet) {
        return block(BlockReason::FilteredZeroFeedback);
      }
      return checked::FilteredZero{id_};
    }
    const std::uint32_t* health = e.health_state.known_value();
    if (health == nullptr) return block(BlockReason::HealthUnresolved);
    const std::uint32_t* buffer = e.shield_state.known_value();
    if (buffer == nullptr) return block(BlockReason::PreHealthBufferUnresolved);
    if (!state_bits::known(e, state_bits::DYING)) return block(BlockReason::DyingStateUnresolved);
    // Only whether this sound is resolved matters here; its value isn't used in the steps that
    // follow.
    if (e.checked_hit.generic_hit_sound.is_unresolved()) return block(BlockReason::GenericHitSoundUnresolved);
    if (!hit_.particle_callback) {
      const auto* sound = e.checked_hit.accepted_hit_sound.known_value();
      // Known to have no sound is different from unknown: it gives tag 0 with id 0, while an
      // unknown sound is refused.
      if (sound == nullptr) return block(BlockReason::AcceptedHitSoundUnresolved);
      presentation_ = {static_cast<std::uint16_t>(sound->has_value() ? 1 : 0), sound->value_or(0), hit_.hit_stamp};
    } else {
      presentation_ = {2, 0, hit_.hit_stamp};
    }
    health_ = stored_i32(*health);
    // With damage 50, buffer 30 and health 100, the buffer takes 30 and ends at 0, 20 is left, and
    // the health would come to 80.
    buffered_ = type47_buffered_damage(damage_, stored_i32(*buffer));
    // Saturating, so a very negative health stays at the lowest value instead of wrapping round to
    // a positive one and passing for a survivor.
    const std::int32_t health_after = fm::saturating_sub(health_, buffered_.left);
    // Has to come before the lethal test: a gunner already dying may well have no health left, and
    // would otherwise have its death published again.
    if (state_bits::set(e, state_bits::DYING)) return already_dying(e);
    // Zero counts as dead: 20 health against 20 remaining damage is lethal.
    if (health_after <= 0) return lethal();
    return survived(e, health_after);
  }

 private:
  checked::Blocked block(BlockReason reason, std::uint64_t value = 0) const { return {id_, reason, value, {}}; }

  Type47CheckedDamageOutcome survived(Entity& e, std::int32_t health_after) {
    auto follow_up = type47_10eb0_capability_follow_up(e, hit_.particle_callback);
    // Must stay ahead of the writes below, or a refused hit would already have taken its health
    // and buffer.
    if (const auto* refused = std::get_if<FollowUpRefusal>(&follow_up)) return block(refused->reason, refused->value);
    const FollowUp& request = std::get<FollowUp>(follow_up);
    e.health_state = decltype(e.health_state)::known(stored_word(health_after));
    store_buffer(e, buffered_.buffer_after);
    // Tag 2 leaves the last-hit tick alone, tag 0 stamps it in silence, and tag 1 stamps it and
    // queues the sound at the gunner's position.
    if (presentation_.sound_tag != 2) {
      e.checked_hit.last_hit_tick = hit_.hit_stamp;
      if ((presentation_.sound_tag & 1) != 0) fx_.queue_fixed_positional_sound_raw(presentation_.sound_id, e.position_raw());
    }
    emit(fx_, request);
    return checked::Survived{id_, health_after, damage_, presentation_, request};
  }

  // Health isn't written on any path here; the hit only wears down the buffer. A particle callback
  // also leaves the last-hit tick as it was, while the other two paths stamp it.
  Type47CheckedDamageOutcome already_dying(Entity& e) {
    FollowUp request;
    if (hit_.particle_callback) {
      store_buffer(e, buffered_.buffer_after);
      presentation_ = {2, 0, hit_.hit_stamp};
    } else if ((e.capability_flags & HIT_EFFECT_CAPABILITY) != 0) {
      auto follow_up = type47_10eb0_capability_follow_up(e, false);
      if (const auto* refused = std::get_if<FollowUpRefusal>(&follow_up)) return block(refused->reason, refused->value);
      request = std::get<FollowUp>(follow_up);
      store_buffer(e, buffered_.buffer_after);
      e.checked_hit.last_hit_tick = hit_.hit_stamp;
      emit(fx_, request);
      // Replaces what `run` prepared, so the accepted-hit sound isn't reported when the capability
      // path is taken.
      presentation_ = {0, 0, hit_.hit_stamp};
    } else {
      // Here the presentation stays as `run` set it, so it may name a sound although this branch
      // queues none.
      store_buffer(e, buffered_.buffer_after);
      e.checked_hit.last_hit_tick = hit_.hit_stamp;
    }
    // Reports the health from before the hit, and the damage as filtered, before the buffer took
    // its part.
    return checked::AlreadyDying{id_, health_, damage_, buffered_.buffer_after, presentation_, request};
  }

  Type47CheckedDamageOutcome lethal() {
    if (store_.type_metadata.size() < METADATA_RECORDS) return block(BlockReason::MissingTypeMetadata);
    // A copy read through const access: the lookup can't alter the table, and the record stays the
    // same even if the publication changes the store it is given.
    const entity_collision_state::EntityTypeRuntimeMetadata metadata = std::as_const(store_.type_metadata)[GUNNER_TYPE];
    auto published = death_.publish(store_, id_, metadata, fx_);
    // A refused death returns before the buffer is stored or any effect is emitted here.
    if (auto* refused = std::get_if<std::string>(&published)) {
      checked::Blocked b = block(BlockReason::StandardDeath);
      b.death = std::move(*refused);
      return b;
    }
    // The dead gunner's follow-up: the model slot its dying state shows.
    FollowUp request;
    // Looked up afresh by id, because the publication had the whole store to work on and an
    // earlier pointer may no longer hold. If the gunner is gone, the buffer and follow-up are
    // skipped and the result is still Lethal.
    if (Entity* dead = store_.find_entity(id_)) {
      store_buffer(*dead, buffered_.buffer_after);
      if (!hit_.particle_callback && (dead->capability_flags & HIT_EFFECT_CAPABILITY) != 0 &&
          state_bits::known(*dead, MODEL_STATE_BITS | state_bits::REMOTE)) {
        // With the death already published the hit can't turn into a refusal any more, so an
        // unresolved follow-up is dropped and the request stays empty.
        if (auto follow_up = type47_10eb0_capability_follow_up(*dead, false); std::holds_alternative<FollowUp>(follow_up)) {
          request = std::get<FollowUp>(follow_up);
        }
      }
    }
    emit(fx_, request);
    // Built anew instead of taken from `run`: a lethal hit reports tag 2 or 0, so no accepted-hit
    // sound goes with it.
    const Type47HitPresentation presentation{static_cast<std::uint16_t>(hit_.particle_callback ? 2 : 0), 0,
                                             hit_.hit_stamp};
    return checked::Lethal{std::get<Type47DeathPublication>(published), presentation, request};
  }

  entity::EntityManager& store_;
  world_fx::WorldFx& fx_;
  std::uint32_t id_;
  const Type47DamageRecord& hit_;
  Type47StandardDeath& death_;
  // Filled in by `run` before it branches, and valid only from then on; the three branch methods
  // read them instead of taking them as arguments.
  std::int32_t damage_ = 0;
  std::int32_t health_ = 0;
  Type47BufferedDamage buffered_{};
  Type47HitPresentation presentation_{};
};

}  // namespace

std::string_view debug_name(Type47ImpactReactionBlock::Kind kind) {
  // Indexed by the enumerator's number, so the names must stay in the order of the enum, and a new
  // kind needs its name here too.
  constexpr std::array<std::string_view, 6> NAMES = {"UnauthenticatedSpawn", "UnexpectedModelSlots",
                                                     "UnexpectedActiveModel", "StateFlagsUnresolved",
                                                     "NetworkRequest",       "ZeroMass"};
  return NAMES[static_cast<std::size_t>(kind)];
}

std::string_view debug_name(Type47CheckedDamageBlockReason reason) {
  // Seventeen names for the values 0 to 16; the enum's explicit numbers are the indexes, so
  // StandardDeath, 15, has to be the last but one.
  constexpr std::array<std::string_view, 17> NAMES = {
      "UnauthenticatedSpawn",      "UnexpectedModelSlots",     "UnexpectedActiveModel",
      "DamageModifierUnresolved",  "DamageModifierPresent",    "CheckedDamageEligibilityUnresolved",
      "RemoteOwned",               "DamageProfileUnresolved",  "HealthUnresolved",
      "PreHealthBufferUnresolved", "DyingStateUnresolved",     "GenericHitSoundUnresolved",
      "AcceptedHitSoundUnresolved", "FilteredZeroFeedback",    "MissingTypeMetadata",
      "StandardDeath",             "CapabilityFollowUpStateUnresolved"};
  return NAMES[static_cast<std::size_t>(reason)];
}

std::string debug_text(const Type47CheckedDamageOutcome& outcome) {
  // The visitor needs a case for each alternative, so adding an outcome without its text fails to
  // compile.
  return std::visit(
      qel_core::Overloaded{
          [](const checked::NotApplicable&) { return std::string("NotApplicable"); },
          [](const checked::Ineligible&) { return std::string("Ineligible"); },
          [](const checked::FilteredZero& o) { return fmt::format("FilteredZero({})", o.entity_id); },
          [](const checked::Survived& o) {
            return fmt::format("Survived({}, health {}, damage {})", o.entity_id, o.health_after_raw,
                               o.accepted_damage_raw);
          },
          [](const checked::AlreadyDying& o) {
            return fmt::format("AlreadyDying({}, buffer {})", o.entity_id, o.pre_health_buffer_after_raw);
          },
          [](const checked::Lethal& o) { return fmt::format("Lethal({})", o.standard_death.entity_id); },
          [](const checked::Blocked& o) {
            // This reason has its detail in the death's own text; the others print the number, as
            // in "Blocked(9, RemoteOwned(0))".
            if (o.reason == BlockReason::StandardDeath) return fmt::format("Blocked({}, StandardDeath({}))", o.entity_id, o.death);
            return fmt::format("Blocked({}, {}({}))", o.entity_id, debug_name(o.reason), o.value);
          },
      },
      outcome);
}

Type47BufferedDamage type47_buffered_damage(std::int32_t damage, std::int32_t buffer) {
  // An empty or negative buffer absorbs nothing and is returned unchanged: (50, -5) gives 50 left
  // and -5 in the buffer.
  if (buffer <= 0) return {damage, buffer};
  // (50, 30) gives 20 left and a buffer of 0; (20, 30) gives 0 left and 10. Equal amounts leave
  // both at 0.
  return {damage > buffer ? fm::saturating_sub(damage, buffer) : 0, std::max(fm::saturating_sub(buffer, damage), 0)};
}

Type47ImpactReactionOutcome apply_type47_impact_reaction_after_c690(entity::EntityManager& store,
                                                                    world_fx::WorldFx& fx, std::uint32_t gunner_id,
                                                                    std::int32_t scale,
                                                                    const std::array<std::int16_t, 3>& direction) {
  Entity* found = store.find_entity(gunner_id);
  if (found == nullptr || found->entity_type != GUNNER_TYPE) return Type47ImpactNotApplicable{};
  Entity& e = *found;
  if (const auto refused = spawn_refusal(e)) {
    switch (refused->kind) {
      case SpawnRefusal::Kind::Spawn: return Type47ImpactReactionBlock{ReactionKind::UnauthenticatedSpawn, e.authored_spawn_index};
      case SpawnRefusal::Kind::ModelSlots: return Type47ImpactReactionBlock{ReactionKind::UnexpectedModelSlots, 0, e.model_slots};
      case SpawnRefusal::Kind::ActiveModel: return Type47ImpactReactionBlock{ReactionKind::UnexpectedActiveModel};
    }
  }
  // The value returned is the mask of known bits, which shows which of the needed ones was
  // missing.
  if (!state_bits::known(e, REACTION_STATE_BITS)) return Type47ImpactReactionBlock{ReactionKind::StateFlagsUnresolved, e.state_flags.known_mask};
  // A remote gunner isn't pushed here; the caller gets a request result and the entity is not
  // written.
  if (state_bits::set(e, state_bits::REMOTE)) return Type47ImpactReactionBlock{ReactionKind::NetworkRequest};

  // A working copy in 16-bit words. The entity itself isn't touched until the write-back at the
  // end, so a return before that leaves it whole. Pitch is the low half of the attitude word and
  // roll the high half.
  impact_reaction::ImpactReactionBody body{
      .flags = e.state_flags.value & (REACTS_BIT | SUPPRESSED_BIT),
      .mass = e.mass,
      .velocity_raw = raw_velocity_words(e),
      .heading = hover::heading_word_from_radians(e.heading),
      .pitch = static_cast<std::uint16_t>(e.attitude),
      .roll = static_cast<std::uint16_t>(e.attitude >> 16),
  };
  Type47ImpactReaction reaction;
  // Enabled is asked before suppressed, so a gunner with the suppressed bit but not the reacting
  // one is NotEnabled, not Blocked.
  if ((body.flags & REACTS_BIT) == 0) {
    reaction.mode = Type47ImpactReactionMode::NotEnabled;
  } else if ((body.flags & SUPPRESSED_BIT) != 0) {
    reaction.mode = Type47ImpactReactionMode::Blocked;
  } else {
    const auto applied = impact_reaction::apply_impact_reaction(body, gunner_id, scale,
                                                                impact_reaction::pack_impact_direction(direction), fx);
    // Returns ahead of the write-back, so here the motion isn't even rounded.
    if (!applied) return Type47ImpactReactionBlock{ReactionKind::ZeroMass};
    reaction.mode = Type47ImpactReactionMode::Applied;
    // Relies on both flag tests above: `std::get` throws if the result holds another alternative
    // than an applied reaction.
    reaction.applied = std::get<impact_reaction::AppliedImpactReaction>(*applied);
  }
  // Every mode writes the body back, so an unpushed gunner is quantised too.
  for (std::size_t i = 0; i < 3; ++i) e.velocity[i] = static_cast<float>(body.velocity_raw[i]) / 256.0f;
  e.heading = hover::radians_from_heading_word(body.heading);
  // Roll is widened to 32 unsigned bits before the shift, so its top bit can't run into a sign:
  // pitch 0x1234 and roll 0x0002 pack to 0x00021234.
  e.attitude = std::uint32_t{body.pitch} | std::uint32_t{body.roll} << 16;
  return reaction;
}

Type47CheckedDamageOutcome apply_type47_checked_damage_after_c690(entity::EntityManager& store,
                                                                  world_fx::WorldFx& fx, std::uint32_t gunner_id,
                                                                  const Type47DamageRecord& hit,
                                                                  Type47StandardDeath& death) {
  // The object keeps references to all that it is given except the id, and lives just for this
  // call, so nothing it holds outlasts the arguments.
  return CheckedDamage(store, fx, gunner_id, hit, death).run();
}

}  // namespace qel_game::ordinary_type47
