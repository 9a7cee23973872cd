#pragma once

// Hits: the damage a hit carries, radial reach, and the particle traversal's
// host and hit routing in a playing level. It may include actors/, data/ and
// world_fx/; never main/.

// The particle traversal's host in a gameplay level. It holds the main loop's
// snapshot of the entities (their velocities, the targets particles can hit,
// the anchors blobs stick to) and forwards every request of the pass to the
// main loop's two handlers: the entity handler (impacts, flare damage, blasts,
// attached blobs) and the terrain handler (static objects, fireballs on the
// ground). Every refreshing answer of the entity handler replaces the
// snapshot. An answer of the wrong kind stops the program: the handlers and
// the pass disagree about what happened.

#include <array>
#include <bit>
#include <concepts>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "qel_core/fatal.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_game/data/resource_cache/collision_pool.hpp"
#include "qel_game/world_fx/static_damage.hpp"
#include "qel_game/world_fx/target_grid.hpp"
#include "qel_game/world_fx/traversal.hpp"

namespace qel_game::playing_particle_host {

using world_fx::AttachedDamageResult;
using world_fx::AttachedFollowState;
using world_fx::AttachedParticleDamageRequest;
using world_fx::AttachmentAnchor;
using world_fx::CachedAttachedOwnerRequest;
using world_fx::CascadeOwnerResult;
using world_fx::FireballGroundRequest;
using world_fx::FlareDamageRequest;
using world_fx::InfectionRadialRequest;
using world_fx::ParticleCollisionTarget;
using world_fx::ParticleEntityImpact;
using world_fx::ParticleVelocityEntry;
using world_fx::ParticleWorldRadial;
using world_fx::StaticTileAnswer;
using world_fx::StaticTileImpact;

// How a target is turned, as its entity keeps it: the nine values are worked
// out only for a target a sweep's sphere filter passes.
struct TargetFacing {
  enum class Kind : std::uint8_t {
    Heading,    // the first word: the heading's bits (radians)
    BodyBasis,  // the body basis's nine Q31 words: lateral, up, forward
    Given,      // the nine values' bits, row by row
  };
  Kind kind = Kind::Given;
  std::array<std::uint32_t, 9> words{};

  static TargetFacing heading(float heading) { return {Kind::Heading, {std::bit_cast<std::uint32_t>(heading)}}; }
  static TargetFacing body_basis(const std::array<std::int32_t, 9>& q31) {
    return {Kind::BodyBasis, std::bit_cast<std::array<std::uint32_t, 9>>(q31)};
  }
  static TargetFacing given(const std::array<float, 9>& values) {
    return {Kind::Given, std::bit_cast<std::array<std::uint32_t, 9>>(values)};
  }
  // The orientation row by row: from the heading, or the body basis transposed.
  std::array<float, 9> values() const;
  friend constexpr bool operator==(const TargetFacing&, const TargetFacing&) = default;
};

// A target as a snapshot book keeps it: its sphere, and what its details are
// worked out from when a sweep's filter passes it.
struct SnapshotTarget {
  world_fx::TargetSphere sphere{};
  std::uint64_t collision_model = 0;  // global model number
  TargetFacing facing{};
  world_fx::TargetProgramState program_state{};
#ifndef NDEBUG
  // Checked builds: the target as the whole snapshot gives it, which every
  // detail worked out is held to.
  ParticleCollisionTarget whole{};
#endif

  world_fx::TargetDetail detail() const {
    return {collision_model, facing.values(), &program_state.banks()};
  }
  friend bool operator==(const SnapshotTarget&, const SnapshotTarget&) = default;
};

// The details of a host's snapshot targets, worked out when asked.
class SnapshotTargetDetails final : public world_fx::TargetDetails {
 public:
  void bind(std::span<const SnapshotTarget> targets) { targets_ = targets; }
  world_fx::TargetDetail detail(std::uint32_t index) const override;

