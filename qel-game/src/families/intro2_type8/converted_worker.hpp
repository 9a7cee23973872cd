#pragma once

// A factory's converted worker as the worker family makes it: the job scan
// and the Go To Job plan over the construction's job candidates, the first
// task (Go To Job or Wander near the birth place) on the new body, and the
// worker's record of itself once the body is built, its birth pending for
// the scheduler.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>

#include "qel_formats/world_random.hpp"
#include "qel_game/families/intro2_type8/profile.hpp"
#include "qel_game/families/ordinary_type9/go_to_job.hpp"
#include "qel_game/population/native_worker_services.hpp"
#include "qel_game/population/type8_construction.hpp"

namespace qel_game::intro2_type8 {

// Is there a job near `at` for a worker of this metadata? A candidate that
// cannot be read, or a closed job in reach, decides the answer; so does a
// free job when `free_job_ends_scan` is set. Otherwise nothing is decisive
// and the answer says whether a free job lies in reach.
entity::JobNearby converted_job_nearby(std::span<const entity::JobCandidate> candidates, bool free_job_ends_scan,
                                       const entity::EntityTypeRuntimeMetadata& metadata, std::uint32_t skip_id,
                                       entity::RawPosition at);

// The walk to the nearest job with room of a worker `owner_id` of
// `entity_type` born at `at`; the plan has no target when none lies in reach.
std::expected<go_to_job::GoToJobSetupPlan, entity::GoToJobSetupError> plan_converted_go_to_job(
    std::span<const entity::JobCandidate> candidates, const entity::EntityTypeRuntimeMetadata& metadata,
    std::uint32_t owner_id, entity::RawPosition at, std::uint32_t entity_type);

// Installs the walk on the new body: one draw, whose high half is the suffix
// word. A plan made for another actor, or a body without its drive, changes
// nothing.
std::expected<void, entity::GoToJobOwnerMismatch> apply_converted_go_to_job(
    const go_to_job::GoToJobSetupPlan& plan, entity::Entity& body, std::optional<std::uint16_t>& suffix_word,
    qel_formats::world_random::WorldRandom& random);

// Runs a wander-near plan on the new body: each publication draws once, gives
// the drive its speed and fills the suffix word. A body without its drive is
// left unchanged.
void apply_converted_wander(const entity::OrdinaryType9WanderSetupPlan& plan, entity::Entity& body,
                            std::optional<std::uint16_t>& suffix_word, qel_formats::world_random::WorldRandom& random);

// The built and rooted body becomes a worker of the family: the runtimes a
// person's frame reads, the steering records of its birth descriptor, its
// record under `allocation_handle` and its birth pending. Refusals: "Sub-D
// allocation" (no birth descriptor) and the record's own.
std::expected<void, Type86Block> retain_converted_worker(std::uint64_t allocation_handle, entity::Entity& body,
                                                         const entity::EntityTypeRuntimeMetadata& metadata,
                                                         const entity::NativeWorkerBodyStart& start);

}  // namespace qel_game::intro2_type8
