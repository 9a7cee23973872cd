#pragma once

// Culling of the static terrain objects and of actors while the debug free
// camera is active.

#include <cstdint>

namespace qel_game::static_objects {

// Whether (x, z) lies in the free camera's view box: at most `depth` ahead of
// the camera at (camera_x, camera_z) along the direction (direction_x,
// direction_z) (normalised; (0, -1) when it is shorter than 1e-5), with no
// limit behind it, and within half `width` to either side. World units.
bool free_camera_entity_view_contains_position(float camera_x, float camera_z, float direction_x, float direction_z,
                                               std::uint32_t width, std::uint32_t depth, float x, float z);

}  // namespace qel_game::static_objects
