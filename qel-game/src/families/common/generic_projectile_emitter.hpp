#pragma once

// The shot decision of one emitter for one frame, as a machine that touches
// nothing itself: `poll` hands out one action at a time (a look-up, a draw,
// an aim test, a launch, a shot append, a commit of a counter, a sound), the
// caller performs it against the world and `resume`s with the receipt.
// Cadence, target presence, the axis gate, the aim cone, the forward
// half-space, spread, method-31 rejection bursts, targeted and manual
// launches, auxiliary shots, the alternate barrel and the repeat counters all
// run inside one transaction.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <variant>

namespace qel_game::generic_projectile_emitter {

enum class GenericEmitterPhase : std::uint8_t {
  LookupEntrySource = 0,
  CommitInitialCadence = 1,
  DrawCadenceRandom = 2,
  RefreshCachedSource = 3,
  EmitMethod31Rejection = 4,
  CommitMethod31Suppression = 5,
  LookupTargetPresence = 6,
  LookupTargetPosition = 7,
  EvaluateAim = 8,
  EvaluateForwardHalfSpace = 9,
  DrawSpreadX = 10,
  DrawSpreadZ = 11,
  LookupTargetForLead = 12,
  ReadManualAngleBinding = 13,
  ResolveTargetLaunch = 14,
  ResolveManualBasis = 15,
  CommitGunJoint = 16,
  ResolveManualLaunch = 17,
  AppendPrimary = 18,
  AppendAuxiliary = 19,
  CommitAlternateSelector = 20,
  AppendManualRepeatPrimary = 21,
  AppendManualRepeatAuxiliary = 22,
  CommitTargetCadence = 23,
  CommitManualCounters = 24,
  LookupSourceForSound = 25,
  PlaySound = 26,
};

// The machine's state byte beyond the active phases.
inline constexpr std::uint8_t GENERIC_EMITTER_STATE_BLOCKED = 27;
inline constexpr std::uint8_t GENERIC_EMITTER_STATE_COMPLETE = 28;

// Why the source is read again.
enum class GenericEmitterSourceRefreshPoint : std::uint8_t {
  Method31Gate = 0,
  Method31Rejection = 1,
  TargetAxisGate = 2,
  TargetShot = 3,
  ManualShot = 4,
};

using GenericEmitterTransactionId = std::uint64_t;

// A raw position: x in the low and y in the high half of `xy`, and z.
struct GenericEmitterRawPosition {
  std::uint32_t xy = 0;
  std::uint16_t z = 0;
  constexpr std::uint16_t x() const { return static_cast<std::uint16_t>(xy); }
  constexpr std::uint16_t y() const { return static_cast<std::uint16_t>(xy >> 16); }
  friend constexpr bool operator==(const GenericEmitterRawPosition&, const GenericEmitterRawPosition&) = default;
};

struct GenericEmitterGunJoint {
  std::optional<std::uint32_t> joint_handle;
  friend constexpr bool operator==(const GenericEmitterGunJoint&, const GenericEmitterGunJoint&) = default;
};

// What the caller configures when the emitter starts: the emitter's
// persistent state (copied into the working counters; changes come back as
// commit actions) and this frame's input.
struct GenericEmitterRequest {
  std::array<GenericEmitterGunJoint, 2> gun_joints{};  // the joint of selector 1, then of selector 0
  std::uint32_t method = 0;  // 0: no shot method; 31: rejection bursts; 10, 22, 26: manual repeats
  std::uint32_t selector = 0;
  std::uint8_t manual_descriptor_byte = 0;
  std::uint64_t manual_descriptor_word = 0;
  std::uint32_t shot_sound = 0;  // 0: none
  std::uint32_t manual_mode = 0;
  std::int32_t repeat_counter = 0;
  std::int32_t step = 0;
  std::int32_t iterations = 0;
  std::int32_t cadence_counter = 0;
  std::optional<GenericEmitterRawPosition> explicit_target;
  std::uint32_t source_id = 0;
  std::uint32_t source_word = 0;
  std::uint32_t target_id = 0;
  std::uint32_t cadence_period = 0;
  std::uint16_t spread = 0;
  std::int16_t aim_threshold = 0;  // negative: no aim cone and no half-space test
  std::int16_t launch_word = 0;
  std::uint16_t axis_gate = 0;
  bool alternate_selector = false;
  bool counter_mode = false;
  bool auxiliary = false;
  std::uint32_t elapsed = 0;  // in the unit of the cadence period
  friend constexpr bool operator==(const GenericEmitterRequest&, const GenericEmitterRequest&) = default;
};

// The source as a refresh reads it again.
struct GenericEmitterSourceFields {
  std::uint64_t allocation_identity = 0;
  GenericEmitterRawPosition position{};
  std::uint32_t flags = 0;  // bit 0x20 lets a method-31 source shoot
  std::uint64_t rest = 0;   // the rest of the source record, carried for the launch
  friend constexpr bool operator==(const GenericEmitterSourceFields&, const GenericEmitterSourceFields&) = default;
};

inline constexpr std::uint32_t METHOD_31_SHOOTS_FLAG = 0x20;

struct GenericEmitterLaunch {
  std::int32_t value = 0;
  std::int16_t word = 0;
  friend constexpr bool operator==(const GenericEmitterLaunch&, const GenericEmitterLaunch&) = default;
};

// The manual shot's basis before the gun joint turns it.
struct GenericEmitterManualBasis {
  std::array<std::int32_t, 9> words{};
  friend constexpr bool operator==(const GenericEmitterManualBasis&, const GenericEmitterManualBasis&) = default;
};

namespace receipt {
struct Lookup {
  bool found = false;
  std::uint32_t handle = 0;
  std::uint64_t allocation_identity = 0;
  GenericEmitterRawPosition position{};
  std::uint64_t velocity_raw = 0;  // the rest of the entity snapshot
  std::uint32_t state_word = 0;
  friend constexpr bool operator==(const Lookup&, const Lookup&) = default;
};
struct SourceRefresh {
  bool available = false;
  std::uint32_t handle = 0;
  GenericEmitterSourceFields fields{};
};
struct Draw {
  std::uint16_t value = 0;  // the high half of one world-generator step
};
struct Aim {
  std::int16_t value = 0;
};
struct HalfSpace {
  bool in_front = false;
};
struct AngleBinding {
  std::int32_t binding = 0;
};
struct TargetLaunch {
  GenericEmitterLaunch launch{};
  GenericEmitterRawPosition target_position{};
};
struct ManualBasis {
  GenericEmitterManualBasis basis{};
};
struct ManualLaunch {
  std::int32_t launch = 0;
};
struct Append {
  std::int32_t result = 0;  // 0: appended; otherwise the failure code
};
struct Commit {};
enum class GenericEmitterUnavailable : std::uint8_t {
  EntityLookupUnavailable,
  RejectionEffectUnavailable,
  AimUnavailable,
  ForwardHalfSpaceUnavailable,
  TargetLaunchUnavailable,
  ManualBasisUnavailable,
  GunJointUnavailable,
  TransientListUnavailable,
  SoundUnavailable,
};
struct External {
  GenericEmitterUnavailable reason = GenericEmitterUnavailable::EntityLookupUnavailable;
};
}  // namespace receipt

using receipt::GenericEmitterUnavailable;

// What the caller hands back: the kind's payload and the phase it answers.
// The alternatives are in the order of the kinds' numbers (0 lookup … 11
// external).
struct GenericEmitterReceipt {
  GenericEmitterPhase phase = GenericEmitterPhase::LookupEntrySource;
  std::variant<receipt::Lookup, receipt::SourceRefresh, receipt::Draw, receipt::Aim, receipt::HalfSpace,
               receipt::AngleBinding, receipt::TargetLaunch, receipt::ManualBasis, receipt::ManualLaunch,
               receipt::Append, receipt::Commit, receipt::External>
      body;
};

namespace action {
// Phases 0, 6, 7, 12 and 25: look the entity up.
struct LookupEntity {
  std::uint32_t handle = 0;
  friend constexpr bool operator==(const LookupEntity&, const LookupEntity&) = default;
};
// Phases 1, 5, 23: commit a counter (23 also moves the emission offset by the
// operand).
struct CommitCounter {
  std::int32_t old_value = 0;
  std::int32_t operand = 0;
  std::int32_t new_value = 0;
  friend constexpr bool operator==(const CommitCounter&, const CommitCounter&) = default;
};
// Phases 2, 10, 11: one draw; the cadence draw passes when value % modulus is 0.
struct Draw {
  std::uint32_t modulus = 0;
  friend constexpr bool operator==(const Draw&, const Draw&) = default;
};
// Phase 3: read the source again; its allocation must still be `allocation_identity`.
struct RefreshSource {
  std::uint32_t handle = 0;
  std::uint64_t allocation_identity = 0;
  GenericEmitterSourceRefreshPoint point = GenericEmitterSourceRefreshPoint::Method31Gate;
  friend constexpr bool operator==(const RefreshSource&, const RefreshSource&) = default;
};
// Phase 4: the rejection effect at the source.
struct EmitRejection {
  std::uint32_t effect = 28;
  std::uint32_t source_id = 0;
  GenericEmitterRawPosition position{};
  friend constexpr bool operator==(const EmitRejection&, const EmitRejection&) = default;
};
// Phases 8 and 9: the source's aim value toward, or half-space test of, the target.
struct EvaluateTarget {
  GenericEmitterSourceFields source{};
  GenericEmitterRawPosition target{};
  friend constexpr bool operator==(const EvaluateTarget&, const EvaluateTarget&) = default;
};
// Phase 13.
struct ReadAngleBinding {
  std::uint32_t source_id = 0;
  friend constexpr bool operator==(const ReadAngleBinding&, const ReadAngleBinding&) = default;
};
// Phase 14.
struct ResolveTargetLaunch {
  GenericEmitterSourceFields source{};
  receipt::Lookup lead{};
  GenericEmitterRawPosition target{};
  std::uint32_t method = 0;
  std::int16_t launch_word = 0;
  friend constexpr bool operator==(const ResolveTargetLaunch&, const ResolveTargetLaunch&) = default;
};
// Phase 15.
struct ResolveManualBasis {
  GenericEmitterSourceFields source{};
  std::int32_t angle_binding = 0;
  std::uint8_t descriptor_byte = 0;
  std::uint64_t descriptor_word = 0;
  friend constexpr bool operator==(const ResolveManualBasis&, const ResolveManualBasis&) = default;
};
// Phase 16.
struct CommitGunJoint {
  std::uint32_t selector = 0;
  std::uint32_t joint_handle = 0;
  friend constexpr bool operator==(const CommitGunJoint&, const CommitGunJoint&) = default;
};
// Phase 17.
struct ResolveManualLaunch {
  GenericEmitterManualBasis basis{};
  std::uint32_t method = 0;
  friend constexpr bool operator==(const ResolveManualLaunch&, const ResolveManualLaunch&) = default;
};
// Phases 18, 19, 21, 22: a shot request for the source's shot queue. An
// auxiliary shot has method 15 and no launch.
struct AppendShot {
  std::uint32_t source_id = 0;
  std::uint32_t source_word = 0;
  std::uint32_t method = 0;
  std::uint32_t selector = 0;
  std::optional<GenericEmitterLaunch> launch;
  std::int32_t emission_offset = 0;
  std::int16_t launch_word = 0;
  friend constexpr bool operator==(const AppendShot&, const AppendShot&) = default;
};
// Phase 20.
struct CommitSelector {
  std::uint32_t old_selector = 0;
  std::uint32_t new_selector = 0;
  friend constexpr bool operator==(const CommitSelector&, const CommitSelector&) = default;
};
// Phase 24.
struct CommitManualCounters {
  std::int32_t repeat_counter = 0;
  std::int32_t iterations = 0;
  std::int32_t emission_offset = 0;
  friend constexpr bool operator==(const CommitManualCounters&, const CommitManualCounters&) = default;
};
// Phase 26.
struct PlaySound {
  std::uint32_t sound_id = 0;
  std::uint32_t gain_16_16 = 0x10000;
  bool source_found = false;
  GenericEmitterRawPosition position{};
  friend constexpr bool operator==(const PlaySound&, const PlaySound&) = default;
};
}  // namespace action

using GenericEmitterActionInput =
    std::variant<action::LookupEntity, action::CommitCounter, action::Draw, action::RefreshSource,
                 action::EmitRejection, action::EvaluateTarget, action::ReadAngleBinding, action::ResolveTargetLaunch,
                 action::ResolveManualBasis, action::CommitGunJoint, action::ResolveManualLaunch, action::AppendShot,
                 action::CommitSelector, action::CommitManualCounters, action::PlaySound>;

struct GenericEmitterAction {
  GenericEmitterPhase phase = GenericEmitterPhase::LookupEntrySource;
  GenericEmitterActionInput input;
  GenericEmitterTransactionId transaction_id = 0;
  std::uint64_t action_sequence = 0;
  friend constexpr bool operator==(const GenericEmitterAction&, const GenericEmitterAction&) = default;
};

namespace block {
struct MissingCachedSourceAllocation {
  GenericEmitterSourceRefreshPoint point{};
  friend constexpr bool operator==(const MissingCachedSourceAllocation&, const MissingCachedSourceAllocation&) = default;
};
struct CachedSourceUnavailableAtRefresh {
  GenericEmitterSourceRefreshPoint point{};
  std::uint64_t allocation_identity = 0;
  friend constexpr bool operator==(const CachedSourceUnavailableAtRefresh&,
                                   const CachedSourceUnavailableAtRefresh&) = default;
};
struct CachedSourceAllocationIdentityMismatch {
  GenericEmitterSourceRefreshPoint point{};
  std::uint64_t expected = 0;
  std::uint64_t actual = 0;
  friend constexpr bool operator==(const CachedSourceAllocationIdentityMismatch&,
                                   const CachedSourceAllocationIdentityMismatch&) = default;
};
struct MissingTargetWithoutExplicitPosition {
  friend constexpr bool operator==(const MissingTargetWithoutExplicitPosition&,
                                   const MissingTargetWithoutExplicitPosition&) = default;
};
struct MissingTargetOnSecondLookup {
  friend constexpr bool operator==(const MissingTargetOnSecondLookup&, const MissingTargetOnSecondLookup&) = default;
};
struct ZeroElapsedCadenceDivision {
  friend constexpr bool operator==(const ZeroElapsedCadenceDivision&, const ZeroElapsedCadenceDivision&) = default;
};
struct ZeroSuppressionStepWouldNotTerminate {
  friend constexpr bool operator==(const ZeroSuppressionStepWouldNotTerminate&,
                                   const ZeroSuppressionStepWouldNotTerminate&) = default;
};
struct External {
  GenericEmitterPhase phase{};
  GenericEmitterUnavailable reason{};
  friend constexpr bool operator==(const External&, const External&) = default;
};
// A shot loop or rejection burst that would still go on after
// GENERIC_EMITTER_LOOP_ROUNDS rounds (a period of 0, a step that does not
// spend the counter): the transaction ends here instead of running for ever.
struct DidNotTerminate {
  GenericEmitterPhase phase{};
  friend constexpr bool operator==(const DidNotTerminate&, const DidNotTerminate&) = default;
  static constexpr const char* message = "generic emitter shot loop did not terminate";
};
}  // namespace block

// Tags 0 to 8 in declaration order.
using GenericEmitterBlockReason =
    std::variant<block::MissingCachedSourceAllocation, block::CachedSourceUnavailableAtRefresh,
                 block::CachedSourceAllocationIdentityMismatch, block::MissingTargetWithoutExplicitPosition,
                 block::MissingTargetOnSecondLookup, block::ZeroElapsedCadenceDivision,
                 block::ZeroSuppressionStepWouldNotTerminate, block::External, block::DidNotTerminate>;

inline constexpr std::uint32_t GENERIC_EMITTER_LOOP_ROUNDS = 1024;

namespace resume_failure {
struct NoOutstandingAction {
  GenericEmitterTransactionId transaction_id = 0;
  std::uint64_t action_sequence = 0;
  friend constexpr bool operator==(const NoOutstandingAction&, const NoOutstandingAction&) = default;
};
// A receipt word that is not the one the machine expects: what it expected,
// what came. `Word` tells the kinds apart.
template <class Word, class Value>
struct Mismatch {
  Value expected{};
  Value actual{};
  friend constexpr bool operator==(const Mismatch&, const Mismatch&) = default;
};
using ReceiptTransactionMismatch = Mismatch<struct TransactionWord, GenericEmitterTransactionId>;
using ReceiptSequenceMismatch = Mismatch<struct SequenceWord, std::uint64_t>;
using PhaseMismatch = Mismatch<struct PhaseWord, GenericEmitterPhase>;
struct LookupHandleMismatch {
  GenericEmitterPhase phase{};
  std::uint32_t expected = 0;
  std::uint32_t actual = 0;
  friend constexpr bool operator==(const LookupHandleMismatch&, const LookupHandleMismatch&) = default;
};
struct UnexpectedResumeKind {
  GenericEmitterPhase phase{};
  friend constexpr bool operator==(const UnexpectedResumeKind&, const UnexpectedResumeKind&) = default;
};
}  // namespace resume_failure

using GenericEmitterResumeFailure =
    std::variant<resume_failure::NoOutstandingAction, resume_failure::ReceiptTransactionMismatch,
                 resume_failure::ReceiptSequenceMismatch, resume_failure::LookupHandleMismatch,
                 resume_failure::PhaseMismatch, resume_failure::UnexpectedResumeKind>;

namespace poll_result {
struct Awaiting {
  GenericEmitterPhase phase{};
  friend constexpr bool operator==(const Awaiting&, const Awaiting&) = default;
};
struct Blocked {
  GenericEmitterBlockReason reason;
  friend constexpr bool operator==(const Blocked&, const Blocked&) = default;
};
struct Complete {
  std::int32_t code = 0;  // 0: normal; otherwise an append's failure code
  friend constexpr bool operator==(const Complete&, const Complete&) = default;
};
}  // namespace poll_result

using GenericEmitterPoll =
    std::variant<GenericEmitterAction, poll_result::Awaiting, poll_result::Blocked, poll_result::Complete>;

// The emitter's working counters, as its commits have left them.
struct GenericEmitterCounters {
  std::int32_t cadence_counter = 0;
  std::int32_t repeat_counter = 0;
  std::int32_t iterations = 0;
  std::int32_t emission_offset = 0;
  std::uint32_t selector = 0;
  friend constexpr bool operator==(const GenericEmitterCounters&, const GenericEmitterCounters&) = default;
};

class GenericProjectileEmitterMachine {
 public:
  // Starts at `LookupEntrySource` with nothing of the working state known.
  // `first_sequence` is 1 for a fresh transaction.
  GenericProjectileEmitterMachine(const GenericEmitterRequest& request, GenericEmitterTransactionId transaction_id,
                                  std::uint64_t first_sequence = 1);

