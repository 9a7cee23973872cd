/*
 * Applies a particle's hit to a gun turret, from the proof that the turret can take it to its
 * damage and hit effects. The early checks refuse without parking the turret; once the hit has
 * begun to change it, a refusal parks its owner in the scheduler. In between, the particle class
 * may switch the turret's model, which can make it choose its program again under a newly adopted
 * owner. Knock-back comes before damage, and the outcome is finally reduced to the form shared by
 * the actor families.
 */
#include "qel_game/families/intro2_gun_turret/impact.hpp"

#include <cstdio>

#include <fmt/format.h>

#include "qel_core/overloaded.hpp"
#include "qel_core/verbose.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_game/families/common/class49_death.hpp"
#include "qel_game/families/common/impact_reaction.hpp"
#include "qel_game/families/common/model_switch_prefix.hpp"
#include "qel_game/families/common/shared_actor_impact/ground_hit.hpp"
#include "qel_game/families/intro2_gun_turret/live.hpp"
#include "qel_game/families/intro2_gun_turret/profile.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"
#include "qel_game/world_fx/projectile_sweep.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::intro2_gun_turret {

namespace {

namespace sai = shared_actor_impact;
namespace lacd = live_actor_checked_damage;
namespace dc = death_continuations;
namespace sched = specialized_actor_task_production;
using entity::Entity;
using ImpactKind = Intro2GunTurretImpactOutcome::Kind;

constexpr auto IMPACT_TURRET_FAMILY = sched::SpecializedActorTaskFamily::Intro2GunTurret;
constexpr std::uint32_t IMPACT_PEER_BIT = impact_reaction::IMPACT_PEER_OWNED_BIT;  // bit 31
// From this profile on, a turret in the idle program can take a hit; a lower one is parked.
constexpr std::uint8_t IMPACT_FIRST_PAIRED_PROFILE = 8;

// A refusal that does not park the turret. It fits just the checks made before the hit's own
// changes begin.
Intro2GunTurretImpactOutcome impact_refused(std::string_view message) {
  return {.kind = ImpactKind::Rejected,
          .checked = std::nullopt,
          .block = Intro2GunTurretImpactBlock{Intro2GunTurretImpactBlock::Kind::Runtime, message, std::nullopt},
          .parked = false};
}

// The prefix's mode for a particle class: 1 infects, 2 cures, 0 neither.
std::uint8_t impact_switch_mode(std::uint8_t particle_class) {
  switch (sai::model_switch_style(particle_class)) {
    case sai::ModelSwitchStyle::Infected:
      return model_switch_prefix::INFECTING_MODE;
    case sai::ModelSwitchStyle::HitModel:
      return model_switch_prefix::CURING_MODE;
    case sai::ModelSwitchStyle::None:
      break;
  }
  return 0;
}

// Matches on family as well as id, so an owner of another family with the same entity id does not
// count.
bool impact_owner_parked(const sched::SpecializedActorTaskScheduler& scheduler, std::uint32_t id) {
  return std::ranges::any_of(scheduler.owners, [&](const sched::SpecializedActorTaskOwner& owner) {
    const auto* record = owner.get_if<IMPACT_TURRET_FAMILY>();
    return record != nullptr && record->entity_id == id && record->parked;
  });
}

// The knock-back the hit will give: the turret reacts (bit 26 without the
// suppressing bit 27) and has a mass to be pushed with.
bool impact_reaction_applies(const Entity& e) {
  return sai::state_bit_set(e, impact_reaction::IMPACT_REACTS_BIT) &&
         !sai::state_bit_set(e, impact_reaction::IMPACT_SUPPRESSED_BIT) && e.mass != 0;
}

// The hit once it has begun to change the turret: every refusal from here
// parks the turret's owner.
class ImpactTurretHit {
 public:
  ImpactTurretHit(const sai::PlayingActorHitContext& context, std::uint32_t id) : c_(context), id_(id) {}

  Intro2GunTurretImpactOutcome parked(std::string_view message) {
    return parked_with({Intro2GunTurretImpactBlock::Kind::Runtime, message, std::nullopt});
  }
  Intro2GunTurretImpactOutcome parked_with(Intro2GunTurretImpactBlock block) {
    // The parked owner stands in for the turret until a new adoption frees it.
    if (auto owner = adopt_blocked_prefix(c_.store, id_)) c_.scheduler.register_intro2_gun_turret(std::move(*owner));
    // Runs even when no blocked prefix could be adopted, so an owner the turret already has is
    // parked too.
    for (sched::SpecializedActorTaskOwner& owner : c_.scheduler.owners) {
      auto* record = owner.get_if<IMPACT_TURRET_FAMILY>();
      if (record != nullptr && record->entity_id == id_) record->parked = true;
    }
    if (qel_core::verbose()) fmt::print(stderr, "Entity {}: gun turret parked: {}\n", id_, block.debug());
    return {.kind = ImpactKind::Rejected, .checked = std::nullopt, .block = std::move(block), .parked = true};
  }

