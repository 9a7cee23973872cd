#pragma once

// How the world pass lights the terrain around the camera each frame and runs
// the level's weather: the light window (a 32 × 32 cell window of signed light
// levels that the terrain and every model read) is cleared, brightened by the
// frame's explosions and the particles that glow, patterned by the weather's
// cloud shadows and light, and flashed by lightning; the weather also lets
// particles fall around the camera. A paused redraw spawns no weather
// particles and fires no flash, so a paused picture stays still.

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "qel_formats/terrain.hpp"
#include "qel_game/world_fx/level_weather.hpp"
#include "qel_game/world_fx/world_fx.hpp"
#include "qel_render/terrain_light.hpp"

namespace qel_game::terrain_light_weather {

using qel_render::terrain_light::TerrainLightWindow;

// An explosion's light for one frame.
struct ExplosionLight {
  std::int32_t strength = 0;
  std::int16_t x = 0;  // raw
  std::int16_t z = 0;  // raw
  friend constexpr bool operator==(const ExplosionLight&, const ExplosionLight&) = default;
};

// The window for a new frame around the camera (raw x and z), lit by the
// frame's two explosion lists in order.
void begin_world_light(TerrainLightWindow& window, std::int32_t camera_x, std::int32_t camera_z,
                       std::span<const ExplosionLight> first, std::span<const ExplosionLight> second);

// The light a presented particle casts on the terrain, if it glows.
void add_particle_light(TerrainLightWindow& window, const world_fx::WorldParticle& particle,
                        const qel_formats::terrain::TerrainGrid& terrain);

// The particle class that falls as weather.
inline constexpr std::uint8_t WEATHER_PARTICLE_CLASS = 35;
// A flash brightens every cell by this much, up to 127.
inline constexpr std::int8_t FLASH_LIGHT = 16;
// A fired flash holds off the next ones while its countdown runs down.
inline constexpr std::uint32_t FLASH_COUNTDOWN = 9;

// The level's weather on the window and in the world effects, in its order:
// the cloud shadows, the light pattern, the falling particles (not in a paused
// redraw) followed by the shadows once more, and the lightning (not in a
// paused redraw). Nothing without a level description (`weather` none).
// `camera` is the camera position in raw units.
void apply_level_weather(TerrainLightWindow& window, world_fx::WorldFx& world,
                         const std::optional<level_weather::LevelWeather>& weather, bool paused_redraw,
                         const std::array<std::int32_t, 3>& camera);

// The moving light of the weather: four sine waves over the cells and the
// weather phase; only their bright crests light cells.
void add_weather_light_pattern(TerrainLightWindow& window, std::uint32_t phase);

// Spends the weather particle budget on falling particles around the camera
// (raw): with n = budget / 1024 - live weather particles, n >> 2 bursts when
// n is at least 5. Each burst takes six draws of the world generator; the
// first that finds no slot ends them. Answers how many were born.
std::uint32_t spawn_weather_particles(world_fx::WorldFx& world, const std::array<std::int32_t, 3>& camera);

// One draw decides whether lightning strikes; the countdown keeps strikes apart.
// A strike lights the whole window. Answers whether it struck.
bool strike_lightning(TerrainLightWindow& window, world_fx::WorldFx& world);

// The light level a model at `position` (world units) takes from the window,
// darkened under the water the terrain's water shading describes.
std::int32_t model_light_level(const TerrainLightWindow& window, const std::array<float, 3>& position,
                               const qel_formats::terrain::TerrainGrid* terrain);

}  // namespace qel_game::terrain_light_weather
