/*
 * Turns the level's terrain and radar stations into a 256 × 256 raster of colour indices, and
 * draws the corner radar and the full-screen map from it. The cache builds the raster once,
 * stamping coverage first and shading afterwards, then reshades it 256 cells at a time when the
 * terrain's header word changes. Each change raises a generation number, by which the full-screen
 * pictures know they are stale. The corner radar is redrawn per frame: terrain through projection
 * tables, then the actors on top. Shading and the hiding of actors both step the world random
 * generator they are handed, so the number and order of draws are part of the behaviour.
 */
#include "qel_game/presentation/gameplay_radar.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "qel_core/fatal.hpp"
#include "qel_formats/fixed_math.hpp"
#include "qel_formats/levels.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/actors/entity_types.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_game/presentation/gameplay_hud.hpp"
#include "qel_game/presentation/menu_text.hpp"
#include "qel_render/renderer.hpp"
#include "qel_render/ui_mapping.hpp"

namespace qel_game::gameplay_radar {

// The label is written for two of the kinds only. The return after the switch covers a value
// outside the enumeration.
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

// With 256 cells a side, a byte holds exactly one coordinate, and masking with 0xff wraps around
// the map.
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
  // These pointers reach into the cache's layers and own nothing, so the inputs are fetched anew
  // in each call rather than kept.
  const TerrainGrid* terrain = nullptr;
  const std::vector<AnimFrameRecord>* objects = nullptr;
  // Compared with a cell's height times 32.
  std::int16_t sea_level = 0;
};

// Terrain and objects: the newest layers that have them, of any kind.
std::expected<ShadeInputs, TerrainRadarError> shade_inputs(const ResourceCache& cache) {
  const auto* terrain_layer = cache.newest_with_section(10);
  if (!terrain_layer) return unavailable("radar terrain");
  const TerrainGrid& terrain = *terrain_layer->level.terrain;
  // A full cell count is what lets the shading and stamping loops index the terrain without
  // further checks.
  if (terrain.cells.size() != qel_formats::terrain::CELL_COUNT) return unavailable("complete radar terrain");
  const auto* objects_layer = cache.newest_with_section(9);
  if (!objects_layer) return unavailable("radar terrain objects");
  return ShadeInputs{&terrain, &*objects_layer->level.anim_frames, terrain.sea_level()};
}

// Object 0 means none. A number beyond the table counts as no station here, while stamp_coverage
// treats it as an error on the cells it looks at.
bool is_radar_source(const std::vector<AnimFrameRecord>& objects, std::uint8_t object) {
  return object != 0 && object < objects.size() && objects[object].value == RADAR_SOURCE_VALUE;
}

// The shade of cell (x, z); steps the world random generator once when the cell is covered.
std::uint8_t shade_cell(const TerrainRadar& radar, const ShadeInputs& in, std::size_t x, std::size_t z,
                        qel_formats::world_random::WorldRandom& random) {
  // Terrain is stored with x as the major index (x * 256 + z), but the raster and the coverage put
  // z first. Swapping them would mirror the map across its diagonal.
  const TerrainCell& cell = in.terrain->cells[x * kGrid + z];
  // Cell bytes: 0 is a signed height, 1 the object number, 2 the attribute bits.
  const RadarCellLook look{cell[2], static_cast<std::int8_t>(cell[0]), is_radar_source(*in.objects, cell[1])};
  return radar_pixel(radar, static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(z), look, in.sea_level, random);
}

