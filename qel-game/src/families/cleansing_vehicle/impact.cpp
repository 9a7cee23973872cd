/*
 * Applies one particle hit to a cleansing vehicle. apply_cleansing_vehicle_particle_hit first runs
 * the checks that leave the vehicle as it was, then takes it from the scheduler, and
 * cvi_after_custody does the changing work: model switch or hit tick, knock-back, checked damage,
 * sound and follow-up particle. The split decides how a refusal is treated. Before the custody it
 * is simply returned, while after it the entity may be half changed, so the block is marked as
 * committed and the owner is parked, which makes later hits refuse.
 */
#include "qel_game/families/cleansing_vehicle/impact.hpp"

#include <fmt/format.h>

#include "qel_core/verbose.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_game/families/cleansing_vehicle/native.hpp"
#include "qel_game/families/common/class49_death.hpp"
#include "qel_game/families/common/death_continuations.hpp"
#include "qel_game/families/common/impact_reaction.hpp"
#include "qel_game/families/common/model_switch_prefix.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::cleansing_vehicle::impact {

namespace {

namespace sai = shared_actor_impact;
namespace lacd = live_actor_checked_damage;
namespace sched = specialized_actor_task_production;
namespace dc = death_continuations;
using entity::Entity;
using Outcome = CleansingVehicleImpactOutcome;

constexpr std::uint32_t CVI_REACTS_BIT = impact_reaction::IMPACT_REACTS_BIT;
constexpr std::uint32_t CVI_SUPPRESSED_BIT = impact_reaction::IMPACT_SUPPRESSED_BIT;
constexpr std::uint32_t CVI_ACCEPTED_BITS = 0x80006000;
constexpr std::uint32_t CVI_FOLLOW_UP_KIND_BIT = 0x8;
constexpr std::uint16_t CVI_FOLLOW_UP_VALUE = 0x800;
constexpr std::uint8_t CVI_FOLLOW_UP_CAPABILITY = 5;

// The committed argument must be false up to the taking of the custody and true after it: the
// caller parks the owner on that mark alone.
Outcome cvi_blocked(std::string_view reason, bool committed) {
  return Outcome::blocked({std::string(reason)}, committed);
}

// The scheduler's owner of the vehicle when it is halted but still the
// vehicle's own: a halted vehicle can still be hit, hurt and killed.
bool cvi_halted_but_current(const sched::SpecializedActorTaskScheduler& scheduler, const entity::EntityManager& store,
                            std::uint32_t id) {
  for (const sched::SpecializedActorTaskOwner& owner : scheduler.owners) {
    const auto* record = owner.get_if<sched::SpecializedActorTaskFamily::CleansingVehicle>();
    // The first halted record for this id decides the answer. It is compared with its halted mark
    // cleared, because the mark says the vehicle stopped, not that the entity changed; any other
    // difference from a fresh adoption means the record is out of date.
    if (record == nullptr || record->entity_id != id || !record->halted) continue;
    const VehicleResult<CleansingVehicleOwner> fresh = adopt(store, id);
    CleansingVehicleOwner unhalted = *record;
    unhalted.halted = false;
    return fresh && *fresh == unhalted;
  }
  return false;
}

// Zero stands for a hit that switches no model. The caller also uses it to choose between the
// switch prefix and the hit tick, and to let an accepted hit sound.
std::uint8_t cvi_switch_mode(std::uint8_t particle_class) {
  switch (sai::model_switch_style(particle_class)) {
    case sai::ModelSwitchStyle::Infected: return model_switch_prefix::INFECTING_MODE;
    case sai::ModelSwitchStyle::HitModel: return model_switch_prefix::CURING_MODE;
    case sai::ModelSwitchStyle::None: break;
  }
  return 0;
}

// Tells two failures apart for the caller's text: present is false when there is no behavior
// context at all, and true when there is one whose style is unaudited or not accepted. A terminal
// hit accepts TERMINAL_STYLE alone, any other hit the stationary style and the two cleansing
// styles.
bool cvi_style_audited(const Entity& e, bool terminal, bool& present) {
  const auto* context = e.behavior_context.known_value();
  present = context != nullptr && *context;
  if (!present) return false;
  const entity_behavior::BehaviorStyle* style = (*context)->active_style.audited();
  if (style == nullptr) return false;
  const std::uint32_t routine = style->frame_address;
  if (terminal) return routine == TERMINAL_STYLE;
  return routine == STATIONARY_STYLE || routine == CLEANSING_STYLE || routine == CLEANSING_ALTERNATE_STYLE;
}

// The steps after the custody was taken; every refusal from here parks the owner.
Outcome cvi_after_custody(const sai::PlayingActorHitContext& c, const world_fx::ParticleEntityImpact& hit,
                          const sai::Provenance& provenance, bool terminal) {
  const std::uint32_t id = hit.target;
  // 7. The model-switch prefix, or the hit's tick.
  const std::uint8_t mode = cvi_switch_mode(hit.source_class);
  if (mode != 0) {
    const std::optional<model_switch_prefix::ModelSwitchCue> cue =
        model_switch_prefix::apply_model_switch_particle_hit_prefix(c.store, id, mode);
    if (!cue) return cvi_blocked("model-switch prefix", true);
    // A cue with another tag stays silent here, but the model switch it came with has been applied
    // all the same.
    if (cue->tag == 1) c.fx.queue_fixed_positional_sound_raw(cue->sound_id, cue->position_raw);
  } else {
    sai::struck_actor(c.store, id).checked_hit.last_hit_tick = c.stamp;
  }

  // 8. The style the vehicle runs.
  Entity& e = sai::struck_actor(c.store, id);
  bool present = false;
  // By now the prefix or the hit tick is already written, so a style refused here leaves a changed
  // entity and has to be a committed block.
  if (!cvi_style_audited(e, terminal, present)) {
    return cvi_blocked(present ? "unaudited primary/infected/cured style" : "current style", true);
  }

  // 9. A hit without damage ends here.
  const auto* delivered = std::get_if<sai::DeliveredDamage>(&provenance);
  // Counts as applied with empty figures: the model switch or the hit tick stays, while
  // knock-back, damage and sound are left out.
  if (delivered == nullptr) return Outcome::applied({});

  // 10. The knock-back.
  if (!sai::state_bits_known(e, CVI_REACTS_BIT)) return cvi_blocked("state bits", true);
  std::uint32_t flags = 0;
  // The suppressed bit matters only for a vehicle that reacts, so it may be unknown when the
  // reacts bit is clear; flags then stay 0. With both bits set, both are passed on to the
  // knock-back.
  if (sai::state_bit_set(e, CVI_REACTS_BIT)) {
    if (!sai::state_bits_known(e, CVI_SUPPRESSED_BIT)) return cvi_blocked("state bits", true);
    flags = e.state_flags.value & (CVI_REACTS_BIT | CVI_SUPPRESSED_BIT);
  }
  const sai::KnockBack knocked =
      sai::knock_back_actor(e, flags, sai::impact_strength(delivered->packet, false), hit.velocity_raw, c.fx);
  if (knocked.zero_mass) return cvi_blocked(impact_reaction::ZERO_IMPACT_MASS_TEXT, true);

  // 11. The checked damage, whose lethal hit starts the vehicle's exploding death.
  lacd::LiveActorDamageRequest request = sai::hit_damage_request(c.player_feedback, c.stamp, *delivered, id);
  // Both branches apply the same request and differ in the continuation that carries a lethal hit
  // on: the vehicle's own one when there is player feedback, the standard exploding one when there
  // is none.
  auto damaged = c.player_feedback != nullptr
                     ? lacd::apply_live_actor_checked_damage(c.store, c.fx, request,
                                                             dc::CleansingVehicleContinuation{{&c.publishers, id}})
                     : lacd::apply_live_actor_checked_damage(c.store, c.fx, request,
                                                             dc::StandardExplodingContinuation{{&c.publishers, id}});
  if (!damaged) {
    return cvi_blocked(dc::checked_damage_stop_text(damaged.error()), true);
  }
  // Damage that was filtered down to 0 is not an accepted hit, and a model-switch particle has its
  // own cue, so neither reaches the sound or the follow-up particle.
  if (damaged->filtered_damage_raw != 0 && mode == 0) {
    // Read again because the damage may have changed the state, for example by starting the death
    // that the DYING test below looks for.
    const Entity& after = sai::struck_actor(c.store, id);
    if (!sai::state_bits_known(after, CVI_ACCEPTED_BITS)) return cvi_blocked("state bits", true);
    if (!sai::state_bit_set(after, vehicle_bit::DYING)) {
      // Two levels of absence: an unknown sound refuses the hit, while a known but empty one means
      // that the vehicle has no such sound and the hit passes in silence.
      const auto* sound = after.checked_hit.accepted_hit_sound.known_value();
      if (sound == nullptr) return cvi_blocked("accepted-hit sound", true);
      if (*sound) c.fx.queue_fixed_positional_sound_raw(**sound, after.position_raw());
    }
    if ((after.capability_flags & CVI_FOLLOW_UP_KIND_BIT) != 0) {
      const std::size_t slot = state_model_slot(after.state_flags.value);
      if (!after.model_slots[slot]) return cvi_blocked("accepted-hit model", true);
      const qel_formats::models::ModelEntry* model = c.cache.global_model(*after.model_slots[slot]);
      if (model == nullptr) return cvi_blocked("accepted-hit model extent", true);
      const std::uint64_t raw = after.position_raw();
      c.fx.emit_primary_hit_capability_follow_up_raw(
          {.owner_payload = static_cast<std::int32_t>(id),
           .owner_sign = (after.state_flags.value & vehicle_bit::REMOTE) != 0 ? 1 : 0,
           .xy = static_cast<std::uint32_t>(raw),
           .z = static_cast<std::uint16_t>(static_cast<std::uint16_t>(raw >> 32) - model->height_offset()),
           .scale = CVI_FOLLOW_UP_VALUE,
           .particle_class = CVI_FOLLOW_UP_CAPABILITY});
    }
  }
  return Outcome::applied({damaged->filtered_damage_raw, damaged->damage_after_buffer_raw,
                           damaged->death_publication.has_value()});
}

}  // namespace

