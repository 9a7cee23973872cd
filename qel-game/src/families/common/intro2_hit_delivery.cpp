/*
 * Takes one particle's impact on an actor of the opening scene to the family that answers it, and
 * records the steps on the way. Hits without damage and special particle routines are settled
 * first; then handlers are asked in a fixed order until one takes the hit, and what is left goes
 * through the type-47 steps, a person's damage and the fixed actors. Family code sits behind an
 * interface with a shipped implementation, beside free functions for type 57, static type-13 hits
 * and infected meteors. Refusals are values that also tell whether the store had already changed.
 */
#include "qel_game/families/common/intro2_hit_delivery.hpp"

#include <fmt/format.h>

#include <array>

#include "qel_core/fatal.hpp"
#include "qel_core/overloaded.hpp"
#include "qel_game/families/common/intro2_effects.hpp"
#include "qel_game/families/common/projectile_damage.hpp"
#include "qel_game/families/common/shared_actor_impact/single_type_hit.hpp"
#include "qel_game/families/common/shared_actor_impact/type47.hpp"
#include "qel_game/families/common/shared_actor_impact/type47_services.hpp"
#include "qel_game/families/intro2_flyers/impact.hpp"
#include "qel_game/families/intro2_type16/impact.hpp"
#include "qel_game/families/intro2_type17/impact.hpp"
#include "qel_game/families/intro2_type58/impact.hpp"
#include "qel_game/families/intro2_meteors/meteors.hpp"
#include "qel_game/families/intro2_type13/impact.hpp"
#include "qel_game/families/intro2_type13/live.hpp"
#include "qel_game/families/intro2_type57/impact.hpp"
#include "qel_game/families/ordinary_type47/hit_rules.hpp"
#include "qel_game/families/ordinary_type9/intro2_type9_class14.hpp"
#include "qel_game/families/player_craft/player_particle_hit.hpp"
#include "qel_game/scheduler/family_table.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"
#include "qel_game/world_fx/particle_descriptors.hpp"
#include "qel_game/world_fx/projectile_sweep.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::intro2_hit_delivery {

