#pragma once

// The rocket: its flight set-up at launch and the forces of one frame of its
// flight (lift over the ground, thrust along its nose, sideways damping).

#include <array>
#include <cstdint>

#include "qel_formats/world_random.hpp"
#include "qel_game/actors/entity.hpp"
#include "qel_game/actors/entity_collision_state.hpp"
#include "qel_game/actors/hover.hpp"

namespace qel_game::native_entity_weapons {

// A rocket explodes when it has flown this long, in ms.
inline constexpr std::uint32_t ROCKET_FLIGHT_LIMIT_MS = 2001;
// What its flight set-up leaves in the lifetime word of its weapon record.
inline constexpr std::uint16_t ROCKET_SET_UP_LIFETIME = 768;

struct RocketSetUp {
  std::array<std::uint16_t, 2> draws{};  // bits 16-31 of the two generator states
  std::int32_t speed_raw = 0;
};

// The speed f = `speed_word` raised twice, f += f × r ÷ 2560 with r the top
// byte of the generator after a step each time; then the tasks: Secondary
// the proximity fuse (state 1), Tertiary the trail, Primary the flight. The
// weapon record with its lifetime word and its rocket part must be there.
RocketSetUp initialize_rocket_class22(entity::Entity& rocket, std::int16_t speed_word,
                                      qel_formats::world_random::WorldRandom& random);

struct RocketFlightInputs {
  const entity_collision_state::SubCLiftDescriptor& lift;
  const entity_collision_state::SubBLateralDescriptor& lateral;
  const entity_collision_state::SubAPropulsionDescriptor& throttle;
  std::int32_t thrust_raw = 0;  // the speed it drives toward; 0: no thrust
  std::int32_t gain = 0;
  std::int32_t rate_percent = 0;
  std::int16_t y = 0;
  hover::RawVelocity velocity{};
  hover::HoverBasis basis;
  std::uint64_t surface_word = 0;  // the ground under it, as the lift samples it
  std::uint32_t elapsed_micros = 0;
};

struct RocketFlightForces {
  std::int16_t y = 0;
  hover::RawVelocity velocity{};
  friend constexpr bool operator==(const RocketFlightForces&, const RocketFlightForces&) = default;
};

// One frame of forces; the frame counts at most 125,000 µs.
RocketFlightForces apply_rocket_flight_forces_raw(const RocketFlightInputs& in);

}  // namespace qel_game::native_entity_weapons
