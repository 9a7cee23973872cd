#include "qel_game/families/intro2_type13/impact.hpp"

#include <cstdio>

#include <fmt/format.h>

#include "qel_core/overloaded.hpp"
#include "qel_core/verbose.hpp"
#include "qel_game/families/common/class49_death.hpp"
#include "qel_game/families/common/death_continuations.hpp"
#include "qel_game/families/common/live_actor_checked_damage.hpp"
#include "qel_game/families/common/impact_reaction.hpp"
#include "qel_game/families/common/model_switch_prefix.hpp"
#include "qel_game/families/common/shared_actor_impact/ground_hit.hpp"
#include "qel_game/families/intro2_type13/graphs.hpp"
#include "qel_game/families/intro2_type13/live.hpp"
#include "qel_game/families/intro2_type13/world.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::intro2_type13 {

namespace {

namespace sai = shared_actor_impact;
namespace lacd = live_actor_checked_damage;
namespace dc = death_continuations;
namespace sched = specialized_actor_task_production;
using ImpactKind = Intro2Type13ImpactOutcome::Kind;

constexpr auto IMPACT_FAMILY = sched::SpecializedActorTaskFamily::Intro2Type13SearchAttack;
constexpr std::uint32_t IMPACT_DYING_BIT = 1u << 14;
constexpr std::uint32_t HIT_EFFECT_CAPABILITY = 1u << 3;

Intro2Type13ImpactOutcome refused(std::string text) {
  Intro2Type13ImpactOutcome o;
  o.kind = ImpactKind::Rejected;
  o.block = std::move(text);
  return o;
}
Intro2Type13ImpactOutcome runtime(std::string_view message) { return refused(fmt::format("Runtime(\"{}\")", message)); }

std::uint8_t switch_mode(std::uint8_t particle_class) {
  switch (sai::model_switch_style(particle_class)) {
    case sai::ModelSwitchStyle::Infected: return model_switch_prefix::INFECTING_MODE;
    case sai::ModelSwitchStyle::HitModel: return model_switch_prefix::CURING_MODE;
    case sai::ModelSwitchStyle::None: break;
  }
  return 0;
}

const Intro2Type13WorldOwner* world_owner_of(const sched::SpecializedActorTaskScheduler& s, std::uint32_t id) {
  for (const sched::SpecializedActorTaskOwner& owner : s.owners) {
    if (const auto* record = owner.get_if<IMPACT_FAMILY>(); record != nullptr && record->entity_id == id) return record;
  }
  return nullptr;
}

bool owner_at_rest(const Intro2Type13WorldOwner& owner) {
  return !owner.pending_visit && owner.scheduler && owner.scheduler->state == Intro2Type13SchedulerState::Published;
}

std::string damage_reason(const lacd::LiveActorDamageError<dc::DeathContinuationBlock, dc::PublishedDeath>& error) {
  return std::visit(qel_core::Overloaded{
                        [](const lacd::UnresolvedDamageField& f) { return fmt::format("Unresolved({})", f.text); },
                        [](const lacd::UnsupportedDamageCallback& c) { return fmt::format("Callback({})", c.identity); },
                        [](const lacd::PlayerFeedbackUnavailable&) { return std::string("PlayerFeedback"); },
                        [](const lacd::DeathBlocked<dc::DeathContinuationBlock>& d) {
                          return fmt::format("Death({})", d.block.text);
                        },
                    },
                    error.reason);
}

// The hit after its custody checks: a refusal parks the owner as a contact
// prefix, or, when it cannot be parked, adopts the gunner afresh.
class Type13Hit {
 public:
  Type13Hit(const sai::PlayingActorHitContext& context, std::uint32_t id) : c_(context), id_(id) {}

  Intro2Type13ImpactOutcome parked(std::string text) {
    Intro2Type13ImpactOutcome o = refused(std::move(text));
    if (c_.scheduler.park_native_contact_prefix(c_.store, id_)) {
      o.parked = true;
    } else if (auto fresh = adopt_entity(c_.store, id_)) {
      c_.scheduler.register_intro2_type13_search_attack(std::move(*fresh));
    }
    if (qel_core::verbose()) fmt::print(stderr, "Entity {}: type-13 gunner hit refused: {}\n", id_, o.block);
    return o;
  }

