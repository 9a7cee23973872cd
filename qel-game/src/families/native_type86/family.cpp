/*
 * Adapts the persons' own records to the type-erased owners the scheduler handles. Adoption wraps
 * a record under the family's tag, and the tick and the boundary check unwrap it by that same tag.
 * A tick borrows the record inside the owner, lets the person's frame update it there, then moves
 * the owner back out with a verdict on keeping it. The entry adds no fields, so one shared
 * instance serves.
 */
#include "qel_game/families/native_type86/family.hpp"

#include "qel_game/families/native_type86/cargo.hpp"
#include "qel_game/families/native_type86/world.hpp"
#include "qel_game/scheduler/kept_owner.hpp"

namespace qel_game::native_type86 {

namespace {

namespace sched = specialized_actor_task_production;
using sched::CommonFamilyOutcome;
using sched::FamilyTickResult;
using sched::SpecializedActorTaskFamily;
using sched::SpecializedActorTaskOwner;
constexpr SpecializedActorTaskFamily T86_FAMILY = SpecializedActorTaskFamily::NativeType86;

}  // namespace

sched::CommonFamilyOutcome person_common_outcome(const Type86Outcome& o) {
  switch (o.kind) {
    case Type86Outcome::Kind::Waiting: return CommonFamilyOutcome::waiting(o.entity_id);
    case Type86Outcome::Kind::Advanced: return CommonFamilyOutcome::advanced(o.entity_id);
    case Type86Outcome::Kind::Pending: return CommonFamilyOutcome::pending(o.entity_id);
    case Type86Outcome::Kind::Dropped: return CommonFamilyOutcome::dropped(o.entity_id);
    // Blocked leaves the switch because it alone carries a reason and the prefix flag; a missing
    // reason becomes empty text.
    case Type86Outcome::Kind::Blocked: break;
  }
  return CommonFamilyOutcome::blocked(o.entity_id, o.reason ? debug_text(*o.reason) : std::string(), o.prefix_committed);
}

SpecializedActorTaskFamily Type86Family::family() const { return T86_FAMILY; }

std::optional<SpecializedActorTaskOwner> Type86Family::adopt_published(const entity::Entity& entity) const {
  // The namespace qualifier matters: the bare name would find this member and call itself.
  auto owner = native_type86::adopt_published(entity);
  if (!owner) return std::nullopt;
  return SpecializedActorTaskOwner::make<T86_FAMILY>(std::move(*owner));
}

bool Type86Family::manager_allocation_authenticates(const entity::EntityManager& store,
                                                    const entity::Entity& entity) const {
  // The record is tested before it is read, and its token must equal the lease the store holds
  // now, so a record from an earlier lease of the same id fails.
  return native_type86_allocation_authenticates(entity) && entity.type86_runtime &&
         entity.type86_runtime->allocation.frame_token == store.actor_lease(entity.id);
}

bool Type86Family::carries_state(const entity::Entity& entity) const { return entity.type86_runtime.has_value(); }
std::uint32_t Type86Family::state_bit() const { return entity::family_bit::TYPE86; }

FamilyTickResult Type86Family::tick(entity::EntityManager& store, SpecializedActorTaskOwner&& owner,
                                    sched::FamilyTickContext& context) const {
  auto* held = sched::own_record<T86_FAMILY>(owner);
  // Copied out now, since the owner is moved away before the result is built.
  const std::uint32_t id = owner.entity_id();
  if (held == nullptr || context.world_fx == nullptr) {
    return sched::family_tick_result<T86_FAMILY>(std::nullopt, CommonFamilyOutcome::dropped(id));
  }
  // One frame time fills both fields: the first plans the scheduler prefix, the second reaches the
  // task step as its frame time.
  const Type86TickContext frame{.resources = context.resource_cache,
                                .world_fx = context.world_fx,
                                .terrain = context.terrain,
                                .prefix_micros = context.frame_micros,
                                .task_micros = context.frame_micros,
                                .tick = context.tick,
                                .level = context.level};
  // The person's owner goes on where it is held.
  const PersonStep step = tick_type86_in_place(store, *held, frame);
  // `held` points into `owner`, so what the frame wrote there travels with this move; `kept` is
  // false for a dropped person or a finished task.
  return sched::kept_in_place_family_tick_result<T86_FAMILY>(std::move(owner), id, step.kept,
                                                             person_common_outcome(step.outcome));
}

bool Type86Family::completed_boundary(const SpecializedActorTaskOwner& owner, const entity::EntityManager& store) const {
  const auto* held = owner.get_if<T86_FAMILY>();
  return held != nullptr && cargo::completed_hit_boundary(*held, store);
}

const Type86Family& shipped_type86_family() {
  static const Type86Family FAMILY_ENTRY;
  return FAMILY_ENTRY;
}

}  // namespace qel_game::native_type86
