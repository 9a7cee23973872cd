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

// 7 when the metadata is the first release's type-17 record, every value
// compared: its one carrying slot, model 256 in all four slots, health 5000,
// capability flags 8, mass 100, its Sub-A drive, Sub-B damping, Sub-C lift
// and Sub-D steering, the topology A, B, C, D, H and J, default flags 57,
// the acquisition axis (2560, 3), the selection words 1 and 12, its four
// behaviour rows and its eight limb nodes; 1 otherwise.
std::uint32_t authenticate_metadata(const entity_collision_state::EntityTypeRuntimeMetadata& metadata);

}  // namespace native

// Whether `record`'s allocation is the live type-17 actor `actor`: its own
// id, built from the allocation's level record, wearing the type-17 model as
// recorded, of kind 8, and carrying its id twice (or, special, built from
// one of the two records 4 and 30).
bool intro2_type17_allocation_authenticates(const entity::Entity& actor, const Intro2Type17Record& record);

}  // namespace qel_game::intro2_type17
