#pragma once

// The integer shot math every shooter aims with, bit for bit as the first
// release computes it: the ballistic target launch, the aim-error and
// forward-half-space tests against a shooter's basis, and the method-row
// table with the transient drain that turns a queued request into a launch
// position and velocity. Functions of their arguments alone.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>

#include "qel_game/families/common/shot_request.hpp"

namespace qel_game::ordinary_type47_shot_math {

using Q31Vector = std::array<std::int32_t, 3>;

// The fixed-point image of one entity as aim code sees it.
struct AimEntitySnapshot {
  std::uint64_t tag = 0;
  std::uint32_t entity_id = 0;
  std::uint32_t status_flags = 0;
  std::array<std::int16_t, 3> position{};
  std::array<std::int16_t, 3> velocity{};
  std::uint16_t heading = 0;
  std::array<std::uint16_t, 2> angle_words{};
  friend constexpr bool operator==(const AimEntitySnapshot&, const AimEntitySnapshot&) = default;
};

// A packed target position: raw x and y as 32-bit values, z as 16 bits.
struct TargetPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int16_t z = 0;
};

struct TargetLaunchRequest {
  std::optional<AimEntitySnapshot> lead;  // only its velocity is read
  AimEntitySnapshot source;               // only its position is read
  std::uint32_t method = 0;               // not read
  TargetPosition target{};
  std::int16_t launch_speed = 0;  // 0: the default speed
};

inline constexpr std::uint32_t BALLISTIC_SOLVED = 0;
inline constexpr std::uint32_t BALLISTIC_FAILED = 1;

struct BallisticLaunch {
  std::uint32_t outcome = BALLISTIC_SOLVED;
  Q31Vector direction{};  // on failure, direction[0] holds the failure code 1
  std::int16_t launch_speed = 0;
  std::array<std::uint16_t, 3> aim_point{};
  friend constexpr bool operator==(const BallisticLaunch&, const BallisticLaunch&) = default;
};

// The low 16 bits of each coordinate of a packed raw position (x bits 0-15,
// y bits 16-31, z from bit 32).
std::array<std::int16_t, 3> unpack_raw(std::uint64_t packed);

// The launch that hits `request.target` from the source's position: the
// direction toward the lead- and gravity-corrected aim point and the nominal
// launch speed.
BallisticLaunch resolve_ballistic_target_launch(const TargetLaunchRequest& request, std::int16_t default_speed);

// The signed Q15 aim error of the direction from `source` to `target` across
// `lateral`; full deflection toward the target's side when it lies behind.
std::int16_t evaluate_type47_aim_error(std::uint64_t source, const Q31Vector& lateral, const Q31Vector& forward,
                                       std::uint64_t target);

// Whether `target` lies on the forward side of the plane through `source`.
bool evaluate_type47_forward_half_space(std::uint64_t source, const Q31Vector& forward, std::uint64_t target);

// One row of the shot-method table.
struct ShotMethodRow {
  std::uint32_t mode = 0;  // 0 adds the shooter's velocity; 1 keeps only its forward part
  std::uint32_t default_speed = 0;
  std::uint32_t birth_type = 0;  // the actor a birth method builds; 0 for particle methods
  std::uint8_t particle_class = 0;
  friend constexpr bool operator==(const ShotMethodRow&, const ShotMethodRow&) = default;
};

inline constexpr std::size_t SHOT_METHOD_COUNT = 32;
extern const std::array<ShotMethodRow, SHOT_METHOD_COUNT> SHOT_METHOD_ROWS;

// Failure codes of the transient drain.
inline constexpr std::uint32_t TRANSIENT_COMBAT_REQUEST = 2;
inline constexpr std::uint32_t TRANSIENT_NOT_METHOD_ROW = 3;

struct Type47TransientDrainSolution {
  std::array<std::uint16_t, 3> position{};
  std::array<std::int16_t, 3> velocity{};
  friend constexpr bool operator==(const Type47TransientDrainSolution&, const Type47TransientDrainSolution&) = default;
};

// The launch of a method-row request from `origin` (packed raw position) by a
// shooter moving at `velocity` (packed raw velocity), with the row's mode and
// default speed.
std::expected<Type47TransientDrainSolution, std::uint32_t> drain_transient_with_method_row(
    const shot_request::GenericEmitterAppendRequest& request, std::uint64_t origin, std::uint64_t velocity,
    std::uint32_t mode, std::uint32_t default_speed);

}  // namespace qel_game::ordinary_type47_shot_math
