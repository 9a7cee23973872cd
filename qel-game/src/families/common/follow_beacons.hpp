#pragma once

// Follow Beacons: a ground actor wanders (shared retarget in the Primary
// slot) while its acquisition task (Secondary) scores the beacons in range;
// when one wins, the wander is replaced by the following task, which walks
// the actor toward the beacon until the walk stops producing propulsion, the
// beacon goes, leaves the actor's range, or 9000 ms have passed.
//
// This file holds the setup of the acquiring pair, the transition vocabulary,
// the type-17 following callback and the static-contact planners; the live
// acquisition and the live primary tick are in `follow_beacons/`.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <variant>

#include "qel_formats/world_random.hpp"
#include "qel_game/actors/beacon_walk_index.hpp"
#include "qel_game/actors/entity.hpp"
#include "qel_game/families/common/task_callback.hpp"

namespace qel_game::follow_beacons {

using actor_task_dispatcher::ActorTasks;
using actor_task_owner::ActorTaskId;
using actor_task_owner::ActorTaskSlot;
using entity_collision_state::EntityTypeRuntimeMetadata;
using task_callback::ActorTaskLifetimeStatus;
using wander_near_location::RawPositionWords;

// The styles that run the two halves.
inline constexpr std::uint32_t FOLLOW_BEACONS_ACQUIRING_STYLE = 0x4C7B28;
inline constexpr std::uint32_t FOLLOW_BEACONS_FOLLOWING_STYLE = 0x4C7B70;
inline constexpr std::uint32_t FOLLOW_BEACONS_WANDER_LIFETIME_MS = 500;
inline constexpr std::uint32_t FOLLOW_BEACONS_LIFETIME_MS = 9000;  // due from 9001
inline constexpr std::uint32_t BEACON_CAPABILITY_BIT = entity::BEACON_CAPABILITY;
inline constexpr std::uint32_t BEACON_DYING_BIT = 0x4000;

// Why a following visit asks for a transition (the first release's result tags).
enum class FollowBeaconsFollowingTransitionReason : std::uint32_t {
  None = 0x4BE114,
  LifetimeExpired = 0x4BE117,
  MoverZero = 0x4BE118,
  InvalidTarget = 0x4BE120,
  ReachedZeroCallback = 0x4BE128,  // part of the vocabulary; nothing here produces it
  RouteRejected = 0x4BE130,
};

struct FollowBeaconsFollowingCallbackPrefix {
  ActorTaskLifetimeStatus lifetime_status = ActorTaskLifetimeStatus::WithinLifetime;
  friend constexpr bool operator==(const FollowBeaconsFollowingCallbackPrefix&,
                                   const FollowBeaconsFollowingCallbackPrefix&) = default;
};

struct FollowBeaconsFollowingTransitionRequest {
  ActorTaskSlot slot = ActorTaskSlot::Primary;
  ActorTaskId task_id = 0;
  FollowBeaconsFollowingTransitionReason reason = FollowBeaconsFollowingTransitionReason::None;
  FollowBeaconsFollowingCallbackPrefix committed_prefix{};
  friend constexpr bool operator==(const FollowBeaconsFollowingTransitionRequest&,
                                   const FollowBeaconsFollowingTransitionRequest&) = default;
};

FollowBeaconsFollowingTransitionRequest following_transition(ActorTaskId task_id,
                                                             FollowBeaconsFollowingTransitionReason reason,
                                                             ActorTaskLifetimeStatus status);

// Setup of the acquiring pair.

struct FollowBeaconsSetupFacts {
  RawPositionWords position_raw{};
  const EntityTypeRuntimeMetadata& metadata;
  entity::SubAPropulsionRuntime* sub_a_runtime = nullptr;
  sub_h_external_frame::SubHRuntimeState* sub_h_chain = nullptr;
};

// Codes: 0 topology unresolved, 1 topology without Sub-A or with Sub-F or
// Sub-G, 2 Sub-A descriptor unresolved, 3 absent, 5 required descriptor
// reference absent. `published`: the Secondary task was already installed
// (nothing is rolled back).
struct FollowBeaconsSetupFailure {
  bool published = false;
  std::uint8_t code = 0;
  friend constexpr bool operator==(const FollowBeaconsSetupFailure&, const FollowBeaconsSetupFailure&) = default;
};

// Retires the Tertiary task, then (checks, draw) the acquisition into
// Secondary and (checks, draw) a 500 ms shared retarget wander into Primary.
// Draws twice; the second speed stands.
std::expected<void, FollowBeaconsSetupFailure> apply_follow_beacons_acquiring_task_setup(
    ActorTasks& owner, const FollowBeaconsSetupFacts& facts, qel_formats::world_random::WorldRandom& random);

// The type-17 following callback. The owner has begun the visit and
// classified the beacon: 0 valid, 1 missing, 2 not live or a fully known zero
// state, 3 dying, 4 a state word without a known dying bit.

enum class FollowBeaconStatus : std::uint8_t { Valid = 0, Missing = 1, NotLive = 2, Dying = 3, StateUnresolved = 4 };

// The frame's motion as the mover step committed it.
struct FollowBeaconsMotion {
  bool propulsion_applied = false;
  friend constexpr bool operator==(const FollowBeaconsMotion&, const FollowBeaconsMotion&) = default;
};

// The callback's own errors by the first release's numbers (4 with detail 1
// or 2, 6, 7, 8), and 9 for a mover frame that did not start or was failed
// by a component it serves.
struct FollowBeaconsCallbackError {
  std::uint8_t code = 0;
  std::uint8_t detail = 0;
  friend constexpr bool operator==(const FollowBeaconsCallbackError&, const FollowBeaconsCallbackError&) = default;
};

// What the type-17 callback decided: no request, a transition, or the
// beacon's state handed back to the owner as unresolved.
struct FollowBeaconsCallbackDecision {
  std::optional<FollowBeaconsFollowingTransitionReason> reason;
  bool beacon_state_unresolved = false;
  friend constexpr bool operator==(const FollowBeaconsCallbackDecision&, const FollowBeaconsCallbackDecision&) = default;
};

struct FollowBeaconsCallbackInput {
  FollowBeaconStatus status = FollowBeaconStatus::Valid;
  bool beacon_position_present = false;
  std::uint64_t actor_position_raw = 0;
  std::uint64_t beacon_position_raw = 0;
  std::uint32_t route_range = 0;
};

// The checks of the type-17 mover metadata (exactly Sub-A, B, C, D, H and J;
// the drive runtime; the canonical steering), in the callback's order.
std::optional<FollowBeaconsCallbackError> check_type17_following_mover(const entity::Entity& actor,
                                                                       const EntityTypeRuntimeMetadata& metadata);

// The classification after the frame.
FollowBeaconsCallbackDecision classify_follow_beacons_following(const FollowBeaconsCallbackInput& input,
                                                                const FollowBeaconsMotion& motion);

// Checks, runs `mover()` (one common-mover frame toward the beacon, returning
// the committed motion or the frame's error) and classifies.
template <class Mover>
std::expected<FollowBeaconsCallbackDecision, FollowBeaconsCallbackError> evaluate_follow_beacons_following_callback(
    const entity::Entity& actor, const EntityTypeRuntimeMetadata& metadata, const FollowBeaconsCallbackInput& input,
    Mover&& mover) {
  if (auto failed = check_type17_following_mover(actor, metadata)) return std::unexpected(*failed);
  std::expected<FollowBeaconsMotion, FollowBeaconsCallbackError> motion = mover();
  if (!motion) return std::unexpected(motion.error());
  return classify_follow_beacons_following(input, *motion);
}

// Static contacts of a following or wandering actor.

struct StaticContactRecord {
  std::uint8_t kind = 0;  // 3: the caller's failure value, passed through
  std::uint32_t flags = 0;  // bit 0 reflect; bits 0x100 and 0x10000 govern the side choices
  std::array<std::int32_t, 3> head{};  // the contact head's words
  std::int32_t contact_value = 0;
  std::int32_t distance = 0;
  std::uint16_t heading = 0;
  RawPositionWords reference{};  // the point the new route point is drawn around
  friend constexpr bool operator==(const StaticContactRecord&, const StaticContactRecord&) = default;
};

inline constexpr std::uint8_t STATIC_CONTACT_FAILED_KIND = 3;
inline constexpr std::uint8_t STATIC_CONTACT_REFLECT_KIND = 2;
inline constexpr std::uint8_t STATIC_CONTACT_NO_SIDE = 2;

struct StaticContactResponsePlan {
  StaticContactRecord contact{};
  std::uint8_t response_kind = 0;
  std::optional<std::array<std::int32_t, 3>> response_words;  // none for a reflection
  std::uint16_t heading = 0;
  std::int32_t distance = 0;
  std::int32_t signed_contact_value = 0;
  std::array<std::uint8_t, 2> side_choices{STATIC_CONTACT_NO_SIDE, STATIC_CONTACT_NO_SIDE};
  RawPositionWords route_point{};
  friend constexpr bool operator==(const StaticContactResponsePlan&, const StaticContactResponsePlan&) = default;
};

StaticContactResponsePlan plan_follow_beacons_static_contact(const StaticContactRecord& contact,
                                                             qel_formats::world_random::WorldRandom& random);
StaticContactResponsePlan plan_wander_private_static_contact(const StaticContactRecord& contact,
                                                             qel_formats::world_random::WorldRandom& random);

}  // namespace qel_game::follow_beacons
