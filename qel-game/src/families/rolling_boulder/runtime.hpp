#pragma once

// What a rolling boulder carries in its entity record: its native record,
// written once when the boulder is published and turned terminal when a
// flagged boulder splits, keeping how far its split came.

#include <array>
#include <cstdint>

#include "qel_game/families/common/single_type_runtime.hpp"

namespace qel_game::rolling_boulder {

// The two styles a boulder runs: it rolls under gravity, or it rests.
enum class RollingBoulderStyle : std::uint8_t { Rolling = 0, Resting = 1 };

struct RollingBoulderNative {
  enum class State : std::uint8_t { Published, Terminal };
  State state = State::Published;
  std::uint64_t native_handle = 0;  // entity id low, the store's handle word high
  std::uint32_t entity_id = 0;
  std::array<std::uint16_t, 3> birth_raw{};  // x, y, z
  std::uint8_t flagged = 0;                  // 0: type 3, 1: type 27
  // The split of a flagged boulder: the behaviour it died into, and how far
  // the split came.
  single_type_ground::SingleTypeDeathRecord death{};
  friend bool operator==(const RollingBoulderNative&, const RollingBoulderNative&) = default;
};

}  // namespace qel_game::rolling_boulder
