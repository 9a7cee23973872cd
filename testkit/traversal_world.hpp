#pragma once

// The particle traversal over a small level, with a scripted host: the
// gameplay host whose entity and terrain handlers note every request and
// answer with the matching kind (or what a test scripts instead), an
// infection pass that accepts or refuses the terrain writes, and smoke that
// keeps its velocity. Header only: the test kit itself does not link the
// game component.

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "qel_game/world_fx/particle_descriptors.hpp"
#include "qel_game/hits/playing_particle_host.hpp"
#include "qel_game/world_fx/traversal.hpp"
#include "testkit/cache_models.hpp"
#include "testkit/collision_program_writer.hpp"
#include "testkit/terrain_effects_world.hpp"

namespace testkit {

// The infection pass as a double: takes the writes (noting each offer) or,
// with `accept` false, refuses them so they are offered again.
class RecordingTerrainWritePublisher final : public qel_game::world_fx::ParticleTerrainWritePublisher {
 public:
  bool accept = true;
  std::vector<std::vector<qel_game::world_fx::PendingCellChange>> offers;

  bool publish_particle_terrain_writes(qel_game::resource_cache::ResourceCache&, qel_game::world_fx::WorldFx&,
                                       std::span<const qel_game::world_fx::PendingCellChange> writes) override {
    offers.emplace_back(writes.begin(), writes.end());
    return accept;
  }
};

// Every slot of the pool with every field of its particle, one line each,
// then the lists; floats in their shortest exact form.
inline std::string pool_dump(const qel_game::world_fx::ParticlePool& pool) {
  std::string out = fmt::format("live {} deferred {}\n", pool.live_count, fmt::join(pool.deferred_frees, " "));
  for (std::size_t s = 0; s < qel_game::world_fx::POOL_SIZE; ++s) {
    const auto& p = pool.particles[s];
    if (!p) continue;
    out += fmt::format(
        "slot {} class {} owner {}/{}/{}/{} flags {}/{} pos ({}, {}, {}) prev ({}, {}, {}) vel ({}, {}, {}) age {} "
        "bytes {}/{} sprite {} spawn {:#x}/{:#x} life {} radius {} frame {}/{}/{}/{}/{} ready {} remote {} "
        "state {}/{} water {}/{}\n",
        s, p->particle_class, p->owner.tag, p->owner.id, p->owner.attachment_tag, p->owner.attachment_owner_id,
        p->flags_word, p->cached_ground, p->position[0], p->position[1], p->position[2], p->previous_position[0],
        p->previous_position[1], p->previous_position[2], p->velocity[0], p->velocity[1], p->velocity[2], p->age,
        p->spawn_bytes[0], p->spawn_bytes[1], p->sprite, p->spawn_word, p->spawn_half, p->life, p->radius_raw,
        p->frame_size, p->frame_scale, p->class_word, p->frame_rate, p->class_byte, p->water_ready, p->remote,
        p->state_a, p->state_b, p->previous_water_state, p->water_state);
  }
  for (std::size_t list = 0; list < qel_game::world_fx::LIST_COUNT; ++list) {
    std::vector<std::size_t> slots;
    for (auto at = pool.list_ends[list].head; at; at = pool.slot_links[*at].next) slots.push_back(*at);
    out += fmt::format("list {}: {}\n", list, fmt::join(slots, " "));
  }
  return out;
}

// Smoke keeps its velocity, so that the traversal's own rules show alone.
class HeldParticleWind final : public qel_game::world_fx::ParticleWindDrag {
 public:
  std::array<std::int16_t, 3> apply_particle_wind_drag_raw(std::array<std::int16_t, 3> velocity,
                                                           const qel_game::world_fx::RawPosition&,
                                                           const qel_game::entity::WorldFxEnvironment&,
                                                           const qel_formats::terrain::TerrainGrid&,
                                                           std::uint32_t) const override {
    return velocity;
  }
};

struct TraversalWorld : TerrainEffectsWorld {
  using EntityRequest = qel_game::playing_particle_host::ParticleEntityRequest;
  using EntityAnswer = qel_game::playing_particle_host::ParticleEntityAnswer;
  using TerrainRequest = qel_game::playing_particle_host::ParticleTerrainRequest;

  // The snapshot each pass's host starts from, and the one every refreshing answer carries.
  qel_game::playing_particle_host::PlayingParticleRefresh snapshot;
  // A scripted answer for a request; none gives the matching answer.
  std::function<std::optional<EntityAnswer>(const EntityRequest&)> entity_script;
  std::function<qel_game::world_fx::StaticTileAnswer(const TerrainRequest&)> terrain_script =
      [](const TerrainRequest&) { return qel_game::world_fx::StaticTileAnswer{}; };
  // The follow state of each blob owner; an owner not listed is gone.
  std::map<std::uint32_t, qel_game::world_fx::AttachedFollowState> follow_states;
  std::vector<EntityRequest> entity_requests;
  std::vector<TerrainRequest> terrain_requests;
  RecordingTerrainWritePublisher publisher;
  HeldParticleWind wind;
  qel_game::resource_cache::CacheCollisionModelPool models{cache};
  qel_game::world_fx::ParticleTraversalReport report;  // what `step` appends to

  // As a run's fresh world effects: no environment frame has written the
  // environment block yet (its first byte 2).
  explicit TraversalWorld(std::int8_t ground = 10, std::int16_t sea_raw = 0) : TerrainEffectsWorld(ground, sea_raw) {
    fx.environment.snapshot.present = 2;
  }

