#pragma once

// The type-10 family as the scheduler reaches it: its entry in the family
// table. The entry adopts a live family actor whose behaviour is one of its
// slot's, and each frame runs the actor's frame and keeps the view it hands
// back (a parked one included), dropping the actor when it hands back none.

#include <optional>
#include <string_view>

#include "qel_game/families/intro2_type10/death.hpp"
#include "qel_game/families/intro2_type10/live.hpp"
#include "qel_game/scheduler/family_table.hpp"
#include "qel_game/scheduler/kept_owner.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"

namespace qel_game::intro2_type10 {

class Intro2Type10Family final : public specialized_actor_task_production::SpecializedActorTaskFamilyOperations {
 public:
  specialized_actor_task_production::SpecializedActorTaskFamily family() const override;
  std::optional<specialized_actor_task_production::SpecializedActorTaskOwner> adopt(
      const entity::EntityManager& store, const entity::Entity& entity) const override;
  bool manager_allocation_authenticates(const entity::EntityManager& store, const entity::Entity& entity) const override;
  bool carries_state(const entity::Entity& entity) const override;
  std::uint32_t state_bit() const override;
  specialized_actor_task_production::FamilyTickResult tick(
      entity::EntityManager& store, specialized_actor_task_production::SpecializedActorTaskOwner&& owner,
      specialized_actor_task_production::FamilyTickContext& context) const override;
  bool completed_boundary(const specialized_actor_task_production::SpecializedActorTaskOwner& owner,
                          const entity::EntityManager& store) const override;
  std::optional<specialized_actor_task_production::SpecializedActorTaskOwner> adopt_blocked_prefix(
      const entity::EntityManager& store, std::uint32_t entity_id) const override;
};

// A frame's outcome as the scheduler keeps it.
specialized_actor_task_production::CommonFamilyOutcome airborne_common_outcome(const Intro2Type10TickOutcome& outcome);

// Whether an airborne owner stands at a completed boundary: none of the
// actor's tasks inside its callback, and a fresh adoption by `adopt` the
// same view.
bool airborne_completed_boundary(const Intro2Type10Owner& held, const entity::EntityManager& store,
                                 Type10Step<Intro2Type10Owner> (*adopt)(const entity::EntityManager&, std::uint32_t));

// Under `--verbose`, the one line of a frame that parks its owner.
void report_airborne_park(std::uint32_t entity_id, std::string_view owner_kind, const Intro2Type10TickOutcome& outcome);

// The frame input of an airborne or tumbling owner, from the scheduler's context.
inline Intro2Type10TickInput airborne_tick_input(const specialized_actor_task_production::FamilyTickContext& context) {
  return {.resources = context.resource_cache,
          .world = context.world_fx,
          .terrain = context.terrain,
          .frame_micros = context.frame_micros,
          .game_rule_tick = context.tick};
}

// One scheduler frame of the airborne owner of family F: its frame input
// taken from the scheduler's context, the frame run by `tick` (held view,
// input) -> result with `successor` and `outcome`, a park reported once. The
// tick takes `owner` over: a successor is kept in its block.
template <specialized_actor_task_production::SpecializedActorTaskFamily F, class Tick>
specialized_actor_task_production::FamilyTickResult airborne_family_tick(
    specialized_actor_task_production::SpecializedActorTaskOwner& owner,
    specialized_actor_task_production::FamilyTickContext& context, std::string_view owner_kind, Tick&& tick) {
  namespace sched = specialized_actor_task_production;
  const auto* held = sched::own_record<F>(owner);
  const std::uint32_t id = owner.entity_id();
  if (held == nullptr || context.world_fx == nullptr) {
    return sched::family_tick_result<F>(std::nullopt, sched::CommonFamilyOutcome::dropped(id));
  }
  const Intro2Type10TickInput input = airborne_tick_input(context);
  auto ticked = tick(*held, input);
  report_airborne_park(id, owner_kind, ticked.outcome);
  return sched::kept_family_tick_result<F>(std::move(owner), std::move(ticked.successor),
                                           airborne_common_outcome(ticked.outcome));
}

// The family's entry as the shipped table holds it.
const Intro2Type10Family& shipped_intro2_type10_family();

// The family's fallen actors: the entry adopts a family actor that tumbles
// out of the sky and runs its fall each frame until a contact ends it.
class Intro2Type10TumbleFamily final : public specialized_actor_task_production::SpecializedActorTaskFamilyOperations {
 public:
  specialized_actor_task_production::SpecializedActorTaskFamily family() const override;
  std::optional<specialized_actor_task_production::SpecializedActorTaskOwner> adopt(
      const entity::EntityManager& store, const entity::Entity& entity) const override;
  specialized_actor_task_production::FamilyTickResult tick(
      entity::EntityManager& store, specialized_actor_task_production::SpecializedActorTaskOwner&& owner,
      specialized_actor_task_production::FamilyTickContext& context) const override;
  bool completed_boundary(const specialized_actor_task_production::SpecializedActorTaskOwner& owner,
                          const entity::EntityManager& store) const override;
};
const Intro2Type10TumbleFamily& shipped_intro2_type10_tumble_family();

// A tumble frame's outcome as the scheduler keeps it; under `--verbose` a
// frame that parks its owner says so, naming the `body_kind` that fell.
specialized_actor_task_production::CommonFamilyOutcome tumble_common_outcome(const death::Intro2Type10TumbleOutcome& outcome,
                                                                             std::string_view body_kind);

// Whether the tumble owner `held` stands at a completed boundary: none of the
// body's tasks inside its callback, and a fresh adoption by `adopt` the same owner.
template <class Owner, class Adopt>
bool tumble_completed_boundary(const Owner* held, const entity::EntityManager& store, Adopt&& adopt) {
  if (held == nullptr) return false;
  const entity::Entity* e = store.find_entity(held->entity_id);
  if (e == nullptr || !specialized_actor_task_production::actor_tasks_at_rest(*e)) return false;
  auto again = adopt(store, held->entity_id);
  return again && *again == *held;
}

// One scheduler frame of the tumble owner of family F: its frame input taken
// from the scheduler's context, the frame run by `tick` (held owner, input)
// -> result with `successor` and `outcome`.
template <specialized_actor_task_production::SpecializedActorTaskFamily F, class Tick>
specialized_actor_task_production::FamilyTickResult tumble_family_tick(
    const specialized_actor_task_production::SpecializedActorTaskOwner& owner,
    specialized_actor_task_production::FamilyTickContext& context, std::string_view body_kind, Tick&& tick) {
  namespace sched = specialized_actor_task_production;
  const auto* held = owner.get_if<F>();
  if (held == nullptr || context.world_fx == nullptr) {
    return sched::family_tick_result<F>(std::nullopt, sched::CommonFamilyOutcome::dropped(owner.entity_id()));
  }
  const Intro2Type10TickInput input = airborne_tick_input(context);
  auto ticked = tick(*held, input);
  sched::CommonFamilyOutcome outcome = tumble_common_outcome(ticked.outcome, body_kind);
  return sched::family_tick_result<F>(std::move(ticked.successor), std::move(outcome));
}

}  // namespace qel_game::intro2_type10
