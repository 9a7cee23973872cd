#pragma once

// Where a model body's vertices are this frame, and which of them lie far
// enough in front of the camera to be drawn. Every vertex is resolved twice:
// into model-local units for the graphics pipeline and into world units for
// fog, the near plane and edges. External-frame vertices take a position the
// caller supplies, sky pins hang below the camera, and vertices on the ground
// are put onto the terrain. Both backends resolve bodies with these functions;
// the depth fade byte (how much fog lies over a depth) is shared by faces and
// edges.

#include <array>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "qel_render/camera.hpp"
#include "qel_render/model_submission.hpp"

namespace qel_render::model_near {

struct ResolvedVertex {
  std::uint32_t ok = 0;  // 1 = resolved; otherwise the coordinates mean nothing
  float x = 0.0f;
  float y = 0.0f;
  float z = 0.0f;
  friend bool operator==(const ResolvedVertex&, const ResolvedVertex&) = default;
};

struct ResolvedModelVertices {
  std::vector<ResolvedVertex> local;   // model-local units
  std::vector<ResolvedVertex> world;   // world units
  std::vector<std::uint8_t> admitted;  // 1 = in front of the near plane
};

// Working memory of admission, kept between calls so that a renderer resolves
// body after body without allocating.
struct AdmissionScratch {
  std::vector<std::uint8_t> raw;
  std::vector<std::uint8_t> visiting;
  std::vector<std::uint8_t> memo;
  std::vector<std::uint32_t> stack;
};

ResolvedModelVertices resolve_model_vertices(const ModelBodySubmission& body, const camera::Vec3& camera_position,
                                             const camera::CameraRows& rows);
// The same into lists that keep their capacity from call to call.
void resolve_model_vertices_into(ResolvedModelVertices& out, AdmissionScratch& scratch, const ModelBodySubmission& body,
                                 const camera::Vec3& camera_position, const camera::CameraRows& rows);

// One flag per world vertex: mode 0 admits every resolved vertex; mode 1 asks
// for at least 64 raw units (a quarter of a world unit) in front of the plane,
// any other mode for 64 hundredths. A derived vertex (slot kind above 1) is
// judged by its two parents only, never by its own position.
std::vector<std::uint8_t> vertex_admission(std::uint8_t mode, std::span<const ResolvedVertex> world,
                                           std::span<const ModelVertexSlot> slots, const camera::Vec3& plane_point,
                                           const camera::Vec3& plane_normal);
void vertex_admission_into(std::vector<std::uint8_t>& out, AdmissionScratch& scratch, std::uint8_t mode,
                           std::span<const ResolvedVertex> world, std::span<const ModelVertexSlot> slots,
                           const camera::Vec3& plane_point, const camera::Vec3& plane_normal);

// Whether one vertex is admitted, from the raw flags of the vertices and the
// answers found so far. `memo` holds 0 unknown, 1 admitted, 2 not admitted; a
// vertex met again while its own parents are being judged (a cycle) is not
// admitted. `stack` is working memory.
bool resolve(std::size_t index, std::span<const std::uint8_t> raw, std::span<const ModelVertexSlot> slots,
             std::span<std::uint8_t> visiting, std::span<std::uint8_t> memo, std::vector<std::uint32_t>& stack);

// How fog lies over a model: the fog's start and end, and whether it reaches
// the model at all. `Centi` fog fades by the integer rule on hundredths.
struct DepthFadeParams {
  bool centi = false;
  std::int32_t near_raw = 0;  // hundredths, `Centi` only
  std::int32_t far_raw = 0;
  float near = 0.0f;  // world units
  float far = 0.0f;
  std::array<float, 3> colour{};
  bool active = false;
};

// The amount of fog (0 to 255) at a raw depth (world units × 256).
std::uint8_t depth_fade_byte(const DepthFadeParams& params, std::int32_t raw_depth);
// Both endpoints of an edge; (0, 0) when fog does not reach the model.
std::pair<std::uint8_t, std::uint8_t> edge_endpoint_fade_bytes(const DepthFadeParams& params, std::int32_t depth_a,
                                                               std::int32_t depth_b);
// The raw depth of a world position in front of the camera.
std::int32_t raw_view_depth(const ResolvedVertex& world, const camera::Vec3& camera_position, const camera::Vec3& back);

}  // namespace qel_render::model_near
