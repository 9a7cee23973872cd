#pragma once

// The end of an exploding person's countdown in the Main-Base abort: once
// its scheduler owner's exploding step has finished and everything it
// recorded still holds, the person takes its terminal behaviour, loses its
// tasks, is marked for removal and queued for deferred destruction. Every
// refusal is a value and nothing is written before the last check passes.

#include <cstdint>
#include <optional>
#include <string>

#include "qel_game/actors/actor_task_owner.hpp"
#include "qel_game/actors/entity_manager.hpp"

namespace qel_game::entity {

// What the person's scheduler owner recorded: the allocation identity of its
// actor, the person and the task id of its exploding task.
struct ExplodingTransitionOwner {
  std::uint64_t allocation_identity = 0;
  std::uint32_t entity_id = 0;
  actor_task_owner::ActorTaskId task_id = 0;
};

// Where the owner's exploding step stands.
struct ExplodingTransitionStep {
  actor_task_owner::ActorTaskId task_id = 0;
  bool done = false;
  std::uint32_t duration = 0;
  std::uint32_t phase = 0;
  std::uint32_t elapsed = 0;
  std::uint32_t routine = 0;  // the step routine's identity and tag
  std::uint16_t tag = 0;
  std::optional<std::uint64_t> expected_payload;
};

struct ExplodingTransitionOutcome {
  enum class Kind : std::uint8_t {
    EntityMissing = 0,
    AllocationChanged = 1,
    TaskMismatch = 2,
    AlreadyCompleted = 3,
    DurationMismatch = 4,
    ElapsedMismatch = 5,
    PayloadMismatch = 6,
    StepNotFinished = 7,
    TaskNotPrimary = 8,
    TaskMissing = 9,
    TaskInCallback = 10,
    TerminalContextUnavailable = 11,
    Bit12Unknown = 12,
    Bit12Set = 13,
    Bit20Unknown = 14,
    Bit20Set = 15,
    DestroyAlreadyPending = 16,
    Completed = 17,
  };
  Kind kind = Kind::EntityMissing;
  std::uint64_t expected = 0;  // AllocationChanged; ElapsedMismatch (the step's)
  std::uint64_t found = 0;     // AllocationChanged, DurationMismatch, ElapsedMismatch (the task's)
  std::uint16_t tag = 0;       // Completed: the step routine's tag and identity, the person
  std::uint32_t routine = 0;
  std::uint32_t entity_id = 0;
  friend constexpr bool operator==(const ExplodingTransitionOutcome&, const ExplodingTransitionOutcome&) = default;
};
// `Completed { tag: 39937, routine: 0x4BE138, entity_id: 7 }`, `StepNotFinished`, ...
std::string debug_text(const ExplodingTransitionOutcome& outcome);

ExplodingTransitionOutcome complete_main_base_abort_type9_exploding_transition(EntityManager& store,
                                                                              const ExplodingTransitionOwner& owner,
                                                                              const ExplodingTransitionStep& step);

}  // namespace qel_game::entity
