#include "qel_game/families/common/intro2_flyer_aim.hpp"

#include "qel_formats/fixed_math.hpp"

namespace qel_game::intro2_flyer_aim {

namespace fm = qel_formats::fixed_math;

ordinary_type47_shot_math::AimEntitySnapshot entity_snapshot(const entity::Entity& entity, std::uint64_t tag) {
  ordinary_type47_shot_math::AimEntitySnapshot s{};
  s.tag = tag;
  s.entity_id = entity.id;
  s.status_flags = entity.state_flags.value;
  s.position = ordinary_type47_shot_math::unpack_raw(entity.position_raw());
  s.velocity = ordinary_type47_shot_math::unpack_raw(entity.velocity_raw());
  // Radians to an angle word in single precision: just under a half added
  // with the sign, then truncated, as the first release rounds.
  const float turns = entity.heading / 6.2831855f * 65536.0f;
  const float rounded = turns + (turns < 0.0f ? -0.49999997f : 0.49999997f);
  s.heading = fm::wrap_cast<std::uint16_t>(fm::saturating_f32_to_i32(rounded));
  s.angle_words = {fm::wrap_cast<std::uint16_t>(entity.attitude), fm::wrap_cast<std::uint16_t>(entity.attitude >> 16)};
  return s;
}

}  // namespace qel_game::intro2_flyer_aim
