#pragma once

// Native worker bodies and the scientists and workers built on them: the body
// of a worker type from its type's record, its first task (wander near or Go
// To Job), and the checks the Main-Base conversion runs before it turns a
// delivered person into a scientist. Nothing here appends: the caller appends
// the body and moves the next entity id on.
//
// The shared counters move as soon as a step uses them, also when a later
// step refuses: the allocation slot, the world construction counter and the
// world random generator.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "qel_formats/terrain.hpp"
#include "qel_game/actors/entity.hpp"
#include "qel_game/population/construction.hpp"
#include "qel_game/population/native_worker_services.hpp"
#include "qel_game/actors/entity_manager.hpp"

namespace qel_game::entity {

// The error of scientist, worker and diver construction.
struct MainBaseScientistSpawnError {
  enum class Kind : std::uint8_t {
    SourceUnavailable,
    SourceDestroyNotPending,
    MainBaseUnavailable,
    ScientistMetadataUnavailable,
    ScientistInitializerUnavailable,
    ScientistTerrainUnavailable,
    SelectedBehaviorNotAuthored,
    UnsupportedScientistBehaviorClass,
    ScientistBehaviorContextUnavailable,
    GoToJobSetup,
    GoToJobSubARuntimeUnavailable,
    GoToJobOwnerRuntimeMismatch,
    WanderNearSubARuntimeUnavailable,
    NativeWorkerPublication,
  };
  Kind kind = Kind::NativeWorkerPublication;
  std::uint32_t id = 0;  // source_id, main_base_id
  std::uint64_t choice_index = 0;
  std::uint8_t behavior_class_id = 0;
  GoToJobSetupError go_to_job;
  GoToJobOwnerMismatch owners;

  static MainBaseScientistSpawnError of(Kind kind) {
    MainBaseScientistSpawnError error;
    error.kind = kind;
    return error;
  }
  static MainBaseScientistSpawnError with_id(Kind kind, std::uint32_t id) {
    MainBaseScientistSpawnError error = of(kind);
    error.id = id;
    return error;
  }
  friend constexpr bool operator==(const MainBaseScientistSpawnError&, const MainBaseScientistSpawnError&) = default;
};
// The variant name with its named fields in braces, or its unnamed field in
// parentheses: `UnsupportedScientistBehaviorClass { behavior_class_id: 10 }`.
std::string debug_text(const MainBaseScientistSpawnError& error);

// The Sub-A state a new body starts with.
enum class SubAStartKind : std::uint32_t { Drawn = 0, SwitchedOff = 2, None = 3 };

// What `begin_type8_body_construction` takes from the shared counters for a
// body: its Sub-A state, its slot and its birth (steering) descriptor with the
// construction counter's value.
struct NativeWorkerBodyStart {
  SubAStartKind sub_a_kind = SubAStartKind::None;
  std::int32_t sub_a_value = 0;  // with Drawn
  std::optional<std::uint16_t> slot;
  std::optional<SubDAllocation> birth_descriptor;  // its slot is the construction counter's value
  std::uint32_t entity_type = 0;                   // the type as planned
  friend constexpr bool operator==(const NativeWorkerBodyStart&, const NativeWorkerBodyStart&) = default;
};

struct NativeWorkerBodyRequest {
  bool surface_bits_given = false;
  std::uint32_t surface_bits = 0;
  const entity_behavior::BehaviorProgram* program = nullptr;  // none: the initializer resolves the table
  std::uint64_t choice_index = 0;
  const qel_formats::terrain::TerrainGrid* terrain = nullptr;
  NativeWorkerBodyStart start;
  std::uint32_t entity_type = 0;  // must equal `start.entity_type`
  RawPosition position;
};

struct Type8ScientistRequest {
  bool surface_bits_given = false;
  std::uint32_t surface_bits = 0;
  std::optional<GoToJobSetupPlan> go_to_job;
  const entity_behavior::BehaviorProgram* program = nullptr;
  std::uint64_t choice_index = 0;
  const qel_formats::terrain::TerrainGrid* terrain = nullptr;
  NativeWorkerBodyStart start;
  std::uint32_t planned_type = 0;
  RawPosition position;
  std::uint32_t entity_type = 0;
};

// A built body with the raw position it was born at.
struct NativeWorkerBody {
  Entity entity;
  RawPosition birth_position;
};

// The worker types a factory converts people into.
bool is_native_worker_type(std::uint32_t entity_type);
// Whether a worker of this type can wander near a place: a Sub-A drive that
// is switched on and none of the F, G and H components.
bool wander_near_topology(const EntityTypeRuntimeMetadata& metadata);
// A raw position in world units, every lane read as signed.
std::array<float, 3> signed_world_position(RawPosition at);

// One job candidate per entity of the store, in store order (each id as its
// first entity bears it).
std::vector<JobCandidate> job_candidates(const EntityManager& manager);

// The Sub-A state of a type's new body: drawn from a switched-on descriptor
// (one step of the generator), else switched off or none.
std::pair<SubAStartKind, std::int32_t> begin_sub_a(const EntityTypeRuntimeMetadata& metadata,
                                                   qel_formats::world_random::WorldRandom& random);

// The delivered person `source_id` is queued for its conversion and the Main
// Base `main_base_id` stands.
std::expected<void, MainBaseScientistSpawnError> preflight_main_base_scientist_append(const EntityManager& manager,
                                                                                      std::uint32_t source_id,
                                                                                      std::uint32_t main_base_id);

// Where a worker of `entity_type` is born: on the terrain when its type says
// so, else at `at`.
std::expected<RawPosition, MainBaseScientistSpawnError> type8_scientist_birth_position_raw(
    std::span<const EntityTypeRuntimeMetadata> metadata, std::uint32_t entity_type, RawPosition at,
    const qel_formats::terrain::TerrainGrid* terrain);

std::expected<GoToJobSetupPlan, MainBaseScientistSpawnError> prepare_type8_scientist_go_to_job(
    const EntityManager& manager, std::uint32_t entity_type, RawPosition birth, NativeWorkerServices& services);

// Takes the body's slot, birth descriptor and Sub-A state. The type must be
// in the store's table (a broken condition otherwise).
NativeWorkerBodyStart begin_type8_body_construction(EntityManager& manager, std::uint32_t entity_type,
                                                    WorldFxAccess world_fx);

// The body under the store's next entity id; nothing is appended.
std::expected<NativeWorkerBody, MainBaseScientistSpawnError> build_native_worker_body(
    const EntityManager& manager, const NativeWorkerBodyRequest& request);

// A factory's converted worker with its first task.
std::expected<NativeWorkerBody, MainBaseScientistSpawnError> build_type8_scientist_entity(
    const EntityManager& manager, const Type8ScientistRequest& request, std::optional<std::uint16_t>& suffix_word,
    WorldFxAccess world_fx, NativeWorkerServices& services);

// The allocation handle of the entity `id`: the store's frame counter above it.
inline std::uint64_t allocation_handle_of(const EntityManager& manager, std::uint32_t id) {
  return manager.actor_lease(id);
}

}  // namespace qel_game::entity
