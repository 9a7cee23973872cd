#pragma once

// The world projection of the display tier's layout.

#include <cstdint>

namespace qel_game::world_projection {

// Where the projected world lands on the screen, in logical pixels.
struct WorldProjectionViewport {
  std::int32_t scale_x = 0;
  std::int32_t scale_y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t centre_x = 0;
  std::int32_t centre_y = 0;

  friend bool operator==(const WorldProjectionViewport&, const WorldProjectionViewport&) = default;
};

}  // namespace qel_game::world_projection
