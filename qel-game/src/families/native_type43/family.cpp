/*
 * Plugs types 43 and 35 into the scheduler of specialized actor tasks. Adoption wraps a
 * Type43Owner in the scheduler's owner, the tick unwraps it, runs the live tick and hands back the
 * resulting owner with a translated outcome. The boundary check adopts the actor afresh and
 * compares, so an owner counts as complete only while it still matches the store.
 */
#include "qel_game/families/native_type43/family.hpp"

#include <cstdio>

#include "qel_core/verbose.hpp"
#include "qel_game/families/native_type43/live.hpp"
#include "qel_game/families/native_type43/native.hpp"

namespace qel_game::native_type43 {

namespace {

namespace sched = specialized_actor_task_production;
using sched::CommonFamilyOutcome;
constexpr sched::SpecializedActorTaskFamily T43_FAMILY = sched::SpecializedActorTaskFamily::NativeType43;

// Maps the family's frame outcome onto the scheduler's. A block without a reason gives an empty
// text, and prefix_committed is passed on unchanged. A kind outside the enumerators falls through
// to dropped.
CommonFamilyOutcome t43_common_outcome(const Type43FrameOutcome& outcome) {
  using K = Type43FrameOutcome::Kind;
  const std::uint32_t id = outcome.entity_id;
  switch (outcome.kind) {
    case K::Waiting: return CommonFamilyOutcome::waiting(id);
    case K::Advanced: return CommonFamilyOutcome::advanced(id);
    case K::Pending: return CommonFamilyOutcome::pending(id);
    case K::Dropped: return CommonFamilyOutcome::dropped(id);
    case K::Blocked:
      return CommonFamilyOutcome::blocked(id, outcome.reason ? debug_text(*outcome.reason) : std::string(),
                                          outcome.prefix_committed);
  }
  return CommonFamilyOutcome::dropped(id);
}

}  // namespace

sched::SpecializedActorTaskFamily Type43Family::family() const { return T43_FAMILY; }

std::optional<sched::SpecializedActorTaskOwner> Type43Family::adopt(const entity::EntityManager& store,
                                                                     const entity::Entity& entity) const {
  auto adopted = native_type43::adopt(store, entity.id);
  // The reason for a refusal is discarded here; the scheduler just learns that there is no owner.
  if (!adopted) return std::nullopt;
  return sched::held_owner<T43_FAMILY>(std::optional<Type43Owner>(std::move(*adopted)));
}

bool Type43Family::manager_allocation_authenticates(const entity::EntityManager& store,
                                                    const entity::Entity& entity) const {
  return native_type43::manager_allocation_authenticates(store, entity);
}

bool Type43Family::carries_state(const entity::Entity& entity) const { return entity.type43_runtime.has_value(); }
std::uint32_t Type43Family::state_bit() const { return entity::family_bit::TYPE43; }

sched::FamilyTickResult Type43Family::tick(entity::EntityManager& store, sched::SpecializedActorTaskOwner&& owner,
                                           sched::FamilyTickContext& context) const {
  const auto* held = owner.get_if<T43_FAMILY>();
  const std::uint32_t id = owner.entity_id();
  // These tests must precede the frame, which dereferences both pointers. On failure no owner is
  // returned, so the actor is dropped instead of being retried with this one.
  if (held == nullptr || context.world_fx == nullptr || context.resource_cache == nullptr) {
    return sched::family_tick_result<T43_FAMILY>(std::nullopt, CommonFamilyOutcome::dropped(id));
  }
  // The frame keeps a pointer to this list, so it has to outlive the tick. The lines are gathered
  // on every tick but printed only in verbose mode.
  std::vector<std::string> lines;
  const Type43TickContext frame{context.frame_micros, *context.world_fx, *context.resource_cache, context.tick, &lines};
  Type43Tick ticked = live::tick_type43(store, *held, frame);
  if (qel_core::verbose()) {
    for (const std::string& line : lines) std::fprintf(stderr, "%s\n", line.c_str());
  }
  return sched::family_tick_result<T43_FAMILY>(std::move(ticked.owner), t43_common_outcome(ticked.outcome));
}

bool Type43Family::completed_boundary(const sched::SpecializedActorTaskOwner& owner,
                                      const entity::EntityManager& store) const {
  const auto* held = owner.get_if<T43_FAMILY>();
  // An owner stopped partway through a frame is never at a completed boundary, even if the store
  // has not changed since.
  if (held == nullptr || held->blocked_prefix) return false;
  // Any difference between the fresh owner and the held one means that the actor has moved on, and
  // the boundary is refused. This success is also what the unchecked find_entity dereference below
  // relies on.
  const auto fresh = native_type43::adopt(store, held->entity_id);
  if (!fresh || *fresh != *held) return false;
  const entity::Entity& e = *store.find_entity(held->entity_id);
  // One task still inside its callback is enough to refuse; an actor with no wrappers passes.
  for (const auto& [task_id, wrapper] : e.actor_tasks.wrappers()) {
    if (wrapper.flags.in_callback) return false;
  }
  return true;
}

std::optional<sched::SpecializedActorTaskOwner> Type43Family::adopt_blocked_prefix(const entity::EntityManager& store,
                                                                                   std::uint32_t entity_id) const {
  auto adopted = native_type43::adopt_blocked_prefix(store, entity_id);
  if (!adopted) return std::nullopt;
  return sched::held_owner<T43_FAMILY>(std::optional<Type43Owner>(std::move(*adopted)));
}

// One shared instance, built on the first call, so the reference stays valid for later callers.
const Type43Family& shipped_type43_family() {
  static const Type43Family FAMILY_ENTRY;
  return FAMILY_ENTRY;
}

}  // namespace qel_game::native_type43
