/*
 * Applies hits to type-13 gunners along two routes, one for particles and one for static-route
 * blobs. Both check where the damage comes from, the type's record, the gunner's allocation and
 * its custody before they mark the gunner; then they run the style's callback, the knock-back and
 * the checked damage in that order. The callback may publish a new behaviour, and then a freshly
 * adopted owner must be registered with the scheduler. Once the gunner has been marked, a refusal
 * passes through put_owner_back, which parks its owner or tries to adopt it anew.
 */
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
// Bit 14, 0x4000. On the static route a gunner with this bit set makes no accepted-hit sound.
constexpr std::uint32_t IMPACT_DYING_BIT = 1u << 14;

Intro2Type13ImpactOutcome refused(std::string text) {
  Intro2Type13ImpactOutcome o;
  o.kind = ImpactKind::Rejected;
  o.block = std::move(text);
  return o;
}
Intro2Type13ImpactOutcome runtime(std::string_view message) { return refused(fmt::format("Runtime(\"{}\")", message)); }

// Also serves as the test for a plain hit: 0 means the particle switches no model, and
// apply_particle_hit branches on that.
std::uint8_t switch_mode(std::uint8_t particle_class) {
  switch (sai::model_switch_style(particle_class)) {
    case sai::ModelSwitchStyle::Infected: return model_switch_prefix::INFECTING_MODE;
    case sai::ModelSwitchStyle::HitModel: return model_switch_prefix::CURING_MODE;
    case sai::ModelSwitchStyle::None: break;
  }
  return 0;
}

// The result points into the scheduler's own list, so do not keep it across a registration, which
// may change that list.
const Intro2Type13WorldOwner* world_owner_of(const sched::SpecializedActorTaskScheduler& s, std::uint32_t id) {
  for (const sched::SpecializedActorTaskOwner& owner : s.owners) {
    if (const auto* record = owner.get_if<IMPACT_FAMILY>(); record != nullptr && record->entity_id == id) return record;
  }
  return nullptr;
}

// An owner without a scheduler part is not at rest, and neither is one whose visit is still open.
bool owner_at_rest(const Intro2Type13WorldOwner& owner) {
  return !owner.pending_visit && owner.scheduler && owner.scheduler->state == Intro2Type13SchedulerState::Published;
}

// The visitor has one handler for each kind of reason; a new kind without a handler fails to
// compile.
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
bool put_owner_back(const sai::PlayingActorHitContext& c, std::uint32_t id) {
  // True means parked and nothing else. False covers both a fresh adoption and an adoption that
  // failed, so callers learn only whether the owner is parked.
  if (c.scheduler.park_native_contact_prefix(c.store, id)) return true;
  if (auto fresh = adopt_entity(c.store, id)) c.scheduler.register_intro2_type13_search_attack(std::move(*fresh));
  return false;
}

// The gunner's custody: no owner of it waiting, and its owner at its completed
// boundary. A parked or waiting owner would turn every hit away, and with it
// the reselection that is the gunner's way out: a fresh adoption is tried
// first and takes the waiting owner's place.
std::optional<std::string_view> custody_refusal(const sai::PlayingActorHitContext& c, std::uint32_t id) {
  // A finished terminal hit skips all owner checks below. An empty result means the hit may go on.
  if (class49_death::finished_terminal_hit_authenticates(c.store, id)) return std::nullopt;
  const Intro2Type13WorldOwner* owner = world_owner_of(c.scheduler, id);
  // A missing owner alone does not lead to adoption here; it is left to the completed-owner test
  // below.
  if (c.scheduler.intro2_type13_has_pending_prefix(id) || (owner != nullptr && !owner_at_rest(*owner))) {
    auto fresh = adopt_entity(c.store, id);
    if (!fresh) return "pending actor prefix";
    c.scheduler.register_intro2_type13_search_attack(std::move(*fresh));
  }
  // Asked again because the registration above may have changed the answer. Example: an owner with
  // an open visit is replaced by a fresh one, and the hit goes on only if no prefix waits now and
  // the new owner is at its completed boundary.
  if (c.scheduler.intro2_type13_has_pending_prefix(id)) return "pending actor prefix";
  if (!c.scheduler.intro2_type13_completed_owner(c.store, id)) return "completed actor custody";
  return std::nullopt;
}

using BlockKind = intro2_hit_delivery::Intro2Type13StaticBlock::Kind;
struct HitRefusal {
  BlockKind kind = BlockKind::Runtime;
  std::string text;
};

