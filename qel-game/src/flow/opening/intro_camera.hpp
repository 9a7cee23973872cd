#pragma once

// The camera of the scripted scenes (the opening story, the closing scene and
// the attract demo). It chases a subject in raw world units (world × 256,
// wrapping at 16 bits): across the ground it is steered through a velocity
// that the main loop integrates each frame, so it glides; its height is eased
// directly and kept clear of the ground. A subject that jumps far away is not
// chased but snapped to.

#include <array>
#include <cstdint>

namespace qel_formats::terrain {
struct TerrainGrid;
}

namespace qel_game::opening {

// What the camera chases: a raw position and the velocity it leads by (the
// camera aims where the subject is about to be).
struct IntroCameraSubject {
  bool valid = false;
  std::uint16_t x = 0;
  std::uint16_t y = 0;  // the height
  std::uint16_t z = 0;
  std::int16_t vx = 0;
  std::int16_t vy = 0;
  std::int16_t vz = 0;

  friend bool operator==(const IntroCameraSubject&, const IntroCameraSubject&) = default;
};

struct IntroCameraController {
  // Beyond this distance on x or z (50 world units) the camera snaps.
  static constexpr std::int32_t SNAP_DISTANCE = 12800;
  // The camera sits this far behind its subject on z.
  static constexpr std::int32_t TRAIL_Z = 512;

  std::uint16_t x = 0;
  std::uint16_t y = 0;
  std::uint16_t z = 0;
  // Raw units per 32768 steps of 32 µs.
  std::int16_t vx = 0;
  std::int16_t vy = 0;
  std::int16_t vz = 0;
  // The rest of the view the scene's drawing keeps with the camera (look
  // angles and their rates); a snap starts it afresh.
  std::array<std::int32_t, 4> view_state{};
  // The height also eases toward a band over the ground.
  bool terrain_follow = false;

  // The opening's camera: at (0, 512, 0xEF00), at rest, following the ground.
  static IntroCameraController opening_start();

  // Steers toward `subject` (an invalid one changes nothing). Without a
  // terrain the height is not bounded.
  void follow_subject(const IntroCameraSubject& subject, const qel_formats::terrain::TerrainGrid* terrain);

  // The main loop's integration of one frame of `frame_us` µs (at most
  // 125,000 counted) in whole steps of 32 µs.
  void integrate(std::uint32_t frame_us);

  friend bool operator==(const IntroCameraController&, const IntroCameraController&) = default;
};

}  // namespace qel_game::opening
