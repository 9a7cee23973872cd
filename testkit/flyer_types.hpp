#pragma once

// The collision entries of the flyer types 14, 15, 39, 41, 87 and 108 with
// every value of the first release's records that the flyer checks compare,
// and where an entry keeps them.

#include <cstddef>
#include <cstdint>

#include <stdexcept>
#include <vector>

#include "qel_game/families/intro2_flyers/aim_profile.hpp"
#include "qel_game/families/intro2_flyers/types.hpp"
#include "testkit/byte_writer.hpp"
#include "testkit/collision_writer.hpp"

namespace testkit {

namespace flyer_type_offsets {
inline constexpr std::size_t MODEL_SLOTS = 12;
inline constexpr std::size_t DAMAGE_RATIOS = 52;  // after the seven thresholds at 24
inline constexpr std::size_t DEATH_SOUND = 146;
inline constexpr std::size_t VOICE = 156;
inline constexpr std::size_t STATE_POLICY = 192;
inline constexpr std::size_t CHASE_RANGE = 200;
inline constexpr std::size_t HEADER_BYTES = 204;
}  // namespace flyer_type_offsets

// An emitter record as its component holds it.
inline std::vector<std::uint8_t> flyer_emitter_component(
    const qel_game::entity_collision_state::ProjectileEmitterDescriptor& descriptor) {
  ByteWriter emitter;
  for (const std::uint32_t word : descriptor.words) emitter.u32(word);
  return emitter.bytes();
}

// What a flyer type's record holds for its flight beside its body: its chase
// range and choice header, its emitter (the types that shoot), its flight
// table and its alternate model (type 39's). Header-only, as below.
inline void add_flyer_flight_records(CollisionSpec& e, const qel_game::intro2_flyers::FlyerTypeRow& row) {
  namespace flyers = qel_game::intro2_flyers;
  namespace at = flyer_type_offsets;
  e.u32_at(at::CHASE_RANGE, row.chase_range_raw).u32_at(at::HEADER_BYTES, row.header_word());
  if (const flyers::FlyerEmitterProfile* profile = flyers::flyer_emitter_profile(row.type)) {
    e.component('E', flyer_emitter_component(profile->exact_descriptor()));
  }
  const auto table = flyers::flyer_sub_g_descriptor(row.sub_g_table);
  e.component('G', std::vector<std::uint8_t>(table.bytes.begin(), table.bytes.end()));
  if (row.alternate_model) {
    e.component('K', sub_k_component(static_cast<std::uint8_t>(*row.alternate_model),
                                     static_cast<std::uint8_t>(*row.alternate_model >> 8)));
  }
}

// Header-only: it reads the flyer tables of the game, which the tools that
// link the test kit alone do not carry.
inline CollisionSpec flyer_collision_type(std::uint32_t type) {
  namespace flyers = qel_game::intro2_flyers;
  namespace at = flyer_type_offsets;
  const flyers::FlyerTypeRow* row = flyers::flyer_type_row(type);
  if (row == nullptr) throw std::invalid_argument("not a flyer type");
  CollisionSpec e;
  for (std::size_t i = 0; i < 4; ++i) e.u16_at(at::MODEL_SLOTS + 2 * i, row->descriptor_words[i]);
  e.u16_at(4, 60);          // mass
  // Class bits: a flying creature is a class-8 body like the ground's
  // creatures (its static contacts ask for it); the craft keeps none.
  if (!row->is_craft()) e.u32_at(8, 8);
  e.u32_at(20, 400);        // health
  // Types 14 and 41 take a hit's amounts whole (no threshold, every channel
  // at 256/256), and type 41 cries out as it dies (the header word after its
  // accepted-hit sound).
  if (type == 14 || type == 41) {
    for (std::size_t channel = 0; channel < 7; ++channel) e.u32_at(at::DAMAGE_RATIOS + 4 * channel, 256);
  }
  if (type == 41) e.u16_at(at::DEATH_SOUND, 94);
  // The quiet flyers die with the quiet deaths' sound.
  if (type == 15 || type == 87 || type == 108) e.u16_at(at::DEATH_SOUND, 62);
  if (const auto voice = flyers::flyer_constructor_sound(type)) e.u16_at(at::VOICE, *voice);
  e.u32_at(at::STATE_POLICY, 8);  // its environment flags: gravity and wind
  if (row->rate_pair) e.component('B', ByteWriter().i32(row->rate_pair->first).i32(row->rate_pair->second).bytes());
  const std::int16_t forward = row->is_craft() ? 0 : 512;
  const std::int16_t lateral = row->is_craft() ? 0 : 256;
  e.component('D', ByteWriter().i32(row->steering_divisor).u8(1).u8(0).i16(forward).i16(lateral).u8(0).u8(0).bytes());
  if (row->is_craft()) {
    // The craft's propulsion (the player's only), lift, attachments and its last component.
    if (row->components[0]) e.component('A', propulsion_component(1400, -300, 3000));
    e.component('C', std::vector<std::uint8_t>(16, 0));
    e.component('J', {0, 0});
    e.component('O', std::vector<std::uint8_t>(4, 0));
  }
  add_flyer_flight_records(e, *row);
  // Each type flies its first allowed class, and the next one now and then.
  const auto classes = row->classes();
  e.trailer.push_back({1, 3, classes[0]});
  for (std::size_t i = 1; i < classes.size(); ++i) {
    if (classes[i] != 10) e.trailer.push_back({1, 1, classes[i]});
  }
  return e;
}

}  // namespace testkit
