#pragma once

// The protocol machine that leads the level abort: which actor the sweep
// stands on, then the terrain, the player handoff and the full-frame request.
// The transaction polls it for the next action, performs the action on its
// forked world and reports back with the receipt it was given; a report that
// does not match what was issued is refused and changes nothing.

#include <cstdint>
#include <optional>
#include <string>

#include "qel_game/actors/main_base_abort_observation.hpp"
#include "qel_game/families/main_base_abort/main_base_type54_abort.hpp"

namespace qel_game::main_base_abort {

using entity::MainBaseAbortActorObservation;
using main_base_type54_abort::AbortSuccessor;
using main_base_type54_abort::AbortSuccessorKind;

// The first release's frame callback, the only one a handoff names.
inline constexpr std::uint32_t FRAME_CALLBACK_ADDRESS = 0x42E860;
// The player state a handoff leaves.
inline constexpr std::uint32_t HANDED_OFF_PLAYER_STATE = 5;

// The full-frame colour request the abort submits at its end.
struct MainBaseAbortFrameRequest {
  std::uint32_t callback_address = 0;
  std::uint32_t retained_dword_0xac = 0;
  std::uint32_t dword_0xb4 = 0;
  std::uint32_t dword_0xb8 = 0;
  std::uint32_t dword_0xbc = 0;
  std::uint16_t word_0xb0 = 0;  // the frame colour
  std::uint16_t word_0xb2 = 0;  // the model
  friend constexpr bool operator==(const MainBaseAbortFrameRequest&, const MainBaseAbortFrameRequest&) = default;
};
std::string debug_text(const MainBaseAbortFrameRequest& request);

enum class MainBaseAbortPhase : std::uint8_t { ActorSweep = 0, TerrainTransform = 1, PlayerHandoff = 2, FullFrameRequest = 3 };
std::string_view name(MainBaseAbortPhase phase);

enum class MainBaseAbortBlockReason : std::uint8_t {
  ActorProcessingUnavailable = 0,
  ActorSuccessorUnavailable = 1,
  TerrainTransformUnavailable = 2,
  PlayerHandoffUnavailable = 3,
  FullFrameSubmissionUnavailable = 4,
};
std::string_view name(MainBaseAbortBlockReason reason);
// The phase a reason belongs to.
MainBaseAbortPhase phase_of(MainBaseAbortBlockReason reason);

struct MainBaseAbortUnresolved {
  enum class Kind : std::uint8_t { WorldControlUnresolved, InitialActorUnresolved, ActorStateUnresolved };
  Kind kind = Kind::WorldControlUnresolved;
  std::uint32_t entity_id = 0;  // ActorStateUnresolved
  std::string debug() const;
  friend constexpr bool operator==(const MainBaseAbortUnresolved&, const MainBaseAbortUnresolved&) = default;
};

struct MainBaseAbortBlock {
  MainBaseAbortPhase phase = MainBaseAbortPhase::ActorSweep;
  std::uint64_t actors_processed = 0;
  bool terrain_transformed = false;
  bool player_handoff_committed = false;
  MainBaseAbortBlockReason reason = MainBaseAbortBlockReason::ActorProcessingUnavailable;
  std::string debug() const;
  friend constexpr bool operator==(const MainBaseAbortBlock&, const MainBaseAbortBlock&) = default;
};

struct MainBaseAbortCompletion {
  std::uint64_t actors_processed = 0;
  bool systemic_body_entered = false;
  bool terrain_transformed = false;
  bool player_handoff_committed = false;
  bool full_frame_submitted = false;
  std::string debug() const;
  friend constexpr bool operator==(const MainBaseAbortCompletion&, const MainBaseAbortCompletion&) = default;
};

// How the sweep treats the actor it stands on.
struct MainBaseAbortActorRoute {
  enum class Kind : std::uint8_t {
    AlternateCleanup = 0,
    OrdinaryDeath = 1,
    ExcludedType = 2,       // word: the type
    SuppressedByState = 3,  // word: the masked state
    UnresolvedState = 4,
  };
  Kind kind = Kind::OrdinaryDeath;
  std::uint32_t entity_id = 0;
  std::uint32_t word = 0;
  friend constexpr bool operator==(const MainBaseAbortActorRoute&, const MainBaseAbortActorRoute&) = default;
};
// The route of an observed actor, in the machine's order of tests.
MainBaseAbortActorRoute route_of(const MainBaseAbortActorObservation& actor);

struct MainBaseAbortReceipt {
  std::uint64_t transaction_id = 0;
  std::uint64_t action_sequence = 0;
  MainBaseAbortPhase phase = MainBaseAbortPhase::ActorSweep;
  friend constexpr bool operator==(const MainBaseAbortReceipt&, const MainBaseAbortReceipt&) = default;
};

// An issued action; the fields its phase carries are set.
struct MainBaseAbortAction {
  MainBaseAbortPhase phase = MainBaseAbortPhase::ActorSweep;
  MainBaseAbortActorObservation actor{};  // ActorSweep
  MainBaseAbortActorRoute route{};        // ActorSweep
  std::uint64_t world_control_lease = 0;  // TerrainTransform, PlayerHandoff
  std::uint32_t callback_address = 0;     // PlayerHandoff
  std::uint32_t player_state = 0;         // PlayerHandoff
  MainBaseAbortFrameRequest frame_request{};  // FullFrameRequest
  friend constexpr bool operator==(const MainBaseAbortAction&, const MainBaseAbortAction&) = default;
};

struct MainBaseAbortPoll {
  enum class Kind : std::uint8_t { Action, ActionOutstanding, Unresolved, Blocked, Completed };
  Kind kind = Kind::Action;
  MainBaseAbortAction action{};
  MainBaseAbortReceipt receipt{};
  MainBaseAbortPhase outstanding = MainBaseAbortPhase::ActorSweep;  // ActionOutstanding
  MainBaseAbortUnresolved unresolved{};
  MainBaseAbortBlock block{};
  MainBaseAbortCompletion completion{};
};

// The retained world values a player report carries.
struct MainBaseAbortRetainedValues {
  std::uint32_t dword_0xb4 = 0;
  std::uint32_t dword_0xb8 = 0;
  std::uint32_t dword_0xbc = 0;
  std::uint16_t word_0xb0 = 0;
  std::uint16_t word_0xb2 = 0;
  friend constexpr bool operator==(const MainBaseAbortRetainedValues&, const MainBaseAbortRetainedValues&) = default;
};

// What a performer hands to a resume.
struct MainBaseAbortStepReport {
  enum class Kind : std::uint8_t { Actor, Terrain, Player, FullFrame, Block };
  Kind kind = Kind::Actor;
  MainBaseAbortPhase phase = MainBaseAbortPhase::ActorSweep;
  // Actor: the actor's lease and its successor, or why none could be read.
  ActorLease actor_lease{};
  AbortSuccessor successor{};
  std::optional<MainBaseAbortUnresolved> successor_unresolved{};
  // Player.
  std::uint32_t player_state = 0;
  std::uint64_t world_control_lease = 0;
  MainBaseAbortRetainedValues retained{};
  // Player and FullFrame.
  MainBaseAbortFrameRequest frame_request{};
  // Block.
  MainBaseAbortBlockReason reason = MainBaseAbortBlockReason::ActorProcessingUnavailable;