namespace {

namespace pd = particle_descriptors;
namespace sched = specialized_actor_task_production;
using entity::Entity;
using K = Intro2ImpactStepKind;
using world_fx::ParticleEntityImpact;

// Taken from the player's hit code and not written out again, so both compare particle classes
// against one set of values.
constexpr std::uint32_t INFECTING_ROUTINE = player_particle_hit::INFECTING_ROUTINE;
constexpr std::uint32_t CURING_ROUTINE = player_particle_hit::CURING_ROUTINE;
constexpr std::uint32_t INFECTING_RECORD = player_particle_hit::INFECTING_RECORD;
// A meteor's state while an infecting spore may hit it: rolling, in its
// "Boulder Trailing Fire" style.
constexpr std::uint32_t METEOR_ROLLING_STYLE_FRAME = 0x4C7858;
// Bits of an actor's status word, which comes with a mask of the bits that are known. The meteor
// path checks the mask before it relies on a bit, because the value of an unknown bit proves
// nothing.
constexpr std::uint32_t IMPACT_REACTS_BIT = 1u << 26;
constexpr std::uint32_t IMPACT_SUPPRESSED_BIT = 1u << 27;
constexpr std::uint32_t PEER_OWNED_BIT = 1u << 31;
constexpr std::uint32_t INFECTED_HIT_DYING_BIT = 1u << 14;
// A person's hit sound plays at its own pitch.
constexpr std::uint32_t NORMAL_SOUND_RATE = 0x10000;

// A class without a row answers 0 instead of failing, here and in class_data, so callers can
// compare the result at once.
std::uint32_t class_routine(std::uint8_t particle_class) {
  const pd::ParticleClass* row = pd::find_class(particle_class);
  return row != nullptr ? row->impact : 0;
}
std::uint32_t class_data(std::uint8_t particle_class) {
  const pd::ParticleClass* row = pd::find_class(particle_class);
  return row != nullptr ? row->impact_data : 0;
}

// May be null, since an impact names its target only by id. Callers look the actor up again after
// a call that changes the store and do not trust a pointer from before it.
const Entity* target_of(const Intro2HitContext& context, const ParticleEntityImpact& impact) {
  return context.store.find_entity(impact.target);
}
// A target missing from the store is of no type, so the answer is false and the caller moves on to
// its next rule.
bool target_is_type(const Intro2HitContext& context, const ParticleEntityImpact& impact, std::uint32_t type) {
  const Entity* e = target_of(context, impact);
  return e != nullptr && e->entity_type == type;
}

// True when the impact can name the source of its damage. Static type-13 hits and the fallbacks
// refuse a hit that cannot; an infecting one goes on and is stopped later if it yields no delivery
// record.
bool attributed(const ParticleEntityImpact& impact) {
  return std::holds_alternative<shared_actor_impact::DeliveredDamage>(shared_actor_impact::damage_provenance(impact));
}

std::string family_text(const FamilyHitOutcome& outcome) {
  return std::visit(qel_core::Overloaded{
                        [](const FamilyHitOutcome::NotApplicable&) { return std::string("NotApplicable"); },
                        [](const FamilyHitOutcome::Applied& a) {
                          return fmt::format("Applied(filtered {}, after buffer {}, death {})",
                                             a.report.filtered_damage_raw, a.report.damage_after_buffer_raw,
                                             a.report.death_published);
                        },
                        [](const FamilyHitOutcome::Blocked& b) {
                          return fmt::format("Blocked({}, committed {})", b.reason.text, b.committed_prefix);
                        },
                    },
                    outcome.end);
}

// Shared by the outcomes that end as not applicable, blocked or applied; the caller only supplies
// the words for its own reasons. A refusal for missing metadata reads Blocked(Runtime "metadata",
// committed false). Whatever is neither of the first two prints as applied, so a further kind of
// end would need its own branch here.
template <class Outcome, class Describe>
std::string outcome_text(const Outcome& outcome, Describe&& describe_block, std::string_view applied) {
  if (std::holds_alternative<typename Outcome::NotApplicable>(outcome.end)) return "NotApplicable";
  if (const auto* b = outcome.block()) {
    return fmt::format("Blocked({}, committed {})", describe_block(b->reason), b->committed_prefix);
  }
  return std::string(applied);
}

std::string step_text(const Intro2EntityImpactStep& step) {
  const std::string outcome = std::visit(
      qel_core::Overloaded{
          [](const std::monostate&) { return std::string(); },
          [](const FamilyHitOutcome& o) { return family_text(o); },
          [](const Intro2Type13StaticOutcome& o) {
            return outcome_text(
                o,
                [](const Intro2Type13StaticBlock& b) {
                  // Indexed by the number of the kind, so the names must match Kind in order and
                  // in count. The meteor's table below follows the same rule.
                  static constexpr std::array<std::string_view, 8> NAMES = {
                      "Runtime",  "Callback", "C690Plan",      "C690Publication",
                      "Adoption", "Damage",   "MissingPacket", "UnsupportedStaticRouteTarget"};
                  std::string text(NAMES[static_cast<std::size_t>(b.kind)]);
                  if (!b.text.empty()) text += fmt::format(" \"{}\"", b.text);
                  // This is the one refusal that carries a type. A target of type 26 reads
                  // "UnsupportedStaticRouteTarget type 26", and a target no longer in the store
                  // ends in "(no entity)".
                  if (b.kind == Intro2Type13StaticBlock::Kind::UnsupportedStaticRouteTarget) {
                    text += b.entity_type ? fmt::format(" type {}", *b.entity_type) : std::string(" (no entity)");
                  }
                  return text;
                },
                "Applied");
          },
          [](const Intro2MeteorInfectedOutcome& o) {
            return outcome_text(
                o,
                [](const Intro2MeteorInfectedHitBlock& b) {
                  static constexpr std::array<std::string_view, 5> NAMES = {"Packet", "Metadata", "Owner", "Runtime",
                                                                            "Damage"};
                  std::string text(NAMES[static_cast<std::size_t>(b.kind)]);
                  if (!b.text.empty()) text += fmt::format(" \"{}\"", b.text);
                  return text;
                },
                "Applied");
          },
          [](const std::string& text) { return text; },
      },
      step.outcome);
  // A step without detail prints its bare name, such as Suppressed, and one with detail puts it in
  // brackets, such as InfectedModel(changed).
  return outcome.empty() ? std::string(debug_name(step.kind)) : fmt::format("{}({})", debug_name(step.kind), outcome);
}

// --- the type-13 static-route path ------------------------------------------------------

Intro2Type13StaticOutcome type13_blocked(Intro2Type13StaticBlock::Kind kind, std::string text = {},
                                         bool committed = false) {
  // Leaves the entity type empty; the refusal of a wrong target builds its block directly because
  // it has a type to report.
  return Intro2Type13StaticOutcome::blocked({kind, std::move(text), std::nullopt}, committed);
}

// --- the meteor-infection path ---------------------------------------------------------

using MeteorBlockKind = Intro2MeteorInfectedHitBlock::Kind;
// `committed` stays false for refusals made before the infected bit is written and is passed as
// true for those after it.
Intro2MeteorInfectedOutcome meteor_blocked(MeteorBlockKind kind, std::string text = {}, bool committed = false) {
  return Intro2MeteorInfectedOutcome::blocked({kind, std::move(text)}, committed);
}

// Channels, raw amounts and the class's record must all agree. An amount of 1999 in place of 2000,
// or the right packet from a class with another record, is refused.
bool infecting_spore_packet(const ParticleEntityImpact& impact) {
  const damage::DamagePacket packet = impact.packet();
  return packet.channels == std::array<std::int32_t, 2>{6, 0} &&
         packet.amounts_raw == std::array<std::int32_t, 2>{2000, 0} &&
         class_data(impact.source_class) == INFECTING_RECORD;
}

// Compares whole records and not just ids: the owner read from the meteor must equal the one the
// scheduler holds. The first record found for that entity decides, so one with the same id but
// another task id answers false.
bool meteor_owner_held(const Intro2HitContext& context, const Intro2MeteorOwner& owner) {
  for (const sched::SpecializedActorTaskOwner& held : context.scheduler.owners) {
    const auto* record = held.get_if<sched::SpecializedActorTaskFamily::Intro2Meteor>();
    if (record != nullptr && record->entity_id == owner.entity_id) return *record == owner;
  }
  return false;
}

// A missing wrapper, a dead task and a task in the middle of its own callback all count as not
// ready.
bool task_ready(const Entity& e, std::uint64_t id) {
  const auto* wrapper = e.actor_tasks.wrappers().find(id);
  return wrapper != nullptr && wrapper->flags.alive && !wrapper->flags.in_callback;
}

// The rolling meteor the spore expects: its style, its state bits, its two
// tasks ready and its death not begun.
bool meteor_ready_for_spore(const Entity& e, const Intro2MeteorOwner& owner) {
  // Has to come first: the next line dereferences the behavior context twice and relies on this
  // check having accepted it.
  if (!intro2_meteors::rolling_context(e)) return false;
  const auto& context = **e.behavior_context.known_value();
  const entity_behavior::BehaviorStyle* style = context.active_style.audited();
  if (style == nullptr || style->frame_address != METEOR_ROLLING_STYLE_FRAME) return false;
  // The dying bit must be known and clear. An unknown bit also refuses, because the meteor might
  // already be dying.
  if ((e.state_flags.known_mask & INFECTED_HIT_DYING_BIT) == 0 || (e.state_flags.value & INFECTED_HIT_DYING_BIT) != 0) {
    return false;
  }
  if (!task_ready(e, owner.primary_task) || !task_ready(e, owner.tertiary_task)) return false;
  const entity::ActorTaskRuntime* rolling = e.actor_task_state(entity::ActorTaskSlot::Primary);
  const BoulderRollingTaskState* state =
      rolling != nullptr ? rolling->get_if<actor_task_dispatcher::ActorTaskRuntimeFamily::BoulderRolling>() : nullptr;
  // The state is null when the primary slot is empty or runs another kind of task. A rolling task
  // with a radial continuation still pending is refused as well.
  return state != nullptr && !state->radial_continuation;
}

}  // namespace