// Wraps the text in the name of its kind: Adoption with "GraphUnavailable 12" reads
// "Adoption(GraphUnavailable 12)". Kinds without a case give their bare text.
std::string particle_block_text(const HitRefusal& r) {
  switch (r.kind) {
    case BlockKind::Runtime: return fmt::format("Runtime(\"{}\")", r.text);
    case BlockKind::C690Plan: return fmt::format("C690Plan({})", r.text);
    case BlockKind::C690Publication: return fmt::format("C690Publication({})", r.text);
    case BlockKind::Adoption: return fmt::format("Adoption({})", r.text);
    case BlockKind::Callback: return fmt::format("Callback({})", r.text);
    default: return r.text;
  }
}

// The impact callback of the gunner's style for the hit slot: routine
// 0x40C690 sends it back to a freshly drawn first behaviour under a new world
// owner (unless it is mid-reselection, state bit 12); a plain hit changes
// nothing here. `reselected` tells whether a new behaviour was published.
std::optional<HitRefusal> run_style_callback(const sai::PlayingActorHitContext& c, std::uint32_t id,
                                             std::uint32_t hit_slot, const ecs::EntityTypeRuntimeMetadata& type_record,
                                             bool& reselected) {
  entity::Entity& e = sai::struck_actor(c.store, id);
  const auto* known = e.behavior_context.known_value();
  if (known == nullptr || !known->has_value()) return HitRefusal{BlockKind::Runtime, "current style"};
  const auto* style = (*known)->active_style.audited();
  // Without an audited style the 0 passed here is ignored, because callback_policy puts
  // FALLBACK_STYLE in its place.
  const std::uint32_t policy = callback_policy(style != nullptr, style != nullptr ? style->frame_address : 0, hit_slot);
  if (policy == 4) return HitRefusal{BlockKind::Runtime, "unaudited style hit slot"};
  // Policy 0 is a success with nothing to do. Past this line `style` cannot be null: policy 1 is
  // given only to three styles, and the fallback is not one of them.
  if (policy != 1) return std::nullopt;
  const Type13C690Plan plan = plan_type13_variant0_c690(e, &type_record, style->frame_address, c.fx.random);
  if (plan.kind == Type13C690Plan::Kind::Refused) return HitRefusal{BlockKind::C690Plan, plan.refusal};
  // A plan that is neither refused nor planned leaves the gunner's behaviour alone and lets the
  // hit continue.
  if (plan.kind != Type13C690Plan::Kind::Planned) return std::nullopt;
  // Planning and publishing are both handed the effects' random source, planning first, so
  // changing their order could change what is drawn.
  auto published = publish_type13_reselected_initial_behavior(e, type_record, plan.plan, c.fx.random);
  if (!published) return HitRefusal{BlockKind::C690Publication, std::string(debug_name(published.error()))};
  // The old owner describes the graph that was just replaced, so a new one is adopted from the
  // entity as it is now. If this fails, the new behaviour is already published; the caller's
  // refusal path then deals with the owner.
  auto fresh = adopt_entity(c.store, id);
  if (!fresh) return HitRefusal{BlockKind::Adoption, fmt::format("GraphUnavailable {}", id)};
  c.scheduler.register_intro2_type13_search_attack(std::move(*fresh));
  reselected = true;
  return std::nullopt;
}

// The checked damage of a delivered hit; a lethal hit runs the gunner's exploding death.
auto checked_damage(const sai::PlayingActorHitContext& c, std::uint32_t id, const sai::DeliveredDamage& delivered) {
  lacd::LiveActorDamageRequest request = sai::hit_damage_request(c.player_feedback, c.stamp, delivered, id);
  dc::StandardExplodingContinuation death{};
  // The continuation keeps only an address, so the publishers must stay alive until the damage
  // call returns.
  death.publishers = &c.publishers;
  death.target_id = id;
  return lacd::apply_live_actor_checked_damage(c.store, c.fx, request, death);
}

template <class Error>
std::string damage_text(const Error& error) {
  return fmt::format("{}: {}", lacd::phase_name(error.phase), damage_reason(error));
}

}  // namespace

std::uint32_t callback_policy(bool style_indexed, std::uint32_t active_style, std::uint32_t hit_slot) {
  const std::uint32_t style = style_indexed ? active_style : FALLBACK_STYLE;
  // Slots 0 to 2 exist. Slot 3 gives 4 whatever the style, and within the range the slot does not
  // affect the answer.
  if (hit_slot > 2) return 4;
  switch (style) {
    case AIMLESS_STYLE:
    case ACQUIRING_STYLE:
    case PURSUING_STYLE: return 1;  // their callback, 0x40C690, is the C690 transition
    case 0x4C7978:
    case 0x4C7AE0:
    case FALLBACK_STYLE:
    case 0x4C7150: return 0;
    // An unlisted style is refused with 4 rather than treated as having no callback, so a new
    // style has to be entered here before its gunner can be hit.
    default: return 4;
  }
}

