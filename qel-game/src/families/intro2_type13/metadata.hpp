#pragma once

// The type-13 gunner's type record as the family knows it: its model, its
// steering, emitter and flight records, its choice list, and the checks that
// an entity type's metadata is exactly that record.

#include <array>
#include <cstdint>
#include <expected>
#include <string_view>

#include "qel_game/actors/entity_collision_state.hpp"

namespace qel_game::intro2_type13 {

namespace ecs = entity_collision_state;

inline constexpr std::uint32_t TYPE13 = 13;
inline constexpr std::uint16_t TYPE13_MODEL = 291;
inline constexpr std::uint32_t SEARCH_RADIUS = 6400;
inline constexpr std::uint32_t SEARCH_FILTER = 3077;
inline constexpr std::uint16_t TYPE13_MASS = 100;
inline constexpr std::uint32_t TYPE13_STATE_POLICY = 8;
inline constexpr std::uint32_t BEHAVIOR_RULE_REFERENCE = 3;
inline constexpr std::uint32_t ALTERNATE_BEHAVIOR_CLASS = 1;
inline constexpr std::uint16_t TYPE13_K_PAYLOAD = 11 | 10 << 8;
inline constexpr std::uint8_t TYPE13_L_SLOTS[2] = {6, 7};
inline constexpr std::int16_t TYPE13_L_LIMIT = 8000;

// The behaviour styles a type-13 gunner runs, and the one a context without
// a style-table index counts as.
inline constexpr std::uint32_t AIMLESS_STYLE = 0x4C7930;
inline constexpr std::uint32_t ACQUIRING_STYLE = 0x4C7A50;
inline constexpr std::uint32_t PURSUING_STYLE = 0x4C7A98;
inline constexpr std::uint32_t FALLBACK_STYLE = 0x4C74F8;

// The first tasks' retarget lifetimes.
inline constexpr std::uint32_t AIMLESS_LIFETIME_MS = 5000;
inline constexpr std::uint32_t ACQUIRING_LIFETIME_MS = 500;

// The steering record of component D.
ecs::SubDSteeringDescriptor type13_steering();
// The emitter record (method 10, cadence 600,000 µs, spread 128, tolerance
// 20,000, axis range 3,840, sound 75, muzzle model 26).
ecs::ProjectileEmitterDescriptor type13_emitter();
// The flight record of component G.
ecs::SubGDescriptor type13_sub_g_payload();
// The L payload (slots 6 and 7, limits 8,000).
ecs::CommonAxisDescriptor type13_sub_l_payload();
// Components D, E, G, K and L.
ecs::CommonMoverComponentTopology type13_topology();

// The failures of the metadata check, named as the construction failures
// that carry them.
enum class Type13MetadataFailure : std::uint8_t {
  MissingTypeRecord,
  UnexpectedMetadataCommonAxis,
  ComponentTopologyUnresolved,
  UnexpectedComponentTopology,
  SubGPayloadUnresolved,
  SubGPayloadAbsent,
  UnexpectedSubGPayload,
};
std::string_view debug_name(Type13MetadataFailure failure);

// The type record's acquisition words, its components and its flight record.
std::expected<void, Type13MetadataFailure> authenticate_type13_metadata(const ecs::EntityTypeRuntimeMetadata* metadata);

// The short test a world frame opens with: topology and type record present,
// the four models 291, mass 100 and the state-policy word 8.
bool preflight_type13_metadata(const ecs::EntityTypeRuntimeMetadata& metadata);

// The type-13 entry of the store's metadata table (none below 14 entries).
const ecs::EntityTypeRuntimeMetadata* type13_metadata(std::span<const ecs::EntityTypeRuntimeMetadata> table);

}  // namespace qel_game::intro2_type13
