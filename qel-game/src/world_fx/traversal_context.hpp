#pragma once

// What the particle traversal sees of the world outside the world effects for
// one slot step: the level's terrain, the entities particles can hit (their
// velocities, collision models and where blobs can stick to them) and the
// emitter the pass acts for. The host of the pass builds it anew for every
// slot, since host answers may replace its entity snapshot in mid-pass.

#include <array>
#include <bit>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "qel_formats/models/collision_program.hpp"
#include "qel_formats/models/variables.hpp"
#include "qel_formats/terrain.hpp"
#include "qel_game/population/level_environment.hpp"
#include "qel_game/world_fx/current_emitter.hpp"
#include "qel_game/world_fx/raw_units.hpp"
#include "qel_game/world_fx/spawn.hpp"
#include "qel_game/world_fx/static_tile_hit.hpp"
#include "qel_game/world_fx/terrain_collision_context.hpp"

namespace qel_game::world_fx {

struct WorldFx;
class TargetSphereGrid;

// --- services of other parts of the game -------------------------------------------

// The common mover's wind and drag on a smoke particle: its new raw velocity.
class ParticleWindDrag {
 public:
  virtual ~ParticleWindDrag() = default;
  virtual std::array<std::int16_t, 3> apply_particle_wind_drag_raw(std::array<std::int16_t, 3> velocity,
                                                                   const RawPosition& position,
                                                                   const entity::WorldFxEnvironment& environment,
                                                                   const qel_formats::terrain::TerrainGrid& terrain,
                                                                   std::uint32_t dt_us) const = 0;
};

// The common mover's wind and drag on a smoke particle, with the wind of the
// frame that the environment frame left in the world effects.
class CommonParticleWind final : public ParticleWindDrag {
 public:
  std::array<std::int16_t, 3> apply_particle_wind_drag_raw(std::array<std::int16_t, 3> velocity,
                                                           const RawPosition& position,
                                                           const entity::WorldFxEnvironment& environment,
                                                           const qel_formats::terrain::TerrainGrid& terrain,
                                                           std::uint32_t dt_us) const override;
};

// The infection pass taking the terrain writes the traversal gathered so far:
// true when it consumed them, false to be offered them again later.
class ParticleTerrainWritePublisher {
 public:
  virtual ~ParticleTerrainWritePublisher() = default;
  virtual bool publish_particle_terrain_writes(resource_cache::ResourceCache& cache, WorldFx& fx,
                                               std::span<const PendingCellChange> writes) = 0;
};

// --- the context ---------------------------------------------------------------------

// An entity's velocity, for the particles that ride along with their owner.
struct ParticleVelocityEntry {
  std::uint32_t entity_id = 0;
  std::array<float, 3> velocity{};  // world units per second
  friend constexpr bool operator==(const ParticleVelocityEntry&, const ParticleVelocityEntry&) = default;
};

// The variables a target's collision program reads, shared by the copies of
// a snapshot so that a target stays small to build and to copy. None: all
// zero, as they are for every entity but the player's craft.
class TargetProgramState {
 public:
  TargetProgramState() = default;
  explicit TargetProgramState(const qel_formats::models::VariableBanks& banks)
      : banks_(std::make_shared<const qel_formats::models::VariableBanks>(banks)) {}

  const qel_formats::models::VariableBanks& banks() const {
    static const qel_formats::models::VariableBanks ZERO{};
    return banks_ ? *banks_ : ZERO;
  }
  friend bool operator==(const TargetProgramState& a, const TargetProgramState& b) { return a.banks() == b.banks(); }

 private:
  std::shared_ptr<const qel_formats::models::VariableBanks> banks_;
};

// An entity a particle can hit this frame.
struct ParticleCollisionTarget {
  std::uint64_t collision_model = 0;  // global model number
  TargetProgramState program_state{};
  std::uint32_t entity_id = 0;
  std::array<float, 3> position{};  // world units
  // The model's orientation, row by row: eight values and the ninth.
  std::array<float, 8> basis{};
  float basis_ninth = 0.0f;
  std::uint16_t hit_radius_raw = 0;  // 0: never hit

