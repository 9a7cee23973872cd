#pragma once

// Particles meeting the water or the ground. Each step the traversal asks
// the dispatcher of a particle's family whether it entered the water or
// touched the ground, and the family's response follows: splashes, dust,
// bounces, slowing in water, infection writes onto terrain cells, the debris
// of the player craft's surface probe, the shells' explosions. Every
// dispatcher works on the traversal's copy of the particle (and stores it
// into its slot where the response says so) and on the level's terrain view.

#include <cstdint>
#include <optional>
#include <vector>

#include "qel_game/world_fx/current_emitter.hpp"
#include "qel_game/world_fx/static_tile_hit.hpp"
#include "qel_game/world_fx/terrain_collision_context.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::world_fx {

// The water selector that means water everywhere below, and the one for an
// all-water level's ground.
inline constexpr std::uint8_t WATER_SELECTOR = 6;
inline constexpr std::uint8_t DEEP_SELECTOR = 7;

// Where a particle met a surface: the level's response selector there and
// the surface's height, raw.
struct SurfaceContact {
  std::uint8_t selector = 0;
  std::int16_t surface_raw = 0;
  friend constexpr bool operator==(const SurfaceContact&, const SurfaceContact&) = default;
};

// Within this many raw units of a cell's own height the ground's bilinear
// surface decides whether a point is in the ground; beyond it the cell height alone.
inline constexpr std::int32_t GROUND_BAND = 384;

// The height of the cell under `at`, raw: its height byte times 32.
std::int16_t cell_ground_raw(const qel_formats::terrain::TerrainGrid& grid, const RawPosition& at);

// --- the contact tests ---------------------------------------------------------

// The particle's position in raw units: x and z wrap at 16 bits, y is signed.
RawPosition particle_raw_position(const WorldParticle& p);
// The particle has just gone under the sea's surface (it was in the air the
// step before); the selector is the level's water selector, and the probe's
// is taken half a cell further on.
std::optional<SurfaceContact> water_entry_contact(const WorldParticle& p, const TerrainCollisionContext& terrain,
                                                  std::int32_t wave_clock, bool probe = false);
// The ground reaches the particle's lowest point, with the ground selector
// of the cell's terrain type and the cell's height.
std::optional<SurfaceContact> ground_contact(const WorldParticle& p, const TerrainCollisionContext& terrain);
// The shells' and combat projectiles' test: a band of 384 raw units above
// and below the particle decides on the cell height alone, inside it the
// bilinear ground does. `bilinear_surface` reports the bilinear height
// instead of the cell's.
std::optional<SurfaceContact> banded_ground_contact(const WorldParticle& p, const TerrainCollisionContext& terrain,
                                                    bool bilinear_surface = false);

// The water level of a birth context, raw: a flat water's height × 256
// rounded, or the terrain's sea level word >> 8; none when dry.
std::optional<std::int32_t> context_water_raw(const BirthContext& context);
// The same in world units: a flat water's height, or the terrain's sea level
// word / 65536 (none for a level without a sea when `sea_checked`).
std::optional<float> context_water_level(const BirthContext& context, bool sea_checked);

// How many particles a surface response throws up: `per_full` at full
// density, scaled in 32-bit arithmetic, at least one; none when the product
// turns negative.
std::uint32_t response_count(std::uint32_t density, std::int32_t per_full);

// Velocity raw (x, y, z) becomes (x / 4, y / 2, z / 4), toward zero.
void water_slowdown(WorldParticle& p);
// Sets the particle on the surface and sends it back up at half its speed.
void bounce(WorldParticle& p, std::int16_t surface_raw);
// Writes the traversal's copy back into its slot, if the slot is still live.
void store_particle(WorldFx& fx, SlotIndex slot, const WorldParticle& p);
// A splash sound at `position` from two draws: 26 or 27, pitched 0.75 to 1.
void emit_splash_sound(WorldFx& fx, const WorldPoint& position);

