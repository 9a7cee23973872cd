#pragma once

// The actions of a burning static object's program, one batch a node: smoke
// and explosions at the object, sounds, the craft's nearness to the blast,
// the object's burn, its ground mark fading and the blast it ends with.

#include <cstdint>
#include <span>
#include <vector>

#include "qel_game/world_fx/static_damage.hpp"
#include "qel_game/world_fx/terrain_ripple.hpp"

namespace qel_game::entity {
struct Entity;
}

namespace qel_game::static_damage {

// What the actions reach; without `radial` a program's blast reaches nothing.
struct StaticActionWorld {
  resource_cache::ResourceCache& cache;
  std::span<entity::Entity> entities;
  StaticDamageScheduler& scheduler;
  world_fx::WorldFx& fx;
  terrain_ripple::PlayingWorldRadial* radial = nullptr;
};

struct StaticActionsOutcome {
  bool craft_near = false;                    // a nearness test found the craft within its radius
  std::vector<std::uint64_t> explosions{};  // the raw positions of the explosions, in order
  friend bool operator==(const StaticActionsOutcome&, const StaticActionsOutcome&) = default;
};

// The descriptor particles of the actions.
inline constexpr std::uint8_t SMOKE_IN_AIR = 18;
inline constexpr std::uint8_t SMOKE_UNDER_SEA = 45;
inline constexpr std::uint8_t BUBBLES_UNDER_SEA = 46;
inline constexpr std::uint8_t BURNING_DEBRIS = 79;

// Carries out the batch's actions in order against the craft at
// `craft_position_raw`. A burn that fails ends the batch; a fading mark that
// fails is skipped. Failures are printed.
StaticActionsOutcome apply_static_damage_actions(const StaticNodeBatch& batch, StaticActionWorld& world,
                                                 std::uint64_t craft_position_raw);

// The nearness of two raw positions as the programs measure it: the largest
// axis difference and half the sum of the other two.
std::uint32_t approximate_distance_raw(std::uint64_t a, std::uint64_t b);

}  // namespace qel_game::static_damage
