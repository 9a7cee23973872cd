/*
 * Carries out the steps of a type-47 particle hit on the live entity store and the scheduler's
 * owner list, turning the detailed results of the ordinary type-47 routines into the small enums
 * and reports that the hit sequence works with. Marking and the pending check share one owner
 * filter, so an owner marked by a stopped hit is the one a later hit finds. The checked damage is
 * the form meant to run after the hit routine, so that routine has to come first. A lethal result
 * is handed to common dying inside the damage step, before the death is reported.
 */
#include "qel_game/families/common/shared_actor_impact/type47_services.hpp"

#include <fmt/format.h>

#include "qel_game/families/common/intro2_effects.hpp"
#include "qel_game/families/ordinary_type47/damage.hpp"
#include "qel_game/families/ordinary_type47/death.hpp"
#include "qel_game/families/ordinary_type47/impact.hpp"
#include "qel_game/families/shared_type47/live.hpp"
#include "qel_game/scheduler/family_table.hpp"
#include "qel_game/scheduler/opening_deaths.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"

namespace qel_game::shared_actor_impact::type47 {

namespace {

namespace ngi = native_ground_actor::impact;
namespace sched = specialized_actor_task_production;
namespace checked47 = ordinary_type47::checked;

// The scheduler owners a committed stop marks and a later hit waits on.
bool gunner_hit_owner(const sched::SpecializedActorTaskOwner& owner, std::uint32_t id) {
  // The family is optional, so it is tested before it is dereferenced. An owner without a bare
  // family is never a gunner hit owner, even when its entity id matches.
  const auto family = owner.bare_family();
  return owner.entity_id() == id && family &&
         (*family == sched::SpecializedActorTaskFamily::Intro2Type47Scheduler ||
          *family == sched::SpecializedActorTaskFamily::Intro2CommonDying);
}

// Gives 0 both for a missing entity and for a health value that is not known, so a caller cannot
// tell these from a real zero. The stored unsigned bits are read as signed: 0xFFFFFFFF comes out
// as -1.
std::int32_t gunner_health(const entity::EntityManager& store, std::uint32_t id) {
  const entity::Entity* e = store.find_entity(id);
  const std::uint32_t* health = e != nullptr ? e->health_state.known_value() : nullptr;
  return health != nullptr ? static_cast<std::int32_t>(*health) : 0;
}

}  // namespace

// The order of the tests matters: the entity must exist and hold a construction before that
// construction is dereferenced. The construction is then matched against the entity, and last the
// store's own allocation for the id is checked; one failure refuses the gunner.
bool ShippedType47HitServices::construction_authenticates(const ActorHitContext& context, std::uint32_t id) const {
  const entity::Entity* e = context.store.find_entity(id);
  return e != nullptr && e->native_type47_construction &&
         shared_type47::entity_authenticates(*e->native_type47_construction, *e) &&
         shared_type47::type47_manager_allocation_authenticates(context.store, id);
}

bool ShippedType47HitServices::custody_holds(const ActorHitContext& context, std::uint32_t id) const {
  return sched::prepare_intro2_radial_actor_mutation(context.scheduler.owners, context.store, id);
}

bool ShippedType47HitServices::pending_prefix(const ActorHitContext& context, std::uint32_t id) const {
  for (const sched::SpecializedActorTaskOwner& owner : context.scheduler.owners) {
    if (!gunner_hit_owner(owner, id)) continue;
    // Two separate reasons to wait: the record mark that mark_owners sets, or a contact prefix
    // already held by the owner. One matching owner with either is enough.
    if (sched::record_pending(owner) || owner.contact_prefix() != nullptr) return true;
  }
  return false;
}

// Marks every matching owner, not just the first, since a gunner may have a scheduler owner and a
// common-dying owner. With no matching owner nothing is changed and nothing is reported.
void ShippedType47HitServices::mark_owners(const ActorHitContext& context, std::uint32_t id) {
  for (sched::SpecializedActorTaskOwner& owner : context.scheduler.owners) {
    if (gunner_hit_owner(owner, id)) sched::set_record_pending(owner);
  }
}

ngi::GroundMetadata ShippedType47HitServices::metadata(const ActorHitContext& context, std::uint32_t entity_type) const {
  // The type is an index into the metadata table, so it must be below the table's size: with 47
  // entries, type 46 is present and type 47 is Missing.
  if (context.store.type_metadata.size() <= entity_type) return {.state = ngi::GroundMetadata::State::Missing};
  return {};
}

ngi::ModelSwitchAnswer ShippedType47HitServices::model_switch(const ActorHitContext& context, std::uint32_t id,
                                                              ModelSwitchStyle style) {
  return ngi::switch_actor_model(context.store, id, style);
}

std::pair<C690Result, std::string> ShippedType47HitServices::c690(const ActorHitContext& context, std::uint32_t id,
                                                                  ModelSwitchStyle style) {
  // An infecting particle carries its own hit callback.
  own_callback_ = style == ModelSwitchStyle::Infected;
  const auto outcome = ordinary_type47::apply_type47_impact_c690_live(context.store, id, context.fx, context.stamp,
                                                                      own_callback_);
  // Only the failed case carries a text; the results below return an empty string.
  if (!outcome) return {C690Result::Failed, ordinary_type47::debug_text(outcome.error())};
  using Kind = ordinary_type47::Type47ImpactLiveOutcome::Kind;
  switch (outcome->kind) {
    case Kind::NotApplicable:
      return {C690Result::NotApplicable, {}};
    case Kind::CallbackAbsent:
      return {C690Result::CallbackAbsent, {}};
    // Guard and wander publications are treated alike, because either way the gunner has new tasks
    // which the scheduler must take over through finish_external_mutation. The class-12
    // publication stays apart, since it goes to adopt_common_dying instead.
    case Kind::GuardPublished:
    case Kind::WanderPublished:
      return {C690Result::Republished, {}};
    case Kind::Class12Published:
      return {C690Result::Class12Dying, {}};
  }
  return {C690Result::NotApplicable, {}};
}

bool ShippedType47HitServices::finish_external_mutation(const ActorHitContext& context, std::uint32_t id) {
  return context.scheduler.finish_native_type47_external_mutation(context.store, id);
}

bool ShippedType47HitServices::adopt_common_dying(const ActorHitContext& context, std::uint32_t id) {
  // The family table may have no opening-death services; the adoption then fails without trying to
  // register anything.
  sched::OpeningDeathServices* deaths = sched::shipped_family_table().opening_deaths();
  return deaths != nullptr && intro2_effects::register_native_common_dying(context.store, context.scheduler, id, *deaths).has_value();
}

ngi::GroundDamageResult ShippedType47HitServices::checked_damage(
    const ActorHitContext& context, live_actor_checked_damage::LiveActorDamageRequest& request) {
  const std::uint32_t id = request.target_id;
  // The sequence presents an accepted hit itself: the damage is told the
  // particle's callback presents it, so that it is heard and shown once.
  const ordinary_type47::Type47DamageRecord hit{.packet = request.packet,
                                                .source_type = request.source_type,
                                                .hit_stamp = context.stamp,
                                                .particle_callback = true};
  // Read before the damage is applied, because the call changes the stored health and the reports
  // below need the earlier value.
  const std::int32_t health_before = gunner_health(context.store, id);
  ordinary_type47::ShippedType47StandardDeath death;
  const ordinary_type47::Type47CheckedDamageOutcome outcome =
      ordinary_type47::apply_type47_checked_damage_after_c690(context.store, context.fx, id, hit, death);
  // A refusal from here always says that a prefix was committed, even if the damage itself was
  // turned away. The second argument tells whether a death had already been published when the
  // step stopped.
  const auto refused = [&](std::string reason, bool death_publication) {
    return std::unexpected(ngi::GroundDamageError{.reason = std::move(reason),
                                                  .committed_prefix = true,
                                                  .death_publication = death_publication});
  };
  if (const auto* survived = std::get_if<checked47::Survived>(&outcome)) {
    // The second figure is the health really lost, worked out from the two readings: 100 before
    // and 75 after gives 25. It may differ from the accepted damage in the first figure.
    return HitReport{survived->accepted_damage_raw, health_before - survived->health_after_raw, false};
  }
  if (const auto* dying = std::get_if<checked47::AlreadyDying>(&outcome)) {
    // A gunner that is already dying still reports the damage it accepted, but no health loss and
    // no new death, so one death is not counted twice.
    return HitReport{dying->accepted_damage_raw, 0, false};
  }
  if (std::holds_alternative<checked47::Lethal>(outcome)) {
    // A killed gunner goes on as a common dying owner.
    if (!adopt_common_dying(context, id)) return refused("class12 replacement custody", true);
    // Both figures are the health the gunner had left, not the size of the hit: a gunner at 40
    // reports 40 and 40, however strong the killing hit was.
    return HitReport{health_before, health_before, true};
  }
  if (std::holds_alternative<checked47::FilteredZero>(outcome)) return HitReport{};
  // Outcomes not handled above end as a refusal with their debug text and without a published
  // death.
  return refused(ordinary_type47::debug_text(outcome), false);
}

std::variant<std::string_view, world_fx::PrimaryHitCapability> ShippedType47HitServices::accepted_hit_follow_up(
    const ActorHitContext& context, const entity::Entity& gunner, unsigned state_slot) const {
  return ngi::state_model_follow_up(context.cache, gunner, state_slot);
}

}  // namespace qel_game::shared_actor_impact::type47
