#pragma once

// The scheduler tick and the owner adoption of a native ground family
// (12, 30, 31, 76), written once over the member profile that fits the
// actor. The tick re-checks the actor against the owner's view, runs one
// frame of the ground-actor module for it and hands the scheduler the next
// owner (a fresh view), the frame's outcome and the dying hand-over when the
// actor began to die.

#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <utility>

#include "qel_core/fatal.hpp"
#include "qel_core/verbose.hpp"

#include "qel_game/families/common/ground_family_profile.hpp"
#include "qel_game/families/common/native_ground_actor/live.hpp"
#include "qel_game/families/common/native_ground_actor/live_frame.hpp"
#include "qel_game/scheduler/family_table.hpp"

namespace qel_game::ground_family_tick {

namespace nga = native_ground_actor;
using specialized_actor_task_production::CommonFamilyOutcome;

// What one family tick gives back: the successor owner (none: the actor has
// no owner from the next frame on), the terminal hand-over and the outcome.
template <class Owner>
struct GroundFamilyTickResult {
  std::optional<Owner> successor{};
  std::optional<specialized_actor_task_production::native_ground::NativeGroundTerminal> terminal{};
  CommonFamilyOutcome outcome;
};

// The family owner of profile P's view.
template <nga::sealed::Sealed P, class Owner>
Owner owner_of_view(const nga::live::NativeGroundActorOwner<P>& view) {
  Owner owner = view.template owner_record<Owner>();
  owner.slot = P::FAMILY_SLOT;
  return owner;
}

// The family owner of the actor `id` under profile P, or the framework's block.
template <nga::sealed::Sealed P, class Owner>
std::expected<Owner, nga::NativeGroundActorBlock> adopt_as(const entity::EntityManager& manager, std::uint32_t id) {
  const auto view = nga::live::NativeGroundActorOwner<P>::adopt(manager, id);
  if (!view) return std::unexpected(view.error());
  return owner_of_view<P, Owner>(*view);
}

// The actor `id` adopted again under profile P into the family owner that
// keeps its view, in place: the view is then `adopt_as`'s and the slot P's;
// the owner's other words (a type-30 owner's native mark) stay as they were
// handed in. False, and the owner unchanged, when the actor no longer adopts.
template <nga::sealed::Sealed P, class Owner>
bool readopt_into(Owner& owner, const entity::EntityManager& manager, std::uint32_t id) {
  if (nga::live::NativeGroundActorOwner<P>::adopt_into(owner, manager, id)) return false;
  owner.slot = P::FAMILY_SLOT;
  return true;
}

// Whether the actor, found by the view's id, still is what the owner's view
// saw past its family checks: the same behaviour context and task slots, the
// same lease; each compared.
inline bool view_matches_in_full(const entity::EntityManager& manager, const NativeGroundActorOwnerView& view,
                                 const entity::Entity& actor) {
  const entity_behavior::BehaviorContextRuntime* context = nga::behavior_context_of(actor);
  if (context == nullptr || !view.behavior_context || *context != *view.behavior_context) return false;
  if (nga::live::adoption::slot_ids(actor) != view.task_slots) return false;
  return view.frame_token == manager.actor_lease(view.entity_id);
}
// The same answer. While the actor's view stamp is the one the view was
// adopted at, its context and slots are the view's: only the lease is
// compared.
inline bool view_matches(const entity::EntityManager& manager, const NativeGroundActorOwnerView& view,
                         const entity::Entity& actor) {
  if (view.stamp.value != entity::view_stamp_of(actor)) return view_matches_in_full(manager, view, actor);
  const bool leased = view.frame_token == manager.actor_lease(view.entity_id);
#ifndef NDEBUG
  if (leased != view_matches_in_full(manager, view, actor)) {
    qel_core::fatal_stop("an actor of an unchanged view stamp matches its view as it did");
  }
#endif
  return leased;
}
// The same with its family checks under P's slot.
template <nga::sealed::Sealed P>
bool view_still_holds(const entity::EntityManager& manager, const NativeGroundActorOwnerView& view,
                      const entity::Entity& actor) {
  return P::allocation_authenticates(actor) && view_matches(manager, view, actor);
}
template <nga::sealed::Sealed P>
bool view_still_holds(const entity::EntityManager& manager, const NativeGroundActorOwnerView& view) {
  const entity::Entity* actor = manager.find_entity(view.entity_id);
  return actor != nullptr && view_still_holds<P>(manager, view, *actor);
}

// The dying hand-over of a frame's terminal record.
specialized_actor_task_production::native_ground::NativeGroundTerminal terminal_of(
    const nga::NativeGroundTerminalSlot& slot);

// The frame context a family tick lends one actor, from the pass's context;
// none when the pass lent no world effects or resources (the actor waits).
std::optional<nga::NativeGroundFrameContext> frame_context_of(
    const specialized_actor_task_production::FamilyTickContext& context, nga::GroundCustodyKind custody);

// What one tick did with the owner it was lent: kept it (the owner now holds
// its successor) or gave it up, the terminal hand-over and the outcome.
struct GroundFamilyTickStatus {
  bool kept = false;
  std::optional<specialized_actor_task_production::native_ground::NativeGroundTerminal> terminal{};
  CommonFamilyOutcome outcome;
};

// One tick of profile P for the family owner `owner`, which becomes the
// successor in place when the tick keeps it.
template <nga::sealed::Sealed P, class Owner>
GroundFamilyTickStatus tick_profile(entity::EntityManager& manager, Owner& owner,
                                    specialized_actor_task_production::FamilyTickContext& context,
                                    nga::live::NativeGroundFrameSteps& steps) {
  // The manager check is the ground profile's, which makes its allocation
  // check first: the view's family checks are not made a second time.
  using Ground = ground_family_profile::GroundFamilyProfile<typename P::Description, P::FAMILY_SLOT>;
  using ManagerCheck = bool (*)(const entity::EntityManager&, const entity::Entity&);
  static_assert(&P::allocation_authenticates == &Ground::allocation_authenticates);
  static_assert(static_cast<ManagerCheck>(&P::manager_authenticates) ==
                static_cast<ManagerCheck>(&Ground::manager_authenticates));
  const std::uint32_t id = owner.entity_id;
  // 1. and 2. The actor still authenticates and still matches the view.
  // Nothing below touches the store before the frame, which starts from the
  // actor found here.
  const std::optional<nga::ConfirmedActor> confirmed =
      nga::ConfirmedActor::confirm(manager, id, [&](const entity::Entity& actor) {
        return nga::sealed::manager_authenticates_found<P>(manager, actor) && view_matches(manager, owner, actor);
      });
  if (!confirmed) return {false, std::nullopt, CommonFamilyOutcome::dropped(id)};
  // 3. A blocked-prefix view waits to be replaced.
  if (owner.blocked_prefix) return {true, std::nullopt, CommonFamilyOutcome::pending(id)};

  std::optional<nga::NativeGroundFrameContext> frame = frame_context_of(context, P::CUSTODY_KIND);
  if (!frame) return {true, std::nullopt, CommonFamilyOutcome::waiting(id)};
  // The manager check above is the mover's allocation check and more.
  frame->allocation_accepted_by = nga::mover::ground_mover_profile<P>().allocation_authenticates;
  // 4. The frame.
  bool prefix_committed = false;
  nga::NativeGroundTerminalSlot terminal_slot;
  const nga::live::NativeGroundFrameOutcome stepped =
      nga::live::run_frame<P>(manager, *confirmed, *frame, prefix_committed, terminal_slot, steps);
  std::optional<specialized_actor_task_production::native_ground::NativeGroundTerminal> terminal{};
  if (!terminal_slot.empty()) terminal = terminal_of(terminal_slot);

  // 5. A block keeps the owner (marked when a prefix was committed).
  if (stepped.code == nga::live::NativeGroundFrameOutcome::BLOCKED) {
    CommonFamilyOutcome outcome =
        CommonFamilyOutcome::blocked(id, stepped.block ? nga::debug_text(*stepped.block) : "", prefix_committed);
    if (terminal) return {false, std::move(terminal), std::move(outcome)};
    if (prefix_committed) {
      if (const auto readopted = nga::live::NativeGroundActorOwner<P>::adopt_blocked_prefix(manager, id)) {
        owner = owner_of_view<P, Owner>(*readopted);
      }
      owner.blocked_prefix = true;
      // A park says why once, when it parks: the parked owner waits unticked.
      if (qel_core::verbose()) fmt::print(stderr, "Entity {}: ground family owner parked: {}\n", id, outcome.reason.text);
    }
    return {true, std::nullopt, std::move(outcome)};
  }
  // 6. A frame that ran or waited: the fresh view is the successor. The
  // status is built in the return slot (a named one is moved there).
  const bool kept = readopt_into<P>(owner, manager, id);
  return {kept, std::move(terminal),
          stepped.code == nga::live::NativeGroundFrameOutcome::NOT_SCHEDULED ? CommonFamilyOutcome::waiting(id)
                                                                             : CommonFamilyOutcome::advanced(id)};
}

// A tick that ran or waited but could not adopt the actor again leaves no
// owner behind it; its outcome then says the owner was given up rather than
// reporting a success nobody will carry on.
inline void drop_without_successor(bool successor, bool terminal, CommonFamilyOutcome& outcome) {
  const bool succeeded =
      outcome.kind == CommonFamilyOutcome::Kind::Waiting || outcome.kind == CommonFamilyOutcome::Kind::Advanced;
  if (succeeded && !successor && !terminal) outcome = CommonFamilyOutcome::dropped(outcome.entity_id);
}
template <class Owner>
GroundFamilyTickResult<Owner> dropped_without_successor(GroundFamilyTickResult<Owner> ticked) {
  drop_without_successor(ticked.successor.has_value(), ticked.terminal.has_value(), ticked.outcome);
  return ticked;
}
inline void drop_without_successor(GroundFamilyTickStatus& ticked) {
  drop_without_successor(ticked.kept, ticked.terminal.has_value(), ticked.outcome);
}

// A family owner's tick result from the owner it lent and what the tick did
// with it.
template <class Owner>
GroundFamilyTickResult<Owner> tick_result_of(Owner&& owner, GroundFamilyTickStatus status) {
  std::optional<Owner> successor{};
  if (status.kept) successor = std::move(owner);
  return {std::move(successor), std::move(status.terminal), std::move(status.outcome)};
}

// The scheduler's form of a family tick result.
template <specialized_actor_task_production::SpecializedActorTaskFamily F>
specialized_actor_task_production::FamilyTickResult result_of_tick(
    std::optional<specialized_actor_task_production::SpecializedActorTaskOwner>&& successor, CommonFamilyOutcome&& outcome,
    std::optional<specialized_actor_task_production::native_ground::NativeGroundTerminal>&& terminal,
    bool keeps_terminal) {
  namespace sat = specialized_actor_task_production;
  // Built from a named successor: an aggregate begun from an empty
  // optional is cleared whole first, and the result is large.
  sat::FamilyTickResult result{std::move(successor),
                               sat::SpecializedActorTaskProductionOutcome::make<F>(std::move(outcome))};
  if (keeps_terminal) result.requests.terminal = std::move(terminal);
  return result;
}

// The scheduler's form of a family tick result.
template <specialized_actor_task_production::SpecializedActorTaskFamily F, class Owner>
specialized_actor_task_production::FamilyTickResult family_tick_result(GroundFamilyTickResult<Owner> ticked,
                                                                        bool keeps_terminal) {
  namespace sat = specialized_actor_task_production;
  std::optional<sat::SpecializedActorTaskOwner> successor;
  if (ticked.successor) successor.emplace(sat::SpecializedActorTaskOwner::make<F>(std::move(*ticked.successor)));
  return result_of_tick<F>(std::move(successor), std::move(ticked.outcome), std::move(ticked.terminal), keeps_terminal);
}
// The same from the scheduler's owner whose record the tick was lent.
template <specialized_actor_task_production::SpecializedActorTaskFamily F>
specialized_actor_task_production::FamilyTickResult family_tick_result(
    specialized_actor_task_production::SpecializedActorTaskOwner&& owner, GroundFamilyTickStatus&& ticked,
    bool keeps_terminal) {
  namespace sat = specialized_actor_task_production;
  std::optional<sat::SpecializedActorTaskOwner> successor;
  if (ticked.kept) successor.emplace(std::move(owner));
  return result_of_tick<F>(std::move(successor), std::move(ticked.outcome), std::move(ticked.terminal), keeps_terminal);
}

}  // namespace qel_game::ground_family_tick
