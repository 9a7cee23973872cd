#pragma once

// The rest of a person's frame after its task has run, as one transaction:
// publish the body basis, snap to the terrain and apply drag, advance the
// under-water timer, maybe let a bubble rise or a gurgle play or drown the
// person, and last move it by its velocity. The transaction never touches the
// world. Its driver polls it for the next action, performs the action on the
// entity store and the world effects, and resumes it with the receipt of that
// action and what it observed, until the transaction is complete or blocked.
// A receipt that does not match, or a commit that left the entity in another
// state than the one expected, is refused as a value and changes nothing.

#include <cstdint>
#include <expected>
#include <optional>
#include <variant>

#include "qel_formats/world_random.hpp"
#include "qel_game/actors/common_mover/type9_tail.hpp"
#include "qel_game/actors/terrain_queries.hpp"
#include "qel_game/families/common/common_mover/type9_attitude.hpp"
#include "qel_game/families/common/common_mover/type9_surface.hpp"

namespace qel_game::common_mover::type9_owner {

using qel_formats::world_random::WorldRandom;
using type9_attitude::Type9BodyBasis;
using type9_surface::ActorSurfaceBubbleRequest;
using type9_tail::RawPositionWords;
using type9_tail::RawVelocity;

namespace owner_flag {
inline constexpr std::uint32_t BODY_BASIS_PUBLISHED = 0x4;
inline constexpr std::uint32_t STANDARD_DEATH = 0x4000;
inline constexpr std::uint32_t DRAG_AND_SNAP_DONE = 0x800000;  // also master motion's brake request
}  // namespace owner_flag

// The gurgle of a person running out of air.
inline constexpr std::uint16_t PERSON_SURFACE_SOUND = 106;

// The entity as the transaction sees it, compared field for field.
struct OrdinaryType9OwnerState {
  std::uint32_t state_flags = 0;
  Type9BodyBasis body_basis{};
  std::uint32_t surface_runtime = 0;  // ms spent under the surface
  RawPositionWords position_raw{};
  RawVelocity velocity_raw{};
  std::uint16_t heading_raw = 0;
  std::uint16_t pitch_raw = 0;
  std::uint16_t roll_raw = 0;
  // Field for field, written out: every commit compares one, and the
  // library's comparison of the small arrays calls out to memcmp.
  friend constexpr bool operator==(const OrdinaryType9OwnerState& a, const OrdinaryType9OwnerState& b) {
    const auto same3 = [](const auto& p, const auto& q) { return p[0] == q[0] && p[1] == q[1] && p[2] == q[2]; };
    return a.state_flags == b.state_flags && a.surface_runtime == b.surface_runtime &&
           same3(a.body_basis.lateral, b.body_basis.lateral) && same3(a.body_basis.up, b.body_basis.up) &&
           same3(a.body_basis.forward, b.body_basis.forward) && same3(a.position_raw, b.position_raw) &&
           same3(a.velocity_raw, b.velocity_raw) && a.heading_raw == b.heading_raw && a.pitch_raw == b.pitch_raw &&
           a.roll_raw == b.roll_raw;
  }
};

// What the driver supplies at start.
struct OuterTailEnvironment {
  const terrain_queries::TerrainQueries* terrain = nullptr;
  std::uint32_t drag_coefficient = 0;
  std::uint16_t drag_divisor = 1;  // the people's types admit no 0
  std::uint32_t elapsed_micros = 0;
  std::uint32_t authored_surface_lifetime_ms = 0;  // the people's driver passes 5000
  std::uint16_t extent_raw = 0;                     // and 165
  std::int16_t surface_height_raw = 0;              // the water surface
};

using OrdinaryType9OwnerTransactionId = std::uint64_t;

struct OrdinaryType9OwnerLease {
  std::uint64_t frame_token = 0;
  std::uint32_t controlled_entity_id = 0;
  friend constexpr bool operator==(const OrdinaryType9OwnerLease&, const OrdinaryType9OwnerLease&) = default;
};

enum class OrdinaryType9OwnerCommitStage : std::uint8_t {
  BodyBasis = 0,
  EnvironmentDragAndOldPositionSnap = 1,
  SurfaceRuntime = 2,
  MasterMotion = 3,
};

// One byte: 0 to 3 a commit of that stage, 8 no action outstanding.
enum class OrdinaryType9OwnerActionKind : std::uint8_t {
  CommitBodyBasis = 0,
  CommitEnvironmentDragAndOldPositionSnap = 1,
  CommitSurfaceRuntime = 2,
  CommitMasterMotion = 3,
  PlanSurface = 4,
  SpawnBubble = 5,
  PlaySound = 6,
  Lifecycle = 7,
  None = 8,
};

constexpr OrdinaryType9OwnerActionKind commit_action_kind(OrdinaryType9OwnerCommitStage stage) {
  return static_cast<OrdinaryType9OwnerActionKind>(stage);
}

struct OrdinaryType9OwnerReceipt {
  OrdinaryType9OwnerTransactionId transaction_id = 0;
  OrdinaryType9OwnerLease lease{};
  std::uint64_t action_sequence = 0;
  OrdinaryType9OwnerActionKind action_kind = OrdinaryType9OwnerActionKind::None;
  friend constexpr bool operator==(const OrdinaryType9OwnerReceipt&, const OrdinaryType9OwnerReceipt&) = default;
};

namespace owner_action {
struct Commit {
  OrdinaryType9OwnerCommitStage stage = OrdinaryType9OwnerCommitStage::BodyBasis;
  OrdinaryType9OwnerState before{};
  OrdinaryType9OwnerState after{};
  friend constexpr bool operator==(const Commit&, const Commit&) = default;
};
// A draw the driver answers from the world random generator.
struct PlanSurface {
  enum class Stage : std::uint32_t { BubbleDraw = 0, SoundDraw = 1 };
  std::uint32_t entity_id = 0;
  std::uint32_t state_flags = 0;
  hover::Q31Axis forward{};
  std::uint32_t elapsed_micros = 0;
  std::uint32_t authored_lifetime_ms = 0;
  RawPositionWords position_raw{};
  std::uint16_t extent_raw = 0;
  std::int16_t surface_height_raw = 0;
  std::uint8_t entity_type = 9;
  Stage stage = Stage::BubbleDraw;
  std::uint32_t percentage = 0;
  friend constexpr bool operator==(const PlanSurface&, const PlanSurface&) = default;
};
struct SpawnBubble {
  ActorSurfaceBubbleRequest request{};
  friend constexpr bool operator==(const SpawnBubble& a, const SpawnBubble& b) {
    const ActorSurfaceBubbleRequest &p = a.request, &q = b.request;
    return p.owner_payload == q.owner_payload && p.x == q.x && p.y == q.y && p.z == q.z && p.vx == q.vx &&
           p.vy == q.vy && p.vz == q.vz && p.tag == q.tag && p.remote == q.remote;
  }
};
// Queued at rate 0x10000 (1.0).
struct PlaySound {
  std::uint16_t sound_id = PERSON_SURFACE_SOUND;
  RawPositionWords position_raw{};
  friend constexpr bool operator==(const PlaySound&, const PlaySound&) = default;
};
// The person's standard death.
struct Lifecycle {
  std::uint32_t entity_id = 0;
  friend constexpr bool operator==(const Lifecycle&, const Lifecycle&) = default;
};
}  // namespace owner_action

using OrdinaryType9OwnerAction = std::variant<owner_action::Commit, owner_action::PlanSurface,
                                              owner_action::SpawnBubble, owner_action::PlaySound,
                                              owner_action::Lifecycle>;

OrdinaryType9OwnerActionKind action_kind(const OrdinaryType9OwnerAction& action);

enum class OrdinaryType9OwnerExternalBlock : std::uint8_t {
  StateCommitUnavailable = 0,
  SurfaceRngUnavailable = 1,
  BubbleAllocatorUnavailable = 2,
  PositionalSoundUnavailable = 3,
  LifecycleContinuationUnavailable = 4,
  PostLifecycleEntityUnavailable = 5,
  InvalidSurfaceConfiguration = 6,  // a zero authored lifetime
};

namespace owner_response {
struct Committed {
  OrdinaryType9OwnerState state{};
};
struct Performed {
  OrdinaryType9OwnerState state{};
};
// The state of the person that survived its lifecycle, if one did.
struct LifecycleApplied {
  std::optional<OrdinaryType9OwnerState> state;
};
struct Blocked {
  OrdinaryType9OwnerExternalBlock block = OrdinaryType9OwnerExternalBlock::StateCommitUnavailable;
};
}  // namespace owner_response

using OrdinaryType9OwnerResponse = std::variant<owner_response::Committed, owner_response::Performed,
                                                owner_response::LifecycleApplied, owner_response::Blocked>;

struct OrdinaryType9OwnerBlock {
  OrdinaryType9OwnerState state_before_action{};  // the last state the driver confirmed
  OrdinaryType9OwnerLease lease{};
  OrdinaryType9OwnerActionKind action_kind = OrdinaryType9OwnerActionKind::None;
  OrdinaryType9OwnerExternalBlock block = OrdinaryType9OwnerExternalBlock::StateCommitUnavailable;
  bool action_executed = false;
  friend constexpr bool operator==(const OrdinaryType9OwnerBlock&, const OrdinaryType9OwnerBlock&) = default;
};

struct OrdinaryType9OwnerComplete {
  OrdinaryType9OwnerLease lease{};
  OrdinaryType9OwnerState state{};
  friend constexpr bool operator==(const OrdinaryType9OwnerComplete&, const OrdinaryType9OwnerComplete&) = default;
};

namespace owner_poll {
// The action stays the transaction's: `action` points into it and holds
// until the transaction is resumed.
struct Issue {
  OrdinaryType9OwnerReceipt receipt{};
  const OrdinaryType9OwnerAction* action = nullptr;
};
struct AwaitingReceipt {};
}  // namespace owner_poll

using OrdinaryType9OwnerPoll = std::variant<owner_poll::Issue, owner_poll::AwaitingReceipt, OrdinaryType9OwnerComplete,
                                            OrdinaryType9OwnerBlock>;

// Refusals of a receipt; the codes are the first release's.
struct OrdinaryType9OwnerProtocolError {
  enum class Kind : std::uint8_t {
    NoOutstandingAction = 0,
    ReceiptTransactionMismatch = 1,  // expected, actual id
    ReceiptLeaseMismatch = 2,        // expected, actual lease
    ReceiptSequenceMismatch = 3,     // expected, actual sequence
    ReceiptActionMismatch = 4,
    SurfacePlannerRequired = 5,
    SurfacePlannerNotExpected = 6,
    WrongResponseForAction = 7,
    AcknowledgedStateMismatch = 8,  // expected, actual state
  };
  Kind kind = Kind::NoOutstandingAction;
  std::uint64_t expected_word = 0;
  std::uint64_t actual_word = 0;
  OrdinaryType9OwnerLease expected_lease{};
  OrdinaryType9OwnerLease actual_lease{};
  OrdinaryType9OwnerState expected_state{};
  OrdinaryType9OwnerState actual_state{};
  friend constexpr bool operator==(const OrdinaryType9OwnerProtocolError&,
                                   const OrdinaryType9OwnerProtocolError&) = default;
};

struct OrdinaryType9OwnerResumeFailure {
  OrdinaryType9OwnerProtocolError error{};
  OrdinaryType9OwnerReceipt receipt{};
  friend constexpr bool operator==(const OrdinaryType9OwnerResumeFailure&,
                                   const OrdinaryType9OwnerResumeFailure&) = default;
};

// Why a transaction could not start.
struct OrdinaryType9OwnerStartFailure {
  enum class Kind : std::uint8_t {
    TerrainUnavailable,     // the environment names no terrain
    BodyBasisUnpublished,   // flag 0x4 clear: `state_flags`
    BodyBasisMismatch,      // the stored basis is not the one of the angle words
  };
  Kind kind = Kind::TerrainUnavailable;
  std::uint32_t state_flags = 0;
  Type9BodyBasis expected_basis{};
  Type9BodyBasis stored_basis{};
  friend constexpr bool operator==(const OrdinaryType9OwnerStartFailure&,
                                   const OrdinaryType9OwnerStartFailure&) = default;
};

// Where the surface update left the frame.
struct SurfaceContinuation {
  enum class Kind : std::uint8_t { None, Steady, RunningLow, Expired, PostLifecycle };
  Kind kind = Kind::None;
  std::uint32_t entity_id = 0;   // Expired
  std::uint32_t percentage = 0;  // RunningLow, Expired, PostLifecycle
  friend constexpr bool operator==(const SurfaceContinuation&, const SurfaceContinuation&) = default;
};

class OrdinaryType9OwnerTransaction {
 public:
  enum class Status : std::uint8_t { Running, Complete, Blocked };

