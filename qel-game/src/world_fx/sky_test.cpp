#include "qel_game/world_fx/sky.hpp"

#include <gtest/gtest.h>

#include "testkit/terrain_records.hpp"

namespace qel_game::sky::sky_test {
namespace {

using namespace terrain_render::test_records;

// System overlay 2 with three palette entries, the last (255, 128, 0).
CacheLayer master_palette() {
  CacheLayer layer = system_record(2, std::vector<std::uint16_t>{0, 0, 0});
  layer.level.color_palettes->front() = {0x7fff, 1, 2, 3, 0};
  layer.level.color_palettes->back() = {0x7e00, 255, 128, 0, 0};
  return layer;
}

CacheLayer level_with_sky(std::uint16_t index) {
  CacheLayer layer;
  layer.level.level_desc = descriptor(0, 0, index);
  return layer;
}

TEST(SkyBackground, ColourOfAPaletteEntry) {
  const std::vector<CacheLayer> records = {master_palette()};
  const auto orange = build_sky_background_for_index(records, 2);
  ASSERT_TRUE(orange);
  EXPECT_FLOAT_EQ((*orange)[0], 1.0f);
  EXPECT_NEAR((*orange)[1], 0.50196f, 1e-5);
  EXPECT_FLOAT_EQ((*orange)[2], 0.0f);
  // The channel bytes make the colour, not the 15-bit one.
  EXPECT_EQ(build_sky_background_for_index(records, 0), (SkyColour{1.0f / 255, 2.0f / 255, 3.0f / 255}));
  EXPECT_FALSE(build_sky_background_for_index(records, 3));  // one past the last entry
}

TEST(SkyBackground, TheNewestRecordsDecide) {
  // The level's index: the newest record with a descriptor counts, records without one are passed over.
  std::vector<CacheLayer> records = {master_palette(), level_with_sky(2), level_with_sky(9), CacheLayer{}};
  EXPECT_FALSE(build_sky_background(records));
  records.erase(records.begin() + 2);
  EXPECT_EQ(build_sky_background(records), (SkyColour{1.0f, 128.0f / 255.0f, 0.0f}));

  // The palette: the newest record of system overlay 2, even without a palette.
  records.push_back(system_record(2, std::nullopt));
  EXPECT_FALSE(build_sky_background(records));
  records.back() = system_record(3, std::vector<std::uint16_t>(8, 0x7fff));
  EXPECT_TRUE(build_sky_background(records));
  EXPECT_FALSE(build_sky_background(std::vector<CacheLayer>{level_with_sky(0)}));
  EXPECT_FALSE(build_sky_background(std::vector<CacheLayer>{master_palette()}));
}

}  // namespace
}  // namespace qel_game::sky::sky_test
