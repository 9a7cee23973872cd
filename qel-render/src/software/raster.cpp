/*
 * Turns one primitive record into RGB565 pixels. Lines, sprites, row fills and word images are
 * written to the frame here, and a clip record only changes the stored clip. The remaining slots
 * are polygons and go through two steps: prepare loads corners and attributes into the vertex pool
 * and sets the span state, then scan_prepared hands the raster to the scan converter. The pool and
 * span state live in the raster rather than in PreparedPolygon, so a prepared polygon has to be
 * scanned before another one is prepared.
 */
#include "qel_render/software/raster.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>

#include "qel_core/fatal.hpp"
#include "qel_formats/fixed_math.hpp"
#include "qel_render/software/coverage.hpp"
#include "qel_render/software/scan.hpp"

namespace qel_render::software {

namespace {

using qel_formats::fixed_math::wrap_add;
using qel_formats::fixed_math::wrap_cast;
using qel_formats::fixed_math::wrap_shl;

// Frame sizes are unsigned 32-bit while clip edges are signed 16-bit. A width of 40000 becomes
// 32767 here; a plain cast would make it negative and empty the clip.
std::int16_t clamp_to_i16(std::uint32_t v) { return static_cast<std::int16_t>(std::min<std::uint32_t>(v, 0x7FFF)); }

// The raster's clip rectangle as far as it lies on the target: what every
// draw is limited to, so no write can leave the frame.
ClipRect on_target(const ClipRect& clip, const FrameTarget& target) {
  // The result can be inverted: a clip starting at x 30 on a frame 20 wide gives x0 = 30 and x1 no
  // higher than 20. Users must treat that as empty and not take x1 - x0 as a width.
  return ClipRect{std::max<std::int16_t>(clip.x0, 0), std::max<std::int16_t>(clip.y0, 0),
                  std::min(clip.x1, clamp_to_i16(target.width)), std::min(clip.y1, clamp_to_i16(target.height))};
}

// The right and bottom edges are exclusive, so an empty or inverted rectangle contains no pixel.
bool inside(const ClipRect& clip, std::int32_t x, std::int32_t y) {
  return x >= clip.x0 && x < clip.x1 && y >= clip.y0 && y < clip.y1;
}

// Writes `colour` from xa to xb inclusive (either order) on row y, clipped.
void plot_run(const FrameTarget& target, const ClipRect& clip, std::int32_t y, std::int32_t xa, std::int32_t xb,
              std::uint16_t colour) {
  if (y < clip.y0 || y >= clip.y1) return;
  // The run includes both ends but clip.x1 is exclusive, hence the - 1 below. A run from 6 to 2
  // under a clip of 0 to 5 gives lo = 2 and hi = 4, three pixels.
  const std::int32_t lo = std::max<std::int32_t>(std::min(xa, xb), clip.x0);
  const std::int32_t hi = std::min<std::int32_t>(std::max(xa, xb), clip.x1 - 1);
  // Catches runs wholly beside the clip as well as inverted clips: a run from -5 to -1 with x0 = 0
  // gives lo = 0 and hi = -1.
  if (lo > hi) return;
  std::fill_n(target.row(y) + lo, hi - lo + 1, colour);
}

// A colour byte b as an 8.16 attribute.
std::int32_t colour_attribute(std::uint32_t b) { return static_cast<std::int32_t>(((b & 0xFF) << 16) | 0x8000); }

}  // namespace

// Reached from check before any byte is read. The position reported is the start of the field, not
// the first missing byte: a four-byte read at 12 in a 14-byte record reports byte 12.
void Record::too_short(std::size_t at) const {
  qel_core::fatal_stop(
      fmt::format("{} record of {} bytes has no field at byte {}", fill_slot_name(slot_), bytes_.size(), at));
}

// SoftwareRaster::word_image calls its source after the clip test, so a record that fails that
// test does not end up here.
WordImage NoWordImages::word_image(std::uint32_t id) {
  qel_core::fatal_stop(fmt::format("word image {} requested from an empty source", id));
}

// Vertices are kept as bytes, which is enough for pool indexes below VERTEX_POOL_SIZE (100).
// Raising the pool size past 256 would need a wider element type.
void Chain::push(std::size_t vertex) {
  if (length == vertices.size()) qel_core::fatal_stop("software raster chain table overflow");
  vertices[length++] = static_cast<std::uint8_t>(vertex);
}

// Returns the new vertex's index, the form that Chain::push takes. The corners written by
// set_corners go straight to the front of the pool and do not change vertex_count.
std::size_t SoftwareRaster::append_vertex(const Vertex& v) {
  if (vertex_count >= pool.size()) qel_core::fatal_stop("software raster vertex pool overflow");
  pool[vertex_count] = v;
  return vertex_count++;
}

// Slots without a case of their own are taken to be polygons, so a new slot that is not one needs
// a case both here and in prepare. No coverage is passed on, so polygons drawn this way are not
// tested against any.
void SoftwareRaster::draw(FillSlot slot, std::span<const std::uint8_t> payload, const FrameTarget& target,
                          const MaterialSource& materials, WordImageSource& word_images) {
  const Record record(slot, payload);
  switch (slot) {
    case FillSlot::WordImage:
      word_image(record, target, word_images);
      return;
    case FillSlot::Line:
      line(record, target);
      return;
    case FillSlot::FadedLine:
      faded_line(record, target);
      return;
    case FillSlot::SetClip:
      set_clip(record, target);
      return;
    case FillSlot::Sprite:
      sprite(record, target, materials);
      return;
    case FillSlot::FillRows:
      fill_rows(record, target);
      return;
    default:
      scan_prepared(prepare(slot, payload, materials), target);
      return;
  }
}

// Each case calls set_corners first, because that replaces whole vertices; attributes written
// before it would be lost. Untextured slots return a default material.
PreparedPolygon SoftwareRaster::prepare(FillSlot slot, std::span<const std::uint8_t> payload,
                                        const MaterialSource& materials) {
  const Record record(slot, payload);
  const unsigned n = corner_count(slot);
  // A corner takes four bytes, so k is 12 for a triangle and 16 for a quad, and most field offsets
  // below count on from it.
  const std::size_t k = 4 * std::size_t{n};  // the corner block
  MaterialView material;
  std::uint32_t lowered = 0;  // how far below the handler's stack value the scan runs
  switch (slot) {
    case FillSlot::WordImage:
    case FillSlot::Line:
    case FillSlot::FadedLine:
    case FillSlot::SetClip:
    case FillSlot::Sprite:
    case FillSlot::FillRows:
      // draw handles these slots itself, so this stops only a caller that passes one to prepare
      // directly.
      qel_core::fatal_stop(fmt::format("{} is not a polygon", fill_slot_name(slot)));
    case FillSlot::FlatTriangle:
    case FillSlot::FlatQuad:
      set_corners(record, n);
      flat_colour = record.u32(k);
      // In the untextured records bit 0x08 of the flags byte moves the span mode up by 12: flat 0
      // to 12, tint 1 to 13, Gouraud and fog 2 to 14. Translucent materials add the same 12 in
      // set_textured_mode.
      span_mode = (record.u8(k + 4) & 0x08) != 0 ? 12 : 0;
      direct_colour = 1;
      span_colour_flag = 1;
      lowered = 240;
      break;
    case FillSlot::TintTriangle:
    case FillSlot::TintQuad:
      set_corners(record, n);
      flat_colour = record.u32(k);
      tint_colour = record.u32(k + 4);
      span_mode = (record.u8(k + 8) & 0x08) != 0 ? 13 : 1;
      direct_colour = 1;
      span_colour_flag = 1;
      lowered = 240;
      break;
    case FillSlot::GouraudTriangle:
    case FillSlot::GouraudQuad:
      set_corners(record, n);
      gouraud(record, n, k);
      lowered = 240;
      break;
    case FillSlot::FogTriangle:
    case FillSlot::FogQuad:
      set_corners(record, n);
      fog_colour(record, n, k, k + 4, k + 8, k + 12, Light::None, 0);
      lowered = 264;
      break;
    case FillSlot::LitFogTriangle:
    case FillSlot::LitFogQuad:
      set_corners(record, n);
      // The light bytes sit between the colour and the flags, which moves the later fields on by
      // four compared with the plain fog record.
      fog_colour(record, n, k, k + 8, k + 12, k + 16, Light::One, k + 4);
      lowered = 272;
      break;
    case FillSlot::VertexLitFogTriangle:
    case FillSlot::VertexLitFogQuad:
      set_corners(record, n);
      // One light word per corner comes before the flags. For a quad k is 16, so the light is at
      // 20 to 35, the flags at 36, the fog colour at 40 and the fog bytes from 44.
      fog_colour(record, n, k, k + 4 + 4 * n, k + 8 + 4 * n, k + 12 + 4 * n, Light::PerCorner, k + 4);
      lowered = 272;
      break;
    case FillSlot::TexturedTriangle:
    case FillSlot::TexturedQuad:
      set_corners(record, n);
      material = textured(record, n, materials, false);
      lowered = 248;
      break;
    case FillSlot::TexturedRowTriangle:
    case FillSlot::TexturedRowQuad:
      set_corners(record, n);
      material = textured(record, n, materials, true);
      lowered = 248;
      break;
    case FillSlot::TexturedFogTriangle:
    case FillSlot::TexturedFogQuad:
      set_corners(record, n);
      material = textured_fog(record, n, materials, k + 8, Shade::None, 0, k + 12);
      lowered = 252;
      break;
    case FillSlot::TexturedShadeFogTriangle:
    case FillSlot::TexturedShadeFogQuad:
      set_corners(record, n);
      // The shade is the top byte of the little-endian word at k + 4, hence k + 7.
      material = textured_fog(record, n, materials, k + 12, Shade::One, k + 7, k + 16);
      lowered = 252;
      break;
    case FillSlot::ShadedFogTriangle:
    case FillSlot::ShadedFogQuad:
      set_corners(record, n);
      material = textured_fog(record, n, materials, k + 8 + 4 * n, Shade::PerCorner, k + 7, k + 12 + 4 * n);
      lowered = 252;
      break;
    case FillSlot::ShadedTriangle:
    case FillSlot::ShadedQuad:
      set_corners(record, n);
      material = shaded(record, n, materials, false);
      lowered = 252;
      break;
    case FillSlot::MappedShadedQuad:
      set_corners(record, n);
      material = shaded(record, n, materials, true);
      lowered = 252;
      break;
    case FillSlot::MappedShadedFogQuad:
      set_corners(record, n);
      // This slot is a quad with 32 bytes of texture coordinates at 40 to 71, so the fog colour
      // follows at 72 and the fog bytes at 76. The first shade byte is at k + 7 = 23.
      material = textured_fog(record, n, materials, 72, Shade::PerCorner, 23, 76);
      // Has to come after textured_fog, which fills in the default coordinates that this replaces.
      explicit_uvs(record, n);
      lowered = 252;
      break;
  }
  return PreparedPolygon{n, material, lowered};
}

// Uses the clip as it stands now, not as it was at prepare. The reduced stack value is passed to
// the scan, so each slot's `lowered` has to stay as it is for the dither to stay the same.
void SoftwareRaster::scan_prepared(const PreparedPolygon& polygon, const FrameTarget& target, Coverage* coverage) {
  const scan::ScanContext context{polygon.material, on_target(clip, target), coverage};
  if (coverage != nullptr) {
    const ClipRect bounds = bounds_of_corners(polygon.corners, context.clip);
    // A polygon whose whole box is already covered has nothing left to write, so it is dropped
    // before its rows are touched or the seed is set.
    if (coverage->covers(bounds)) return;
    coverage->touch_rows(bounds.y0, bounds.y1);
  }
  // Restarted for each polygon scanned, so the seed it begins with does not depend on what was
  // drawn before.
  dither_seed = DITHER_SEED;
  scan::scan_polygon(*this, polygon.corners, target, context, handler_stack - polygon.lowered);
}

// Reads the corners from the front of the pool, so it has to run before anything else overwrites
// them. X is 16.16 and is shifted down to whole pixels, while Y already holds whole rows.
ClipRect SoftwareRaster::bounds_of_corners(unsigned corners, const ClipRect& clip) const {
  std::int32_t x0 = pool[0][X] >> 16, x1 = x0, y0 = pool[0][Y], y1 = y0;
  for (unsigned i = 1; i < corners; ++i) {
    x0 = std::min(x0, pool[i][X] >> 16);
    x1 = std::max(x1, pool[i][X] >> 16);
    y0 = std::min(y0, pool[i][Y]);
    y1 = std::max(y1, pool[i][Y]);
  }
  // A pixel of margin on either side: the edges' steps are rounded, and a
  // wider box only makes the test stricter.
  // A record may set an inverted clip; the bound below is then taken first,
  // as it always was (std::clamp would be undefined there).
  const auto limit = [](std::int32_t v, std::int16_t lo, std::int16_t hi) {
    return static_cast<std::int16_t>(v < lo ? lo : (hi < v ? hi : v));
  };
  // The right edge gets 2: one to make it exclusive and one of margin, so corners at x 2 and 6
  // give 1 to 8. Rows need no margin, as the lowest corner's row is itself not drawn.
  return ClipRect{limit(x0 - 1, clip.x0, clip.x1), limit(y0, clip.y0, clip.y1), limit(x1 + 2, clip.x0, clip.x1),
                  limit(y1, clip.y0, clip.y1)};
}

void SoftwareRaster::set_corners(const Record& record, unsigned corners) {
  for (unsigned i = 0; i < corners; ++i) {
    // Attributes a record does not set start at 0 rather than at whatever the
    // previous primitive left in the pool.
    Vertex v{};
    // The product fits for all 16-bit values; -32768 gives exactly the lowest 32-bit number. Y is
    // stored unscaled.
    v[X] = record.i16(4 * i) * 65536;
    v[Y] = record.i16(4 * i + 2);
    pool[i] = v;
  }
}

// Builds each corner's colour by adding the light, if there is any, and then moving the sum toward
// the fog colour by the corner's fog byte. The blend is done per corner and the scan interpolates
// the result.
void SoftwareRaster::fog_colour(const Record& record, unsigned corners, std::size_t colour_at, std::size_t flags_at,
                                std::size_t fog_colour_at, std::size_t fog_bytes_at, Light light,
                                std::size_t light_at) {
  const std::uint32_t colour = record.u32(colour_at);
  const std::uint32_t fog = record.u32(fog_colour_at);
  span_mode = (record.u8(flags_at) & 0x08) != 0 ? 14 : 2;
  direct_colour = 1;
  const std::int32_t base[3] = {static_cast<std::int32_t>(channels.unpack_red(colour)),
                                static_cast<std::int32_t>(channels.unpack_green(colour)),
                                static_cast<std::int32_t>(channels.unpack_blue(colour))};
  const std::int32_t fogged[3] = {static_cast<std::int32_t>(channels.unpack_red(fog)),
                                  static_cast<std::int32_t>(channels.unpack_green(fog)),
                                  static_cast<std::int32_t>(channels.unpack_blue(fog))};
  for (unsigned i = 0; i < corners; ++i) {
    const std::int32_t f = record.u8(fog_bytes_at + i);
    // Adding the top bit stretches 255 to 256, so full fog reaches the fog colour exactly: 0 gives
    // 0, 128 gives 129 * 512 = 66048, and 255 gives 131072, the same factor that scales c below.
    const std::int32_t weight = (f + (f >> 7)) << 9;  // 0..131072
    for (unsigned ch = 0; ch < 3; ++ch) {
      std::int32_t c = base[ch];
      // Light goes in before the fog, so at fog byte 255 it no longer shows.
      if (light == Light::One) c += record.u8(light_at + ch);
      if (light == Light::PerCorner) c += record.u8(light_at + 4 * i + ch);
      pool[i][C0 + ch] = c * 131072 + (fogged[ch] - c) * weight;
    }
  }
}

void SoftwareRaster::gouraud(const Record& record, unsigned corners, std::size_t colour_at) {
  flat_colour = record.u32(colour_at);
  for (unsigned i = 0; i < corners; ++i) {
    const std::uint32_t word = record.u32(colour_at + 4 + 4 * i);
    // The lowest byte goes to C0 and the highest to the fourth attribute.
    for (unsigned b = 0; b < 4; ++b) pool[i][C0 + b] = colour_attribute(word >> (8 * b));
  }
  // The flags follow the corner words: for a quad the colour is at 16, the words at 20 to 35 and
  // the flags at 36.
  span_mode = (record.u8(colour_at + 4 + 4 * corners) & 0x08) != 0 ? 14 : 2;
  direct_colour = 1;
  span_colour_flag = 1;
}

// An index with no material stops the program in the lookup, so material_bound is set only once a
// material has been found.
MaterialView SoftwareRaster::bind_material(const Record& record, std::size_t at, const MaterialSource& materials) {
  material_index = record.u32(at);
  const MaterialView m = materials.material(material_index);
  material_bound = true;
  direct_colour = (m.flags & MATERIAL_DIRECT) != 0 ? 1 : 0;
  return m;
}

void SoftwareRaster::set_textured_mode(const MaterialView& material, std::uint8_t base) {
  const std::uint16_t f = material.flags;
  const unsigned blend = (f & MATERIAL_ADDITIVE) != 0 ? 24 : (f & MATERIAL_TRANSLUCENT) != 0 ? 12 : 0;
  // The key flag has the value 1 and is used as a number. With base 4 a plain material gives 4, a
  // keyed one 8, a translucent one 16 and an additive one 28. Additive wins when both blend flags
  // are set. Bases 4 to 7 keep all the combinations distinct.
  span_mode = static_cast<std::uint8_t>(base + 4 * (f & MATERIAL_COLOUR_KEY) + blend);
}

void SoftwareRaster::default_uvs(const MaterialView& material, unsigned corners) {
  // One 16.16 unit short of the full size, so the far corner still falls in the last texel: a
  // width of 4 gives 0x3FFFF, which truncates to column 3.
  const std::int32_t w = wrap_add(wrap_shl(std::int32_t{material.width}, 16), -1);
  const std::int32_t h = wrap_add(wrap_shl(std::int32_t{material.height}, 16), -1);
  const std::int32_t uv[4][2] = {{0, 0}, {w, 0}, {w, h}, {0, h}};
  for (unsigned i = 0; i < corners; ++i) {
    pool[i][U] = uv[i][0];
    pool[i][V] = uv[i][1];
  }
}

// The fixed offsets fit the mapped quad records only: eight bytes per corner from byte 40.
void SoftwareRaster::explicit_uvs(const Record& record, unsigned corners) {
  for (unsigned i = 0; i < corners; ++i) {
    pool[i][U] = record.i32(40 + 8 * i);
    pool[i][V] = record.i32(44 + 8 * i);
  }
}

MaterialView SoftwareRaster::textured(const Record& record, unsigned corners, const MaterialSource& materials,
                                      bool row_form) {
  const std::size_t k = 4 * std::size_t{corners};
  const MaterialView m = bind_material(record, k, materials);
  if (row_form) tint_colour = record.u32(k + 4);
  span_colour_flag = (m.flags & MATERIAL_DIRECT) != 0 ? 1 : 0;
  set_textured_mode(m, row_form ? 5 : 4);
  default_uvs(m, corners);
  return m;
}

MaterialView SoftwareRaster::textured_fog(const Record& record, unsigned corners, const MaterialSource& materials,
                                          std::size_t fog_colour_at, Shade shade, std::size_t shade_at,
                                          std::size_t fog_bytes_at) {
  const MaterialView m = bind_material(record, 4 * std::size_t{corners}, materials);
  // The ramp is rebuilt only when the fog colour differs from the one it already holds.
  fog_ramp.select(channels, record.u32(fog_colour_at));
  set_textured_mode(m, 7);
  default_uvs(m, corners);
  for (unsigned i = 0; i < corners; ++i) {
    const std::int32_t f = record.u8(fog_bytes_at + i);
    if (shade == Shade::None) {
      // The same formula as the shaded branch with a shade of 28: 28 * 256 = 0x1C00, and 255 *
      // 0x1C00 + 0x8000 = 0x1C6400. Fog byte 255 leaves just the half unit.
      pool[i][C3] = 0x1C6400 - f * 0x1C00;
    } else {
      // Per-corner shades are one byte out of each 32-bit word, hence the step of 4.
      const std::int32_t s = record.u8(shade == Shade::One ? shade_at : shade_at + 4 * i);
      pool[i][C3] = (255 - f) * s * 256 + 0x8000;
    }
    pool[i][W] = f * 65536 + 0x8000;
  }
  return m;
}

// All shade words are read before the form is chosen, since the choice between span mode bases 5
// and 6 depends on whether they are equal.
MaterialView SoftwareRaster::shaded(const Record& record, unsigned corners, const MaterialSource& materials,
                                    bool mapped) {
  const std::size_t k = 4 * std::size_t{corners};
  const MaterialView m = bind_material(record, k, materials);
  span_colour_flag = (m.flags & MATERIAL_DIRECT) != 0 ? 1 : 0;
  std::array<std::uint32_t, 4> words{};
  bool equal = true;
  for (unsigned i = 0; i < corners; ++i) {
    words[i] = record.u32(k + 4 + 4 * i);
    equal = equal && words[i] == words[0];
  }
  if (equal) {
    // One shade for the whole primitive: the row form, with the shade word as
    // the row colour.
    tint_colour = words[0];
    set_textured_mode(m, 5);
  } else {
    for (unsigned i = 0; i < corners; ++i) {
      for (unsigned b = 0; b < 4; ++b) pool[i][C0 + b] = colour_attribute(words[i] >> (8 * b));
    }
    set_textured_mode(m, 6);
  }
  if (mapped) {
    explicit_uvs(record, corners);
  } else {
    default_uvs(m, corners);
  }
  return m;
}

void SoftwareRaster::line(const Record& record, const FrameTarget& target) {
  const std::int32_t x0 = record.i16(0), y0 = record.i16(2), x1 = record.i16(4), y1 = record.i16(6);
  const std::uint16_t colour = record.u16(8);
  const ClipRect c = on_target(clip, target);
  if (y0 == y1) {
    plot_run(target, c, y0, x0, x1, colour);
    return;
  }
  // Ordering the ends from top to bottom lets the loop only count upward in y, and makes a line
  // come out the same whichever end is given first.
  const bool down = y0 < y1;
  const std::int32_t xa = down ? x0 : x1, ya = down ? y0 : y1;
  const std::int32_t xb = down ? x1 : x0, yb = down ? y1 : y0;
  // Equal rows have returned above, so the divisor is at least 1. The product needs 64 bits, as
  // the difference in x can reach 65535.
  const std::int32_t s = wrap_cast<std::int32_t>((std::int64_t{xb} - xa) * 65536 / (yb - ya));
  const bool shallow = std::llabs(s) > 65536;
  std::int32_t x = xa * 65536;
  for (std::int32_t y = ya; y < yb; ++y) {
    const std::int32_t next = wrap_add(x, s);
    const std::int32_t from = x >> 16, to = next >> 16;
    if (!shallow) {
      plot_run(target, c, y, from, from, colour);
    } else if (from < to) {
      // Each row stops one pixel short of the next row's x, so rows join without overlapping. From
      // 0,0 to 4,2 the slope is 2 and the rows get 0 to 1, 2 to 3, and 4.
      plot_run(target, c, y, from, to - 1, colour);
    } else if (from > to) {
      plot_run(target, c, y, to + 1, from, colour);
    }
    x = next;
  }
  // The slope is truncated, so the steps may stop short of xb, and a shallow line's last run
  // closes that gap. With 10 across and 3 down, x arrives at 9 and the run is 9 to 10.
  plot_run(target, c, yb, shallow ? x >> 16 : xb, xb, colour);
}

void SoftwareRaster::faded_line(const Record& record, const FrameTarget& target) {
  const std::int32_t x0 = record.i16(0), y0 = record.i16(2), x1 = record.i16(4), y1 = record.i16(6);
  const std::uint32_t start_colour = record.u32(8), end_colour = record.u32(16);
  // Maps 255 to 256, so that dividing by 256 below yields the end colour exactly.
  const auto fade = [](std::int32_t f) { return f + (f >> 7); };  // 0..256
  const std::int32_t a = fade(record.u8(20)), b = fade(record.u8(21));
  const std::int32_t dx = x1 - x0, dy = y1 - y0;
  // One step per pixel along the longer axis, n + 1 pixels in all. Equal ends give n = 0 and a
  // single dot, for which the divisions by n are skipped.
  const std::int32_t n = std::max(std::abs(dx), std::abs(dy));
  const ClipRect c = on_target(clip, target);

  struct Channel {
    std::int32_t value;  // 16.16
    std::int32_t step;
  };
  const auto channel = [&](std::uint32_t c0, std::uint32_t c1) {
    const auto from = static_cast<std::int32_t>(c0), delta = static_cast<std::int32_t>(c1) - from;
    const std::int32_t first = from + delta * a / 256;
    const std::int32_t last = from + delta * b / 256;
    return Channel{first * 65536, n > 0 ? (last - first) * 65536 / n : 0};
  };
  Channel ch[3] = {
      channel(channels.unpack_red(start_colour), channels.unpack_red(end_colour)),
      channel(channels.unpack_green(start_colour), channels.unpack_green(end_colour)),
      channel(channels.unpack_blue(start_colour), channels.unpack_blue(end_colour)),
  };
  std::int32_t x = x0 * 65536, y = y0 * 65536;
  const std::int32_t sx = n > 0 ? static_cast<std::int32_t>(std::int64_t{dx} * 65536 / n) : 0;
  const std::int32_t sy = n > 0 ? static_cast<std::int32_t>(std::int64_t{dy} * 65536 / n) : 0;
  for (std::int32_t i = 0; i <= n; ++i) {
    const std::int32_t px = x >> 16, py = y >> 16;
    // Position and colour advance for clipped pixels too, so clipping does not shift the fade on
    // the visible part.
    if (inside(c, px, py)) {
      // Green is cut to five bits like the others, so white is drawn as 0xFFDF.
      const auto top5 = [](const Channel& v) { return static_cast<std::uint32_t>(v.value >> 16) & 0xF8; };
      target.row(py)[px] = static_cast<std::uint16_t>(channels.pack(top5(ch[0]), top5(ch[1]), top5(ch[2])));
    }
    x = wrap_add(x, sx);
    y = wrap_add(y, sy);
    for (auto& v : ch) v.value = wrap_add(v.value, v.step);
  }
}

void SoftwareRaster::set_clip(const Record& record, const FrameTarget& target) {
  const std::int16_t x0 = record.i16(0), y0 = record.i16(2), x1 = record.i16(4), y1 = record.i16(6);
  // Equal edges pass and give an empty clip. The test comes before the cut to the frame, so a
  // rectangle starting beyond the frame is stored inverted and then draws nothing.
  if (x1 < x0 || y1 < y0) return;
  clip = ClipRect{std::max<std::int16_t>(x0, 0), std::max<std::int16_t>(y0, 0),
                  std::min(x1, clamp_to_i16(target.width)), std::min(y1, clamp_to_i16(target.height))};
}

void SoftwareRaster::sprite(const Record& record, const FrameTarget& target, const MaterialSource& materials) {
  const MaterialView m = materials.material(record.u32(0));
  const std::int32_t x = record.i16(4), y = record.i16(6);
  const ClipRect c = on_target(clip, target);
  const bool direct = (m.flags & MATERIAL_DIRECT) != 0;
  const bool keyed = (m.flags & MATERIAL_COLOUR_KEY) != 0;
  const bool translucent = (m.flags & MATERIAL_TRANSLUCENT) != 0;
  const std::int64_t bank = (m.flags & MATERIAL_SECOND_BANK) != 0 ? SECOND_BANK_ENTRY : 0;
  // Limits rows and columns to the visible part in the sprite's own coordinates. With y = -1, a
  // height of 2 and a clip from row 0, only row 1 is drawn.
  const std::int32_t r0 = std::max(0, c.y0 - y), r1 = std::min<std::int32_t>(m.height, c.y1 - y);
  const std::int32_t c0 = std::max(0, c.x0 - x), c1 = std::min<std::int32_t>(m.width, c.x1 - x);
  for (std::int32_t r = r0; r < r1; ++r) {
    std::uint16_t* out = target.row(y + r);
    for (std::int32_t col = c0; col < c1; ++col) {
      std::uint16_t texel;
      if (direct) {
        texel = m.word_at(std::int64_t{r} * 1024 + col);
        if (keyed && texel == 0) continue;
      } else {
        const std::uint8_t index = m.index_at(std::int64_t{r} * 2048 + col);
        // The key is compared with the index before the bank is added, so index 0 is skipped
        // whatever colour it has.
        if (keyed && index == 0) continue;
        texel = m.colour_at(bank + index);
      }
      std::uint16_t& dst = out[x + col];
      // The mask drops the bits that halving shifts into the neighbouring field. A destination of
      // 0x07C0 contributes 0x03E0, and the texel is added at full strength.
      dst = translucent ? static_cast<std::uint16_t>(((dst >> 1) & HALF_MASK) + texel) : texel;
    }
  }
}

// Works on byte positions in the frame buffer and does not consult the clip; blocks are tested
// against the size of the buffer instead.
void SoftwareRaster::fill_rows(const Record& record, const FrameTarget& target) {
  const std::int32_t x = record.i16(0), y = record.i16(2);
  const std::uint16_t colour = record.u16(4);
  const std::int32_t count = record.i16(8);
  const std::int64_t total = std::int64_t{target.pitch} * count;
  if (total < 16) return;
  // x counts here as bytes, cut to a multiple of 4: x = 6 starts at byte 4 of the row.
  const std::int64_t start = std::int64_t{y} * target.pitch + 4 * (x / 4);
  const std::int64_t end = start + total;
  const std::int64_t frame_bytes = static_cast<std::int64_t>(target.pixels.size()) * 2;
  // Blocks of 16 bytes from the last back to the first: a remainder of less
  // than a block at the start stays as it was. Blocks off the frame are skipped.
  const std::int64_t blocks = total >> 4;
  // Starts at the first block that ends within the frame. With a 32-byte frame, start 16 and total
  // 48, end is 64, so b starts at 2 and the one block written is at byte 16.
  for (std::int64_t b = std::max<std::int64_t>(0, (end - frame_bytes + 15) / 16); b < blocks; ++b) {
    const std::int64_t at = end - 16 * (b + 1);
    // Positions fall with each step, so once one lies before the frame the rest do too.
    if (at < 0) break;
    if (at + 16 > frame_bytes || at % 2 != 0) continue;
    std::fill_n(target.pixels.begin() + at / 2, 8, colour);
  }
}

void SoftwareRaster::word_image(const Record& record, const FrameTarget& target, WordImageSource& source) {
  const std::int32_t x = record.i16(0), y = record.i16(2);
  const std::uint32_t id = record.u32(4);
  const std::int32_t w = record.u16(8), h = record.u16(10);
  const ClipRect c = on_target(clip, target);
  // All or nothing, judged by the size in the record: an image reaching over the clip is not cut
  // but left out, and its source is not asked.
  if (x < c.x0 || y < c.y0 || x + w > c.x1 || y + h > c.y1) return;
  const WordImage image = source.word_image(id);
  const std::int32_t rows = std::min<std::int32_t>(h, image.height);
  const std::int32_t cols = std::min<std::int32_t>(w, image.width);
  for (std::int32_t r = 0; r < rows; ++r) {
    for (std::int32_t col = 0; col < cols; ++col) {
      // The stride is the image's own width, which may be larger than the columns drawn. If the
      // image has fewer words than its size calls for, the remaining pixels keep their old value.
      const std::size_t at = static_cast<std::size_t>(r) * image.width + static_cast<std::size_t>(col);
      if (at < image.words.size()) target.row(y + r)[x + col] = image.words[at];
    }
  }
}

}  // namespace qel_render::software
