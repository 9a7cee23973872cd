/*
 * Moves each requested ripple on by one frame by changing terrain height bytes in place: the bump
 * of the previous frame is subtracted and the new one added in a single pass over the ripple's
 * disc. The cells that sank in that pass are collected and their objects hit once the whole bump
 * has moved. A ripple with time left goes back into the request list with its new bump and ring,
 * which the next frame needs to take the bump off again. One whose time is up runs its end
 * effects, and a failure on the way removes the bump and is returned to the caller.
 */
#include "qel_game/world_fx/terrain_ripple.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "qel_formats/fixed_math.hpp"
#include "qel_game/actors/entity.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_game/world_fx/static_damage.hpp"
#include "qel_game/world_fx/static_terrain_burn.hpp"
#include "qel_game/world_fx/terrain_crater.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::terrain_ripple {

namespace {

namespace fm = qel_formats::fixed_math;
namespace stb = static_terrain_burn;
using qel_formats::terrain::TerrainGrid;
using resource_cache::ResourceCache;

// Below this a ripple's time cannot be cut into its 1024 µs steps.
constexpr std::int32_t MIN_DURATION = 1024;
// How far inside and outside the ring the ground still feels it: the bump
// falls by one step per 2^16 raw units squared beyond 2^18 from the ring.
constexpr std::int64_t RING_BAND = 262144;

// The bump a ring of height h and squared radius f2 raises at squared distance m.
std::int64_t bump_at(std::int64_t m, std::int64_t h, std::int64_t f2) {
  // Full height holds within the band, then one step is lost per 65536 of squared distance. With h
  // = 8, a ring at 1024 and a cell at 768, the squares differ by 458752; less 262144 that is
  // 196608, or 3 steps, so the bump is 5. A height of 0 gives 0 everywhere, which lets a fresh or
  // ended ripple use the same formula.
  return std::max<std::int64_t>(0, h - (std::max<std::int64_t>(0, std::abs(m - f2) - RING_BAND) >> 16));
}

// Moves the bump under the ripple from (old_h, old_f2) to (new_h, new_f2),
// wrapping the height bytes; gives the keys of the cells where the ground fell.
std::vector<std::uint16_t> move_bump(TerrainGrid& grid, const TerrainRipple& ripple, std::int64_t old_h,
                                     std::int64_t old_f2, std::int64_t new_h, std::int64_t new_f2, bool& touched) {
  std::vector<std::uint16_t> fallen;
  // Widened before squaring: a radius of 50000 squares to 2500000000, beyond 32 bits, and a
  // negative limit would skip every cell.
  const std::int64_t r = ripple.radius;
  const auto x = static_cast<std::int32_t>(ripple.position & 0xffff);
  const auto z = static_cast<std::int32_t>((ripple.position >> 32) & 0xffff);
  for (std::int64_t dx = -r; dx <= r; dx += 256) {
    // Keeping the low 8 bits wraps the disc around the map edges, so cell -1 becomes 255 and the
    // index below stays within 65536 cells.
    const auto cx = static_cast<std::uint8_t>((x + dx) >> 8);
    for (std::int64_t dz = -r; dz <= r; dz += 256) {
      const std::int64_t m = dx * dx + dz * dz;
      // The limit is exclusive: with radius 2048, the cell 8 steps along an axis is left alone,
      // and radius 0 touches nothing.
      if (m >= r * r) continue;
      const auto cz = static_cast<std::uint8_t>((z + dz) >> 8);
      const std::int64_t change = bump_at(m, new_h, new_f2) - bump_at(m, old_h, old_f2);
      std::uint8_t& height = grid.cells[std::size_t{cx} << 8 | cz][0];
      // The byte may wrap past its range; subtracting the same bump later still brings back the
      // old value, which clamping would lose.
      height = static_cast<std::uint8_t>(height + change);
      if (change < 0) fallen.push_back(stb::cell_key(cx, cz));
      // Set for each cell inside the disc, even where the change is 0, and never cleared here, so
      // the caller has to start it at false.
      touched = true;
    }
  }
  return fallen;
}

// A hit on the object of a cell where the ground fell: its static damage
// program starts, or it burns.
std::optional<std::string> hit_cell(std::uint16_t key, ResourceCache& cache, std::span<entity::Entity> entities,
                                    world_fx::WorldFx& fx, static_damage::StaticDamageScheduler& scheduler) {
  const TerrainGrid* terrain = cache.level_terrain();
  if (terrain == nullptr) return "ripple hit terrain";
  const std::uint8_t object = stb::grid_cell(*terrain, key)[1];
  // Object number 0 marks a cell without an object, which is no failure. In this function an empty
  // result means success and a text names what failed.
  if (object == 0) return std::nullopt;
  const auto* objects = stb::newest_object_records(cache);
  if (objects == nullptr || object >= objects->size()) return "ripple hit static descriptor";
  const std::uint32_t kind = (*objects)[object].value;
  // Must come before the table lookup below, which has no bounds check of its own.
  if (kind >= stb::STATIC_KIND_COUNT) return "ripple hit static kind";
  if (stb::STATIC_KINDS[kind].has_damage_program()) {
    const auto row = static_damage::admitted_static_catalog(kind);
    if (!row) return "ripple hit static kind";
    // The start is noted for the network only when the scheduler accepts it, so a refused start is
    // not announced.
    if (scheduler.start_program(key, row->program)) scheduler.note_network_start(key);
    return std::nullopt;
  }
  const auto burned = stb::apply_terrain_burn(key, cache, entities, fx, scheduler, true);
  if (!burned) return burned.error().text;
  return std::nullopt;
}

// The crater takes its place and size from the ripple, but its shade and colour bits from the
// level's world style. An empty result means that it was dug.
std::optional<std::string> dig_end_crater(const TerrainRipple& ripple, ResourceCache& cache,
                                          std::span<entity::Entity> entities, world_fx::WorldFx& fx,
                                          static_damage::StaticDamageScheduler& scheduler) {
  const auto* descriptor = stb::newest_level_descriptor(cache);
  if (descriptor == nullptr) return "ripple crater world";
  const stb::CraterShading shading = stb::crater_shading(qel_formats::levels::draw_settings(*descriptor).world_style);
  const world_fx::RawPosition at = world_fx::RawPosition::from_packed(ripple.position);
  const terrain_crater::CraterRequest request{
      .radius_raw = ripple.crater_radius,
      .depth = ripple.crater_depth,
      .x_raw = at.x,
      .y_raw = static_cast<std::uint16_t>(at.y),
      .z_raw = at.z,
      .shade = shading.shade,
      .colour_bits = shading.colour_bits,
  };
  const auto crater = terrain_crater::apply_world_terrain_crater(entities, cache, fx, scheduler, request);
  if (!crater) return crater.error();
  return std::nullopt;
}

}  // namespace

