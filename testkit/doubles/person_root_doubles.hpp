/*
 * Each double appends its input to a vector and then returns its answer field, so the same reply
 * comes back on each call until the test changes it. The vectors grow in call order and are not
 * cleared here, so a test that reuses a double between phases must clear them itself. The task
 * owner passed to the transitions is left untouched; a test that expects a change in it has to
 * make that change itself.
 */
#pragma once

// Stand-ins for what a person's root production lends its adapter: a mover
// whose answer a test sets (it records what it was asked), and the owners
// of the root transitions, which record their requests and answer as set.

#include <cstdint>
#include <expected>
#include <vector>

#include "qel_game/families/ordinary_type9/selected_attract_attention_adapter.hpp"
#include "qel_game/families/ordinary_type9/selected_go_to_job_adapter.hpp"
#include "qel_game/families/ordinary_type9/selected_run_away_adapter.hpp"

namespace testkit {

// E is the adapter's error type, so one template serves adapters whose errors differ.
template <class E>
class PersonMoverDouble : public qel_game::selected_root_adapter::PersonCommonMover<E> {
 public:
  // The target is stored as a copy, so it shows the state at the time of the call even if the
  // caller changes its own afterwards.
  struct Call {
    qel_game::actor_task_owner::ActorTaskVisit visit{};
    qel_game::wander_near_location::WanderNearPrivateState target{};
    std::uint8_t mode = 0;
  };
  // Succeeds with status 0 by default; assign a std::unexpected to script a failure.
  std::expected<std::uint8_t, E> result{std::uint8_t{0}};
  std::vector<Call> calls;

  std::expected<std::uint8_t, E> run(qel_game::actor_task_owner::ActorTaskId task_id,
                                     qel_game::actor_task_owner::ActorTaskSlot slot,
                                     qel_game::wander_near_location::WanderNearPrivateState& target,
                                     std::uint8_t mode) override {
    // The visit takes the slot first and the task id second, the reverse of the parameter order.
    // The caller's target is only read, although it comes as a mutable reference.
    calls.push_back({{slot, task_id}, target, mode});
    return result;
  }
};

// Lets the visit go on unless the test sets another answer.
class RunAwayRootTransitionsDouble : public qel_game::selected_run_away_adapter::OrdinaryType9RunAwayRootTransitions {
 public:
  qel_game::selected_run_away_adapter::RunAwayTransition answer =
      qel_game::selected_run_away_adapter::RunAwayTransition::continue_visit();
  std::vector<qel_game::selected_run_away_adapter::OrdinaryType9RunAwayRootTransitionRequest> requests;
  qel_game::selected_run_away_adapter::RunAwayTransition apply_root_transition(
      qel_game::actor_task_dispatcher::ActorTasks&,
      const qel_game::selected_run_away_adapter::OrdinaryType9RunAwayRootTransitionRequest& request) override {
    requests.push_back(request);
    return answer;
  }
};

class GoToJobAttractOriginDouble : public qel_game::selected_go_to_job_adapter::GoToJobAttractOriginRootTransition {
 public:
  // Value-initialised, with no outcome picked by name as the run-away double does; a test that
  // depends on the outcome should set it.
  qel_game::selected_go_to_job_adapter::GoToJobAttractOriginResult answer{};
  std::vector<std::uint8_t> origins;
  qel_game::selected_go_to_job_adapter::GoToJobAttractOriginResult apply_attract_origin_root_transition(
      qel_game::actor_task_dispatcher::ActorTasks&, std::uint8_t origin) override {
    origins.push_back(origin);
    return answer;
  }
};

class AttractAttentionRootTransitionDouble
    : public qel_game::selected_attract_attention_adapter::AttractAttentionRootTransition {
 public:
  qel_game::selected_attract_attention_adapter::AttractAttentionRootTransitionResult answer{};
  // Holds just the slot numbers, one for each call, so repeated visits of the same slot show up as
  // repeated entries.
  std::vector<std::uint8_t> continue_slots;
  qel_game::selected_attract_attention_adapter::AttractAttentionRootTransitionResult apply_root_transition(
      qel_game::actor_task_dispatcher::ActorTasks&, std::uint8_t continue_slot) override {
    continue_slots.push_back(continue_slot);
    return answer;
  }
};

}  // namespace testkit
