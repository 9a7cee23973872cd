#pragma once

// The active-pair pass: one subject body against an ordered list of
// candidates. It finds which candidates touch the subject, lets an oracle say
// what the touch means, pushes the two bodies apart, turns the collision
// energy into a capped pair damage and applies it to whichever side this copy
// of the game owns. It works on snapshots only (`ActivePairBody`): the caller
// builds them, runs the pass and commits the changed snapshots back in one
// step afterwards. Every state the pass needs is tested before it is used; one
// that is not known stops the pass with an error naming the entity and the
// missing state, and nothing of the world has changed.
//
// All arithmetic is the first release's 32-bit two's complement: products
// wrap, shifts are arithmetic, divisions truncate, 16-bit fields wrap.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "qel_formats/models/collision_program.hpp"
#include "qel_game/actors/entity.hpp"
#include "qel_game/actors/entity_collision_state.hpp"
#include "qel_game/actors/retail_runtime_value.hpp"
#include "qel_game/hits/damage.hpp"

namespace qel_game::active_pair {

using entity_collision_state::RetailRuntimeValue;
using entity_collision_state::RetailStateWord;

// State-word bits the pass reads.
namespace pair_bit {
inline constexpr std::uint32_t PAIR_GATE = 1u << 12;  // with CHECKED_DAMAGE clear: pair eligible
inline constexpr std::uint32_t INFECTED = 1u << 13;
inline constexpr std::uint32_t DYING = 1u << 14;
inline constexpr std::uint32_t CHECKED_DAMAGE = 1u << 15;
inline constexpr std::uint32_t FIXED = 1u << 27;
inline constexpr std::uint32_t REMOTE = 1u << 31;
}  // namespace pair_bit

// A relation younger than this keeps the two bodies from pairing.
inline constexpr std::uint32_t RECENT_RELATION_MICROS = 750'000;
// The player's hold modifier: a pair hit on the craft is passed on to the bodies it holds.
inline constexpr std::uint32_t HOLD_DAMAGE_MODIFIER = 0x4484A0;

// The body's active model: resolved (found in the resource cache, with its
// collision radius) or missing.
struct ActivePairModel {
  bool resolved = false;
  std::uint64_t active_slot = 0;
  std::uint64_t global_id = 0;
  std::uint16_t radius_raw = 0;  // 0 while missing
  friend constexpr bool operator==(const ActivePairModel&, const ActivePairModel&) = default;
};

// The entity's collision runtime state as pair work reads and writes it;
// compared field by field and written back whole.
struct CollisionRuntimeState {
  RetailRuntimeValue<std::int32_t> health;
  RetailRuntimeValue<std::int32_t> pre_health_buffer;
  RetailRuntimeValue<damage::DamageProfile> damage_profile;
  RetailRuntimeValue<std::uint32_t> subject_scan_gate;
  RetailRuntimeValue<std::optional<std::uint32_t>> recent_relation;
  RetailRuntimeValue<std::uint32_t> relation_age_micros;
  entity::CheckedHitRuntime checked_hit;  // modifier, hit callback and sounds, carried whole
  friend bool operator==(const CollisionRuntimeState&, const CollisionRuntimeState&) = default;
};

struct ActivePairBody {
  ActivePairModel model;
  CollisionRuntimeState runtime;
  RetailStateWord state;
  std::uint32_t further_state_word = 0;  // carried unchanged
  std::uint32_t id = 0;
  std::array<std::int16_t, 3> position_raw{};  // low 16 bits of each packed coordinate (x and z read unsigned)
  std::array<std::int16_t, 3> velocity_raw{};
  std::uint16_t mass_raw = 0;
  friend bool operator==(const ActivePairBody&, const ActivePairBody&) = default;
};

// Packs a body's raw position as Entity::position_raw does (x bits 0-15, y
// 16-31, z from bit 32), from its 16-bit lanes.
std::uint64_t packed_position(const ActivePairBody& body);

// What the subject's admission and a candidate's screen read of a body: its
// active model, state word, id and raw place, with its scan gate and recent
// relation read where they are held (in a body, or in the entity itself).
// Built field by field: it carries none of a body's other runtime state.
struct PairScreenBody {
  ActivePairModel model;
  RetailStateWord state;
  std::uint32_t id = 0;
  std::array<std::int16_t, 3> position_raw{};
  const RetailRuntimeValue<std::uint32_t>* subject_scan_gate = nullptr;
  const RetailRuntimeValue<std::optional<std::uint32_t>>* recent_relation = nullptr;
  const RetailRuntimeValue<std::uint32_t>* relation_age_micros = nullptr;

