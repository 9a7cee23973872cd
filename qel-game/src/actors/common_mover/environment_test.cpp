#include "qel_game/actors/common_mover/environment.hpp"

#include <gtest/gtest.h>

#include "testkit/terrain_grid.hpp"

namespace qel_game::common_mover::environment::environment_test {
namespace {

// k = 1000 × 20000 / (100 × 8) = 25000 per frame.
constexpr std::uint32_t DRAG = 1000;
constexpr std::uint16_t MASS = 100;
const HoverBasis LEVEL = HoverBasis::from_angle_words(0, 0, 0);

struct Body {
  qel_formats::terrain::TerrainGrid terrain;
  std::int16_t y = 300;
  std::uint32_t elapsed = 20000;
  std::uint16_t mass = MASS;

  CommonWindEnvironment environment() const { return {terrain, LEVEL, elapsed, mass, 0x8000, y, 0x8000}; }
};

// Flat ground at 0, no sea in reach.
Body open_ground() {
  testkit::TerrainSpec blueprint = testkit::flat_terrain(0, 0);
  return {testkit::terrain_grid(testkit::without_sea(blueprint))};
}

constexpr CommonWindDrag EAST_WIND = {.present = true,
                                      .applies_above_sea_level = true,
                                      .wind_vector_raw = {100, 0, 0},
                                      .shelter_cap_raw = 1000,
                                      .drag_rate_raw = DRAG};

TEST(CommonWindDrag, PlainDragRoundsTowardMinusInfinity) {
  RawVelocity v = {1000, -1000, 0};
  AngleWords words = {1, 2, 3};
  const Body body = open_ground();
  apply_common_wind_drag_raw(v, words, {.drag_rate_raw = DRAG}, body.environment());
  EXPECT_EQ(v, (RawVelocity{238, -237, 0}));  // 1000 - floor(25000 × 1000 / 2^15), and the same for -1000
  EXPECT_EQ(words, (AngleWords{1, 2, 3}));
}

TEST(CommonWindDrag, TheWindPushesAndTurnsTheBody) {
  RawVelocity v = {0, 0, 0};
  AngleWords words = {0, 0, 0};
  const Body body = open_ground();
  apply_common_wind_drag_raw(v, words, EAST_WIND, body.environment());
  // 300 above the ground: the wind is 29 along x; the body's nose points along
  // +x, so the pitch turns by one unit and the roll stays.
  EXPECT_EQ(v, (RawVelocity{22, 0, 0}));
  EXPECT_EQ(words, (AngleWords{0, 1, 0}));
}

TEST(CommonWindDrag, OnlyOneSideOfTheSeaFeelsIt) {
  // A current: it acts at or below the sea level, and the body is above it.
  CommonWindDrag current = EAST_WIND;
  current.applies_above_sea_level = false;
  RawVelocity v = {1000, 0, 0};
  AngleWords words{};
  const Body body = open_ground();
  apply_common_wind_drag_raw(v, words, current, body.environment());
  EXPECT_EQ(v, (RawVelocity{238, 0, 0}));  // plain drag
  EXPECT_EQ(words, (AngleWords{0, 0, 0}));
}

TEST(CommonWindDrag, ShelteredBodiesKeepEverything) {
  Body body = open_ground();
  body.y = -10;  // below the ground upwind
  RawVelocity v = {1000, 0, 0};
  AngleWords words = {5, 6, 7};
  apply_common_wind_drag_raw(v, words, EAST_WIND, body.environment());
  EXPECT_EQ(v, (RawVelocity{1000, 0, 0}));
  EXPECT_EQ(words, (AngleWords{5, 6, 7}));
}

TEST(CommonWindDrag, MasslessBodiesAndLongFrames) {
  Body body = open_ground();
  body.mass = 0;
  RawVelocity v = {1000, 0, 0};
  AngleWords words{};
  apply_common_wind_drag_raw(v, words, {.drag_rate_raw = DRAG}, body.environment());
  EXPECT_EQ(v[0], 1000);

  // A frame of a second drags no more than one of 125 ms.
  body.mass = MASS;
  const auto dragged = [&](std::uint32_t elapsed) {
    body.elapsed = elapsed;
    RawVelocity w = {1000, 0, 0};
    apply_common_wind_drag_raw(w, words, {.drag_rate_raw = 50}, body.environment());
    return w[0];
  };
  EXPECT_EQ(dragged(1'000'000), dragged(125'000));
  EXPECT_NE(dragged(125'000), dragged(20'000));
}


TEST(CommonWindDrag, FromLevelNeedsTheWorldsCustodyToAgree) {
  const CommonWindDescriptor level{.flag_words = {1, 0},
                                   .kind = 1,
                                   .drag_rate_raw = 700,
                                   .shelter_cap_raw = 900,
                                   .vector_x_raw = 100,
                                   .vector_y_word = 0xABCD0000,  // only the low half counts
                                   .vector_z_word = 0xFFFFFFF6};
  const CommonWindCustody kept{.kind = 1,
                               .drag_rate_raw = 700,
                               .shelter_cap_raw = 900,
                               .raw_vector = {100, 0, -10},
                               .stored_vector = {100, 0, -10},
                               .applies_above_sea_level = true};
  EXPECT_EQ(CommonWindDrag::from_level(level, kept),
            (CommonWindDrag{true, true, {100, 0, -10}, 900, 700}));

  struct Case {
    const char* what;
    void (*change)(CommonWindCustody&);
    bool agrees;
  };
  const Case cases[] = {
      {"another drag", [](CommonWindCustody& c) { c.drag_rate_raw = 701; }, false},
      {"another cap", [](CommonWindCustody& c) { c.shelter_cap_raw = 0; }, false},
      {"another flag", [](CommonWindCustody& c) { c.follows_waves = true; }, false},
      {"a moved vector of a constant wind", [](CommonWindCustody& c) { c.stored_vector[0] = 99; }, false},
      {"a moved vector of an oscillating wind",
       [](CommonWindCustody& c) {
         c.kind = 2;
         c.stored_vector[0] = 99;
       },
       true},
  };
  for (const auto& c : cases) {
    CommonWindCustody custody = kept;
    CommonWindDescriptor descriptor = level;
    c.change(custody);
    if (custody.kind == 2) descriptor.kind = 2;
    const auto wind = CommonWindDrag::from_level(descriptor, custody);
    EXPECT_EQ(wind.has_value(), c.agrees) << c.what;
    if (!wind) {
      EXPECT_EQ(wind.error(), "world wind custody") << c.what;
    }
  }

  // A still vector makes the kind and cap 0, whatever the descriptor says.
  CommonWindDescriptor calm = level;
  calm.vector_x_raw = 0;
  calm.vector_z_word = 0;
  const auto none = CommonWindDrag::from_level(calm, {.drag_rate_raw = 700, .applies_above_sea_level = true});
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->present);
  EXPECT_EQ(none->drag_rate_raw, 700u);
}

TEST(CommonWindDrag, AParticleFeelsTheWindAsABodyOfMassFive) {
  Body body = open_ground();
  body.mass = 5;
  for (const CommonWindDrag& wind : {EAST_WIND, CommonWindDrag{.drag_rate_raw = DRAG}}) {
    RawVelocity as_body = {300, -40, 7};
    AngleWords words{};
    apply_common_wind_drag_raw(as_body, words, wind, body.environment());
    RawVelocity as_particle = {300, -40, 7};
    apply_particle_wind_drag_raw(as_particle, 0x8000, body.y, 0x8000, wind, body.terrain, body.elapsed);
    EXPECT_EQ(as_particle, as_body);
  }
}

}  // namespace
}  // namespace qel_game::common_mover::environment::environment_test
