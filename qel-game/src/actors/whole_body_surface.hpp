#pragma once

// How a whole body (a craft, an actor, a weapon: a vertical extent around its
// centre) stands against the sea: wholly above the water surface, straddling
// it or wholly below; whether it has just come down into the water; and which
// response a body gets when it meets the water. Pure functions: the caller
// owns the body's state word and stores the result back.

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "qel_formats/terrain.hpp"
#include "qel_game/actors/entity_collision_state.hpp"

namespace qel_game::whole_body_surface {

using entity_collision_state::RetailStateWord;
using qel_formats::terrain::TerrainCell;

// State bits: the body is wholly below, or wholly above, the water surface.
inline constexpr std::uint32_t BELOW_SURFACE = 0x200000;
inline constexpr std::uint32_t ABOVE_SURFACE = 0x400000;
inline constexpr std::uint32_t SURFACE_BITS = BELOW_SURFACE | ABOVE_SURFACE;

struct WholeBodySurfaceQuery {
  RetailStateWord state{};
  std::span<const TerrainCell> cells{};  // the level's 256 × 256 cells
  std::uint32_t wave_clock = 0;
  std::uint16_t x_raw = 0;
  std::int16_t y_raw = 0;
  std::uint16_t z_raw = 0;
  std::uint16_t half_height_raw = 0;
  std::optional<std::int16_t> sea_level_raw{};  // none: the level has no sea
  bool use_waves = false;
};

struct WholeBodySurfaceClassification {
  bool entered = false;                        // known to be above the surface, and not wholly above any more
  std::array<std::uint16_t, 3> contact_raw{};  // the body centre x, y, z
  std::int16_t surface_raw = 0;
  std::uint8_t material_code = 0;  // of the nearest cell; meaningful when entered
  RetailStateWord state{};         // to store back into the body
  friend constexpr bool operator==(const WholeBodySurfaceClassification&,
                                   const WholeBodySurfaceClassification&) = default;
};

// Over water (the sea strictly above the height of the cell under the centre)
// the two surface bits become known and say where the body is; over dry land,
// or without a sea, the state word is left as it is and nothing is entered.
// A cell index outside `cells` stops the program.
WholeBodySurfaceClassification classify_whole_body_surface(const WholeBodySurfaceQuery& query);

// Whether the sea stands strictly above the floor cell under the point.
bool floor_under_water(std::span<const TerrainCell> cells, std::uint16_t x_raw, std::uint16_t z_raw,
                       std::int16_t sea_level_raw);

// The water's height at the point: the sea level, or with waves the wave
// surface there at `wave_clock`.
std::int16_t water_height_raw(std::span<const TerrainCell> cells, std::uint16_t x_raw, std::uint16_t z_raw,
                              std::uint32_t wave_clock, std::int16_t sea_level_raw, bool use_waves);

// The material code (attribute bits 0-2) of the cell nearest to the point.
std::uint8_t nearest_cell_material_code(std::span<const TerrainCell> cells, std::uint16_t x_raw, std::uint16_t z_raw);

enum class SurfaceResponseCode : std::uint8_t { Soft = 0, HardEntry = 1, NoWater = 2 };

struct WholeBodySurfaceResponse {
  SurfaceResponseCode code = SurfaceResponseCode::NoWater;
  std::uint8_t byte = 7;            // Soft: the water kind; HardEntry: 1 when severe; NoWater: 7
  std::int16_t vertical_speed = 0;  // HardEntry: halved; else unchanged
  friend constexpr bool operator==(const WholeBodySurfaceResponse&, const WholeBodySurfaceResponse&) = default;
};

// The water kind of the material (kind 7: no water response); a fall faster
// than 1000 raw units is a hard entry, severe beyond 1750.
WholeBodySurfaceResponse plan_fallback_whole_body_surface_response(std::span<const std::uint8_t, 8> water_kinds,
                                                                   std::uint8_t material_code,
                                                                   std::int16_t vertical_speed);

}  // namespace qel_game::whole_body_surface
