#include "qel_render/terrain_light.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

namespace qel_render::terrain_light::terrain_light_test {
namespace {

// A window whose row 0 and column 0 are terrain cell (ox, oz).
TerrainLightWindow window_at(std::uint8_t ox, std::uint8_t oz) {
  TerrainLightWindow w;
  w.origin_x = ox;
  w.origin_z = oz;
  return w;
}

int total(const TerrainLightWindow& w) { return std::accumulate(w.cells.begin(), w.cells.end(), 0); }

TEST(TerrainLightWindow, BeginCentresTheWindow) {
  struct Case {
    std::int32_t x, z;
    std::uint8_t origin_x, origin_z;
  };
  constexpr Case kCases[] = {
      {0, 0, 240, 250},                     // 16 cells before x, 6 before z
      {16 * 256, 16 * 256 - 2560, 0, 0},    //
      {100 * 256 + 255, 50 * 256, 84, 44},  // the fraction does not count
      {-300, -3000, 239, 239},              // divisions truncate toward zero: −300 ÷ 256 is −1
      {-255, -2560 - 255, 240, 240},        //
      {0x7FFFFFFF, 0x7FFFFFFF, 239, 250},   // z + 2560 wraps round to a negative value
  };
  for (const Case& c : kCases) {
    TerrainLightWindow w;
    w.begin_world_frame(c.x, c.z);
    EXPECT_EQ(w.origin_x, c.origin_x) << c.x;
    EXPECT_EQ(w.origin_z, c.origin_z) << c.z;
  }
}

TEST(TerrainLightWindow, BeginClearsOnceAndFlashesEveryCell) {
  TerrainLightWindow w;
  w.begin_world_frame(0, 0);
  EXPECT_EQ(w.revision, 0u);  // nothing to clear

  w.cells[5] = 3;
  w.cells[700] = -2;
  w.begin_world_frame(0, 0);
  EXPECT_EQ(w.revision, 1u);
  EXPECT_EQ(total(w), 0);

  w.flash_pending = 1;
  w.begin_world_frame(0, 0);
  EXPECT_EQ(w.flash_pending, 0);
  EXPECT_EQ(w.revision, 1u + 1024u);
  EXPECT_TRUE(std::all_of(w.cells.begin(), w.cells.end(), [](std::int8_t v) { return v == 16; }));

  // Only 1 asks for a flash; any other value is dropped all the same.
  w.flash_pending = 2;
  w.begin_world_frame(0, 0);
  EXPECT_EQ(w.flash_pending, 0);
  EXPECT_EQ(w.revision, 1u + 1024u + 1u);
  EXPECT_EQ(total(w), 0);
}

TEST(TerrainLightWindow, RadialLightsARoundPatch) {
  TerrainLightWindow below = window_at(250, 250);
  below.add_radial(0, 0, 255);
  EXPECT_EQ(below.revision, 0u);
  EXPECT_EQ(total(below), 0);

  // Radius 256 at (0, 0): the four corners at d² = r² ÷ 2 each get 7.
  TerrainLightWindow w = window_at(250, 250);
  w.add_radial(0, 0, 256);
  for (std::uint8_t cx : {0, 1}) {
    for (std::uint8_t cz : {0, 1}) EXPECT_EQ(w.at_cell(cx, cz), 7) << int{cx} << "," << int{cz};
  }
  EXPECT_EQ(total(w), 28);
  EXPECT_EQ(w.revision, 4u);

  // Radius 512: full light inside r ÷ √2, falling to the rim; cells 254 to 2.
  TerrainLightWindow ring = window_at(250, 250);
  ring.add_radial(0, 0, 512);
  constexpr int kRing[5][5] = {
      {0, 0, 0, 0, 0},  // x cell 254
      {0, 0, 6, 6, 0},  // 255
      {0, 6, 7, 7, 6},  // 0
      {0, 6, 7, 7, 6},  // 1
      {0, 0, 6, 6, 0},  // 2
  };
  for (int i = 0; i < 5; ++i) {
    for (int j = 0; j < 5; ++j) {
      EXPECT_EQ(ring.at_cell(static_cast<std::uint8_t>(254 + i), static_cast<std::uint8_t>(254 + j)), kRing[i][j])
          << i << "," << j;
    }
  }
  EXPECT_EQ(total(ring), 4 * 7 + 8 * 6);
}

TEST(TerrainLightWindow, LightStopsAt127AndOnlyChangesCountAsRevisions) {
  TerrainLightWindow w = window_at(0, 0);
  w.cells[0] = 125;  // cell (0, 0)
  w.cells[1] = 127;  // cell (0, 1)
  w.cells[32] = 120;
  w.add_radial(0, 0, 256);
  EXPECT_EQ(w.at_cell(0, 0), 127);
  EXPECT_EQ(w.at_cell(0, 1), 127);
  EXPECT_EQ(w.at_cell(1, 0), 127);
  EXPECT_EQ(w.at_cell(1, 1), 7);
  EXPECT_EQ(w.revision, 3u);  // the cell already at 127 is not rewritten
}

TEST(TerrainLightWindow, TheWindowWrapsRoundTheMap) {
  // Origin 250 covers cells 250 to 255 and 0 to 25: cell 3 is row and column 9.
  TerrainLightWindow w = window_at(250, 250);
  w.add_radial(3 * 256, 3 * 256, 256);
  EXPECT_EQ(w.cells[9 * 32 + 9], 7);
  EXPECT_EQ(w.cells[10 * 32 + 10], 7);
  EXPECT_EQ(w.at_cell(26, 26), 0);
  // A light outside the window changes nothing.
  TerrainLightWindow away = window_at(250, 250);
  away.add_radial(100 * 256, 3 * 256, 1024);
  away.add_explosion(3 * 256, 100 * 256, 1024);
  EXPECT_EQ(away.revision, 0u);
  EXPECT_EQ(away.at_cell(100, 3), 0);
}

TEST(TerrainLightWindow, ExplosionsLightASquareWhoseEdgesFadeUnevenly) {
  TerrainLightWindow nothing = window_at(0, 0);
  for (std::int32_t size : {255, 0, -512}) nothing.add_explosion(10 * 256, 10 * 256, size);
  EXPECT_EQ(nothing.revision, 0u);

  // Size 256: 2 four times on the centre cell.
  TerrainLightWindow small = window_at(0, 0);
  small.add_explosion(10 * 256 + 77, 10 * 256 + 200, 256);
  EXPECT_EQ(small.at_cell(10, 10), 8);
  EXPECT_EQ(total(small), 8);
  EXPECT_EQ(small.revision, 4u);

  // Size 512: g = n − i² + j² gives z neighbours more than x neighbours.
  TerrainLightWindow w = window_at(0, 0);
  w.add_explosion(10 * 256, 10 * 256, 512);
  constexpr int kLight[3][3] = {{9, 18, 9}, {4, 36, 4}, {9, 18, 9}};  // [z − 9][x − 9]
  for (int dz = 0; dz < 3; ++dz) {
    for (int dx = 0; dx < 3; ++dx) {
      EXPECT_EQ(w.at_cell(static_cast<std::uint8_t>(9 + dx), static_cast<std::uint8_t>(9 + dz)), kLight[dz][dx])
          << dx << "," << dz;
    }
  }
  EXPECT_EQ(total(w), 36 + 2 * 18 + 2 * 4 + 4 * 9);
}

// The light rules walked corner by corner over the whole range, as they read,
// for comparison with the window's shortcuts.
void plain_radial(TerrainLightWindow& w, std::int32_t x, std::int32_t z, std::int32_t r) {
  if (r < 256) return;
  const std::int64_t centre_x = x + 128, centre_z = z + 128;
  const std::int64_t r2 = std::int64_t{r} * r;
  for (std::int64_t cx = (x + 128 - r) & ~255; cx < ((x + r + 383) & ~255); cx += 256) {
    for (std::int64_t cz = (z + 128 - r) & ~255; cz < ((z + r + 383) & ~255); cz += 256) {
      const std::int64_t d2 = (cx - centre_x) * (cx - centre_x) + (cz - centre_z) * (cz - centre_z);
      int light = 0;
      if (d2 < r2 / 2) {
        light = 7;
      } else if (d2 > r2) {
        continue;
      } else {
        light = static_cast<int>(13 - d2 * 12 / r2);
      }
      const int index = w.index_of(static_cast<std::uint8_t>(cx >> 8), static_cast<std::uint8_t>(cz >> 8));
      if (index < 0) continue;
      auto& v = w.cells[static_cast<std::size_t>(index)];
      const auto lit = static_cast<std::int8_t>(std::min(v + light, 127));
      if (lit != v) ++w.revision;
      v = lit;
    }
  }
}

void plain_explosion(TerrainLightWindow& w, std::int32_t x, std::int32_t z, std::int32_t size) {
  const std::int64_t n = size / 256;
  const auto add = [&](std::int64_t cx, std::int64_t cz, int cap, int amount) {
    const int index = w.index_of(static_cast<std::uint8_t>((x >> 8) + cx), static_cast<std::uint8_t>((z >> 8) + cz));
    if (index < 0) return;
    auto& v = w.cells[static_cast<std::size_t>(index)];
    const auto lit = static_cast<std::int8_t>(std::min<int>(v, cap) + amount);
    if (lit != v) ++w.revision;
    v = lit;
  };
  for (std::int64_t i = 0; i < n; ++i) {
    for (std::int64_t j = 0; j < n; ++j) {
      const std::int64_t g = n - i * i + j * j;
      const std::int64_t four[4][2] = {{i, j}, {i, -j}, {-i, -j}, {-i, j}};
      if (g >= 2) {
        for (const auto& c : four) add(c[0], c[1], 120, 7);
      }
      if (g >= 1) {
        for (const auto& c : four) add(c[0], c[1], 125, 2);
      }
    }
  }
}

TEST(TerrainLightWindow, ShortcutsChangeNothingButTheTime) {
  struct Case {
    std::int32_t x, z, amount;
  };
  // Large lights saturate the window, light at the edge of the map wraps round
  // it, and a light beside the window reaches in only partly.
  constexpr Case kCases[] = {
      {0, 0, 256 * 3 + 17},       {5000, -7000, 256 * 40},   {128 * 256, 128 * 256, 256 * 300},
      {-20000, 33000, 256 * 500}, {255 * 256, 10, 256 * 12}, {40 * 256, 0, 256 * 20 + 255},
      {65535, 65535, 256 * 400},
  };
  for (const Case& c : kCases) {
    for (const bool explosion : {false, true}) {
      TerrainLightWindow fast = window_at(250, 2);
      fast.cells[3] = -100;
      fast.cells[900] = 100;
      TerrainLightWindow plain = fast;
      if (explosion) {
        fast.add_explosion(c.x, c.z, c.amount);
        plain_explosion(plain, c.x, c.z, c.amount);
      } else {
        fast.add_radial(c.x, c.z, c.amount);
        plain_radial(plain, c.x, c.z, c.amount);
      }
      EXPECT_EQ(fast.cells, plain.cells) << c.x << "," << c.z << " " << c.amount << " " << explosion;
      EXPECT_EQ(fast.revision, plain.revision) << c.x << "," << c.z << " " << c.amount << " " << explosion;
    }
  }
}

TEST(TerrainLightWindow, HugeLightsFromDamagedDataEndQuickly) {
  for (std::int32_t amount : {0x40000000, 0x7FFFFF00, 0x7FFFFFFF}) {
    TerrainLightWindow explosion = window_at(0, 0);
    explosion.add_explosion(0, 0, amount);
    EXPECT_TRUE(std::all_of(explosion.cells.begin(), explosion.cells.end(), [](std::int8_t v) { return v == 127; }))
        << amount;
    TerrainLightWindow radial = window_at(0, 0);
    radial.add_radial(0, 0, amount / 2);
    EXPECT_TRUE(std::all_of(radial.cells.begin(), radial.cells.end(), [](std::int8_t v) { return v == 127; }))
        << amount;
  }
  // Past the end of the 32-bit range the rim wraps round and lights nothing.
  TerrainLightWindow wrapped = window_at(0, 0);
  wrapped.add_radial(0, 0, 0x7FFFFFFF);
  EXPECT_EQ(wrapped.revision, 0u);
}

TEST(TerrainLightWindow, WeatherShadowsDarkenWhereTheSinesSumBelowZero) {
  TerrainLightWindow w = window_at(250, 7);
  w.cells[31 * 32 + 31] = -128;  // left alone: its sum is positive
  w.cells[0] = -128;             // darkened by 1, wrapping as the byte did
  w.add_weather_shadow_pattern(12345);
  EXPECT_EQ(w.revision, 550u);  // one for every darkened cell
  EXPECT_EQ(w.cells[0], 127);
  EXPECT_EQ(w.cells[31 * 32 + 31], -128);
  struct Case {
    int row, column, value;
  };
  constexpr Case kCases[] = {{0, 2, -2}, {5, 9, -1}, {17, 3, -2}, {10, 20, -1}};
  for (const Case& c : kCases) EXPECT_EQ(w.cells[c.row * 32 + c.column], c.value) << c.row << "," << c.column;
  // Every other cell went down from 0 by its share of the 666 levels of shadow.
  EXPECT_EQ(total(w) - w.cells[0] - w.cells[31 * 32 + 31], -666 + 1);
}

}  // namespace
}  // namespace qel_render::terrain_light::terrain_light_test
