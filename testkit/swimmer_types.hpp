#pragma once

// The collision entries of the fish and sharks (types 19 to 25) as the
// sample and the fish tests build them: swimmers with steering (D), the
// swimming component (F) and lateral damping (B), whose behaviour tables
// are the peaceful schooling form or one of the hostile tables.

#include <cstddef>
#include <cstdint>

#include "testkit/collision_writer.hpp"

namespace testkit {

// Where a swimmer's entry keeps the values its checks read.
namespace swimmer_offsets {
inline constexpr std::size_t MASS = 4;
inline constexpr std::size_t CAPABILITY = 8;
inline constexpr std::size_t MODEL_SLOTS = 12;
inline constexpr std::size_t HEALTH = 20;
inline constexpr std::size_t DAMAGE_PROFILE = 24;
inline constexpr std::size_t INFECTION_DROP = 162;
inline constexpr std::size_t STATE_POLICY = 192;
inline constexpr std::size_t ACQUISITION_RADIUS = 200;
inline constexpr std::size_t ACQUISITION_FILTER = 204;
inline constexpr std::size_t MODEL_VARIABLE_COUNT = 256;
inline constexpr std::size_t TABLE_SECOND_WORD = 284;
inline constexpr std::size_t TABLE_THIRD_WORD = 292;
}  // namespace swimmer_offsets

// The swimming component: depth base and range, cruising speed, the six
// model-variable bindings, the wave mode and a reserved byte.
std::vector<std::uint8_t> swimming_component(std::int16_t depth_base, std::int16_t depth_range, std::int16_t speed,
                                             std::uint8_t mode = 0);

// The entry of fish type `type` (19 to 25), wearing `model` in every slot.
// Type 22 schools with "Move About Aimlessly" alone; type 25 is the shark of
// the hostile table (Wander Near Location, Shark Attack while the player is
// near, Move About Aimlessly); type 19 the small fish that runs away when hit.
CollisionSpec swimmer_type(std::uint32_t type, std::uint16_t model);

// The hunting shark's gun (component E): the emitter record its aim accepts.
std::vector<std::uint8_t> shark_gun_component();

// A type-21 shark that hunts: "Search And Attack Target" (twice, once while
// the player is near) beside "Move About Aimlessly", noticing the player's
// craft within 64 world units, and carrying its gun.
CollisionSpec hunting_shark_type(std::uint16_t model);

// A type-37 fish that infects the terrain now and then: the hostile table of
// "Move About Aimlessly" (4), "Defecate Morbex" (1) and, while the player is
// near, "Run Away" (15), each spell of infection lasting 2 s.
CollisionSpec infecting_fish_type(std::uint16_t model);

}  // namespace testkit
