#pragma once

// The geyser: the death that turns a geyser host (type 118) into a geyser,
// the water it sprays and the change of sea level it owes, visit by visit.

#include <cstdint>
#include <optional>
#include <vector>

#include "qel_game/families/class0_actor/zero_record.hpp"

namespace qel_game::geyser {

// One spray particle: raw position and velocity words.
struct SprayRecord {
  std::uint16_t x = 0;
  std::int16_t y = 0;
  std::uint16_t z = 0;
  std::int16_t vx = 0;
  std::int16_t vy = 0;
  std::int16_t vz = 0;
  friend constexpr bool operator==(const SprayRecord&, const SprayRecord&) = default;
};

// At least one record, and one more for each further 30,000 µs of the step;
// each takes four states of the world generator.
void geyser_spray(std::vector<SprayRecord>& spray, std::uint64_t position_raw, std::uint32_t step_micros,
                  world_fx::WorldFx& world_fx);

}  // namespace qel_game::geyser

namespace qel_game::entity::class0_actor {

// The death of a geyser host: success with the sea delta it owes (none when
// it was already dying or is a peer's), or the refusal; nothing changes on a
// refusal.
Class0Result<std::optional<std::int32_t>> apply_class0_geyser_death(EntityManager& store, std::uint32_t id,
                                                                    std::int32_t fine_sea_level);

}  // namespace qel_game::entity::class0_actor
