#pragma once

// The target corrections of the common mover: how a flying or swimming actor
// (one with components G and O) bends its Sub-G link toward its target. The
// primary correction runs before the frame's components, the secondary one at
// the end of the frame; both are pure arithmetic on the values handed in,
// returned as a plan that the frame machine's caller commits.

#include <array>
#include <cstdint>
#include <optional>

#include "qel_game/actors/common_mover/type9_tail.hpp"

namespace qel_game::common_mover::target_correction {

using type9_tail::RawPositionWords;

enum class CommonMoverTargetCorrectionPath : std::uint8_t { MissingEntity, MissingTargetContext, Near, Far };

// What a correction writes into the Sub-G descriptor and runtime.
struct CommonMoverTargetCorrectionPlan {
  CommonMoverTargetCorrectionPath path = CommonMoverTargetCorrectionPath::Far;
  std::uint32_t sub_g_descriptor_dword_1c_write = 0x8000;
  std::int16_t sub_g_runtime_angle_raw = 0;  // after the far decay
  std::optional<std::int32_t> output_override_raw;  // near targets only
  friend constexpr bool operator==(const CommonMoverTargetCorrectionPlan&,
                                   const CommonMoverTargetCorrectionPlan&) = default;
};

// None of `correction` on the two missing paths.
struct CommonMoverPrimaryTargetCorrectionPlan {
  std::optional<CommonMoverTargetCorrectionPlan> correction;
  std::int32_t output_raw = 0;
  std::int16_t sub_g_runtime_angle_raw = 0;  // the link angle after the output, within ±4000
  friend constexpr bool operator==(const CommonMoverPrimaryTargetCorrectionPlan&,
                                   const CommonMoverPrimaryTargetCorrectionPlan&) = default;
};

struct CommonMoverSecondaryTargetCorrectionPlan {
  std::optional<CommonMoverTargetCorrectionPlan> correction;
  std::int32_t output_raw = 0;  // 1000 unless the target is near
  std::int32_t sub_o_link_raw = 0;
  bool restored_saved_sub_o_link = false;
  friend constexpr bool operator==(const CommonMoverSecondaryTargetCorrectionPlan&,
                                   const CommonMoverSecondaryTargetCorrectionPlan&) = default;
};

// What both corrections read of the actor and its frame.
struct TargetCorrectionInput {
  RawPositionWords target_raw{};
  bool entity_present = false;
  RawPositionWords position_raw{};
  std::int32_t pitch_direction_q31 = 0;
  std::int16_t sub_g_runtime_angle_raw = 0;
  bool target_context_available = false;
};

// A target 3840 raw units or more away along x or z (16-bit differences) is far.
inline constexpr std::int32_t FAR_TARGET_RAW = 3840;

CommonMoverPrimaryTargetCorrectionPlan plan_primary_target_correction(const TargetCorrectionInput& input);

// The link saved in the actor's snapshot comes back when the correction is
// small against the frame (|output| < elapsed / 500) and nothing suppresses it.
CommonMoverSecondaryTargetCorrectionPlan plan_secondary_target_correction(const TargetCorrectionInput& input,
                                                                          std::int32_t saved_sub_o_link_raw,
                                                                          bool sub_o_restore_suppressed,
                                                                          std::uint32_t elapsed_micros);

// A raw direction as a Q31 unit vector, its length taken one unit long so
// that no component reaches ±1.0; the input is left holding the scaled-down
// vector the length was taken of. The zero vector stays zero.
std::array<std::int32_t, 3> normalize_retail_q31(std::array<std::int32_t, 3>& v);

}  // namespace qel_game::common_mover::target_correction