Outcome apply_cleansing_vehicle_particle_hit(const sai::PlayingActorHitContext& c, const world_fx::ParticleEntityImpact& hit) {
  const std::uint32_t id = hit.target;
  // 1. A live vehicle only.
  const Entity* found = c.store.find_entity(id);
  // An empty outcome means not applicable, so other bodies are left for somebody else to answer.
  if (found == nullptr || !vehicle_describes(*found)) return {};
  const Entity& e = *found;

  // 2. to 4. Where the particle came from, the type, the allocation.
  const sai::Provenance provenance = sai::damage_provenance(hit);
  if (std::holds_alternative<sai::ProvenanceFailed>(provenance)) return cvi_blocked("particle provenance", false);
  const entity::EntityTypeRuntimeMetadata* metadata = vehicle_metadata(c.store);
  if (metadata == nullptr || !authenticate_metadata(*metadata)) return cvi_blocked("metadata", false);
  if (!allocation_authenticates(c.store, id)) return cvi_blocked("native allocation", false);

  // A peer's vehicle takes its knock-back on the peer's copy: refused before
  // the hit changes anything here.
  if (std::holds_alternative<sai::DeliveredDamage>(provenance) && sai::state_bit_set(e, CVI_REACTS_BIT) &&
      !sai::state_bit_set(e, CVI_SUPPRESSED_BIT) && e.mass != 0) {
    // Reached only when the knock-back would really act: the hit delivers damage and the vehicle
    // reacts, is not suppressed and has mass. A model-switch hit without damage on a peer's
    // vehicle therefore goes on to the custody.
    if (!sai::state_bits_known(e, vehicle_bit::REMOTE)) return cvi_blocked("state bits", false);
    if (sai::state_bit_set(e, vehicle_bit::REMOTE)) return cvi_blocked("network impact", false);
  }

  // 5. and 6. The custody.
  const bool terminal = class49_death::finished_terminal_hit_authenticates(c.store, id);
  // Tested before the terminal case is considered, so a parked vehicle refuses a finished terminal
  // hit as well.
  if (c.scheduler.is_parked(id)) return cvi_blocked("completed actor custody", false);
  if (!terminal) {
    const bool halted = cvi_halted_but_current(c.scheduler, c.store, id);
    // The order of the tests matters, since the last one takes the custody. A vehicle with a
    // class49 receipt is refused before that, and a halted but current one goes on without it. A
    // terminal hit skips this block altogether.
    if (e.class49_receipt || (!halted && !c.scheduler.begin_cleansing_vehicle_external_mutation(c.store, id))) {
      return cvi_blocked("completed actor custody", false);
    }
  }

  Outcome outcome = cvi_after_custody(c, hit, provenance, terminal);
  // 12. A refusal after the custody parks the owner behind its contact prefix.
  if (const auto* blocked = outcome.block(); blocked != nullptr && blocked->committed_prefix) {
    c.scheduler.park_native_contact_prefix(c.store, id);
    if (qel_core::verbose()) fmt::print(stderr, "Cleansing vehicle {} parked: {}\n", id, blocked->reason.text);
  }
  return outcome;
}

}  // namespace qel_game::cleansing_vehicle::impact