  // A start that passed its checks: the only way to the constructor below.
  class CheckedStart {
    friend class OrdinaryType9OwnerTransaction;
    explicit CheckedStart(bool publish_basis) : publish_basis_(publish_basis) {}
    bool publish_basis_ = false;
  };
  // What `start_after_body_basis` refuses, checked alone.
  // `angle_basis`, when given, is the basis of the state's angle words, which
  // the caller already has (checked builds build it again and stop on a
  // difference); none: the check builds it.
  static std::expected<CheckedStart, OrdinaryType9OwnerStartFailure> check_start_after_body_basis(
      const OrdinaryType9OwnerState& state, const OuterTailEnvironment& environment,
      const Type9BodyBasis* angle_basis = nullptr);
  // The transaction of a checked start, built where it is to stay.
  OrdinaryType9OwnerTransaction(CheckedStart checked, OrdinaryType9OwnerTransactionId transaction_id,
                                std::uint64_t frame_token, std::uint32_t entity_id,
                                const OrdinaryType9OwnerState& state, const OuterTailEnvironment& environment);

  // For a person whose body basis has not been published this frame: the
  // transaction publishes it first. Transaction id and frame token are 1.
  static std::expected<OrdinaryType9OwnerTransaction, OrdinaryType9OwnerStartFailure> start(
      std::uint32_t entity_id, const OrdinaryType9OwnerState& state, const OuterTailEnvironment& environment);
  // For a person whose task already published the basis of its angle words.
  static std::expected<OrdinaryType9OwnerTransaction, OrdinaryType9OwnerStartFailure> start_after_body_basis(
      OrdinaryType9OwnerTransactionId transaction_id, std::uint64_t frame_token, std::uint32_t entity_id,
      const OrdinaryType9OwnerState& state, const OuterTailEnvironment& environment);

