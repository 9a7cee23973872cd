/*
 * Answers the three hit steps of a type-47 gunner and passes everything else to the wrapped rules.
 * Each step function folds the result of the impact, reaction or damage code into one answer: not
 * applicable, taken or blocked, with a text and sometimes a dying owner. The step functions do not
 * touch the scheduler, so their caller has to register that dying owner, as `offer` does. A death
 * outside the hit steps is published and registered in a single call, which ends in the same
 * registration.
 */
#include "qel_game/families/ordinary_type47/hit_rules.hpp"

#include <cstdio>
#include <string>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "qel_game/families/ordinary_type47/damage.hpp"
#include "qel_game/families/ordinary_type47/death.hpp"
#include "qel_game/families/ordinary_type47/impact.hpp"
#include "qel_game/hits/playing_hits/particle_packets.hpp"

namespace qel_game::ordinary_type47 {

namespace {

using playing_hits::HitAnswer;
using playing_hits::HitStep;
constexpr std::uint8_t OWN_CALLBACK_STYLE = 1;  // the class's update routine carries the hit callback

}  // namespace

// Channels and amounts are parallel, so an amount counts when the channel at its own index is 1 or
// 2. Channels 1, 0, 2 with amounts 300, 50, 200 give 500. The sum is built in 64 bits and then cut
// to its low 32, so a sum too large for the result wraps instead of saturating.
std::int32_t type47_impact_strength(const damage::DamagePacket& packet) {
  std::int64_t sum = 0;
  for (std::size_t i = 0; i < packet.channels.size(); ++i) {
    if (packet.channels[i] == 1 || packet.channels[i] == 2) sum += packet.amounts_raw[i];
  }
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(sum));
}

namespace {

// The impact step and the damage step both ask this, so they agree on how one hit is classed.
bool type47_particle_own_callback(const world_fx::ParticleEntityImpact& impact) {
  return playing_hits::particle_hit_style(impact.source_class) == OWN_CALLBACK_STYLE;
}

}  // namespace

// An error becomes Blocked, and an impact that does not apply becomes the default answer, which
// lets the routing go on. All other outcomes are Taken, but a dying owner is attached only when
// class 12 was published and the publication is present.
Type47HitStepAnswer type47_impact_step(entity::EntityManager& store, world_fx::WorldFx& fx,
                                       const world_fx::ParticleEntityImpact& impact, std::uint32_t tick) {
  auto outcome = apply_type47_impact_c690_live(store, impact.target, fx, tick, type47_particle_own_callback(impact));
  if (!outcome) return {Type47HitStepAnswer::Kind::Blocked, debug_text(outcome.error()), std::nullopt};
  if (outcome->kind == Type47ImpactLiveOutcome::Kind::NotApplicable) return {};
  Type47HitStepAnswer answer{Type47HitStepAnswer::Kind::Taken, debug_text(*outcome), std::nullopt};
  if (outcome->kind == Type47ImpactLiveOutcome::Kind::Class12Published && outcome->publication) {
    const FreshLevelOneType47CommonDyingOwner& owner = outcome->publication->owner;
    answer.dying = Type47CommonDyingOwner{owner.entity_id, owner.authored_spawn_index, owner.visit_task};
  }
  return answer;
}

// The two early returns leave the reaction as the remaining case, which `std::get` relies on: it
// would throw for any other alternative. This step never yields a dying owner.
Type47HitStepAnswer type47_reaction_step(entity::EntityManager& store, world_fx::WorldFx& fx,
                                         const world_fx::ParticleEntityImpact& impact, std::int32_t strength) {
  const Type47ImpactReactionOutcome outcome =
      apply_type47_impact_reaction_after_c690(store, fx, impact.target, strength, impact.velocity_raw);
  if (std::holds_alternative<Type47ImpactNotApplicable>(outcome)) return {};
  if (const auto* block = std::get_if<Type47ImpactReactionBlock>(&outcome)) {
    return {Type47HitStepAnswer::Kind::Blocked, fmt::format("{} {}", debug_name(block->kind), block->value),
            std::nullopt};
  }
  const auto& reaction = std::get<Type47ImpactReaction>(outcome);
  return {Type47HitStepAnswer::Kind::Taken, fmt::format("mode {}", static_cast<unsigned>(reaction.mode)), std::nullopt};
}

// Never answers Blocked: whatever is not NotApplicable counts as Taken, and the text tells the
// outcomes apart.
Type47HitStepAnswer type47_checked_damage_step(entity::EntityManager& store, world_fx::WorldFx& fx,
                                               const world_fx::ParticleEntityImpact& impact,
                                               const world_fx::DamageDeliveryRecord& record, std::uint32_t tick) {
  const Type47DamageRecord hit{.packet = impact.packet(),
                               .source_type = record.source,
                               .hit_stamp = tick,
                               .particle_callback = type47_particle_own_callback(impact)};
  ShippedType47StandardDeath death;
  const Type47CheckedDamageOutcome outcome =
      apply_type47_checked_damage_after_c690(store, fx, impact.target, hit, death);
  if (std::holds_alternative<checked::NotApplicable>(outcome)) return {};
  Type47HitStepAnswer answer{Type47HitStepAnswer::Kind::Taken, debug_text(outcome), std::nullopt};
  if (const auto* lethal = std::get_if<checked::Lethal>(&outcome)) {
    // The spawn index is read from the store after the damage has run. If the entity is no longer
    // found, the dying owner is still made, with its entity id and task but no spawn index.
    const entity::Entity* e = store.find_entity(lethal->standard_death.entity_id);
    const std::optional<std::uint64_t> spawn =
        e != nullptr ? std::optional<std::uint64_t>(e->authored_spawn_index) : std::nullopt;
    answer.dying = Type47CommonDyingOwner{lethal->standard_death.entity_id, spawn, lethal->standard_death.primary_task};
  }
  return answer;
}

