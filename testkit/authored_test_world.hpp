#pragma once

// Small campaign worlds written with the test kit, for the tests and
// benchmarks of the authored construction paths: entity types read back from
// written section-12 records, land with a sea bay, and levels read back from
// written spawn records.

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "qel_formats/collision.hpp"
#include "qel_formats/levels.hpp"
#include "qel_formats/terrain.hpp"
#include "qel_game/actors/entity_collision_state.hpp"
#include "testkit/byte_writer.hpp"
#include "testkit/collision_writer.hpp"
#include "testkit/levels_writer.hpp"
#include "testkit/terrain_grid.hpp"

namespace qel_game::entity::test_world {

using entity_collision_state::EntityTypeRuntimeMetadata;

inline constexpr std::uint32_t STATIONARY = 68;  // a behaviour class that settles the whole state word

// The steering component of a type whose family takes a steering slot.
inline std::vector<std::uint8_t> steering_component() {
  return testkit::ByteWriter().i32(8).u8(1).u8(0).i16(300).i16(150).u8(0).u8(0).bytes();
}

// Type `n` as these worlds write it: model 10 + n in all four slots, 100
// health, one certain stationary behaviour, and a steering slot unless its
// family refuses one (types 35, 43 and 83).
inline testkit::CollisionSpec authored_type(std::uint16_t n) {
  testkit::CollisionSpec e;
  const auto model = static_cast<std::uint16_t>(10 + n);
  e.u16_at(12, model).u16_at(14, model).u16_at(16, model).u16_at(18, model);
  e.u32_at(20, 100);
  e.trailer = {{1, 1, STATIONARY}};
  if (n != 35 && n != 43 && n != 83) e.component('D', steering_component());
  return e;
}

// Types 0 to `count` - 1, each `authored_type` unless given.
inline std::vector<EntityTypeRuntimeMetadata> authored_types(
    std::size_t count, const std::map<std::uint16_t, testkit::CollisionSpec>& given = {}) {
  testkit::CollisionWriter w;
  for (std::uint16_t n = 0; n < count; ++n) {
    const auto found = given.find(n);
    w.entry(found != given.end() ? found->second : authored_type(n));
  }
  const auto parsed = qel_formats::collision::parse_collision(w.section().payload);
  std::vector<EntityTypeRuntimeMetadata> out;
  for (const auto& entry : parsed->entries) out.push_back(EntityTypeRuntimeMetadata::from_section12(entry));
  return out;
}

// Land at height step 4 (128 raw units) with the sea at 0, and a bay below
// the sea (step -4) over cells x 0x10 to 0x1F.
inline constexpr std::uint16_t BAY_X = 0x1080;
inline qel_formats::terrain::TerrainGrid land_with_bay() {
  testkit::TerrainSpec blueprint = testkit::flat_terrain(4, 0);
  for (std::size_t x = 0x10; x < 0x20; ++x) {
    for (std::size_t z = 0; z < 256; ++z) blueprint.cell(x, z)[0] = static_cast<std::uint8_t>(-4);
  }
  return testkit::terrain_grid(blueprint);
}

// A spawn record of `type` with `index` at raw (x, y, z).
inline testkit::LevelDescWriter::Spawn spawn(std::uint32_t type, std::uint64_t index, std::uint16_t x, std::int16_t y,
                                             std::uint16_t z) {
  testkit::LevelDescWriter::Spawn s;
  return s.entity_type(type).spawn_index(index).position(x, y, z);
}

// The records written as a level descriptor and read back; throws when the
// descriptor refuses them (more than 1,000 records, say).
inline qel_formats::levels::LevelDescriptor level_of(const std::vector<testkit::LevelDescWriter::Spawn>& spawns) {
  testkit::LevelDescWriter w("Authored");
  for (const auto& s : spawns) w.spawn(s);
  auto read = qel_formats::levels::parse_level_descriptor(w.section().payload);
  // A level holds at most 1,000 records; more is the caller's mistake, said plainly.
  if (!read) throw std::invalid_argument("the test level does not read back: " + read.error().to_string());
  return *std::move(read);
}

}  // namespace qel_game::entity::test_world