  static MainBaseAbortStepReport actor(const ActorLease& lease, const AbortSuccessor& successor) {
    return {.kind = Kind::Actor, .phase = MainBaseAbortPhase::ActorSweep, .actor_lease = lease, .successor = successor};
  }
  static MainBaseAbortStepReport terrain() { return {.kind = Kind::Terrain, .phase = MainBaseAbortPhase::TerrainTransform}; }
  static MainBaseAbortStepReport full_frame(const MainBaseAbortFrameRequest& request) {
    return {.kind = Kind::FullFrame, .phase = MainBaseAbortPhase::FullFrameRequest, .frame_request = request};
  }
  static MainBaseAbortStepReport blocked(MainBaseAbortBlockReason reason, MainBaseAbortPhase phase) {
    return {.kind = Kind::Block, .phase = phase, .reason = reason};
  }
};

struct MainBaseAbortMachineProtocolError {
  enum class Kind : std::uint8_t {
    NoOutstandingAction = 0,
    ReceiptTransactionMismatch = 1,
    ReceiptSequenceMismatch = 2,
    PhaseMismatch = 3,
    UnexpectedResumeKind = 4,
    ActorLeaseMismatch = 5,
    WorldControlLeaseMismatch = 6,
    PlayerStateMismatch = 7,
    FrameRequestMismatch = 8,
    BlockReasonPhaseMismatch = 9,
  };
  Kind kind = Kind::NoOutstandingAction;
  MainBaseAbortReceipt receipt{};
  // The two readings the kind compares: numbers (transaction ids, sequences,
  // leases, player states), phases, actor leases or frame requests.
  std::uint64_t expected = 0;
  std::uint64_t actual = 0;
  MainBaseAbortPhase expected_phase = MainBaseAbortPhase::ActorSweep;
  MainBaseAbortPhase actual_phase = MainBaseAbortPhase::ActorSweep;
  ActorLease expected_lease{};
  ActorLease actual_lease{};
  MainBaseAbortFrameRequest expected_request{};
  MainBaseAbortFrameRequest actual_request{};
  MainBaseAbortBlockReason reason = MainBaseAbortBlockReason::ActorProcessingUnavailable;
  std::string debug() const;
  friend constexpr bool operator==(const MainBaseAbortMachineProtocolError&,
                                   const MainBaseAbortMachineProtocolError&) = default;
};

class MainBaseAbortMachine {
 public:
  // The machine on a store whose first actor is `first` (none: the store is
  // empty, and the sweep has nothing to visit).
  MainBaseAbortMachine(std::optional<std::uint64_t> world_control_lease, std::uint64_t transaction_id,
                       const std::optional<MainBaseAbortActorObservation>& first);

