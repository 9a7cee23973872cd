/*
 * Steers a camera after a subject in two stages. follow_subject turns the wrapped gaps on x and z
 * into velocities but eases the height straight into y, and integrate later turns the velocities
 * into movement. Apart from a snap, x and z change only in integrate, so a followed subject has no
 * effect on them until it runs.
 */
#include "qel_game/flow/opening/intro_camera.hpp"

#include <algorithm>
#include <cstdlib>

#include "qel_formats/fixed_math.hpp"
#include "qel_formats/terrain.hpp"
#include "qel_game/actors/frame_time.hpp"
#include "qel_render/gl_backend/world_surface.hpp"

namespace qel_game::opening {

namespace {

namespace fm = qel_formats::fixed_math;

// A difference as the camera compares it: cut to 16 bits.
std::int32_t diff16(std::int32_t a, std::int32_t b) { return static_cast<std::int16_t>(a - b); }

// The velocity eased a sixth of the way toward the clamped difference.
std::int16_t eased(std::int16_t v, std::int32_t d) {
  // The division truncates toward zero, so a gap of less than 6 leaves the velocity as it is. From
  // 100 with d 12000 the result is 100 + 9900 / 6 = 1750.
  const std::int32_t target = std::clamp(d, -10000, 10000);
  return static_cast<std::int16_t>(v + (target - v) / 6);
}

// The low 13 bits as a signed value (-4096 to 4095).
std::int32_t signed13(std::int32_t v) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(v) << 19) >> 19; }

}  // namespace

IntroCameraController IntroCameraController::opening_start() {
  IntroCameraController c;
  c.x = 0;
  c.y = 512;
  c.z = 0xEF00;
  c.terrain_follow = true;
  return c;
}

void IntroCameraController::follow_subject(const IntroCameraSubject& subject,
                                           const qel_formats::terrain::TerrainGrid* terrain) {
  if (!subject.valid) return;
  const auto snap = [&] {
    x = subject.x;
    y = subject.y;
    z = static_cast<std::uint16_t>(subject.z - TRAIL_Z);
    vx = vy = vz = 0;
    view_state = {};
  };

  const std::int32_t dx = diff16(subject.x + subject.vx, x);
  if (std::abs(dx) > SNAP_DISTANCE) {
    snap();
  } else {
    vx = eased(vx, dx);
  }

  // Stays 0 after a snap on z, which has already put y at the subject's height.
  std::int32_t dy = 0;
  const std::int32_t dz = diff16(subject.z - TRAIL_Z + subject.vz, z);
  if (std::abs(dz) > SNAP_DISTANCE) {
    snap();
  } else {
    vz = eased(vz, dz);
    dy = diff16(subject.y, y);
  }

  if (terrain == nullptr) {
    y = static_cast<std::uint16_t>(y + dy / 6);
    return;
  }
  const std::int32_t ground = qel_render::gl_backend::retail_terrain_height_raw(terrain->cells, x, z);
  // At 256 above the ground the pull is (256 + 1280) / 4 = 384, so the camera climbs from there
  // only toward a subject more than 384 higher.
  if (terrain_follow) dy -= (static_cast<std::int16_t>(y) - ground + 1280) / 4;
  y = static_cast<std::uint16_t>(y + dy / 6);
  if (static_cast<std::int16_t>(y) < ground + 256) y = static_cast<std::uint16_t>(ground + 256);
}

void IntroCameraController::integrate(std::uint32_t frame_us) {
  // The remainder is dropped, not carried to the next frame: 31 µs moves nothing. The cap gives at
  // most 3906 steps, which keeps steps * v within 32 bits and the shifted result within signed13's
  // range.
  const auto steps = static_cast<std::int32_t>(frame_time::clamp_frame_micros(frame_us) / 32);
  const auto advance = [steps](std::uint16_t& p, std::int16_t v) {
    p = static_cast<std::uint16_t>(p + signed13(fm::floor_shr(steps * v, 15)));
  };
  advance(x, vx);
  advance(y, vy);
  advance(z, vz);
}

}  // namespace qel_game::opening