// Adds every radar station's cone to the coverage nibbles.
std::expected<void, TerrainRadarError> stamp_coverage(TerrainRadar& radar, const ShadeInputs& in) {
  // Coverage is highest at a station and falls evenly to 0 at the radius. With peak 8 and radius 4
  // the centre adds 8 and distance 2 adds 8 - 2 * 8 / 4 = 4. A corner at distance 5 is held to 4
  // and adds 0; without that limit the subtraction would go below zero.
  const std::int32_t r = radar.coverage_radius;
  const std::uint32_t peak = radar.coverage_peak;
  // The cone is the same for every station: its contribution at each offset.
  std::vector<std::uint8_t> cone;
  // A zero peak or radius leaves the cone empty, which also avoids dividing by a zero radius. The
  // loop over the cells still runs, so a bad object number is reported even then.
  if (peak != 0 && r > 0) {
    cone.reserve(static_cast<std::size_t>((2 * r + 1) * (2 * r + 1)));
    for (std::int32_t di = -r; di <= r; ++di)
      for (std::int32_t dj = -r; dj <= r; ++dj) {
        // The exact floor of the root: the radius keeps the square far below 2^30.
        const std::uint32_t d =
            std::min(qel_formats::fixed_math::retail_integer_sqrt(di * di + dj * dj), static_cast<std::uint32_t>(r));
        cone.push_back(static_cast<std::uint8_t>(peak - d * peak / static_cast<std::uint32_t>(r)));
      }
  }
  for (std::size_t x = 0; x < kGrid; ++x) {
    for (std::size_t z = 0; z < kGrid; ++z) {
      const TerrainCell& cell = in.terrain->cells[x * kGrid + z];
      // Cells without an object, or with attribute bit 0x08 or 0x10 set, contribute nothing and
      // are passed over before their object number is checked.
      if (cell[1] == 0 || (cell[2] & 0x18) != 0) continue;
      // Returning here can leave the coverage partly stamped. The caller works on a local radar
      // and drops it on error.
      if (cell[1] >= in.objects->size()) return unavailable("radar coverage object");
      if ((*in.objects)[cell[1]].value != RADAR_SOURCE_VALUE || cone.empty()) continue;
      // Walks the cone in the order it was built, di outside and dj inside, so the two pairs of
      // loops must stay alike.
      std::size_t k = 0;
      for (std::int32_t di = -r; di <= r; ++di) {
        // A negative offset wraps as an unsigned value and the mask brings it into range: x = 2
        // with di = -5 gives 253.
        const std::size_t cx = (x + static_cast<std::size_t>(di)) & 0xff;  // wraps around the map
        // Two cells share a byte: an even x uses the low nibble, an odd x the high one.
        const unsigned shift = (cx & 1) != 0 ? 4 : 0;
        for (std::int32_t dj = -r; dj <= r; ++dj, ++k) {
          const std::size_t cz = (z + static_cast<std::size_t>(dj)) & 0xff;
          // Where cones overlap, a low nibble of 12 gaining 6 makes 18, so it keeps 2 and the cell
          // beside it gains 1.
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

// Gives a colour index, not a colour. The generator is stepped for a covered cell even if a grid
// line then replaces its shade, and not at all for an uncovered one.
std::uint8_t radar_pixel(const TerrainRadar& radar, std::uint8_t x, std::uint8_t z, const RadarCellLook& look,
                         std::int16_t sea_level, qel_formats::world_random::WorldRandom& random) {
  const std::uint8_t coverage = radar.coverage_at(x, z);
  std::uint32_t shade = SHADE_UNCOVERED;
  if (coverage != 0) {
    const std::uint32_t flags = look.attribute;
    // One random bit. It takes effect only where attribute bit 5 is set, so those cells can change
    // shade between refreshes.
    const std::uint32_t flicker = (random.next() >> 16) & 1;
    // The top two attribute bits give 0 to 3 and the flicker may add 1. For attribute 0xE0, q is 3
    // + 1 = 4 when the random bit is set and 3 when it is not.
    const std::uint32_t q = ((flags >> 5) & flicker) + (flags >> 6);
    const std::uint32_t m = std::min<std::uint32_t>(coverage, q);
    // More coverage means a smaller h, and it stops at 0 instead of wrapping. With shade base 4,
    // gain 7, coverage 2 and q 3: m = 2, h = 1, u = 8, so ordinary ground gets 8 plus its low
    // three attribute bits.
    const std::uint32_t h = radar.shade_base > m ? radar.shade_base - m - 1 : 0;
    // A gain of 255 stays 255 rather than becoming 256.
    const std::uint32_t u = radar.shade_gain == 255 ? 255 : radar.shade_gain + 1u;
    // The order of these tests is the priority: attribute bit 0x10 wins over sea, sea over a
    // station, and a station over plain ground.
    if (flags & 0x10) {
      shade = std::min<std::uint32_t>(u * h + 5, 255);
    } else if (radar.sea_policy && look.height_step * 32 < sea_level) {
      shade = std::min<std::uint32_t>(u * h, 255);
    } else if ((flags & 0x08) == 0 && look.radar_station) {
      shade = SHADE_RADAR_STATION;
    } else {
      shade = std::min<std::uint32_t>(u * h + (flags & 7), 255);
    }
  }
  // Grid lines every 32 cells; the row z = 0 is not one.
  if (x % 32 == 0 || (z % 32 == 0 && z != 0)) shade = SHADE_GRID_LINE;
  // The sums above can reach 255, far more than there are terrain colours, and colour_index stops
  // the program on an index over 34. This cap is what bounds them.
  return static_cast<std::uint8_t>(std::min<std::uint32_t>(shade, SHADE_BRIGHT));
}

}  // namespace qel_game::gameplay_radar

namespace qel_game::resource_cache {

using namespace gameplay_radar;

// Returns the number of covered cells, or 0 without touching the generator when a radar exists
// already. All error returns come before the first cell is shaded, so a failed call neither steps
// the generator nor stores a radar, and it can be repeated.
std::expected<std::uint32_t, TerrainRadarError> ResourceCache::initialize_level_terrain_radar(
    qel_formats::world_random::WorldRandom& random) {
  if (terrain_radar) return 0;

  // Parameters: entries 2 to 5 of system overlay 3's data values.
  std::optional<std::uint32_t> words[4];
  // In order: shade base, shade gain, coverage peak, coverage radius.
  for (std::size_t i = 0; i < 4; ++i) words[i] = system_data_value(3, 2 + i);
  if (!words[0] || !words[1] || !words[2] || !words[3]) return unavailable("radar scalar");
  // These three are stored as bytes below; without the check a larger value would be cut silently.
  if (*words[0] > 255 || *words[1] > 255 || *words[2] > 255) return invalid("radar byte scalar");
  // A word of 2^31 or more turns negative in this cast and is refused by the test for a negative
  // radius.
  const auto radius = static_cast<std::int32_t>(*words[3]);
  if (radius < 0 || radius > kMaxCoverageRadius) return invalid("coverage radius");

  const CacheLayer* descriptor = newest_with_section(13);
  if (!descriptor) return unavailable("radar sea policy");
  auto inputs = shade_inputs(*this);
  if (!inputs) return std::unexpected(inputs.error());

  TerrainRadar radar;
  // Coverage takes half a byte per cell (32,768 bytes), the raster a whole one (65,536).
  radar.coverage.assign(kGrid * kGrid / 2, 0);
  radar.raster.assign(kGrid * kGrid, 0);
  radar.coverage_radius = radius;
  radar.shade_base = static_cast<std::uint8_t>(*words[0]);
  radar.shade_gain = static_cast<std::uint8_t>(*words[1]);
  radar.coverage_peak = static_cast<std::uint8_t>(*words[2]);
  const auto& header = descriptor->level.level_desc->header;
  // The four bytes are tested as one word: any bit set turns the sea shading on.
  radar.sea_policy = (header[128] | header[129] | header[130] | header[131]) != 0;

  // All stations must be stamped before any cell is shaded, because a cone can reach cells that
  // come earlier in the shading order.
  if (auto stamped = stamp_coverage(radar, *inputs); !stamped) return std::unexpected(stamped.error());

  std::uint32_t covered = 0;
  // The x loop is outside here although the raster is stored by z. The order decides which cell
  // gets which random draw, so turning the loops around would change the picture and nothing else
  // would show why.
  for (std::size_t x = 0; x < kGrid; ++x)
    for (std::size_t z = 0; z < kGrid; ++z) {
      radar.raster[z * kGrid + x] = shade_cell(radar, *inputs, x, z, random);
      covered += radar.coverage_at(static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(z)) != 0 ? 1 : 0;
    }
  radar.generation = 1;
  // Stored as the last step, so a radar in the cache is a complete one.
  terrain_radar = std::move(radar);
  return covered;
}

// Returns 256 when it reshaded a batch and 0 when there was nothing to do. After a change it takes
// 256 calls to go over the whole map. Coverage is not stamped again; only the shades are worked
// out anew.
std::expected<std::uint32_t, TerrainRadarError> ResourceCache::advance_radar_sea_refresh(
    qel_formats::world_random::WorldRandom& random) {
  const CacheLayer* level = level_layer();
  if (!level || !level->level.terrain) return 0;
  const std::uint32_t word = level->level.terrain->header_word();
  // A change makes the current row the new end mark and goes straight on to shade it. If the word
  // changes at row 10, calls do rows 10 to 255 and 0 to 9, and the next one finds row 10 again and
  // stops. A further change during the cycle moves the mark and so starts a full cycle from there.
  if (word != sea_refresh_header) {
    sea_refresh_start_row = sea_refresh_row;
    sea_refresh_header = word;
  } else if (sea_refresh_row == sea_refresh_start_row) {
    return 0;  // a whole cycle has run since the last change
  }
  const std::uint32_t row = sea_refresh_row;
  // The row moves on before the radar is looked up, so a call that returns an error has still used
  // up its row.
  sea_refresh_row = row + 1 == kGrid ? 0 : row + 1;

  if (!terrain_radar) return std::unexpected(TerrainRadarError{TerrainRadarError::Kind::Uninitialized, {}});
  // Read afresh on each call, so the batch is shaded with the terrain and sea level of this
  // moment.
  auto inputs = shade_inputs(*this);
  if (!inputs) return std::unexpected(inputs.error());

  // One cell in each 16 × 16 block, so that a cycle spreads evenly over the map.
  TerrainRadar& radar = *terrain_radar;
  for (std::size_t g = 0; g < 16; ++g) {
    // The row's low four bits pick x within a block and its high four bits pick z. Row 35 (0x23)
    // shades x = 3, 19, 35 and so on with z = 2, 18, 34 and so on, and over 256 rows each cell is
    // visited once.
    const std::size_t x = (row & 15) + 16 * g;
    for (std::size_t k = 1; k <= 16; ++k) {
      // Blocks run 1 to 15 and then 0. As in the first shading, this order settles which cell
      // receives which random draw.
      const std::size_t z = (row >> 4) + 16 * (k % 16);
      radar.raster[z * kGrid + x] = shade_cell(radar, *inputs, x, z, random);
    }
  }
  // Makes map_pictures rebuild on its next call, even if no shade came out different.
  ++radar.generation;
  return 256;
}

}  // namespace qel_game::resource_cache

namespace qel_game::gameplay_radar {

namespace {

namespace fm = qel_formats::fixed_math;
using qel_formats::world_random::WorldRandom;
using Rgb = std::array<std::uint8_t, 3>;

// Entity type of the player's craft, which always shows.
constexpr std::uint32_t kPlayerCraftType = qel_game::entity::entity_type::PLAYER_CRAFT;
constexpr std::uint32_t kCarriedStateBit = 0x4000;
// The union of all flag bits that blip_class tests. A class added there needs its bit here as
// well, or hud_frame drops the actor before asking.
constexpr std::uint32_t kRadarClasses = 0x8ebd;
// One draw of the generator in four lets an uncovered actor show.
constexpr std::uint32_t kUncoveredDrawMask = 0x30000;
// Indices 0 to 34, the size of the terrain colour table.
constexpr std::size_t kTerrainColours = 35;

// Red and green move up one bit and the new lowest green bit stays 0, so white 0x7fff becomes
// 0xffdf.
std::uint16_t rgb565_from_rgb555(std::uint16_t c) { return static_cast<std::uint16_t>(((c >> 5) << 6) | (c & 0x1f)); }

// The colour index of cell (x, z); a radar that breaks its own guarantee stops.
std::uint8_t colour_index(std::span<const std::uint8_t> indices, std::uint32_t x, std::uint32_t z) {
  // Rows are z, as the shading wrote them.
  const std::size_t at = std::size_t{z} * 256 + x;
  if (at >= indices.size()) qel_core::fatal_stop("terrain radar sample lies inside the colour grid");
  const std::uint8_t index = indices[at];
  if (index >= kTerrainColours) qel_core::fatal_stop("terrain radar colour index is at most 34");
  return index;
}

// Source colour `c` with alpha `a` over the pixel at `p`.
void blend_over(std::uint8_t* p, const Rgb& c, std::uint32_t a) {
  // Alpha is not premultiplied. Alpha 128 over an opaque pixel gives (128 * c + 127 * p) / 255 and
  // stays opaque; over an empty pixel it gives the pure colour with alpha 128.
  const std::uint32_t e = p[3];
  const std::uint32_t m = (255 - a) * e;
  const std::uint32_t n = a + m / 255;
  // Nothing over nothing: leaves the pixel alone and avoids dividing by zero.
  if (n == 0) return;
  for (std::size_t k = 0; k < 3; ++k) p[k] = static_cast<std::uint8_t>((c[k] * a + m * p[k] / 255) / n);
  p[3] = static_cast<std::uint8_t>(n);
}

// The first kind has a steady dot and a halo that blinks, the second just the blinking halo, the
// third a steady halo with no dot.
enum class BlipDraw : std::uint8_t { DotAndBlinkingHalo, BlinkingHaloOnly, Halo };

struct BlipClass {
  // Index into the blip colours of RadarColours, which hud_frame looks up.
  std::size_t colour = 0;
  BlipDraw draw = BlipDraw::DotAndBlinkingHalo;
};

// The first rule the metadata flag word meets; none when the actor is not
// shown (a class-0x0010 actor whose state bit 14 is not known).
std::optional<BlipClass> blip_class(std::uint32_t flags, std::uint32_t value, std::uint32_t known) {
  // An actor can carry several class bits, so the order of these lines is the priority: flags
  // 0x0401 give colour 6, not 0.
  if (flags & 0x0c00) return BlipClass{6};
  if (flags & 0x0001) return BlipClass{0};
  if (flags & 0x00a0) return BlipClass{3};
  if (flags & 0x0200) return BlipClass{2};
  if (flags & 0x0004) return BlipClass{5};
  if (flags & 0x0010) {
    if ((known & kCarriedStateBit) == 0) return std::nullopt;
    // A carried actor, or one whose state is fully known and zero, loses its dot and keeps the
    // blinking halo.
    if ((value & kCarriedStateBit) != 0 || (value == 0 && known == 0xffffffffu))
      return BlipClass{4, BlipDraw::BlinkingHaloOnly};
    return BlipClass{4};
  }
  if (flags & 0x0008) return BlipClass{1};
  if (flags & 0x8000) return BlipClass{5, BlipDraw::Halo};
  return std::nullopt;
}

}  // namespace

// The draw comes last, so covered cells and the player's craft leave the generator alone. An actor
// shows when bits 16 and 17 of the draw are both 0, and since the draw is repeated per frame,
// actors outside coverage flicker.
bool hidden_while_uncovered(const TerrainRadar& terrain, std::uint8_t x, std::uint8_t z, std::uint32_t type,
                            WorldRandom& random) {
  if (terrain.coverage_at(x, z) != 0 || type == kPlayerCraftType) return false;
  return (random.next() & kUncoveredDrawMask) != 0;
}

namespace {

// Calls `shown` with each actor a radar frame may show and its raw x and z: a
// live actor not carried by another (or any of the always-shown class), that
// the coverage does not hide this frame. The hiding draws from the world's
// random generator, once for each such actor on an uncovered cell.
template <class Shown>
void for_each_shown_actor(const TerrainRadar& terrain, const entity::EntityManager& manager, WorldRandom& random,
                          Shown&& shown) {
  // The manager's order is the order of the random draws.
  for (const entity::Entity& e : manager.entities()) {
    if (e.carrier_id) continue;
    const std::uint32_t value = e.state_flags.value;
    const std::uint32_t known = e.state_flags.known_mask;
    // Bit 14 must be known to be clear. An actor for which it is unknown is left out, just like
    // one for which it is set.
    const bool alive_and_free = value != 0 && (value & kCarriedStateBit) == 0 && (known & kCarriedStateBit) != 0;
    if ((e.capability_flags & 0x10) == 0 && !alive_and_free) continue;
    const std::uint64_t raw = e.position_raw();
    // The raw position holds x in bits 0 to 15 and z in bits 32 to 47. The high byte of each is
    // the cell and the low byte the place within it.
    const auto ex = static_cast<std::uint16_t>(raw);
    const auto ez = static_cast<std::uint16_t>(raw >> 32);
    // Kept as the last filter, since it may step the generator: actors already ruled out must not
    // use up a draw.
    if (hidden_while_uncovered(terrain, static_cast<std::uint8_t>(ex >> 8), static_cast<std::uint8_t>(ez >> 8),
                               e.entity_type, random))
      continue;
    shown(e, ex, ez);
  }
}

}  // namespace

// Tier 0 has a fixed size here; the others come from the HUD, and a tier it does not know gives no
// value.
std::optional<std::pair<std::uint32_t, std::uint32_t>> radar_tier_size(std::uint32_t tier) {
  if (tier == 0) return std::pair<std::uint32_t, std::uint32_t>{320, 240};
  const auto hud = gameplay_hud::hud_tier_size(tier);
  if (!hud) return std::nullopt;
  return std::pair{static_cast<std::uint32_t>(hud->first), static_cast<std::uint32_t>(hud->second)};
}

// Repeats each channel's top bits below it so that full strength reaches 255; a plain shift would
// stop at 248. Red 16 becomes 128 | 4 = 132.
std::array<std::uint8_t, 3> rgb565_channels(std::uint16_t c) {
  return {static_cast<std::uint8_t>((c >> 11) << 3 | (c >> 13)),
          static_cast<std::uint8_t>(((c >> 5) & 63) << 2 | ((c >> 9) & 3)),
          static_cast<std::uint8_t>((c & 31) << 3 | ((c >> 2) & 7))};
}

// Maps an entity type to its icon. Types with no record, with sprite number 0 or with a sprite
// that does not decode are left out, so a lookup must allow for a missing entry.
std::map<std::uint32_t, DecodedMapIcon> decode_map_icons(const resource_cache::ResourceCache& cache) {
  std::map<std::uint32_t, DecodedMapIcon> icons;
  const std::size_t types = cache.global_entity_model_table().size();
  for (std::size_t i = 0; i < types; ++i) {
    const auto* record = cache.global_entity_type(i);
    if (record == nullptr) continue;
    const auto& h = record->header;
    // The sprite number is two bytes, low byte first.
    const auto sprite = static_cast<std::uint16_t>(h[MAP_ICON_SPRITE_OFFSET] | h[MAP_ICON_SPRITE_OFFSET + 1] << 8);
    if (sprite == 0) continue;
    auto decoded = gameplay_hud::decode_sprite(cache.layers(), sprite);
    if (!decoded) continue;
    icons[static_cast<std::uint32_t>(i)] = {std::move(decoded->rgba), static_cast<std::int32_t>(decoded->width),
                                            static_cast<std::int32_t>(decoded->height)};
  }
  return icons;
}

// Assigns the whole state, so opening an already open map starts the animation again.
void MapAnimation::open_map() { *this = MapAnimation{0, 1, 0, true}; }

// The opening goes by calls, not by time: four calls take the stage from 0 to 4, whatever the
// frame length. From then on the icon phase steps through 1, 2, 0 once per 100 ms.
void MapAnimation::advance(std::uint32_t frame_us) {
  if (!open) return;
  if (stage < 4) {
    ++stage;
    if (stage == 3) {
      // Set one stage before the timer starts running, so the icons begin at phase 1 with a full
      // interval ahead.
      icon_phase = 1;
      timer_us = 0;
    }
    return;
  }
  constexpr std::uint32_t PHASE_US = 100'000;
  // Adds with a ceiling, so a huge frame time cannot wrap the timer round to a small value.
  timer_us = frame_us > 0xFFFFFFFFu - timer_us ? 0xFFFFFFFFu : timer_us + frame_us;
  // A long frame may step more than once: 250,000 µs from zero makes two steps, phase 1 to 0, and
  // leaves 50,000. Exactly 100,000 does not step yet.
  while (timer_us > PHASE_US) {
    timer_us -= PHASE_US;
    icon_phase = static_cast<std::uint8_t>((icon_phase + 1) % 3);
  }
}

// Gives no radar when any part is missing: overlay, projection tables, matching layout, level
// description or a palette entry.
std::optional<GameplayRadar> GameplayRadar::from_cache(const resource_cache::ResourceCache& cache, std::uint32_t tier) {
  const auto* system3 = cache.newest_with_id(GameplayRadarLayout::SYSTEM_OVERLAY);
  if (system3 == nullptr || !system3->level.linkage) return std::nullopt;
  auto tables = system3->level.linkage->radar_projection_tables();
  if (!tables) return std::nullopt;
  const auto layout = GameplayRadarLayout::from_source(cache, tier);
  // hud_frame takes its picture size from the tables and its place from the layout, so the two
  // must agree on the raster size.
  if (!layout || layout->raster_width != tables->width || layout->raster_height != tables->height) return std::nullopt;

  const auto* level = cache.newest_with_section(13);
  if (level == nullptr) return std::nullopt;
  const auto& header = level->level.level_desc->header;
  constexpr std::size_t AT = qel_formats::levels::draw_field::RADAR_COLOUR_BASE;
  // Four bytes, low byte first, held in 64 bits so that adding the offsets below cannot wrap.
  const std::uint64_t base = std::uint64_t{header[AT]} | std::uint64_t{header[AT + 1]} << 8 |
                             std::uint64_t{header[AT + 2]} << 16 | std::uint64_t{header[AT + 3]} << 24;
  // Cleared by the helper when a palette entry is missing. The loops run to their end and one
  // check afterwards covers them all.
  bool complete = true;
  const auto colour = [&](std::uint64_t entry) -> std::uint16_t {
    const auto found = cache.global_palette_entry_with_source(entry);
    if (!found) {
      complete = false;
      return 0;
    }
    return rgb565_from_rgb555(found->entry->raw);
  };
  RadarColours colours;
  for (std::size_t k = 0; k < colours.shade.size(); ++k) colours.shade[k] = colour(base + 32 + k);
  for (std::size_t k = 0; k < 32; ++k) colours.terrain[k] = colour(base + k);
  // The last three terrain colours come from fixed palette entries, not from the level's base, so
  // they are the same indices in every level.
  colours.terrain[32] = colour(31);
  colours.terrain[33] = colour(34);
  colours.terrain[34] = colour(33);
  constexpr std::uint64_t BLIPS[] = {24, 25, 26, 28, 29, 30, 31};
  for (std::size_t k = 0; k < colours.blip.size(); ++k) colours.blip[k] = colour(base + BLIPS[k]);
  if (!complete) return std::nullopt;

  GameplayRadar radar;
  radar.tables = std::move(*tables);
  radar.refresh_layout(*layout);
  radar.colours = colours;
  // Decoded once here and kept, so drawing needs no further sprite lookups.
  radar.icons = decode_map_icons(cache);
  return radar;
}

// Only checks and changes nothing, so a refused layout leaves the radar as it was; refresh_layout
// does the applying. The refusal's flag is false for an unusable size and true for a raster size
// that differs from the current one.
std::expected<GameplayRadarLayout, RadarLayoutRefusal> GameplayRadar::prepare_layout_refresh(
    std::uint32_t raster_width, std::uint32_t raster_height, const GameplayRadarLayout& layout) {
  // The map needs two pixels each way because build_fullscreen_map divides by the size less one
  // and stops the program below that.
  if (layout.raster_width == 0 || layout.raster_height == 0 || layout.tier_width == 0 || layout.tier_height == 0 ||
      layout.map_width < 2 || layout.map_height < 2)
    return std::unexpected(RadarLayoutRefusal{false});
  if (layout.raster_width != raster_width || layout.raster_height != raster_height)
    return std::unexpected(RadarLayoutRefusal{true});
  return layout;
}

void GameplayRadar::refresh_layout(const GameplayRadarLayout& layout) {
  // The pictures depend on the map's size but not on its place, so moving the map keeps them. This
  // must come before the new size is stored, or the comparison would find no change.
  if (layout.map_width != map_width || layout.map_height != map_height) pictures.reset();
  map_left = layout.map_left;
  map_top = layout.map_top;
  map_width = layout.map_width;
  map_height = layout.map_height;
  panel_x = layout.panel_x;
  panel_y = layout.panel_y;
  tier_width = layout.tier_width;
  tier_height = layout.tier_height;
}

// Draws the frame around the player's craft. Without a player it returns before any random draw,
// and unseen_frame does the same.
std::optional<GameplayRadarFrame> GameplayRadar::hud_frame(const TerrainRadar& terrain,
                                                           const entity::EntityManager& manager, std::uint32_t tick,
                                                           WorldRandom& random) const {
  const entity::Entity* player = manager.player_id ? manager.find_entity(*manager.player_id) : nullptr;
  if (player == nullptr) return std::nullopt;
  const std::uint64_t player_raw = player->position_raw();
  const auto px = static_cast<std::uint16_t>(player_raw);
  const auto pz = static_cast<std::uint16_t>(player_raw >> 32);

  const auto w = static_cast<std::uint32_t>(tables.width);
  const auto h = static_cast<std::uint32_t>(tables.height);
  const std::uint32_t hw = w / 2;
  const std::uint32_t hh = h / 2;
  GameplayRadarFrame out;
  // Starts fully transparent; pixels with no terrain sample stay that way unless a blip lands on
  // them.
  out.rgba.assign(std::size_t{w} * h * 4, 0);
  out.width = w;
  out.height = h;
  out.panel_x = panel_x;
  out.panel_y = panel_y;
  out.tier_width = tier_width;
  out.tier_height = tier_height;

  // The landscape: each pixel folded into the stored quadrant, its four
  // samples mirrored out again around the craft.
  const std::span<const std::uint8_t> indices = terrain.raster;
  const auto colour_at = [&](std::uint16_t x, std::uint16_t z) {
    return colours.terrain[colour_index(indices, x >> 8, z >> 8)];
  };
  for (std::uint32_t r = 0; r < h; ++r) {
    const bool upper = r < hh;
    // Samples and masks are stored for the upper left quadrant alone. With w = 8, columns 4 to 7
    // fold back to 3 to 0, and rows fold in the same manner.
    const std::uint32_t qr = upper ? r : h - 1 - r;
    for (std::uint32_t j = 0; j < w; ++j) {
      const bool left = j < hw;
      const std::size_t q = std::size_t{hw} * qr + (left ? j : w - 1 - j);
      // A set bit marks a sample that is left out. All four set means a pixel outside the picture.
      const std::uint32_t mask = tables.mask[q] & 0xf;
      if (mask == 0xf) continue;
      const auto& samples = tables.coordinates[q];
      std::array<std::uint16_t, 4> colour;
      for (std::size_t k = 0; k < 4; ++k) {
        // Offsets are added on the left and upper side and subtracted on the other, which undoes
        // the folding. The 16-bit casts wrap around the map: 0x0100 - 0x0200 gives 0xff00, cell
        // 255.
        const auto dx = static_cast<std::uint16_t>(samples[2 * k]);
        const auto dz = static_cast<std::uint16_t>(samples[2 * k + 1]);
        colour[k] = colour_at(static_cast<std::uint16_t>(left ? px + dx : px - dx),
                              static_cast<std::uint16_t>(upper ? pz + dz : pz - dz));
      }
      std::uint8_t* p = out.rgba.data() + (std::size_t{r} * w + j) * 4;
      if (mask == 0) {
        // Averages packed colours without taking them apart. The mask 0x7bef clears the top bit of
        // each channel, where the shift has pushed the lowest bit of the channel above.
        const std::uint32_t avg = (((((std::uint32_t{colour[0]} + colour[1]) >> 1) & 0x7bef) +
                                    (((std::uint32_t{colour[2]} + colour[3]) >> 1) & 0x7bef)) >>
                                   1) &
                                  0x7bef;
        // Unlike the samples, the shade table covers the whole picture, so it is indexed by r and
        // j, not by q.
        const std::uint8_t shade = std::min<std::uint8_t>(tables.shade[std::size_t{r} * w + j], 15);
        const auto rgb = rgb565_channels(static_cast<std::uint16_t>(avg + colours.shade[shade]));
        p[0] = rgb[0], p[1] = rgb[1], p[2] = rgb[2], p[3] = 255;
        continue;
      }
      std::array<std::uint32_t, 3> sum{};
      std::uint32_t n = 0;
      for (std::size_t k = 0; k < 4; ++k) {
        // On an edge pixel just the samples present are averaged, and their number sets the alpha:
        // three of four give 3 * 255 / 4 = 191. No shade is added here.
        if ((mask >> k) & 1) continue;
        const auto rgb = rgb565_channels(colour[k]);
        for (std::size_t c = 0; c < 3; ++c) sum[c] += rgb[c];
        ++n;
      }
      for (std::size_t c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>(sum[c] / n);
      p[3] = static_cast<std::uint8_t>(n * 255 / 4);
    }
  }

  // Off for 20 ticks, then on for 20: ticks 0 to 19 are off, 20 to 39 on.
  const bool blink_on = (tick / 20) % 2 == 1;
  const auto put = [&](std::int64_t col, std::int64_t row, const Rgb& c, std::optional<std::uint32_t> alpha) {
    // Clips to the picture, which halos of actors near the border rely on. Without an alpha the
    // pixel is replaced outright.
    if (col < 0 || row < 0 || col >= w || row >= h) return;
    std::uint8_t* p = out.rgba.data() + (static_cast<std::size_t>(row) * w + static_cast<std::size_t>(col)) * 4;
    if (!alpha) {
      p[0] = c[0], p[1] = c[1], p[2] = c[2], p[3] = 255;
    } else {
      blend_over(p, c, *alpha);
    }
  };
  for_each_shown_actor(terrain, manager, random, [&](const entity::Entity& e, std::uint16_t ex, std::uint16_t ez) {
    const std::uint32_t flags = e.capability_flags;
    const std::uint32_t value = e.state_flags.value;
    const std::uint32_t known = e.state_flags.known_mask;
    // Tested inside the callback, after the hiding draw. Moved ahead of it, this test would change
    // the number of draws and part hud_frame from unseen_frame.
    if ((flags & kRadarClasses) == 0) return;
    const auto cls = blip_class(flags, value, known);
    if (!cls) return;

    // The signed 16-bit difference takes the shorter way around the map: from 0xff00 to 0x0100 is
    // +512, not -65,024.
    const std::int64_t dx = static_cast<std::int16_t>(static_cast<std::uint16_t>(ex - px));
    const std::int64_t dz = static_cast<std::int16_t>(static_cast<std::uint16_t>(ez - pz));
    // The squares are quartered so that their sum fits in 32 bits, at most 2^29 when both
    // differences are 32,768. Doubling the root restores the scale.
    const std::int64_t d =
        2 * std::int64_t{fm::retail_integer_sqrt(static_cast<std::int32_t>(((dx * dx) >> 2) + ((dz * dz) >> 2)))};
    std::int64_t col = hw;
    std::int64_t row = hh;
    // Beyond 64 world units an actor sits on the rim, where it does not blink.
    const bool rim = d > 16382;
    // At distance 0 the blip stays in the middle; the division by d needs this guard.
    if (d != 0) {
      // The sine bends distance like a dome: steps near the craft look large, those near the rim
      // small. On the rim the factor is just under 1, so an actor straight to the right with w =
      // 64 and dx = d = 20,000 gets 639,999 / 20,000 = 31 and lands in column 63, still inside.
      const std::int64_t s =
          rim ? std::int64_t{0x7fffffff} : std::int64_t{fm::sin16(static_cast<std::uint16_t>(d))} * 65537;
      col = hw + fm::floor_shr(s * ((std::int64_t{w} * dx) / 2), 31) / d;
      row = hh - fm::floor_shr(s * ((std::int64_t{h} * dz) / 2), 31) / d;
    }
    const bool blinking = blink_on && !rim;
    const Rgb c = rgb565_channels(colours.blip[cls->colour]);
    const bool dot = cls->draw == BlipDraw::DotAndBlinkingHalo;
    // A steady halo shows on the rim too, while a blinking one does not.
    const bool halo = cls->draw == BlipDraw::Halo || blinking;
    if (dot) put(col, row, c, std::nullopt);
    if (halo) {
      // Side neighbours at half strength and corners at a quarter, each blended over what is
      // there.
      for (const auto [ox, oy, alpha] : {std::array<std::int64_t, 3>{-1, 0, 128},
                                         {1, 0, 128},
                                         {0, -1, 128},
                                         {0, 1, 128},
                                         {-1, -1, 64},
                                         {1, -1, 64},
                                         {-1, 1, 64},
                                         {1, 1, 64}})
        put(col + ox, row + oy, c, static_cast<std::uint32_t>(alpha));
    }
  });
  return out;
}

// Steps the generator exactly as hud_frame would, for a frame whose radar is not shown. Without it
// the world's random sequence would depend on whether the radar is on screen.
void GameplayRadar::unseen_frame(const TerrainRadar& terrain, const entity::EntityManager& manager,
                                 WorldRandom& random) const {
  if (manager.player_id == std::nullopt || manager.find_entity(*manager.player_id) == nullptr) return;
  for_each_shown_actor(terrain, manager, random, [](const entity::Entity&, std::uint16_t, std::uint16_t) {});
}

// Keeps a plain and a smooth picture and builds both again when the raster's generation differs or
// refresh_layout has dropped them. The reference returned is good until the next rebuild or drop.
const MapPictures& GameplayRadar::map_pictures(const TerrainRadar& terrain) {
  if (!pictures || pictures->revision != terrain.generation) {
    pictures = MapPictures{build_fullscreen_map(terrain.raster, colours.terrain, map_width, map_height, false),
                           build_fullscreen_map(terrain.raster, colours.terrain, map_width, map_height, true),
                           terrain.generation};
  }
  return *pictures;
}

void draw_gameplay_radar(qel_render::Renderer& renderer, const GameplayRadarFrame& frame) {
  using qel_render::UiSubmissionPolicy;
  const auto [vw, vh] = renderer.viewport_size();
  // The panel goes to the bottom right corner unless the renderer uses the centred fit, which is
  // kept.
  const auto layout = renderer.ui_submission_policy() == UiSubmissionPolicy::CenteredFit
                          ? UiSubmissionPolicy::CenteredFit
                          : UiSubmissionPolicy::BottomRight;
  const auto mapping = qel_render::ui_mapping::UiMapping::create(vw, vh, frame.tier_width, frame.tier_height, layout);
  const auto r = gameplay_hud::scaled_rect(mapping, frame.panel_x, frame.panel_y, frame.width, frame.height);
  const auto w = static_cast<std::uint32_t>(r.width);
  const auto h = static_cast<std::uint32_t>(r.height);
  // The picture is scaled here to its final pixel size, so the renderer draws it without resizing.
  const auto pixels = menu_text::scale_rgba(frame.rgba, frame.width, frame.height, w, h);
  renderer.begin_scene(false);
  renderer.set_sprite_clip(std::nullopt);
  renderer.draw_sprite(pixels, w, h, r.x, r.y);
}

RgbaPicture build_fullscreen_map(std::span<const std::uint8_t> colour_indices,
                                 std::span<const std::uint16_t, 35> terrain_colours, std::uint32_t width,
                                 std::uint32_t height, bool smooth) {
  if (width < 2 || height < 2) qel_core::fatal_stop("full-screen map is at least 2 x 2 pixels");
  // 16.16 cell units, from the middle of cell 0 to the middle of cell 254.
  const std::int64_t step_x = 0xfe0000 / std::int64_t{width - 1};
  // Negative, so the top row shows the highest z. Width or height 255 gives a step of exactly
  // 0x10000, one cell per pixel. The division drops any remainder, so neither axis runs past the
  // middle of its last cell and z cannot go below zero.
  const std::int64_t step_z = -0xfe0000 / std::int64_t{height - 1};
  std::array<Rgb, 35> rgb;
  // Converted once up front rather than for each pixel.
  for (std::size_t k = 0; k < rgb.size(); ++k) rgb[k] = rgb565_channels(terrain_colours[k]);
  const auto cell = [&](std::uint32_t x, std::uint32_t z) -> const Rgb& {
    return rgb[colour_index(colour_indices, x, z)];
  };

  RgbaPicture out{std::vector<std::uint8_t>(std::size_t{width} * height * 4), width, height};
  std::uint8_t* p = out.rgba.data();
  for (std::uint32_t i = 0; i < height; ++i) {
    // 0xfe8000 is 254.5 in 16.16, the middle of cell 254.
    const std::int64_t z = 0xfe8000 + std::int64_t{i} * step_z;
    const auto zc = static_cast<std::uint32_t>(z >> 16);
    const std::uint32_t z0 = std::min<std::uint32_t>(zc, 255);
    // The second cell is the next one along, held to 255 so that it stays inside the raster.
    const std::uint32_t z1 = std::min<std::uint32_t>(zc, 254) + 1;
    const std::uint64_t fz = static_cast<std::uint64_t>(z) & 0xffff;
    for (std::uint32_t k = 0; k < width; ++k, p += 4) {
      const std::int64_t x = 0x8000 + std::int64_t{k} * step_x;
      const auto xc = static_cast<std::uint32_t>(x >> 16);
      const std::uint32_t x0 = std::min<std::uint32_t>(xc, 255);
      p[3] = 255;
      // The plain picture takes the cell a pixel falls in, with no blending.
      if (!smooth) {
        const Rgb& c = cell(x0, z0);
        p[0] = c[0], p[1] = c[1], p[2] = c[2];
        continue;
      }
      const std::uint32_t x1 = std::min<std::uint32_t>(xc, 254) + 1;
      const std::uint64_t fx = static_cast<std::uint64_t>(x) & 0xffff;
      // The weights add up to 2^32, which the shift by 32 takes out again. With both fractions at
      // 32,768 each weight is 2^30, a quarter. The sums need 64 bits, since 255 * 2^32 does not
      // fit in 32.
      const std::uint64_t w00 = (65536 - fx) * (65536 - fz), w10 = fx * (65536 - fz), w01 = (65536 - fx) * fz,
                          w11 = fx * fz;
      const Rgb& c00 = cell(x0, z0);
      const Rgb& c10 = cell(x1, z0);
      const Rgb& c01 = cell(x0, z1);
      const Rgb& c11 = cell(x1, z1);
      for (std::size_t c = 0; c < 3; ++c)
        p[c] = static_cast<std::uint8_t>((w00 * c00[c] + w10 * c10[c] + w01 * c01[c] + w11 * c11[c]) >> 32);
    }
  }
  return out;
}

}  // namespace qel_game::gameplay_radar
