/*
 * Encodes drawing primitives as a slot number plus a packed payload. Polygon builders share one
 * path: choose the slot from the corner count, check that per-corner lists match it, write the
 * corners, append the form's own fields and let finish() close the record. The checks come before
 * any writing, so bad input throws and yields no record. Field order and the zero fillers are the
 * layout itself, so moving one shifts whatever follows it.
 */
#include "testkit/primitive_writer.hpp"

#include <stdexcept>

#include "testkit/byte_writer.hpp"

namespace testkit::primitive {

namespace {

// Slot numbers of the triangle forms; the quad form is 12 higher.
constexpr std::uint8_t FLAT = 6, FOG = 7, TINT = 8, LIT_FOG = 9, GOURAUD = 10, VERTEX_LIT_FOG = 11, TEXTURED = 12,
                       TEXTURED_FOG = 13, TEXTURED_ROW = 14, TEXTURED_SHADE_FOG = 15, SHADED = 16, SHADED_FOG = 17;
// These lie past the quad forms reached by adding 12, the last of which is 17 + 12 = 29, and have
// no triangle form here, so their builders pass them to finish() directly.
constexpr std::uint8_t MAPPED_SHADED_QUAD = 30, MAPPED_SHADED_FOG_QUAD = 31;

// FLAT is 6 for a triangle and becomes 18 for a quad. Any other corner count throws, which also
// guards the builders that have no per-corner list to check.
std::uint8_t polygon_slot(std::uint8_t triangle_slot, const Corners& corners) {
  if (corners.size() == 3) return triangle_slot;
  if (corners.size() == 4) return static_cast<std::uint8_t>(triangle_slot + 12);
  throw std::invalid_argument("a primitive has three or four corners");
}

// A list of the wrong length would move the fields after it, since the payload stores no count of
// its own.
void check_count(std::size_t n, const Corners& corners) {
  if (n != corners.size()) throw std::invalid_argument("one value per corner");
}

// Four bytes a corner, so the fields that follow start at byte 12 for a triangle and 16 for a
// quad.
ByteWriter corner_block(const Corners& corners) {
  ByteWriter w;
  for (const Corner& c : corners) w.i16(c.x).i16(c.y);
  return w;
}

// Closes the payload on a four-byte boundary and takes the writer's bytes, so the writer is spent
// afterwards.
PrimitiveRecord finish(std::uint8_t slot, ByteWriter&& w) {
  w.align(4);
  return PrimitiveRecord{slot, std::move(w).bytes()};
}

}  // namespace

// A triangle needs 12 + 4 + 1 = 17 bytes and is closed at 20. The chain works on a temporary that
// lives until finish() returns, so it may be moved from.
PrimitiveRecord flat(const Corners& corners, std::uint32_t colour, std::uint8_t flags) {
  const std::uint8_t slot = polygon_slot(FLAT, corners);
  return finish(slot, std::move(corner_block(corners).u32(colour).u8(flags)));
}

PrimitiveRecord tint(const Corners& corners, std::uint32_t colour, std::uint32_t tint, std::uint8_t flags) {
  const std::uint8_t slot = polygon_slot(TINT, corners);
  return finish(slot, std::move(corner_block(corners).u32(colour).u32(tint).u8(flags)));
}

PrimitiveRecord fog(const Corners& corners, std::uint32_t colour, std::uint8_t flags, std::uint32_t fog_colour,
                    const CornerBytes& fog) {
  const std::uint8_t slot = polygon_slot(FOG, corners);
  check_count(fog.size(), corners);
  auto w = corner_block(corners);
  // The three zeros complete the word begun by the flags, putting the fog colour on a word
  // boundary. The fog bytes come last: four fill a quad's final word, three leave a triangle one
  // byte to pad.
  w.u32(colour).u8(flags).zeros(3).u32(fog_colour).bytes(fog);
  return finish(slot, std::move(w));
}

PrimitiveRecord lit_fog(const Corners& corners, std::uint32_t colour, Light light, std::uint8_t flags,
                        std::uint32_t fog_colour, const CornerBytes& fog) {
  const std::uint8_t slot = polygon_slot(LIT_FOG, corners);
  check_count(fog.size(), corners);
  auto w = corner_block(corners);
  // The single light applies to the whole polygon and is followed by a zero byte, ahead of the
  // flags and their own filler.
  w.u32(colour).bytes(light).u8(0).u8(flags).zeros(3).u32(fog_colour).bytes(fog);
  return finish(slot, std::move(w));
}

PrimitiveRecord vertex_lit_fog(const Corners& corners, std::uint32_t colour, const std::vector<Light>& lights,
                               std::uint8_t flags, std::uint32_t fog_colour, const CornerBytes& fog) {
  const std::uint8_t slot = polygon_slot(VERTEX_LIT_FOG, corners);
  check_count(fog.size(), corners);
  check_count(lights.size(), corners);
  auto w = corner_block(corners);
  w.u32(colour);
  // One light per corner, in corner order, each with its own trailing zero byte.
  for (const Light& l : lights) w.bytes(l).u8(0);
  w.u8(flags).zeros(3).u32(fog_colour).bytes(fog);
  return finish(slot, std::move(w));
}

PrimitiveRecord gouraud(const Corners& corners, std::uint32_t colour, const CornerWords& corner_colours,
                        std::uint8_t flags) {
  const std::uint8_t slot = polygon_slot(GOURAUD, corners);
  check_count(corner_colours.size(), corners);
  auto w = corner_block(corners);
  w.u32(colour);
  // The corner colours come in addition to the polygon's own colour, which stays in front of them.
  for (std::uint32_t c : corner_colours) w.u32(c);
  w.u8(flags);
  return finish(slot, std::move(w));
}

PrimitiveRecord textured(const Corners& corners, std::uint32_t material) {
  const std::uint8_t slot = polygon_slot(TEXTURED, corners);
  return finish(slot, std::move(corner_block(corners).u32(material)));
}

PrimitiveRecord textured_row(const Corners& corners, std::uint32_t material, std::uint32_t row_colour) {
  const std::uint8_t slot = polygon_slot(TEXTURED_ROW, corners);
  return finish(slot, std::move(corner_block(corners).u32(material).u32(row_colour)));
}

PrimitiveRecord textured_fog(const Corners& corners, std::uint32_t material, std::uint32_t fog_colour,
                             const CornerBytes& fog) {
  const std::uint8_t slot = polygon_slot(TEXTURED_FOG, corners);
  check_count(fog.size(), corners);
  auto w = corner_block(corners);
  // A zero word separates the material from the fog colour.
  w.u32(material).u32(0).u32(fog_colour).bytes(fog);
  return finish(slot, std::move(w));
}

PrimitiveRecord textured_shade_fog(const Corners& corners, std::uint32_t material, std::uint8_t shade,
                                   std::uint32_t fog_colour, const CornerBytes& fog) {
  const std::uint8_t slot = polygon_slot(TEXTURED_SHADE_FOG, corners);
  check_count(fog.size(), corners);
  auto w = corner_block(corners);
  // The shade is the fourth byte of its word, behind three zeros, and the zero word before the fog
  // colour is kept as well.
  w.u32(material).zeros(3).u8(shade).u32(0).u32(fog_colour).bytes(fog);
  return finish(slot, std::move(w));
}

// Each shade is a whole word written as given, unlike the fog form, which takes one byte per
// corner.
PrimitiveRecord shaded(const Corners& corners, std::uint32_t material, const CornerWords& shades) {
  const std::uint8_t slot = polygon_slot(SHADED, corners);
  check_count(shades.size(), corners);
  auto w = corner_block(corners);
  w.u32(material);
  for (std::uint32_t s : shades) w.u32(s);
  return finish(slot, std::move(w));
}

PrimitiveRecord shaded_fog(const Corners& corners, std::uint32_t material, const CornerBytes& shades,
                           std::uint32_t fog_colour, const CornerBytes& fog) {
  const std::uint8_t slot = polygon_slot(SHADED_FOG, corners);
  check_count(shades.size(), corners);
  check_count(fog.size(), corners);
  auto w = corner_block(corners);
  w.u32(material);
  // Each byte is widened to a word with the shade last, so the shades take as much room as in the
  // form without fog.
  for (std::uint8_t s : shades) w.zeros(3).u8(s);
  w.u32(0).u32(fog_colour).bytes(fog);
  return finish(slot, std::move(w));
}

PrimitiveRecord mapped_shaded(const Corners& corners, std::uint32_t material, const CornerWords& shades,
                              const std::vector<std::array<std::int32_t, 2>>& uvs) {
  // Tested here because polygon_slot, which would accept a triangle, is not used.
  if (corners.size() != 4) throw std::invalid_argument("mapped primitives are quads");
  check_count(shades.size(), corners);
  check_count(uvs.size(), corners);
  auto w = corner_block(corners);
  w.u32(material);
  for (std::uint32_t s : shades) w.u32(s);
  w.u32(0);
  // Two 32-bit values per corner, after the zero word: 16 + 4 + 16 + 4 + 32 = 72 bytes in all.
  for (const auto& uv : uvs) w.i32(uv[0]).i32(uv[1]);
  return finish(MAPPED_SHADED_QUAD, std::move(w));
}

PrimitiveRecord mapped_shaded_fog(const Corners& corners, std::uint32_t material, const CornerBytes& shades,
                                  const std::vector<std::array<std::int32_t, 2>>& uvs, std::uint32_t fog_colour,
                                  const CornerBytes& fog) {
  if (corners.size() != 4) throw std::invalid_argument("mapped primitives are quads");
  check_count(shades.size(), corners);
  check_count(uvs.size(), corners);
  check_count(fog.size(), corners);
  auto w = corner_block(corners);
  w.u32(material);
  for (std::uint8_t s : shades) w.zeros(3).u8(s);
  w.u32(0);
  for (const auto& uv : uvs) w.i32(uv[0]).i32(uv[1]);
  // Fog follows the coordinates, so the record matches the fogless layout up to byte 72 and ends
  // at 80.
  w.u32(fog_colour).bytes(fog);
  return finish(MAPPED_SHADED_FOG_QUAD, std::move(w));
}

PrimitiveRecord line(std::int16_t x0, std::int16_t y0, std::int16_t x1, std::int16_t y1, std::uint16_t colour) {
  return finish(1, std::move(ByteWriter().i16(x0).i16(y0).i16(x1).i16(y1).u16(colour)));
}

PrimitiveRecord faded_line(std::int16_t x0, std::int16_t y0, std::int16_t x1, std::int16_t y1,
                           std::uint32_t start_colour, std::uint32_t end_colour, std::uint8_t start_fade,
                           std::uint8_t end_fade) {
  ByteWriter w;
  // The zero word stands between the two colours, and both fades come after them: 22 bytes, closed
  // at 24.
  w.i16(x0).i16(y0).i16(x1).i16(y1).u32(start_colour).u32(0).u32(end_colour).u8(start_fade).u8(end_fade);
  return finish(2, std::move(w));
}

PrimitiveRecord set_clip(std::int16_t x0, std::int16_t y0, std::int16_t x1, std::int16_t y1) {
  return finish(3, std::move(ByteWriter().i16(x0).i16(y0).i16(x1).i16(y1)));
}

// The material precedes the position here, whereas the polygons begin with their corners.
PrimitiveRecord sprite(std::uint32_t material, std::int16_t x, std::int16_t y) {
  return finish(4, std::move(ByteWriter().u32(material).i16(x).i16(y)));
}

PrimitiveRecord fill_rows(std::int16_t x, std::int16_t y, std::uint16_t colour, std::int16_t rows) {
  // The zero half-word sits between colour and row count; the ten bytes are closed at 12.
  return finish(5, std::move(ByteWriter().i16(x).i16(y).u16(colour).u16(0).i16(rows)));
}

PrimitiveRecord word_image(std::int16_t x, std::int16_t y, std::uint32_t id, std::uint16_t width,
                           std::uint16_t height) {
  // Slot 0, with 12 bytes of fields that need no padding.
  return finish(0, std::move(ByteWriter().i16(x).i16(y).u32(id).u16(width).u16(height)));
}

}  // namespace testkit::primitive
