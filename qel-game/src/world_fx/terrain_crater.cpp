/*
 * Digs a round pit into the level's height grid and applies what follows from it: objects in the
 * pit start their damage program or burn, the radar pixels are redrawn and actors on the ground
 * are set down again. A dry pass first applies the same height, object and actor rules without
 * writing, so a refusal by those rules leaves the world as it was, and one that appears during the
 * dig is fatal. Radar and actors come after the dig because both read the new heights.
 */
#include "qel_game/world_fx/terrain_crater.hpp"

#include <algorithm>
#include <map>
#include <unordered_map>

#include "qel_core/fatal.hpp"
#include "qel_formats/fixed_math.hpp"
#include "qel_game/presentation/gameplay_radar.hpp"
#include "qel_game/world_fx/static_terrain_burn.hpp"

namespace qel_game::terrain_crater {

namespace {

namespace fm = qel_formats::fixed_math;
namespace stb = static_terrain_burn;
using qel_formats::anim_frames::AnimFrameRecord;
using qel_formats::terrain::TerrainCell;
using qel_formats::terrain::TerrainGrid;
using resource_cache::ResourceCache;

constexpr const char* NO_OBJECTS = "crater objects";
constexpr const char* NO_TERRAIN = "crater terrain";
constexpr const char* BAD_PROGRAM = "crater terrain/static program";
constexpr const char* NO_RADAR = "crater radar refresh";
constexpr const char* BAD_ACTOR = "crater grounded actor refresh";

// State bits of an actor that the refresh reads, in both halves of its flag word.
constexpr std::uint32_t TRACKED = 0x1000;
constexpr std::uint32_t GROUNDED = 0x8000;
constexpr std::uint32_t STANDING = 0x8000000;
constexpr std::uint32_t MODEL_SELECTION = 0x6000;  // bit 14 picks slot 1, bit 13 slot 2
constexpr std::uint32_t RESEATED = 0x28;
// This bit is tested in an actor's motion_flag_byte and the next two in its ground_contact_word,
// not in the state flags above.
constexpr std::uint32_t MOVING_ON_ITS_OWN = 0x1;
constexpr std::uint32_t FOLLOWS_GROUND = 0x20;
constexpr std::uint32_t RIDES_ON_MODEL = 0x40;

// Burned-variant model number -> its height offset, for the bursts of the
// objects in the pit.
using ObjectModelMap = std::map<std::uint16_t, std::int16_t>;

// The pit's profile: the inner bowl (radius 2R/3), the object zone (5R/6) and
// the rim (R), as squared distances in units of 2^16 raw units squared.
struct Profile {
  std::int32_t radius = 0;
  std::int32_t depth = 0;
  std::int64_t inner = 0;
  std::int64_t rim = 0;
  std::int64_t objects = 0;
  std::int32_t lip = 0;    // depth / 4, added everywhere
  std::int32_t limit = 0;  // below this new height a cell's object is hit
  // Height step of the cell holding the pit's centre, read before digging, so it stays the
  // reference while that cell itself is lowered.
  std::int32_t centre = 0;
};

// What digging reads of the world, looked up once.
struct Site {
  const std::vector<AnimFrameRecord>* objects = nullptr;
  ObjectModelMap models;
  const TerrainGrid* terrain = nullptr;
  Profile profile;
};

std::expected<Site, std::string> find_site(const ResourceCache& cache, const CraterRequest& request) {
  Site site;
  site.objects = stb::newest_object_records(cache);
  if (site.objects == nullptr) return std::unexpected(NO_OBJECTS);
  for (const AnimFrameRecord& record : *site.objects) {
    // A number without a global model is left out without an error. It matters only if object_step
    // needs that object's burst, and the crater is refused there.
    for (const std::uint16_t model : {record.frames[1], record.frames[3]}) {
      if (const auto* entry = cache.global_model(model)) site.models[model] = entry->height_offset();
    }
  }
  const resource_cache::CacheLayer* level = cache.level_layer();
  if (level == nullptr || !level->level.terrain) return std::unexpected(NO_TERRAIN);
  site.terrain = &*level->level.terrain;

  const std::int64_t r = request.radius_raw;
  // The lower bound keeps dug_height from dividing by zero: 384 gives inner 1 and rim 2, while 383
  // would give inner 0. The upper bound keeps the pit narrower than the 65536-unit world, so no
  // cell is visited twice. Colour bits must fit the low three bits of the attribute byte.
  if (r < 384 || r > 32767 || request.depth < -32767 || request.depth > 32767 ||
      ((request.shade & 1) != 0 && request.colour_bits >= 8) ||
      site.terrain->cells.size() != qel_formats::terrain::CELL_COUNT) {
    return std::unexpected(BAD_PROGRAM);
  }
  Profile& p = site.profile;
  p.radius = static_cast<std::int32_t>(r);
  p.depth = request.depth;
  const std::int64_t k = 2 * r / 3;
  const std::int64_t m = 5 * r / 6;
  // One unit is a squared cell width, 256 * 256. Radius 768 gives k 512 and m 640, so inner is 4,
  // rim 9 and objects 6 (6.25 cut down).
  p.inner = (k * k) >> 16;
  p.rim = (r * r) >> 16;
  p.objects = (m * m) >> 16;
  p.lip = request.depth / 4;
  // The index has the cell's x in its high byte and z in its low byte: x 0x1234 and z 0x5678 give
  // 0x1256.
  p.centre = static_cast<std::int8_t>(site.terrain->cells[(request.x_raw >> 8) << 8 | (request.z_raw >> 8)][0]);
  p.limit = request.depth + p.centre;
  return site;
}

// Calls visit(cell index, d2) for every grid point of the pit, x outer.
template <class Visit>
void for_each_point(const CraterRequest& request, const Profile& p, Visit&& visit) {
  for (std::int32_t ox = -p.radius; ox <= p.radius; ox += 256) {
    const std::int32_t x = request.x_raw + ox;
    for (std::int32_t oz = -p.radius; oz <= p.radius; oz += 256) {
      // Each square loses its fraction separately, so offsets of (200, 200) count as 0 where the
      // joint sum would give 1. The dry pass and the dig must share this rounding to agree on
      // which points belong to the pit.
      const std::int64_t d2 = ((std::int64_t{ox} * ox) >> 16) + ((std::int64_t{oz} * oz) >> 16);
      if (d2 >= p.rim) continue;
      const std::int32_t z = request.z_raw + oz;
      // The masks wrap a point beyond the world's edge to the opposite side: x -256 becomes
      // 0xff00, the last column.
      const auto index = static_cast<std::size_t>((x & 0xff00) | ((z >> 8) & 0xff));
      visit(index, d2, fm::wrap_cast<std::uint16_t>(x), fm::wrap_cast<std::uint16_t>(z));
    }
  }
}

// A cell's new height step: the bowl drops by the depth at the centre, fading
// to the lip at 2R/3; beyond it the rim rises back.
std::int8_t dug_height(std::int8_t old, std::int64_t d2, const Profile& p) {
  // With radius 768 (inner 4, rim 9) and depth 20 the lip is 5. Delta is then 25 at the centre, 5
  // at d2 4 and 0 at d2 5, and negative further out.
  const std::int64_t delta = (p.inner - d2) * p.depth / p.inner + p.lip;
  std::int64_t height = 0;
  if (delta > 0) {
    // Ground lower than the centre is brought down to the bowl's floor but never raised to it.
    // With centre 10 and delta 25, an old height of 12 becomes -13, 4 becomes -15, and -20 stays.
    height = old >= p.centre ? old - delta : std::min<std::int64_t>(p.centre - delta, old);
  } else {
    // The second term shrinks the rise towards the rim. In the example above, d2 6, 7 and 8 raise
    // the ground by 3, 4 and 3.
    height = old - (delta + (p.inner - d2) * delta / (p.rim - p.inner));
  }
  // Without the clamp a result such as -150 would wrap to 106 in the signed byte and turn a pit
  // into a hill.
  return static_cast<std::int8_t>(std::clamp<std::int64_t>(height, -127, 127));
}

std::uint16_t key_of_index(std::size_t index) {
  return stb::cell_key(static_cast<std::uint8_t>(index >> 8), static_cast<std::uint8_t>(index));
}

// What the pit does to the object of a cell it reaches.
struct ObjectStep {
  enum class Action : std::uint8_t { None, Program, Burn } action = Action::None;
  std::uint32_t program = 0;              // Program
  const stb::StaticKind* kind = nullptr;  // Burn
  // Set only for a Burn whose kind has a nonzero burst_byte; otherwise the object burns without a
  // burst.
  std::optional<std::int16_t> burst_spread{};
};

// `attribute` is the cell's attribute byte as the digging left it.
std::expected<ObjectStep, std::string> object_step(const Site& site, std::uint8_t object, std::uint8_t attribute) {
  if (object >= site.objects->size()) return std::unexpected(BAD_PROGRAM);
  const AnimFrameRecord& record = (*site.objects)[object];
  if (record.value >= stb::STATIC_KIND_COUNT) return std::unexpected(BAD_PROGRAM);
  const stb::StaticKind& kind = stb::STATIC_KINDS[record.value];
  // This comes before the burned test, so an object with a damage program asks for its start even
  // in a cell already marked burned.
  if (kind.has_damage_program()) {
    const auto row = static_damage::admitted_static_catalog(record.value);
    if (!row) return std::unexpected(BAD_PROGRAM);
    return ObjectStep{.action = ObjectStep::Action::Program, .program = row->program};
  }
  // An object already burned needs nothing more, and it passes even if its kind would be refused
  // by the next test.
  if ((attribute & stb::attribute_bit::BURNED) != 0) return ObjectStep{};
  if (kind.owns_crater()) return std::unexpected(BAD_PROGRAM);
  ObjectStep step{.action = ObjectStep::Action::Burn, .kind = &kind};
  if (kind.burst_byte != 0) {
    const std::uint16_t model = record.frames[(attribute & stb::attribute_bit::INFECTED) != 0 ? 3 : 1];
    const auto found = site.models.find(model);
    if (found == site.models.end()) return std::unexpected(BAD_PROGRAM);
    step.burst_spread = found->second;
  }
  return step;
}

// The actors a crater sets down on its new ground: grounded, standing,
// untracked, within the radius and following the ground. Checks the flag
// words of every actor and fails on one that cannot be set down.
template <class Entities, class Visit>
std::expected<void, std::string> for_each_grounded_actor(Entities& entities, const ResourceCache& cache,
                                                         const CraterRequest& request, Visit&& visit) {
  // Store order, each id standing for the first entity that has it.
  std::unordered_map<std::uint32_t, std::size_t> first;
  // With ids 7, 9, 7 the third step handles the first entity again and the third entity is never
  // touched.
  for (std::size_t i = 0; i < entities.size(); ++i) first.try_emplace(entities[i].id, i);
  const std::int64_t r2 = std::int64_t{request.radius_raw} * request.radius_raw;
  for (std::size_t i = 0; i < entities.size(); ++i) {
    auto& e = entities[first.at(entities[i].id)];
    const std::uint32_t known = e.state_flags.known_mask;
    const std::uint32_t value = e.state_flags.value;
    // This is tested before distance, so even an actor far from the pit refuses the crater if one
    // of these bits is unknown.
    if ((known & (TRACKED | GROUNDED | STANDING)) != (TRACKED | GROUNDED | STANDING)) return std::unexpected(BAD_ACTOR);
    if ((value & (GROUNDED | STANDING)) != (GROUNDED | STANDING) || (value & TRACKED) != 0) continue;
    const auto x = fm::wrap_cast<std::uint16_t>(fm::raw_from_world(e.position[0]));
    const auto z = fm::wrap_cast<std::uint16_t>(fm::raw_from_world(e.position[2]));
    // Wrapping to 16 bits takes the short way round the world: x 100 with the centre at 65500
    // gives 136, not -65400.
    const std::int64_t dx = fm::wrap_cast<std::int16_t>(x - request.x_raw);
    const std::int64_t dz = fm::wrap_cast<std::int16_t>(z - request.z_raw);
    if (dx * dx + dz * dz >= r2) continue;
    if ((e.motion_flag_byte & MOVING_ON_ITS_OWN) != 0) return std::unexpected(BAD_ACTOR);
    if ((e.ground_contact_word & FOLLOWS_GROUND) == 0) continue;
    std::optional<std::int16_t> model_height;
    if ((e.ground_contact_word & RIDES_ON_MODEL) != 0) {
      if ((known & MODEL_SELECTION) != MODEL_SELECTION) return std::unexpected(BAD_ACTOR);
      // The bits add up: neither gives slot 0 and both give slot 3.
      const std::size_t slot = ((value & 0x4000) != 0 ? 1 : 0) + ((value & 0x2000) != 0 ? 2 : 0);
      const auto& model = e.model_slots[slot];
      const auto* entry = model ? cache.global_model(*model) : nullptr;
      if (entry == nullptr) return std::unexpected(BAD_ACTOR);
      model_height = entry->height_offset();
    }
    visit(e, x, z, model_height);
  }
  return {};
}

// Walks the actors with a visitor that does nothing, so only the refusals remain.
std::expected<void, std::string> check_actors(std::span<const entity::Entity> entities, const ResourceCache& cache,
                                              const CraterRequest& request) {
  return for_each_grounded_actor(entities, cache, request, [](auto&&...) {});
}

std::expected<void, std::string> check_site(const Site& site, std::span<const entity::Entity> entities,
                                            const ResourceCache& cache, const CraterRequest& request) {
  std::optional<std::string> failure;
  for_each_point(request, site.profile, [&](std::size_t index, std::int64_t d2, std::uint16_t, std::uint16_t) {
    // The walk cannot be stopped early, so the first failure is kept and later points are skipped.
    if (failure) return;
    const TerrainCell& cell = site.terrain->cells[index];
    const std::int8_t height = dug_height(static_cast<std::int8_t>(cell[0]), d2, site.profile);
    if (d2 >= site.profile.objects || height >= site.profile.limit || cell[1] == 0) return;
    // The dig clears this bit before it asks object_step, so the dry pass must do the same to get
    // the same answer.
    const auto attribute = static_cast<std::uint8_t>(cell[2] & ~stb::attribute_bit::INFECTED);
    if (auto step = object_step(site, cell[1], attribute); !step) failure = step.error();
  });
  if (failure) return std::unexpected(*failure);
  return check_actors(entities, cache, request);
}

// Redraws the radar pixel of every cell that holds a point of the pit.
void refresh_radar(ResourceCache& cache, const Site& site, const std::vector<std::uint32_t>& points,
                   world_fx::WorldFx& fx) {
  const TerrainGrid& terrain = *site.terrain;
  const auto& objects = *site.objects;
  cache.with_detached_terrain_radar([&](ResourceCache&, resource_cache::DetachedRadarCoverage& view) {
    gameplay_radar::TerrainRadar& radar = *view.radar;
    for (const std::uint32_t point : points) {
      const auto px = static_cast<std::uint16_t>(point);
      const auto pz = static_cast<std::uint16_t>(point >> 16);
      // A point at px 0x12c0 lies in cell 0x12 but is nearest to 0x13, as 0x12c0 + 0x80 is 0x1340.
      // At the world's end 0xffc0 rounds to cell 0.
      const auto cx = static_cast<std::uint8_t>(px >> 8);
      const auto cz = static_cast<std::uint8_t>(pz >> 8);
      // The light comes from the cell nearest the point, the rest from the cell holding it.
      const TerrainCell& nearest = terrain.cells[stb::cell_index(
          stb::cell_key(static_cast<std::uint8_t>((px + 128) >> 8), static_cast<std::uint8_t>((pz + 128) >> 8)))];
      const TerrainCell& holding = terrain.cells[stb::cell_index(stb::cell_key(cx, cz))];
      const std::uint8_t object = holding[1];
      const gameplay_radar::RadarCellLook look{
          nearest[2], static_cast<std::int8_t>(holding[0]),
          object != 0 && object < objects.size() && objects[object].value == stb::RADAR_STATION_KIND};
      radar.raster[stb::cell_key(cx, cz)] =
          gameplay_radar::radar_pixel(radar, cx, cz, look, terrain.sea_level(), fx.random);
    }
    ++radar.generation;
  });
}

}  // namespace

std::expected<void, std::string> check_world_terrain_crater(std::span<const entity::Entity> entities,
                                                            const ResourceCache& cache, const CraterRequest& request) {
  auto site = find_site(cache, request);
  if (!site) return std::unexpected(site.error());
  return check_site(*site, entities, cache, request);
}

std::expected<CraterOutcome, std::string> apply_world_terrain_crater(std::span<entity::Entity> entities,
                                                                     ResourceCache& cache, world_fx::WorldFx& fx,
                                                                     static_damage::StaticDamageScheduler& scheduler,
                                                                     const CraterRequest& request) {
  auto found = find_site(cache, request);
  if (!found) return std::unexpected(found.error());
  const Site& site = *found;
  if (auto checked = check_site(site, entities, cache, request); !checked) {
    return std::unexpected(checked.error());
  }

  TerrainGrid& terrain = *cache.level_terrain();
  const Profile& p = site.profile;
  CraterOutcome outcome;
  for_each_point(request, p, [&](std::size_t index, std::int64_t d2, std::uint16_t x, std::uint16_t z) {
    // The full 16-bit coordinates are kept, not just the cell, because the radar rounds them to
    // the nearest cell. x goes in the low half, z in the high half.
    outcome.crater_points.push_back(std::uint32_t{z} << 16 | x);
    TerrainCell& cell = terrain.cells[index];
    const TerrainCell before = cell;
    const std::int8_t height = dug_height(static_cast<std::int8_t>(cell[0]), d2, p);
    cell[0] = static_cast<std::uint8_t>(height);
    cell[2] = static_cast<std::uint8_t>(cell[2] & ~stb::attribute_bit::INFECTED);
    // Counts each point inside the rim, even one whose cell ends up unchanged; outcome.changed
    // tells whether anything differs.
    ++outcome.cells_touched;
    if (d2 < p.objects && height < p.limit) {
      const std::uint16_t key = key_of_index(index);
      if (cell[1] != 0) {
        const auto step = object_step(site, cell[1], cell[2]);
        if (!step) qel_core::fatal_stop("a crater's objects pass their checks before it digs");
        if (step->action == ObjectStep::Action::Program) {
          // A cell is noted and reported only if the scheduler accepts the start.
          if (scheduler.start_program(key, step->program)) {
            scheduler.note_network_start(key);
            outcome.started_cells.push_back(key);
          }
        } else if (step->action == ObjectStep::Action::Burn) {
          cell[2] = static_cast<std::uint8_t>(cell[2] | stb::attribute_bit::BURNED);
          if (step->burst_spread) {
            stb::emit_burst(fx, stb::burst_request(*step->kind, stb::key_x(key), stb::key_z(key), height,
                                                   *step->burst_spread, &terrain));
          }
        }
      }
      if ((request.shade & 1) != 0) {
        // The light level falls to 0 at the centre and keeps its value at the rim.
        const std::int64_t light = d2 * (cell[2] >> 5) / p.rim;
        // Light is in the top three bits, bits 3 and 4 are kept, and the colour replaces the low
        // three. Attribute 0xe8 at d2 2 with rim 9 and colour 3 has light 2 * 7 / 9 = 1 and
        // becomes 0x2b.
        cell[2] = static_cast<std::uint8_t>(light << 5 | (cell[2] & 0x18) | request.colour_bits);
      }
    }
    outcome.changed = outcome.changed || cell != before;
  });
  if (outcome.changed) cache.terrain_changed = true;

  if (!cache.terrain_radar) return std::unexpected(NO_RADAR);
  refresh_radar(cache, site, outcome.crater_points, fx);

  // Runs after the dig so that the heights and slopes sampled here are those of the new ground.
  const auto reseated = for_each_grounded_actor(
      entities, cache, request,
      [&](entity::Entity& e, std::uint16_t x, std::uint16_t z, std::optional<std::int16_t> model_height) {
        const std::int32_t ground = terrain.bilinear_height_raw(x, z);
        const std::int32_t y = ground + model_height.value_or(0);
        e.position = {world_fx::wrap_world(e.position[0]), static_cast<float>(y) / 256.0f,
                      world_fx::wrap_world(e.position[2])};
        const world_fx::RawPosition at{x, fm::wrap_cast<std::int16_t>(y), z};
        const auto basis = terrain_aligned_actor_basis(terrain, at.packed());
        e.body_basis = hover::HoverBasis{basis[0], basis[1], basis[2]};
        // Value bits not marked known are dropped before the new ones are set and marked known.
        // The bits tested by the actor walk survive, so an entity met twice through a repeated id
        // qualifies again.
        e.state_flags.value = (e.state_flags.value & e.state_flags.known_mask) | RESEATED;
        e.state_flags.known_mask |= RESEATED;
      });
  if (!reseated) qel_core::fatal_stop("a crater's actors pass their checks before it digs");
  return outcome;
}

// Samples the ground at the position and one cell further along z and x, then turns the two slopes
// into three axes. On flat ground both lengths are 256, a and c are 4096, b and d are 0, and the
// axes before normalizing are x, y and z. Only the x and z words of the packed position are read.
std::array<std::array<std::int32_t, 3>, 3> terrain_aligned_actor_basis(const TerrainGrid& grid,
                                                                       std::uint64_t position) {
  const auto x = static_cast<std::uint16_t>(position);
  const auto z = static_cast<std::uint16_t>(position >> 32);
  const std::int32_t h0 = grid.bilinear_height_raw(x, z);
  const std::int32_t dz =
      fm::wrap_cast<std::int16_t>(grid.bilinear_height_raw(x, fm::wrap_cast<std::uint16_t>(z + 256)) - h0);
  const std::int32_t dx =
      fm::wrap_cast<std::int16_t>(grid.bilinear_height_raw(fm::wrap_cast<std::uint16_t>(x + 256), z) - h0);
  const auto length = [](std::int32_t d) {
    // 65536 is one cell step squared, so this is the length of (256, d). It is at least 256, and
    // the divisions below never meet zero.
    return static_cast<std::int32_t>(fm::retail_integer_sqrt(fm::wrap_add(d * d, 65536)));
  };
  const std::int32_t lz = length(dz);
  const std::int32_t lx = length(dx);
  // The slopes along z and x as unit vectors in Q12, kept to 16 bits.
  const std::int32_t a = fm::wrap_cast<std::int16_t>(1048576 / lz);
  const std::int32_t b = fm::wrap_cast<std::int16_t>(dz * 4096 / lz);
  const std::int32_t c = fm::wrap_cast<std::int16_t>(1048576 / lx);
  const std::int32_t d = fm::wrap_cast<std::int16_t>(dx * 4096 / lx);
  const auto q31 = [](std::int32_t q12) -> std::int32_t {
    // 4096 is 1.0 in Q12, and shifted by 19 it would be 2^31, one more than an int32 holds. Both
    // ends therefore saturate, at the same magnitude.
    if (q12 >= 4096) return 0x7fffffff;
    if (q12 < -4095) return -0x7fffffff;
    return fm::wrap_shl(q12, 19);
  };
  const auto axis = [&](std::int32_t i, std::int32_t j, std::int32_t k) {
    std::array<std::int32_t, 3> v{q31(i), q31(j), q31(k)};
    return fm::normalize_retail_q31(v, 1);
  };
  // The middle axis is the cross product of the z slope (0, b, a) and the x slope (c, d, 0). Its
  // products are in Q24, so each is shifted down by 12 to return to Q12.
  return {axis(c, d, 0), axis(fm::floor_shr(-(d * a), 12), fm::floor_shr(c * a, 12), fm::floor_shr(-(c * b), 12)),
          axis(0, b, a)};
}

}  // namespace qel_game::terrain_crater
