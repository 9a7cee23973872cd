/*
 * Connects the working factory to the scheduler's common family interface. Adoption builds a typed
 * owner record from the entity store and wraps it under the family's tag; a tick unwraps it,
 * advances the factory by one frame and hands back the successor owner with an outcome the
 * scheduler understands. Effects and presentation flags travel beside that outcome as requests.
 * The methods keep nothing between calls: the state lives in the store and in the owner passed in.
 */
#include "qel_game/families/intro2_type66/family.hpp"

#include <cstdio>

#include <fmt/format.h>

#include "qel_core/verbose.hpp"
#include "qel_game/families/intro2_type66/live.hpp"

namespace qel_game::intro2_type66 {

namespace {

namespace sched = specialized_actor_task_production;
using sched::CommonFamilyOutcome;
using sched::FamilyTickResult;
using sched::SpecializedActorTaskFamily;
using sched::SpecializedActorTaskOwner;

// The same tag is used to wrap owners, to unwrap them and to type the tick result. If one of these
// used another tag, get_if would no longer find the record.
constexpr SpecializedActorTaskFamily FACTORY_FAMILY = SpecializedActorTaskFamily::Intro2Type66;

FamilyTickResult working_factory_tick_result(std::optional<Intro2Type66Owner> successor, CommonFamilyOutcome outcome) {
  return sched::family_tick_result<FACTORY_FAMILY>(std::move(successor), std::move(outcome));
}

}  // namespace

SpecializedActorTaskFamily Intro2Type66Family::family() const { return FACTORY_FAMILY; }

std::optional<SpecializedActorTaskOwner> Intro2Type66Family::adopt(const entity::EntityManager& store,
                                                                   const entity::Entity& e) const {
  auto owner = intro2_type66::adopt(store, e.id);
  if (!owner) return std::nullopt;
  return SpecializedActorTaskOwner::make<FACTORY_FAMILY>(std::move(*owner));
}

bool Intro2Type66Family::manager_allocation_authenticates(const entity::EntityManager& store,
                                                          const entity::Entity& e) const {
  // The order matters: working_factory is dereferenced only once the first check has passed. The
  // identity must also equal the store's present lease for this id, so a record left from an
  // earlier lease does not pass.
  return intro2_type66_allocation_authenticates(e) && e.working_factory->allocation_identity == store.actor_lease(e.id);
}

bool Intro2Type66Family::carries_state(const entity::Entity& e) const { return e.working_factory.has_value(); }
std::uint32_t Intro2Type66Family::state_bit() const { return entity::family_bit::WORKING_FACTORY; }

// Adopts the factory afresh from the store and compares the result with the owner held. A pending
// owner, another family's owner, a factory that can't be adopted or any difference between the
// records answers false.
bool Intro2Type66Family::completed_boundary(const SpecializedActorTaskOwner& owner,
                                            const entity::EntityManager& store) const {
  const auto* record = owner.get_if<FACTORY_FAMILY>();
  if (record == nullptr || record->pending) return false;
  auto adopted = intro2_type66::adopt(store, record->entity_id);
  return adopted && *adopted == *record;
}

std::optional<SpecializedActorTaskOwner> Intro2Type66Family::adopt_blocked_prefix(const entity::EntityManager& store,
                                                                                  std::uint32_t id) const {
  auto parked = intro2_type66::adopt_blocked_prefix(store, id);
  if (!parked) return std::nullopt;
  return SpecializedActorTaskOwner::make<FACTORY_FAMILY>(std::move(*parked));
}

FamilyTickResult Intro2Type66Family::tick(entity::EntityManager& store, SpecializedActorTaskOwner&& owner,
                                          sched::FamilyTickContext& context) const {
  const auto* record = owner.get_if<FACTORY_FAMILY>();
  // Read before the family check, so that a foreign owner can still be reported as dropped under
  // its own id.
  const std::uint32_t id = owner.entity_id();
  if (record == nullptr) return working_factory_tick_result(std::nullopt, CommonFamilyOutcome::dropped(id));
  // Borrows the frame's services from the scheduler's context for this one call. The context
  // itself is lent too, for steps that need more than the fields named here.
  const WorkingFactoryFrame frame{
      .resources = context.resource_cache,
      .effects = context.world_fx,
      .terrain = context.terrain,
      .notifications = context.notifications,
      .frame_micros = context.frame_micros,
      .level_tick = context.tick,
      .abort_under_way = context.level_abort_under_way,
      .lent = &context,
  };
  Intro2Type66TickReport report;
  tick_intro2_type66_owner(report, store, *record, frame);
  // Starts as advanced, which is why the Stepped case below changes nothing.
  CommonFamilyOutcome outcome = CommonFamilyOutcome::advanced(id);
  switch (report.status) {
    case Intro2Type66TickStatus::NotDue:
      outcome = CommonFamilyOutcome::waiting(id);
      break;
    case Intro2Type66TickStatus::Stepped:
      break;
    case Intro2Type66TickStatus::Pending:
      outcome = CommonFamilyOutcome::pending(id);
      break;
    case Intro2Type66TickStatus::Stale:
      outcome = CommonFamilyOutcome::dropped(id);
      break;
    case Intro2Type66TickStatus::Blocked: {
      // A blocked report may come without a refusal, and the reason is then empty. The outcome
      // carries the text whether or not it is printed.
      const std::string why = report.refusal ? debug_text(*report.refusal) : std::string{};
      if (qel_core::verbose()) fmt::print(stderr, "Entity {}: working factory blocked: {}\n", id, why);
      // The last argument tells whether the blocked owner is still pending. It has to be read
      // here, before report.owner is moved into the result.
      outcome = CommonFamilyOutcome::blocked(id, why, report.owner && report.owner->pending);
      break;
    }
  }
  FamilyTickResult result = working_factory_tick_result(std::move(report.owner), std::move(outcome));
  result.requests.explosion_bundles = std::move(report.effects);
  result.requests.first_flag = report.presentation_requested;
  result.requests.second_flag = report.terrain_changed;
  return result;
}

const Intro2Type66Family& shipped_intro2_type66_family() {
  // Built on the first call and kept until the program ends, so the returned reference stays good
  // for callers that store it.
  static const Intro2Type66Family FAMILY_ENTRY;
  return FAMILY_ENTRY;
}

}  // namespace qel_game::intro2_type66
