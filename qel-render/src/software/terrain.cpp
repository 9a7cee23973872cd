/*
 * Projects a strip of the terrain grid around the camera in wrapping fixed point and queues the
 * cells between neighbouring rows as depth-keyed quads. draw_ground hands a Scan to walk_rows,
 * which calls build_row for a row and cells for a pair of rows. build_row takes columns, heights
 * and light from GroundScene and screen positions from GroundProjection; edge_cell drops cells
 * that cannot show, write_corners picks the tiles and queue_cell writes the record. The scene is
 * only read. A failed queue allocation travels back as a QueueResult and ends the walk.
 */
#include "qel_render/software/terrain.hpp"

#include <algorithm>

#include "qel_formats/fixed_math.hpp"
#include "qel_render/camera.hpp"
#include "qel_render/software/record_writer.hpp"

namespace qel_render::software::terrain {

namespace fm = qel_formats::fixed_math;

namespace {

// Beyond this the projection halves a point's screen position until it fits.
constexpr std::uint32_t SCREEN_LIMIT = 8191;
constexpr std::int32_t NEAREST_DEPTH = 64;
// Added to a cell's depth to form its sort key. Larger keys are drawn first, so ground goes down
// before anything queued at the same plain depth; a pinned point's 64 becomes 576, ahead of the
// backdrop's 0.
constexpr std::int32_t GROUND_KEY_OFFSET = 512;

// Coordinate differences wrap with the grid: row 0xFF00 seen from camera row 0 is 65280, which
// becomes -256, one cell back instead of 255 ahead.
std::int16_t wrap16(std::int32_t v) { return fm::wrap_cast<std::int16_t>(v); }

// The projection's own fixed-point rule: the product first, unless the point
// lies so far aside that it would overflow.
std::int32_t perspective(std::int32_t v, std::int32_t scale, std::int32_t depth) {
  // With v 266303, scale 400 and depth 64, v / 4096 is 65, so the division comes first and gives
  // 4160 * 400 = 1664000. Product first would give 1664393, so the order shows in the pixels.
  // Depth must be positive.
  if (fm::unsigned_abs(v) / 4096 > static_cast<std::uint32_t>(depth)) return fm::wrap_mul(v / depth, scale);
  return fm::wrap_cast<std::int32_t>(std::int64_t{v} * scale / depth);
}

}  // namespace

// The far edges are exclusive: in a frame 320 wide, x 319 is inside and x 320 is to the right.
// Exactly one bit per axis is set, which the test on ORed corners relies on.
std::uint8_t outcode(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height) {
  const std::uint8_t horizontal = x < 0 ? OUT_LEFT : x >= width ? OUT_RIGHT : OUT_INSIDE_X;
  const std::uint8_t vertical = y < 0 ? OUT_ABOVE : y >= height ? OUT_BELOW : OUT_INSIDE_Y;
  return horizontal | vertical;
}

std::int32_t fog_scale(std::int32_t near, std::int32_t far) {
  // Also keeps equal distances, such as NO_FOG for both, away from the division. For 1000 to 2000
  // the step is 16777216 / 1000 = 16777, rounded down.
  if (far <= near) return 0;
  return static_cast<std::int32_t>((std::int64_t{1} << 24) / (std::int64_t{far} - near));
}

std::array<std::int32_t, 3> GroundProjection::rotate(const std::array<std::int32_t, 3>& d) const {
  std::array<std::int32_t, 3> out{};
  for (std::size_t r = 0; r < 3; ++r) {
    std::int32_t sum = translation[r];
    for (std::size_t k = 0; k < 3; ++k) sum = fm::wrap_add(sum, fm::mul_q31(rotation[3 * r + k], d[k]));
    out[r] = sum;
  }
  return out;
}

std::uint8_t GroundProjection::fog(std::int32_t depth) const {
  if (depth < fog_near) return 0;
  if (depth >= fog_far) return 255;
  // Depth 1500 between 1000 and 2000 gives 500 * 16777 >> 16 = 127. The result fits the byte only
  // if fog_step was made by fog_scale from these same two distances.
  return static_cast<std::uint8_t>(((std::int64_t{depth} - fog_near) * fog_step) >> 16);
}

Projected GroundProjection::finish(std::int32_t x, std::int32_t y, std::int32_t depth, bool with_effect) const {
  std::int32_t sx = fm::wrap_add(perspective(x, scale_x, depth), centre_x);
  std::int32_t sy = fm::wrap_sub(centre_y, perspective(y, scale_y, depth));
  // 8191 is thirteen one bits, so the OR exceeds it exactly when either magnitude does. Both
  // coordinates halve together toward the screen origin, not the centre: (40160, 120) becomes
  // (5020, 15) after three rounds. The result fits 16 bits even with the wobble added.
  while ((fm::unsigned_abs(sx) | fm::unsigned_abs(sy)) > SCREEN_LIMIT) {
    sx = fm::floor_shr(sx, 1);
    sy = fm::floor_shr(sy, 1);
  }
  Projected out;
  out.fog = fog(depth);
  if (with_effect && effect) {
    // A displacement of -2..1 pixels that swims with the screen position.
    const auto a = static_cast<std::uint16_t>(static_cast<std::uint32_t>((sx + sy) * 1024) + phase * 512u);
    // The angle makes a full turn every 64 pixels of sx + sy and every 128 phases. Bits 9 to 13
    // pick one of 32 steps in a quarter, bit 14 mirrors the quarter and bit 15 flips the sign.
    const unsigned k = (a & 0x3E00u) / 4;
    const auto& table = fm::QUARTER_SINE_Q15;
    std::int32_t sine = (a & 0x4000u) != 0 ? table[4095 - k] : table[k];
    if ((a & 0x8000u) != 0) sine = -sine;
    std::int32_t cosine = (a & 0x4000u) != 0 ? table[k] : table[4095 - k];
    if ((static_cast<std::uint16_t>(a + 0x4000u) & 0x8000u) != 0) cosine = -cosine;
    // The shift floors, which makes the range lopsided: a sine of 16384 gives 1 and 16383 gives 0,
    // but -1 gives -1 and -16384 gives -2. Both offsets use the angle taken before either
    // coordinate moved.
    sy += fm::floor_shr(sine * 65537, 30);
    sx += fm::floor_shr(cosine * 65537, 30);
  }
  out.x = static_cast<std::int16_t>(sx);
  out.y = static_cast<std::int16_t>(sy);
  out.outcode = outcode(sx, sy, width, height);
  return out;
}

std::int32_t column_start_offset(std::int32_t element7) {
  if (element7 < 0x28000000) return 512;
  return camera::pitch_depth_bias_q31(element7);
}

// With a start of 0x1280 and 12 points, point 0 is 0x1280, points 1 to 10 are the whole columns
// 0x1300 to 0x1C00 and point 11 is 0x1C80. The row spans row_width - 2 cells, its first and last
// cells being two parts of one.
std::uint16_t GroundScene::column(std::uint32_t i) const {
  const auto start = static_cast<std::uint16_t>(camera[2] + column_offset);
  if (i == 0) return start;
  if (i + 1 >= row_width) return static_cast<std::uint16_t>(start + (row_width - 2) * 256);
  return static_cast<std::uint16_t>(((start >> 8) + i) << 8);
}

std::uint8_t GroundScene::light_level(std::uint8_t row_cell, std::uint8_t column_cell, std::uint8_t terrain,
                                      std::int32_t height) const {
  const std::int32_t t = light != nullptr ? light->at_cell(row_cell, column_cell) : 0;
  std::int32_t n = t + (terrain >> 5);
  if (height < water_level) {
    // Submerged ground darkens with its depth under the water.
    if (height < water_level - water_depth_range) {
      // A depth range of 0 lands here for every submerged height, so the division in the other
      // branch never meets a zero.
      n -= 8;
    } else {
      // The added value is negative: at water level 0 and range 256, height -128 gives -1024 / 256
      // = -4. At the full range it reaches -8, meeting the branch above without a jump.
      n += (height - water_level) * 8 / water_depth_range;
    }
  }
  return static_cast<std::uint8_t>(std::clamp(n, 0, 7));
}

// Returns the true depth even for a pinned point, so a caller can still tell that it was too near.
// OUT_NEAR is left unset, which keeps ground cells close to the camera drawable.
std::int32_t GroundScene::project(GroundPoint& out, std::uint16_t row, std::int16_t height, std::uint16_t column,
                                  bool with_effect) const {
  const std::array<std::int32_t, 3> view =
      projection.rotate({wrap16(row - camera[0]), wrap16(height - camera[1]), wrap16(column - camera[2])});
  const std::int32_t depth = view[2];
  Projected p;
  if (depth >= NEAREST_DEPTH) {
    p = projection.finish(view[0], view[1], depth, with_effect);
    out.depth_key = static_cast<std::uint16_t>(depth);
  } else {
    // Too near for the perspective: pinned at the nearest depth, unwobbled.
    p = projection.finish(view[0], view[1], NEAREST_DEPTH, false);
    out.depth_key = NEAREST_DEPTH;
  }
  out.x = p.x;
  out.y = p.y;
  out.outcode = p.outcode;
  out.fog = p.fog;
  return depth;
}

std::int32_t GroundScene::fractional_point(GroundPoint& out, std::uint16_t row, std::uint16_t column) const {
  return project(out, row, grid->bilinear_height_raw(row, column), column);
}

std::array<std::array<std::int32_t, 2>, 4> edge_uvs(const MaterialView& material,
                                                    const std::array<std::uint8_t, 4>& order, CellSide side,
                                                    std::uint8_t fraction) {
  // Texture coordinates are 16.16 and stop one step short of the tile's size, so the far edge
  // still falls on the last texel; width 32 gives 2097151.
  const std::int32_t w = (std::int32_t{material.width} << 16) - 1;
  const std::int32_t h = (std::int32_t{material.height} << 16) - 1;
  const std::array<std::array<std::int32_t, 2>, 4> whole = {{{0, 0}, {w, 0}, {w, h}, {0, h}}};
  std::array<std::array<std::int32_t, 2>, 4> uv = whole;
  if (side == CellSide::Inner) return uv;
  // P0 and P1 lie on the cell's start-column side, P3 and P2 across from them.
  const auto cut = [&](std::uint8_t start, std::uint8_t end) {
    std::array<std::int32_t, 2> out{};
    for (std::size_t k = 0; k < 2; ++k) {
      const std::int64_t a = whole[start][k], b = whole[end][k];
      // Goes fraction / 256 of the way from the start corner to the end one, in 64 bits because
      // the product can outgrow 32. It reads the uncut corners, so the assignments below may come
      // in either order.
      out[k] = fm::wrap_cast<std::int32_t>(a + fm::floor_shr((b - a) * fraction, 8));
    }
    return out;
  };
  if (side == CellSide::First) {
    uv[order[0]] = cut(order[0], order[3]);
    uv[order[1]] = cut(order[1], order[2]);
  } else {
    uv[order[3]] = cut(order[0], order[3]);
    uv[order[2]] = cut(order[1], order[2]);
  }
  return uv;
}

QueueResult queue_cell(PrimitiveQueue& queue, const MaterialSource& materials, const GroundScene& scene,
                       const CellQuad& quad) {
  const bool mapped = quad.side != CellSide::Inner;
  FillSlot slot;
  std::uint32_t size;
  if (mapped) {
    slot = quad.fogged ? FillSlot::MappedShadedFogQuad : FillSlot::MappedShadedQuad;
    size = quad.fogged ? 80 : 72;
  } else {
    slot = quad.fogged ? FillSlot::ShadedFogQuad : FillSlot::ShadedQuad;
    size = quad.fogged ? 48 : 40;
  }
  auto at = queue.allocate_sorted(quad.key, slot, size);
  if (!at) return std::unexpected(at.error());
  RecordWriter record(queue.arena().subspan(*at, size));
  // The fog part is a colour word and then one byte per record corner. In a mapped record the
  // texture corners occupy bytes 40 to 71, which pushes it back to 72.
  const std::size_t fog_at = mapped ? 72 : 40;
  for (std::size_t k = 0; k < 4; ++k) {
    const GroundPoint& p = *quad.points[k];
    const std::uint8_t c = quad.order[k];
    record.corner(c, p.x, p.y);
    record.u32(20 + 4 * c, scene.light_words[p.light]);
    if (quad.fogged) record.u8(fog_at + 4 + c, p.fog);
  }
  record.u32(16, quad.material);
  if (quad.fogged) record.u32(fog_at, scene.fog_colour);
  if (mapped) {
    const std::uint16_t start = scene.column(0);
    const auto uvs =
        edge_uvs(materials.material(quad.material), quad.order, quad.side, static_cast<std::uint8_t>(start & 0xFF));
    for (std::size_t c = 0; c < 4; ++c) {
      record.i32(40 + 8 * c, uvs[c][0]);
      record.i32(44 + 8 * c, uvs[c][1]);
    }
  }
  return {};
}

void Scan::build_row(Row& out, std::uint16_t row) const {
  const std::uint32_t n = scene_.row_width;
  const auto& cells = scene_.grid->cells;
  const auto row_cell = static_cast<std::uint8_t>(row >> 8);
  for (std::uint32_t i = 0; i < n; ++i) {
    std::uint16_t column = scene_.column(i);
    const auto column_cell = static_cast<std::uint8_t>(column >> 8);
    const qel_formats::terrain::TerrainCell& cell = cells[(std::size_t{row_cell} << 8) | column_cell];
    GroundPoint& p = out[i];
    p.terrain = cell[2];
    const std::int32_t cell_height = std::int32_t{static_cast<std::int8_t>(cell[0])} * 32;
    const bool end = i == 0 || i + 1 == n;
    // End points fall between whole columns and need a blended height; the others sit on a grid
    // corner and take the stored one.
    const std::int16_t height =
        end ? scene_.grid->bilinear_height_raw(row, column) : static_cast<std::int16_t>(cell_height);
    p.light = scene_.light_level(row_cell, column_cell, p.terrain, cell_height);
    std::uint16_t seen_row = row;
    if ((p.terrain & 0x10) != 0 && scene_.wobble != nullptr) {
      // Infected ground swims: each point moves by two of the animation's offsets.
      const std::uint8_t k = scene_.wobble->noise_byte(((column_cell & 15u) << 4) | (row_cell & 15u));
      column = static_cast<std::uint16_t>(column + scene_.wobble->offsets[k >> 4]);
      seen_row = static_cast<std::uint16_t>(row + scene_.wobble->offsets[k & 15]);
    }
    scene_.project(p, seen_row, height, column);
  }
}

QueueResult Scan::backdrop(const GroundPoint& a, const GroundPoint& b) {
  // Below the rows' near end no cell is drawn: the strip from there down to the
  // bottom of the frame takes the backdrop colour. Its lower corners lie below
  // the frame, hence the forced "below" bit. Keyed 0, it is drawn after the
  // cells, so it must not reach up over them.
  if (!visible(a.outcode | b.outcode | OUT_BELOW)) return {};
  auto at = queue_.allocate_sorted(0, FillSlot::FlatQuad, 24);
  if (!at) return std::unexpected(at.error());
  RecordWriter record(queue_.arena().subspan(*at, 24));
  const auto bottom = fm::wrap_cast<std::int16_t>(scene_.projection.height);
  record.corner(0, a.x, bottom);
  record.corner(1, b.x, bottom);
  record.corner(2, b.x, b.y);
  record.corner(3, a.x, a.y);
  record.u32(16, scene_.backdrop_colour);
  return {};
}

QueueResult Scan::cells(const Row& lower, const Row& upper, const Row& last) {
  if (auto drawn = backdrop(lower[0], upper[0]); !drawn) return drawn;
  return each_cell(scene_.row_width,
                   [&](std::uint32_t i, CellSide side) { return edge_cell(lower, upper, last, i, side); });
}

QueueResult Scan::edge_cell(const Row& lower, const Row& upper, const Row& last, std::uint32_t i, CellSide side) {
  const std::array<const GroundPoint*, 4> p = {&lower[i], &upper[i], &upper[i + 1], &lower[i + 1]};
  if (std::all_of(p.begin(), p.end(), [](const GroundPoint* q) { return q->fog == 255; })) return {};
  if (!visible(p[0]->outcode | p[1]->outcode | p[2]->outcode | p[3]->outcode)) return {};
  // Drawn when either of its two triangles faces the viewer.
  const std::int64_t x0 = p[0]->x, y0 = p[0]->y;
  // Each value is negative when its triangle faces the viewer. Corners (40, 200), (280, 200),
  // (280, 40), (40, 40) give -38400 twice; mirrored, they give 38400 twice and the cell is
  // dropped. A triangle without area gives 0 and counts as facing.
  const std::int64_t front_a = (p[1]->x - x0) * (p[2]->y - y0) + (y0 - p[1]->y) * (p[2]->x - x0);
  const std::int64_t front_b = (p[3]->y - y0) * (p[2]->x - x0) + (x0 - p[3]->x) * (p[2]->y - y0);
  if (front_a >= 1 && front_b >= 1) return {};
  return write_corners(p, std::int32_t{last[i].depth_key} + GROUND_KEY_OFFSET, side);
}

QueueResult Scan::write_corners(const std::array<const GroundPoint*, 4>& points, std::int32_t key, CellSide side) {
  CellQuad quad;
  quad.points = points;
  quad.key = key;
  quad.side = side;
  quad.fogged = std::any_of(points.begin(), points.end(), [](const GroundPoint* q) { return q->fog != 0; });
  unsigned infected = 0, code = 0;
  // Counting down makes P0 the lowest base 5 digit: types 0, 1, 2, 3 build up as 3, 17, 86 and
  // 430.
  for (std::size_t k = 4; k-- > 0;) {
    infected |= ((points[k]->terrain >> 4) & 1u) << k;
    code = code * 5 + (points[k]->terrain & 7u);
  }
  if (infected != 15 && code < scene_.transitions.size()) {
    // The transition tile of the four corner types, turned by its corner order.
    const std::array<std::uint8_t, 5>& entry = scene_.transitions[code];
    quad.order = {entry[0], entry[1], entry[2], entry[3]};
    if (auto written = write_material_and_uvs(quad, scene_.base_tile + entry[4]); !written) return written;
  }
  if (infected == 0) return {};
  const CornerPattern overlay = infected == 15 ? CornerPattern{{0, 1, 2, 3}, 4} : CORNER_PATTERNS[infected];
  quad.order = overlay.selectors;
  // Queued after the base quad under the same key, so the overlay lands on top only while the
  // queue keeps that order for equal keys.
  return write_material_and_uvs(quad, scene_.overlay_base + overlay.tile);
}

QueueResult Scan::write_material_and_uvs(CellQuad& quad, std::uint32_t tile) {
  // A corner order that is not a turn of the four corners would leave a corner
  // of the record unset: such an entry draws nothing.
  unsigned seen = 0;
  // {0, 0, 1, 2} gives 7 and {0, 1, 2, 4} gives 23; 15 needs each corner once. A skipped entry
  // still returns success, so an overlay can follow a base that was not drawn.
  for (std::uint8_t c : quad.order) seen |= c < 4 ? 1u << c : 16u;
  if (seen != 15) return {};
  quad.material = scene_.tiles.slot(tile);
  return queue_cell(queue_, materials_, scene_, quad);
}

QueueResult draw_ground(const GroundScene& scene, PrimitiveQueue& queue, const MaterialSource& materials) {
  Scan scan(scene, queue, materials);
  return walk_rows(scene, scan);
}

}  // namespace qel_render::software::terrain
