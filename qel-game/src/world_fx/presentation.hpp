#pragma once

// What the drawing pass takes of the world's particles each drawn frame: every
// live particle drawn as sprites, expanded into its trail copies and projected
// onto the screen, with what the renderer needs to draw it. Building the list
// also retires sprite particles that left the screen.

#include <array>
#include <cstdint>
#include <vector>

#include "qel_game/world_fx/particle_pool.hpp"
#include "qel_render/projection.hpp"

namespace qel_game::world_fx {

// The kind of a copy drawn as the particle's own sprite; trail copies take the
// caller's kind words.
inline constexpr std::uint32_t SPRITE_COPY_KIND = 2;

// A kind word and an address word for each of the two trail forms, handed
// through to the renderer in the entries of trail copies.
struct TrailTable {
  std::uint32_t forward_kind = 0;
  std::uint32_t forward_address = 0;
  std::uint32_t fading_kind = 0;
  std::uint32_t fading_address = 0;
};

// One drawn copy of a particle.
struct PresentationEntry {
  std::uint64_t slot = 0;
  qel_render::projection::ParticleScreenPoint screen;
  ParticleOwner owner;
  std::uint16_t flags_word = 0;
  std::int16_t cached_ground = 0;
  std::array<float, 3> position{};  // the copy's, before it is brought next to the camera
  std::array<float, 3> previous_position{};
  std::array<float, 3> velocity{};
  float age = 0.0f;
  std::array<std::uint8_t, 2> spawn_bytes{};
  std::uint16_t sprite = 0;
  std::uint32_t spawn_word = 0;
  std::uint16_t spawn_half = 0;
  std::uint16_t life = 0;
  std::uint16_t radius_raw = 0;
  std::uint16_t frame_size = 0;
  std::uint16_t frame_scale = 0;
  std::uint16_t size_word = 0;  // the particle's class word, or the trail's shrinking size
  std::uint8_t water_ready = 0;
  std::uint8_t remote = 0;
  std::uint8_t state_a = 0;
  std::uint8_t state_b = 0;
  std::uint8_t particle_class = 0;
  std::uint8_t previous_water_state = 0;
  std::uint8_t water_state = 0;
  std::uint8_t frame_rate = 0;
  std::uint8_t class_byte = 0;
  std::uint32_t kind = SPRITE_COPY_KIND;
  // Meaningful only for trail copies that took the trail table's words.
  std::uint32_t trail_address = 0;
  std::uint32_t draw = 0;

  friend bool operator==(const PresentationEntry&, const PresentationEntry&) = default;
};

struct ParticlePresentation {
  std::vector<PresentationEntry> entries;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t depth_limit = 0;
};

}  // namespace qel_game::world_fx
