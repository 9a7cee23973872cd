#pragma once

// The player craft's flight controls for one gameplay frame: the frame's
// motion channels turn the craft's heading, pitch, roll and lift in the
// first release's integer model of its two vehicle modes, spin its rotor and
// ease its two blends between Hover and VTOL. The step is pure integer
// arithmetic over 16-bit angle words, so that replays and network peers
// agree bit for bit; its products are taken in 64 bits, since the longest
// frame (125000 µs) overflows 32.

#include <array>
#include <cstdint>
#include <optional>
#include <utility>

#include "qel_game/actors/entity.hpp"
#include "qel_game/actors/hover.hpp"
#include "qel_game/craft/player.hpp"
#include "qel_game/presentation/player_fan_audio.hpp"

namespace qel_game::key_hold {
struct FrameKeyEvents;
}
namespace qel_game::retail_input {
struct JoystickState;
}

namespace qel_game::craft_steering {

using hover::HoverBasis;
using player::PlayerCraft;

// The angle word of an angle in radians: ÷ 2π × 65536, rounded half away
// from zero, saturated (NaN gives 0), low 16 bits kept.
std::uint16_t angle_word(float radians);
// The angle of a word read as a signed 16-bit value: word × 2^-16 × 2π, so
// that any word comes back in [-π, π).
float radians_from_angle_word(std::uint16_t word);

// Absolute steering's tag when there is none.
inline constexpr std::uint8_t NO_ABSOLUTE_STEERING = 2;

// The frame's controls as the motion-channel service builds them.
struct MotionChannels {
  float vertical_input = 0.0f;  // the pitch channel: a 16-bit value
  std::int32_t thrust = 0;      // the thrust balance: non-zero while thrusting
  std::int32_t roll_limit = 0;  // the positive thrust: never negative
  // The control mode: 2 in joystick mode (no absolute steering), else the
  // Full Analogue setting.
  std::uint8_t absolute_tag = NO_ABSOLUTE_STEERING;
  std::array<std::int16_t, 2> steering_words{};  // the turn amount, then the roll channel
  std::uint8_t hold = 0;                         // 1 while the positive-thrust binding is active
  // Carried for the flight-controller trace.
  bool positive_thrust_binding_active = false;
  bool fine_pitch_active = false;
  // +1 right, -1 left, 0.
  float turn_direction = 0.0f;
  // The absolute steering pair: forward, then sideways; zero in joystick mode.
  std::array<std::int32_t, 2> absolute_pair{};
  bool thrust_held = false;

  // The frame's channels from its keys and their hold times, the joystick and
  // the packed word (bit 0 joystick mode, bits 8-15 Full Analogue, bits
  // 16-23 the sensitivity). Built in the player craft's retail input.
  static MotionChannels from_frame(const key_hold::FrameKeyEvents& keys, const retail_input::JoystickState& joystick,
                                   std::uint32_t packed);
  friend bool operator==(const MotionChannels&, const MotionChannels&) = default;
};

// The motion-channel service's absolute steering: (steering correction,
// vertical correction) for the channels' state at the craft's yaw and pitch.
class AbsoluteSteering {
 public:
  virtual ~AbsoluteSteering() = default;
  virtual std::pair<std::int32_t, std::int32_t> absolute_steering(const MotionChannels& channels,
                                                                  std::uint16_t yaw_word, std::uint16_t pitch_word,
                                                                  bool vtol) const = 0;
};

enum SteeringCode : std::uint8_t {
  SteeredHover = 0,  // also under possession
  SteeredVtol = 1,
  NotSteeredDead = 2,
  NoPlayerEntity = 3,  // the loop's own code: nothing was steered
};

// Status word of a frame that is not a VTOL frame.
inline constexpr std::uint32_t STATUS_NOT_VTOL = 100;

struct SteeringOutcome {
  SteeringCode code = NoPlayerEntity;
  HoverBasis basis{};
  // The thrust as the flight step takes it: the bits of an f32 (thrust ×
  // 2^-16) in Hover, the thrust channel's raw 32 bits in VTOL.
  std::uint32_t thrust_bits = 0;
  std::uint32_t packed_angle_words = 0;
  // Low byte: in VTOL 1 when the fuel is above 0, else 0; 100 outside VTOL.
  std::uint32_t status = STATUS_NOT_VTOL;
  std::uint8_t vtol_ready() const { return static_cast<std::uint8_t>(status); }
  friend bool operator==(const SteeringOutcome&, const SteeringOutcome&) = default;
};

// The player entity as the step reads and turns it.
struct SteeredBody {
  float& yaw;              // radians
  bool basis_from_angles;  // false: `stored_basis` is used unchanged
  const HoverBasis& stored_basis;
};

struct SteeringInput {
  bool dead = false;
  bool possessing = false;
  std::uint32_t frame_step_us = 0;
  MotionChannels channels;
  std::uint8_t self_righting = 0;
};

// Whether a body's basis is built from its angles each frame rather than
// kept as stored: always for the player craft, and for any body without a
// stored basis.
bool builds_basis_from_angles(const entity::Entity& body);

// One frame of the steering step.
SteeringOutcome steer_player_craft(PlayerCraft& craft, SteeredBody body, const SteeringInput& input,
                                   const AbsoluteSteering& absolute);

// --- around the step ---------------------------------------------------------

// The sensitivity setting (0 to 1) as the motion channels take it: × 15,
// rounded half away from zero, 0 to 15.
std::uint8_t steering_sensitivity(float setting);

// The flags word of the motion channels: sensitivity in bits 16-23, the
// absolute-mode setting in bits 8-15, bit 0 for joystick mode 1.
std::uint32_t motion_flags_word(std::uint8_t sensitivity, std::uint8_t absolute_mode, std::uint8_t joystick_mode);

// The craft's looping fan sounds from its rotor.
player_fan_audio::FanSoundParams fan_sound_params(const PlayerCraft& craft);

// The forced return from VTOL when the fuel has run out: noted after the
// steering step, carried out late in the frame.
struct VtolFallback {
  bool pending = false;
  std::optional<std::uint64_t> position_raw;  // where the craft was, for the sound

  // After the steering step: pending when a VTOL frame found no fuel.
  void note(const SteeringOutcome& outcome, std::optional<std::uint64_t> player_position_raw);
};

}  // namespace qel_game::craft_steering