  // The next action (numbered and outstanding from now on), the one still
  // outstanding, or the final result.
  OrdinaryType9OwnerPoll poll();
  // Settles any action but a surface draw.
  std::expected<void, OrdinaryType9OwnerResumeFailure> resume(const OrdinaryType9OwnerReceipt& receipt,
                                                              const OrdinaryType9OwnerResponse& response);
  // Settles a surface draw from the world random generator.
  std::expected<void, OrdinaryType9OwnerResumeFailure> resume_surface_plan(const OrdinaryType9OwnerReceipt& receipt,
                                                                           WorldRandom& random);
  // An exact copy, for a forked world.
  OrdinaryType9OwnerTransaction fork_for_main_base_abort_transaction() const { return *this; }

  Status status() const { return status_; }
  const OrdinaryType9OwnerState& acknowledged_state() const { return acknowledged_; }
  const OrdinaryType9OwnerState& planned_snap_state() const { return planned_snap_; }
  const SurfaceContinuation& continuation() const { return continuation_; }
  const OrdinaryType9OwnerReceipt& outstanding_receipt() const { return outstanding_; }
  std::uint64_t next_action_sequence() const { return next_sequence_; }

  friend constexpr bool operator==(const OrdinaryType9OwnerTransaction&,
                                   const OrdinaryType9OwnerTransaction&) = default;

