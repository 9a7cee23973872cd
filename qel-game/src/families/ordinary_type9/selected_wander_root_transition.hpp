#pragma once

// The end of a Wander person's root: when its Wander task ends (its mover
// completed, or its lifetime passed 5000 ms) the Wander adapter checks that
// the request still describes the person's live Wander root, plans a root
// reselection from what is near it, and installs the next root (Wander, Run
// Away, Go To Job or Attract Attention) inside the same dispatch. What cannot
// be installed there is deferred: the person's tasks stay as they are and the
// Wander production carries the change out on a later call, from the record
// this hands back.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "qel_formats/world_random.hpp"
#include "qel_game/actors/entity.hpp"
#include "qel_game/families/common/actor_task_dispatcher/adapter.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_root_reselection.hpp"

namespace qel_game::selected_wander_root_transition {

// The authored cry a person's Run Away root requires: sound 85, period 0.
inline constexpr std::uint16_t PERSON_RUN_AWAY_SOUND = 85;

using actor_task_dispatcher::ActorTasks;
using actor_task_owner::ActorTaskVisit;
using ordinary_type9_initial_selection::Candidate;
using ordinary_type9_root_reselection::OrdinaryType9RootReselectionError;
using ordinary_type9_root_reselection::OrdinaryType9RootReselectionPlan;

// The root transition request: the Wander step's request and what the Wander
// end copied with it.
struct WanderRootTransitionRequest {
  actor_task_dispatcher::OrdinaryType9WanderTransitionRequest wander{};
  entity::OrdinaryType9PendingInitialSelection selected{};
  OrdinaryType9WanderTaskState task{};
  std::uint32_t entity_id = 0;
  // A Go To Job root's end instead: its task's request and state.
  std::optional<actor_task_dispatcher::GoToJobTransitionRequest> go_to_job{};
  GoToJobTaskState go_to_job_task{};
  friend bool operator==(const WanderRootTransitionRequest&, const WanderRootTransitionRequest&) = default;
};

// What the transition reads of the person's root facts.
struct WanderRootTransitionFacts {
  std::uint32_t entity_id = 0;
  std::array<std::uint8_t, 2> presence{};  // both 0 for an authentic transition
  std::optional<std::uint16_t> active_model;  // none: not resolved
  Candidate own{};  // the person's current candidate record
  friend constexpr bool operator==(const WanderRootTransitionFacts&, const WanderRootTransitionFacts&) = default;
};

// The reasons for deferring, numbered by their places in the Wander
// production's block list.
enum class WanderRootTransitionBlockKind : std::uint8_t {
  RootTransitionRequestChanged = 3,
  RootPredecessorActorCommonAxisUnavailable = 5,
  RootPredecessorSubAUnavailable = 7,
  RootPredecessorActorAnimationUnavailable = 9,
  ActiveModelUnavailable = 14,
  RootReselection = 15,
  UnsupportedRootSelection = 16,
  RootWanderPreflight = 17,
  RootGoToJobPreflight = 18,
  RootRunAwayPreflight = 19,
  RootAttractAttentionPreflight = 20,
  AuthoredRunAwayAudioUnresolved = 21,
  AuthoredRunAwayAudioMismatch = 22,
  RuntimeMetadataUnavailable = 24,
};

// The authored cry as the mismatch reports it: state 0 none, 1 the id follows.
struct AuthoredSoundWord {
  std::uint16_t state = 0;
  std::uint16_t id = 0;
  friend constexpr bool operator==(const AuthoredSoundWord&, const AuthoredSoundWord&) = default;
};

struct WanderRootTransitionBlock {
  WanderRootTransitionBlockKind kind = WanderRootTransitionBlockKind::RootTransitionRequestChanged;
  std::optional<OrdinaryType9RootReselectionError> reselection;  // RootReselection
  std::uint8_t class_id = 0;                                     // UnsupportedRootSelection
  AuthoredSoundWord actual_sound_id{};                           // AuthoredRunAwayAudioMismatch
  std::uint32_t actual_period_raw = 0;                           // AuthoredRunAwayAudioMismatch
  std::uint32_t preflight_error = 0;                             // the four preflight blocks
  friend bool operator==(const WanderRootTransitionBlock&, const WanderRootTransitionBlock&) = default;
};

struct OrdinaryType9WanderDeferredRootTransition {
  WanderRootTransitionFacts facts{};
  std::vector<Candidate> snapshots;  // the candidate snapshots, copied
  WanderRootTransitionRequest request{};
  std::optional<OrdinaryType9RootReselectionPlan> plan;
  WanderRootTransitionBlock block{};
  // 1, except after a failed reselection that drew a random word.
  std::uint8_t flag = 1;
  // Which end asked for the change: 0 the Wander task's, 1 a Shared
  // Retarget task's, 3 an Attract Attention cue's.
  std::uint8_t attract_origin = 0;
};

// The next roots, by the class byte of the chosen program.
enum class WanderNextRoot : std::uint8_t { Wander = 6, RunAway = 10, AttractAttention = 45, GoToJob = 54 };

// What a root application did: installed its root (in its ordinary or its
// fallback form), or failed its preflight, changing nothing and handing the
// plan back.
struct WanderRootApplicationOutcome {
  bool applied = false;
  bool fallback = false;
  std::optional<OrdinaryType9RootReselectionPlan> plan;  // a failed preflight's
  std::uint32_t preflight_error = 0;
};

// The services the transition calls beyond the reselection: the proof that
// the request still describes the live Wander root, and the applications of
// the next roots (a root whose application this system does not run yet
// fails its preflight, so that the change stays deferred).
class WanderRootTransitionServices {
 public:
  virtual ~WanderRootTransitionServices() = default;
  virtual bool authenticates_root_transition_parts(const WanderRootTransitionRequest& request,
                                                   const ActorTasks& owner) const = 0;
  virtual WanderRootApplicationOutcome apply_root(WanderNextRoot root, OrdinaryType9RootReselectionPlan plan,
                                                  ActorTasks& owner, std::span<const Candidate> snapshots) = 0;
};

// Which root the transition installed, and in which form.
struct OrdinaryType9WanderRootCompletion {
  WanderNextRoot root = WanderNextRoot::Wander;
  bool fallback = false;
  friend constexpr bool operator==(const OrdinaryType9WanderRootCompletion&,
                                   const OrdinaryType9WanderRootCompletion&) = default;
};

// The adapter's records the transition reads and writes.
struct WanderRootTransitionParts {
  WanderRootTransitionFacts facts{};
  std::span<const Candidate> snapshots;
  std::array<std::optional<ActorTaskVisit>, 3> root_task_visits{};  // as recorded when the adapter was built
  const entity_collision_state::RetailOptional<entity_behavior::BehaviorContextRuntime>& context;
  bool selected_held = true;
  std::uint32_t sub_a_state = 0;      // 0 or 1: resolved
  bool actor_common_axis_known = true;
  std::uint32_t animation_state = 0;  // 0 or 1: available
  const entity_collision_state::EntityTypeRuntimeMetadata* metadata = nullptr;
  qel_formats::world_random::WorldRandom& random;
  WanderRootTransitionServices& services;
  // Written when a root is applied.
  std::optional<OrdinaryType9WanderRootCompletion>& completion;
  std::optional<RunAwayAuthoredAudio>& authored_audio;
  // A Wander root defers when the snapshots lack the person's own record; a
  // Go To Job root hands the list to the reselection as it is.
  bool own_record_required = true;
  // Where the reselection's candidate list is built, when the caller keeps
  // its storage from one change to the next: the list's storage is taken
  // from here and goes on with the plan (a services that no longer needs the
  // plan's list may put it back). None: a list of its own each time.
  std::vector<Candidate>* candidate_storage = nullptr;
  // Whether a deferred record keeps a copy of the snapshots (a caller that
  // reads only a deferral's block and flag keeps none).
  bool deferred_snapshots_kept = true;
};

// Applied (the visit goes on), deferred, or refused because the selected
// custody is missing (the visit fails with the Wander transition's failure).
struct WanderRootTransitionOutcome {
  enum class Kind : std::uint8_t { Applied, Deferred, SelectedCustodyMissing };
  Kind kind = Kind::Applied;
  std::optional<OrdinaryType9WanderDeferredRootTransition> deferred;
};

WanderRootTransitionOutcome apply_root_transition(WanderRootTransitionParts& parts, ActorTasks& owner,
                                                  const WanderRootTransitionRequest& request);

// The end of a task of an Attract Attention graph the Wander owner runs (its
// cue, or the shared retarget of its flight): there is no Wander request to
// prove, so the checks start at the active model; the reselection and the
// application are those of the Wander end, and a deferred record names
// `resume_slot` (3 after a cue, 1 after a shared retarget) as its origin.
WanderRootTransitionOutcome apply_attract_origin_root_transition(WanderRootTransitionParts& parts, ActorTasks& owner,
                                                                 std::uint8_t resume_slot);

// The same change retried with the plan an earlier attempt drew: no new
// reselection (and no word drawn for one); the chosen root's checks and
// application as above, a refused plan handed back in the deferred record.
WanderRootTransitionOutcome apply_planned_attract_origin_root_transition(WanderRootTransitionParts& parts,
                                                                         ActorTasks& owner,
                                                                         OrdinaryType9RootReselectionPlan plan,
                                                                         std::uint8_t resume_slot);

}  // namespace qel_game::selected_wander_root_transition
