/*
 * Applies one particle hit to a portable radar in two stages. The entry function checks the
 * target, then hands over to a helper that makes the changes in a fixed order: model or tick
 * stamp, style check, knock-back, damage. The outcome's committed flag links the two, since a
 * block after a change makes the entry function park the owner with the scheduler. Whether the
 * radar is already finished is decided once, before any change, and selects both the checks it
 * must pass and the style it must show.
 */
#include "qel_game/families/portable_radar/impact.hpp"

#include <fmt/format.h>

#include "qel_core/verbose.hpp"
#include "qel_game/families/common/class49_death.hpp"
#include "qel_game/families/common/death_continuations.hpp"
#include "qel_game/families/common/shared_actor_impact/ground_hit.hpp"
#include "qel_game/families/portable_radar/actor.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::portable_radar::impact {

namespace {

namespace sai = shared_actor_impact;
namespace ngi = native_ground_actor::impact;
namespace lacd = live_actor_checked_damage;
namespace dc = death_continuations;
using entity::Entity;
using Outcome = PortableRadarImpactOutcome;

// The flag is the difference between these two: false leaves the owner running, true makes the
// caller park it. A new exit must choose by whether the radar has already been changed.
Outcome pri_refused(std::string_view reason) { return Outcome::blocked({std::string(reason)}, false); }
Outcome pri_changed(std::string_view reason) { return Outcome::blocked({std::string(reason)}, true); }

// The steps from the hit's first change on.
Outcome pri_after_checks(const sai::PlayingActorHitContext& c, const world_fx::ParticleEntityImpact& hit,
                         const sai::Provenance& provenance, bool finished) {
  const std::uint32_t id = hit.target;
  // 5. The model switch, or the hit's tick.
  const sai::ModelSwitchStyle switching = sai::model_switch_style(hit.source_class);
  // A failure in this step is reported as uncommitted, so the caller does not park the owner for
  // it.
  if (!ngi::switch_model_or_stamp(c.fx, c.store, id, c.stamp, switching,
                                  [&] { return ngi::switch_actor_model(c.store, id, switching); })) {
    return pri_refused("model-switch prefix");
  }
  // 7. The radar's own style: alive, or dead by its standard death.
  Entity& e = sai::struck_actor(c.store, id);
  const auto* known = e.behavior_context.known_value();
  // Two layers are unwrapped: the context may be unknown, or known to be absent. Both end as null
  // and are refused below.
  const entity_behavior::BehaviorContextRuntime* context = known != nullptr && *known ? &**known : nullptr;
  if (context == nullptr || context->style_table_index_raw_at_0x10 > 1) return pri_changed("current style");
  const entity_behavior::BehaviorStyle* style = context->active_style.audited();
  // A finished radar must show the dead style and any other the live one. A live radar found in
  // the dead style is thus blocked, and since the hit has already been recorded, its owner is
  // parked.
  const std::uint32_t expected = finished ? DEAD_STYLE_IDENTITY : LIVE_STYLE_IDENTITY;
  if (style == nullptr || style->frame_address != expected) return pri_changed("unaudited style hit slot");
  // 8. A hit without damage ends here.
  const auto* delivered = std::get_if<sai::DeliveredDamage>(&provenance);
  // Particles without damage have still switched the model or stamped the tick, but they cause no
  // knock-back and report empty figures.
  if (delivered == nullptr) return Outcome::applied({});
  // 9. The knock-back.
  if (auto stop = sai::knock_back_reacting_actor(e, sai::impact_strength(delivered->packet, false), hit.velocity_raw,
                                                 c.fx)) {
    return pri_changed(*stop);
  }
  // 10. Checked damage, whose lethal hit runs the standard exploding death.
  lacd::LiveActorDamageRequest request = sai::hit_damage_request(c.player_feedback, c.stamp, *delivered, id);
  // The continuation carries the publishers and the radar's id, so a lethal hit runs the death
  // inside this call.
  auto damaged = lacd::apply_live_actor_checked_damage(c.store, c.fx, request,
                                                       dc::StandardExplodingContinuation{{&c.publishers, id}});
  if (!damaged) return pri_changed(dc::checked_damage_stop_text(damaged.error()));
  // The last figure is true only when this hit published a death.
  return Outcome::applied(
      {damaged->filtered_damage_raw, damaged->damage_after_buffer_raw, damaged->death_publication.has_value()});
}

}  // namespace

Outcome apply_playing_portable_radar_particle_hit(const sai::PlayingActorHitContext& c,
                                                  const world_fx::ParticleEntityImpact& hit) {
  const std::uint32_t id = hit.target;
  const Entity* found = c.store.find_entity(id);
  // An entity that is gone or is no radar gives the empty outcome, which is not a refusal, and
  // nothing is parked.
  if (found == nullptr || !found->portable_radar) return {};
  // 1. The provenance.
  const sai::Provenance provenance = sai::damage_provenance(hit);
  if (std::holds_alternative<sai::ProvenanceFailed>(provenance)) return pri_refused("particle provenance");
  // 2. and 3. Its type and its allocation.
  if (c.store.type_metadata.size() <= RADAR_TYPE ||
      !authenticate_metadata(std::as_const(c.store.type_metadata)[RADAR_TYPE])) {
    return pri_refused("metadata");
  }
  if (!manager_allocation_authenticates(c.store, id)) return pri_refused("native allocation");
  // 4. A finished radar, or one whose tick holds nothing and whose owner
  // stands at a completed boundary.
  const bool finished = class49_death::finished_terminal_hit_authenticates(c.store, id);
  if (!finished) {
    // A held prefix or a death receipt means that earlier work on this radar is still pending, and
    // a hit must not be laid over it.
    if (prefix_held(*found) || found->class49_receipt) return pri_refused("pending actor prefix");
    // Comes last among the checks, so the scheduler is asked only about a radar that has passed
    // all the others.
    if (!c.scheduler.prepare_portable_radar_external_mutation(c.store, id)) {
      return pri_refused("completed actor custody");
    }
  }

  Outcome outcome = pri_after_checks(c, hit, provenance, finished);
  // 6. A refusal after the first change parks the owner behind its contact prefix.
  if (const auto* blocked = outcome.block(); blocked != nullptr && blocked->committed_prefix) {
    c.scheduler.park_native_contact_prefix(c.store, id);
    if (qel_core::verbose()) fmt::print(stderr, "Portable radar {} parked: {}\n", id, blocked->reason.text);
  }
  return outcome;
}

}  // namespace qel_game::portable_radar::impact