// Up to the end of step 6 a refusal returns directly, without touching the owner; from step 7 on
// each refusal goes through `parked`. The order matters: the callback may replace the behaviour,
// the knock-back then works on the actor as the callback left it, and damage comes after both.
Intro2Type13ImpactOutcome apply_particle_hit(const sai::PlayingActorHitContext& context,
                                             const world_fx::ParticleEntityImpact& hit) {
  const std::uint32_t id = hit.target;
  entity::EntityManager& store = context.store;
  // 1. The first type-13 entity of the id.
  const entity::Entity* found = nullptr;
  for (const entity::Entity& e : store.entities()) {
    // Both id and type must match, so an entity of another type with the same id is passed over.
    // If none is found, the default outcome is returned rather than a refusal.
    if (e.id == id && e.entity_type == TYPE13) {
      found = &e;
      break;
    }
  }
  if (found == nullptr) return {};
  // 2. The damage the hit brings.
  const std::uint8_t mode = switch_mode(hit.source_class);
  const sai::Provenance provenance = sai::damage_provenance(hit);
  // There are three cases: failed provenance refuses the hit, delivered damage goes through all
  // steps, and anything else leaves `delivered` null, so that the hit stops after the callback.
  if (std::holds_alternative<sai::ProvenanceFailed>(provenance)) return runtime("particle provenance");
  const auto* delivered = std::get_if<sai::DeliveredDamage>(&provenance);
  // 3. and 4. The type's record and the gunner's allocation.
  const auto* metadata = type13_metadata(std::as_const(store.type_metadata));
  if (metadata == nullptr) return runtime("metadata");
  // Copied by value, so the later steps work from the same record while they change the store.
  const ecs::EntityTypeRuntimeMetadata type_record = *metadata;
  if (!type13_manager_allocation_authenticates(store, id)) return runtime("native allocation");
  // 5. Custody.
  if (const auto refusal = custody_refusal(context, id)) return runtime(*refusal);
  // 6. The prefix.
  if (mode != 0) {
    const auto cue = model_switch_prefix::apply_model_switch_particle_hit_prefix(store, id, mode);
    if (!cue) return runtime("model-switch prefix");
    // Only a cue with tag 1 is queued as a sound; any other tag is accepted silently.
    if (cue->tag == 1) context.fx.queue_fixed_positional_sound_raw(cue->sound_id, cue->position_raw);
  } else {
    sai::struck_actor(store, id).checked_hit.last_hit_tick = context.stamp;
  }
  const auto parked = [&](std::string text) {
    Intro2Type13ImpactOutcome o = refused(std::move(text));
    // The outcome records whether the owner really was parked, since put_owner_back may have
    // adopted a fresh one instead.
    o.parked = put_owner_back(context, id);
    if (qel_core::verbose()) fmt::print(stderr, "Entity {}: type-13 gunner hit refused: {}\n", id, o.block);
    return o;
  };
  Intro2Type13ImpactOutcome applied;
  applied.kind = ImpactKind::Applied;
  // 7. and 8. The style's impact callback.
  const std::uint32_t hit_slot = mode == model_switch_prefix::INFECTING_MODE ? 1 : mode != 0 ? 2 : 0;
  // Runs before the damage test in step 9, so a hit that brings no damage can still give the
  // gunner a new behaviour.
  if (auto refusal = run_style_callback(context, id, hit_slot, type_record, applied.reselected)) {
    return parked(particle_block_text(*refusal));
  }
  // 9. A hit without damage ends here.
  if (delivered == nullptr) return applied;
  // 10. The knock-back; a peer's gunner is pushed on the peer's copy.
  {
    entity::Entity& e = sai::struck_actor(store, id);
    // A returned text is a failure. By now the callback may have registered a new owner, and it is
    // that owner which gets parked.
    if (auto stopped = sai::knock_back_reacting_actor(e, sai::impact_strength(delivered->packet, false),
                                                      hit.velocity_raw, context.fx)) {
      return parked(fmt::format("Runtime(\"{}\")", *stopped));
    }
  }
  // 11. The checked damage.
  auto damaged = checked_damage(context, id, *delivered);
  if (!damaged) return parked(fmt::format("Damage({})", damage_text(damaged.error())));
  applied.filtered_damage = damaged->filtered_damage_raw;
  applied.health_loss = damaged->damage_after_buffer_raw;
  applied.death = damaged->death_publication.has_value();
  // 12. The accepted hit's sound and effect.
  if (mode == 0 && damaged->filtered_damage_raw != 0) {
    const entity::Entity* e = store.find_entity(id);
    // The entity is looked up again after the damage step; if it is gone, the hit still counts as
    // applied.
    if (e == nullptr) return applied;
    if (const auto missing = native_ground_actor::impact::present_accepted_hit(context.cache, context.fx, *e)) {
      return parked(fmt::format("Runtime(\"{}\")", *missing));
    }
  }
  return applied;
}

