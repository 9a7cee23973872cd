#pragma once

// The arithmetic of the OpenGL backend's frame state, apart from the GL calls
// that apply it: the layout of the image in the window, the scene fog, the
// clip rectangle in pixels, the depth of additive sprites, the underwater
// offsets and the blending of screen sprites.

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "qel_render/renderer.hpp"

namespace qel_render::gl_backend {

struct PixelSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const PixelSize&, const PixelSize&) = default;
};

// The GL viewport inside the drawable, in pixels.
struct Viewport {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const Viewport&, const Viewport&) = default;
};

struct Layout {
  Viewport viewport;
  PixelSize logical_size;  // the 2-D coordinate space
  friend bool operator==(const Layout&, const Layout&) = default;
};

// `native` fills the window at its own size; `four_three` letterboxes or
// pillarboxes a 4:3 viewport; `stretched` fills the window with the 4:3
// logical size of the authored height (or the authored size when it is 4:3).
Layout lay_out(PixelSize drawable, PixelSize authored, config::ImageScaling scaling);

// The scene fog and the retained world-model fog.
struct FogState {
  bool enabled = false;
  float near = 60.0f;
  float far = 400.0f;
  std::array<float, 3> color{};
  bool scene_fog = true;  // the argument of the last `begin_scene`
  WorldModelFog world_model_fog{};

  void set_fog(bool on, float near_distance, float far_distance, std::array<float, 3> fog_color);
  void set_world_model_fog(const WorldModelFog& fog);
  // What `world_model_fog` and `world_fog_planes` answer.
  WorldModelFog reported_world_model_fog() const;
  std::optional<FogPlanes> planes() const;
};

// A glScissor box.
struct ScissorBox {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  friend bool operator==(const ScissorBox&, const ScissorBox&) = default;
};

// The clip rectangle, cut to the logical viewport and widened to whole pixels.
ScissorBox sprite_clip_scissor(const ClipRect& clip, PixelSize logical_size, const Viewport& viewport);

// The orthographic z that puts an additive sprite at view depth `depth` of a
// perspective projection with clip planes `near` and `far`: 1 at near, −1 at
// far. None when the sprite is not drawn (depth ≤ 0, near ≤ 0, near ≥ far).
std::optional<float> additive_sprite_z(float depth, float near, float far);

// The 64 whole-pixel offsets of the underwater wobble for a phase.
std::array<std::array<float, 2>, 64> underwater_offsets(std::uint32_t phase);

// GL reads the bottom row first; this turns such rows top first in place.
void flip_rows(std::span<std::uint8_t> rgba, std::uint32_t width, std::uint32_t height);

// How a screen sprite of a material kind is blended.
struct SpriteMaterial {
  std::optional<float> alpha_test;                    // GL_GREATER reference
  std::optional<std::array<std::uint32_t, 2>> blend;  // source and destination factors
  float color_alpha = 1.0f;
  bool linear_filter = false;
  friend bool operator==(const SpriteMaterial&, const SpriteMaterial&) = default;
};
SpriteMaterial sprite_material(std::uint8_t kind, config::ImageScaling scaling);

}  // namespace qel_render::gl_backend
