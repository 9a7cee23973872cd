#pragma once

// What the table-driven task setups (run away, guard) share: the checks of
// a type's mover metadata, marking the limb chain fresh, and the drawn drive
// speed.

#include <cstdint>
#include <optional>

#include "qel_formats/world_random.hpp"
#include "qel_game/actors/entity.hpp"

namespace qel_game::task_setup {

using entity_collision_state::EntityTypeRuntimeMetadata;

enum class TaskSetupFailure : std::uint8_t {
  WrongPlan,                   // the fleeing setup was handed another plan
  DescriptorReferenceMissing,  // the type's required descriptor is not usable
  NonCanonicalPhase,           // the phase differs from the static plan
  TopologyUnresolved,
  TopologyUnsupported,  // Sub-A missing, or Sub-F or Sub-G present
  PropulsionUnresolved,
  PropulsionAbsent,
};

// Topology resolved with Sub-A and without Sub-F and Sub-G, then the Sub-A
// descriptor resolved and present (the order of the wandering setups).
std::optional<TaskSetupFailure> check_wandering_mover_metadata(const EntityTypeRuntimeMetadata& metadata);
// The fleeing order: topology resolved, Sub-A, the descriptor resolved and
// present, last Sub-F and Sub-G absent.
std::optional<TaskSetupFailure> check_fleeing_mover_metadata(const EntityTypeRuntimeMetadata& metadata);

// The actor's limb chain runs its next update as a new chain would.
void mark_sub_h_chain_fresh(sub_h_external_frame::SubHRuntimeState& chain);

// The signed 16-bit base speed of the type (its metadata checked before).
std::int32_t sub_a_base_speed(const EntityTypeRuntimeMetadata& metadata);

// One draw, then the drive known with `speed_of(state)` and direction 1.
template <class SpeedOf>
void draw_drive_speed(qel_formats::world_random::WorldRandom& random, entity::SubAPropulsionRuntime* runtime,
                      SpeedOf&& speed_of) {
  const std::uint32_t state = random.next();
  if (runtime == nullptr) return;
  runtime->target_speed_raw = entity_collision_state::RetailRuntimeValue<std::int32_t>::known(speed_of(state));
  runtime->direction_multiplier = 1.0f;
  runtime->phase = entity::sub_a_phase::CONSTRUCTED;
}

// base + base × (state >> 24) / 2560: up to about a tenth above the base.
constexpr std::int32_t wandering_speed(std::int32_t base, std::uint32_t state) {
  return base + (base * static_cast<std::int32_t>(state >> 24)) / 2560;
}

}  // namespace qel_game::task_setup
