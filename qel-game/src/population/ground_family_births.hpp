#pragma once

// The authored actors of the native ground families (12, 30, 31 and 76) as a
// level's construction publishes them: the prepared entity gets what these
// families' constructors expect of a prepared record (its health, its
// carrying storage, its common axis), then the family constructor and birth
// run on it.

#include <expected>
#include <string>
#include <vector>

#include "qel_game/population/family_services.hpp"

namespace qel_game::entity::ground_family_births {

// Success, or the family error's debug form.
std::expected<void, std::string> publish_authored_ground_family(const AuthoredFamilyRecord& record,
                                                                WorldFxAccess world_fx);

// The type-31 family's birth of a split child on the body its construction
// built; `Published` when it was born.
Type31Block publish_split_type31_child(Entity& child, const EntityTypeRuntimeMetadata& metadata,
                                       const Type31FamilyBirthRecord& record,
                                       qel_formats::world_random::WorldRandom& random);

// The ground families state what their types' collision records do not carry:
// the surface timer (no lifetime below the water line; the timer only decays)
// of every row that is the game data's record of one of their ten types.
void state_ground_family_types(std::vector<EntityTypeRuntimeMetadata>& rows);

}  // namespace qel_game::entity::ground_family_births
