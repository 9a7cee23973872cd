// Screen sprites, the clip rectangle and overlays. Each image is uploaded into
// a temporary texture, drawn as one quad in immediate mode and deleted again.

#include "qel_render/gl_backend/gl_renderer.hpp"

namespace qel_render::gl_backend {

namespace {

using Corners = std::array<std::array<float, 2>, 4>;

// Corners run clockwise on screen from the top left, in the order of TEXTURE_CORNERS, because both
// arrays are read with the same index. For x 10, y 20, width 32 and height 16 the result is (10,
// 20), (42, 20), (42, 36), (10, 36).
Corners rectangle(std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height) {
  const auto left = static_cast<float>(x);
  const auto top = static_cast<float>(y);
  const float right = left + static_cast<float>(width);
  const float bottom = top + static_cast<float>(height);
  return {{{left, top}, {right, top}, {right, bottom}, {left, bottom}}};
}

// Texture row 0 is paired with the top edge, so the first row of the pixel data is drawn
// uppermost. The untransformed values also serve as vertex positions wherever the projection spans
// the unit square.
constexpr std::array<std::array<float, 2>, 4> TEXTURE_CORNERS = {
    {{0.0f, 0.0f}, {1.0f, 0.0f}, {1.0f, 1.0f}, {0.0f, 1.0f}}};

}  // namespace

// Bottom and top are swapped in the Ortho call, which puts (0, 0) at the top left and makes y grow
// downward. Both matrices go onto their stacks, so each call needs a matching pop_ortho.
void GlRenderer::push_ortho(double width, double height) {
  gl.MatrixMode(GL_PROJECTION);
  gl.PushMatrix();
  gl.LoadIdentity();
  gl.Ortho(0.0, width, height, 0.0, -1.0, 1.0);
  gl.MatrixMode(GL_MODELVIEW);
  gl.PushMatrix();
  gl.LoadIdentity();
}

// Restores both stacks and ends with the modelview matrix selected, the same mode push_ortho ends
// in.
void GlRenderer::pop_ortho() {
  gl.MatrixMode(GL_PROJECTION);
  gl.PopMatrix();
  gl.MatrixMode(GL_MODELVIEW);
  gl.PopMatrix();
}

// The three flat sprite calls end here; they differ in how they obtain the corners and the
// material kind. Corners are in logical pixels, and the material decides alpha test, blending,
// filtering and vertex alpha.
void GlRenderer::draw_overlay_sprite_corners(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                             std::uint32_t height, const Corners& corners, std::uint8_t material_kind) {
  if (!frame_drawn()) return;
  if (!is_whole_image(rgba, width, height)) return;
  const SpriteMaterial material = sprite_material(material_kind, scaling);
  // Both early returns come before this push, so a rejected image cannot leave the matrix stacks
  // unbalanced.
  push_ortho(logical_size.width, logical_size.height);
  gl.Disable(GL_DEPTH_TEST);
  gl.Disable(GL_CULL_FACE);
  gl.Enable(GL_TEXTURE_2D);
  if (material.alpha_test) {
    gl.Enable(GL_ALPHA_TEST);
    gl.AlphaFunc(GL_GREATER, *material.alpha_test);
  } else {
    gl.Disable(GL_ALPHA_TEST);
  }
  if (material.blend) {
    gl.Enable(GL_BLEND);
    gl.BlendFunc((*material.blend)[0], (*material.blend)[1]);
  } else {
    gl.Disable(GL_BLEND);
  }
  // No bind follows, so the quad samples the texture that upload_texture leaves bound.
  GLuint texture = upload_texture(rgba.data(), width, height, material.linear_filter ? GL_LINEAR : GL_NEAREST, true);
  gl.Color4f(1.0f, 1.0f, 1.0f, material.color_alpha);
  gl.Begin(GL_QUADS);
  for (std::size_t i = 0; i < 4; ++i) {
    gl.TexCoord2f(TEXTURE_CORNERS[i][0], TEXTURE_CORNERS[i][1]);
    gl.Vertex2f(corners[i][0], corners[i][1]);
  }
  gl.End();
  gl.DeleteTextures(1, &texture);
  gl.Disable(GL_ALPHA_TEST);
  gl.Disable(GL_BLEND);
  gl.Disable(GL_TEXTURE_2D);
  // The current colour outlives the quad; without this, a material's reduced alpha would carry
  // over to the next draw that sets no colour of its own.
  gl.Color4f(1.0f, 1.0f, 1.0f, 1.0f);
  gl.Enable(GL_DEPTH_TEST);
  gl.Enable(GL_CULL_FACE);
  pop_ortho();
}

void GlRenderer::draw_sprite(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height,
                             std::int32_t x, std::int32_t y) {
  draw_overlay_sprite_corners(rgba, width, height, rectangle(x, y, width, height), 3);
}

void GlRenderer::draw_material_sprite(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height,
                                      std::int32_t x, std::int32_t y, std::uint8_t material_kind) {
  draw_overlay_sprite_corners(rgba, width, height, rectangle(x, y, width, height), material_kind);
}

void GlRenderer::draw_material_sprite_quad(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                           std::uint32_t height, const ScreenQuad& corners,
                                           std::uint8_t material_kind) {
  Corners points{};
  // Corner i receives texture corner i, so callers must pass top left, top right, bottom right,
  // bottom left. Another order turns, mirrors or twists the image.
  for (std::size_t i = 0; i < 4; ++i) {
    points[i] = {static_cast<float>(corners[i][0]), static_cast<float>(corners[i][1])};
  }
  draw_overlay_sprite_corners(rgba, width, height, points, material_kind);
}

// The scissor stays in force for later draws, and for clears too, until this is called again. An
// empty optional lifts it; a rectangle in logical pixels is first converted to the window
// coordinates that Scissor takes.
void GlRenderer::set_sprite_clip(std::optional<ClipRect> clip) {
  if (!clip) {
    gl.Disable(GL_SCISSOR_TEST);
    return;
  }
  const ScissorBox box = sprite_clip_scissor(*clip, logical_size, viewport);
  gl.Enable(GL_SCISSOR_TEST);
  gl.Scissor(box.x, box.y, box.width, box.height);
}

void GlRenderer::draw_additive_sprite_at_depth(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                               std::uint32_t height, std::int32_t x, std::int32_t y, float depth,
                                               float near, float far) {
  if (!frame_drawn()) return;
  // An empty result from additive_sprite_z means there is no depth to draw at, and the sprite is
  // skipped before any GL state changes.
  const std::optional<float> z = additive_sprite_z(depth, near, far);
  if (!z || !is_whole_image(rgba, width, height)) return;
  push_ortho(logical_size.width, logical_size.height);
  gl.Enable(GL_DEPTH_TEST);
  gl.DepthFunc(GL_LESS);
  // The sprite is tested against the scene's depth but writes none, so overlapping glows add up
  // instead of hiding one another.
  gl.DepthMask(GL_FALSE);
  gl.Disable(GL_CULL_FACE);
  gl.Enable(GL_TEXTURE_2D);
  gl.Enable(GL_ALPHA_TEST);
  // Blending with ONE, ONE ignores alpha, so this test is what keeps transparent texels from
  // adding their colour: alpha 0.5 or less is dropped.
  gl.AlphaFunc(GL_GREATER, 0.5f);
  gl.Enable(GL_BLEND);
  gl.BlendFunc(GL_ONE, GL_ONE);
  GLuint texture = upload_texture(rgba.data(), width, height,
                                  scaling != config::ImageScaling::Native ? GL_LINEAR : GL_NEAREST, false);
  gl.Color4f(1.0f, 1.0f, 1.0f, 1.0f);
  const Corners corners = rectangle(x, y, width, height);
  gl.Begin(GL_QUADS);
  for (std::size_t i = 0; i < 4; ++i) {
    gl.TexCoord2f(TEXTURE_CORNERS[i][0], TEXTURE_CORNERS[i][1]);
    gl.Vertex3f(corners[i][0], corners[i][1], *z);
  }
  gl.End();
  gl.DeleteTextures(1, &texture);
  gl.Disable(GL_BLEND);
  gl.Disable(GL_ALPHA_TEST);
  gl.Disable(GL_TEXTURE_2D);
  gl.DepthMask(GL_TRUE);
  gl.Enable(GL_CULL_FACE);
  pop_ortho();
}

void GlRenderer::draw_fullscreen(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height) {
  if (!frame_drawn()) return;
  if (!is_whole_image(rgba, width, height)) return;
  // Read before fog is disabled below, so that it comes back on afterwards only if it was on here.
  const bool fog_was_on = gl.IsEnabled(GL_FOG) == GL_TRUE;
  // A unit projection stretches the image over the whole viewport whatever the logical size, and
  // lets each corner be both position and texture coordinate.
  push_ortho(1.0, 1.0);
  gl.Disable(GL_DEPTH_TEST);
  gl.Disable(GL_CULL_FACE);
  gl.Disable(GL_FOG);
  gl.Enable(GL_TEXTURE_2D);
  // Clamped, so that filtering does not pull the opposite edge into the borders.
  GLuint texture = upload_texture(rgba.data(), width, height, GL_LINEAR, true);
  gl.Color4f(1.0f, 1.0f, 1.0f, 1.0f);
  gl.Begin(GL_QUADS);
  for (const auto& corner : TEXTURE_CORNERS) {
    gl.TexCoord2f(corner[0], corner[1]);
    gl.Vertex2f(corner[0], corner[1]);
  }
  gl.End();
  gl.DeleteTextures(1, &texture);
  gl.Disable(GL_TEXTURE_2D);
  gl.Enable(GL_DEPTH_TEST);
  gl.Enable(GL_CULL_FACE);
  if (fog_was_on) gl.Enable(GL_FOG);
  pop_ortho();
}

void GlRenderer::draw_color_overlay(float red, float green, float blue, float alpha) {
  if (!frame_drawn()) return;
  // Written as a negated comparison so that a NaN alpha is rejected along with values too faint to
  // see.
  if (!(alpha >= 0.001f)) return;
  push_ortho(1.0, 1.0);
  gl.Disable(GL_DEPTH_TEST);
  gl.Disable(GL_TEXTURE_2D);
  gl.Disable(GL_CULL_FACE);
  gl.Disable(GL_FOG);
  gl.Enable(GL_BLEND);
  gl.BlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  gl.Color4f(red, green, blue, alpha);
  gl.Begin(GL_QUADS);
  for (const auto& corner : TEXTURE_CORNERS) gl.Vertex2f(corner[0], corner[1]);
  gl.End();
  gl.Disable(GL_BLEND);
  gl.Enable(GL_DEPTH_TEST);
  gl.Enable(GL_CULL_FACE);
  pop_ortho();
}

}  // namespace qel_render::gl_backend
