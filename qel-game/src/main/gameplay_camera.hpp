#pragma once

// The camera of a gameplay frame: the chase camera's inputs from the craft or
// a possessed body and its view angles, and the free-fly camera that the keys
// move over the wrapping world.

#include <array>
#include <cstdint>
#include <optional>

#include "qel_game/presentation/chase_camera.hpp"
#include "qel_game/craft/gameplay_keys.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_render/camera.hpp"

namespace qel_game::gameplay_camera {

// A world coordinate brought into [0, 256): v − trunc(v / 256) × 256, plus
// 256 when negative.
float wrap_world(float v);

// Free-fly: W and S along the view, A and D along the camera's right vector
// (x and z only), Space up and Left Shift down, at 50 world units a second.
void move_free_fly_camera(qel_render::camera::Camera& camera, const HeldKeys& held, std::uint32_t frame_step_us);

// The sideways and vertical look offset from the controller's look stick:
// (1024 − c(x), c(y) − 1024) with c(v) = ((v >> 5) & 0x7F8) ^ 0x400.
std::array<std::int32_t, 2> look_offset(std::int16_t x, std::int16_t y);

// The chase camera's subject: the craft's (or body's) basis and raw position,
// the look offset (sideways, then the extra distance) and the camera setting.
chase_camera::ChaseCameraSubject chase_subject(const hover::HoverBasis& basis, std::uint64_t position_raw,
                                               const std::array<std::int32_t, 2>& look, std::uint8_t active_camera);

// The basis a reset camera follows: 0x7ffe0000 on the diagonal.
hover::HoverBasis reset_basis();

// The ground a chase camera keeps above: the newest terrain, with the object
// records of the newest level that has them; none without terrain.
std::optional<chase_camera::ChaseCameraGround> chase_ground(const resource_cache::ResourceCache& cache);

// Places the camera at the chase frame's eye looking along its direction; the
// mirror flag is set.
void place_camera(qel_render::camera::Camera& camera, const chase_camera::ChaseCameraFrame& frame);

}  // namespace qel_game::gameplay_camera
