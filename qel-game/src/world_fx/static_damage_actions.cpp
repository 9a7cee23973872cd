/*
 * Carries out one batch of a burning static object's actions by visiting them in order, each
 * variant alternative having its own lambda. Positions are raw 64-bit values with x, y and z
 * packed as 16-bit lanes from the low end. Effects go straight to the particle, sound, burn and
 * radial systems reached through the world struct, while the explosion positions and the craft's
 * nearness are gathered into the returned outcome. Failures of burns and ground marks are printed
 * here, so the caller sees them neither in the outcome nor as an error.
 */
#include "qel_game/world_fx/static_damage_actions.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <cstdlib>
#include <variant>

#include "qel_core/overloaded.hpp"
#include "qel_game/actors/entity.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_game/world_fx/static_terrain_burn.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::static_damage {

namespace {

namespace stb = static_terrain_burn;

constexpr std::uint64_t SMOKE_OFFSET_X = 64;
constexpr unsigned BURN_LEVEL_SHIFT = 5;  // the burn level: the top three bits of the attribute byte
constexpr std::uint8_t BURN_LEVEL_MASK = 0xE0;
constexpr std::size_t GRID_CELLS = 256 * 256;

// The narrowing to 16 bits drops the neighbouring lanes before the sign is taken, so a lane of
// 0xFFF6 reads as -10.
std::int32_t sda_lane(std::uint64_t position, unsigned shift) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(position >> shift));
}

void sda_particle(world_fx::WorldFx& fx, std::uint64_t position, std::uint8_t descriptor) {
  fx.materialize_descriptor_particle_raw(position, descriptor, {0, 0, 0}, 0, 0, 0, 0, 0);
}

// The fading ground mark: the cell's burn level drops by `value` and its
// radar pixel is drawn again. The failure's text.
std::optional<std::string> sda_fade_mark(StaticActionWorld& world, std::uint16_t key, std::uint32_t value) {
  // Every check comes before the first write, so a returned failure leaves the cell and the radar
  // untouched.
  qel_formats::terrain::TerrainGrid* terrain = world.cache.level_terrain();
  if (terrain == nullptr) return "current level terrain";
  if (terrain->cells.size() != GRID_CELLS) return "current level terrain cell";
  qel_formats::terrain::TerrainCell& cell = terrain->cells[stb::cell_index(key)];
  const std::uint32_t level = cell[2] >> BURN_LEVEL_SHIFT;
  // An unmarked cell succeeds before the radar is looked for, so it needs neither a radar nor
  // object records.
  if (level < 1) return std::nullopt;
  if (!world.cache.terrain_radar) return "radar terrain";
  const std::vector<stb::AnimFrameRecord>* objects = stb::newest_object_records(world.cache);
  if (objects == nullptr) return "radar terrain objects";
  const gameplay_radar::TerrainRadar& radar = *world.cache.terrain_radar;
  if (radar.raster.size() < GRID_CELLS || radar.coverage.size() < GRID_CELLS / 2) return "complete radar terrain";
  // The comparison keeps the unsigned subtraction from wrapping: level 3 less 9 gives 0.
  const std::uint32_t faded = value >= level ? 0 : level - value;
  // Only the top three bits change. A byte of 0xA3 is level 5; less 2 it becomes 0x60 | 0x03 =
  // 0x63.
  cell[2] = static_cast<std::uint8_t>((cell[2] & ~BURN_LEVEL_MASK) | faded << BURN_LEVEL_SHIFT);
  world.cache.terrain_changed = true;
  const std::uint8_t x = stb::key_x(key), z = stb::key_z(key);
  const std::uint8_t object = cell[1];
  // Built after the fade, so the pixel is drawn from the new attribute byte. Object 0 means no
  // object, and an index beyond the records merely counts as no radar station instead of failing.
  const gameplay_radar::RadarCellLook look{
      cell[2], static_cast<std::int8_t>(cell[0]),
      object != 0 && object < objects->size() && (*objects)[object].value == stb::RADAR_STATION_KIND};
  gameplay_radar::TerrainRadar& drawn = *world.cache.terrain_radar;
  // The raster is indexed by the key itself, unlike the terrain cells, which go through
  // cell_index.
  drawn.raster[key] = gameplay_radar::radar_pixel(drawn, x, z, look, terrain->sea_level(), world.fx.random);
  // Goes up on each redraw, even when `value` is 0 and the level stays the same.
  ++drawn.generation;
  return std::nullopt;
}

}  // namespace