 private:
  std::span<const SnapshotTarget> targets_;
};

// One entity's entries, re-read after an answer changed it: its place in the
// velocity and anchor lists (store order) and, when it is a target, its place
// in the target list with its target in the form of the host's list.
struct SnapshotEntryChange {
  std::uint32_t position = 0;
  ParticleVelocityEntry velocity{};
  AttachmentAnchor anchor{};
  std::optional<std::uint32_t> target_index{};
  ParticleCollisionTarget target{};
  SnapshotTarget snapshot_target{};
  friend bool operator==(const SnapshotEntryChange&, const SnapshotEntryChange&) = default;
};

// The entity snapshot the host holds; refreshing answers carry a new one, or
// only the entries of the entities they changed: a frame's hits touch a few
// entities of a store of hundreds.
struct PlayingParticleRefresh {
  std::vector<ParticleVelocityEntry> velocity_table{};
  // None in an answer: the host keeps its target list.
  std::optional<std::vector<ParticleCollisionTarget>> collision_targets{};
  std::vector<AttachmentAnchor> attachment_anchors{};
  // Set in an answer: the lists above are not carried; the host keeps its
  // own with these entries replaced.
  std::optional<std::vector<SnapshotEntryChange>> changes{};
  // Set in place of `collision_targets`: the targets as a snapshot book
  // keeps them, their details worked out only for the sweeps that reach them.
  std::optional<std::vector<SnapshotTarget>> snapshot_targets{};
  friend bool operator==(const PlayingParticleRefresh&, const PlayingParticleRefresh&) = default;
};

// The first usable anchor of each entity by its id, so that a blob sticking
// to the entity it hit finds its anchor without a scan of the whole list.
class UsableAnchorIndex {
 public:
  void rebuild(std::span<const AttachmentAnchor> anchors);
  // The place in the list of the first usable anchor of `entity_id`.
  std::optional<std::size_t> find(std::uint32_t entity_id) const;

 private:
  static constexpr std::uint32_t EMPTY = 0xFFFFFFFF;
  struct Bucket {
    std::uint32_t entity_id = 0;
    std::uint32_t place = EMPTY;
  };
  std::size_t home(std::uint32_t entity_id) const;
  std::vector<Bucket> buckets_;
};

// --- requests and answers of the entity handler ----------------------------------------

struct AttachedFollowRequest {
  std::uint32_t owner_id = 0;
  std::uint8_t age_byte = 0;
  friend constexpr bool operator==(const AttachedFollowRequest&, const AttachedFollowRequest&) = default;
};

using ParticleEntityRequest =
    std::variant<ParticleEntityImpact, AttachedFollowRequest, AttachedParticleDamageRequest, CachedAttachedOwnerRequest,
                 FlareDamageRequest, ParticleWorldRadial, InfectionRadialRequest>;
// The request's first word: an impact's damage tag (0 to 2), else its kind (3 to 8).
std::uint32_t request_kind(const ParticleEntityRequest& request);

struct ImpactAnswer {
  PlayingParticleRefresh refresh{};
};
// Tags 0 to 4 and 6, the follow state's own.
struct FollowAnswer {
  AttachedFollowState state{};
};
struct AttachedDamageAnswer {
  PlayingParticleRefresh refresh{};
  AttachedDamageResult result{};
};
struct CachedOwnerAnswer {
  CascadeOwnerResult owner{};
};
struct FlareAnswer {
  PlayingParticleRefresh refresh{};
  std::uint32_t block_reason = world_fx::NO_BLOCK;
};
struct RadialAnswer {
  PlayingParticleRefresh refresh{};
};

using ParticleEntityAnswer =
    std::variant<FollowAnswer, ImpactAnswer, AttachedDamageAnswer, CachedOwnerAnswer, FlareAnswer, RadialAnswer>;
// The answer's tag: 0 to 4 and 6 for a follow answer, then 5 and 7 to 10.
std::uint32_t answer_tag(const ParticleEntityAnswer& answer);

using ParticleTerrainRequest = std::variant<StaticTileImpact, FireballGroundRequest>;

// The main loop's entity handler: (resource cache, static damage scheduler,
// world effects, request) -> answer.
template <class H>
concept EntityHandler = requires(H& handler, resource_cache::ResourceCache& cache,
                                 static_damage::StaticDamageScheduler& scheduler, world_fx::WorldFx& fx,
                                 const ParticleEntityRequest& request) {
  { handler(cache, scheduler, fx, request) } -> std::same_as<ParticleEntityAnswer>;
};
// The main loop's terrain handler: (static damage scheduler, world effects,
// request) -> the answer's tag and burn kind.
template <class H>
concept TerrainHandler = requires(H& handler, static_damage::StaticDamageScheduler& scheduler, world_fx::WorldFx& fx,
                                  const ParticleTerrainRequest& request) {
  { handler(scheduler, fx, request) } -> std::same_as<StaticTileAnswer>;
};

namespace detail {
// The answer as `Answer`, or a stop with `message`.
template <class Answer>
Answer take_answer(ParticleEntityAnswer&& answer, const char* message) {
  Answer* matching = std::get_if<Answer>(&answer);
  if (matching == nullptr) qel_core::fatal_stop(message);
  return std::move(*matching);
}
}  // namespace detail

// The room a host sorts its targets' spheres and anchors in. The main loop
// keeps it from pass to pass, so that a pass allocates none of it again.
struct PlayingParticleHostStorage {
  std::vector<world_fx::TargetSphere> target_spheres;
  world_fx::TargetSphereGrid target_grid;
  UsableAnchorIndex anchor_index;
};

// Lives for one pass: built by the main loop, lent to the pass, dropped after it.
template <EntityHandler Entities, TerrainHandler Terrain>
class PlayingParticleHost {
 public:
  // `kept_spheres`, when given, holds the targets' spheres from the pass
  // before; `storage`, the room of the hosts before.
  PlayingParticleHost(resource_cache::ResourceCache& cache, static_damage::StaticDamageScheduler& scheduler,
                      Entities entity_handler, Terrain terrain_handler, PlayingParticleRefresh snapshot,
                      world_fx::ParticleTerrainWritePublisher& publisher, const world_fx::ParticleWindDrag& wind,
                      world_fx::KeptTargetSpheres* kept_spheres = nullptr, PlayingParticleHostStorage* storage = nullptr)
      : cache_(cache),
        scheduler_(scheduler),
        entity_handler_(std::move(entity_handler)),
        terrain_handler_(std::move(terrain_handler)),
        snapshot_(std::move(snapshot)),
        publisher_(publisher),
        wind_(wind),
        terrain_(world_fx::TerrainCollisionContext::from_current_level_cache(cache)),
        models_(cache),
        kept_spheres_(kept_spheres),
        storage_(storage) {
    keep_target_spheres();
  }

