/*
 * Builds the light of the terrain window around the camera for one frame and reads it back for
 * models. The frame is opened by begin_world_light, after which particle lights and the level's
 * weather add to the same cells, and model_light_level looks up the result. Cells are stored x
 * first, then z, in signed bytes that the code here caps at 127. Weather also uses the world's
 * random generator and its weather counters, so the order of its steps decides which random
 * numbers each one gets.
 */
#include "qel_game/world_fx/terrain_light_weather.hpp"

#include <algorithm>

#include "qel_formats/fixed_math.hpp"

namespace qel_game::terrain_light_weather {

namespace {

namespace fm = qel_formats::fixed_math;
using qel_render::terrain_light::WINDOW_CELLS;

constexpr std::int8_t FULL = 127;

// One wave of the light pattern: phase = t·a + x·b + z·c, read from the
// quarter sine table through its own phase mask.
struct LightWave {
  std::uint32_t a;
  std::int32_t b;
  std::int32_t c;
  std::int32_t weight;
  std::uint32_t mask;
};
// The x and z factors are multiples of 256, so moving 256 cells shifts a phase by whole turns of
// 65536 and the pattern meets itself at the map's edge. The weights add up to 88, which limits the
// gain to 88 · 32768 >> 19 = 5 per cell.
constexpr LightWave LIGHT_WAVES[] = {
    {120, -20992, 16896, 18, 0x3FF8},
    {129, -17152, -11008, 24, 0x3FFC},
    {114, -12032, 12800, 24, 0x3FFC},
    {93, 19200, 2560, 22, 0x3FFC},
};

// A turn is 65536: bit 14 mirrors the quarter table and bit 15 negates the value. Phase 0x3FFC
// reads entry 4095, and 0x4000 is mirrored to 4095 as well, so the wave turns without a jump.
std::int32_t wave_sine(std::uint32_t phase, std::uint32_t mask) {
  const std::uint32_t masked = phase & mask;
  const std::uint32_t index = (phase & 0x4000u) != 0 ? (masked ^ 0x3FFCu) >> 2 : masked >> 2;
  const std::int32_t s = fm::QUARTER_SINE_Q15[index];
  return (phase & 0x8000u) != 0 ? -s : s;
}

// The revision moves only when the value differs, so rewriting equal light does not count as a
// change.
void set_cell(TerrainLightWindow& window, std::size_t index, std::int8_t value) {
  std::int8_t& cell = window.cells[index];
  if (cell == value) return;
  cell = value;
  ++window.revision;
}

}  // namespace

// The window has to be opened at the camera before the explosions of both lists are added to it.
void begin_world_light(TerrainLightWindow& window, std::int32_t camera_x, std::int32_t camera_z,
                       std::span<const ExplosionLight> first, std::span<const ExplosionLight> second) {
  window.begin_world_frame(camera_x, camera_z);
  for (const auto list : {first, second}) {
    for (const ExplosionLight& e : list) window.add_explosion(e.x, e.z, e.strength);
  }
}

// A particle that emits no light leaves the window alone. The casts make positions signed, so raw
// 65280 becomes -256.
void add_particle_light(TerrainLightWindow& window, const world_fx::WorldParticle& particle,
                        const qel_formats::terrain::TerrainGrid& terrain) {
  if (const auto light = particle.terrain_light_emission(terrain.cells)) {
    window.add_radial(static_cast<std::int16_t>(light->x_raw), static_cast<std::int16_t>(light->z_raw),
                      light->strength);
  }
}

// A paused redraw still applies the patterns, at the unchanged phase, but bears no particles and
// tries no lightning, so it draws no random numbers here. Weather particles bring the shadow
// pattern with them; a level that has both settings applies it twice. Lightning comes last and
// brightens what the patterns left.
void apply_level_weather(TerrainLightWindow& window, world_fx::WorldFx& world,
                         const std::optional<level_weather::LevelWeather>& weather, bool paused_redraw,
                         const std::array<std::int32_t, 3>& camera) {
  if (!weather) return;
  const std::uint32_t phase = world.weather.phase;
  if (weather->shadow_pattern) window.add_weather_shadow_pattern(phase);
  if (weather->light_pattern) add_weather_light_pattern(window, phase);
  if (weather->weather_particles) {
    if (!paused_redraw) spawn_weather_particles(world, camera);
    window.add_weather_shadow_pattern(phase);
  }
  if (weather->flash && !paused_redraw) strike_lightning(window, world);
}

void add_weather_light_pattern(TerrainLightWindow& window, std::uint32_t phase) {
  for (std::uint32_t i = 0; i < WINDOW_CELLS; ++i) {
    // Cell numbers as plain integers: a window past cell 255 runs on to 286.
    const std::int32_t cx = window.origin_x + static_cast<std::int32_t>(i);
    for (std::uint32_t j = 0; j < WINDOW_CELLS; ++j) {
      const std::int32_t cz = window.origin_z + static_cast<std::int32_t>(j);
      std::int32_t sum = 0;
      for (const LightWave& w : LIGHT_WAVES) {
        const std::uint32_t wave_phase =
            phase * w.a + static_cast<std::uint32_t>(cx * w.b) + static_cast<std::uint32_t>(cz * w.c);
        sum += w.weight * wave_sine(wave_phase, w.mask);
      }
      // The pattern can only brighten; troughs are skipped. A positive sum below 524288 still adds
      // 0.
      if (sum <= 0) continue;
      const std::size_t index = i * WINDOW_CELLS + j;
      set_cell(window, index, static_cast<std::int8_t>(std::min(window.cells[index] + (sum >> 19), 127)));
    }
  }
}

// Fills about a quarter of the gap between budget and live particles per call: a gap of 23 gives 5
// births, one below 5 gives none. Returns the number really born.
std::uint32_t spawn_weather_particles(world_fx::WorldFx& world, const std::array<std::int32_t, 3>& camera) {
  const auto n = fm::wrap_cast<std::int32_t>((world.weather.particle_budget >> 10) - world.weather.live_particles);
  if (n < 5) return 0;
  const std::int32_t bursts = n >> 2;
  const auto cx = static_cast<std::uint32_t>(camera[0]);
  const auto cy = static_cast<std::uint32_t>(camera[1]);
  const auto cz = static_cast<std::uint32_t>(camera[2]);
  std::uint32_t born = 0;
  for (std::int32_t k = 0; k < bursts; ++k) {
    // Six numbers are drawn before the birth is tried, so a refused birth has used them up too.
    const auto [r1, r2, r3] = world.random.next3();
    const auto [r4, r5, r6] = world.random.next3();
    // Each drop falls steeply, a little sideways.
    std::array<std::int32_t, 3> direction{static_cast<std::int32_t>((r4 >> 25) | 0xFFFFFF00u),
                                          static_cast<std::int32_t>((r5 >> 26) | 0xFFFFFF00u),
                                          static_cast<std::int32_t>((r6 >> 25) | 0xFFFFFF00u)};
    // Within 16 units either side of the camera, from 4 below to 12 above it,
    // 7.8 to 23.8 units ahead.
    const world_fx::WorldPoint at{
        static_cast<float>((cx - 4096 + (r1 >> 19)) & 0xFFFF) / 256.0f,
        static_cast<float>(static_cast<std::int16_t>(cy - 1000 + (r2 >> 20))) / 256.0f,
        static_cast<float>((cz + 0x7D0 + (r3 >> 20)) & 0xFFFF) / 256.0f,
    };
    const world_fx::ParticleBurst burst =
        world_fx::single_descriptor_particle_burst(at, WEATHER_PARTICLE_CLASS, direction, 0, 0);
    if (!world.materialize_particle_spawn_with_birth_context(at, burst.records.front(),
                                                             world_fx::BirthContext::none())) {
      break;
    }
    ++born;
  }
  return born;
}

// Draws one number per call, strike or not. At countdown 9 the chance is about 1 in 3, and it
// falls with each miss to 1 in 12 at 0, where the countdown stays until a strike resets it.
bool strike_lightning(TerrainLightWindow& window, world_fx::WorldFx& world) {
  const std::uint32_t draw = world.random.next();
  std::uint32_t& countdown = world.weather.flash_countdown;
  // The countdown only ever holds 0 to 9 here, so the divisor stays within 3 to
  // 12; a countdown from elsewhere past 11 cannot strike.
  const bool strikes = countdown <= 11 && ((draw >> 16) % (12 - countdown)) == 0;
  if (!strikes) {
    if (countdown > 0) --countdown;
    return false;
  }
  countdown = FLASH_COUNTDOWN;
  for (std::size_t i = 0; i < window.cells.size(); ++i) {
    // The minimum is taken before adding, so bright cells end at 127 instead of overflowing.
    set_cell(window, i,
             static_cast<std::int8_t>(std::min<std::int8_t>(window.cells[i], FULL - FLASH_LIGHT) + FLASH_LIGHT));
  }
  return true;
}

// Outside the window the light is 0, and without terrain no water is considered. Under water the
// result can be negative, down to -8 from a light of 0.
std::int32_t model_light_level(const TerrainLightWindow& window, const std::array<float, 3>& position,
                               const qel_formats::terrain::TerrainGrid* terrain) {
  const auto cell_x = fm::saturating_floor_f64_to_i32(position[0]);
  const auto cell_z = fm::saturating_floor_f64_to_i32(position[2]);
  // Wrapping to 8 bits lets the window cross the map's edge: with origin 250, cell 3 gives row 9.
  // A cell before the origin wraps to a large number and fails the same test as one past the end.
  const auto row = fm::wrap_cast<std::uint8_t>(fm::wrap_sub(cell_x, std::int32_t{window.origin_x}));
  const auto column = fm::wrap_cast<std::uint8_t>(fm::wrap_sub(cell_z, std::int32_t{window.origin_z}));
  const std::int32_t light =
      row < WINDOW_CELLS && column < WINDOW_CELLS ? window.cells[row * WINDOW_CELLS + column] : 0;
  if (terrain == nullptr) return light;
  const std::int32_t y = fm::wrap_cast<std::int16_t>(fm::saturating_f32_to_i32(position[1] * 256.0f));
  const std::int32_t surface = terrain->shade_sea_level();
  const std::int32_t scale = terrain->shade_depth();
  if (y >= surface) return light;
  // Deeper water darkens the model, by 8 at most.
  std::int32_t darkening = 8;
  // With a depth scale of 256, 64 raw units below the surface darken by 2. The division is reached
  // only with a positive scale, since y is already below the surface.
  if (y >= surface - scale) darkening = std::clamp((surface - y) * 8 / scale, 0, 8);
  return light - darkening;
}

}  // namespace qel_game::terrain_light_weather
