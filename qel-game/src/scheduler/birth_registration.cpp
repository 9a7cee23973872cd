// The owners of actors born during play: a ring's owner registered by the
// code that built it, and the weapons waiting on the store's pending list,
// taken up at the start of the scheduler's tick.

#include <fmt/format.h>

#include <cstdio>

#include "qel_core/debug_form.hpp"
#include "qel_core/fatal.hpp"
#include "qel_game/population/birth_refusals.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"

namespace qel_game::specialized_actor_task_production {

namespace {

using actor_task_owner::ActorTaskSlot;
constexpr auto RING = SpecializedActorTaskFamily::Type60ExplodingRing;
constexpr auto WEAPON = SpecializedActorTaskFamily::NativeWeapon;

}  // namespace

// The conflict is printed only for the kind that fills it in, giving OwnerUnavailable on its own
// or Conflict with the details in brackets. This text goes into the log line of the pending
// weapons.
std::string debug_text(const NativeWeaponRegistrationBlock& block) {
  if (block.kind == NativeWeaponRegistrationBlock::Kind::OwnerUnavailable) return "OwnerUnavailable";
  return qel_core::DebugTuple("Conflict").item(block.conflict).finish();
}

// An owner is accepted only while the entity, its weapon record and its tasks all still agree with
// what was noted at birth. A single difference is enough to refuse, and nothing is changed either
// way.
bool native_entity_weapon_owner_authenticates(const NativeEntityWeaponOwner& owner,
                                              const entity::EntityManager& store) {
  const entity::Entity* weapon = store.find_entity(owner.entity_id);
  // Comparing the token with the store's present lease catches an owner whose id is found but
  // whose lease has moved on.
  if (weapon == nullptr || owner.frame_token != store.actor_lease(owner.entity_id)) return false;
  const std::optional<entity::EntityWeaponRecord>& record = weapon->entity_weapon;
  if (!record || record->owner_id != weapon->id || record->stamp != owner.frame_token) return false;
  // The range check has to stand before the cast below: kinds 0 to 5 are valid, and a 6 that the
  // record agrees with is still refused here.
  if (record->weapon_class != owner.weapon_kind || owner.weapon_kind > 5) return false;
  if (weapon->entity_type != entity_weapon_type(static_cast<EntityWeaponKind>(owner.weapon_kind))) {
    return false;
  }
  // Empty slots are compared too, so a task added since birth refuses the owner just as a cleared
  // or exchanged one does.
  for (const ActorTaskSlot slot : actor_task_owner::ACTOR_TASK_SLOTS) {
    if (weapon->actor_tasks.task_in_slot(slot) != owner.task_slots[static_cast<std::size_t>(slot)]) return false;
  }
  return true;
}

// Only the lease's three values are copied; the record's other fields keep their defaults.
Type60ExplodingRingRegistration SpecializedActorTaskScheduler::register_type60_exploding_ring(
    const entity::type60_exploding_ring_live::Type60ExplodingRingTaskLease& lease) {
  Type60ExplodingRingProductionOwner record;
  record.actor = lease.actor.frame_token;
  record.entity_id = lease.actor.entity_id;
  record.task_id = lease.task_id;
  return register_type60_exploding_ring_record(std::move(record));
}

// The general registration result is narrowed to the ring's own type. An error returns the
// rejected record with the conflict, an empty optional means the owner was new, and a filled one
// holds the owner that was replaced. Finding another family in either place breaks an invariant
// and stops the program.
Type60ExplodingRingRegistration SpecializedActorTaskScheduler::register_type60_exploding_ring_record(
    Type60ExplodingRingProductionOwner record) {
  SpecializedActorTaskRegistration registered = register_owner(SpecializedActorTaskOwner::make<RING>(std::move(record)));
  if (!registered) {
    const auto* attempted = registered.error().rejected.get_if<RING>();
    if (attempted == nullptr) {
      qel_core::fatal_stop(
          "internal error: entered unreachable code: registration failure preserves its attempted family");
    }
    return std::unexpected(SpecializedActorTaskRegistrationFailure<Type60ExplodingRingProductionOwner>{
        *attempted, registered.error().conflict});
  }
  if (!*registered) return std::optional<Type60ExplodingRingProductionOwner>{};
  const auto* previous = (*registered)->get_if<RING>();
  if (previous == nullptr) {
    qel_core::fatal_stop("internal error: entered unreachable code: same-family replacement preserves its family");
  }
  return std::optional<Type60ExplodingRingProductionOwner>{*previous};
}

// Each pending birth is tried once: it is either registered or reported with its id, in list
// order. A blocked birth is not put back, so a later tick will not retry it.
std::vector<std::pair<std::uint32_t, NativeWeaponRegistrationBlock>>
SpecializedActorTaskScheduler::register_pending_entity_weapon_births(entity::EntityManager& store) {
  std::vector<NativeEntityWeaponOwner> births = std::move(store.pending_entity_weapon_births);
  // A moved-from vector is valid but its contents are unspecified, so the clear is what guarantees
  // an empty list.
  store.pending_entity_weapon_births.clear();
  std::vector<std::pair<std::uint32_t, NativeWeaponRegistrationBlock>> blocks;
  for (NativeEntityWeaponOwner& birth : births) {
    // The id is copied first because the birth may be moved into the owner list before the log
    // line needs it.
    const std::uint32_t id = birth.entity_id;
    std::optional<NativeWeaponRegistrationBlock> block;
    if (!native_entity_weapon_owner_authenticates(birth, store)) {
      // The default block stands for OwnerUnavailable and carries no conflict.
      block = NativeWeaponRegistrationBlock{};
    } else if (auto registered = register_owner(SpecializedActorTaskOwner::make<WEAPON>(std::move(birth)));
               !registered) {
      block = NativeWeaponRegistrationBlock{NativeWeaponRegistrationBlock::Kind::Conflict, registered.error().conflict};
    }
    if (!block) continue;
    fmt::print(stderr, "Native meteor {} owner registration blocked: {}\n", id, debug_text(*block));
    blocks.emplace_back(id, *block);
  }
  return blocks;
}

}  // namespace qel_game::specialized_actor_task_production
