#pragma once

// How a person's Attract graph is set up: the parity word decides whether it
// gets a Candidate, the attention text and the Cue's sound go out, and the
// local wander holds the person on the spot. The same transaction serves a
// fresh person's first root and every later switch to Attract Attention;
// they differ in how the text and the sound are delivered and in whether a
// setup may be refused. Also here: the target setup of the native actors
// whose candidate accepts a target.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "qel_formats/world_random.hpp"
#include "qel_game/actors/entity.hpp"
#include "qel_game/families/ordinary_type9/attract_attention.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_initial_selection.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_root_wander_application.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_selected_initializer.hpp"
#include "qel_game/presentation/gameplay_notifications.hpp"

namespace qel_game::ordinary_type9_attract_attention_initializer {

using attract_attention::OrdinaryType9AttractAttentionCandidateOwner;
using attract_attention::OrdinaryType9AttractAttentionCueOwner;

enum class AttractAttentionTaskRole : std::uint8_t { AcquireCandidate, AttentionCue, LocalWander, RouteToTarget };

// One task to prepare: its role, the inputs tag (equal to the role) and the
// inputs, a lifetime (Cue and local wander) and a filter (Candidate).
struct AttractAttentionSetupRequest {
  AttractAttentionTaskRole role = AttractAttentionTaskRole::AcquireCandidate;
  std::uint32_t inputs_tag = 0;
  std::uint32_t lifetime_ms = 0;
  std::uint32_t filter = 0;
  friend constexpr bool operator==(const AttractAttentionSetupRequest&, const AttractAttentionSetupRequest&) = default;
};
inline constexpr AttractAttentionSetupRequest CANDIDATE_SETUP{AttractAttentionTaskRole::AcquireCandidate, 0, 0,
                                                              attract_attention::CANDIDATE_FILTER_OVERRIDE};
inline constexpr AttractAttentionSetupRequest CUE_SETUP{AttractAttentionTaskRole::AttentionCue, 1,
                                                        attract_attention::CUE_LIFETIME_MS, 0};
inline constexpr AttractAttentionSetupRequest LOCAL_WANDER_SETUP{AttractAttentionTaskRole::LocalWander, 2,
                                                                 attract_attention::LOCAL_WANDER_LIFETIME_MS, 0};

// A value lent out one borrow at a time; a second borrow stops the program.
template <class T>
class BorrowCell {
 public:
  explicit BorrowCell(T& value) : value_(&value) {}
  class Borrow {
   public:
    explicit Borrow(BorrowCell& cell) : cell_(&cell) {
      if (cell.borrowed_) qel_core::fatal_stop("already borrowed");
      cell.borrowed_ = true;
    }
    Borrow(const Borrow&) = delete;
    Borrow& operator=(const Borrow&) = delete;
    ~Borrow() { cell_->borrowed_ = false; }
    T& operator*() const { return *cell_->value_; }
    T* operator->() const { return cell_->value_; }

   private:
    BorrowCell* cell_;
  };
  Borrow borrow_mut() { return Borrow(*this); }
  bool borrowed() const { return borrowed_; }

 private:
  T* value_;
  bool borrowed_ = false;
};
using RandomCell = BorrowCell<qel_formats::world_random::WorldRandom>;

struct AttractAttentionResourceTextRequest {
  std::uint32_t event = 16;
  std::uint32_t global_resource_id = 240;
  friend constexpr bool operator==(const AttractAttentionResourceTextRequest&,
                                   const AttractAttentionResourceTextRequest&) = default;
};
struct AttractAttentionPositionalSoundRequest {
  std::uint16_t global_sound_id = 0;
  std::uint64_t position_raw = 0;
  std::uint32_t gain_16_16 = 0x10000;
  std::uint32_t rate_16_16 = 0x10000;
  friend constexpr bool operator==(const AttractAttentionPositionalSoundRequest&,
                                   const AttractAttentionPositionalSoundRequest&) = default;
};

struct OrdinaryType9AttractAttentionConstructorEvidence {
  std::uint16_t random_sample_low16 = 0;
  std::int32_t randomized_sub_a_target_speed_raw = 0;
  friend constexpr bool operator==(const OrdinaryType9AttractAttentionConstructorEvidence&,
                                   const OrdinaryType9AttractAttentionConstructorEvidence&) = default;
};

// What one Attract transaction did.
struct OrdinaryType9AttractAttentionCommittedEffects {
  // Phase 0 the Candidate, 1 the Cue, 2 the local wander.
  std::array<std::optional<OrdinaryType9AttractAttentionConstructorEvidence>, 3> constructors_by_phase{};
  std::optional<AttractAttentionResourceTextRequest> resource_text;
  std::optional<AttractAttentionPositionalSoundRequest> positional_sound;
  std::uint16_t parity_random_sample_low16 = 0;
  bool forced_stop_applied = false;

