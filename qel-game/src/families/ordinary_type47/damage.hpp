#pragma once

// What a particle hit does to a type-47 gunner after its hit routine has
// chosen its next behaviour: the knock-back (its velocity kicked along the
// hit, its heading and attitude shaken) and the checked damage (the packet
// through the gunner's damage profile, the pre-health buffer first, then the
// health; a survivor's hit sound and follow-up, a dying gunner's buffer, or
// the standard death). Both serve type 47 alone: a type-71 gunner is not
// theirs. Every refusal is a result, and nothing is written before the last
// check of a step has passed.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/common/impact_reaction.hpp"
#include "qel_game/hits/damage.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::ordinary_type47 {

inline constexpr std::uint32_t GUNNER_TYPE = 47;
inline constexpr std::uint32_t PLAYER_CRAFT_TYPE = 46;

// ---------------------------------------------------------------------------
// Knock-back

struct Type47ImpactReactionBlock {
  enum class Kind : std::uint8_t {
    UnauthenticatedSpawn,  // value: the authored spawn index
    UnexpectedModelSlots,
    UnexpectedActiveModel,
    StateFlagsUnresolved,  // value: the mask word
    NetworkRequest,
    ZeroMass,
  };
  Kind kind = Kind::UnauthenticatedSpawn;
  std::uint64_t value = 0;
  std::array<std::optional<std::uint16_t>, 4> model_slots{};  // UnexpectedModelSlots
  friend bool operator==(const Type47ImpactReactionBlock&, const Type47ImpactReactionBlock&) = default;
};
std::string_view debug_name(Type47ImpactReactionBlock::Kind kind);

enum class Type47ImpactReactionMode : std::uint8_t { NotEnabled, Blocked, Applied };

struct Type47ImpactReaction {
  Type47ImpactReactionMode mode = Type47ImpactReactionMode::NotEnabled;
  impact_reaction::AppliedImpactReaction applied{};  // zero unless applied
  friend bool operator==(const Type47ImpactReaction&, const Type47ImpactReaction&) = default;
};

struct Type47ImpactNotApplicable {
  friend constexpr bool operator==(Type47ImpactNotApplicable, Type47ImpactNotApplicable) = default;
};
using Type47ImpactReactionOutcome =
    std::variant<Type47ImpactNotApplicable, Type47ImpactReaction, Type47ImpactReactionBlock>;

// `direction`: the push, three signed 16-bit words (x, y, z).
Type47ImpactReactionOutcome apply_type47_impact_reaction_after_c690(entity::EntityManager& store,
                                                                    world_fx::WorldFx& fx, std::uint32_t gunner_id,
                                                                    std::int32_t scale,
                                                                    const std::array<std::int16_t, 3>& direction);

// ---------------------------------------------------------------------------
// Checked damage

// The hit's damage as its caller hands it on.
struct Type47DamageRecord {
  damage::DamagePacket packet{};
  std::uint32_t source_type = 0;  // 46: the player craft
  std::uint32_t hit_stamp = 0;
  // Set when the hitting particle's kind carries the hit-callback routine
  // itself: no accepted-hit sound, no follow-up.
  bool particle_callback = false;
};

enum class Type47CheckedDamageBlockReason : std::uint8_t {
  UnauthenticatedSpawn = 0,
  UnexpectedModelSlots = 1,
  UnexpectedActiveModel = 2,
  DamageModifierUnresolved = 3,
  DamageModifierPresent = 4,
  CheckedDamageEligibilityUnresolved = 5,
  RemoteOwned = 6,
  DamageProfileUnresolved = 7,
  HealthUnresolved = 8,
  PreHealthBufferUnresolved = 9,
  DyingStateUnresolved = 10,
  GenericHitSoundUnresolved = 11,
  AcceptedHitSoundUnresolved = 12,
  FilteredZeroFeedback = 13,
  MissingTypeMetadata = 14,
  StandardDeath = 15,
  CapabilityFollowUpStateUnresolved = 16,
};
std::string_view debug_name(Type47CheckedDamageBlockReason reason);

// The presentation of an accepted hit: the accepted-hit sound's tag
// (0 none, 1 a sound, 2 none asked for), its sound and the hit's stamp.
struct Type47HitPresentation {
  std::uint16_t sound_tag = 2;
  std::uint16_t sound_id = 0;
  std::uint32_t hit_stamp = 0;
  friend constexpr bool operator==(const Type47HitPresentation&, const Type47HitPresentation&) = default;
};