// The names stand in the order of the enum, so a new kind needs its name at the same place, or the
// later ones print wrongly. A number past the end gives "Unknown" and never reads outside the
// table.
std::string_view debug_name(Intro2ImpactStepKind kind) {
  static constexpr std::array<std::string_view, 28> NAMES = {"Suppressed",
                                                             "UnsupportedCuredTarget",
                                                             "BirthProvenanceUnavailable",
                                                             "InfectedModel",
                                                             "Type47Reselection",
                                                             "Type47Impulse",
                                                             "Type47Damage",
                                                             "NativeType47Damage",
                                                             "Type9Damage",
                                                             "NativeType9Damage",
                                                             "Type26Damage",
                                                             "Type53Damage",
                                                             "Type122Damage",
                                                             "Type16Damage",
                                                             "Type8Damage",
                                                             "GunTurretDamage",
                                                             "FlyerDamage",
                                                             "Type10Damage",
                                                             "Type57Damage",
                                                             "Type13Damage",
                                                             "Type13StaticDamage",
                                                             "Type58Damage",
                                                             "Type94Damage",
                                                             "Type66Damage",
                                                             "Type17Damage",
                                                             "MeteorInfectedDamage",
                                                             "FixedActorDamage",
                                                             "DeathRegistrationRejected"};
  const auto index = static_cast<std::size_t>(kind);
  return index < NAMES.size() ? NAMES[index] : "Unknown";
}

// A suppressed hit on actor 7 gives "target 7: Suppressed"; further steps follow on the same line,
// each after a space and in the order they were taken.
std::string debug_text(const Intro2EntityImpactDelivery& delivery) {
  std::string text = fmt::format("target {}:", delivery.target);
  for (const Intro2EntityImpactStep& step : delivery.steps) text += " " + step_text(step);
  return text;
}