 private:
  const sai::PlayingActorHitContext& c_;
  std::uint32_t id_;
};

}  // namespace

std::uint32_t callback_policy(bool style_indexed, std::uint32_t active_style, std::uint32_t hit_slot) {
  const std::uint32_t style = style_indexed ? active_style : FALLBACK_STYLE;
  if (hit_slot > 2) return 4;
  switch (style) {
    case AIMLESS_STYLE:
    case ACQUIRING_STYLE:
    case PURSUING_STYLE: return 1;  // their callback, 0x40C690, is the C690 transition
    case 0x4C7978:
    case 0x4C7AE0:
    case FALLBACK_STYLE:
    case 0x4C7150: return 0;
    default: return 4;
  }
}

Intro2Type13ImpactOutcome apply_particle_hit(const sai::PlayingActorHitContext& context,
                                             const world_fx::ParticleEntityImpact& hit) {
  const std::uint32_t id = hit.target;
  entity::EntityManager& store = context.store;
  // 1. The first type-13 entity of the id.
  const entity::Entity* found = nullptr;
  for (const entity::Entity& e : store.entities()) {
    if (e.id == id && e.entity_type == TYPE13) {
      found = &e;
      break;
    }
  }
  if (found == nullptr) return {};
  // 2. The damage the hit brings.
  const std::uint8_t mode = switch_mode(hit.source_class);
  const sai::Provenance provenance = sai::damage_provenance(hit);
  if (std::holds_alternative<sai::ProvenanceFailed>(provenance)) return runtime("particle provenance");
  const auto* delivered = std::get_if<sai::DeliveredDamage>(&provenance);
  // 3. and 4. The type's record and the gunner's allocation.
  const auto* metadata = type13_metadata(store.type_metadata);
  if (metadata == nullptr) return runtime("metadata");
  const ecs::EntityTypeRuntimeMetadata type_record = *metadata;
  if (!type13_manager_allocation_authenticates(store, id)) return runtime("native allocation");
  // 5. Custody. A parked or waiting owner would turn every hit away, and with
  // it the reselection that is the gunner's way out: a fresh adoption is
  // tried first and takes the waiting owner's place.
  const bool finished = class49_death::finished_terminal_hit_authenticates(store, id);
  if (!finished) {
    const Intro2Type13WorldOwner* owner = world_owner_of(context.scheduler, id);
    if (context.scheduler.intro2_type13_has_pending_prefix(id) || (owner != nullptr && !owner_at_rest(*owner))) {
      auto fresh = adopt_entity(store, id);
      if (!fresh) return runtime("pending actor prefix");
      context.scheduler.register_intro2_type13_search_attack(std::move(*fresh));
    }
    if (context.scheduler.intro2_type13_has_pending_prefix(id)) return runtime("pending actor prefix");
    if (!context.scheduler.intro2_type13_completed_owner(store, id)) return runtime("completed actor custody");
  }
  // 6. The prefix.
  if (mode != 0) {
    const auto cue = model_switch_prefix::apply_model_switch_particle_hit_prefix(store, id, mode);
    if (!cue) return runtime("model-switch prefix");
    if (cue->tag == 1) context.fx.queue_fixed_positional_sound_raw(cue->sound_id, cue->position_raw);
  } else {
    sai::struck_actor(store, id).checked_hit.last_hit_tick = context.stamp;
  }
  Type13Hit gunner_hit(context, id);
  Intro2Type13ImpactOutcome applied;
  applied.kind = ImpactKind::Applied;
  // 7. and 8. The style's impact callback.
  {
    entity::Entity& e = sai::struck_actor(store, id);
    const auto* known = e.behavior_context.known_value();
    if (known == nullptr || !known->has_value()) return gunner_hit.parked("Runtime(\"current style\")");
    const auto* style = (*known)->active_style.audited();
    const std::uint32_t hit_slot = mode == model_switch_prefix::INFECTING_MODE ? 1 : mode != 0 ? 2 : 0;
    const std::uint32_t policy = callback_policy(style != nullptr, style != nullptr ? style->frame_address : 0, hit_slot);
    if (policy == 4) return gunner_hit.parked("Runtime(\"unaudited style hit slot\")");
    if (policy == 1) {
      const std::uint32_t leaving = style->frame_address;
      const Type13C690Plan plan = plan_type13_variant0_c690(e, &type_record, leaving, context.fx.random);
      if (plan.kind == Type13C690Plan::Kind::Refused) return gunner_hit.parked("C690Plan(" + plan.refusal + ")");
      if (plan.kind == Type13C690Plan::Kind::Planned) {
        auto published = publish_type13_reselected_initial_behavior(e, type_record, plan.plan, context.fx.random);
        if (!published) {
          return gunner_hit.parked("C690Publication(" + std::string(debug_name(published.error())) + ")");
        }
        auto fresh = adopt_entity(store, id);
        if (!fresh) return gunner_hit.parked(fmt::format("Adoption(GraphUnavailable {})", id));
        context.scheduler.register_intro2_type13_search_attack(std::move(*fresh));
        applied.reselected = true;
      }
    }
  }
  // 9. A hit without damage ends here.
  if (delivered == nullptr) return applied;
  // 10. The knock-back; a peer's gunner is pushed on the peer's copy.
  {
    entity::Entity& e = sai::struck_actor(store, id);
    if (auto stopped = sai::knock_back_reacting_actor(e, sai::impact_strength(delivered->packet, false),
                                                      hit.velocity_raw, context.fx)) {
      return gunner_hit.parked(fmt::format("Runtime(\"{}\")", *stopped));
    }
  }
  // 11. The checked damage; a lethal hit runs the gunner's exploding death.
  lacd::LiveActorDamageRequest request = sai::hit_damage_request(context.player_feedback, context.stamp, *delivered, id);
  dc::StandardExplodingContinuation death{};
  death.publishers = context.publishers != nullptr ? context.publishers : &dc::not_applicable_death_publishers();
  death.target_id = id;
  auto damaged = lacd::apply_live_actor_checked_damage(store, context.fx, request, death);
  if (!damaged) {
    return gunner_hit.parked(
        fmt::format("Damage({}: {})", lacd::phase_name(damaged.error().phase), damage_reason(damaged.error())));
  }
  applied.filtered_damage = damaged->filtered_damage_raw;
  applied.health_loss = damaged->damage_after_buffer_raw;
  applied.death = damaged->death_publication.has_value();
  // 12. The accepted hit's sound and effect.
  if (mode == 0 && damaged->filtered_damage_raw != 0) {
    const entity::Entity* e = store.find_entity(id);
    if (e == nullptr) return applied;
    if (!sai::state_bits_known(*e, sai::ACCEPTED_HIT_FEEDBACK_BITS)) return gunner_hit.parked("Runtime(\"state bits\")");
    if (!sai::state_bit_set(*e, IMPACT_DYING_BIT)) {
      const auto* sound = e->checked_hit.accepted_hit_sound.known_value();
      if (sound == nullptr) return gunner_hit.parked("Runtime(\"accepted-hit sound\")");
      if (*sound) context.fx.queue_fixed_positional_sound_raw(**sound, e->position_raw());
    }
    if ((e->capability_flags & HIT_EFFECT_CAPABILITY) != 0) {
      const auto follow_up =
          native_ground_actor::impact::state_model_follow_up(context.cache, *e, sai::accepted_hit_state_slot(*e));
      if (const auto* missing = std::get_if<std::string_view>(&follow_up)) {
        return gunner_hit.parked(fmt::format("Runtime(\"{}\")", *missing));
      }
      context.fx.emit_primary_hit_capability_follow_up_raw(std::get<world_fx::PrimaryHitCapability>(follow_up));
    }
  }
  return applied;
}

sai::FamilyHitOutcome type13_hit_family_outcome(const Intro2Type13ImpactOutcome& outcome) {
  switch (outcome.kind) {
    case ImpactKind::NotHandled: break;
    case ImpactKind::Applied: return sai::FamilyHitOutcome::applied({outcome.filtered_damage, outcome.health_loss, outcome.death});
    case ImpactKind::Rejected: return sai::FamilyHitOutcome::blocked({outcome.block}, outcome.parked);
  }
  return {};
}

}  // namespace qel_game::intro2_type13
