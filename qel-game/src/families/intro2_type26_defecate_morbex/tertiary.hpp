#pragma once

// The infection a type-26 actor leaves while it spreads the Morbex: once per
// callback frame its `DefecateMorbexTerrain` task plans one terrain contact.
// With the actor's detailed bit (25) clear it infects the cell under it,
// jittered by up to one cell either way; with the bit set it now and then
// throws a burst of infecting particles from one model extent behind its
// body. The frame turns the plan into terrain writes.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "qel_game/actors/entity.hpp"
#include "qel_game/families/common/defecate_morbex.hpp"
#include "qel_game/world_fx/infection_listeners.hpp"

namespace qel_game::resource_cache {
class ResourceCache;
}
namespace qel_game::world_fx {
struct WorldFx;
}

namespace qel_game::intro2_type26_defecate_morbex {

// What one frame's plan is, by its number.
enum class TertiaryPlanKind : std::uint16_t {
  Suppressed = 0,        // state-word bit 12: nothing
  NoEmission = 1,        // the burst's chance let nothing through
  NoExtent = 2,          // the selected model slot has no extent
  CleansingContact = 3,  // never for an infecting actor
  InfectionWrite = 4,    // one cell to infect
  EmissionBurst = 5,     // a burst of infecting particles
  CleansingBurst = 6,    // never for an infecting actor
  StateBits = 7,         // the known mask lacks a bit the plan reads
  Unproduced = 8,        // not made for this type
  PhysicalBasis = 9,     // a burst while the body basis is still pending
  NotTertiaryGraph = 10, // the actor or its Tertiary task is not this step's
};

struct Intro2Type26TertiaryPlan {
  TertiaryPlanKind kind = TertiaryPlanKind::NotTertiaryGraph;
  infection_listeners::InfectionCellWrite write{};        // InfectionWrite
  defecate_morbex::DefecateMorbexParticleEmission burst{};  // EmissionBurst
  // The task has outlived a duration that is not 0. The frame does not act
  // on it: the wander in the Primary slot ends the behaviour.
  bool expired = false;
  friend constexpr bool operator==(const Intro2Type26TertiaryPlan&, const Intro2Type26TertiaryPlan&) = default;
};

// The extent word of the global model in each of the actor's four model
// slots; none where the slot is empty or its model is not loaded.
using ModelExtents = std::array<std::optional<std::uint16_t>, 4>;
ModelExtents intro2_type26_model_extent_raw_by_state(const entity::Entity& actor,
                                                     const resource_cache::ResourceCache& cache);

// One frame of the actor's `DefecateMorbexTerrain` task: the task's clock and
// the plan, with the world generator stepped for it (twice for a cell, once
// for a burst's chance, not at all while bit 12 suppresses it).
Intro2Type26TertiaryPlan tick_intro2_type26_defecate_morbex_tertiary(entity::Entity& actor, const ModelExtents& extents,
                                                                    std::uint32_t elapsed_micros,
                                                                    world_fx::WorldFx& world_fx);

// Carries a plan into the frame: a cell joins `writes`, a burst is thrown
// through the world effects; the other plans do nothing.
void apply_intro2_type26_tertiary_plan(world_fx::WorldFx& world_fx,
                                       std::vector<infection_listeners::InfectionCellWrite>& writes,
                                       const Intro2Type26TertiaryPlan& plan);

}  // namespace qel_game::intro2_type26_defecate_morbex
