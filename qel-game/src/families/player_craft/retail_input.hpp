#pragma once

// The player craft's controls in the first release's integer forms: the
// joystick as the motion channels read it, the steering toward an absolute
// stick direction, the craft's model orientation and body basis from its
// angles. The motion channels themselves are `MotionChannels::from_frame`,
// defined here beside the steering they feed.

#include <array>
#include <cstdint>
#include <utility>

#include "qel_game/actors/hover.hpp"
#include "qel_game/craft/craft_steering.hpp"

namespace qel_game::retail_input {

// The joystick as the motion channels take it.
struct JoystickState {
  bool present = false;
  std::array<std::uint16_t, 2> stick{};  // x, y: 0x8000 is centred
  std::array<std::int32_t, 2> triggers{};
  std::uint32_t buttons = 0;  // bit 0: the positive-thrust button; bit 1: thrust
  bool thrust_override = false;
  friend bool operator==(const JoystickState&, const JoystickState&) = default;
};

// Angle words of asin(k / 1024), k = 0 to 1023, as the first release keeps
// them (three entries differ from the plain truncation).
const std::array<std::int16_t, 1024>& retail_arcsine_table();

// The steering toward the stick direction of `pair` (forward, sideways) for
// a craft at `heading_word` and `pitch_word`: (turn, second value). `mode`
// bit 0 picks the second form when `control_mode` is nonzero.
std::pair<std::int32_t, std::int32_t> absolute_steering(std::array<std::int32_t, 2> pair, std::uint8_t control_mode,
                                                        std::uint16_t heading_word, std::uint16_t pitch_word,
                                                        std::uint32_t mode);

// The craft model's 3x3 orientation (storage order) from its pitch, roll and
// heading in radians, in single precision.
std::array<float, 9> model_orientation(float pitch, float roll, float heading);

// The craft's Q31 body basis from its angles in radians.
hover::HoverBasis retail_body_basis_q31(float pitch, float roll, float heading);

}  // namespace qel_game::retail_input
