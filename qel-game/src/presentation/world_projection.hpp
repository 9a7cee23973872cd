#pragma once

// The world projection the game data fix: two focal lengths, a viewport size
// and a projection centre, the first six values of system overlay 2's second
// section. Applied to the camera it keeps the data's framing at any window
// size; the frustum tests of the world pass use the same six values.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "qel_render/camera.hpp"

namespace qel_game::resource_cache {
class ResourceCache;
}

namespace qel_game::world_projection {

// The six projection values: focal x and y, viewport width and height, centre
// x and y, in the pixels of the projection's own viewport.
struct WorldProjectionViewport {
  std::int32_t scale_x = 0;  // focal x
  std::int32_t scale_y = 0;  // focal y
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t centre_x = 0;
  std::int32_t centre_y = 0;

  friend bool operator==(const WorldProjectionViewport&, const WorldProjectionViewport&) = default;
};

// What the set-up reports when the data hold no usable projection.
inline constexpr std::string_view MISSING_WORLD_PROJECTION = "System level 2 has no valid authored world projection";

struct WorldProjection {
  WorldProjectionViewport values;

  // From the newest layers of system overlay 2 that carry the table; each of
  // the six values from the newest such layer that has that many. None unless
  // all six exist and both focal lengths and both viewport sides are positive.
  static std::optional<WorldProjection> from_cache(const resource_cache::ResourceCache& cache);

  // Sets the camera's vertical field of view, projection x scale and x and y
  // offsets for a window of `width` × `height` pixels (0 counts as 1).
  void apply_to(qel_render::camera::Camera& camera, std::uint32_t width, std::uint32_t height) const;

  // The projection's own viewport size equals (width, height).
  bool matches_viewport(std::uint32_t width, std::uint32_t height) const;

  friend bool operator==(const WorldProjection&, const WorldProjection&) = default;
};

// from_cache for the set-up, which cannot run without a projection.
std::expected<WorldProjection, std::string> authored_world_projection(const resource_cache::ResourceCache& cache);

// The camera the run starts with, for a window of `width` × `height` pixels:
// over the middle of the world at height 30, looking north, a little down.
qel_render::camera::Camera starting_camera(std::uint32_t width, std::uint32_t height);

// The frustum the world pass culls models with. Enabled only when a projection
// exists, the free camera is off and the native viewport exists; disabled, it
// culls nothing. It is the authored projection's whatever the window's size:
// what it culls decides which models draw from the world's random generator,
// so a larger window or another renderer must not change the game's course.
struct ViewFrustum {
  bool enabled = false;
  WorldProjectionViewport values;

  static ViewFrustum for_frame(const std::optional<WorldProjection>& projection, bool free_camera,
                               bool native_viewport_present);

  friend bool operator==(const ViewFrustum&, const ViewFrustum&) = default;
};

}  // namespace qel_game::world_projection

namespace qel_game {

// Whether the root of global model `model` at `origin` (view-space x, y and
// depth, raw units) projects at least partly into the frustum. A disabled
// frustum or a missing model culls nothing.
bool world_model_root_in_view(const resource_cache::ResourceCache& cache, std::uint64_t model,
                              const std::array<std::int32_t, 3>& origin, const world_projection::ViewFrustum& frustum);

}  // namespace qel_game