  // The body as the screen reads it; holds while the body does.
  static PairScreenBody of(const ActivePairBody& body) {
    return {.model = body.model,
            .state = body.state,
            .id = body.id,
            .position_raw = body.position_raw,
            .subject_scan_gate = &body.runtime.subject_scan_gate,
            .recent_relation = &body.runtime.recent_relation,
            .relation_age_micros = &body.runtime.relation_age_micros};
  }
};

struct ActivePairContact {
  std::int32_t penetration_raw = 0;
  std::array<std::int16_t, 3> normal_q12{};  // from the candidate towards the subject
  friend constexpr bool operator==(const ActivePairContact&, const ActivePairContact&) = default;
};

enum class ActivePairRuntimeField : std::uint8_t {
  EligibilityState,
  SubjectScanGate,
  SubjectDomainState,
  CandidateDomainState,
  RecentRelation,
  ActiveModelSlot,
  Orientation,
  FixedResponseState,
  Health,
  DamageProfile,
  PreHealthDamageBuffer,
  DyingState,
};
enum class ActivePairCallbackPhase : std::uint8_t { Behavior, TaggedEffectDispatch, Components, DamageModifier, TypeHit };

struct GenericEntityDamageTransition {
  std::int32_t requested_damage_raw = 0;
  std::int32_t health_before_raw = 0;
  std::int32_t health_after_subtraction_raw = 0;
  std::int32_t pre_health_buffer_before_raw = 0;
  std::int32_t pre_health_buffer_after_raw = 0;
  std::int32_t damage_after_buffer_raw = 0;
  std::uint8_t stage = 0;  // 0 already dying, 1 lives on, 2 lethal
  friend constexpr bool operator==(const GenericEntityDamageTransition&, const GenericEntityDamageTransition&) = default;
};

struct ActivePairError {
  enum class Kind : std::uint8_t {
    MissingRuntimeState,
    MissingModel,
    ActiveModelSlotMismatch,
    DuplicateSubjectCandidate,
    NarrowPhase,
    Callback,
    CallbackStateIdentityMismatch,
    ConflictingCallbackReturns,
    RemainingIntrusiveChain,
    ZeroCombinedMovableMass,
    RemoteDamageDispatch,
    DeathDispatchRequired,
  };
  Kind kind = Kind::MissingRuntimeState;
  std::uint32_t entity_id = 0;  // the named entity; subject id for NarrowPhase and ZeroCombinedMovableMass;
                                // expected id for CallbackStateIdentityMismatch; candidate id where the variant says so
  std::uint32_t other_id = 0;   // candidate id (NarrowPhase, ZeroCombinedMovableMass), supplied id (identity mismatch)
  ActivePairRuntimeField field = ActivePairRuntimeField::EligibilityState;
  std::uint64_t active_slot = 0;  // MissingModel; the state's slot for ActiveModelSlotMismatch
  std::uint64_t global_id = 0;    // MissingModel; the supplied slot for ActiveModelSlotMismatch
  ActivePairCallbackPhase phase = ActivePairCallbackPhase::Behavior;
  std::uint8_t outcome = 0;                           // RemainingIntrusiveChain
  std::optional<qel_formats::models::ModelCollisionError> source{};  // NarrowPhase
  GenericEntityDamageTransition transition{};                    // DeathDispatchRequired

