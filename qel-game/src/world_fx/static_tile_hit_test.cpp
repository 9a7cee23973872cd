#include "qel_game/world_fx/static_tile_hit.hpp"

#include <gtest/gtest.h>

#include "qel_game/world_fx/static_terrain_burn.hpp"
#include "testkit/collision_program_writer.hpp"
#include "testkit/terrain_grid.hpp"

namespace qel_game::world_fx::static_tile_hit_test {
namespace {

using qel_formats::anim_frames::AnimFrameRecord;
using static_terrain_burn::cell_key;

// Flat ground at height 0; object 3 (static kind 12) shows models 40 to 43,
// each a sphere of radius `radius` about its origin.
struct TileWorld {
  qel_formats::terrain::TerrainGrid grid = testkit::terrain_grid(testkit::flat_terrain(0, 0));
  std::vector<AnimFrameRecord> objects = std::vector<AnimFrameRecord>(256);
  testkit::ModelPool pool;
  std::vector<PendingCellChange> pending;

  explicit TileWorld(std::uint32_t radius = 100, std::vector<std::uint16_t> models = {40, 41, 42, 43}) {
    objects[3] = {{40, 41, 42, 43}, 12};
    for (std::uint16_t m : models) {
      pool.models[m] =
          testkit::collision_model(testkit::CollisionProgramWriter().sphere(radius, testkit::slot_id(0)).end().bytes(),
                                   {testkit::slots::point(0, 0, 0)});
      pool.models[m].plane_info = std::uint32_t{m} << 16;
    }
  }
  void place(std::uint8_t x, std::uint8_t z, std::uint8_t attribute = 0) {
    grid.cells[std::size_t{x} << 8 | z] = {0, 3, attribute};
  }
  StaticTileHit sweep(const WorldPoint& from, const WorldPoint& to, std::int16_t min_radius = 20) {
    return retail_swept_static_tile_hit(from, to, min_radius, grid, objects, 0, pool, pending);
  }
};

StaticTileHit hit_on(std::uint8_t x, std::uint8_t z, float px, float py, float pz, std::uint16_t model = 40,
                     std::uint8_t attribute = 0) {
  return {true, {px, py, pz}, 12, x, z, model, 3, attribute};
}

TEST(StaticTileHit, TheHalvingSearch) {
  // A step from x 5 to 15 along z 20.5. The spheres sample their squares
  // every 256 raw units from their left edge, so an object is found only in
  // the columns a sphere's samples fall in.
  std::vector<std::uint8_t> row(30);
  for (std::size_t x = 0; x < row.size(); ++x) row[x] = static_cast<std::uint8_t>(x);
  struct Case {
    const char* what;
    std::vector<std::uint8_t> columns;
    std::uint32_t radius;
    StaticTileHit hit;
  };
  const Case cases[] = {
      // The middle sphere finds the object at x cell 10; every nearer half
      // misses, and the first release walks on into them all the same: the
      // hit is the middle one's, reported where the search stopped.
      {"nearer halves miss", {10}, 100, hit_on(10, 20, 1320 / 256.0f, 0.5f, 20.5f)},
      {"nearer halves miss a large object", {10}, 3000, hit_on(10, 20, 1320 / 256.0f, 0.5f, 20.5f)},
      // A row of objects: every half hits, the search closes in on the far
      // end with the last farther sphere's object.
      {"every half hits", row, 100, hit_on(13, 20, 3560 / 256.0f, 0.5f, 20.5f)},
      // The nearer half of the first round hits and its farther half misses:
      // the first release then reports no hit at all.
      {"farther half misses", {7}, 100, {}},
      {"farther half misses later", {9}, 3000, {}},
      {"nothing in the way", {40}, 100, {}},
  };
  for (const Case& c : cases) {
    TileWorld w(c.radius);
    for (std::uint8_t x : c.columns) w.place(x, 20);
    EXPECT_EQ(w.sweep({5.0f, 0.5f, 20.5f}, {15.0f, 0.5f, 20.5f}), c.hit) << c.what;
  }
}

TEST(StaticTileHit, AShortStepMakesOneQueryOfTheMinimumRadius) {
  TileWorld w;
  w.place(10, 20);  // centre (2687, 0, 5247)
  // A step of 200 raw units: one sphere of radius 300 + 4 at its middle,
  // 300 units from the object's centre and within the reach of both.
  const WorldPoint from{(2687 - 400) / 256.0f, 0.0f, 5247 / 256.0f};
  const WorldPoint to{(2687 - 200) / 256.0f, 0.0f, 5247 / 256.0f};
  EXPECT_EQ(w.sweep(from, to, 300), hit_on(10, 20, (2687 - 300) / 256.0f, 0.0f, 5247 / 256.0f));
  EXPECT_FALSE(w.sweep(from, to, 200).hit);
  EXPECT_FALSE(w.sweep(from, to, -5).hit);  // a negative minimum counts as none
}

TEST(StaticTileHit, ObjectsStandOnTheirSquaresCorners) {
  // At the grid's edge the corners come from column and row 0: (0 + 10 + 20 + 30) x 8 = 480.
  TileWorld w;
  w.place(255, 255);
  w.grid.cells[0 << 8 | 255][0] = 10;
  w.grid.cells[255 << 8 | 0][0] = 20;
  w.grid.cells[0][0] = 30;
  const float x = (255 * 256 + 127) / 256.0f;
  EXPECT_TRUE(w.sweep({x, 480 / 256.0f, x}, {x, 480 / 256.0f, x}).hit);
  EXPECT_FALSE(w.sweep({x, 0.0f, x}, {x, 0.0f, x}).hit);
}

TEST(StaticTileHit, PendingChangesDecideTheModel) {
  const std::uint16_t key = cell_key(10, 20);
  struct Case {
    const char* what;
    std::uint8_t stored;
    std::vector<PendingCellChange> pending;
    std::uint8_t attribute;
  };
  const Case cases[] = {
      {"none", 0x00, {}, 0x00},
      {"a burn and a switch",
       0x00,
       {PendingCellChange::burn(key), PendingCellChange::model_switch(key, true, 0, 0)},
       0x18},
      {"the later switch decides",
       0x00,
       {PendingCellChange::model_switch(key, true, 0, 0), PendingCellChange::model_switch(key, false, 0, 0)},
       0x00},
      {"a switch to clean", 0x17, {PendingCellChange::model_switch(key, false, 0, 0)}, 0x07},
      {"another cell's changes",
       0x00,
       {PendingCellChange::burn(cell_key(20, 10)), PendingCellChange::model_switch(cell_key(11, 20), true, 0, 0)},
       0x00},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(effective_attribute(c.stored, key, c.pending), c.attribute) << c.what;
    // Only the shown variant's model is loaded: the hit finds it through the queued changes.
    TileWorld w(100, {static_cast<std::uint16_t>(40 + static_terrain_burn::object_variant(c.attribute))});
    w.place(10, 20, c.stored);
    w.pending = c.pending;
    const StaticTileHit hit = w.sweep({10.5f, 0.0f, 20.5f}, {10.5f, 0.0f, 20.5f});
    EXPECT_TRUE(hit.hit) << c.what;
    EXPECT_EQ(hit.model, 40 + static_terrain_burn::object_variant(c.attribute)) << c.what;
    EXPECT_EQ(hit.attribute, c.attribute) << c.what;
  }
}

TEST(StaticTileHit, PendingChangeBytes) {
  EXPECT_EQ(PendingCellChange::burn(0x1234).bytes, (std::array<std::uint8_t, 8>{1, 0x34, 0x12, 0, 0, 0, 0, 0}));
  const PendingCellChange infect = PendingCellChange::model_switch(0x1234, true, 0x347F, 0x127F);
  EXPECT_EQ(infect.bytes, (std::array<std::uint8_t, 8>{0, 1, 0x34, 0x12, 0x7F, 0x34, 0x7F, 0x12}));
  EXPECT_EQ(infect.cell_key(), 0x1234);
  EXPECT_EQ(PendingCellChange::burn(0x1234).cell_key(), 0x1234);
}

TEST(StaticTileHit, QueueingAModelSwitch) {
  TileWorld w;
  const std::uint16_t key = cell_key(10, 20);
  w.place(10, 20);
  const PendingCellChange infect = PendingCellChange::model_switch(key, true, 10 * 256 + 127, 20 * 256 + 127);
  const PendingCellChange cleanse = PendingCellChange::model_switch(key, false, 10 * 256 + 127, 20 * 256 + 127);
  std::vector<PendingCellChange> pending;
  queue_static_model_switch_infection(key, 6, w.grid.cells, pending);  // already clean
  EXPECT_TRUE(pending.empty());
  queue_static_model_switch_infection(key, 5, w.grid.cells, pending);
  queue_static_model_switch_infection(key, 5, w.grid.cells, pending);  // already queued
  EXPECT_EQ(pending, std::vector<PendingCellChange>{infect});
  queue_static_model_switch_infection(key, 0, w.grid.cells, pending);  // any target but 5 cleans
  EXPECT_EQ(pending, (std::vector<PendingCellChange>{infect, cleanse}));
  pending = {PendingCellChange::burn(key)};  // a burn leaves the infected bit alone
  queue_static_model_switch_infection(key, 5, w.grid.cells, pending);
  EXPECT_EQ(pending, (std::vector<PendingCellChange>{PendingCellChange::burn(key), infect}));
}

TEST(StaticTileHit, DamageSnapshot) {
  TileWorld w;
  const std::uint16_t key = cell_key(10, 20);
  w.place(10, 20, 0x40);
  w.grid.cells[10 << 8 | 20][0] = 0xF6;
  const std::vector<PendingCellChange> burn{PendingCellChange::burn(key)};
  EXPECT_EQ(resolve_particle_static_damage_snapshot(&w.grid.cells, &w.objects, w.pool, key, burn),
            (StaticDamageSnapshot{.present = true,
                                  .static_kind = 12,
                                  .collision_radius = 1000,
                                  .height_offset = 41,
                                  .attribute = 0x48,
                                  .height = 0xF6,
                                  .cell_key = key,
                                  .model = 41,
                                  .object_index = 3}));
  EXPECT_FALSE(resolve_particle_static_damage_snapshot(nullptr, &w.objects, w.pool, key, burn).present);
  EXPECT_FALSE(resolve_particle_static_damage_snapshot(&w.grid.cells, nullptr, w.pool, key, burn).present);
  EXPECT_FALSE(
      resolve_particle_static_damage_snapshot(&w.grid.cells, &w.objects, w.pool, cell_key(11, 20), burn).present);
  w.pool.models.erase(41);
  EXPECT_FALSE(resolve_particle_static_damage_snapshot(&w.grid.cells, &w.objects, w.pool, key, burn).present);
  w.objects.resize(3);
  EXPECT_FALSE(resolve_particle_static_damage_snapshot(&w.grid.cells, &w.objects, w.pool, key, {}).present);
}

}  // namespace
}  // namespace qel_game::world_fx::static_tile_hit_test
