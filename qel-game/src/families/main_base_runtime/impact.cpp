#include "qel_game/families/main_base_runtime/impact.hpp"

#include <fmt/core.h>

#include "qel_game/families/common/impact_reaction.hpp"
#include "qel_game/families/common/model_switch_prefix.hpp"
#include "qel_game/families/common/shared_actor_impact.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::main_base_runtime::impact {

namespace {

namespace sai = shared_actor_impact;
namespace lacd = live_actor_checked_damage;
namespace sched = specialized_actor_task_production;
using entity::Entity;

constexpr std::uint32_t HIT_REACTS_BIT = impact_reaction::IMPACT_REACTS_BIT;          // bit 26
constexpr std::uint32_t HIT_SUPPRESSED_BIT = impact_reaction::IMPACT_SUPPRESSED_BIT;  // bit 27
constexpr std::uint32_t HIT_PEER_BIT = impact_reaction::IMPACT_PEER_OWNED_BIT;        // bit 31
constexpr std::uint32_t HIT_DYING_BIT = entity::state_bit::DEAD;                      // bit 14

MainBaseImpactBlock hit_refused(std::string_view message, bool committed) {
  return {.kind = MainBaseImpactBlock::Kind::Runtime, .message = message, .damage = std::nullopt, .committed = committed};
}

// The prefix's mode for a particle class: 1 infects, 2 cures, 0 neither.
std::uint8_t switch_mode(std::uint8_t particle_class) {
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

// The scheduler's Main Base owner of `id`, when it is parked.
const MainBaseOwner* parked_owner(const sched::SpecializedActorTaskScheduler& scheduler, std::uint32_t id) {
  for (const sched::SpecializedActorTaskOwner& owner : scheduler.owners) {
    const auto* record = owner.get_if<sched::SpecializedActorTaskFamily::MainBase>();
    if (record != nullptr && record->entity_id == id && record->parked) return record;
  }
  return nullptr;
}

// A knock-back the hit will apply: the base reacts (bit 26 without the
// suppressing bit 27) and has a mass to be pushed with.
bool reaction_applies(const Entity& e) {
  return sai::state_bit_set(e, HIT_REACTS_BIT) && !sai::state_bit_set(e, HIT_SUPPRESSED_BIT) && e.mass != 0;
}

}  // namespace

std::expected<lacd::LiveActorDeathResult<death::MainBaseDeathPublished>, death::MainBaseDeathBlock>
MainBaseDeathContinuation::operator()(entity::EntityManager& manager, world_fx::WorldFx& fx,
                                      lacd::LiveActorDamageRequest*, const lacd::LiveActorDeathRequest&) const {
  death::MainBaseDeathResult died = death::publish_main_base_standard_death(manager, target_id, fx.random);
  if (auto* published = std::get_if<death::MainBaseDeathPublished>(&died)) {
    return lacd::LiveActorDeathResult<death::MainBaseDeathPublished>{true, std::move(*published)};
  }
  if (auto* block = std::get_if<death::MainBaseDeathBlock>(&died)) return std::unexpected(std::move(*block));
  return lacd::LiveActorDeathResult<death::MainBaseDeathPublished>{false, std::nullopt};
}

std::string MainBaseImpactBlock::debug() const {
  if (kind == Kind::Runtime) return fmt::format("Runtime({})", message);
  return fmt::format("Damage(phase {}, {})", damage ? static_cast<int>(damage->phase) : -1,
                     committed ? "committed" : "not committed");
}

MainBaseParticleHit apply_main_base_particle_hit(entity::EntityManager& manager, world_fx::WorldFx& fx,
                                                 sched::SpecializedActorTaskScheduler& scheduler,
                                                 const world_fx::ParticleEntityImpact& hit, std::uint32_t level_tick) {
  const std::uint32_t id = hit.target;
  const Entity* found = manager.find_entity(id);
  if (found == nullptr || found->entity_type != MAIN_BASE_TYPE) return MainBaseHitNotHandled{};
  if (!native::main_base_manager_allocation_authenticates(manager, id)) return hit_refused("native allocation", false);
  const sai::Provenance provenance = sai::damage_provenance(hit);
  if (std::holds_alternative<sai::ProvenanceFailed>(provenance)) return hit_refused("particle provenance", false);
  const auto* delivered = std::get_if<sai::DeliveredDamage>(&provenance);
  if (MAIN_BASE_TYPE >= manager.type_metadata.size() ||
      !native::authenticate_metadata(std::as_const(manager.type_metadata)[MAIN_BASE_TYPE])) {
    return hit_refused("metadata", false);
  }
  // The runtime still describes the entity: id, spawn link, models, progression.
  if (!native::main_base_allocation_authenticates(*found)) return hit_refused("native allocation", false);

  // A parked owner would turn every hit away, and with it the lethal hit
  // whose reselection is the owner's way out: a new adoption is tried first
  // and, when the base is adoptable, takes the parked owner's place.
  if (parked_owner(scheduler, id) != nullptr) {
    std::optional<MainBaseOwner> fresh = live::adopt(manager, id);
    if (!fresh) return hit_refused("pending actor prefix", false);
    scheduler.register_main_base(std::move(*fresh));
  }
  // A peer's base takes the knock-back on the peer's copy: refused before
  // the hit changes anything here.
  if (delivered != nullptr && reaction_applies(*found)) {
    if (!sai::state_bits_known(*found, HIT_PEER_BIT)) return hit_refused("state bits", false);
    if (sai::state_bit_set(*found, HIT_PEER_BIT)) return hit_refused("network impact", false);
  }

  const std::uint8_t mode = switch_mode(hit.source_class);
  if (mode != 0) {
    const std::optional<model_switch_prefix::ModelSwitchCue> cue =
        model_switch_prefix::apply_model_switch_particle_hit_prefix(manager, id, mode);
    if (!cue) return hit_refused("model-switch prefix", false);
    if (cue->tag == 1) fx.queue_fixed_positional_sound_raw(cue->sound_id, cue->position_raw);
  } else {
    sai::struck_actor(manager, id).checked_hit.last_hit_tick = level_tick;
  }

  // From here every refusal leaves the switch or the hit tick written.
  Entity& e = sai::struck_actor(manager, id);
  const auto* context = e.behavior_context.known_value();
  if (context == nullptr || !*context) return hit_refused("current style", true);
  const entity_behavior::BehaviorStyle* style = (*context)->active_style.audited();
  if (style == nullptr || (style->frame_address != LIVE_STYLE && style->frame_address != DORMANT_STYLE)) {
    return hit_refused("unaudited style hit slot", true);
  }
  if (delivered == nullptr) return MainBaseHitNotHandled{};

  if (!sai::state_bits_known(e, HIT_REACTS_BIT)) return hit_refused("state bits", true);
  std::uint32_t reaction_flags = 0;
  if (sai::state_bit_set(e, HIT_REACTS_BIT)) {
    if (!sai::state_bits_known(e, HIT_SUPPRESSED_BIT)) return hit_refused("state bits", true);
    reaction_flags = e.state_flags.value & (HIT_REACTS_BIT | HIT_SUPPRESSED_BIT);
  }
  const sai::KnockBack knocked =
      sai::knock_back_actor(e, reaction_flags, sai::impact_strength(delivered->packet, false), hit.velocity_raw, fx);
  if (knocked.zero_mass) return hit_refused(impact_reaction::ZERO_IMPACT_MASS_TEXT, true);

  lacd::LiveActorDamageRequest request = sai::hit_damage_request(nullptr, level_tick, *delivered, id);
  auto damaged =
      lacd::apply_live_actor_checked_damage_with_split(manager, fx, request, MainBaseDeathContinuation{id});
  // The death republished the base's graph: the scheduler drives it with the
  // owner adopted from it, in place of the one it held.
  const std::optional<death::MainBaseDeathPublished>& publication =
      damaged ? damaged->death_publication : damaged.error().death_publication;
  if (publication) scheduler.register_main_base(publication->owner);
  if (!damaged) {
    return MainBaseImpactBlock{.kind = MainBaseImpactBlock::Kind::Damage,
                               .message = {},
                               .damage = std::move(damaged.error()),
                               .committed = true};
  }

  if (mode == 0 && damaged->filtered_damage_raw != 0) {
    const Entity& after = sai::struck_actor(manager, id);
    if (!sai::state_bits_known(after, HIT_DYING_BIT)) return hit_refused("state bits", true);
    // Local only: each copy of the base plays its own hits.
    if (!sai::state_bit_set(after, HIT_DYING_BIT)) {
      fx.queue_fixed_positional_sound_raw(HIT_SOUND, after.position_raw());
    }
  }
  return MainBaseHitHandled{std::move(*damaged)};
}

}  // namespace qel_game::main_base_runtime::impact
