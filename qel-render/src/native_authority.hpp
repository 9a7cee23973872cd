#pragma once

// The native form of the scene projection authority: what the world pass of
// the game grants and what the software backend projects the ground, the
// water, the models and the world sprites with. Both ends read and write it
// here, so that they cannot disagree on where a value lies.

#include <cstdint>

#include "qel_render/renderer.hpp"

namespace qel_render {

// The projection of the data's world, in pixels of the frame.
struct NativeProjection {
  std::int32_t focal_x = 0;
  std::int32_t focal_y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::int32_t centre_x = 0;
  std::int32_t centre_y = 0;
  friend bool operator==(const NativeProjection&, const NativeProjection&) = default;
};

// Whether the authority hands the projection to the camera.
constexpr bool projects_with_camera(const SceneProjectionAuthority& authority) {
  return authority.tag == 2 || authority.tag == 4;
}

// A native authority: the tag (0, or 1 under the sea), the frame's tick as its
// word, then the pairs (focal x, focal y), (centre x, centre y), (width, height).
SceneProjectionAuthority native_authority(std::uint32_t tag, std::uint32_t tick, const NativeProjection& projection);
// The projection a native authority carries.
NativeProjection native_projection(const SceneProjectionAuthority& authority);

}  // namespace qel_render