 private:
  std::optional<OrdinaryType9OwnerProtocolError> check_receipt(const OrdinaryType9OwnerReceipt& receipt) const;
  void block(OrdinaryType9OwnerActionKind kind, OrdinaryType9OwnerExternalBlock external, bool executed);
  void next_commit(OrdinaryType9OwnerCommitStage stage, const OrdinaryType9OwnerState& after);
  void next_master_motion(const OrdinaryType9OwnerState& from);
  void next_surface_plan(const OrdinaryType9OwnerState& from, owner_action::PlanSurface::Stage stage,
                         std::uint32_t percentage);
  void after_snap_commit();
  void after_surface_commit();

  Status status_ = Status::Running;
  // Before the action: a start's first commit may be the snap.
  OrdinaryType9OwnerState planned_snap_{};
  OrdinaryType9OwnerAction next_action_{};
  SurfaceContinuation continuation_{};
  OrdinaryType9OwnerState acknowledged_{};
  OrdinaryType9OwnerReceipt outstanding_{};
  std::optional<OrdinaryType9OwnerBlock> block_{};
  OrdinaryType9OwnerTransactionId transaction_id_ = 0;
  OrdinaryType9OwnerLease lease_{};
  std::uint64_t next_sequence_ = 1;
  std::uint32_t elapsed_micros_ = 0;
  std::uint32_t authored_lifetime_ms_ = 0;
  std::uint16_t extent_raw_ = 0;
  std::int16_t surface_height_raw_ = 0;
};

}  // namespace qel_game::common_mover::type9_owner
