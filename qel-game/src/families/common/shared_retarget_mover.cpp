/*
 * Measures the actor's distance to its target on x and z, spends a gate draw only when both are
 * far, and on a replacement writes the new target into the caller's state. The number of random
 * draws depends on the path: two when near, one when a far target is kept, three when the gate
 * fires.
 */
#include "qel_game/families/common/shared_retarget_mover.hpp"

#include "qel_formats/fixed_math.hpp"

namespace qel_game::shared_retarget_mover {

namespace {

constexpr std::uint32_t SHARED_RETARGET_GATE_MASK = 0x3F0000;
constexpr std::uint32_t SHARED_RETARGET_FAR_RAW = 768;

std::int16_t retarget_offset_word(std::int16_t base, std::uint32_t draw) {
  // The top 13 bits of the draw give 0 to 8191, so the offset runs from -4096 to 4095; a draw of
  // 2531011 gives 4 - 4096 = -4092. The sum then wraps to 16 bits.
  const std::int32_t offset = static_cast<std::int32_t>(draw >> 19) - 4096;
  return qel_formats::fixed_math::wrap_cast<std::int16_t>(std::int32_t{base} + offset);
}

}  // namespace

std::pair<SharedRetargetDecision, WanderNearPrivateState> stage_shared_retarget_callback(
    WanderNearPrivateState& state, std::uint64_t actor_position_raw, qel_formats::world_random::WorldRandom& random) {
  const RawPositionWords p = wander_near_location::unpack_position_words(actor_position_raw);
  const RawPositionWords& t = state.target_position_raw;
  const std::uint32_t dx =
      task_callback::wrapped_axis_distance(static_cast<std::uint16_t>(t[0]), static_cast<std::uint16_t>(p[0]));
  const std::uint32_t dz =
      task_callback::wrapped_axis_distance(static_cast<std::uint16_t>(t[2]), static_cast<std::uint16_t>(p[2]));
  SharedRetargetTrigger trigger = SharedRetargetTrigger::NearTargetAxis;
  if (dx >= SHARED_RETARGET_FAR_RAW && dz >= SHARED_RETARGET_FAR_RAW) {
    if ((random.next() & SHARED_RETARGET_GATE_MASK) != 0) return {SharedRetargetDecision{}, state};
    trigger = SharedRetargetTrigger::RandomGate;
  }
  const auto [a, b] = random.next2();
  state.target_position_raw = {retarget_offset_word(p[0], a), p[1], retarget_offset_word(p[2], b)};
  return {SharedRetargetDecision{SharedRetargetDecision::Kind::Replaced, trigger, state.target_position_raw}, state};
}

}  // namespace qel_game::shared_retarget_mover
