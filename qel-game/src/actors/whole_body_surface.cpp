/*
 * Places a body's vertical extent against the water over one terrain cell and picks the response
 * to an entry. Two different cells are read: the one containing the point decides whether there is
 * water and how deep the floor lies, while the nearest one, rounded by half a cell, supplies the
 * material. A caller would pass that material code on to the response planner, which looks up its
 * water kind.
 */
#include "qel_game/actors/whole_body_surface.hpp"

#include "qel_core/fatal.hpp"
#include "qel_formats/fixed_math.hpp"

namespace qel_game::whole_body_surface {

namespace {

namespace fm = qel_formats::fixed_math;

constexpr std::uint8_t NO_WATER_KIND = 7;
constexpr std::int16_t HARD_ENTRY_SPEED = -1000;
constexpr std::int16_t SEVERE_ENTRY_SPEED = -1750;

// The index can reach 65535, so a span shorter than the full grid stops the program here instead
// of being read past its end.
const TerrainCell& cell_at(std::span<const TerrainCell> cells, std::uint32_t index) {
  if (index >= cells.size()) qel_core::fatal_stop("whole-body surface cell index within the terrain");
  return cells[index];
}

}  // namespace

std::uint8_t nearest_cell_material_code(std::span<const TerrainCell> cells, std::uint16_t x_raw, std::uint16_t z_raw) {
  // Adding 128, half a cell, rounds to the nearest cell: x 0x4050 stays in column 0x40, but z
  // 0x2090 moves up to 0x21, giving index 0x4021. The masks wrap the far edge, so x 0xFFFF lands
  // in column 0.
  const std::uint32_t index = (((x_raw + 128u) & 0xFF00u) | (((z_raw + 128u) >> 8) & 0xFFu)) & 0xFFFFu;
  return cell_at(cells, index)[2] & 7;
}

namespace {
std::int16_t floor_height_raw(std::span<const TerrainCell> cells, std::uint16_t x_raw, std::uint16_t z_raw) {
  const TerrainCell& under = cell_at(cells, (x_raw & 0xFF00u) | (z_raw >> 8));
  // The height byte is signed: -10 becomes -320. No interpolation takes place, so the floor is
  // flat across a cell.
  return fm::wrap_cast<std::int16_t>(static_cast<std::int8_t>(under[0]) * 32);
}
}  // namespace

bool floor_under_water(std::span<const TerrainCell> cells, std::uint16_t x_raw, std::uint16_t z_raw,
                       std::int16_t sea_level_raw) {
  return sea_level_raw > floor_height_raw(cells, x_raw, z_raw);
}

std::int16_t water_height_raw(std::span<const TerrainCell> cells, std::uint16_t x_raw, std::uint16_t z_raw,
                              std::uint32_t wave_clock, std::int16_t sea_level_raw, bool use_waves) {
  // Still water needs no floor height, so the cells are not read at all on this path.
  if (!use_waves) return sea_level_raw;
  return qel_formats::terrain::wave_surface_raw(x_raw, z_raw, wave_clock, sea_level_raw,
                                                floor_height_raw(cells, x_raw, z_raw));
}

WholeBodySurfaceClassification classify_whole_body_surface(const WholeBodySurfaceQuery& q) {
  WholeBodySurfaceClassification out;
  out.state = q.state;
  out.contact_raw = {q.x_raw, static_cast<std::uint16_t>(q.y_raw), q.z_raw};
  // Read before the sea is checked, so a bad cell index stops the program even on a level without
  // a sea.
  const std::int16_t ground = floor_height_raw(q.cells, q.x_raw, q.z_raw);
  if (!q.sea_level_raw || *q.sea_level_raw <= ground) return out;

  const std::int16_t sea = *q.sea_level_raw;
  out.surface_raw = water_height_raw(q.cells, q.x_raw, q.z_raw, q.wave_clock, sea, q.use_waves);
  // Widened to 32 bits, because centre plus or minus half height can leave the 16-bit range.
  const std::int32_t top = std::int32_t{q.y_raw} + q.half_height_raw;
  const std::int32_t bottom = std::int32_t{q.y_raw} - q.half_height_raw;
  // Both comparisons are strict, so a body that just touches the surface has neither bit set.
  const std::uint32_t where = top < out.surface_raw ? BELOW_SURFACE : bottom > out.surface_raw ? ABOVE_SURFACE : 0;

  const std::uint32_t known = q.state.known_mask | SURFACE_BITS;
  // Masking with the known bits also clears any other value bit that was not marked as known.
  out.state.value = (where | (q.state.value & ~SURFACE_BITS)) & known;
  out.state.known_mask = known;
  // Taken from the incoming state, not the updated one, and the bit counts only if it was also
  // known.
  const bool was_above = (q.state.value & q.state.known_mask & ABOVE_SURFACE) != 0;
  // Tests the bottom alone, so a body that drops from above to wholly below in one step still
  // enters.
  out.entered = was_above && bottom <= out.surface_raw;
  if (out.entered) out.material_code = nearest_cell_material_code(q.cells, q.x_raw, q.z_raw);
  return out;
}

WholeBodySurfaceResponse plan_fallback_whole_body_surface_response(std::span<const std::uint8_t, 8> water_kinds,
                                                                   std::uint8_t material_code,
                                                                   std::int16_t vertical_speed) {
  const std::uint8_t kind = water_kinds[material_code & 7];
  // Checked before the speed, so this kind never gives a hard entry.
  if (kind == NO_WATER_KIND) return {SurfaceResponseCode::NoWater, NO_WATER_KIND, vertical_speed};
  if (vertical_speed < HARD_ENTRY_SPEED) {
    // The shift rounds down, so -1001 becomes -501. The byte holds the severity here, not the
    // water kind.
    return {SurfaceResponseCode::HardEntry, static_cast<std::uint8_t>(vertical_speed < SEVERE_ENTRY_SPEED ? 1 : 0),
            static_cast<std::int16_t>(fm::floor_shr(std::int32_t{vertical_speed}, 1))};
  }
  return {SurfaceResponseCode::Soft, kind, vertical_speed};
}

}  // namespace qel_game::whole_body_surface
