#pragma once

// The single-type ground creatures as the scheduler reaches them: each type
// is a family of its own whose owner is its profile's owner view, adopted,
// ticked and re-adopted by the ground families' one entry.

#include <cstdint>
#include <expected>

#include "qel_game/families/common/ground_family_entry.hpp"
#include "qel_game/families/common/single_type_ground.hpp"
#include "qel_game/scheduler/owners/native_ground_actor_owner.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"

namespace qel_game::single_type_ground {

namespace sat = specialized_actor_task_production;

// The scheduler's family of a type and the owner record it keeps.
template <std::uint32_t TYPE>
struct SingleTypeScheduling {
  static constexpr sat::SpecializedActorTaskFamily FAMILY =
      TYPE == 18   ? sat::SpecializedActorTaskFamily::NativeType18
      : TYPE == 28 ? sat::SpecializedActorTaskFamily::NativeType28
      : TYPE == 40 ? sat::SpecializedActorTaskFamily::NativeType40
      : TYPE == 56 ? sat::SpecializedActorTaskFamily::NativeType56
      : TYPE == 53 ? sat::SpecializedActorTaskFamily::Intro2Type53
      : TYPE == 26 ? sat::SpecializedActorTaskFamily::Intro2Type26
                   : sat::SpecializedActorTaskFamily::NativeType122;
  using Owner = sat::OwnerRecord<FAMILY>;
};

template <std::uint32_t TYPE>
using SingleTypeOwner = typename SingleTypeScheduling<TYPE>::Owner;
template <std::uint32_t TYPE>
using SingleTypeEntry = ground_family_entry::GroundFamilyEntry<SingleTypeScheduling<TYPE>::FAMILY, SingleTypeOwner<TYPE>,
                                                               SingleTypeProfile<TYPE>>;

// The type's entry as the shipped family table holds it (types 18, 28, 40,
// 56 and 122).
template <std::uint32_t TYPE>
const SingleTypeEntry<TYPE>& shipped_single_type_entry();

// The registration of an owner view that a particle hit re-adopted (types
// 40 and 56): an owner of the actor parked in a contact prefix, or one of the
// type's blocked-prefix views, stays and the view is dropped; otherwise every
// owner of the actor goes and the view's owner joins the end of the list.
template <std::uint32_t TYPE>
void register_owner(std::vector<sat::SpecializedActorTaskOwner>& owners, const SingleTypeOwner<TYPE>& view);

// The table entry of a type whose module runs its own tick (types 53 and
// 26): the shipped entry's adoption and checks, the module's tick.
template <std::uint32_t TYPE>
class SingleTypeOwnTickEntry final : public sat::SpecializedActorTaskFamilyOperations {
 public:
  using Owner = SingleTypeOwner<TYPE>;
  // The module's tick of the owner where it stands (its successor in place).
  using Tick = ground_family_tick::GroundFamilyTickStatus (*)(entity::EntityManager&, Owner&, sat::FamilyTickContext&);
  explicit SingleTypeOwnTickEntry(Tick tick) : tick_(tick) {}

  sat::SpecializedActorTaskFamily family() const override { return SingleTypeScheduling<TYPE>::FAMILY; }
  bool carries_state(const entity::Entity& entity) const override { return shared().carries_state(entity); }
  std::uint32_t state_bit() const override { return shared().state_bit(); }
  std::optional<sat::SpecializedActorTaskOwner> adopt(const entity::EntityManager& store,
                                                      const entity::Entity& entity) const override {
    return shared().adopt(store, entity);
  }
  bool manager_allocation_authenticates(const entity::EntityManager& store, const entity::Entity& entity) const override {
    return shared().manager_allocation_authenticates(store, entity);
  }
  sat::FamilyTickResult tick(entity::EntityManager& store, sat::SpecializedActorTaskOwner&& owner,
                             sat::FamilyTickContext& context) const override {
    constexpr sat::SpecializedActorTaskFamily FAMILY = SingleTypeScheduling<TYPE>::FAMILY;
    auto* record = owner.get_if<FAMILY>();
    if (record == nullptr) {
      return ground_family_tick::family_tick_result<FAMILY, Owner>(
          {std::nullopt, std::nullopt, sat::CommonFamilyOutcome::dropped(owner.entity_id())}, true);
    }
    ground_family_tick::GroundFamilyTickStatus status = tick_(store, *record, context);
    return ground_family_tick::family_tick_result<FAMILY>(std::move(owner), std::move(status), true);
  }
  bool completed_boundary(const sat::SpecializedActorTaskOwner& owner, const entity::EntityManager& store) const override {
    return shared().completed_boundary(owner, store);
  }
  std::optional<sat::SpecializedActorTaskOwner> adopt_blocked_prefix(const entity::EntityManager& store,
                                                                     std::uint32_t entity_id) const override {
    return shared().adopt_blocked_prefix(store, entity_id);
  }

 private:
  static const SingleTypeEntry<TYPE>& shared() { return shipped_single_type_entry<TYPE>(); }
  Tick tick_;
};

}  // namespace qel_game::single_type_ground

// The tick of a type's owner, under the name its module gives it.
#define QEL_SINGLE_TYPE_TICK(N)                                                                               \
  inline ::qel_game::ground_family_tick::GroundFamilyTickResult<::qel_game::single_type_ground::SingleTypeOwner<N>> \
  tick_type##N(::qel_game::entity::EntityManager& manager, ::qel_game::single_type_ground::SingleTypeOwner<N> owner, \
               ::qel_game::specialized_actor_task_production::FamilyTickContext& context,                      \
               ::qel_game::native_ground_actor::live::NativeGroundFrameSteps& steps =                          \
                   ::qel_game::native_ground_actor::live::shipped_frame_steps()) {                             \
    return ::qel_game::single_type_ground::shipped_single_type_entry<N>().operations().tick(manager, std::move(owner), \
                                                                                            context, steps);   \
  }

// A particle hit's re-adopted owner view, registered under the name its
// module gives the registration.
#define QEL_SINGLE_TYPE_REGISTRATION(N)                                                                   \
  inline void register_owner(std::vector<::qel_game::specialized_actor_task_production::SpecializedActorTaskOwner>& owners, \
                             const ::qel_game::single_type_ground::SingleTypeOwner<N>& view) {            \
    ::qel_game::single_type_ground::register_owner<N>(owners, view);                                      \
  }
