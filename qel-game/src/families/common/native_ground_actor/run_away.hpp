#pragma once

// Run Away for a ground creature. While its behaviour is the Run Away program
// in its acquiring style, `acquire` looks for a threat once a frame with the
// shared target selection; a threat switches the creature to the fleeing
// style and publishes the flee task into its Primary slot
// (`publish_fleeing`, or `publish_fleeing_sub_g` for the types that steer
// with component G). `tick_primary` then runs the flee each frame: the
// threat as the frame finds it, the task's time, and the shared run-away
// callback with the creature's ground mover step as its flee step, until the
// callback gives a result or the flee has run past its 2000 ms.

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>

#include "qel_core/fatal.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/common/native_ground_actor/mover.hpp"
#include "qel_game/families/common/native_ground_actor/records.hpp"
#include "qel_game/families/common/run_away.hpp"
#include "qel_game/families/intro2_flyers_live/mover.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::native_ground_actor::run_away {

// --- the steps' failures -----------------------------------------------------------------------

namespace run_away_block {
struct Allocation {  // the actor is not in the store
  friend constexpr bool operator==(Allocation, Allocation) = default;
};
struct Graph {  // the actor's behaviour or tasks are not as the step requires
  friend constexpr bool operator==(Graph, Graph) = default;
};
struct Runtime {  // a named precondition failed
  std::string_view message;
  friend constexpr bool operator==(const Runtime&, const Runtime&) = default;
};
struct Acquisition {  // the target selection failed: its code and the entity it names
  std::uint32_t code = 0;
  std::uint32_t entity_id = 0;
  friend constexpr bool operator==(const Acquisition&, const Acquisition&) = default;
};
}  // namespace run_away_block

// What the acquisition and the publications can fail with.
using RunAwayAcquisitionBlock = std::variant<run_away_block::Allocation, run_away_block::Graph,
                                             run_away_block::Runtime, run_away_block::Acquisition>;
// Success: nothing to report (a threat published, or none found).
using RunAwayAcquisitionOutcome = std::expected<void, RunAwayAcquisitionBlock>;

// The failure of a run-away step of a family whose own step fails with T:
// T itself, passed on unchanged, or one of the four kinds above.
template <class T>
struct NativeRunAwayBlock {
  std::variant<T, run_away_block::Allocation, run_away_block::Graph, run_away_block::Runtime,
               run_away_block::Acquisition>
      value;
  friend bool operator==(const NativeRunAwayBlock&, const NativeRunAwayBlock&) = default;
};

// The frame's step error for a block of the four kinds (same name, same text,
// same code and entity).
NativeGroundActorBlock ground_block_of(const RunAwayAcquisitionBlock& block);
NativeGroundActorBlock ground_block_of(const NativeRunAwayBlock<NativeGroundActorBlock>& block);

inline constexpr std::string_view RUN_AWAY_AUDIO = "Run Away audio";
inline constexpr std::string_view RUN_AWAY_TOPOLOGY = "Run Away topology";
inline constexpr std::string_view RUN_AWAY_SUB_A = "Sub-A";
inline constexpr std::string_view RUN_AWAY_SUB_H = "Sub-H";
inline constexpr std::string_view RUN_AWAY_SUB_G = "Sub-G";
inline constexpr std::string_view RUN_AWAY_SUB_G_DESCRIPTOR = "Run Away Sub-G descriptor";
inline constexpr std::string_view RUN_AWAY_INITIALIZER_FALLBACK = "Run Away initializer fallback";
inline constexpr std::string_view RUN_AWAY_AXIS = "Run Away axis";
inline constexpr std::string_view SELECTION_ONLY_HANDOFF =
    "internal error: entered unreachable code: selection-only evaluator cannot invoke a handoff";

// The Run Away program's two styles.
inline constexpr std::uint32_t RUN_AWAY_ACQUIRING_STYLE_INDEX = 0;
inline constexpr std::uint32_t RUN_AWAY_FLEEING_STYLE_INDEX = 1;

// --- acquisition and publication ---------------------------------------------------------------

// Component G as the Sub-G publication resets it: the type's descriptor word
// and timer base, and the actor's runtime (usable while its state is below 2).
struct RunAwaySubGDescriptor {
  std::uint32_t value_word = 0;
  std::int16_t timer_base = 0;
  friend constexpr bool operator==(const RunAwaySubGDescriptor&, const RunAwaySubGDescriptor&) = default;
};
struct RunAwaySubGRuntime {
  std::uint32_t state_word = 0;
  std::uint32_t descriptor_word = 0;
  std::int32_t timer = 0;
  std::uint32_t phase_counter = 0;
  std::uint32_t step_counter = 0;
  friend constexpr bool operator==(const RunAwaySubGRuntime&, const RunAwaySubGRuntime&) = default;
};
// What a Sub-G type brings to its publication; a ground creature brings none.
struct RunAwaySubGParts {
  std::optional<RunAwaySubGDescriptor> descriptor;
  RunAwaySubGRuntime* runtime = nullptr;
};

