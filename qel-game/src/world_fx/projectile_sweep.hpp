#pragma once

// Whether a moving particle hit an entity, a static object, the water or the
// ground during its last step, and what the hit delivers. Every test sweeps
// the segment from the particle's previous position to its position in raw
// units (x and z wrapping, so a path across the world's edge is short): a
// bounding-sphere filter over the targets first, then each survivor's
// collision program, halving the segment so that the earliest part of the
// path that touches a target wins.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "qel_game/hits/damage.hpp"
#include "qel_game/world_fx/combat_projectiles.hpp"
#include "qel_game/world_fx/static_tile_hit.hpp"
#include "qel_game/world_fx/traversal_context.hpp"

namespace qel_game::world_fx {

// A particle's hit on a static object that it delivers damage to.
struct StaticTileImpact {
  std::uint32_t owner_tag = 0;
  std::uint32_t owner_id = 0;
  std::uint32_t packet_tag = 0;  // as ParticleEntityImpact's damage tag
  damage::DamagePacket packet{};
  std::array<std::uint8_t, 2> damage_bytes{};  // the particle's tag present and tag
  WorldPoint position{};                       // the hit point
  std::uint8_t particle_class = 0;
  StaticTileHit tile{};
  StaticDamageSnapshot damage_snapshot{};  // what the object shows, as the step reports it
  friend constexpr bool operator==(const StaticTileImpact&, const StaticTileImpact&) = default;
};

// A primary shot meeting the water or the ground.
struct SurfaceImpact {
  std::uint32_t projectile = 0;  // the shot's owner
  WorldPoint position_world{};
  float surface_y = 0.0f;
  std::uint8_t material_code = 0;  // the terrain type under the shot
  std::uint8_t response_selector = 0;
  friend constexpr bool operator==(const SurfaceImpact&, const SurfaceImpact&) = default;
};
struct WaterEntryImpact : SurfaceImpact {};
struct TerrainImpact : SurfaceImpact {};

using PrimaryImpact = std::variant<StaticTileImpact, WaterEntryImpact, TerrainImpact>;

struct Class87StaticTileImpact {
  WorldPoint position_world{};
  StaticTileHit tile{};
  friend constexpr bool operator==(const Class87StaticTileImpact&, const Class87StaticTileImpact&) = default;
};

// A particle's raw velocity words: × 256 × 1.048576, rounded half away from
// zero, saturated to 32 bits and then cut to 16.
std::array<std::int16_t, 3> particle_raw_velocity(const WorldParticle& p);

// --- model sweeps ----------------------------------------------------------------------

struct ModelHit {
  bool hit = false;
  std::uint32_t target = 0;  // entity id
  friend constexpr bool operator==(const ModelHit&, const ModelHit&) = default;
};

// A target that passed the bounding-sphere filter: its place among the
// targets, its sphere and its details.
struct ProbeCandidate {
  std::uint32_t index = 0;
  TargetSphere sphere{};
  TargetDetail detail{};
};

// A particle cannot hit the entity that fired it while it is this young (ticks).
inline constexpr float OWNER_GRACE_AGE = 50.0f;

// The sphere of the particle's radius swept from `previous` to `position`;
// a `young` particle whose owner tag has bit 0 passes through its owner.
// When both halves of a refinement step miss, the first release reports no
// hit although the whole segment's probe hit; so does this. `spheres` holds
// the targets' spheres when the caller keeps them, and `grid` those spheres
// sorted into cells; the hit is the same with or without them. With
// `details`, the targets are `spheres` (`targets` is not read), and their
// details are worked out for those that pass the sphere filter.
ModelHit swept_model_hit_with_owner_gate(const WorldPoint& previous, const WorldPoint& position,
                                         std::uint16_t radius_raw, std::uint32_t owner_tag, std::uint32_t owner_id,
                                         bool young, std::span<const ParticleCollisionTarget> targets,
                                         const qel_formats::models::CollisionModelPool& models,
                                         std::span<const TargetSphere> spheres = {},
                                         const TargetSphereGrid* grid = nullptr,
                                         const TargetDetails* details = nullptr);
// The first candidate, in order, that a probe sphere touches: its bounding
// sphere first, then its collision program; a target whose model is not
// loaded counts as hit on its bounding sphere alone.
ModelHit exact_model_probe(std::span<const ProbeCandidate> candidates,
                           const qel_formats::models::CollisionModelPool& models, const RawPosition& centre,
                           std::uint16_t radius_raw);

// The particle's own last step swept against the context's targets (none
// without a target list); the owner is passed through while the particle is young.
ModelHit particle_model_sweep(const WorldParticle& p, const ParticleTraversalContext& context);
// The static object in the particle's way during its last step, when the
// level has terrain and objects.
std::optional<StaticTileHit> particle_static_tile_hit(const WorldParticle& p, const ParticleTraversalContext& context,
                                                      std::uint32_t now, std::span<const PendingCellChange> pending);

// --- detectors -------------------------------------------------------------------------

// The primary weapon's shots (classes 1 to 3): an entity, else a static
// object (the shot moves to the hit point), else the water it enters and
// the ground it reaches, whose callbacks may stop it.
struct PrimaryCollision {
  std::vector<PrimaryImpactEffect> effects{};
  std::vector<PrimaryImpact> impacts{};
  std::optional<ParticleEntityImpact> entity{};
  bool survives = true;
};
PrimaryCollision detect_primary_collision(SlotIndex slot, WorldParticle& p, const ParticleTraversalContext& context,
                                          std::uint32_t now, std::span<const PendingCellChange> pending);

// An entity hit with its result: 1 a damaging hit, 2 a hit that delivers
// nothing (a consumed infecting particle, or a shell's that carries none).
struct TaggedEntityHit {
  std::uint8_t result = 0;
  ParticleEntityImpact impact{};
  friend constexpr bool operator==(const TaggedEntityHit&, const TaggedEntityHit&) = default;
};
// The infecting and cleansing particles (classes 5 and 6).
std::optional<TaggedEntityHit> detect_model_switch_particle_entity_hit(SlotIndex slot, const WorldParticle& p,
                                                                       const ParticleTraversalContext& context);
// The shells (classes 4, 54, 77, 78).
std::optional<TaggedEntityHit> detect_f6e0_entity_hit(SlotIndex slot, const WorldParticle& p,
                                                      const ParticleTraversalContext& context);

// The damage a projectile's model sweep delivers, by its program (0 to 3).
struct ProjectileModelSweepProgram {
  std::uint8_t program = 0;
  damage::DamagePacket packet{};
  bool consumed_by_static_tiles = false;  // a static hit ends the particle without an impact

