/*
 * Runs one frame of the opening scene's particles and gathers what they struck into a report. The
 * update ties the scene's references, a snapshot book, the death publishers and the damage paths
 * into one host, and the particle pass then drives that host. Each hit on an actor comes back
 * through the entity handler, which delivers it and answers with a view of the store for the slots
 * still to come. Working room moves between the kept storage and the frame, so the order of
 * recycling, clearing and copying at the start matters, and the last snapshot goes back at the
 * end.
 */
#include "qel_game/families/common/intro2_effects.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <set>

#include "qel_game/families/common/attached_particle_damage.hpp"
#include "qel_game/families/common/native_attached_damage_paths.hpp"
#include "qel_game/families/common/playing_death_publishers.hpp"
#include "qel_game/families/common/playing_radial_services.hpp"
#include "qel_game/hits/playing_hits/particle_world.hpp"
#include "qel_game/scheduler/family_table.hpp"
#include "qel_game/scheduler/opening_deaths.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"
#include "qel_game/world_fx/particle_infection_writes.hpp"
#include "qel_game/world_fx/target_grid.hpp"

namespace qel_game::intro2_effects {

namespace {

namespace host = playing_particle_host;
namespace sched = specialized_actor_task_production;
using intro2_hit_delivery::Intro2EntityImpactDelivery;

// The scene's entity handler: its hits go to the opening's delivery; the
// other requests (blobs and their owners, flares, blasts) are answered as in
// a level, over the scene's store.
class Intro2EntityHandler {
 public:
  using Steps = std::vector<intro2_hit_delivery::Intro2EntityImpactStep>;
  // Keeps addresses only, so all five arguments must outlive the handler. In the update they are
  // locals declared above the host, or parts of the storage.
  Intro2EntityHandler(playing_hits::PlayingHitWorld& world, const intro2_hit_delivery::Intro2HitContext& hits,
                      intro2_hit_delivery::Intro2HitFamilies& families, std::vector<Intro2EntityImpactDelivery>& out,
                      std::vector<Steps>& spare_steps)
      : world_(&world), hits_(&hits), families_(&families), out_(&out), spare_steps_(&spare_steps) {}

  host::ParticleEntityAnswer operator()(resource_cache::ResourceCache& cache,
                                        static_damage::StaticDamageScheduler& scheduler, world_fx::WorldFx& fx,
                                        const host::ParticleEntityRequest& request) {
    const auto* impact = std::get_if<world_fx::ParticleEntityImpact>(&request);
    if (impact == nullptr) return playing_hits::PlayingEntityHandler(*world_)(cache, scheduler, fx, request);
    // A vector from an earlier delivery is taken for its capacity, the latest one first; with none
    // left the hit starts from an empty one. It may still hold old steps, which
    // deliver_intro2_impact clears.
    Steps steps;
    if (!spare_steps_->empty()) {
      steps = std::move(spare_steps_->back());
      spare_steps_->pop_back();
    }
    out_->push_back(intro2_hit_delivery::deliver_intro2_impact(*hits_, *impact, *families_, std::move(steps)));
    // A damaging hit may have changed or killed any actor: the later slots
    // of the frame see the store as it is now.
    if (impact->damage_tag != world_fx::ParticleEntityImpact::NO_DAMAGE) {
      return host::ImpactAnswer{world_->book.full(world_->store, cache)};
    }
    // A NO_DAMAGE impact ends as a lone Suppressed step before any family is asked, so no actor
    // has changed and no full snapshot is needed.
    return host::ImpactAnswer{world_->book.after_change(world_->store, cache, {}, false)};
  }
  void recycle(host::PlayingParticleRefresh&& old) { world_->book.recycle(std::move(old)); }

