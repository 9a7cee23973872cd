#pragma once

// One frame of a first-world type-17 beacon follower under its own scheduler
// family: an acquiring owner scores the beacons in range and hands its actor
// over to following the best; a following owner walks its actor one frame
// toward its beacon.

#include <cstdint>
#include <optional>
#include <string>

#include "qel_formats/terrain.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/intro2_type17/type17_static_contact_live.hpp"
#include "qel_game/scheduler/owners/type17_common_dying_owner.hpp"
#include "qel_game/scheduler/owners/type17_follow_beacons_owner.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::type17_follow_beacons_production {

// What the frame did. `Acquiring`: the scan ran (`handed_off`: its actor now
// follows `target_id`). `Following`: the walk ran toward `target_id`;
// `detail` names the visit ("Continue", "Tagged" when the following asked to
// end, or the mover's block); `long_follow` when the following's clock has
// passed 9000 ms. `Blocked`: the following task was not there to
// visit, or the follower's static contact was refused (`detail` says why),
// the owner kept. `Dropped`: the owner is gone; `reason` is true when
// its checks refused it (`detail` names the refusal), false when its actor
// left the store.
struct Type17FollowBeaconsTickOutcome {
  enum class Kind : std::uint8_t { Acquiring, Following, Blocked, Dropped };
  Kind kind = Kind::Dropped;
  std::uint32_t entity_id = 0;
  std::uint32_t target_id = 0;
  bool handed_off = false;
  bool long_follow = false;
  bool reason = false;
  std::string detail;
  friend bool operator==(const Type17FollowBeaconsTickOutcome&, const Type17FollowBeaconsTickOutcome&) = default;
};

struct Type17FollowBeaconsTick {
  std::optional<Type17FollowBeaconsOwner> successor;
  Type17FollowBeaconsTickOutcome outcome;
  // The follower died of its static contact: its dying owner takes over.
  std::optional<Type17CommonDyingOwner> dying{};
};

// The world a follower's frame works in.
struct Type17FollowWorld {
  world_fx::WorldFx& fx;
  const qel_formats::terrain::TerrainGrid* terrain = nullptr;
  std::uint32_t elapsed_micros = 0;
  // The level's objects a follower walks into (none: no static contact runs).
  const type17_static_contact_live::Type17FollowContactWorld* contact = nullptr;
};

Type17FollowBeaconsTick tick_type17_follow_beacons_scheduler_owner(const Type17FollowBeaconsOwner& owner,
                                                                    entity::EntityManager& store,
                                                                    const Type17FollowWorld& world);

std::string debug_text(const Type17FollowBeaconsTickOutcome& outcome);

}  // namespace qel_game::type17_follow_beacons_production
