#pragma once

// The main loop's two handlers of the particle host in a gameplay level, over
// the running world: the entity handler (hits on entities, attached blobs and
// their owners, flares, shell blasts and infecting bombs) and the terrain
// handler (static objects and fireballs on the ground). Every answer that may
// have changed entities carries their entries anew.
//
// The hit rules of the actor families and the damage rules they share come
// with their subsystems, and network play with its own: they are reached
// through `FamilyHitRules` and `PeerHitRoutes`.

#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/hits/playing_hits/held_notes.hpp"
#include "qel_game/hits/playing_hits/impact_routing.hpp"
#include "qel_game/hits/playing_hits/particle_snapshot.hpp"
#include "qel_game/hits/playing_hits/static_impact.hpp"
#include "qel_game/hits/playing_particle_host.hpp"
#include "qel_game/world_fx/static_damage.hpp"
#include "qel_game/world_fx/terrain_ripple.hpp"

namespace qel_game::playing_hits {

// The actor families' hit rules and the checked damage they share.
class FamilyHitRules {
 public:
  virtual ~FamilyHitRules() = default;
  // One step of the local routing (its handler's answer).
  virtual HitAnswer offer(HitStep step, const world_fx::ParticleEntityImpact& impact,
                          const std::optional<world_fx::DamageDeliveryRecord>& record) = 0;
  // `numerator` / `denominator` of `packet` to `target`: the refusal, if any.
  virtual std::optional<world_fx::AttachedParticleDamageBlock> apply_scaled_checked_damage(
      std::uint32_t target, const damage::DamagePacket& packet, std::int32_t source_entity_type, std::uint32_t emitter,
      std::uint16_t numerator, std::uint16_t denominator) = 0;
};

// Rules that answer some steps themselves and hand every other step, and the
// scaled checked damage, to the rules they wrap.
class WrappingFamilyHitRules : public FamilyHitRules {
 public:
  explicit WrappingFamilyHitRules(FamilyHitRules& inner) : inner_(inner) {}
  HitAnswer offer(HitStep step, const world_fx::ParticleEntityImpact& impact,
                  const std::optional<world_fx::DamageDeliveryRecord>& record) override {
    return inner_.offer(step, impact, record);
  }
  std::optional<world_fx::AttachedParticleDamageBlock> apply_scaled_checked_damage(
      std::uint32_t target, const damage::DamagePacket& packet, std::int32_t source_entity_type, std::uint32_t emitter,
      std::uint16_t numerator, std::uint16_t denominator) override {
    return inner_.apply_scaled_checked_damage(target, packet, source_entity_type, emitter, numerator, denominator);
  }

 protected:
  FamilyHitRules& inner_;
};

// Hits on bodies owned by network peers.
class PeerHitRoutes {
 public:
  virtual ~PeerHitRoutes() = default;
  virtual PeerRouteEnd peer_craft_route(const world_fx::ParticleEntityImpact& impact) = 0;
  virtual PeerRouteEnd peer_copy_route(const world_fx::ParticleEntityImpact& impact) = 0;
};

// The routes of a world no network peer plays in (the opening scene): no
// body is a peer's craft or a peer's copy, so neither route takes a hit.
class NoPeerHitRoutes final : public PeerHitRoutes {
 public:
  PeerRouteEnd peer_craft_route(const world_fx::ParticleEntityImpact&) override { return PeerNotTaken{}; }
  PeerRouteEnd peer_copy_route(const world_fx::ParticleEntityImpact&) override { return PeerNotTaken{}; }
};

// What the handlers reach of the world; it outlives the pass.
struct PlayingHitWorld {
  entity::EntityManager& store;
  ParticleSnapshotBook& book;
  HeldNotes& held;
  FamilyHitRules& families;
  PeerHitRoutes& peers;
  terrain_ripple::PlayingWorldRadial& world_radial;
  std::uint32_t tick = 0;
  bool verbose = false;
  // The targets' spheres from the pass before, kept by the main loop; none:
  // every host works them out anew.
  world_fx::KeptTargetSpheres* kept_spheres = nullptr;
};

// The entity handler.
class PlayingEntityHandler {
 public:
  explicit PlayingEntityHandler(PlayingHitWorld& world) : w_(&world) {}
  playing_particle_host::ParticleEntityAnswer operator()(resource_cache::ResourceCache& cache,
                                                         static_damage::StaticDamageScheduler& scheduler,
                                                         world_fx::WorldFx& fx,
                                                         const playing_particle_host::ParticleEntityRequest& request);
  // The lists the host let go of, for the next answers.
  void recycle(playing_particle_host::PlayingParticleRefresh&& old) { w_->book.recycle(std::move(old)); }

 private:
  PlayingHitWorld* w_;
};

// The terrain handler.
class PlayingTerrainHandler {
 public:
  explicit PlayingTerrainHandler(PlayingHitWorld& world) : w_(&world) {}
  world_fx::StaticTileAnswer operator()(static_damage::StaticDamageScheduler& scheduler, world_fx::WorldFx& fx,
                                        const playing_particle_host::ParticleTerrainRequest& request);

 private:
  PlayingHitWorld* w_;
};

using PlayingHost = playing_particle_host::PlayingParticleHost<PlayingEntityHandler, PlayingTerrainHandler>;

// The host of one pass over the world, its snapshot read from the store;
// `room`, when given, the room of the hosts before.
PlayingHost make_playing_particle_host(PlayingHitWorld& world, resource_cache::ResourceCache& cache,
                                       static_damage::StaticDamageScheduler& scheduler,
                                       world_fx::ParticleTerrainWritePublisher& publisher,
                                       const world_fx::ParticleWindDrag& wind,
                                       playing_particle_host::PlayingParticleHostStorage* room = nullptr);

// The static request a traversal's static tile impact makes.
ParticleStaticImpact static_request(const world_fx::StaticTileImpact& impact);
// The answer the traversal acts on: the outcome's place among the outcomes
// (an immediate burn carries its cell), a fireball's acceptance, or no attempt.
world_fx::StaticTileAnswer tile_answer(const PlayingParticleStaticAnswer& answer);

}  // namespace qel_game::playing_hits