  // The level's terrain, views of the velocities and targets, no emitter.
  world_fx::ParticleTraversalContext context() const {
    world_fx::ParticleTraversalContext context{.terrain = terrain_,
                                               .velocity_table = snapshot_.velocity_table,
                                               .target_spheres = kept_spheres_ != nullptr
                                                                     ? kept_spheres_->spheres()
                                                                     : std::span(room().target_spheres),
                                               .target_grid = kept_spheres_ != nullptr ? &kept_spheres_->grid()
                                                                                       : &room().target_grid,
                                               .collision_models = &models_,
                                               .wind_drag = &wind_};
    if (snapshot_.collision_targets) context.collision_targets = std::span(*snapshot_.collision_targets);
    if (snapshot_.snapshot_targets) {
      // The targets are the spheres; their details are read from the list
      // the host holds now.
      details_.bind(*snapshot_.snapshot_targets);
      context.collision_targets = std::span<const ParticleCollisionTarget>{};
      context.target_details = &details_;
    }
    return context;
  }
  resource_cache::ResourceCache& resource_cache() { return cache_; }
  std::span<const AttachmentAnchor> attachment_anchors() const { return snapshot_.attachment_anchors; }
  const AttachmentAnchor* usable_anchor(std::uint32_t entity_id) {
    if (!anchor_index_current_) {
      room().anchor_index.rebuild(snapshot_.attachment_anchors);
      anchor_index_current_ = true;
    }
    const std::optional<std::size_t> place = room().anchor_index.find(entity_id);
    return place ? &snapshot_.attachment_anchors[*place] : nullptr;
  }
  const PlayingParticleRefresh& snapshot() const { return snapshot_; }
  // The snapshot's lists, for the handler to build the next pass's into; the
  // host holds none afterwards.
  PlayingParticleRefresh release_snapshot() { return std::exchange(snapshot_, {}); }

