#include "qel_game/families/ordinary_type47/hit_rules.hpp"

#include <cstdio>
#include <string>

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

std::int32_t type47_impact_strength(const damage::DamagePacket& packet) {
  std::int64_t sum = 0;
  for (std::size_t i = 0; i < packet.channels.size(); ++i) {
    if (packet.channels[i] == 1 || packet.channels[i] == 2) sum += packet.amounts_raw[i];
  }
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(sum));
}

std::optional<std::string> Type47HitRules::register_dying(std::uint32_t id, std::optional<std::uint64_t> spawn,
                                                          std::uint64_t task) {
  auto registered = w_.scheduler.register_type47_common_dying(Type47CommonDyingOwner{id, spawn, task});
  if (registered) return std::nullopt;
  return specialized_actor_task_production::debug_text(registered.error());
}

HitAnswer Type47HitRules::offer(HitStep step, const world_fx::ParticleEntityImpact& impact,
                                const std::optional<world_fx::DamageDeliveryRecord>& record) {
  const bool own_callback = playing_hits::particle_hit_style(impact.source_class) == OWN_CALLBACK_STYLE;
  const auto say = [&](const std::string& line) {
    if (w_.verbose) std::fprintf(stderr, "%s\n", line.c_str());
  };
  if (step == HitStep::Type47Impact && record) {
    auto outcome = apply_type47_impact_c690_live(w_.store, impact.target, w_.fx, w_.tick, own_callback);
    if (!outcome) return {HitAnswer::Kind::Blocked, debug_text(outcome.error())};
    if (outcome->kind == Type47ImpactLiveOutcome::Kind::NotApplicable) return inner_.offer(step, impact, record);
    if (outcome->kind == Type47ImpactLiveOutcome::Kind::Class12Published && outcome->publication) {
      say(fmt::format("Particle class {} type-47 hit callback class-12: target {}", impact.source_class, impact.target));
      const auto& owner = outcome->publication->owner;
      if (auto refused = register_dying(owner.entity_id, owner.authored_spawn_index, owner.visit_task)) {
        say(fmt::format("Type-47 C690 class-12 publication rejected by specialized scheduler: {}", *refused));
      }
    }
    return {HitAnswer::Kind::Taken, debug_text(*outcome)};
  }
  if (step == HitStep::Type47Reaction) {
    const Type47ImpactReactionOutcome outcome = apply_type47_impact_reaction_after_c690(
        w_.store, w_.fx, impact.target, type47_impact_strength(impact.packet()), impact.velocity_raw);
    if (std::holds_alternative<Type47ImpactNotApplicable>(outcome)) return inner_.offer(step, impact, record);
    if (const auto* block = std::get_if<Type47ImpactReactionBlock>(&outcome)) {
      return {HitAnswer::Kind::Blocked, fmt::format("{} {}", debug_name(block->kind), block->value)};
    }
    const auto& reaction = std::get<Type47ImpactReaction>(outcome);
    return {HitAnswer::Kind::Taken, fmt::format("mode {}", static_cast<unsigned>(reaction.mode))};
  }
  if (step == HitStep::Type47CheckedDamage && record) {
    const Type47DamageRecord hit{.packet = impact.packet(),
                                 .source_type = record->source,
                                 .hit_stamp = w_.tick,
                                 .particle_callback = own_callback};
    ShippedType47StandardDeath death;
    const Type47CheckedDamageOutcome outcome =
        apply_type47_checked_damage_after_c690(w_.store, w_.fx, impact.target, hit, death);
    if (std::holds_alternative<checked::NotApplicable>(outcome)) return inner_.offer(step, impact, record);
    std::string text = debug_text(outcome);
    if (const auto* lethal = std::get_if<checked::Lethal>(&outcome)) {
      const entity::Entity* e = w_.store.find_entity(lethal->standard_death.entity_id);
      const std::optional<std::uint64_t> spawn =
          e != nullptr ? std::optional<std::uint64_t>(e->authored_spawn_index) : std::nullopt;
      const auto refused = register_dying(lethal->standard_death.entity_id, spawn, lethal->standard_death.primary_task);
      if (refused) std::fprintf(stderr, "Type-47 10C10 class-12 publication rejected by specialized scheduler: %s\n", refused->c_str());
      text = fmt::format("Lethal({})", refused ? *refused : std::string("registered"));
    }
    return {HitAnswer::Kind::Taken, text};
  }
  return inner_.offer(step, impact, record);
}

}  // namespace qel_game::ordinary_type47
