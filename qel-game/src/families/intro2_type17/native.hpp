#pragma once

// The checks a type-17 actor's mover runs before it moves the actor: its
// type's metadata against the type-17 record, and its allocation against the
// actor.

#include <cstdint>

#include "qel_game/actors/entity.hpp"
#include "qel_game/actors/entity_collision_state.hpp"
#include "qel_game/families/intro2_type17/records.hpp"

namespace qel_game::intro2_type17 {

namespace native {

inline constexpr std::uint32_t METADATA_ACCEPTED = 7;
inline constexpr std::uint32_t METADATA_REFUSED = 1;

// The type-17 mover's components: A, B, C, D, H and J.
entity_collision_state::CommonMoverComponentTopology type17_topology();

// 7 when the metadata is that of type 17: its topology, its Sub-A drive
// (1500, -3000, 250) and Sub-B damping (10000, 1000), a Sub-C lift and a
// Sub-D steering descriptor, and behaviour rows; 1 otherwise.
std::uint32_t authenticate_metadata(const entity_collision_state::EntityTypeRuntimeMetadata& metadata);

}  // namespace native

// Whether `record`'s allocation is the live type-17 actor `actor`: its own
// id, built from the allocation's level record, wearing the type-17 model as
// recorded, of kind 8, and carrying its id twice (or, special, built from
// one of the two records 4 and 30).
bool intro2_type17_allocation_authenticates(const entity::Entity& actor, const Intro2Type17Record& record);

}  // namespace qel_game::intro2_type17
