/*
 * Burns and unburns the static object of a terrain cell, in two stages. A planning stage reads the
 * cell, its object's kind row and the radar against a const cache and returns an error while
 * nothing has changed; the second stage then marks the cell and carries out the planned radar,
 * crater and burst work in that order. The entry points differ in what they pass in: a null
 * scheduler selects the reduced burn without crater or radar. Cache, effects state and scheduler
 * belong to the caller, and radar coverage is changed in place, so each change of a cell's burned
 * state must reach it once.
 */
#include "qel_game/world_fx/static_terrain_burn.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "qel_core/debug_form.hpp"
#include "qel_core/fatal.hpp"
#include "qel_formats/fixed_math.hpp"
#include "qel_game/presentation/gameplay_radar.hpp"
#include "qel_game/world_fx/terrain_crater.hpp"

namespace qel_game::static_terrain_burn {

namespace {

namespace fm = qel_formats::fixed_math;
using qel_formats::terrain::TerrainCell;
using qel_formats::terrain::TerrainGrid;

// The arguments fill StaticKind by position, so their order must follow the order of its fields.
constexpr StaticKind kind(std::uint32_t handler, std::uint32_t value, std::uint32_t damage_program,
                          std::uint32_t crater_routine, std::uint32_t burst_size, std::uint32_t burst_byte,
                          std::array<std::uint32_t, 5> words) {
  return {handler, value, damage_program, crater_routine, burst_size, burst_byte, words};
}

// Nine consecutive kinds, 12 to 20, share this row. It has no hit points and no damage program,
// but a burst class of 16, so a burn of these kinds still emits a burst of 10000 / 100 = 100.
constexpr StaticKind PLAIN_SIXTEEN = kind(0x4c9c58, 0, 0, 0, 10000, 16, {0, 0, 0, 0, 0xff00});

// The crater a burn of the crater-owning kind digs: 8 world units wide, 20
// height steps deep at the cell's centre.
constexpr std::uint32_t BURN_CRATER_RADIUS = 2048;
constexpr std::int32_t BURN_CRATER_DEPTH = 20;

resource_cache::CellKey cache_cell(std::uint16_t key) { return {key_x(key), key_z(key)}; }

// The newest level layer's grid, or none.
const TerrainGrid* level_grid(const ResourceCache& cache) {
  // Both a missing level layer and a layer without terrain give null.
  const resource_cache::CacheLayer* level = cache.level_layer();
  return level != nullptr && level->level.terrain ? &*level->level.terrain : nullptr;
}

// With `reached` left out the failure reports all-false, which goes with phase 0; phase 1 callers
// pass the outcome so far.
std::unexpected<StaticTerrainBurnFailure> fail(std::uint8_t phase, std::string text, BurnOutcome reached = {}) {
  return std::unexpected(StaticTerrainBurnFailure{phase, std::move(text), reached});
}

// The kind row of object `object` (not 0) from the newest object records.
std::expected<const StaticKind*, std::string> object_kind(const ResourceCache& cache, std::uint8_t object) {
  // The object number indexes the records, and the record's value is in turn the row number in
  // STATIC_KINDS. Both come from loaded data, so both are range-checked. The pointer returned
  // refers to the constant table and stays valid when the cache changes.
  const std::vector<AnimFrameRecord>* objects = newest_object_records(cache);
  if (objects == nullptr || object >= objects->size()) return std::unexpected("burn static descriptor");
  const std::uint32_t k = (*objects)[object].value;
  if (k >= STATIC_KIND_COUNT) return std::unexpected("burn static kind");
  return &STATIC_KINDS[k];
}

// Whether the radar listener would take the cell's coverage: a radar station
// on it while the radar is in the cache. Fails as the listener would.
std::expected<bool, std::string> listener_applies(const ResourceCache& cache, std::uint16_t key) {
  // The order of the checks decides what is an error. Missing terrain always fails, but without a
  // radar or an object the answer is a plain false before the object records are needed.
  const TerrainGrid* terrain = level_grid(cache);
  if (terrain == nullptr) return std::unexpected("radar listener terrain");
  const std::uint8_t object = grid_cell(*terrain, key)[1];
  if (!cache.terrain_radar || object == 0) return false;
  const std::vector<AnimFrameRecord>* objects = newest_object_records(cache);
  if (objects == nullptr || object >= objects->size()) return std::unexpected("radar listener static descriptor");
  if ((*objects)[object].value != RADAR_STATION_KIND) return false;
  // Asked just for a station, because change_radar_coverage then indexes the cells around it
  // directly, with no bounds check of its own.
  if (terrain->cells.size() != qel_formats::terrain::CELL_COUNT) return std::unexpected("radar listener coverage");
  return true;
}

// Takes the station's coverage off the radar (`lower`) or gives it back.
void update_station_coverage(ResourceCache& cache, std::uint16_t key, bool lower, world_fx::WorldFx& fx) {
  // Dereferenced unchecked: callers come here after listener_applies returned true, which requires
  // the radar. A negative radius becomes 0, which redraws the station's own pixel without changing
  // any coverage.
  const gameplay_radar::TerrainRadar& radar = *cache.terrain_radar;
  change_radar_coverage(cache, key, std::max(radar.coverage_radius, 0), radar.coverage_peak, lower, fx);
}

// The burned model of object `object` in a cell with attribute `attribute`,
// and its height offset.
std::expected<std::int16_t, std::string> burned_model_offset(const ResourceCache& cache, std::uint8_t object,
                                                             std::uint8_t attribute) {
  // Needs an object number that object_kind has accepted, as neither the records nor the index is
  // checked here.
  const AnimFrameRecord& record = (*newest_object_records(cache))[object];
  // Picks slot 1 or 3, the burned variants, directly. Planning runs before the cell is marked, so
  // object_variant would still give the unburned 0 or 2.
  const std::uint16_t model = record.frames[(attribute & attribute_bit::INFECTED) != 0 ? 3 : 1];
  const auto* entry = cache.global_model(model);
  if (entry == nullptr) return std::unexpected("burn burst model");
  return entry->height_offset();
}

// What a burn of the cell will do, worked out before it changes anything.
struct BurnPlan {
  // 0 stands for a bare cell; `kind` then stays null, and there is no crater or burst.
  std::uint8_t object = 0;
  const StaticKind* kind = nullptr;
  bool station = false;  // the radar listener takes the cell's coverage
  std::optional<terrain_crater::CraterRequest> crater;
  // An optional, because a height offset of 0 is a real value and must not read as "no burst".
  std::optional<std::int16_t> burst_spread;  // a burst, with its model's height offset
};

// `scheduler` is absent for an immediate burn, which neither digs nor
// touches the radar.
std::expected<BurnPlan, std::string> plan_burn(std::uint16_t key, const ResourceCache& cache,
                                               std::span<const entity::Entity> entities,
                                               const static_damage::StaticDamageScheduler* scheduler, bool emit_burst) {
  // Relies on the caller having checked the terrain through burn_terrain.
  const TerrainCell& cell = grid_cell(*level_grid(cache), key);
  BurnPlan plan;
  if (scheduler != nullptr) {
    auto station = listener_applies(cache, key);
    if (!station) return std::unexpected(station.error());
    plan.station = *station;
  }
  plan.object = cell[1];
  // A bare cell is still a valid plan: burn marks it and does nothing more.
  if (plan.object == 0) return plan;
  auto k = object_kind(cache, plan.object);
  if (!k) return std::unexpected(k.error());
  plan.kind = *k;
  // Refused here because burn dereferences the scheduler when it digs. Getting past this with a
  // null one would crash after the cell was marked.
  if (scheduler == nullptr && plan.kind->owns_crater()) return std::unexpected("immediate burn cannot own a crater");
  if (plan.kind->owns_crater()) {
    const qel_formats::levels::LevelDescriptor* descriptor = newest_level_descriptor(cache);
    if (descriptor == nullptr) return std::unexpected("crater world");
    const CraterShading shading = crater_shading(qel_formats::levels::draw_settings(*descriptor).world_style);
    // For cell (10, 20), key 0x140A, at height step 10: x is 10 * 256 + 128 = 2688, y is 10 * 32 =
    // 320, and z is 0x1400 | 0x80 = 5248, the same half-cell centre as x. The height byte is
    // signed, so step -4 gives -128, carried as 0xFF80.
    plan.crater = terrain_crater::CraterRequest{
        .radius_raw = BURN_CRATER_RADIUS,
        .depth = BURN_CRATER_DEPTH,
        .x_raw = static_cast<std::uint16_t>(key_x(key) * 256 + 128),
        .y_raw = static_cast<std::uint16_t>(static_cast<std::int8_t>(cell[0]) * 32),
        .z_raw = static_cast<std::uint16_t>((key & 0xff00) | 0x80),
        .shade = shading.shade,
        .colour_bits = shading.colour_bits,
    };
    // Tries the crater without digging it, so that a refusal surfaces while the cell is still
    // untouched.
    if (auto checked = terrain_crater::check_world_terrain_crater(entities, cache, *plan.crater);
        !checked) {
      return std::unexpected(checked.error());
    }
  }
  if (plan.kind->burst_byte != 0 && emit_burst) {
    // The crater's centre is this cell, whose infected bit the digging clears.
    const std::uint8_t attribute =
        plan.crater ? static_cast<std::uint8_t>(cell[2] & ~attribute_bit::INFECTED) : cell[2];
    // An infected cell with attribute 0x10 takes its offset from slot 3 when no crater is dug, and
    // from slot 1 when the digging clears the bit first.
    auto offset = burned_model_offset(cache, plan.object, attribute);
    if (!offset) return std::unexpected(offset.error());
    plan.burst_spread = *offset;
  }
  return plan;
}

// The burn of a cell that `plan_burn` accepted; `scheduler` absent for an
// immediate burn.
BurnResult burn(std::uint16_t key, const BurnPlan& plan, ResourceCache& cache, std::span<entity::Entity> entities,
                world_fx::WorldFx& fx, static_damage::StaticDamageScheduler* scheduler) {
  // Marked before the radar update, since the pixels redrawn there are computed from the cell's
  // attribute byte.
  cache.or_level_terrain_type_bits(cache_cell(key));
  // Set at once, so that a failure further down reports a burn that had begun.
  BurnOutcome outcome{.proceeded = true};
  if (plan.station) update_station_coverage(cache, key, true, fx);
  if (plan.object != 0) {
    if (plan.crater) {
      // Even after the check in plan_burn this call can return an error. The failure is then phase
      // 1, and the mark and any radar change made above stay in place. The scheduler is not null
      // here, because planning refuses a crater without one.
      auto crater = terrain_crater::apply_world_terrain_crater(entities, cache, fx, *scheduler, *plan.crater);
      if (!crater) return fail(1, crater.error(), outcome);
      outcome.crater = true;
    }
    if (plan.burst_spread) {
      // At the cell's height as the crater, if any, left it.
      const TerrainGrid& terrain = *level_grid(cache);
      const auto height = static_cast<std::int8_t>(grid_cell(terrain, key)[0]);
      emit_burst(fx, burst_request(*plan.kind, key_x(key), key_z(key), height, *plan.burst_spread, &terrain));
      outcome.burst = true;
    }
  }
  // Also reached for a bare cell, so `settled` with neither crater nor burst is a normal result;
  // after a crater failure it stays false.
  outcome.settled = true;
  return outcome;
}

// The level grid, or the failure of a burn without one.
std::expected<TerrainGrid*, StaticTerrainBurnFailure> burn_terrain(ResourceCache& cache) {
  // Checked by both burn entry points before anything else, because grid_cell and plan_burn need a
  // grid to work on.
  TerrainGrid* terrain = cache.level_terrain();
  if (terrain == nullptr) return std::unexpected(StaticTerrainBurnFailure{0, "burn terrain", {}});
  return terrain;
}

}  // namespace

// clang-format off
const std::array<StaticKind, STATIC_KIND_COUNT> STATIC_KINDS = {
    kind(0x4c9be8, 1000, 0x4c9918, 0, 5000, 0, {5, 6, 0, 0, 0xfc00}),
    kind(0x4c9c20, 1000, 0x4c9978, 0, 3000, 0, {5, 6, 0, 0, 0x700}),
    kind(0x4c9c58, 0, 0, 0, 10000, 0, {0, 0, 1, 0x4e2037, 0xff00}),
    kind(0x4c9cc8, 4000, 0x4c9a60, 0, 9000, 0, {5, 6, 0, 0, 0xfc00}),
    kind(0x4c9de0, 500, 0, 0, 8000, 93, {0, 0, 1, 0x186a033, 0xff00}),
    kind(0x4c9c58, 0, 0, 0, 10000, 0, {0, 0, 1, 0x136, 0xff00}),
    kind(0x4c9c58, 0, 0, 0, 10000, 0, {0, 0, 0, 0, 0}),
    kind(0x4c9c58, 0, 0, 0, 10000, 16, {0, 0, 1, 0x6435, 0xff00}),
    kind(0x4c9d38, 2000, 0x4c9978, 0, 3000, 0, {5, 6, 0, 0, 0xff00}),
    kind(0x4c9c90, 1000, 0x4c9b70, 0, 3000, 0, {5, 6, 0, 0, 0xff00}),
    kind(0x4c9d70, 4000, 0x4c9ab8, 0, 9000, 0, {5, 6, 0, 0, 0xff00}),
    kind(0x4c9da8, 100000, 0x4c9a60, 0, 5000, 0, {5, 6, 0, 0, 0xff00}),
    PLAIN_SIXTEEN, PLAIN_SIXTEEN, PLAIN_SIXTEEN, PLAIN_SIXTEEN, PLAIN_SIXTEEN,  // 12 to 16
    PLAIN_SIXTEEN, PLAIN_SIXTEEN, PLAIN_SIXTEEN, PLAIN_SIXTEEN,                 // 17 to 20
    kind(0x4c9de0, 500, 0, 0, 10000, 16, {0, 0, 1, 0x3e834, 0xff00}),
    kind(0x4c9bb0, 8000, 0, 0, 10000, 16, {0, 0, 2, 0x1, 0x600}),
    kind(0x4c9bb0, 8000, 0, 0, 10000, 16, {0, 0, 2, 0x2, 0x600}),
    kind(0x4c9bb0, 8000, 0, 0, 10000, 16, {0, 0, 2, 0x3, 0x600}),
    kind(0x4c9bb0, 8000, 0, 0, 10000, 16, {0, 0, 2, 0x4, 0x600}),
    kind(0x4c9bb0, 8000, 0, 0, 10000, 16, {0, 0, 2, 0x5, 0x600}),
    kind(0x4c9de0, 500, 0x4c99a8, CRATER_ROUTINE, 16000, 93, {0, 0, 0, 0, 0xff00}),
    kind(0x4c9da8, 100000, 0x4c9918, 0, 5000, 0, {5, 6, 0, 0, 0xff00}),
    kind(0x4c9d00, 2000, 0x4c9b00, 0, 9000, 0, {5, 6, 0, 0, 0xfc00}),
    kind(0x4c9bb0, 0, 0, 0, 10000, 0, {0, 0, 0, 0, 0}),
    kind(0x4c9c58, 0, 0, 0, 10000, 16, {0, 0, 1, 0x1, 0xff00}),
};
// clang-format on

TerrainCell& grid_cell(TerrainGrid& grid, std::uint16_t key) {
  // Dropping const is sound because the grid came in as non-const. The bounds check thus lives in
  // the const overload alone.
  return const_cast<TerrainCell&>(grid_cell(std::as_const(grid), key));
}

const TerrainCell& grid_cell(const TerrainGrid& grid, std::uint16_t key) {
  // Swaps the key's bytes: key 0x140A, x 10 and z 20, becomes index 0x0A14 = 2580. The index never
  // exceeds 65535, so the stop is hit just when the grid holds fewer cells than that range.
  const std::size_t index = cell_index(key);
  if (index >= grid.cells.size()) qel_core::fatal_stop(fmt::format("terrain cell index {} outside the grid", index));
  return grid.cells[index];
}

const std::vector<AnimFrameRecord>* newest_object_records(const ResourceCache& cache) {
  // The section number and the member must match: the optional is dereferenced on the strength of
  // the layer having been chosen for section 9. Section 13 and the level descriptor are paired in
  // the same way below.
  const resource_cache::CacheLayer* layer = cache.newest_with_section(9);
  return layer != nullptr ? &*layer->level.anim_frames : nullptr;
}

const qel_formats::levels::LevelDescriptor* newest_level_descriptor(const ResourceCache& cache) {
  const resource_cache::CacheLayer* layer = cache.newest_with_section(13);
  return layer != nullptr ? &*layer->level.level_desc : nullptr;
}

// There is no range check: a style other than 4 or 5, known or not, gets {1, 4}.
CraterShading crater_shading(std::uint32_t world_style) {
  if (world_style == 5) return {0, 0};
  return {1, static_cast<std::uint8_t>(world_style == 4 ? 1 : 4)};
}

world_fx::ExplodeRingRequest burst_request(const StaticKind& kind, std::uint8_t x, std::uint8_t z, std::int8_t height,
                                           std::int16_t spread, const TerrainGrid* terrain) {
  // The centre of the cell at ground height: cell (10, 20) at step 10 gives 2688, 320, 5248. The
  // spread goes into bits 48 to 63 of the packed position, so packed() has to leave those clear.
  // The count is a whole division, 16000 giving 160. Without terrain the request says there is no
  // water, at height 0.
  const world_fx::RawPosition centre{static_cast<std::uint16_t>(x * 256 + 128), static_cast<std::int16_t>(height * 32),
                                     static_cast<std::uint16_t>(z * 256 + 128)};
  const auto burst_class = static_cast<std::uint8_t>(kind.burst_byte);
  return {
      .water_present = static_cast<std::uint16_t>(terrain != nullptr ? 1 : 0),
      .water_height = terrain != nullptr ? terrain->sea_level() : std::int16_t{0},
      .owner_payload = 0,
      .count = kind.burst_size / 100,
      .position = centre.packed() | std::uint64_t{static_cast<std::uint16_t>(spread)} << 48,
      .even_class = burst_class,
      .odd_class = burst_class,
  };
}

void emit_burst(world_fx::WorldFx& fx, const world_fx::ExplodeRingRequest& request) {
  // A network client's terrain follows its host: its bursts are remote copies.
  if (fx.terrain_edit_flag != 0) {
    fx.emit_client_explode_with_ring_burst_raw(request);
  } else {
    fx.emit_explode_with_ring_burst_raw(request);
  }
}

BurnResult apply_terrain_burn(std::uint16_t cell_key, ResourceCache& cache, std::span<entity::Entity> entities,
                              world_fx::WorldFx& fx, static_damage::StaticDamageScheduler& scheduler, bool emit_burst) {
  auto terrain = burn_terrain(cache);
  if (!terrain) return std::unexpected(terrain.error());
  // An already burned cell is a success with nothing done. This keeps a repeated hit from taking a
  // station's coverage off twice or emitting a second burst.
  if ((grid_cell(**terrain, cell_key)[2] & attribute_bit::BURNED) != 0) return BurnOutcome{};
  auto plan = plan_burn(cell_key, cache, entities, &scheduler, emit_burst);
  // Planning gets the cache as const, which is why its errors can be reported as phase 0.
  if (!plan) return fail(0, plan.error());
  return burn(cell_key, *plan, cache, entities, fx, &scheduler);
}

BurnResult apply_immediate_static_burn(std::uint16_t cell_key, ResourceCache& cache, world_fx::WorldFx& fx) {
  auto terrain = burn_terrain(cache);
  if (!terrain) return std::unexpected(terrain.error());
  if ((grid_cell(**terrain, cell_key)[2] & attribute_bit::BURNED) != 0) return BurnOutcome{};
  // The null scheduler switches off the radar part and makes plan_burn refuse the crater-owning
  // kind. Entities matter just to craters, so an empty span is enough.
  auto plan = plan_burn(cell_key, cache, {}, nullptr, true);
  if (!plan) return fail(0, plan.error());
  return burn(cell_key, *plan, cache, {}, fx, nullptr);
}

BurnResult apply_network_terrain_burn(std::uint16_t cell_key, bool burned, bool quiet, ResourceCache& cache,
                                      std::span<entity::Entity> entities, world_fx::WorldFx& fx,
                                      static_damage::StaticDamageScheduler& scheduler) {
  if (burned) return apply_terrain_burn(cell_key, cache, entities, fx, scheduler, !quiet);
  TerrainGrid* terrain = cache.level_terrain();
  // For an unburn, missing terrain is no failure but a no-op with an all-false outcome, unlike for
  // a burn. Returning on an unburned cell keeps a repeated message from adding coverage twice.
  if (terrain == nullptr || (grid_cell(*terrain, cell_key)[2] & attribute_bit::BURNED) == 0) return BurnOutcome{};
  // Asked before the bits are cleared, so that an error leaves the cell as it was and phase 0
  // holds.
  auto station = listener_applies(cache, cell_key);
  if (!station) return fail(0, station.error());
  cache.clear_level_terrain_type_bits(cache_cell(cell_key));
  if (*station) update_station_coverage(cache, cell_key, false, fx);
  // Crater and burst stay false: an unburn clears the mark and gives coverage back, but does not
  // refill a crater.
  return BurnOutcome{.proceeded = true, .settled = true};
}

std::expected<void, std::string> radar_cell_listener(std::uint16_t cell_key, ResourceCache& cache,
                                                     world_fx::WorldFx& fx) {
  auto station = listener_applies(cache, cell_key);
  if (!station) return std::unexpected(station.error());
  if (*station) {
    // The direction comes from the cell's present state, so call this after the bit has changed,
    // and once per change: each call moves the coverage again.
    const bool burned = (grid_cell(*cache.level_terrain(), cell_key)[2] & attribute_bit::BURNED) != 0;
    update_station_coverage(cache, cell_key, burned, fx);
  }
  return {};
}

std::string debug_text(const BurnOutcome& outcome) {
  return qel_core::DebugStruct("BurnOutcome")
      .field("proceeded", outcome.proceeded)
      .field("crater", outcome.crater)
      .field("burst", outcome.burst)
      .field("settled", outcome.settled)
      .finish();
}

std::string debug_text(const StaticTerrainBurnFailure& failure) {
  return qel_core::DebugStruct("StaticTerrainBurnFailure")
      .field("phase", failure.phase)
      .field("text", failure.text)
      .field("reached", failure.reached)
      .finish();
}

void change_radar_coverage(ResourceCache& cache, std::uint16_t key, std::int32_t radius, std::int32_t strength,
                           bool lower, world_fx::WorldFx& fx) {
  // Both pointers are dereferenced unchecked. For stations listener_applies has established them;
  // another caller must do so itself.
  const TerrainGrid& terrain = *level_grid(cache);
  const std::vector<AnimFrameRecord>& objects = *newest_object_records(cache);
  cache.with_detached_terrain_radar([&](ResourceCache&, resource_cache::DetachedRadarCoverage& view) {
    gameplay_radar::TerrainRadar& radar = *view.radar;
    const std::int32_t r = radius;
    for (std::int32_t i = -r; i <= r; ++i) {
      // The cast wraps at the edge of the map: 250 + 10 becomes 4, so a source near one edge also
      // covers cells at the opposite one. The same holds for z.
      const auto x = static_cast<std::uint8_t>(key_x(key) + i);
      for (std::int32_t j = -r; j <= r; ++j) {
        const auto z = static_cast<std::uint8_t>(key_z(key) + j);
        // The cone the source stamped: full strength at its cell, nothing at the radius.
        const std::int32_t t = static_cast<std::int32_t>(fm::retail_integer_sqrt(i * i + j * j));
        // With radius 10 and strength 8, the cell at offset (3, 4) is 5 away and changes by 8 - 8
        // * 5 / 10 = 4. The loops visit a square, and at its corner the distance 14 is cut to 10,
        // giving 0 instead of a negative amount. Radius 0 is handled apart to avoid dividing by
        // zero.
        const std::int32_t taken = r == 0 ? 0 : strength - strength * std::min(r, t) / r;
        // Each cell's level stays within its own nibble: it neither goes
        // below 0 nor borrows from (or carries into) its neighbour's.
        std::uint8_t& byte = radar.coverage[cell_key(x, z) >> 1];
        // Two cells with neighbouring x share a byte: (10, 20) and (11, 20) both land on 0x0A05,
        // the even x in the low half and the odd one in the high half.
        const unsigned shift = (x & 1) != 0 ? 4 : 0;
        const std::int32_t level = (byte >> shift) & 0x0f;
        const std::int32_t updated = std::clamp(lower ? level - taken : level + taken, 0, 15);
        // Clears this cell's half and writes the new level into it: byte 0x73 at an odd x, lowered
        // by 4, goes from level 7 to 3 and becomes 0x33.
        byte = static_cast<std::uint8_t>((byte & ~(0x0f << shift)) | (updated << shift));
        // Terrain is stored x first, while coverage and raster follow the key with z first, so the
        // indexes must not be exchanged. The access is unchecked and needs a full grid.
        const TerrainCell& cell = terrain.cells[cell_index(cell_key(x, z))];
        const std::uint8_t object = cell[1];
        // An object number without a record simply counts as no station here; it does not fail the
        // update.
        const gameplay_radar::RadarCellLook look{
            cell[2], static_cast<std::int8_t>(cell[0]),
            object != 0 && object < objects.size() && objects[object].value == RADAR_STATION_KIND};
        // Must follow the write of the coverage byte, as the pixel is computed from the radar
        // itself. Cells whose level did not change are redrawn too, (2r + 1)² calls in all, 441
        // for radius 10. Each is handed the shared generator, so skipping cells or swapping the
        // loops would change the random sequence.
        radar.raster[cell_key(x, z)] = gameplay_radar::radar_pixel(radar, x, z, look, terrain.sea_level(), fx.random);
      }
    }
    // Raised once per change, after the whole square is done, not once per pixel.
    ++radar.generation;
  });
}

}  // namespace qel_game::static_terrain_burn
