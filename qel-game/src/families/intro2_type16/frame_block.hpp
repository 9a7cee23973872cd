#pragma once

// Why a frame of a walking actor (types 16/128, 58 and 94) stopped: the
// failure value every stage of the three families' frames returns. The kinds
// the ground creatures share keep their payloads; a first-query failure names
// the actor's level record; the reselection's refusals keep their kind and
// text. Each family names the value after itself.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "qel_game/families/common/native_ground_actor/records.hpp"
#include "qel_game/families/intro2_type16/behavior.hpp"

namespace qel_game::intro2_type16 {

namespace frame_block {
namespace gb = native_ground_actor::ground_block;
using Allocation = gb::Allocation;
using Graph = gb::Graph;
using Metadata = gb::Metadata;
using Runtime = gb::Runtime;
// The behaviour publication refused; static text.
struct Behavior {
  std::string_view message;
  friend constexpr bool operator==(const Behavior&, const Behavior&) = default;
};
struct SubDFirstQuery {
  std::optional<std::uint64_t> spawn_index;  // a hive-born type-94 actor has none
  std::uint8_t seed = 0;                     // the frame owner's stagger counter
  friend constexpr bool operator==(const SubDFirstQuery&, const SubDFirstQuery&) = default;
};
using SubD = gb::SubD;
using SubH = gb::SubH;
using Mover = gb::Mover;
using MoverAction = gb::MoverAction;
using MoverAdvance = gb::MoverAdvance;
using Acquisition = gb::Acquisition;
using Aim = gb::Aim;
// The beacon acquisition's own failure, as its text.
struct FollowAcquisition {
  std::string reason;
  friend bool operator==(const FollowAcquisition&, const FollowAcquisition&) = default;
};
using BehaviorTransition = gb::BehaviorTransition;
using Surface = gb::Surface;
using Capture = gb::Capture;
using CaptureTask = gb::CaptureTask;
// The drowned actor's standard death failed; its text.
struct Class63 {
  std::string death;
  friend bool operator==(const Class63&, const Class63&) = default;
};
}  // namespace frame_block

struct WalkerFrameBlock {
  using Value = std::variant<frame_block::Allocation, frame_block::Graph, frame_block::Metadata, frame_block::Runtime,
                             frame_block::Behavior, frame_block::SubDFirstQuery, frame_block::SubD, frame_block::SubH,
                             frame_block::Mover, frame_block::MoverAction, frame_block::MoverAdvance,
                             frame_block::Acquisition, frame_block::Aim, frame_block::FollowAcquisition,
                             frame_block::BehaviorTransition, frame_block::Surface, frame_block::Capture,
                             frame_block::CaptureTask, frame_block::Class63>;
  Value value;

  static WalkerFrameBlock allocation() { return {frame_block::Allocation{}}; }
  static WalkerFrameBlock graph() { return {frame_block::Graph{}}; }
  static WalkerFrameBlock metadata() { return {frame_block::Metadata{}}; }
  static WalkerFrameBlock runtime(std::string_view message) { return {frame_block::Runtime{message}}; }

  template <class Variant>
  const Variant* get_if() const {
    return std::get_if<Variant>(&value);
  }
  friend bool operator==(const WalkerFrameBlock&, const WalkerFrameBlock&) = default;
};

// The family's value of a ground-creature block: the shared kinds as they
// are, a first query naming `spawn_index`, a turret block (never met) `Graph`.
WalkerFrameBlock walker_block_of(const native_ground_actor::NativeGroundActorBlock& block,
                                 std::optional<std::uint64_t> spawn_index);
// A reselection's refusal, kind and text kept.
WalkerFrameBlock walker_block_of(const WalkerBlock& block);
// The ground-creature block of a walker's block of a shared kind (a first
// query keeps its seed); none for the walkers' own kinds.
std::optional<native_ground_actor::NativeGroundActorBlock> ground_block_of(const WalkerFrameBlock& block);

// `Runtime("state bits")`, `SubDFirstQuery { spawn_index: 3, seed: 0 }`,
// `Class63("...")`; the shared kinds as the ground actors write them.
std::string debug_text(const WalkerFrameBlock& block);

using Intro2Type16Block = WalkerFrameBlock;

}  // namespace qel_game::intro2_type16

namespace qel_game::intro2_type58 {
using Intro2Type58Block = intro2_type16::WalkerFrameBlock;
}
namespace qel_game::intro2_type94 {
using Intro2Type94Block = intro2_type16::WalkerFrameBlock;
}
