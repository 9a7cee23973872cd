#pragma once

// What a job is and whether one lies near an actor. A job is a living entity
// with room for one more: its capacity record is present and its count is
// below its limit. Workers and people ask before they choose to go to work;
// the Go To Job set-up plan screens its candidates the same way.

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "qel_game/actors/entity.hpp"

namespace qel_game::entity {
class EntityManager;
}  // namespace qel_game::entity

namespace qel_game::job_nearby {

using entity_collision_state::RetailStateWord;

// Raw positions: world units × 256, rounded half away from zero, wrapped to
// 16 bits; x, y, z.
using RawJobPosition = std::array<std::uint16_t, 3>;

// Capacity tags.
inline constexpr std::uint32_t CAPACITY_NONE = 0;
inline constexpr std::uint32_t CAPACITY_PRESENT = 1;
inline constexpr std::uint32_t CAPACITY_UNRESOLVED = 2;

// Capability bits: an owner that looks for jobs with room, an owner that
// also takes any entity that offers work, and the entity that offers it.
inline constexpr std::uint32_t SEEKS_JOBS_WITH_ROOM = 0x400;
inline constexpr std::uint32_t TAKES_OFFERED_WORK = 0x800;
inline constexpr std::uint32_t OFFERS_WORK = 0x20;
inline constexpr std::uint32_t DYING_BIT = 0x4000;

// One nearby entity as the job scan reads it.
struct JobNearbyCandidate {
  std::uint32_t capacity_tag = CAPACITY_NONE;
  std::int32_t count = 0;
  std::int32_t limit = 0;
  std::uint32_t id = 0;
  RetailStateWord state{};
  RawJobPosition position_raw{};
  friend constexpr bool operator==(const JobNearbyCandidate&, const JobNearbyCandidate&) = default;
};

struct JobNearbyQuery {
  std::span<const JobNearbyCandidate> candidates;
  std::uint32_t owner_capability_tag = 0;  // bit 0: unresolved
  std::uint32_t owner_capability_bits = 0;
  std::uint32_t owner_id = 0;
  RawJobPosition owner_position_raw{};
  std::int32_t box_radius = 0;  // raw units; 0: no box
};

enum class JobNearbyErrorKind : std::uint8_t { CandidateStateUnresolved, CandidateCapacityUnresolved, OwnerCapabilityUnresolved };
struct JobNearbyError {
  JobNearbyErrorKind kind = JobNearbyErrorKind::CandidateStateUnresolved;
  std::uint32_t id = 0;  // the candidate's, for the first two
  friend constexpr bool operator==(const JobNearbyError&, const JobNearbyError&) = default;
};

// What screening makes of one candidate before its job words are read.
enum class JobScreening : std::uint8_t { PassedOver, Considered, StateUnresolved };

// Screens one candidate: the owner itself, an entity without state (known
// all clear) and a dying one are passed over, as is one outside the box; a
// state the scan cannot read stops it.
JobScreening screen_job_candidate(std::uint32_t owner_id, const RawJobPosition& owner, std::int32_t box_radius,
                                  std::uint32_t id, const RetailStateWord& state, const RawJobPosition& position);

// Whether `position` lies in the box of `box_radius` around `owner`:
// strictly closer on every axis, across the wrap; every place with no box
// (0), none with a negative radius.
bool inside_job_box(const RawJobPosition& owner, std::int32_t box_radius, const RawJobPosition& position);

// The store positions, in store order, that a screening of the box of
// `box_radius` around `owner` has to read: every entity inside the box, and
// every one the store lists as one that may stop a search wherever it stands
// (among them every entity whose state word is not wholly known, at which the
// screening may stop). Every other entity's state word is wholly known, and
// outside the box the screening can only pass it over: a list of the
// candidates at these positions screens to the same answer as the list of
// every entity. The store's lanes hold one word per entity.
void job_screening_positions(const entity::EntityManager& store, const RawJobPosition& owner, std::int32_t box_radius,
                             std::vector<std::uint32_t>& into);

// The candidate has room: its capacity record is present and not full.
constexpr bool has_room(std::uint32_t capacity_tag, std::int32_t count, std::int32_t limit) {
  return (capacity_tag & 1u) != 0 && count < limit;
}

// Is there a job with room in the owner's box? No nearest job is chosen.
std::expected<bool, JobNearbyError> evaluate_job_nearby(const JobNearbyQuery& query);

}  // namespace qel_game::job_nearby