  void impact(world_fx::WorldFx& fx, const ParticleEntityImpact& impact) {
    refresh(ask<ImpactAnswer>(fx, impact, "Playing impact callback must return its matching response").refresh);
  }
  std::uint32_t flare_damage(world_fx::WorldFx& fx, const FlareDamageRequest& request) {
    FlareAnswer answer = ask<FlareAnswer>(fx, request, "Playing flare damage must return its matching response");
    refresh(std::move(answer.refresh));
    return answer.block_reason;
  }
  bool world_radial(world_fx::WorldFx& fx, const ParticleWorldRadial& radial) {
    refresh(ask<RadialAnswer>(fx, radial, "Playing world radial must return its matching response").refresh);
    return true;
  }
  bool infection_radial(world_fx::WorldFx& fx, const InfectionRadialRequest& request) {
    refresh(ask<RadialAnswer>(fx, request, "Playing infection radial must return its matching response").refresh);
    return true;
  }
  AttachedFollowState attached_follow(world_fx::WorldFx& fx, std::uint32_t owner_id, std::uint8_t age_byte) {
    static constexpr const char* MISMATCH = "Playing attached callback must return its matching response";
    const AttachedFollowState state = ask<FollowAnswer>(fx, AttachedFollowRequest{owner_id, age_byte}, MISMATCH).state;
    if (state.tag == 5 || state.tag > 6) qel_core::fatal_stop(MISMATCH);
    return state;
  }
  AttachedDamageResult attached_damage(world_fx::WorldFx& fx, const AttachedParticleDamageRequest& request) {
    AttachedDamageAnswer answer =
        ask<AttachedDamageAnswer>(fx, request, "Playing attached damage must return its matching response");
    refresh(std::move(answer.refresh));
    return answer.result;
  }
  CascadeOwnerResult attached_cascade_owner(world_fx::WorldFx& fx, const CachedAttachedOwnerRequest& request) {
    return ask<CachedOwnerAnswer>(fx, request, "Playing cached attached owner must return its matching response").owner;
  }
  StaticTileAnswer static_tile_impact(world_fx::WorldFx& fx, const StaticTileImpact& impact) {
    return terrain_handler_(scheduler_, fx, ParticleTerrainRequest{impact});
  }
  std::uint32_t fireball_ground(world_fx::WorldFx& fx, const FireballGroundRequest& request) {
    return terrain_handler_(scheduler_, fx, ParticleTerrainRequest{request}).tag;
  }
  bool publish_terrain_writes(world_fx::WorldFx& fx, std::span<const world_fx::PendingCellChange> writes) {
    return publisher_.publish_particle_terrain_writes(cache_, fx, writes);
  }

