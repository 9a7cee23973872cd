/*
 * Turns the terrain into a raster of radar shades in two passes: radar stations first add their
 * cones to a map of four-bit coverage levels, then each cell is shaded from its finished coverage,
 * its terrain bytes and the sea level. Later, a change of the terrain's header word starts a cycle
 * of 256 calls that re-shade 256 cells each and leave the coverage alone. Both paths share one
 * pixel rule, which steps the caller's random generator once per covered cell, so the order of
 * visiting cells decides which draw each one gets.
 */
#include "qel_game/gameplay_radar.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "qel_formats/fixed_math.hpp"
#include "qel_game/resource_cache.hpp"

namespace qel_game::gameplay_radar {

std::string TerrainRadarError::to_string() const {
  switch (kind) {
    case Kind::Uninitialized:
      return "Uninitialized";
    case Kind::ResourceUnavailable:
      return fmt::format("ResourceUnavailable(\"{}\")", label);
    case Kind::InvalidConfig:
      return fmt::format("InvalidConfig(\"{}\")", label);
  }
  return "Uninitialized";
}

namespace {

using qel_formats::anim_frames::AnimFrameRecord;
using qel_formats::terrain::TerrainCell;
using qel_formats::terrain::TerrainGrid;
using resource_cache::ResourceCache;

constexpr std::size_t kGrid = 256;
// A radius wider than the map already covers all of it from any station; a
// larger value would only make the stamp loop run for minutes.
constexpr std::int32_t kMaxCoverageRadius = 255;

std::unexpected<TerrainRadarError> unavailable(const char* what) {
  return std::unexpected(TerrainRadarError{TerrainRadarError::Kind::ResourceUnavailable, what});
}
std::unexpected<TerrainRadarError> invalid(const char* what) {
  return std::unexpected(TerrainRadarError{TerrainRadarError::Kind::InvalidConfig, what});
}

// What the shading reads besides the radar's own parameters.
struct ShadeInputs {
  // Both pointers borrow from the cache's layers, so the inputs are gathered anew in each call and
  // not stored.
  const TerrainGrid* terrain = nullptr;
  const std::vector<AnimFrameRecord>* objects = nullptr;
  std::int16_t sea_level = 0;
};

// Terrain and objects: the newest layers that have them, of any kind.
std::expected<ShadeInputs, TerrainRadarError> shade_inputs(const ResourceCache& cache) {
  const auto* terrain_layer = cache.newest_with_section(10);
  if (!terrain_layer) return unavailable("radar terrain");
  const TerrainGrid& terrain = *terrain_layer->level.terrain;
  // Stamping and shading index the grid without bounds checks, so a partial one has to be refused
  // here.
  if (terrain.cells.size() != qel_formats::terrain::CELL_COUNT) return unavailable("complete radar terrain");
  const auto* objects_layer = cache.newest_with_section(9);
  if (!objects_layer) return unavailable("radar terrain objects");
  return ShadeInputs{&terrain, &*objects_layer->level.anim_frames, terrain.sea_level()};
}

bool is_radar_source(const std::vector<AnimFrameRecord>& objects, std::uint8_t object) {
  // Index 0 stands for no object. An index past the records is merely no station here, while
  // stamping reports it as an error.
  return object != 0 && object < objects.size() && objects[object].value == RADAR_SOURCE_VALUE;
}

// The shade of cell (x, z); steps the world random generator once when the cell is covered.
std::uint8_t shade_cell(const TerrainRadar& radar, const ShadeInputs& in, std::size_t x, std::size_t z,
                        qel_formats::world_random::WorldRandom& random) {
  const TerrainCell& cell = in.terrain->cells[x * kGrid + z];
  // Byte 0 is the height read as signed (0xFF is -1), byte 1 the object index, byte 2 the
  // attribute bits.
  const RadarCellLook look{cell[2], static_cast<std::int8_t>(cell[0]), is_radar_source(*in.objects, cell[1])};
  return radar_pixel(radar, static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(z), look, in.sea_level, random);
}

// Adds every radar station's cone to the coverage nibbles.
std::expected<void, TerrainRadarError> stamp_coverage(TerrainRadar& radar, const ShadeInputs& in) {
  const std::int32_t r = radar.coverage_radius;
  const std::uint32_t peak = radar.coverage_peak;
  // The cone is the same for every station: its contribution at each offset.
  std::vector<std::uint8_t> cone;
  // A zero peak or radius leaves the cone empty, which also keeps the division by r away from
  // zero.
  if (peak != 0 && r > 0) {
    cone.reserve(static_cast<std::size_t>((2 * r + 1) * (2 * r + 1)));
    for (std::int32_t di = -r; di <= r; ++di)
      for (std::int32_t dj = -r; dj <= r; ++dj) {
        // The exact floor of the root: the radius keeps the square far below 2^30.
        const std::uint32_t d =
            std::min(qel_formats::fixed_math::retail_integer_sqrt(di * di + dj * dj), static_cast<std::uint32_t>(r));
        // Falls from the peak to 0 at distance r: peak 6 and r 3 give 6, 4, 2, 0. The corner's
        // distance of 4 was limited to 3 above; otherwise the unsigned subtraction would wrap.
        cone.push_back(static_cast<std::uint8_t>(peak - d * peak / static_cast<std::uint32_t>(r)));
      }
  }
  for (std::size_t x = 0; x < kGrid; ++x) {
    for (std::size_t z = 0; z < kGrid; ++z) {
      const TerrainCell& cell = in.terrain->cells[x * kGrid + z];
      // Burned and infected cells are skipped before their object index is checked, so a bad index
      // there is no error.
      if (cell[1] == 0 || (cell[2] & 0x18) != 0) continue;
      // Checked before the empty cone is considered, so a bad index fails whatever the parameters
      // are.
      if (cell[1] >= in.objects->size()) return unavailable("radar coverage object");
      if ((*in.objects)[cell[1]].value != RADAR_SOURCE_VALUE || cone.empty()) continue;
      std::size_t k = 0;
      for (std::int32_t di = -r; di <= r; ++di) {
        // A negative offset wraps as unsigned and the mask brings it back: x = 1 with di = -3
        // gives 254. When 2r + 1 exceeds 256, the cone laps the map and adds to some cells more
        // than once.
        const std::size_t cx = (x + static_cast<std::size_t>(di)) & 0xff;  // wraps around the map
        const unsigned shift = (cx & 1) != 0 ? 4 : 0;
        for (std::int32_t dj = -r; dj <= r; ++dj, ++k) {
          const std::size_t cz = (z + static_cast<std::size_t>(dj)) & 0xff;
          std::uint8_t& byte = radar.coverage[(cz * kGrid + cx) / 2];
          // A low nibble that overflows carries into the high one; the byte wraps.
          byte = static_cast<std::uint8_t>(byte + (cone[k] << shift));
        }
      }
    }
  }
  return {};
}

}  // namespace

std::uint8_t radar_pixel(const TerrainRadar& radar, std::uint8_t x, std::uint8_t z, const RadarCellLook& look,
                         std::int16_t sea_level, qel_formats::world_random::WorldRandom& random) {
  const std::uint8_t coverage = radar.coverage_at(x, z);
  std::uint32_t shade = SHADE_UNCOVERED;
  if (coverage != 0) {
    const std::uint32_t flags = look.attribute;
    // Drawn even if bit 5 is clear or a grid line will cover the cell, so the number of steps
    // depends on coverage alone.
    const std::uint32_t flicker = (random.next() >> 16) & 1;
    // Bits 6-7 give 0 to 3, and bit 5 adds one when the draw is set: 0x25 yields 0 or 1.
    const std::uint32_t q = ((flags >> 5) & flicker) + (flags >> 6);
    const std::uint32_t m = std::min<std::uint32_t>(coverage, q);
    // Stops at 0 instead of wrapping when the darkening reaches the base.
    const std::uint32_t h = radar.shade_base > m ? radar.shade_base - m - 1 : 0;
    const std::uint32_t u = radar.shade_gain == 255 ? 255 : radar.shade_gain + 1u;
    // The order of the cases matters: infection wins over sea and station, and with the sea policy
    // on, a station under the sea is shaded as sea.
    if (flags & 0x10) {
      shade = std::min<std::uint32_t>(u * h + 5, 255);
    } else if (radar.sea_policy && look.height_step * 32 < sea_level) {
      // The comparison is strict: height step 2 is 64, so at sea level 64 the cell still counts as
      // land.
      shade = std::min<std::uint32_t>(u * h, 255);
    } else if ((flags & 0x08) == 0 && look.radar_station) {
      shade = SHADE_RADAR_STATION;
    } else {
      // Base 10, gain 2, coverage 3 and attribute 0x02 give 3 × 9 + 2 = 29.
      shade = std::min<std::uint32_t>(u * h + (flags & 7), 255);
    }
  }
  // Grid lines every 32 cells; the row z = 0 is not one.
  if (x % 32 == 0 || (z % 32 == 0 && z != 0)) shade = SHADE_GRID_LINE;
  // A covered cell may also compute to 32 or 33, so the raster alone does not tell whether a cell
  // is covered.
  return static_cast<std::uint8_t>(std::min<std::uint32_t>(shade, SHADE_BRIGHT));
}

}  // namespace qel_game::gameplay_radar

