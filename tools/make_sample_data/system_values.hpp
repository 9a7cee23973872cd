#pragma once

// The data values (section 0) and layout points (section 1) of system overlay
// 3, the HUD's sprites, and the world projection (section 1) of system
// overlay 2.

#include <vector>

#include "testkit/ovl_writer.hpp"
#include "testkit/synthetic_level.hpp"

namespace sample {

// The radar's shade base, shade gain, coverage peak and coverage radius.
inline constexpr std::uint32_t kRadarShadeBase = 12;
inline constexpr std::uint32_t kRadarShadeGain = 1;
inline constexpr std::uint32_t kRadarCoveragePeak = 5;
inline constexpr std::uint32_t kRadarCoverageRadius = 9;
// The radar's raster: the size of the projection tables the overlay carries.
inline constexpr std::uint32_t kRadarRaster = 64;

// 18 values, as every tier's system overlay 3 holds them: the radar's raster
// size (0, 1) and shading (2 to 5), the full-screen map's rectangle (6 to 9)
// and its status lines' gap and step (11, 12).
testkit::SectionBytes system3_values_section();

// 35 points for the 640 × 480 screen: the HUD panel at the bottom (its origin
// is point 0, points 1 to 8 and 11 to 15 lie relative to it), the radar panel
// top left (10), the trophy clock top right (27, 28) and the map's status
// lines (29), the campaign map's marker (31, 32), its backdrop's scale (33)
// and anchor (34).
testkit::SectionBytes system3_points_section();

// The HUD's 21 sprites, 499 to 506, 508 to 519 and 533: each of one colour of
// its own.
std::vector<testkit::SyntheticLevel::FlatSprite> hud_sprites();
// The sprite that marks the player's craft on the full-screen map.
inline constexpr std::uint16_t kCraftMapIcon = 540;

// The world projection: focal x and y, viewport width and height, centre x and y.
inline constexpr std::uint32_t kWorldProjection[6] = {320, 320, 640, 480, 320, 240};

// The front end's billboard: its height value and logical screen (data values
// 1 to 3 of system overlay 2), the sprite that places it and the full-frame
// pictures 551 to 556.
inline constexpr std::uint32_t kSystem2Values[4] = {0, 480, 640, 480};
testkit::SectionBytes system2_values_section();
std::vector<testkit::SyntheticLevel::FlatSprite> front_end_sprites();

// Overlay 51, the campaign map's backdrop: its 30 tile places (section 1)
// and its pictures, the tiles 3733 to 3762, the frame 3765 and the marker 532.
testkit::SectionBytes backdrop_points_section();
std::vector<testkit::SyntheticLevel::FlatSprite> backdrop_sprites();

// System overlay 3's linkage (section 14): the radar's three grid records,
// the world map's pair graph as record 3 (a grid of 38 rows of 7 bytes: the
// worlds of rows 1 to 12 in a chain), and the sprite dependency list.
testkit::SectionBytes system3_linkage_section(const testkit::SyntheticLevel& system3);

// System overlay 5's menu pictures, by record: the logos (5, 6), the notice
// (7) and the icons (8 to 14), with ids that no other picture uses.
std::vector<testkit::SyntheticLevel::FlatSprite> menu_graphics_sprites();

// Section 1 of system overlay 2: the six projection values.
testkit::SectionBytes system2_projection_section();

}  // namespace sample
