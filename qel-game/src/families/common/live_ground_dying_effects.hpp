#pragma once

// The dying constructor's effects on a live ground actor's drive, limbs and
// velocity, as the ground families' class-12 publications apply them: the
// limbs rest, the drive is armed and restarts with its drawn duration, the
// body is pushed up. Any other command stops the program with the member's
// own message.

#include <cstdint>
#include <string>
#include <string_view>

#include "qel_core/fatal.hpp"
#include "qel_game/actors/entity.hpp"
#include "qel_game/actors/hover.hpp"
#include "qel_game/actors/sub_h_external_frame.hpp"
#include "qel_game/families/common/common_dying.hpp"

namespace qel_game::common_dying {

class LiveGroundDyingEffects final : public DyingEffectSink {
 public:
  LiveGroundDyingEffects(entity::SubAPropulsionRuntime& drive, sub_h_external_frame::SubHRuntimeState& limbs,
                     hover::RawVelocity& velocity, std::string_view unexpected_command_stop)
      : drive_(drive), limbs_(limbs), velocity_(velocity), stop_(unexpected_command_stop) {}
  void apply(DyingEffect effect, std::int32_t argument) override {
    switch (effect) {
      case DyingEffect::Bracket:
        limbs_.enabled = false;  // held through the bracket, and left so: a dying body's limbs rest
        return;
      case DyingEffect::TimerArm:
        drive_.direction_multiplier = static_cast<float>(argument);
        return;
      case DyingEffect::TimerStart:
        drive_.target_speed_raw = entity_collision_state::RetailRuntimeValue<std::int32_t>::known(argument);
        drive_.phase = entity::sub_a_phase::CONSTRUCTED;
        speed_ = argument;
        ++draws_;
        return;
      case DyingEffect::VerticalVelocity:
        velocity_[1] = static_cast<std::int16_t>(argument);
        return;
      default:
        qel_core::fatal_stop(std::string(stop_));
    }
  }
  // The drive's drawn speed, and how many times the drive was started.
  std::int32_t speed() const { return speed_; }
  int draws() const { return draws_; }

 private:
  entity::SubAPropulsionRuntime& drive_;
  sub_h_external_frame::SubHRuntimeState& limbs_;
  hover::RawVelocity& velocity_;
  std::string_view stop_;
  std::int32_t speed_ = 0;
  int draws_ = 0;
};

}  // namespace qel_game::common_dying
