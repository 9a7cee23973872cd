/*
 * Works out what a particle struck in its last step and builds the impact records and effects for
 * it. The detectors rest on two sweeps over the same segment: particle_model_sweep for entities,
 * then, in the detectors that also test static objects, particle_static_tile_hit once the first
 * has missed. The entity sweep gathers candidates by bounding sphere and hands them to
 * exact_model_probe, again and again with smaller spheres. Callers need p.previous_position to
 * still hold the start of the step, and must expect some detectors to move the particle. Results
 * are returned by value; between sweeps only per-thread scratch lists are kept.
 */
#include "qel_game/world_fx/projectile_sweep.hpp"

#include <algorithm>
#include <cmath>

#include "qel_core/fatal.hpp"
#include "qel_formats/fixed_math.hpp"
#include "qel_formats/models.hpp"
#include "qel_game/world_fx/particle_descriptors.hpp"
#include "qel_game/world_fx/target_grid.hpp"

namespace qel_game::world_fx {

namespace {

namespace fm = qel_formats::fixed_math;
namespace pd = particle_descriptors;
using damage::DamagePacket;
using qel_formats::models::CollisionModelPool;

// The identity of slot 0's impact argument; each slot has the next 32 bytes.
constexpr std::uint32_t IMPACT_ARGUMENT_BASE = 0x4DCF48;

constexpr DamagePacket PRIMARY_PACKET{{2, 0}, {2000, 0}};
constexpr DamagePacket SHELL_PACKET{{2, 0}, {10000, 0}};
constexpr DamagePacket CLASS_87_PACKET{{2, 6}, {1000, 1000}};

// Routine identities the detectors select by.
constexpr std::uint32_t PRIMARY_IMPACT = 0x43F590;
constexpr std::uint32_t PRIMARY_SURFACE = 0x43F800;
constexpr std::uint32_t INFECTING_IMPACT = 0x43F780;
constexpr std::uint32_t CLEANSING_IMPACT = 0x43F7C0;
constexpr std::uint32_t STATIC_ROUTE_IMPACT = 0x442950;
constexpr std::uint32_t FALLING_SURFACE = 0x42E8E0;

// A context without a target list becomes an empty span, so the sweep needs no separate case for
// it.
std::span<const ParticleCollisionTarget> targets_of(const ParticleTraversalContext& context) {
  return context.collision_targets.value_or(std::span<const ParticleCollisionTarget>{});
}

// The limit is inclusive: a particle aged exactly 50 still passes through its owner.
bool young(const WorldParticle& p) { return p.age <= OWNER_GRACE_AGE; }

// Packs the low byte first: {1, 2} gives 0x0201, or 513.
std::uint32_t damage_flags(const std::array<std::uint8_t, 2>& bytes) {
  return std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8;
}

// The sphere of radius `radius` at `centre` meets the target's bounding
// sphere; the difference to it taken per axis as 16 bits.
struct Reach {
  std::array<std::int64_t, 3> d{};
  bool touches = false;
};
// The 16-bit cut makes distances wrap. A centre at x 32000 and a target at x -32000 differ by
// 64000, which becomes -1536, so the two count as close across the world's edge.
Reach reach(const RawPosition& centre, std::int32_t radius, const TargetSphere& target) {
  Reach r;
  r.d = {fm::wrap_cast<std::int16_t>(centre.x - target.position.x),
         fm::wrap_cast<std::int16_t>(centre.y - target.position.y),
         fm::wrap_cast<std::int16_t>(centre.z - target.position.z)};
  // Squares are compared, so no root is needed, and in 64 bits because three squared 16-bit
  // differences can pass the 32-bit range. Spheres that just meet count: radii 30 and 20 against a
  // difference of (30, 40, 0) give 2500 >= 2500.
  const std::int64_t sum = std::int64_t{radius} + target.hit_radius_raw;
  r.touches = sum * sum >= r.d[0] * r.d[0] + r.d[1] * r.d[1] + r.d[2] * r.d[2];
  return r;
}

// The impact carries the particle's position at the end of the step, not a contact point: ModelHit
// tells only which entity was touched.
ParticleEntityImpact entity_impact(SlotIndex slot, const WorldParticle& p, std::uint32_t target,
                                   std::uint32_t damage_tag, const DamagePacket& packet,
                                   const std::array<std::uint8_t, 2>& bytes) {
  ParticleEntityImpact impact;
  impact.damage_tag = damage_tag;
  impact.owner_id = p.owner.id;
  impact.set_packet(packet);
  impact.flags = damage_flags(bytes);
  // Slot 3, for example, gives 0x4DCF48 + 96 = 0x4DCFA8.
  impact.impact_argument = IMPACT_ARGUMENT_BASE + 32 * static_cast<std::uint32_t>(slot);
  impact.target = target;
  impact.position = p.position;
  impact.velocity_raw = particle_raw_velocity(p);
  impact.source_class = p.particle_class;
  return impact;
}

// The particle moved to the point where it hit a static object, and its impact.
StaticTileImpact static_impact(WorldParticle& p, const StaticTileHit& tile, std::uint32_t owner_tag,
                               std::uint32_t packet_tag, const DamagePacket& packet) {
  p.position = tile.point;
  return {.owner_tag = owner_tag,
          .owner_id = p.owner.id,
          .packet_tag = packet_tag,
          .packet = packet,
          .damage_bytes = p.spawn_bytes,
          .position = tile.point,
          .particle_class = p.particle_class,
          .tile = tile};
}

// The terrain type of the cell under the floored position: 0 off the grid.
std::uint8_t material_under(const qel_formats::terrain::TerrainGrid& grid, const WorldPoint& position) {
  const float x = std::floor(position[0]);
  const float z = std::floor(position[2]);
  // The test is written as a negation so that NaN fails it too, before the casts to an unsigned
  // index. Flooring comes first, so 255.9 is still on the grid as 255, while -0.5 becomes -1 and
  // is off it.
  if (!(x >= 0.0f && x <= 255.0f && z >= 0.0f && z <= 255.0f)) return 0;
  // x forms the high byte of the cell index and z the low one: x 2, z 3 is cell 515. The mask
  // keeps the result within 0 to 7, and callers use it directly as a table index.
  return terrain_cell(grid, static_cast<std::size_t>(x) << 8 | static_cast<std::size_t>(z))[2] & 7;
}

// The primary weapon's surface callback for one impact, its records turned
// into the effects they show.
bool surface_callback(WorldParticle& p, const SurfaceImpact& impact, PrimaryCollision& out) {
  // The callback fills a list local to this call, so only its own records are turned into effects,
  // appended after those already in out. The result is false when the particle ends here.
  std::vector<PrimarySurfaceRecord> records;
  const WorldPoint surface{impact.position_world[0], impact.surface_y, impact.position_world[2]};
  const bool alive = apply_primary_surface_callback(p, impact.response_selector, impact.surface_y,
                                                    impact.position_world, surface, records);
  for (const PrimarySurfaceRecord& r : records) {
    if (r.kind == 1) {
      out.effects.emplace_back(SurfaceHitEffect{r.selector, r.position, r.surface_point});
    } else {
      out.effects.emplace_back(DustEffect{r.position});
    }
  }
  return alive;
}

}  // namespace

const CollisionModelPool& ParticleTraversalContext::models() const {
  // Without a pool no model is known: every target counts as hit on its bounding sphere.
  static const struct : CollisionModelPool {
    const qel_formats::models::ModelEntry* collision_model(std::uint64_t) const override { return nullptr; }
  } none;
  return collision_models != nullptr ? *collision_models : none;
}

std::array<std::int16_t, 3> particle_raw_velocity(const WorldParticle& p) {
  const auto word = [](float v) {
    // The scale is 268.435456 in all: 1.0 becomes 268. Saturating first keeps the float conversion
    // defined for huge values; the cut to 16 bits then wraps, so 200.0 gives 53687 and ends as
    // -11849.
    return fm::wrap_cast<std::int16_t>(fm::saturating_f32_to_i32(std::round(v * 256.0f * 1.048576f)));
  };
  return {word(p.velocity[0]), word(p.velocity[1]), word(p.velocity[2])};
}

// --- model sweeps ----------------------------------------------------------------------

ModelHit swept_model_hit_with_owner_gate(const WorldPoint& previous, const WorldPoint& position,
                                         std::uint16_t radius_raw, std::uint32_t owner_tag, std::uint32_t owner_id,
                                         bool young, std::span<const ParticleCollisionTarget> targets,
                                         const CollisionModelPool& models, std::span<const TargetSphere> spheres,
                                         const TargetSphereGrid* grid, const TargetDetails* details) {
  const RawSweep sweep = RawSweep::between(previous, position);
  std::array<std::int32_t, 3> half = sweep.half;
  RawPosition mid = sweep.mid;
  const std::int32_t radius = radius_raw;
  const std::int32_t half_length = sweep.length >> 1;
  // The first probe is one sphere about the midpoint, wide enough to reach both end points. With
  // length 1000 and radius 100 it has radius 500; for a short step the particle's own radius is
  // the larger and is used instead.
  std::int32_t probe = std::max(half_length, radius);

  const bool gated = (owner_tag & 1) != 0 && young;
  // The grid sorts the caller's spheres; spheres worked out here have none.
  const bool work_out = details == nullptr && spheres.size() != targets.size();
  if (work_out) grid = nullptr;
  std::vector<TargetSphere> worked_out;
  if (work_out) {
    worked_out.reserve(targets.size());
    for (const ParticleCollisionTarget& target : targets) worked_out.push_back(TargetSphere::of(target));
    // The span now points into the local vector, which must not grow after this and has to outlive
    // the probing below.
    spheres = worked_out;
  }
  // Kept from sweep to sweep (nothing a sweep calls sweeps again): a pass
  // sweeps most of its particles, and would otherwise allocate both for each.
  thread_local std::vector<ProbeCandidate> candidates;
  thread_local std::vector<std::uint32_t> near;
  // The list outlives the call, so entries of the previous sweep must go before new ones are
  // added; clearing keeps the storage.
  candidates.clear();
  const auto consider = [&](std::size_t i) {
    const TargetSphere& sphere = spheres[i];
    // A hit radius of zero takes a target out of the sweep. Without this test the probe's own
    // radius could still reach its centre.
    if (sphere.hit_radius_raw == 0 || (gated && sphere.entity_id == owner_id)) return;
    if (!reach(mid, probe, sphere).touches) return;
    const auto index = static_cast<std::uint32_t>(i);
    candidates.push_back({index, sphere, details != nullptr ? details->detail(index) : TargetDetail::of(targets[i])});
  };
  // The grid names the targets near the probe in target order: the same
  // candidates, in the same order, as the whole list gives.
  if (grid != nullptr && grid->size() == spheres.size() && grid->near(mid, probe, near)) {
    for (const std::uint32_t i : near) consider(i);
#ifndef NDEBUG
    // Checked builds hold the candidates through the grid to those of the whole list.
    const std::vector<ProbeCandidate> through = candidates;
    candidates.clear();
    for (std::size_t i = 0; i < spheres.size(); ++i) consider(i);
    // Both the indices and their order are compared, because the first touching candidate wins a
    // probe and a different order could change the target reported.
    if (!std::ranges::equal(through, candidates, {}, &ProbeCandidate::index, &ProbeCandidate::index)) {
      qel_core::fatal_stop("the target grid disagrees with the whole list of targets");
    }
#endif
  } else {
    for (std::size_t i = 0; i < spheres.size(); ++i) consider(i);
  }
  if (candidates.empty()) return {};

  ModelHit hit = exact_model_probe(candidates, models, mid, static_cast<std::uint16_t>(probe));
  // When half the length is no more than the radius, the first probe already had the particle's
  // own radius, so halving would gain nothing.
  if (!hit.hit || half_length <= radius) return hit;
  // The half nearer the start first, so the earliest touch wins.
  do {
    // With length 1000 and radius 100 the probe goes 500, 250, 125 and stops there, as 125 >> 1 =
    // 62 is not above 100. The last sphere can therefore be larger than the particle.
    probe = std::max(probe >> 1, radius);
    // Division rounds toward zero, so opposite directions shrink alike: 5 and -5 become 2 and -2,
    // where a shift would turn -5 into -3.
    for (std::int32_t& h : half) h /= 2;
    const RawPosition nearer = raw_offset(mid, half, -1);
    // The candidate list is not filtered again; exact_model_probe repeats the sphere test for the
    // smaller probe. Each probe overwrites hit, so the target returned is that of the last one and
    // may differ from the first.
    hit = exact_model_probe(candidates, models, nearer, static_cast<std::uint16_t>(probe));
    if (hit.hit) {
      mid = nearer;
      // In a do-while loop this jumps to the condition, so the size test still runs before the
      // next halving.
      continue;
    }
    const RawPosition farther = raw_offset(mid, half, 1);
    hit = exact_model_probe(candidates, models, farther, static_cast<std::uint16_t>(probe));
    if (!hit.hit) return {};
    mid = farther;
  } while ((probe >> 1) > radius);
  return hit;
}

ModelHit exact_model_probe(std::span<const ProbeCandidate> candidates, const CollisionModelPool& models,
                           const RawPosition& centre, std::uint16_t radius_raw) {
  for (const ProbeCandidate& candidate : candidates) {
    const TargetDetail& target = candidate.detail;
    const std::uint32_t entity_id = candidate.sphere.entity_id;
    const Reach r = reach(centre, radius_raw, candidate.sphere);
    if (!r.touches) continue;
    const qel_formats::models::ModelEntry* entry = models.collision_model(target.collision_model);
    // No program can be walked without an entry, so the sphere test above decides alone and later
    // candidates are not looked at.
    if (entry == nullptr) return {true, entity_id};
    const auto& b = target.basis;
    const qel_formats::models::Mat3 basis{{{b[0], b[1], b[2]}, {b[3], b[4], b[5]}, {b[6], b[7], b[8]}}};
    const qel_formats::models::SphereQuery sphere{
        {static_cast<double>(r.d[0]), static_cast<double>(r.d[1]), static_cast<double>(r.d[2])},
        static_cast<double>(radius_raw)};
    // The query sphere is already relative to the target, hence the zero origin. The target's
    // banks are dereferenced here, so they must be present whenever its model is found.
    const auto walk = qel_formats::models::walk_collision_program(models, *entry, basis, {0.0, 0.0, 0.0},
                                                                  *target.banks, {}, 0, sphere);
    // A program that cannot be walked hits nothing.
    if (walk && *walk) return {true, entity_id};
  }
  return {};
}

ModelHit particle_model_sweep(const WorldParticle& p, const ParticleTraversalContext& context) {
  return swept_model_hit_with_owner_gate(p.previous_position, p.position, p.radius_raw, p.owner.tag, p.owner.id,
                                         young(p), targets_of(context), context.models(), context.target_spheres,
                                         context.target_grid, context.target_details);
}

std::optional<StaticTileHit> particle_static_tile_hit(const WorldParticle& p, const ParticleTraversalContext& context,
                                                      std::uint32_t now, std::span<const PendingCellChange> pending) {
  const TerrainCollisionContext& terrain = context.terrain;
  // Both grids are needed, as each is dereferenced in the call below; with one missing the answer
  // is simply no hit.
  if (terrain.terrain == nullptr || terrain.alternate_terrain == nullptr) return std::nullopt;
  StaticTileHit hit = retail_swept_static_tile_hit(
      p.previous_position, p.position, static_cast<std::int16_t>(p.radius_raw), *terrain.terrain,
      *terrain.alternate_terrain, static_cast<std::uint16_t>(now), context.models(), pending);
  if (!hit.hit) return std::nullopt;
  return hit;
}

// --- detectors -------------------------------------------------------------------------

PrimaryCollision detect_primary_collision(SlotIndex slot, WorldParticle& p, const ParticleTraversalContext& context,
                                          std::uint32_t now, std::span<const PendingCellChange> pending) {
  PrimaryCollision out;
  if (p.owner.tag != 1) {
    // Shots with another owner tag are not tested at all; their segment is collapsed to a point
    // and they survive.
    p.previous_position = p.position;
    return out;
  }
  // For a remote shot only the tag changes. The packet and spawn bytes are filled in as usual, so
  // the tag is what marks the impact as harmless.
  const std::uint32_t packet_tag = p.remote != 0 ? ParticleEntityImpact::NO_DAMAGE : p.owner.tag;
  // An entity touched anywhere along the step comes before a static object, even one nearer the
  // start. survives stays true on both of these paths, since only the surface callbacks clear it;
  // entity and impacts tell of the hit.
  if (const ModelHit hit = particle_model_sweep(p, context); hit.hit) {
    out.entity = entity_impact(slot, p, hit.target, packet_tag, PRIMARY_PACKET, p.spawn_bytes);
    out.effects.emplace_back(CommonHitEffect{p.position});
    return out;
  }
  if (const auto tile = particle_static_tile_hit(p, context, now, pending)) {
    out.impacts.emplace_back(static_impact(p, *tile, 1, packet_tag, PRIMARY_PACKET));
    out.effects.emplace_back(CommonHitEffect{tile->point});
    return out;
  }
  const TerrainCollisionContext& terrain = context.terrain;
  if (terrain.terrain == nullptr) return out;
  const qel_formats::terrain::TerrainGrid& grid = *terrain.terrain;
  // Looked up once, before either callback runs, so a water entry and a ground contact in the same
  // step report the same material.
  const std::uint8_t material = material_under(grid, p.position);

  // Only the step that leaves the air counts: a shot already in the water has a previous state
  // other than AIR and does not enter again.
  if (p.previous_water_state == water_state::AIR && p.water_state < water_state::AIR && grid.sea_present()) {
    const RawPosition at = raw_point(p.position);
    // The cell's first byte is a signed height in steps of 32 raw units: 0xF0 is -16, giving -512,
    // or -2.0 in world units.
    const auto ground =
        static_cast<std::int16_t>(static_cast<std::int8_t>(terrain_cell(grid, raw_cell_index(at.x, at.z))[0]) * 32);
    if (ground < grid.sea_level()) {
      const std::int16_t surface = qel_formats::terrain::wave_surface_raw(at.x, at.z, now, grid.sea_level(), ground);
      WaterEntryImpact entry;
      entry.projectile = p.owner.id;
      entry.position_world = p.position;
      entry.surface_y = static_cast<float>(surface) / 256.0f;
      entry.material_code = material;
      // Water takes its selector from surface_kind, the ground below from parameters; both tables
      // are indexed by the same material.
      entry.response_selector = terrain.surface_kind[material];
      out.impacts.emplace_back(entry);
      out.survives = surface_callback(p, entry, out);
      // A shot that survives the water goes on to the ground test, so one step can report both
      // impacts, water first.
      if (!out.survives) return out;
    }
  }

  const float ground = grid.height_at(p.position[0], p.position[2]);
  // The shot's lowest point is compared, its raw radius brought to world units. At height 2.0 with
  // radius 64 that is 1.75, and ground at exactly 1.75 is a contact.
  if (ground >= p.position[1] - static_cast<float>(p.radius_raw) / 256.0f) {
    TerrainImpact contact;
    contact.projectile = p.owner.id;
    contact.position_world = p.position;
    contact.surface_y = ground;
    contact.material_code = material;
    contact.response_selector = terrain.parameters[material];
    out.impacts.emplace_back(contact);
    out.survives = surface_callback(p, contact, out);
    // Reduces the segment to a point for a shot that lives on, so the path up to this contact is
    // not left to be swept again.
    if (out.survives) p.previous_position = p.position;
  }
  return out;
}

std::optional<TaggedEntityHit> detect_model_switch_particle_entity_hit(SlotIndex slot, const WorldParticle& p,
                                                                       const ParticleTraversalContext& context) {
  if (p.owner.tag != 1) return std::nullopt;
  const ModelHit hit = particle_model_sweep(p, context);
  if (!hit.hit) return std::nullopt;
  const pd::ParticleClass* row = pd::find_class(p.particle_class);
  // Stays empty for a remote particle, an unknown class, or a row whose routine and data do not
  // match as a pair. Each of these ends as result 2 with an empty packet and zero bytes.
  std::optional<DamagePacket> packet;
  if (row != nullptr && p.remote == 0) {
    if (row->impact == CLEANSING_IMPACT && row->impact_data == 0x4CBFE8) packet = DamagePacket{{2, 0}, {1000, 0}};
    if (row->impact == INFECTING_IMPACT && row->impact_data == 0x4CBFD0) packet = DamagePacket{{6, 0}, {2000, 0}};
  }
  if (!packet) {
    return TaggedEntityHit{2, entity_impact(slot, p, hit.target, ParticleEntityImpact::NO_DAMAGE, {}, {})};
  }
  return TaggedEntityHit{1, entity_impact(slot, p, hit.target, p.owner.tag, *packet, p.spawn_bytes)};
}

std::optional<TaggedEntityHit> detect_f6e0_entity_hit(SlotIndex slot, const WorldParticle& p,
                                                      const ParticleTraversalContext& context) {
  if (p.owner.tag != 1) return std::nullopt;
  const ModelHit hit = particle_model_sweep(p, context);
  if (!hit.hit) return std::nullopt;
  // Only the explosive shells carry damage; the infecting ones deliver none.
  const pd::ParticleClass* row = pd::find_class(p.particle_class);
  // The row's data alone decides here; p.remote plays no part, unlike in
  // detect_model_switch_particle_entity_hit.
  if (row != nullptr && row->impact_data == 0x4CBFA0) {
    return TaggedEntityHit{1, entity_impact(slot, p, hit.target, p.owner.tag, SHELL_PACKET, p.spawn_bytes)};
  }
  // The packet is filled in here as well, so a reader must go by the result or the tag, not by the
  // packet's amounts.
  return TaggedEntityHit{2, entity_impact(slot, p, hit.target, ParticleEntityImpact::NO_DAMAGE, SHELL_PACKET, {})};
}

// Matches the class's table row by its routines and data, and mostly by class number too, so a row
// that differs in one of them gets no program. Class 87 gets none here either;
// uses_class_87_sweep_callbacks selects it.
std::optional<ProjectileModelSweepProgram> ProjectileModelSweepProgram::for_class(std::uint8_t particle_class) {
  const pd::ParticleClass* row = pd::find_class(particle_class);
  if (row == nullptr || row->mode != 3) return std::nullopt;
  const std::uint8_t c = particle_class;
  if (row->impact == PRIMARY_IMPACT && row->surface == PRIMARY_SURFACE) {
    // The one case not tied to class numbers: any class with these two routines and this data gets
    // program 0.
    if (row->impact_data == 0x4CC000) return ProjectileModelSweepProgram{0, {{1, 0}, {2500, 0}}, false};
    if (c == 38 && row->collision == 0x441B70 && row->impact_data == 0x4CC048) {
      return ProjectileModelSweepProgram{1, {{2, 3}, {500, 6000}}, false};
    }
    if (row->collision == 0x441C90) {
      if (row->impact_data == 0x4CC078 && (c == 49 || c == 80))
        return ProjectileModelSweepProgram{2, {{2, 3}, {6000, 2000}}, false};
      if (row->impact_data == 0x4CC090 && (c == 56 || c == 82))
        return ProjectileModelSweepProgram{2, {{2, 3}, {4000, 1500}}, false};
      if (row->impact_data == 0x4CC0A8 && (c == 55 || c == 81))
        return ProjectileModelSweepProgram{2, {{2, 3}, {3000, 1000}}, false};
    }
    return std::nullopt;
  }
  if (row->impact != STATIC_ROUTE_IMPACT) return std::nullopt;
  if (c == 52 && row->impact_data == 0x4CC0F0 && row->surface == FALLING_SURFACE) {
    return ProjectileModelSweepProgram{3, {{2, 6}, {1000, 1000}}, true};
  }
  if (c == 68 && row->impact_data == 0x4CC108 && row->surface == FALLING_SURFACE) {
    return ProjectileModelSweepProgram{3, {{2, 6}, {2000, 2000}}, true};
  }
  // Shares its data and packet with class 38 above but has the other impact routine, hence program
  // 3, which still delivers damage when the particle is remote.
  if (c == 85 && row->impact_data == 0x4CC048 && row->surface == PRIMARY_SURFACE) {
    return ProjectileModelSweepProgram{3, {{2, 3}, {500, 6000}}, false};
  }
  return std::nullopt;
}

DamageProjectileSweep detect_damage_projectile_sweep(const ProjectileModelSweepProgram& program, SlotIndex slot,
                                                     WorldParticle& p, const ParticleTraversalContext& context,
                                                     std::uint32_t now, std::span<const PendingCellChange> pending) {
  // A peer's copy of an ordinary projectile delivers nothing.
  const bool silent = p.remote != 0 && program.program < 3;
  const std::uint32_t packet_tag = silent ? ParticleEntityImpact::NO_DAMAGE : p.owner.tag;
  const DamagePacket packet = silent ? DamagePacket{} : program.packet;
  if (const ModelHit hit = particle_model_sweep(p, context); hit.hit) {
    return entity_impact(slot, p, hit.target, packet_tag, packet, p.spawn_bytes);
  }
  const auto tile = particle_static_tile_hit(p, context, now, pending);
  if (!tile) return SweepMiss{};
  // Returns before static_impact, so a consumed particle is not moved; the hit point travels only
  // in the result.
  if (program.consumed_by_static_tiles) return SweepConsumed{tile->point};
  return static_impact(p, *tile, p.owner.tag, packet_tag, packet);
}

bool uses_class_87_sweep_callbacks(std::uint8_t particle_class) {
  const pd::ParticleClass* row = pd::find_class(particle_class);
  return particle_class == 87 && row != nullptr && row->mode == 3 && row->impact == PRIMARY_IMPACT &&
         row->impact_data == 0x4CC0F0 && row->surface == FALLING_SURFACE;
}

Class87Sweep detect_class_87_sweep(SlotIndex slot, WorldParticle& p, const ParticleTraversalContext& context,
                                   std::uint32_t now, std::span<const PendingCellChange> pending) {
  const bool silent = p.remote != 0;
  const std::uint32_t packet_tag = silent ? ParticleEntityImpact::NO_DAMAGE : p.owner.tag;
  // Here a remote particle loses its tag and spawn bytes but keeps the packet, whereas
  // detect_damage_projectile_sweep empties the packet and keeps the bytes.
  const std::array<std::uint8_t, 2> bytes = silent ? std::array<std::uint8_t, 2>{} : p.spawn_bytes;
  if (const ModelHit hit = particle_model_sweep(p, context); hit.hit) {
    return entity_impact(slot, p, hit.target, packet_tag, CLASS_87_PACKET, bytes);
  }
  const auto tile = particle_static_tile_hit(p, context, now, pending);
  if (!tile) return SweepMiss{};
  // The static result carries no damage, only the point and the tile.
  p.position = tile->point;
  return Class87StaticTileImpact{tile->point, *tile};
}

// Accepts the same pairs of class and data as program 3 in for_class, but does not look at the
// surface routine.
bool particle_uses_static_route_entity_hit(std::uint8_t particle_class) {
  const pd::ParticleClass* row = pd::find_class(particle_class);
  if (row == nullptr || row->mode != 3 || row->impact != STATIC_ROUTE_IMPACT) return false;
  return (particle_class == 52 && row->impact_data == 0x4CC0F0) ||
         (particle_class == 68 && row->impact_data == 0x4CC108) ||
         (particle_class == 85 && row->impact_data == 0x4CC048);
}

}  // namespace qel_game::world_fx
