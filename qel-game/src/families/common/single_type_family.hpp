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
struct SingleTypeScheduling;
template <>
struct SingleTypeScheduling<18> {
  static constexpr sat::SpecializedActorTaskFamily FAMILY = sat::SpecializedActorTaskFamily::NativeType18;
  using Owner = NativeGroundActorOwner<Type18Profile>;
};
template <>
struct SingleTypeScheduling<28> {
  static constexpr sat::SpecializedActorTaskFamily FAMILY = sat::SpecializedActorTaskFamily::NativeType28;
  using Owner = NativeGroundActorOwner<Type28Profile>;
};
template <>
struct SingleTypeScheduling<40> {
  static constexpr sat::SpecializedActorTaskFamily FAMILY = sat::SpecializedActorTaskFamily::NativeType40;
  using Owner = NativeGroundActorOwner<Type40Profile>;
};
template <>
struct SingleTypeScheduling<56> {
  static constexpr sat::SpecializedActorTaskFamily FAMILY = sat::SpecializedActorTaskFamily::NativeType56;
  using Owner = NativeGroundActorOwner<Type56Profile>;
};
template <>
struct SingleTypeScheduling<122> {
  static constexpr sat::SpecializedActorTaskFamily FAMILY = sat::SpecializedActorTaskFamily::NativeType122;
  using Owner = NativeGroundActorOwner<Type122Profile>;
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