namespace qel_game::resource_cache {

using namespace gameplay_radar;

std::expected<std::uint32_t, TerrainRadarError> ResourceCache::initialize_level_terrain_radar(
    qel_formats::world_random::WorldRandom& random) {
  // An existing radar is kept even if the terrain has changed since; building a new one needs
  // terrain_radar emptied first.
  if (terrain_radar) return 0;

  // Parameters: entries 2 to 5 of system overlay 3's data values.
  std::optional<std::uint32_t> words[4];
  for (std::size_t i = 0; i < 4; ++i) words[i] = system_data_value(3, 2 + i);
  if (!words[0] || !words[1] || !words[2] || !words[3]) return unavailable("radar scalar");
  if (*words[0] > 255 || *words[1] > 255 || *words[2] > 255) return invalid("radar byte scalar");
  // Words from 2^31 up turn negative in the cast and fail the range check below.
  const auto radius = static_cast<std::int32_t>(*words[3]);
  if (radius < 0 || radius > kMaxCoverageRadius) return invalid("coverage radius");

  const CacheLayer* descriptor = newest_with_section(13);
  if (!descriptor) return unavailable("radar sea policy");
  auto inputs = shade_inputs(*this);
  if (!inputs) return std::unexpected(inputs.error());

  TerrainRadar radar;
  radar.coverage.assign(kGrid * kGrid / 2, 0);
  radar.raster.assign(kGrid * kGrid, 0);
  radar.coverage_radius = radius;
  radar.shade_base = static_cast<std::uint8_t>(*words[0]);
  radar.shade_gain = static_cast<std::uint8_t>(*words[1]);
  radar.coverage_peak = static_cast<std::uint8_t>(*words[2]);
  const auto& header = descriptor->level.level_desc->header;
  // One non-zero byte of the four is enough, so their order does not matter.
  radar.sea_policy = (header[128] | header[129] | header[130] | header[131]) != 0;

  // All work goes into a local radar, so an error leaves terrain_radar empty and a later call can
  // try again.
  if (auto stamped = stamp_coverage(radar, *inputs); !stamped) return std::unexpected(stamped.error());

  std::uint32_t covered = 0;
  for (std::size_t x = 0; x < kGrid; ++x)
    for (std::size_t z = 0; z < kGrid; ++z) {
      // Needs the complete coverage, as later stations may still raise earlier cells. Swapping the
      // loops would hand the draws to other cells.
      radar.raster[z * kGrid + x] = shade_cell(radar, *inputs, x, z, random);
      covered += radar.coverage_at(static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(z)) != 0 ? 1 : 0;
    }
  radar.generation = 1;
  terrain_radar = std::move(radar);
  return covered;
}

std::expected<std::uint32_t, TerrainRadarError> ResourceCache::advance_radar_sea_refresh(
    qel_formats::world_random::WorldRandom& random) {
  const CacheLayer* level = level_layer();
  if (!level || !level->level.terrain) return 0;
  const std::uint32_t word = level->level.terrain->header_word();
  if (word != sea_refresh_header) {
    // The cycle ends when the row comes round to this mark: a change at row 100 runs 100 to 255,
    // then 0 to 99. The rows are equal right now, so this call must not reach the test below.
    sea_refresh_start_row = sea_refresh_row;
    sea_refresh_header = word;
  } else if (sea_refresh_row == sea_refresh_start_row) {
    return 0;  // a whole cycle has run since the last change
  }
  const std::uint32_t row = sea_refresh_row;
  // Advances before the checks that can fail, so a call that returns an error has still used up
  // its row.
  sea_refresh_row = row + 1 == kGrid ? 0 : row + 1;

  if (!terrain_radar) return std::unexpected(TerrainRadarError{TerrainRadarError::Kind::Uninitialized, {}});
  auto inputs = shade_inputs(*this);
  if (!inputs) return std::unexpected(inputs.error());

  // One cell in each 16 × 16 block, so that a cycle spreads evenly over the map.
  TerrainRadar& radar = *terrain_radar;
  for (std::size_t g = 0; g < 16; ++g) {
    // The row's low four bits pick x inside each block and its high four bits pick z: row 0x25
    // shades x = 5, 21, 37... at z = 2, 18, 34... Over 256 rows each cell comes up once.
    const std::size_t x = (row & 15) + 16 * g;
    for (std::size_t k = 1; k <= 16; ++k) {
      // Blocks are visited from 1 to 15 and then 0, which affects only the order of the draws.
      const std::size_t z = (row >> 4) + 16 * (k % 16);
      radar.raster[z * kGrid + x] = shade_cell(radar, *inputs, x, z, random);
    }
  }
  ++radar.generation;
  // Counts the cells shaded, covered or not.
  return 256;
}

}  // namespace qel_game::resource_cache
