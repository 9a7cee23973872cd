/*
 * Turns a dying block into one line of log text. `debug_text` hands the block's variant to
 * `DyingBlockText`, which picks the overload for the alternative it holds; the hook overloads get
 * their names from the two switch helpers. Nothing here keeps state, so the functions can be
 * called in any order.
 */
#include "qel_game/families/common/intro2_common_dying/intro2_common_dying.hpp"

#include <fmt/format.h>

namespace qel_game::intro2_common_dying {

namespace {

// The switch has no default, so a compiler that warns about unhandled enumerators can point out a
// new kind; until it has a case, it prints as UnknownAddress.
std::string_view death_hook_name(DeathHook::Kind kind) {
  switch (kind) {
    case DeathHook::Kind::BaseFactoryProgression: return "BaseFactoryProgression";
    case DeathHook::Kind::CapturePeopleCleanup: return "CapturePeopleCleanup";
    case DeathHook::Kind::UnknownAddress: break;
  }
  return "UnknownAddress";
}

std::string_view release_hook_name(ReleaseHook::Kind kind) {
  switch (kind) {
    case ReleaseHook::Kind::TerrainAlignAndReselect: return "TerrainAlignAndReselect";
    case ReleaseHook::Kind::EnablePairAndReselect: return "EnablePairAndReselect";
    case ReleaseHook::Kind::UnknownAddress: break;
  }
  return "UnknownAddress";
}

// `std::visit` needs an overload for each alternative, so a new block type without one fails to
// compile.
struct DyingBlockText {
  std::string operator()(const dying_block::Terminal& b) const {
    return fmt::format("Terminal({})", specialized_actor_task_production::debug_text(b.block));
  }
  std::string operator()(const dying_block::AllocationUnavailable&) const { return "AllocationUnavailable"; }
  std::string operator()(const dying_block::UnauthenticatedAllocation&) const { return "UnauthenticatedAllocation"; }
  std::string operator()(const dying_block::Metadata& b) const { return fmt::format("Metadata(\"{}\")", b.message); }
  std::string operator()(const dying_block::Runtime& b) const { return fmt::format("Runtime(\"{}\")", b.message); }
  std::string operator()(const dying_block::TaskUnavailable&) const { return "TaskUnavailable"; }
  std::string operator()(const dying_block::UnsupportedDeathHook& b) const {
    // The address is printed only for an unknown routine, because `from_address` stores 0 for the
    // ones it recognises. Routine 0x419750 gives UnsupportedDeathHook(BaseFactoryProgression),
    // while 0x401000 gives UnsupportedDeathHook(UnknownAddress(0x401000)).
    return b.hook.kind == DeathHook::Kind::UnknownAddress
               ? fmt::format("UnsupportedDeathHook(UnknownAddress({:#x}))", b.hook.address)
               : fmt::format("UnsupportedDeathHook({})", death_hook_name(b.hook.kind));
  }
  std::string operator()(const dying_block::UnsupportedReleaseHook& b) const {
    return b.hook.kind == ReleaseHook::Kind::UnknownAddress
               ? fmt::format("UnsupportedReleaseHook(UnknownAddress({:#x}))", b.hook.address)
               : fmt::format("UnsupportedReleaseHook({})", release_hook_name(b.hook.kind));
  }
  std::string operator()(const dying_block::Constructor& b) const {
    // The kind prints as its position in the enum, so MissingSubADescriptor shows as kind 2;
    // reordering the enum changes what the logs mean.
    return fmt::format("Constructor(kind {}, entity {})", static_cast<unsigned>(b.failure.kind), b.failure.entity_id);
  }
  std::string operator()(const dying_block::Mover& b) const {
    return fmt::format("Mover(kind {})", static_cast<unsigned>(b.block.kind));
  }
  std::string operator()(const dying_block::MoverAdvance& b) const {
    // Tells the errors apart by position: the first alternative is the block, and anything else
    // reads as protocol.
    return fmt::format("MoverAdvance({})", b.error.index() == 0 ? "block" : "protocol");
  }
  std::string operator()(const dying_block::MoverAction& b) const {
    return fmt::format("MoverAction({})", common_mover::frame_machine::action_name(b.action));
  }
};

}  // namespace

std::string debug_text(const Intro2CommonDyingBlock& block) { return std::visit(DyingBlockText{}, block.value); }

}  // namespace qel_game::intro2_common_dying
