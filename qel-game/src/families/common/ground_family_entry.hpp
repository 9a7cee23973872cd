#pragma once

// A native ground family's entry in the scheduler's family table, written
// once over its member profiles (in slot order). The family's slot rule
// picks the member profile that fits an actor; adoption, tick, the completed
// boundary and the blocked-prefix adoption then run that profile's code.

#include <cstdint>
#include <optional>
#include <type_traits>

#include "qel_game/families/common/ground_family_tick.hpp"

namespace qel_game::ground_family_entry {

namespace sat = specialized_actor_task_production;
namespace nga = native_ground_actor;

// Calls `fn(std::type_identity<P>{})` for the profile P whose slot is `slot`
// (the last profile when none matches; callers pass a checked slot).
template <class P0, class... Ps, class Fn>
decltype(auto) with_profile(std::uint8_t slot, Fn&& fn) {
  if constexpr (sizeof...(Ps) == 0) {
    return fn(std::type_identity<P0>{});
  } else {
    if (slot == P0::FAMILY_SLOT) return fn(std::type_identity<P0>{});
    return with_profile<Ps...>(slot, std::forward<Fn>(fn));
  }
}

// The family conditions of an actor (any member) and the slot they name.
using FamilySlotRule = std::optional<std::uint8_t> (*)(const entity::Entity&);
// Whether the actor's record holds the family's own state, checked or not.
using FamilyStateRule = bool (*)(const entity::Entity&);

template <sat::SpecializedActorTaskFamily F, class Owner, class... Profiles>
class GroundFamilyOperations {
 public:
  GroundFamilyOperations(FamilySlotRule slot_rule, bool keeps_terminal)
      : slot_rule_(slot_rule), keeps_terminal_(keeps_terminal) {}

  // The family owner of the actor, or the framework's block (`Allocation`
  // when the family's conditions do not hold).
  std::expected<Owner, nga::NativeGroundActorBlock> adopt(const entity::EntityManager& manager, std::uint32_t id) const {
    const entity::Entity* actor = manager.find_entity(id);
    const std::optional<std::uint8_t> slot = actor != nullptr ? slot_rule_(*actor) : std::nullopt;
    if (!slot) return std::unexpected(nga::NativeGroundActorBlock::allocation());
    return with_profile<Profiles...>(*slot, [&]<class P>(std::type_identity<P>) {
      return ground_family_tick::adopt_as<P, Owner>(manager, id);
    });
  }

  std::expected<Owner, nga::NativeGroundActorBlock> adopt_blocked_prefix(const entity::EntityManager& manager,
                                                                         std::uint32_t id) const {
    const entity::Entity* actor = manager.find_entity(id);
    const std::optional<std::uint8_t> slot = actor != nullptr ? slot_rule_(*actor) : std::nullopt;
    if (!slot) return std::unexpected(nga::NativeGroundActorBlock::allocation());
    return with_profile<Profiles...>(*slot, [&]<class P>(std::type_identity<P>)
                                                -> std::expected<Owner, nga::NativeGroundActorBlock> {
      const auto view = nga::live::NativeGroundActorOwner<P>::adopt_blocked_prefix(manager, id);
      if (!view) return std::unexpected(view.error());
      return ground_family_tick::owner_of_view<P, Owner>(*view);
    });
  }

  ground_family_tick::GroundFamilyTickResult<Owner> tick(
      entity::EntityManager& manager, Owner owner, sat::FamilyTickContext& context,
      nga::live::NativeGroundFrameSteps& steps = nga::live::shipped_frame_steps()) const {
    ground_family_tick::GroundFamilyTickStatus status = tick_in_place(manager, owner, context, steps);
    return ground_family_tick::tick_result_of(std::move(owner), std::move(status));
  }
  // The same tick on the owner where it stands: it becomes the successor
  // when the tick keeps it.
  ground_family_tick::GroundFamilyTickStatus tick_in_place(
      entity::EntityManager& manager, Owner& owner, sat::FamilyTickContext& context,
      nga::live::NativeGroundFrameSteps& steps = nga::live::shipped_frame_steps()) const {
    const std::uint8_t slot = owner.slot;
    return with_profile<Profiles...>(slot, [&]<class P>(std::type_identity<P>) {
      if (P::FAMILY_SLOT != slot) {
        return ground_family_tick::GroundFamilyTickStatus{false, std::nullopt,
                                                          sat::CommonFamilyOutcome::dropped(owner.entity_id)};
      }
      return ground_family_tick::tick_profile<P, Owner>(manager, owner, context, steps);
    });
  }

  // May an outside change of the actor start now?
  bool completed_mutation_boundary(const Owner& owner, const entity::EntityManager& manager) const {
    return with_profile<Profiles...>(owner.slot, [&]<class P>(std::type_identity<P>) {
      nga::live::NativeGroundActorOwner<P> view;
      static_cast<NativeGroundActorOwnerView&>(view) = owner;
      return P::FAMILY_SLOT == owner.slot && view.completed_mutation_boundary(manager);
    });
  }