  // The next action (marked outstanding and stamped with the next sequence),
  // or awaiting while one is outstanding, or the end.
  GenericEmitterPoll poll();
  // Whether `poll` hands out an action now, and that action itself (only
  // when one is ready), for a caller that keeps it in a record of its own.
  bool action_ready() const { return stage_ == Stage::Active && !outstanding_; }
  GenericEmitterAction take_action();
  // The phase the machine is in, and the sequence of its outstanding action.
  GenericEmitterPhase phase() const { return phase_; }
  std::uint64_t outstanding_sequence() const { return outstanding_sequence_; }

  // Consumes the receipt of the outstanding action. A failure changes nothing.
  std::expected<void, GenericEmitterResumeFailure> resume(GenericEmitterTransactionId transaction_id,
                                                          std::uint64_t action_sequence,
                                                          const GenericEmitterReceipt& receipt);

  // The state byte: the active phase, or 27 blocked, 28 complete.
  std::uint8_t state_byte() const;
  const GenericEmitterCounters& counters() const { return counters_; }
  const std::optional<GenericEmitterRawPosition>& target_position() const { return target_position_; }
  GenericEmitterTransactionId transaction_id() const { return transaction_id_; }

 private:
  enum class Stage : std::uint8_t { Active, Blocked, Complete };

