/*
 * Digs craters in a test level and compares the dug heights, the attribute bytes, the objects and
 * actors in the pit, the radar and the refusals with literal numbers. The crater cases build a new
 * CraterWorld, alter its cells, objects or entities, call dig and read the outcome and the world
 * back. Many use PIT, whose raw centre (12928, 15488) is world (50.5, 60.5) and whose radius is 8
 * cells. Setup has to precede dig, as the recorded sends and starts come from the digging itself.
 * The last case digs nothing and measures the ground-aligned basis on one sloped cell.
 */
#include "qel_game/world_fx/terrain_crater.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "qel_game/world_fx/static_terrain_burn.hpp"
#include "testkit/cache_models.hpp"
#include "testkit/terrain_effects_world.hpp"

namespace qel_game::terrain_crater::terrain_crater_test {
namespace {

using static_terrain_burn::cell_key;
using testkit::TerrainEffectsWorld;

// A crater of radius 2048 and depth 20 at the centre of cell (50, 60), over
// ground at height step 10 with a radar.
constexpr CraterRequest PIT{.radius_raw = 2048, .depth = 20, .x_raw = 50 * 256 + 128, .z_raw = 60 * 256 + 128};

// Installs a radar because a dig without one ends in an error, and turns on network sends so that
// the bursts of burned objects can be read back from fx.network_sends.
struct CraterWorld : TerrainEffectsWorld {
  CraterWorld() {
    install_radar(3, 4);
    fx.set_network_sends(true);
  }
  std::expected<CraterOutcome, std::string> dig(const CraterRequest& request = PIT) {
    return apply_world_terrain_crater(entities, cache, fx, scheduler, request);
  }
  // Byte 0 of a cell is its height, read as signed. The casts to 8 bits wrap the coordinates, so x
  // = -1 reads column 255.
  std::int8_t height(int x, int z) {
    return static_cast<std::int8_t>(cell(static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(z))[0]);
  }
  // FNV-1a over the grid's bytes.
  std::uint64_t grid_hash() {
    // Takes in the object and attribute bytes as well as the heights, so a refused dig that
    // touched any of them shows.
    std::uint64_t h = 0xcbf29ce484222325;
    for (const auto& c : terrain().cells)
      for (std::uint8_t b : c) h = (h ^ b) * 0x100000001b3;
    return h;
  }
};

// A grounded actor standing at world (x, z): grounded and standing, its
// flag bits known, following the ground.
entity::Entity grounded_actor(std::uint32_t id, float x, float z) {
  // The height 5.0 is not that of the ground, which at step 10 is 320 raw units or 1.25, so an
  // actor that was set down can be told from one left alone. The mask marks 0x1000 as known
  // although the value leaves it clear: a known, clear bit means the actor is not tracked.
  entity::Entity e;
  e.id = id;
  e.position = {x, 5.0f, z};
  e.state_flags = {0x8008000, 0x8009000};
  e.ground_contact_word = 0x20;
  return e;
}

// Depth 20 digs 25 at the centre, so 10 becomes -15. The change is 0 at distance 6, +5 at 7, and 0
// again at 8, the radius itself. Diagonals go by true distance: (5, 5) is 7.07 cells out and still
// raised, (6, 6) is 8.49 out and untouched.
TEST(TerrainCrater, DigsTheProfile) {
  CraterWorld w;
  const auto outcome = w.dig();
  ASSERT_TRUE(outcome) << outcome.error();
  // Down 25 at the centre, back to the lip of 5 at 2R/3, the rim raised beyond it.
  struct Case {
    int dx, dz, height;
  };
  const Case cases[] = {{0, 0, -15}, {1, 0, -14}, {2, 0, -12}, {3, 0, -8},  {4, 0, -3}, {5, 0, 3},  {6, 0, 10},
                        {7, 0, 15},  {8, 0, 10},  {-7, 0, 15}, {0, -7, 15}, {0, 3, -8}, {5, 5, 14}, {6, 6, 10}};
  for (auto [dx, dz, height] : cases) EXPECT_EQ(w.height(50 + dx, 60 + dz), height) << dx << "," << dz;
  // A grid point belongs to the pit when it is strictly nearer than the radius: 197 points lie
  // within 8 cells, and the 4 exactly on the circle drop out.
  EXPECT_EQ(outcome->cells_touched, 193u);
  ASSERT_EQ(outcome->crater_points.size(), 193u);
  // The list starts at the lowest x, 7 cells (1792) from the centre. There z reaches 3 cells (768)
  // away, since 49 + 9 is below 64 and 49 + 16 is not.
  EXPECT_EQ(outcome->crater_points.front(), (60u * 256 + 128 - 768) << 16 | (50u * 256 + 128 - 1792));
  EXPECT_TRUE(outcome->changed);
  EXPECT_TRUE(outcome->started_cells.empty());
  EXPECT_TRUE(w.cache.terrain_changed);
}

// Heights stop at 127 and -127, so digging does not reach -128, the lowest value of the signed
// byte.
TEST(TerrainCrater, Clamps) {
  CraterWorld w;
  w.cell(56, 60)[0] = 120;  // on the rim
  w.cell(51, 60)[0] = 120;
  ASSERT_TRUE(w.dig({.radius_raw = 2048, .depth = 300, .x_raw = PIT.x_raw, .z_raw = PIT.z_raw}));
  EXPECT_EQ(w.height(56, 60), 127);   // raised, never wrapped
  EXPECT_EQ(w.height(51, 60), -127);  // dug 375 down
}

// With the centre in cell 0, half the pit lies at the far end of the map: column 255 is 1 cell
// away and 249 is 7, where the rim stands at 15. The heights equal those of DigsTheProfile at the
// same distances.
TEST(TerrainCrater, WrapsRoundTheMap) {
  CraterWorld w;
  ASSERT_TRUE(w.dig({.radius_raw = 2048, .depth = 20, .x_raw = 100, .z_raw = PIT.z_raw}));
  const int columns[] = {248, 249, 250, 254, 255, 0, 1, 6, 7, 8};
  const int heights[] = {10, 15, 10, -12, -14, -15, -14, 10, 15, 10};
  for (std::size_t i = 0; i < std::size(columns); ++i) EXPECT_EQ(w.height(columns[i], 60), heights[i]) << columns[i];
}

// Depth 0 leaves the heights alone but still clears bit 0x10 of the attributes, and that alone
// counts as a change.
TEST(TerrainCrater, ZeroDepthOnlyCleansTheCells) {
  CraterWorld w;
  const CraterRequest flat{.radius_raw = 1024, .depth = 0, .x_raw = PIT.x_raw, .z_raw = PIT.z_raw};
  const auto clean = w.dig(flat);
  ASSERT_TRUE(clean);
  EXPECT_FALSE(clean->changed);
  // A radius of 4 cells holds 49 points, less the 4 on the circle.
  EXPECT_EQ(clean->cells_touched, 45u);

  w.cell(52, 60)[2] = 0x13;
  const auto cleansed = w.dig(flat);
  ASSERT_TRUE(cleansed);
  EXPECT_TRUE(cleansed->changed);
  EXPECT_EQ(w.cell(52, 60)[2], 0x03);
  EXPECT_EQ(w.height(52, 60), 10);
}

// A case breaks one condition; the check and the dig must then give the same text and leave grid,
// actors, programs and radar as they were. The numeric limits are tried one step outside the
// allowed range.
TEST(TerrainCrater, RefusedRequestsChangeNothing) {
  struct Case {
    const char* what;
    std::function<void(CraterWorld&, CraterRequest&)> setup;
    std::string text;
  };
  const Case cases[] = {
      {"radius 383", [](CraterWorld&, CraterRequest& r) { r.radius_raw = 383; }, "crater terrain/static program"},
      {"radius 32768", [](CraterWorld&, CraterRequest& r) { r.radius_raw = 32768; }, "crater terrain/static program"},
      {"depth 32768", [](CraterWorld&, CraterRequest& r) { r.depth = 32768; }, "crater terrain/static program"},
      {"depth -32768", [](CraterWorld&, CraterRequest& r) { r.depth = -32768; }, "crater terrain/static program"},
      {"colour 8",
       [](CraterWorld&, CraterRequest& r) {
         // Shading is on because the colour offset matters when bit 0 of shade is set.
         r.shade = 1;
         r.colour_bits = 8;
       },
       "crater terrain/static program"},
      {"incomplete grid", [](CraterWorld& w, CraterRequest&) { w.terrain().cells.pop_back(); },
       "crater terrain/static program"},
      {"no object records",
       [](CraterWorld& w, CraterRequest&) {
         testkit::change_cache_level(w.cache, [](level::LevelState& l) { l.anim_frames.reset(); });
       },
       "crater objects"},
      {"no level terrain",
       [](CraterWorld& w, CraterRequest&) {
         testkit::change_cache_level(w.cache, [](level::LevelState& l) { l.terrain.reset(); });
       },
       "crater terrain"},
      {"kind above 31", [](CraterWorld& w, CraterRequest&) { w.place(52, 60, 5, 32); },
       "crater terrain/static program"},
      {"object beyond the records",
       [](CraterWorld& w, CraterRequest&) {
         // Five records are numbered 0 to 4, so object number 5 in byte 1 of the cell is the first
         // past the end.
         w.objects().resize(5);
         w.cell(52, 60)[1] = 5;
       },
       "crater terrain/static program"},
      {"unknown burned model",
       [](CraterWorld& w, CraterRequest&) {
         w.place(52, 60, 5, 7);
         w.objects()[5].frames[1] = TerrainEffectsWorld::MODEL_COUNT;
       },
       "crater terrain/static program"},
      {"an actor's flag bits unknown",
       [](CraterWorld& w, CraterRequest&) {
         w.entities.push_back(grounded_actor(1, 200.0f, 200.0f));  // far away, still checked
         // Drops 0x8000000 from the known bits. The refusal does not depend on distance, unlike
         // that of the next case.
         w.entities.back().state_flags.known_mask = 0x9000;
       },
       "crater grounded actor refresh"},
      {"an actor moving on its own",
       [](CraterWorld& w, CraterRequest&) {
         w.entities.push_back(grounded_actor(1, 51.0f, 60.5f));
         // Refused because the actor stands in the pit; the same byte on an actor out of reach is
         // ignored, as with actor 3 of SetsGroundedActorsDownOnTheNewGround.
         w.entities.back().motion_flag_byte = 1;
       },
       "crater grounded actor refresh"},
      {"a rider whose model slot is unknown",
       [](CraterWorld& w, CraterRequest&) {
         w.entities.push_back(grounded_actor(1, 51.0f, 60.5f));
         w.entities.back().ground_contact_word = 0x60;
         // Slot 0 is filled, but the 0x6000 bits that choose the slot are not known, so the mask
         // alone causes the refusal.
         w.entities.back().model_slots[0] = 3;
       },
       "crater grounded actor refresh"},
      {"a rider without a model",
       [](CraterWorld& w, CraterRequest&) {
         w.entities.push_back(grounded_actor(1, 51.0f, 60.5f));
         w.entities.back().ground_contact_word = 0x60;
         // The slot bits are now known and clear, which chooses slot 0, and that slot has been
         // given no model.
         w.entities.back().state_flags.known_mask |= 0x6000;
       },
       "crater grounded actor refresh"},
      {"a rider on an unloaded model",
       [](CraterWorld& w, CraterRequest&) {
         w.entities.push_back(grounded_actor(1, 51.0f, 60.5f));
         w.entities.back().ground_contact_word = 0x60;
         w.entities.back().state_flags.known_mask |= 0x6000;
         w.entities.back().model_slots[0] = TerrainEffectsWorld::MODEL_COUNT;
       },
       "crater grounded actor refresh"},
  };
  for (const Case& c : cases) {
    CraterWorld w;
    CraterRequest request = PIT;
    c.setup(w, request);
    // A level without terrain has no grid to hash, so 0 is kept and the comparison below is
    // skipped.
    const std::uint64_t before = w.cache.level_terrain() != nullptr ? w.grid_hash() : 0;
    const std::vector<entity::Entity> actors = w.entities;
    // The check runs on the same world before the dig, so a change made by either one shows in the
    // comparisons that follow.
    EXPECT_EQ(check_world_terrain_crater(w.entities, w.cache, request),
              (std::expected<void, std::string>{std::unexpect, c.text}))
        << c.what;
    EXPECT_EQ(w.dig(request), (std::expected<CraterOutcome, std::string>{std::unexpect, c.text})) << c.what;
    if (w.cache.level_terrain() != nullptr) {
      EXPECT_EQ(w.grid_hash(), before) << c.what;
    }
    EXPECT_EQ(w.entities, actors) << c.what;
    EXPECT_TRUE(testkit::started_programs(w.scheduler).empty()) << c.what;
    EXPECT_EQ(w.cache.terrain_radar->generation, 0u) << c.what;
  }
}

// The points 128 raw units to either side of the centre are inside; the next ones, 384 away, are
// no nearer than the radius. That leaves 2 by 2 points, cells 50 and 51 on both axes.
TEST(TerrainCrater, TheSmallestCraterDigs) {
  CraterWorld w;
  const auto outcome = w.dig({.radius_raw = 384, .depth = 20, .x_raw = PIT.x_raw, .z_raw = PIT.z_raw});
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->cells_touched, 4u);
  EXPECT_EQ(w.height(50, 60), -15);
  EXPECT_EQ(w.height(51, 61), -15);
  EXPECT_EQ(w.height(49, 60), 10);
}

// Objects are reached up to 5R/6, here 1706 raw units: 6 cells (1536) would be inside, 7 cells
// (1792) is not. Kinds 0 and 1 start a program unless one is running; kind 7 burns unless it is
// burned already or its ground stays too high.
TEST(TerrainCrater, ObjectsInThePit) {
  CraterWorld w;
  w.scheduler.set_network_starts();
  const std::uint16_t program = w.place(52, 60, 5, 0);  // a static damage program's kind
  const std::uint16_t running = w.place(50, 62, 6, 1);  // another, already running
  w.place(51, 60, 7, 7, 0x10);                          // bursts of class 16
  w.place(50, 61, 8, 7, 0x08);                          // already burned
  w.place(57, 60, 9, 7);                                // past 5R/6
  w.place(55, 60, 10, 7);                               // stays above the limit
  w.cell(55, 60)[0] = 100;
  // Started ahead of the dig, so this cell keeps its program and is missing from started_cells.
  ASSERT_TRUE(w.scheduler.start_program(running, 0x4C9978));
  const auto outcome = w.dig();
  ASSERT_TRUE(outcome) << outcome.error();

  EXPECT_EQ(outcome->started_cells, std::vector<std::uint16_t>{program});
  EXPECT_EQ(*w.scheduler.network_starts(), std::vector<std::uint16_t>{program});
  EXPECT_EQ(testkit::started_programs(w.scheduler),
            (std::vector<std::pair<std::uint16_t, std::uint32_t>>{{running, 0x4C9978}, {program, 0x4C9918}}));
  EXPECT_EQ(w.cell(51, 60)[2], 0x08);  // burned, the infection gone with the digging
  EXPECT_EQ(w.cell(50, 61)[2], 0x08);
  EXPECT_EQ(w.cell(57, 60)[2] & 0x08, 0);
  EXPECT_EQ(w.cell(55, 60)[2] & 0x08, 0);
  // Dug by 7, as the profile gives at distance 5, so the object was within reach and its height
  // alone spared it.
  EXPECT_EQ(w.height(55, 60), 93);
  // One burst, from the burnable object, at its cell's new height, spread by its burned model.
  std::vector<world_fx::ScatterSend> bursts;
  for (const auto& send : *w.fx.network_sends)
    if (const auto* s = std::get_if<world_fx::ScatterSend>(&send)) bursts.push_back(*s);
  // The height is 10 - 24 = -14 steps of 32 raw units, which shows that the burst is sent after
  // its cell has been dug.
  EXPECT_EQ(bursts, (std::vector<world_fx::ScatterSend>{{100, 51 * 256 + 128, -14 * 32, 60 * 256 + 128, 29, 16, 16}}));
}

// In the attribute byte the top three bits are the light, 0x08 means burned and the low three bits
// are the colour. So 0x4B reads as light 2, burned, colour 3: shading rewrites light and colour
// and keeps the burned bit.
TEST(TerrainCrater, Shading) {
  CraterWorld w;
  for (int d = 0; d <= 8; ++d) w.cell(static_cast<std::uint8_t>(50 + d), 60)[2] = 0xE8;  // light 7, burned
  ASSERT_TRUE(
      w.dig({.radius_raw = 2048, .depth = 20, .x_raw = PIT.x_raw, .z_raw = PIT.z_raw, .shade = 1, .colour_bits = 3}));
  // The light falls to 0 at the centre and keeps its level towards the rim;
  // past 5R/6 the cells are not shaded.
  const std::uint8_t attributes[] = {0x0B, 0x0B, 0x0B, 0x0B, 0x2B, 0x4B, 0x6B, 0xE8, 0xE8};
  for (int d = 0; d <= 8; ++d) EXPECT_EQ(w.cell(static_cast<std::uint8_t>(50 + d), 60)[2], attributes[d]) << d;
}

// Cell (50, 60) has colour 1 and would show 20 by itself. The expected 25 is 19 + 6, so it can
// come only from the colour of (51, 61).
TEST(TerrainCrater, RadarOverThePit) {
  CraterWorld w;  // coverage 9, base 20, no gain: an unlit cell shows 19 plus its colour
  w.cell(51, 61)[2] = 0x06;
  w.cell(50, 60)[2] = 0x01;
  ASSERT_TRUE(w.dig());
  const auto& radar = *w.cache.terrain_radar;
  EXPECT_EQ(radar.generation, 1u);
  // The pixel of cell (50, 60) takes its colour from the cell nearest the
  // point (50.5, 60.5) of the pit, which rounds to (51, 61).
  EXPECT_EQ(radar.shade_at(50, 60), 25);
  EXPECT_EQ(radar.shade_at(40, 60), 0);  // outside the pit: untouched

  CraterWorld blind;
  blind.cache.terrain_radar.reset();
  EXPECT_EQ(blind.dig(), (std::expected<CraterOutcome, std::string>{std::unexpect, "crater radar refresh"}));
  EXPECT_EQ(blind.height(50, 60), -15);  // dug all the same
}

// Actors 1 and 2 are moved; 3, 4 and 5 each miss one condition and must come out equal in every
// field.
TEST(TerrainCrater, SetsGroundedActorsDownOnTheNewGround) {
  CraterWorld w;
  w.entities.push_back(grounded_actor(1, 51.0f, 60.5f));
  w.entities.push_back(grounded_actor(2, 50.5f, 61.25f));  // rides its model
  w.entities.back().ground_contact_word = 0x60;
  w.entities.back().state_flags = {0x8008000 | 0x4000, 0x8009000 | 0x6000};  // slot 1
  w.entities.back().model_slots[1] = 300;
  w.entities.push_back(grounded_actor(3, 80.0f, 60.5f));  // out of reach
  w.entities.back().motion_flag_byte = 1;
  w.entities.push_back(grounded_actor(4, 51.0f, 60.5f));  // tracked: left alone
  w.entities.back().state_flags.value |= 0x1000;
  w.entities.push_back(grounded_actor(5, 51.0f, 60.5f));  // does not follow the ground
  w.entities.back().ground_contact_word = 0;
  const std::vector<entity::Entity> before = w.entities;
  ASSERT_TRUE(w.dig());

  const auto& terrain = w.terrain();
  const entity::Entity& walker = w.entities[0];
  EXPECT_EQ(walker.position,
            (std::array{51.0f, terrain.bilinear_height_raw(51 * 256, 60 * 256 + 128) / 256.0f, 60.5f}));
  const auto basis = terrain_aligned_actor_basis(terrain, world_fx::RawPosition{51 * 256, 0, 60 * 256 + 128}.packed());
  EXPECT_EQ(walker.body_basis, (hover::HoverBasis{basis[0], basis[1], basis[2]}));
  // Setting an actor down sets the bits 0x28 and marks them as known, so value and mask grow
  // together.
  EXPECT_EQ(walker.state_flags, (entity_collision_state::RetailStateWord{0x8008028, 0x8009028}));
  const entity::Entity& rider = w.entities[1];
  // A rider is held 300 raw units, about 1.17 world units, above the ground under it, where the
  // walker stands on the ground itself.
  EXPECT_EQ(rider.position[1], (terrain.bilinear_height_raw(50 * 256 + 128, 61 * 256 + 64) + 300) / 256.0f);
  for (std::size_t i = 2; i < before.size(); ++i) EXPECT_EQ(w.entities[i], before[i]) << i;
}

// A step is 32 raw units and a cell 256, so one step up to the east is a slope of 1 in 8: the x
// axis becomes about (8, 1, 0) / √65, or 0.992 and 0.124 in Q31. Two steps to the south give 1 in
// 4 and tilt the up axis towards -z.
TEST(TerrainCrater, TerrainAlignedActorBasis) {
  struct Case {
    std::int8_t here, east, south;  // height steps of the cell and its +x and +z neighbours
    std::array<std::array<std::int32_t, 3>, 3> basis;
  };
  const Case cases[] = {
      {10, 10, 10, {{{2147352576, 0, 0}, {0, 2147352576, 0}, {0, 0, 2147352576}}}},
      {10, 11, 10, {{{2130771712, 266346464, 0}, {-266346464, 2130771712, 0}, {0, 0, 2147352576}}}},
      {10, 10, 12, {{{2147352576, 0, 0}, {0, 2083327002, -520570420}, {0, 520570420, 2083327002}}}},
  };
  for (const Case& c : cases) {
    TerrainEffectsWorld w;
    w.cell(20, 30)[0] = static_cast<std::uint8_t>(c.here);
    w.cell(21, 30)[0] = static_cast<std::uint8_t>(c.east);
    w.cell(20, 31)[0] = static_cast<std::uint8_t>(c.south);
    // The fourth corner completes a plane, so the slope is the same all over the cell.
    w.cell(21, 31)[0] = static_cast<std::uint8_t>(c.east + c.south - c.here);
    EXPECT_EQ(terrain_aligned_actor_basis(w.terrain(), world_fx::RawPosition{20 * 256, 0, 30 * 256}.packed()), c.basis)
        << int(c.east) << "," << int(c.south);
  }
}

}  // namespace
}  // namespace qel_game::terrain_crater::terrain_crater_test
