#pragma once

// What a type-17 actor does after a hit that makes it choose again: for
// Capture People and Run Away, the shared acquiring pair (a target
// acquisition in Secondary, a 500 ms wander in Primary), each task published
// after a walking speed is drawn for it.

#include <array>
#include <cstdint>

#include "qel_formats/world_random.hpp"
#include "qel_game/actors/entity.hpp"
#include "qel_game/actors/entity_behavior.hpp"

namespace qel_game::type17_impact_reselection {

// One constructor phase of the pair (0 the acquisition, 1 the wander):
// whether it ran, the speed it drew and the draw's upper half.
struct Type17SharedAcquiringConstructor {
  bool applied = false;
  std::uint32_t sub_a_target_speed_raw = 0;
  std::uint32_t random_sample_low16 = 0;
  friend constexpr bool operator==(const Type17SharedAcquiringConstructor&,
                                   const Type17SharedAcquiringConstructor&) = default;
};
using Type17SharedAcquiringConstructors = std::array<Type17SharedAcquiringConstructor, 2>;

// Installs `context` running `program` (Capture People or Run Away) and its
// acquiring pair: the program's state policy merged into the state word, the
// actor's axis after the type's kinds, the Tertiary task retired, then the
// two phases. Its callers have checked the actor and its type: a storage or
// a phase that does not hold is a fatal stop.
Type17SharedAcquiringConstructors publish_type17_shared_acquiring(
    entity::Entity& actor, const entity_behavior::BehaviorContextRuntime& context,
    const entity_behavior::BehaviorProgram& program, const entity_collision_state::EntityTypeRuntimeMetadata& metadata,
    qel_formats::world_random::WorldRandom& random);

}  // namespace qel_game::type17_impact_reselection
