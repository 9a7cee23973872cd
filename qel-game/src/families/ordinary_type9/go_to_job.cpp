/*
 * Picks the nearest job for a mover, turns the choice into a plan and installs that plan on the
 * owner. Planning works from the request alone and changes no game state: the candidate scan comes
 * first, then the check of the owner's mover, then the plan is filled. Applying compares owner ids
 * before it touches tasks, random state or speed, then runs the header's commit template, which
 * calls back into the action checks and the task-state builder defined here. The evidence
 * functions are a separate entry that copies job words out of entities.
 */
#include "qel_game/families/ordinary_type9/go_to_job.hpp"

#include <algorithm>
#include <array>

#include "qel_core/fatal.hpp"

namespace qel_game::go_to_job {

namespace {

using ErrorKind = GoToJobSetupErrorKind;
using SuffixKind = GoToJobConstructorSuffixErrorKind;

// The types whose movers can walk to a job.
constexpr std::array<std::uint16_t, 10> GO_TO_JOB_TYPES = {7, 8, 9, 78, 79, 86, 90, 91, 95, 116};

// `id` stays 0 when no candidate is to blame. The suffix field keeps its default, WrongEntityType,
// so it carries meaning only when the kind is ConstructorSuffix.
std::unexpected<GoToJobSetupError> gj_fail(ErrorKind kind, std::uint32_t id = 0) {
  GoToJobSetupError e;
  e.kind = kind;
  e.id = id;
  return std::unexpected(e);
}
std::unexpected<GoToJobSetupError> gj_suffix(SuffixKind kind, std::uint16_t actual = 0) {
  GoToJobSetupError e;
  e.kind = ErrorKind::ConstructorSuffix;
  e.suffix = kind;
  e.actual_entity_type = actual;
  return std::unexpected(e);
}

// The quarter-square distance: each 16-bit wrapped difference read signed,
// squared and shifted right by 2 before the sum (at most 805,306,368).
std::int32_t job_distance(const RawJobPosition& owner, const RawJobPosition& candidate) {
  std::int32_t sum = 0;
  for (std::size_t axis = 0; axis < 3; ++axis) {
    // Coordinates wrap at 16 bits, so the shorter way round counts: owner 0x0010 and candidate
    // 0xFFF0 give 32, not -65504.
    const std::int32_t d = static_cast<std::int16_t>(static_cast<std::uint16_t>(owner[axis] - candidate[axis]));
    // Three unshifted squares of -32768 would sum to 3,221,225,472, too large for a signed 32-bit
    // integer. The shift also drops remainders: a difference of 3 adds 2, a difference of 1 adds
    // 0.
    sum += (d * d) >> 2;
  }
  return sum;
}

// The first failed test decides the error, so the order of the tests is part of the result.
std::expected<void, GoToJobSetupError> gj_suffix_check(const GoToJobSetupRequest& r) {
  if (std::ranges::find(GO_TO_JOB_TYPES, r.owner_entity_type) == GO_TO_JOB_TYPES.end()) {
    return gj_suffix(SuffixKind::WrongEntityType, r.owner_entity_type);
  }
  const auto* topology = r.topology.known_value();
  if (topology == nullptr) return gj_suffix(SuffixKind::UnresolvedComponentTopology);
  if (!topology->sub_a) return gj_suffix(SuffixKind::MissingSubA);
  if (topology->sub_h) return gj_suffix(SuffixKind::SubHPresent);
  if (topology->sub_g) return gj_suffix(SuffixKind::SubGPresent);
  if (topology->sub_f) return gj_suffix(SuffixKind::SubFPresent);
  if (r.sub_a.tag == 2) return gj_suffix(SuffixKind::UnresolvedSubADescriptor);
  if (r.sub_a.tag == 0) return gj_suffix(SuffixKind::MissingSubADescriptor);
  return {};
}

}  // namespace

std::vector<GoToJobCandidateEvidence> go_to_job_candidate_evidence(std::span<const entity::Entity> entities) {
  std::vector<GoToJobCandidateEvidence> evidence;
  go_to_job_candidate_evidence(entities, evidence);
  return evidence;
}

void go_to_job_candidate_evidence(std::span<const entity::Entity> entities, std::vector<GoToJobCandidateEvidence>& into) {
  into.clear();
  // Clearing keeps the vector's storage, so a reused list allocates only when the entity count
  // outgrows its capacity.
  into.reserve(entities.size());
  for (const entity::Entity& e : entities) into.push_back(go_to_job_candidate_evidence(e));
}

GoToJobCandidateEvidence go_to_job_candidate_evidence(const entity::Entity& e) {
  GoToJobCandidateEvidence c;
  c.capability_bits = e.capability_flags;
  // An entity with a production record but no staffing keeps CAPACITY_NONE; its factory block is
  // not consulted.
  if (e.factory_production) {
    if (const auto& staffing = e.factory_production->staffing) {
      c.capacity_tag = job_nearby::CAPACITY_PRESENT;
      c.count = staffing->current_scientists_raw;
      c.limit = staffing->scientist_capacity_raw;
    }
  } else if (e.factory_block && e.factory_block->block_tag == 1) {
    // A working factory keeps its staff in its own production block.
    c.capacity_tag = job_nearby::CAPACITY_PRESENT;
    c.count = e.factory_block->runtime.current_scientists_raw;
    c.limit = e.factory_block->runtime.scientist_capacity_raw;
  }
  c.id = e.id;
  c.state = e.state_flags;
  return c;
}

// Keeps "not known" apart from "known to be absent": the first gives tag 2, the second the default
// tag 0, and gj_suffix_check reports them as different errors.
SubADescriptorWords SubADescriptorWords::of(const entity::EntityTypeRuntimeMetadata& metadata) {
  const auto* known = metadata.propulsion.known_value();
  if (known == nullptr) return {2, 0, 0, 0};
  if (!*known) return {};
  return {1, (*known)->acceleration_raw, (*known)->overspeed_correction_raw,
          static_cast<std::int16_t>((*known)->target_speed_base_raw)};
}

std::expected<GoToJobSetupPlan, GoToJobSetupError> plan_go_to_job_setup(const GoToJobSetupRequest& r) {
  if (r.owner_capability_tag == 1) return gj_fail(ErrorKind::OwnerCapabilityUnresolved);
  const bool takes_offered = (r.owner_capability_bits & job_nearby::TAKES_OFFERED_WORK) != 0;
  const bool seeks_room = (r.owner_capability_bits & job_nearby::SEEKS_JOBS_WITH_ROOM) != 0;
  std::optional<std::uint32_t> best;
  // Above the largest possible distance, so the first job found replaces it however far away it
  // is.
  std::int32_t best_distance = 0x7FFF'FFFF;
  for (const GoToJobCandidate& c : r.candidates) {
    // `continue` goes on to the next candidate, while `break` only leaves the switch. An
    // unresolved state ends planning even when a job was already found.
    switch (job_nearby::screen_job_candidate(r.owner_id, r.owner_position_raw, r.box_radius, c.id, c.state,
                                             c.position_raw)) {
      case job_nearby::JobScreening::PassedOver: continue;
      case job_nearby::JobScreening::StateUnresolved: return gj_fail(ErrorKind::CandidateStateUnresolved, c.id);
      case job_nearby::JobScreening::Considered: break;
    }
    bool job = false;
    // The candidate's capability tag is read only for an owner that takes offered work; for other
    // owners an unresolved tag raises no error.
    if (takes_offered) {
      if ((c.capability_tag & 1u) != 0) return gj_fail(ErrorKind::CandidateCapabilityUnresolved, c.id);
      job = (c.capability_bits & job_nearby::OFFERS_WORK) != 0;
    }
    // Offered work already makes a job, so the places are then not read. Otherwise unresolved
    // places end planning, even for an owner that does not seek room.
    if (!job) {
      if (c.capacity_tag == job_nearby::CAPACITY_UNRESOLVED) return gj_fail(ErrorKind::CandidateCapacityUnresolved, c.id);
      job = seeks_room && job_nearby::has_room(c.capacity_tag, c.count, c.limit);
    }
    if (!job) continue;
    const std::int32_t d = job_distance(r.owner_position_raw, c.position_raw);
    // With `<=` the last of equal distances would win instead of the first.
    if (d < best_distance) {
      best_distance = d;
      best = c.id;
    }
  }
  // Runs after the scan, so a candidate error is reported ahead of a mover error.
  if (auto suffix = gj_suffix_check(r); !suffix) return std::unexpected(suffix.error());
  GoToJobSetupPlan plan;
  plan.target = best;
  plan.first_action = ClearSlot{ActorTaskSlot::Secondary};
  plan.second_action = ClearSlot{ActorTaskSlot::Tertiary};
  // `best` may be empty: an owner without a job still gets a walk published, from its own
  // position.
  plan.final_action = Publish{ActorTaskSlot::Primary, best, r.owner_position_raw};
  // A third faster than the base, truncated toward zero.
  plan.sub_a_target_speed_raw = 4 * std::int32_t{r.sub_a.target_speed_base_raw} / 3;
  plan.target_speed_base_raw = r.sub_a.target_speed_base_raw;
  plan.owner_id = r.owner_id;
  return plan;
}

GoToJobTaskState go_to_job_task_state(std::optional<std::uint32_t> target, const RawJobPosition& origin) {
  GoToJobTaskState state;
  state.first_word = target.value_or(0);
  wander_near_location::WanderNearPrivateState& route = state.shared_target_route.private_state;
  route.tracked_entity_handle = target.value_or(0);
  route.direction = 1;
  route.reversal_timer_ms = 0;
  // The route's target starts at `origin`, not at the job. The cast keeps the 16 bits and reads
  // them signed: 0x9000 becomes -28672.
  route.target_position_raw = {static_cast<std::int16_t>(origin[0]), static_cast<std::int16_t>(origin[1]),
                               static_cast<std::int16_t>(origin[2])};
  state.shared_target_route.elapsed_ms = 0;
  state.shared_target_route.lifetime = SharedTargetRouteLifetime::fixed(GO_TO_JOB_LIFETIME_MS);
  return state;
}

// The commit runs each action check just before the step it guards, so a wrong second action stops
// only after Secondary was emptied.
void check_first_action(const GoToJobSetupPlan& plan) {
  if (plan.first_action != GoToJobAction{ClearSlot{ActorTaskSlot::Secondary}}) {
    qel_core::fatal_stop("internal error: entered unreachable code: private Go-To-Job plan changed its first action");
  }
}
void check_second_action(const GoToJobSetupPlan& plan) {
  if (plan.second_action != GoToJobAction{ClearSlot{ActorTaskSlot::Tertiary}}) {
    qel_core::fatal_stop("internal error: entered unreachable code: private Go-To-Job plan changed its second action");
  }
}
// A wrong final action stops before the draw and the speed change. The result refers into `plan`,
// which must outlive its use; target and origin are not checked.
const Publish& check_final_action(const GoToJobSetupPlan& plan) {
  const auto* publish = std::get_if<Publish>(&plan.final_action);
  if (publish == nullptr || publish->slot != ActorTaskSlot::Primary) {
    qel_core::fatal_stop("internal error: entered unreachable code: private Go-To-Job plan changed its final action");
  }
  return *publish;
}

std::expected<void, GoToJobApplyError> GoToJobSetupPlan::apply_with_constructor_effects_and_retirement(
    entity::ActorTasks& tasks, std::uint32_t runtime_owner_id, qel_formats::world_random::WorldRandom& random,
    entity::SubAPropulsionRuntime& sub_a, std::optional<std::uint16_t>& random_sample) const {
  // On a mismatch `random_sample` keeps whatever the caller had in it.
  if (runtime_owner_id != owner_id) {
    return std::unexpected(GoToJobApplyError{GoToJobApplyErrorKind::OwnerRuntimeMismatch, owner_id, runtime_owner_id, 0});
  }
  random_sample = commit_go_to_job_plan(*this, tasks, random, sub_a).random_sample_low16;
  return {};
}

std::expected<void, GoToJobApplyError> GoToJobSetupPlan::apply_with_constructor_effects_and_retirement(
    entity::ActorTasks& tasks, std::uint32_t runtime_owner_id, qel_formats::world_random::WorldRandom& random,
    entity::SubAPropulsionRuntime& sub_a) const {
  std::optional<std::uint16_t> dropped;
  return apply_with_constructor_effects_and_retirement(tasks, runtime_owner_id, random, sub_a, dropped);
}

}  // namespace qel_game::go_to_job
