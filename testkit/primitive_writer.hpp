/*
 * Declares one builder per kind of primitive, each a free function that returns a finished
 * PrimitiveRecord by value. Inputs are read through const references or copied, so a caller's
 * corner lists can be reused for the next record. Data that varies by corner travels in vectors
 * beside the corners, matched by index: entry i belongs to corner i.
 */
#pragma once

// Primitive records of the software rasteriser, byte for byte in the layouts
// of its fill slots. A polygon's slot follows from its corner count: three
// corners make the triangle slot, four the quad slot.

#include <array>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace testkit {

// Sixteen-bit signed coordinates, so each axis runs from -32768 to 32767.
struct Corner {
  std::int16_t x = 0;
  std::int16_t y = 0;
};

// The slot number is kept apart from the bytes, so a reader needs both to know which layout the
// bytes follow.
struct PrimitiveRecord {
  std::uint8_t slot = 0;
  std::vector<std::uint8_t> bytes;
};

using Corners = std::vector<Corner>;
using CornerBytes = std::vector<std::uint8_t>;   // one byte per corner
using CornerWords = std::vector<std::uint32_t>;  // one word per corner
using Light = std::array<std::uint8_t, 3>;       // red, green, blue

namespace primitive {

// A single bit (bit 3), so it can be joined to other flag bits with OR.
inline constexpr std::uint8_t TRANSLUCENT = 0x08;

PrimitiveRecord flat(const Corners& corners, std::uint32_t colour, std::uint8_t flags = 0);
PrimitiveRecord tint(const Corners& corners, std::uint32_t colour, std::uint32_t tint, std::uint8_t flags = 0);
// Here flags sits before the fog colour and has no default, while tint takes its flags last. Both
// are plain integers, so swapped arguments still compile and a 32-bit colour passed as flags keeps
// just its low byte.
PrimitiveRecord fog(const Corners& corners, std::uint32_t colour, std::uint8_t flags, std::uint32_t fog_colour,
                    const CornerBytes& fog);
PrimitiveRecord lit_fog(const Corners& corners, std::uint32_t colour, Light light, std::uint8_t flags,
                        std::uint32_t fog_colour, const CornerBytes& fog);
PrimitiveRecord vertex_lit_fog(const Corners& corners, std::uint32_t colour, const std::vector<Light>& lights,
                               std::uint8_t flags, std::uint32_t fog_colour, const CornerBytes& fog);
PrimitiveRecord gouraud(const Corners& corners, std::uint32_t colour, const CornerWords& corner_colours,
                        std::uint8_t flags = 0);
PrimitiveRecord textured(const Corners& corners, std::uint32_t material);
PrimitiveRecord textured_row(const Corners& corners, std::uint32_t material, std::uint32_t row_colour);
PrimitiveRecord textured_fog(const Corners& corners, std::uint32_t material, std::uint32_t fog_colour,
                             const CornerBytes& fog);
PrimitiveRecord textured_shade_fog(const Corners& corners, std::uint32_t material, std::uint8_t shade,
                                   std::uint32_t fog_colour, const CornerBytes& fog);
PrimitiveRecord shaded(const Corners& corners, std::uint32_t material, const CornerWords& shades);
// Shades are bytes here but words in shaded, so one list cannot serve both calls.
PrimitiveRecord shaded_fog(const Corners& corners, std::uint32_t material, const CornerBytes& shades,
                           std::uint32_t fog_colour, const CornerBytes& fog);
// Quads only; (u, v) per corner in 16.16 texels.
PrimitiveRecord mapped_shaded(const Corners& corners, std::uint32_t material, const CornerWords& shades,
                              const std::vector<std::array<std::int32_t, 2>>& uvs);
// In 16.16 a texel is 65536, so u = 2.5 is passed as 163840.
PrimitiveRecord mapped_shaded_fog(const Corners& corners, std::uint32_t material, const CornerBytes& shades,
                                  const std::vector<std::array<std::int32_t, 2>>& uvs, std::uint32_t fog_colour,
                                  const CornerBytes& fog);

// The colour is 16 bits wide, unlike the 32-bit ones of faded_line: 0x00FF8040 passed here would
// arrive as 0x8040.
PrimitiveRecord line(std::int16_t x0, std::int16_t y0, std::int16_t x1, std::int16_t y1, std::uint16_t colour);
PrimitiveRecord faded_line(std::int16_t x0, std::int16_t y0, std::int16_t x1, std::int16_t y1,
                           std::uint32_t start_colour, std::uint32_t end_colour, std::uint8_t start_fade,
                           std::uint8_t end_fade);
PrimitiveRecord set_clip(std::int16_t x0, std::int16_t y0, std::int16_t x1, std::int16_t y1);
PrimitiveRecord sprite(std::uint32_t material, std::int16_t x, std::int16_t y);
PrimitiveRecord fill_rows(std::int16_t x, std::int16_t y, std::uint16_t colour, std::int16_t rows);
PrimitiveRecord word_image(std::int16_t x, std::int16_t y, std::uint32_t id, std::uint16_t width, std::uint16_t height);

}  // namespace primitive
}  // namespace testkit
