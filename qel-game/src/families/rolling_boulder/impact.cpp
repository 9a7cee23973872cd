#include "qel_game/families/rolling_boulder/impact.hpp"

#include <fmt/format.h>

#include "qel_core/verbose.hpp"
#include "qel_game/families/common/class49_death.hpp"
#include "qel_game/families/common/death_continuations.hpp"
#include "qel_game/families/common/shared_actor_impact/ground_hit.hpp"
#include "qel_game/families/rolling_boulder/death.hpp"
#include "qel_game/families/rolling_boulder/native.hpp"
#include "qel_game/hits/playing_hits/particle_packets.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::rolling_boulder::impact {

namespace {

namespace sai = shared_actor_impact;
namespace ngi = native_ground_actor::impact;
namespace lacd = live_actor_checked_damage;
namespace dc = death_continuations;
using entity::Entity;
using Outcome = RollingBoulderImpactOutcome;

Outcome rbi_refused(std::string_view reason) { return Outcome::blocked({std::string(reason)}, false); }
Outcome rbi_changed(std::string_view reason) { return Outcome::blocked({std::string(reason)}, true); }

// The steps after the hit's first change: every refusal from here is a
// changed one.
Outcome rbi_after_checks(const sai::PlayingActorHitContext& c, const world_fx::ParticleEntityImpact& hit,
                         const sai::Provenance& provenance, bool finished) {
  const std::uint32_t id = hit.target;
  // 8. The model switch, or the hit's tick and the wake of a resting boulder.
  const sai::ModelSwitchStyle style = sai::model_switch_style(hit.source_class);
  if (!ngi::switch_model_or_stamp(c.fx, c.store, id, c.stamp, style,
                                  [&] { return ngi::switch_actor_model(c.store, id, style); })) {
    return rbi_refused("model-switch prefix");
  }
  if (style == sai::ModelSwitchStyle::None && !finished) {
    const BoulderResult<bool> woken = wake_resting_boulder(sai::struck_actor(c.store, id));
    if (!woken) return rbi_changed("current style");
    if (*woken) {
      BoulderResult<RollingBoulderOwner> owner = adopt(c.store, id);
      if (!owner) return rbi_changed("woken custody");
      c.scheduler.register_rolling_boulder(std::move(*owner));
    }
  }
  // 9. A hit without damage ends here.
  const auto* delivered = std::get_if<sai::DeliveredDamage>(&provenance);
  if (delivered == nullptr) return Outcome::applied({});
  // 10. The knock-back.
  Entity& e = sai::struck_actor(c.store, id);
  if (auto stop = sai::knock_back_reacting_actor(e, sai::impact_strength(delivered->packet, false), hit.velocity_raw,
                                                 c.fx)) {
    return rbi_changed(*stop);
  }
  // 11. Checked damage, whose lethal hit runs the boulder's death.
  lacd::LiveActorDamageRequest request = sai::hit_damage_request(c.player_feedback, c.stamp, *delivered, id);
  auto damaged = lacd::apply_live_actor_checked_damage(c.store, c.fx, request,
                                                       death::boulder_death_continuation(&c.publishers, e));
  if (!damaged) return rbi_changed(dc::checked_damage_stop_text(damaged.error()));
  // 12. The accepted hit, heard and shown.
  if (damaged->filtered_damage_raw != 0 && style == sai::ModelSwitchStyle::None) {
    if (auto stop = ngi::present_accepted_hit(c.cache, c.fx, sai::struck_actor(c.store, id))) return rbi_changed(*stop);
  }
  return Outcome::applied(
      {damaged->filtered_damage_raw, damaged->damage_after_buffer_raw, damaged->death_publication.has_value()});
}

}  // namespace

Outcome apply_rolling_boulder_particle_hit(const sai::PlayingActorHitContext& c, const world_fx::ParticleEntityImpact& hit) {
  const std::uint32_t id = hit.target;
  // 1. A boulder only.
  const Entity* found = c.store.find_entity(id);
  if (found == nullptr || !found->rolling_boulder) return {};
  // 2. and 3. The particles a boulder does not take, and the provenance.
  if (playing_hits::special_hit_class(hit.source_class)) return rbi_refused(UNSUPPORTED_BOULDER_TARGET);
  const sai::Provenance provenance = sai::damage_provenance(hit);
  if (std::holds_alternative<sai::ProvenanceFailed>(provenance)) return rbi_refused("particle provenance");
  // 4. and 5. Its allocation and its type.
  if (!rolling_boulder_manager_allocation_authenticates(c.store, id)) return rbi_refused("native allocation");
  const std::uint8_t flagged = found->rolling_boulder->flagged != 0 ? 1 : 0;
  const std::uint32_t type = boulder_type(flagged);
  if (c.store.type_metadata.size() <= type ||
      !authenticate_metadata(flagged, std::as_const(c.store.type_metadata)[type])) {
    return rbi_refused("metadata");
  }
  // 6. A finished boulder, or one still published with no death begun.
  const bool finished = class49_death::finished_terminal_hit_authenticates(c.store, id) ||
                        death::finished_split_authenticates(c.store, id);
  if (!finished && (found->rolling_boulder->state != RollingBoulderNative::State::Published ||
                    found->rolling_boulder->death.context_copy)) {
    return rbi_refused("pending terminal prefix");
  }
  // 7. Its owner at a completed boundary.
  if (!finished && !specialized_actor_task_production::prepare_intro2_radial_actor_mutation(c.scheduler.owners, c.store, id)) {
    return rbi_refused("completed actor custody");
  }

  Outcome outcome = rbi_after_checks(c, hit, provenance, finished);
  // A refusal after the first change parks the owner behind its contact prefix.
  if (const auto* blocked = outcome.block(); blocked != nullptr && blocked->committed_prefix) {
    c.scheduler.park_native_contact_prefix(c.store, id);
    if (qel_core::verbose()) fmt::print(stderr, "Rolling boulder {} parked: {}\n", id, blocked->reason.text);
  }
  return outcome;
}

}  // namespace qel_game::rolling_boulder::impact
