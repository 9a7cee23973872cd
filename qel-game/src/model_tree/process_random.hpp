#pragma once

// What one drawing hands to the vertices that are not fixed points: the
// random sources that jitter draws from, and the camera's axes for vertices
// placed along them.

#include <array>
#include <cstdint>

#include "qel_formats/world_random.hpp"

namespace qel_game::model_tree {

// A source of 16-bit draws for one drawing.
class ProcessRandomSource {
 public:
  virtual ~ProcessRandomSource() = default;
  virtual std::uint16_t draw() = 0;
};

// The world pass's source: its generator stepped once per draw, the upper half
// of the new state.
class WorldRandomDraws final : public ProcessRandomSource {
 public:
  explicit WorldRandomDraws(qel_formats::world_random::WorldRandom& random) : random_(&random) {}
  std::uint16_t draw() override { return static_cast<std::uint16_t>(random_->next() >> 16); }

 private:
  qel_formats::world_random::WorldRandom* random_;
};

// The camera as a drawing pass describes it.
struct ProcessRandomCamera {
  float yaw = 0.0f;    // radians
  float pitch = 0.0f;  // radians
  bool mirrored = false;
};

struct ModelTreeProcessRandom {
  ProcessRandomSource* first = nullptr;   // what jitter draws from
  ProcessRandomSource* second = nullptr;  // the pass's second source
  std::array<float, 3> right{};
  std::array<float, 3> up{};
  std::array<float, 3> forward{};

  // The camera's axes from its yaw and pitch. Looking straight up or down the
  // right axis falls back to +x; a mirrored camera negates only the stored
  // right axis (up is worked out from the unmirrored one).
  static ModelTreeProcessRandom create(ProcessRandomSource* first, ProcessRandomSource* second,
                                       const ProcessRandomCamera& camera);
};

}  // namespace qel_game::model_tree