namespace {

// The families of the opening scene answer their hits through their own
// handlers, each of which takes only its own actors: those the play routing
// also reaches by the same handler, in the scene's world; the flyers,
// type 58 and the type-47 gunners by the handlers the scene names for them.
class ShippedIntro2HitFamilies final : public Intro2HitFamilies {
 public:
  FamilyHitOutcome apply(Intro2Handler handler, const Intro2HitContext& context,
                         const ParticleEntityImpact& impact) override {
    namespace sai = shared_actor_impact;
    namespace ngi = native_ground_actor::impact;
    using V = sai::HitVariant;
    // A lethal hit publishes its death through the frame's publishers.
    const sai::PlayingActorHitContext hit = intro2_type13::playing_hit_context(context);
    const auto played = [&](V variant) { return sai::shipped_actor_hit_families().apply(variant, hit, impact); };
    // The hit context is built once above. The cases differ only in which variant or function
    // receives it and in how that answer is turned into a FamilyHitOutcome.
    switch (handler) {
      // Some names differ between the two sides: type 9 is the Peasant variant, type 8 the Worker
      // and type 66 the Factory.
      case Intro2Handler::NativeType9: return played(V::Peasant);
      case Intro2Handler::Type8: return played(V::Worker);
      case Intro2Handler::GunTurret: return played(V::GunTurret);
      case Intro2Handler::Flyer: {
        namespace flyer = intro2_flyers::intro2_flyer_impact;
        return flyer::flyer_hit_family_outcome(flyer::apply(hit, impact));
      }
      case Intro2Handler::Type10: return played(V::Type10);
      case Intro2Handler::Type13: return played(V::Type13);
      case Intro2Handler::Type26: return played(V::Type26);
      case Intro2Handler::Type16: return played(V::Type16);
      case Intro2Handler::Type58:
        return sai::family_hit_outcome(
            intro2_type58::impact::apply_intro2_type58_particle_hit(intro2_type16::impact::walker_hit_context(hit), impact));
      case Intro2Handler::Type66: return played(V::Factory);
      case Intro2Handler::Type94: return played(V::Type94);
      case Intro2Handler::SharedType47: {
        sai::type47::ShippedType47HitServices services;
        return sai::family_hit_outcome(sai::apply_shared_type47_particle_hit(sai::actor_hit_context(hit), impact, services));
      }
      case Intro2Handler::SharedType17:
        return ngi::family_hit_outcome(sai::apply_shared_type17_particle_hit(sai::actor_hit_context(hit), impact));
      case Intro2Handler::SharedType53:
        return ngi::family_hit_outcome(sai::apply_shared_type53_particle_hit(sai::actor_hit_context(hit), impact));
      case Intro2Handler::SharedType122:
        return ngi::family_hit_outcome(sai::apply_shared_type122_particle_hit(sai::actor_hit_context(hit), impact));
    }
    return {};
  }
  // Asked before a type-122 hit is handed to its handler. An actor of that type without a runtime
  // is passed over and its hit goes on to the fallbacks.
  bool type122_runtime_present(const Intro2HitContext& context, std::uint32_t id) override {
    const Entity* actor = context.store.find_entity(id);
    return actor != nullptr && actor->type122_runtime.has_value();
  }
  bool type13_allocation_authenticates(const Intro2HitContext& context, std::uint32_t id) override {
    return intro2_type13::type13_manager_allocation_authenticates(context.store, id);
  }
  std::optional<Intro2Type13StaticOutcome> type13_static_hit(const Intro2HitContext& context,
                                                             const ParticleEntityImpact& impact) override {
    return intro2_type13::apply_static_route_hit(intro2_type13::playing_hit_context(context), impact);
  }
  // The gunners' three hit steps, their dying handed to the common dying owner.
  std::optional<Intro2Type47Stage> type47_reselection(const Intro2HitContext& context,
                                                      const ParticleEntityImpact& impact) override {
    // The family's step runs first, as the argument; the stage then registers any dying owner it
    // produced. A gunner killed here is thus handed over before delivery asks for the next step.
    return opening_type47_stage(context,
                                ordinary_type47::type47_impact_step(context.store, context.fx, impact, context.tick));
  }
  std::optional<Intro2Type47Stage> type47_impulse(const Intro2HitContext& context, const ParticleEntityImpact& impact,
                                                  std::int32_t strength) override {
    return opening_type47_stage(context,
                                ordinary_type47::type47_reaction_step(context.store, context.fx, impact, strength));
  }
  std::optional<Intro2Type47Stage> type47_damage(const Intro2HitContext& context, const ParticleEntityImpact& impact,
                                                 const world_fx::DamageDeliveryRecord& record) override {
    return opening_type47_stage(
        context, ordinary_type47::type47_checked_damage_step(context.store, context.fx, impact, record, context.tick));
  }
  // A person's damage: a survived hit's sound heard by the peers too; a
  // killed person's exploding owner handed to the scheduler.
  std::optional<std::string> type9_damage(const Intro2HitContext& context, const ParticleEntityImpact& impact,
                                          const world_fx::DamageDeliveryRecord& record) override {
    namespace pdmg = projectile_damage;
    const auto out = pdmg::damage_person(context.store, context.fx, context.scheduler, context.publishers, impact.target,
                                         record, context.tick);
    // No outcome means that this path does not take the target, and delivery goes on to the fixed
    // actors.
    if (!out) return std::nullopt;
    // Both tests are needed: a survivor may have no generic sound, and a sound id that comes with
    // any other outcome is not played here.
    if (out->kind == pdmg::Type9CheckedDamageOutcome::Kind::Survived && out->generic_hit_sound_id) {
      context.fx.queue_networked_positional_sound_raw_at_rate(*out->generic_hit_sound_id, out->position_raw,
                                                              NORMAL_SOUND_RATE);
    }
    return out->debug();
  }
  std::string fixed_actor_damage(const Intro2HitContext& context, const ParticleEntityImpact& impact,
                                 const world_fx::DamageDeliveryRecord& record) override {
    const auto out = projectile_damage::damage_base_or_factory(context.store, context.fx, impact.target, record, context.tick);
    // The last fallback has nothing after it to pass the hit to, so a missing outcome becomes a
    // text and not an empty answer.
    return out ? out->debug() : std::string("TargetMissing");
  }

