/*
 * Lets the scheduler drive type-123 persons through its generic family interface by wrapping and
 * unwrapping their typed owner. Adoption puts the owner into the scheduler's general owner under
 * this family's tag, and the tick and the boundary check take it out again with the same tag,
 * answering for an owner of another family without touching it. The frame's work is done by the
 * world module, and its outcome is translated by the type-86 persons' code. The class adds no
 * fields, so one shared entry serves every person.
 */
#include "qel_game/families/native_type123/family.hpp"

#include "qel_game/families/native_type123/cargo.hpp"
#include "qel_game/families/native_type123/world.hpp"
#include "qel_game/families/native_type86/family.hpp"

namespace qel_game::native_type123 {

namespace {

namespace sched = specialized_actor_task_production;
constexpr sched::SpecializedActorTaskFamily T123_FAMILY = sched::SpecializedActorTaskFamily::NativeType123;

}  // namespace

sched::SpecializedActorTaskFamily Type123Family::family() const { return T123_FAMILY; }

std::optional<sched::SpecializedActorTaskOwner> Type123Family::adopt_published(const entity::Entity& entity) const {
  auto owner = native_type123::adopt_published(entity);
  // An entity that yields no typed owner gives none here either, so an empty wrapper is never
  // made.
  if (!owner) return std::nullopt;
  return sched::SpecializedActorTaskOwner::make<T123_FAMILY>(std::move(*owner));
}

bool Type123Family::manager_allocation_authenticates(const entity::EntityManager& store,
                                                     const entity::Entity& entity) const {
  return native_type123_manager_allocation_authenticates(store, entity.id);
}

bool Type123Family::carries_state(const entity::Entity& entity) const { return entity.type123_runtime.has_value(); }
std::uint32_t Type123Family::state_bit() const { return entity::family_bit::TYPE123; }

sched::FamilyTickResult Type123Family::tick(entity::EntityManager& store, sched::SpecializedActorTaskOwner&& owner,
                                            sched::FamilyTickContext& context) const {
  // Points into owner, so owner must stay unmoved until the tick below has read it; it is null
  // when owner holds another family.
  const auto* held = owner.get_if<T123_FAMILY>();
  const std::uint32_t id = owner.entity_id();
  // Without a matching owner or world effects nothing is ticked: the result carries no owner, only
  // a dropped outcome naming the entity.
  if (held == nullptr || context.world_fx == nullptr) {
    return sched::family_tick_result<T123_FAMILY>(std::nullopt, sched::CommonFamilyOutcome::dropped(id));
  }
  // The prefix and the task both get the whole frame time, so neither runs on a split or scaled
  // step.
  const world::Type86TickContext frame{.resources = context.resource_cache,
                                       .world_fx = context.world_fx,
                                       .terrain = context.terrain,
                                       .prefix_micros = context.frame_micros,
                                       .task_micros = context.frame_micros,
                                       .tick = context.tick,
                                       .level = context.level};
  world::Type123Tick ticked = world::tick_type123(store, *held, frame);
  // Only the owner member is moved out, so the outcome can be read in the same call whichever
  // argument is evaluated first.
  return sched::family_tick_result<T123_FAMILY>(std::move(ticked.owner),
                                                native_type86::person_common_outcome(ticked.outcome));
}

bool Type123Family::completed_boundary(const sched::SpecializedActorTaskOwner& owner,
                                       const entity::EntityManager& store) const {
  const auto* held = owner.get_if<T123_FAMILY>();
  // The null test must come first, as it guards the dereference.
  return held != nullptr && cargo::completed_hit_boundary(*held, store);
}

const Type123Family& shipped_type123_family() {
  // Built on the first call and kept until the program ends, so callers may hold the reference.
  static const Type123Family FAMILY_ENTRY;
  return FAMILY_ENTRY;
}

}  // namespace qel_game::native_type123
