#pragma once

// The checks a type-17 actor's mover runs before it moves the actor: its
// type's metadata against the type-17 record, and its allocation against the
// actor.

#include <cstdint>
#include <span>

#include "qel_game/actors/entity.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_formats/world_random.hpp"
#include "qel_game/actors/entity_collision_state.hpp"
#include "qel_game/families/intro2_type17/construction.hpp"
#include "qel_game/families/intro2_type17/records.hpp"

namespace qel_game::intro2_type17 {

namespace native {

inline constexpr std::uint32_t METADATA_ACCEPTED = 7;
inline constexpr std::uint32_t METADATA_REFUSED = 1;

// The value of a known, present optional field; null when it is unresolved
// or known absent.
// (Of a plain or a stamped holder; through a writable holder, writable.)
template <class Holder>
auto type17_present(Holder&& value) -> decltype(&**value.known_value()) {
  auto* known = value.known_value();
  return known != nullptr && *known ? &**known : nullptr;
}

// The type's four authored behaviour rows, in file order.
std::span<const entity_behavior::BehaviorChoice> type17_behavior_choices();

// The type-17 mover's components: A, B, C, D, H and J.
entity_collision_state::CommonMoverComponentTopology type17_topology();

// 7 when the metadata is the first release's type-17 record, every value
// compared: its one carrying slot, model 256 in all four slots, health 5000,
// capability flags 8, mass 100, its Sub-A drive, Sub-B damping, Sub-C lift
// and Sub-D steering, the topology A, B, C, D, H and J, default flags 57,
// the acquisition axis (2560, 3), the selection words 1 and 12, its four
// behaviour rows and its eight limb nodes; 1 otherwise.
std::uint32_t authenticate_metadata(const entity_collision_state::EntityTypeRuntimeMetadata& metadata);
// Whether `authenticate_metadata` accepts the metadata.
bool metadata_accepted(const entity_collision_state::EntityTypeRuntimeMetadata& metadata);

// Publishes the chosen behaviour's acquiring tasks: the context stored, the
// program's state policy merged in, the acquisition kind mask 3 (Capture
// People and Run Away), then Secondary and Primary (Follow Beacons: the
// beacon acquisition and a 500 ms wander; otherwise a target acquisition and
// a 500 ms wander), a speed drawn before each. False when the tasks could not
// be published; the actor then runs the initializer-failure fallback.
bool publish_acquiring(entity::Entity& actor, const entity_collision_state::EntityTypeRuntimeMetadata& metadata,
                       const entity_behavior::BehaviorProgram& program,
                       const entity_behavior::BehaviorContextRuntime& context,
                       qel_formats::world_random::WorldRandom& random);

// One of the opening scene's two type-17 actors (level records 4 and 30),
// standing where the scene puts it, born with its scene's seed.
construction::Type17Birth publish_intro2_type17(entity::Entity& actor,
                                                const entity_collision_state::EntityTypeRuntimeMetadata& metadata,
                                                std::span<const entity::Entity> prefix,
                                                const qel_formats::terrain::TerrainGrid& terrain,
                                                qel_formats::world_random::WorldRandom& random);

}  // namespace native

// Whether `record`'s allocation is the live type-17 actor `actor`: its own
// id, built from the allocation's level record, wearing the type-17 model as
// recorded, of kind 8, and carrying its id twice (or, placed by the opening
// scene, built from one of the two records 4 and 30).
bool intro2_type17_allocation_authenticates(const entity::Entity& actor, const Intro2Type17Record& record);
// The same for the record the actor keeps (none: false).
bool intro2_type17_allocation_authenticates(const entity::Entity& actor);
// Whether the actor carries the allocation its family's births give it: a
// first-world beacon follower's record holds only its steering, and the
// follow-beacons owner drives it.
bool carries_intro2_type17_allocation(const entity::Entity& actor);
// Whether the allocation was made under the store's current lease for its
// actor; the opening scene's two actors carry none and always pass.
bool type17_lease_holds(const entity::EntityManager& store, const Intro2Type17Allocation& allocation);
// The allocation of an actor that has passed the allocation check; an actor
// without one here is a fatal stop.
const Intro2Type17Allocation& authenticated_receipt(const entity::Entity& actor);
// The allocation check of the store's actor `id` (absent: false), then the
// lease rule.
bool type17_manager_allocation_authenticates(const entity::EntityManager& store, std::uint32_t id);
// The store's actor `id` when it passes that check, else null.
const entity::Entity* type17_manager_authentic_actor(const entity::EntityManager& store, std::uint32_t id);

}  // namespace qel_game::intro2_type17