  // The error's number in the order of its variants (0 to 11).
  std::uint8_t code() const { return static_cast<std::uint8_t>(kind); }
  // The variant's name with its payload.
  std::string debug() const;

  static ActivePairError missing(std::uint32_t id, ActivePairRuntimeField field) {
    return {.kind = Kind::MissingRuntimeState, .entity_id = id, .field = field};
  }
  static ActivePairError callback(std::uint32_t id, ActivePairCallbackPhase phase) {
    return {.kind = Kind::Callback, .entity_id = id, .phase = phase};
  }
  friend bool operator==(const ActivePairError&, const ActivePairError&) = default;
};

enum class PairBehaviorTag : std::uint8_t { LifterAccepted, PowerUpUnsupportedRecipient };
// Null, or tagged (the program's A300 return) with a tag.
using PairBehaviorCallbackReturn = std::optional<PairBehaviorTag>;

// What a behaviour or component callback gives back: replacement bodies (in
// subject, candidate order), the intrusive chain's outcome (0 none) and the
// return, or failure (no return).
struct ActivePairCallbackResult {
  std::optional<ActivePairBody> subject;
  std::optional<ActivePairBody> candidate;
  std::uint8_t chain_outcome = 0;
  bool failed = false;
  PairBehaviorCallbackReturn behavior_return;  // behaviour callbacks only
};

struct ActivePairNarrowPhaseRequest {
  const ActivePairBody& subject;
  const ActivePairBody& candidate;
  std::size_t candidate_index = 0;
  ActivePairModel subject_model;
  ActivePairModel candidate_model;
};

// The narrow phase's answer: a contact, none, a runtime field it could not
// read, or a failure of the collision program walk.
struct NarrowPhaseResult {
  enum class Kind : std::uint8_t { Contact, NoContact, MissingRuntimeState, WalkFailure };
  Kind kind = Kind::NoContact;
  ActivePairContact contact{};
  ActivePairRuntimeField field = ActivePairRuntimeField::Orientation;
  qel_formats::models::ModelCollisionError walk{};
  static NarrowPhaseResult no_contact() { return {}; }
  static NarrowPhaseResult of(const ActivePairContact& c) { return {.kind = Kind::Contact, .contact = c}; }
  static NarrowPhaseResult missing(ActivePairRuntimeField f) { return {.kind = Kind::MissingRuntimeState, .field = f}; }
  static NarrowPhaseResult failure(const qel_formats::models::ModelCollisionError& e) {
    return {.kind = Kind::WalkFailure, .walk = e};
  }
};

struct ActivePairCallbackRequest {
  const ActivePairBody& first;
  const ActivePairBody& second;
  std::size_t candidate_index = 0;
  ActivePairContact contact{};
  bool reversed = false;  // false: first is the subject
};

// What apply_local_pair_damage reads and fills (held by the oracle).
struct HeldBodyHit {
  std::uint32_t held_id = 0;
  damage::DamagePacket packet{};
  std::int32_t source_type = 0;
  std::int32_t source_id = 0;
  friend constexpr bool operator==(const HeldBodyHit&, const HeldBodyHit&) = default;
};
struct HullCue {
  std::int32_t health = 0;
  std::int32_t buffer = 0;
  std::int32_t damage = 0;
  friend constexpr bool operator==(const HullCue&, const HullCue&) = default;
};
struct TypeHitRecord {
  std::uint32_t entity_id = 0;
  std::uint16_t sound_id = 0;
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint16_t z = 0;
  friend constexpr bool operator==(const TypeHitRecord&, const TypeHitRecord&) = default;
};
// An entity's damage modifier as pair damage sees it: unresolved (nullopt
// outer), none (inner nullopt), or an identity with its disarmed flag.
struct PairDamageModifier {
  std::uint32_t identity = 0;
  bool disarmed = false;
};
using PairDamageModifierState = RetailRuntimeValue<std::optional<PairDamageModifier>>;
struct PairEntityFacts {
  std::int32_t entity_type = 0;
  PairDamageModifierState modifier{};
};

// The pair damage context: the lookup of an entity's type and modifier, the
// player's hold walk (absent, or the ids it would hit) and the output lists.
class PairDamageContext {
 public:
  virtual ~PairDamageContext() = default;
  virtual std::optional<PairEntityFacts> facts(std::uint32_t entity_id) const = 0;
  // The held ids a hold-modifier hit is passed on to; none without a hold walk.
  virtual const std::vector<std::uint32_t>* hold_walk() const = 0;

