#pragma once

// Component G, the flight of an actor: one frame's plan. Five phase
// oscillators (with a cue that sounds once per wing beat), surface probes under
// and ahead of the body, and either the hover mode (a terrain-derived attitude,
// the lift from the drive, self-righting of the pitch) or the glide mode (a
// nose-down relaxation and a capped fall), then lift and thrust projected along
// the body's axis into its velocity. The plan is pure: the family that runs the
// actor commits what it returns.

#include <array>
#include <cstdint>
#include <optional>

#include "qel_formats/terrain.hpp"
#include "qel_game/actors/entity_collision_state.hpp"
#include "qel_game/actors/hover.hpp"
#include "qel_game/actors/retail_runtime_value.hpp"

namespace qel_game::sub_g_runtime {

using entity_collision_state::RetailRuntimeValue;
using entity_collision_state::SubGDescriptor;
using hover::Q31Axis;
using hover::RawVelocity;
using qel_formats::terrain::TerrainGrid;

// The 104 descriptor bytes by meaning (all little-endian).
struct SubGDescriptorView {
  const SubGDescriptor& descriptor;

  std::int32_t latched_lift() const { return i32_at(0x00); }
  std::int32_t lift_gain() const { return i32_at(0x04); }
  std::uint16_t cue_sound() const { return u16_at(0x0E); }
  std::int32_t lower_drive_bound() const { return i32_at(0x10); }
  std::int32_t upper_drive_bound() const { return i32_at(0x14); }
  std::int32_t glide_rate_limit() const { return i32_at(0x18); }
  std::int32_t pitch_cap() const { return i32_at(0x1C); }
  std::int32_t velocity_limit() const { return i32_at(0x20); }
  bool oscillator_enabled(std::size_t k) const { return descriptor.bytes[k < 4 ? 0x24 + k : 0x28] != 0; }
  std::uint8_t binding_byte() const { return descriptor.bytes[0x24]; }
  bool decay_enabled() const { return descriptor.bytes[0x2A] != 0; }
  bool surface_without_waves() const { return descriptor.bytes[0x2B] != 0; }
  std::uint16_t oscillator_offset(std::size_t k) const { return u16_at(0x2C + 12 * k); }
  std::uint16_t oscillator_amplitude(std::size_t k) const { return u16_at(0x2E + 12 * k); }
  std::uint32_t oscillator_mode(std::size_t k) const { return static_cast<std::uint32_t>(i32_at(0x34 + 12 * k)); }

