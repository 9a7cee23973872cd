#include "qel_game/families/main_base_abort/main_base_type9_actor_production.hpp"

#include <utility>

#include "qel_game/families/ordinary_type9/intro2_type9_class14.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_outer_tail.hpp"

namespace qel_game::main_base_type9_actor_production {

namespace {

namespace sched = specialized_actor_task_production;
constexpr sched::SpecializedActorTaskFamily EXPLODING_FAMILY = sched::SpecializedActorTaskFamily::MainBaseType9Exploding;

sched::FamilyTickResult result(std::optional<sched::SpecializedActorTaskOwner> successor,
                               sched::CommonFamilyOutcome outcome) {
  return {std::move(successor), sched::SpecializedActorTaskProductionOutcome::make<EXPLODING_FAMILY>(std::move(outcome))};
}

class MainBaseType9ExplodingFamily final : public sched::SpecializedActorTaskFamilyOperations {
 public:
  sched::SpecializedActorTaskFamily family() const override { return EXPLODING_FAMILY; }

  sched::FamilyTickResult tick(entity::EntityManager& store, sched::SpecializedActorTaskOwner owner,
                               sched::FamilyTickContext& context) const override {
    const std::uint32_t id = owner.entity_id();
    const auto* held = owner.get_if<EXPLODING_FAMILY>();
    if (held == nullptr) return result(std::nullopt, sched::CommonFamilyOutcome::dropped(id));
    std::optional<MainBaseType9ExplodingProductionOwner> exploding = exploding_production_owner(store, *held);
    // A person without its exploding task has nothing left to explode.
    if (!exploding) return result(std::nullopt, sched::CommonFamilyOutcome::dropped(id));
    intro2_type9_class14::ExplodingOwnerTick ticked =
        intro2_type9_class14::tick_exploding_owner_record(*exploding, store, context);
    if (!ticked.keep) return result(std::nullopt, std::move(ticked.outcome));
    return result(std::move(owner), std::move(ticked.outcome));
  }

  // Open to a hit while its exploding task is still the owner's: the same
  // person, lease and task.
  bool completed_boundary(const sched::SpecializedActorTaskOwner& owner, const entity::EntityManager& store) const override {
    const auto* record = owner.get_if<EXPLODING_FAMILY>();
    return record != nullptr && exploding_production_owner(store, *record).has_value();
  }
};

}  // namespace

MainBaseType9ActorOwner exploding_person_owner(std::uint64_t handle, std::uint32_t id) {
  return {.frame_token = handle, .entity_id = id};
}

std::optional<MainBaseType9ExplodingProductionOwner> exploding_production_owner(const entity::EntityManager& store,
                                                                                const MainBaseType9ActorOwner& owner) {
  if (store.find_entity(owner.entity_id) == nullptr || store.actor_lease(owner.entity_id) != owner.frame_token) {
    return std::nullopt;
  }
  const auto lease = ordinary_type9_outer_tail::outer_tail_class14_exploding_task_lease(store.entities(), owner.frame_token,
                                                                                        owner.entity_id);
  if (!lease || lease->frame_token != owner.frame_token) return std::nullopt;
  return MainBaseType9ExplodingProductionOwner{
      .frame_token = owner.frame_token, .entity_id = owner.entity_id, .exploding_task_id = lease->exploding_task_id};
}

const sched::SpecializedActorTaskFamilyOperations& shipped_main_base_type9_exploding_family() {
  static const MainBaseType9ExplodingFamily FAMILY_ENTRY;
  return FAMILY_ENTRY;
}

}  // namespace qel_game::main_base_type9_actor_production
