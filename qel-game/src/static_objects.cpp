/*
 * Tests a point against the free camera's view box by splitting its offset from the camera into a
 * part along the view direction and a part across it.
 */
#include "qel_game/static_objects.hpp"

#include <cmath>

namespace qel_game::static_objects {

bool free_camera_entity_view_contains_position(float camera_x, float camera_z, float direction_x, float direction_z,
                                               std::uint32_t width, std::uint32_t depth, float x, float z) {
  float nx = 0.0f;
  float nz = -1.0f;
  const float length = std::sqrt(direction_x * direction_x + direction_z * direction_z);
  if (length > 1e-5f) {
    nx = direction_x / length;
    nz = direction_z / length;
  }
  const float dx = x - camera_x;
  const float dz = z - camera_z;
  // From (0, 0) facing (0, -1), the point (3, -5) has ahead 5 and aside 3, so depth 5 and width 6
  // just include it.
  const float ahead = dz * nz + dx * nx;
  const float aside = dz * nx - dx * nz;
  return static_cast<float>(depth) >= ahead && static_cast<float>(width) * 0.5f >= std::fabs(aside);
}

}  // namespace qel_game::static_objects
