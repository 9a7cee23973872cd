#pragma once

// The small records of a fleeing person's production owner: its stage (with
// the root transition request a deferred change waits with), the outcome of
// a tick with its block reasons (the drops are the Wander production's), the
// publication of the root a transition of the owner applied, the retained
// reselection plan, and the frozen view of the frame a deferred transition
// travels with. The body-basis input is the one every person's production
// keeps.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <tuple>
#include <variant>
#include <vector>

#include "qel_game/families/ordinary_type9/ordinary_type9_root_reselection.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_root_run_away_application.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_wander_owner_state.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_wander_publication.hpp"
#include "qel_game/families/ordinary_type9/selected_run_away_adapter.hpp"
#include "qel_game/families/ordinary_type9/selected_wander_adapter.hpp"

namespace qel_game::ordinary_type9_run_away_production {

using ordinary_type9_wander_production::PostTaskBasisInput;
using selected_run_away_adapter::OrdinaryType9RunAwayRootTransitionRequest;
using OrdinaryType9WanderProductionDrop = ordinary_type9_wander_production::OrdinaryType9WanderProductionDrop;
using OrdinaryType9WanderProductionOutcome = ordinary_type9_wander_production::OrdinaryType9WanderProductionOutcome;

// Where the owner stands. 0 and 1: a deferred root transition waits, the
// value being its request's kind (0 the fleeing task's end, 1 the acquiring
// Shared Retarget task's); 2 and 3: the next tick dispatches the tasks, its
// completed phase defaulting to Acquiring or Fleeing; 4: the frame's basis is
// published and its outer tail runs or has completed; 6: a task callback
// failed, final. Any other value is read as a pending transition.
enum class OrdinaryType9RunAwayProductionStage : std::uint8_t {
  RunAwayTransition = 0,
  SharedRetargetTransition = 1,
  AcquiringReady = 2,
  FleeingReady = 3,
  OuterTail = 4,
  CallbackFailure = 6,
};

struct OrdinaryType9RunAwayStage {
  OrdinaryType9RunAwayProductionStage value = OrdinaryType9RunAwayProductionStage::AcquiringReady;
  // The request of a pending transition (stages 0 and 1).
  std::optional<OrdinaryType9RunAwayRootTransitionRequest> request;