  std::int32_t i32_at(std::size_t offset) const;
  std::uint16_t u16_at(std::size_t offset) const;
};

inline constexpr std::size_t OSCILLATORS = 5;

// An actor's oscillator state: phases (256 to a turn), the decay value, the
// cue latch and the rate value.
struct SubGOscillatorState {
  std::array<std::uint8_t, OSCILLATORS> phases{};
  std::int32_t decay = 0;
  std::uint8_t latch = 0;
  std::int32_t rate = 0;
  friend constexpr bool operator==(const SubGOscillatorState&, const SubGOscillatorState&) = default;
};

// The oscillator cue: a sound at the actor.
struct Type13SubGSound {
  static constexpr std::uint32_t RATE_Q16 = 0xAAAA;
  std::uint16_t sound_id = 0;
  std::uint64_t position_raw = 0;
  std::uint32_t rate_q16 = RATE_Q16;
  friend constexpr bool operator==(const Type13SubGSound&, const Type13SubGSound&) = default;
};

struct SubGOscillatorOutput {
  std::array<std::int16_t, OSCILLATORS> values{};  // 0 for an oscillator that does not run
  std::int16_t decay_before = 0;                   // the decay value before the call (0 without decay)
  std::optional<Type13SubGSound> cue{};
  friend constexpr bool operator==(const SubGOscillatorOutput&, const SubGOscillatorOutput&) = default;
};

// Steps the oscillators by `rate` for one frame. The cue sounds once each time
// oscillator 0 enters its window (phase 97 to 159).
SubGOscillatorOutput advance_1aa60(const SubGDescriptor& descriptor, SubGOscillatorState& state, std::uint32_t rate,
                                   std::uint64_t position_raw, std::uint32_t elapsed_micros);

// The height of the cell holding (x, z) (height byte × 32), or the sea where
// it lies higher when `sea` is set.
std::int16_t coarse_surface_raw(const TerrainGrid& terrain, std::uint16_t x, std::uint16_t z, bool sea);
// The interpolated terrain height, or the waving sea over it unless `no_wave`
// is set (or the level has no sea).
std::int16_t sub_g_surface_raw(const TerrainGrid& terrain, std::uint16_t x, std::uint16_t z, bool no_wave,
                               std::int32_t wave_phase);

// The pitch (a 16-bit value) after one frame of self-righting. Mode 0 keeps
// it; mode 1 eases it toward level; other modes toward (mode - 1) × 10240 / 15.
// A mode whose easing divisor comes out 0 keeps the pitch.
std::int32_t self_righted_pitch_raw(std::int32_t pitch, std::int8_t mode, std::uint32_t elapsed_micros);

struct Type13ProjectionRequest {
  RawVelocity& velocity;
  const TerrainGrid& terrain;
  Q31Axis axis{};
  std::int32_t extra_mass = 0;
  std::int32_t lift = 0;
  std::int32_t thrust = 0;
  std::int32_t drive = 0;
  std::uint8_t ground_effect_mode = 0;  // bit 0: probe five points and fade with height
  std::int32_t wave_phase = 0;
  std::uint32_t elapsed_micros = 0;
  std::uint16_t x = 0;
  std::int16_t y = 0;
  std::uint16_t z = 0;
  std::uint16_t half_height = 0;
  std::uint16_t mass = 0;
  bool no_wave = false;
  std::uint8_t hover_state = 0;
  bool skip_probe = false;
};

enum class ProjectionOutcome : std::uint8_t { NoMass = 4, Done = 5 };

// Lift (near the ground, unless the flyer hovers high and drives hard) and
// thrust along the body's axis into the velocity.
ProjectionOutcome apply_type13_b210_projection(const Type13ProjectionRequest& request);

// The actor's Sub-G values as its record keeps them; unresolved until known.
struct SubG06070RuntimeState {
  RetailRuntimeValue<SubGDescriptor> descriptor{};
  RetailRuntimeValue<SubGOscillatorState> oscillators{};
  RetailRuntimeValue<std::int16_t> pitch{};
  RetailRuntimeValue<std::int16_t> roll{};
  RetailRuntimeValue<std::uint8_t> hover_state{};
  RetailRuntimeValue<bool> invert{};
};

struct SubGFrameInput {
  const TerrainGrid& terrain;
  SubG06070RuntimeState runtime{};
  std::uint16_t x = 0;
  std::int16_t y = 0;
  std::uint16_t z = 0;
  RawVelocity velocity{};
  std::array<std::int32_t, 2> horizontal_velocity{};  // x and z, for probing ahead
  std::uint16_t half_height = 0;
  std::uint16_t mass = 0;
  std::int32_t extra_mass = 0;
  Q31Axis axis{};  // the body's axis for the projection
  std::int32_t wave_phase = 0;
  std::uint32_t elapsed_micros = 0;
  std::int32_t lift = 0;  // glide mode
  std::int32_t thrust = 0;
  std::int32_t drive_target = 0;
  std::int16_t pitch_base = 0;
  std::int16_t pitch_offset = 0;
  std::optional<bool> invert_override{};
  std::int8_t righting_mode = 0;
  std::uint8_t ground_effect = 0;
  bool skip_probe = false;
  // Mode flags.
  std::array<bool, 2> suspended{};
  bool passive = false;
  bool glide = false;
  bool glide_deferred = false;
  std::array<bool, 2> hover_deferred{};

  std::uint64_t position_raw() const;
};

enum class SubGFrameOutcome : std::uint8_t {
  Complete = 0,
  Deferred = 1,
  GlideGroundEffect = 2,
  AttitudeUnavailable = 3,
  NoMass = 4,
  PassThrough = 5,  // suspended, or a value the mode needs is unresolved: nothing planned
  Passive = 6,      // the pose is kept
};

struct SubGFramePlan {
  SubGFrameOutcome outcome = SubGFrameOutcome::PassThrough;
  RawVelocity velocity{};
  std::int16_t pitch = 0;
  std::int16_t roll = 0;
  SubGOscillatorState oscillators{};
  SubGOscillatorOutput oscillator_output{};
  std::uint8_t hover_state = 0;
  std::uint8_t prefix = 0;  // carried unchanged
  friend constexpr bool operator==(const SubGFramePlan&, const SubGFramePlan&) = default;
};

// One frame of the flyer, after the scheduler prefix said it runs.
SubGFramePlan plan_sub_g_frame_with_prefix(const SubGFrameInput& input, std::uint8_t prefix);

}  // namespace qel_game::sub_g_runtime
