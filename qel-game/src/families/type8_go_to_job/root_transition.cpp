/*
 * Decides what a Type8 worker does once its task's callback has been consumed: it keeps its root,
 * or draws between Wander and walking to a job. resume_root_transition first runs the checks that
 * can refuse, which leave the worker, its owner and the random stream as they were. After that it
 * draws, then replaces the behavior context, state bits and tasks, brings the owner into line and
 * completes the frame; a failure in that second half is a fatal stop. The candidate lists are
 * scratch space shared by the transitions of one thread.
 */
#include "qel_game/families/type8_go_to_job/root_transition.hpp"

#include <vector>

#include "qel_core/fatal.hpp"
#include "qel_game/families/ordinary_type9/go_to_job.hpp"
#include "qel_game/families/ordinary_type9/job_nearby.hpp"

namespace qel_game::type8_go_to_job_production::root_transition {

namespace {

using actor_task_owner::ActorTaskSlot;
using entity_behavior::BehaviorContextRuntime;
using Kind = Type8GoToJobOutcome::Kind;

constexpr std::uint32_t WANDER_CLASS = 6;
constexpr std::uint32_t GO_TO_JOB_CLASS = 54;
// Four bits, tested here in the known mask alone: each must be known, whatever its value.
constexpr std::uint32_t MASTER_MOTION_BITS = 0x088C0000;
constexpr std::uint32_t NO_RESELECTION_BIT = 0x1000;
constexpr std::uint32_t DYING_BIT = 0x4000;
// This address and the two frame routines are compared with those recorded in a style; nothing
// here calls them.
constexpr std::uint32_t IMPACT_ROUTINE = 0x40C690;
constexpr std::uint32_t WANDER_FRAME_ROUTINE = 0x4C79C0;
constexpr std::uint32_t GO_TO_JOB_FRAME_ROUTINE = 0x4C8788;

// The reasons follow the order of the checks: 0 state bits unknown, 1 dying, 2 no choice rows, 3
// other rows than the two expected, 4 topology or propulsion unfit, 5 job search failed, 6 job
// setup failed. The owner's phase is left as it was.
Type8GoToJobOutcome rt_blocked(std::uint32_t worker, std::uint8_t reason) {
  Type8GoToJobOutcome o;
  o.kind = Kind::RootTransitionBlocked;
  o.worker_id = worker;
  o.blocking_reason = reason;
  return o;
}

// The two rows a worker's type must carry, in either order: (13, 100, 54)
// and (1, 1, 6).
bool rt_exact_rows(const std::vector<entity_behavior::BehaviorChoice>& rows) {
  constexpr entity_behavior::BehaviorChoice JOB{13, 100, GO_TO_JOB_CLASS};
  constexpr entity_behavior::BehaviorChoice WANDER{1, 1, WANDER_CLASS};
  // Two equal rows fail, so once this passes both classes are present and the draw can yield
  // nothing but 6 or 54.
  return rows.size() == 2 && ((rows[0] == JOB && rows[1] == WANDER) || (rows[0] == WANDER && rows[1] == JOB));
}

// An unresolved topology counts as unfit. SubA has to be there because both roots go on to use its
// propulsion state.
bool rt_topology_fits(const entity::EntityTypeRuntimeMetadata& metadata) {
  const auto* topology = metadata.topology.known_value();
  return topology != nullptr && topology->sub_a && !topology->sub_f && !topology->sub_g && !topology->sub_h &&
         go_to_job::SubADescriptorWords::of(metadata).tag == 1;
}

// One set of lists serves every worker's reselection.
struct RtLists {
  std::vector<job_nearby::JobNearbyCandidate> nearby;
  std::vector<go_to_job::GoToJobCandidate> jobs;
};
// Clearing a list keeps its memory for the next worker, but it must be done before each fill or
// the last worker's candidates would be searched again.
RtLists& rt_lists() {
  static thread_local RtLists lists;
  return lists;
}

// The three coordinates are packed 16 bits each from the lowest up: 0x0000500001004000 gives
// 0x4000, 0x0100 and 0x5000. The top 16 bits are dropped.
job_nearby::RawJobPosition rt_raw_position(const entity::Entity& e) {
  const std::uint64_t raw = e.position_raw();
  return {static_cast<std::uint16_t>(raw), static_cast<std::uint16_t>(raw >> 16), static_cast<std::uint16_t>(raw >> 32)};
}

// The context's state policy applied to the worker's state word.
void rt_apply_state_policy(entity::Entity& worker, const entity_behavior::BehaviorProgram& program) {
  const entity_behavior::StatePolicyBits policy = entity_behavior::initial_behavior_state_policy(program);
  const std::uint32_t old_known = worker.state_flags.known_mask;
  worker.state_flags.known_mask = old_known | policy.set | policy.clear;
  // Set wins over clear, and bits neither known before nor named by the policy are stored as 0.
  // With known and value both 5, set 2 and clear 4, the mask becomes 7 and the value 3.
  worker.state_flags.value = policy.set | (worker.state_flags.value & old_known & ~policy.clear);
}

}  // namespace

// Steering, drive, lateral correction and animation must each be both resolved and present: a null
// pointer means unresolved and an empty optional means absent, and either one fails the row.
bool is_level_one_type8_row(const entity::EntityTypeRuntimeMetadata& row) {
  const auto* steering = row.steering.known_value();
  const entity_collision_state::SubDSteeringDescriptor expected{.steering_divisor_raw = 20, .forward_probe_raw = 128,
                                                .lateral_probe_raw = 64, .classifier_flags = 0x17};
  if (steering == nullptr || !*steering || **steering != expected) return false;
  const auto* drive = row.propulsion.known_value();
  const auto* lateral = row.lateral_correction.known_value();
  const auto* animation = row.actor_animation.known_value();
  if (drive == nullptr || !*drive || lateral == nullptr || !*lateral || animation == nullptr || !*animation) return false;
  const auto* t = row.topology.known_value();
  return t != nullptr && t->sub_a && t->sub_b && t->sub_d && t->sub_i && !t->sub_c && !t->sub_f && !t->sub_g &&
         !t->sub_h && !t->sub_k && !t->sub_l;
}

// Root kind 2 is Wander. Kinds 1 and 0, a walk with a job and one without, both stand for class
// 54.
bool context_matches_task(const BehaviorContextRuntime& context, std::uint8_t root_kind) {
  const std::uint32_t class_id = root_kind == 2 ? WANDER_CLASS : GO_TO_JOB_CLASS;
  const entity_behavior::BehaviorProgram* program = entity_behavior::behavior_program(class_id);
  const entity_behavior::BehaviorProgram* held = context.descriptor.program();
  if (program == nullptr || held == nullptr || *held != *program) return false;
  const auto* source = context.choice_list_source.known_value();
  if (source == nullptr || *source != entity_behavior::BehaviorChoiceListSource::type_default() ||
      context.style_table_index_raw_at_0x10 != 0) {
    return false;
  }
  const entity_behavior::BehaviorStyle* style = context.active_style.audited();
  // The frame routine ties the style to its class, so a Wander context carrying the job walk's
  // routine fails even if the rest fits.
  return style != nullptr && !style->release_callback_address && !style->pair_contact_callback_address &&
         !style->death_callback_address && style->impact_callback_address == IMPACT_ROUTINE &&
         style->frame_address == (class_id == WANDER_CLASS ? WANDER_FRAME_ROUTINE : GO_TO_JOB_FRAME_ROUTINE) &&
         style->class_id == class_id && style->variant == 0;
}

// Takes its numbers from the world's random stream, so an extra or a missing call would shift the
// draws that come after it.
const entity_behavior::BehaviorProgram& choose_type8_root(const std::vector<entity_behavior::BehaviorChoice>& rows,
                                                          bool job_found, qel_formats::world_random::WorldRandom& random) {
  auto drawn = entity_behavior::select_initial_behavior(rows, entity_behavior::type8_root_rule_context(job_found),
                                                        entity_behavior::world_draw(random));
  if (!drawn) qel_core::fatal_stop("exact choices");
  if (!drawn->selection) qel_core::fatal_stop("class6 always has positive weight");
  return *drawn->selection->program;
}

// The owner must be neither running nor stopped. Its phase returns to running when the frame is
// completed or a new root is in place, and stays as it was on a block.
Type8GoToJobOutcome resume_root_transition(Type8GoToJobOwner& owner, entity::EntityManager& store,
                                           qel_formats::world_random::WorldRandom& random,
                                           const entity::EntityTypeRuntimeMetadata& metadata,
                                           const qel_formats::terrain::TerrainGrid* terrain) {
  if (owner.phase == PHASE_RUNNING || owner.phase == PHASE_STOPPED) {
    qel_core::fatal_stop("internal error: entered unreachable code: only a consumed callback may enter root reselection");
  }
  entity::Entity* worker = store.find_entity(owner.entity_id);
  if (worker == nullptr) qel_core::fatal_stop("caller authenticated the live owner");
  const std::uint32_t id = worker->id;
  const std::uint32_t known = worker->state_flags.known_mask;
  const std::uint32_t value = worker->state_flags.value;

  // A worker that may not reselect completes its frame on its root.
  if ((known & (MASTER_MOTION_BITS | NO_RESELECTION_BIT)) == (MASTER_MOTION_BITS | NO_RESELECTION_BIT) &&
      (value & NO_RESELECTION_BIT) != 0) {
    // The bit must be both known and set to get here; an unknown one ends as reason 0 below. No
    // random number is drawn, and the dying bit is not looked at on this path.
    finish_completed_frame(*worker, owner.pending_elapsed_micros, terrain);
    Type8GoToJobOutcome o;
    o.kind = Kind::FrameCompleted;
    o.worker_id = id;
    o.reason_phase = owner.phase;
    o.reason_words = owner.reason_words;
    // Written after the outcome has copied the old phase, which would otherwise be reported as
    // running.
    owner.phase = PHASE_RUNNING;
    return o;
  }

  if ((known & MASTER_MOTION_BITS) != MASTER_MOTION_BITS || (known & NO_RESELECTION_BIT) == 0 ||
      (known & DYING_BIT) == 0) {
    return rt_blocked(id, 0);
  }
  if ((value & DYING_BIT) != 0) return rt_blocked(id, 1);
  const std::vector<entity_behavior::BehaviorChoice>* rows =
      metadata.initializer ? &metadata.initializer->behavior_choices : nullptr;
  // A type without an initializer has no rows either and ends here, so the initializer is present
  // from this point on.
  if (rows == nullptr || rows->empty()) return rt_blocked(id, 2);
  if (!rt_exact_rows(*rows)) return rt_blocked(id, 3);
  const auto* drive = worker->propulsion_runtime.known_value();
  if (!rt_topology_fits(metadata) || drive == nullptr || !*drive) return rt_blocked(id, 4);

  // Is there a job with room in the worker's box?
  RtLists& lists = rt_lists();
  lists.nearby.clear();
  const job_nearby::RawJobPosition own = rt_raw_position(*worker);
  // The whole store goes in, the worker itself included; its own id is passed along with the list.
  for (const entity::Entity& e : store.entities()) {
    const go_to_job::GoToJobCandidateEvidence words = go_to_job::go_to_job_candidate_evidence(e);
    lists.nearby.push_back({words.capacity_tag, words.count, words.limit, e.id, words.state, rt_raw_position(e)});
  }
  const auto box_radius = static_cast<std::int32_t>(metadata.initializer ? metadata.initializer->raw_dword_at_0xc8 : 0);
  const auto nearby = job_nearby::evaluate_job_nearby(
      {lists.nearby, 0, worker->capability_flags, id, own, box_radius});
  // An empty result means the search failed and blocks. A plain false is a valid answer and goes
  // on to the draw without a plan.
  if (!nearby) return rt_blocked(id, 5);
  std::optional<go_to_job::GoToJobSetupPlan> plan;
  if (*nearby) {
    lists.jobs.clear();
    for (const entity::Entity& e : store.entities()) {
      const go_to_job::GoToJobCandidateEvidence words = go_to_job::go_to_job_candidate_evidence(e);
      lists.jobs.push_back(
          {0, words.capability_bits, words.capacity_tag, words.count, words.limit, e.id, words.state, rt_raw_position(e)});
    }
    go_to_job::GoToJobSetupRequest request;
    request.candidates = lists.jobs;
    request.owner_capability_tag = 0;
    request.owner_capability_bits = worker->capability_flags;
    request.sub_a = go_to_job::SubADescriptorWords::of(metadata);
    request.owner_id = id;
    request.owner_position_raw = own;
    request.owner_entity_type = 8;
    request.topology = metadata.topology;
    request.box_radius = box_radius;
    // Planned before the draw, so that a refusal costs no random number and leaves the old tasks
    // in place.
    auto planned = go_to_job::plan_go_to_job_setup(request);
    if (!planned) return rt_blocked(id, 6);
    plan = std::move(*planned);
  }

  // From here on the random stream and the worker change. A new check that may refuse belongs
  // above this line.
  const entity_behavior::BehaviorProgram& program = choose_type8_root(*rows, *nearby, random);
  if (program.class_id != WANDER_CLASS && program.class_id != GO_TO_JOB_CLASS) {
    qel_core::fatal_stop("internal error: entered unreachable code: exact Type8 choices");
  }

  const auto* current = worker->behavior_context.known_value();
  std::optional<BehaviorContextRuntime> context =
      current != nullptr && *current ? BehaviorContextRuntime::reselect_named_type_default(
                                           **current, program, program.initial_style_table_index_raw, program.initial_style)
                                     : std::nullopt;
  // The new context is made from the one the worker holds, so a worker without a context stops
  // here.
  if (!context) qel_core::fatal_stop("canonical class6/54 context replacement");
  worker->behavior_context =
      entity_collision_state::RetailOptional<BehaviorContextRuntime>::known(std::optional<BehaviorContextRuntime>(*context));
  rt_apply_state_policy(*worker, program);

  // Saved now because the owner's task id is overwritten further down and the outcome reports
  // both.
  const std::uint64_t retired = owner.primary_task_id;
  entity::SubAPropulsionRuntime& sub_a = **worker->propulsion_runtime.known_value();
  if (program.class_id == GO_TO_JOB_CLASS) {
    // A plan exists just when the search found a job, so this relies on the rule context giving
    // class 54 no weight otherwise.
    if (!plan) qel_core::fatal_stop("positive class54 weight preflights its target constructor");
    if (plan->owner_id != id) qel_core::fatal_stop("same-entity SubA preflight");
    // The plan is handed the same random stream, after the root draw, so the two must stay in this
    // order.
    if (!plan->apply_with_constructor_effects_and_retirement(worker->actor_tasks, id, random, sub_a)) {
      qel_core::fatal_stop("infallible prepared constructor");
    }
    owner.go_to_job_word = plan->target.value_or(0);
    // A plan without a target gives word 0 and root kind 0; a target of 17 gives word 17 and kind
    // 1.
    owner.root_kind = owner.go_to_job_word != 0 ? 1 : 0;
  } else {
    // Wander from where the worker stands, at the type's base speed.
    worker->actor_tasks.clear_slot_with_retirement(ActorTaskSlot::Tertiary);
    // The side tasks of the old root would otherwise stay published next to the new Wander task.
    worker->actor_tasks.clear_slot_with_retirement(ActorTaskSlot::Secondary);
    OrdinaryType9WanderTaskState wander;
    wander.private_state.direction = 1;
    // The same 16 bits are read as signed here: 0xF830 becomes -2000.
    wander.private_state.target_position_raw = {static_cast<std::int16_t>(own[0]), static_cast<std::int16_t>(own[1]),
                                                static_cast<std::int16_t>(own[2])};
    worker->actor_tasks.replace_prepared_with_retirement(
        ActorTaskSlot::Primary,
        actor_task_dispatcher::ActorTaskRuntime::make<actor_task_dispatcher::ActorTaskRuntimeFamily::OrdinaryType9Wander>(
            wander));
    // Without this the worker would wander at whatever target speed its last root left behind.
    sub_a.target_speed_raw = entity_collision_state::RetailRuntimeValue<std::int32_t>::known(
        go_to_job::SubADescriptorWords::of(metadata).target_speed_base_raw);
    owner.root_kind = 2;
    owner.go_to_job_word = 0;
  }
  const auto primary = worker->actor_tasks.task_in_slot(ActorTaskSlot::Primary);
  if (!primary) qel_core::fatal_stop("initializer published Primary");
  // The owner has to follow the task and context just published, as the replaced task's id no
  // longer stands for this worker's Primary.
  owner.primary_task_id = *primary;
  owner.behavior_context = *context;

  // The state policy can add known bits but not take any away, so what was checked before the draw
  // still holds.
  if ((worker->state_flags.known_mask & MASTER_MOTION_BITS) != MASTER_MOTION_BITS) {
    qel_core::fatal_stop("internal error: entered unreachable code: masked style writes preserve preflight evidence");
  }
  // Runs after the switch, so the time still pending is completed with the new root's tasks and
  // state.
  finish_completed_frame(*worker, owner.pending_elapsed_micros, terrain);
  Type8GoToJobOutcome o;
  o.kind = Kind::RootTransitioned;
  o.worker_id = id;
  o.reason_phase = owner.phase;
  o.reason_words = owner.reason_words;
  o.chosen_class = program.class_id;
  o.retired_task_id = retired;
  o.new_task_id = *primary;
  owner.phase = PHASE_RUNNING;
  return o;
}

}  // namespace qel_game::type8_go_to_job_production::root_transition