// The visited acquisition task's look-out: the filter normalised by the
// constructor's override (-1: the searcher's own type; 0: kept; another
// value replaces it), kept in the task, with the radius.
struct LookOut {
  std::uint32_t radius = 0;
  std::uint32_t filter = 0;
};
LookOut normalise_look_out(TargetAcquisitionTaskState& task);

// One frame's look-out of a creature in the acquiring style: the actor's
// common axis takes the acquisition's radius and filter; a threat publishes
// the flee. `sub_g` is what a Sub-G type brings to that publication.
RunAwayAcquisitionOutcome acquire(entity::EntityManager& manager, std::uint32_t actor_id,
                                  const EntityTypeRuntimeMetadata& metadata, world_fx::WorldFx& world,
                                  const RunAwaySubGParts& sub_g = {});

// The fleeing style, then the flee task. Every check that can refuse comes
// before the behaviour changes, so a refused publication leaves the creature
// acquiring as it was; only a setup that fails once under way leaves the
// creature in the behaviour fallback.
RunAwayAcquisitionOutcome publish_fleeing(entity::Entity& actor, const EntityTypeRuntimeMetadata& metadata,
                                          std::uint32_t threat_id, world_fx::WorldFx& world,
                                          const RunAwaySubGParts& sub_g = {});

// The Sub-G path of the publication, with the fleeing context already built
// (it is stored once the path's own checks have passed).
RunAwayAcquisitionOutcome publish_fleeing_sub_g(entity::Entity& actor, const EntityTypeRuntimeMetadata& metadata,
                                                std::uint32_t threat_id,
                                                const std::optional<RunAwayAuthoredAudio>& audio,
                                                const entity_behavior::BehaviorContextRuntime& fleeing,
                                                world_fx::WorldFx& world, const RunAwaySubGParts& sub_g);

// The acquisition in the frame's terms: none when done.
std::optional<NativeGroundActorBlock> acquire_for_ground(entity::EntityManager& manager, std::uint32_t actor_id,
                                                         const EntityTypeRuntimeMetadata& metadata,
                                                         world_fx::WorldFx& world);

// --- the flee ----------------------------------------------------------------------------------

// The threat as the tick found it: `live` is its live byte, 2 when no entity
// has its id (then nothing else is meaningful).
struct RunAwayThreatRecord {
  static constexpr std::uint8_t NOT_FOUND = 2;
  entity_collision_state::RetailStateWord state_word{};
  wander_near_location::RawPositionWords position_raw{};
  std::uint8_t live = NOT_FOUND;
  hover::RawVelocity velocity_raw{};
  friend constexpr bool operator==(const RunAwayThreatRecord&, const RunAwayThreatRecord&) = default;
};
RunAwayThreatRecord threat_record(const entity::EntityManager& manager, std::uint32_t threat_id);

// The world effects as the flee lends them: the callback and the flee step
// borrow them in turn, never both at once.
class RunAwayWorldCell {
 public:
  explicit RunAwayWorldCell(world_fx::WorldFx& world) : world_(world) {}
  // The step's borrow, held until the guard ends; a second borrow at once
  // stops the program.
  class Borrow {
   public:
    explicit Borrow(RunAwayWorldCell& cell);
    ~Borrow() { cell_.borrowed_ = false; }
    Borrow(const Borrow&) = delete;
    Borrow& operator=(const Borrow&) = delete;
    world_fx::WorldFx& world() { return cell_.world_; }

   private:
    RunAwayWorldCell& cell_;
  };
  bool borrowed() const { return borrowed_; }

 private:
  world_fx::WorldFx& world_;
  bool borrowed_ = false;
};

// The frame's controlled target: the threat, only when the frame is direct
// and the threat exists; none otherwise (then the route state's target leads).
mover::TrackedTargetSnapshot flee_controlled_target(const RunAwayThreatRecord& threat, bool direct);