  // What the refreshing answers carry: the snapshot's velocities and anchors;
  // the targets stay as they are.
  qel_game::playing_particle_host::PlayingParticleRefresh refresh() const {
    return {snapshot.velocity_table, std::nullopt, snapshot.attachment_anchors};
  }

  EntityAnswer matching_answer(const EntityRequest& request) const {
    namespace host = qel_game::playing_particle_host;
    return std::visit(
        [&](const auto& r) -> EntityAnswer {
          using R = std::decay_t<decltype(r)>;
          if constexpr (std::is_same_v<R, qel_game::world_fx::ParticleEntityImpact>) {
            return host::ImpactAnswer{refresh()};
          } else if constexpr (std::is_same_v<R, host::AttachedFollowRequest>) {
            const auto state = follow_states.find(r.owner_id);
            return host::FollowAnswer{state != follow_states.end() ? state->second
                                                                   : qel_game::world_fx::AttachedFollowState{}};
          } else if constexpr (std::is_same_v<R, qel_game::world_fx::AttachedParticleDamageRequest>) {
            return host::AttachedDamageAnswer{refresh(), {}};
          } else if constexpr (std::is_same_v<R, qel_game::world_fx::CachedAttachedOwnerRequest>) {
            return host::CachedOwnerAnswer{qel_game::world_fx::CachedAttachedOwner{r.owner_tag, r.owner_id}};
          } else if constexpr (std::is_same_v<R, qel_game::world_fx::FlareDamageRequest>) {
            return host::FlareAnswer{refresh(), qel_game::world_fx::NO_BLOCK};
          } else {
            return host::RadialAnswer{refresh()};
          }
        },
        request);
  }

  // The gameplay host for one pass, over this world's snapshot and handlers.
  auto host() {
    auto entities = [this](qel_game::resource_cache::ResourceCache&, qel_game::static_damage::StaticDamageScheduler&,
                           qel_game::world_fx::WorldFx&, const EntityRequest& request) -> EntityAnswer {
      entity_requests.push_back(request);
      if (entity_script) {
        if (auto scripted = entity_script(request)) return *std::move(scripted);
      }
      return matching_answer(request);
    };
    auto terrain = [this](qel_game::static_damage::StaticDamageScheduler&, qel_game::world_fx::WorldFx&,
                          const TerrainRequest& request) {
      terrain_requests.push_back(request);
      return terrain_script(request);
    };
    return qel_game::playing_particle_host::PlayingParticleHost(cache, scheduler, entities, terrain, snapshot,
                                                                publisher, wind);
  }
  qel_game::world_fx::ParticleTraversalReport pass(std::uint32_t dt_us, std::uint32_t now) {
    auto pass_host = host();
    return fx.update_with_traversal_host(dt_us, now, pass_host);
  }

  // The context the gameplay host gives for the snapshot: the level's
  // terrain, the velocities and targets, no emitter.
  qel_game::world_fx::ParticleTraversalContext context() const {
    qel_game::world_fx::ParticleTraversalContext c{
        .terrain = qel_game::world_fx::TerrainCollisionContext::from_current_level_cache(cache),
        .velocity_table = snapshot.velocity_table,
        .collision_models = &models,
        .wind_drag = &wind};
    if (snapshot.collision_targets) c.collision_targets = std::span(*snapshot.collision_targets);
    return c;
  }
  // One slot step outside a pass.
  qel_game::world_fx::ParticleUpdateOutcome step(qel_game::world_fx::SlotIndex slot, std::uint32_t dt_us = 20000,
                                                 std::uint32_t now = 0, std::uint32_t delta = 1) {
    return fx.advance_particle_slot(slot, dt_us, now, delta, context(), report);
  }
  // Gives the loaded model `number` a collision program of one sphere of
  // `radius` around its origin.
  void sphere_model(std::uint64_t number, std::uint16_t radius) {
    change_cache_model(cache, number, [&](qel_formats::models::ModelEntry& entry) {
      entry.collision_program = CollisionProgramWriter().sphere(radius, slot_id(0)).end().bytes();
      entry.slots = {slots::point(0, 0, 0)};
      entry.collision_radius = radius;
    });
  }

  // A particle of `particle_class` at `position` moving at `velocity_raw`,
  // owned by entity `owner` when it is not 0, with the class's life and radius.
  qel_game::world_fx::SlotIndex add(std::uint8_t particle_class, const qel_game::world_fx::WorldPoint& position,
                                    const std::array<std::int32_t, 3>& velocity_raw = {}, std::uint32_t owner = 0) {
    const auto* row = qel_game::particle_descriptors::find_class(particle_class);
    const qel_game::world_fx::SpawnRecord spawn{.owner_tag = owner != 0 ? 1u : 0u,
                                                .owner_payload = owner,
                                                .velocity = qel_game::world_fx::world_velocity(velocity_raw),
                                                .life = row->life,
                                                .radius = static_cast<std::uint16_t>(row->radius),
                                                .particle_class = particle_class};
    return *fx.materialize_particle_spawn_with_birth_context(position, spawn, qel_game::world_fx::BirthContext::none());
  }
  qel_game::world_fx::WorldParticle& particle(qel_game::world_fx::SlotIndex slot) { return *fx.pool.particles[slot]; }

  // A target for entity `id` at `position` of hit radius `radius` whose
  // model is not loaded, so its bounding sphere alone decides.
  static qel_game::world_fx::ParticleCollisionTarget sphere_target(std::uint32_t id,
                                                                   const qel_game::world_fx::WorldPoint& position,
                                                                   std::uint16_t radius = 200) {
    return {.collision_model = TerrainEffectsWorld::MODEL_COUNT,
            .entity_id = id,
            .position = position,
            .hit_radius_raw = radius};
  }
};

}  // namespace testkit
