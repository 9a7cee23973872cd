/*
 * Loads the landscape section and answers height queries on it. parse_terrain checks the size,
 * keeps the header bytes as they are and copies the cells; the accessors decode header fields on
 * each call. height_at interpolates the ground in floats, while wave_surface_raw works in integers
 * from a ground height its caller supplies and needs no grid.
 */
#include "qel_formats/terrain.hpp"

#include <fmt/format.h>

#include <cmath>
#include <cstring>

#include "qel_formats/bytes.hpp"
#include "qel_formats/fixed_math.hpp"

namespace qel_formats::terrain {

static_assert(sizeof(TerrainCell) == 3);

namespace fm = qel_formats::fixed_math;

namespace {

TerrainCell read_cell(const std::uint8_t* p) { return {p[0], p[1], p[2]}; }

std::uint32_t header_u32(const std::array<std::uint8_t, HEADER_SIZE>& h, std::size_t at) {
  // Little-endian. Widening each byte first keeps the shift by 24 out of the sign bit of an int.
  return std::uint32_t{h[at]} | std::uint32_t{h[at + 1]} << 8 | std::uint32_t{h[at + 2]} << 16 |
         std::uint32_t{h[at + 3]} << 24;
}
std::int16_t header_i16(const std::array<std::uint8_t, HEADER_SIZE>& h, std::size_t at) {
  // Bytes c0 ff join to 0xffc0, which the signed cast turns into −64.
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(h[at] | h[at + 1] << 8));
}

}  // namespace

std::int16_t TerrainGrid::sea_level() const { return header_i16(header, 1); }
std::uint32_t TerrainGrid::header_word() const { return header_u32(header, 0); }

std::array<std::int32_t, 3> TerrainGrid::light_direction() const {
  return {static_cast<std::int32_t>(header_u32(header, 4)), static_cast<std::int32_t>(header_u32(header, 8)),
          static_cast<std::int32_t>(header_u32(header, 12))};
}

std::int16_t TerrainGrid::shade_sea_level() const { return header_i16(header, 16); }
std::int16_t TerrainGrid::shade_depth() const { return header_i16(header, 18); }

float TerrainGrid::height_at(float x, float z) const {
  // fmod is exact: it is c − 256 × trunc(c / 256) without a rounding step.
  auto reduce = [](float c) {
    float r = std::fmod(c, 256.0f);
    if (r < 0.0f) r += 256.0f;  // may round up to 256.0, which is cell 0 again
    return r;
  };
  const float rx = reduce(x), rz = reduce(z);
  const auto cx = static_cast<std::uint8_t>(fm::saturating_cast<std::uint32_t>(rx) & 0xff);
  const auto cz = static_cast<std::uint8_t>(fm::saturating_cast<std::uint32_t>(rz) & 0xff);
  const float fx = rx - std::floor(rx);
  const float fz = rz - std::floor(rz);
  const auto h00 = static_cast<float>(height_step(cx, cz));
  // The cast wraps the neighbour of cell 255 to cell 0, so the landscape repeats without a seam.
  const auto h10 = static_cast<float>(height_step(static_cast<std::uint8_t>(cx + 1), cz));
  const auto h01 = static_cast<float>(height_step(cx, static_cast<std::uint8_t>(cz + 1)));
  const auto h11 =
      static_cast<float>(height_step(static_cast<std::uint8_t>(cx + 1), static_cast<std::uint8_t>(cz + 1)));
  // Summed in this order, in float, so that every caller sees the same bits.
  float sum = (h00 * (1.0f - fx)) * (1.0f - fz);
  sum = sum + (h10 * fx) * (1.0f - fz);
  sum = sum + ((1.0f - fx) * h01) * fz;
  sum = sum + (h11 * fx) * fz;
  // A step is 32 raw units, or 1/8 world unit: halfway between steps 8 and 16 the sum is 12 and
  // the height 1.5.
  return sum * 0.125f;
}

std::int16_t wave_surface_raw(std::uint16_t x, std::uint16_t z, std::uint32_t phase, std::int16_t sea_level,
                              std::int16_t ground) {
  // Past this point the sea is above the ground, which keeps the depth below positive.
  if (ground >= sea_level) return ground;
  const auto& table = fm::QUARTER_SINE_Q15;
  const std::uint32_t ux = x, uz = z;
  // Three waves with their own speeds and directions; each phase is wrapping 32-bit.
  const std::uint32_t p1 = 64u * phase + 12u * ux;
  std::uint32_t i1 = (p1 >> 1) & 0x0ffe;
  if (p1 & 0x2000) i1 = 4095 - i1;
  std::int32_t w1 = table[i1];
  if (p1 & 0x4000) w1 = -w1;

  const std::uint32_t p2 = 320u * phase + 32u * (ux + uz);
  std::uint32_t i2 = (p2 >> 2) & 0x0ff8;
  if (p2 & 0x4000) i2 = 4095 - i2;
  std::int32_t w2 = table[i2];
  if (p2 & 0x8000) w2 = -w2;

  const std::uint32_t p3 = 64u * phase + 6u * (uz - ux);
  std::uint32_t i3 = (2u * p3) & 0x0ffc;
  if (p3 & 0x800) i3 = 4095 - i3;
  std::int32_t w3 = table[i3];
  if (p3 & 0x1000) w3 = -w3;

  const std::int32_t amplitude = fm::floor_shr(w1 + w2, 5) + fm::floor_shr(w3, 6);  // −2560 to 2558
  const std::int32_t depth = std::int32_t{sea_level} - ground + 512;                // positive here
  // The product stays inside 32 bits, at most 2560 × 66047 in size. An amplitude of 2558 at depth
  // 1024 lifts the surface by 79.
  const auto surface = fm::wrap_cast<std::int16_t>(sea_level + fm::floor_shr(amplitude * depth, 15));
  return surface <= ground ? ground : surface;
}

qel_core::QelResult<TerrainGrid> parse_terrain(std::span<const std::uint8_t> payload) {
  // The exact size makes the fixed-length copies below stay inside the payload.
  if (payload.size() != SECTION_SIZE) {
    return std::unexpected(qel_core::QelError::section(
        10, fmt::format("section 10 size mismatch: {} bytes, expected {}", payload.size(), SECTION_SIZE)));
  }
  TerrainGrid grid;
  std::memcpy(grid.header.data(), payload.data(), HEADER_SIZE);
  bytes::assign_records<TerrainCell, 3, read_cell>(grid.cells, payload.data() + HEADER_SIZE, CELL_COUNT);
  return grid;
}

}  // namespace qel_formats::terrain
