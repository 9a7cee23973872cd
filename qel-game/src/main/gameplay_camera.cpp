/*
 * Feeds the two gameplay views, which share no state. In free flight the held keys shift the
 * camera's position directly, and x and z are then brought back into the 256-unit world. For the
 * chase view, the stick offset goes into the subject, the subject and the ground are the chase
 * camera's inputs, and the finished chase frame is turned back into a position, yaw and pitch.
 */
#include "qel_game/main/gameplay_camera.hpp"

#include <algorithm>
#include <cmath>

#include "qel_game/presentation/gameplay_world.hpp"

namespace qel_game::gameplay_camera {

namespace {
constexpr float FREE_FLY_UNITS_PER_SECOND = 50.0f;
// Just under one in Q31 (1 − 2^-14, about 0.99994); a full 1.0 would be 2^31, which a signed
// 32-bit word cannot hold.
constexpr std::int32_t DIAGONAL_Q31 = 0x7ffe0000;
}  // namespace

float wrap_world(float v) {
  // trunc rounds toward zero, so a negative input leaves a remainder in (-256, 0]: -300 gives -44,
  // which the next line lifts to 212.
  const float wrapped = v - std::trunc(v / 256.0f) * 256.0f;
  return wrapped < 0.0f ? wrapped + 256.0f : wrapped;
}

void move_free_fly_camera(qel_render::camera::Camera& camera, const HeldKeys& held, std::uint32_t frame_step_us) {
  const float speed = static_cast<float>(frame_step_us) / 1e6f * FREE_FLY_UNITS_PER_SECOND;
  const float cp = std::cos(camera.pitch);
  const std::array<float, 3> forward{cp * std::sin(camera.yaw), std::sin(camera.pitch), -cp * std::cos(camera.yaw)};
  const auto right = camera.right();
  auto& p = camera.position;
  const auto along = [&](const std::array<float, 3>& axis, float amount, bool vertical) {
    p[0] += axis[0] * amount;
    if (vertical) p[1] += axis[1] * amount;
    p[2] += axis[2] * amount;
  };
  if (held.contains(key::W)) along(forward, speed, true);
  if (held.contains(key::S)) along(forward, -speed, true);
  if (held.contains(key::A)) along(right, -speed, false);
  if (held.contains(key::D)) along(right, speed, false);
  if (held.contains(key::SPACE)) p[1] += speed;
  if (held.contains(key::LEFT_SHIFT)) p[1] -= speed;
  // Wrapping waits until every key has been applied; height is left out because the world repeats
  // only in x and z.
  p[0] = wrap_world(p[0]);
  p[2] = wrap_world(p[2]);
}

std::array<std::int32_t, 2> look_offset(std::int16_t x, std::int16_t y) {
  const auto c = [](std::int16_t v) {
    // The unsigned cast makes the shift bring in zeros for negative values. The mask keeps steps
    // of 8, and flipping bit 10 moves the centre to 1024: 256 becomes 8, then 1032, an offset of
    // 8.
    return static_cast<std::int32_t>(((static_cast<std::uint16_t>(v) >> 5) & 0x7F8) ^ 0x400);
  };
  return {1024 - c(x), c(y) - 1024};
}

chase_camera::ChaseCameraSubject chase_subject(const hover::HoverBasis& basis, std::uint64_t position_raw,
                                               const std::array<std::int32_t, 2>& look, std::uint8_t active_camera) {
  return {
      .look_offset = look[0],
      .extra_distance = look[1],
      .basis = basis,
      .position_xy = static_cast<std::uint32_t>(position_raw),
      .position_z = static_cast<std::uint16_t>(position_raw >> 32),
      .distance_setting = active_camera,
  };
}

hover::HoverBasis reset_basis() {
  hover::HoverBasis b;
  b.lateral[0] = DIAGONAL_Q31;
  b.up[1] = DIAGONAL_Q31;
  b.forward[2] = DIAGONAL_Q31;
  return b;
}

std::optional<chase_camera::ChaseCameraGround> chase_ground(const resource_cache::ResourceCache& cache) {
  const auto* terrain = newest_terrain(cache);
  if (terrain == nullptr) return std::nullopt;
  chase_camera::ChaseCameraGround ground{terrain, {}, nullptr};
  const auto& layers = cache.layers();
  // Searched from the newest layer back, separately from the terrain, so the two may come from
  // different layers.
  const auto objects = std::ranges::find_if(layers.rbegin(), layers.rend(),
                                            [](const auto& l) { return l.level.anim_frames.has_value(); });
  if (objects != layers.rend()) ground.objects = *objects->level.anim_frames;
  return ground;
}

void place_camera(qel_render::camera::Camera& camera, const chase_camera::ChaseCameraFrame& frame) {
  const auto [dx, dy, dz] = frame.direction;
  camera.position = frame.eye;
  // Inverts the forward vector of the free-fly camera, where yaw 0 looks along -z; atan2 needs no
  // unit-length direction.
  camera.yaw = std::atan2(dx, -dz);
  camera.pitch = std::atan2(dy, std::sqrt(dx * dx + dz * dz));
  camera.mirror = true;
}

}  // namespace qel_game::gameplay_camera
