#include "qel_game/families/ordinary_type9/job_nearby.hpp"

namespace qel_game::job_nearby {

namespace {

// The magnitude of a 16-bit wrapped difference, as an unsigned 16-bit number
// (−32768 counts as 32768).
std::int32_t axis_magnitude(std::uint16_t owner, std::uint16_t candidate) {
  const auto difference = static_cast<std::int16_t>(static_cast<std::uint16_t>(owner - candidate));
  const std::int32_t wide = difference;
  return wide < 0 ? -wide : wide;
}

}  // namespace

JobScreening screen_job_candidate(std::uint32_t owner_id, const RawJobPosition& owner, std::int32_t box_radius,
                                  std::uint32_t id, const RetailStateWord& state, const RawJobPosition& position) {
  if (id == owner_id) return JobScreening::PassedOver;
  if (state.value == 0) {
    return state.known_mask == 0xFFFF'FFFFu ? JobScreening::PassedOver : JobScreening::StateUnresolved;
  }
  if ((state.known_mask & DYING_BIT) == 0) return JobScreening::StateUnresolved;
  if ((state.value & DYING_BIT) != 0) return JobScreening::PassedOver;
  if (box_radius != 0) {
    // A negative radius leaves every candidate outside.
    for (std::size_t axis = 0; axis < 3; ++axis) {
      if (axis_magnitude(owner[axis], position[axis]) >= box_radius) return JobScreening::PassedOver;
    }
  }
  return JobScreening::Considered;
}

std::expected<bool, JobNearbyError> evaluate_job_nearby(const JobNearbyQuery& query) {
  for (const JobNearbyCandidate& c : query.candidates) {
    switch (screen_job_candidate(query.owner_id, query.owner_position_raw, query.box_radius, c.id, c.state,
                                 c.position_raw)) {
      case JobScreening::PassedOver: continue;
      case JobScreening::StateUnresolved:
        return std::unexpected(JobNearbyError{JobNearbyErrorKind::CandidateStateUnresolved, c.id});
      case JobScreening::Considered: break;
    }
    if (c.capacity_tag == CAPACITY_UNRESOLVED) {
      return std::unexpected(JobNearbyError{JobNearbyErrorKind::CandidateCapacityUnresolved, c.id});
    }
    if (!has_room(c.capacity_tag, c.count, c.limit)) continue;
    if ((query.owner_capability_tag & 1u) != 0) {
      return std::unexpected(JobNearbyError{JobNearbyErrorKind::OwnerCapabilityUnresolved, 0});
    }
    if ((query.owner_capability_bits & SEEKS_JOBS_WITH_ROOM) != 0) return true;
  }
  return false;
}

}  // namespace qel_game::job_nearby
