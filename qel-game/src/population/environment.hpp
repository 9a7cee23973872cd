#pragma once

// What every moving body feels of its environment, in the first release's raw
// fixed point: gravity, buoyancy and drag under water, the drag of the air and
// the wind; and the commit of a body's master motion into its entity record.
// Velocities are raw (world units × 256 per 2^20 µs) and wrap at 16 bits; every
// routine clamps the frame time to 125000 µs itself.

#include <array>
#include <cstdint>
#include <expected>
#include <string_view>

#include "qel_formats/terrain.hpp"
#include "qel_game/actors/common_mover/environment.hpp"
#include "qel_game/actors/entity.hpp"
#include "qel_game/population/level_environment.hpp"
#include "qel_game/actors/hover.hpp"

namespace qel_game::entity {

using hover::RawVelocity;

// Bits of a body's environment flags (the player craft's state policy).
namespace environment_flag {
inline constexpr std::uint32_t WEIGHTLESS = 0x4;  // neither gravity nor water
inline constexpr std::uint32_t DRAG = 0x8;        // the drag (for the player: the wind step) applies
}  // namespace environment_flag

// The wind step's view of the level environment.
common_mover::environment::CommonWindDrag level_wind_drag(const LevelEnvironment& environment);

// The surface under a raw point: the height of its cell (height byte × 32) or
// the sea level, whichever is higher. Never below the sea.
std::int16_t common_environment_surface_raw(const qel_formats::terrain::TerrainGrid& terrain, std::uint32_t x,
                                            std::uint16_t z);

// How far gravity pulls in one frame: floor(dt × 3 / 2048), 29 at 20 ms.
std::int32_t common_gravity_raw(std::uint32_t elapsed_micros);

struct UnderwaterInput {
  std::uint32_t environment_flags = 0;  // WEIGHTLESS: nothing happens
  std::int32_t mass_adjustment = 0;     // added to the mass to choose the buoyancy rule
  std::int16_t y = 0;
  std::int16_t surface = 0;  // common_environment_surface_raw under the body
  std::uint16_t mass = 0;
  bool in_water = false;  // the body is over a water cell
};

// Gravity, then, for a body more than 100 raw units under the surface,
// buoyancy (constant for heavy bodies, in proportion to the depth for light
// ones) and the water's drag.
void apply_common_gravity_and_underwater_raw(RawVelocity& velocity, std::uint32_t elapsed_micros,
                                             const UnderwaterInput& input);

// Gravity, then the drag (unless switched off, or drag or mass is 0).
void apply_type13_common_environment_raw(RawVelocity& velocity, std::uint32_t elapsed_micros, std::uint16_t mass,
                                         bool no_drag, std::uint32_t drag);
// The drag alone, for bodies whose environment flags ask for it.
void apply_common_no_wind_drag_raw(RawVelocity& velocity, std::uint32_t elapsed_micros, std::uint32_t environment_flags,
                                   bool no_drag, std::uint32_t drag, std::uint16_t mass);
// The drag alone, for a person carried as cargo.
void apply_type9_carried_environment_raw(RawVelocity& velocity, std::uint32_t elapsed_micros, std::uint16_t mass,
                                         bool no_drag, std::uint32_t drag);

// The environment parameters of a flyer.
struct FlyerEnvironmentProfile {
  std::uint32_t wind_mode = 0;  // non-zero: the wind step applies
  std::uint32_t drag = 0;
  std::int32_t wind_height_cap = 0;
  std::array<std::int16_t, 3> wind{};
  std::uint8_t medium_flag = 0;
};

struct FlyerEnvironmentError {
  std::string_view label{};  // "wind frame": an input of the wind step is missing
  friend constexpr bool operator==(const FlyerEnvironmentError&, const FlyerEnvironmentError&) = default;
};

// Gravity and wind (or drag) on a flyer. In wind mode the terrain, a mass and
// a published body basis are needed; without them the flyer is left unchanged.
std::expected<void, FlyerEnvironmentError> apply_effective8_flyer_environment(
    Entity& entity, const FlyerEnvironmentProfile& profile, const qel_formats::terrain::TerrainGrid* terrain,
    std::uint32_t elapsed_micros);

// A body's master motion, ready to go into its record.
struct MasterMotionCommit {
  std::uint32_t change_mask = 0;
  std::uint32_t new_bits = 0;
  bool apply_motion = false;
  std::array<std::int16_t, 3> position{};  // raw x, y, z
  RawVelocity velocity{};
};

// Plans and commits the master motion of a body whose four motion bits are all
// known; does nothing otherwise.
void commit_known_common_master_motion(Entity& entity, std::uint32_t elapsed_micros);

// Refreshes a following constructor sound from the position before the move,
// writes position and velocity when the commit applies motion, and commits the
// state bits.
void commit_common_master_motion(Entity& entity, const MasterMotionCommit& commit);

}  // namespace qel_game::entity
