/*
 * Checks the text of LevelState::summary() on synthetic overlays that are written to bytes, parsed
 * as a container and decoded by the loader. One test compares the whole report, and the others
 * look for single lines after replacing chosen sections. A wrong line can therefore come from the
 * decoding as well as from the formatting.
 */
#include "qel_game/data/level.hpp"

#include <gtest/gtest.h>

#include "qel_game/data/loader.hpp"
#include "testkit/synthetic_level.hpp"
#include "testkit/terrain_writer.hpp"

namespace qel_game::level::level_test {
namespace {

// The default name is the one in the heading of the full report. A failed expectation does not
// stop the helper.
LevelState load(const testkit::OvlWriter& w, std::string name = "golden") {
  auto file = qel_formats::ovl::OvlFile::parse(w.bytes());
  EXPECT_TRUE(file) << file.error().to_string();
  return loader::load_ovl(file->sections, std::move(name)).value();
}

TEST(LevelSummary, EverySectionPresent) {
  testkit::SyntheticLevel synthetic;
  // The padding must be gone in the report: the level description line expects "Harbour Ridge"
  // without the outer spaces.
  synthetic.name = "  Harbour Ridge ";
  // The report lists strings first, before sections 0 and 1, and pads the labels so that the
  // values line up. Spaces and line breaks count in this comparison.
  const char* expected =
      "=== Level: golden ===\n"
      "\n"
      "  Strings (sec 2):        12 entries\n"
      "  Fixup data (sec 0):     16 entries\n"
      "  Fixup code (sec 1):     12 entries\n"
      "  Sprites (sec 3):        6 entries, 6 rects, 2048x64 atlas\n"
      "  Params (sec 4):         3 records\n"
      "  Display modes (sec 5):  3 modes\n"
      "  Fog gradient (sec 6):   32 entries\n"
      "  Color palettes (sec 7): 48 entries\n"
      "  Models (sec 8):         8 entries, 64 verts, 82 tris\n"
      "  Anim frames (sec 9):    256 records\n"
      "  Terrain (sec 10):       256x256 grid, height [0-255]\n"
      "  Anim/sound (sec 11):    7 entries (4 blobs, 2 aliases)\n"
      "  Collision (sec 12):     12 entries\n"
      "  Level desc (sec 13):    \"Harbour Ridge\" (16 entities, 2 campaign records)\n"
      "  Linkage (sec 14):       4 records\n"
      "\n"
      "  Sections populated: 15/15\n";
  EXPECT_EQ(load(synthetic.writer()).summary(), expected);
}

// With every other cell at 12, the edited cells alone set the range: 5 is the lowest, and the byte
// written as -3 is the highest at 253. Read as signed, the same grid would span -3 to 40.
TEST(LevelSummary, TerrainHeightsReadUnsigned) {
  testkit::SyntheticLevel land;
  land.name = "Dry";
  testkit::TerrainSpec t;
  for (auto& cell : t.cells) cell[0] = 12;
  t.cell(3, 4)[0] = 40;
  t.cell(9, 9)[0] = 5;
  t.cell(0, 0)[0] = static_cast<std::uint8_t>(-3);  // below the sea: 253 when read unsigned
  auto w = land.writer();
  w.section(10, testkit::terrain_section(t));
  const std::string summary = load(w).summary();
  EXPECT_NE(summary.find("  Terrain (sec 10):       256x256 grid, height [5-253]\n"), std::string::npos) << summary;
}

TEST(LevelSummary, AbsentSectionsShowDashes) {
  struct Case {
    const char* what;
    std::vector<std::size_t> emptied;
    std::vector<const char*> lines;
    const char* count;
  };
  const Case cases[] = {
      {"no fixup data", {0}, {"  Fixup data (sec 0):     --\n"}, "14/15"},
      {"no strings", {2}, {"  Strings (sec 2):        --\n"}, "14/15"},
      {"no terrain and no linkage",
       {10, 14},
       {"  Terrain (sec 10):       --\n", "  Linkage (sec 14):       --\n"},
       "13/15"},
  };
  // Each case starts from a fresh full level, so the count is 15 less the sections emptied.
  for (const auto& c : cases) {
    auto w = testkit::SyntheticLevel().writer();
    for (std::size_t n : c.emptied) w.section(n, testkit::SectionBytes{});
    const std::string summary = load(w).summary();
    for (const char* line : c.lines) EXPECT_NE(summary.find(line), std::string::npos) << c.what << "\n" << summary;
    EXPECT_NE(summary.find(std::string("  Sections populated: ") + c.count + "\n"), std::string::npos) << c.what;
  }

  // A section that fails its checks is shown the same way.
  auto w = testkit::SyntheticLevel().writer();
  auto anim = testkit::SyntheticLevel().anim_frames_section();
  // This section is present but has a length that its decoder refuses, unlike the empty payloads
  // above. The report must not tell the two apart.
  anim.payload.resize(3071);
  w.section(9, anim);
  const std::string summary = load(w).summary();
  EXPECT_NE(summary.find("  Anim frames (sec 9):    --\n"), std::string::npos) << summary;
  EXPECT_NE(summary.find("  Sections populated: 14/15\n"), std::string::npos);
}

}  // namespace
}  // namespace qel_game::level::level_test
