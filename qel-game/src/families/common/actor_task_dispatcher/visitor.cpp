/*
 * Decides which task families the dispatcher runs and readies a single task for its callback.
 * dispatched_phase gives the yes or no that the entry asks for before the walk, while
 * prepare_actor_task_phase changes the task's stored state (its clock or filter, where it has one)
 * and copies what the callback needs into a prefix. Candidate tasks have a second step,
 * run_attract_attention_candidate_prefix, whose result acquisition() turns into the form the
 * guard-location acquisition callback takes. The two switches over the dispatched families must
 * agree, and both stop helpers end in fatal_stop with a message.
 */
#include "qel_game/families/common/actor_task_dispatcher/visitor.hpp"

#include <fmt/format.h>

#include <string>

namespace qel_game::actor_task_dispatcher {

namespace {

using DispatcherFamily = ActorTaskRuntimeFamily;
using DispatcherPhase = ActorTaskDispatcherPhaseCode;

// Lifetimes end once their clock has passed these (inclusive lower bounds of
// 5001, 9001 and 2001 ms).
constexpr std::uint32_t dispatcher_five_seconds_ms = 5000;
constexpr std::uint32_t dispatcher_nine_seconds_ms = 9000;
constexpr std::uint32_t dispatcher_two_seconds_ms = 2000;
// The filter a Follow Beacon acquisition searches with, set at every visit.
constexpr std::uint32_t dispatcher_beacon_filter = 0x100;

// The limit is the last millisecond at which the task is not yet due: with a limit of 5000, a
// clock of 5000 goes on and 5001 is due.
ActorTaskLifetimeStatus dispatcher_due_past(std::uint32_t elapsed_ms, std::uint32_t limit_ms) {
  return task_callback::lifetime_status(elapsed_ms, limit_ms);
}

// Supplies the reason that stop_unreachable_family prints. The families listed are ones
// dispatched_phase maps to nothing; a dispatched family has no text of its own and falls to the
// default. The results are string literals, so the returned view stays valid after the call.
std::string_view dispatcher_unreachable_text(DispatcherFamily family) {
  switch (family) {
    case DispatcherFamily::None:
      return "None requires the relation owner's linked Sub-I visit";
    case DispatcherFamily::AttractAttentionTargetRoute:
      return "Attract target route was rejected before generic task traversal";
    case DispatcherFamily::CapturePeoplePursuit:
    case DispatcherFamily::FishTargetRoute:
    case DispatcherFamily::SharkAttack:
    case DispatcherFamily::CleansingLandscape:
    case DispatcherFamily::TerrainCleansing:
    case DispatcherFamily::CaptureBeaconAcquisition:
    case DispatcherFamily::CapturePeopleFollowing:
      return "targeted pursuit requires its native owner exact visit";
    case DispatcherFamily::TrashFurniture:
      return "Furniture requires its exact native visit";
    case DispatcherFamily::TumbleOutOfSky:
    case DispatcherFamily::Intro2Type57Tumble:
      return "Tumble requires its exact native visit";
    case DispatcherFamily::MobbingApproach:
    case DispatcherFamily::MobbingDive:
      return "Mobbing requires its exact native visit";
    case DispatcherFamily::ChangeSeaLevel:
      return "Change-Sea-Level was rejected before generic task traversal";
    case DispatcherFamily::WorkingFactory:
      return "Working-Factory was rejected before generic task traversal";
    case DispatcherFamily::MainBase:
      return "Main Base requires its native visit";
    case DispatcherFamily::Class0Timer:
      return "Class 0 timer requires its native visit";
    case DispatcherFamily::DieWhenMoved:
      return "Die When Moved requires its native visit";
    case DispatcherFamily::Geyser:
      return "Geyser requires its native visit";
    case DispatcherFamily::GenerateFlares:
      return "Generate Flares requires its native visit";
    case DispatcherFamily::RemoteBeamer:
      return "Remote Beamer requires its native visit";
    case DispatcherFamily::Megablast:
      return "Megablast requires its native visit";
    case DispatcherFamily::DefenderBall:
      return "Defender Ball requires its native visit";
    case DispatcherFamily::DefenderDrone:
      return "Defender Drone requires its native visit";
    case DispatcherFamily::Queen:
      return "Queen requires its native visit";
    case DispatcherFamily::Intro2GunTurret:
      return "Turret requires its native visit";
    case DispatcherFamily::ExplodingRing:
      return "Exploding-Ring was rejected before generic task traversal";
    case DispatcherFamily::HiveRadial:
      return "Hive-Radial was rejected before generic task traversal";
    case DispatcherFamily::BoulderRolling:
    case DispatcherFamily::TrailingFire:
      return "Boulder tasks require the exact Intro2 meteor visit";
    case DispatcherFamily::BoulderResting:
      return "Resting boulders require their native class20 visit";
    case DispatcherFamily::RocketFlight:
    case DispatcherFamily::RocketTrail:
    case DispatcherFamily::ProximityMine:
    case DispatcherFamily::GuidedMissile:
      return "Entity weapons require their native body visit";
    case DispatcherFamily::PortableRadar:
      return "Portable Radar requires its native visit";
    case DispatcherFamily::TractorBeam:
      return "Tractor Beam requires its native visit";
    case DispatcherFamily::ExplodingPerson:
      // A person's explosion runs in its own owner's exact visit.
      return "Exploding person requires its native visit";
    default:
      return "dispatched family reached the unreachable table";
  }
}

}  // namespace

// An empty result is the refusal signal the entry looks for, so a family added to the enum is
// refused until it gets a case here. It then needs a case in prepare_actor_task_phase with the
// same phase code too; without one it would pass the entry's check and stop in that function's
// default.
std::optional<ActorTaskDispatcherPhaseCode> dispatched_phase(ActorTaskRuntimeFamily family) {
  switch (family) {
    case DispatcherFamily::OrdinaryType9Wander:
      return DispatcherPhase::Wander;
    case DispatcherFamily::AttractAttentionCandidate:
      return DispatcherPhase::AttractAttentionCandidate;
    case DispatcherFamily::AttractAttentionCue:
      return DispatcherPhase::AttractAttentionCue;
    case DispatcherFamily::GoToJob:
      return DispatcherPhase::GoToJob;
    case DispatcherFamily::ChaseTarget:
      return DispatcherPhase::ChaseTarget;
    case DispatcherFamily::TargetAcquisition:
      return DispatcherPhase::TargetAcquisition;
    case DispatcherFamily::FollowBeaconAcquisition:
      return DispatcherPhase::FollowBeaconAcquisition;
    case DispatcherFamily::FollowBeaconsFollowing:
      return DispatcherPhase::FollowBeaconsFollowing;
    case DispatcherFamily::AimAndFire:
      return DispatcherPhase::AimAndFire;
    case DispatcherFamily::GuardLocationAcquisition:
      return DispatcherPhase::GuardLocationAcquisition;
    case DispatcherFamily::RunAway:
      return DispatcherPhase::RunAway;
    case DispatcherFamily::SharedRetarget:
      return DispatcherPhase::SharedRetarget;
    case DispatcherFamily::DefecateMorbexWander:
      return DispatcherPhase::DefecateMorbexWander;
    case DispatcherFamily::DefecateMorbexTerrain:
      return DispatcherPhase::DefecateMorbexTerrain;
    case DispatcherFamily::CommonDying:
      return DispatcherPhase::CommonDying;
    default:
      return std::nullopt;
  }
}

// Joins the fixed prefix to the family's reason, so the message names why the family should not
// have come this far.
void stop_unreachable_family(ActorTaskRuntimeFamily family) {
  qel_core::fatal_stop(
      fmt::format("internal error: entered unreachable code: {}", dispatcher_unreachable_text(family)));
}

// Accepts a null runtime, since the wrapper may be gone by the time the check is made. Both
// families are printed as the integer values of the enum, so a message has to be read against the
// enum's current order.
void stop_surviving_task_changed_family(const ActorTaskRuntime* found, ActorTaskRuntimeFamily expected) {
  // A missing or empty wrapper reports the family one past the last of the table.
  const unsigned found_family =
      found != nullptr ? static_cast<unsigned>(found->family()) : static_cast<unsigned>(DispatcherFamily::ExplodingPerson);
  qel_core::fatal_stop(fmt::format("a surviving task cannot change family without wrapper replacement (found {}, "
                                   "expected {})",
                                   found_family, static_cast<unsigned>(expected)));
}

// Call this once per visit: it adds frame_ms to the clock held in the task itself, so a second
// call would age the task by two frames. The unit is milliseconds, unlike the microseconds the
// entry receives. Fields of the prefix that a family's case doesn't set keep their defaults.
ActorTaskDispatcherPhase prepare_actor_task_phase(ActorTaskRuntime& state, std::uint32_t frame_ms) {
  ActorTaskDispatcherPhase phase;
  ActorTaskCallbackPrefix& prefix = phase.prefix;
  // Writes through the reference, so the new time stays in the task, and gives the prefix the same
  // value. From a clock of 4990 and a frame of 16 both hold 5006, which is past a 5000 ms limit.
  // The status must therefore be worked out after this call.
  auto advance = [&](std::uint32_t& clock) {
    clock += frame_ms;  // unsigned: wraps
    prefix.elapsed_ms = clock;
  };
  // Each case asks get_if for the family just matched on the same state, which is what lets the
  // pointers be used without a null check.
  switch (state.family()) {
    case DispatcherFamily::OrdinaryType9Wander: {
      phase.code = DispatcherPhase::Wander;
      advance(state.get_if<DispatcherFamily::OrdinaryType9Wander>()->lifetime.elapsed_ms);
      prefix.lifetime_status = dispatcher_due_past(prefix.elapsed_ms, dispatcher_five_seconds_ms);
      break;
    }
    // This family has no clock to advance here. The stored override is only copied out; its
    // special values are interpreted in run_attract_attention_candidate_prefix.
    case DispatcherFamily::AttractAttentionCandidate:
      phase.code = DispatcherPhase::AttractAttentionCandidate;
      prefix.candidate_override = state.get_if<DispatcherFamily::AttractAttentionCandidate>()->candidate_override;
      break;
    // The limit is handed on beside the new time, and the two are not compared here, so
    // lifetime_status keeps its default.
    case DispatcherFamily::AttractAttentionCue: {
      phase.code = DispatcherPhase::AttractAttentionCue;
      auto* cue = state.get_if<DispatcherFamily::AttractAttentionCue>();
      advance(cue->elapsed_ms);
      prefix.lifetime_ms = cue->lifetime_ms;
      break;
    }
    case DispatcherFamily::GoToJob: {
      phase.code = DispatcherPhase::GoToJob;
      // Taken by reference, as advance has to change the clock inside the task; on a copy the time
      // would be lost after the visit.
      auto& route = state.get_if<DispatcherFamily::GoToJob>()->shared_target_route;
      advance(route.elapsed_ms);
      prefix.lifetime_status = task_callback::lifetime_status(prefix.elapsed_ms, route.lifetime.fixed_limit_ms());
      break;
    }
    case DispatcherFamily::ChaseTarget:
      phase.code = DispatcherPhase::ChaseTarget;
      advance(state.get_if<DispatcherFamily::ChaseTarget>()->lifetime.elapsed_ms);
      prefix.lifetime_status = dispatcher_due_past(prefix.elapsed_ms, dispatcher_five_seconds_ms);
      break;
    case DispatcherFamily::TargetAcquisition: {
      phase.code = DispatcherPhase::TargetAcquisition;
      auto* acquisition = state.get_if<DispatcherFamily::TargetAcquisition>();
      // The constructor's override is applied again at every visit: -1
      // searches with filter 0, 0 keeps the stored filter.
      const std::uint32_t override_raw = acquisition->constructor_filter_override_raw;
      if (override_raw == 0xFFFF'FFFFu) {
        acquisition->filter = 0;
      } else if (override_raw != 0) {
        acquisition->filter = override_raw;
      }
      // Read after the override has been applied, so the prefix shows the filter now in force. A
      // stored filter of 0x10 with an override of 0x40 gives 0x40, and with an override of 0 gives
      // 0x10.
      prefix.radius = acquisition->radius;
      prefix.filter = acquisition->filter;
      break;
    }
    case DispatcherFamily::FollowBeaconAcquisition: {
      phase.code = DispatcherPhase::FollowBeaconAcquisition;
      auto* acquisition = state.get_if<DispatcherFamily::FollowBeaconAcquisition>();
      // Replaces whatever filter the task held. The new value is stored in the task alone; the
      // prefix carries just the range.
      acquisition->filter_raw = dispatcher_beacon_filter;
      prefix.route_range = acquisition->route_range;
      break;
    }
    case DispatcherFamily::FollowBeaconsFollowing:
      phase.code = DispatcherPhase::FollowBeaconsFollowing;
      advance(state.get_if<DispatcherFamily::FollowBeaconsFollowing>()->lifetime.elapsed_ms);
      prefix.lifetime_status = dispatcher_due_past(prefix.elapsed_ms, dispatcher_nine_seconds_ms);
      break;
    case DispatcherFamily::AimAndFire:
      phase.code = DispatcherPhase::AimAndFire;
      advance(state.get_if<DispatcherFamily::AimAndFire>()->elapsed_ms);
      prefix.lifetime_status = dispatcher_due_past(prefix.elapsed_ms, dispatcher_five_seconds_ms);
      break;
    // Nothing is stored or copied for this family: the phase code is all that its callback gets
    // from here, with a default prefix.
    case DispatcherFamily::GuardLocationAcquisition:
      phase.code = DispatcherPhase::GuardLocationAcquisition;
      break;
    case DispatcherFamily::RunAway:
      phase.code = DispatcherPhase::RunAway;
      advance(state.get_if<DispatcherFamily::RunAway>()->lifetime.elapsed_ms);
      prefix.lifetime_status = dispatcher_due_past(prefix.elapsed_ms, dispatcher_two_seconds_ms);
      break;
    // As with the cue, time and limit travel together in the prefix and no status is decided at
    // this point.
    case DispatcherFamily::SharedRetarget: {
      phase.code = DispatcherPhase::SharedRetarget;
      auto* retarget = state.get_if<DispatcherFamily::SharedRetarget>();
      advance(retarget->elapsed_ms);
      prefix.lifetime_ms = retarget->lifetime_ms;
      break;
    }
    // This limit comes from the task and is compared directly, with the same strict bound as the
    // fixed ones: for a lifetime of 3000, an elapsed time of 3000 leaves the status at its default
    // and 3001 makes the transition due.
    case DispatcherFamily::DefecateMorbexTerrain: {
      phase.code = DispatcherPhase::DefecateMorbexTerrain;
      auto* terrain = state.get_if<DispatcherFamily::DefecateMorbexTerrain>();
      advance(terrain->elapsed_ms);
      prefix.lifetime_ms = terrain->lifetime_ms;
      // A lifetime of 0 never ends.
      if (terrain->lifetime_ms != 0 && terrain->lifetime_ms < prefix.elapsed_ms)
        prefix.lifetime_status = ActorTaskLifetimeStatus::OwnerTransitionDue;
      break;
    }
    // The clock runs but has no limit here, so the status is left at its default however long the
    // task lasts.
    case DispatcherFamily::DefecateMorbexWander:
      phase.code = DispatcherPhase::DefecateMorbexWander;
      advance(state.get_if<DispatcherFamily::DefecateMorbexWander>()->elapsed_ms);
      break;
    case DispatcherFamily::CommonDying:
      phase.code = DispatcherPhase::CommonDying;
      advance(state.get_if<DispatcherFamily::CommonDying>()->elapsed_ms);
      prefix.lifetime_status = dispatcher_due_past(prefix.elapsed_ms, dispatcher_nine_seconds_ms);
      break;
    // Families that dispatched_phase maps to nothing end up here. The entry turns such tasks away
    // before the walk starts, so arriving here counts as an internal error.
    default:
      stop_unreachable_family(state.family());
  }
  return phase;
}

namespace {
// Bits 16 and 17 of the word. A candidate goes on to search only if both are clear, which holds
// for one of their four combinations.
constexpr std::uint32_t VISITOR_CANDIDATE_SKIP_BITS = 0x3u << 16;
// Stands for an override to filter 0, because a plain 0 already means that there is no override.
constexpr std::uint32_t VISITOR_CANDIDATE_OVERRIDE_TO_ZERO = 0xFFFF'FFFFu;
}  // namespace

// Translates the three kinds of outcome. A skip carries only the word, a plain search only the
// context, and an override both the context and the filter to write.
guard_location_owner::acquisition::GuardLocationAcquisitionCallbackPrefix AttractAttentionCandidatePrefix::acquisition()
    const {
  guard_location_owner::acquisition::GuardLocationAcquisitionCallbackPrefix out;
  out.acquire = kind != AttractAttentionCandidatePrefixKind::Skip;
  if (!out.acquire) {
    // The cast loses nothing for a skip made below, where the word was already shifted down to its
    // upper 16 bits.
    out.random_low16 = static_cast<std::uint16_t>(word);
    return out;
  }
  out.search_context = search_context;
  // Depends on the kind and not on the word's value, since an override may well write a filter of
  // 0.
  if (kind == AttractAttentionCandidatePrefixKind::Override) out.filter_write = word;
  return out;
}

// Chooses between skipping, searching with an overridden filter and searching with the stored
// context. On failure the matching code from reasons is returned, and neither the record nor the
// prefix has been touched.
std::expected<AttractAttentionCandidatePrefix, std::uint32_t> run_attract_attention_candidate_prefix(
    OrdinaryType9AttractAttentionCandidateOwner* record, ActorTaskVisit visit, std::uint32_t word,
    std::uint32_t override_word, CandidatePrefixReasons reasons, ActorTaskCallbackPrefix& prefix) {
  // The null test has to come first, as it guards the calls on record. A record that isn't pending
  // is reported as such even if it also belongs to another visit.
  if (record == nullptr || !record->pending()) return std::unexpected(reasons.not_pending);
  if (record->visit != visit) return std::unexpected(reasons.other_visit);
  AttractAttentionCandidatePrefix out;
  // Tested before the override, so a skipped visit leaves the record as it was and its override
  // unapplied. For example, 0x00050000 has bit 16 set and skips with word 5, while 0x00040000 has
  // both bits clear and goes on.
  if ((word & VISITOR_CANDIDATE_SKIP_BITS) != 0) {
    out.kind = AttractAttentionCandidatePrefixKind::Skip;
    out.word = word >> 16;
  } else if (override_word != 0) {
    const std::uint32_t filter = override_word == VISITOR_CANDIDATE_OVERRIDE_TO_ZERO ? 0 : override_word;
    // Checked ahead of the writes below, so the stop comes before any of the record's filters has
    // been changed.
    if (record->actor_common_axis) {
      qel_core::fatal_stop(
          "internal error: entered unreachable code: candidate prefix authenticated the common-axis allocation");
    }
    // The same filter goes to all three places so that they agree: an override of 0x100 stores
    // 0x100 in each, and 0xFFFFFFFF stores 0.
    record->search_context.filter = filter;
    record->kept_search_context.filter = filter;
    record->actor_common_axis = filter;
    out.kind = AttractAttentionCandidatePrefixKind::Override;
    out.word = filter;
    // Copied after the filter was written, so the caller searches with the override and not with
    // the earlier value.
    out.search_context = record->search_context;
  } else {
    // With no override the record stays unchanged, and kind and word keep their defaults.
    out.search_context = record->search_context;
  }
  // Reached by all three successful outcomes, so the prefix repeats the kind and word that are
  // returned; the search context is only in the return value.
  prefix.candidate_prefix = out.kind;
  prefix.candidate_prefix_word = out.word;
  return out;
}

}  // namespace qel_game::actor_task_dispatcher