  // The record as the logs print it, the parity word first.
  std::string debug() const;
  friend constexpr bool operator==(const OrdinaryType9AttractAttentionCommittedEffects&,
                                   const OrdinaryType9AttractAttentionCommittedEffects&) = default;
};

// A setup the adapter refused.
struct OrdinaryType9AttractAttentionInitializerFailure {
  std::uint8_t phase_index = 0;
  AttractAttentionTaskRole role = AttractAttentionTaskRole::AcquireCandidate;
  actor_task_owner::ActorTaskSlot slot = actor_task_owner::ActorTaskSlot::Secondary;
  friend constexpr bool operator==(const OrdinaryType9AttractAttentionInitializerFailure&,
                                   const OrdinaryType9AttractAttentionInitializerFailure&) = default;
};

// Which of the three forms a transaction takes: the fresh person's (its
// preparations first borrow the random cell), a whole predecessor's, or a
// predecessor's parts (each preparation first asks the veto).
enum class SetupCopy : std::uint8_t { Reference, Predecessor, Parts };
using SetupVeto = bool (*)(const AttractAttentionSetupRequest&);
inline bool vetoes_nothing(const AttractAttentionSetupRequest&) { return false; }

// The runtime a setup asks for, the local wander aimed at
// `local_wander_target_raw` (48 bits); a role's inputs of another role, or
// the Target Route (which no setup prepares), stop the program.
actor_task_dispatcher::ActorTaskRuntime prepare_attract_attention_task(const AttractAttentionSetupRequest& request,
                                                                      std::uint64_t local_wander_target_raw);

// One transaction's adapter: the random words it drew, the position the
// local wander holds to, and the requests for the text and the sound.
class AttractAttentionInitialSetupAdapter {
 public:
  AttractAttentionInitialSetupAdapter(RandomCell& random, SetupCopy copy, SetupVeto veto = vetoes_nothing)
      : random_(&random), copy_(copy), veto_(veto) {}

  // The task a setup asks for; none when the veto refuses it.
  std::optional<actor_task_dispatcher::ActorTaskRuntime> prepare_task(const AttractAttentionSetupRequest& request);
  // Draws one word into the journal (at most four) and gives the full state.
  std::uint32_t draw();

  std::uint64_t local_wander_target_raw = 0;  // 48 bits
  std::array<std::optional<std::uint16_t>, 4> words{};
  std::size_t drawn = 0;
  std::optional<AttractAttentionPositionalSoundRequest> positional_sound;
  std::optional<AttractAttentionResourceTextRequest> resource_text;

 private:
  RandomCell* random_;
  SetupCopy copy_;
  SetupVeto veto_;
};

// Where the attention text and the Cue's sound go. The fresh production
// queues both at once; a root application posts the text to its receipt
// sink and leaves the recorded sound for its caller.
class AttractAttentionDelivery {
 public:
  virtual ~AttractAttentionDelivery() = default;
  virtual void resource_text(const AttractAttentionResourceTextRequest& request) = 0;
  virtual void positional_sound(const AttractAttentionPositionalSoundRequest&) {}
};

// The hit reaction raises the attention text itself, as a drained receipt
// would: text 240 on the secondary line from the notification word, unless a
// call for attention is up already this level (then nothing changes).
class AttractAttentionNotificationsDelivery final : public AttractAttentionDelivery {
 public:
  AttractAttentionNotificationsDelivery(gameplay_notifications::GameplayNotifications& notifications,
                                        std::uint32_t word)
      : notifications_(&notifications), word_(word) {}
  void resource_text(const AttractAttentionResourceTextRequest& request) override;

 private:
  gameplay_notifications::GameplayNotifications* notifications_;
  std::uint32_t word_;
};

// A root application's receipt sink: the text goes into the entity store's
// receipt queue, and the gameplay notifications raise it when they drain the
// queue (the same entry the hit reaction raises at once).
class AttractAttentionReceiptQueueDelivery final : public AttractAttentionDelivery {
 public:
  explicit AttractAttentionReceiptQueueDelivery(std::vector<std::uint64_t>& receipts) : receipts_(&receipts) {}
  void resource_text(const AttractAttentionResourceTextRequest& request) override {
    receipts_->push_back(gameplay_notifications::AttractAttentionResourceTextRequest{request.event, request.global_resource_id}.word());
  }

