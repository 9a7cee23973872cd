/*
 * Eases two signed 16-bit model variables by one step, with A in the low half and B in the high
 * half of a packed word. Both advance functions take the same path: unpack with sign, mix the old
 * value with a new pull in 32-bit arithmetic, clamp and pack again, so the returned word is the
 * only state to carry into the next call. Sub-L's limits live in a payload that converts to and
 * from the descriptor form, and the profile compares its own payloads with the metadata's.
 */
#include "qel_game/families/common/gkl_common_mover.hpp"

#include <algorithm>

#include "qel_core/fatal.hpp"
#include "qel_formats/fixed_math.hpp"
#include "qel_game/families/common/common_mover/sub_d.hpp"

namespace qel_game::gkl_common_mover {

namespace {

namespace fm = qel_formats::fixed_math;

constexpr std::int32_t SUB_K_LEAN_LIMIT = 6144;
constexpr std::int32_t SUB_K_PITCH_LIMIT = 4608;
constexpr std::int32_t SUB_L_TURN_LIMIT = 12288;
constexpr std::int32_t SUB_L_ELEVATION_LIMIT = 8192;

std::int32_t low(std::uint32_t packed) { return static_cast<std::int16_t>(packed); }
std::int32_t high(std::uint32_t packed) { return static_cast<std::int16_t>(packed >> 16); }
// Each half goes through u16 first, so a negative A does not spread its sign bits over B.
std::uint32_t pack(std::int32_t a, std::int32_t b) {
  return std::uint32_t{static_cast<std::uint16_t>(a)} | std::uint32_t{static_cast<std::uint16_t>(b)} << 16;
}

// The low 16 bits of a quotient, as i16.
std::int32_t word(std::int32_t v) { return fm::wrap_cast<std::int16_t>(v); }

// Within ±limit; a negative limit is a broken descriptor that the checks of
// the type's payloads never admit.
std::int32_t within(std::int32_t v, std::int16_t limit) {
  // std::clamp needs a lower bound no greater than its upper one, so a negative limit has to stop
  // here; a limit of 0 is accepted and pins the value to 0.
  if (limit < 0) qel_core::fatal_stop("assertion failed: min <= max");
  return std::clamp(v, -std::int32_t{limit}, std::int32_t{limit});
}

}  // namespace

GklLPayload GklLPayload::from_descriptor(const CommonAxisDescriptor& component) {
  // Slot A is the lowest byte: slots 2 and 1 with a horizontal limit of 8000 (0x1F40) form the
  // word 0x1F400102.
  const auto first = static_cast<std::uint32_t>(component.strict_axis_limit_raw);
  return {static_cast<std::uint8_t>(first), static_cast<std::uint8_t>(first >> 8),
          static_cast<std::int16_t>(first >> 16), static_cast<std::int16_t>(component.raw_word_at_0x04)};
}

CommonAxisDescriptor GklLPayload::descriptor() const {
  const std::uint32_t first = std::uint32_t{slot_a} | std::uint32_t{slot_b} << 8 |
                              std::uint32_t{static_cast<std::uint16_t>(horizontal_limit)} << 16;
  return {static_cast<std::int32_t>(first), static_cast<std::uint16_t>(vertical_limit)};
}

namespace component_outputs {

std::uint32_t advance_sub_k(std::uint32_t packed, std::int32_t input, std::int32_t second_input) {
  // A closes half of its gap per step, B below a quarter: an input of 100 takes A from 0 to -400,
  // then -600, then -700.
  const std::int32_t a = std::clamp(word((low(packed) - 8 * word(input)) / 2), -SUB_K_LEAN_LIMIT, SUB_K_LEAN_LIMIT);
  const std::int32_t b =
      std::clamp(word((3 * high(packed) - 8 * word(second_input)) / 4), -SUB_K_PITCH_LIMIT, SUB_K_PITCH_LIMIT);
  return pack(a, b);
}

std::uint32_t advance_sub_l(std::uint32_t packed, std::int32_t input, const RawPositionWords& actor_raw,
                            const RawPositionWords& target_raw, const hover::HoverBasis& basis,
                            std::int16_t horizontal_limit, std::int16_t vertical_limit) {
  const std::int32_t h = low(packed);
  const std::int32_t v = high(packed);
  const auto [bearing, elevation] =
      common_mover::sub_d::target_body_projection_raw(actor_raw, target_raw, {basis.lateral, basis.up, basis.forward});
  // While Sub-D steers, its exact output leads the turn; otherwise the bearing does.
  const std::int32_t u = input != 0 ? std::clamp(24 * word(input), -SUB_L_TURN_LIMIT, SUB_L_TURN_LIMIT) + 3 * h
                                    : std::clamp(bearing - h, -SUB_L_TURN_LIMIT, SUB_L_TURN_LIMIT) + 4 * h;
  // The branch above tests all 32 bits of `input` but steers by its low 16 only. On the bearing
  // branch h = 4000 with bearing 0 gives u = -4000 + 16000, so A becomes 3000.
  const std::int32_t a = within(word(u / 4), horizontal_limit);
  std::int32_t b = 0;
  if (target_raw[1] != 0) {
    // Inside this clamp B becomes (2v - elevation) / 4, which settles at minus half the elevation:
    // for -2000 it goes 0, 500, 750, 875 toward 1000.
    const std::int32_t w = std::clamp(-(elevation + v), -SUB_L_ELEVATION_LIMIT, SUB_L_ELEVATION_LIMIT);
    b = within((w + 3 * v) / 4, vertical_limit);
  }
  return pack(a, b);
}

}  // namespace component_outputs

GklCommonMoverProfile::Authentication GklCommonMoverProfile::authenticate_gkl_payloads(
    const EntityTypeRuntimeMetadata& metadata) const {
  const auto* payloads = metadata.gkl_payloads.known_value();
  if (payloads == nullptr) return Authentication::Unresolved;
  std::optional<GklLPayload> l;
  if (payloads->sub_l) l = GklLPayload::from_descriptor(*payloads->sub_l);
  const bool matching = payloads->sub_g == sub_g && payloads->sub_k == sub_k && l == sub_l;
  return matching ? Authentication::Matching : Authentication::Mismatching;
}

}  // namespace qel_game::gkl_common_mover
