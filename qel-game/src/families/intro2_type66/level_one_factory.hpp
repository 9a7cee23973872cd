#pragma once

// The first level's factory as its level construction completes it: a
// type-66 record without the working factories' allocation record, run by
// the level-one factory's own owner instead of the family's.

#include <expected>

#include "qel_formats/levels.hpp"
#include "qel_game/actors/entity.hpp"
#include "qel_game/families/intro2_type66/native.hpp"

namespace qel_game::intro2_type66 {

// Leaves the factory waiting for its scientists (state 23) under the
// working-factory behaviour its construction chose, with the live production
// block of its record's template, its fresh health and a working-factory
// task, all answering for the factory itself (its id + 1), standing on its
// ground (state bit 23) and sounding its record's death (sound 62) as the
// first release left it. Nothing is written
// unless every check passes: `Identity` for another type, `Config` without a
// production record, `AlreadyPublished` for a factory with an allocation
// record or a task, `ComponentStorage` for an unavailable production block,
// `Selection` unless it holds the working-factory behaviour.
std::expected<void, Intro2Type66Error> publish_level_one_factory(entity::Entity& entity,
                                                                 const qel_formats::levels::EntitySpawn& spawn);

}  // namespace qel_game::intro2_type66
