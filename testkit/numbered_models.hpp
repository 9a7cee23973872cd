#pragma once

// Global models for the world pass's tests: every number a plain triangle
// whose bounding radius is 1000 + its number, so that a logged body (which
// keeps its radius) tells which model was drawn.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "qel_formats/models/vertex.hpp"
#include "testkit/model_program_writer.hpp"
#include "testkit/models_writer.hpp"

namespace testkit {

inline constexpr std::uint16_t NUMBERED_MODEL_RADIUS = 1000;

// Models 0 .. count − 1.
inline std::vector<ModelSpec> numbered_models(std::size_t count) {
  namespace vk = qel_formats::models::vertex_kind;
  std::vector<ModelSpec> models(count);
  for (std::size_t n = 0; n < count; ++n) {
    ModelSpec& m = models[n];
    m.slots = {{vk::POINT, 0, 0, 0}, {vk::POINT, 256, 0, 0}, {vk::POINT, 0, 256, 0}};
    m.draw_program = ModelProgramWriter().triangle(1, 0, {0, 2, 4}).end().words();
    m.collision_radius = static_cast<std::uint16_t>(NUMBERED_MODEL_RADIUS + n);
  }
  return models;
}

}  // namespace testkit
