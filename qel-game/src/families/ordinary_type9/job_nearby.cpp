#include "qel_game/families/ordinary_type9/job_nearby.hpp"

#include "qel_core/fatal.hpp"
#include "qel_game/actors/capability_search_index.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/common/search_grid.hpp"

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

namespace {

RawJobPosition job_lanes(std::uint64_t raw) {
  return {static_cast<std::uint16_t>(raw), static_cast<std::uint16_t>(raw >> 16),
          static_cast<std::uint16_t>(raw >> 32)};
}

void screening_positions_of_every_entity(std::span<const std::uint64_t> raw_positions,
                                         std::span<const std::uint32_t> stoppers, const RawJobPosition& owner,
                                         std::int32_t box_radius, std::vector<std::uint32_t>& into) {
  std::size_t next = 0;  // the next of the stoppers, which rise
  for (std::size_t i = 0; i < raw_positions.size(); ++i) {
    const bool stopper = next < stoppers.size() && stoppers[next] == i;
    if (stopper) ++next;
    if (stopper || inside_job_box(owner, box_radius, job_lanes(raw_positions[i]))) {
      into.push_back(static_cast<std::uint32_t>(i));
    }
  }
}

// Through the pass's grid of the store: the entities about the owner that
// stand in the box, and the stoppers wherever they stand, in store order.
// False when there is no such grid or the box takes in too much of the land.
bool screening_positions_through_grid(const entity::EntityManager& store, const RawJobPosition& owner,
                                      std::int32_t box_radius, std::vector<std::uint32_t>& into) {
  if (box_radius <= 0) return false;
  search_grid::SearchGrid* grid = search_grid::bound_grid(store);
  if (grid == nullptr) return false;
  const std::span<const std::uint64_t> raw_positions = store.raw_positions();
  // A lane is within the box when its distance lies below the radius.
  const std::vector<std::uint32_t>* near = grid->near(owner[0], owner[2], static_cast<std::uint32_t>(box_radius - 1));
  if (near == nullptr) return false;
  search_grid::visit_in_store_order(
      *grid, raw_positions.size(), *near,
      [&](std::uint32_t at) { return inside_job_box(owner, box_radius, job_lanes(raw_positions[at])); },
      store.capability_search_stoppers(),
      [&](std::uint32_t at) {
        into.push_back(at);
        return false;
      });
  return true;
}

}  // namespace

void job_screening_positions(const entity::EntityManager& store, const RawJobPosition& owner, std::int32_t box_radius,
                             std::vector<std::uint32_t>& into) {
  const std::span<const std::uint64_t> raw_positions = store.raw_positions();
  if (raw_positions.size() != store.capability_search_words().size()) {
    qel_core::fatal_stop("the store's lanes are of one length");
  }
  into.clear();
  if (screening_positions_through_grid(store, owner, box_radius, into)) {
#ifndef NDEBUG
    // Checked builds hold the positions through the grid to those of a walk over every entity.
    std::vector<std::uint32_t> every;
    screening_positions_of_every_entity(raw_positions, store.capability_search_stoppers(), owner, box_radius, every);
    if (every != into) qel_core::fatal_stop("the search grid disagrees with the store");
#endif
    return;
  }
  screening_positions_of_every_entity(raw_positions, store.capability_search_stoppers(), owner, box_radius, into);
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
