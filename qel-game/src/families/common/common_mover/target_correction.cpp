/*
 * Works out how a mover's pitch and link angle should follow a target, and returns plans without
 * changing its input. Both planners go through one shared step that sorts the case into missing
 * entity, missing context, far or near; each then turns that result into its own output and link
 * value.
 */
#include "qel_game/families/common/common_mover/target_correction.hpp"

#include <algorithm>

#include "qel_formats/fixed_math.hpp"

namespace qel_game::common_mover::target_correction {

namespace {

namespace fm = qel_formats::fixed_math;
using Path = CommonMoverTargetCorrectionPath;

constexpr std::int32_t PRIMARY_ANGLE_LIMIT = 4000;
constexpr std::int32_t SECONDARY_FAR_OUTPUT = 1000;

// The path, the decayed link angle and, for a near target, the pitch output.
struct Correction {
  Path path = Path::MissingEntity;
  std::int32_t angle = 0;
  std::int32_t output = 0;

  // The two missing cases yield no plan. A far target yields one with the decayed angle but no
  // output override.
  std::optional<CommonMoverTargetCorrectionPlan> plan() const {
    if (path != Path::Near && path != Path::Far) return std::nullopt;
    return CommonMoverTargetCorrectionPlan{.path = path,
                                           .sub_g_runtime_angle_raw = fm::wrap_cast<std::int16_t>(angle),
                                           .output_override_raw = path == Path::Near
                                                                      ? std::optional<std::int32_t>(output)
                                                                      : std::nullopt};
  }
};

Correction correct(const TargetCorrectionInput& in) {
  Correction c{.angle = in.sub_g_runtime_angle_raw};
  if (!in.entity_present) return c;
  if (!in.target_context_available) {
    c.path = Path::MissingTargetContext;
    return c;
  }
  // x and z as the unsigned words they are, so the difference does not wrap
  // around the world here; only the near test reads it as 16 bits.
  const auto unsigned_word = [](std::int16_t w) { return std::int32_t{static_cast<std::uint16_t>(w)}; };
  std::array<std::int32_t, 3> d = {unsigned_word(in.target_raw[0]) - unsigned_word(in.position_raw[0]),
                                   std::int32_t{in.target_raw[1]} - in.position_raw[1],
                                   unsigned_word(in.target_raw[2]) - unsigned_word(in.position_raw[2])};
  // With x words 10 and 65526 the difference is 65516, which this test reads as -20 and calls
  // near, while the normalization below still gets 65516. Height plays no part in the test.
  const auto far = [](std::int32_t v) { return fm::unsigned_abs(fm::wrap_cast<std::int16_t>(v)) >= FAR_TARGET_RAW; };
  if (far(d[0]) || far(d[2])) {
    c.path = Path::Far;
    // A quarter is dropped per call, 1000 to 750. The division truncates, so an angle of 3 or less
    // in size stays as it is.
    c.angle -= c.angle / 4;
    return c;
  }
  c.path = Path::Near;
  const std::array<std::int32_t, 3> n = normalize_retail_q31(d);
  // Both terms are halved first so that their difference fits 32 bits. A target straight up with a
  // level pitch gives 1073741823 >> 17 = 8191.
  c.output = fm::floor_shr(n[1] / 2 - in.pitch_direction_q31 / 2, 17);
  return c;
}

}  // namespace

std::array<std::int32_t, 3> normalize_retail_q31(std::array<std::int32_t, 3>& v) {
  return fm::normalize_retail_q31(v, 1);
}

CommonMoverPrimaryTargetCorrectionPlan plan_primary_target_correction(const TargetCorrectionInput& input) {
  const Correction c = correct(input);
  // An output of 8191 and an angle of 0 give -4095, cut to -4000. For a path other than near the
  // output is 0, so only the clamp acts. The angle inside the correction plan is the one before
  // this step.
  const std::int32_t angle = std::clamp(c.angle - c.output / 2, -PRIMARY_ANGLE_LIMIT, PRIMARY_ANGLE_LIMIT);
  return {.correction = c.plan(), .output_raw = c.output, .sub_g_runtime_angle_raw = static_cast<std::int16_t>(angle)};
}

CommonMoverSecondaryTargetCorrectionPlan plan_secondary_target_correction(const TargetCorrectionInput& input,
                                                                          std::int32_t saved_sub_o_link_raw,
                                                                          bool sub_o_restore_suppressed,
                                                                          std::uint32_t elapsed_micros) {
  const Correction c = correct(input);
  // The 1000 also stands in when the entity or the target context is missing, although there is no
  // correction plan then.
  const std::int32_t output = c.path == Path::Near ? c.output : SECONDARY_FAR_OUTPUT;
  // The tolerance grows with the frame time: 20000 microseconds allow an output below 40 in size.
  // Under 500 microseconds it is 0 and nothing is restored, and the link then becomes 0.
  const bool restored = !sub_o_restore_suppressed && fm::unsigned_abs(output) < elapsed_micros / 500;
  return {.correction = c.plan(),
          .output_raw = output,
          .sub_o_link_raw = restored ? saved_sub_o_link_raw : 0,
          .restored_saved_sub_o_link = restored};
}

}  // namespace qel_game::common_mover::target_correction
