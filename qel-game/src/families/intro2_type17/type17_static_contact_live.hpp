#pragma once

// The static contact of a first-world type-17 follower, run by its
// following owner after the frame's walk: the object pushes the follower
// back and turns its following away, the change of velocity damages the
// object, and the follower takes the collision damage, which ends a lethal
// collision in the type's standard death.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/common/native_ground_actor/contact/contact.hpp"
#include "qel_game/families/intro2_type17/type17_collision_damage.hpp"
#include "qel_game/families/intro2_type17/type17_follow_beacons_live.hpp"
#include "qel_game/scheduler/owners/type17_follow_beacons_owner.hpp"

namespace qel_game::type17_static_contact_live {

// What the contact reads and writes besides the store: the level's cache
// (its objects, and a burnt object's new frame), the static damage's queue,
// the world effects and the pass's time.
struct Type17FollowContactWorld {
  resource_cache::ResourceCache& cache;
  static_damage::StaticDamageScheduler& static_damage;
  world_fx::WorldFx& fx;
  std::uint32_t presentation_time = 0;
};

// Why the contact stopped. `TargetMissing`: the follower is gone.
// `NotFirstWorldFollower`: `name` says which of the world flag, the authored
// spawn index and the model slots refused it. `Following`: the owner's
// check (`validation`). `Runtime`: `name` names the field or check.
// `MissingGlobalModel`: `model` has no resource. `Contact`: the scan, the
// object's lookup or its kind (`contact`). `CollisionDamage`: the
// follower's own damage (`damage`).
struct Type17FollowStaticContactBlock {
  enum class Kind : std::uint8_t {
    TargetMissing,
    NotFirstWorldFollower,
    Following,
    Runtime,
    MissingGlobalModel,
    Contact,
    CollisionDamage,
  };
  Kind kind = Kind::Runtime;
  std::string_view name{};
  std::uint16_t model = 0;
  std::optional<type17_follow_beacons_live::Type17FollowValidationError> validation{};
  std::optional<native_ground_actor::contact::NativeGroundContactBlock> contact{};
  std::optional<type17_collision_damage::Type17CollisionDamageError> damage{};
};

// `Applied`: the contact record and, when the impact did damage, the
// collision damage's result. `Blocked`: `reason`; whatever the contact
// changed before it (the steered following, the velocity, the object's
// damage, the buffer or health the collision damage wrote) stays.
struct Type17FollowStaticContactOutcome {
  enum class Kind : std::uint8_t { Ineligible, Miss, Applied, Blocked };
  Kind kind = Kind::Ineligible;
  std::optional<native_ground_actor::contact::NativeGroundContactApplied> applied{};
  std::optional<type17_collision_damage::Type17CollisionDamageResult> damage{};
  std::optional<Type17FollowStaticContactBlock> reason{};
  // The standard death the collision published, if any.
  const actor_standard_death_live::Type17StandardDeathPublished* death() const {
    return damage && damage->death ? &*damage->death : nullptr;
  }
};

// The follower of `owner` against the objects of the current level, with
// type 17's record `metadata`.
Type17FollowStaticContactOutcome resolve_type17_follow_static_contact(
    entity::EntityManager& manager, const Type17FollowBeaconsFollowingOwner& owner,
    const entity::EntityTypeRuntimeMetadata& metadata, const Type17FollowContactWorld& world);

// `Miss`, `Applied`, or the block as `Runtime("Following task")`,
// `CollisionDamage(RuntimeMismatch("death attachment") in Death)`.
std::string debug_text(const Type17FollowStaticContactOutcome& outcome);

}  // namespace qel_game::type17_static_contact_live