 private:
  const sai::PlayingActorHitContext& c_;
  std::uint32_t id_;
};

}  // namespace

// Gives the text that reaches the log and the family outcome, for example Runtime("metadata"). A
// damage block without a recorded failure falls back to the bare word Damage.
std::string Intro2GunTurretImpactBlock::debug() const {
  if (kind == Kind::Runtime) return fmt::format("Runtime(\"{}\")", message);
  if (!damage) return "Damage";
  return fmt::format("Damage({}: {})", lacd::phase_name(damage->phase), dc::checked_damage_reason(*damage));
}

Intro2GunTurretImpactOutcome apply_intro2_gun_turret_particle_hit(const sai::PlayingActorHitContext& context,
                                                                  const world_fx::ParticleEntityImpact& hit) {
  const std::uint32_t id = hit.target;
  entity::EntityManager& store = context.store;
  const Entity* found = store.find_entity(id);
  // An unknown id, like an actor without a turret profile below, gives the default outcome and not
  // a refusal.
  if (found == nullptr) return {};
  // The profile of the turret: by its type, or by an authored turret's allocation.
  const std::optional<std::uint8_t> profile = profile_for_entity(*found);
  if (!profile) return {};

  if (world_fx::particle_uses_static_route_entity_hit(hit.source_class)) return impact_refused(UNSUPPORTED_TURRET_TARGET);
  const sai::Provenance provenance = sai::damage_provenance(hit);
  if (std::holds_alternative<sai::ProvenanceFailed>(provenance)) return impact_refused("particle provenance");
  // Null when the particle carries no damage. Such a hit can still switch the model, but it skips
  // knock-back and damage.
  const auto* delivered = std::get_if<sai::DeliveredDamage>(&provenance);
  // The size test guards the table lookup after it, so an entity type beyond the table is refused
  // and not read.
  if (found->entity_type >= store.type_metadata.size() ||
      !authenticate_metadata(*profile, std::as_const(store.type_metadata)[found->entity_type])) {
    return impact_refused("metadata");
  }
  if (!intro2_gun_turret_manager_allocation_authenticates(store, id)) return impact_refused("native allocation");

  // A parked owner would turn every hit away, and with it the hit whose
  // reselection is the turret's way out: a new adoption is tried first and,
  // when the turret is adoptable, takes the parked owner's place.
  const bool finished = class49_death::finished_terminal_hit_authenticates(store, id);
  if (impact_owner_parked(context.scheduler, id)) {
    std::expected<Intro2GunTurretOwner, Intro2GunTurretBlock> fresh = adopt(store, id);
    // The parked owner is left as it is, so the next hit tries the adoption again.
    if (!fresh) return impact_refused("pending actor prefix");
    context.scheduler.register_intro2_gun_turret(std::move(*fresh));
  }
  // Comes after the new adoption, so a turret just freed from parking is judged by its fresh
  // owner. The hit goes on only from a completed boundary, not from the middle of a pending
  // prefix.
  if (!finished) {
    if (context.scheduler.intro2_gun_turret_has_pending_prefix(id)) return impact_refused("pending actor prefix");
    if (!context.scheduler.intro2_gun_turret_completed_owner(store, id)) return impact_refused("completed actor custody");
  }
  // A peer's turret takes the knock-back on the peer's copy: refused before
  // the hit changes anything here.
  if (delivered != nullptr && impact_reaction_applies(*found)) {
    // A bit whose value is not known is refused separately and not taken for clear, since a clear
    // bit would let the knock-back go ahead here.
    if (!sai::state_bits_known(*found, IMPACT_PEER_BIT)) return impact_refused("state bits");
    if (sai::state_bit_set(*found, IMPACT_PEER_BIT)) return impact_refused("network impact");
  }

  const std::uint8_t mode = impact_switch_mode(hit.source_class);
  if (mode != 0) {
    const std::optional<model_switch_prefix::ModelSwitchCue> cue =
        model_switch_prefix::apply_model_switch_particle_hit_prefix(store, id, mode);
    // The last refusal that leaves the owner unparked.
    if (!cue) return impact_refused("model-switch prefix");
    if (cue->tag == 1) context.fx.queue_fixed_positional_sound_raw(cue->sound_id, cue->position_raw);
  } else {
    // A particle that switches no model just stamps the time of the hit.
    sai::struck_actor(store, id).checked_hit.last_hit_tick = context.stamp;
  }

  // From here on failures go through this object, so that they park the owner as well as refuse.
  ImpactTurretHit turret_hit(context, id);
  {
    Entity& e = sai::struck_actor(store, id);
    // Two things can be absent: the context may be unknown, or known to be empty. Both park the
    // turret, as its style cannot be told.
    const auto* known_context = e.behavior_context.known_value();
    if (known_context == nullptr || !*known_context) return turret_hit.parked("current style");
    const std::uint32_t style = context_style(e).value_or(NO_PROGRAM_STYLE);
    if (finished) {
      const auto source = class49_death::source_profile(store, e);
      if (!source) return turret_hit.parked("terminal source");
      const auto policy = class49_death::death_policy(source->policy());
      // A finished turret must still stand in the style its death policy names; another style has
      // no known way to take the hit.
      if (!policy || style != policy->frame_address) return turret_hit.parked("unaudited style hit slot");
    } else if (style == TURRET_PROGRAM_STYLE) {
      // A plain hit under the turret program needs no new choice and goes straight on to the
      // damage.
      if (mode != 0) {
        // The switched model may call for the other program: the turret
        // chooses again and the scheduler drives it from its new graph.
        if (!reselect_intro2_gun_turret(e, std::as_const(store.type_metadata)[e.entity_type], context.fx.random)) {
          return turret_hit.parked("infected reselection");
        }
        // Reselection has changed the graph, so the old owner no longer describes the turret. The
        // new one must be registered before the scheduler ticks it again.
        std::expected<Intro2GunTurretOwner, Intro2GunTurretBlock> again = adopt(store, id);
        if (!again) return turret_hit.parked("reselected custody");
        context.scheduler.register_intro2_gun_turret(std::move(*again));
      }
    } else if (style != IDLE_PROGRAM_STYLE || *profile < IMPACT_FIRST_PAIRED_PROFILE) {
      return turret_hit.parked("unaudited style hit slot");
    }
  }
  // Applied without a damage result, which the family outcome reports as a hit with default
  // values.
  if (delivered == nullptr) return {.kind = ImpactKind::Applied, .checked = std::nullopt, .block = std::nullopt, .parked = false};

  // A returned message means the push could not be carried out; the turret is then parked before
  // damage is dealt.
  if (auto stopped = sai::knock_back_reacting_actor(sai::struck_actor(store, id), sai::impact_strength(delivered->packet, false),
                                                    hit.velocity_raw, context.fx)) {
    return turret_hit.parked(*stopped);
  }

  lacd::LiveActorDamageRequest request =
      sai::hit_damage_request(context.player_feedback, context.stamp, *delivered, id);
  // Handed to the damage step so that a killing hit can carry on into the turret's death with the
  // context's publishers.
  dc::StandardExplodingContinuation death{};
  death.publishers = &context.publishers;
  death.target_id = id;
  auto damaged = lacd::apply_live_actor_checked_damage(store, context.fx, request, death);
  if (!damaged) {
    // Keeps the whole damage failure, so that the block's text can name its phase and reason.
    return turret_hit.parked_with(
        {Intro2GunTurretImpactBlock::Kind::Damage, std::string_view{}, std::move(damaged.error())});
  }

  // Hit effects are left out for a model-switching particle and for a hit whose damage was
  // filtered down to 0. The damage has been dealt by now, so a failure here parks the turret
  // without undoing it.
  if (mode == 0 && damaged->filtered_damage_raw != 0) {
    if (const auto missing =
            native_ground_actor::impact::present_accepted_hit(context.cache, context.fx, sai::struck_actor(store, id))) {
      return turret_hit.parked(*missing);
    }
  }
  return {.kind = ImpactKind::Applied, .checked = std::move(*damaged), .block = std::nullopt, .parked = false};
}

// Passes on the filtered damage, the damage left after the buffer and whether a death was
// published. A rejected hit carries its reason as text, with the parked flag telling a plain
// refusal from one that stopped the turret.
sai::FamilyHitOutcome turret_hit_family_outcome(const Intro2GunTurretImpactOutcome& outcome) {
  switch (outcome.kind) {
    case ImpactKind::NotGunTurret:
      break;
    case ImpactKind::Applied: {
      if (!outcome.checked) return sai::FamilyHitOutcome::applied({});
      return sai::FamilyHitOutcome::applied({outcome.checked->filtered_damage_raw,
                                             outcome.checked->damage_after_buffer_raw,
                                             outcome.checked->death_publication.has_value()});
    }
    case ImpactKind::Rejected:
      return sai::FamilyHitOutcome::blocked({outcome.block ? outcome.block->debug() : std::string{}}, outcome.parked);
  }
  return {};
}

}  // namespace qel_game::intro2_gun_turret