 private:
  static std::optional<Intro2Type47Stage> opening_type47_stage(const Intro2HitContext& context,
                                                               ordinary_type47::Type47HitStepAnswer&& answer) {
    using Answer = ordinary_type47::Type47HitStepAnswer;
    // The empty result tells delivery that this step does not concern the target, and the next one
    // is tried. A blocked answer is still a stage and ends the delivery.
    if (answer.kind == Answer::Kind::NotApplicable) return std::nullopt;
    // Moves only the text out of the answer, so its kind and its dying owner can still be read.
    Intro2Type47Stage stage{std::move(answer.text), answer.kind == Answer::Kind::Blocked, std::nullopt};
    // A killed gunner takes its family's dying owner, as in play; the pass
    // hands an opening gunner's owner on to the common dying of its cohort.
    if (answer.dying) stage.registration_refused = ordinary_type47::register_type47_dying(context.scheduler, *answer.dying);
    return stage;
  }
};

}  // namespace

// One instance serves the whole program and is made on first use. The class adds no data of its
// own, so callers that share it pass no state to one another.
Intro2HitFamilies& shipped_intro2_hit_families() {
  static ShippedIntro2HitFamilies families;
  return families;
}

// The checks go from the target through the damage's provenance and the metadata to the
// allocation, and the family is asked only when all have passed. A refusal made here therefore
// reports nothing as committed.
Intro2Type13StaticOutcome apply_intro2_type13_static_hit(const Intro2HitContext& context,
                                                         const ParticleEntityImpact& impact,
                                                         Intro2HitFamilies& families) {
  using Kind = Intro2Type13StaticBlock::Kind;
  const Entity* target = target_of(context, impact);
  if (target == nullptr || target->entity_type != 13) {
    std::optional<std::uint32_t> type;
    if (target != nullptr) type = target->entity_type;
    return Intro2Type13StaticOutcome::blocked({Kind::UnsupportedStaticRouteTarget, {}, type}, false);
  }
  if (!attributed(impact)) return type13_blocked(Kind::MissingPacket);
  // The table is indexed by type, so type 13 needs at least 14 rows; with 13 the last index is 12
  // and the hit is refused.
  if (context.store.type_metadata.size() <= 13) return type13_blocked(Kind::Runtime, "metadata");
  if (!families.type13_allocation_authenticates(context, impact.target)) {
    return type13_blocked(Kind::Runtime, "native allocation");
  }
  // The gunners' own hit sequence belongs to their family; without it the
  // custody check refuses every hit before any change.
  if (auto outcome = families.type13_static_hit(context, impact)) return std::move(*outcome);
  return type13_blocked(Kind::Runtime, "completed actor custody");
}

