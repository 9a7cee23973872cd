/*
 * Advances one live particle by one time step: it ages the particle, moves it, works out its water
 * state, changes its velocity and tests it for hits. The work is done on a local copy shared by
 * reference through StepState, so a change reaches the pool when the copy is stored. Movement
 * comes before the velocity change, so gravity, drag or wind from this step shows in the next
 * step's motion. The hit tests run in a fixed order and stop at the first that decides the
 * outcome. Hits and queued terrain changes gather in the report, whose queued changes the later
 * tests and damage snapshots read back.
 */
#include "qel_game/world_fx/traversal.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "qel_formats/fixed_math.hpp"
#include "qel_game/world_fx/morbex_projectile.hpp"
#include "qel_game/world_fx/particle_descriptors.hpp"
#include "qel_game/world_fx/shell_surface.hpp"
#include "qel_game/world_fx/surface_transition.hpp"

namespace qel_game::world_fx {

namespace {

namespace fm = qel_formats::fixed_math;
namespace pd = particle_descriptors;

// The environment block's first byte before any environment frame wrote it.
constexpr std::uint8_t NO_ENVIRONMENT = 2;

// Gravity in the air (and crossing the surface) and under water, world units per second².
constexpr float GRAVITY_AIR = 5.456968307495117f;
// Half the air value, as in the raw path, which halves its fall under water. Raw gravity is 3
// velocity units per 2048 microseconds, or 1464.84 a second. One raw unit moves a particle 1000000
// / 2^20 / 256 = 0.003725 world units a second, which gives 5.457 for the air.
constexpr float GRAVITY_UNDER_WATER = 2.7284841537475586f;
// The primary shots' drag under water, per second, and the speed below which they rest.
constexpr float SHOT_WATER_DRAG = 0.2384185791015625f;
// Equals 400 raw velocity units: 400 * 0.0037253 = 1.4901. It is compared with each axis by
// itself, not with the length of the velocity.
constexpr float SHOT_REST_SPEED = 1.4901161193847656f;

// Routine identities the step selects by.
namespace motion {
constexpr std::uint32_t GRAVITY = 0x43F260;
constexpr std::uint32_t JITTER = 0x43F450;
constexpr std::uint32_t WIND = 0x43F290;
constexpr std::uint32_t BOUNCING_DEBRIS = 0x4423C0;
constexpr std::uint32_t SMOKING_DEBRIS = 0x43ECD0;
constexpr std::uint32_t WEATHER = 0x442E10;
constexpr std::uint32_t ATTACHED = 0x4425D0;
}  // namespace motion
namespace collision {
constexpr std::uint32_t MORBEX = 0x441EA0;
constexpr std::uint32_t SHELL = 0x43E300;
constexpr std::uint32_t BALLISTIC = 0x43E4F0;
constexpr std::uint32_t FALLING = 0x442420;
constexpr std::uint32_t INFECTING = 0x43E180;
constexpr std::uint32_t CLEANSING = 0x43E1A0;
constexpr std::uint32_t PROBE = 0x43E8A0;
constexpr std::uint32_t SPLASH = 0x43E230;
}  // namespace collision

constexpr std::uint8_t TRAIL_CLASS = 40;
constexpr std::uint8_t SMOKE_CLASS = 31;

// What a class's routines make of it, worked out at every step.
struct ClassFlags {
  bool morbex = false;
  bool shell = false;
  bool weather = false;
  // These particles skip the float integration and the hit chain; the step hands them back with an
  // AttachedOwnerOutcome instead.
  bool attached = false;
};

// A class without a table row gets all flags false. The morbex and shell flags exclude each other
// because they need different collision values in the same row.
ClassFlags class_flags(std::uint8_t particle_class, const pd::ParticleClass* row) {
  if (row == nullptr) return {};
  const bool gravity_body = row->mode == 3 && row->motion == motion::GRAVITY;
  return {.morbex = gravity_body && row->collision == collision::MORBEX && row->impact == 0x441FA0 &&
                    row->surface == 0x442070 && row->special == 0,
          .shell = gravity_body && row->collision == collision::SHELL,
          .weather = row->motion == motion::WEATHER,
          .attached = (particle_class == 83 || particle_class == 84 || particle_class == 86) &&
                      row->motion == motion::ATTACHED && row->impact == 0};
}

float gravity(std::uint8_t state) { return state == water_state::UNDER ? GRAVITY_UNDER_WATER : GRAVITY_AIR; }

// One raw velocity word of the particle changed by `change`.
void add_raw_velocity(WorldParticle& p, std::size_t axis, std::int32_t change) {
  const std::int32_t raw = particle_raw_velocity(p)[axis];
  // The sum is cut to 16 bits, so a velocity past the range wraps to the opposite sign instead of
  // stopping at the limit.
  p.velocity[axis] = world_velocity(fm::wrap_cast<std::int16_t>(raw + change));
}

// Moves the particle by velocity * (dt / 32) / 32768 raw units per axis, at 256 raw units to a
// world unit. For a 16667 microsecond step k is 520, so a velocity of 256 moves 133120 / 32768,
// cut to 4 units. A velocity of 63 gives 32760, below 32768, and does not move at all: the lost
// fraction is not carried over.
void integrate_fixed_point(WorldParticle& p, std::uint32_t dt_us) {
  const RawPosition at = raw_point(p.position);
  const std::array<std::int16_t, 3> v = particle_raw_velocity(p);
  const std::int64_t k = dt_us >> 5;
  const auto move = [&](std::int32_t coordinate, std::int16_t velocity) {
    return coordinate + fm::floor_shr(std::int64_t{velocity} * k, 15);
  };
  // Horizontal coordinates wrap as unsigned 16-bit values, so the world joins up at its edges,
  // while height is signed.
  p.position = world_point(RawPosition{fm::wrap_cast<std::uint16_t>(move(at.x, v[0])),
                                       fm::wrap_cast<std::int16_t>(move(at.y, v[1])),
                                       fm::wrap_cast<std::uint16_t>(move(at.z, v[2]))});
}

void integrate_float(WorldParticle& p, float t) {
  for (std::size_t i = 0; i < 3; ++i) p.position[i] += p.velocity[i] * t;
  // Only the horizontal axes wrap; height is left as it falls.
  p.position[0] = wrap_world(p.position[0]);
  p.position[2] = wrap_world(p.position[2]);
}

// Under water, crossing the surface or in the air, for the particle's band of its radius.
std::uint8_t water_state_of(const WorldParticle& p, const ParticleTraversalContext& context, std::uint32_t now) {
  float surface = 0.0f;
  if (const qel_formats::terrain::TerrainGrid* grid = context.terrain.terrain) {
    if (!grid->sea_present()) return water_state::AIR;
    const RawPosition at = raw_point(p.position);
    const std::int16_t ground = cell_ground_raw(*grid, at);
    // Ground at or above sea level has no water over it, so the wave height is not consulted
    // there.
    if (ground >= grid->sea_level()) return water_state::AIR;
    surface =
        static_cast<float>(qel_formats::terrain::wave_surface_raw(at.x, at.z, now, grid->sea_level(), ground)) / 256.0f;
  } else if (context.sea_level) {
    surface = *context.sea_level;
  } else {
    return water_state::AIR;
  }
  const float h = static_cast<float>(p.radius_raw) / 256.0f;
  const float y = p.position[1];
  // Both limits are strict, so touching counts as crossing. With a raw radius of 128 (0.5 world
  // units) and the surface at 10, the particle is under below 9.5, in the air above 10.5, and
  // crossing from 9.5 to 10.5 inclusive.
  if (surface > y + h) return water_state::UNDER;
  if (y - h > surface) return water_state::AIR;
  return water_state::CROSSING;
}

// A bullet trail leaves puffs along its way through the frame, each a
// sub-step further on with a little scatter.
void leave_bullet_trail(WorldFx& fx, SlotIndex slot, WorldParticle& p, std::uint32_t dt_us, std::uint32_t now,
                        const ParticleTraversalContext& context, const BirthContext& birth) {
  // A larger density factor shortens the interval and so gives more puffs. At factor 0 the
  // sub-step is 156250 microseconds, k is 4882 and the fall is 228 raw units, the same scaling
  // that the fixed-point integration and the raw gravity use for a step of that length.
  const std::int64_t interval = 5000000 - 64 * std::int64_t{fx.density_factor};
  const std::int64_t step = interval >> 5;
  const std::int64_t k = interval >> 10;
  const std::int64_t fall = (step * 3) >> 11;
  std::optional<float> water;
  if (context.terrain.terrain != nullptr) {
    // Both sources end up in raw units here. This is the flat sea level without waves, so it can
    // differ slightly from the surface used for the water state.
    water = static_cast<float>(context.terrain.terrain->sea_level());
  } else if (context.sea_level) {
    water = *context.sea_level * 256.0f;
  }
  RawPosition at = raw_point(p.position);
  const std::array<std::int16_t, 3> v = particle_raw_velocity(p);
  std::int64_t vy = v[1];
  // Any non-zero frame makes at least one pass, even when shorter than a sub-step. The check on
  // step matters when the density factor reaches about 78125: the interval drops to zero or below,
  // and the loop would otherwise never run out.
  for (std::int64_t remaining = dt_us; remaining > 0 && step > 0; remaining -= step) {
    if (!water || static_cast<float>(at.y) > *water) {
      const DescriptorRequest puff{.x = at.x, .y = at.y, .z = at.z, .remote = p.remote, .particle_class = TRAIL_CLASS};
      fx.materialize_descriptor_particle_request(puff, birth, static_cast<std::int32_t>(now));
    }
    // Written before the fall is subtracted, so a frame with n passes lowers the stored vertical
    // velocity by n - 1 falls. The position of the particle itself is not touched; only the local
    // point moves on.
    p.velocity[1] = world_velocity(fm::wrap_cast<std::int32_t>(vy));
    vy -= fall;
    store_particle(fx, slot, p);
    const auto [s1, s2, s3] = fx.random.next3();
    const auto scatter = [k](std::int64_t coordinate, std::int64_t velocity, std::uint32_t draw) {
      // The top six bits of the draw give 0 to 63, so the scatter runs from -32 to 31 raw units,
      // about an eighth of a world unit either way.
      return coordinate + fm::floor_shr(velocity * k, 15) - 32 + (draw >> 26);
    };
    at = {fm::wrap_cast<std::uint16_t>(scatter(at.x, v[0], s1)), fm::wrap_cast<std::int16_t>(scatter(at.y, vy, s2)),
          fm::wrap_cast<std::uint16_t>(scatter(at.z, v[2], s3))};
  }
}

// Infecting particles flying up from a Morbex projectile that hit something.
void morbex_spray(WorldFx& fx, const WorldParticle& p, const ParticleTraversalContext& context,
                  const BirthContext& birth) {
  // Particles marked remote make no spray, so the infecting particles come from the local copy
  // alone.
  if (p.remote == 0) emit_infecting_spray(fx, p, context.current_emitter, birth, 1);
}

// The static object's damage snapshot, with the changes queued this frame applied.
void snapshot_static_damage(StaticTileImpact& impact, const ParticleTraversalContext& context,
                            std::span<const PendingCellChange> pending) {
  const TerrainCollisionContext& terrain = context.terrain;
  // Needs the pending changes as they stand after the hit test, because that test is itself given
  // the same list to add to. A missing grid is passed on as null cells.
  impact.damage_snapshot = resolve_particle_static_damage_snapshot(
      terrain.terrain != nullptr ? &terrain.terrain->cells : nullptr, terrain.alternate_terrain, context.models(),
      static_terrain_burn::cell_key(impact.tile.cell_x, impact.tile.cell_z), pending);
}

// Bundles what the hit tests share during one step. The references point at locals of
// advance_particle_slot, so a StepState must not outlive that call.
struct StepState {
  WorldFx& fx;
  SlotIndex slot;
  // The working copy, not the pooled particle. Code that reads the slot sees old values until
  // store has run.
  WorldParticle& p;
  std::uint32_t dt_us;
  std::uint32_t now;
  const ParticleTraversalContext& context;
  const BirthContext& birth;
  ParticleTraversalReport& report;

