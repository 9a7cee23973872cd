#pragma once

// What a fish or shark keeps of its own between frames (its record, which
// its mover takes out for the length of a frame), and the fish's step error.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

#include "qel_game/families/common/native_ground_actor/records.hpp"
#include "qel_game/families/common/wander_near_location.hpp"
#include "qel_game/families/shared_fish/runtime.hpp"

namespace qel_game::shared_fish {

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
