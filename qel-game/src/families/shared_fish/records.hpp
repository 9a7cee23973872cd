#pragma once

// What a fish or shark keeps of its own between frames (its record, which
// its mover takes out for the length of a frame), and the fish's step error.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

#include "qel_game/families/common/common_mover/sub_d.hpp"
#include "qel_game/families/common/common_mover/sub_f.hpp"
#include "qel_game/families/common/native_ground_actor/records.hpp"
#include "qel_game/families/common/wander_near_location.hpp"

namespace qel_game::shared_fish {

// The optional Sub-E runtime: the descriptor's two parameters and the working
// words publication clears.
struct SharedFishSubE {
  std::uint32_t parameter = 0;
  std::uint16_t second_parameter = 0;
  std::array<std::uint32_t, 2> working{};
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

// The fish's step error. The kinds the ground creatures share keep their payloads.
namespace fish_block {
namespace gb = native_ground_actor::ground_block;
using Allocation = gb::Allocation;
using Graph = gb::Graph;
using Metadata = gb::Metadata;
using Runtime = gb::Runtime;
using SubD = gb::SubD;
struct SubF {
  common_mover::sub_f::SubFSwimmingError error;
  friend constexpr bool operator==(const SubF&, const SubF&) = default;
};
using Mover = gb::Mover;
using MoverAction = gb::MoverAction;
using MoverAdvance = gb::MoverAdvance;
using Acquisition = gb::Acquisition;
using Aim = gb::Aim;
}  // namespace fish_block

struct SharedFishBlock {
  using Value = std::variant<fish_block::Allocation, fish_block::Graph, fish_block::Metadata, fish_block::Runtime,
                             fish_block::SubD, fish_block::SubF, fish_block::Mover, fish_block::MoverAction,
                             fish_block::MoverAdvance, fish_block::Acquisition, fish_block::Aim>;
  Value value;
  friend bool operator==(const SharedFishBlock&, const SharedFishBlock&) = default;
};

}  // namespace qel_game::shared_fish
