#include "qel_game/families/ordinary_type9/ordinary_type9_wander_family.hpp"

#include <fmt/format.h>

#include "qel_game/families/ordinary_type9/ordinary_type9_wander_production.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::ordinary_type9_wander_production {

namespace {

namespace sched = specialized_actor_task_production;
using sched::CommonFamilyOutcome;
constexpr sched::SpecializedActorTaskFamily WANDER_FAMILY = sched::SpecializedActorTaskFamily::OrdinaryType9Wander;

CommonFamilyOutcome wf_common_outcome(const OrdinaryType9WanderProductionOutcome& o) {
  using Kind = OrdinaryType9WanderProductionOutcome::Kind;
  switch (o.kind) {
    case Kind::SchedulerWaiting: return CommonFamilyOutcome::waiting(o.entity_id);
    case Kind::Dropped: return CommonFamilyOutcome::dropped(o.entity_id);
    case Kind::Blocked:
      return CommonFamilyOutcome::blocked(
          o.entity_id, fmt::format("Wander block {} ({})", static_cast<unsigned>(o.block), o.block_detail), false);
    default: return CommonFamilyOutcome::advanced(o.entity_id);
  }
}

}  // namespace

sched::SpecializedActorTaskFamily OrdinaryType9WanderFamily::family() const { return WANDER_FAMILY; }

sched::FamilyTickResult OrdinaryType9WanderFamily::tick(entity::EntityManager& store, sched::SpecializedActorTaskOwner owner,
                                                       sched::FamilyTickContext& context) const {
  auto* held = owner.get_if<WANDER_FAMILY>();
  const std::uint32_t id = owner.entity_id();
  if (held == nullptr || context.world_fx == nullptr) {
    return sched::family_tick_result<WANDER_FAMILY>(std::nullopt, CommonFamilyOutcome::dropped(id));
  }
  const SchedulerFrameContext frame{context.frame_micros, {context.tick, 0}, context.terrain};
  OrdinaryType9WanderOwnerTick ticked = tick_ordinary_type9_wander_owner_with_random_and_all_allocators(
      std::move(*held), store, frame, context.world_fx->random);
  return sched::family_tick_result<WANDER_FAMILY>(std::move(ticked.owner), wf_common_outcome(ticked.outcome));
}

bool OrdinaryType9WanderFamily::completed_boundary(const sched::SpecializedActorTaskOwner& owner,
                                                   const entity::EntityManager& store) const {
  const auto* held = owner.get_if<WANDER_FAMILY>();
  if (held == nullptr || !owner_at_rest(*held)) return false;
  const entity::Entity* person = store.find_entity(held->entity_id);
  return person != nullptr && tasks_out_of_callback(*person);
}

const OrdinaryType9WanderFamily& shipped_ordinary_type9_wander_family() {
  static const OrdinaryType9WanderFamily FAMILY_ENTRY;
  return FAMILY_ENTRY;
}

}  // namespace qel_game::ordinary_type9_wander_production
