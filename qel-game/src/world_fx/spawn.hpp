#pragma once

// What a particle is born from: the spawn record, bursts of them around an
// origin, and the birth context that says where the water surface is.

#include <array>
#include <cstdint>
#include <vector>

#include "qel_formats/terrain.hpp"
#include "qel_game/world_fx/particle_pool.hpp"
#include "qel_game/world_fx/raw_units.hpp"

namespace qel_game::world_fx {

struct SpawnRecord {
  std::uint32_t owner_tag = 0;  // 0: no owner; 1: owned by the entity `owner_payload`
  std::uint32_t owner_payload = 0;
  std::uint32_t attachment_tag = 0;
  std::uint32_t attachment_owner_id = 0;
  std::array<float, 3> offset{};    // added to the origin, world units
  std::array<float, 3> velocity{};  // world units per second
  std::uint8_t tag_present = 0;
  std::uint8_t tag = 0;  // the source byte delivered with damage
  std::uint16_t sprite = 0;
  std::uint32_t spawn_word = 0;
  std::uint16_t spawn_half = 0;
  std::uint16_t life = 0;  // 0: never born
  std::uint16_t radius = 0;
  std::uint16_t light = 0;  // frame light word
  std::uint16_t scale = 0;  // frame scale
  std::uint16_t word_a = 0;
  std::uint8_t remote = 0;  // non-zero: never announced to peers
  std::uint8_t particle_class = 0;
  std::uint8_t rate = 0;
  std::uint8_t byte_c = 0;
  friend constexpr bool operator==(const SpawnRecord&, const SpawnRecord&) = default;
};

struct ParticleBurst {
  std::vector<SpawnRecord> records;
  WorldPoint origin{};
  friend bool operator==(const ParticleBurst&, const ParticleBurst&) = default;
};

// Where the water surface is for a birth, and the wave clock (the game clock in
// 20 ms ticks) for the waves over the terrain's sea.
struct BirthContext {
  enum class Kind : std::uint32_t { Dry = 0, FlatWater = 1, Terrain = 2, None = 3 };

  Kind kind = Kind::None;
  float water_height = 0.0f;                                   // FlatWater
  const qel_formats::terrain::TerrainGrid* terrain = nullptr;  // Terrain
  std::int32_t wave_clock = 0;

  static constexpr BirthContext dry() { return {Kind::Dry}; }
  static constexpr BirthContext flat_water(float height) { return {Kind::FlatWater, height}; }
  static constexpr BirthContext over_terrain(const qel_formats::terrain::TerrainGrid& grid, std::int32_t clock) {
    return {Kind::Terrain, 0.0f, &grid, clock};
  }
  // Water state not worked out at all.
  static constexpr BirthContext none() { return {}; }

  constexpr BirthContext with_wave_clock(std::int32_t clock) const {
    BirthContext c = *this;
    c.wave_clock = clock;
    return c;
  }
  friend constexpr bool operator==(const BirthContext&, const BirthContext&) = default;
};

// A particle asked for by actor code: position and velocity in raw words.
struct DescriptorRequest {
  std::uint32_t owner_word = 0;  // bit 0: owner tag
  std::uint32_t owner_payload = 0;
  std::uint32_t tag_word = 0;  // low byte: the tag
  std::uint16_t x = 0;
  std::int16_t y = 0;
  std::uint16_t z = 0;
  std::int16_t vx = 0;
  std::int16_t vy = 0;
  std::int16_t vz = 0;
  std::uint8_t remote = 0;
  std::uint8_t particle_class = 0;
};

// A bubble rising from an actor under water.
struct BubbleRequest {
  std::uint32_t owner_payload = 0;
  std::uint16_t x = 0;
  std::int16_t y = 0;
  std::uint16_t z = 0;
  std::int16_t vx = 0;
  std::int16_t vy = 0;
  std::int16_t vz = 0;
  std::uint8_t tag = 0;
  std::uint8_t remote = 0;
};

// The class constructor: the spawn record of one particle of `particle_class`
// with raw velocity `velocity_raw`, to which the class's vertical bias is added
// (written back). Stops the program for a class above 95 or one without frames.
SpawnRecord class_spawn_record(std::uint8_t particle_class, std::array<std::int32_t, 3>& velocity_raw,
                               std::uint32_t owner_tag, std::uint32_t owner_payload);
// The same record as a burst of one at `origin`.
ParticleBurst single_descriptor_particle_burst(const WorldPoint& origin, std::uint8_t particle_class,
                                               std::array<std::int32_t, 3>& velocity_raw, std::uint32_t owner_tag,
                                               std::uint32_t owner_payload);

// Works out whether `particle` is under water, crossing the surface or in the
// air, from `context` (whose own wave clock is replaced by `wave_clock`).
void initialize_particle_water_state(WorldParticle& particle, const BirthContext& context, std::int32_t wave_clock);

// A splash or dust particle of a surface response: one of the mode-one
// classes, or class 12 or 13, with its raw velocity as given (no bias), no
// owner. Any other class stops the program.
SpawnRecord surface_response_particle(std::uint8_t particle_class, const std::array<std::int32_t, 3>& velocity_raw);
// `count` surface-response particles flying out along the direction table
// from `cursor`, which each one steps.
ParticleBurst directional_surface_response_burst(const WorldPoint& origin, std::uint8_t particle_class,
                                                 std::uint32_t owner_tag, std::uint32_t owner_payload,
                                                 std::uint64_t& cursor, std::uint32_t count);

}  // namespace qel_game::world_fx