  MainBaseAbortPoll poll();
  std::optional<MainBaseAbortMachineProtocolError> resume(const MainBaseAbortReceipt& receipt,
                                                          const MainBaseAbortStepReport& report);

  std::uint64_t actors_processed() const { return actors_processed_; }
  std::uint64_t next_action_sequence() const { return next_action_sequence_; }
  std::optional<MainBaseAbortPhase> outstanding() const { return outstanding_; }
  const std::optional<MainBaseAbortFrameRequest>& frame_request() const { return frame_request_; }

 private:
  enum class State : std::uint8_t { ActorSweep, TerrainTransform, PlayerHandoff, FullFrameRequest, Unresolved, Blocked, Completed };
  MainBaseAbortPoll issue(MainBaseAbortAction action);
  void stand_on_successor(const MainBaseAbortStepReport& report);
  void block(MainBaseAbortPhase phase, MainBaseAbortBlockReason reason);

  std::optional<std::uint64_t> world_control_lease_;
  State state_ = State::TerrainTransform;
  MainBaseAbortActorObservation actor_{};
  MainBaseAbortUnresolved unresolved_{};
  MainBaseAbortBlock block_{};
  MainBaseAbortCompletion completion_{};
  std::uint64_t last_action_sequence_ = 0;
  std::optional<MainBaseAbortPhase> outstanding_{};
  std::uint64_t transaction_id_ = 0;
  std::uint64_t actors_processed_ = 0;
  std::uint64_t next_action_sequence_ = 1;
  std::optional<MainBaseAbortFrameRequest> frame_request_{};
  bool terrain_transformed_ = false;
  bool player_handoff_committed_ = false;
};

// Whether the sweep may stand on an actor whatever its state bits say: a
// type-111 gate, or an actor that leaves by the alternate cleanup.
bool sweep_accepts_unresolved(std::uint32_t entity_type, std::uint32_t capability_flags);

}  // namespace qel_game::main_base_abort
