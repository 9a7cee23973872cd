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

}  // namespace
}  // namespace qel_game::common_mover::environment::environment_test
