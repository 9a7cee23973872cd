#pragma once

// The two surface planners every actor that can stay too long under water
// shares: how its surface timer stands this frame (the milliseconds it has
// spent below the water line against the lifetime its type authors), and the
// plan of one bubble rising from it. Pure functions over plain records; the
// bubble planner steps the world random generator, so the number of its draws
// is part of the behaviour.

#include <cstdint>
#include <optional>

#include "qel_formats/world_random.hpp"
#include "qel_game/actors/hover.hpp"
#include "qel_game/world_fx/spawn.hpp"

namespace qel_game::common_mover::type9_surface {

using hover::Q31Axis;
using qel_formats::world_random::WorldRandom;

// State bit 29: the actor's surface timer is disabled.
inline constexpr std::uint32_t SURFACE_DISABLED_BIT = 0x20000000;

// A timer with fewer than this many percent of its lifetime left runs low.
inline constexpr std::uint32_t RUNNING_LOW_BELOW_PERCENT = 75;

// The surface timer's inputs as the surface passes gather them.
struct ActorSurfaceTimer {
  std::uint32_t state_flags = 0;  // only bit 29 is read
  std::uint32_t elapsed_micros = 0;
  std::uint32_t authored_lifetime_ms = 0;
  std::int16_t body_y_raw = 0;
  std::uint16_t extent_raw = 0;
  std::int16_t surface_height_raw = 0;  // the water surface over the body
};

struct ActorSurfaceTimerPhase {
  enum class Kind : std::uint8_t {
    Disabled = 0,
    Surfaced = 1,
    Submerged = 2,
    RunningLow = 3,
    Expired = 4,
    NoLifetime = 5,
  };
  Kind kind = Kind::NoLifetime;
  std::uint32_t timer_ms = 0;    // the new timer (Surfaced and after)
  std::uint32_t percentage = 0;  // the remaining lifetime (Submerged and after)
  friend constexpr bool operator==(const ActorSurfaceTimerPhase&, const ActorSurfaceTimerPhase&) = default;
};

// The timer after this frame. At or above a quarter of the extent below the
// surface it recovers, never below 0; below, it grows by the frame's whole
// milliseconds (held at the top of its range rather than wrapping) and the
// remaining lifetime decides the phase. The percentage is taken on unsigned
// 32-bit words, so an overrun timer reports a large wrapped share, unclamped.
ActorSurfaceTimerPhase classify_actor_surface_timer_phase(std::uint32_t timer_ms, const ActorSurfaceTimer& record);

// What a bubble rises from.
struct ActorSurfaceBubbleSource {
  std::uint32_t entity_id = 0;
  std::uint32_t state_flags = 0;  // only bit 31 (under water) is used
  Q31Axis forward{};
  std::uint16_t x_raw = 0;
  std::int16_t y_raw = 0;
  std::uint16_t z_raw = 0;
  std::uint16_t offset_distance_raw = 0;  // callers pass the body's extent
  std::uint8_t entity_type = 0;
};

// The request the world effects turn into a bubble particle: the entity id as
// owner payload, the entity type as the particle byte, the source's bit 31 as
// the request's flag byte.
using ActorSurfaceBubbleRequest = world_fx::BubbleRequest;

// A bubble comes with chance 1 in this: a quarter of the percentage, at least 2.
constexpr std::uint32_t surface_bubble_divisor(std::uint32_t percentage) {
  return percentage >> 2 >= 3 ? percentage >> 2 : 2;
}
// Whether the gate's draw (a generator state) lets a bubble rise.
constexpr bool surface_bubble_gate_open(std::uint32_t draw, std::uint32_t percentage) {
  return (draw >> 16) % surface_bubble_divisor(percentage) == 0;
}

// The bubble after an open gate: five more draws, the position `offset`
// ahead along the forward vector with a jitter of 0 to 127 raw units on each
// axis, a sideways drift of 0 to 511. Every sum wraps at 16 bits.
ActorSurfaceBubbleRequest make_actor_surface_bubble(const ActorSurfaceBubbleSource& source, WorldRandom& random);

// One gate draw and, when it opens, the bubble.
std::optional<ActorSurfaceBubbleRequest> plan_actor_surface_bubble(std::uint32_t percentage,
                                                                   const ActorSurfaceBubbleSource& source,
                                                                   WorldRandom& random);

}  // namespace qel_game::common_mover::type9_surface
