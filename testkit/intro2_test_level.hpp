#pragma once

// A made-up opening world for the tests and the benchmark of its
// construction: 62 spawn records, written with the test kit's level writer and
// read back by the level reader, with each natively built family at the
// places the construction checks, on land with a sea bay.

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "testkit/authored_test_world.hpp"
#include "testkit/meteor_type.hpp"
#include "qel_game/families/intro2_gun_turret/profile.hpp"
#include "qel_game/families/intro2_meteors/meteors.hpp"
#include "qel_game/families/intro2_type94/native.hpp"
#include "qel_game/population/intro2_construction.hpp"

namespace qel_game::entity::intro2_test {

using Spawn = testkit::LevelDescWriter::Spawn;

// Types whose models and components the construction checks.
inline std::vector<EntityTypeRuntimeMetadata> intro2_types() {
  auto with_model = [](std::uint16_t n, std::uint16_t model) {
    testkit::CollisionSpec e = test_world::authored_type(n);
    e.u16_at(12, model).u16_at(14, model).u16_at(16, model).u16_at(18, model);
    return e;
  };
  testkit::CollisionSpec worker = with_model(8, INTRO2_WORKER_MODEL);
  worker.component('A', testkit::propulsion_component(300, 25, 4000));
  // People: the opening world's health, a drive to build, and a drawn choice
  // (Run Away when a baddie is near, else Wander), so the generic
  // construction chooses none before their family does.
  testkit::CollisionSpec person = with_model(9, INTRO2_PERSON_MODEL);
  person.u32_at(20, INTRO2_PERSON_HEALTH);
  person.component('A', testkit::propulsion_component(250, 0, 1500));
  person.trailer = {{7, 10, entity_behavior::behavior_class::RUN_AWAY},
                    {1, 1, entity_behavior::behavior_class::WANDER_NEAR_LOCATION}};
  // Type 30: a drive to build.
  testkit::CollisionSpec type30 = with_model(30, INTRO2_TYPE30_MODEL);
  type30.component('A', testkit::propulsion_component(400, 0, 2000));
  return test_world::authored_types(
      123, {{8, worker},
            {9, person},
            {16, with_model(16, INTRO2_TYPE16_MODEL)},
            {30, type30},
            {intro2_meteors::METEOR_TYPE, testkit::meteor_type()}});
}

// A plain record of type 7 (a type no step takes) at a land cell of its own.
inline Spawn plain(std::uint64_t index) {
  const auto cell = static_cast<std::uint16_t>((0x60 + index) << 8);
  return test_world::spawn(7, index, cell, 0, 0x4000);
}

// The 62 records, each on land unless a test moves it.
inline std::vector<Spawn> intro2_spawns() {
  std::vector<Spawn> s;
  for (std::uint64_t i = 0; i < INTRO2_SPAWN_COUNT; ++i) s.push_back(plain(i));
  auto put = [&](std::uint64_t index, std::uint32_t type, std::uint16_t x, std::uint16_t z) {
    s[index] = test_world::spawn(type, index, x, 0, z);
  };
  for (const Intro2PersonPlace& p : INTRO2_PEOPLE) {
    put(p.spawn_index, 9, static_cast<std::uint16_t>(p.x_cell * 256), static_cast<std::uint16_t>(p.z_cell * 256));
  }
  for (const Intro2RawPlace& p : INTRO2_WORKERS) put(p.spawn_index, 8, p.x, p.z);
  for (const Intro2RawPlace& p : INTRO2_TYPE16) put(p.spawn_index, 16, p.x, p.z);
  put(0, 13, 0x3000, 0x3000);
  put(1, 57, 0x3100, 0x3000);
  put(4, 52, 0x3200, 0x3000);
  put(6, 30, 0x3300, 0x3000);
  put(7, 40, 0x3400, 0x3000);
  put(8, 58, 0x3500, 0x3000);
  s[10] = test_world::spawn(26, 10, 0xBE00, 0, 0x0F00).pose(0x8000, 0, 0);
  put(14, 17, 0x3600, 0x3000);
  put(20, 53, 0x9200, 0x8F00);  // where the scene places its type-53 actor
  put(21, 122, 0x3800, 0x3000);
  put(22, 47, 0x3900, 0x3000);
  put(23, 47, 0x3A00, 0x3000);
  s[25] = test_world::spawn(26, 25, 0xC200, 0, 0x0E00).pose(0x4000, 0, 0).initializer_word(1);
  put(32, 35, 0x3B00, 0x3000);  // a type without steering
  // The meteors stand where the scene throws them from.
  for (std::uint64_t i : {31, 33, 34, 35}) {
    const auto at = *intro2_meteors::meteor_table_position(i);
    s[i] = test_world::spawn(34, i, at[0], static_cast<std::int16_t>(at[1]), at[2]);
  }
  put(36, 66, 0x3C00, 0x3000);
  put(51, 66, 0x3D00, 0x3000);
  put(43, 94, intro2_type94::OPENING_RAW_X, intro2_type94::OPENING_RAW_Z);  // where the scene places its type-94 actor
  // The two flyers where the scene places them.
  put(44, 15, 0xBD00, 0x7E00);
  put(46, 87, 0xB900, 0x1300);
  // The four turrets at their tags' places.
  for (const auto& t : intro2_gun_turret::SCENE_TURRETS)
    put(t.tag, intro2_gun_turret::gun_turret_profile(t.profile).type, t.x, t.z);
  put(55, 10, 0x5000, 0x5000);
  put(56, 10, 0x5100, 0x5000);
  return s;
}

inline qel_formats::levels::LevelDescriptor level_of(const std::vector<Spawn>& spawns,
                                                     std::string_view name = INTRO2_LEVEL_NAME) {
  testkit::LevelDescWriter w{std::string(name)};
  for (const Spawn& s : spawns) w.spawn(s);
  return *qel_formats::levels::parse_level_descriptor(w.section().payload);
}

inline qel_formats::levels::LevelDescriptor intro2_level() { return level_of(intro2_spawns()); }

}  // namespace qel_game::entity::intro2_test
