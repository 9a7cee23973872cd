/*
 * Turns a model body's edges into lines and thick quads in screen pixels and draws them with
 * OpenGL. collect_model_edges projects both ends of an edge, from the body's receipts or from its
 * world vertices, drops what cannot be shown and fills an EdgeLists. draw_model_edges then draws
 * that list under a pixel-space projection, with depths computed as a perspective draw would give
 * them. Edges whose receipts cannot be used are counted by reason in the same EdgeLists, and
 * report prints a reason the first time it turns up. The collector has to run first, because
 * drawing takes positions and depths from the list alone.
 */
#include "qel_render/gl_backend/model_edges.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "qel_formats/fixed_math.hpp"
#include "qel_render/gl_backend/gl_renderer.hpp"
#include "qel_render/gl_backend/model_lighting.hpp"
#include "qel_render/projection.hpp"

namespace qel_render::gl_backend {

namespace fm = qel_formats::fixed_math;

namespace {

// The modes matter only for a body that carries receipts. Mode 2 projects edges from their
// vertices unless the receipt says to skip them, mode 4 blocks edges that would need the native
// screen, and mode 5 disregards the receipts' endpoints.
constexpr std::uint32_t MODE_SCREEN_ONLY = 2;
constexpr std::uint32_t MODE_NO_GLOBALS = 4;
constexpr std::uint32_t MODE_IGNORE_RECEIPTS = 5;
// States of a receipt's first endpoint: 4 drops the edge without counting it, 2 sends it to the
// vertex projection, and 5 counts it as blocked unless the mode is 2.
constexpr std::uint8_t KIND_SKIPPED = 4;
constexpr std::uint8_t KIND_SCREEN = 2;
constexpr std::uint8_t KIND_NO_VIEW = 5;

// Takes 64 bits so that a corner sum can be tested before it is narrowed.
bool fits_i16(std::int64_t v) { return v >= INT16_MIN && v <= INT16_MAX; }

void count(EdgeLists& out, EdgeBlock why) { ++out.blocked[static_cast<std::size_t>(why)]; }

// Gives nothing for an index outside either span or a vertex not marked 1, so the shorter of the
// two spans bounds the read.
std::optional<ScreenEndpoint> project_vertex(std::span<const model_near::ResolvedVertex> world,
                                             std::span<const std::uint8_t> admitted, std::uint16_t index,
                                             const edge_quads::ScreenIntrinsics& intrinsics,
                                             const camera::Vec3& camera_position, const std::array<float, 9>& basis,
                                             std::uint32_t selector_a, std::uint8_t selector_b) {
  if (index >= std::min(world.size(), admitted.size()) || admitted[index] != 1) return std::nullopt;
  const model_near::ResolvedVertex& v = world[index];
  const auto p = intrinsics.project({v.x, v.y, v.z}, camera_position, basis, selector_a, selector_b);
  if (!p) return std::nullopt;
  return ScreenEndpoint{p->x, p->y, p->depth};
}

// Only a too-near point is refused. An end beyond the sides of the screen is kept, because the
// edge may still cross the picture and the collector judges it as a whole.
std::optional<ScreenEndpoint> project_receipt(const projection::NativeScreenProjection& screen,
                                              const NativeEndpoint& endpoint) {
  const projection::ProjectedPoint p = screen.project({endpoint.x, endpoint.y, endpoint.depth});
  if (p.outcode == projection::OUTCODE_TOO_NEAR) return std::nullopt;
  return ScreenEndpoint{p.x, p.y, p.depth};
}

// The half-width of a thick edge at its average depth, in whole pixels.
std::array<std::int16_t, 2> half_width(std::int16_t width, std::int32_t average, const EdgeWidthScale& scale) {
  // With width 16, a scale or focal length of 512 and an average depth of 1024, the offset is 16 ×
  // 512 ÷ 1024 = 8. The caller comes here only with a depth sum of 128 or more, so the average is
  // at least 64 and no division meets zero.
  std::int32_t ox = 0;
  std::int32_t oy = 0;
  if (scale.native) {
    const std::int32_t w = width;
    if (average >= std::abs(w) / 4096) {
      // Multiplying first keeps what integer division would lose: 16 ÷ 1024 alone is already 0.
      ox = fm::wrap_div(fm::wrap_mul(w, scale.scale_x), average);
      oy = fm::wrap_div(fm::wrap_mul(w, scale.scale_y), average);
    } else {
      ox = fm::wrap_mul(fm::wrap_div(w, average), scale.scale_x);
      oy = fm::wrap_mul(fm::wrap_div(w, average), scale.scale_y);
    }
  } else {
    const auto w = static_cast<float>(width);
    const auto avg = static_cast<float>(average);
    ox = fm::saturating_f32_to_i32(w * scale.focal_x / avg);
    oy = fm::saturating_f32_to_i32(w * scale.focal_y / avg);
  }
  // Both offsets are halved together so that their ratio survives. As 8191 is all ones in binary,
  // the OR of two non-negative values passes it exactly when one of them does: 20000 and 3000
  // become 10000 and 1500, then 5000 and 750.
  while ((ox | oy) > 8191) {
    ox >>= 1;
    oy >>= 1;
  }
  return {fm::wrap_cast<std::int16_t>(ox), fm::wrap_cast<std::int16_t>(oy)};
}

}  // namespace

// Builds the rectangle around a thick edge in integer steps: a unit direction, a lengthening along
// it and an offset across it. Corners 0 and 1 lie at end a, corners 2 and 3 at end b, an order the
// triangles in draw_model_edges rely on.
std::optional<std::array<std::array<std::int32_t, 2>, 4>> thick_edge_corners(const ScreenEndpoint& a,
                                                                             const ScreenEndpoint& b,
                                                                             std::int16_t width,
                                                                             const EdgeExtension& extension,
                                                                             const EdgeWidthScale& scale) {
  const auto [ext_a, ext_b] = extension;
  // The lengthening divides by A − B, so equal extensions cannot give a quad.
  if (ext_a == ext_b) return std::nullopt;
  // Direction: a unit vector in Q15 from the integer length.
  const std::int32_t dx = fm::wrap_sub(b.x, a.x);
  const std::int32_t dy = fm::wrap_sub(b.y, a.y);
  const std::int32_t q = fm::wrap_add(fm::wrap_mul(dx, dx), fm::wrap_mul(dy, dy));
  std::int64_t length = 1;
  std::int64_t ux = std::int64_t{dx} * 32768;
  std::int64_t uy = std::int64_t{dy} * 32768;
  // Adding 1 to the root keeps the divisor above zero. From (0, 0) to (100, 0), q is 10000, the
  // length 101 and ux 3276800 ÷ 101 = 32443. When both ends share a pixel q is 0, the length stays
  // 1 and the direction is zero.
  if (q > 0) {
    length = static_cast<std::int64_t>(fm::floor_sqrt(static_cast<std::uint64_t>(q))) + 1;
    ux /= length;
    uy /= length;
  }

  // Summed in 64 bits, since two large depths could overflow 32. Below a sum of 128 the offset
  // stays zero and the edge gets its minimum thickness.
  const std::int64_t depth_sum = std::int64_t{a.depth} + b.depth;
  const auto average = static_cast<std::int32_t>(depth_sum / 2);
  std::array<std::int16_t, 2> offset{0, 0};
  if (depth_sum >= 128) offset = half_width(width, average, scale);

  // Lengthened at both ends by L × B ÷ (2 (A − B)).
  const std::int64_t t = length * ext_b / (2 * (std::int64_t{ext_a} - ext_b));
  // Continuing the example with A = 3 and B = 1: t is 101 ÷ 4 = 25, and ex is 25 × 32443 >> 15 =
  // 24.
  const std::int64_t ex = fm::wrap_mul(t, ux) >> 15;
  const std::int64_t ey = fm::wrap_mul(t, uy) >> 15;

  // Across the edge; a zero offset still leaves one pixel either side.
  const std::int64_t across_x = offset[0] * uy;
  // The offset is the direction turned by a quarter, so x takes uy with its sign flipped and y
  // takes ux. For the level example edge with an offset of 8, across_x is 0 and px becomes 1,
  // while across_y is 259544 and py becomes 7. Neither step can come out as 0.
  const std::int64_t across_y = offset[1] * ux;
  const std::int64_t px = across_x >= 0 && across_x < 32768 ? 1 : -(across_x >> 15);
  const std::int64_t py = across_y >= 0 && across_y <= 32768 ? 1 : across_y >> 15;

  // The example edge ends up with the corners (-23, 7), (-25, -7), (125, 7) and (123, -7).
  const std::array<std::array<std::int64_t, 2>, 4> corners = {{
      {a.x + px - ex, a.y + py - ey},
      {a.x - px - ex, a.y - py - ey},
      {b.x + ex + px, b.y + ey + py},
      {b.x + ex - px, b.y + ey - py},
  }};
  std::array<std::array<std::int32_t, 2>, 4> out{};
  for (std::size_t i = 0; i < 4; ++i) {
    // Ends that fit 16 bits can still be pushed out of range by the lengthening and the width. One
    // such corner drops the whole quad, because the collector packs corners into 16-bit halves.
    if (!fits_i16(corners[i][0]) || !fits_i16(corners[i][1])) return std::nullopt;
    out[i] = {static_cast<std::int32_t>(corners[i][0]), static_cast<std::int32_t>(corners[i][1])};
  }
  return out;
}

// Refills the lists from scratch for one body. An edge leaves the loop as a line, as a quad, as a
// count in blocked, or without trace when it is skipped or cannot be seen.
void collect_model_edges(EdgeLists& out, const ModelBodySubmission& body,
                         std::span<const model_near::ResolvedVertex> world, std::span<const std::uint8_t> admitted,
                         const edge_quads::ScreenIntrinsics& intrinsics, const camera::Vec3& camera_position,
                         const camera::CameraRows& rows) {
  out.clear();
  // Extensions are read by edge index, so lists of different length yield no edges at all, and
  // nothing is counted.
  if (body.edge_extensions.size() != body.edges.size()) return;
  const std::uint32_t mode = body.edge_projection_mode;
  const projection::NativeScreenProjection& screen = body.native_screen;
  const bool receipts = body.edge_receipts.has_value() && mode != MODE_IGNORE_RECEIPTS;
  // The choice depends on whether receipts are present, not on whether they are used: in mode 5
  // the vertices are still projected with the receipt selectors.
  const std::uint32_t selector_a = body.edge_receipts ? mode : screen.effect_enabled;
  const std::uint8_t selector_b = body.edge_receipts ? static_cast<std::uint8_t>(screen.effect_enabled & 0xFF)
                                                     : static_cast<std::uint8_t>(screen.effect_phase & 0xFF);
  const std::array<float, 9> basis = camera_basis(rows);
  const auto [width, height] = intrinsics.logical_size;

  for (std::size_t i = 0; i < body.edges.size(); ++i) {
    const ModelEdge& edge = body.edges[i];
    const EdgeExtension& extension = body.edge_extensions[i];
    const bool thick = edge.thick == 1;
    // Only thick edges are lengthened, so a zero pair drops a thick edge but leaves a thin one
    // alone.
    if (thick && extension[0] == 0 && extension[1] == 0) continue;

    bool native = false;
    std::optional<ScreenEndpoint> a;
    std::optional<ScreenEndpoint> b;
    if (receipts) {
      // Misaligned receipts block the edge instead of falling back to its vertices. The test sits
      // inside the loop so that the count is in edges.
      if (body.edge_receipts->size() != body.edges.size()) {
        count(out, EdgeBlock::MisalignedReceipts);
        continue;
      }
      const EdgeReceipt& receipt = (*body.edge_receipts)[i];
      const std::uint8_t kind = receipt.first.state;
      if (kind == KIND_SKIPPED) continue;
      if (mode != MODE_SCREEN_ONLY && kind != KIND_SCREEN) {
        // The order of these tests decides which reason is counted: state 5 in mode 4 counts as a
        // missing view endpoint, not as unowned globals.
        if (kind == KIND_NO_VIEW) {
          count(out, EdgeBlock::MissingViewEndpoint);
          continue;
        }
        if (mode == MODE_NO_GLOBALS) {
          count(out, EdgeBlock::UnownedScreenGlobals);
          continue;
        }
        // Receipts are projected to the native screen's own pixels, which match the drawing's only
        // if both sizes agree. A 640 × 480 clip under a logical 800 × 600 blocks the edge.
        if (screen.clip_width != static_cast<std::int64_t>(width) ||
            screen.clip_height != static_cast<std::int64_t>(height)) {
          count(out, EdgeBlock::UnownedViewportMapping);
          continue;
        }
        if ((kind & 1) != 0 || receipt.second.state != 0) continue;
        a = project_receipt(screen, receipt.first);
        b = project_receipt(screen, receipt.second);
        if (!a || !b) continue;
        native = true;
      }
    }
    // Reached without receipts, when they are ignored, or when mode or state leaves the edge to
    // its vertices. A receipt that fails to project has already ended the turn, so it never falls
    // back to this path.
    if (!native) {
      a = project_vertex(world, admitted, edge.start, intrinsics, camera_position, basis, selector_a, selector_b);
      if (!a) continue;
      b = project_vertex(world, admitted, edge.end, intrinsics, camera_position, basis, selector_a, selector_b);
      if (!b) continue;
    }

    ModelMaterial material;
    // A short material list or an absent entry leaves the default material, and the edge is still
    // drawn.
    if (i < body.edge_materials.size() && body.edge_materials[i].textured != MATERIAL_ABSENT) {
      material = body.edge_materials[i];
    }
    if (!fits_i16(a->x) || !fits_i16(a->y) || !fits_i16(b->x) || !fits_i16(b->y)) continue;

    if (!thick) {
      // Ends beyond different borders may have a visible stretch between them, so only a side
      // shared by both drops the line.
      const std::uint8_t ca = projection::screen_outcode(a->x, a->y, width, height);
      const std::uint8_t cb = projection::screen_outcode(b->x, b->y, width, height);
      // Both left, both right, both above or both below: nothing to see.
      if ((ca & cb & (1 | 4 | 8 | 32)) != 0) continue;
      out.lines.push_back({material,
                           {static_cast<float>(a->x), static_cast<float>(a->y)},
                           {static_cast<float>(b->x), static_cast<float>(b->y)},
                           a->depth,
                           b->depth});
      continue;
    }

    const EdgeWidthScale scale{native, intrinsics.focal_x, intrinsics.focal_y, screen.scale_x, screen.scale_y};
    const auto corners = thick_edge_corners(*a, *b, edge.width, extension, scale);
    if (!corners) continue;
    std::array<std::uint32_t, 4> packed{};
    for (std::size_t k = 0; k < 4; ++k) {
      // x goes in the low half and y in the high half. The mask stops the sign bits of a negative
      // x from overwriting y: (-25, -7) packs to 0xFFF9FFE7.
      packed[k] = (static_cast<std::uint32_t>((*corners)[k][0]) & 0xFFFFu) |
                  (static_cast<std::uint32_t>((*corners)[k][1]) << 16);
    }
    if (!edge_quads::quad_survives_outcode_lut(packed, width, height)) continue;
    EdgeQuad& quad = out.quads.emplace_back();
    quad.material = material;
    for (std::size_t k = 0; k < 4; ++k) {
      quad.corners[k] = {static_cast<float>((*corners)[k][0]), static_cast<float>((*corners)[k][1])};
    }
    quad.depth_a = a->depth;
    quad.depth_b = b->depth;
    // A quad is drawn flat at this one depth, while the separate end depths still drive its fog.
    quad.depth_average = static_cast<std::int32_t>((std::int64_t{a->depth} + b->depth) / 2);
  }
}

namespace report_native_edge_boundaries {

// One bit for each reason already printed, kept for the life of the process.
std::atomic<std::uint8_t> REPORTED{0};

// Prints a reason once per flag set, with the edge count of the draw that met it first. Counts of
// {0, 3, 0, 0} print the second reason with 3 edges; a later draw with 7 of them prints nothing.
void report(const std::array<std::uint32_t, EDGE_BLOCK_COUNT>& blocked, std::atomic<std::uint8_t>& reported,
            std::FILE* out) {
  // Indexed like blocked, which count() fills by the value of EdgeBlock, so the texts must keep
  // the order of that enum.
  static constexpr const char* REASONS[EDGE_BLOCK_COUNT] = {
      "missing command-time VIEW endpoint",
      "unowned native screen globals",
      "unowned native-to-resized viewport mapping",
      "misaligned command-time endpoint receipts",
  };
  for (std::size_t k = 0; k < EDGE_BLOCK_COUNT; ++k) {
    if (blocked[k] == 0) continue;
    const auto bit = static_cast<std::uint8_t>(1u << k);
    // Only the draw that sets the bit reports, however many draw at once.
    if ((reported.fetch_or(bit) & bit) != 0) continue;
    std::fprintf(out, "native model edge presentation blocked: %s (%u edges in this draw)\n", REASONS[k],
                 static_cast<unsigned>(blocked[k]));
  }
}

}  // namespace report_native_edge_boundaries

namespace {

// The window depth, through the pixel-space projection, of a point at a raw
// view depth: what a perspective point at that eye distance would get.
struct EdgeDepth {
  float near;
  float far;

