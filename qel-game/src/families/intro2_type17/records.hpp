#pragma once

// The type-17 actor's step error, and what the actor keeps of its own.

#include <array>
#include <cstdint>
#include <optional>
#include <variant>

#include "qel_game/families/intro2_type17/selection.hpp"
#include "qel_game/families/intro2_type17/type17_runtime.hpp"
#include "qel_game/families/common/native_ground_actor/records.hpp"

namespace qel_game::intro2_type17 {

// The type's step error. The kinds the ground creatures share keep their
// payloads; a first-query failure names the actor's level record.
namespace type17_block {
namespace gb = native_ground_actor::ground_block;
using Allocation = gb::Allocation;
using Graph = gb::Graph;
using Metadata = gb::Metadata;
using Runtime = gb::Runtime;
struct SubDFirstQuery {
  std::uint64_t spawn_index = 0;
  std::uint8_t seed = 0;  // the frame owner's stagger counter
  friend constexpr bool operator==(const SubDFirstQuery&, const SubDFirstQuery&) = default;
};
using SubD = gb::SubD;
using SubH = gb::SubH;
using Mover = gb::Mover;
using MoverAction = gb::MoverAction;
using MoverAdvance = gb::MoverAdvance;
using Acquisition = gb::Acquisition;
// The follow-beacons and selection steps' failures, named by their step.
struct Follow {
  friend constexpr bool operator==(Follow, Follow) = default;
};
struct Selection {
  selection::Type17ImpactPlanError error;
  friend constexpr bool operator==(const Selection&, const Selection&) = default;
};
using BehaviorTransition = gb::BehaviorTransition;
using Surface = gb::Surface;
using Capture = gb::Capture;
using CaptureTask = gb::CaptureTask;
// A second run-away form the type does not run: the actor that carries it.
struct UnsupportedRunAway2 {
  std::uint32_t entity_id = 0;
  std::uint32_t entity_type = 0;
  std::uint64_t spawn_index = 0;
  friend constexpr bool operator==(const UnsupportedRunAway2&, const UnsupportedRunAway2&) = default;
};
}  // namespace type17_block

struct Intro2Type17Block {
  using Value = std::variant<type17_block::Allocation, type17_block::Graph, type17_block::Metadata,
                             type17_block::Runtime, type17_block::SubDFirstQuery, type17_block::SubD,
                             type17_block::SubH, type17_block::Mover, type17_block::MoverAction,
                             type17_block::MoverAdvance, type17_block::Acquisition, type17_block::Follow,
                             type17_block::Selection, type17_block::BehaviorTransition, type17_block::Surface,
                             type17_block::Capture, type17_block::CaptureTask, type17_block::UnsupportedRunAway2>;
  Value value;
  friend bool operator==(const Intro2Type17Block&, const Intro2Type17Block&) = default;
};

// A ground-actor block as the type names it: the kinds the type shares keep
// their payloads, a first query names `spawn_index`, and a kind the type
// never meets (aim, turret) is `Graph`.
Intro2Type17Block type17_block_of(const native_ground_actor::NativeGroundActorBlock& block, std::uint64_t spawn_index);

// `Runtime("Sub-D custody")`, `SubDFirstQuery { spawn_index: 12, seed: 4 }`,
// `UnsupportedRunAway2 { entity_id: 7, entity_type: 17, spawn_index: 12 }`;
// the shared kinds as the ground actors write them.
std::string debug_text(const Intro2Type17Block& block);

}  // namespace qel_game::intro2_type17
