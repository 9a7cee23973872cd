#pragma once

// The record a published fish or shark carries inside its entity: what its
// publication saw of it (every fish check compares the entity with that),
// its swimming and steering state, its model variables and its home.

#include <array>
#include <cstdint>
#include <optional>

#include "qel_game/families/common/common_mover/sub_d.hpp"
#include "qel_game/families/common/common_mover/sub_f.hpp"
#include "qel_game/families/common/wander_near_location.hpp"

namespace qel_game::shared_fish {

// The optional Sub-E runtime: the descriptor's two parameters and the working
// words publication clears.
struct SharedFishSubE {
  std::uint32_t parameter = 0;
  std::uint16_t second_parameter = 0;
  std::array<std::uint32_t, 2> working{};
  std::int32_t counter = 0;  // the shark's gun cadence, kept between its aim frames
  friend constexpr bool operator==(const SharedFishSubE&, const SharedFishSubE&) = default;
};

struct SharedFishRuntime {
  std::optional<std::uint64_t> allocation_identity{};
  std::array<std::optional<std::uint16_t>, 4> model_slots{};  // as they stood at publication
  common_mover::sub_f::SubFSwimmingRuntime swimming{};
  std::optional<SharedFishSubE> sub_e{};
  std::uint64_t observation_key = 0;
  std::uint32_t observation_id = 0;
  common_mover::sub_d::Type9SubDRuntime sub_d_runtime{};
  common_mover::sub_d::Type9SubDFrameOwner sub_d_owner{};
  std::array<std::int16_t, 64> model_variables{};
  std::uint32_t entity_type = 0;
  std::int32_t k_input = 0;
  wander_near_location::RawPositionWords home_position_raw{};
  bool hit_pending = false;  // a hit left the fish half changed: further hits are refused
  friend constexpr bool operator==(const SharedFishRuntime&, const SharedFishRuntime&) = default;
};

}  // namespace qel_game::shared_fish
