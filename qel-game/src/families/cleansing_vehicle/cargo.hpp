#pragma once

// The cleansing vehicle's side of being carried: the relation check between
// a vehicle and its carrier, the attach commit (a cleansing vehicle switches
// to its carried mode and stops driving and cleaning; a waiting one stays as
// it is) and the preparation of its release at a drop point. The cargo
// machinery asks for the vehicle's completed-mutation boundary before it
// calls any of them.

#include <array>
#include <cstdint>
#include <optional>

#include "qel_game/families/cleansing_vehicle/native.hpp"

namespace qel_game::cleansing_vehicle::cargo {

// What the attach preparation decided: `apply` when the vehicle runs the
// "Cleansing Landscape" style, which the attach switches to its carried mode.
struct AttachPlan {
  std::uint32_t vehicle_id = 0;
  std::uint32_t carrier_id = 0;
  entity::EntityTypeRuntimeMetadata metadata{};
  bool apply = false;
};

// The vehicle's behaviour as the relation check found it.
struct BehaviorSnapshot {
  entity_behavior::BehaviorContextRuntime context{};
  const entity_behavior::BehaviorProgram* program = nullptr;
  std::uint32_t mode = 0;
};

struct ReleasePlan {
  entity::EntityTypeRuntimeMetadata metadata{};
  BehaviorSnapshot behavior{};
  std::array<std::uint16_t, 3> drop_raw{};  // x, y, z
  bool aligned = false;                     // the basis below lies on the terrain at the drop point
  std::array<std::array<std::int32_t, 3>, 3> aligned_basis{};
  std::uint32_t vehicle_id = 0;
  bool candidate = false;  // the guard search at the drop point found an actor
};

// The relation of the store's vehicle and its carrier.
VehicleResult<BehaviorSnapshot> relation_owner(const entity::EntityManager& manager, std::uint32_t vehicle_id,
                                               std::uint32_t carrier_id);

// The plan the attach preparation builds for a vehicle the relation check passed.
AttachPlan attach_plan(const entity::Entity& vehicle, std::uint32_t carrier_id,
                       const entity::EntityTypeRuntimeMetadata& metadata);

// Commits a checked attach; a broken plan stops the program.
void commit_attach(entity::Entity& vehicle, AttachPlan plan, qel_formats::world_random::WorldRandom& random);

// Prepares the release of a carried vehicle at `drop` (its own position when none).
VehicleResult<ReleasePlan> prepare_release(const entity::EntityManager& manager, std::uint32_t vehicle_id,
                                           std::uint32_t carrier_id, std::optional<std::array<std::uint16_t, 3>> drop,
                                           const qel_formats::terrain::TerrainGrid& terrain);

// Sets a carried vehicle down by its checked plan: at the drop point when
// `placed`, no longer attached and in its own environment, lying on the
// terrain when its style asks for it; then it chooses anew (one draw; a
// neighbour at the drop point nearly always makes it wait) and installs the
// chosen behaviour's tasks as a publication does. Its birth record stays, so
// it keeps searching around the point it was published at. Every check the
// preparation made, found broken here, stops the program.
void commit_release(entity::Entity& vehicle, const ReleasePlan& plan, bool placed,
                    qel_formats::world_random::WorldRandom& random);

}  // namespace qel_game::cleansing_vehicle::cargo
