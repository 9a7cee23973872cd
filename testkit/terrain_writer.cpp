/*
 * Builds terrain headers and cells for tests and packs them into section bytes. The TerrainSpec
 * setters write little-endian fields into the header and return the spec, so calls can be chained;
 * sea_level and water_word overlap, so the later call wins there. hills_and_sea generates an
 * island from a seed, and terrain_section serialises a spec, header first.
 */
#include "testkit/terrain_writer.hpp"

#include <algorithm>
#include <stdexcept>

#include "qel_formats/fixed_math.hpp"
#include "testkit/byte_writer.hpp"

namespace testkit {

TerrainSpec& TerrainSpec::sea_level(std::int16_t raw) {
  // Sets bytes 1 and 2 only; bytes 0 and 3 keep what they held, whereas water_word replaces all
  // four.
  header[1] = static_cast<std::uint8_t>(raw);
  header[2] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(raw) >> 8);
  return *this;
}

TerrainSpec& TerrainSpec::water_word(std::int16_t raw) {
  // Widening before the multiply carries the sign into the top byte: -4096 becomes 0xFFF00000,
  // stored as 00 00 F0 FF.
  const auto word = static_cast<std::uint32_t>(static_cast<std::int32_t>(raw) * 256);
  for (std::size_t byte = 0; byte < 4; ++byte) header[byte] = static_cast<std::uint8_t>(word >> (8 * byte));
  return *this;
}

TerrainSpec& TerrainSpec::light_direction(std::int32_t x, std::int32_t y, std::int32_t z) {
  std::size_t at = 4;
  for (std::int32_t v : {x, y, z}) {
    for (int byte = 0; byte < 4; ++byte)
      header[at++] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(v) >> (8 * byte));
  }
  return *this;
}

TerrainSpec& TerrainSpec::water_shading(std::int16_t sea_level_raw, std::int16_t depth_raw) {
  std::size_t at = 16;
  for (std::int16_t v : {sea_level_raw, depth_raw}) {
    header[at++] = static_cast<std::uint8_t>(v);
    header[at++] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(v) >> 8);
  }
  return *this;
}

TerrainSpec hills_and_sea(std::uint32_t seed) {
  using qel_formats::fixed_math::sin16;
  TerrainSpec t;
  t.sea_level(0);
  const auto phase = static_cast<std::uint16_t>(seed * 0x9e37u);
  for (std::size_t x = 0; x < 256; ++x) {
    for (std::size_t z = 0; z < 256; ++z) {
      // Two crossing waves for the hills (sin16 keeps the landscape the same on every machine).
      const int a = sin16(static_cast<std::uint16_t>(x * 768 + phase));
      const int b = sin16(static_cast<std::uint16_t>(z * 1024 + phase / 2));
      const int c = sin16(static_cast<std::uint16_t>((x + z) * 320));
      int height = (a + b) / 1200 + c / 2000 + 24;
      // An island: the land sinks below the sea level towards the edges.
      const int dx = std::abs(static_cast<int>(x) - 128);
      const int dz = std::abs(static_cast<int>(z) - 128);
      // Distance counts in square rings: cells within 80 of the centre keep their height, and x =
      // 0 loses 48.
      height -= std::max(0, std::max(dx, dz) - 80);
      // The clamp makes the height fit a signed byte and keeps (height + 64) / 40 within 0 to 3,
      // so it fits the top two bits of cell[2]; height 24 gives material 2 and 2 << 6, so 0x82.
      height = std::clamp(height, -56, 88);
      auto& cell = t.cell(x, z);
      cell[0] = static_cast<std::uint8_t>(static_cast<std::int8_t>(height));
      cell[1] = 0;
      const int material = height < 0 ? 0 : (height < 10 ? 1 : (height < 50 ? 2 : 3));
      cell[2] = static_cast<std::uint8_t>(material | (((height + 64) / 40) & 3) << 6);
    }
  }
  return t;
}

SectionBytes terrain_section(const TerrainSpec& terrain) {
  if (terrain.cells.size() != 256 * 256) throw std::invalid_argument("terrain needs 65,536 cells");
  ByteWriter w;
  w.bytes(terrain.header);
  for (const auto& c : terrain.cells) w.bytes(c);
  return SectionBytes{0, std::move(w).bytes()};
}

}  // namespace testkit
