#pragma once

// One frame of the shared aim-and-fire emitter machine, driven for an
// aiming family: the machine is polled, each wrapped question is checked
// against the frame's lease and transactions and answered by the family's
// host, and the answer resumed, until the machine completes. The family
// names the loop's stops in its own codes.

#include <cstdint>
#include <expected>
#include <utility>
#include <variant>

#include <optional>
#include <string>

#include "qel_core/fatal.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/common/aim_and_fire_transaction.hpp"
#include "qel_game/scheduler/task_states/aim_and_fire_task_state.hpp"

namespace qel_game::aim_machine_loop {

// Where the loop stopped short of a completion.
enum class AimMachineStop : std::uint8_t {
  Blocked,              // the machine blocked
  NotAnAction,          // it asked for something other than a wrapped question
  LeaseMismatch,        // the question's task lease is not the frame's
  TransactionMismatch,  // its transactions are not the frame's
  ResumeRefused,        // the machine refused the answer
  OutOfRounds,          // no completion within the rounds allowed
};

inline constexpr std::uint32_t AIM_MACHINE_ROUNDS = 1024;

// The machine completed: with its own completion, or with another result and its code.
struct AimMachineCompletion {
  bool completed = true;
  std::int32_t code = 0;
};

template <class Refusal>
using AimMachineRun = std::expected<AimMachineCompletion, std::variant<AimMachineStop, Refusal>>;

// `host.answer(child action)` answers a question or refuses it with its
// family's refusal, which ends the frame.
template <class Host>
auto drive_aim_machine(aim_and_fire_transaction::AimAndFireEmitterMachine& machine,
                       const aim_and_fire_transaction::AimAndFireEmitterSetup& setup, Host& host)
    -> AimMachineRun<typename decltype(host.answer(
        std::declval<const generic_projectile_emitter::GenericEmitterAction&>()))::error_type> {
  namespace aft = aim_and_fire_transaction;
  using Refusal =
      typename decltype(host.answer(std::declval<const generic_projectile_emitter::GenericEmitterAction&>()))::error_type;
  using Stopped = std::unexpected<std::variant<AimMachineStop, Refusal>>;
  const auto stop = [](AimMachineStop why) { return Stopped(std::variant<AimMachineStop, Refusal>(why)); };
  for (std::uint32_t round = 0; round < AIM_MACHINE_ROUNDS; ++round) {
    const aft::AimAndFireEmitterPoll polled = machine.poll();
    if (const auto* done = std::get_if<aft::poll_result::Completed>(&polled)) {
      const bool completed = done->completion.result == aft::AIM_AND_FIRE_RESULT_COMPLETED;
      return AimMachineCompletion{completed, done->completion.code};
    }
    if (std::holds_alternative<aft::poll_result::Blocked>(polled)) return stop(AimMachineStop::Blocked);
    const auto* wrapped = std::get_if<aft::poll_result::WrappedChildAction>(&polled);
    if (wrapped == nullptr) return stop(AimMachineStop::NotAnAction);
    if (wrapped->lease != setup.lease) return stop(AimMachineStop::LeaseMismatch);
    if (wrapped->transaction_id != setup.transaction_id || wrapped->child.transaction_id != setup.child_transaction_id) {
      return stop(AimMachineStop::TransactionMismatch);
    }
    auto answered = host.answer(wrapped->child);
    if (!answered) return Stopped(std::variant<AimMachineStop, Refusal>(std::in_place_index<1>, answered.error()));
    const aft::AimAndFireReceipt receipt{wrapped->phase,
                                         aft::parent_receipt::Child{setup.child_transaction_id, *answered}};
    if (!machine.resume({setup.lease, setup.transaction_id, wrapped->action_sequence}, receipt)) {
      return stop(AimMachineStop::ResumeRefused);
    }
  }
  return stop(AimMachineStop::OutOfRounds);
}

// The Tertiary task's wrapper is alive, with the in-callback flag expected.
inline bool tertiary_aim_visitable(const entity::Entity& e, bool in_callback) {
  const auto id = e.actor_tasks.task_in_slot(actor_task_owner::ActorTaskSlot::Tertiary);
  const auto* w = id ? e.actor_tasks.wrappers().find(*id) : nullptr;
  return w != nullptr && w->flags.alive && w->flags.in_callback == in_callback;
}

// Begins the exact visit of the aim task `task_id` in the Tertiary slot,
// its clock advanced by the frame's whole milliseconds: none when the visit
// does not begin; a visit whose task holds no aim state answers an empty
// state (the visit is then under way).
inline std::optional<std::optional<AimAndFireTaskState>> begin_aim_visit(entity::Entity& shooter,
                                                                         actor_task_owner::ActorTaskId task_id,
                                                                         std::uint32_t elapsed_micros) {
  using actor_task_dispatcher::ActorTaskRuntime;
  using actor_task_dispatcher::ActorTaskRuntimeFamily;
  return shooter.actor_tasks.begin_exact_visit_with(
      actor_task_owner::ActorTaskSlot::Tertiary, task_id,
      [&](ActorTaskRuntime& state) -> std::optional<AimAndFireTaskState> {
        auto* aim = state.get_if<ActorTaskRuntimeFamily::AimAndFire>();
        if (aim == nullptr) return std::nullopt;
        actor_task_owner::advance_task_clock(aim->elapsed_ms, elapsed_micros);
        return *aim;
      });
}

// Runs the aim's frame inside the task's visit; a fatal stop raised in it
// is raised again once the visit is finished.
template <class Frame>
auto run_inside_aim_visit(entity::EntityManager& store, std::uint32_t shooter_id, actor_task_owner::ActorTaskId task_id,
                          Frame&& frame) -> decltype(frame()) {
  std::optional<std::string> caught;
  try {
    return frame();
  } catch (const qel_core::FatalStop& stop) {
    caught = stop.what();
  }
  if (entity::Entity* again = store.find_entity(shooter_id)) again->actor_tasks.finish_exact_visit(task_id);
  qel_core::fatal_stop(*caught);
}

}  // namespace qel_game::aim_machine_loop
