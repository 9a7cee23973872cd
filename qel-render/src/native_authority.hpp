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

// The word of a camera authority whose scene has the authored native view but
// is drawn into a window of another size than the projection's.
inline constexpr std::uint32_t RESIZED_WINDOW_WORD = 2;

// Whether the game's own view is the authored native one, however the backend
// projects it: a window of another size draws through the camera, yet what
// the view holds (and so what the world pass culls) stays the authored view's.
constexpr bool views_natively(const SceneProjectionAuthority& authority) {
  return !projects_with_camera(authority) || (authority.tag == 2 && authority.word == RESIZED_WINDOW_WORD);
}

// A native authority: the tag (0, or 1 under the sea), the frame's tick as its
// word, then the pairs (focal x, focal y), (centre x, centre y), (width, height).
SceneProjectionAuthority native_authority(std::uint32_t tag, std::uint32_t tick, const NativeProjection& projection);
// The projection a native authority carries.
NativeProjection native_projection(const SceneProjectionAuthority& authority);

}  // namespace qel_render
