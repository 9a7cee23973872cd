#pragma once

// Jitter vertices: another slot's position plus a random offset, drawn once
// per drawn node and reused by every primitive that touches the slot.

#include <array>
#include <cstdint>
#include <optional>
#include <unordered_map>

#include "qel_formats/models/vertex.hpp"
#include "qel_game/model_tree/process_random.hpp"

namespace qel_game::model_tree {

using qel_formats::models::vertex::MaybeSlot;
using qel_formats::models::vertex::ModelJitterRequest;

// How a drawing projects world points: per world axis (x, y, z) a screen x,
// a screen y and a depth coefficient, the camera position, and a scale in
// percent. All single precision.
struct CameraBlock {
  std::array<std::array<float, 3>, 3> axes{};  // axes[a] = {screen x, screen y, depth} coefficients of world axis a
  std::array<float, 3> position{};
  float scale = 100.0f;

  // The camera block that maps world axes to screen x, screen y and depth one
  // to one, at `position` and scale `scale`.
  static CameraBlock identity(const std::array<float, 3>& position, float scale);

  // Screen x, screen y and depth of the world point `p`.
  std::array<float, 3> project(const std::array<float, 3>& p) const;
  // The screen and depth change of the world offset `w`.
  std::array<float, 3> project_offset(const std::array<float, 3>& w) const;
  // A camera-space vector (screen x, screen y, depth) turned to world orientation.
  std::array<float, 3> back_rotate(const std::array<float, 3>& c) const;
};

enum class ModelJitterBoundary : std::uint8_t { ProcessRandomUnavailable = 0, UnvisitedSlot = 1 };

// Prints "model jitter vertex blocked: …" on standard error the first time
// the process meets this (model, slot, boundary).
void report_jitter_failure(std::uint64_t model_key, std::uint16_t slot, ModelJitterBoundary boundary);

// The jitter of one drawn node.
class ModelJitterOwner {
 public:
  ModelJitterOwner() = default;
  // `basis`: the world directions of the model's x, y and z axes.
  ModelJitterOwner(std::uint64_t model_key, ProcessRandomSource* process_random,
                   const std::array<std::array<float, 3>, 3>& basis, const CameraBlock& camera)
      : model_key_(model_key), process_random_(process_random), basis_(basis), camera_(camera) {}

  bool has_process_random() const { return process_random_ != nullptr; }
  MaybeSlot resolve(const ModelJitterRequest& request);

 private:
  std::uint64_t model_key_ = 0;
  ProcessRandomSource* process_random_ = nullptr;
  std::array<std::array<float, 3>, 3> basis_{};
  std::unordered_map<std::uint16_t, std::array<std::int32_t, 3>> offsets_;
  CameraBlock camera_;
};

}  // namespace qel_game::model_tree