  std::vector<std::uint32_t> vibrations;
  std::vector<HeldBodyHit> hold_hits;
  std::vector<HullCue> hull_cues;
  std::vector<TypeHitRecord> type_hits;
};

struct LocalPairDamageOutcome {
  enum class Kind : std::uint8_t { NoCap, NotLocal, NoDamage, Applied, CandidateDeath, SubjectDeath };
  Kind kind = Kind::NoCap;
  std::uint32_t damage_cap = 0;  // the deaths
  GenericEntityDamageTransition transition{};
  friend constexpr bool operator==(const LocalPairDamageOutcome&, const LocalPairDamageOutcome&) = default;
};

enum class PairSkipReason : std::uint8_t { Ineligible, RemoteDomains, RecentlyRelated, ZeroRadius, BroadPhaseMiss, NoContact };

struct PairResolved {
  std::size_t candidate_index = 0;
  LocalPairDamageOutcome subject_damage{};
  LocalPairDamageOutcome candidate_damage{};
  ActivePairContact contact{};
  std::int32_t subject_energy = 0;
  std::int32_t candidate_energy = 0;
  std::int32_t total_energy = 0;
  std::uint32_t damage_cap = 0;
  std::array<std::int16_t, 3> subject_position_before{}, subject_position_after{};
  std::array<std::int16_t, 3> candidate_position_before{}, candidate_position_after{};
  std::array<std::int16_t, 3> subject_velocity_before{}, subject_velocity_after{};
  std::array<std::int16_t, 3> candidate_velocity_before{}, candidate_velocity_after{};
  std::uint32_t candidate_id = 0;
};
struct PairSkipped {
  std::size_t candidate_index = 0;
  std::uint32_t candidate_id = 0;
  PairSkipReason reason = PairSkipReason::Ineligible;
};
using PairCandidateDisposition = std::variant<PairSkipped, PairResolved>;

struct ActivePairResponsePlan {
  ActivePairBody subject{};
  ActivePairBody candidate{};
  ActivePairContact contact{};
  std::int32_t subject_energy = 0;
  std::int32_t candidate_energy = 0;
  std::int32_t total_energy = 0;
  std::uint32_t damage_cap = 0;
  std::array<std::int16_t, 3> subject_position_before{}, candidate_position_before{};
  std::array<std::int16_t, 3> subject_velocity_before{}, candidate_velocity_before{};
};

struct ActivePairPassEnd {
  enum class Kind : std::uint8_t {
    SubjectIneligible,
    SubjectScanGated,
    SubjectZeroRadius,
    Completed,
    StoppedAfterContact,
    StoppedForCandidateDeath,
  };
  Kind kind = Kind::Completed;
  std::size_t visited = 0;       // Completed
  bool subject_lifter = false;   // StoppedAfterContact
  std::uint32_t candidate_id = 0;
  std::size_t next_index = 0;    // the stops
  friend constexpr bool operator==(const ActivePairPassEnd&, const ActivePairPassEnd&) = default;
};

struct ActivePairPassResult {
  ActivePairBody subject{};
  std::vector<ActivePairBody> candidates{};
  std::vector<PairCandidateDisposition> dispositions{};
  ActivePairPassEnd end{};
};
using ActivePairPass = std::expected<ActivePairPassResult, ActivePairError>;

// The decisions a caller supplies to the pass, in the order the pass asks
// them. The program has one oracle, the player's; tests bring their own.
class ActivePairOracle {
 public:
  virtual ~ActivePairOracle() = default;
  virtual NarrowPhaseResult narrow_phase(const ActivePairNarrowPhaseRequest& request) = 0;
  virtual ActivePairCallbackResult behavior_callback(const ActivePairCallbackRequest& request) = 0;
  virtual ActivePairCallbackResult component_callback(std::uint32_t self_id, std::uint64_t self_position,
                                                      std::uint32_t other_id, std::uint64_t other_position) = 0;
  // Once for every damage that reaches the health of a living body; true: failure.
  virtual bool type_hit_callback(PairDamageContext& context, const ActivePairBody& damaged) = 0;
  virtual PairDamageContext& damage_context() = 0;
};

// True when spheres of the two radii around the packed positions meet, the
// differences taken across the world's 16-bit wrap.
bool pair_broad_phase_overlaps_raw(std::uint64_t position_a, std::uint16_t radius_a, std::uint64_t position_b,
                                   std::uint16_t radius_b);

std::expected<ActivePairResponsePlan, ActivePairError> plan_active_pair_response_and_damage_cap(
    ActivePairBody subject, ActivePairBody candidate, const ActivePairContact& contact);

// The cap's damage on one body; the oracle's type-hit callback runs for a
// damage that reaches the health of a living body.
std::expected<LocalPairDamageOutcome, ActivePairError> apply_local_pair_damage(
    ActivePairBody& body, std::uint32_t source_id, std::uint32_t damage_cap, bool body_is_remote,
    bool body_is_candidate, ActivePairOracle& oracle);

// The body's model slot from its state word (2 × infected + dying); none
// while either bit is unknown.
std::optional<std::uint64_t> state_model_slot(const RetailStateWord& state);

// Steps shared by the pass and the oriented classification: the subject's
// admission (an end when it does not take part) and the checks of one
// candidate up to the broad phase (a skip reason when it is passed over).
std::expected<std::optional<ActivePairPassEnd::Kind>, ActivePairError> admit_active_pair_subject(
    const PairScreenBody& subject);
std::expected<std::optional<PairSkipReason>, ActivePairError> screen_active_pair_candidate(
    const PairScreenBody& subject, const PairScreenBody& candidate);
// The same of whole bodies.
inline std::expected<std::optional<ActivePairPassEnd::Kind>, ActivePairError> admit_active_pair_subject(
    const ActivePairBody& subject) {
  return admit_active_pair_subject(PairScreenBody::of(subject));
}
inline std::expected<std::optional<PairSkipReason>, ActivePairError> screen_active_pair_candidate(
    const ActivePairBody& subject, const ActivePairBody& candidate) {
  return screen_active_pair_candidate(PairScreenBody::of(subject), PairScreenBody::of(candidate));
}

// Whether the screen of every candidate against this subject, once admitted,
// reads nothing of the subject it may not know: the subject is local and its
// recent relation is known, with its age when it names a body.
bool subject_screens_by_place(const ActivePairBody& subject);
// Whether the screen of a candidate with these words, against a subject that
// screens by place, either skips it or reaches the broad phase: it reads no
// unknown word of the candidate on the way, and the model of the candidate's
// active slot (whether `model_resolved`) is resolved. The screen of such a
// candidate whose body is out of reach comes to a skip.
bool candidate_screened_by_place(const RetailStateWord& state,
                                 const RetailRuntimeValue<std::optional<std::uint32_t>>& relation,
                                 const RetailRuntimeValue<std::uint32_t>& relation_age, bool model_resolved);

ActivePairPass resolve_active_pair_pass(ActivePairBody& subject, std::vector<ActivePairBody> candidates,
                                        ActivePairOracle& oracle);
// The same pass over the subject and candidates `result` holds, leaving its
// subject, candidates and dispositions as the pass above returns them (on an
// error, as far as the pass got). A result kept from call to call keeps its
// lists' room, so that a pass allocates nothing once they have grown.
std::expected<void, ActivePairError> resolve_active_pair_pass_in_place(ActivePairPassResult& result,
                                                                       ActivePairOracle& oracle);

}  // namespace qel_game::active_pair
