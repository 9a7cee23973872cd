#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "qel_game/actors/entity.hpp"

namespace qel_game {

// The task graph a type-13 gunner was adopted with.
enum class Type13PublishedGraph : std::uint8_t { Class5Aimless = 0, B6c0 = 1, Class7Pursuing = 2 };

// Where a type-13 scheduler owner stands between its ticks.
enum class Intro2Type13SchedulerState : std::uint8_t {
  Published = 0,
  CallbackFailureParked = 1,
  // A retarget's C690 transition waits: before its plan, or at the
  // publication of the plan it drew.
  FinishBeforePlan = 2,
  FinishAtPublication = 3,
  // A pursuer's C690 transition waits, the same two ways.
  PursuingBeforePlan = 4,
  PursuingAtPublication = 5,
};

// What a waiting C690 transition keeps: the Primary task it started from
// (and the aim task for an aim's transition), the graph it leaves, the frame
// time, the reason's tag and detail, and once drawn the planned class with
// the choice index and the context it was drawn from.
struct Type13PendingC690 {
  std::uint32_t primary_task = 0;
  std::optional<std::uint32_t> tertiary_task;
  Type13PublishedGraph graph = Type13PublishedGraph::Class5Aimless;
  std::uint32_t elapsed_micros = 0;
  std::uint32_t reason_tag = 0;
  std::uint32_t reason_detail = 0;
  bool from_aim = false;
  std::optional<std::uint32_t> planned_class;
  std::uint16_t planned_sample = 0;
  std::optional<entity_behavior::BehaviorContextRuntime> drawn_from;
  // The Primary's retarget counter and lifetime, and its target, when it was a retarget.
  std::uint32_t retarget_elapsed_ms = 0;
  std::uint32_t retarget_lifetime_ms = 0;
  friend bool operator==(const Type13PendingC690&, const Type13PendingC690&) = default;
};

// The scheduler owner of one type-13 gunner.
struct Intro2Type13SchedulerOwner {
  Intro2Type13SchedulerState state = Intro2Type13SchedulerState::Published;
  Type13PublishedGraph graph = Type13PublishedGraph::Class5Aimless;
  std::uint32_t pending_word = 0;
  std::uint32_t auxiliary_word = 0;
  std::uint32_t entity_id = 0;
  std::uint8_t aim_flag = 0;
  // The post-task basis capture kept while the owner is not published.
  bool captured_basis = false;
  std::uint32_t masked_state_word = 0;
  // The last frame's flag byte: set when the gunner was out of detailed view.
  std::uint8_t aim_gate = 0;
  std::optional<Type13PendingC690> pending;
  // A parked callback failure: the Primary task's id and state at that
  // moment, and the behaviour context it ran under.
  std::optional<std::uint32_t> receipt_task;
  std::optional<actor_task_dispatcher::ActorTaskRuntime> receipt_state;
  std::optional<entity_behavior::BehaviorContextRuntime> receipt_context;
  friend bool operator==(const Intro2Type13SchedulerOwner&, const Intro2Type13SchedulerOwner&) = default;
};

// How a type-13 visit that spans ticks waits.
enum class Type13VisitPhase : std::uint8_t { Resume = 0, SuffixRetry = 1, Held = 2 };

// The frame words a visit runs with, copied from the frame record.
struct Type13VisitInput {
  std::uint32_t elapsed_micros = 0;
  std::uint8_t flag_byte = 0;  // set: the gunner is out of detailed view
  friend constexpr bool operator==(const Type13VisitInput&, const Type13VisitInput&) = default;
};

// A visit kept across ticks, with the entity as it stood (one copy).
struct Type13PendingVisit {
  std::vector<entity::Entity> observation;
  Type13VisitInput input{};
  Type13VisitPhase phase = Type13VisitPhase::Held;
  friend bool operator==(const Type13PendingVisit&, const Type13PendingVisit&) = default;
};

// The scheduler owner record of the `Intro2Type13SearchAttack` family: the
// gunner it drives and its lease, its scheduler owner (absent for an owner
// taken over from a published graph at load until its first tick builds it)
// and the visit that waits, if any.
struct Intro2Type13WorldOwner {
  static constexpr std::uint32_t ADOPTED = 2;  // taken over from a published graph at load

  std::uint64_t frame_token = 0;  // the gunner's lease when the owner was built
  std::uint32_t entity_id = 0;
  std::uint32_t state = 0;
  std::uint32_t scheduler_entity_id = 0;
  std::optional<Intro2Type13SchedulerOwner> scheduler;
  std::optional<Type13PendingVisit> pending_visit;
  friend bool operator==(const Intro2Type13WorldOwner&, const Intro2Type13WorldOwner&) = default;
};

}  // namespace qel_game
