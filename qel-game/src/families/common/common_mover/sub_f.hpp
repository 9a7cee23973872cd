#pragma once

// Component F, swimming: one frame of a fish or shark. The swimmer keeps its
// depth below the sea surface or above the sea floor, is beached when it has
// left the water, is driven along its forward axis toward its cruising speed,
// and waves its body through up to six model variables with a sine wave.
// Integer arithmetic throughout; nothing is written when a check fails.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>

#include "qel_formats/terrain.hpp"
#include "qel_formats/world_random.hpp"
#include "qel_game/actors/entity_collision_state.hpp"
#include "qel_game/actors/hover.hpp"

namespace qel_game::common_mover::sub_f {

using hover::Q31Axis;
using hover::RawVelocity;

// A type's swimming descriptor (its Sub-F component).
struct SubFSwimmingDescriptor {
  std::int16_t depth_base_raw = 0;
  std::int16_t depth_range_raw = 0;
  std::int16_t base_speed_raw = 0;
  // Model-variable slots of the six animated variables; 0: not bound.
  std::array<std::uint8_t, 6> bindings{};

  // Bytes 0-5 of the component are the three words, bytes 6 to 11 the bindings.
  static SubFSwimmingDescriptor from_payload(const entity_collision_state::SubFPayload& payload);
  friend constexpr bool operator==(const SubFSwimmingDescriptor&, const SubFSwimmingDescriptor&) = default;
};

inline constexpr std::size_t MODEL_VARIABLE_BANK_SIZE = 64;
using ModelVariableBank = std::array<std::uint16_t, MODEL_VARIABLE_BANK_SIZE>;

// A swimmer's own state.
struct SubFSwimmingRuntime {
  // A binding byte reads as signed, so 128 to 255 name slots far outside the bank.
  std::array<std::optional<std::uint64_t>, 6> bindings{};
  std::uint32_t phase = 0;  // its low 16 bits are the swim wave's angle word
  std::int32_t rest_value_raw = 12288;  // binding 5 is drawn toward it
  std::int32_t turn_raw = 0;           // set by the swimmer's own rules
  std::int32_t effort_raw = 0;         // -50 to 50
  std::int32_t vertical_rate_raw = 0;
  std::int32_t depth_target_raw = 0;   // kept above the floor
  std::int32_t target_speed_raw = 0;   // the cruising speed, never 0 for a moving swimmer
  std::array<std::int16_t, 3> hold_point_raw{};  // a point whose height is held nearby
  bool reverse = false;
  bool hold_enabled = false;

  // Draws the depth and the cruising speed: two or three draws of `random`.
  static SubFSwimmingRuntime construct(const SubFSwimmingDescriptor& descriptor,
                                       qel_formats::world_random::WorldRandom& random);
  friend constexpr bool operator==(const SubFSwimmingRuntime&, const SubFSwimmingRuntime&) = default;
};

// The swimmer's body as the frame reads and changes it.
struct SubFSwimmingBody {
  std::uint32_t flags = 0;  // the entity's state value: 0 or the dying bit make it inactive
  Q31Axis forward_axis_q31{};
  std::uint16_t x = 0;
  std::int16_t y = 0;
  std::uint16_t z = 0;
  RawVelocity velocity_raw{};
  std::int16_t pitch_raw = 0;
  std::int16_t roll_raw = 0;
  friend constexpr bool operator==(const SubFSwimmingBody&, const SubFSwimmingBody&) = default;
};

struct SubFSwimmingContext {
  const qel_formats::terrain::TerrainGrid& terrain;  // with the sea level
  std::uint32_t elapsed_micros = 0;
  std::uint16_t floor_clearance_raw = 0;
};

struct SubFSwimmingError {
  enum class Kind : std::uint8_t {
    UnsupportedAnimationMode,
    VariableBindingOutsideBank,
    InvalidAnimationDivisor,
    ZeroTargetSpeed,
    MissingBeachedAnimationBinding,
  };
  Kind kind = Kind::UnsupportedAnimationMode;
  std::uint64_t value = 0;  // the mode, or the slot outside the bank

  static constexpr SubFSwimmingError of(Kind kind, std::uint64_t value = 0) { return {kind, value}; }
  friend constexpr bool operator==(const SubFSwimmingError&, const SubFSwimmingError&) = default;
};

// One frame: animation mode 0, 1 or 2 picks how the body waves. An inactive
// swimmer (flags 0 or dying) only spins in roll and levels its pitch,
// whatever its runtime holds.
std::expected<void, SubFSwimmingError> apply_sub_f_swimming_raw(std::uint8_t mode, SubFSwimmingRuntime& runtime,
                                                                SubFSwimmingBody& body,
                                                                const SubFSwimmingContext& context,
                                                                ModelVariableBank& bank);

namespace animation {
// Waves the bound variables and advances the phase. The bindings must lie in
// the bank and the mode be 0 to 2 (`apply_sub_f_swimming_raw` checks both).
void apply(std::uint8_t mode, SubFSwimmingRuntime& runtime, std::int16_t pitch_raw, std::uint32_t elapsed_micros,
           ModelVariableBank& bank);
}  // namespace animation

// The swim controller: the effort toward the cruising speed, the vertical
// rate toward the depth (or the hold point's height), the vertical velocity
// kept within -300 … 250 and the pitch within ±12288. `floor_raw` and
// `ahead_floor_raw` are the terrain heights at the swimmer and ahead of it.
void apply_controller(SubFSwimmingRuntime& runtime, SubFSwimmingBody& body, std::uint32_t elapsed_micros,
                      std::uint16_t floor_clearance_raw, std::int16_t floor_raw, std::int16_t ahead_floor_raw);

}  // namespace qel_game::common_mover::sub_f
