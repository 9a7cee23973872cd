#pragma once

// The damage a first-world type-17 follower takes from walking into a static
// object: the impact energy of the push it got, filtered through its damage
// profile, taken from its pre-health buffer and then its health with its
// generic-hit sound; a lethal one ends in the type's standard death. Every
// check that could refuse a lethal collision is made before the first write,
// so a refused collision leaves the actor as it was instead of alive at no
// health.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/common/checked_damage_machine.hpp"
#include "qel_game/families/common/live_actor_checked_damage.hpp"
#include "qel_game/families/intro2_type17/actor_standard_death_live.hpp"

namespace qel_game::world_fx {
struct WorldFx;
}

namespace qel_game::type17_collision_damage {

// The impact of a push that changed the raw velocity from `before` to
// `after`: energy = ((dx² + dy² + dz²) >> 7) × mass with 16-bit lane
// differences, damage = energy >> 10. Computed wide, saturated to 32 bits.
struct Type17ImpactDamage {
  std::uint32_t energy = 0;
  std::int32_t damage = 0;
  friend constexpr bool operator==(const Type17ImpactDamage&, const Type17ImpactDamage&) = default;
};
Type17ImpactDamage type17_impact_damage(const hover::RawVelocity& before, const hover::RawVelocity& after,
                                        std::uint16_t mass);

// The delivery of a collision of `damage` on the actor `target_id`:
// channels (1, 0), amounts (damage, 0), source type 17.
checked_damage::DamageDeliveryRecord type17_collision_delivery(std::int32_t damage, std::uint32_t target_id);

// The steps of the checked damage, of which a collision reaches all but the
// player's feedback.
using Type17CollisionDamagePhase = live_actor_checked_damage::LiveActorDamagePhase;

struct Type17CollisionDamageBlock {
  enum class Kind : std::uint8_t {
    UnexpectedDelivery,
    UnauthenticatedEntity,
    MetadataMismatch,
    RuntimeUnresolved,
    RuntimeMismatch,
    UnsupportedCallback,
    RemoteOwned,
    Death,
  };
  Kind kind = Kind::UnexpectedDelivery;
  std::string_view name{};    // MetadataMismatch, RuntimeUnresolved, RuntimeMismatch
  std::uint32_t address = 0;  // UnsupportedCallback
  actor_standard_death_live::Type17CommonDyingPublicationError death{};  // Death
  friend bool operator==(const Type17CollisionDamageBlock&, const Type17CollisionDamageBlock&) = default;
};

struct Type17CollisionDamageError {
  Type17CollisionDamageBlock block{};
  Type17CollisionDamagePhase phase = Type17CollisionDamagePhase::Admission;
  bool committed_prefix = false;  // the buffer, the hit sound or the health was written
  friend bool operator==(const Type17CollisionDamageError&, const Type17CollisionDamageError&) = default;
};
// `RuntimeMismatch("death attachment") in Death`, `RemoteOwned in RemoteOwner`.
std::string debug_text(const Type17CollisionDamageError& error);

struct Type17CollisionDamageResult {
  std::optional<actor_standard_death_live::Type17StandardDeathPublished> death;
  std::int32_t filtered_damage = 0;
  std::int32_t health_damage = 0;  // the part the buffer did not take
  friend bool operator==(const Type17CollisionDamageResult&, const Type17CollisionDamageResult&) = default;
};

// The collision `delivery` on its target, with type 17's record `metadata`.
// A target that is gone takes nothing.
std::expected<Type17CollisionDamageResult, Type17CollisionDamageError> apply_type17_collision_damage(
    entity::EntityManager& manager, const entity::EntityTypeRuntimeMetadata& metadata, world_fx::WorldFx& fx,
    const checked_damage::DamageDeliveryRecord& delivery);

}  // namespace qel_game::type17_collision_damage
