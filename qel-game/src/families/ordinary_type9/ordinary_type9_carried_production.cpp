#include "qel_game/families/ordinary_type9/ordinary_type9_carried_production.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "qel_core/fatal.hpp"
#include "qel_formats/fixed_math.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_cargo.hpp"
#include "qel_game/population/environment.hpp"
#include "qel_game/scheduler/entity_scheduler.hpp"

namespace qel_game::ordinary_type9_carried_production {

namespace {

namespace sched = specialized_actor_task_production;
namespace fm = qel_formats::fixed_math;
using Kind = Type9CarriedTickOutcome::Kind;
using Block = Type9CarriedTickBlock;
using Drop = Type9CarriedTickDrop;

constexpr sched::SpecializedActorTaskFamily FAMILY = sched::SpecializedActorTaskFamily::OrdinaryType9Carried;
constexpr std::uint32_t REMOTE = 0x80000000u;           // high word: known; low word: a peer's
constexpr std::uint32_t CUSTODY_KNOWN = 0xAA8E1000u;    // bits the carried custody needs known
constexpr std::uint32_t COLLECTED = 0x1000u;
constexpr std::uint32_t ON_CARRIER = 0x20u;

Type9CarriedTickResult blocked(Type9CarriedOwner owner, Block reason) {
  const std::uint32_t id = owner.entity_id;
  return {std::move(owner), {Kind::Blocked, static_cast<std::uint8_t>(reason), id, 0}};
}
Type9CarriedTickResult dropped(std::uint32_t id, Drop reason) {
  return {std::nullopt, {Kind::Dropped, static_cast<std::uint8_t>(reason), id, 0}};
}

std::string_view block_name(std::uint8_t reason) {
  constexpr std::string_view NAMES[] = {"SchedulerStateUnavailable",   "UnsupportedRelation",
                                        "MetadataUnavailable",         "UnsupportedEnvironment",
                                        "AnimationOffsetUnavailable",  "SurfaceStateUnavailable",
                                        "SurfaceLifecycleUnsupported", "SoundAttachmentUnsupported"};
  return reason < std::size(NAMES) ? NAMES[reason] : "SchedulerStateUnavailable";
}

}  // namespace

Type9CarriedTickResult tick_type9_carried_owner(entity::EntityManager& store, Type9CarriedOwner owner,
                                                std::uint32_t frame_micros,
                                                qel_formats::world_random::WorldRandom& random) {
  const std::uint32_t id = owner.entity_id;
  const entity::Entity* person = store.find_entity(id);
  if (person == nullptr) return dropped(id, Drop::EntityUnavailable);
  if (owner.frame_token != store.actor_lease(id)) return dropped(id, Drop::AllocationChanged);
  if (!ordinary_type9_cargo::authenticates(owner, *person)) return dropped(id, Drop::CarryingStateChanged);

  // The carrier: live and local; one that pulls its cargo along sets the
  // person on its own place, else it must list the person.
  const entity::Entity* carrier = store.find_entity(owner.linked_owner);
  if (carrier == nullptr || carrier->live != 1 || (carrier->state_flags.known_mask & REMOTE) == 0) {
    return blocked(std::move(owner), Block::UnsupportedRelation);
  }
  if ((carrier->state_flags.value & REMOTE) != 0) {
    const std::uint64_t at = carrier->position_raw();
    entity::Entity& held = *store.find_entity(id);
    held.set_position_raw(at);
    held.state_flags.commit(ON_CARRIER, ON_CARRIER);
  } else {
    const auto* list = carrier->sub_j_runtime.known_value();
    if (list == nullptr || !*list || !(*list)->contains(id)) return blocked(std::move(owner), Block::UnsupportedRelation);
  }

  entity::Entity* held = store.find_entity(id);
  if (held == nullptr) qel_core::fatal_stop("custody validated the carried entity above");
  const entity::RetailStateWord flags = held->state_flags;
  if ((flags.known_mask & CUSTODY_KNOWN) != CUSTODY_KNOWN) return blocked(std::move(owner), Block::SchedulerStateUnavailable);
  if ((flags.value & COLLECTED) == 0 || (flags.value & REMOTE) != 0 || held->carrier_id != owner.linked_owner) {
    return blocked(std::move(owner), Block::UnsupportedRelation);
  }

  const entity_scheduler::SchedulerPrefixPlan prefix =
      entity_scheduler::plan_common_scheduler_prefix(*held, frame_micros, random);
  if (prefix.kind == entity_scheduler::SchedulerPrefixKind::Blocked) {
    return blocked(std::move(owner), Block::SchedulerStateUnavailable);
  }
  entity_scheduler::store_scheduler_prefix_plan(*held, prefix);
  if (prefix.kind == entity_scheduler::SchedulerPrefixKind::Waiting) {
    return {std::move(owner), {Kind::SchedulerWaiting, 0, id, 0}};
  }
  entity::commit_known_common_master_motion(*held, prefix.step);
  const bool callback_enabled = (held->state_flags.value & 0x20000u) != 0;
  return {std::move(owner), {Kind::Continuing, static_cast<std::uint8_t>(callback_enabled), id, prefix.step}};
}

sched::SpecializedActorTaskFamily OrdinaryType9CarriedFamily::family() const { return FAMILY; }

bool OrdinaryType9CarriedFamily::completed_boundary(const sched::SpecializedActorTaskOwner& owner,
                                                    const entity::EntityManager& store) const {
  const auto* record = owner.get_if<FAMILY>();
  if (record == nullptr) return false;
  const entity::Entity* person = store.find_entity(record->entity_id);
  return person != nullptr && ordinary_type9_cargo::authenticates(*record, *person);
}

sched::FamilyTickResult OrdinaryType9CarriedFamily::tick(entity::EntityManager& store,
                                                         sched::SpecializedActorTaskOwner owner,
                                                         sched::FamilyTickContext& context) const {
  const std::uint32_t id = owner.entity_id();
  const auto* held = owner.get_if<FAMILY>();
  const auto result = [](std::optional<sched::SpecializedActorTaskOwner> next, sched::CommonFamilyOutcome outcome) {
    return sched::FamilyTickResult{std::move(next), sched::SpecializedActorTaskProductionOutcome::make<FAMILY>(
                                                        std::move(outcome))};
  };
  if (held == nullptr) return result(std::nullopt, sched::CommonFamilyOutcome::dropped(id));
  if (context.world_fx == nullptr) return result(std::move(owner), sched::CommonFamilyOutcome::waiting(id));
  Type9CarriedTickResult r = tick_type9_carried_owner(store, *held, context.frame_micros, context.world_fx->random);
  std::optional<sched::SpecializedActorTaskOwner> next;
  if (r.owner) next = sched::SpecializedActorTaskOwner::make<FAMILY>(std::move(*r.owner));
  switch (r.outcome.kind) {
    case Kind::SchedulerWaiting:
      return result(std::move(next), sched::CommonFamilyOutcome::waiting(id));
    case Kind::Continuing:
    case Kind::Class14Published:
      return result(std::move(next), sched::CommonFamilyOutcome::advanced(id));
    case Kind::Blocked:
      return result(std::move(next),
                    sched::CommonFamilyOutcome::blocked(id, std::string(block_name(r.outcome.detail)), false));
    case Kind::Dropped:
      break;
  }
  return result(std::nullopt, sched::CommonFamilyOutcome::dropped(id));
}

const OrdinaryType9CarriedFamily& shipped_ordinary_type9_carried_family() {
  static const OrdinaryType9CarriedFamily FAMILY_ENTRY;
  return FAMILY_ENTRY;
}

}  // namespace qel_game::ordinary_type9_carried_production
