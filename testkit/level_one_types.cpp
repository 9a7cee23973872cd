#include "testkit/level_one_types.hpp"

#include <array>
#include <cstdint>

#include "testkit/byte_writer.hpp"

namespace testkit {

namespace {

namespace level_one_at = level_one_offsets;

void level_one_head(CollisionSpec& e, std::array<std::uint16_t, 4> models, std::uint16_t mass, std::uint32_t capability,
                    std::uint32_t health) {
  for (std::size_t i = 0; i < models.size(); ++i) e.u16_at(level_one_at::MODEL_SLOTS + 2 * i, models[i]);
  e.u16_at(level_one_at::MASS, mass).u32_at(level_one_at::CAPABILITY, capability).u32_at(level_one_at::HEALTH, health);
}

void level_one_table(CollisionSpec& e, std::uint32_t radius, std::uint32_t second, std::uint32_t policy,
                     std::uint32_t fourth, std::uint32_t terminal) {
  e.u32_at(level_one_at::JOB_SEARCH_RADIUS, radius)
      .u32_at(level_one_at::SECOND_TABLE_WORD, second)
      .u32_at(level_one_at::STATE_POLICY, policy);
  e.u32_at(level_one_at::FOURTH_TABLE_WORD, fourth).u32_at(level_one_at::TERMINAL_PROGRAM, terminal);
}

void level_one_damage_profile(CollisionSpec& e, const std::array<std::uint32_t, 14>& words) {
  for (std::size_t i = 0; i < words.size(); ++i) e.u32_at(level_one_at::DAMAGE_PROFILE + 4 * i, words[i]);
}

}  // namespace

CollisionSpec level_one_person_type() {
  CollisionSpec e;
  level_one_head(e, {558, 558, 558, 558}, 10, 0x1804, 1500);
  // Hurt in full on the craft's channels (the level-one check leaves a
  // person's damage profile free).
  level_one_damage_profile(e, {0, 0, 0, 0, 0, 0, 0, 0, 256, 256, 256, 256, 256, 0});
  // The death sound 35, played (flag word 95); no voice.
  e.u16_at(level_one_at::DEATH_SOUND_FLAGS, 95).u16_at(level_one_at::DEATH_SOUND, 35);
  e.component('A', propulsion_component(1500, -3000, 250));
  e.component('B', ByteWriter().i32(10000).i32(1000).bytes());
  e.component('D', ByteWriter().i32(20).u8(0).u8(0).i16(128).i16(64).u8(0x17).u8(0).bytes());
  e.component('I', ByteWriter().u16(72).u16(0).u16(72).u8(1).u8(4).bytes());
  // Run Away, Attract Attention, Go To Job and Wander Near Location; the
  // terminal program is Exploding Person.
  level_one_table(e, 3840, 132, 47, 1, 14);
  e.trailer = {{7, 10, 10}, {6, 3, 45}, {12, 200, 54}, {1, 1, 6}};
  return e;
}

CollisionSpec level_one_worker_type() {
  CollisionSpec e;
  level_one_head(e, {559, 559, 559, 559}, 10, 5124, 1500);
  level_one_damage_profile(e, {0, 0, 0, 0, 0, 0, 0, 0, 256, 256, 256, 256, 256, 0});
  e.u16_at(level_one_at::DEATH_SOUND_FLAGS, 95).u16_at(level_one_at::DEATH_SOUND, 35);
  e.component('A', propulsion_component(1500, -3000, 250));
  e.component('B', ByteWriter().i32(10000).i32(1000).bytes());
  e.component('D', ByteWriter().i32(20).u8(0).u8(0).i16(128).i16(64).u8(0x17).u8(0).bytes());
  e.component('I', ByteWriter().u16(0).u16(0).u16(0).u8(1).u8(4).bytes());
  // Go To Job while a job with room is near, else Wander Near Location; the
  // terminal program is Exploding Person.
  level_one_table(e, 3840, 132, 47, 1, 14);
  e.trailer = {{13, 100, 54}, {1, 1, 6}};
  return e;
}

CollisionSpec canonical_worker_type() {
  CollisionSpec e = level_one_worker_type();
  e.u16_at(level_one_at::INTERVAL_FLAG, 1).u32_at(level_one_at::INTERVAL_WORD, 5000);
  return e;
}

CollisionSpec level_one_power_up_type() {
  CollisionSpec e;
  level_one_head(e, {82, 82, 82, 82}, 1, 64, 900000);
  level_one_damage_profile(e, {0, 10000, 10000, 10000, 4000, 4000, 0, 0, 256, 256, 256, 256, 0, 0});
  e.u16_at(level_one_at::VOICE, 44).u16_at(level_one_at::FOURTH_SOUND_WORD, 1);
  e.component('K', sub_k_component(1, 2));
  // Power Up; the terminal program is Explode With Ring.
  level_one_table(e, 0, 0, 0x23205, 1, 49);
  e.trailer = {{1, 1, 23}};
  return e;
}

CollisionSpec level_one_working_factory_type() {
  CollisionSpec e;
  level_one_head(e, {210, 225, 210, 225}, 1000, 132, 99999);
  level_one_damage_profile(e, {0, 2000, 200, 0, 200, 0, 0, 0, 256, 256, 512, 128, 0, 0});
  e.u16_at(level_one_at::DEATH_SOUND_FLAGS, 7).u16_at(level_one_at::DEATH_SOUND, 62);
  e.component('M', ByteWriter().u16(8).u8(4).u8(3).u8(0).u8(2).u8(1).u8(0).zeros(10).bytes());
  // Working Factory.
  level_one_table(e, 0, 0, 0x25027, 1, 0);
  e.trailer = {{1, 1, 39}};
  return e;
}

CollisionSpec level_one_main_base_type() {
  CollisionSpec e;
  // Kind 0x20, the base: what the people's and creatures' base searches and
  // a person's job search look for. It is no factory (0x84), so the gunners'
  // and the people's searches for bodies of those kinds pass it over.
  level_one_head(e, {286, 225, 286, 225}, 1000, 0x20, 99999);
  level_one_damage_profile(e, {0, 2000, 200, 0, 200, 0, 0, 0, 256, 256, 512, 128, 0, 0});
  e.component('M', ByteWriter().u16(8).u8(4).u8(3).u8(0).u8(2).u8(1).u8(0).zeros(10).bytes());
  // Main Base.
  level_one_table(e, 0, 0, 0x25027, 1, 0);
  e.trailer = {{1, 1, 41}};
  return e;
}

}  // namespace testkit