  float z(std::int32_t raw_depth) const {
    // Raw depths hold 256 steps to a unit. Anything nearer than the near plane, zero and negative
    // depths included, is clamped to it, which keeps the divisor below from reaching zero.
    const float d = static_cast<float>(raw_depth) / 256.0f;
    const float e = std::isnan(d) ? near : std::max(near, d);
    // Gives 1 at the near plane and -1 at the far plane. The Ortho call in draw_model_edges flips
    // the sign, so the depth test sees the usual -1 to 1.
    return (near + far) / (near - far) - 2.0f * far * near / ((near - far) * e);
  }
};

// Texture and path uniforms of one edge's material.
void edge_material_state(const GlApi& gl, const ModelMaterial& material, const ModelDrawContext& context,
                         ModelPath path, bool fog_active, bool& palette_fog) {
  const bool textured = material.textured == MATERIAL_TEXTURED;
  const IndexedModelTextures* entry = textured ? context.texture_entry(material.texture_key) : nullptr;
  palette_fog = false;
  if (path == ModelPath::ModelProgram) {
    const ShaderProgram& p = *context.model_program;
    // Palette fog needs an indexed texture, active fog and the model program; on every other path
    // the caller gets false. edge_alpha has to be given the same answer, as it picks the shade
    // that matches.
    palette_fog = entry != nullptr && fog_active;
    set_uniform(gl, p, Uniform::Opacity, blend_opacity(material.blend));
    set_uniform(gl, p, Uniform::PaletteFog, palette_fog ? 1.0f : 0.0f);
    set_uniform(gl, p, Uniform::BlendMode, static_cast<float>(material.blend));
    gl.Disable(GL_ALPHA_TEST);
    if (!textured) {
      set_uniform(gl, p, Uniform::Mode, 0.0f);
      set_uniform(gl, p, Uniform::MaskZero, 0.0f);
    } else if (entry != nullptr) {
      set_uniform(gl, p, Uniform::Mode, 1.0f);
      set_uniform(gl, p, Uniform::MaskZero, entry->mask_zero ? 1.0f : 0.0f);
      bind_indexed_textures(gl, *entry);
    } else {
      set_uniform(gl, p, Uniform::Mode, 2.0f);
      set_uniform(gl, p, Uniform::MaskZero, 0.0f);
      bind_unit0_texture(gl, material.texture_key);
    }
    return;
  }
  if (textured) {
    if (path == ModelPath::Compatibility) set_uniform(gl, *context.compatibility_program, Uniform::TextureEnabled, 1);
    // Without the model program the texture comes from palette_row_texture, and the alpha test
    // discards its transparent texels.
    bind_unit0_texture(gl, palette_row_texture(entry, material.texture_key, material.shade_level));
    gl.Enable(GL_ALPHA_TEST);
    gl.AlphaFunc(GL_GREATER, 0.5f);
  } else {
    if (path == ModelPath::Compatibility) set_uniform(gl, *context.compatibility_program, Uniform::TextureEnabled, 0);
    gl.Disable(GL_ALPHA_TEST);
    gl.Disable(GL_TEXTURE_2D);
  }
}

// Alpha means different things by path. The model program gets a shade from 0 to 1 here and the
// opacity through a uniform, so shade level 31 or above gives 1.0; the other paths get the opacity
// itself.
float edge_alpha(const ModelMaterial& material, ModelPath path, bool palette_fog, std::uint8_t fade) {
  if (path != ModelPath::ModelProgram) return blend_opacity(material.blend);
  const float shade = palette_fog ? palette_fog_shade(28.0f, fade)
                                  : static_cast<float>(std::min<std::uint8_t>(material.shade_level, 31));
  return shade / 31.0f;
}

}  // namespace

// The context must hold intrinsics, and also the program that the path names. Empty lists return
// before any GL state is touched.
void draw_model_edges(const GlApi& gl, const EdgeLists& edges, const ModelDrawContext& context, ModelPath path,
                      const model_near::DepthFadeParams& fade) {
  if (edges.quads.empty() && edges.lines.empty()) return;
  const edge_quads::ScreenIntrinsics& intrinsics = *context.intrinsics;
  const ShaderProgram* program = path == ModelPath::ModelProgram    ? context.model_program
                                 : path == ModelPath::Compatibility ? context.compatibility_program
                                                                    : nullptr;
  // The corners are already projected to pixels, so the program must not shift them again; the
  // setting is put back at the end.
  if (program != nullptr) set_uniform(gl, *program, Uniform::UnderwaterProjectionEnabled, 0.0f);

  const auto [w, h] = intrinsics.logical_size;
  gl.MatrixMode(GL_PROJECTION);
  gl.PushMatrix();
  gl.LoadIdentity();
  // Bottom is h and top is 0, so y grows downwards as in the collected corners. Sizes below 2
  // become 1, since GL refuses a projection of zero width or height.
  gl.Ortho(0.0, w < 2 ? 1.0 : static_cast<double>(w), h < 2 ? 1.0 : static_cast<double>(h), 0.0, -1.0, 1.0);
  gl.MatrixMode(GL_MODELVIEW);
  gl.PushMatrix();
  gl.LoadIdentity();
  // A quad's winding follows its edge's direction and width sign, so culling would lose some of
  // them.
  gl.Disable(GL_CULL_FACE);
  gl.Fogi(GL_FOG_COORDINATE_SOURCE, GL_FOG_COORDINATE);
  if (program != nullptr) {
    gl.Disable(GL_FOG);
    set_uniform(gl, *program, Uniform::FogEnabled, fade.active ? 1.0f : 0.0f);
    set_uniform(gl, *program, Uniform::UseExplicitFogCoord, 1.0f);
  } else {
    // Linear fog from 0 to 1 makes the coordinate the fog amount itself: a fade byte of 51 gives
    // 0.2, a fifth of the fog colour.
    gl.Fogi(GL_FOG_MODE, GL_LINEAR);
    gl.Fogf(GL_FOG_START, 0.0f);
    gl.Fogf(GL_FOG_END, 1.0f);
    const GLfloat colour[] = {fade.colour[0], fade.colour[1], fade.colour[2], 1.0f};
    gl.Fogfv(GL_FOG_COLOR, colour);
    if (fade.active) {
      gl.Enable(GL_FOG);
    } else {
      gl.Disable(GL_FOG);
    }
  }

  const float near = intrinsics.near > 0.0f ? intrinsics.near : 0.1f;
  // EdgeDepth divides by near − far, so a far plane that is not beyond the near one is replaced.
  const EdgeDepth depth{near, intrinsics.far > near ? intrinsics.far : 500.0f};

  if (!edges.quads.empty()) gl.DepthFunc(GL_LEQUAL);
  for (const EdgeQuad& quad : edges.quads) {
    const auto [fa, fb] = model_near::edge_endpoint_fade_bytes(fade, quad.depth_a, quad.depth_b);
    // Both ends are fully fogged, so the quad is left out.
    if (fa == 255 && fb == 255) continue;
    const ModelMaterial& m = quad.material;
    apply_blend(gl, m.blend);
    // Blended edges are tested against the depth buffer but do not write to it, so they hide
    // nothing drawn later.
    gl.DepthMask(m.blend == 0 ? GL_TRUE : GL_FALSE);
    bool palette_fog = false;
    edge_material_state(gl, m, context, path, fade.active, palette_fog);
    const Rgb colour = material_colour(m);
    const bool textured = m.textured == MATERIAL_TEXTURED;
    const float z = depth.z(quad.depth_average);
    // Two triangles: c0 c2 c3 and c0 c3 c1, texture u along the edge.
    struct Corner {
      std::size_t index;
      bool at_b;
      float u, v;
    };
    static constexpr Corner ORDER[] = {{0, false, 0, 0}, {2, true, 1, 0}, {3, true, 1, 1},
                                       {0, false, 0, 0}, {3, true, 1, 1}, {1, false, 0, 1}};
    gl.Begin(GL_TRIANGLES);
    for (const Corner& c : ORDER) {
      const std::uint8_t f = c.at_b ? fb : fa;
      // Fog coordinate, colour and texture coordinate are taken up by the next Vertex3f, so they
      // have to come before it.
      gl.FogCoordf(static_cast<float>(f) / 255.0f);
      gl.Color4f(colour[0], colour[1], colour[2], edge_alpha(m, path, palette_fog, f));
      if (textured) gl.TexCoord2f(c.u, c.v);
      gl.Vertex3f(quad.corners[c.index][0], quad.corners[c.index][1], z);
    }
    gl.End();
    gl.DepthMask(GL_TRUE);
    gl.Disable(GL_BLEND);
  }

  if (!edges.lines.empty()) {
    // Repeated here because there may have been no quads. Lines are drawn untextured whatever
    // their material says, so state left by the last quad is cleared once for all of them.
    gl.DepthFunc(GL_LEQUAL);
    gl.Disable(GL_TEXTURE_2D);
    gl.Disable(GL_ALPHA_TEST);
    if (path == ModelPath::ModelProgram) {
      set_uniform(gl, *program, Uniform::Mode, 0.0f);
      set_uniform(gl, *program, Uniform::MaskZero, 0.0f);
      set_uniform(gl, *program, Uniform::PaletteFog, 0.0f);
    } else if (path == ModelPath::Compatibility) {
      set_uniform(gl, *program, Uniform::TextureEnabled, 0.0f);
    }
    gl.LineWidth(1.0f);
  }
  for (const EdgeLine& line : edges.lines) {
    // Lines are drawn even where the fog has swallowed both ends.
    const auto [fa, fb] = model_near::edge_endpoint_fade_bytes(fade, line.depth_a, line.depth_b);
    const ModelMaterial& m = line.material;
    apply_blend(gl, m.blend);
    gl.DepthMask(m.blend == 0 ? GL_TRUE : GL_FALSE);
    if (path == ModelPath::ModelProgram) set_uniform(gl, *program, Uniform::Opacity, blend_opacity(m.blend));
    const Rgb colour = material_colour(m);
    gl.Color4f(colour[0], colour[1], colour[2], edge_alpha(m, path, false, 0));
    gl.Begin(GL_LINES);
    gl.FogCoordf(static_cast<float>(fa) / 255.0f);
    gl.Vertex3f(line.a[0], line.a[1], depth.z(line.depth_a));
    gl.FogCoordf(static_cast<float>(fb) / 255.0f);
    gl.Vertex3f(line.b[0], line.b[1], depth.z(line.depth_b));
    gl.End();
    gl.DepthMask(GL_TRUE);
    gl.Disable(GL_BLEND);
  }

  // Undoes the uniforms, fog source and matrices set above and ends in modelview mode. Culling,
  // the depth function, the fog switch and the alpha test stay as the edges left them, so the next
  // draw has to set its own.
  if (program != nullptr) {
    set_uniform(gl, *program, Uniform::UseExplicitFogCoord, 0.0f);
    set_uniform(gl, *program, Uniform::UnderwaterProjectionEnabled, (intrinsics.effect_enabled & 1) != 0 ? 1.0f : 0.0f);
  }
  gl.Fogi(GL_FOG_COORDINATE_SOURCE, GL_FRAGMENT_DEPTH);
  gl.MatrixMode(GL_MODELVIEW);
  gl.PopMatrix();
  gl.MatrixMode(GL_PROJECTION);
  gl.PopMatrix();
  gl.MatrixMode(GL_MODELVIEW);
}

}  // namespace qel_render::gl_backend
