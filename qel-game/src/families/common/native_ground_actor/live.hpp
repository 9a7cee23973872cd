#pragma once

// The owner view of one live ground actor of a creature profile: the ids in
// its three task slots, its behaviour context, the lease that names it in its
// store, and whether its behaviour prefix was blocked. Adoption builds a view
// only for an actor that passes its profile's checks, and only reads; a view
// is a snapshot, so a changed slot, a reselection or a rebuilt store makes it
// unequal to a fresh adoption, which is how callers see that it is stale.
//
// The view is the data the scheduler keeps in the actor's owner record
// (`NativeGroundActorOwnerView`); `owner_record` hands it over.

#include <expected>
#include <type_traits>

#include "qel_core/fatal.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/actors/main_base_abort_observation.hpp"
#include "qel_game/families/common/native_ground_actor/profiles.hpp"
#include "qel_game/families/common/native_ground_actor/search.hpp"
#include "qel_game/scheduler/owners/native_ground_actor_owner.hpp"

namespace qel_game::native_ground_actor::live {

using entity::MainBaseAbortObservations;

// The checks of adoption that do not depend on the profile's operations.
namespace adoption {
// The program key of a context: the class its catalogued program is filed
// under, or none for the fallback program.
std::optional<std::uint32_t> program_key(const entity_behavior::BehaviorContextRuntime& context);
// A `FrameAddresses` rule. `allocation_authenticates` is the profile's
// allocation check, which only the pursuit and gun-turret cases make.
bool frame_address_rule_holds(const GroundProfileRow& row, const entity::Entity& actor, std::uint32_t frame_address,
                              bool (*allocation_authenticates)(const entity::Entity&));
// The allocation origin a family record gives under the profile's rule.
NativeGroundAllocationOrigin origin_of(GroundOriginRule rule, const NativeGroundFamilyRecord& record);
// The three slot ids as the entity holds them.
std::array<std::optional<actor_task_owner::ActorTaskId>, 3> slot_ids(const entity::Entity& actor);
// Every slot id is in the task map, its task alive and outside its callback.
bool tasks_at_rest(const entity::Entity& actor);
// Two views describe the same actor state: slots, context, lease and the
// blocked-prefix flag.
bool same_view(const NativeGroundActorOwnerView& a, const NativeGroundActorOwnerView& b);
}  // namespace adoption

// A profile whose family decides its task graph itself (the type-31 family, type 40).
template <class P>
concept HasOwnGraphRule = requires(const entity::Entity& actor) {
  { P::graph_authenticates(actor) } -> std::same_as<bool>;
};

template <sealed::Sealed P>
class NativeGroundActorOwner : public NativeGroundActorOwnerView {
 public:
  using Result = std::expected<NativeGroundActorOwner, NativeGroundActorBlock>;

  // The view of the actor `entity_id`, or `Allocation` / `Graph`.
  static Result adopt(const entity::EntityManager& manager, std::uint32_t entity_id,
                      const MainBaseAbortObservations& observations = entity::store_main_base_abort_observations()) {
    const entity::Entity* actor = manager.find_entity(entity_id);
    if (actor == nullptr) return std::unexpected(NativeGroundActorBlock::allocation());
    return adopt(manager, *actor, observations);
  }
  // `adopt` of an actor the caller has just found in `manager`.
  static Result adopt(const entity::EntityManager& manager, const entity::Entity& actor,
                      const MainBaseAbortObservations& observations = entity::store_main_base_abort_observations()) {
    const auto context = adoptable(manager, actor);
    if (!context) return std::unexpected(context.error());
    return view_of(manager, actor, **context, false, observations);
  }
  // `adopt` written over `view` where it stands (a scheduler record that
  // keeps the view), every field of the view as a fresh adoption gives it.
  // On a block `view` is left as it was.
  static std::optional<NativeGroundActorBlock> adopt_into(
      NativeGroundActorOwnerView& view, const entity::EntityManager& manager, std::uint32_t entity_id,
      const MainBaseAbortObservations& observations = entity::store_main_base_abort_observations()) {
    const entity::Entity* actor = manager.find_entity(entity_id);
    if (actor == nullptr) return NativeGroundActorBlock::allocation();
    if (&observations == &entity::store_main_base_abort_observations() && view.entity_id == entity_id &&
        view.stamp.value == entity::view_stamp_of(*actor)) {
      return readopt_unchanged(view, manager, *actor);
    }
    const auto context = adoptable(manager, *actor);
    if (!context) return context.error();
    // The store observes an actor just found in it under the store's lease
    // of its id: that lease is written without finding the actor again.
    if (&observations == &entity::store_main_base_abort_observations()) {
#ifndef NDEBUG
      const auto observed = observations.observe(manager, entity_id);
      if (!observed || observed->lease != MainBaseAbortActorLease{manager.actor_lease(entity_id), entity_id}) {
        qel_core::fatal_stop("the store observes an actor it holds under the store's lease");
      }
#endif
      write_fields(view, *actor, **context, false, {manager.actor_lease(entity_id), entity_id});
      return std::nullopt;
    }
    return write_view(view, manager, *actor, **context, false, observations);
  }

