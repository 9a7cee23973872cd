#include "qel_game/families/common/class49_terminal.hpp"

#include <gtest/gtest.h>

#include "testkit/terrain_effects_world.hpp"

namespace qel_game::class49_terminal::class49_terminal_test {

using testkit::TerrainEffectsWorld;

constexpr std::uint64_t at_cell(std::uint8_t x, std::uint8_t z) {
  return std::uint64_t{x} << 8 | 0x80 | std::uint64_t{z} << 40;
}

TEST(Class49Terminal, AWithdrawnRadarTakesBackItsCone) {
  TerrainEffectsWorld w;
  w.install_radar(5, 15, 9);
  ASSERT_TRUE(withdraw_radar_coverage(w.cache, at_cell(10, 20), 2, 4, w.fx));
  const auto& radar = *w.cache.terrain_radar;
  // Strength 4 at the radar's cell, 4 - 4 × 1 / 2 one cell off (diagonals
  // count 1), nothing at the radius.
  EXPECT_EQ(radar.coverage_at(10, 20), 5);
  EXPECT_EQ(radar.coverage_at(11, 20), 7);
  EXPECT_EQ(radar.coverage_at(9, 21), 7);
  EXPECT_EQ(radar.coverage_at(12, 20), 9);
  EXPECT_EQ(radar.coverage_at(13, 20), 9);
  EXPECT_EQ(radar.generation, 1u);
  EXPECT_NE(radar.shade_at(10, 20), 0);  // redrawn
  EXPECT_EQ(radar.shade_at(13, 20), 0);
}

TEST(Class49Terminal, AWithdrawalStaysWithinEachCellsLevel) {
  TerrainEffectsWorld w;
  w.install_radar(5, 15, 1);
  // Cell 11 shares its byte with cell 10, which lies on the radius.
  ASSERT_TRUE(withdraw_radar_coverage(w.cache, at_cell(11, 20), 1, 4, w.fx));
  EXPECT_EQ(w.cache.terrain_radar->coverage_at(11, 20), 0);
  EXPECT_EQ(w.cache.terrain_radar->coverage_at(10, 20), 1);
  EXPECT_EQ(w.cache.terrain_radar->coverage_at(12, 20), 1);
}

TEST(Class49Terminal, AWithdrawalWithoutItsInputsChangesNothing) {
  const std::pair<const char*, std::function<void(TerrainEffectsWorld&, std::int32_t&)>> cases[] = {
      {"no terrain radar", [](TerrainEffectsWorld& w, std::int32_t&) { w.cache.terrain_radar.reset(); }},
      {"no radius", [](TerrainEffectsWorld&, std::int32_t& radius) { radius = 0; }},
      {"part of a terrain", [](TerrainEffectsWorld& w, std::int32_t&) { w.terrain().cells.resize(100); }},
      {"no object table",
       [](TerrainEffectsWorld& w, std::int32_t&) {
         const_cast<level::LevelState&>(w.cache.level_layer()->level).anim_frames.reset();
       }},
  };
  for (const auto& [what, spoil] : cases) {
    TerrainEffectsWorld w;
    w.install_radar(5, 15, 9);
    std::int32_t radius = 2;
    spoil(w, radius);
    const auto before = w.cache.terrain_radar;
    EXPECT_EQ(withdraw_radar_coverage(w.cache, at_cell(10, 20), radius, 4, w.fx),
              (std::expected<void, std::string_view>{std::unexpect, RADAR_COVERAGE}))
        << what;
    EXPECT_EQ(w.cache.terrain_radar.has_value(), before.has_value()) << what;
    if (before) {
      EXPECT_EQ(w.cache.terrain_radar->coverage, before->coverage) << what;
    }
  }
}

}  // namespace qel_game::class49_terminal::class49_terminal_test