// An empty result means success and a string is the refusal, so a caller's `if (auto refused =
// ...)` enters its failure branch.
std::optional<std::string> register_type47_dying(
    specialized_actor_task_production::SpecializedActorTaskScheduler& scheduler, const Type47CommonDyingOwner& owner) {
  auto registered = scheduler.register_type47_common_dying(owner);
  if (registered) return std::nullopt;
  return specialized_actor_task_production::debug_text(registered.error());
}

// The metadata check comes first, then the death is published, then its owner is registered.
// DeathRefused therefore means that registration was never tried, while RegistrationRefused comes
// back with the death already published in the store.
Type47DeathRegistration publish_and_register_type47_death(
    entity::EntityManager& store, std::uint32_t entity_id, world_fx::WorldFx& fx,
    specialized_actor_task_production::SpecializedActorTaskScheduler& scheduler) {
  using Kind = Type47DeathRegistration::Kind;
  // The index needs at least GUNNER_TYPE + 1 entries, so a table of exactly GUNNER_TYPE entries is
  // refused as well.
  if (store.type_metadata.size() <= GUNNER_TYPE) {
    return {.kind = Kind::MissingMetadata, .label = "type-47 metadata", .registration = {}};
  }
  // The death may grow the store: it reads a copy, not the table's entry.
  const entity::EntityTypeRuntimeMetadata metadata = store.type_metadata[GUNNER_TYPE];
  const Type47DeathResult death = publish_fresh_level_one_type47_standard_death(store, entity_id, metadata, fx);
  if (!death) return {.kind = Kind::DeathRefused, .label = debug_name(death.error().error), .registration = {}};
  const auto* published = std::get_if<Type47DyingPublished>(&*death);
  // A successful call that published no dying returns the default result, whose kind is NoDeath.
  if (published == nullptr) return {};
  const Type47CommonDyingOwner owner{.entity_id = published->owner.entity_id,
                                     .authored_spawn_index = published->owner.authored_spawn_index,
                                     .visit_task = published->owner.visit_task};
  if (auto refused = register_type47_dying(scheduler, owner)) {
    return {.kind = Kind::RegistrationRefused, .label = {}, .registration = std::move(*refused)};
  }
  return {.kind = Kind::Registered, .label = {}, .registration = {}};
}

bool type47_standard_death_authenticates(const entity::EntityManager& store, const entity::Entity& gunner) {
  // The size test has to stay ahead of the indexing below; a table that is too short gives false.
  if (gunner.entity_type != GUNNER_TYPE || store.type_metadata.size() <= GUNNER_TYPE) return false;
  return authenticate_fresh_level_one_type47_owner(gunner, store.type_metadata[GUNNER_TYPE]).has_value();
}

// A step that finds the hit is not a gunner's falls back to the wrapped rules with the same
// arguments. The impact and damage steps also need a damage record, and without one they reach the
// last line and go to the wrapped rules directly.
HitAnswer Type47HitRules::offer(HitStep step, const world_fx::ParticleEntityImpact& impact,
                                const std::optional<world_fx::DamageDeliveryRecord>& record) {
  const auto say = [&](const std::string& line) {
    if (w_.verbose) std::fprintf(stderr, "%s\n", line.c_str());
  };
  // Anything but Blocked maps to Taken, so NotApplicable must be handled before this is called, or
  // the hit would stop here as taken.
  const auto answered = [](const Type47HitStepAnswer& answer) {
    return HitAnswer{
        answer.kind == Type47HitStepAnswer::Kind::Blocked ? HitAnswer::Kind::Blocked : HitAnswer::Kind::Taken,
        answer.text};
  };
  if (step == HitStep::Type47Impact && record) {
    const Type47HitStepAnswer answer = type47_impact_step(w_.store, w_.fx, impact, w_.tick);
    if (answer.kind == Type47HitStepAnswer::Kind::NotApplicable) return inner_.offer(step, impact, record);
    if (answer.dying) {
      say(fmt::format("Particle class {} type-47 hit callback class-12: target {}", impact.source_class, impact.target));
      // A refused registration changes only the log; the answer stays as the impact step gave it.
      if (auto refused = register_type47_dying(w_.scheduler, *answer.dying)) {
        say(fmt::format("Type-47 C690 class-12 publication rejected by specialized scheduler: {}", *refused));
      }
    }
    return answered(answer);
  }
  if (step == HitStep::Type47Reaction) {
    const Type47HitStepAnswer answer =
        type47_reaction_step(w_.store, w_.fx, impact, type47_impact_strength(impact.packet()));
    if (answer.kind == Type47HitStepAnswer::Kind::NotApplicable) return inner_.offer(step, impact, record);
    return answered(answer);
  }
  if (step == HitStep::Type47CheckedDamage && record) {
    Type47HitStepAnswer answer = type47_checked_damage_step(w_.store, w_.fx, impact, *record, w_.tick);
    if (answer.kind == Type47HitStepAnswer::Kind::NotApplicable) return inner_.offer(step, impact, record);
    // The text of a lethal hit is replaced by the result of its registration, such as
    // "Lethal(registered)" or the refusal in the same brackets. A refusal here is printed even
    // when `verbose` is off.
    if (answer.dying) {
      const auto refused = register_type47_dying(w_.scheduler, *answer.dying);
      if (refused) std::fprintf(stderr, "Type-47 10C10 class-12 publication rejected by specialized scheduler: %s\n", refused->c_str());
      answer.text = fmt::format("Lethal({})", refused ? *refused : std::string("registered"));
    }
    return answered(answer);
  }
  return inner_.offer(step, impact, record);
}

}  // namespace qel_game::ordinary_type47
