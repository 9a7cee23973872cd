/*
 * Finds which static object on the terrain a moving sphere touches, and works out an object's
 * state from the stored cell bytes plus a list of changes not yet applied. The swept search
 * queries a sphere over the whole step and then over smaller halves; a query picks the model for
 * the cell's current state, tests its collision radius and finally walks its collision program.
 * Both the query and the damage snapshot overlay the pending changes on the stored attribute, so
 * an object queued to burn is already treated as burned.
 */
#include "qel_game/world_fx/static_tile_hit.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "qel_core/fatal.hpp"
#include "qel_formats/fixed_math.hpp"
#include "qel_formats/models.hpp"
#include "qel_game/world_fx/static_terrain_burn.hpp"

namespace qel_game::world_fx {

namespace {

namespace fm = qel_formats::fixed_math;
namespace stb = static_terrain_burn;
using qel_formats::anim_frames::AnimFrameRecord;
using qel_formats::terrain::TerrainCell;
using qel_formats::terrain::TerrainGrid;

const TerrainCell& cell_at(std::span<const TerrainCell> cells, std::size_t index) {
  if (index >= cells.size()) qel_core::fatal_stop(fmt::format("terrain cell index {} outside the grid", index));
  return cells[index];
}

// What a sphere query found: the first object, in search order, whose
// collision program the sphere touches.
struct TileContact {
  std::uint32_t static_kind = 0;
  std::uint8_t cell_x = 0;
  std::uint8_t cell_z = 0;
  std::uint16_t model = 0;
  std::uint8_t object_index = 0;
  std::uint8_t attribute = 0;
};

// Refers to the caller's data and must not outlive it. The sweep puts the time in variable slot 0
// before the first query.
struct TileQuery {
  const TerrainGrid& grid;
  std::span<const AnimFrameRecord> objects;
  const qel_formats::models::CollisionModelPool& pool;
  std::span<const PendingCellChange> pending;
  qel_formats::models::VariableBanks variables;