intro2_hit_delivery::Intro2Type13StaticOutcome apply_static_route_hit(const sai::PlayingActorHitContext& context,
                                                                      const world_fx::ParticleEntityImpact& hit) {
  using Outcome = intro2_hit_delivery::Intro2Type13StaticOutcome;
  const std::uint32_t id = hit.target;
  // A refusal after the hit-model stamp puts the owner back as a particle hit's does.
  const auto refuse = [&](HitRefusal r, bool committed) {
    // `committed` must be true for every refusal after the stamp; otherwise the gunner would be
    // changed without its owner being put back.
    if (committed) put_owner_back(context, id);
    if (qel_core::verbose()) fmt::print(stderr, "Entity {}: type-13 gunner static-route hit refused: {}\n", id, r.text);
    return Outcome::blocked({r.kind, std::move(r.text), std::nullopt}, committed);
  };
  const sai::Provenance provenance = sai::damage_provenance(hit);
  const auto* delivered = std::get_if<sai::DeliveredDamage>(&provenance);
  // Failed provenance and a hit without damage both end here, whereas the particle route lets the
  // latter run its callback.
  if (delivered == nullptr) return refuse({BlockKind::MissingPacket, {}}, false);
  const auto* metadata = type13_metadata(std::as_const(context.store.type_metadata));
  if (metadata == nullptr) return refuse({BlockKind::Runtime, "metadata"}, false);
  const ecs::EntityTypeRuntimeMetadata type_record = *metadata;
  if (!type13_manager_allocation_authenticates(context.store, id)) return refuse({BlockKind::Runtime, "native allocation"}, false);
  if (const auto refusal = custody_refusal(context, id)) return refuse({BlockKind::Runtime, std::string(*refusal)}, false);
  // The hit-model stamp: from here the hit has changed the gunner.
  {
    entity::Entity& e = sai::struck_actor(context.store, id);
    e.hit_model_tag = 0;
    e.checked_hit.last_hit_tick = context.stamp;
    // An unknown bit is refused rather than read as clear. The stamp has already been written, so
    // the refusal is a committed one.
    if (!sai::state_bits_known(e, IMPACT_DYING_BIT)) return refuse({BlockKind::Runtime, "state bits"}, true);
    if (!sai::state_bit_set(e, IMPACT_DYING_BIT)) {
      const auto* sound = e.checked_hit.accepted_hit_sound.known_value();
      // An unknown sound refuses the hit, but a known empty one only means that the hit is silent.
      if (sound == nullptr) return refuse({BlockKind::Runtime, "accepted-hit sound"}, true);
      if (*sound) context.fx.queue_fixed_positional_sound_raw(**sound, e.position_raw());
    }
  }
  bool reselected = false;
  // Slot 0 in all cases: this route does not look at the particle's class, so it has no infecting
  // or curing hits.
  if (auto refusal = run_style_callback(context, id, 0, type_record, reselected)) return refuse(std::move(*refusal), true);
  // A static-route blob pushes eight times as hard as a particle.
  if (auto stopped = sai::knock_back_reacting_actor(sai::struck_actor(context.store, id),
                                                    sai::impact_strength(delivered->packet, true), hit.velocity_raw,
                                                    context.fx)) {
    return refuse({BlockKind::Runtime, std::string(*stopped)}, true);
  }
  auto damaged = checked_damage(context, id, *delivered);
  if (!damaged) return refuse({BlockKind::Damage, damage_text(damaged.error())}, true);
  return Outcome::applied(
      {damaged->filtered_damage_raw, damaged->damage_after_buffer_raw, damaged->death_publication.has_value()});
}

sai::PlayingActorHitContext playing_hit_context(const intro2_hit_delivery::Intro2HitContext& context) {
  // `static_damage` is passed as an address, so the object it names must outlive the returned
  // context. The other route's `stamp` is this context's `tick`.
  return {.cache = context.cache,
          .store = context.store,
          .fx = context.fx,
          .scheduler = context.scheduler,
          .player_feedback = context.player_feedback,
          .publishers = context.publishers,
          .static_damage = &context.static_damage,
          .stamp = context.tick};
}

sai::FamilyHitOutcome type13_hit_family_outcome(const Intro2Type13ImpactOutcome& outcome) {
  // An unhandled hit leaves the switch and gives the default outcome. The parked flag is passed on
  // only with a rejection.
  switch (outcome.kind) {
    case ImpactKind::NotHandled: break;
    case ImpactKind::Applied: return sai::FamilyHitOutcome::applied({outcome.filtered_damage, outcome.health_loss, outcome.death});
    case ImpactKind::Rejected: return sai::FamilyHitOutcome::blocked({outcome.block}, outcome.parked);
  }
  return {};
}

}  // namespace qel_game::intro2_type13
