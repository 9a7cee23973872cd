#pragma once

// The wandering people as the scheduler reaches them: their entry in the
// family table. The scheduler adopts a person's Wander owner itself (from
// the person's first root or its current task); each frame the entry ticks
// the owner and keeps what the tick hands back.

#include <cstdint>
#include <optional>
#include <string_view>

#include "qel_game/families/ordinary_type9/ordinary_type9_wander_owner_state.hpp"
#include "qel_game/scheduler/family_table.hpp"
#include "qel_game/scheduler/owners/ordinary_type9_current_task.hpp"

namespace qel_game::ordinary_type9_wander_production {

class OrdinaryType9WanderFamily final : public specialized_actor_task_production::SpecializedActorTaskFamilyOperations {
 public:
  specialized_actor_task_production::SpecializedActorTaskFamily family() const override;
  specialized_actor_task_production::FamilyTickResult tick(
      entity::EntityManager& store, specialized_actor_task_production::SpecializedActorTaskOwner&& owner,
      specialized_actor_task_production::FamilyTickContext& context) const override;
  bool completed_boundary(const specialized_actor_task_production::SpecializedActorTaskOwner& owner,
                          const entity::EntityManager& store) const override;
  specialized_actor_task_production::SpecializedActorTaskOwner fork(
      const specialized_actor_task_production::SpecializedActorTaskOwner& owner) const override;
  // A wanderer at its completed boundary hands its running graph over to a
  // hit as the person's current task.
  std::expected<specialized_actor_task_production::CompletedNativeHit,
                specialized_actor_task_production::SpecializedActorTaskOwner>
  into_completed_native_hit(specialized_actor_task_production::SpecializedActorTaskOwner owner,
                            const entity::EntityManager& store) const override;
  std::optional<std::uint64_t> standing_native_hit(
      const specialized_actor_task_production::SpecializedActorTaskOwner& owner,
      const entity::EntityManager& store) const override;
  // Only a wanderer still on its first root goes into the Main-Base abort.
  specialized_actor_task_production::MainBaseAbortOwnerState main_base_abort_state(
      const specialized_actor_task_production::SpecializedActorTaskOwner& owner) const override;
};

const OrdinaryType9WanderFamily& shipped_ordinary_type9_wander_family();

// What the scheduler hears of a person's root tick (the root named in a
// block's text), and whether none of the person's tasks is inside its
// callback: the people's root families share both.
specialized_actor_task_production::CommonFamilyOutcome person_root_family_outcome(
    OrdinaryType9WanderProductionOutcome::Kind kind, std::uint32_t entity_id, std::string_view root, unsigned block,
    std::uint32_t block_detail);
bool person_tasks_outside_callbacks(const entity::EntityManager& store, std::uint32_t entity_id);

// A person's root owner (moved in) handed over to a hit, once its family
// found the owner's visit of this frame complete under its own lease: the
// owner's visit goes to the person's running graph. That is the target route
// `route` the owner drives when present, else its current visit `visit`
// (which the person's root completes plainly), else the Attract Attention
// publication it took over with the person (`attract`: its initial owners
// go), else a plain completion; a family that keeps none of them passes
// null. When the graph takes it, the graph becomes the person's current task
// (going on with the route, or as the Attract Attention root it completes),
// with `lease_word`; else the visit goes back where it came from and the
// owner comes back. `route`, `visit` and `attract` are fields of the owner's
// record. `graph_proved`: the owner's lease was granted by the graph check of
// the authority it holds, nothing written since.
std::expected<specialized_actor_task_production::CompletedNativeHit,
              specialized_actor_task_production::SpecializedActorTaskOwner>
hand_root_visit_to_hit(specialized_actor_task_production::SpecializedActorTaskOwner&& owner,
                       const entity::EntityManager& store, std::uint32_t entity_id, std::uint64_t lease_word,
                       bool graph_proved, std::optional<OrdinaryType9TargetRoute>* route, std::optional<OrdinaryType9CurrentVisit>* visit,
                       const std::optional<OrdinaryType9AttractContinuation>* attract = nullptr);

// The same asked of a root owner that holds `authority` as its own, without
// taking the owner: the lease word a hand-over would give with an authority
// equal to that one, or none. `graph_proved`: the owner's lease (`ready`)
// was granted by that authority's own graph check, nothing written since.
std::optional<std::uint64_t> person_root_hit_stands(
    const specialized_actor_task_production::SpecializedActorTaskOwner& owner, const entity::EntityManager& store,
    bool ready, bool graph_proved, std::uint64_t frame_token, std::uint64_t lease_word,
    const OrdinaryType9CurrentTaskAuthority& authority);

// The same for an owner of the root family `F`: `lease` is the family's
// completed visit lease, and an owner for which `holds_visit` is true (a
// route or a visit it would hand over in place of a plain completion) goes
// the whole way instead. `graph_decides`: whether the lease's authority check
// is the graph check of the authority the owner holds.
template <specialized_actor_task_production::SpecializedActorTaskFamily F, class Lease, class HoldsVisit,
          class GraphDecides>
std::optional<std::uint64_t> root_owner_hit_stands(const specialized_actor_task_production::SpecializedActorTaskOwner& owner,
                                                   const entity::EntityManager& store, Lease&& lease,
                                                   HoldsVisit&& holds_visit, GraphDecides&& graph_decides) {
  const auto* held = owner.get_if<F>();
  if (held == nullptr || !held->authority || holds_visit(*held)) return std::nullopt;
  const bool ready = lease(*held, store) == held->lease();
  return person_root_hit_stands(owner, store, ready, ready && graph_decides(*held), held->frame_token,
                                held->next_transaction_id, *held->authority);
}

// What a root family of the people tells the Main-Base abort of an owner of
// family `F`: whether `compatible` lets the abort take it.
template <specialized_actor_task_production::SpecializedActorTaskFamily F, class Held>
specialized_actor_task_production::MainBaseAbortOwnerState root_owner_abort_state(
    const specialized_actor_task_production::SpecializedActorTaskOwner& owner, bool (*compatible)(const Held&)) {
  const auto* held = owner.get_if<F>();
  specialized_actor_task_production::MainBaseAbortOwnerState state;
  state.compatible = held != nullptr && compatible(*held);
  return state;
}

}  // namespace qel_game::ordinary_type9_wander_production