// Every requirement is checked before the first write, which is the infected bit. A target that is
// no meteor ends as a refusal and not as not applicable, so the caller has to choose this path by
// type, as deliver_intro2_impact does.
Intro2MeteorInfectedOutcome apply_intro2_meteor_infected_hit(const Intro2HitContext& context,
                                                             const ParticleEntityImpact& impact) {
  if (!infecting_spore_packet(impact)) return meteor_blocked(MeteorBlockKind::Packet);
  const auto& rows = context.store.type_metadata;
  // The size is tested first because the row is read in the same condition and would lie outside a
  // shorter table.
  if (rows.size() <= intro2_meteors::METEOR_TYPE ||
      !intro2_meteors::authenticate_metadata(rows[intro2_meteors::METEOR_TYPE])) {
    return meteor_blocked(MeteorBlockKind::Metadata);
  }
  const Entity* meteor = target_of(context, impact);
  if (meteor == nullptr) return meteor_blocked(MeteorBlockKind::Owner);
  const auto owner = intro2_meteors::adopt_published(*meteor);
  // Ownership is proved twice, by the record adopted from the meteor itself and by an equal one in
  // the scheduler. A meteor that the scheduler has not taken over is refused.
  if (!owner || !meteor_owner_held(context, *owner)) return meteor_blocked(MeteorBlockKind::Owner);
  if (!meteor_ready_for_spore(*meteor, *owner)) return meteor_blocked(MeteorBlockKind::Owner);
  // This check is relied on twice below: the profile is dereferenced again without a test, and its
  // match with the expected one is what makes the spore's damage come to nothing.
  if (meteor->capability_flags != 0 || !meteor->damage_profile ||
      damage::DamageProfile::from_words(*meteor->damage_profile) != intro2_meteors::METEOR_DAMAGE_PROFILE) {
    return meteor_blocked(MeteorBlockKind::Metadata);
  }

  // A copy and not a reference, because the next call changes the word in the store. Comparing the
  // two is how a real infection is told from a call that changed nothing.
  const entity::RetailStateWord before = meteor->state_flags;
  const auto cue = player_particle_hit::apply_fun_00411250_infected_model_bit(context.store, impact.target);
  // Found again because the call above worked on the store; from here on only this pointer is
  // used.
  Entity* e = context.store.find_entity(impact.target);
  if (e == nullptr) qel_core::fatal_stop("the meteor an infecting spore hit left the store during its hit");
  // Without a cue or a changed word nothing has been infected, so this refusal still counts as
  // uncommitted.
  if (!cue || e->state_flags == before) return meteor_blocked(MeteorBlockKind::Owner);
  if (cue->tag == 1) context.fx.queue_fixed_positional_sound_raw(cue->sound_id, cue->position_raw);

  // The spore strikes with no strength: the reaction only jitters the boulder.
  const entity::RetailStateWord& bits = e->state_flags;
  const bool reacts = (bits.value & IMPACT_REACTS_BIT) != 0;
  // The suppressing bit matters only to an actor that reacts. If the reacting bit is known and
  // clear, the other may be unknown; if it is known and set, both must be known. The infection
  // stands by now, so the refusal is committed.
  if ((bits.known_mask & IMPACT_REACTS_BIT) == 0 || (reacts && (bits.known_mask & IMPACT_SUPPRESSED_BIT) == 0)) {
    return meteor_blocked(MeteorBlockKind::Runtime, "impact state bits", true);
  }
  const shared_actor_impact::KnockBack knock = shared_actor_impact::knock_back_actor(
      *e, bits.value & (IMPACT_REACTS_BIT | IMPACT_SUPPRESSED_BIT), 0, {}, context.fx);
  if (knock.zero_mass) return meteor_blocked(MeteorBlockKind::Runtime, "zero impact mass", true);
  if (knock.applied) {
    // Peer ownership is looked at only once the knock has been applied. A meteor that a peer owns,
    // or might own, stops here with its changes reported as committed.
    if ((e->state_flags.known_mask & PEER_OWNED_BIT) == 0) {
      return meteor_blocked(MeteorBlockKind::Runtime, "network impact bit", true);
    }
    if ((e->state_flags.value & PEER_OWNED_BIT) != 0)
      return meteor_blocked(MeteorBlockKind::Runtime, "network impact", true);
  }

  // The spore's damage is on channel 6, which a meteor's profile turns to
  // nothing: it can never kill one.
  const std::int32_t filtered = damage::DamagePacket{
      {6, 0}, {2000, 0}}.filtered_raw_with_ratio(damage::DamageProfile::from_words(*e->damage_profile));
  // A stop and not a refusal: the profile was compared with the meteor's own above, so a remainder
  // here means that the program's tables contradict each other.
  if (filtered != 0) {
    qel_core::fatal_stop(
        "internal error: entered unreachable code: authenticated Type34 channel6 filters zero "
        "before14E90/death");
  }
  // The third value is 0 whenever this line is reached, since anything else has stopped the
  // program.
  return Intro2MeteorInfectedOutcome::applied({*owner, knock.applied, filtered});
}