  static std::optional<ProjectileModelSweepProgram> for_class(std::uint8_t particle_class);
  friend constexpr bool operator==(const ProjectileModelSweepProgram&, const ProjectileModelSweepProgram&) = default;
};

struct SweepMiss {
  friend constexpr bool operator==(const SweepMiss&, const SweepMiss&) = default;
};
struct SweepConsumed {
  WorldPoint position{};  // the static hit point
  friend constexpr bool operator==(const SweepConsumed&, const SweepConsumed&) = default;
};
using DamageProjectileSweep = std::variant<SweepMiss, StaticTileImpact, ParticleEntityImpact, SweepConsumed>;
using Class87Sweep = std::variant<SweepMiss, ParticleEntityImpact, Class87StaticTileImpact>;

// A static hit that is not consumed moves `p` to the hit point.
DamageProjectileSweep detect_damage_projectile_sweep(const ProjectileModelSweepProgram& program, SlotIndex slot,
                                                     WorldParticle& p, const ParticleTraversalContext& context,
                                                     std::uint32_t now, std::span<const PendingCellChange> pending);

bool uses_class_87_sweep_callbacks(std::uint8_t particle_class);
// A static hit moves `p` to the hit point.
Class87Sweep detect_class_87_sweep(SlotIndex slot, WorldParticle& p, const ParticleTraversalContext& context,
                                   std::uint32_t now, std::span<const PendingCellChange> pending);

// The falling projectiles (classes 52, 68, 85) whose entity hits leave a
// blob stuck to the entity.
bool particle_uses_static_route_entity_hit(std::uint8_t particle_class);

}  // namespace qel_game::world_fx