  bool ready() const {
    return value == OrdinaryType9RunAwayProductionStage::AcquiringReady ||
           value == OrdinaryType9RunAwayProductionStage::FleeingReady;
  }
  bool transition_pending() const {
    return !ready() && value != OrdinaryType9RunAwayProductionStage::OuterTail &&
           value != OrdinaryType9RunAwayProductionStage::CallbackFailure;
  }
  friend bool operator==(const OrdinaryType9RunAwayStage&, const OrdinaryType9RunAwayStage&) = default;
};

enum class OrdinaryType9RunAwayActivePhase : std::uint8_t { Acquiring = 0, Fleeing = 1 };

// The blocks, numbered as the outcome codes 0 to 36.
enum class OrdinaryType9RunAwayProductionBlock : std::uint8_t {
  PostBasisTailPending,
  RootTransitionPending,
  CallbackFailurePending,
  RootTransitionRequestChanged,
  RootTaskVisitsUnavailable,
  RootDispatcherContinuationUnavailable,
  RootDispatcherContinuationMismatch,
  RootDispatcherContinuationProducedTransition,
  RootPredecessorSubAUnavailable,
  RootPredecessorSubAChanged,
  RootPredecessorActorCommonAxisChanged,
  ActiveModelUnavailable,
  RootReselection,
  UnsupportedRootSelection,
  RootWanderPreflight,
  RootRunAwayPreflight,
  CurrentTerrainUnavailable,
  RuntimeMetadataUnavailable,
  RuntimeTopologyUnavailable,
  SelectedComponentRuntimeUnavailable,
  SubARuntimeUnavailable,
  SubATargetSpeedUnresolved,
  ActorAnimationUnavailable,
  PhysicalBodyBasisUnavailable,
  BehaviorContextUnavailable,
  RemoteSchedulerOwnerUnsupported,
  SchedulerCallbackDisabled,
  NormalSchedulerOwnerStateUnresolved,
  CallbackMassUnavailable,
  SchedulerModeUnresolved,
  SchedulerStateUnresolved,
  AuthoredRunAwayAudioUnresolved,
  AuthoredRunAwayAudioMismatch,
  OuterOwnerStateUnavailable,
  OuterOwner,
  OuterLifecyclePending,
  Dispatcher,
};
inline constexpr std::size_t RUN_AWAY_PRODUCTION_BLOCK_COUNT = 37;

// One outcome of a tick; the fields past `entity_id` are those its kind
// carries. Its code is the block's for `Blocked` (0 to 36), else the kind's.
struct OrdinaryType9RunAwayProductionOutcome {
  enum class Kind : std::uint8_t {
    Blocked = 0,
    RootContinuation = 37,
    SchedulerWaiting = 38,
    PostBasisTailPending = 39,
    RootWanderPublished = 40,
    RootInitializerFallbackPublished = 41,
    RootRunAwayPublished = 42,
    RootRunAwayInitializerFallbackPublished = 43,
    SurfaceLifecycleClass14Published = 44,
    Dropped = 46,
  };
  Kind kind = Kind::SchedulerWaiting;
  std::uint32_t entity_id = 0;
  std::uint32_t callback_elapsed_micros = 0;                                     // PostBasisTailPending
  OrdinaryType9RunAwayActivePhase completed_phase = OrdinaryType9RunAwayActivePhase::Acquiring;  // PostBasisTailPending
  std::int32_t constructor_speed_raw = 0;  // the published kinds: the constructor's target speed
  std::uint16_t constructor_sample = 0;    // RootWanderPublished
  std::uint8_t failure_entry = 0;          // the fallback kinds
  OrdinaryType9RunAwayProductionBlock block{};  // Blocked
  // Blocked: the carried value (the preflight error's code, the chosen class
  // of an unsupported selection, the reselection's code, the dispatcher's
  // error kind, the actual sound id of an audio mismatch).
  std::uint32_t block_detail = 0;
  std::uint32_t block_detail_second = 0;  // an audio mismatch's actual period
  OrdinaryType9WanderProductionDrop drop{};  // Dropped
  // RootContinuation: the Wander production's outcome, held in place so a
  // hand-over to Wander costs no allocation.
  std::optional<OrdinaryType9WanderProductionOutcome> continuation;

  std::uint32_t code() const { return kind == Kind::Blocked ? static_cast<std::uint32_t>(block) : static_cast<std::uint32_t>(kind); }

  static OrdinaryType9RunAwayProductionOutcome of(Kind kind, std::uint32_t id) {
    OrdinaryType9RunAwayProductionOutcome o;
    o.kind = kind;
    o.entity_id = id;
    return o;
  }
  static OrdinaryType9RunAwayProductionOutcome blocked(std::uint32_t id, OrdinaryType9RunAwayProductionBlock b,
                                                       std::uint32_t detail = 0, std::uint32_t second = 0) {
    OrdinaryType9RunAwayProductionOutcome o = of(Kind::Blocked, id);
    o.block = b;
    o.block_detail = detail;
    o.block_detail_second = second;
    return o;
  }
  static OrdinaryType9RunAwayProductionOutcome dropped(std::uint32_t id, OrdinaryType9WanderProductionDrop d) {
    OrdinaryType9RunAwayProductionOutcome o = of(Kind::Dropped, id);
    o.drop = d;
    return o;
  }
  static OrdinaryType9RunAwayProductionOutcome root_continuation(std::uint32_t id,
                                                                 OrdinaryType9WanderProductionOutcome wander) {
    OrdinaryType9RunAwayProductionOutcome o = of(Kind::RootContinuation, id);
    o.continuation = wander;
    return o;
  }
  friend bool operator==(const OrdinaryType9RunAwayProductionOutcome&,
                         const OrdinaryType9RunAwayProductionOutcome&) = default;
};

// A Run Away root installed through its initializer's fallback: the
// fallback's facts, with the person's actor common axis, which must stay
// free.
struct OrdinaryType9RunAwayInitializerFallbackPublication {
  ordinary_type9_wander_production::OrdinaryType9InitializerFallbackPublication common;

