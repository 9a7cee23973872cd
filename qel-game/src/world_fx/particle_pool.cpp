/*
 * Stores particles in a fixed set of slots and works out the frame and terrain light each one
 * shows. Slots are chained into a free list and priority lists by links kept apart from the
 * particles; new entries go in at the head, so the tail is the oldest. A birth picks a slot,
 * unlinks it, writes the particle and links it again, and a release does the reverse. Links, list
 * ends and the live count have to change together.
 */
#include "qel_game/world_fx/particle_pool.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "qel_core/fatal.hpp"
#include "qel_formats/fixed_math.hpp"
#include "qel_game/world_fx/raw_units.hpp"

namespace qel_game::world_fx {

namespace {

namespace fm = qel_formats::fixed_math;
using particle_descriptors::ParticleFrame;

void check_slot(SlotIndex slot) {
  if (slot >= POOL_SIZE) qel_core::fatal_stop(fmt::format("particle slot index {} outside 0..199", slot));
}

std::size_t check_list(std::uint8_t list) {
  if (list >= LIST_COUNT) qel_core::fatal_stop(fmt::format("particle list {} outside 0..6", list));
  return list;
}

// The whole ages of a particle as the first release counted them: floored,
// taken as an unsigned 32-bit integer.
std::uint32_t whole_age(float age) { return fm::saturating_cast<std::uint32_t>(std::floor(age)); }

}  // namespace

// A class without animation frames shows the particle's own sprite, with frame_size serving as the
// light value. Otherwise the low byte of the age picks the frame: age 300 wraps to 44, which at
// rate 32 is step 22, and with 11 frames that is frame 0 again.
ParticleFrame WorldParticle::current_frame() const {
  const auto frames = particle_descriptors::class_frames(particle_class);
  if (frames.empty()) {
    return {sprite, static_cast<std::int16_t>(frame_size), frame_scale};
  }
  const std::uint32_t a = whole_age(std::max(age, 0.0f)) & 0xFF;
  return frames[((a * frame_rate) >> 6) % frames.size()];
}

std::optional<TerrainLight> WorldParticle::terrain_light_emission(
    std::span<const qel_formats::terrain::TerrainCell> cells) const {
  if (particle_descriptors::class_frames(particle_class).empty()) return std::nullopt;
  const std::int32_t light = current_frame().light;
  if (light == 0) return std::nullopt;
  const std::int32_t x_raw = fm::raw_from_world(position[0]);
  const std::int32_t z_raw = fm::raw_from_world(position[2]);
  const std::size_t cell = raw_cell_index(x_raw, z_raw);
  if (cell >= cells.size()) qel_core::fatal_stop(fmt::format("terrain cell index {} outside the grid", cell));
  std::int32_t strength = 0;
  // Up to 256 raw units above the ground the strength equals the frame's light; higher up it falls
  // off, so light 900 at height 512 gives 450.
  if (light > 0) {
    const std::int32_t y_raw = fm::wrap_cast<std::int16_t>(fm::raw_from_world(position[1]));
    // The cell's first byte is a signed height in steps of 32 raw units.
    const std::int32_t ground = std::int32_t{static_cast<std::int8_t>(cells[cell][0])} * 32;
    const std::int32_t height = y_raw - ground;
    strength = light * 256 / (height < 257 ? 256 : height);
  } else {
    strength = -(light * 256);
    // At age 228 half the strength is left (28/56), at 255 only 1/56.
    const std::uint32_t a = whole_age(std::max(age, 0.0f)) & 0xFF;
    // The last ages before the animation repeats fade the light out.
    if (a >= 201) strength = strength * static_cast<std::int32_t>(256 - a) / 56;
  }
  return TerrainLight{strength, fm::wrap_cast<std::uint16_t>(x_raw), fm::wrap_cast<std::uint16_t>(z_raw)};
}

// All slots start on the free list in index order, so the first births take the highest slots.
ParticlePool::ParticlePool() {
  for (std::size_t i = 0; i < POOL_SIZE; ++i) {
    SlotLink& link = slot_links[i];
    if (i > 0) link.prev = static_cast<std::uint8_t>(i - 1);
    if (i + 1 < POOL_SIZE) link.next = static_cast<std::uint8_t>(i + 1);
  }
  list_ends[FREE_LIST] = {0, static_cast<std::uint8_t>(POOL_SIZE - 1)};
}

// Finds the list through link.list, so it has to run before push_head overwrites that field. The
// particle and the live count stay as they are. The head and tail tests keep a slot that is
// already unlinked from disturbing the list ends.
void ParticlePool::remove(SlotIndex slot) {
  check_slot(slot);
  SlotLink& link = slot_links[slot];
  ListEnds& ends = list_ends[check_list(link.list)];
  if (link.prev) {
    slot_links[*link.prev].next = link.next;
  } else if (ends.head == slot) {
    ends.head = link.next;
  }
  if (link.next) {
    slot_links[*link.next].prev = link.prev;
  } else if (ends.tail == slot) {
    ends.tail = link.prev;
  }
  link.prev.reset();
  link.next.reset();
}

// Expects an unlinked slot: it overwrites both links, and old neighbours would go on pointing
// here.
void ParticlePool::push_head(SlotIndex slot, std::uint8_t list) {
  check_slot(slot);
  ListEnds& ends = list_ends[check_list(list)];
  const auto index = static_cast<std::uint8_t>(slot);
  SlotLink& link = slot_links[slot];
  link.list = list;
  link.prev.reset();
  link.next = ends.head;
  if (ends.head) {
    slot_links[*ends.head].prev = index;
  } else {
    ends.tail = index;
  }
  ends.head = index;
}

// While defer_frees is set, classes chosen by releases_after_pass are only queued, once per slot,
// and stay live until they are released. Freeing an empty slot does nothing.
void ParticlePool::free(SlotIndex slot) {
  check_slot(slot);
  const auto& particle = particles[slot];
  if (!particle) return;
  if (defer_frees && releases_after_pass(particle->particle_class)) {
    if (std::ranges::find(deferred_frees, slot) == deferred_frees.end()) deferred_frees.push_back(slot);
    return;
  }
  release(slot);
}

// The empty-slot test keeps a second release from lowering the count twice.
void ParticlePool::release(SlotIndex slot) {
  check_slot(slot);
  if (!particles[slot]) return;
  remove(slot);
  particles[slot].reset();
  --live_count;
  push_head(slot, FREE_LIST);
}

// Turns the given particle into new_class in this slot: position and owner carry over, while
// velocity and age restart.
bool ParticlePool::transition_class_in_place(SlotIndex slot, WorldParticle particle, std::uint8_t new_class) {
  check_slot(slot);
  const particle_descriptors::ParticleClass* row = particle_descriptors::find_class(new_class);
  const auto first = particle_descriptors::particle_frame(new_class);
  // Refusing before the slot is unlinked leaves the pool unchanged on failure.
  if (row == nullptr || row->list < 1 || row->list >= LIST_COUNT || !first) return false;
  remove(slot);
  particle.particle_class = new_class;
  particle.sprite = first->sprite;
  particle.velocity = {};
  particle.age = 0.0f;
  particle.life = row->life;
  particle.radius_raw = static_cast<std::uint16_t>(row->radius);
  particle.frame_size = static_cast<std::uint16_t>(first->light);
  particle.frame_scale = first->scale;
  particle.frame_rate = row->rate;
  particle.class_word = row->word_a;
  particle.class_byte = row->byte_c;
  // A slot that was free becomes live here, so it must be counted.
  if (!particles[slot]) ++live_count;
  particles[slot] = particle;
  push_head(slot, row->list);
  return true;
}

// Looks for a slot in the lower-numbered lists first, then in the class's own. For list 3 that
// means the tails of lists 0, 1 and 2, whatever the age of the particle there; higher-numbered
// lists are never touched.
std::optional<SlotIndex> ParticlePool::slot_for(std::uint8_t list) const {
  check_list(list);
  for (std::uint8_t i = 0; i < list; ++i) {
    if (const auto tail = list_ends[i].tail) return *tail;
  }
  // The class's own oldest particle gives way only when its whole age has
  // a non-zero low byte: never in its first tick, nor at 256, 512, ...
  const auto tail = list_ends[list].tail;
  if (!tail) return std::nullopt;
  const auto& oldest = particles[*tail];
  if (!oldest || (whole_age(oldest->age) & 0xFF) == 0) return std::nullopt;
  return *tail;
}

// Overwrites whatever the slot holds. Replacing a live particle leaves the count alone, since one
// leaves as one enters.
SlotIndex ParticlePool::place(SlotIndex slot, const WorldParticle& particle, std::uint8_t list) {
  check_slot(slot);
  check_list(list);
  remove(slot);
  if (!particles[slot]) ++live_count;
  particles[slot] = particle;
  push_head(slot, list);
  return slot;
}

// An empty result means that no slot could be given up and the particle was not stored.
std::optional<SlotIndex> ParticlePool::insert(const WorldParticle& particle, std::uint8_t list) {
  const auto slot = slot_for(list);
  if (!slot) return std::nullopt;
  return place(*slot, particle, list);
}

// The pointer leads into the pool itself, so it shows another particle once the slot is reused.
const WorldParticle* ParticlePool::live(SlotIndex slot) const {
  check_slot(slot);
  return particles[slot] ? &*particles[slot] : nullptr;
}

}  // namespace qel_game::world_fx
