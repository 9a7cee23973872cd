#pragma once

// A scientist's descriptor contact against the factory it has just been
// delivered into: a factory ahead of the scientist (or level with its facing)
// turns it by an eighth of a turn; one behind it leaves it as it is. The
// contact is resolved without random draws.

#include <array>
#include <cstdint>
#include <optional>
#include <variant>

#include "qel_game/population/raw_position.hpp"

namespace qel_game::descriptor_contact {

// The flags word every scientist's contact carries: resolved without draws,
// no direction multipliers.
inline constexpr std::uint32_t CONTACT_FLAGS = 0x10000;

struct DescriptorContactSubject {
  std::uint32_t id = 0;
  std::array<std::int32_t, 3> forward{};  // Q31
  entity::RawPosition position{};
  std::uint16_t heading_word = 0;
  std::uint16_t third_angle_word = 0;
};
struct DescriptorContactCandidate {
  std::uint32_t id = 0;
  entity::RawPosition position{};
};
struct DescriptorContactInput {
  DescriptorContactSubject subject{};
  DescriptorContactCandidate candidate{};
  std::uint32_t contact_flags = CONTACT_FLAGS;
};

struct DescriptorContactMiss {
  std::uint32_t subject_id = 0;
  std::uint32_t candidate_id = 0;
  std::int32_t forward_projection_raw = 0;
  friend constexpr bool operator==(const DescriptorContactMiss&, const DescriptorContactMiss&) = default;
};
struct DescriptorContactApplied {
  std::int32_t forward_projection_raw = 0;
  std::uint16_t heading_raw_before = 0;
  std::uint16_t heading_raw_after = 0;
  std::optional<bool> direction_multiplier_before{};
  std::optional<bool> direction_multiplier_after{};
  friend constexpr bool operator==(const DescriptorContactApplied&, const DescriptorContactApplied&) = default;
};
using DescriptorContactOutcome = std::variant<DescriptorContactMiss, DescriptorContactApplied>;

// The candidate's offset along the subject's forward axis: each axis's raw
// difference (a signed 16-bit value) times the Q31 component, shifted down
// 31 bits and cut to 32 bits, summed in 32 bits.
std::int32_t forward_projection(const std::array<std::int32_t, 3>& forward, entity::RawPosition subject,
                                entity::RawPosition candidate);

DescriptorContactOutcome plan_descriptor_contact(const DescriptorContactInput& input);

}  // namespace qel_game::descriptor_contact
