#pragma once

// One frame of a wandering actor's beacon acquisition: visit its acquisition
// task, score every beacon of the store in range, and when one wins turn the
// actor onto it (re-named behaviour context, the following task in place of
// the wander, a pursuit speed a third above the base).

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <utility>

#include "qel_formats/world_random.hpp"
#include "qel_game/actors/entity.hpp"

namespace qel_game::entity {
class EntityManager;
}

namespace qel_game::follow_beacons::live_acquisition {

using entity_collision_state::EntityTypeRuntimeMetadata;

enum class FollowBeaconAcquisitionErrorKind : std::uint8_t {
  CandidateStateUnresolved = 0,
  CandidateCapabilityUnresolved = 1,
  CandidateScoreUnresolved = 2,
  RecentRelationUnresolved = 3,
  AcquisitionActorMissing = 4,
  AcquisitionNotScheduled = 5,
  AcquisitionRuntimeUnavailable = 6,
  InitializerFallbackPublished = 8,
};

struct FollowBeaconAcquisitionError {
  FollowBeaconAcquisitionErrorKind kind = FollowBeaconAcquisitionErrorKind::AcquisitionActorMissing;
  std::uint32_t id = 0;      // the candidate, for kinds 0 to 3
  std::uint8_t check = 0;    // InitializerFallbackPublished: which check failed
  std::uint8_t detail = 0;
  constexpr std::uint32_t code() const { return static_cast<std::uint32_t>(kind); }
  friend constexpr bool operator==(const FollowBeaconAcquisitionError&, const FollowBeaconAcquisitionError&) = default;
};

// Success: no beacon won (none), or the beacon now followed.
struct FollowBeaconAcquisitionSuccess {
  std::optional<std::uint32_t> published_beacon;
  friend constexpr bool operator==(const FollowBeaconAcquisitionSuccess&, const FollowBeaconAcquisitionSuccess&) = default;
};

using FollowBeaconAcquisitionOutcome = std::expected<FollowBeaconAcquisitionSuccess, FollowBeaconAcquisitionError>;

// The beacon walk over every entity in store order, whatever its live flag:
// the best score met and the beacon holding it (none while no score above 0
// was met, even after tie draws), or the candidate whose record stopped it.
// Ties draw once each and take the later beacon on bit 16.
struct FollowBeaconPick {
  std::int32_t score = 0;
  std::optional<std::uint32_t> id;
  friend constexpr bool operator==(const FollowBeaconPick&, const FollowBeaconPick&) = default;
};
// The common end of turning a beacon follower onto `beacon`, once its
// following context is stored and its drive and limb chain are there:
// Secondary and Tertiary retired, then either the type cannot follow (the
// initializer-failure fallback published, and the failed (check, detail)
// returned) or, with one draw, a third above the walking speed and the
// following task from where the actor stands in Primary.
std::optional<std::pair<std::uint8_t, std::uint8_t>> install_following(
    entity::Entity& actor, const EntityTypeRuntimeMetadata& metadata,
    const entity_behavior::BehaviorContextRuntime& following, std::uint32_t beacon,
    qel_formats::world_random::WorldRandom& random);

// Over the store the walk reads only the entities of its beacon walk list,
// with the same result.
std::expected<FollowBeaconPick, FollowBeaconAcquisitionError> pick_follow_beacon(
    entity::EntityManager& store, const entity::Entity& actor, std::uint32_t route_range,
    qel_formats::world_random::WorldRandom& random);

// One acquisition frame of `actor_id`, whose type's metadata is `metadata`.
// Allocates nothing. Over the store, the walk reads only the entities of its
// beacon walk list (the result is the same as over the bare table).
FollowBeaconAcquisitionOutcome tick_follow_beacons_live_acquisition(std::span<entity::Entity> entities,
                                                                    const EntityTypeRuntimeMetadata& metadata,
                                                                    std::uint32_t actor_id,
                                                                    qel_formats::world_random::WorldRandom& random);
FollowBeaconAcquisitionOutcome tick_follow_beacons_live_acquisition(entity::EntityManager& store,
                                                                    const EntityTypeRuntimeMetadata& metadata,
                                                                    std::uint32_t actor_id,
                                                                    qel_formats::world_random::WorldRandom& random);

// The scoring body alone, for the callers that visit their own task (the
// type-26 following step): scores the beacons within `route_range` of the
// actor and, when one wins, publishes the following task.
FollowBeaconAcquisitionOutcome score_and_publish_follow_beacon(std::span<entity::Entity> entities,
                                                               const EntityTypeRuntimeMetadata& metadata,
                                                               std::uint32_t actor_id, std::uint32_t route_range,
                                                               qel_formats::world_random::WorldRandom& random);
FollowBeaconAcquisitionOutcome score_and_publish_follow_beacon(entity::EntityManager& store,
                                                               const EntityTypeRuntimeMetadata& metadata,
                                                               std::uint32_t actor_id, std::uint32_t route_range,
                                                               qel_formats::world_random::WorldRandom& random);

}  // namespace qel_game::follow_beacons::live_acquisition
