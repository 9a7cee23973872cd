/*
 * Gives persons of the four-choice profiles their root behavior: it gathers evidence of what is
 * near, makes a weighted pick among the metadata's rows, installs the picked program and publishes
 * its tasks. An authored birth first checks the request and seats the body, then runs that
 * selection and stores the runtime block. A reselection runs the selection alone on a person
 * already allocated. All draws come from the world's one generator, so their number and order are
 * part of the result.
 */
#include "qel_game/families/native_type86/birth.hpp"

#include <algorithm>
#include <utility>

#include "qel_core/fatal.hpp"
#include "qel_formats/fixed_math.hpp"
#include "qel_game/families/common/preceding_store.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_root_wander_application.hpp"

namespace qel_game::native_type86 {

namespace {

using actor_task_dispatcher::ActorTaskRuntime;
using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;
using entity_behavior::BehaviorContextRuntime;
using entity_collision_state::RetailOptional;
using entity_collision_state::RetailRuntimeValue;
using Family = ActorTaskRuntimeFamily;

Type86Block fail(std::string_view text) { return Type86Block::runtime(text); }

// The raw position's three 16-bit halves, as the task states hold them.
wander_near_location::RawPositionWords position_words(const entity::Entity& e) {
  // Each half is read as signed here, so 0xFFFF becomes -1, while position_halves keeps the same
  // bits unsigned. Both drop the top 16 bits of the raw word.
  const std::uint64_t raw = e.position_raw();
  return {static_cast<std::int16_t>(raw & 0xFFFF), static_cast<std::int16_t>((raw >> 16) & 0xFFFF),
          static_cast<std::int16_t>((raw >> 32) & 0xFFFF)};
}

std::array<std::uint16_t, 3> position_halves(const entity::Entity& e) {
  const std::uint64_t raw = e.position_raw();
  return {static_cast<std::uint16_t>(raw), static_cast<std::uint16_t>(raw >> 16), static_cast<std::uint16_t>(raw >> 32)};
}


// Retiring a Cue unlinks the person's animation.
struct CueReset {
  // Null turns the reset off. `publish` and `clear` fill it in when their caller asks for the cue
  // reset.
  actor_animation::ActorAnimationController* animation = nullptr;
  void operator()(const ActorTaskRuntime& retired) const {
    // Tasks of other families retire without touching the animation. For a Cue this undoes the
    // forced stop that apply_attract sets, so a Cue retired without the reset would leave the
    // person's animation stopped.
    if (retired.family() != Family::AttractAttentionCue || animation == nullptr) return;
    animation->linked_handle.reset();
    animation->forced_stop = 0;
    animation->phase = 0;
  }
};

// The log keeps the upper half of the word and the caller gets all 32 bits: 0x12345678 is logged
// as 0x1234.
std::uint32_t draw(DrawContext& d) {
  const std::uint32_t state = d.world_fx.random.next();
  d.log.push_back(static_cast<std::uint16_t>(state >> 16));
  return state;
}

// Adds up to a tenth of the base, scaled by the top byte of the drawn word. A base of 100 with a
// top byte of 255 gives 100 + 25500 / 2560 = 109, and a top byte of 0 leaves 100. The product
// stays far inside 32 bits, since a 16-bit base is multiplied by at most 255.
std::int32_t drawn_speed(std::int16_t base, std::uint32_t state) {
  return std::int32_t{base} + (std::int32_t{base} * static_cast<std::int32_t>(state >> 24)) / 2560;
}

// One draw, the drawn Sub-A speed, then the task into its slot.
void publish(entity::Entity& e, ActorTaskSlot slot, ActorTaskRuntime task, std::int16_t base, DrawContext& d,
             bool cue_reset, std::optional<std::int32_t> speed = std::nullopt) {
  // The draw is made even when the caller fixes the speed, so each publication moves the generator
  // and the log on by one. Skipping it would shift all later draws.
  const std::uint32_t state = draw(d);
  // Dereferenced without a test: the apply functions check person_sub_a before they publish.
  entity::SubAPropulsionRuntime& sub_a = *person_sub_a(e);
  sub_a.target_speed_raw = RetailRuntimeValue<std::int32_t>::known(speed.value_or(drawn_speed(base, state)));
  sub_a.direction_multiplier = 1.0f;
  const CueReset reset{cue_reset ? person_sub_i(e) : nullptr};
  e.actor_tasks.replace_prepared_with_retirement(slot, std::move(task), reset);
}

void clear(entity::Entity& e, ActorTaskSlot slot, bool cue_reset) {
  e.actor_tasks.clear_slot_with_retirement(slot, CueReset{cue_reset ? person_sub_i(e) : nullptr});
}

wander_near_location::WanderNearPrivateState fresh_private_state(const entity::Entity& e) {
  wander_near_location::WanderNearPrivateState s;
  s.tracked_entity_handle = 0;
  s.direction = 1;
  s.reversal_timer_ms = 0;
  // The target starts at the person's own position, so a fresh state points at where the person
  // stands.
  s.target_position_raw = position_words(e);
  return s;
}

ActorTaskRuntime retarget_task(const entity::Entity& e, std::uint32_t lifetime_ms) {
  SharedRetargetTaskState retarget;
  retarget.private_state = fresh_private_state(e);
  retarget.lifetime_ms = lifetime_ms;
  return ActorTaskRuntime::make<Family::SharedRetarget>(retarget);
}


// A kind mask's query: found, none, or an inconsistent candidate.
std::expected<bool, Type86Block> nearby(const guard_location_owner::acquisition::GuardLocationEntityRef& person,
                                        std::span<const guard_location_owner::acquisition::GuardLocationEntityRef> candidates,
                                        std::uint32_t range, std::uint32_t mask) {
  const auto found = guard_location_owner::acquisition::select_guard_location_candidate({&person, candidates, {range, mask}});
  // A failed query is an error and not a "none"; an empty result inside a successful query is what
  // means that no candidate matched.
  if (!found) return std::unexpected(fail("nearby evidence"));
  return found->has_value();
}

job_nearby::RawJobPosition job_position(const guard_location_owner::acquisition::GuardLocationEntityRef& person) {
  return {person.position_raw[0], person.position_raw[1], person.position_raw[2]};
}

// The weight factor of a row's rule.
std::expected<std::int32_t, Type86Block> factor(std::uint32_t rule, const FourChoiceRootPlan& plan) {
  // Rule 1 counts without evidence. Rules 6 and 7 read the queries for masks 1 and 8, and 12 and
  // 13 share the job evidence, each giving 1 or 0. The other listed rules stop the program because
  // the four-choice rows are not expected to hold them, while an unlisted number is an error that
  // the caller passes on.
  switch (rule) {
    case 1: return 1;
    case 6: return plan.found_mask_1 ? 1 : 0;
    case 7: return plan.found_mask_8 ? 1 : 0;
    case 12:
    case 13: return plan.job_evidence ? 1 : 0;
    case 2:
    case 5:
    case 8:
    case 9:
    case 10:
    case 11: qel_core::fatal_stop("internal error: entered unreachable code: exact four-choice rules");
    default: return std::unexpected(fail("root selection"));
  }
}

}  // namespace

// Unresolved propulsion and propulsion known to be absent both give 0. A caller that must tell
// these from a real base of 0 asks has_sub_a_descriptor.
std::int16_t speed_base(const entity::EntityTypeRuntimeMetadata& m) {
  const auto* known = m.propulsion.known_value();
  return known != nullptr && known->has_value() ? static_cast<std::int16_t>((**known).target_speed_base_raw) : 0;
}

bool has_sub_a_descriptor(const entity::EntityTypeRuntimeMetadata& m) {
  const auto* known = m.propulsion.known_value();
  return known != nullptr && known->has_value();
}

JobCandidate job_candidate(const entity::Entity& e) {
  const go_to_job::GoToJobCandidateEvidence w = go_to_job::go_to_job_candidate_evidence(e);
  return {w.capability_tag, w.capability_bits, w.capacity_tag, w.count, w.limit, w.id, w.state, position_halves(e)};
}

std::expected<bool, Type86Block> job_nearby_evidence(const guard_location_owner::acquisition::GuardLocationEntityRef& seeker,
                                                     std::span<const JobCandidate> job_candidates, std::uint32_t range) {
  const auto* capability = seeker.capability_flags.known_value();
  // The list keeps its capacity between calls on the same thread and is cleared before use, so one
  // call's candidates do not reach the next.
  thread_local std::vector<job_nearby::JobNearbyCandidate> jobs;
  jobs.clear();
  jobs.reserve(job_candidates.size());
  for (const JobCandidate& c : job_candidates) {
    jobs.push_back({c.capacity_tag, c.count, c.limit, c.id, c.state, c.position_raw});
  }
  // Unknown capability flags are passed as tag 1 with zero bits, which keeps them apart from flags
  // known to be zero, passed as tag 0 with zero bits. go_to_job_evidence uses the same encoding.
  const auto verdict = job_nearby::evaluate_job_nearby({jobs, capability != nullptr ? 0u : 1u,
                                                        capability != nullptr ? *capability : 0u, seeker.id,
                                                        job_position(seeker), static_cast<std::int32_t>(range)});
  if (!verdict) return std::unexpected(fail("Job Nearby evidence"));
  return *verdict;
}

// Makes a plan and changes nothing on the person. The plan carries the seeker's id, and
// apply_go_to_job later commits it to the entity with that id.
std::expected<go_to_job::GoToJobSetupPlan, Type86Block> go_to_job_evidence(
    const entity::EntityTypeRuntimeMetadata& metadata, const guard_location_owner::acquisition::GuardLocationEntityRef& seeker,
    std::span<const JobCandidate> job_candidates, std::uint32_t range) {
  const auto* capability = seeker.capability_flags.known_value();
  go_to_job::GoToJobSetupRequest request;
  request.candidates = job_candidates;
  request.owner_capability_tag = capability != nullptr ? 0u : 1u;
  request.owner_capability_bits = capability != nullptr ? *capability : 0u;
  request.sub_a = go_to_job::SubADescriptorWords::of(metadata);
  request.owner_id = seeker.id;
  request.owner_position_raw = job_position(seeker);
  request.owner_entity_type = static_cast<std::uint16_t>(seeker.entity_type);
  request.topology = metadata.topology;
  request.box_radius = static_cast<std::int32_t>(range);
  auto setup = go_to_job::plan_go_to_job_setup(request);
  if (!setup) return std::unexpected(fail("Go-To-Job evidence"));
  return std::move(*setup);
}

namespace {

// The evidence of a root choice, whatever reads it: `nearby(mask)` answers a
// kind mask's query in the person's guard range; `jobs(range)` gives the job
// candidates a job search of that range reads, in store order.
template <class Nearby, class Jobs>
std::expected<FourChoiceRootPlan, Type86Block> root_plan(const entity::EntityTypeRuntimeMetadata& metadata,
                                                         const guard_location_owner::acquisition::GuardLocationEntityRef& person,
                                                         Nearby&& nearby, Jobs&& jobs) {
  // The profile and the metadata are checked before the first query. The queries then run in a
  // fixed order and the first failure ends the plan, so the error returned depends on that order.
  const auto profile = profile_of_type(person.entity_type);
  if (!profile) return std::unexpected(fail("four-choice profile"));
  if (auto valid = validate_metadata(*profile, metadata); !valid) return std::unexpected(valid.error());
  const ProfileValues& values = profile_values(*profile);
  const std::uint32_t range = values.guard_range;
  FourChoiceRootPlan plan;
  plan.profile = *profile;
  auto mask1 = nearby(range, 1);
  if (!mask1) return std::unexpected(mask1.error());
  auto mask8 = nearby(range, 8);
  if (!mask8) return std::unexpected(mask8.error());
  plan.found_mask_1 = *mask1;
  plan.found_mask_8 = *mask8;
  // Job evidence has two sources. For other profiles it is one more kind query, with mask 32; a
  // DiverWorker runs a real job search over the job candidates.
  if (*profile != NativeFourChoiceProfile::DiverWorker) {
    auto mask32 = nearby(range, 32);
    if (!mask32) return std::unexpected(mask32.error());
    plan.job_evidence = *mask32;
  } else {
    auto verdict = job_nearby_evidence(person, jobs(range), range);
    if (!verdict) return std::unexpected(verdict.error());
    plan.job_evidence = *verdict;
  }
  // The job setup is planned before the weighted pick, so a setup that fails is reported while the
  // person is still unchanged. Without evidence there is no setup, and a job class picked without
  // one stops the program.
  if (plan.job_evidence) {
    auto setup = go_to_job_evidence(metadata, person, jobs(range), range);
    if (!setup) return std::unexpected(setup.error());
    plan.go_to_job = std::move(*setup);
  }
  return plan;
}

}  // namespace

std::expected<FourChoiceRootPlan, Type86Block> prepare_root_plan(
    const entity::EntityTypeRuntimeMetadata& metadata, const guard_location_owner::acquisition::GuardLocationEntityRef& person,
    std::span<const guard_location_owner::acquisition::GuardLocationEntityRef> guard_candidates, std::span<const JobCandidate> job_candidates) {
  return root_plan(
      metadata, person,
      [&](std::uint32_t range, std::uint32_t mask) { return nearby(person, guard_candidates, range, mask); },
      [&](std::uint32_t) { return job_candidates; });
}

std::expected<FourChoiceRootPlan, Type86Block> prepare_root_plan_in_store(
    const entity::EntityManager& store, const entity::EntityTypeRuntimeMetadata& metadata,
    const guard_location_owner::acquisition::GuardLocationEntityRef& person) {
  namespace acq = guard_location_owner::acquisition;
  const std::span<const entity::Entity> entities = store.entities();
  // Answers a kind query from the store itself, which spares building a reference for each entity
  // as the span version needs.
  const auto in_store = [&](std::uint32_t range, std::uint32_t mask) -> std::expected<bool, Type86Block> {
    const auto found = acq::select_guard_location_candidate_in_store(store, person, {range, mask},
                                                                     acq::GuardLocationStoreWalk::Every);
    if (!found) return std::unexpected(fail("nearby evidence"));
    return found->has_value();
  };
  // The job candidates of the entities the job searches may read, built
  // once: both searches screen the same box.
  thread_local std::vector<std::uint32_t> positions;
  // The lists outlive the call to keep their capacity, but `built` is local and starts empty. A
  // list left by an earlier call, perhaps for another person or store, is therefore not taken for
  // current.
  thread_local std::vector<JobCandidate> jobs;
  std::optional<std::uint32_t> built;
  const auto box_jobs = [&](std::uint32_t range) -> std::span<const JobCandidate> {
    // A DiverWorker with evidence asks twice with the same range, once for the verdict and once
    // for the setup, and the second request gets the list of the first. While nothing is built the
    // comparison is false.
    if (built == range) return jobs;
    jobs.clear();
    // The screened positions are used as indexes into the entity list, so this path needs both
    // lanes to be as long as that list. If either differs, each entity becomes a candidate, in
    // store order.
    if (store.raw_positions().size() == entities.size() && store.capability_search_words().size() == entities.size()) {
      job_nearby::job_screening_positions(store, job_position(person), static_cast<std::int32_t>(range), positions);
      for (const std::uint32_t p : positions) jobs.push_back(job_candidate(entities[p]));
    } else {
      for (const entity::Entity& e : entities) jobs.push_back(job_candidate(e));
    }
    built = range;
    return jobs;
  };
  auto plan = root_plan(metadata, person, in_store, box_jobs);
#ifndef NDEBUG
  // Checked builds hold the plan read from the store to the plan over every entity's candidates.
  std::vector<acq::GuardLocationEntityRef> every_guard;
  std::vector<JobCandidate> every_job;
  for (const entity::Entity& e : entities) {
    every_guard.push_back(acq::unattached_guard_location_entity_ref(e));
    every_job.push_back(job_candidate(e));
  }
  // The comparison covers errors as well as plans, so both ways have to fail alike. A change to
  // either one has to be made to the other.
  if (plan != prepare_root_plan(metadata, person, every_guard, every_job)) {
    qel_core::fatal_stop("the root plan read from the store disagrees with the plan over every entity");
  }
#endif
  return plan;
}

// Picks a row by its share of the total with a single draw. For weights 1, 5 and 10 the total is
// 16, and a drawn half of 0x8000 gives a pick of 8; the running sums are 1, 6 and 16, so the third
// row is the first to exceed it. A row of weight 0 does not raise the sum and cannot win. An empty
// list or all zeros gives no row, though the draw is still spent.
WeightedPick pick_weighted_row(std::span<const std::int32_t> weights, world_fx::WorldFx& world_fx) {
  std::int32_t total = 0;
  for (const std::int32_t w : weights) total = qel_formats::fixed_math::wrap_add(total, w);
  const std::uint16_t r = static_cast<std::uint16_t>(world_fx.random.next() >> 16);
  // With the cap at 0x7FFF the largest pick is 32766. In a longer list, rows that begin after the
  // first 32767 units of weight are out of reach.
  const std::int64_t capped = std::min<std::int64_t>(total, 0x7FFF);
  const std::int64_t pick = (capped * r) >> 16;
  std::int64_t running = 0;
  for (std::size_t i = 0; i < weights.size(); ++i) {
    running += weights[i];
    // The comparison is strict, so a pick of 0 goes to the first row with a positive weight and
    // passes over zero rows before it.
    if (running > pick) return {i, r};
  }
  return {std::nullopt, r};
}

const entity_behavior::BehaviorProgram* root_program(std::uint32_t class_id) {
  // An id above 255 gives null without a lookup, and the selection reports null as a failed root
  // selection.
  return class_id <= 255 ? entity_behavior::behavior_program(class_id) : nullptr;
}

// The held context has three states. An unresolved one gets a fresh context, an existing one is
// reselected so that the new context is derived from it, and one known to be empty is an error.
std::expected<void, Type86Block> install_root_program(entity::Entity& e, const entity_behavior::BehaviorProgram& program) {
  const auto* held = e.behavior_context.known_value();
  std::optional<BehaviorContextRuntime> context;
  if (held == nullptr) {
    context = BehaviorContextRuntime::from_fresh_weighted_selection(program);
  } else if (!held->has_value()) {
    return std::unexpected(fail("root context"));
  } else {
    context = BehaviorContextRuntime::reselect_named_type_default(**held, program, program.initial_style_table_index_raw,
                                                                  program.initial_style);
  }
  if (!context) return std::unexpected(fail("root context"));
  e.behavior_context = RetailOptional<BehaviorContextRuntime>::known(std::move(*context));
  const entity_behavior::StatePolicyBits policy = entity_behavior::initial_behavior_state_policy(program);
  // Bits the policy sets or clears become known and the rest keep their standing. Set wins over
  // clear, and bits still unknown are forced to 0. With value and mask 0b0110, set 0b0001 and
  // clear 0b0010, the mask becomes 0b0111 and the value 0b0101.
  const std::uint32_t known = e.state_flags.known_mask | policy.set | policy.clear;
  e.state_flags.known_mask = known;
  e.state_flags.value = ((e.state_flags.value & ~policy.clear) | policy.set) & known;
  return {};
}

namespace {

// The root's publication, its draws logged into `log` rather than into the
// selection, so that a frame's reselection can log into storage it keeps.
std::expected<RootSelection, Type86Block> apply_prepared_root_logged(entity::Entity& e,
                                                                     const entity::EntityTypeRuntimeMetadata& metadata,
                                                                     const FourChoiceRootPlan& plan,
                                                                     world_fx::WorldFx& world_fx,
                                                                     std::vector<std::uint16_t>& log) {
  // A plan made for another profile would carry evidence for the wrong rules, so it is refused
  // before anything is drawn.
  if (profile_of_type(e.entity_type) != plan.profile) return std::unexpected(fail("root profile"));
  if (auto valid = validate_metadata(plan.profile, metadata); !valid) return std::unexpected(valid.error());
  if (!metadata.initializer) qel_core::fatal_stop("internal error: entered unreachable code: four-choice initializer");
  const auto& rows = metadata.initializer->behavior_choices;
  // The first draw of a root is the pick. Its word goes into selection_word and not into the log,
  // which starts with the draws of the task setup.
  const std::expected<WeightedPick, Type86Block> choice =
      pick_weighted_choice(rows, [&](std::uint32_t rule) { return factor(rule, plan); }, world_fx);
  if (!choice) return std::unexpected(choice.error());
  const WeightedPick& picked = *choice;
  if (!picked.row) return std::unexpected(fail("empty root"));
  const entity_behavior::BehaviorProgram* program = root_program(rows[*picked.row].behavior_class_id);
  if (program == nullptr) return std::unexpected(fail("root selection"));
  // The person's context and state flags change from here on, and a later error does not roll them
  // back. The callers pass such an error on instead of using the person.
  if (auto installed = install_root_program(e, *program); !installed) return std::unexpected(installed.error());

  RootSelection selection;
  selection.program = program;
  selection.row = *picked.row;
  selection.selection_word = picked.word;
  DrawContext draws{world_fx, log};
  const bool descriptor = has_sub_a_descriptor(metadata);
  std::expected<void, Type86Block> published;
  // The picked class decides which tasks are published. Attracting attention is the one case that
  // yields a receipt, which the caller has to pass on.
  switch (program->class_id) {
    case WANDER_CLASS: published = apply_wander(e, descriptor, speed_base(metadata), draws); break;
    case RUN_AWAY_CLASS: published = apply_run_away_acquiring(e, metadata, draws); break;
    case ATTRACT_CLASS: {
      auto receipt = apply_attract(e, descriptor, speed_base(metadata), draws);
      if (receipt) selection.receipt = *receipt;
      else published = std::unexpected(receipt.error());
      break;
    }
    case GO_TO_JOB_CLASS:
      if (!plan.go_to_job) qel_core::fatal_stop("selected class54 was preflighted");
      published = apply_go_to_job(e, *plan.go_to_job, draws);
      break;
    default: qel_core::fatal_stop("internal error: entered unreachable code: exact four-choice classes");
  }
  if (!published) return std::unexpected(published.error());
  return selection;
}

// What a reselection in a frame builds again and again, kept so that it
// allocates only while the store grows.
struct ReselectionScratch {
  std::vector<std::uint16_t> log;
};

// Clearing the log keeps its capacity. The same object serves the whole thread, so a second call
// while the first log is still in use would wipe it.
ReselectionScratch& reselection_scratch() {
  thread_local ReselectionScratch scratch;
  scratch.log.clear();
  return scratch;
}

}  // namespace

std::expected<RootSelection, Type86Block> apply_prepared_root(entity::Entity& e,
                                                              const entity::EntityTypeRuntimeMetadata& metadata,
                                                              const FourChoiceRootPlan& plan,
                                                              world_fx::WorldFx& world_fx) {
  std::vector<std::uint16_t> log;
  auto selection = apply_prepared_root_logged(e, metadata, plan, world_fx, log);
  // The draws are handed over on success alone; a failed selection has no place to keep them.
  if (selection) selection->draws = std::move(log);
  return selection;
}

std::expected<RootSelection, Type86Block> apply_root_with_preceding(entity::Entity& e,
                                                                    const entity::EntityTypeRuntimeMetadata& metadata,
                                                                    std::span<const entity::Entity> preceding,
                                                                    world_fx::WorldFx& world_fx) {
  const guard_location_owner::acquisition::GuardLocationEntityRef person = guard_location_owner::acquisition::guard_location_entity_ref(e);
  // A span that is a loan of a store takes the store path, and a plain span has its candidates
  // built below. Both end in the same apply step.
  if (const preceding_store::StoreLoan* loan = preceding_store::StoreLoan::of(preceding)) {
    // The store's own lanes answer for its whole entity list.
    auto plan = prepare_root_plan_in_store(loan->store(), metadata, person);
    if (!plan) return std::unexpected(plan.error());
    return apply_prepared_root(e, metadata, *plan, world_fx);
  }
  std::vector<guard_location_owner::acquisition::GuardLocationEntityRef> guards;
  std::vector<JobCandidate> jobs;
  guards.reserve(preceding.size());
  jobs.reserve(preceding.size());
  for (const entity::Entity& other : preceding) {
    guards.push_back(guard_location_owner::acquisition::unattached_guard_location_entity_ref(other));
    jobs.push_back(job_candidate(other));
  }
  auto plan = prepare_root_plan(metadata, person, guards, jobs);
  if (!plan) return std::unexpected(plan.error());
  return apply_prepared_root(e, metadata, *plan, world_fx);
}

std::expected<void, Type86Block> apply_wander(entity::Entity& e, bool sub_a_descriptor, std::int16_t base,
                                              DrawContext d) {
  // Checked before the first clear because the cue reset works on this animation. With a null
  // controller a Cue would be retired without being unlinked.
  if (person_sub_i(e) == nullptr) return std::unexpected(fail("Sub-I"));
  // Wandering uses the primary slot alone, so the side slots are emptied. The reset is asked for
  // because apply_attract leaves a Cue in the tertiary slot.
  clear(e, ActorTaskSlot::Secondary, true);
  clear(e, ActorTaskSlot::Tertiary, true);
  OrdinaryType9WanderTaskState wander;
  wander.private_state = fresh_private_state(e);
  if (person_sub_a(e) == nullptr) return std::unexpected(fail("Sub-A"));
  if (!sub_a_descriptor) qel_core::fatal_stop("internal error: entered unreachable code");
  clear(e, ActorTaskSlot::Tertiary, false);
  clear(e, ActorTaskSlot::Secondary, false);
  publish(e, ActorTaskSlot::Primary, ActorTaskRuntime::make<Family::OrdinaryType9Wander>(wander), base, d, false);
  return {};
}

// Clears the tertiary slot, then publishes target acquisition in the secondary slot and a 500 ms
// retarget in the primary. That makes two draws, and since each publication sets the target speed,
// the speed from the second draw is the one that stays.
std::expected<void, Type86Block> apply_run_away_acquiring(entity::Entity& e,
                                                          const entity::EntityTypeRuntimeMetadata& m, DrawContext d) {
  if (person_sub_a(e) == nullptr) return std::unexpected(fail("Sub-A"));
  if (person_sub_i(e) == nullptr) return std::unexpected(fail("Sub-I"));
  clear(e, ActorTaskSlot::Tertiary, true);
  const auto* topology = m.topology.known_value();
  // The setup takes a topology with sub_a and without sub_f or sub_g; an unresolved topology fails
  // as well. A sub_h, by contrast, stops the program instead of returning an error.
  if (!m.initializer || topology == nullptr || !topology->sub_a || topology->sub_f || topology->sub_g ||
      !has_sub_a_descriptor(m)) {
    return std::unexpected(fail("run-away setup"));
  }
  if (topology->sub_h) qel_core::fatal_stop("internal error: entered unreachable code: Type86 topology has no Sub-H branch");
  const TargetAcquisitionTaskState acquisition{m.initializer->raw_dword_at_0xc8, m.initializer->raw_dword_at_0xcc, 0};
  publish(e, ActorTaskSlot::Secondary, ActorTaskRuntime::make<Family::TargetAcquisition>(acquisition), speed_base(m),
          d, true);
  publish(e, ActorTaskSlot::Primary, retarget_task(e, 500), speed_base(m), d, true);
  return {};
}

std::expected<AttractAttentionReceipt, Type86Block> apply_attract(entity::Entity& e, bool sub_a_descriptor,
                                                                  std::int16_t base, DrawContext d) {
  if (!sub_a_descriptor) qel_core::fatal_stop("internal error: entered unreachable code");
  const std::uint64_t raw = e.position_raw();
  if (person_sub_a(e) == nullptr) return std::unexpected(fail("Sub-A"));
  if (person_sub_i(e) == nullptr) return std::unexpected(fail("Sub-I"));
  // Bit 16 of the word is the lowest bit of the logged half, so the log shows which branch ran:
  // 0x00010000 logs 1 and publishes the candidate task, 0x00020000 logs 2 and clears the slot. The
  // first branch makes one more draw, so this setup uses four draws or three.
  const std::uint32_t parity = draw(d);
  if ((parity & 0x10000u) != 0) {
    publish(e, ActorTaskSlot::Secondary,
            ActorTaskRuntime::make<Family::AttractAttentionCandidate>(AttractAttentionCandidateTaskState{0x201}), base, d,
            true);
  } else {
    clear(e, ActorTaskSlot::Secondary, true);
  }
  publish(e, ActorTaskSlot::Tertiary,
          ActorTaskRuntime::make<Family::AttractAttentionCue>(AttractAttentionCueTaskState{0, 1000}), base, d, true);
  actor_animation::ActorAnimationController& animation = *person_sub_i(e);
  // Puts the sound id together from two bytes, low byte first, as person_animation stored it. Zero
  // means that there is no sound to queue.
  const auto sound = static_cast<std::uint16_t>(animation.descriptor[4] | animation.descriptor[5] << 8);
  if (sound != 0) d.world_fx.queue_networked_positional_sound_raw_at_rate(sound, raw, 0x10000);
  // Set after the Cue is in its slot: publishing it may retire an older Cue, and that reset would
  // put the flag back to 0.
  animation.forced_stop = 1;
  // The last argument fixes the speed at 1, replacing the drawn one. As this is the last
  // publication, 1 is the speed the person is left with.
  publish(e, ActorTaskSlot::Primary, retarget_task(e, 1000), base, d, true, 1);
  return AttractAttentionReceipt{};
}

std::expected<void, Type86Block> apply_go_to_job(entity::Entity& e, const go_to_job::GoToJobSetupPlan& plan,
                                                 DrawContext d) {
  if (person_sub_i(e) == nullptr) return std::unexpected(fail("Sub-I"));
  clear(e, ActorTaskSlot::Secondary, true);
  clear(e, ActorTaskSlot::Tertiary, true);
  entity::SubAPropulsionRuntime* sub_a = person_sub_a(e);
  if (sub_a == nullptr) return std::unexpected(fail("Sub-A"));
  // The plan was made for one owner's position and id, so committing it to another entity is
  // treated as a broken internal rule and stops the program.
  if (plan.owner_id != e.id) qel_core::fatal_stop("infallible native task allocation");
  // The commit draws from the generator itself and does not pass through `draw`, which is why its
  // sample is logged by hand afterwards. It needs no cue reset of its own for the side slots,
  // since both were cleared with the reset above.
  const go_to_job::GoToJobConstructorEffects effects =
      go_to_job::commit_go_to_job_plan(plan, e.actor_tasks, d.world_fx.random, *sub_a, actor_task_owner::NoRetirementObserver{});
  d.log.push_back(effects.random_sample_low16);
  return {};
}

namespace {

std::optional<std::uint64_t> own_spawn_index(const entity::Entity& e) { return preceding_store::spawn_index_of(e); }

std::uint16_t heading_word(const entity::Entity& e) { return hover::saturating_heading_word_from_radians(e.heading); }

// Besides the model in each slot, the capability flags have to match the profile; one differing
// slot is enough to fail.
bool models_are(const entity::Entity& e, const ProfileValues& p) {
  for (const auto& slot : e.model_slots) {
    if (slot != p.model) return false;
  }
  return e.capability_flags == p.capability_flags;
}

// A birth needs a person that nothing has been published on: no runtime block of either kind, both
// behavior fields unresolved and three empty task slots. prepare_authored_person resets the two
// behavior fields for this, but it does not empty the slots.
bool blank(const entity::Entity& e) {
  if (e.type86_runtime || e.type123_runtime || !e.behavior_context.is_unresolved() || !e.initial_behavior.is_unresolved()) return false;
  for (const auto slot : {ActorTaskSlot::Primary, ActorTaskSlot::Secondary, ActorTaskSlot::Tertiary}) {
    if (e.actor_tasks.task_in_slot(slot)) return false;
  }
  return true;
}

}  // namespace

// The component values a birth is expected to have. native_components_hold repeats the divisor,
// the probes and the classifier bytes, so a change here without one there makes each birth of that
// profile fail.
NativeComponentRecord NativeComponentRecord::canonical(NativeFourChoiceProfile profile) {
  NativeComponentRecord r;
  r.steering_divisor = 32;
  if (profile == NativeFourChoiceProfile::DiverWorker) {
    r.forward_probe = 512;
    r.lateral_probe = 256;
  } else {
    r.forward_probe = 128;
    r.lateral_probe = 64;
    r.classifier_bytes = {0, 0, 23, 0};
  }
  // One above ABSENT_KIND marks the owner as present. seat_sub_d stores the owner on that
  // condition, and retained_body_holds needs it stored.
  r.sub_d_owner.kind = Type86SubDOwnerRecord::ABSENT_KIND + 1;
  return r;
}

bool spawn_order_violated(std::span<const entity::Entity> entities, std::uint64_t index) {
  return preceding_store::spawn_order_violated(entities, index);
}

bool native_components_hold(const entity::Entity& e, const entity::EntityTypeRuntimeMetadata& m,
                            const NativeComponentRecord& r, bool diver) {
  const std::array<std::uint8_t, 4> bytes = diver ? std::array<std::uint8_t, 4>{} : std::array<std::uint8_t, 4>{0, 0, 23, 0};
  // The seed stands in the record twice and both copies have to agree; take_sub_d_allocation
  // writes them from the same slot.
  const bool record = r.sub_d_word == 0 && r.sub_d_half == 0 && r.steering_divisor == 32 &&
                      r.forward_probe == (diver ? 512 : 128) && r.lateral_probe == (diver ? 256 : 64) &&
                      r.classifier_bytes == bytes && r.sub_d_seed == r.sub_d_owner.seed;
  const auto* health = e.health_state.known_value();
  const auto* sub_a = e.propulsion_runtime.known_value();
  const auto* sub_i = e.actor_animation_runtime.known_value();
  // Health has to be exactly 1500. seat_person_runtimes copies it from the metadata, so a type
  // with another starting health is refused here.
  const bool runtimes = health != nullptr && *health == 1500 && sub_a != nullptr && sub_a->has_value() &&
                        sub_i != nullptr && sub_i->has_value();
  return record && runtimes && ordinary_type9_root_wander_application::animation_matches_metadata(e.actor_animation_runtime, m);
}

std::expected<void, Type86Block> validate_native_components(const entity::Entity& e,
                                                            const entity::EntityTypeRuntimeMetadata& m,
                                                            const NativeComponentRecord& r) {
  const auto profile = profile_of_type(e.entity_type);
  if (!profile) return std::unexpected(fail("four-choice profile"));
  if (!native_components_hold(e, m, r, *profile == NativeFourChoiceProfile::DiverWorker)) {
    return std::unexpected(fail("native Type86 components"));
  }
  return {};
}

// The person must still stand where seat_sub_d recorded the birth, compared on the lower 48 bits,
// and must carry the Sub-D values of the same record. Any movement between the seating and this
// check makes it fail.
bool retained_body_holds(const entity::Entity& e, const NativeComponentRecord& r) {
  const bool anchored = e.birth_position && e.birth_position->packed() == (e.position_raw() & 0xFFFF'FFFF'FFFFu);
  return e.type86_sub_d_owner && e.type86_sub_d_owner->same_record(r.sub_d_owner) && e.type86_sub_d_runtime &&
         e.type86_sub_d_runtime->word == r.sub_d_word && e.type86_sub_d_runtime->half == r.sub_d_half && anchored;
}

void prepare_first_frame(entity::Entity& e) {
  // The attitude packs two angle words, the low half first. Together with the heading they give
  // the three words of the basis.
  e.body_basis = hover::HoverBasis::from_angle_words(heading_word(e), static_cast<std::uint16_t>(e.attitude),
                                                     static_cast<std::uint16_t>(e.attitude >> 16));
  // Masking with the old known bits first drops set bits that were not known. Bit value 4 is then
  // set and marked as known.
  e.state_flags.value = (e.state_flags.value & e.state_flags.known_mask) | 4u;
  e.state_flags.known_mask |= 4u;
  e.pending_callback_mass = {};
}

// Runs after the root selection, because it needs a published task graph to take the birth task
// and context from. It refuses a person that already has a runtime block, so an allocation is
// retained once.
std::expected<void, Type86Block> retain_native_type86_runtime(entity::Entity& e, std::uint64_t identity,
                                                              std::uint32_t id,
                                                              const entity::EntityTypeRuntimeMetadata& m,
                                                              const NativeComponentRecord& r) {
  const auto profile = profile_of_type(e.entity_type);
  if (!profile) return std::unexpected(fail("person profile"));
  if (auto valid = validate_metadata(*profile, m); !valid) return std::unexpected(valid.error());
  const auto graph = published_graph(e);
  if (!graph) return std::unexpected(fail("completed native Type86 graph"));
  // The entity has to be the live one with the given id, with the profile's models and flags, and
  // its body has to match the component record. An exploding task graph is no valid birth.
  if (e.live != 1 || e.id != id || !models_are(e, profile_values(*profile)) || e.type86_runtime ||
      graph->kind == TaskKind::Exploding || !retained_body_holds(e, r)) {
    return std::unexpected(fail("completed native Type86 allocation"));
  }
  // The last check is above this line, so an entity that is refused keeps its basis, flags and
  // callback mass as they were.
  prepare_first_frame(e);
  NativeType86Runtime runtime;
  runtime.profile = *profile;
  runtime.allocation = {identity, id};
  runtime.entity_id = id;
  runtime.spawn_index = own_spawn_index(e);
  runtime.model_slots = e.model_slots;
  const entity::RawPosition anchor = entity::RawPosition::from_packed(e.position_raw());
  runtime.anchor_raw = {anchor.x, static_cast<std::uint16_t>(anchor.y), anchor.z};
  runtime.sub_d_seed = r.sub_d_seed;
  runtime.birth_task_id = graph->task_id;
  runtime.birth_context = graph->context;
  runtime.birth_pending = true;
  e.type86_runtime = std::move(runtime);
  return {};
}

// The request repeats the entity's id, type, spawn index and angles, and each copy has to agree
// with the entity. The id must also be free among the preceding entities, and the spawn order is
// tested only when there is an index.
bool authored_request_holds(const AuthoredType86Birth& q, const ProfileValues& p) {
  const entity::Entity& e = *q.entity;
  const bool pose = heading_word(e) == q.angle_words[0] && static_cast<std::uint16_t>(e.attitude) == q.angle_words[1] &&
                    static_cast<std::uint16_t>(e.attitude >> 16) == q.angle_words[2];
  return e.live == 1 && e.id == q.entity_id && e.entity_type == p.entity_type && q.entity_type == p.entity_type &&
         own_spawn_index(e) == q.spawn_index && models_are(e, p) && pose && blank(e) &&
         !preceding_store::id_taken(q.preceding, q.entity_id) &&
         !(q.spawn_index && spawn_order_violated(q.preceding, *q.spawn_index));
}

// An unresolved target speed shows that the constructor's draw has not been made yet.
// seat_authored_person resolves it, so a second birth of the same person fails here.
bool unconsumed_sub_a(entity::Entity& e) {
  const entity::SubAPropulsionRuntime* sub_a = person_sub_a(e);
  return sub_a != nullptr && sub_a->target_speed_raw.is_unresolved() && sub_a->direction_multiplier == 1.0f &&
         sub_a->drive_scale_percent == 100;
}

// Has to run after the position is set, since the birth position is a copy of the current one and
// retained_body_holds later compares the two.
void seat_sub_d(entity::Entity& e, const NativeComponentRecord& r) {
  e.birth_position = entity::RawPosition::from_packed(e.position_raw());
  e.type86_sub_d_runtime = Type86SubDRuntime{1, r.sub_d_word, r.sub_d_half};
  if (r.sub_d_owner.kind != Type86SubDOwnerRecord::ABSENT_KIND) e.type86_sub_d_owner = r.sub_d_owner;
  common_mover::sub_d::Type9SubDFrameOwner steering;
  steering.cache.origin.kind = common_mover::sub_d::GenericSubDClassifierOrigin::Kind::NativeFirstQueryReset;
  e.type86_sub_d_frame_owner = steering;
}

void take_sub_d_allocation(NativeComponentRecord& r, const entity::SubDAllocation& sub_d) {
  r.steering_divisor = static_cast<std::uint32_t>(sub_d.steering_divisor);
  r.forward_probe = static_cast<std::uint16_t>(sub_d.forward_probe);
  r.lateral_probe = static_cast<std::uint16_t>(sub_d.lateral_probe);
  // Splits the tail word low byte first: 0x00170000 gives 0, 0, 23, 0, the classifier bytes
  // expected of every profile but DiverWorker.
  for (std::size_t i = 0; i < 4; ++i) r.classifier_bytes[i] = static_cast<std::uint8_t>(sub_d.tail_word >> (8 * i));
  r.sub_d_owner.seed = sub_d.slot;
  r.sub_d_seed = sub_d.slot;
}

// Writes the parts of the body that depend on the place of birth: state flags, position, model,
// axis, Sub-D and the first speed. The caller has checked the request and the Sub-A by now, so
// what is still missing here stops the program.
void seat_authored_person(const AuthoredType86Birth& q, const ProfileValues& p, world_fx::WorldFx& world_fx) {
  entity::Entity& e = *q.entity;
  const entity::EntityTypeRuntimeMetadata& m = *q.metadata;
  if (!has_sub_a_descriptor(m)) qel_core::fatal_stop("internal error: entered unreachable code");
  // The grid has 256 cells to a row and a cell is 256 raw units wide. Dividing first drops the low
  // byte: x = 768 and z = 1280 give 3 * 256 + 5 = 773.
  const std::size_t cell = std::size_t{q.raw_x} / 256 * 256 + std::size_t{q.raw_z} / 256;
  if (q.terrain == nullptr || cell >= q.terrain->cells.size()) qel_core::fatal_stop("terrain cell outside the grid");
  const std::uint8_t flags = q.terrain->cells[cell][2];
  // The height comes from the terrain under x and z, so whatever height the entity had before is
  // replaced.
  const auto h = static_cast<std::uint16_t>(q.terrain->bilinear_height_raw(q.raw_x, q.raw_z));
  // Bit 0x10 of the cell's flags moves up nine places to 0x2000, and a non-zero authored flag adds
  // 0x1000000. The type's policy is applied after these, so it can still clear them, and all 32
  // bits end up known.
  const std::uint32_t f = 0x6078801u | q.surface_bits | (std::uint32_t{flags & 0x10u} << 9) |
                          (q.authored_flag != 0 ? 0x1000000u : 0u);
  const entity_behavior::StatePolicyBits policy = entity_behavior::translate_state_policy(m.initializer->state_policy);
  e.state_flags = {(f & ~policy.clear) | policy.set, 0xFFFFFFFFu};
  const std::uint64_t raw = std::uint64_t{q.raw_x} | std::uint64_t{h} << 16 | std::uint64_t{q.raw_z} << 32;
  e.set_position_raw(raw);
  e.active_model = p.model;
  e.actor_common_axis = RetailRuntimeValue<entity_collision_state::CommonAxisDescriptor>::known(
      {static_cast<std::int32_t>(m.initializer->raw_dword_at_0xc8),
       static_cast<std::uint16_t>(m.initializer->raw_dword_at_0xcc)});
  seat_sub_d(e, q.components);

  entity::SubAPropulsionRuntime& sub_a = *person_sub_a(e);
  // This draw comes before the root's pick and is not logged. A task publication may replace the
  // speed soon after, but leaving the draw out would change the pick and all that follows.
  const std::uint32_t state = world_fx.random.next();
  sub_a.target_speed_raw = RetailRuntimeValue<std::int32_t>::known(drawn_speed(speed_base(m), state));
  sub_a.direction_multiplier = 1.0f;
  sub_a.drive_scale_percent = 100;
}

std::optional<std::uint64_t> authored_spawn_index(const entity::Entity& e) { return own_spawn_index(e); }

std::array<std::uint16_t, 3> authored_angle_words(const entity::Entity& e) {
  return {heading_word(e), static_cast<std::uint16_t>(e.attitude), static_cast<std::uint16_t>(e.attitude >> 16)};
}

bool models_and_flags_are(const entity::Entity& e, const ProfileValues& p) { return models_are(e, p); }

// All checks on the request come before the seating, because the seating draws from the generator
// and uses up the unresolved speed. The root selection then publishes the tasks, and the runtime
// block is retained last since it needs their graph. The entity and metadata pointers of the
// request must not be null.
std::expected<std::optional<AttractAttentionReceipt>, Type86Block> publish_authored_type86(
    const AuthoredType86Birth& q, world_fx::WorldFx& world_fx) {
  entity::Entity& e = *q.entity;
  const entity::EntityTypeRuntimeMetadata& m = *q.metadata;
  const auto profile = profile_of_type(e.entity_type);
  if (!profile) return std::unexpected(fail("person profile"));
  if (auto valid = validate_metadata(*profile, m); !valid) return std::unexpected(valid.error());
  const ProfileValues& p = profile_values(*profile);
  if (!authored_request_holds(q, p)) return std::unexpected(fail("authored Type86 birth"));
  // Surface bits are merged straight into the state flags, so a bit outside their mask would
  // switch on some other state.
  if ((q.surface_bits & ~entity::state_bit::SURFACE_BITS) != 0) return std::unexpected(fail("constructor surface bits"));
  if (auto valid = validate_native_components(e, m, q.components); !valid) return std::unexpected(valid.error());
  if (!unconsumed_sub_a(e)) return std::unexpected(fail("unconsumed native Type86 Sub-A constructor"));
  seat_authored_person(q, p, world_fx);

  auto selection = apply_root_with_preceding(e, m, q.preceding, world_fx);
  if (!selection) return std::unexpected(selection.error());
  e.initial_behavior = RetailOptional<entity_behavior::BehaviorSelection>::known(
      entity_behavior::BehaviorSelection{selection->row, selection->program});
  if (auto kept = retain_native_type86_runtime(e, q.allocation_identity, q.entity_id, m, q.components); !kept) {
    return std::unexpected(kept.error());
  }
  // The receipt is empty unless the person was born attracting attention. It is returned and not
  // queued, so the caller has to deliver it.
  return selection->receipt;
}

actor_animation::ActorAnimationController person_animation(const entity_collision_state::ActorAnimationDescriptor& d) {
  actor_animation::ActorAnimationController c;
  // Stores a 16-bit word low byte first, the order in which apply_attract reads bytes 4 and 5
  // back.
  const auto put = [&](std::size_t at, std::uint16_t w) {
    c.descriptor[at] = static_cast<std::uint8_t>(w);
    c.descriptor[at + 1] = static_cast<std::uint8_t>(w >> 8);
  };
  put(0, d.capability_bit_3_sound_id);
  put(2, d.capability_mask_0x201_sound_id);
  put(4, d.attention_stop_sound_id);
  c.descriptor[6] = d.variable_binding;
  c.descriptor[7] = d.frames_per_direction;
  return c;
}

// Health, effective flags and animation are written when the metadata has them and otherwise keep
// what the entity held. The scheduler's clocks become known zeros and the attachment becomes a
// known "none", which differs from leaving them unresolved.
void seat_person_runtimes(entity::Entity& e, const entity::EntityTypeRuntimeMetadata& m) {
  if (m.initial_health) e.health_state = RetailRuntimeValue<std::uint32_t>::known(*m.initial_health);
  if (m.initializer) e.effective_flags = RetailRuntimeValue<std::uint32_t>::known(m.initializer->state_policy);
  e.scheduler_clock = RetailRuntimeValue<std::uint32_t>::known(0);
  e.scheduler_step_timer = RetailRuntimeValue<std::uint32_t>::known(0);
  e.scheduler_secondary_timer = RetailRuntimeValue<std::uint32_t>::known(0);
  e.scheduler_mode = {.tag = 0, .unit_step = 0};
  e.attached_entity_handle = RetailRuntimeValue<std::optional<std::uint32_t>>::known(std::nullopt);
  if (const auto* d = m.actor_animation.known_value(); d != nullptr && d->has_value()) {
    e.actor_animation_runtime = RetailOptional<actor_animation::ActorAnimationController>::known(person_animation(**d));
  }
}

// Changes the entity in place and returns a request that points to the record's entity, metadata
// and terrain, so these have to outlive the request. The divisor, probes, classifier bytes and
// seed come from the actual Sub-D allocation, which lets the later component check compare real
// values with the expected ones.
std::expected<AuthoredType86Birth, Type86Block> prepare_authored_person(const AuthoredPersonRecord& q,
                                                                       NativeComponentRecord components) {
  entity::Entity& e = q.entity;
  const entity::EntityTypeRuntimeMetadata& m = q.metadata;
  if (!q.sub_d) return std::unexpected(fail("person Sub-D allocation"));
  e.mass = m.mass;
  e.capability_flags = m.capability_flags;
  seat_person_runtimes(e, m);
  e.initial_behavior = {};
  e.behavior_context = {};
  take_sub_d_allocation(components, *q.sub_d);
  const entity::RawPosition at = entity::RawPosition::from_packed(e.position_raw());
  return AuthoredType86Birth{.spawn_index = own_spawn_index(e),
                             .entity_type = e.entity_type,
                             .authored_flag = q.initializer_set ? 1u : 0u,
                             .raw_x = at.x,
                             .raw_z = at.z,
                             .angle_words = authored_angle_words(e),
                             .entity = &e,
                             .metadata = &m,
                             .preceding = q.preceding,
                             .terrain = &q.terrain,
                             .allocation_identity = q.allocation_identity,
                             .entity_id = q.entity_id,
                             .components = components,
                             .surface_bits = q.surface_bits};
}

std::expected<std::optional<AttractAttentionReceipt>, Type86Block> publish_authored_person(
    const AuthoredPersonRecord& q, world_fx::WorldFx& world_fx) {
  const auto profile = profile_of_type(q.entity.entity_type);
  if (!q.sub_d) return std::unexpected(fail("person Sub-D allocation"));
  if (!profile) return std::unexpected(fail("person profile"));
  auto birth = prepare_authored_person(q, NativeComponentRecord::canonical(*profile));
  if (!birth) return std::unexpected(birth.error());
  auto born = publish_authored_type86(*birth, world_fx);
  // The lease is noted after a successful birth alone, so a failed one leaves pending_birth as it
  // was.
  if (born) q.entity.pending_birth = ActorLease{q.allocation_identity, q.entity_id};
  return born;
}

void queue_attract_attention_receipt(entity::EntityManager& store, const AttractAttentionReceipt& receipt) {
  auto& held = store.attract_attention_receipts;
  // A word already in the list is not added again, so queuing the same receipt twice has no
  // further effect.
  if (std::ranges::find(held, receipt.word()) == held.end()) held.push_back(receipt.word());
}

// Runs a new root selection for a person in the store and returns its new owner. It gathers the
// evidence before it touches the person, and the draws go into the thread's kept log, which is not
// returned.
std::expected<Type86Owner, Type86Block> reselect(entity::EntityManager& store, std::uint32_t id,
                                                 world_fx::WorldFx& world_fx) {
  entity::Entity* e = store.find_entity(id);
  // A person is current when its block passes its checks, names this id and carries the store's
  // present lease. The last part rules out a block left from an earlier use of the id.
  const auto current = [&](const entity::Entity& p) {
    return native_type86_allocation_authenticates(p) && p.type86_runtime->allocation.entity_id == id &&
           p.type86_runtime->allocation.frame_token == store.actor_lease(id);
  };
  if (e == nullptr || !current(*e)) return std::unexpected(fail("person reselection allocation"));
  // The entity type is used as an index into the metadata, so it is tested against the table's
  // size first.
  if (e->entity_type >= store.type_metadata.size()) return std::unexpected(fail("metadata"));
  const entity::EntityTypeRuntimeMetadata& metadata = std::as_const(store.type_metadata)[e->entity_type];
  ReselectionScratch& scratch = reselection_scratch();
  auto plan = prepare_root_plan_in_store(store, metadata, guard_location_owner::acquisition::guard_location_entity_ref(*e));
  if (!plan) return std::unexpected(plan.error());
  auto selection = apply_prepared_root_logged(*e, metadata, *plan, world_fx, scratch.log);
  if (!selection) return std::unexpected(selection.error());
  // Tested again because the selection has rewritten the context, flags and tasks. A person that
  // no longer passes yields an error and no owner.
  auto owner = current(*e) ? adopt_published(*e) : std::nullopt;
  if (!owner) return std::unexpected(fail("root publication"));
  // Queued last, so a reselection that failed leaves no receipt in the store.
  if (selection->receipt) queue_attract_attention_receipt(store, *selection->receipt);
  return *owner;
}

// Tries out whether a root plan could be made if the person were released at this position with
// these flags. The values go into a copy of the person's reference, nothing is drawn and the store
// stays unchanged. The plan is thrown away; a caller learns whether it succeeded or which error it
// gave.
std::expected<void, Type86Block> preflight_release_root(const entity::EntityManager& store, std::uint32_t id,
                                                        std::uint64_t release_position_raw, std::uint32_t value,
                                                        std::uint32_t known_mask) {
  const entity::Entity* e = store.find_entity(id);
  if (e == nullptr) return std::unexpected(fail("release root entity"));
  if (e->entity_type >= store.type_metadata.size()) return std::unexpected(fail("release root metadata"));
  auto person = guard_location_owner::acquisition::guard_location_entity_ref(*e);
  person.state_flags_raw = {value, known_mask};
  person.position_raw = {static_cast<std::uint16_t>(release_position_raw),
                         static_cast<std::uint16_t>(release_position_raw >> 16),
                         static_cast<std::uint16_t>(release_position_raw >> 32)};
  auto plan = prepare_root_plan_in_store(store, store.type_metadata[e->entity_type], person);
  if (!plan) return std::unexpected(plan.error());
  return {};
}

}  // namespace qel_game::native_type86
