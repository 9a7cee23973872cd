#pragma once

// The world's particles: a fixed pool of 200 slots on seven doubly linked
// lists. List 0 holds the free slots; lists 1 to 6 hold live particles, one
// list per priority (a class's list number, higher is more important). Births
// enter a list at its head and victims are taken at its tail, so every list is
// oldest first from its tail.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "qel_formats/terrain.hpp"
#include "qel_game/world_fx/particle_descriptors.hpp"

namespace qel_game::world_fx {

inline constexpr std::size_t POOL_SIZE = 200;
inline constexpr std::size_t LIST_COUNT = 7;
inline constexpr std::uint8_t FREE_LIST = 0;

using SlotIndex = std::size_t;

// Water states of a particle.
namespace water_state {
inline constexpr std::uint8_t UNDER = 0;
inline constexpr std::uint8_t CROSSING = 1;
inline constexpr std::uint8_t AIR = 2;
}  // namespace water_state

struct ParticleOwner {
  std::uint32_t tag = 0;  // 0: no owner; 1: `id` is the entity that made the particle
  std::uint32_t id = 0;
  std::uint32_t attachment_tag = 0;  // non-zero: attached to the entity `attachment_owner_id`
  std::uint32_t attachment_owner_id = 0;
  friend constexpr bool operator==(const ParticleOwner&, const ParticleOwner&) = default;
};

// A light that a particle casts on the terrain around raw (x, z).
struct TerrainLight {
  std::int32_t strength = 0;
  std::uint16_t x_raw = 0;
  std::uint16_t z_raw = 0;
  friend constexpr bool operator==(const TerrainLight&, const TerrainLight&) = default;
};

// One occupied slot.
struct WorldParticle {
  ParticleOwner owner;
  std::uint16_t flags_word = 0;     // 1 once the weather fall cached `cached_ground`
  std::int16_t cached_ground = 0;   // raw ground height
  std::array<float, 3> position{};  // world units; x and z in [0, 256) at birth
  std::array<float, 3> previous_position{};
  std::array<float, 3> velocity{};            // world units per second
  float age = 0.0f;                           // in 20 ms ticks
  std::array<std::uint8_t, 2> spawn_bytes{};  // tag present, tag: the source byte delivered with damage
  std::uint16_t sprite = 0;                   // fallback frame
  std::uint32_t spawn_word = 0;               // attached particles: offset x (low half) and y (high half), raw
  std::uint16_t spawn_half = 0;               // attached particles: offset z, raw
  std::uint16_t life = 0;
  std::uint16_t radius_raw = 0;
  std::uint16_t frame_size = 0;  // light word of the fallback frame
  std::uint16_t frame_scale = 0;
  std::uint16_t class_word = 0;
  std::uint8_t water_ready = 0;
  std::uint8_t remote = 0;   // non-zero: never announced to peers, delivers no damage
  std::uint8_t state_a = 0;  // retire at the next step
  std::uint8_t state_b = 1;  // visibility
  std::uint8_t particle_class = 0;
  std::uint8_t previous_water_state = water_state::AIR;
  std::uint8_t water_state = water_state::AIR;
  std::uint8_t frame_rate = 0;
  std::uint8_t class_byte = 0;

  // The frame to draw now: the class's animation at this age (it repeats every
  // 256 units of age), or the particle's own fallback frame.
  particle_descriptors::ParticleFrame current_frame() const;
  // The light the current frame casts on the terrain, if any. `cells` is the
  // level's grid; a cell outside it stops the program.
  std::optional<TerrainLight> terrain_light_emission(std::span<const qel_formats::terrain::TerrainCell> cells) const;

  friend constexpr bool operator==(const WorldParticle&, const WorldParticle&) = default;
};

struct SlotLink {
  std::optional<std::uint8_t> prev;
  std::optional<std::uint8_t> next;
  std::uint8_t list = FREE_LIST;
  friend constexpr bool operator==(const SlotLink&, const SlotLink&) = default;
};

struct ListEnds {
  std::optional<std::uint8_t> head;
  std::optional<std::uint8_t> tail;
  friend constexpr bool operator==(const ListEnds&, const ListEnds&) = default;
};

struct ParticlePool {
  std::array<SlotLink, POOL_SIZE> slot_links{};
  std::array<ListEnds, LIST_COUNT> list_ends{};
  // Slots whose release was asked for while the traversal ran.
  std::vector<std::uint64_t> deferred_frees;
  std::array<std::optional<WorldParticle>, POOL_SIZE> particles{};
  std::uint64_t live_count = 0;
  // Set by the traversal for its pass: the bomb classes are then released after it.
  bool defer_frees = false;

  // Every slot empty and on the free list in index order.
  ParticlePool();

  // Unlinks `slot` from its list; its contents and list number stay.
  void remove(SlotIndex slot);
  // Releases `slot` to the free list; an empty slot is left alone. While
  // `defer_frees` is set a bomb particle is only noted in `deferred_frees`.
  void free(SlotIndex slot);
  // Releases `slot` now, whatever its class and `defer_frees`.
  void release(SlotIndex slot);
  // Turns `particle` (the caller's copy of the slot's particle) into
  // `new_class` without moving it and stores it in `slot` at the head of the
  // new class's list; false, changing nothing, when the class cannot be born.
  bool transition_class_in_place(SlotIndex slot, WorldParticle particle, std::uint8_t new_class);
  // Places a new particle of priority list `list` (1 to 6): into the oldest
  // free slot, else over the oldest particle of a lower list, else over the
  // oldest of its own list if that one's age (floored, low 8 bits) is not 0.
  std::optional<SlotIndex> insert(const WorldParticle& particle, std::uint8_t list);
  // The two halves of `insert`: the slot a particle of `list` would take (none
  // when it cannot be born), and placing it there.
  std::optional<SlotIndex> slot_for(std::uint8_t list) const;
  SlotIndex place(SlotIndex slot, const WorldParticle& particle, std::uint8_t list);

  // Links `slot` at the head of `list`.
  void push_head(SlotIndex slot, std::uint8_t list);
  // The live particle in `slot`, if any.
  const WorldParticle* live(SlotIndex slot) const;

  friend bool operator==(const ParticlePool&, const ParticlePool&) = default;
};

// The combat projectile classes, whose release waits until the traversal's pass ends.
constexpr bool releases_after_pass(std::uint8_t particle_class) {
  return particle_class == 4 || particle_class == 54 || particle_class == 77 || particle_class == 78;
}

}  // namespace qel_game::world_fx
