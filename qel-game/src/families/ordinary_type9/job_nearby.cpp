#include "qel_game/families/ordinary_type9/job_nearby.hpp"

#include "qel_core/fatal.hpp"
#include "qel_game/actors/capability_search_index.hpp"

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
  return inside_job_box(owner, box_radius, position) ? JobScreening::Considered : JobScreening::PassedOver;
}

bool inside_job_box(const RawJobPosition& owner, std::int32_t box_radius, const RawJobPosition& position) {
  if (box_radius == 0) return true;
  // A negative radius leaves every candidate outside.
  for (std::size_t axis = 0; axis < 3; ++axis) {
    if (axis_magnitude(owner[axis], position[axis]) >= box_radius) return false;
  }
  return true;
}

void job_screening_positions(std::span<const std::uint64_t> raw_positions, std::span<const std::uint32_t> search_words,
                             const RawJobPosition& owner, std::int32_t box_radius, std::vector<std::uint32_t>& into) {
  if (raw_positions.size() != search_words.size()) qel_core::fatal_stop("the store's lanes are of one length");
  into.clear();
  for (std::size_t i = 0; i < raw_positions.size(); ++i) {
    const std::uint64_t raw = raw_positions[i];
    const RawJobPosition at{static_cast<std::uint16_t>(raw), static_cast<std::uint16_t>(raw >> 16),
                            static_cast<std::uint16_t>(raw >> 32)};
    if (search_words[i] == entity::UNSETTLED_SEARCH_WORD || inside_job_box(owner, box_radius, at)) {
      into.push_back(static_cast<std::uint32_t>(i));
    }
  }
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
