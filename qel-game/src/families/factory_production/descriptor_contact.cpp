/*
 * Sorts a contact by the sign of the candidate's offset along the subject's forward axis: a
 * negative projection is a miss that leaves the heading out, zero or more gives the heading before
 * and after the turn.
 */
#include "qel_game/families/factory_production/descriptor_contact.hpp"

#include "qel_formats/fixed_math.hpp"

namespace qel_game::descriptor_contact {

namespace fm = qel_formats::fixed_math;

namespace {

constexpr std::uint16_t EIGHTH_TURN = 8192;

// Differences wrap in 16 bits and are read as signed, so from 65534 to 2 is 4, not -65532.
std::int32_t delta(std::uint16_t to, std::uint16_t from) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(to - from));
}

// The 64-bit product cannot overflow, and the shift rounds down: -1 times 1 gives -1, not 0.
std::int32_t term(std::int32_t axis, std::int32_t d) {
  return static_cast<std::int32_t>((std::int64_t{axis} * std::int64_t{d}) >> 31);
}

}  // namespace

std::int32_t forward_projection(const std::array<std::int32_t, 3>& forward, entity::RawPosition subject,
                                entity::RawPosition candidate) {
  const std::int32_t dx = delta(candidate.x, subject.x);
  const std::int32_t dy = delta(static_cast<std::uint16_t>(candidate.y), static_cast<std::uint16_t>(subject.y));
  const std::int32_t dz = delta(candidate.z, subject.z);
  return fm::wrap_add(fm::wrap_add(term(forward[0], dx), term(forward[1], dy)), term(forward[2], dz));
}

DescriptorContactOutcome plan_descriptor_contact(const DescriptorContactInput& input) {
  const std::int32_t projection =
      forward_projection(input.subject.forward, input.subject.position, input.candidate.position);
  if (projection < 0) return DescriptorContactMiss{input.subject.id, input.candidate.id, projection};
  const std::uint16_t before = input.subject.heading_word;
  // Headings wrap at 65536: 60000 becomes 2656.
  return DescriptorContactApplied{.forward_projection_raw = projection,
                                  .heading_raw_before = before,
                                  .heading_raw_after = fm::wrap_add(before, EIGHTH_TURN)};
}

}  // namespace qel_game::descriptor_contact