  bool authenticates(const entity::Entity& person) const;
  friend bool operator==(const OrdinaryType9RunAwayInitializerFallbackPublication&,
                         const OrdinaryType9RunAwayInitializerFallbackPublication&) = default;
};

// The root a transition of this owner applied most recently: a Wander root
// or a Run Away root, each in its ordinary form or its initializer fallback.
struct OrdinaryType9RunAwayRootPublication {
  std::variant<ordinary_type9_root_wander_application::OrdinaryType9RootWanderPublicationOwner,
               ordinary_type9_root_run_away_application::OrdinaryType9RootRunAwayPublicationOwner,
               ordinary_type9_wander_production::OrdinaryType9InitializerFallbackPublication,
               OrdinaryType9RunAwayInitializerFallbackPublication>
      root;

  bool is_wander() const { return root.index() == 0 || root.index() == 2; }
  bool authenticates(const entity::Entity& person) const;
  friend bool operator==(const OrdinaryType9RunAwayRootPublication&, const OrdinaryType9RunAwayRootPublication&) =
      default;
};

// A reselection plan the owner keeps for a deferred transition; it compares
// field by field.
struct OrdinaryType9RunAwayRetainedPlan {
  ordinary_type9_root_reselection::OrdinaryType9RootReselectionPlan plan;
  friend bool operator==(const OrdinaryType9RunAwayRetainedPlan& a, const OrdinaryType9RunAwayRetainedPlan& b) {
    return a.plan.person == b.plan.person && a.plan.current == b.plan.current &&
           a.plan.replacement == b.plan.replacement && a.plan.selection == b.plan.selection &&
           a.plan.candidates == b.plan.candidates;
  }
};

// The frame a deferred transition stopped, frozen when the transition was
// deferred: the person's root facts, the candidate list of the frame (one
// record per entity in store order) with the person's own record, the
// leading word of its selected components, its animation controller as its
// slot held it (none: absent), its actor common axis (tag 0 with its two
// words; 1: not held), the frame's pass inputs and the slot a continued
// dispatch resumes from.
struct OrdinaryType9RunAwayDispatcherContinuation {
  ordinary_type9_root_wander_application::OrdinaryType9RootWanderEntityFacts facts{};
  std::vector<ordinary_type9_initial_selection::Candidate> snapshots;
  ordinary_type9_initial_selection::Candidate own{};
  std::optional<actor_animation::ActorAnimationController> animation;
  std::uint32_t selected_leading_word = 0;
  std::uint32_t axis_tag = 1;
  std::array<std::uint32_t, 2> axis_words{};
  ordinary_type9_wander_production::SelectedWanderAdapter::Pass pass{};
  std::array<std::uint32_t, 3> entity_ids{};
  std::uint32_t kind = 1;
  std::uint32_t callback_elapsed_micros = 0;
  std::uint32_t frame_word = 0;
  std::uint32_t fresh_callback = 0;
  std::uint8_t resume_slot = 1;

  // It names `entity_id` throughout, was recorded for the frame whose
  // callback took `callback_elapsed_micros`, and its list holds the person
  // exactly once, as its own record says.
  bool authenticates(std::uint32_t entity_id, std::uint32_t callback_elapsed) const;
  // The pass is kept without the type row and the mover topology (the
  // continued frame reads them again), so it compares by its own words.
  friend bool operator==(const OrdinaryType9RunAwayDispatcherContinuation& a,
                         const OrdinaryType9RunAwayDispatcherContinuation& b) {
    const auto pass_words = [](const ordinary_type9_wander_production::SelectedWanderAdapter::Pass& p) {
      return std::tie(p.entity_id, p.credited_micros, p.fresh_callback, p.mover_frame_words, p.root_facts,
                      p.position_raw);
    };
    return a.facts == b.facts && a.snapshots == b.snapshots && a.own == b.own && a.animation == b.animation &&
           a.selected_leading_word == b.selected_leading_word && a.axis_tag == b.axis_tag &&
           a.axis_words == b.axis_words && pass_words(a.pass) == pass_words(b.pass) && a.entity_ids == b.entity_ids &&
           a.kind == b.kind && a.callback_elapsed_micros == b.callback_elapsed_micros &&
           a.frame_word == b.frame_word && a.fresh_callback == b.fresh_callback && a.resume_slot == b.resume_slot;
  }
};

}  // namespace qel_game::ordinary_type9_run_away_production
