#pragma once

// The 96 particle classes of the world effects and their animation frames, as
// the first release authored them. A class fixes a particle's frames, life,
// radius and priority list, the routines that move, collide, damage and draw
// it (held as the first release's routine identities, opaque numbers that code
// compares and never calls) and whether its births are announced to peers.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace qel_game::particle_descriptors {

inline constexpr std::size_t CLASS_COUNT = 96;
inline constexpr std::size_t FRAME_LIST_COUNT = 54;

// One animation frame: a sprite, its terrain light (positive: falls off with
// height above the ground; negative: fixed strength; 0: none) and its scale
// (256 = 1.0).
struct ParticleFrame {
  std::uint16_t sprite = 0;
  std::int16_t light = 0;
  std::uint16_t scale = 256;
  friend constexpr bool operator==(const ParticleFrame&, const ParticleFrame&) = default;
};

// One row of the class table.
struct ParticleClass {
  std::uint8_t frames = 0;  // frame list 1 to 54; 0: none
  std::uint8_t model = 0;   // model shown by the model-drawn attached classes
  std::uint8_t count = 0;   // frames of the animation; 0: not animated
  std::uint8_t flags = 0;   // bit 1: networked; the drawing pass reads the others
  std::uint8_t rate = 0;    // frame step = age × rate / 64
  std::uint8_t byte_9 = 0;
  std::uint16_t word_a = 0;
  std::uint8_t byte_c = 0;
  std::uint8_t life = 0;  // 0: cannot be born
  std::uint8_t mode = 0;  // collision mode (3: combat projectiles)
  std::uint8_t list = 0;  // pool list and priority 1 to 6; 0: cannot be born
  std::int16_t radius = 0;
  std::int16_t word_12 = 0;
  std::uint32_t motion = 0;
  std::uint32_t collision = 0;
  std::uint32_t impact = 0;
  std::uint32_t impact_data = 0;
  std::uint32_t surface = 0;
  std::int16_t y_bias = 0;   // raw height added to descriptor requests
  std::int16_t vy_bias = 0;  // raw vertical velocity added by the class constructors
  std::uint32_t special = 0;
  std::uint32_t draw = 0;

  static constexpr std::uint8_t NETWORKED = 0x2;
  constexpr bool networked() const { return (flags & NETWORKED) != 0; }
  friend constexpr bool operator==(const ParticleClass&, const ParticleClass&) = default;
};

// Routine identities that code selects behaviours by.
namespace routine {
inline constexpr std::uint32_t MODE_ONE_MOTION = 0x43F260;
inline constexpr std::uint32_t MODE_ONE_COLLISION = 0x43E230;
}  // namespace routine

// Classes several effects make by number.
namespace class_id {
inline constexpr std::uint8_t BUBBLE = 42;
inline constexpr std::uint8_t WET_DUST = 43;
inline constexpr std::uint8_t DRY_DUST = 75;
}  // namespace class_id

// The row of class `particle_class`; nothing above 95.
const ParticleClass* find_class(std::uint8_t particle_class);

// Frame list `list` (1 to 54) in order; empty for any other number.
std::span<const ParticleFrame> frame_list(std::uint8_t list);

// The frames a class animates through: its list cut to `count`; empty when the
// class has no list, its count is 0 or the class is above 95.
std::span<const ParticleFrame> class_frames(std::uint8_t particle_class);

// The first frame of the class's list; nothing when the class has no list or
// its count is 0.
std::optional<ParticleFrame> particle_frame(std::uint8_t particle_class);

}  // namespace qel_game::particle_descriptors