// One frame's flee motion: the ground mover step toward the threat (direct)
// or toward the task's target as the callback set it (reflected), the
// threat as its controlled target only when direct and the threat exists.
mover::GroundMoverResult run_flee_step(const mover::GroundMoverProfile& profile, entity::Entity& actor,
                                       RunAwayWorldCell& cell, const mover::NativeGroundMoverInput& input,
                                       wander_near_location::WanderNearPrivateState& private_state,
                                       const RunAwayThreatRecord& threat, bool direct);

// One frame of a flee task (tag 22) of any family whose flee step fails with
// `Block`: the threat as the frame finds it, the task's time (in at once), and
// the shared run-away callback with the family's flee step,
// `flee_step(actor, cell, private_state, threat, direct)` -> expected<bool,
// Block>. `draw` is the frame's mover mode flag (bit 25 of the state clear):
// while it is set the flee makes no cry. Answers the transition the flee
// asks for, with its reason: a callback result always, else once the flight
// has run past its 2000 ms; none while the flee goes on.
template <class Block>
using FleeTransitionResult =
    std::expected<std::optional<::qel_game::run_away::RunAwayTransitionRequest>, NativeRunAwayBlock<Block>>;
// `search_range(actor)` is the actor's search range, none while its search is
// held to an axis.
template <class Block, class SearchRange, class FleeStep>
FleeTransitionResult<Block> tick_flee_transition_over(entity::EntityManager& manager, std::uint32_t actor_id,
                                                      std::uint32_t step_micros, bool draw, world_fx::WorldFx& world,
                                                      SearchRange&& search_range, FleeStep&& flee_step) {
  using actor_task_dispatcher::ActorTaskRuntime;
  using actor_task_owner::ActorTaskSlot;
  constexpr auto FLEE = actor_task_dispatcher::ActorTaskRuntimeFamily::RunAway;
  using Failed = NativeRunAwayBlock<Block>;
  const auto graph = [] { return std::unexpected(Failed{run_away_block::Graph{}}); };
  entity::Entity* actor = manager.find_entity(actor_id);
  if (actor == nullptr) return std::unexpected(Failed{run_away_block::Allocation{}});
  const std::optional<actor_task_owner::ActorTaskId> task_id = actor->actor_tasks.task_in_slot(ActorTaskSlot::Primary);
  if (!task_id) return graph();
  const auto* wrapper = actor->actor_tasks.wrappers().find(*task_id);
  const RunAwayTaskState* held =
      wrapper != nullptr && wrapper->state ? wrapper->state->template get_if<FLEE>() : nullptr;
  if (held == nullptr) return graph();
  const RunAwayThreatRecord threat = threat_record(manager, held->private_state.tracked_entity_handle);
  const std::optional<std::uint32_t> range = search_range(std::as_const(*actor));
  if (!range) return std::unexpected(Failed{run_away_block::Runtime{RUN_AWAY_AXIS}});

  // The task's time goes in at once; the callback works on a copy.
  std::optional<RunAwayTaskState> opened =
      actor->actor_tasks.begin_exact_visit_with(ActorTaskSlot::Primary, *task_id, [&](ActorTaskRuntime& state) {
        auto* task = state.template get_if<FLEE>();
        if (task == nullptr) qel_core::fatal_stop("a flee tick visits a run-away task");
        actor_task_owner::advance_task_clock(task->lifetime.elapsed_ms, step_micros);
        return *task;
      });
  if (!opened) return graph();
  RunAwayTaskState& working = *opened;

  const ::qel_game::run_away::RunAwayFrameInput frame{
      .task_id = *task_id,
      .entity_id = actor_id,
      .strict_axis_limit_raw = *range,
      .elapsed_micros = step_micros,
      .sound_suppressed = draw ? 1u : 0u,
      .position_raw = wander_near_location::unpack_position_words(actor->position_raw()),
  };
  const ::qel_game::run_away::RunAwayThreatSnapshot snapshot{
      .present = threat.live != RunAwayThreatRecord::NOT_FOUND,
      .live = threat.live == 1,
      .state_word = threat.state_word,
      .position_raw = threat.position_raw,
      .velocity_raw = threat.velocity_raw,
  };
  RunAwayWorldCell cell(world);
  auto called = ::qel_game::run_away::evaluate_run_away_callback(
      working, frame, world, snapshot, [](std::string_view text) { return Failed{run_away_block::Runtime{text}}; },
      [&](RunAwayTaskState& state, const ::qel_game::run_away::RunAwayFrameInput&, bool direct)
          -> std::expected<bool, Block> { return flee_step(*actor, cell, state.private_state, threat, direct); });

  if (auto* state = actor->actor_tasks.exact_callback_state_mut(*task_id, ActorTaskSlot::Primary)) {
    if (auto* task = state->template get_if<FLEE>()) task->private_state = working.private_state;
  }
  if (!actor->actor_tasks.finish_exact_visit(*task_id)) return graph();
  if (!called) {
    auto& failed = called.error().block;
    if (failed.index() == 0) return std::unexpected(std::get<0>(std::move(failed)));
    return std::unexpected(Failed{std::get<1>(std::move(failed))});
  }
  return ::qel_game::run_away::run_away_transition(*task_id, working.lifetime.elapsed_ms, *called);
}

