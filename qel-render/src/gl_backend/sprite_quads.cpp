/*
 * Turns world sprites and model billboards into camera-facing quads and draws them in immediate
 * mode. The two draw methods fill the same quad list, which the next call overwrites, and pass it
 * to one submit routine. That routine sets the depth state once, then picks for each quad between
 * the model program, the compatibility program and fixed-function drawing. Quads are drawn in list
 * order, so the builders decide what lies over what. Both draw methods do nothing unless
 * frame_drawn() holds.
 */
#include "qel_render/gl_backend/sprite_quads.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "qel_formats/fixed_math.hpp"
#include "qel_render/gl_backend/gl_renderer.hpp"
#include "qel_render/gl_backend/model_lighting.hpp"

namespace qel_render::gl_backend {

namespace fm = qel_formats::fixed_math;

namespace {

// Shrinks the longest side of a sized billboard against an unsized one: at scale 100, size 10
// gives a half extent of 14.14 instead of 20.
constexpr float HALF_SQRT2 = 0.70710677f;

bool finite(float v) { return std::isfinite(v); }

}  // namespace

std::array<std::array<float, 3>, 4> sprite_corners(const std::array<float, 3>& c, const camera::CameraRows& rows,
                                                   float angle, float hx, float hy) {
  // The rotated half axes are a along the width and b along the height. A positive angle turns
  // right towards up: at a quarter turn a points along up and b against right.
  const float cs = std::cos(angle);
  const float sn = std::sin(angle);
  std::array<float, 3> a{};
  std::array<float, 3> b{};
  for (std::size_t k = 0; k < 3; ++k) {
    a[k] = hx * (cs * rows.right[k] + sn * rows.up[k]);
    b[k] = hy * (cs * rows.up[k] - sn * rows.right[k]);
  }
  std::array<std::array<float, 3>, 4> corners{};
  for (std::size_t k = 0; k < 3; ++k) {
    // The corners run round the edge, starting at minus a, minus b. TEXTURE_CORNERS lists its
    // coordinates in the same order, so changing one without the other would twist or mirror the
    // picture.
    corners[0][k] = c[k] - a[k] - b[k];
    corners[1][k] = c[k] + a[k] - b[k];
    corners[2][k] = c[k] + a[k] + b[k];
    corners[3][k] = c[k] - a[k] + b[k];
  }
  return corners;
}

void world_sprite_quads(std::vector<SpriteQuad>& out, std::span<const WorldSprite> sprites,
                        const camera::CameraRows& rows, const std::array<float, 3>& fog_colour) {
  out.clear();
  std::vector<const WorldSprite*> order;
  order.reserve(sprites.size());
  for (const WorldSprite& s : sprites) order.push_back(&s);
  // The sort moves pointers, not sprites, and has to be stable: sprites with equal keys overlap in
  // the order they were submitted.
  std::stable_sort(order.begin(), order.end(),
                   [](const WorldSprite* a, const WorldSprite* b) { return a->depth_key > b->depth_key; });
  for (const WorldSprite* s : order) {
    // This test must precede the clamping below, because std::clamp is not defined for NaN. A zero
    // or negative width or height also drops the sprite.
    const bool usable = finite(s->position[0]) && finite(s->position[1]) && finite(s->position[2]) &&
                        finite(s->width) && finite(s->height) && finite(s->angle) &&
                        std::all_of(s->colour.begin(), s->colour.end(), finite) && s->width > 0.0f && s->height > 0.0f;
    if (!usable) continue;
    SpriteQuad& q = out.emplace_back();
    q.material.textured = MATERIAL_TEXTURED;
    q.material.texture_key = s->texture;
    q.material.colour = {std::clamp(s->colour[0], 0.0f, 1.0f), std::clamp(s->colour[1], 0.0f, 1.0f),
                         std::clamp(s->colour[2], 0.0f, 1.0f)};
    q.material.blend = s->blend;
    q.material.shade_level = s->shade_level;
    q.corners = sprite_corners(s->position, rows, s->angle, s->width / 2.0f, s->height / 2.0f);
    q.alpha = std::clamp(s->colour[3], 0.0f, 1.0f);
    q.fog_colour = fog_colour;
    q.fogged = s->fogged;
    q.fog_amount = s->fog_amount;
  }
}

// Depth and limits become whole 256ths or hundredths before they are compared, so the result
// follows integer steps. Depth 15 between 10 and 20 gives 3840, 2560 and 5120; 2^24 / 2560
// truncates to 6553, times 1280 and shifted by 16 is 127, not 128.
std::optional<std::uint8_t> sized_billboard_fog(float depth, float near, float far, bool centi) {
  const double unit = centi ? 100.0 : 256.0;
  const auto units = [&](float v) {
    return fm::saturating_cast<std::int64_t>(fm::round_half_away(static_cast<double>(v) * unit));
  };
  const std::int64_t w = units(depth);
  const std::int64_t n = units(near);
  const std::int64_t f = units(far);
  // An empty or reversed range acts as a hard edge at the start: clear before it, hidden from it
  // on. Returning here also keeps the division below from dividing by zero.
  if (n >= f) {
    if (w >= n) return std::nullopt;
    return 0;
  }
  if (w < n) return 0;
  if (w >= f) return std::nullopt;
  const std::int64_t amount = fm::wrap_mul((std::int64_t{1} << 24) / (f - n), w - n) >> 16;
  // The last stretch before the end already counts as hidden: depth 19.99 between 10 and 20 rounds
  // to 5117 and gives 255. Visible amounts therefore run from 0 to 254.
  if (amount >= 255) return std::nullopt;
  return static_cast<std::uint8_t>(std::max<std::int64_t>(amount, 0));
}

// Works in passes that depend on each other: place the vertices in the world, ask which are
// admitted, settle the drawing order, then build a quad for each billboard that is left. The
// scratch buffers are refilled by each call that gets past the empty check.
void billboard_quads(std::vector<SpriteQuad>& out, BillboardScratch& scratch,
                     const ModelBillboardSubmission& submission, const ModelFogState& fog,
                     const camera::Vec3& camera_position, const camera::CameraRows& rows) {
  out.clear();
  if (submission.vertices.empty() || submission.billboards.empty()) return;

  // Scale is a percentage, and the factor applies to vertex positions and billboard sizes alike.
  const float l = submission.scale / 100.0f;
  const std::array<float, 9>& m = submission.basis;
  const std::array<float, 3>& o = submission.origin;
  scratch.world.resize(submission.vertices.size());
  for (std::size_t i = 0; i < submission.vertices.size(); ++i) {
    // The hidden list may be shorter than the vertex list; vertices past its end count as visible.
    // A hidden vertex keeps an empty entry so that billboard indices still match.
    if (i < submission.hidden_vertices.size() && submission.hidden_vertices[i] != 0) {
      scratch.world[i] = {};
      continue;
    }
    const auto& v = submission.vertices[i];
    const float x = fm::narrow_to_f32(v[0]) * l;
    const float y = fm::narrow_to_f32(v[1]) * l;
    const float z = fm::narrow_to_f32(v[2]) * l;
    // The basis is stored row by row, and the origin is added after scaling and turning.
    scratch.world[i] = {1, o[0] + (m[0] * x + m[1] * y + m[2] * z), o[1] + (m[3] * x + m[4] * y + m[5] * z),
                        o[2] + (m[6] * x + m[7] * y + m[8] * z)};
  }
  model_near::vertex_admission_into(scratch.admitted, scratch.admission, submission.admission_mode, scratch.world,
                                    submission.vertex_slots, camera_position, rows.back);

  // A billboard without a material of its own at the same index is not drawn.
  const std::size_t count = std::min(submission.billboards.size(), submission.billboard_materials.size());
  scratch.order.resize(count);
  for (std::size_t i = 0; i < count; ++i) scratch.order[i] = i;
  if (submission.depth_policy.is_scene()) {
    // Opaque billboards first, so that blended ones lie over them.
    std::stable_partition(scratch.order.begin(), scratch.order.end(),
                          [&](std::size_t i) { return submission.billboard_materials[i].blend == 0; });
  }

  const bool centi = submission.fog.source == ModelFogSource::Centi;
  for (const std::size_t i : scratch.order) {
    const ModelBillboard& billboard = submission.billboards[i];
    const BillboardMaterial& look = submission.billboard_materials[i];
    // The index is checked first, because the admission lookup in the same condition uses it.
    if (billboard.vertex >= scratch.world.size() || billboard.size == 0 || scratch.admitted[billboard.vertex] != 1) {
      continue;
    }
    const model_near::ResolvedVertex& p = scratch.world[billboard.vertex];
    const std::array<float, 3> centre{p.x, p.y, p.z};
    SpriteQuad quad;
    // This is half the side, so an unsized billboard of size 3 at scale 100 is 12 units wide.
    float hx = static_cast<float>(billboard.size) * 2.0f * l;
    float hy = hx;
    if (billboard.sized == 1) {
      // The back axis points away from the view direction, so the negated projection is positive
      // for points ahead of the camera.
      const float depth = -((p.x - camera_position[0]) * rows.back[0] + (p.y - camera_position[1]) * rows.back[1] +
                            (p.z - camera_position[2]) * rows.back[2]);
      if (!std::isfinite(depth)) continue;
      // Fog amounts are set for sized billboards alone. No amount means the fog hides the
      // billboard, and it is dropped.
      if (fog.active) {
        const auto amount = sized_billboard_fog(depth, fog.near, fog.far, centi);
        if (!amount) continue;
        quad.fogged = 1;
        quad.fog_amount = *amount;
      }
      const float s = static_cast<float>(billboard.size) * 2.0f * l * HALF_SQRT2;
      // The longest side takes the full extent and the other follows the aspect: 32 by 16 at size
      // 10 gives 14.14 and 7.07. A zero side counts as one, so a picture without dimensions comes
      // out square.
      const float w = std::max<float>(look.width, 1.0f);
      const float h = std::max<float>(look.height, 1.0f);
      const std::uint16_t longest_side = std::max(look.width, look.height);
      const float longest = longest_side == 0 ? 1.0f : static_cast<float>(longest_side);
      hx = s * w / longest;
      hy = s * h / longest;
    }
    quad.material = look.material;
    // The billboard's blend replaces the one in its material and also decides the alpha below.
    quad.material.blend = look.blend;
    // Angles are stored in 65536ths of a turn, so 16384 is a quarter turn.
    quad.corners = sprite_corners(
        centre, rows, static_cast<float>(billboard.angle) * 2.0f * std::numbers::pi_v<float> / 65536.0f, hx, hy);
    quad.alpha = look.blend == 2 ? 0.5f : 1.0f;
    quad.fog_colour = fog.colour;
    out.push_back(quad);
  }
}

void GlRenderer::draw_world_sprites(std::span<const WorldSprite> sprites) {
  if (!frame_drawn()) return;
  world_sprite_quads(sprite_quads, sprites, camera.rows, fog.color);
  submit_sprite_quads(sprite_quads, 0, 0);
}

void GlRenderer::draw_model_billboards(const ModelBillboardSubmission& submission) {
  if (!frame_drawn()) return;
  // Fog is resolved once for the node, from the frame's settings and the node's own scale, radius
  // and origin.
  const ModelFogState node_fog =
      resolve_model_fog(submission.fog, fog.near, fog.far, fog.color, fog.enabled, submission.scale, submission.radius,
                        submission.origin, camera.position, camera.rows.back);
  billboard_quads(sprite_quads, billboard_scratch, submission, node_fog, camera.position, camera.rows);
  submit_sprite_quads(sprite_quads, submission.depth_policy.tag, submission.depth_policy.fixed_distance);
}

void GlRenderer::submit_sprite_quads(std::span<const SpriteQuad> quads, std::uint32_t depth_mode,
                                     std::int32_t fixed_distance) {
  std::optional<float> window_depth;
  // The fixed depth is worked out before any GL call, so returning without one leaves the state as
  // it was. From PushAttrib on there is no early return, which keeps it paired with PopAttrib.
  if (depth_mode >= 2) {
    window_depth = fixed_window_depth(fixed_distance, camera.near, camera.far);
    if (!window_depth) return;
  }
  if (quads.empty()) return;
  std::optional<SavedDepthState> saved;
  // Modes 1 and up put back the caller's depth state at the end; mode 0 leaves the depth function
  // at GL_LEQUAL.
  if (depth_mode >= 1) saved = SavedDepthState::read(gl);

  gl.PushAttrib(GL_FOG_BIT);
  gl.Disable(GL_FOG);
  if (depth_mode == 1) {
    gl.Disable(GL_DEPTH_TEST);
  } else {
    gl.Enable(GL_DEPTH_TEST);
    gl.DepthFunc(GL_LEQUAL);
    // Equal ends collapse the depth range, so each fragment is tested at the one fixed depth while
    // the quad keeps its place and size on screen.
    if (window_depth) gl.DepthRange(*window_depth, *window_depth);
  }
  gl.Disable(GL_CULL_FACE);
  const ShaderProgram* program = model_program ? &*model_program : nullptr;
  if (program != nullptr) {
    gl.UseProgram(program->name);
    gl.Uniform1i(program->location(Uniform::IndexTex), 0);
    gl.Uniform1i(program->location(Uniform::PaletteTex), 1);
    set_uniform(gl, *program, Uniform::GouraudSolid, 0.0f);
    set_uniform(gl, *program, Uniform::UseExplicitFogCoord, 1.0f);
  }

  static constexpr std::array<std::array<float, 2>, 4> TEXTURE_CORNERS = {
      {{0.0f, 0.0f}, {1.0f, 0.0f}, {1.0f, 1.0f}, {0.0f, 1.0f}}};
  for (const SpriteQuad& q : quads) {
    const ModelMaterial& m = q.material;
    const bool textured = m.textured == MATERIAL_TEXTURED;
    // Stays null for a texture without an indexed entry; such a quad is drawn from its RGBA
    // texture instead.
    const IndexedModelTextures* entry = nullptr;
    if (textured) {
      if (const auto it = textures.find(m.texture_key); it != textures.end()) entry = &it->second;
    }
    const bool additive = m.blend == 1;
    apply_blend(gl, m.blend);
    // Blended quads are tested against depth but do not write it, so they cannot hide what is
    // drawn after them.
    gl.DepthMask(m.blend == 0 ? GL_TRUE : GL_FALSE);

    const std::uint8_t fog_amount = q.fogged == 1 ? q.fog_amount : 0;
    Rgb colour = m.colour;
    if (m.colour_from_word == 1) {
      const auto bytes = expand_colour_word(m.colour_word);
      for (std::size_t k = 0; k < 3; ++k) colour[k] *= static_cast<float>(bytes[k]) / 255.0f;
    }
    // Additive light fades out with the fog unless the palette does it.
    const float fade =
        additive && !(program != nullptr && entry != nullptr) ? 1.0f - static_cast<float>(fog_amount) / 255.0f : 1.0f;
    // The sum is capped before the fade, so full fog takes even a strongly emissive additive quad
    // down to black.
    for (std::size_t k = 0; k < 3; ++k) colour[k] = std::min(colour[k] + m.emissive[k], 1.0f) * fade;

    float alpha = q.alpha;
    if (program != nullptr) {
      set_uniform(gl, *program, Uniform::Opacity, q.alpha);
      set_uniform(gl, *program, Uniform::PaletteFog, entry != nullptr && q.fogged == 1 ? 1.0f : 0.0f);
      set_uniform(gl, *program, Uniform::BlendMode, static_cast<float>(m.blend));
      // Fog is off for additive quads without an indexed texture, since their colour has already
      // been faded.
      set_uniform(gl, *program, Uniform::FogEnabled, entry != nullptr || !additive ? 1.0f : 0.0f);
      gl.Uniform3f(program->location(Uniform::FogColor), q.fog_colour[0], q.fog_colour[1], q.fog_colour[2]);
      gl.Disable(GL_ALPHA_TEST);
      if (entry != nullptr) {
        set_uniform(gl, *program, Uniform::Mode, 1.0f);
        set_uniform(gl, *program, Uniform::MaskZero, entry->mask_zero ? 1.0f : 0.0f);
        bind_indexed_textures(gl, *entry);
      } else {
        gl.ActiveTexture(GL_TEXTURE1);
        gl.Disable(GL_TEXTURE_2D);
        gl.ActiveTexture(GL_TEXTURE0);
        set_uniform(gl, *program, Uniform::MaskZero, 0.0f);
        set_uniform(gl, *program, Uniform::Mode, textured ? 2.0f : 0.0f);
        if (textured) {
          bind_unit0_texture(gl, m.texture_key);
        } else {
          gl.Disable(GL_TEXTURE_2D);
        }
      }
      // With the model program, vertex alpha carries the shade row over 31, and transparency
      // travels in Opacity. Shade level 9 gives 0.29; a fogged quad starts near row 28 and sinks
      // towards 0, so amount 128 gives about 0.45.
      alpha = q.fogged == 1 ? 28.0f * static_cast<float>(255 - q.fog_amount) / 256.0f / 31.0f
                            : static_cast<float>(std::min<std::uint8_t>(m.shade_level, 31)) / 31.0f;
    } else {
      if (!compatibility_program) {
        // Fog runs linearly from 0 to 1 over the explicit coordinate, so an amount of 51 mixes in
        // a fifth of the fog colour. The compatibility program gets the same range.
        gl.Fogi(GL_FOG_COORD_SRC, GL_FOG_COORD);
        gl.Fogi(GL_FOG_MODE, GL_LINEAR);
        gl.Fogf(GL_FOG_START, 0.0f);
        gl.Fogf(GL_FOG_END, 1.0f);
        const GLfloat fog_colour[] = {q.fog_colour[0], q.fog_colour[1], q.fog_colour[2], 1.0f};
        gl.Fogfv(GL_FOG_COLOR, fog_colour);
        if (additive) {
          gl.Disable(GL_FOG);
        } else {
          gl.Enable(GL_FOG);
        }
      } else {
        const ShaderProgram& p = *compatibility_program;
        gl.UseProgram(p.name);
        gl.Uniform1i(p.location(Uniform::DiffuseTex), 0);
        set_uniform(gl, p, Uniform::TextureEnabled, textured ? 1.0f : 0.0f);
        set_uniform(gl, p, Uniform::FogEnabled, additive ? 0.0f : 1.0f);
        set_uniform(gl, p, Uniform::FogNear, 0.0f);
        set_uniform(gl, p, Uniform::FogFar, 1.0f);
        gl.Uniform3f(p.location(Uniform::FogColor), q.fog_colour[0], q.fog_colour[1], q.fog_colour[2]);
        set_uniform(gl, p, Uniform::UseExplicitFogCoord, 1.0f);
      }
      if (textured) {
        // Without the model program a single shade row is chosen for the whole quad. Fogged quads
        // take row 28, and their amount acts through the fog coordinate.
        const std::uint32_t row = q.fogged == 1 ? 28u : m.shade_level;
        bind_unit0_texture(gl, palette_row_texture(entry, m.texture_key, row));
        gl.Enable(GL_ALPHA_TEST);
        // Billboards with blend 2 have alpha 0.5, which would fail a test for more than 0.5 even
        // on a solid texel.
        gl.AlphaFunc(GL_GREATER, m.blend == 2 ? 0.0f : 0.5f);
      } else {
        gl.Disable(GL_TEXTURE_2D);
        gl.Disable(GL_ALPHA_TEST);
      }
    }

    // Fog coordinate and colour are set once before the vertices, so they hold for all four
    // corners.
    gl.FogCoordf(static_cast<float>(fog_amount) / 255.0f);
    gl.Color4f(colour[0], colour[1], colour[2], alpha);
    gl.Begin(GL_QUADS);
    for (std::size_t i = 0; i < 4; ++i) {
      gl.TexCoord2f(TEXTURE_CORNERS[i][0], TEXTURE_CORNERS[i][1]);
      gl.Vertex3f(q.corners[i][0], q.corners[i][1], q.corners[i][2]);
    }
    gl.End();
  }

  gl.UseProgram(0);
  gl.ActiveTexture(GL_TEXTURE1);
  gl.Disable(GL_TEXTURE_2D);
  gl.ActiveTexture(GL_TEXTURE0);
  gl.Disable(GL_TEXTURE_2D);
  gl.Disable(GL_ALPHA_TEST);
  gl.Disable(GL_BLEND);
  gl.Color4f(1.0f, 1.0f, 1.0f, 1.0f);
  gl.FogCoordf(0.0f);
  gl.DepthMask(GL_TRUE);
  gl.DepthFunc(GL_LEQUAL);
  gl.Enable(GL_CULL_FACE);
  // PopAttrib brings back the caller's fog settings. The saved depth state has to come last, or
  // the GL_LEQUAL set above would overwrite it.
  gl.PopAttrib();
  if (saved) saved->restore(gl);
}

}  // namespace qel_render::gl_backend
