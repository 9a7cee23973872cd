#pragma once

// The scene's sky background colour: an entry of the master colour palette
// that system overlay 2 carries, chosen by the level or by the caller.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "qel_game/data/resource_cache.hpp"

namespace qel_game::sky {

// Red, green and blue, 0.0 to 1.0.
using SkyColour = std::array<float, 3>;

// The colour palette of the newest record of system overlay 2 (the master
// palette); none when there is no such record or it has no palette.
const std::vector<qel_formats::palette::ColorPaletteEntry>* master_colour_palette(
    std::span<const resource_cache::CacheLayer> records);

// The colour of the newest level descriptor's sky colour index; none without
// a descriptor or a colour for its index.
std::optional<SkyColour> build_sky_background(std::span<const resource_cache::CacheLayer> records);

// The colour of palette entry `index` of the newest record of system overlay 2;
// none when that record has no palette or no entry `index` (older records are
// not searched).
std::optional<SkyColour> build_sky_background_for_index(std::span<const resource_cache::CacheLayer> records,
                                                        std::uint16_t index);

}  // namespace qel_game::sky