std::uint32_t approximate_distance_raw(std::uint64_t a, std::uint64_t b) {
  std::array<std::uint32_t, 3> d{};
  for (std::size_t axis = 0; axis < 3; ++axis) {
    const unsigned shift = static_cast<unsigned>(16 * axis);
    // The world wraps: each axis is a 16-bit difference.
    const auto diff = static_cast<std::int16_t>(static_cast<std::uint16_t>((a >> shift) - (b >> shift)));
    // Widened first because a difference of -32768 has no positive 16-bit counterpart.
    d[axis] = static_cast<std::uint32_t>(std::abs(std::int32_t{diff}));
  }
  std::sort(d.begin(), d.end());
  // Sorting leaves the largest difference last: 30, 10 and 20 give 30 + 30 / 2 = 45. The division
  // drops an odd half.
  return d[2] + (d[0] + d[1]) / 2;
}

StaticActionsOutcome apply_static_damage_actions(const StaticNodeBatch& batch, StaticActionWorld& world,
                                                 std::uint64_t craft_position_raw) {
  StaticActionsOutcome outcome;
  world_fx::WorldFx& fx = world.fx;
  for (const StaticNodeAction& action : batch.actions) {
    // A return inside a lambda leaves only that lambda, so this flag is what carries the end of
    // the batch out to the loop.
    bool ended = false;
    std::visit(
        qel_core::Overloaded{
            [&](const static_action::Particle& a) {
              const qel_formats::terrain::TerrainGrid* terrain = world.cache.level_terrain();
              // Without terrain the smoke counts as in the air. A height exactly at sea level
              // counts as under the sea.
              if (terrain == nullptr || terrain->sea_level() < sda_lane(a.position, 16)) {
                sda_particle(fx, a.position, SMOKE_IN_AIR);
                return;
              }
              sda_particle(fx, a.position, SMOKE_UNDER_SEA);
              // Only the x lane is lowered; the mask stops a borrow from reaching y. With x =
              // 0x0020 the new x is 0xFFE0 and y and z stay as they were.
              const std::uint64_t lower_x = (a.position & ~std::uint64_t{0xFFFF}) | ((a.position - SMOKE_OFFSET_X) & 0xFFFF);
              sda_particle(fx, lower_x, BUBBLES_UNDER_SEA);
            },
            [&](const static_action::ExplosionBundle& a) {
              fx.emit_common_explosion_bundle_raw(a.position, a.effect_extent_raw);
              outcome.explosions.push_back(a.position);
            },
            [&](const static_action::Scatter& a) {
              const world_fx::ScatterRequest scatter{.owner_tag = 1,
                                                     .owner_payload = 0,
                                                     .count = 2,
                                                     .speed = 1,
                                                     .tag_present = 1,
                                                     .tag = 0,
                                                     .spread = 0,
                                                     .even_class = BURNING_DEBRIS,
                                                     .odd_class = BURNING_DEBRIS,
                                                     .remote = 0};
              fx.emit_direction_table_scatter_raw(a.position, scatter);
            },
            [&](const static_action::ParticleBurst& a) { sda_particle(fx, a.position, BURNING_DEBRIS); },
            [&](const static_action::Sound& a) { fx.queue_fixed_positional_sound_raw(a.sound, a.position); },
            [&](const static_action::Proximity& a) {
              // The radius itself counts as near. The flag is only ever set, so a later miss in
              // the batch doesn't clear an earlier hit.
              if (approximate_distance_raw(a.position, craft_position_raw) <= a.radius) outcome.craft_near = true;
            },
            [&](const static_action::TerrainBurn& a) {
              auto burned = stb::apply_terrain_burn(a.cell, world.cache, world.entities, fx, world.scheduler, true);
              // Only an error ends the batch; a burn that returns a value goes on to the next
              // action, whatever that value says.
              if (burned) return;
              fmt::print(stderr, "static opcode10 cell {}: {}; committed callback is not replayed\n", a.cell,
                         stb::debug_text(burned.error()));
              // The actions after this one are dropped, but the effects already applied stand and
              // the outcome gathered so far is still returned.
              ended = true;
            },
            [&](const static_action::GroundMark& a) {
              if (const std::optional<std::string> failure = sda_fade_mark(world, a.cell, a.value)) {
                fmt::print(stderr, "static opcode11 cell {}: {}; consumed program is not replayed\n", a.cell,
                           *failure);
              }
            },
            [&](const static_action::Radial& a) {
              // A missing radial system or an identity without a template skips the blast
              // silently, and the batch goes on.
              if (world.radial == nullptr) return;
              const std::optional<radial_damage::RadialDamageTemplate> radial =
                  static_radial_template(a.template_identity);
              if (!radial) return;
              world.radial->apply_playing_world_radial({world.cache, world.entities, world.scheduler, fx}, a.position,
                                                       *radial);
            },
        },
        action);
    if (ended) break;
  }
  return outcome;
}

}  // namespace qel_game::static_damage
