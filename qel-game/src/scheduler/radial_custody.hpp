#pragma once

// The two custodies of outside changes: the scheduler's own, over its owner
// list, and the radial cursor's, over the two lists a running pass holds its
// owners in (those it has still to visit, and those visited or ticked next
// frame). Both are views for one call's length: they own nothing.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "qel_game/scheduler/intro2_radial.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"

namespace qel_game::specialized_actor_task_production {

// Marks every owner of `entity_id` among `owners` whose family's record takes
// a radial or contact change as pending.
void mark_radial_prefix_pending(std::vector<SpecializedActorTaskOwner>& owners, std::uint32_t entity_id);

// The families whose owners a radial or contact pass marks as pending.
bool takes_radial_prefix(SpecializedActorTaskFamily family);

// The scheduler's answer to whether an outside pass may change an actor now
// (prepare_intro2_radial_actor_mutation over its list), and whether the
// answer was a plain reading: asked again with nothing changed in between, a
// repeatable answer is the same and the ask changes nothing. A person whose
// answer comes from its own start is repeatable only when a further start
// leaves its owner as it is (after no rebuild); a delivered person's
// wrapper is taken off and put back, so its answer is not repeatable.
struct RadialMutationReadiness {
  bool ready = false;
  bool repeatable = false;
};
RadialMutationReadiness radial_actor_mutation_readiness(OwnerList& owners, const entity::EntityManager& store,
                                                        std::uint32_t entity_id,
                                                        const SpecializedActorTaskFamilyTable& families);

class SchedulerTaskCustody final : public intro2_radial::Intro2RadialTaskCustody {
 public:
  explicit SchedulerTaskCustody(SpecializedActorTaskScheduler& scheduler,
                                const SpecializedActorTaskFamilyTable& families = shipped_family_table())
      : scheduler_(&scheduler), families_(&families) {}

  bool capture_child_mutation_ready(const entity::EntityManager& store, std::uint32_t child_id) override;
  CaptureCustodyResult mutate_capture_child(entity::EntityManager& store, const CaptureChildMutation& mutation,
                                            CaptorCallback& captor) override;
  native_ground::SplitChildRegistration register_split_type56_child(
      OwnerRecord<SpecializedActorTaskFamily::NativeType56> state) override;
  native_ground::SplitChildRegistration register_split_type31_family_child(
      OwnerRecord<SpecializedActorTaskFamily::NativeType31Family> state) override;
  native_ground::SplitChildRegistration register_split_rolling_boulder_child(
      OwnerRecord<SpecializedActorTaskFamily::RollingBoulder> state) override;
  bool prepare_native_actor_mutation(const entity::EntityManager& store, std::uint32_t entity_id) override;
  void retain_dynamic_result(const DynamicRadialLiveOutcome& outcome) override;
  void park_class49_terminal(const entity::EntityManager& store, std::uint32_t entity_id) override;
  void finish_class49_terminal(const Class49TerminalReceipt& receipt,
                               std::optional<Type60ExplodingRingProductionOwner> ring) override;

 private:
  SpecializedActorTaskScheduler* scheduler_;
  const SpecializedActorTaskFamilyTable* families_;
};

// The custody of a running pass: `current` holds the owners it has not
// visited yet, `next` those visited (and owners for entities the walk will
// not reach again), `remaining_ids` the ids the walk has still to visit after
// the current entity. An owner made for an entity still ahead goes into
// `current` and is ticked in this pass; any other into `next`.
class Intro2RadialCursorCustody final : public intro2_radial::Intro2RadialTaskCustody {
 public:
  Intro2RadialCursorCustody(std::vector<SpecializedActorTaskOwner>& current,
                            std::vector<SpecializedActorTaskOwner>& next, std::span<const std::uint32_t> remaining_ids,
                            const SpecializedActorTaskFamilyTable& families = shipped_family_table())
      : current_(&current), next_(&next), remaining_ids_(remaining_ids), families_(&families) {}

  bool capture_child_mutation_ready(const entity::EntityManager& store, std::uint32_t child_id) override;
  CaptureCustodyResult mutate_capture_child(entity::EntityManager& store, const CaptureChildMutation& mutation,
                                            CaptorCallback& captor) override;
  native_ground::SplitChildRegistration register_split_type56_child(
      OwnerRecord<SpecializedActorTaskFamily::NativeType56> state) override;
  native_ground::SplitChildRegistration register_split_type31_family_child(
      OwnerRecord<SpecializedActorTaskFamily::NativeType31Family> state) override;
  native_ground::SplitChildRegistration register_split_rolling_boulder_child(
      OwnerRecord<SpecializedActorTaskFamily::RollingBoulder> state) override;
  bool prepare_native_actor_mutation(const entity::EntityManager& store, std::uint32_t entity_id) override;
  void retain_dynamic_result(const DynamicRadialLiveOutcome& outcome) override;
  void park_class49_terminal(const entity::EntityManager& store, std::uint32_t entity_id) override;
  void finish_class49_terminal(const Class49TerminalReceipt& receipt,
                               std::optional<Type60ExplodingRingProductionOwner> ring) override;

 private:
  // `current` when it holds an owner of the entity, else `next`.
  std::vector<SpecializedActorTaskOwner>& list_of(std::uint32_t entity_id) const;

  std::vector<SpecializedActorTaskOwner>* current_;
  std::vector<SpecializedActorTaskOwner>* next_;
  std::span<const std::uint32_t> remaining_ids_;
  const SpecializedActorTaskFamilyTable* families_;
};

}  // namespace qel_game::specialized_actor_task_production