// Type 57 answers in the outcome type of the type-10 family, and this turns it into the common
// one. A refusal keeps its committed flag, and an outcome neither blocked nor applied gives a
// default-made result.
FamilyHitOutcome apply_intro2_type57_hit(const Intro2HitContext& context, const ParticleEntityImpact& impact) {
  using Type57Outcome = intro2_type10::impact::Intro2Type10ImpactOutcome;
  using Type57Block = intro2_type10::impact::Intro2Type10ImpactBlock;
  const Type57Outcome outcome = intro2_type57::impact::apply({.cache = context.cache,
                                                              .store = context.store,
                                                              .fx = context.fx,
                                                              .scheduler = context.scheduler,
                                                              .publishers = context.publishers,
                                                              .tick = context.tick},
                                                             impact);
  if (const auto* blocked = outcome.block()) {
    const auto* runtime = std::get_if<Type57Block::Runtime>(&blocked->reason.value);
    // A runtime reason is passed on as its plain text, any other reason in its debug form.
    return FamilyHitOutcome::blocked({runtime != nullptr ? std::string(runtime->text) : blocked->reason.debug()},
                                     blocked->committed_prefix);
  }
  if (const auto* applied = std::get_if<Type57Outcome::Applied>(&outcome.end)) {
    return FamilyHitOutcome::applied(applied->report);
  }
  return {};
}