  // `adopt`, marked blocked-prefix; or, for an actor whose behaviour prefix
  // never completed (a context without program or style, no tasks), a
  // blocked-prefix view of it. When both fail, the second path's block.
  static Result adopt_blocked_prefix(
      const entity::EntityManager& manager, std::uint32_t entity_id,
      const MainBaseAbortObservations& observations = entity::store_main_base_abort_observations()) {
    if (Result adopted = adopt(manager, entity_id, observations)) {
      adopted->blocked_prefix = true;
      return adopted;
    }
    if (!P::manager_authenticates(manager, entity_id)) return std::unexpected(NativeGroundActorBlock::allocation());
    const entity::Entity* actor = manager.find_entity(entity_id);
    if (actor == nullptr) return std::unexpected(NativeGroundActorBlock::allocation());
    const entity_behavior::BehaviorContextRuntime* context = behavior_context_of(*actor);
    if (context == nullptr || context->descriptor.program() != nullptr || context->active_style.audited() != nullptr) {
      return std::unexpected(NativeGroundActorBlock::graph());
    }
    for (const auto& id : adoption::slot_ids(*actor)) {
      if (id) return std::unexpected(NativeGroundActorBlock::graph());
    }
    return view_of(manager, *actor, *context, true, observations);
  }

  // May an outside mutation start now? The stored view still equals a fresh
  // adoption and no task of the actor is inside a visit.
  bool completed_mutation_boundary(
      const entity::EntityManager& manager,
      const MainBaseAbortObservations& observations = entity::store_main_base_abort_observations()) const {
    if (blocked_prefix) return false;
    const Result fresh = adopt(manager, entity_id, observations);
    if (!fresh || !adoption::same_view(*fresh, *this)) return false;
    const entity::Entity* actor = manager.find_entity(entity_id);
    return actor != nullptr && adoption::tasks_at_rest(*actor);
  }

  MainBaseAbortActorLease lease() const { return {frame_token, entity_id}; }

  // The scheduler's owner record of the family that keeps this view.
  template <class Record>
  requires std::is_base_of_v<NativeGroundActorOwnerView, Record> Record owner_record()
  const {
    Record record;
    static_cast<NativeGroundActorOwnerView&>(record) = *this;
    return record;
  }

  friend bool operator==(const NativeGroundActorOwner&, const NativeGroundActorOwner&) = default;

 private:
  static bool graph_rule_holds(const GroundProfileRow& row, const entity::Entity& actor,
                               const entity_behavior::BehaviorContextRuntime& context) {
    switch (row.graph_rule) {
      case GroundGraphRule::None:
        return true;
      case GroundGraphRule::FrameAddresses:
        return adoption::frame_address_rule_holds(row, actor, frame_address_of(context), &P::allocation_authenticates);
      case GroundGraphRule::Type31Family:
      case GroundGraphRule::Type40:
        if constexpr (HasOwnGraphRule<P>) {
          return P::graph_authenticates(actor);
        } else {
          return false;  // a profile without its family's graph rule adopts nothing
        }
    }
    return false;
  }