// The same over the actor's common axis, the search record of the ground creatures.
template <class Block, class FleeStep>
FleeTransitionResult<Block> tick_flee_transition(entity::EntityManager& manager, std::uint32_t actor_id,
                                                 std::uint32_t step_micros, bool draw, world_fx::WorldFx& world,
                                                 FleeStep&& flee_step) {
  return tick_flee_transition_over<Block>(
      manager, actor_id, step_micros, draw, world,
      [](const entity::Entity& actor) -> std::optional<std::uint32_t> {
        const auto* axis = actor.actor_common_axis.known_value();
        if (axis == nullptr) return std::nullopt;
        return static_cast<std::uint32_t>(axis->strict_axis_limit_raw);
      },
      std::forward<FleeStep>(flee_step));
}

// The same frame answering only whether the behaviour is to be chosen again.
template <class Block, class FleeStep>
std::expected<bool, NativeRunAwayBlock<Block>> tick_flee_task(entity::EntityManager& manager, std::uint32_t actor_id,
                                                              std::uint32_t step_micros, bool draw,
                                                              world_fx::WorldFx& world, FleeStep&& flee_step) {
  auto transition =
      tick_flee_transition<Block>(manager, actor_id, step_micros, draw, world, std::forward<FleeStep>(flee_step));
  if (!transition) return std::unexpected(std::move(transition.error()));
  return transition->has_value();
}

// --- the type-41 flyer's flee ------------------------------------------------------------------

// One frame of the type-41 flyer's flight from its threat: the frame request
// and the flyer's checks, then one frame of the common mover (Sub-D steering
// without terrain classes, component G's flight plan, the primary correction
// and the velocity commits), at most 1,024 rounds. Nothing is written while
// the frame runs: a finished frame commits the route state, the flyer's
// mover state (`state`), its pose and the frame's last flight request
// (`request_slot`, kind 0 when no plan ran) at its end; a failure writes
// nothing at all. The flyer is never moved, only its velocity and angles
// change (its position is re-quantized).
using FlyerFleeResult = std::expected<bool, intro2_flyers_live::Intro2FlyerRuntimeBlock>;
FlyerFleeResult run_flyer_flee_step(entity::Entity& flyer, std::optional<intro2_flyers_live::FlyerMoverState>& state,
                                    RunAwayWorldCell& cell, const intro2_flyers_live::FlyerTickContext& context,
                                    intro2_flyers_live::FlyerSubGRequest& request_slot,
                                    wander_near_location::WanderNearPrivateState& route,
                                    const RunAwayThreatRecord& threat, bool direct);

// The tick's answer: whether the behaviour is to be chosen again.
using RunAwayTickResult = std::expected<bool, NativeRunAwayBlock<NativeGroundActorBlock>>;

// One frame of the creature's flee task (tag 22), answering the transition it
// asks for. `draw` is the frame's mover mode flag (bit 25 of the state clear):
// while it is set the flee makes no cry. `script`, when given, plays the flee
// step's frame instead of the machine.
FleeTransitionResult<NativeGroundActorBlock> tick_primary_transition_with(
    const mover::GroundMoverProfile& profile, entity::EntityManager& manager, std::uint32_t actor_id,
    const NativeGroundStepInput& input, world_fx::WorldFx& world,
    common_mover::frame_machine::CommonMoverFrameScript* script = nullptr);
// The same, answering only whether the behaviour is to be chosen again.
RunAwayTickResult tick_primary_with(const mover::GroundMoverProfile& profile, entity::EntityManager& manager,
                                    std::uint32_t actor_id, const NativeGroundStepInput& input,
                                    world_fx::WorldFx& world,
                                    common_mover::frame_machine::CommonMoverFrameScript* script = nullptr);

template <sealed::Sealed P>
RunAwayTickResult tick_primary(entity::EntityManager& manager, std::uint32_t actor_id,
                               const NativeGroundStepInput& input, world_fx::WorldFx& world) {
  return tick_primary_with(mover::ground_mover_profile<P>(), manager, actor_id, input, world);
}

}  // namespace qel_game::native_ground_actor::run_away