// The first word packs two signed 16-bit radii, the inner one in the low half: 0x04000100 gives
// 256 and 1024. The other words are reread as signed values with their bits unchanged.
radial_damage::RadialDamageTemplate ripple_radial_template(const std::array<std::uint32_t, 8>& w) {
  const auto i32 = [](std::uint32_t v) { return static_cast<std::int32_t>(v); };
  return {
      .inner_radius_raw = static_cast<std::int16_t>(w[0] & 0xffff),
      .outer_radius_raw = static_cast<std::int16_t>(w[0] >> 16),
      .impulse_raw = i32(w[1]),
      .packet = {.channels = {i32(w[2]), i32(w[3])}, .amounts_raw = {i32(w[4]), i32(w[5])}},
      .trailing_raw = {i32(w[6]), i32(w[7])},
  };
}

std::string RippleFailure::message() const {
  return fmt::format("Terrain ripple stopped at {} (terrain changed: {})\n", text, terrain_changed);
}

std::vector<RippleFailure> advance_terrain_ripples(std::uint32_t frame_micros, ResourceCache& cache,
                                                   std::span<entity::Entity> entities, world_fx::WorldFx& fx,
                                                   static_damage::StaticDamageScheduler& scheduler,
                                                   std::uint8_t& end_flag, PlayingWorldRadial& radial) {
  std::vector<TerrainRipple> ripples;
  // Emptying the list first lets surviving ripples be put back without being advanced twice, and a
  // ripple requested during this pass waits for the next call.
  ripples.swap(fx.ripple_requests);
  std::vector<RippleFailure> failures;
  for (TerrainRipple& ripple : ripples) {
    TerrainGrid* terrain = cache.level_terrain();
    // The cell count is checked because move_bump indexes the grid without checks. The ripple is
    // dropped, not kept for a later frame.
    if (terrain == nullptr || terrain->cells.size() != qel_formats::terrain::CELL_COUNT) {
      failures.push_back({"ripple terrain", false});
      continue;
    }
    // A shorter duration would make the divisor duration >> 10 zero below.
    if (ripple.duration < MIN_DURATION) {
      failures.push_back({"ripple duration", false});
      continue;
    }

    std::int64_t e = std::int64_t{ripple.elapsed} + frame_micros;
    // Time 0 doubles as the mark of the end: ring and height then both come out as 0, so the move
    // below only takes the last bump off.
    if (e >= ripple.duration) e = 0;  // this frame ends the ripple
    // The ring moves in whole 1024 µs steps: with radius 2048 and duration 4096, 1800 µs count as
    // one step of four and give 512.
    const std::int64_t ring = std::int64_t{ripple.radius} * (e >> 10) / (ripple.duration >> 10);
    const std::int64_t quarter = ripple.duration >> 2;
    std::int64_t height = ripple.amplitude;
    if (e <= quarter) {
      // The rise over the first quarter: amplitude 8 at 900 of 1024 µs gives 7200 / 1024, cut to
      // 7.
      height = ripple.amplitude * e / quarter;
    } else if (e > 3 * quarter) {
      height = ripple.amplitude * (e - 3 * quarter) / quarter;
    }

    bool touched = false;
    const std::vector<std::uint16_t> fallen =
        move_bump(*terrain, ripple, ripple.bump, ripple.ring_sq, height, ring * ring, touched);
    if (touched) cache.terrain_changed = true;

    std::optional<std::string> failure;
    // The first failing cell ends the hits, and the cells after it are not tried.
    for (const std::uint16_t key : fallen) {
      failure = hit_cell(key, cache, entities, fx, scheduler);
      if (failure) break;
    }
    if (!failure && e != 0) {
      ripple.elapsed = static_cast<std::int32_t>(e);
      ripple.bump = static_cast<std::int32_t>(height);
      ripple.ring_sq = fm::wrap_cast<std::int32_t>(ring * ring);
      fx.ripple_requests.push_back(ripple);
      continue;
    }
    if (!failure) {
      // The end effects run in a fixed order: flag, radial damage, crater. If the crater fails,
      // the flag and the damage have already taken effect.
      if ((ripple.flags & ripple_flag::END_FLAG) != 0) end_flag = 1;
      if ((ripple.flags & ripple_flag::RADIAL) != 0) {
        const world_fx::RawPosition at = world_fx::RawPosition::from_packed(ripple.position);
        radial.apply_playing_world_radial({cache, entities, scheduler, fx}, at.packed(),
                                          ripple_radial_template(ripple.radial_template));
      }
      if ((ripple.flags & ripple_flag::CRATER) != 0) failure = dig_end_crater(ripple, cache, entities, fx, scheduler);
      if (!failure) continue;
    }
    // A stopped ripple takes its bump away rather than leave it in the ground.
    if (TerrainGrid* now = cache.level_terrain(); now != nullptr && now->cells.size() == terrain->cells.size()) {
      bool ignored = false;
      // Uses this frame's height and ring, not the stored ones, because the new bump is already in
      // the ground. The list of sunken cells is dropped, so this fall hits no objects. After a
      // failed crater the height is 0 and nothing changes.
      move_bump(*now, ripple, height, ring * ring, 0, 0, ignored);
    }
    failures.push_back({*failure, true});
  }
  return failures;
}

}  // namespace qel_game::terrain_ripple