  friend bool operator==(const ParticleCollisionTarget&, const ParticleCollisionTarget&) = default;
};

// What the sweeps' first filter reads of a target, kept together so that
// the filter runs over a compact list.
struct TargetSphere {
  RawPosition position{};  // x and z wrapping at 16 bits, y signed
  std::uint16_t hit_radius_raw = 0;
  std::uint32_t entity_id = 0;

  static TargetSphere of(const ParticleCollisionTarget& target) {
    return {raw_point(target.position), target.hit_radius_raw, target.entity_id};
  }
  friend constexpr bool operator==(const TargetSphere&, const TargetSphere&) = default;
};

// What a sweep reads of a target its sphere filter passed: the model it is
// hit on, its orientation row by row and the variables its program reads.
struct TargetDetail {
  std::uint64_t collision_model = 0;
  std::array<float, 9> basis{};
  const qel_formats::models::VariableBanks* banks = nullptr;

  static TargetDetail of(const ParticleCollisionTarget& target) {
    const auto& b = target.basis;
    return {target.collision_model,
            {b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], target.basis_ninth},
            &target.program_state.banks()};
  }
  // The same model, the same bits of every value and the same variables.
  friend bool operator==(const TargetDetail& a, const TargetDetail& b) {
    return a.collision_model == b.collision_model &&
           std::bit_cast<std::array<std::uint32_t, 9>>(a.basis) == std::bit_cast<std::array<std::uint32_t, 9>>(b.basis) &&
           (a.banks == b.banks || (a.banks != nullptr && b.banks != nullptr && *a.banks == *b.banks));
  }
};

// A host's targets kept as their spheres, their details worked out only for
// the few targets a sweep's sphere filter passes: most targets are near no
// particle.
class TargetDetails {
 public:
  virtual ~TargetDetails() = default;
  // Target `index`, in the order of the host's spheres, as its snapshot saw it.
  virtual TargetDetail detail(std::uint32_t index) const = 0;
};

// Where a blob can stick to an entity.
struct AttachmentAnchor {
  std::uint32_t state = 0;  // 2 and 3: no blob may stick
  std::uint32_t entity_id = 0;
  std::uint8_t flags = 0;         // bit 0: stick flat, without the height offset
  std::uint32_t position_xy = 0;  // raw x (u16) | raw y (i16) << 16
  std::int32_t position_z = 0;    // raw

  static constexpr std::uint8_t FLAT = 1;
  constexpr bool usable() const { return state != 2 && state != 3; }
  friend constexpr bool operator==(const AttachmentAnchor&, const AttachmentAnchor&) = default;
};

struct ParticleTraversalContext {
  TerrainCollisionContext terrain{};
  // Without a terrain grid: the height of a flat sea everywhere, if any.
  std::optional<float> sea_level{};
  std::span<const ParticleVelocityEntry> velocity_table{};
  // None: no particle hits an entity this frame.
  std::optional<std::span<const ParticleCollisionTarget>> collision_targets{};
  // Set by a host that keeps its targets as their spheres: the targets are
  // then `target_spheres` (`collision_targets` is present and empty), and
  // this works out the details of those a sweep's filter passes.
  const TargetDetails* target_details = nullptr;
  // The targets' spheres, in target order, when the host keeps them (none:
  // the sweeps work them out).
  std::span<const TargetSphere> target_spheres{};
  // Those spheres sorted into cells, when the host keeps them so (none: the
  // sweeps filter the whole list).
  const TargetSphereGrid* target_grid = nullptr;
  const qel_formats::models::CollisionModelPool* collision_models = nullptr;
  std::optional<CurrentEmitter> current_emitter{};
  // The smoke's wind; none: smoke keeps its velocity.
  const ParticleWindDrag* wind_drag = nullptr;

  // The targets' models; a context without a pool knows none, so every
  // target counts as hit on its bounding sphere.
  const qel_formats::models::CollisionModelPool& models() const;

  // Where births of the pass find the water: over the terrain's sea, on the
  // flat sea, or nowhere; the wave clock is the pass's `now`.
  BirthContext birth_context(std::uint32_t now) const {
    const auto clock = static_cast<std::int32_t>(now);
    if (terrain.terrain != nullptr) return BirthContext::over_terrain(*terrain.terrain, clock);
    if (sea_level) return BirthContext::flat_water(*sea_level).with_wave_clock(clock);
    return BirthContext::dry().with_wave_clock(clock);
  }
};

}  // namespace qel_game::world_fx
