// The rules of the world resource stages: where a directly entered world is
// arrived at, which soundtrack track a world plays, and that replaced terrain
// frames give every renderer texture back.
#include "qel_game/main/loading/world_resources.hpp"

#include <gtest/gtest.h>

#include "testkit/recording_renderer.hpp"

namespace qel_game::loading::world_resources_test {
namespace {

using campaign_transition::arrivals::CampaignArrivalCatalog;
using campaign_transition::arrivals::CampaignArrivalEntry;

// Wraps the fresh-start alternative so that it can stand in the purpose column beside the warp and
// network cases.
LoadingPurpose fresh() { return {LoadingPurpose::FreshStart{}}; }

// For a fresh start the range includes both its ends: 14 and 48 use the catalogue, 13 and 49 do
// not. Inside the range the purpose still decides, so the warp into 14 and the network world at 20
// give false.
TEST(WorldResources, OnlyAFreshStartOrTheFirstWorldOfLevels14To48IsArrivedAtFromTheCatalogue) {
  struct Case {
    LoadingPurpose purpose;
    std::uint32_t level;
    bool from_catalogue;
  };
  Case cases[] = {{fresh(), 13, false},
                  {fresh(), 14, true},
                  {fresh(), 48, true},
                  {fresh(), 49, false},
                  {{LoadingPurpose::CampaignWarp{13, 1, 0}}, 14, false},
                  {{LoadingPurpose::NetworkWorld{true}}, 20, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(arrival_from_catalogue(c.purpose, c.level), c.from_catalogue)
        << c.level << " " << c.purpose.value.index();
  }
}

TEST(WorldResources, TheCatalogueGivesAWorldsFirstArrivalOrTheDefaultAndNothingWhenEmpty) {
  CampaignArrivalCatalog catalog;
  EXPECT_EQ(catalogue_arrival(catalog, 14), (Arrival{0, 0}));
  // The third value of an entry is the level it leads to. Two entries lead to 14, and the earlier
  // one supplies the word; level 20 has no entry and gets the default. Only an empty catalogue
  // yields {0, 0}.
  catalog.entries = {{13, 0, 14, 0x4000111122223333}, {15, 2, 14, 0x4000444455556666}, {14, 1, 16, 0x40007777}};
  EXPECT_EQ(catalogue_arrival(catalog, 14), (Arrival{1, 0x4000111122223333}));
  EXPECT_EQ(catalogue_arrival(catalog, 16), (Arrival{1, 0x40007777}));
  EXPECT_EQ(catalogue_arrival(catalog, 20), (Arrival{1, DEFAULT_ARRIVAL_WORD}));
  // Ties the constant to the packing function, so that neither can change without the other.
  EXPECT_EQ(DEFAULT_ARRIVAL_WORD, campaign_transition::pack_arrival(0x4D00, 0xFE0C, 0x3A00, 0x4000));
}

TEST(WorldResources, AStartArrivalReplacesTheWorkedOutOneKeepingItsHeadingWhenGivenNone) {
  const StartArrival at{{0x0100, 0x0000, 0xFE00}, 0x4000};
  const StartArrival headless{{0x0100, 0x0000, 0xFE00}, std::nullopt};
  struct Case {
    StartArrival start;
    Arrival worked_out;
    Arrival result;
  };
  // The three coordinates fill the low 48 bits, the first one lowest, and the heading takes the
  // top 16. Without a heading of its own, the start keeps the top 16 bits of the worked-out word:
  // 0x1234 stays, while an empty arrival leaves 0. The first member becomes 1 even when the
  // worked-out arrival was empty.
  const Case cases[] = {
      {at, {}, {1, 0x4000'FE00'0000'0100}},
      {at, {1, DEFAULT_ARRIVAL_WORD}, {1, 0x4000'FE00'0000'0100}},
      {headless, {1, 0x1234'3A00'FE0C'4D00}, {1, 0x1234'FE00'0000'0100}},
      {headless, {}, {1, 0x0000'FE00'0000'0100}},
  };
  for (const Case& c : cases) EXPECT_EQ(start_arrival_over(c.start, c.worked_out), c.result) << c.result.word;
}

TEST(WorldResources, AWorldPlaysTheTrackOfItsType) {
  struct Case {
    std::uint32_t level;
    std::optional<std::uint32_t> world_type;
    bool coin;
    std::uint8_t track;
  };
  // The coin flag outranks both level and type: levels 20 and 50 give 8 with it. Level 50 without
  // it gives 9, although type 0 at level 13 gives 2. At level 13 a missing type counts like type
  // 0, and type 200 gets the same track as type 6.
  const Case cases[] = {{20, 6, true, 8},  {50, 0, false, 9}, {13, 0, false, 2},   {13, 1, false, 2},
                        {13, 5, false, 6}, {13, 6, false, 7}, {13, 200, false, 7}, {13, std::nullopt, false, 2},
                        {50, 3, true, 8},  {14, 3, false, 4}};
  for (const Case& c : cases) {
    EXPECT_EQ(music_track(c.level, c.world_type, c.coin), c.track)
        << c.level << " " << c.world_type.value_or(99) << " " << c.coin;
  }
}

TEST(WorldResources, ReplacedTerrainFramesFreeTheirTexturesAndTheirNativeSprites) {
  qel_render::terrain_tiles::TerrainFrames frames;
  frames.rgba_texture = 1;
  frames.index_texture = 2;
  frames.palette_texture = 3;
  frames.overlay_texture = 4;
  testkit::RecordingRenderer renderer;
  destroy_terrain_frames(renderer, frames);
  // The low 32 bits of a native sprite value are its texture id, so these two values must free 9
  // and 10. The first call left the four ids in the frames, which is why 1 to 4 are expected
  // twice.
  frames.native_sprites = std::vector<std::uint64_t>{std::uint64_t{0x1234} << 32 | 9, std::uint64_t{7} << 32 | 10};
  destroy_terrain_frames(renderer, frames);
  std::vector<qel_render::TextureId> destroyed;
  for (const auto& d : renderer.all<testkit::RecordingRenderer::TextureDestroyed>()) destroyed.push_back(d.id);
  EXPECT_EQ(destroyed, (std::vector<qel_render::TextureId>{1, 2, 3, 4, 1, 2, 3, 4, 9, 10}));
}

}  // namespace
}  // namespace qel_game::loading::world_resources_test
