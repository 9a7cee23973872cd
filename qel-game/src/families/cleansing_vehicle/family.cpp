/*
 * Adapts the cleansing vehicle to the interface through which the scheduler handles specialized
 * actor tasks. Adoption wraps the vehicle's owner record in the shared owner type, and later calls
 * take it out again by the CV_FAMILY tag. A tick gathers the context's pointers into a
 * VehicleFrame, passes it with the held record to the live step, and returns the successor owner
 * beside an outcome in the shared terms. The methods work on the entity store and the owner they
 * are given.
 */
#include "qel_game/families/cleansing_vehicle/family.hpp"

#include "qel_game/families/cleansing_vehicle/live.hpp"

namespace qel_game::cleansing_vehicle {

namespace {

namespace sched = specialized_actor_task_production;
using sched::CommonFamilyOutcome;
using sched::FamilyTickResult;
using sched::SpecializedActorTaskFamily;
using sched::SpecializedActorTaskOwner;
constexpr SpecializedActorTaskFamily CV_FAMILY = SpecializedActorTaskFamily::CleansingVehicle;

// NotStepped and Halted both count as waiting, so a halted vehicle is not reported as dropped.
// Blocked leaves the switch for the shared return, where an outcome without a block gets an empty
// text.
CommonFamilyOutcome cv_common_outcome(const live::VehicleFrameOutcome& o) {
  using Kind = live::VehicleFrameOutcome::Kind;
  switch (o.kind) {
    case Kind::NotStepped:
    case Kind::Halted: return CommonFamilyOutcome::waiting(o.entity_id);
    case Kind::Stepped: return CommonFamilyOutcome::advanced(o.entity_id);
    case Kind::Stale: return CommonFamilyOutcome::dropped(o.entity_id);
    case Kind::Blocked: break;
  }
  return CommonFamilyOutcome::blocked(o.entity_id, o.block ? live::debug_text(*o.block) : std::string(), false);
}

}  // namespace

SpecializedActorTaskFamily CleansingVehicleFamily::family() const { return CV_FAMILY; }

std::optional<SpecializedActorTaskOwner> CleansingVehicleFamily::adopt(const entity::EntityManager& store,
                                                                       const entity::Entity& entity) const {
  return sched::held_owner<CV_FAMILY>(cleansing_vehicle::adopt(store, entity.id));
}

bool CleansingVehicleFamily::manager_allocation_authenticates(const entity::EntityManager& store,
                                                              const entity::Entity& entity) const {
  return allocation_authenticates(store, entity.id);
}

bool CleansingVehicleFamily::carries_state(const entity::Entity& entity) const {
  return entity.cleansing_vehicle.has_value();
}
std::uint32_t CleansingVehicleFamily::state_bit() const { return entity::family_bit::CLEANSING_VEHICLE; }

FamilyTickResult CleansingVehicleFamily::tick(entity::EntityManager& store, SpecializedActorTaskOwner&& owner,
                                              sched::FamilyTickContext& context) const {
  const auto* held = owner.get_if<CV_FAMILY>();
  const std::uint32_t id = owner.entity_id();
  // An owner of another family, or a frame without world effects, gives a dropped outcome with no
  // successor; the live step is not run.
  if (held == nullptr || context.world_fx == nullptr) {
    return sched::family_tick_result<CV_FAMILY>(std::nullopt, CommonFamilyOutcome::dropped(id));
  }
  const live::VehicleFrame frame{.resources = context.resource_cache,
                                 .effects = context.world_fx,
                                 .terrain = context.terrain,
                                 .infection_writer = context.infection_writer,
                                 .frame_micros = context.frame_micros,
                                 .tick = context.tick};
  live::VehicleTick ticked = live::tick_cleansing_vehicle(store, *held, frame);
  // The successor is empty when the live step found the owner stale or could not adopt the vehicle
  // again after stepping it.
  return sched::family_tick_result<CV_FAMILY>(std::move(ticked.owner), cv_common_outcome(ticked.outcome));
}

bool CleansingVehicleFamily::completed_boundary(const SpecializedActorTaskOwner& owner,
                                                const entity::EntityManager& store) const {
  const auto* held = owner.get_if<CV_FAMILY>();
  return held != nullptr && completed_mutation_boundary(*held, store);
}

const CleansingVehicleFamily& shipped_cleansing_vehicle_family() {
  static const CleansingVehicleFamily FAMILY_ENTRY;
  return FAMILY_ENTRY;
}

}  // namespace qel_game::cleansing_vehicle
