/*
 * Each call passes three gates in order: the power-up count, the timer, and free room at a random
 * spot. What passes is packed into a position and a kind word for `append_network_power_up`. The
 * timer is reloaded before the spot is tried, so a taken spot or a failed build costs the whole
 * period. Draws come from the effects' shared generator in the order x, z, row, amount, and
 * changing that order changes the later random results.
 */
#include "qel_game/network_play/power_up_spawner.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>

#include "qel_core/verbose.hpp"
#include "qel_formats/fixed_math.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/network_play/held_reports.hpp"
#include "qel_game/network_play/world_advance.hpp"
#include "qel_game/population/auto_pilot_power_up.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::network_play {

namespace {

constexpr std::int32_t SPAWN_LIFT_RAW = 128;  // half a world unit above the ground

}  // namespace

void advance_power_up_spawner(entity::EntityManager& entities, world_fx::WorldFx& effects,
                              const qel_formats::terrain::TerrainGrid& terrain, std::uint32_t& timer,
                              std::uint32_t elapsed_us, std::uint32_t run_clock) {
  const auto power_ups = std::ranges::count_if(
      entities.entities(), [](const entity::Entity& e) { return e.entity_type == POWER_UP_TYPE; });
  // Leaves before the timer is touched, so the countdown stands still while the world is full.
  // With 31 present a 32nd may still come.
  if (static_cast<std::size_t>(power_ups) > MAX_NETWORK_POWER_UPS) return;
  // An exact match still waits: timer 20000 and elapsed 20000 leave 0, and the next frame with
  // time in it makes the attempt.
  if (timer >= elapsed_us) {
    timer -= elapsed_us;
    return;
  }
  timer = POWER_UP_PERIOD_US;  // the overshoot is not carried over

  auto& random = effects.random;
  // Keeps bits 16 to 27 of the draw, which puts the spot on a grid of 16 raw units, a sixteenth of
  // a world unit.
  const auto x = static_cast<std::uint16_t>((random.next() >> 12) & 0xFFF0);
  const auto z = static_cast<std::uint16_t>((random.next() >> 12) & 0xFFF0);
  for (const entity::Entity& e : entities.entities()) {
    // The 16-bit difference takes the short way round the world's edge: an entity at 0xFFF0 and a
    // spot at 0x0010 are 32 apart, not 65504.
    const auto dx = std::int64_t{static_cast<std::int16_t>(static_cast<std::uint16_t>(raw_word(e.position[0])) - x)};
    const auto dz = std::int64_t{static_cast<std::int16_t>(static_cast<std::uint16_t>(raw_word(e.position[2])) - z)};
    // Wide: an entity half the world away on both axes squares to 2^31.
    if (dx * dx + dz * dz < POWER_UP_ROOM_SQUARED) return;  // the spot is taken
  }
  const PowerUpRow& row = POWER_UP_ROWS[(random.next() >> 16) % POWER_UP_ROWS.size()];
  std::uint32_t amount = row.least;
  // The greatest amount is included: 100 to 300 takes the draw modulo 201. A row with one amount
  // makes no draw here, which the tests count on.
  if (row.greatest != row.least) amount += (random.next() >> 16) % (row.greatest - row.least + 1);
  if (amount == 0) return;
  const auto y = static_cast<std::int16_t>(terrain.bilinear_height_raw(x, z) + SPAWN_LIFT_RAW);
  const std::uint64_t position =
      std::uint64_t{x} | std::uint64_t{static_cast<std::uint16_t>(y)} << 16 | std::uint64_t{z} << 32;
  // The kind fills the low byte and the amount the bits above: amount 1 of kind 57 gives 0x139.
  const std::uint32_t word = amount << 8 | row.kind;
  const auto built = entity::auto_pilot_power_up::append_network_power_up(
      entities, position, word, terrain, static_cast<std::uint16_t>(run_clock), effects);
  if (!built) {
    report_held(fmt::format("a host power-up ({})", built.error()));
    return;
  }
  if (qel_core::verbose()) {
    fmt::print(stderr, "Network: a power-up {:#x} at [{}, {}, {}] (body {})\n", word, static_cast<std::int16_t>(x), y,
               static_cast<std::int16_t>(z), *built);
  }
}

}  // namespace qel_game::network_play
