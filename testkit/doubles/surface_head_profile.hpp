#pragma once

// A family instance of the actor surface head for tests: its allocation
// check accepts a live actor of one entity type (201, which no family owns),
// so that a test decides the check's answer by the entity it builds.

#include <cstdint>

#include "qel_game/actors/entity.hpp"

namespace testkit {

inline constexpr std::uint32_t SURFACE_TEST_ACTOR_TYPE = 201;

struct SurfaceTestProfile {
  static bool surface_allocation_authenticates(const qel_game::entity::Entity& actor) {
    return actor.live == 1 && actor.entity_type == SURFACE_TEST_ACTOR_TYPE;
  }
};

}  // namespace testkit
