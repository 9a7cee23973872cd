#pragma once

// Type 57, the opening scene's lone airborne actor of its kind, built on
// the type-10 family's pattern: its runtime record and the proofs its steps
// make before they act (allocation, metadata, constructor body, hive body).

#include <cstdint>
#include <expected>
#include <optional>

#include "qel_game/actors/entity.hpp"
#include "qel_game/families/intro2_type10/records.hpp"
#include "qel_game/families/intro2_type57/records.hpp"

namespace qel_game::intro2_type57 {

namespace ecs = entity_collision_state;
using intro2_type10::Intro2Type10Error;

inline constexpr std::uint32_t TYPE57 = 57;
inline constexpr std::uint16_t TYPE57_MODEL = 122;
// The opening scene's type-57 actor's spawn seed.
inline constexpr std::uint64_t OPENING_SEED = 1;

// Type 57's record as the first release knows it.
const intro2_type10::SlotRecord& type57_record();

// A live, consistent type-57 actor: the opening scene's (seed 1, no lease)
// or a dynamic one leased to itself; model words 122; Sub-G state present.
bool intro2_type57_allocation_authenticates(const entity::Entity& entity, const Intro2Type57Body& body);

namespace native {
std::expected<void, Intro2Type10Error> authenticate_metadata(const ecs::EntityTypeRuntimeMetadata& metadata);
std::expected<void, Intro2Type10Error> authenticate_constructor_body(const entity::Entity& entity,
                                                                     const Intro2Type57Body& body);
}  // namespace native

std::expected<void, Intro2Type10Error> authenticate_native_type57_body(const entity::Entity& entity,
                                                                       std::uint32_t entity_id,
                                                                       const Intro2Type57Body& body,
                                                                       const ecs::EntityTypeRuntimeMetadata& metadata);

}  // namespace qel_game::intro2_type57
