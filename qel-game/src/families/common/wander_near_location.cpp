/*
 * Moves a wander-near target at random around an anchor. The gate draw comes first and usually
 * ends the tick; only past it are two more draws spent, the first for x and the second for z.
 */
#include "qel_game/families/common/wander_near_location.hpp"

#include "qel_formats/fixed_math.hpp"

namespace qel_game::wander_near_location {

namespace {

// The 1-in-64 gate: a draw whose bits 16 to 21 are all clear.
constexpr std::uint32_t WANDER_NEAR_GATE_MASK = 0x3F0000;

std::int16_t offset_word(std::int16_t base, std::uint32_t draw) {
  // The top 11 bits give 0 to 2047, so the offset runs from -1024 to 1023.
  const std::int32_t offset = static_cast<std::int32_t>(draw >> 21) - 1024;
  return qel_formats::fixed_math::wrap_cast<std::int16_t>(std::int32_t{base} + offset);
}

}  // namespace

WanderNearRetarget WanderNearPrivateState::retarget_tick(std::uint64_t anchor_raw,
                                                         qel_formats::world_random::WorldRandom& random) {
  if ((random.next() & WANDER_NEAR_GATE_MASK) != 0) return {};
  const auto [s2, s3] = random.next2();
  const RawPositionWords anchor = unpack_position_words(anchor_raw);
  target_position_raw = {offset_word(anchor[0], s2), anchor[1], offset_word(anchor[2], s3)};
  return {WanderNearRetarget::Kind::Replaced, target_position_raw};
}

}  // namespace qel_game::wander_near_location