Intro2EntityImpactDelivery deliver_intro2_impact(const Intro2HitContext& context, const ParticleEntityImpact& impact,
                                                 Intro2HitFamilies& families,
                                                 std::vector<Intro2EntityImpactStep> steps) {
  // The vector is handed in for its room alone and may still hold the steps of an older delivery.
  steps.clear();
  Intro2EntityImpactDelivery delivery{impact.target, std::move(steps)};
  const auto step = [&](Intro2ImpactStepKind kind, auto outcome) {
    delivery.steps.push_back({kind, std::move(outcome)});
  };
  if (impact.damage_tag == ParticleEntityImpact::NO_DAMAGE) {
    step(K::Suppressed, std::monostate{});
    return delivery;
  }
  // False means that the handler does not know the actor, and nothing is recorded. A blocked
  // outcome counts as taken: a family that refuses a hit on its own actor ends the delivery, and
  // the hit cannot slip through to a second family.
  const auto offer = [&](Intro2Handler handler, Intro2ImpactStepKind kind) {
    FamilyHitOutcome outcome = families.apply(handler, context, impact);
    if (std::holds_alternative<FamilyHitOutcome::NotApplicable>(outcome.end)) return false;
    step(kind, std::move(outcome));
    return true;
  };

  // These particle classes have a short route of their own. Type 9 is asked first, type 26 only if
  // that one declined, and the static type-13 check is the last stop. Any other target ends there
  // as unsupported and never reaches the lists below.
  if (world_fx::particle_uses_static_route_entity_hit(impact.source_class)) {
    if (offer(Intro2Handler::NativeType9, K::NativeType9Damage) || offer(Intro2Handler::Type26, K::Type26Damage)) {
      return delivery;
    }
    step(K::Type13StaticDamage, apply_intro2_type13_static_hit(context, impact, families));
    return delivery;
  }
  const std::uint32_t routine = class_routine(impact.source_class);
  // Only a meteor is taken out here. An infecting spore on another actor passes through the lists
  // like any hit and, if no family takes it, sets the infected model bit further down.
  if (routine == INFECTING_ROUTINE && target_is_type(context, impact, intro2_meteors::METEOR_TYPE)) {
    step(K::MeteorInfectedDamage, apply_intro2_meteor_infected_hit(context, impact));
    return delivery;
  }

  // The handlers are asked in the order written. They are split in two around type 57, which is
  // chosen by the target's type and answered by a free function.
  static constexpr std::array<std::pair<Intro2Handler, Intro2ImpactStepKind>, 5> AHEAD_OF_TYPE57 = {{
      {Intro2Handler::NativeType9, K::NativeType9Damage},
      {Intro2Handler::Type8, K::Type8Damage},
      {Intro2Handler::GunTurret, K::GunTurretDamage},
      {Intro2Handler::Flyer, K::FlyerDamage},
      {Intro2Handler::Type10, K::Type10Damage},
  }};
  static constexpr std::array<std::pair<Intro2Handler, Intro2ImpactStepKind>, 9> AFTER_TYPE57 = {{
      {Intro2Handler::Type13, K::Type13Damage},
      {Intro2Handler::Type26, K::Type26Damage},
      {Intro2Handler::Type16, K::Type16Damage},
      {Intro2Handler::Type58, K::Type58Damage},
      {Intro2Handler::Type66, K::Type66Damage},
      {Intro2Handler::Type94, K::Type94Damage},
      {Intro2Handler::SharedType47, K::NativeType47Damage},
      {Intro2Handler::SharedType17, K::Type17Damage},
      {Intro2Handler::SharedType53, K::Type53Damage},
  }};
  for (const auto& [handler, kind] : AHEAD_OF_TYPE57) {
    if (offer(handler, kind)) return delivery;
  }
  // The type alone decides here, so the step is recorded and the delivery ends whatever the
  // outcome, even one that is not applicable. Type 122 below works alike once its runtime is
  // present.
  if (target_is_type(context, impact, 57)) {
    step(K::Type57Damage, apply_intro2_type57_hit(context, impact));
    return delivery;
  }
  for (const auto& [handler, kind] : AFTER_TYPE57) {
    if (offer(handler, kind)) return delivery;
  }
  if (target_is_type(context, impact, 122) && families.type122_runtime_present(context, impact.target)) {
    step(K::Type122Damage, families.apply(Intro2Handler::SharedType122, context, impact));
    return delivery;
  }

  // No family took it.
  if (routine == CURING_ROUTINE) {
    // A curing particle ends here, so its packet never reaches the type-47 steps, a person's
    // damage or the fixed actors.
    step(K::UnsupportedCuredTarget, std::monostate{});
    return delivery;
  }
  if (routine == INFECTING_ROUTINE) {
    const Entity* target = target_of(context, impact);
    // A missing target leaves a blank word here; the check below also asks that the actor be found
    // afterwards, so the blank alone never counts as a change.
    const entity::RetailStateWord before = target != nullptr ? target->state_flags : entity::RetailStateWord{};
    const auto cue = player_particle_hit::apply_fun_00411250_infected_model_bit(context.store, impact.target);
    const Entity* after = target_of(context, impact);
    // The step is recorded only for a word that really changed. Either way the infecting hit goes
    // on, because its damage has yet to be dealt.
    if (cue && after != nullptr && after->state_flags != before) {
      if (cue->tag == 1) context.fx.queue_fixed_positional_sound_raw(cue->sound_id, cue->position_raw);
      step(K::InfectedModel, std::string("changed"));
    }
  } else if (!attributed(impact)) {
    // Infecting hits do not pass this test. One of them can be recorded as InfectedModel first and
    // still end with this same kind further down, if it yields no delivery record.
    step(K::BirthProvenanceUnavailable, std::monostate{});
    return delivery;
  }

  // The type-47 pipeline and the fallbacks after it.
  const auto type47_step = [&](Intro2ImpactStepKind kind, Intro2Type47Stage&& stage) {
    // A refused registration is listed ahead of the step that caused it and does not stop the
    // pipeline by itself; only a blocked stage does.
    if (stage.registration_refused) step(K::DeathRegistrationRejected, std::move(*stage.registration_refused));
    step(kind, std::move(stage.text));
    return stage.blocked;
  };
  // An empty answer is no end: a target that needs no reselection is still asked for the impulse
  // and then for the damage.
  if (auto reselection = families.type47_reselection(context, impact)) {
    if (type47_step(K::Type47Reselection, std::move(*reselection))) return delivery;
  }
  // Worked out from the packet alone, so it is the same whether or not the reselection took place.
  const std::int32_t strength = ordinary_type47::type47_impact_strength(impact.packet());
  if (auto impulse = families.type47_impulse(context, impact, strength)) {
    if (type47_step(K::Type47Impulse, std::move(*impulse))) return delivery;
  }
  // Only the damage steps need this record; the two steps before work from the impact itself. A
  // hit without one may therefore have pushed its target already when it ends here.
  const std::optional<world_fx::DamageDeliveryRecord> record = impact.damage_delivery_record();
  if (!record) {
    step(K::BirthProvenanceUnavailable, std::monostate{});
    return delivery;
  }
  if (auto damaged = families.type47_damage(context, impact, *record)) {
    // Whether the stage was blocked no longer matters, as the delivery ends after it in both
    // cases.
    type47_step(K::Type47Damage, std::move(*damaged));
    return delivery;
  }
  if (auto damaged = families.type9_damage(context, impact, *record)) {
    step(K::Type9Damage, std::move(*damaged));
    return delivery;
  }
  // Records a step whatever the answer. Every way out of this function adds one, so a delivery is
  // never returned with an empty list.
  step(K::FixedActorDamage, families.fixed_actor_damage(context, impact, *record));
  return delivery;
}

}  // namespace qel_game::intro2_hit_delivery