  // The sphere of radius `r` at raw `c`, against every object on the cells
  // its square covers, x outer.
  std::optional<TileContact> operator()(const RawPosition& c, std::int32_t r) const {
    for (std::int32_t ox = -r; ox <= r; ox += 256) {
      // The shift rounds down and the cast keeps 8 bits, so the map wraps at its edges: a raw x of
      // -4 falls in column 255.
      const auto cx = static_cast<std::uint8_t>((c.x + ox) >> 8);
      for (std::int32_t oz = -r; oz <= r; oz += 256) {
        const auto cz = static_cast<std::uint8_t>((c.z + oz) >> 8);
        const std::uint16_t key = stb::cell_key(cx, cz);
        const TerrainCell& cell = cell_at(grid.cells, stb::cell_index(key));
        const std::uint8_t object = cell[1];
        if (object == 0 || object >= objects.size()) continue;
        const std::uint8_t attribute = effective_attribute(cell[2], key, pending);
        const std::uint16_t model = objects[object].frames[stb::object_variant(attribute)];
        const qel_formats::models::ModelEntry* entry = pool.collision_model(model);
        if (entry == nullptr || entry->collision_radius == 0) continue;
        // The object stands on the mean of its square's four corners.
        const auto height = [&](std::uint8_t x, std::uint8_t z) {
          return std::int32_t{static_cast<std::int8_t>(cell_at(grid.cells, std::size_t{x} << 8 | z)[0])};
        };
        const auto nx = static_cast<std::uint8_t>(cx + 1);
        const auto nz = static_cast<std::uint8_t>(cz + 1);
        // A height step is 32 raw units, so the mean of four corners is their sum times 32 / 4 =
        // 8: four corners at 10 give 320.
        const std::int32_t y = 8 * (height(cx, cz) + height(nx, cz) + height(cx, nz) + height(nx, nz));
        // Wrapping to 16 bits takes the short way over the map edge: x = 10 against column 255
        // gives 10 - 65407 = -65397, which wraps to 139. The 64-bit type holds the sum of squares,
        // which could exceed 32 bits.
        const std::int64_t dx = fm::wrap_cast<std::int16_t>(c.x - (cx * 256 + 127));
        const std::int64_t dy = fm::wrap_cast<std::int16_t>(c.y - y);
        const std::int64_t dz = fm::wrap_cast<std::int16_t>(c.z - (cz * 256 + 127));
        const std::int64_t reach = std::int64_t{r} + entry->collision_radius;
        // Cheap rejection by bounding spheres before the program is walked; spheres that just
        // touch go on.
        if (reach * reach < dx * dx + dy * dy + dz * dz) continue;
        const qel_formats::models::SphereQuery sphere{
            {static_cast<double>(dx), static_cast<double>(dy), static_cast<double>(dz)}, static_cast<double>(r)};
        const auto walk = qel_formats::models::walk_collision_program(pool, *entry, qel_formats::models::IDENTITY,
                                                                      {0.0, 0.0, 0.0}, variables, {}, 0, sphere);
        // A program that cannot be walked hits nothing.
        if (!walk || !*walk) continue;
        return TileContact{objects[object].value, cx, cz, model, object, attribute};
      }
    }
    return std::nullopt;
  }
};

}  // namespace

// The key goes low byte first, so 0x0307 is stored as 1, 7, 3 and five zeros.
PendingCellChange PendingCellChange::burn(std::uint16_t cell_key) {
  return {{1, static_cast<std::uint8_t>(cell_key), static_cast<std::uint8_t>(cell_key >> 8), 0, 0, 0, 0, 0}};
}

PendingCellChange PendingCellChange::model_switch(std::uint16_t cell_key, bool infected, std::uint16_t x_raw,
                                                  std::uint16_t z_raw) {
  return {{0, static_cast<std::uint8_t>(infected ? 1 : 0), static_cast<std::uint8_t>(cell_key),
           static_cast<std::uint8_t>(cell_key >> 8), static_cast<std::uint8_t>(x_raw),
           static_cast<std::uint8_t>(x_raw >> 8), static_cast<std::uint8_t>(z_raw),
           static_cast<std::uint8_t>(z_raw >> 8)}};
}

std::uint16_t PendingCellChange::cell_key() const {
  const std::size_t at = is_burn() ? 1 : 2;
  return static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

std::uint8_t effective_attribute(std::uint8_t stored, std::uint16_t cell_key,
                                 std::span<const PendingCellChange> pending) {
  std::uint8_t attribute = stored;
  // Order counts: a stored 0x02 with a burn, an infecting switch and a cleaning one goes to 0x0A,
  // 0x1A and back to 0x0A. A switch replaces bit 4 alone, so it never undoes a burn.
  for (const PendingCellChange& change : pending) {
    if (change.cell_key() != cell_key) continue;
    if (change.is_burn()) {
      attribute |= stb::attribute_bit::BURNED;
    } else {
      attribute = static_cast<std::uint8_t>((attribute & ~stb::attribute_bit::INFECTED) |
                                            (change.infected() ? stb::attribute_bit::INFECTED : 0));
    }
  }
  return attribute;
}

StaticTileHit retail_swept_static_tile_hit(const WorldPoint& start, const WorldPoint& end, std::int16_t min_radius,
                                           const TerrainGrid& grid, std::span<const AnimFrameRecord> objects,
                                           std::uint16_t now, const qel_formats::models::CollisionModelPool& pool,
                                           std::span<const PendingCellChange> pending) {
  TileQuery query{grid, objects, pool, pending, {}};
  query.variables.slots[0] = now;
  // A negative minimum would never end the halving.
  const std::int32_t floor = std::max<std::int32_t>(min_radius, 0);

  const RawSweep sweep = RawSweep::between(start, end);
  std::array<std::int32_t, 3> half = sweep.half;
  RawPosition mid = sweep.mid;
  // With length 400 and a minimum of 30, reach starts at 200 and goes to 100 and 50; the next
  // limit, 25, is not above 30, so the search ends at 50. When half the length does not exceed the
  // minimum, the first query alone decides.
  std::int32_t half_length = sweep.length / 2;
  std::int32_t reach = std::max(half_length, floor);

  std::optional<TileContact> kept = query(mid, reach + 4);
  if (!kept) return {};
  // Halves of the step, nearer one first. The first release moves on to the
  // nearer half when it misses, and gives up when the nearer half hits but
  // the farther one does not; both are kept.
  for (std::int32_t limit = half_length; limit > floor; limit = reach / 2) {
    for (std::int32_t& h : half) h /= 2;
    reach = std::max(reach / 2, floor);
    if (!query(raw_offset(mid, half, -1), reach + 4)) {
      // The stored contact is left as it was, so the reported object is the last one kept, while
      // the reported point moves on.
      mid = raw_offset(mid, half, -1);
      continue;
    }
    const std::optional<TileContact> farther = query(raw_offset(mid, half, 1), reach + 4);
    if (!farther) return {};
    kept = farther;
    mid = raw_offset(mid, half, 1);
  }
  return {true,         world_point(mid), kept->static_kind,  kept->cell_x,
          kept->cell_z, kept->model,      kept->object_index, kept->attribute};
}

void queue_static_model_switch_infection(std::uint16_t cell_key, std::uint8_t target,
                                         std::span<const TerrainCell> cells, std::vector<PendingCellChange>& pending) {
  // The stored byte is overlaid with queued switches only, since burns cannot change the infected
  // bit. The last switch for the cell decides.
  std::uint8_t attribute = cell_at(cells, stb::cell_index(cell_key))[2];
  for (const PendingCellChange& change : pending) {
    if (!change.is_burn() && change.cell_key() == cell_key) {
      attribute = static_cast<std::uint8_t>((attribute & ~stb::attribute_bit::INFECTED) |
                                            (change.infected() ? stb::attribute_bit::INFECTED : 0));
    }
  }
  const bool infected = target == 5;
  // Keeps the queue free of switches without effect: asking twice for the infected model of a
  // clean object adds one entry, and the second call returns here.
  if (infected == ((attribute & stb::attribute_bit::INFECTED) != 0)) return;
  pending.push_back(PendingCellChange::model_switch(cell_key, infected,
                                                    static_cast<std::uint16_t>(stb::key_x(cell_key) * 256 + 127),
                                                    static_cast<std::uint16_t>(stb::key_z(cell_key) * 256 + 127)));
}

StaticDamageSnapshot resolve_particle_static_damage_snapshot(const std::vector<TerrainCell>* cells,
                                                             const std::vector<AnimFrameRecord>* objects,
                                                             const qel_formats::models::CollisionModelPool& pool,
                                                             std::uint16_t cell_key,
                                                             std::span<const PendingCellChange> pending) {
  if (cells == nullptr || objects == nullptr) return {};
  // Comes before the test for an object, so a key outside the grid is fatal and not reported as
  // absent.
  const TerrainCell& cell = cell_at(*cells, stb::cell_index(cell_key));
  const std::uint8_t object = cell[1];
  const std::uint8_t attribute = effective_attribute(cell[2], cell_key, pending);
  if (object == 0 || object >= objects->size()) return {};
  const std::uint16_t model = (*objects)[object].frames[stb::object_variant(attribute)];
  const qel_formats::models::ModelEntry* entry = pool.collision_model(model);
  // Only a missing model counts as absent here; one with collision radius 0, which the sphere
  // query skips, still gives a snapshot.
  if (entry == nullptr) return {};
  // Height is copied as the raw byte, unlike in the sphere query, which reads it as signed: -15
  // stays 241.
  return {.present = true,
          .static_kind = (*objects)[object].value,
          .collision_radius = entry->collision_radius,
          .height_offset = entry->height_offset(),
          .attribute = attribute,
          .height = cell[0],
          .cell_key = cell_key,
          .model = model,
          .object_index = object};
}

}  // namespace qel_game::world_fx
