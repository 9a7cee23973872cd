#pragma once

// A worker's root: the job evidence around it (a plan that reads the world
// only), then one weighted draw between its type's two rows, Go To Job
// (class 54, weighed by the evidence) and Wander (class 6), and the chosen
// root's context, state policy and first task.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>

#include "qel_formats/world_random.hpp"
#include "qel_game/actors/entity.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/intro2_type8/profile.hpp"
#include "qel_game/families/native_type86/birth.hpp"
#include "qel_game/families/ordinary_type9/go_to_job.hpp"
#include "qel_game/scheduler/owners/intro2_type8_owner.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::intro2_type8 {

using JobCandidate = native_type86::JobCandidate;

// What the root choice weighs: the worker, whether a job with room lies
// within its reach, and the walk to that job.
struct RootPlan {
  std::uint32_t entity_id = 0;
  std::uint32_t entity_type = 0;
  std::optional<go_to_job::GoToJobSetupPlan> go_to_job;
  std::uint8_t job_evidence = 0;
  friend bool operator==(const RootPlan&, const RootPlan&) = default;
};

// The program and initializer row the draw chose.
struct SelectedRoot {
  const entity_behavior::BehaviorProgram* program = nullptr;
  std::size_t row = 0;
};

// The job evidence of `worker` standing at `position_raw`, over `candidates`
// (the worker among them is skipped). Refusals: the metadata check's,
// "Job Nearby evidence", "Go-To-Job evidence".
std::expected<RootPlan, Type86Block> plan_root(const entity::Entity& worker,
                                               const entity::EntityTypeRuntimeMetadata& metadata,
                                               std::span<const JobCandidate> candidates,
                                               std::array<std::uint16_t, 3> position_raw);

// The draw and the chosen root's publication. Refusals: "root selection",
// "empty root", "root context", "Sub-A", "Sub-A descriptor" (a type without
// its drive's descriptor), "Sub-I". The world's generator lives in the world
// effects or, while a world is being built, on its own.
std::expected<SelectedRoot, Type86Block> apply_root(entity::Entity& worker,
                                                    const entity::EntityTypeRuntimeMetadata& metadata,
                                                    const RootPlan& plan, world_fx::WorldFx& world_fx);
std::expected<SelectedRoot, Type86Block> apply_root(entity::Entity& worker,
                                                    const entity::EntityTypeRuntimeMetadata& metadata,
                                                    const RootPlan& plan, qel_formats::world_random::WorldRandom& random);

// The authored birth of a worker from its spawn record (the request the
// native persons' births take): the checks of the blank body, its seat in
// the world (flags, position, model, reach, anchor, Sub-D records, the drawn
// Sub-A speed), its root, and its record. Refusals: the metadata check's,
// "authored Type8 birth", "constructor surface bits", "native Type8
// components", "unconsumed native Type8 Sub-A constructor", the root's and
// the record's.
std::expected<void, Type86Block> publish_authored_type8(const native_type86::AuthoredType86Birth& request,
                                                        world_fx::WorldFx& world_fx);
// A worker born on a body its construction built (a spawn record's or a
// hive's newborn): the body a person's construction gives it, with its
// steering slot in the component record, then the authored birth above. A
// refusal leaves the world's generator as it was; the worker's birth stays
// pending for its first owner. Refusals: "person Sub-D allocation" (no
// steering slot) and the birth's.
std::expected<void, Type86Block> publish_worker_body(const native_type86::AuthoredPersonRecord& record,
                                                     world_fx::WorldFx& world_fx);
// The native component record's fixed words and the worker's health, Sub-A
// and Sub-I runtimes and animation as a birth needs them ("native Type8
// components").
std::expected<void, Type86Block> validate_native_components(const entity::Entity& worker,
                                                            const entity::EntityTypeRuntimeMetadata& metadata,
                                                            const native_type86::NativeComponentRecord& record);
// The birth's last step: the worker's record of itself, its birth pending.
// Refusals: the metadata and component checks', "completed native Type8
// graph", "completed native Type8 allocation".
std::expected<void, Type86Block> retain_native_type8_runtime(entity::Entity& worker, std::uint64_t allocation_identity,
                                                             std::uint32_t entity_id,
                                                             const entity::EntityTypeRuntimeMetadata& metadata,
                                                             const native_type86::NativeComponentRecord& record);

// What the opening world's construction hands a worker it builds at its
// camp place: the body, its type's row, the level's terrain, the entities
// built before it, its lease, the Sub-D seed of its place, its steering
// slot, its surface bits and whether its spawn sets its initial behaviour.
struct CapturedType8Birth {
  entity::Entity& entity;
  const entity::EntityTypeRuntimeMetadata& metadata;
  const qel_formats::terrain::TerrainGrid& terrain;
  std::span<const entity::Entity> preceding;
  std::uint64_t allocation_identity = 0;
  std::uint8_t sub_d_seed = 0;
  std::optional<entity::SubDAllocation> sub_d;
  std::uint32_t surface_bits = 0;
  bool initializer_set = false;
};
// The opening world's worker: the body a person's construction gives it, its
// seat (flags, position, reach, anchor, Sub-D records, the drawn Sub-A
// speed), the root `plan` weighs, and its record as the opening writes it
// (built by the capture, with the seed of its place), its birth pending for
// the scheduler. Refusals: the metadata and component checks', "unconsumed
// native Type8 Sub-A constructor", the root's and the record's.
std::expected<void, Type86Block> publish_captured_intro2_type8(const CapturedType8Birth& birth, const RootPlan& plan,
                                                               qel_formats::world_random::WorldRandom& random);

// A living worker chooses its root again where it stands: the plan over the
// whole store, the draw and the root's publication (the program and row are
// not recorded), then a fresh owner from the worker. Refusals: "entity",
// "metadata", the plan's and the draw's, "root publication".
std::expected<Intro2Type8Owner, Type86Block> reselect(entity::EntityManager& store, std::uint32_t entity_id,
                                                      world_fx::WorldFx& world_fx);

}  // namespace qel_game::intro2_type8