// --- dispatchers -------------------------------------------------------------------

// Ballistic debris (collision 0x43E4F0): sprays and slows in water, bounces
// and throws up dust on the ground.
void dispatch_ballistic_surface_collision(WorldFx& fx, SlotIndex slot, WorldParticle& p,
                                          const TerrainCollisionContext& terrain, const BirthContext& context);
// Splash particles (mode 1 with motion 0x43F260 and collision 0x43E230):
// false when the particle is done.
bool dispatch_mode_one_surface_collision(WorldFx& fx, SlotIndex slot, WorldParticle& p,
                                         const TerrainCollisionContext& terrain, const BirthContext& context);
// The infecting (`contact_kind` 5) and cleansing (6) particles: on the
// ground they queue an infection write for their cell into `writes`; false
// when the particle is done.
bool dispatch_terrain_contact_surface_collision(WorldFx& fx, SlotIndex slot, WorldParticle& p,
                                                const TerrainCollisionContext& terrain, const BirthContext& context,
                                                std::uint8_t contact_kind, std::vector<PendingCellChange>& writes);
// The player craft's surface probe: sprays on water, debris on the ground;
// false once it met either.
bool dispatch_player_surface_probe_collision(WorldFx& fx, SlotIndex slot, WorldParticle& p,
                                             const TerrainCollisionContext& terrain, const BirthContext& context);
// Shells (collision 0x43E300) explode where they land, bounce, and come to
// rest: true when the shell is done. Works on the slot itself.
bool dispatch_shell_surface(WorldFx& fx, SlotIndex slot, const TerrainCollisionContext& terrain,
                            const BirthContext& context);

// --- responses ---------------------------------------------------------------------

void apply_ballistic_surface_response(WorldFx& fx, SlotIndex slot, WorldParticle& p, const SurfaceContact& contact,
                                      const TerrainCollisionContext& terrain, const BirthContext& context);
bool apply_mode_one_surface_response(WorldFx& fx, SlotIndex slot, WorldParticle& p, const SurfaceContact& contact,
                                     const BirthContext& context);
bool apply_terrain_contact_surface_response(WorldParticle& p, const SurfaceContact& contact,
                                            const TerrainCollisionContext& terrain, std::uint8_t contact_kind,
                                            std::vector<PendingCellChange>& writes);
void emit_player_surface_probe_response(WorldFx& fx, const WorldParticle& p, const SurfaceContact& contact,
                                        const TerrainCollisionContext& terrain, const BirthContext& context);
bool apply_shell_surface_response(WorldFx& fx, SlotIndex slot, const SurfaceContact& contact);

// `count` spray particles (class 14) jittered about a point a cell before
// `position`, each where the waves stand above the ground; one time in 32 a
// splash sound. Births go through `context`.
void emit_jittered_water_surface_spray(WorldFx& fx, const WorldPoint& position,
                                       const qel_formats::terrain::TerrainGrid& grid, const BirthContext& context,
                                       std::uint32_t count, std::uint8_t remote);

// --- the primary weapon's shots ---------------------------------------------------

// What a primary shot's meeting with a surface leaves for the main loop's
// primary-weapon handling: kind 1, a surface hit (selector, the shot's
// position, the point on the surface); kind 2, a stop in water or deep
// ground (the shot's position).
struct PrimarySurfaceRecord {
  std::uint8_t kind = 0;
  std::uint8_t selector = 0;
  WorldPoint position{};
  WorldPoint surface_point{};
  friend constexpr bool operator==(const PrimarySurfaceRecord&, const PrimarySurfaceRecord&) = default;
};

// For the shots of classes 1 to 3; any other class stops the program.
bool apply_primary_surface_callback(WorldParticle& p, std::uint8_t selector, float surface_height,
                                    const WorldPoint& position, const WorldPoint& surface_point,
                                    std::vector<PrimarySurfaceRecord>& records);

}  // namespace qel_game::world_fx