  GenericEmitterActionInput action_input() const;
  std::expected<void, GenericEmitterResumeFailure> step(const GenericEmitterReceipt& receipt);

  void go(GenericEmitterPhase phase) { phase_ = phase; }
  void block(GenericEmitterBlockReason reason);
  void complete(std::int32_t code);
  void enter_refresh(GenericEmitterSourceRefreshPoint point);
  void enter_initial_gate();
  void accept_source_refresh(const receipt::SourceRefresh& refresh);
  void after_spread();
  void enter_after_first_append_pair();
  void enter_after_selector_toggle(bool after_first_pair);
  void enter_iteration_counter_commit();
  void another_shot(GenericEmitterPhase restart);
  void finish_shooting_pass();
  bool spend_round();
  bool manual() const { return request_.manual_mode != 0; }

  GenericEmitterRequest request_;
  GenericEmitterCounters counters_{};
  Stage stage_ = Stage::Active;
  GenericEmitterPhase phase_ = GenericEmitterPhase::LookupEntrySource;
  std::optional<GenericEmitterBlockReason> block_;
  std::int32_t completion_code_ = 0;

  // The pending phase's parameters.
  action::CommitCounter pending_commit_{};
  action::CommitManualCounters pending_manual_{};
  GenericEmitterSourceRefreshPoint refresh_point_ = GenericEmitterSourceRefreshPoint::Method31Gate;
  std::uint32_t draw_modulus_ = 1;
  std::uint32_t pending_selector_ = 0;
  std::uint32_t pending_joint_ = 0;
  bool manual_repeat_ = false;  // the append pair running is the manual repeat pair

  std::optional<std::uint64_t> cached_identity_;
  std::optional<GenericEmitterSourceFields> refreshed_;
  std::optional<receipt::Lookup> lead_;
  std::optional<GenericEmitterRawPosition> target_position_;
  std::optional<GenericEmitterManualBasis> manual_basis_;
  std::int32_t angle_binding_ = 0;
  GenericEmitterLaunch launch_{};
  receipt::Lookup sound_source_{};
  std::uint32_t rounds_ = 0;

  bool outstanding_ = false;
  std::uint64_t outstanding_sequence_ = 0;
  GenericEmitterTransactionId transaction_id_ = 0;
  std::uint64_t next_sequence_ = 1;
};

}  // namespace qel_game::generic_projectile_emitter
