#pragma once

// What an opening-world type-17 actor keeps of its own: the allocation its
// construction recorded, and the steering state of its mover, which the
// actor itself holds under a custody word (the type has no native
// allocation to keep it in). And the type's step error.

#include <array>
#include <cstdint>
#include <optional>
#include <variant>

#include "qel_game/families/common/common_mover/sub_d.hpp"
#include "qel_game/families/common/native_ground_actor/records.hpp"

namespace qel_game::intro2_type17 {

// The type-17 model, in every model slot.
inline constexpr std::uint16_t INTRO2_TYPE17_MODEL = 256;

struct Intro2Type17Allocation {
  std::uint32_t owner_id = 0;
  std::uint32_t second_id = 0;    // the owner's id again, unless the allocation is special
  std::uint64_t spawn_index = 0;  // the level record the actor was built from
  std::array<std::optional<std::uint16_t>, 4> model_slots{};
  bool special = false;  // the two special records (spawn index 4 or 30) carry no second id
  friend constexpr bool operator==(const Intro2Type17Allocation&, const Intro2Type17Allocation&) = default;
};

// The mover's steering state between frames: bit 0 of the custody word is
// set while the actor holds it; an actor may hold no frame owner at all.
struct Intro2Type17SubDState {
  static constexpr std::uint32_t HELD = 1;
  std::uint32_t custody_word = 0;
  common_mover::sub_d::Type9SubDRuntime runtime{};
  std::optional<common_mover::sub_d::Type9SubDFrameOwner> owner{};
  friend constexpr bool operator==(const Intro2Type17SubDState&, const Intro2Type17SubDState&) = default;
};

struct Intro2Type17Record {
  std::optional<Intro2Type17Allocation> allocation{};
  Intro2Type17SubDState sub_d{};
  friend constexpr bool operator==(const Intro2Type17Record&, const Intro2Type17Record&) = default;
};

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
  friend constexpr bool operator==(Selection, Selection) = default;
};
using BehaviorTransition = gb::BehaviorTransition;
using Surface = gb::Surface;
using Capture = gb::Capture;
using CaptureTask = gb::CaptureTask;
// A second run-away form the type does not run.
struct UnsupportedRunAway2 {
  friend constexpr bool operator==(UnsupportedRunAway2, UnsupportedRunAway2) = default;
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

}  // namespace qel_game::intro2_type17
