#include "qel_game/actors/whole_body_surface.hpp"

#include <gtest/gtest.h>

#include "qel_core/fatal.hpp"
#include "testkit/terrain_grid.hpp"

namespace qel_game::whole_body_surface::whole_body_surface_test {
namespace {

// Sea at 0 over ground at -320; cell (0x41, 0x20) is dry land at +96. The
// body stands in cell (0x40, 0x20), material 3, nearest to cell (0x40, 0x21),
// material 5.
struct Shore {
  testkit::TerrainSpec blueprint = testkit::flat_terrain(-10, 0);
  Shore() {
    blueprint.cell(0x40, 0x20)[2] = 3;
    blueprint.cell(0x40, 0x21)[2] = 5;
    blueprint.cell(0x41, 0x20)[0] = 3;
  }
  WholeBodySurfaceQuery at(std::int16_t y, RetailStateWord state) const {
    return {.state = state,
            .cells = blueprint.cells,
            .x_raw = 0x4050,
            .y_raw = y,
            .z_raw = 0x2090,
            .half_height_raw = 20,
            .sea_level_raw = 0};
  }
};

constexpr RetailStateWord KNOWN_ABOVE = {ABOVE_SURFACE | 0x8, SURFACE_BITS | 0x8};

TEST(WholeBodySurface, WhereTheBodyIs) {
  struct Case {
    std::int16_t y;
    std::uint32_t where;
    bool entered;
  };
  // The body reaches 20 up and down from its centre; touching counts as straddling.
  const Case cases[] = {
      {21, ABOVE_SURFACE, false}, {20, 0, true}, {0, 0, true}, {-20, 0, true}, {-21, BELOW_SURFACE, true}};
  const Shore shore;
  for (const Case c : cases) {
    const WholeBodySurfaceClassification out = classify_whole_body_surface(shore.at(c.y, KNOWN_ABOVE));
    EXPECT_EQ(out.state.value, c.where | 0x8) << c.y;
    EXPECT_EQ(out.state.known_mask, SURFACE_BITS | 0x8) << c.y;
    EXPECT_EQ(out.entered, c.entered) << c.y;
    EXPECT_EQ(out.surface_raw, 0);
    EXPECT_EQ(out.contact_raw, (std::array<std::uint16_t, 3>{0x4050, static_cast<std::uint16_t>(c.y), 0x2090}));
    // The floor cell (0x40, 0x20) is under water; the nearest one, rounded up in z, gives the material.
    if (c.entered) {
      EXPECT_EQ(out.material_code, 5) << c.y;
    }
  }
}

TEST(WholeBodySurface, EntryNeedsTheBodyKnownAbove) {
  const Shore shore;
  // Falling from high above, but bit 22 was never known: no entry, and now both bits are.
  const WholeBodySurfaceClassification first = classify_whole_body_surface(shore.at(0, {ABOVE_SURFACE, 0}));
  EXPECT_FALSE(first.entered);
  EXPECT_EQ(first.state, (RetailStateWord{0, SURFACE_BITS}));

  const WholeBodySurfaceClassification high = classify_whole_body_surface(shore.at(500, first.state));
  EXPECT_FALSE(high.entered);
  const WholeBodySurfaceClassification splash = classify_whole_body_surface(shore.at(0, high.state));
  EXPECT_TRUE(splash.entered);
}

TEST(WholeBodySurface, DryLandAndNoSeaKeepTheState) {
  const Shore shore;
  WholeBodySurfaceQuery land = shore.at(-500, KNOWN_ABOVE);
  land.x_raw = 0x4150;  // over the dry cell
  EXPECT_EQ(classify_whole_body_surface(land),
            (WholeBodySurfaceClassification{.contact_raw = {0x4150, static_cast<std::uint16_t>(-500), 0x2090},
                                            .state = KNOWN_ABOVE}));
  WholeBodySurfaceQuery no_sea = shore.at(-500, KNOWN_ABOVE);
  no_sea.sea_level_raw.reset();
  EXPECT_FALSE(classify_whole_body_surface(no_sea).entered);
  EXPECT_EQ(classify_whole_body_surface(no_sea).state, KNOWN_ABOVE);
}

TEST(WholeBodySurface, WavesMoveTheSurface) {
  const Shore shore;
  WholeBodySurfaceQuery q = shore.at(0, KNOWN_ABOVE);
  q.use_waves = true;
  q.wave_clock = 1234;
  EXPECT_EQ(classify_whole_body_surface(q).surface_raw,
            qel_formats::terrain::wave_surface_raw(0x4050, 0x2090, 1234, 0, -320));
}

TEST(WholeBodySurface, CellsOutsideTheGridStop) {
  const std::vector<TerrainCell> half(256);
  WholeBodySurfaceQuery q = Shore().at(0, KNOWN_ABOVE);
  q.cells = half;
  EXPECT_THROW(classify_whole_body_surface(q), qel_core::FatalStop);
}

TEST(WholeBodySurface, FallbackResponses) {
  struct Case {
    std::uint8_t kind;
    std::int16_t vy;
    WholeBodySurfaceResponse response;
  };
  using enum SurfaceResponseCode;
  const Case cases[] = {
      {7, -3000, {NoWater, 7, -3000}},  // no water response, however fast
      {2, -1000, {Soft, 2, -1000}},     {2, -1001, {HardEntry, 0, -501}},
      {2, -1200, {HardEntry, 0, -600}}, {2, -1751, {HardEntry, 1, -876}},  // severe; halved rounding down
      {9, 300, {Soft, 9, 300}},
  };
  for (const Case c : cases) {
    std::array<std::uint8_t, 8> kinds{};
    kinds[3] = c.kind;
    EXPECT_EQ(plan_fallback_whole_body_surface_response(kinds, 3 | 0x08, c.vy), c.response) << c.vy;
  }
}

}  // namespace
}  // namespace qel_game::whole_body_surface::whole_body_surface_test
