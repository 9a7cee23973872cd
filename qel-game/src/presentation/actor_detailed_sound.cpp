/*
 * Decides each frame whether an actor utters its sound, and which one. Health picks the damaged or
 * healthy set, then a roll against a chance scaled by elapsed time over period decides. The
 * caller's random state advances only when a roll is made.
 */
#include "qel_game/presentation/actor_detailed_sound.hpp"

#include <algorithm>

#include "qel_formats/fixed_math.hpp"

namespace qel_game::actor_detailed_sound {

namespace {

std::uint32_t step(std::uint32_t& state) {
  using qel_formats::fixed_math::wrap_add;
  using qel_formats::fixed_math::wrap_mul;
  state = wrap_add(wrap_mul(state, 214013u), 2531011u);
  return state;
}

}  // namespace

DetailedSoundTypeFields detailed_sound_fields(const entity_collision_state::CommonDyingTypeRecord& r) {
  return {.full_health = r.detailed_full_health,
          .healthy_sound_id = r.detailed_healthy_sound,
          .healthy_alt_sound_id = r.detailed_healthy_alt_sound,
          .damaged_sound_id = r.detailed_damaged_sound,
          .healthy_sound_period = r.detailed_healthy_period,
          .damaged_sound_period = r.detailed_damaged_period};
}

DetailedSoundPlan plan_actor_detailed_sound(const DetailedSoundInput& in, std::uint32_t& random_state) {
  const auto& t = in.type_record;
  const bool damaged = in.health < t.full_health / 2;
  const std::uint16_t id = damaged ? t.damaged_sound_id : t.healthy_sound_id;
  const std::uint16_t alternative = damaged ? 0 : t.healthy_alt_sound_id;
  const std::int32_t period = damaged ? t.damaged_sound_period : t.healthy_sound_period;
  // Leaves before any draw, so silent or hidden healthy actors do not shift the random sequence.
  if (id == 0 || (!damaged && !in.visible)) return {false, id};
  const std::uint32_t roll = step(random_state) >> 16;
  // The floor of 1024 keeps the divisor at least 1. Chance is about 65536 x elapsed / period,
  // matching the 16-bit roll.
  const std::uint32_t divisor = static_cast<std::uint32_t>(std::max(period, 1024) >> 10);
  const std::uint32_t chance = qel_formats::fixed_math::wrap_mul(in.elapsed, 64u) / divisor;
  if (chance < roll) return {false, id};
  if (alternative == 0) return {true, id};
  // The second draw happens only for a playing sound with an alternative.
  return {true, (step(random_state) & 0x10000u) != 0 ? alternative : id};
}

}  // namespace qel_game::actor_detailed_sound
