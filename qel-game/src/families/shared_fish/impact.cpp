#include "qel_game/families/shared_fish/impact.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "qel_core/fatal.hpp"
#include "qel_core/verbose.hpp"
#include "qel_game/families/common/class49_death.hpp"
#include "qel_game/families/common/death_continuations.hpp"
#include "qel_game/families/common/impact_reaction.hpp"
#include "qel_game/families/common/model_switch_prefix.hpp"
#include "qel_game/families/shared_fish/death.hpp"
#include "qel_game/families/shared_fish/live.hpp"
#include "qel_game/families/shared_fish/shared_fish.hpp"
#include "qel_game/families/shared_fish/shared_fish_tasks.hpp"
#include "qel_game/hits/playing_hits/particle_packets.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::shared_fish::impact {

namespace {

namespace sai = shared_actor_impact;
namespace lacd = live_actor_checked_damage;
namespace sched = specialized_actor_task_production;
namespace dc = death_continuations;
using entity::Entity;
using Outcome = SharedFishImpactOutcome;

constexpr std::uint32_t SFI_REACTS_BIT = impact_reaction::IMPACT_REACTS_BIT;
constexpr std::uint32_t SFI_SUPPRESSED_BIT = impact_reaction::IMPACT_SUPPRESSED_BIT;
constexpr std::uint32_t SFI_PEER_BIT = 0x80000000;
constexpr std::uint32_t SFI_DYING_BIT = 0x4000;
constexpr std::uint32_t SFI_REACTION_STATE = 0x8C000000;
constexpr std::uint32_t SFI_FLEE_ROUTINES[] = {0x4C7618, 0x4C7660};
constexpr std::uint32_t SFI_REACTING_ROUTINES[] = {0x4C7930, 0x4C79C0, 0x4C7A50, 0x4C7A98,
                                                   0x4C7D20, 0x4C7DF8, 0x4C7E40, 0x4C7E88};
constexpr std::uint32_t SFI_QUIET_ROUTINE = 0x4C7420;
constexpr std::uint32_t SFI_DYING_SHARK_ROUTINE = 0x4C7ED0;
constexpr std::uint32_t SFI_TERMINAL_ROUTINES[] = {0x4C7150, 0x4C7198};

template <std::size_t N>
bool sfi_in(const std::uint32_t (&list)[N], std::uint32_t value) {
  return std::ranges::find(list, value) != std::end(list);
}

Outcome sfi_blocked(std::string_view reason) { return Outcome::blocked({std::string(reason)}, false); }

struct SfiHit {
  const sai::PlayingActorHitContext& c;
  const world_fx::ParticleEntityImpact& hit;
  bool capability8 = false;
  bool switched = false;  // cured or infected
  const sai::DeliveredDamage* damage = nullptr;
};

// The behaviour's answer to the hit: a fresh draw, or nothing to do.
std::optional<std::string_view> sfi_react(const SfiHit& h, bool death_completed, bool terminal) {
  const std::uint32_t id = h.hit.target;
  Entity& e = sai::struck_actor(h.c.store, id);
  const auto* context = e.behavior_context.known_value();
  if (context == nullptr || !*context) return "hit context";
  const std::optional<std::uint32_t> routine = live::behavior_routine(e);
  if (!routine) return "hit style";
  if (reselects_when_hit(*routine, h.switched)) {
    if (e.entity_type >= h.c.store.type_metadata.size()) return "hit C690 selection";
    const entity::EntityTypeRuntimeMetadata& m = std::as_const(h.c.store.type_metadata)[e.entity_type];
    if (!shared_fish_tasks::reselect_behavior(h.c.store, id, m, h.c.stamp, h.c.fx.random).ok()) return "hit C690 selection";
    auto owner = live::adopt(h.c.store, id);
    if (!owner) return "reselected fish graph";
    h.c.scheduler.register_shared_fish(std::move(*owner));
    return std::nullopt;
  }
  if (sfi_in(SFI_FLEE_ROUTINES, *routine)) return std::nullopt;
  if (*routine == SFI_QUIET_ROUTINE && death_completed) return std::nullopt;
  if (*routine == SFI_DYING_SHARK_ROUTINE && is_shark_type(e.entity_type)) return std::nullopt;
  if (sfi_in(SFI_TERMINAL_ROUTINES, *routine) && terminal) return std::nullopt;
  return "unaudited fish hit style";
}

// The accepted hit's sound, where the fish is not dying.
std::optional<std::string_view> sfi_accepted_hit_sound(const SfiHit& h) {
  const Entity& after = sai::struck_actor(h.c.store, h.hit.target);
  if ((after.state_flags.known_mask & SFI_DYING_BIT) == 0) return "accepted-hit dying state";
  if ((after.state_flags.value & SFI_DYING_BIT) != 0) return std::nullopt;
  const auto* sound = after.checked_hit.accepted_hit_sound.known_value();
  if (sound == nullptr) return "accepted-hit sound";
  if (*sound) h.c.fx.queue_fixed_positional_sound_raw(**sound, after.position_raw());
  return std::nullopt;
}

// The steps after the first change: every refusal from here is a changed one.
Outcome sfi_after_change(const SfiHit& h, bool death_completed, bool terminal) {
  const std::uint32_t id = h.hit.target;
  const auto changed = [](std::string_view reason) { return Outcome::blocked({std::string(reason)}, true); };
  // 9. A capability-8 particle sounds the type's static hit; our type
  // records carry no static-hit sound, so it is silent.
  if (h.capability8 && (sai::struck_actor(h.c.store, id).state_flags.known_mask & SFI_DYING_BIT) == 0) {
    return changed("static-hit dying state");
  }
  // 10. The behaviour's reaction.
  if (auto stop = sfi_react(h, death_completed, terminal)) return changed(*stop);
  // 11. A hit without damage ends here.
  if (h.damage == nullptr) return Outcome::applied({});
  // 12. and 13. The push (a peer's fish was refused before anything changed).
  Entity& e = sai::struck_actor(h.c.store, id);
  if ((e.state_flags.known_mask & SFI_REACTION_STATE) != SFI_REACTION_STATE) return changed("impact reaction state");
  const std::uint32_t flags = e.state_flags.value & (SFI_REACTS_BIT | SFI_SUPPRESSED_BIT);
  const sai::KnockBack knocked =
      sai::knock_back_actor(e, flags, sai::impact_strength(h.damage->packet, h.capability8), h.hit.velocity_raw, h.c.fx);
  if (knocked.zero_mass) return changed("impact reaction mass");
  // 14. Checked damage, whose lethal hit publishes the fish's death.
  lacd::LiveActorDamageRequest request = sai::hit_damage_request(h.c.player_feedback, h.c.stamp, *h.damage, id);
  auto damaged =
      lacd::apply_live_actor_checked_damage(h.c.store, h.c.fx, request, dc::FishContinuation{{&h.c.publishers, id}});
  if (!damaged) return changed(dc::checked_damage_stop_text(damaged.error()));
  const bool died = damaged->death_publication.has_value();
  if (died) h.c.scheduler.retire_shared_fish(h.c.store, id, sched::shipped_family_table());
  const Outcome applied = Outcome::applied({damaged->filtered_damage_raw, damaged->damage_after_buffer_raw, died});
  // 15. A switching, capability-8 or harmless hit ends here.
  if (h.switched || h.capability8 || damaged->filtered_damage_raw == 0) return applied;
  // 16. The accepted hit's sound. A fish with capability bit 3 ends here as
  // every other fish does: the damage is dealt, and the fish must stay open
  // to the hits after this one.
  if (auto stop = sfi_accepted_hit_sound(h)) return changed(*stop);
  return applied;
}

}  // namespace