  // The checks of adoption before the view is written: the actor's
  // behaviour context, or `Allocation` / `Graph`.
  static std::expected<const entity_behavior::BehaviorContextRuntime*, NativeGroundActorBlock> adoptable(
      const entity::EntityManager& manager, const entity::Entity& actor) {
    if (!sealed::manager_authenticates_found<P>(manager, actor)) {
      return std::unexpected(NativeGroundActorBlock::allocation());
    }
    const entity_behavior::BehaviorContextRuntime* context = behavior_context_of(actor);
    if (context == nullptr) return std::unexpected(NativeGroundActorBlock::graph());
    const std::optional<std::uint32_t> key = adoption::program_key(*context);
    const GroundProfileRow& row = ground_profile_row<P>();
    if (!key || !row.accepts_program_key(*key)) return std::unexpected(NativeGroundActorBlock::graph());
    if (const auto block = graph_and_origin_block(manager, actor, *context)) return std::unexpected(*block);
    return context;
  }
  // The checks of adoption that read more of the actor than its context:
  // its task graph and its allocation origin.
  static std::optional<NativeGroundActorBlock> graph_and_origin_block(
      const entity::EntityManager& manager, const entity::Entity& actor,
      const entity_behavior::BehaviorContextRuntime& context) {
    const GroundProfileRow& row = ground_profile_row<P>();
    if (!graph_rule_holds(row, actor, context)) return NativeGroundActorBlock::graph();
    const std::optional<NativeGroundFamilyRecord> record = P::family_record(actor);
    if (!record) return NativeGroundActorBlock::graph();
    if (!adoption::origin_of(row.origin, *record).authenticates(manager, actor)) return NativeGroundActorBlock::graph();
    return std::nullopt;
  }
  // `adopt_into` of an actor whose context and slots stand as the adoption
  // that wrote `view` saw them (its view stamp is the view's): the context's
  // own checks held then and the view already holds the slots and the
  // context; the checks of the actor's other words are made again.
  static std::optional<NativeGroundActorBlock> readopt_unchanged(NativeGroundActorOwnerView& view,
                                                                 const entity::EntityManager& manager,
                                                                 const entity::Entity& actor) {
    const entity_behavior::BehaviorContextRuntime* context = behavior_context_of(actor);
    const std::optional<NativeGroundActorBlock> block = unchanged_block(manager, actor, context);
#ifndef NDEBUG
    // A checked build adopts the actor in full beside it: the answers and
    // the views must agree, or a writer of the slots or the context did not
    // change the stamp.
    NativeGroundActorOwnerView fresh = view;
    const auto adopted = adoptable(manager, actor);
    if (adopted.has_value() == block.has_value() || (!adopted && !(adopted.error() == *block))) {
      qel_core::fatal_stop("an actor of an unchanged view stamp adopts as it did");
    }
    if (adopted) {
      write_fields(fresh, actor, **adopted, false, {manager.actor_lease(actor.id), actor.id});
      NativeGroundActorOwnerView kept = view;
      kept.frame_token = fresh.frame_token;
      kept.blocked_prefix = false;
      kept.pending = false;
      if (!(kept.behavior_context == fresh.behavior_context) || kept.task_slots != fresh.task_slots ||
          kept.entity_id != fresh.entity_id) {
        qel_core::fatal_stop("an actor of an unchanged view stamp adopts into the view it had");
      }
    }
#endif
    if (block) return block;
    // Every field a fresh adoption writes that the slots and the context do
    // not give: the lease and the flags, and the class read off the context.
    const entity_behavior::BehaviorProgram* program = context->descriptor.program();
    view.behavior_class = program != nullptr ? program->class_id : 0;
    view.frame_token = manager.actor_lease(actor.id);
    view.blocked_prefix = false;
    view.pending = false;
    return std::nullopt;
  }
  // `adoptable`'s answer for an actor whose context passed its own checks.
  static std::optional<NativeGroundActorBlock> unchanged_block(const entity::EntityManager& manager,
                                                               const entity::Entity& actor,
                                                               const entity_behavior::BehaviorContextRuntime* context) {
    if (!sealed::manager_authenticates_found<P>(manager, actor)) return NativeGroundActorBlock::allocation();
    if (context == nullptr) return NativeGroundActorBlock::graph();
    return graph_and_origin_block(manager, actor, *context);
  }

  static Result view_of(const entity::EntityManager& manager, const entity::Entity& actor,
                        const entity_behavior::BehaviorContextRuntime& context, bool blocked,
                        const MainBaseAbortObservations& observations) {
    NativeGroundActorOwner view;
    if (const auto block = write_view(view, manager, actor, context, blocked, observations)) {
      return std::unexpected(*block);
    }
    return view;
  }
  // Every field of `view`; nothing written when the store no longer
  // observes the actor.
  static std::optional<NativeGroundActorBlock> write_view(NativeGroundActorOwnerView& view,
                                                          const entity::EntityManager& manager,
                                                          const entity::Entity& actor,
                                                          const entity_behavior::BehaviorContextRuntime& context,
                                                          bool blocked, const MainBaseAbortObservations& observations) {
    const auto observation = observations.observe(manager, actor.id);
    if (!observation) return NativeGroundActorBlock::allocation();
    write_fields(view, actor, context, blocked, observation->lease);
    return std::nullopt;
  }
  static void write_fields(NativeGroundActorOwnerView& view, const entity::Entity& actor,
                           const entity_behavior::BehaviorContextRuntime& context, bool blocked,
                           const MainBaseAbortActorLease& lease) {
    view.task_slots = adoption::slot_ids(actor);
    view.behavior_context = context;
    const entity_behavior::BehaviorProgram* program = context.descriptor.program();
    view.behavior_class = program != nullptr ? program->class_id : 0;
    view.frame_token = lease.frame_token;
    view.entity_id = lease.entity_id;
    view.blocked_prefix = blocked;
    view.pending = false;
    // Only a view whose context passed the context's checks keeps the stamp
    // (a blocked-prefix view of an actor that never started did not).
    view.stamp.value = blocked ? qel_core::StampPair{} : entity::view_stamp_of(actor);
  }
};

}  // namespace qel_game::native_ground_actor::live
