/*
 * Applies one particle hit to a working factory, first checking everything that can be refused
 * without a change. It then switches the model or stamps the hit tick, knocks the factory back and
 * runs the checked damage, whose lethal hit calls back into the standard death. An owner published
 * by that death goes to the scheduler, even when the damage ends in an error. The committed flag
 * on a refusal tells the caller on which side of the first write it happened.
 */
#include "qel_game/families/intro2_type66/impact.hpp"

#include <fmt/core.h>

#include "qel_game/families/common/impact_reaction.hpp"
#include "qel_game/families/common/shared_actor_impact/ground_hit.hpp"
#include "qel_game/families/common/shared_actor_impact.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::intro2_type66 {

namespace {

namespace sai = shared_actor_impact;
namespace ground_impact = native_ground_actor::impact;
namespace lacd = live_actor_checked_damage;
namespace sched = specialized_actor_task_production;
using entity::Entity;

constexpr std::uint32_t FACTORY_HIT_REACTS_BIT = impact_reaction::IMPACT_REACTS_BIT;          // bit 26
constexpr std::uint32_t FACTORY_HIT_SUPPRESSED_BIT = impact_reaction::IMPACT_SUPPRESSED_BIT;  // bit 27
constexpr std::uint32_t FACTORY_HIT_PEER_BIT = impact_reaction::IMPACT_PEER_OWNED_BIT;        // bit 31

// The message is held as a view, so its text must outlive the returned block. String literals do.
Intro2Type66ImpactBlock factory_hit_refused(std::string_view message, bool committed) {
  return {.kind = Intro2Type66ImpactBlock::Kind::Runtime, .message = message, .damage = std::nullopt, .committed = committed};
}

// Whether the scheduler holds this factory's owner marked pending.
bool factory_owner_pending(const sched::SpecializedActorTaskScheduler& scheduler, std::uint32_t id) {
  for (const sched::SpecializedActorTaskOwner& owner : scheduler.owners) {
    const auto* record = owner.get_if<sched::SpecializedActorTaskFamily::Intro2Type66>();
    // Other families' owners give a null record and are passed over.
    if (record != nullptr && record->entity_id == id && record->pending) return true;
  }
  return false;
}

}  // namespace

std::expected<lacd::LiveActorDeathResult<Intro2Type66Owner>, Intro2Type66DeathBlock>
Intro2Type66DeathContinuation::operator()(entity::EntityManager& manager, world_fx::WorldFx& fx,
                                          lacd::LiveActorDamageRequest*, const lacd::LiveActorDeathRequest&) const {
  // The damage and death requests are left unread: the target comes from target_id, set when the
  // continuation is made. A factory already dead gives success without an owner, so nothing is
  // published for the scheduler.
  const Intro2Type66Death died = publish_intro2_type66_standard_death(manager, target_id, fx);
  if (!died) return std::unexpected(died.error());
  return lacd::LiveActorDeathResult<Intro2Type66Owner>{died->owner.has_value(), died->owner};
}

std::string Intro2Type66ImpactBlock::debug() const {
  if (kind == Kind::Runtime) return fmt::format("Runtime({})", message);
  // Prints phase -1 when the block holds no damage error.
  return fmt::format("Damage(phase {}, {})", damage ? static_cast<int>(damage->phase) : -1,
                     committed ? "committed" : "not committed");
}

