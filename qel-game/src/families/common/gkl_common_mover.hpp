#pragma once

// The model-variable outputs of components K and L for movers that keep their
// two outputs packed in one word (the flyers and tumblers): Sub-K leans two
// variables into the turn and into the vertical speed, Sub-L turns two
// variables toward the target within limits. The ground actors' K/L
// components (`intro2_common_mover::kl_components`) run the same arithmetic
// on their own variable bank.

#include <cstdint>
#include <optional>

#include "qel_game/actors/entity_collision_state.hpp"
#include "qel_game/actors/hover.hpp"
#include "qel_game/families/common/wander_near_location.hpp"

namespace qel_game::gkl_common_mover {

using entity_collision_state::CommonAxisDescriptor;
using entity_collision_state::EntityTypeRuntimeMetadata;
using entity_collision_state::SubGDescriptor;
using wander_near_location::RawPositionWords;

// A K payload: two 1-based model-variable slots, A in the low byte.
struct GklKPayload {
  std::uint8_t slot_a = 0;
  std::uint8_t slot_b = 0;
  static constexpr GklKPayload from_word(std::uint16_t word) {
    return {static_cast<std::uint8_t>(word), static_cast<std::uint8_t>(word >> 8)};
  }
  constexpr std::uint16_t word() const { return static_cast<std::uint16_t>(slot_a | slot_b << 8); }
  friend constexpr bool operator==(const GklKPayload&, const GklKPayload&) = default;
};

// An L payload (the six bytes of component L): two 1-based slots, then the
// horizontal and the vertical limit.
struct GklLPayload {
  std::uint8_t slot_a = 0;
  std::uint8_t slot_b = 0;
  std::int16_t horizontal_limit = 0;
  std::int16_t vertical_limit = 0;
  static GklLPayload from_descriptor(const CommonAxisDescriptor& component);
  CommonAxisDescriptor descriptor() const;
  friend constexpr bool operator==(const GklLPayload&, const GklLPayload&) = default;
};

namespace component_outputs {

// Sub-K on two values packed A (low half) and B (high half): A leans toward
// -8 × `input` (the low 16 bits of the smoothed steering), within ±6144; B
// toward -8 × `second_input` (the vertical speed), within ±4608.
std::uint32_t advance_sub_k(std::uint32_t packed, std::int32_t input, std::int32_t second_input);

// Sub-L: A turns toward the target's bearing (or, while Sub-D steers, toward
// 24 × the low 16 bits of its exact output `input`), within ±horizontal_limit;
// B toward the target's elevation within ±vertical_limit, or to 0 when the
// target's height is 0. A negative limit stops the program.
std::uint32_t advance_sub_l(std::uint32_t packed, std::int32_t input, const RawPositionWords& actor_raw,
                            const RawPositionWords& target_raw, const hover::HoverBasis& basis,
                            std::int16_t horizontal_limit, std::int16_t vertical_limit);

}  // namespace component_outputs

// The G, K and L payloads a flyer or tumbler family was written for.
struct GklCommonMoverProfile {
  enum class Authentication : std::uint8_t { Matching, Mismatching, Unresolved };

  std::optional<SubGDescriptor> sub_g;
  std::optional<std::uint16_t> sub_k;
  std::optional<GklLPayload> sub_l;

  // Unresolved when the metadata's payloads are; otherwise whether each of
  // the three is absent on both sides or present and equal on both.
  Authentication authenticate_gkl_payloads(const EntityTypeRuntimeMetadata& metadata) const;
};

}  // namespace qel_game::gkl_common_mover
