#pragma once

// Why a common-mover frame stops before its motion is done: a condition of the
// world or of the actor's data, returned as a value. The caller maps it onto
// its own step error; what was committed before it stays committed. (Part of
// the frame machine; kept apart so that the target prelude, which finds most
// of them, can name them too.)

#include <array>
#include <cstdint>

namespace qel_game::common_mover::frame_machine {

// A descriptor a step needs and the actor's type lacks.
enum class CommonMoverRequiredDescriptor : std::uint8_t { SubA, SubB, SubC, SubD };

// What the target prelude found wrong with the actor's tracked target.
struct CommonMoverTargetPreludeBlock {
  enum class Kind : std::uint8_t { UnresolvedTrackedTarget, UnresolvedTopology, InvalidSubDReversalDivisor };
  Kind kind = Kind::UnresolvedTrackedTarget;
  std::uint32_t handle = 0;               // UnresolvedTrackedTarget: the tracked entity
  std::int32_t steering_divisor_raw = 0;  // InvalidSubDReversalDivisor

  static constexpr CommonMoverTargetPreludeBlock unresolved_tracked_target(std::uint32_t handle) {
    return {.kind = Kind::UnresolvedTrackedTarget, .handle = handle};
  }
  static constexpr CommonMoverTargetPreludeBlock unresolved_topology() { return {.kind = Kind::UnresolvedTopology}; }
  static constexpr CommonMoverTargetPreludeBlock invalid_sub_d_reversal_divisor(std::int32_t divisor) {
    return {.kind = Kind::InvalidSubDReversalDivisor, .steering_divisor_raw = divisor};
  }
  friend constexpr bool operator==(const CommonMoverTargetPreludeBlock&,
                                   const CommonMoverTargetPreludeBlock&) = default;
};

// Found after the dispatched components, at the start of the tail.
enum class CommonMoverPostDispatchBlock : std::uint8_t { UnresolvedSubATargetSpeed };

struct CommonMoverFrameBlock {
  enum class Kind : std::uint8_t {
    TargetPrelude,
    NullTargetSecondaryCorrectionUsesIndeterminateContext,
    PostDispatch,
    MissingRequiredDescriptor,
    MissingSubARuntime,
    UnresolvedSubARuntime,
    MissingSubFRuntime,
    MissingSubKRuntime,
    MissingSubNRuntime,
  };
  Kind kind = Kind::MissingSubARuntime;
  CommonMoverTargetPreludeBlock prelude{};                   // TargetPrelude
  CommonMoverPostDispatchBlock post_dispatch{};              // PostDispatch
  CommonMoverRequiredDescriptor descriptor{};                // MissingRequiredDescriptor

  static constexpr CommonMoverFrameBlock of(Kind kind) { return {.kind = kind}; }
  static constexpr CommonMoverFrameBlock target_prelude(CommonMoverTargetPreludeBlock block) {
    return {.kind = Kind::TargetPrelude, .prelude = block};
  }
  static constexpr CommonMoverFrameBlock post_dispatch_block(CommonMoverPostDispatchBlock block) {
    return {.kind = Kind::PostDispatch, .post_dispatch = block};
  }
  static constexpr CommonMoverFrameBlock missing_required_descriptor(CommonMoverRequiredDescriptor descriptor) {
    return {.kind = Kind::MissingRequiredDescriptor, .descriptor = descriptor};
  }

  // The block as the two 32-bit words a failed target lookup carries it in
  // (the kind and its detail, then the handle or divisor), and back.
  constexpr std::array<std::uint32_t, 2> words() const {
    const std::uint32_t detail = kind == Kind::TargetPrelude  ? static_cast<std::uint32_t>(prelude.kind)
                                 : kind == Kind::PostDispatch ? static_cast<std::uint32_t>(post_dispatch)
                                 : kind == Kind::MissingRequiredDescriptor ? static_cast<std::uint32_t>(descriptor)
                                                                           : 0u;
    const std::uint32_t payload = prelude.kind == CommonMoverTargetPreludeBlock::Kind::InvalidSubDReversalDivisor
                                      ? static_cast<std::uint32_t>(prelude.steering_divisor_raw)
                                      : prelude.handle;
    return {static_cast<std::uint32_t>(kind) | detail << 8, kind == Kind::TargetPrelude ? payload : 0u};
  }
  // A pair of words that no block gives stops the program: only a failed
  // lookup built from a block carries them.
  static CommonMoverFrameBlock from_words(std::uint32_t first, std::uint32_t second);

  friend constexpr bool operator==(const CommonMoverFrameBlock&, const CommonMoverFrameBlock&) = default;
};

}  // namespace qel_game::common_mover::frame_machine