 private:
  std::vector<std::uint64_t>* receipts_;
};

// The transaction's end: the graph published, or a setup refused (the
// person then runs the fallback root).
struct AttractAttentionTransactionOutcome {
  OrdinaryType9AttractAttentionCommittedEffects effects;
  std::optional<OrdinaryType9AttractAttentionInitializerFailure> failure;
};

// The Attract transaction on a person's parts, after its context has been
// replaced: parity word, Candidate (odd parity), text, Cue, sound and forced
// stop, local wander. `base` is the Sub-A speed base; `position_raw` the
// person's raw position at the start.
AttractAttentionTransactionOutcome run_attract_attention_transaction(
    ordinary_type9_root_wander_application::OrdinaryType9RootWanderPredecessorParts& parts,
    AttractAttentionInitialSetupAdapter& adapter, AttractAttentionDelivery& delivery, std::int16_t base,
    std::uint64_t position_raw);

// The owners an Attract graph starts with: the Cue owner alone, or the
// Candidate owner with it.
struct AttractAttentionInitialOwners {
  std::optional<OrdinaryType9AttractAttentionCandidateOwner> candidate;
  OrdinaryType9AttractAttentionCueOwner cue;
  friend bool operator==(const AttractAttentionInitialOwners&, const AttractAttentionInitialOwners&) = default;
};
// After a fresh person's publication; every refusal stops the program.
AttractAttentionInitialOwners issue_attract_attention_initial_owners(const entity::Entity& person,
                                                                     const entity::EntityTypeRuntimeMetadata& metadata,
                                                                     std::uint64_t position_raw, bool odd_parity);

enum class AttractAttentionPreflightErrorKind : std::uint8_t {
  SelectedInitializerNotCanonicalAttractAttention,
  EntityPreflight,
};
struct AttractAttentionPreflightError {
  AttractAttentionPreflightErrorKind kind = AttractAttentionPreflightErrorKind::SelectedInitializerNotCanonicalAttractAttention;
  std::optional<ordinary_type9_selected_initializer::PreflightError> entity;
  friend constexpr bool operator==(const AttractAttentionPreflightError&, const AttractAttentionPreflightError&) = default;
};
struct AttractAttentionPreflight {
  ordinary_type9_selected_initializer::OrdinaryType9SelectedInitializerPreflight selected;
  std::int16_t target_speed_base = 0;
};
std::expected<AttractAttentionPreflight, AttractAttentionPreflightError> preflight_selected_attract_attention(
    const entity::Entity& person, const ordinary_type9_initial_selection::OrdinaryType9InitialSelection& selection,
    const entity::EntityTypeRuntimeMetadata& metadata);

// The target setup of the native actors (types 123 and 86) whose class-45
// candidate accepted a target.
struct AttractAttentionTargetRequest {
  std::uint32_t target_id = 0;
  std::int16_t target_speed_raw = 0;
  std::uint64_t target_position_raw = 0;  // 48 bits
};
struct AttractAttentionConstructorSuffix {
  std::uint32_t random_word = 0;
  std::int32_t randomized_target_speed_raw = 0;
  friend constexpr bool operator==(const AttractAttentionConstructorSuffix&, const AttractAttentionConstructorSuffix&) = default;
};
struct AttractAttentionTargetExecutionOutcome {
  AttractAttentionConstructorSuffix constructor_suffix{};
  std::int32_t final_target_speed_raw = 0;
  friend constexpr bool operator==(const AttractAttentionTargetExecutionOutcome&,
                                   const AttractAttentionTargetExecutionOutcome&) = default;
};
AttractAttentionTargetExecutionOutcome execute_attract_attention_target_setup(
    entity::ActorTasks& tasks, entity_collision_state::RetailOptional<entity::SubAPropulsionRuntime>& sub_a,
    entity_collision_state::RetailOptional<actor_animation::ActorAnimationController>& animation,
    const AttractAttentionTargetRequest& request, qel_formats::world_random::WorldRandom& random);

// Sets the Sub-A target speed (known) and the direction multiplier 1.
void set_sub_a_target_speed(entity_collision_state::RetailOptional<entity::SubAPropulsionRuntime>& sub_a,
                            std::int32_t speed);

}  // namespace qel_game::ordinary_type9_attract_attention_initializer
