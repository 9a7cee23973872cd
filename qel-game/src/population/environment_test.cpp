#include "qel_game/population/environment.hpp"

#include <gtest/gtest.h>

#include "qel_formats/fixed_math.hpp"
#include "qel_game/actors/common_mover/type9_tail.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "testkit/terrain_grid.hpp"

namespace qel_game::entity::environment_test {
namespace {

namespace fm = qel_formats::fixed_math;

TEST(EnvironmentPhysics, Gravity) {
  struct Case {
    std::uint32_t dt;
    std::int32_t pull;
  };
  // dt × 3 / 2048 rounded down; a frame longer than 125 ms counts as 125 ms.
  for (const Case c : {Case{20000, 29}, Case{1, 0}, Case{125000, 183}, Case{200000, 183}}) {
    EXPECT_EQ(common_gravity_raw(c.dt), c.pull) << c.dt;
    RawVelocity v = {0, 0, 0};
    apply_common_gravity_and_underwater_raw(v, c.dt, {});
    EXPECT_EQ(v[1], -c.pull) << c.dt;
  }
}

TEST(EnvironmentPhysics, UnderWater) {
  struct Case {
    const char* what;
    UnderwaterInput input;
    RawVelocity before, after;
  };
  const UnderwaterInput deep = {.y = -101, .surface = 0, .mass = 100, .in_water = true};
  UnderwaterInput shallow = deep;
  shallow.y = -100;
  UnderwaterInput heavy = deep;
  heavy.mass = 150;
  heavy.mass_adjustment = 1;
  UnderwaterInput light = deep;
  light.mass = 150;
  UnderwaterInput dry = deep;
  dry.in_water = false;
  UnderwaterInput weightless = deep;
  weightless.environment_flags = environment_flag::WEIGHTLESS;
  const Case cases[] = {
      // Gravity -29, the depth lifts by 31, and the water's drag rounds toward
      // minus infinity: 100 stays, -100 becomes -99.
      {"101 under: buoyancy and drag", deep, {100, 0, -100}, {100, 2, -99}},
      {"100 under: neither", shallow, {100, 0, -100}, {100, -29, -100}},
      {"heavy: a constant 22 up", heavy, {0, 0, 0}, {0, -6, 0}},
      {"one unit lighter: the depth rule", light, {0, 0, 0}, {0, 2, 0}},
      // 1536 after gravity: no lift from the depth, and the drag takes 14.
      {"rising fast already: no more lift from the depth", light, {0, 1565, 0}, {0, 1522, 0}},
      {"over land: gravity alone", dry, {0, 0, 0}, {0, -29, 0}},
      {"weightless: nothing", weightless, {5, 5, 5}, {5, 5, 5}},
  };
  for (const Case& c : cases) {
    RawVelocity v = c.before;
    apply_common_gravity_and_underwater_raw(v, 20000, c.input);
    EXPECT_EQ(v, c.after) << c.what;
  }
}

TEST(EnvironmentPhysics, DragVariants) {
  // k = 1000 × 20000 / (100 × 8) = 25000: 1000 loses 762, and the -29 of
  // gravity gets back 23.
  RawVelocity v = {1000, 0, 0};
  apply_type13_common_environment_raw(v, 20000, 100, false, 1000);
  EXPECT_EQ(v, (RawVelocity{238, -6, 0}));
  v = {1000, 0, 0};
  apply_type13_common_environment_raw(v, 20000, 0, false, 1000);  // no mass: gravity only
  EXPECT_EQ(v, (RawVelocity{1000, -29, 0}));

  v = {1000, 0, 0};
  apply_common_no_wind_drag_raw(v, 20000, 0, false, 1000, 100);  // not asked for
  EXPECT_EQ(v[0], 1000);
  apply_common_no_wind_drag_raw(v, 20000, environment_flag::DRAG, true, 1000, 100);  // switched off
  EXPECT_EQ(v[0], 1000);
  apply_common_no_wind_drag_raw(v, 20000, environment_flag::DRAG, false, 1000, 100);
  EXPECT_EQ(v, (RawVelocity{238, 0, 0}));

  v = {1000, 0, 0};
  apply_type9_carried_environment_raw(v, 20000, 100, false, 0);  // no drag
  EXPECT_EQ(v[0], 1000);
  apply_type9_carried_environment_raw(v, 20000, 100, false, 1000);
  EXPECT_EQ(v, (RawVelocity{238, 0, 0}));
}

TEST(EnvironmentPhysics, SurfaceIsTheCellOrTheSea) {
  testkit::TerrainSpec blueprint = testkit::flat_terrain(0, 0);
  blueprint.cell(0x12, 0x34)[0] = 3;
  blueprint.cell(0x12, 0x35)[0] = static_cast<std::uint8_t>(-3);
  const auto grid = testkit::terrain_grid(blueprint);
  EXPECT_EQ(common_environment_surface_raw(grid, 0x12FF, 0x34FF), 96);   // no interpolation inside the cell
  EXPECT_EQ(common_environment_surface_raw(grid, 0x1200, 0x3500), 0);    // under water: the sea
  EXPECT_EQ(common_environment_surface_raw(grid, 0x11200, 0x3400), 96);  // only bits 8-15 of x pick the row
}

struct WindCase {
  std::uint32_t clock;
  std::array<std::int16_t, 3> wind;
};

TEST(EnvironmentFrame, OscillatingWind) {
  EntityManager m;
  m.environment = {.mode = LevelEnvironment::OscillatingWind,
                   .air_drag = 70,
                   .wind_height_cap = 900,
                   .wind_amplitude = {1000, -2000, 0},
                   .medium_flag = 1};
  const std::int32_t s1000 = fm::QUARTER_SINE_Q15[1000];
  const WindCase cases[] = {
      {0, {0, 0, 0}},
      {1u << 23, {0, 0, 0}},  // one full period later
      {512 * 1000, {static_cast<std::int16_t>(1000 * s1000 >> 15), static_cast<std::int16_t>(-2000 * s1000 >> 15), 0}},
      {1u << 21, {999, -2000, 0}},                  // the second quarter starts at index 4095
      {(1u << 21) + (1u << 22), {-1000, 1999, 0}},  // half a period on: negated
  };
  for (const WindCase& c : cases) {
    WorldFxEnvironment world{.clock = c.clock};
    m.advance_environment_frame(world, 0);
    EXPECT_EQ(m.environment.current_wind, c.wind) << c.clock;
    EXPECT_EQ(world.snapshot, (EnvironmentSnapshot{1, 1, c.wind, 900, 70})) << c.clock;
  }

  WorldFxEnvironment world{.clock = 0xFFFFFFFFu - 10};
  m.advance_environment_frame(world, 200000);  // counts as 125000, and the clock wraps
  EXPECT_EQ(world.clock, 124989u);
}

TEST(EnvironmentFrame, OtherModesKeepTheirWind) {
  EntityManager m;
  m.environment = {.mode = LevelEnvironment::ConstantWind, .wind_amplitude = {1000, 0, 0}, .current_wind = {5, 6, 7}};
  WorldFxEnvironment world{.clock = 1u << 21};
  m.advance_environment_frame(world, 20000);
  EXPECT_EQ(world.clock, 1u << 21);  // the clock runs only while the wind oscillates
  EXPECT_EQ(m.environment.current_wind, (std::array<std::int16_t, 3>{5, 6, 7}));
  EXPECT_EQ(world.snapshot.present, 1);

  m.environment.mode = LevelEnvironment::None;
  m.advance_environment_frame(world, 20000);
  EXPECT_EQ(world.snapshot.present, 0);
}

Entity flyer() {
  Entity e = Entity::unresolved_port_entity(7, 5, 10, 10);
  e.position = {128.0f, 2.0f, 128.0f};
  e.velocity = {1000 / 256.0f, 0, 0};
  e.mass = 100;
  e.heading = 7.0f;  // more than a turn
  e.body_basis = hover::HoverBasis::from_angle_words(0, 0, 0);
  return e;
}

TEST(FlyerEnvironment, WindModeNeedsTerrainMassAndBasis) {
  const FlyerEnvironmentProfile windy = {
      .wind_mode = 1, .drag = 1000, .wind_height_cap = 1000, .wind = {100, 0, 0}, .medium_flag = 1};
  testkit::TerrainSpec blueprint = testkit::flat_terrain(0, 0);
  const auto grid = testkit::terrain_grid(testkit::without_sea(blueprint));
  Entity massless = flyer();
  massless.mass = 0;
  Entity unoriented = flyer();
  unoriented.body_basis.reset();
  for (auto [entity, terrain] : {std::pair{flyer(), static_cast<const qel_formats::terrain::TerrainGrid*>(nullptr)},
                                 std::pair{massless, &grid}, std::pair{unoriented, &grid}}) {
    const Entity before = entity;
    EXPECT_EQ(apply_effective8_flyer_environment(entity, windy, terrain, 20000),
              std::unexpected(FlyerEnvironmentError{"wind frame"}));
    EXPECT_EQ(entity, before);  // not even gravity
  }

  Entity e = flyer();
  ASSERT_TRUE(apply_effective8_flyer_environment(e, windy, &grid, 20000));
  // Gravity, then 512 above the ground the relative wind is (50 - 1000, 29, 0):
  // x gains floor(-950 × 25000 / 2^15) = -725, y gains 22, and the nose (along
  // +x) is pitched back by 37.
  EXPECT_EQ(raw_velocity(e), (RawVelocity{275, -7, 0}));
  EXPECT_EQ(e.attitude, 65536u - 37);
  EXPECT_FLOAT_EQ(e.heading, hover::radians_from_heading_word(hover::heading_word_from_radians(7.0f)));
  EXPECT_LT(e.heading, 6.2831855f);
}

TEST(FlyerEnvironment, WithoutWindGravityAndDrag) {
  Entity e = flyer();
  ASSERT_TRUE(apply_effective8_flyer_environment(e, {.drag = 1000}, nullptr, 20000));
  EXPECT_EQ(raw_velocity(e), (RawVelocity{238, -6, 0}));  // -29, then dragged toward 0 like x
  EXPECT_FLOAT_EQ(e.heading, 7.0f);                       // the heading is the wind step's only
}

TEST(MasterMotionCommit, KnownMotionMovesTheEntity) {
  namespace bit = common_mover::type9_tail::motion_bit;
  Entity e = Entity::unresolved_port_entity(3, 5, 15, 15);
  e.position = {1.0f, 0.0f, 255.99609375f};
  e.velocity = {1000 / 256.0f, 0.0f, 53 / 256.0f};
  e.constructor_sound = entity_positional_audio::ConstructorSound{.constructor_sound = 1, .constructor_sound_kind = 11};

  commit_known_common_master_motion(e, 20000);  // the motion bits are not known yet
  EXPECT_EQ(raw_position(e), (RawPosition{256, 0, 65535}));

  e.state_flags.commit(bit::ALL, bit::ENABLED);
  commit_known_common_master_motion(e, 20000);
  EXPECT_EQ(raw_position(e), (RawPosition{275, 0, 0}));  // z wrapped to 0
  EXPECT_EQ(e.state_flags.value & (bit::ALL | bit::MOVED), bit::ENABLED | bit::MOVED);
  // The follow position is the one before the move.
  EXPECT_EQ(e.constructor_sound->constructor_sound_position, (std::array<std::uint16_t, 3>{256, 0, 65535}));
  EXPECT_EQ(e.constructor_sound->constructor_sound_published, 1);
}

}  // namespace
}  // namespace qel_game::entity::environment_test
