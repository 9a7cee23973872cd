#pragma once

// The display tiers' own copies of system overlays 2 and 3 (files 1X2XX.OVL
// to 3X3XX.OVL): the same overlay in every tier but for its layout tables,
// sections 0 and 1, which place the tier's screen.

#include <vector>

#include "content.hpp"
#include "testkit/ovl_writer.hpp"

namespace sample {

// System overlay 2 of display tier `tier` (1 to 3): six values, the world
// viewport with the tier's screen size; 13 points, the projection's six
// values followed by the front end's anchors on the tier's screen.
testkit::SectionBytes system2_tier_values_section(int tier);
testkit::SectionBytes system2_tier_points_section(int tier);

// System overlay 3 of display tier `tier` (1 to 3): the 640 × 480 tables with
// the map, the HUD panel, the trophy clock and the map's status lines moved
// onto the tier's screen. The values no tier may change stay as they are.
testkit::SectionBytes system3_tier_values_section(int tier);
testkit::SectionBytes system3_tier_points_section(int tier);

// `file` (Overlay/<tier>X<number>XX.OVL as written for every tier) with the
// tier's layout tables when it is system overlay 2 or 3 of tier 1 to 3;
// otherwise unchanged.
Bytes with_display_tier_layout(int tier, int number, Bytes file);

}  // namespace sample