// The follow-up an accepted hit on a gunner with capability bit 3 asks for:
// which of its model slots shows, and where.
struct Type47CapabilityFollowUp {
  std::uint64_t entity_id = 0;
  std::uint64_t state_slot = 0;  // 0 to 3
  std::uint32_t remote = 0;      // the state word's bit 31
  std::uint16_t model = 0;
  std::uint32_t xy = 0;
  std::uint16_t z = 0;  // the gunner's z − 182, wrapping
  std::uint16_t scale = 2048;
  std::uint8_t particle_class = 5;
  friend constexpr bool operator==(const Type47CapabilityFollowUp&, const Type47CapabilityFollowUp&) = default;
};

// What the standard death published, as the caller registers it.
struct Type47DeathPublication {
  std::uint32_t entity_id = 0;
  std::uint64_t primary_task = 0;  // the new Primary task of the dying gunner
  std::int32_t dying_speed = 0;
  friend constexpr bool operator==(const Type47DeathPublication&, const Type47DeathPublication&) = default;
};

// The gunner's standard death, which the lethal step publishes through.
class Type47StandardDeath {
 public:
  virtual ~Type47StandardDeath() = default;
  // The death's refusal names what it found.
  virtual std::variant<Type47DeathPublication, std::string> publish(
      entity::EntityManager& store, std::uint32_t gunner_id,
      const entity_collision_state::EntityTypeRuntimeMetadata& metadata, world_fx::WorldFx& fx) = 0;
};

namespace checked {
struct NotApplicable {
  friend constexpr bool operator==(NotApplicable, NotApplicable) = default;
};
struct Ineligible {
  friend constexpr bool operator==(Ineligible, Ineligible) = default;
};
struct FilteredZero {
  std::uint32_t entity_id = 0;
  friend constexpr bool operator==(FilteredZero, FilteredZero) = default;
};
struct Survived {
  std::uint32_t entity_id = 0;
  std::int32_t health_after_raw = 0;
  std::int32_t accepted_damage_raw = 0;
  Type47HitPresentation presentation{};
  std::optional<Type47CapabilityFollowUp> capability_follow_up;
  friend constexpr bool operator==(const Survived&, const Survived&) = default;
};
struct AlreadyDying {
  std::uint32_t entity_id = 0;
  std::int32_t health_raw = 0;
  std::int32_t accepted_damage_raw = 0;
  std::int32_t pre_health_buffer_after_raw = 0;
  Type47HitPresentation presentation{};
  std::optional<Type47CapabilityFollowUp> capability_follow_up;
  friend constexpr bool operator==(const AlreadyDying&, const AlreadyDying&) = default;
};
struct Lethal {
  Type47DeathPublication standard_death{};
  Type47HitPresentation presentation{};
  std::optional<Type47CapabilityFollowUp> capability_follow_up;
  friend constexpr bool operator==(const Lethal&, const Lethal&) = default;
};
struct Blocked {
  std::uint32_t entity_id = 0;
  Type47CheckedDamageBlockReason reason = Type47CheckedDamageBlockReason::UnauthenticatedSpawn;
  std::uint64_t value = 0;  // the spawn index, the modifier's routine, the active model
  std::string death;        // StandardDeath: the death's refusal
  friend bool operator==(const Blocked&, const Blocked&) = default;
};
}  // namespace checked

using Type47CheckedDamageOutcome =
    std::variant<checked::NotApplicable, checked::Ineligible, checked::FilteredZero, checked::Survived,
                 checked::AlreadyDying, checked::Lethal, checked::Blocked>;
std::string debug_text(const Type47CheckedDamageOutcome& outcome);

Type47CheckedDamageOutcome apply_type47_checked_damage_after_c690(entity::EntityManager& store,
                                                                  world_fx::WorldFx& fx, std::uint32_t gunner_id,
                                                                  const Type47DamageRecord& hit,
                                                                  Type47StandardDeath& death);

// The damage a hit leaves for the health after the pre-health buffer took
// its part, and the buffer after it.
struct Type47BufferedDamage {
  std::int32_t left = 0;
  std::int32_t buffer_after = 0;
  friend constexpr bool operator==(Type47BufferedDamage, Type47BufferedDamage) = default;
};
Type47BufferedDamage type47_buffered_damage(std::int32_t damage, std::int32_t buffer);

}  // namespace qel_game::ordinary_type47