  // Gives the slot straight back to the pool. After this or finish the particle must not be stored
  // again in this step, as the slot no longer belongs to it.
  ParticleUpdateOutcome release() const {
    fx.pool.free(slot);
    return {};
  }
  // Ends the particle through free_combat_particle instead of a bare free, which is why it needs
  // the birth context.
  ParticleUpdateOutcome finish() const {
    free_combat_particle(fx, slot, birth);
    return {};
  }
  void store() const { store_particle(fx, slot, p); }
  ModelHit model_sweep() const { return particle_model_sweep(p, context); }
  std::optional<StaticTileHit> static_hit() const {
    return particle_static_tile_hit(p, context, now, report.terrain_writes);
  }
  void common_hit(const WorldPoint& where) const {
    materialize_primary_impact_effect(fx, CommonHitEffect{where}, p.remote, birth);
  }
};

// The Morbex projectile's hits: entities, static objects, then the water it
// enters and the ground it reaches. Nothing when it flies on.
std::optional<ParticleUpdateOutcome> morbex_hits(const StepState& s) {
  // The model sweep is skipped when the context has no collision targets, but the static, water
  // and ground tests below still run.
  if (s.context.collision_targets && s.model_sweep().hit) {
    morbex_spray(s.fx, s.p, s.context, s.birth);
    return s.finish();
  }
  if (const auto tile = s.static_hit()) {
    // The particle is moved to the point of contact and stored before the spray, so that the spray
    // starts from the hit and not from the end of the step.
    s.p.position = tile->point;
    s.store();
    morbex_spray(s.fx, s.p, s.context, s.birth);
    return s.finish();
  }
  const TerrainCollisionContext& terrain = s.context.terrain;
  if (terrain.terrain != nullptr) {
    const qel_formats::terrain::TerrainGrid& grid = *terrain.terrain;
    const RawPosition at = raw_point(s.p.position);
    const qel_formats::terrain::TerrainCell& cell = terrain_cell(grid, raw_cell_index(at.x, at.z));
    // The cell's first byte is a signed height in steps of 32 raw units: 0xF0 is -16, so -512 raw,
    // or 2 world units below zero.
    const std::int32_t ground = static_cast<std::int8_t>(cell[0]) * 32;
    // Entering water needs the previous state to be air, so a projectile already in the water does
    // not trigger this again. The test on the current state relies on the numeric order of the
    // water_state constants.
    if (grid.sea_present() && s.p.previous_water_state == water_state::AIR &&
        s.p.water_state <= water_state::CROSSING && ground < grid.sea_level() &&
        apply_morbex_projectile_surface(s.fx, s.p, terrain.surface_kind[0], s.context.current_emitter, s.birth)) {
      return s.finish();
    }
    const std::int32_t y = at.y;
    const std::int32_t h = s.p.radius_raw;
    // The coarse cell height settles the clear cases. Ground more than the band above the
    // particle's top means it is inside; ground more than the band below its bottom means it is
    // clear. Just the range between needs the costlier interpolated height, compared with the
    // particle's lower edge.
    bool in_ground = y + h + GROUND_BAND < ground;
    if (!in_ground && !(ground < y - h - GROUND_BAND)) in_ground = grid.bilinear_height_raw(at.x, at.z) >= y - h;
    // The low three bits of the cell's third byte choose one of eight surface parameter sets. When
    // the response returns false the projectile flies on and is stored below.
    if (in_ground && apply_morbex_projectile_surface(s.fx, s.p, terrain.parameters[cell[2] & 7],
                                                     s.context.current_emitter, s.birth)) {
      return s.finish();
    }
  }
  s.store();
  return std::nullopt;
}

// The detectors a class's impact routine selects.
std::optional<ParticleUpdateOutcome> entity_detector_hits(const StepState& s, const pd::ParticleClass& row) {
  const bool targets = s.context.collision_targets.has_value();
  if (row.impact == 0x43F590 && row.surface == 0x43F800 &&
      (row.impact_data == 0x4CBF70 || row.impact_data == 0x4CBF88)) {
    if (!targets) return std::nullopt;
    PrimaryCollision hit = detect_primary_collision(s.slot, s.p, s.context, s.now, s.report.terrain_writes);
    // Stored before the hit is examined, so position or velocity changes made by the detector are
    // kept even when nothing was hit.
    s.store();
    for (const PrimaryImpactEffect& effect : hit.effects) {
      materialize_primary_impact_effect(s.fx, effect, s.p.remote, s.birth);
    }
    // Impacts are taken in order. Water and ground impacts are recorded and the loop goes on,
    // while a static object ends the step at once, before any entity hit is reported.
    for (PrimaryImpact& impact : hit.impacts) {
      if (auto* tile = std::get_if<StaticTileImpact>(&impact)) {
        // The snapshot has to be filled in before the push, because the report keeps its own copy
        // of the impact.
        snapshot_static_damage(*tile, s.context, s.report.terrain_writes);
        s.report.primary_impacts.push_back(impact);
        return ParticleUpdateOutcome{*tile};
      }
      s.report.primary_impacts.push_back(impact);
    }
    if (hit.entity) {
      s.report.entity_impacts.push_back(*hit.entity);
      return ParticleUpdateOutcome{EntityImpactOutcome{*hit.entity, 0}};
    }
    if (!hit.survives) return s.release();
    return std::nullopt;
  }
  if (row.impact == 0x43F780 || row.impact == 0x43F7C0) {
    if (targets) {
      if (const auto hit = detect_model_switch_particle_entity_hit(s.slot, s.p, s.context)) {
        s.store();
        // Result 2 ends the particle without reporting an impact.
        if (hit->result == 2) return s.release();
        s.report.entity_impacts.push_back(hit->impact);
        return ParticleUpdateOutcome{EntityImpactOutcome{hit->impact, 0}};
      }
    }
    // Unlike the family above, this one tests static objects even when there are no collision
    // targets.
    const auto tile = s.static_hit();
    if (!tile) return std::nullopt;
    s.p.position = tile->point;
    s.store();
    // The local copy alone queues the terrain change; a remote particle still stops at the object
    // and is removed.
    if (s.p.remote == 0) {
      queue_static_model_switch_infection(static_terrain_burn::cell_key(tile->cell_x, tile->cell_z),
                                          row.impact == 0x43F7C0 ? 6 : 5, s.context.terrain.terrain->cells,
                                          s.report.terrain_writes);
    }
    return ParticleUpdateOutcome{RemoveOutcome{}};
  }
  if (row.impact == 0x43F6E0) {
    if (targets) {
      if (const auto hit = detect_f6e0_entity_hit(s.slot, s.p, s.context)) {
        s.store();
        s.common_hit(hit->impact.position);
        s.report.entity_impacts.push_back(hit->impact);
        return ParticleUpdateOutcome{EntityImpactOutcome{hit->impact, 1}};
      }
    }
    const auto tile = s.static_hit();
    if (!tile) return std::nullopt;
    s.p.position = tile->point;
    s.store();
    s.common_hit(tile->point);
    // Classes released after the pass keep their slot here and hand on the hit point in the
    // outcome; the others are freed at once.
    if (releases_after_pass(s.p.particle_class)) return ParticleUpdateOutcome{StaticBombHitOutcome{tile->point}};
    return s.release();
  }
  return std::nullopt;
}

// The model sweeps of damage projectiles and of class 87.
std::optional<ParticleUpdateOutcome> projectile_sweep_hits(const StepState& s) {
  const std::uint8_t particle_class = s.p.particle_class;
  if (!s.context.collision_targets) return std::nullopt;
  if (const auto program = ProjectileModelSweepProgram::for_class(particle_class)) {
    DamageProjectileSweep sweep =
        detect_damage_projectile_sweep(*program, s.slot, s.p, s.context, s.now, s.report.terrain_writes);
    if (auto* impact = std::get_if<ParticleEntityImpact>(&sweep)) {
      // Classes on the static route report the entity hit without the common burst.
      if (!particle_uses_static_route_entity_hit(particle_class)) {
        s.fx.materialize_common_hit_burst(s.p.position, s.p.remote, s.birth);
      }
      s.report.entity_impacts.push_back(*impact);
      return ParticleUpdateOutcome{EntityImpactOutcome{*impact, 0}};
    }
    if (auto* tile = std::get_if<StaticTileImpact>(&sweep)) {
      s.store();
      s.fx.materialize_common_hit_burst(tile->position, s.p.remote, s.birth);
      snapshot_static_damage(*tile, s.context, s.report.terrain_writes);
      s.report.sweep_static_impacts.emplace_back(*tile);
      return ParticleUpdateOutcome{*tile};
    }
    if (std::holds_alternative<SweepConsumed>(sweep)) return s.release();
  }
  if (uses_class_87_sweep_callbacks(particle_class)) {
    const Class87Sweep sweep = detect_class_87_sweep(s.slot, s.p, s.context, s.now, s.report.terrain_writes);
    if (const auto* tile = std::get_if<Class87StaticTileImpact>(&sweep)) {
      // Class 87 hits on static objects go to their own list and the particle is freed, so the
      // caller gets a default outcome and must look in the report.
      s.report.class87_static_impacts.push_back(*tile);
      return s.release();
    }
    if (const auto* impact = std::get_if<ParticleEntityImpact>(&sweep)) {
      s.fx.materialize_common_hit_burst(s.p.position, s.p.remote, s.birth);
      s.report.entity_impacts.push_back(*impact);
      return ParticleUpdateOutcome{EntityImpactOutcome{*impact, 0}};
    }
  }
  return std::nullopt;
}

// The surface responses of the particle's family, each matched against the
// class the previous one left.
ParticleUpdateOutcome surface_responses(const StepState& s, const CombatProjectileProgram& program) {
  const TerrainCollisionContext& terrain = s.context.terrain;
  if (terrain.terrain == nullptr) return {};
  const pd::ParticleClass* row = nullptr;
  const auto reread = [&] {
    row = pd::find_class(s.p.particle_class);
    return row != nullptr;
  };
  if (program.kind != 3) {
    const CombatSurfaceResult result = dispatch_combat_projectile_surface(s.fx, s.slot, s.p, terrain, s.birth);
    if (result.code == 2) {
      // Packs x into the low half of the word and y, as its 16-bit pattern, into the high half: x
      // 0x1234 with y -2 gives 0xFFFE1234.
      return {FireballGroundRequest{
          std::uint32_t{result.placed.x} | std::uint32_t{static_cast<std::uint16_t>(result.placed.y)} << 16,
          result.placed.z}};
    }
    if (result.code == 1) return s.finish();
  }
  // A class without a table row ends the responses with a default outcome and the slot left alone.
  if (!reread()) return {};
  if (row->mode == 3 && row->collision == collision::BALLISTIC) {
    dispatch_ballistic_surface_collision(s.fx, s.slot, s.p, terrain, s.birth);
    s.store();
    if (!reread()) return {};
  }
  if (row->mode == 3 && row->collision == collision::FALLING) {
    if (!dispatch_projectile_surface_collision(s.fx, s.slot, s.p, terrain, s.birth, s.context.current_emitter)) {
      return s.release();
    }
    s.store();
    if (!reread()) return {};
  }
  if (row->mode == 3 && (row->collision == collision::INFECTING || row->collision == collision::CLEANSING)) {
    // The same pair of numbers as for static objects in entity_detector_hits: 5 for infecting, 6
    // for cleansing.
    const std::uint8_t kind = row->collision == collision::INFECTING ? 5 : 6;
    const bool alive =
        dispatch_terrain_contact_surface_collision(s.fx, s.slot, s.p, terrain, s.birth, kind, s.report.terrain_writes);
    s.store();
    if (!alive) return {RemoveOutcome{}};
    if (!reread()) return {};
  }
  if (row->mode == 1 && row->collision == collision::PROBE) {
    if (!dispatch_player_surface_probe_collision(s.fx, s.slot, s.p, terrain, s.birth)) return s.release();
    if (!reread()) return {};
  }
  if (row->mode == 1 && row->motion == motion::GRAVITY && row->collision == collision::SPLASH) {
    if (!dispatch_mode_one_surface_collision(s.fx, s.slot, s.p, terrain, s.birth)) return s.release();
    s.store();
  }
  return {};
}

// Looks the row up again instead of taking the caller's, because a shot leaving the water has just
// changed class. The flags and program still describe the class at the start of the step.
ParticleUpdateOutcome hit_chain(const StepState& s, const CombatProjectileProgram& program, const ClassFlags& flags) {
  const pd::ParticleClass* row = pd::find_class(s.p.particle_class);
  // This kind of particle ends the chain in every branch below and is not freed by a hit, so it
  // can ask for damage again at each step in which it touches a target.
  if (row != nullptr && row->mode == 4 && row->motion == motion::JITTER && row->impact == 0x43F660 &&
      row->impact_data == 0x4CC060) {
    if (!s.context.collision_targets) return {};
    const ModelHit hit = s.model_sweep();
    if (!hit.hit) return {};
    s.common_hit(s.p.position);
    if (s.p.remote != 0) return {};
    // The duration is a quarter of the step in microseconds, 4166 for a 16667 microsecond step. It
    // is held in 16 bits, so it wraps from a step of 262144 microseconds on.
    return {FlareDamageRequest{.owner_tag = s.p.owner.tag,
                               .owner_id = s.p.owner.id,
                               .target = hit.target,
                               .damage = s.p.spawn_bytes[0] != 0 ? s.p.spawn_bytes[1] : std::uint8_t{0},
                               .duration = static_cast<std::uint16_t>(s.dt_us / 4)}};
  }
  if (flags.morbex) {
    if (auto outcome = morbex_hits(s)) return *outcome;
  }
  if (row != nullptr) {
    if (auto outcome = entity_detector_hits(s, *row)) return *outcome;
  }
  if (flags.shell) {
    // A shell gets this one surface response and then leaves the chain, hit or not; it takes part
    // in neither the projectile sweeps nor the shared surface responses.
    if (s.context.terrain.terrain != nullptr && dispatch_shell_surface(s.fx, s.slot, s.context.terrain, s.birth)) {
      s.fx.pool.free(s.slot);
    }
    return {};
  }
  if (auto outcome = projectile_sweep_hits(s)) return *outcome;
  return surface_responses(s, program);
}

}  // namespace

// Sets state_a to end a particle that is under water, has reached the ground or has a zero
// state_b. The slot is not freed here: the next step sees state_a and finishes the particle.
void WorldFx::update_weather_fall(WorldParticle& p, const qel_formats::terrain::TerrainGrid* terrain,
                                  std::uint32_t dt_us) {
  if (p.water_state == water_state::UNDER) {
    p.state_a = 1;
    return;
  }
  const RawPosition at = raw_point(p.position);
  // The ground is sampled once and flags_word marks it as held. Wherever the particle drifts
  // later, it ends at the height found at its first fall; without terrain that height is 0.
  if (p.flags_word != 1) {
    p.cached_ground = terrain != nullptr ? terrain->bilinear_height_raw(at.x, at.z) : std::int16_t{0};
    p.flags_word = 1;
  }
  if (p.cached_ground > at.y || p.state_b == 0) {
    p.state_a = 1;
    return;
  }
  // For a 16667 microsecond step this is 50001 / 2048, cut to 24 raw units.
  add_raw_velocity(p, 1, -static_cast<std::int32_t>((dt_us * 3) >> 11));
  // Counts the particles that went on falling; those marked to end above have already returned.
  ++weather_fall_count;
}

ParticleUpdateOutcome WorldFx::advance_particle_slot(SlotIndex slot, std::uint32_t dt_us, std::uint32_t now,
                                                     std::uint32_t delta, const ParticleTraversalContext& context,
                                                     ParticleTraversalReport& report) {
  const WorldParticle* live = pool.live(slot);
  if (live == nullptr) return {};
  const BirthContext birth = context.birth_context(now);
  WorldParticle p = *live;
  const StepState s{*this, slot, p, dt_us, now, context, birth, report};

  // Life.
  if (p.life == 0 || p.state_a != 0) return s.finish();
  p.age += static_cast<float>(delta);
  // Age is compared in whole units and must exceed the life, so with a life of 10 the particle
  // still lives at age 10.9 and ends at 11.
  if (std::floor(std::max(p.age, 0.0f)) > static_cast<float>(p.life)) return s.finish();
  // The old position and water state must be saved before integration overwrites them. The water
  // state is initialized first, so that on a first step the saved value is a real one.
  p.previous_position = p.position;
  if (p.water_ready == 0) initialize_particle_water_state(p, birth, static_cast<std::int32_t>(now));
  p.previous_water_state = p.water_state;
  const CombatProjectileProgram program = CombatProjectileProgram::for_class(p.particle_class);
  const pd::ParticleClass* row = pd::find_class(p.particle_class);
  const ClassFlags flags = class_flags(p.particle_class, row);
  const std::uint32_t class_motion = row != nullptr ? row->motion : 0;
  const float t = static_cast<float>(dt_us) / 1e6f;

  // Integration: combat and falling bodies in raw words, the rest in floats;
  // attached blobs move with their owners only.
  if (program.kind != 3 || flags.morbex || flags.shell || flags.weather || class_motion == motion::WIND) {
    integrate_fixed_point(p, dt_us);
  } else if (!flags.attached) {
    integrate_float(p, t);
  }
  p.water_state = water_state_of(p, context, now);

  if (program.kind != 3) {
    // The pool has to hold the moved particle before the trail or the class change works on the
    // slot.
    s.store();
    if (program.kind == 0) {
      leave_bullet_trail(*this, slot, p, dt_us, now, context, birth);
    } else if (program.kind == 2) {
      if (p.water_state != water_state::UNDER) {
        // Out of the water the shot takes its form for the air.
        constexpr std::array<std::uint8_t, 3> IN_AIR = {49, 55, 56};
        // The variant must be 0 to 2 to index the table. A failed change stops the program, as the
        // replacement classes are expected to exist.
        if (!pool.transition_class_in_place(slot, p, IN_AIR[program.variant])) {
          qel_core::fatal_stop("authenticated combat descriptor has a valid replacement");
        }
        // The class change acts on the pooled particle, so the working copy is read back.
        // StepState refers to this same copy, so the hit chain sees the new class as well.
        p = *pool.live(slot);
      }
      if (p.age > 5.0f) {
        // The shot still goes through the hit chain in this step and ends at the start of the
        // next.
        p.state_a = 1;
        s.store();
      }
    }
    return hit_chain(s, program, flags);
  }

  bool smoking = false;
  const std::uint8_t state = p.water_state;
  const std::uint8_t particle_class = p.particle_class;
  if (flags.morbex || flags.shell) {
    std::int32_t fall = static_cast<std::int32_t>((dt_us * 3) >> 11);
    // Only fully under water is the fall halved, 24 to 12 raw units in a 16667 microsecond step;
    // crossing the surface counts as air.
    if (state == water_state::UNDER) fall >>= 1;
    add_raw_velocity(p, 1, -fall);
  } else if (flags.weather) {
    update_weather_fall(p, context.terrain.terrain, dt_us);
  } else if (particle_class == 1 || particle_class == 2) {
    if (state == water_state::UNDER) {
      // Held at zero or above, so a step longer than about 4.2 seconds stops the shot instead of
      // reversing it.
      const float keep = std::max(0.0f, 1.0f - SHOT_WATER_DRAG * t);
      for (float& v : p.velocity) v *= keep;
    }
    // Tested after drag but before gravity, in air as well as in water. All three axes must be
    // slow, so a shot at the top of its arc that still moves sideways carries on.
    if (std::ranges::all_of(p.velocity, [](float v) { return std::abs(v) < SHOT_REST_SPEED; })) return s.release();
    p.velocity[1] -= gravity(state) * t;
  } else if (flags.attached) {
    s.store();
    return {AttachedOwnerOutcome{}};
  } else if (class_motion == motion::JITTER) {
    const auto [s1, s2, s3] = random.next3();
    // The ranges differ by axis: x changes by -4 to 3, y by -5 to 4 and z by -2 to 1. The second
    // draw drives x and the first drives y; swapping them would change the motion for a given
    // random sequence.
    add_raw_velocity(p, 0, static_cast<std::int32_t>((s2 >> 16) & 7) - 4);
    add_raw_velocity(p, 1, static_cast<std::int32_t>((s1 >> 16) % 10) - 5);
    add_raw_velocity(p, 2, static_cast<std::int32_t>((s3 >> 16) & 3) - 2);
  } else if (particle_class == 42 || particle_class == 43 || particle_class == 44) {
    // A bubble rises and slows sideways until it reaches the surface.
    if (state != water_state::UNDER) return s.release();
    // For a 16667 microsecond step the rise is 16 raw units, and the sideways velocity keeps 1 -
    // 4166 / 32768, about 0.873 of itself.
    add_raw_velocity(p, 1, static_cast<std::int32_t>(dt_us >> 10));
    const float keep = 1.0f - static_cast<float>(dt_us >> 2) / 32768.0f;
    p.velocity[0] *= keep;
    p.velocity[2] *= keep;
  } else if (class_motion == motion::GRAVITY) {
    p.velocity[1] -= gravity(state) * t;
  } else if (class_motion == motion::BOUNCING_DEBRIS) {
    // Under water this debris gets neither gravity nor the ground test and keeps its velocity.
    if (state != water_state::UNDER) {
      p.velocity[1] -= GRAVITY_AIR * t;
      if (const qel_formats::terrain::TerrainGrid* grid = context.terrain.terrain) {
        const RawPosition at = raw_point(p.position);
        const std::int16_t ground = grid->bilinear_height_raw(at.x, at.z);
        if (at.y < ground) {
          p.position[1] = static_cast<float>(ground) / 256.0f;
          // Bounces back with an eighth of its speed: a raw -400 becomes 50. The division drops
          // the remainder, so an impact of up to 7 raw units leaves no bounce and the debris
          // settles.
          p.velocity[1] = world_velocity(-(particle_raw_velocity(p)[1] / 8));
        }
      }
    }
  } else if (class_motion == motion::SMOKING_DEBRIS) {
    p.velocity[1] -= GRAVITY_AIR * t;
    smoking = true;
  } else if (class_motion == motion::WIND) {
    if (context.terrain.terrain != nullptr && environment.snapshot.present != NO_ENVIRONMENT) {
      const std::array<std::int16_t, 3> held = particle_raw_velocity(p);
      // Without a wind drag object the held velocity is written back, with no message, since
      // terrain and environment are both there.
      const std::array<std::int16_t, 3> blown =
          context.wind_drag != nullptr ? context.wind_drag->apply_particle_wind_drag_raw(
                                             held, raw_point(p.position), environment, *context.terrain.terrain, dt_us)
                                       : held;
      p.velocity = world_velocity({blown[0], blown[1], blown[2]});
    } else if (wind_message_shown == 0) {
      // Set before printing, so the message appears once for this WorldFx and not at every step of
      // every such particle.
      wind_message_shown = 1;
      fmt::print(stderr,
                 "Particle class {} wind 0x0044F0C0 stopped at unresolved data: no published wind or terrain; its "
                 "velocity is held\n",
                 particle_class);
    }
  }
  // Comes after the velocity changes above so that the owner's velocity replaces their result. An
  // owner missing from the table leaves the particle's own velocity in place.
  if (particle_class == 32 && p.owner.tag != 0) {
    const auto rides = std::ranges::find(context.velocity_table, p.owner.id, &ParticleVelocityEntry::entity_id);
    if (rides != context.velocity_table.end()) p.velocity = rides->velocity;
  }
  s.store();
  if (smoking) {
    const std::optional<float> water = context_water_level(birth, true);
    std::array<std::int32_t, 3> still{};
    // Water level with the particle or above it gives a bubble, otherwise smoke; an unknown water
    // level also means smoke.
    SpawnRecord trail = class_spawn_record(
        water && *water >= p.position[1] ? particle_descriptors::class_id::BUBBLE : SMOKE_CLASS, still, 0, 0);
    trail.remote = p.remote;
    materialize_particle_spawn_with_birth_context(p.position, trail, birth);
  }
  return hit_chain(s, program, flags);
}

// --- the pass's helpers --------------------------------------------------------------

namespace traversal_detail {

// Class 4 splits its damage over two channels, 2000 and 4000, while other classes put 8000 on one.
// The trailing words carry the damage byte and the owner's id, each replaced by 0 when its flag
// byte or tag is 0.
radial_damage::RadialDamageTemplate bomb_radial(const WorldParticle& p) {
  const bool bomb = p.particle_class == 4;
  return {.inner_radius_raw = 255,
          .outer_radius_raw = 1023,
          .impulse_raw = 1000,
          .packet = bomb ? damage::DamagePacket{{3, 2}, {2000, 4000}} : damage::DamagePacket{{3, 0}, {8000, 0}},
          .trailing_raw = {p.spawn_bytes[0] != 0 ? std::int32_t{p.spawn_bytes[1]} : 0,
                           p.owner.tag != 0 ? static_cast<std::int32_t>(p.owner.id) : 0}};
}

// Replaces a blob that hit something with an attached one that stores its offset from the target's
// anchor. Class 52 becomes 83, 68 becomes 84 and the others 86; the table must have rows for all
// three, as the lookup is used without a check.
void stick_attached_blob(WorldFx& fx, const WorldParticle& p, std::uint32_t target, const AttachmentAnchor& anchor) {
  const std::uint8_t blob = p.particle_class == 52 ? 83 : p.particle_class == 68 ? 84 : 86;
  const pd::ParticleClass& row = *pd::find_class(blob);
  const RawPosition at = raw_point(p.position);
  // The difference is cut to a signed 16-bit value, so it stays short across the world's edge:
  // 0x0010 against an anchor at 0xFFF0 gives 32, not -65504.
  const auto dx = static_cast<std::int16_t>(at.x - static_cast<std::uint16_t>(anchor.position_xy));
  const auto dy = static_cast<std::int16_t>(at.y - static_cast<std::int16_t>(anchor.position_xy >> 16));
  const auto dz = static_cast<std::int16_t>(at.z - anchor.position_z);
  std::array<std::int16_t, 3> offset{dx, dy, dz};
  if ((anchor.flags & AttachmentAnchor::FLAT) != 0) {
    // A flat anchor drops the height and pulls the blob in to three quarters of its distance, so
    // 100 becomes 75. Division cuts towards zero: -10 gives -7.
    offset = {static_cast<std::int16_t>(3 * dx / 4), 0, static_cast<std::int16_t>(3 * dz / 4)};
  }
  const SpawnRecord spawn{
      .owner_tag = 1,
      .owner_payload = target,
      .attachment_tag = 1,
      .attachment_owner_id = target,
      .spawn_word = std::uint32_t{static_cast<std::uint16_t>(offset[0])} |
                    std::uint32_t{static_cast<std::uint16_t>(offset[1])} << 16,
      .spawn_half = static_cast<std::uint16_t>(offset[2]),
      .life = row.life,
      .radius = static_cast<std::uint16_t>(row.radius),
      .word_a = row.word_a,
      .remote = p.remote,
      .particle_class = blob,
      .rate = row.rate,
      .byte_c = row.byte_c,
  };
  fx.materialize_particle_spawn_with_birth_context(p.position, spawn, BirthContext::none());
}

// Follows the classes made by stick_attached_blob; 86 takes the default branch.
std::uint8_t drip_class(std::uint8_t particle_class) {
  switch (particle_class) {
    case 83:
      return 53;
    case 84:
      return 69;
    default:
      return 39;
  }
}

}  // namespace traversal_detail

// --- the report --------------------------------------------------------------------------

namespace {

// The default float format prints the shortest text that reads back as the same value, so even
// small differences in position show up in a dump.
std::string point_text(const WorldPoint& p) { return fmt::format("({}, {}, {})", p[0], p[1], p[2]); }

std::string packet_text(const damage::DamagePacket& p) {
  return fmt::format("({}, {}; {}, {})", p.channels[0], p.channels[1], p.amounts_raw[0], p.amounts_raw[1]);
}

std::string tile_text(const StaticTileHit& t) {
  return fmt::format("tile ({}, {}) kind {} model {} object {} attribute {:#x}", t.cell_x, t.cell_z, t.static_kind,
                     t.model, t.object_index, t.attribute);
}

// The visitor must handle each alternative of PrimaryImpact; adding one without a handler here
// fails to compile.
std::string impact_text(const PrimaryImpact& impact) {
  return std::visit(
      qel_core::Overloaded{
          [](const StaticTileImpact& t) {
            return fmt::format("static owner {}/{} tag {} packet {} bytes {}/{} class {} at {} {} snapshot {}",
                               t.owner_tag, t.owner_id, t.packet_tag, packet_text(t.packet), t.damage_bytes[0],
                               t.damage_bytes[1], t.particle_class, point_text(t.position), tile_text(t.tile),
                               t.damage_snapshot.present ? t.damage_snapshot.model : -1);
          },
          [](const WaterEntryImpact& w) {
            return fmt::format("water owner {} at {} surface {} material {} selector {}", w.projectile,
                               point_text(w.position_world), w.surface_y, w.material_code, w.response_selector);
          },
          [](const TerrainImpact& g) {
            return fmt::format("ground owner {} at {} surface {} material {} selector {}", g.projectile,
                               point_text(g.position_world), g.surface_y, g.material_code, g.response_selector);
          },
      },
      impact);
}

}  // namespace

// The steps only append to these lists. A list left out here would carry old entries into the next
// use, and stale terrain writes would also count as pending changes in the damage snapshots.
void ParticleTraversalReport::clear() {
  flare_damage_blocked.clear();
  world_radials_held.clear();
  infection_radials_held.clear();
  attached_damage_deliveries.clear();
  attached_diagnostics.clear();
  entity_impacts.clear();
  primary_impacts.clear();
  sweep_static_impacts.clear();
  class87_static_impacts.clear();
  terrain_writes.clear();
  fireball_requests_held.clear();
}

// Writes one line per entry, list by list in a fixed order, so two reports can be compared as
// text. Order within a list is kept, but the order of events across different lists is not
// visible.
std::string dump(const ParticleTraversalReport& r) {
  std::string out;
  const auto line = [&out](std::string text) {
    out += text;
    out += '\n';
  };
  for (const FlareDamageBlocked& b : r.flare_damage_blocked) {
    line(fmt::format("flare blocked slot {} owner {}/{} target {} damage {} duration {} reason {}", b.physical_slot,
                     b.request.owner_tag, b.request.owner_id, b.request.target, b.request.damage, b.request.duration,
                     b.reason));
  }
  for (const ParticleWorldRadial& w : r.world_radials_held) {
    line(fmt::format("radial held at {:#x} packet {} trailing {}/{}", w.origin_raw, packet_text(w.radial.packet),
                     w.radial.trailing_raw[0], w.radial.trailing_raw[1]));
  }
  for (const InfectionRadialHeld& i : r.infection_radials_held) {
    line(fmt::format("infection held class {} at {}", i.particle_class, point_text(i.position)));
  }
  for (const AttachedDamageDelivery& d : r.attached_damage_deliveries) {
    line(fmt::format("attached damage slot {} {} word {} mass {} class {} age {}", d.slot, debug_text(d.request),
                     d.result_word, d.mass, d.particle_class, d.age_byte));
  }
  for (const AttachedParticleUpdateDiagnostic& d : r.attached_diagnostics) line(debug_text(d));
  for (const ParticleEntityImpact& i : r.entity_impacts) {
    line(fmt::format(
        "entity impact tag {} owner {} target {} packet {} flags {:#x} class {} at {} velocity ({}, {}, "
        "{}) argument {:#x}",
        i.damage_tag, i.owner_id, i.target, packet_text(i.packet()), i.flags, i.source_class, point_text(i.position),
        i.velocity_raw[0], i.velocity_raw[1], i.velocity_raw[2], i.impact_argument));
  }
  for (const PrimaryImpact& i : r.primary_impacts) line("primary " + impact_text(i));
  // Shares its text form with the primary impacts; the leading word is what tells the two lists
  // apart.
  for (const PrimaryImpact& i : r.sweep_static_impacts) line("sweep " + impact_text(i));
  for (const Class87StaticTileImpact& i : r.class87_static_impacts) {
    line(fmt::format("class 87 at {} {}", point_text(i.position_world), tile_text(i.tile)));
  }
  for (const PendingCellChange& w : r.terrain_writes) {
    // Prints the change as bytes of two hex digits each, separated by spaces.
    line(fmt::format("terrain write {:02x}", fmt::join(w.bytes, " ")));
  }
  for (const FireballGroundRequest& f : r.fireball_requests_held) {
    line(fmt::format("fireball held {:#x} {:#x}", f.word, f.half));
  }
  return out;
}

}  // namespace qel_game::world_fx
