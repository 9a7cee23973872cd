#pragma once

// Model bodies on OpenGL. A body's faces are drawn one by one, strictly in the
// order of the submission (the painter order the presentation worked out),
// each in its own glBegin/glEnd with its own state: fog, lighting and palette
// shading as the first release's rasteriser had them. Its edges follow, and
// every GL state the body changed is put back afterwards.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "qel_render/gl_backend/model_edges.hpp"
#include "qel_render/gl_backend/model_paths.hpp"
#include "qel_render/model_near.hpp"

namespace qel_render::gl_backend {

// Lists a renderer keeps from body to body, so that drawing allocates nothing
// once they have grown.
struct ModelDrawScratch {
  model_near::ResolvedModelVertices vertices;
  model_near::AdmissionScratch admission;
  std::vector<std::uint8_t> fades;
  EdgeLists edges;
};

// A body's fog: where it starts and ends, its colour, whether it is on, and
// whether it reaches the model (`active`).
struct ModelFogState {
  float near = 0.0f;
  float far = 0.0f;
  std::array<float, 3> colour{};
  bool on = false;
  bool active = false;

  model_near::DepthFadeParams fade_params(const ModelFog& fog) const;
};

// Resolves a body's fog by its source. `scene_on` is whether the scene's fog
// counts as on for the `Scene` source; fog that is on reaches the model when
// its bounding sphere reaches the fog's start.
ModelFogState resolve_model_fog(const ModelFog& fog, float scene_near, float scene_far,
                                const std::array<float, 3>& scene_colour, bool scene_on, float scale,
                                std::uint16_t radius, const std::array<float, 3>& origin,
                                const camera::Vec3& camera_position, const camera::Vec3& back);

// Whether every corner that decides a face's admission is admitted: its
// source polygon's corners when it has one, else the triangle's.
bool face_admitted(const ModelBodySubmission& body, std::size_t face, std::span<const std::uint8_t> admitted);
// The back-face test of a face with a plane: drawn only when the camera lies
// strictly on the side its normal points to. Faces without a plane pass.
bool face_toward_camera(const ModelBodySubmission& body, std::size_t face, const camera::Vec3& camera_position);

// Draws one body: the faces, then the edges when screen intrinsics are given.
void draw_tris_gl(const GlApi& gl, const ModelBodySubmission& body, const ModelDrawContext& context,
                  ModelDrawScratch& scratch);

}  // namespace qel_render::gl_backend
