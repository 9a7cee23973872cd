/*
 * Rebuilds a frame block from its two words, the inverse of `words()`, checking each number
 * against its enum before casting it.
 */
#include "qel_game/families/common/common_mover/frame_block.hpp"

#include "qel_core/fatal.hpp"

namespace qel_game::common_mover::frame_machine {

CommonMoverFrameBlock CommonMoverFrameBlock::from_words(std::uint32_t first, std::uint32_t second) {
  using PreludeKind = CommonMoverTargetPreludeBlock::Kind;
  // The low byte is the kind and the rest its detail. For example, 0x200 with 20 is kind 0, detail
  // 2: a target prelude block with an invalid reversal divisor of 20.
  const std::uint32_t kind = first & 0xff;
  const std::uint32_t detail = first >> 8;
  const auto fail = [] [[noreturn]] () { qel_core::fatal_stop("a failed target lookup carries a frame block"); };
  // The bound relies on `MissingSubNRuntime` being the last kind; one added after it would stop
  // the program here.
  if (kind > static_cast<std::uint32_t>(Kind::MissingSubNRuntime)) fail();
  const auto k = static_cast<Kind>(kind);
  switch (k) {
    case Kind::TargetPrelude:
      if (detail > static_cast<std::uint32_t>(PreludeKind::InvalidSubDReversalDivisor)) fail();
      switch (static_cast<PreludeKind>(detail)) {
        case PreludeKind::UnresolvedTrackedTarget:
          return target_prelude(CommonMoverTargetPreludeBlock::unresolved_tracked_target(second));
        case PreludeKind::UnresolvedTopology:
          return target_prelude(CommonMoverTargetPreludeBlock::unresolved_topology());
        case PreludeKind::InvalidSubDReversalDivisor:
          return target_prelude(
              CommonMoverTargetPreludeBlock::invalid_sub_d_reversal_divisor(static_cast<std::int32_t>(second)));
      }
      // `fail` does not return, so control cannot run on into the next case.
      fail();
    case Kind::PostDispatch:
      if (detail != 0) fail();
      return post_dispatch_block(CommonMoverPostDispatchBlock::UnresolvedSubATargetSpeed);
    case Kind::MissingRequiredDescriptor:
      if (detail > static_cast<std::uint32_t>(CommonMoverRequiredDescriptor::SubD)) fail();
      return missing_required_descriptor(static_cast<CommonMoverRequiredDescriptor>(detail));
    default:
      // `words()` writes a detail of 0 for these kinds.
      if (detail != 0) fail();
      return of(k);
  }
}

}  // namespace qel_game::common_mover::frame_machine