bool reselects_when_hit(std::uint32_t routine, bool switched_model) {
  return sfi_in(SFI_REACTING_ROUTINES, routine) || (switched_model && sfi_in(SFI_FLEE_ROUTINES, routine));
}

Outcome apply(const sai::PlayingActorHitContext& c, const world_fx::ParticleEntityImpact& hit) {
  const std::uint32_t id = hit.target;
  // 1. A published fish, and no hit still half applied.
  const Entity* found = c.store.find_entity(id);
  if (found == nullptr || !is_fish_type(found->entity_type) || !found->fish_runtime) return {};
  if (found->fish_runtime->hit_pending) return sfi_blocked("pending fish hit prefix");
  // 2. and 3. The particle's capability, the scheduler's prefix.
  SfiHit h{c, hit, playing_hits::special_hit_class(hit.source_class)};
  if (c.scheduler.shared_fish_has_pending_prefix(id) || c.scheduler.is_parked(id)) {
    return sfi_blocked("pending actor/contact prefix");
  }
  // 4. Where the damage comes from.
  const sai::Provenance provenance = sai::damage_provenance(hit);
  if (std::holds_alternative<sai::ProvenanceFailed>(provenance)) return sfi_blocked("particle provenance");
  h.damage = std::get_if<sai::DeliveredDamage>(&provenance);
  // 5. to 7. The allocation, the owner's custody, the type.
  if (!allocation_authenticates(c.store, id)) return sfi_blocked("native allocation");
  const bool death_completed = death::completed_shared_fish_death(c.store, id);
  const bool terminal = class49_death::finished_terminal_hit_authenticates(c.store, id);
  if (!death_completed && !terminal && !c.scheduler.shared_fish_completed_owner(c.store, id, sched::shipped_family_table())) {
    return sfi_blocked("completed fish task custody");
  }
  if (found->entity_type >= c.store.type_metadata.size()) return sfi_blocked("metadata");
  // A peer's fish takes its push on the peer's copy: a damaging hit on it is
  // refused before anything changes here.
  if (h.damage != nullptr) {
    if ((found->state_flags.known_mask & SFI_PEER_BIT) == 0) return sfi_blocked("impact reaction state");
    if ((found->state_flags.value & SFI_PEER_BIT) != 0) return sfi_blocked("network impact reaction");
  }

  // 8. The model switch, or the tick of the hit.
  switch (sai::model_switch_style(hit.source_class)) {
    case sai::ModelSwitchStyle::HitModel:
    case sai::ModelSwitchStyle::Infected: {
      const bool curing = sai::is_cure_class(hit.source_class);
      const std::optional<model_switch_prefix::ModelSwitchCue> cue =
          curing ? model_switch_prefix::apply_fun_00411320_cured_model_bit(c.store, id)
                 : model_switch_prefix::apply_fun_00411250_infected_model_bit(c.store, id);
      if (!cue) return sfi_blocked(curing ? "cured model prefix" : "infected model prefix");
      if (cue->tag == 1) c.fx.queue_fixed_positional_sound_raw(cue->sound_id, cue->position_raw);
      h.switched = true;
      break;
    }
    case sai::ModelSwitchStyle::None:
      sai::struck_actor(c.store, id).checked_hit.last_hit_tick = c.stamp;
      break;
  }
  Outcome outcome = sfi_after_change(h, death_completed, terminal);
  // A refusal after the change leaves the fish held: later hits wait.
  if (const auto* blocked = outcome.block(); blocked != nullptr && blocked->committed_prefix) {
    Entity& e = sai::struck_actor(c.store, id);
    if (!e.fish_runtime) qel_core::fatal_stop("a half-hit fish carries its record");
    e.fish_runtime->hit_pending = true;
    if (qel_core::verbose()) fmt::print(stderr, "Fish {} held by its hit: {}\n", id, blocked->reason.text);
  }
  return outcome;
}

}  // namespace qel_game::shared_fish::impact
