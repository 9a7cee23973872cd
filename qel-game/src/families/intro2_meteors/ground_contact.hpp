#pragma once

// A meteor's blow on the ground, as the opening scene's contact pass runs it
// once a frame: the boulder pushed out of the terrain and bounced, its first
// touch marked, the dust of the blow, and the blow's damage, which breaks a
// meteor struck hard enough into its explosion at once.

#include <cstdint>
#include <variant>

#include "qel_game/families/intro2_meteors/meteors.hpp"

namespace qel_game::intro2_radial {
class Intro2RadialTaskCustody;
}
namespace qel_game::static_damage {
class StaticDamageScheduler;
}

namespace qel_game::intro2_meteors {

struct MeteorGroundContext {
  entity::EntityManager& store;
  resource_cache::ResourceCache& cache;
  world_fx::WorldFx& fx;
  static_damage::StaticDamageScheduler& static_damage;
  // Where the deaths its explosion causes are handed.
  intro2_radial::Intro2RadialTaskCustody& custody;
  std::uint32_t tick = 0;
};

namespace meteor_ground {
// The meteor is not at the ground this frame, or took the blow and lives.
struct NoDeath {
  friend constexpr bool operator==(const NoDeath&, const NoDeath&) = default;
};
struct Blocked {
  Intro2MeteorBlock reason = Intro2MeteorBlock::Identity;
  friend constexpr bool operator==(const Blocked&, const Blocked&) = default;
};
// The blow broke it: what completing its death came to.
struct Died {
  MeteorDeathCompletion completion;
};
}  // namespace meteor_ground
using MeteorGroundContactResult = std::variant<meteor_ground::NoDeath, meteor_ground::Blocked, meteor_ground::Died>;

// True when the result is a death whose meteor was removed.
bool meteor_removed(const MeteorGroundContactResult& result);

// The ground contact of the meteor `entity_id`. Every refusal leaves the
// meteor as it was.
MeteorGroundContactResult resolve_intro2_meteor_ground_contact(const MeteorGroundContext& context,
                                                               std::uint32_t entity_id);

}  // namespace qel_game::intro2_meteors
