/*
 * Decides whether a particle has touched water or ground and carries out what follows: bouncing,
 * slowing, spray, bursts, sounds or a queued change of the cell. The contact tests return a
 * selector and a raw surface height. Each dispatcher tries water first and then ground, and passes
 * a contact to the matching response. Responses mostly work on the caller's copy of the particle,
 * which reaches the pool only through store_particle. A true result means the particle carries on,
 * except on the shell path, where it means the shell is done.
 */
#include "qel_game/world_fx/shell_surface.hpp"

#include <fmt/format.h>

#include <cmath>
#include <cstdlib>

#include "qel_core/fatal.hpp"
#include "qel_formats/fixed_math.hpp"
#include "qel_game/world_fx/static_terrain_burn.hpp"

namespace qel_game::world_fx {

namespace {

namespace fm = qel_formats::fixed_math;
using qel_formats::terrain::TerrainGrid;

// The word counts 1/65536 world unit, so the limit is -4095 raw, just under 16 world units below
// zero.
constexpr std::int32_t NO_SEA_BELOW = -0xFFF00;  // a sea level word below this means the level has no sea

// Response classes by selector; 0: no particle.
constexpr std::array<std::uint8_t, 13> BALLISTIC_CLASSES = {7, 8, 9, 10, 7, 11, 13, 12, 59, 10, 71, 70, 72};
// The table's size is also the limit: a shell contact with selector 8 or higher stops the program.
constexpr std::array<std::uint8_t, 8> SHELL_CLASSES = {7, 8, 9, 10, 7, 11, 13, 12};
// Selectors 6 and 7, and those past the end, give no particle; the probe response skips them
// instead of stopping.
constexpr std::array<std::uint8_t, 8> PROBE_CLASSES = {60, 61, 62, 63, 60, 64, 0, 0};

constexpr std::uint16_t SHELL_BLAST_SOUND = 90;
constexpr std::uint8_t SPRAY_CLASS = 14;
constexpr std::uint8_t SPLASH_CLASS = 13;
// About 4.47 world units per second, compared with the x and z speeds separately.
constexpr std::int32_t SHELL_REST_SPEED = 1200;  // raw; a slower shell stops where it lands

// Byte 0 of a cell is its signed height in steps of 32 raw units. Byte 2 holds the terrain type in
// its low three bits and also the infected bit.
const qel_formats::terrain::TerrainCell& cell(const TerrainGrid& grid, std::size_t index) {
  if (index >= grid.cells.size()) qel_core::fatal_stop(fmt::format("terrain cell index {} outside the grid", index));
  return grid.cells[index];
}

// The terrain type (0 to 7) of the cell the particle's rounded position lies in.
std::uint8_t rounded_cell_type(const TerrainGrid& grid, const WorldParticle& p) {
  // Rounds to the nearest whole coordinate, then wraps: 100.6 gives 101, and 255.7 gives 256,
  // which becomes 0.
  const auto reduce = [](float v) { return static_cast<std::uint32_t>(wrap_world(std::floor(v + 0.5f))); };
  const std::uint32_t x = reduce(p.position[0]);
  const std::uint32_t z = reduce(p.position[2]);
  if (x > 255 || z > 255) return 0;
  return cell(grid, x << 8 | z)[2] & 7;
}

// Callers add 128, half a cell, to get the same rounding in raw units. Past the world's edge the
// index masks the carry away: 65500 + 128 lands in cell 0.
std::uint8_t cell_type_at(const TerrainGrid& grid, std::int32_t x_raw, std::int32_t z_raw) {
  return cell(grid, raw_cell_index(x_raw, z_raw))[2] & 7;
}

}  // namespace

// The stepped height of the cell, with no blending between neighbours: a byte of 10 gives 320 raw,
// or 1.25 world units. Only x and z of `at` are read.
std::int16_t cell_ground_raw(const TerrainGrid& grid, const RawPosition& at) {
  return static_cast<std::int16_t>(static_cast<std::int8_t>(cell(grid, raw_cell_index(at.x, at.z))[0]) * 32);
}

// --- the contact tests ---------------------------------------------------------

RawPosition particle_raw_position(const WorldParticle& p) { return raw_point(p.position); }

std::optional<SurfaceContact> water_entry_contact(const WorldParticle& p, const TerrainCollisionContext& terrain,
                                                  std::int32_t wave_clock, bool probe) {
  if (terrain.terrain == nullptr) return std::nullopt;
  // Only the change from air to a lower state counts, so a particle already under water makes no
  // second entry. Both states must be up to date before the call.
  if (p.previous_water_state != water_state::AIR || p.water_state >= water_state::AIR) return std::nullopt;
  const TerrainGrid& grid = *terrain.terrain;
  const auto sea_word = static_cast<std::int32_t>(grid.header_word());
  if (sea_word < NO_SEA_BELOW) return std::nullopt;
  // Drops the low 8 bits to turn 1/65536 unit into raw 1/256 unit.
  const auto sea = static_cast<std::int16_t>(sea_word >> 8);
  const RawPosition at = particle_raw_position(p);
  const std::int16_t ground = cell_ground_raw(grid, at);
  // Where the cell's ground reaches sea level there is no water to enter.
  if (ground >= sea) return std::nullopt;
  const std::uint8_t type = probe ? cell_type_at(grid, at.x + 128, at.z + 128) : rounded_cell_type(grid, p);
  // Water takes its selector from surface_kind, whereas the ground tests take theirs from
  // parameters. The height follows the wave at this clock, not the flat sea level.
  return SurfaceContact{
      terrain.surface_kind[type],
      qel_formats::terrain::wave_surface_raw(at.x, at.z, static_cast<std::uint32_t>(wave_clock), sea, ground)};
}

std::optional<SurfaceContact> ground_contact(const WorldParticle& p, const TerrainCollisionContext& terrain) {
  if (terrain.terrain == nullptr) return std::nullopt;
  const TerrainGrid& grid = *terrain.terrain;
  const float radius = static_cast<float>(p.radius_raw) / 256.0f;
  // The blended height decides whether there is contact, but the cell's stepped height is
  // returned. With a radius of 64 raw (0.25) over ground at 1.25, contact begins at y 1.5.
  if (grid.height_at(p.position[0], p.position[2]) < p.position[1] - radius) return std::nullopt;
  // The type comes from the rounded cell and the height from the cell underneath, so at x 100.6
  // they are read from cells 101 and 100.
  return SurfaceContact{terrain.parameters[rounded_cell_type(grid, p)],
                        cell_ground_raw(grid, particle_raw_position(p))};
}

std::optional<SurfaceContact> banded_ground_contact(const WorldParticle& p, const TerrainCollisionContext& terrain,
                                                    bool bilinear_surface) {
  if (terrain.terrain == nullptr) return std::nullopt;
  const TerrainGrid& grid = *terrain.terrain;
  const RawPosition at = particle_raw_position(p);
  const std::int32_t y = at.y;
  const std::int32_t r = p.radius_raw;
  const std::int16_t ground = cell_ground_raw(grid, at);
  const std::int16_t bilinear = grid.bilinear_height_raw(at.x, at.z);
  // There are two ways to touch. Either the particle's top plus the band is still below the cell's
  // ground, which counts whatever the blended height is; or the cell's ground is no lower than the
  // bottom less the band and the blended height reaches the bottom. With y 400 and radius 64, the
  // blended height must be at least 336 for the second.
  if (y + r + GROUND_BAND >= ground && (ground < y - r - GROUND_BAND || bilinear < y - r)) return std::nullopt;
  return SurfaceContact{terrain.parameters[rounded_cell_type(grid, p)], bilinear_surface ? bilinear : ground};
}

// The no-sea limit is not applied here, so a level without a sea yields a very low height rather
// than nullopt.
std::optional<std::int32_t> context_water_raw(const BirthContext& context) {
  if (context.kind == BirthContext::Kind::FlatWater) return fm::raw_from_world(context.water_height);
  if (context.kind == BirthContext::Kind::Terrain && context.terrain != nullptr) {
    return static_cast<std::int32_t>(context.terrain->header_word()) >> 8;
  }
  return std::nullopt;
}

// With `sea_checked` false a no-sea word is converted like any other; callers that must tell the
// two apart pass true.
std::optional<float> context_water_level(const BirthContext& context, bool sea_checked) {
  if (context.kind == BirthContext::Kind::FlatWater) return context.water_height;
  if (context.kind == BirthContext::Kind::Terrain && context.terrain != nullptr) {
    const auto word = static_cast<std::int32_t>(context.terrain->header_word());
    if (sea_checked && word < NO_SEA_BELOW) return std::nullopt;
    return static_cast<float>(word) / 65536.0f;
  }
  return std::nullopt;
}

// Density 65536 yields `per_full` itself. Smaller products are raised to 1, so density 1000 with 4
// still gives one particle; a product that wraps negative gives none.
std::uint32_t response_count(std::uint32_t density, std::int32_t per_full) {
  const std::int32_t product = fm::wrap_mul(static_cast<std::int32_t>(density), per_full);
  if (product < 0) return 0;
  return static_cast<std::uint32_t>(std::max(1, product >> 16));
}

// Works on raw words with division toward zero, so small speeds die out: a word of 3 on x becomes
// 0, and -7 on y becomes -3.
void water_slowdown(WorldParticle& p) {
  p.velocity = world_velocity({raw_velocity_word(p.velocity[0]) / 4, raw_velocity_word(p.velocity[1]) / 2,
                               raw_velocity_word(p.velocity[2]) / 4});
}

// Sets the particle on the surface and turns its vertical speed round at half strength: a raw word
// of -1000 becomes 500. The x and z speeds are kept.
void bounce(WorldParticle& p, std::int16_t surface_raw) {
  p.position[1] = static_cast<float>(surface_raw) / 256.0f;
  p.velocity[1] = world_velocity(-(raw_velocity_word(p.velocity[1]) / 2));
}

// Writes a working copy back, but leaves a slot that is no longer live untouched.
void store_particle(WorldFx& fx, SlotIndex slot, const WorldParticle& p) {
  if (fx.pool.live(slot) != nullptr) fx.pool.particles[slot] = p;
}

// Bit 28 of the first number picks one of the two sounds. The second keeps 14 bits, so with 0xC000
// the rate lies between 49152 and 65535.
void emit_splash_sound(WorldFx& fx, const WorldPoint& position) {
  const auto [pick, pitch] = fx.random.next2();
  fx.emitted_sounds.push_back({(pick >> 28 & 1) != 0 ? 26u : 27u, position, (pitch >> 18) | 0xC000});
}

// --- dispatchers -------------------------------------------------------------------

void dispatch_ballistic_surface_collision(WorldFx& fx, SlotIndex slot, WorldParticle& p,
                                          const TerrainCollisionContext& terrain, const BirthContext& context) {
  if (const auto water = water_entry_contact(p, terrain, context.wave_clock)) {
    apply_ballistic_surface_response(fx, slot, p, *water, terrain, context);
  }
  // Ground is tested even after a water response, so one call can do both; the water response
  // changes the speed but not the position tested here.
  if (const auto ground = ground_contact(p, terrain))
    apply_ballistic_surface_response(fx, slot, p, *ground, terrain, context);
}

bool dispatch_mode_one_surface_collision(WorldFx& fx, SlotIndex slot, WorldParticle& p,
                                         const TerrainCollisionContext& terrain, const BirthContext& context) {
  if (const auto water = water_entry_contact(p, terrain, context.wave_clock)) {
    // Entering water ends this kind of particle, and the ground is then not tested.
    if (!apply_mode_one_surface_response(fx, slot, p, *water, context)) return false;
  }
  const auto ground = ground_contact(p, terrain);
  return !ground || apply_mode_one_surface_response(fx, slot, p, *ground, context);
}

bool dispatch_terrain_contact_surface_collision(WorldFx&, SlotIndex, WorldParticle& p,
                                                const TerrainCollisionContext& terrain, const BirthContext& context,
                                                std::uint8_t contact_kind, std::vector<PendingCellChange>& writes) {
  if (const auto water = water_entry_contact(p, terrain, context.wave_clock)) {
    // The water response only slows the particle and returns true, so the ground test still
    // follows; a ground contact ends it.
    if (!apply_terrain_contact_surface_response(p, *water, terrain, contact_kind, writes)) return false;
  }
  const auto ground = ground_contact(p, terrain);
  return !ground || apply_terrain_contact_surface_response(p, *ground, terrain, contact_kind, writes);
}

bool dispatch_player_surface_probe_collision(WorldFx& fx, SlotIndex, WorldParticle& p,
                                             const TerrainCollisionContext& terrain, const BirthContext& context) {
  // The probe flag makes the water test round its cell in raw units, as the ground lookup below
  // does.
  if (const auto water = water_entry_contact(p, terrain, context.wave_clock, true)) {
    emit_player_surface_probe_response(fx, p, *water, terrain, context);
    return false;
  }
  if (terrain.terrain == nullptr) return true;
  const TerrainGrid& grid = *terrain.terrain;
  const RawPosition at = particle_raw_position(p);
  const std::int16_t h = grid.bilinear_height_raw(at.x, at.z);
  // Still above the blended ground, so the probe lives on; any contact ends it.
  if (h < at.y - p.radius_raw) return true;
  emit_player_surface_probe_response(fx, p, {terrain.parameters[cell_type_at(grid, at.x + 128, at.z + 128)], h},
                                     terrain, context);
  return false;
}

bool dispatch_shell_surface(WorldFx& fx, SlotIndex slot, const TerrainCollisionContext& terrain,
                            const BirthContext& context) {
  // The slot is read from the pool, not from a caller's copy. The water response may free or
  // rewrite it, which is why the pointer is fetched again before the ground test.
  const WorldParticle* shell = fx.pool.live(slot);
  if (shell == nullptr) return false;
  if (const auto water = water_entry_contact(*shell, terrain, context.wave_clock)) {
    if (apply_shell_surface_response(fx, slot, *water)) return true;
    shell = fx.pool.live(slot);
    if (shell == nullptr) return false;
  }
  // A shell that has not landed flies on: only a shell at rest is done.
  const auto ground = banded_ground_contact(*shell, terrain, (shell->state_b & 1) != 0);
  // Bit 0 of state_b chooses the blended height over the cell's stepped one for the surface the
  // shell bounces from.
  return ground && apply_shell_surface_response(fx, slot, *ground);
}

// --- responses ---------------------------------------------------------------------

void apply_ballistic_surface_response(WorldFx& fx, SlotIndex slot, WorldParticle& p, const SurfaceContact& contact,
                                      const TerrainCollisionContext& terrain, const BirthContext& context) {
  if (contact.selector == WATER_SELECTOR) {
    // The shift gives 8 attempts at density 65536 and none below 8192.
    emit_jittered_water_surface_spray(fx, p.position, *terrain.terrain, context, fx.density_factor >> 13, p.remote);
    water_slowdown(p);
    store_particle(fx, slot, p);
    return;
  }
  // Water has been dealt with above, so its selector needs no place in the table; any other
  // selector past 12 stops the program.
  if (contact.selector >= BALLISTIC_CLASSES.size()) {
    qel_core::fatal_stop("authored E4F0 surface selector has a response class");
  }
  // The bounce comes before the burst because it moves the particle to the surface, and the burst
  // starts from that position.
  bounce(p, contact.surface_raw);
  store_particle(fx, slot, p);
  ParticleBurst burst = directional_surface_response_burst(p.position, BALLISTIC_CLASSES[contact.selector], 0, 0,
                                                           fx.direction_cursor, response_count(fx.density_factor, 4));
  for (SpawnRecord& spawn : burst.records) {
    // The new particles inherit the mark of a peer's copy.
    spawn.remote = p.remote;
    fx.materialize_particle_spawn_with_birth_context(burst.origin, spawn, context);
  }
}

bool apply_mode_one_surface_response(WorldFx& fx, SlotIndex slot, WorldParticle& p, const SurfaceContact& contact,
                                     const BirthContext& context) {
  if (contact.selector != WATER_SELECTOR) {
    bounce(p, contact.surface_raw);
    return true;
  }
  // One splash in four makes a sound.
  if ((fx.random.next() & 0x30000) == 0) {
    ++fx.splash_counters[splash_counter::SOUNDS];
    emit_splash_sound(fx, p.position);
  }
  store_particle(fx, slot, p);
  // The splash sits at the wave's height above the particle's x and z, not at the particle's own
  // height.
  fx.materialize_particle_spawn_with_birth_context(
      {p.position[0], static_cast<float>(contact.surface_raw) / 256.0f, p.position[2]},
      surface_response_particle(SPLASH_CLASS, {0, 0, 0}), context);
  return false;
}

bool apply_terrain_contact_surface_response(WorldParticle& p, const SurfaceContact& contact,
                                            const TerrainCollisionContext& terrain, std::uint8_t contact_kind,
                                            std::vector<PendingCellChange>& writes) {
  if (contact.selector == WATER_SELECTOR) {
    water_slowdown(p);
    return true;
  }
  // A peer's copy ends on the ground without queueing a change to the cell.
  if (p.remote == 1) return false;
  const RawPosition at = particle_raw_position(p);
  const auto key =
      static_terrain_burn::cell_key(static_cast<std::uint8_t>(at.x >> 8), static_cast<std::uint8_t>(at.z >> 8));
  // Kind 5 infects the cell; any other kind clears it.
  const bool infect = contact_kind == 5;
  // The cell as the writes queued this frame will leave it.
  bool infected =
      (cell(*terrain.terrain, raw_cell_index(at.x, at.z))[2] & static_terrain_burn::attribute_bit::INFECTED) != 0;
  // Later writes override earlier ones, and burns are passed over because they do not set this
  // bit's outcome here. If two kind 5 particles land on one clean cell, the first queues a change
  // and the second finds it already infected and adds nothing.
  for (const PendingCellChange& write : writes) {
    if (!write.is_burn() && write.cell_key() == key) infected = write.infected();
  }
  if (infect != infected) writes.push_back(PendingCellChange::model_switch(key, infect, at.x, at.z));
  return false;
}

void emit_player_surface_probe_response(WorldFx& fx, const WorldParticle& p, const SurfaceContact& contact,
                                        const TerrainCollisionContext& terrain, const BirthContext& context) {
  if (contact.selector == 11 || contact.selector == 12) return;
  if (contact.selector == WATER_SELECTOR) {
    emit_jittered_water_surface_spray(fx, p.position, *terrain.terrain, context, fx.density_factor >> 13, 0);
    return;
  }
  // Below 8192 the shift would give a count of zero, so nothing is drawn from the random source.
  if (fx.density_factor < 8192) return;
  const TerrainGrid& grid = *terrain.terrain;
  const RawPosition at = particle_raw_position(p);
  const std::uint32_t n = fx.density_factor >> 13;
  for (std::uint32_t i = 0; i < n; ++i) {
    // Each pass picks a random direction and a point that way from the contact, then takes the
    // ground height there.
    const auto w = static_cast<std::uint16_t>(fx.random.next() >> 16);
    const std::int32_t dx = fm::cos16(w) >> 8;
    const std::int32_t dz = fm::sin16(w) >> 8;
    const auto x = fm::wrap_cast<std::uint16_t>(at.x + dx);
    const auto z = fm::wrap_cast<std::uint16_t>(at.z + dz);
    const std::int16_t h = grid.bilinear_height_raw(x, z);
    const std::uint8_t selector = terrain.parameters[cell_type_at(grid, x + 128, z + 128)];
    if (selector >= PROBE_CLASSES.size() || PROBE_CLASSES[selector] == 0) continue;
    // The particle moves outward along its offset and follows the slope: a point 20 raw units
    // above the contact gets a vertical speed of 120.
    std::array<std::int32_t, 3> velocity{dx * 6, (h - contact.surface_raw) * 6, dz * 6};
    SpawnRecord spawn = class_spawn_record(PROBE_CLASSES[selector], velocity, 0, 0);
    spawn.remote = p.remote;
    fx.materialize_particle_spawn_with_birth_context(world_point(RawPosition{x, h, z}), spawn, context);
  }
}

bool apply_shell_surface_response(WorldFx& fx, SlotIndex slot, const SurfaceContact& contact) {
  const WorldParticle* live = fx.pool.live(slot);
  if (live == nullptr) return true;
  if (contact.selector >= SHELL_CLASSES.size()) {
    qel_core::fatal_stop("authored surface selector has an E300 response class");
  }
  // Copied by value because the emission below can change the pool; the sound still needs the
  // shell's position afterwards.
  const WorldParticle shell = *live;
  fx.emit_fun_00440dc0_raw(particle_raw_position(shell).packed(), SHELL_CLASSES[contact.selector], 10000, 0,
                           shell.remote);
  fx.emitted_sounds.push_back({SHELL_BLAST_SOUND, shell.position, (fx.random.next() >> 19) | NORMAL_RATE});
  // Fetched again after the emission: a shell that has vanished must not be written back.
  live = fx.pool.live(slot);
  if (live == nullptr) return false;
  WorldParticle p = *live;
  // Vertical speed is not considered, and both axes must be slow: 1200 and 1200 is at rest, 1201
  // and 0 bounces on. The blast has already been emitted, so a fast shell bursts at each contact.
  if (std::abs(raw_velocity_word(p.velocity[0])) <= SHELL_REST_SPEED &&
      std::abs(raw_velocity_word(p.velocity[2])) <= SHELL_REST_SPEED) {
    return true;
  }
  bounce(p, contact.surface_raw);
  store_particle(fx, slot, p);
  return false;
}

void emit_jittered_water_surface_spray(WorldFx& fx, const WorldPoint& position, const TerrainGrid& grid,
                                       const BirthContext& context, std::uint32_t count, std::uint8_t remote) {
  if (count == 0) return;
  // The base lies 256 below the position and each draw adds 0 to 511, so points scatter from -256
  // to +255 raw, about one world unit either way.
  const std::int32_t bx = fm::raw_from_world(position[0]) - 256;
  const std::int32_t bz = fm::raw_from_world(position[2]) - 256;
  const auto sea = static_cast<std::int16_t>(static_cast<std::int32_t>(grid.header_word()) >> 8);
  for (std::uint32_t i = 0; i < count; ++i) {
    const auto [d1, d2] = fx.random.next2();
    const auto x = fm::wrap_cast<std::uint16_t>(bx + static_cast<std::int32_t>(d1 >> 23));
    const auto z = fm::wrap_cast<std::uint16_t>(bz + static_cast<std::int32_t>(d2 >> 23));
    const std::int16_t ground = grid.bilinear_height_raw(x, z);
    const std::int16_t surface = qel_formats::terrain::wave_surface_raw(
        x, z, static_cast<std::uint32_t>(context.wave_clock), sea, cell_ground_raw(grid, RawPosition{x, 0, z}));
    // Points where the ground rises above the wave are skipped, so `count` is an upper limit.
    if (surface < ground) continue;
    std::array<std::int32_t, 3> still{};
    SpawnRecord spawn = class_spawn_record(SPRAY_CLASS, still, 0, 0);
    spawn.remote = remote;
    // Counted only when the spawn reports success.
    if (fx.materialize_particle_spawn_with_birth_context(world_point(RawPosition{x, surface, z}), spawn, context)) {
      ++fx.splash_counters[splash_counter::SPRAY];
    }
  }
  // One spray in 32 makes a sound.
  if ((fx.random.next() & 0x1F0000) == 0) {
    ++fx.splash_counters[splash_counter::SOUNDS];
    emit_splash_sound(fx, position);
  }
}

// --- the primary weapon's shots ---------------------------------------------------

bool apply_primary_surface_callback(WorldParticle& p, std::uint8_t selector, float surface_height,
                                    const WorldPoint& position, const WorldPoint& surface_point,
                                    std::vector<PrimarySurfaceRecord>& records) {
  // The return value tells whether the shot goes on. Classes 1 and 2 leave a record on any surface
  // and continue only through water.
  switch (p.particle_class) {
    case 1:
    case 2:
      records.push_back({1, selector, position, surface_point});
      return selector == WATER_SELECTOR;
    case 3:
      // Class 3 ends in water or on the deep selector with a record of its own kind. Elsewhere it
      // leaves no record and slides along the ground: a raw x speed of 400 becomes 100 and the
      // vertical speed becomes 0.
      if (selector == WATER_SELECTOR || selector == DEEP_SELECTOR) {
        records.push_back({2, 0, position, {}});
        return false;
      }
      p.velocity = {world_velocity(raw_velocity_word(p.velocity[0]) / 4), 0.0f,
                    world_velocity(raw_velocity_word(p.velocity[2]) / 4)};
      p.position[1] = surface_height;
      return true;
    default:
      qel_core::fatal_stop(
          "internal error: entered unreachable code: unsupported primary projectile reached surface callback");
  }
}

}  // namespace qel_game::world_fx
