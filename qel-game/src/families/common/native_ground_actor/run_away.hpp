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
#include <variant>

#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/common/native_ground_actor/mover.hpp"
#include "qel_game/families/common/native_ground_actor/records.hpp"
#include "qel_game/families/common/run_away.hpp"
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

// One frame's flee motion: the ground mover step toward the threat (direct)
// or toward the task's target as the callback set it (reflected), the
// threat as its controlled target only when direct and the threat exists.
mover::GroundMoverResult run_flee_step(const mover::GroundMoverProfile& profile, entity::Entity& actor,
                                       RunAwayWorldCell& cell, const mover::NativeGroundMoverInput& input,
                                       wander_near_location::WanderNearPrivateState& private_state,
                                       const RunAwayThreatRecord& threat, bool direct);

// The tick's answer: whether the behaviour is to be chosen again.
using RunAwayTickResult = std::expected<bool, NativeRunAwayBlock<NativeGroundActorBlock>>;

// One frame of the creature's flee task (tag 22). `draw` is the frame's mover
// mode flag (bit 25 of the state clear): while it is set the flee makes no cry.
// `script`, when given, plays the flee step's frame instead of the machine.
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