Intro2Type66ParticleHit apply_intro2_type66_particle_hit(entity::EntityManager& manager, world_fx::WorldFx& fx,
                                                         sched::SpecializedActorTaskScheduler& scheduler,
                                                         const world_fx::ParticleEntityImpact& hit,
                                                         std::uint32_t level_tick) {
  const std::uint32_t id = hit.target;
  const Entity* found = manager.find_entity(id);
  // An unknown id or another type is not an error: the answer leaves the hit for someone else.
  // Past this line the factory is ours and a failed check is a refusal.
  if (found == nullptr || !is_working_factory_type(found->entity_type)) return Intro2Type66HitNotHandled{};
  if (!intro2_type66_allocation_authenticates(*found) ||
      found->working_factory->allocation_identity != manager.actor_lease(id)) {
    return factory_hit_refused("native allocation", false);
  }
  // Three results are told apart: failed provenance refuses the hit, delivered damage gives a
  // packet, and anything else leaves delivered null, a hit without damage that may still switch
  // the model.
  const sai::Provenance provenance = sai::damage_provenance(hit);
  if (std::holds_alternative<sai::ProvenanceFailed>(provenance)) return factory_hit_refused("particle provenance", false);
  const auto* delivered = std::get_if<sai::DeliveredDamage>(&provenance);
  // The range check must come first, because the type indexes the metadata table.
  if (found->entity_type >= manager.type_metadata.size() ||
      !authenticate_metadata(found->entity_type, std::as_const(manager.type_metadata)[found->entity_type])) {
    return factory_hit_refused("metadata", false);
  }
  // A pending owner would turn every hit away, and with it the lethal hit
  // whose reselection is the owner's way out: a new adoption is tried first
  // and, when the factory is adoptable, takes the pending owner's place.
  if (factory_owner_pending(scheduler, id)) {
    auto fresh = adopt(manager, id);
    // When the adoption fails the pending owner stays registered and the hit is turned away.
    if (!fresh) return factory_hit_refused("pending actor prefix", false);
    scheduler.register_intro2_type66(std::move(*fresh));
  }
  // A peer's factory takes the knock-back on the peer's copy: refused before
  // the hit changes anything here.
  if (delivered != nullptr && sai::state_bit_set(*found, FACTORY_HIT_REACTS_BIT) &&
      !sai::state_bit_set(*found, FACTORY_HIT_SUPPRESSED_BIT) && found->mass != 0) {
    // An unknown peer bit can't be taken as clear, or a peer's factory might be knocked back here.
    if (!sai::state_bits_known(*found, FACTORY_HIT_PEER_BIT)) return factory_hit_refused("state bits", false);
    if (sai::state_bit_set(*found, FACTORY_HIT_PEER_BIT)) return factory_hit_refused("network impact", false);
  }

  const sai::ModelSwitchStyle style = sai::model_switch_style(hit.source_class);
  // The switch is passed in as a callback, since the style decides between switching the model and
  // stamping the tick. A failure here is still reported as uncommitted.
  if (!ground_impact::switch_model_or_stamp(fx, manager, id, level_tick, style, [&] {
        return ground_impact::switch_actor_model(manager, id, style);
      })) {
    return factory_hit_refused("model-switch prefix", false);
  }

  // From here every refusal leaves the switch or the hit tick written.
  Entity& e = sai::struck_actor(manager, id);
  const entity_behavior::BehaviorContextRuntime* context = context_of(e);
  if (context == nullptr) return factory_hit_refused("current style", true);
  // Only the working and dormant styles take a hit. Another style is refused, though the switch or
  // stamp is already written.
  if (style_of(*context) != WORKING_STYLE && style_of(*context) != DORMANT_STYLE) {
    return factory_hit_refused("unaudited style hit slot", true);
  }
  // A hit without damage ends here: no knock-back, no checked damage and no sound.
  if (delivered == nullptr) return Intro2Type66HitHandled{};

  if (const auto stopped = sai::knock_back_reacting_actor(e, sai::impact_strength(delivered->packet, false),
                                                         hit.velocity_raw, fx)) {
    return factory_hit_refused(*stopped, true);
  }

  lacd::LiveActorDamageRequest request = sai::hit_damage_request(nullptr, level_tick, *delivered, id);
  auto damaged = lacd::apply_live_actor_checked_damage_with_split(manager, fx, request, Intro2Type66DeathContinuation{id});
  // Success and error can both carry an owner, because the death may publish one before a later
  // step fails. Without this the scheduler would go on with the old owner. The reference points
  // into damaged, so it is used before the error is moved out below.
  const std::optional<Intro2Type66Owner>& publication =
      damaged ? damaged->death_publication : damaged.error().death_publication;
  if (publication) scheduler.register_intro2_type66(*publication);
  if (!damaged) {
    return Intro2Type66ImpactBlock{.kind = Intro2Type66ImpactBlock::Kind::Damage,
                                   .message = {},
                                   .damage = std::move(damaged.error()),
                                   .committed = true};
  }
  // Only an ordinary hit that took some health sounds, not a model switch. The standard death
  // leaves DEAD clear, so a lethal hit can still sound; a factory that is already a wreck stays
  // silent.
  if (style == sai::ModelSwitchStyle::None && damaged->filtered_damage_raw != 0) {
    const Entity& after = sai::struck_actor(manager, id);
    if (!sai::state_bits_known(after, factory_bit::DEAD)) return factory_hit_refused("state bits", true);
    if (!sai::state_bit_set(after, factory_bit::DEAD)) fx.queue_fixed_positional_sound_raw(FACTORY_HIT_SOUND, after.position_raw());
  }
  return Intro2Type66HitHandled{std::move(*damaged)};
}

}  // namespace qel_game::intro2_type66
