#pragma once

// Camera-facing quads in the world: the free world sprites of a frame and the
// billboards that hang on a model node's vertices. Both become `SpriteQuad`
// lists built from the camera's right and up axes, drawn one by one with the
// material rules of model faces.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "qel_render/camera.hpp"
#include "qel_render/gl_backend/model_faces.hpp"
#include "qel_render/model_near.hpp"
#include "qel_render/model_submission.hpp"

namespace qel_render::gl_backend {

// The corners of a quad around `centre`, turned by `angle` (radians) in the
// view plane, with half extents (hx, hy).
std::array<std::array<float, 3>, 4> sprite_corners(const std::array<float, 3>& centre, const camera::CameraRows& rows,
                                                   float angle, float hx, float hy);

// The world sprites as quads, largest depth key first (equal keys keep their
// order); sprites with a non-finite value or no area are left out.
void world_sprite_quads(std::vector<SpriteQuad>& out, std::span<const WorldSprite> sprites,
                        const camera::CameraRows& rows, const std::array<float, 3>& fog_colour);

// The fog amount of a sized billboard at view depth `depth` (world units),
// with the fog's start and end in world units and `centi` fog counted in
// hundredths; none when the fog hides it.
std::optional<std::uint8_t> sized_billboard_fog(float depth, float near, float far, bool centi);

// Working memory of the billboard quads.
struct BillboardScratch {
  std::vector<model_near::ResolvedVertex> world;
  std::vector<std::uint8_t> admitted;
  model_near::AdmissionScratch admission;
  std::vector<std::size_t> order;
};

// A node's billboards as quads, in drawing order; `fog` is the node's fog
// resolved as for its body.
void billboard_quads(std::vector<SpriteQuad>& out, BillboardScratch& scratch,
                     const ModelBillboardSubmission& submission, const ModelFogState& fog,
                     const camera::Vec3& camera_position, const camera::CameraRows& rows);

}  // namespace qel_render::gl_backend