 private:
  playing_hits::PlayingHitWorld* world_;
  const intro2_hit_delivery::Intro2HitContext* hits_;
  intro2_hit_delivery::Intro2HitFamilies* families_;
  std::vector<Intro2EntityImpactDelivery>* out_;
  std::vector<Steps>* spare_steps_;
};

}  // namespace

// Works in storage of its own for a single call. The report is copied out, since a reference into
// that storage would dangle on return.
Intro2EffectsReport update_intro2_effects(const Intro2EffectsWorld& w, std::uint32_t frame_micros, std::uint32_t tick) {
  Intro2EffectsStorage storage;
  update_intro2_effects(w, frame_micros, tick, storage);
  return storage.report();
}

// The returned reference points into `storage`: it holds until the next update with the same
// storage, and no longer than the storage lives.
const Intro2EffectsReport& update_intro2_effects(const Intro2EffectsWorld& w, std::uint32_t frame_micros,
                                                 std::uint32_t tick, Intro2EffectsStorage& storage) {
  Intro2EffectsReport& report = storage.report_;
  // The last frame's steps lend their room to this frame's.
  for (Intro2EntityImpactDelivery& delivery : report.impacts) storage.spare_steps_.push_back(std::move(delivery.steps));
  // Must come after the loop above, as clearing first would destroy the step vectors before their
  // room was saved. Three deliveries last frame leave three spare vectors for this frame's first
  // three hits.
  report.impacts.clear();
  report.unresolved_collision_ids.clear();
  // Copied before the frame can add to the level's set. If the set holds 5 and this frame adds 40,
  // the copy stays at 5 and the difference taken at the end is 40.
  storage.told_before_.assign(w.reported_collisions.begin(), w.reported_collisions.end());
  // Without the caller's, the frame keeps its own for the hosts after damaging hits.
  world_fx::KeptTargetSpheres frame_spheres;
  playing_hits::ParticleSnapshotBook book(w.reported_collisions, &storage.snapshots_);
  // One set of publishers serves the radial services, the attached blobs and the direct hits. It
  // is declared ahead of them, so it outlives them.
  playing_death_publishers::PlayingDeathPublishers deaths({.cache = w.resources,
                                                           .static_damage = w.static_damage,
                                                           .scheduler = w.scheduler,
                                                           .families = sched::shipped_family_table(),
                                                           .time = tick});
  // Without the caller's, attached blobs hurt the scene's actors through their
  // native checked damage, under the scheduler's custody, as in a level.
  playing_radial_services::ShippedPlayingRadialServices radial_services(w.scheduler, w.entities, w.effects, {}, &deaths,
                                                                        w.player_feedback);
  // Built even when the caller brings paths of its own; the rules below then point at the caller's
  // and these go unused for the frame.
  attached_particle_damage::NativeAttachedDamagePaths native_paths(w.scheduler, radial_services, w.effects, tick,
                                                                   sched::shipped_family_table(), w.player_feedback);
  // The false `playing_world` travels with each native damage request, so a damage path can tell
  // the scene from a level in play.
  attached_particle_damage::AttachedParticleHitRules attached(
      {.playing_world = false,
       .store = w.entities,
       .fx = w.effects,
       .paths = w.attached_paths != nullptr ? *w.attached_paths : native_paths,
       .publishers = deaths,
       .player_feedback = w.player_feedback,
       .feedback_value = tick});
  playing_hits::HeldNotes held;
  // No network peer plays in the opening scene.
  playing_hits::NoPeerHitRoutes peers;
  playing_hits::PlayingHitWorld world{.store = w.entities,
                                      .book = book,
                                      .held = held,
                                      .families = attached,
                                      .peers = peers,
                                      .world_radial = w.world_radial,
                                      .tick = tick,
                                      .verbose = w.verbose};
  const intro2_hit_delivery::Intro2HitContext hits{.store = w.entities,
                                                   .cache = w.resources,
                                                   .fx = w.effects,
                                                   .static_damage = w.static_damage,
                                                   .scheduler = w.scheduler,
                                                   .player_feedback = w.player_feedback,
                                                   .tick = tick,
                                                   .publishers = deaths};
  infection_listeners::ParticleInfectionWrites publisher;
  const world_fx::CommonParticleWind wind;
  // The host starts from a full snapshot of the store. Its handlers hold addresses of the world,
  // the hit context and the report's impacts, so those have to be declared above it.
  playing_particle_host::PlayingParticleHost<Intro2EntityHandler, playing_hits::PlayingTerrainHandler> scene_host(
      w.resources, w.static_damage,
      Intro2EntityHandler(world, hits, w.families, report.impacts, storage.spare_steps_),
      playing_hits::PlayingTerrainHandler(world), book.full(w.entities, w.resources), publisher, wind,
      w.kept_spheres != nullptr ? w.kept_spheres : &frame_spheres, &storage.host_);
  // Hits are delivered inside this call and append to report.impacts through the handler's
  // pointer, while the pass itself fills report.traversal.
  world_fx::update_with_traversal_host_into(w.effects, frame_micros, tick, scene_host, report.traversal,
                                            storage.published_);
  // The host still holds the last snapshot here. Handing it back lets the book reuse its room
  // through the stored snapshots.
  book.recycle(scene_host.release_snapshot());
  // The difference needs both ranges sorted: the set is by nature, and the copy was taken from it
  // in order. The ids reported are therefore ascending too.
  std::ranges::set_difference(w.reported_collisions, storage.told_before_,
                              std::back_inserter(report.unresolved_collision_ids));
  return report;
}

std::expected<void, std::string> register_native_common_dying(const entity::EntityManager& store,
                                                              sched::SpecializedActorTaskScheduler& scheduler,
                                                              std::uint32_t entity_id,
                                                              sched::OpeningDeathServices& deaths) {
  auto owner = deaths.adopt_intro2_common_dying(store, entity_id);
  if (!owner) return std::unexpected(owner.error().text);
  // Reached only with an adopted owner, which is moved into the scheduler, so no second holder of
  // it remains here.
  scheduler.register_intro2_common_dying(std::move(*owner));
  return {};
}

std::vector<std::string> report_lines(const Intro2EffectsReport& report, bool verbose, std::string_view impact_prefix) {
  std::vector<std::string> lines;
  if (verbose) {
    for (const Intro2EntityImpactDelivery& delivery : report.impacts) {
      lines.push_back(std::string(impact_prefix) + intro2_hit_delivery::debug_text(delivery));
    }
  }
  for (const world_fx::ParticleWorldRadial& held : report.traversal.world_radials_held) {
    // The origin is one raw number in hexadecimal with its prefix, so 256 would print as 0x100.
    lines.push_back(fmt::format("Intro2 shell radial not run: origin {:#x}", held.origin_raw));
  }
  return lines;
}

}  // namespace qel_game::intro2_effects
