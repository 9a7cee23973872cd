#pragma once

// The cleansing vehicle's choice between its two behaviours, "Stationary"
// (it waits) and "Cleansing Landscape" (it drives to infected cells and
// cures them), and the installation of the chosen behaviour's tasks. The
// choice asks the guard-location search whether another actor is near: with
// one near the vehicle nearly always waits, with none it always cleanses.

#include <cstddef>
#include <span>

#include "qel_game/families/cleansing_vehicle/native.hpp"
#include "qel_game/families/common/guard_location_owner.hpp"

namespace qel_game::cleansing_vehicle::tasks {

inline constexpr std::int32_t STATIONARY_WEIGHT = 32000;
inline constexpr std::uint32_t GUARD_KIND_MASK = 0x20;

struct VehicleSelection {
  const entity_behavior::BehaviorProgram* program = nullptr;
  std::size_t choice_index = 0;  // 0 "Stationary", 1 "Cleansing Landscape"
  friend constexpr bool operator==(const VehicleSelection&, const VehicleSelection&) = default;
};

// The weighted choice itself, one draw: with a neighbour the vehicle waits
// unless the draw's top 16 bits are 65534 or 65535; alone it always cleanses.
// A vehicle set down from a carrier chooses the same way, `neighbour` being
// what the guard search at the drop point found.
VehicleResult<VehicleSelection> choose_with_neighbour(bool neighbour, qel_formats::world_random::WorldRandom& random);

// The weighted choice over the given candidates (one draw, taken whatever the search found).
VehicleResult<VehicleSelection> select_with_candidates(
    const entity::Entity& vehicle, std::span<const guard_location_owner::acquisition::GuardLocationEntityRef> candidates,
    qel_formats::world_random::WorldRandom& random);

// The choice at publication: the metadata checked, the candidates the live
// entities of `entities` in store order.
VehicleResult<VehicleSelection> select_behavior(const entity::Entity& vehicle, std::span<const entity::Entity> entities,
                                                const entity::EntityTypeRuntimeMetadata& metadata,
                                                qel_formats::world_random::WorldRandom& random);

// A new choice for the store's vehicle `id` when its waiting is over. A
// carried vehicle keeps what it has.
VehicleResult<void> reselect(entity::EntityManager& manager, std::uint32_t id,
                             qel_formats::world_random::WorldRandom& random);

// Writes `context` (which must run `program` in mode 0) and installs the
// behaviour's tasks: "Stationary" a timer alone, "Cleansing Landscape" its
// drive toward the vehicle's own position and its terrain cleaning.
VehicleResult<void> publish_selection(entity::Entity& vehicle, const entity::EntityTypeRuntimeMetadata& metadata,
                                      const entity_behavior::BehaviorProgram& program,
                                      const entity_behavior::BehaviorContextRuntime& context,
                                      qel_formats::world_random::WorldRandom& random);

}  // namespace qel_game::cleansing_vehicle::tasks