 private:
  template <class Answer>
  Answer ask(world_fx::WorldFx& fx, ParticleEntityRequest request, const char* message) {
    return detail::take_answer<Answer>(entity_handler_(cache_, scheduler_, fx, request), message);
  }
  // The answer's lists replace the host's; a missing target list keeps the old one.
  void refresh(PlayingParticleRefresh&& fresh) {
    if (fresh.changes) {
      apply_changes(*fresh.changes);
    } else {
      // The lists let go of leave in `fresh`, for the handler to build into.
      std::swap(snapshot_.velocity_table, fresh.velocity_table);
      if (fresh.collision_targets || fresh.snapshot_targets) {
        std::swap(snapshot_.collision_targets, fresh.collision_targets);
        std::swap(snapshot_.snapshot_targets, fresh.snapshot_targets);
        keep_target_spheres();
      }
      std::swap(snapshot_.attachment_anchors, fresh.attachment_anchors);
      anchor_index_current_ = false;
    }
    if constexpr (requires { entity_handler_.recycle(std::move(fresh)); }) {
      entity_handler_.recycle(std::move(fresh));
    }
  }
  // An entry outside the lists means the answer and the host disagree about
  // the snapshot they share.
  void apply_changes(const std::vector<SnapshotEntryChange>& changes) {
    static constexpr const char* MISMATCH = "a snapshot change names an entry of the host's lists";
    for (const SnapshotEntryChange& change : changes) {
      if (change.position >= snapshot_.velocity_table.size() ||
          change.position >= snapshot_.attachment_anchors.size()) {
        qel_core::fatal_stop(MISMATCH);
      }
      snapshot_.velocity_table[change.position] = change.velocity;
      AttachmentAnchor& anchor = snapshot_.attachment_anchors[change.position];
      if (anchor.entity_id != change.anchor.entity_id || anchor.usable() != change.anchor.usable()) {
        anchor_index_current_ = false;
      }
      anchor = change.anchor;
      if (!change.target_index) continue;
      const std::uint32_t index = *change.target_index;
      world_fx::TargetSphere sphere{};
      if (snapshot_.snapshot_targets) {
        if (index >= snapshot_.snapshot_targets->size()) qel_core::fatal_stop(MISMATCH);
        (*snapshot_.snapshot_targets)[index] = change.snapshot_target;
        sphere = change.snapshot_target.sphere;
        if (kept_spheres_ != nullptr) {
          kept_spheres_->replace_sphere(index, sphere);
          continue;
        }
      } else {
        if (!snapshot_.collision_targets || index >= snapshot_.collision_targets->size()) {
          qel_core::fatal_stop(MISMATCH);
        }
        (*snapshot_.collision_targets)[index] = change.target;
        if (kept_spheres_ != nullptr) {
          kept_spheres_->replace(index, change.target);
          continue;
        }
        sphere = world_fx::TargetSphere::of(change.target);
      }
      PlayingParticleHostStorage& room = this->room();
      const world_fx::TargetSphere before = room.target_spheres[index];
      room.target_spheres[index] = sphere;
      room.target_grid.replaced(room.target_spheres, index, before);
    }
  }
  // Every sweep filters the targets by their spheres: they are worked out
  // once and sorted into cells, so that a sweep looks only at those nearby.
  // Kept ones are brought up to date and swept through as they are: the
  // pass's own changes go to the keeper too.
  void keep_target_spheres() {
    if (snapshot_.snapshot_targets) {
      const std::vector<SnapshotTarget>& kept = *snapshot_.snapshot_targets;
#ifndef NDEBUG
      // Checked builds hold every sphere to the whole snapshot's.
      for (const SnapshotTarget& t : kept) {
        if (t.sphere != world_fx::TargetSphere::of(t.whole)) {
          qel_core::fatal_stop("a snapshot target's sphere disagrees with the whole snapshot's");
        }
      }
#endif
      if (kept_spheres_ != nullptr) {
        kept_spheres_->take_spheres(kept.size(), [&](std::size_t i) { return kept[i].sphere; });
        return;
      }
      PlayingParticleHostStorage& room = this->room();
      room.target_spheres.clear();
      for (const SnapshotTarget& t : kept) room.target_spheres.push_back(t.sphere);
      room.target_grid.build(room.target_spheres);
      return;
    }
    const std::span<const ParticleCollisionTarget> targets = snapshot_.collision_targets
                                                                 ? std::span(*snapshot_.collision_targets)
                                                                 : std::span<const ParticleCollisionTarget>{};
    if (kept_spheres_ != nullptr) {
      kept_spheres_->take(targets);
      return;
    }
    PlayingParticleHostStorage& room = this->room();
    room.target_spheres.clear();
    for (const ParticleCollisionTarget& t : targets) room.target_spheres.push_back(world_fx::TargetSphere::of(t));
    room.target_grid.build(room.target_spheres);
  }
  PlayingParticleHostStorage& room() { return storage_ != nullptr ? *storage_ : own_; }
  const PlayingParticleHostStorage& room() const { return storage_ != nullptr ? *storage_ : own_; }

  resource_cache::ResourceCache& cache_;
  static_damage::StaticDamageScheduler& scheduler_;
  Entities entity_handler_;
  Terrain terrain_handler_;
  PlayingParticleRefresh snapshot_;
  world_fx::ParticleTerrainWritePublisher& publisher_;
  const world_fx::ParticleWindDrag& wind_;
  // Looked up once: the handlers change terrain cells, but layers are loaded
  // and dropped only between frames, never while a pass runs.
  world_fx::TerrainCollisionContext terrain_;
  resource_cache::CacheCollisionModelPool models_;
  world_fx::KeptTargetSpheres* kept_spheres_;
  PlayingParticleHostStorage* storage_;  // none: the host's own
  PlayingParticleHostStorage own_;
  bool anchor_index_current_ = false;
  // Bound to the snapshot's targets whenever a context is given out.
  mutable SnapshotTargetDetails details_;
};

}  // namespace qel_game::playing_particle_host
