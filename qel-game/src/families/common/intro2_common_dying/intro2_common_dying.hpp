#pragma once

// The common dying sequence of the ground families, and the error every step
// of it reports: its publication and owner, its frames and movers, and the
// actor surface passes that run at the end of each living or dying actor's
// frame. A block is a condition of the world or of the actor's data; the
// calling family hands it on as its own block.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "qel_game/families/common/common_mover/frame_machine.hpp"
#include "qel_game/scheduler/native_weapon_outcome.hpp"

namespace qel_game::intro2_common_dying {

// A death hook of the actor's behaviour style that common dying cannot run.
struct DeathHook {
  enum class Kind : std::uint8_t { BaseFactoryProgression, CapturePeopleCleanup, UnknownAddress };
  Kind kind = Kind::UnknownAddress;
  std::uint32_t address = 0;  // the routine's identity (UnknownAddress)

  static constexpr DeathHook from_address(std::uint32_t routine) {
    if (routine == 0x419750) return {Kind::BaseFactoryProgression, 0};
    if (routine == 0x40D040) return {Kind::CapturePeopleCleanup, 0};
    return {Kind::UnknownAddress, routine};
  }
  friend constexpr bool operator==(const DeathHook&, const DeathHook&) = default;
};

// A release hook the surface release cannot run.
struct ReleaseHook {
  enum class Kind : std::uint8_t { TerrainAlignAndReselect, EnablePairAndReselect, UnknownAddress };
  Kind kind = Kind::UnknownAddress;
  std::uint32_t address = 0;  // the routine's identity (UnknownAddress)

  static constexpr ReleaseHook from_address(std::uint32_t routine) {
    if (routine == 0x40D1C0) return {Kind::TerrainAlignAndReselect, 0};
    if (routine == 0x40CE90) return {Kind::EnablePairAndReselect, 0};
    return {Kind::UnknownAddress, routine};
  }
  friend constexpr bool operator==(const ReleaseHook&, const ReleaseHook&) = default;
};

// Why the dying task's component set could not be built.
struct ConstructorFailure {
  enum class Kind : std::uint8_t {
    UnresolvedComponentTopology,
    UnresolvedSubADescriptor,
    MissingSubADescriptor,
    UnresolvedSubGDescriptor,
    MissingSubGDescriptor,
  };
  Kind kind = Kind::UnresolvedComponentTopology;
  std::uint32_t entity_id = 0;
  friend constexpr bool operator==(const ConstructorFailure&, const ConstructorFailure&) = default;
};

namespace dying_block {
struct Terminal {
  specialized_actor_task_production::Class49TerminalBlock block;
  friend bool operator==(const Terminal&, const Terminal&) = default;
};
struct AllocationUnavailable {
  friend constexpr bool operator==(const AllocationUnavailable&, const AllocationUnavailable&) = default;
};
struct UnauthenticatedAllocation {
  friend constexpr bool operator==(const UnauthenticatedAllocation&, const UnauthenticatedAllocation&) = default;
};
// Static texts: the blocks of a pass never build a string.
struct Metadata {
  std::string_view message;
  friend constexpr bool operator==(const Metadata&, const Metadata&) = default;
};
struct Runtime {
  std::string_view message;
  friend constexpr bool operator==(const Runtime&, const Runtime&) = default;
};
struct TaskUnavailable {
  friend constexpr bool operator==(const TaskUnavailable&, const TaskUnavailable&) = default;
};
struct UnsupportedDeathHook {
  DeathHook hook;
  friend constexpr bool operator==(const UnsupportedDeathHook&, const UnsupportedDeathHook&) = default;
};
struct UnsupportedReleaseHook {
  ReleaseHook hook;
  friend constexpr bool operator==(const UnsupportedReleaseHook&, const UnsupportedReleaseHook&) = default;
};
struct Constructor {
  ConstructorFailure failure;
  friend constexpr bool operator==(const Constructor&, const Constructor&) = default;
};
struct Mover {
  common_mover::frame_machine::CommonMoverFrameBlock block;
  friend bool operator==(const Mover&, const Mover&) = default;
};
struct MoverAdvance {
  common_mover::frame_machine::CommonMoverFrameAdvanceError error;
  friend bool operator==(const MoverAdvance&, const MoverAdvance&) = default;
};
// The action the machine asked for and the dying mover does not serve.
struct MoverAction {
  common_mover::frame_machine::CommonMoverFrameAction action;
  friend bool operator==(const MoverAction&, const MoverAction&) = default;
};
}  // namespace dying_block

struct Intro2CommonDyingBlock {
  std::variant<dying_block::Terminal, dying_block::AllocationUnavailable, dying_block::UnauthenticatedAllocation,
               dying_block::Metadata, dying_block::Runtime, dying_block::TaskUnavailable,
               dying_block::UnsupportedDeathHook, dying_block::UnsupportedReleaseHook, dying_block::Constructor,
               dying_block::Mover, dying_block::MoverAdvance, dying_block::MoverAction>
      value;

  static Intro2CommonDyingBlock allocation_unavailable() { return {dying_block::AllocationUnavailable{}}; }
  static Intro2CommonDyingBlock unauthenticated_allocation() { return {dying_block::UnauthenticatedAllocation{}}; }
  static Intro2CommonDyingBlock metadata(std::string_view message) { return {dying_block::Metadata{message}}; }
  static Intro2CommonDyingBlock runtime(std::string_view message) { return {dying_block::Runtime{message}}; }

  template <class Variant>
  const Variant* get_if() const {
    return std::get_if<Variant>(&value);
  }

  friend bool operator==(const Intro2CommonDyingBlock&, const Intro2CommonDyingBlock&) = default;
};

// One line for logs: the variant's name and its text or payload.
std::string debug_text(const Intro2CommonDyingBlock& block);

}  // namespace qel_game::intro2_common_dying
