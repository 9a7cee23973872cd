#pragma once

// The end of a worker's root: a weighted choice between wandering (class 6)
// and going to a job (class 54), where the job row counts only when a job
// with room lies in the worker's box. The new root's context and task are
// written in one step after every check has passed; a check that fails
// blocks with its reason and changes nothing, so the next frame tries again.

#include <cstdint>
#include <vector>

#include "qel_formats/world_random.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/type8_go_to_job/type8_go_to_job_production.hpp"

namespace qel_game::type8_go_to_job_production::root_transition {

// Whether `context` is the canonical context of the worker's root: class 6
// for root kind 2, class 54 for the others.
bool context_matches_task(const entity_behavior::BehaviorContextRuntime& context, std::uint8_t root_kind);
// Whether the row is the first release's type-8 row in what a live worker's
// adoption compares: its steering (divisor 20, probes 128 and 64, classifier
// flags 0x17), a drive, the sideways correction and the animation component,
// and the mover components A, B, D and I without C, F, G, H, K or L.
bool is_level_one_type8_row(const entity::EntityTypeRuntimeMetadata& row);

// The weighted choice between the worker's two rows, one draw: the job row
// (kind 13) counts with its weight only when `job_found`; the Wander row
// always weighs, so a choice of nothing is a fatal stop.
const entity_behavior::BehaviorProgram& choose_type8_root(const std::vector<entity_behavior::BehaviorChoice>& rows,
                                                          bool job_found, qel_formats::world_random::WorldRandom& random);

// The reselection of a worker whose owner holds a pending root transition
// (phase 0, 1, 2 or 4). It completes the worker's frame, publishes the new
// root, or reports the blocking reason 0 to 6.
Type8GoToJobOutcome resume_root_transition(Type8GoToJobOwner& owner, entity::EntityManager& store,
                                           qel_formats::world_random::WorldRandom& random,
                                           const entity::EntityTypeRuntimeMetadata& metadata,
                                           const qel_formats::terrain::TerrainGrid* terrain = nullptr);

}  // namespace qel_game::type8_go_to_job_production::root_transition
