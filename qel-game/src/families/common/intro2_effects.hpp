#pragma once

// The opening scene's world effects, once a frame: every particle advanced
// over the scene's store, hits on its actors delivered to their families,
// hits on the objects of the terrain judged by the static damage, and the
// particles asked for during the frame born at its end. The scene's host
// answers the pass from the store itself; the main loop's callbacks of a
// level take no part.

#include <cstdint>
#include <expected>
#include <set>
#include <string>
#include <vector>

#include "qel_game/families/common/intro2_hit_delivery.hpp"
#include "qel_game/hits/playing_hits/particle_snapshot.hpp"
#include "qel_game/hits/playing_particle_host.hpp"
#include "qel_game/world_fx/traversal.hpp"

namespace qel_game::terrain_ripple {
class PlayingWorldRadial;
}
namespace qel_game::specialized_actor_task_production {
class OpeningDeathServices;
}
namespace qel_game::attached_particle_damage {
class AttachedDamagePaths;
}
namespace qel_game::world_fx {
class KeptTargetSpheres;
}

namespace qel_game::intro2_effects {

struct Intro2EffectsReport {
  world_fx::ParticleTraversalReport traversal;
  std::vector<intro2_hit_delivery::Intro2EntityImpactDelivery> impacts;  // one per hit, in hit order
  // Entities found this frame to take part in particle collisions with their
  // hit state unresolved, each once a level (the level's set tells them).
  std::vector<std::uint32_t> unresolved_collision_ids;
};

struct Intro2EffectsWorld {
  resource_cache::ResourceCache& resources;
  entity::EntityManager& entities;
  world_fx::WorldFx& effects;
  static_damage::StaticDamageScheduler& static_damage;
  specialized_actor_task_production::SpecializedActorTaskScheduler& scheduler;
  player_feedback::PlayerFeedbackRecord* player_feedback = nullptr;
  // The blasts of bombs on the world around them, as in a level.
  terrain_ripple::PlayingWorldRadial& world_radial;
  // The entities already reported unresolved in this level.
  std::set<std::uint32_t>& reported_collisions;
  intro2_hit_delivery::Intro2HitFamilies& families = intro2_hit_delivery::shipped_intro2_hit_families();
  // The player's and the native actors' damage from attached blobs; none: the
  // actors' native checked damage under the scheduler's custody (the scene has
  // no craft, whose share is then taken without effect).
  attached_particle_damage::AttachedDamagePaths* attached_paths = nullptr;
  // The targets' spheres from the hosts before, which the caller keeps from
  // frame to frame; none: every host works them out anew. Each damaging hit
  // builds the host again, so they are kept within a frame too.
  world_fx::KeptTargetSpheres* kept_spheres = nullptr;
  bool verbose = false;
};

// One frame: `frame_micros` since the last (capped at 125000), `tick` the
// game clock in 20 ms ticks.
Intro2EffectsReport update_intro2_effects(const Intro2EffectsWorld& world, std::uint32_t frame_micros,
                                          std::uint32_t tick);

// What the update works in and reports into, kept by the main loop from frame
// to frame: a frame that needs no more room than the ones before allocates
// nothing.
class Intro2EffectsStorage {
 public:
  // The last frame's report.
  const Intro2EffectsReport& report() const { return report_; }

 private:
  friend const Intro2EffectsReport& update_intro2_effects(const Intro2EffectsWorld&, std::uint32_t, std::uint32_t,
                                                          Intro2EffectsStorage&);
  Intro2EffectsReport report_;
  playing_hits::ParticleSnapshotStorage snapshots_;
  playing_particle_host::PlayingParticleHostStorage host_;
  std::vector<world_fx::PendingCellChange> published_;
  std::vector<std::vector<intro2_hit_delivery::Intro2EntityImpactStep>> spare_steps_;
  std::vector<std::uint32_t> told_before_;
};

// The same frame into `storage`, whose report it replaces.
const Intro2EffectsReport& update_intro2_effects(const Intro2EffectsWorld& world, std::uint32_t frame_micros,
                                                 std::uint32_t tick, Intro2EffectsStorage& storage);

// Hands the killed actor `entity_id` to the common dying owner; the
// adoption's refusal in its debug form, and nothing registered, otherwise.
std::expected<void, std::string> register_native_common_dying(
    const entity::EntityManager& store, specialized_actor_task_production::SpecializedActorTaskScheduler& scheduler,
    std::uint32_t entity_id, specialized_actor_task_production::OpeningDeathServices& deaths);

// The lines the main loop prints for a report: each delivery after
// `impact_prefix` under `verbose`, and each held shell blast always.
std::vector<std::string> report_lines(const Intro2EffectsReport& report, bool verbose, std::string_view impact_prefix);

}  // namespace qel_game::intro2_effects
