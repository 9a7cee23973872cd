#pragma once

// Type 56's behaviour publication: the first tasks of "Search And Attack
// Target" and "Run Away" (the acquiring pair, with the filter word 1) or of
// "Defecate Morbex" (the infection program, at walking speed 1). Every call
// first stores the new context and merges the program's flags, whatever the
// class; a class it does not know falls back.

#include "qel_formats/world_random.hpp"
#include "qel_game/actors/entity.hpp"
#include "qel_game/actors/entity_behavior.hpp"

namespace qel_game::native_type56::behavior {

inline constexpr std::uint32_t TYPE56_FILTER_WORD = 1;

// True when the behaviour's tasks were published.
bool publish_selection(entity::Entity& creature, const entity_collision_state::EntityTypeRuntimeMetadata& metadata,
                       const entity_behavior::BehaviorProgram& program,
                       const entity_behavior::BehaviorContextRuntime& context,
                       qel_formats::world_random::WorldRandom& random);

}  // namespace qel_game::native_type56::behavior
