/*
 * Turns a camera's yaw and pitch into unit right, up and forward axes and stores them beside the
 * two source pointers, which it neither reads from nor owns.
 */
#include "qel_game/model_tree/process_random.hpp"

#include <cmath>

namespace qel_game::model_tree {

ModelTreeProcessRandom ModelTreeProcessRandom::create(ProcessRandomSource* first, ProcessRandomSource* second,
                                                      const ProcessRandomCamera& camera) {
  const float sa = std::sin(camera.yaw), ca = std::cos(camera.yaw);
  const float sb = std::sin(camera.pitch), cb = std::cos(camera.pitch);
  const std::array<float, 3> f{sa * cb, sb, -ca * cb};
  // forward × (0, 1, 0)
  const std::array<float, 3> r{ca * cb, 0.0f, sa * cb};
  const float n = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
  std::array<float, 3> right{1.0f, 0.0f, 0.0f};
  // Near a vertical view r shrinks to almost nothing, and normalising it would magnify rounding
  // noise or divide by zero.
  if (n > 0.000001f) right = {r[0] / n, r[1] / n, r[2] / n};
  // right × forward: at yaw and pitch 0, (1, 0, 0) × (0, 0, -1) = (0, 1, 0).
  const std::array<float, 3> up{right[1] * f[2] - right[2] * f[1], right[2] * f[0] - right[0] * f[2],
                                right[0] * f[1] - right[1] * f[0]};
  if (camera.mirrored) right = {-right[0], -right[1], -right[2]};
  return ModelTreeProcessRandom{first, second, right, up, f};
}

}  // namespace qel_game::model_tree
