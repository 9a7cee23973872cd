#pragma once

// The first behaviour of one of the four type-17 beacon followers of a new
// game's first level (level records 17 to 20): the level's spawn
// construction chose it; this checks the actor is the one it was written
// for, publishes the chosen behaviour's acquiring tasks and gives the actor
// its birth seed.

#include <cstdint>
#include <expected>
#include <string>
#include <variant>

#include "qel_formats/world_random.hpp"
#include "qel_game/actors/entity.hpp"
#include "qel_game/actors/entity_behavior.hpp"
#include "qel_game/families/intro2_type17/type17_follow_beacons_live.hpp"
#include "qel_game/families/intro2_type17/type17_impact_reselection.hpp"

namespace qel_game::type17_initial_behavior_live {

// The row a follower built with nobody near takes: the type's fourth,
// always eligible, Follow Beacons.
inline constexpr std::size_t FRESH_FOLLOW_BEACONS_ROW = 3;
inline constexpr std::uint32_t FRESH_FOLLOW_BEACONS_CLASS = 33;

// What the level's spawn construction chose: the behaviour (already the
// actor's selection) and whether it follows beacons.
struct FreshType17InitialBinding {
  entity_behavior::BehaviorSelection selection{};
  bool follow_beacons = false;
  friend constexpr bool operator==(const FreshType17InitialBinding&, const FreshType17InitialBinding&) = default;
};

// Why the fresh publication refused the actor; `actual` carries the value
// found (the spawn index, the type, the model slots first in the low bits,
// the active model, the state word in the low and its known mask in the high
// half, the drive's base, the record counts), `follow` the follow check's
// refusal. Nothing is written before it.
struct Type17FreshPublicationFailure {
  enum class Kind : std::uint8_t {
    EntityInactive,
    SpawnIndexAbsent,
    UnexpectedSpawnIndex,
    UnexpectedEntityType,
    UnexpectedModelSlots,
    UnexpectedActiveModel,
    UnexpectedStateWord,
    TasksPresent,
    AxisRetained,
    UnexpectedAxis,
    ComponentTopologyUnresolved,
    UnexpectedComponentTopology,
    MissingInitializer,
    UnexpectedMetadataAxis,
    SubADescriptorUnresolved,
    SubADescriptorAbsent,
    UnexpectedSubATargetSpeedBase,
    SubARuntimeUnavailable,
    SubHDescriptorAbsent,
    SubHDescriptorUnresolved,
    UnexpectedSubHDescriptorRecordCount,
    SubHChainUnavailable,
    UnexpectedSubHChainRecordCount,
    ProgramMismatch,
    EmptySelection,
    FollowBeacons,
  };
  Kind kind = Kind::EntityInactive;
  std::uint64_t actual = 0;
  type17_follow_beacons_live::Type17FollowValidationError follow{};
  friend constexpr bool operator==(const Type17FreshPublicationFailure&,
                                   const Type17FreshPublicationFailure&) = default;
};

// `UnexpectedSpawnIndex { actual: 21 }`, `FollowBeacons { ... }`.
std::string debug_text(const Type17FreshPublicationFailure& failure);

// The checks of the actor and its type before anything is published, in
// this order: live, a level record of 17 to 20, type 17, model 256 in its
// four slots and active, its constructed state word 0x7468805 all known, no
// task, its axis (not retained, 2560, 3), the type's topology, behaviour
// rows, axis, drive of base 250, the actor's drive available, the type's
// eight limb nodes and the actor's chain of eight.
std::expected<void, Type17FreshPublicationFailure> validate_common_publication_surface(
    const entity::Entity& actor, const entity_collision_state::EntityTypeRuntimeMetadata& metadata);

struct Type17FreshPublication {
  std::variant<type17_follow_beacons_live::Type17FollowAcquiringPublication,
               type17_impact_reselection::Type17SharedAcquiringConstructors>
      published;
  FreshType17InitialBinding binding{};
  std::uint64_t spawn_index = 0;
  std::uint32_t entity_id = 0;
  friend bool operator==(const Type17FreshPublication&, const Type17FreshPublication&) = default;
};

// The follower's first behaviour as `binding` chose it: Follow Beacons
// acquiring, or the shared acquiring pair; then its birth seed 49 to 52 by
// its level record.
std::expected<Type17FreshPublication, Type17FreshPublicationFailure> publish_fresh_type17_initial_behavior(
    entity::Entity& actor, const entity_collision_state::EntityTypeRuntimeMetadata& metadata,
    const FreshType17InitialBinding& binding, qel_formats::world_random::WorldRandom& random);

}  // namespace qel_game::type17_initial_behavior_live
