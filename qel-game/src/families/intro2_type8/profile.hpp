#pragma once

// The worker family (types 8, 79, 90, 91 and 116): the fixed values of each
// type and the check that a type's metadata is the canonical worker record
// every worker's birth, root and frame relies on.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "qel_game/actors/entity.hpp"
#include "qel_game/families/intro2_type8/worker_runtime.hpp"
#include "qel_game/scheduler/owners/intro2_type8_owner.hpp"
#include "qel_game/families/native_type86/profile.hpp"

namespace qel_game::intro2_type8 {

using native_type86::Type86Block;

// The behaviour classes of a worker's two roots.
inline constexpr std::uint32_t WANDER_CLASS = 6;
inline constexpr std::uint32_t GO_TO_JOB_CLASS = 54;

// The fixed values of one profile.
struct WorkerProfileValues {
  std::uint32_t entity_type = 0;
  std::uint16_t model = 0;
  std::array<entity_behavior::BehaviorChoice, 2> rows{};
  std::int32_t steering_divisor = 0;
  std::uint32_t job_reach = 0;
  std::uint32_t health = 0;
};
const WorkerProfileValues& profile_values(NativeWorkerProfile profile);
// The profile of a worker type; none for a type that is no worker.
std::optional<NativeWorkerProfile> profile_of_type(std::uint32_t entity_type);

// Accepts the metadata of `entity_type` only when it is the canonical record
// of its worker type. Refusals: "worker entity type" (no worker type),
// "initializer" (no initializer), "canonical worker metadata" (any field off).
std::expected<void, Type86Block> validate_worker_metadata(std::uint32_t entity_type,
                                                          const entity::EntityTypeRuntimeMetadata& metadata);

// States what the type table leaves open of each canonical worker type: it
// meets water and lava with no effect of its own.
void state_worker_types(std::vector<entity::EntityTypeRuntimeMetadata>& rows);

// Is this live entity still the worker its record describes (type, models,
// id, spawn record, capability word, the opening's three workers' Sub-D
// seeds, its Sub-D owner and runtime)?
bool intro2_type8_allocation_authenticates(const entity::Entity& worker);

// The owner `Intro2Type8Owner::take_birth` would take, the worker left as it is.
std::optional<Intro2Type8Owner> birth_owner(const entity::Entity& worker);

}  // namespace qel_game::intro2_type8