  // Whether the store's actor `id` is an authentic allocation of the member
  // its runtime names: the member's conditions and the lease its block recorded.
  bool manager_allocation_authenticates(const entity::EntityManager& manager, std::uint32_t id) const {
    const entity::Entity* actor = manager.find_entity(id);
    const std::optional<std::uint8_t> slot = actor != nullptr ? slot_rule_(*actor) : std::nullopt;
    if (!slot) return false;
    return with_profile<Profiles...>(*slot, [&]<class P>(std::type_identity<P>) {
      return P::manager_authenticates(manager, id);
    });
  }

  // --- the scheduler's table entry ------------------------------------------------

  std::optional<sat::SpecializedActorTaskOwner> table_adopt(const entity::EntityManager& store,
                                                            const entity::Entity& entity) const {
    auto owner = adopt(store, entity.id);
    if (!owner) return std::nullopt;
    return sat::SpecializedActorTaskOwner::make<F>(std::move(*owner));
  }
  sat::FamilyTickResult table_tick(entity::EntityManager& store, sat::SpecializedActorTaskOwner&& owner,
                                   sat::FamilyTickContext& context) const {
    auto* record = owner.get_if<F>();
    if (record == nullptr) {
      return ground_family_tick::family_tick_result<F, Owner>(
          {std::nullopt, std::nullopt, sat::CommonFamilyOutcome::dropped(owner.entity_id())}, keeps_terminal_);
    }
    ground_family_tick::GroundFamilyTickStatus status = tick_in_place(store, *record, context);
    return ground_family_tick::family_tick_result<F>(std::move(owner), std::move(status), keeps_terminal_);
  }
  bool table_completed_boundary(const sat::SpecializedActorTaskOwner& owner, const entity::EntityManager& store) const {
    const auto* record = owner.get_if<F>();
    return record != nullptr && completed_mutation_boundary(*record, store);
  }
  std::optional<sat::SpecializedActorTaskOwner> table_adopt_blocked_prefix(const entity::EntityManager& store,
                                                                           std::uint32_t id) const {
    auto owner = adopt_blocked_prefix(store, id);
    if (!owner) return std::nullopt;
    return sat::SpecializedActorTaskOwner::make<F>(std::move(*owner));
  }

 private:
  FamilySlotRule slot_rule_;
  bool keeps_terminal_;
};

// The table entry over a family's operations.
template <sat::SpecializedActorTaskFamily F, class Owner, class... Profiles>
class GroundFamilyEntry final : public sat::SpecializedActorTaskFamilyOperations {
 public:
  using Operations = GroundFamilyOperations<F, Owner, Profiles...>;
  // The state rule says the actor carries the family's state, so that the
  // scheduler's custody takes the actor for the family's and not a person's;
  // `state_bit` is the family word's bit that says the same of a stored
  // entity, when the state is one family box (0 when it is not).
  GroundFamilyEntry(FamilySlotRule slot_rule, bool keeps_terminal, FamilyStateRule state_rule,
                    std::uint32_t state_bit = 0)
      : operations_(slot_rule, keeps_terminal), state_rule_(state_rule), state_bit_(state_bit) {}

  sat::SpecializedActorTaskFamily family() const override { return F; }
  bool carries_state(const entity::Entity& entity) const override {
    return state_rule_(entity);
  }
  std::uint32_t state_bit() const override { return state_bit_; }
  std::optional<sat::SpecializedActorTaskOwner> adopt(const entity::EntityManager& store,
                                                      const entity::Entity& entity) const override {
    return operations_.table_adopt(store, entity);
  }
  bool manager_allocation_authenticates(const entity::EntityManager& store, const entity::Entity& entity) const override {
    return operations_.manager_allocation_authenticates(store, entity.id);
  }
  sat::FamilyTickResult tick(entity::EntityManager& store, sat::SpecializedActorTaskOwner&& owner,
                             sat::FamilyTickContext& context) const override {
    return operations_.table_tick(store, std::move(owner), context);
  }
  bool completed_boundary(const sat::SpecializedActorTaskOwner& owner, const entity::EntityManager& store) const override {
    return operations_.table_completed_boundary(owner, store);
  }
  std::optional<sat::SpecializedActorTaskOwner> adopt_blocked_prefix(const entity::EntityManager& store,
                                                                     std::uint32_t entity_id) const override {
    return operations_.table_adopt_blocked_prefix(store, entity_id);
  }
  const Operations& operations() const { return operations_; }

 private:
  Operations operations_;
  FamilyStateRule state_rule_;
  std::uint32_t state_bit_;
};

}  // namespace qel_game::ground_family_entry
