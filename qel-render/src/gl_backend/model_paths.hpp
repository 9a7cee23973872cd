#pragma once

// What model faces, model edges and sprite quads share on the OpenGL backend:
// the three ways they can be drawn (the model program, the compatibility
// program or the fixed-function pipeline), the renderer state they read, and
// the small GL steps that bind their textures and blend them.

#include <array>
#include <cstdint>
#include <optional>
#include <unordered_map>

#include "qel_render/camera.hpp"
#include "qel_render/edge_quads.hpp"
#include "qel_render/gl_backend/gl_api.hpp"
#include "qel_render/gl_backend/shaders.hpp"
#include "qel_render/model_submission.hpp"
#include "qel_render/renderer.hpp"

namespace qel_render::gl_backend {

struct IndexedModelTextures;
using TextureTable = std::unordered_map<TextureId, IndexedModelTextures>;

enum class ModelPath : std::uint8_t { ModelProgram, Compatibility, FixedFunction };

// The renderer's state a model body is drawn with.
struct ModelDrawContext {
  camera::Vec3 camera_position{};
  camera::CameraRows rows;
  // Either may be absent; the model program is used whenever it exists.
  const ShaderProgram* model_program = nullptr;
  const ShaderProgram* compatibility_program = nullptr;
  const TextureTable* textures = nullptr;
  float fog_near = 60.0f;
  float fog_far = 400.0f;
  std::array<float, 3> fog_color{};
  OverlayDepthPolicy overlay_depth_policy = OverlayDepthPolicy::TerrainRecede;
  // Edges are drawn only with these (a positive logical size).
  std::optional<edge_quads::ScreenIntrinsics> intrinsics;

  // The texture table's entry for a key, or none.
  const IndexedModelTextures* texture_entry(std::uint32_t key) const;
};

// The camera rows as the nine values of a basis: right, up, back.
std::array<float, 9> camera_basis(const camera::CameraRows& rows);

// Sets one float uniform of a program in use.
void set_uniform(const GlApi& gl, const ShaderProgram& program, Uniform uniform, float value);

// Blending by material blend: 1 additive, 2 half over the destination, any
// other value opaque. Half-blended materials are drawn at half opacity.
void apply_blend(const GlApi& gl, std::uint8_t blend);
inline float blend_opacity(std::uint8_t blend) { return blend == 2 ? 0.5f : 1.0f; }

// An indexed texture's index image on unit 0 and its palette on unit 1, both
// enabled, leaving unit 0 selected.
void bind_indexed_textures(const GlApi& gl, const IndexedModelTextures& entry);
// One texture on unit 0, enabled.
void bind_unit0_texture(const GlApi& gl, GLuint texture);

// The texture the RGBA paths draw for a palette row: an indexed texture's
// image pre-expanded with row 0 or row 28 where it has one, else the key.
inline constexpr std::uint32_t NO_PALETTE_ROW = 0xFFFFFFFF;
GLuint palette_row_texture(const IndexedModelTextures* entry, std::uint32_t key, std::uint32_t row);

// The window depth (0 to 1) of a perspective point at eye distance
// `distance_centi` ÷ 100; none when the clip planes are unusable.
std::optional<float> fixed_window_depth(std::int32_t distance_centi, float near, float far);

// The depth state a body or a quad list changes when it leaves the scene's
// depth test, remembered so it can be put back.
struct SavedDepthState {
  GLboolean test = GL_TRUE;
  GLboolean mask = GL_TRUE;
  GLint function = GL_LEQUAL;
  std::array<GLdouble, 2> range{0.0, 1.0};

  static SavedDepthState read(const GlApi& gl);
  void restore(const GlApi& gl) const;
};

}  // namespace qel_render::gl_backend
