/*
 * Composes a newly spawned type-9 person into its first published state: it admits the spawn,
 * checks owner and metadata, draws a behaviour by weight from nearby evidence, and installs the
 * chosen branch's tasks. Each check that can fail without a draw runs before the selection draw,
 * because the generator is the caller's and is not rewound on a later failure. The result carries
 * an owner record with the branch, the selection and the task in each slot. The two authentication
 * functions afterwards hold a person against that record, one for all four branches and one for
 * Attract Attention alone.
 */
#include "qel_game/families/ordinary_type9/ordinary_type9_initial_production.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>

#include "qel_core/fatal.hpp"
#include "qel_game/families/main_base_abort/main_base_type9_abort.hpp"
#include "qel_game/families/ordinary_type9/job_nearby.hpp"
#include "qel_game/families/ordinary_type9/person_record.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_run_away_initializer.hpp"
#include "qel_game/scheduler/task_states/go_to_job_task_state.hpp"
#include "qel_game/scheduler/task_states/ordinary_type9_wander_task_state.hpp"
#include "qel_game/scheduler/task_states/shared_retarget_task_state.hpp"
#include "qel_game/scheduler/task_states/target_acquisition_task_state.hpp"

namespace qel_game::ordinary_type9_initial_production {

namespace {

namespace person = ordinary_type9_person;
namespace sel = ordinary_type9_initial_selection;
namespace attract_initializer = ordinary_type9_attract_attention_initializer;
using actor_task_dispatcher::ActorTaskRuntime;
using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;
using entity::FreshLevel1Type9InitialProductionBranch;
using entity::OrdinaryType9SelectedRuntimeKind;

// Keeps the three 16-bit position words of a raw position and drops the top 16 bits, so only the
// coordinates are compared with the birth anchor.
constexpr std::uint64_t LOW48 = 0xFFFF'FFFF'FFFFull;

// Pairs an authored spawn index with the stagger seed it must arrive with; consulted only when the
// provenance has no receipt.
struct AdmittedSpawn {
  std::uint64_t index;
  std::uint8_t seed;
};
// The seed has to be looked up and not computed, as the offset is not constant: 16 goes with 48, a
// difference of 32, but 22 goes with 53, a difference of 31.
constexpr AdmittedSpawn ADMITTED_SPAWNS[] = {{9, 41}, {10, 42}, {14, 46}, {15, 47}, {16, 48}, {22, 53}};

// The selection error is filled in on every call, so callers may reach through `error().selection`
// to add a nearby or rule error. The two numbers are general slots whose meaning depends on the
// kind.
std::unexpected<CompositionError> selection_fails(SelectionErrorKind kind, std::uint64_t expected = 0,
                                                  std::uint64_t actual = 0) {
  return std::unexpected(CompositionError{
      .kind = CompositionErrorKind::WeightedSelection,
      .selection = SelectionError{kind, expected, actual, std::nullopt, std::nullopt},
      .preflight = std::nullopt,
      .setup = std::nullopt,
  });
}

// For failures once a branch has been chosen: `kind` names the branch and `error` says what
// stopped its setup.
std::unexpected<CompositionError> setup_fails(CompositionErrorKind kind, SetupError error) {
  return std::unexpected(CompositionError{kind, std::nullopt, std::nullopt, error});
}

// Ids from 256 up answer false without a table lookup, as the bound is tested first.
bool class_in_table(std::uint32_t class_id) {
  return class_id < 256 && entity_behavior::behavior_program(class_id) != nullptr;
}

// The walk starts with its target on the person's own position and nothing tracked. The raw
// position holds three signed 16-bit words, lowest first: 0x0003'FFFF'0010 unpacks to 16, -1 and
// 3.
wander_near_location::WanderNearPrivateState start_at(const entity::Entity& e) {
  const std::uint64_t raw = e.position_raw();
  wander_near_location::WanderNearPrivateState s;
  s.target_position_raw = {static_cast<std::int16_t>(raw), static_cast<std::int16_t>(raw >> 16),
                           static_cast<std::int16_t>(raw >> 32)};
  s.tracked_entity_handle = 0;
  s.direction = 1;
  s.reversal_timer_ms = 0;
  return s;
}

// One setup draw: the person's Sub-A runtime takes the speed it gives.
ConstructorEvidence draw_sub_a(entity::Entity& e, qel_formats::world_random::WorldRandom& random) {
  // A single draw serves both results: the whole word gives the speed, and its upper half is kept
  // as the evidence. A draw of 0x12345678 is recorded as 0x1234.
  const std::uint32_t r = random.next();
  const std::int32_t speed = person::drawn_speed(person::PERSON_SUB_A_BASE, r);
  person::set_sub_a(e, 0, speed);
  return {static_cast<std::uint16_t>(r >> 16), speed};
}

// Must run after the branch has put its tasks in place, since it copies the slots as they stand.
// An empty slot gets an empty visit, and the authentication functions rely on that to tell that no
// task belongs there.
void record_visits(const entity::Entity& e, entity::FreshLevel1Type9InitialProductionOwner& owner) {
  for (const ActorTaskSlot slot : actor_task_owner::ACTOR_TASK_SLOTS) {
    const auto id = e.actor_tasks.task_in_slot(slot);
    owner.task_visits[static_cast<std::size_t>(slot)] =
        id ? entity::InitialPersonTaskVisit{*id, slot} : entity::InitialPersonTaskVisit{};
  }
}

// A selected Go To Job that cannot start, in the setup's terms.
SetupError go_to_job_setup_error(const ordinary_type9_go_to_job_initializer::OrdinaryType9SelectedGoToJobPreflightError& e) {
  using K = ordinary_type9_go_to_job_initializer::OrdinaryType9SelectedGoToJobPreflightErrorKind;
  // The original error travels along in each case, so no detail is lost by the mapping. Only
  // EntityPreflight also lifts out the inner entity error, and kinds without a case of their own
  // are reported as GoToJobPlan.
  switch (e.kind) {
    case K::SelectedInitializerNotCanonicalGoToJob: return {SetupErrorKind::NotCanonical, std::nullopt, e};
    case K::EntityPreflight: return {SetupErrorKind::EntityPreflight, e.entity, e};
    case K::SelectedReceiptTargetUnavailable: return {SetupErrorKind::SelectedTargetUnavailable, std::nullopt, e};
    case K::SelectedReceiptTargetIsZero: return {SetupErrorKind::SelectedTargetIsZero, std::nullopt, e};
    default: return {SetupErrorKind::GoToJobPlan, std::nullopt, e};
  }
}

// The person is the one the owner published, its behaviour the one chosen,
// its birth custody taken and its selected components in place.
bool published_person_holds(const entity::FreshLevel1Type9InitialProductionOwner& owner, const entity::Entity& e) {
  if (e.id != owner.entity_id || e.live != 1) return false;
  if (intro2_type9::authored_spawn_index(e) != owner.authored_spawn_index) return false;
  const auto* initial = e.initial_behavior.known_value();
  // Programs are compared by value, so an equal copy at another address passes. A missing initial
  // behaviour, or a null program on either side, fails.
  if (initial == nullptr || !*initial || (*initial)->choice_index != owner.selection.choice_index ||
      (*initial)->program == nullptr || owner.selection.program == nullptr ||
      !(*(*initial)->program == *owner.selection.program)) {
    return false;
  }
  // Publishing takes the birth custody off the person, and the composition stores it again as the
  // pending initial selection. A person still holding custody, or without the pending selection,
  // has not been through both steps.
  return !e.type9_birth_custody && e.type9_pending_initial_selection.has_value();
}

}  // namespace

// Takes the person by value and returns it inside the result, so an error returns no half-built
// person. Without a lent store the nearby evidence comes from the candidate view; with one it
// comes from the store's own search data and must agree with a scan over all its entities.
// `effects` may be null, in which case an Attract Attention queues no sound.
std::expected<FreshLevel1Type9InitialProduction, CompositionError> compose_fresh_level1_type9_initial_production(
    entity::Entity e, const BirthProvenance& provenance, const entity::EntityTypeRuntimeMetadata& metadata,
    std::span<const Candidate> candidate_view, qel_formats::world_random::WorldRandom& random,
    world_fx::WorldFx* effects, const entity::EntityManager* lent_store) {
  using K = SelectionErrorKind;
  const std::span<const Candidate> candidates = candidate_view;
#ifndef NDEBUG
  // Checked builds hold each answer a lent store's lanes give to the answer over every entity's candidate.
  std::vector<Candidate> every_candidate;
  if (lent_store != nullptr) {
    for (const entity::Entity& other : lent_store->entities()) every_candidate.push_back(intro2_type9::candidate(other));
  }
#endif
  // Comes first because the model is dereferenced in the owner checks below.
  if (!e.active_model) return std::unexpected(CompositionError{CompositionErrorKind::MissingActiveModel, {}, {}, {}});

  // Admission.
  const std::optional<std::uint64_t> spawn = intro2_type9::authored_spawn_index(e);
  // Without a receipt the spawn index must be in the table and carry its seed: index 14 with seed
  // 46 passes, while 14 with 47 reports 46 expected and 47 actual. With a receipt the table is not
  // consulted; the receipt must name this spawn and this entity instead.
  if (!provenance.receipt) {
    const auto row = std::ranges::find_if(ADMITTED_SPAWNS, [&](const AdmittedSpawn& a) { return spawn == a.index; });
    if (!spawn || row == std::end(ADMITTED_SPAWNS)) {
      return selection_fails(K::UnsupportedAuthoredSpawnIndex, spawn.value_or(0));
    }
    if (provenance.admission.stagger_seed != row->seed) {
      return selection_fails(K::AdmissionDoesNotMatchSpawn, row->seed, provenance.admission.stagger_seed);
    }
  } else if (provenance.receipt->authored_spawn_index != spawn || provenance.receipt->entity_id != e.id) {
    return selection_fails(K::UnsupportedAuthoredSpawnIndex, spawn.value_or(0));
  }

  // Owner.
  if (e.entity_type != person::PERSON_TYPE) return selection_fails(K::UnsupportedOwnerEntityType, 9, e.entity_type);
  if (*e.active_model != person::PERSON_MODEL) return selection_fails(K::UnsupportedActiveModel, 558, *e.active_model);
  if (e.capability_flags != person::PERSON_TYPE_FLAGS) {
    return selection_fails(K::OwnerCapabilityFlagsMismatch, person::PERSON_TYPE_FLAGS, e.capability_flags);
  }
  // A receipt demands its exact state word and mask. Without one the water bits may differ: they
  // are cleared before the word is compared, and they are the only bits allowed to be unknown.
  const bool state_holds =
      provenance.receipt
          ? e.state_flags.value == provenance.receipt->state_word &&
                e.state_flags.known_mask == provenance.receipt->state_mask
          : (e.state_flags.value & ~person::WATER_BITS) == person::SPAWN_LIST_STATE_WORD &&
                (e.state_flags.known_mask | person::WATER_BITS) == 0xFFFFFFFF;
  if (!state_holds) {
    // The two numbers carried here are the state word and its known mask, not an expected and an
    // actual value.
    return selection_fails(K::OwnerPrePublicationStateMismatch, e.state_flags.value, e.state_flags.known_mask);
  }
  if (intro2_type9::recent_relation(e).state != 0) return selection_fails(K::OwnerRecentRelationNotNull);
  const entity::OrdinaryType9PendingInitialSelection& birth = provenance.birth();
  if (birth.anchor_state != 0) return selection_fails(K::AdmissionBirthAnchorUnavailable);
  // The person must still stand where its birth anchor was recorded. Only the low 48 bits take
  // part, so a difference in the top 16 bits does not refuse it.
  if ((e.position_raw() & LOW48) != birth.anchor_packed()) {
    return selection_fails(K::OwnerPositionDoesNotMatchBirthAnchor, birth.anchor_packed(), e.position_raw() & LOW48);
  }

  // Metadata and its list.
  if (!main_base_type9_abort::exact_level_one_type9_metadata(metadata) || !metadata.initializer) {
    return selection_fails(K::MetadataNotExact);
  }
  // The whole list is checked, not just the entry that will be drawn, so an unusable entry fails
  // the same way whatever the generator holds and before it moves.
  const std::span<const entity_behavior::BehaviorChoice> choices = metadata.initializer->behavior_choices;
  for (const auto& c : choices) {
    // Accepts rules 1, 2 and 5 to 13; 0, 3, 4 and anything from 14 up are refused and reported
    // with their number.
    const bool rule_known = c.weight_rule == 1 || c.weight_rule == 2 || (c.weight_rule >= 5 && c.weight_rule <= 13);
    if (!rule_known) {
      auto fail = selection_fails(K::ChoiceContract);
      fail.error().selection->selection = entity_behavior::UnknownWeightRule{c.weight_rule};
      return fail;
    }
    if (!class_in_table(c.behavior_class_id)) {
      auto fail = selection_fails(K::ChoiceContract);
      fail.error().selection->selection = entity_behavior::UnknownBehaviorClass{c.behavior_class_id};
      return fail;
    }
    // Having an initializer kind for each entry here is what lets the lookup after the draw treat
    // a missing kind as fatal.
    if (!sel::initializer_kind(c.behavior_class_id)) {
      return selection_fails(K::UnsupportedInitializerIdentity, c.behavior_class_id);
    }
  }

  // Nearby evidence and the weighted choice.
  const Candidate own = intro2_type9::candidate(e);
  // Both routes must give the same evidence, since it feeds the weights: a difference would change
  // which behaviour the same random word selects.
  auto evidence = lent_store == nullptr
                      ? sel::evaluate_all_nearby(own, candidates)
                      : sel::evaluate_all_nearby_in_store(
                            own, {lent_store->entities(), nullptr, {}, lent_store->capability_search_words(),
                                  lent_store->capability_search_block_unions(), lent_store->raw_positions()});
#ifndef NDEBUG
  if (lent_store != nullptr && evidence != sel::evaluate_all_nearby(own, every_candidate)) {
    qel_core::fatal_stop("a lent store's nearby evidence disagrees with the scans over every entity");
  }
#endif
  if (!evidence) {
    auto fail = selection_fails(K::NearbySelection);
    fail.error().selection->nearby = evidence.error();
    return fail;
  }
  // This is the first use of the generator in the composition. A failure from here on leaves it
  // advanced, so composing again with the same generator does not repeat the draw.
  const auto drawn = entity_behavior::select_initial_behavior(
      choices,
      sel::rule_context(*evidence,
                        "internal error: entered unreachable code: exact type-9 selector contracts were authenticated "
                        "before RNG"),
      entity_behavior::world_draw(random));
  if (!drawn) {
    auto fail = selection_fails(K::WeightedSelection);
    fail.error().selection->selection = drawn.error();
    return fail;
  }
  if (!drawn->selection) return selection_fails(K::WeightedSelectionReturnedNone);
  const entity_behavior::BehaviorSelection chosen = *drawn->selection;
  const auto kind = sel::initializer_kind(choices[chosen.choice_index].behavior_class_id);
  if (!kind) qel_core::fatal_stop("every exact type-9 initializer identity was authenticated before RNG");

  // Collects what the initializers' preflights read. The owner snapshot dates from before any
  // change to the person, and the candidates are a borrowed view, so only the `selected` part is
  // copied into the result.
  OrdinaryType9InitialSelection selection{
      .authored_spawn_index = spawn,
      .provenance = provenance,
      .selected = {.owner_id = e.id,
                   .authored_spawn_index = spawn,
                   .anchor = birth,
                   .selection = chosen,
                   .evaluator_evidence = *evidence,
                   .selector_random_word = drawn->r},
      .owner_snapshot = own,
      .candidates = candidates,
      .random_word = drawn->r,
      .kind = *kind,
  };

  // Runs for all four kinds while the person is still untouched, so an unsuitable context is
  // reported as Context before a branch is entered. The branches preflight again just before they
  // publish.
  if (auto first = ordinary_type9_selected_initializer::preflight_fresh_level1_type9_selected_initializer(
          e, selection, metadata);
      !first) {
    return std::unexpected(CompositionError{CompositionErrorKind::Context, std::nullopt, first.error(), std::nullopt});
  }

  FreshLevel1Type9InitialProduction out;
  entity::FreshLevel1Type9InitialProductionOwner& owner = out.owner;
  owner.entity_id = e.id;
  owner.production = entity::FreshLevel1Type9ProductionState::Published;
  owner.authored_spawn_index = spawn;
  owner.selection = chosen;
  out.selected = selection.selected;

  // Shared by Run Away and Wander. The drawn program must have the class and list position the
  // branch stands for, class 10 at index 0 or class 6 at index 3; only then is the preflight
  // repeated and published onto the person. The caller must keep the returned custody, which goes
  // back onto the person after the switch.
  const auto preflight_again = [&](CompositionErrorKind as, std::uint32_t canonical_class,
                                   std::size_t canonical_index)
      -> std::expected<ordinary_type9_selected_initializer::OrdinaryType9SelectedInitializerPublication,
                       CompositionError> {
    if (chosen.program == nullptr || chosen.program->class_id != canonical_class ||
        chosen.choice_index != canonical_index) {
      return setup_fails(as, SetupError{SetupErrorKind::NotCanonical, std::nullopt, std::nullopt});
    }
    auto again = ordinary_type9_selected_initializer::preflight_fresh_level1_type9_selected_initializer(
        e, selection, metadata);
    if (!again) return setup_fails(as, SetupError{SetupErrorKind::EntityPreflight, again.error(), std::nullopt});
    return again->publish(e);
  };

  // Each branch either returns an error or fills this in, which is what makes the dereference
  // after the switch valid.
  std::optional<entity::OrdinaryType9PendingInitialSelection> taken;
  OrdinaryType9SelectedRuntimeKind runtime_kind = OrdinaryType9SelectedRuntimeKind::WanderNearPublished;
  std::uint64_t attract_position = 0;
  switch (*kind) {
    case OrdinaryType9InitializerKind::RunAway: {
      owner.branch = FreshLevel1Type9InitialProductionBranch::RunAway;
      auto published = preflight_again(CompositionErrorKind::RunAway, 10, 0);
      if (!published) return std::unexpected(published.error());
      taken = published->taken_custody;
      auto* axis = e.actor_common_axis.known_value();
      // Publication has already changed the person at this point, so missing storage stops the
      // program instead of being returned as an ordinary error.
      if (axis == nullptr) {
        qel_core::fatal_stop("internal error: entered unreachable code: preflight retained exact actor common-axis storage");
      }
      axis->raw_word_at_0x04 = person::PERSON_AXIS_WORD;
      if (!person::sub_a_words(e)) {
        qel_core::fatal_stop("internal error: entered unreachable code: preflight retained exact live Sub-A storage");
      }
      // Phase 0 acquires whom to flee, phase 1 walks about meanwhile.
      auto* drive = e.propulsion_runtime.known_value();
      const auto constructors = ordinary_type9_run_away_initializer::apply_ordinary_type9_run_away_acquiring_task_transaction_parts(
          e.position_raw(), e.actor_tasks, **drive, metadata, random);
      // The transaction makes its own draws from the same generator; their samples and speeds are
      // copied out in the transaction's order.
      for (const auto& c : constructors) out.constructors.push_back({c->random_sample_low16, c->sub_a_target_speed_raw});
      runtime_kind = OrdinaryType9SelectedRuntimeKind::RunAwayAcquiringPublished;
      break;
    }
    case OrdinaryType9InitializerKind::Wander: {
      owner.branch = FreshLevel1Type9InitialProductionBranch::Wander;
      auto published = preflight_again(CompositionErrorKind::Wander, 6, 3);
      if (!published) return std::unexpected(published.error());
      taken = published->taken_custody;
      if (!person::sub_a_words(e)) {
        qel_core::fatal_stop(
            "internal error: entered unreachable code: authenticated class-6 transaction retains live Sub-A storage");
      }
      // Wander runs on a Primary task alone. The two other slots are emptied here, and the check
      // after the switch stops the program if either one is still filled.
      e.actor_tasks.clear_slot_with_retirement(ActorTaskSlot::Tertiary);
      e.actor_tasks.clear_slot_with_retirement(ActorTaskSlot::Secondary);
      out.constructors.push_back(draw_sub_a(e, random));
      e.actor_tasks.replace_prepared_with_retirement(
          ActorTaskSlot::Primary, ActorTaskRuntime::make<ActorTaskRuntimeFamily::OrdinaryType9Wander>(
                                      OrdinaryType9WanderTaskState{start_at(e), {}}));
      runtime_kind = OrdinaryType9SelectedRuntimeKind::WanderNearPublished;
      break;
    }
    case OrdinaryType9InitializerKind::GoToJob: {
      owner.branch = FreshLevel1Type9InitialProductionBranch::GoToJob;
      // This branch does its own identity test instead of calling preflight_again, because its
      // preflight also yields the walk's plan, and publication goes through that result.
      if (chosen.program == nullptr || chosen.program->class_id != 54 || chosen.choice_index != 2) {
        return setup_fails(CompositionErrorKind::GoToJob, SetupError{SetupErrorKind::NotCanonical, std::nullopt, std::nullopt});
      }
      namespace gji = ordinary_type9_go_to_job_initializer;
      // The walk's plan reads only the candidates it may stop at or walk to.
      thread_local std::vector<Candidate> screened_storage;
      thread_local std::vector<Candidate> lent_candidates;
      // Works on a copy so that `selection` keeps the full candidate view, which the checked
      // build's comparison plans over when no store is lent.
      ordinary_type9_initial_selection::OrdinaryType9InitialSelection screened = selection;
      if (metadata.initializer) {
        const auto at = gji::OrdinaryType9GoToJobRequestWords::of(e, metadata).position_raw;
        const auto radius = static_cast<std::int32_t>(metadata.initializer->raw_dword_at_0xc8);
        std::span<const Candidate> walked = candidates;
        if (lent_store != nullptr) {
          // The store's entities inside the box or that may stop a search
          // anywhere: every candidate the screening keeps is among them, in
          // store order.
          thread_local std::vector<std::uint32_t> positions;
          job_nearby::job_screening_positions(*lent_store, at, radius, positions);
          lent_candidates.clear();
          for (const std::uint32_t p : positions) {
            lent_candidates.push_back(intro2_type9::candidate(lent_store->entities()[p]));
          }
          walked = lent_candidates;
        }
        screened.candidates = gji::go_to_job_screened_candidates(walked, at, radius, screened_storage);
      }
      // Built from the same screened span the preflight receives, so the evidence and the
      // candidates describe the same entities.
      const std::vector<go_to_job::GoToJobCandidateEvidence> evidence = gji::evidence_of_candidates(screened.candidates);
      auto preflighted = gji::preflight_selected_go_to_job(e, screened, metadata, evidence);
#ifndef NDEBUG
      // Checked builds hold the plan over the screened candidates to the plan over all of them.
      {
        ordinary_type9_initial_selection::OrdinaryType9InitialSelection all = selection;
        if (lent_store != nullptr) all.candidates = every_candidate;
        const auto every = gji::preflight_selected_go_to_job(e, all, metadata, gji::evidence_of_candidates(all.candidates));
        const bool same = preflighted ? every && every->transaction == preflighted->transaction
                                      : !every && every.error() == preflighted.error();
        if (!same) qel_core::fatal_stop("the Go To Job plan over the screened candidates disagrees with the plan over all");
      }
#endif
      // Leaves before publication, so a refused plan has put neither a behaviour nor a task on the
      // person.
      if (!preflighted) return setup_fails(CompositionErrorKind::GoToJob, go_to_job_setup_error(preflighted.error()));
      // Publication comes first and the planned tasks follow. The target is taken from the same
      // plan, so the owner records the job the tasks were made for.
      taken = preflighted->common.publish(e).taken_custody;
      const auto job = preflighted->transaction.target_id;
      const auto constructor = gji::apply_ordinary_type9_go_to_job_task_transaction(e, preflighted->transaction, random);
      out.constructors.push_back({constructor.random_sample_low16, constructor.sub_a_target_speed_raw});
      owner.go_to_job_target = job;
      runtime_kind = OrdinaryType9SelectedRuntimeKind::GoToJobPublished;
      break;
    }
    case OrdinaryType9InitializerKind::AttractAttention: {
      owner.branch = FreshLevel1Type9InitialProductionBranch::AttractAttention;
      // The preflight also gives the speed base the transaction's words are scaled by.
      auto preflighted = attract_initializer::preflight_selected_attract_attention(e, selection, metadata);
      if (!preflighted) {
        const auto& error = preflighted.error();
        // An error with an entity part is a failed entity preflight; one without it is reported as
        // the selection not being the canonical Attract Attention.
        return setup_fails(
            CompositionErrorKind::AttractAttention,
            error.entity ? SetupError{SetupErrorKind::EntityPreflight, error.entity, std::nullopt}
                         : SetupError{SetupErrorKind::NotCanonical, std::nullopt, std::nullopt});
      }
      const std::int16_t speed_base = preflighted->target_speed_base;
      taken = preflighted->selected.publish(e).taken_custody;
      if (!person::sub_a_words(e)) {
        qel_core::fatal_stop(
            "internal error: entered unreachable code: selected preflight retained exact Type-9 Sub-A storage");
      }
      auto* animation_value = e.actor_animation_runtime.known_value();
      if (animation_value == nullptr || !*animation_value) {
        qel_core::fatal_stop(
            "internal error: entered unreachable code: selected preflight retained exact Type-9 animation storage");
      }
      // The text and the Cue's sound go out at once, each marked in the owner's effects.
      class FreshDelivery final : public attract_initializer::AttractAttentionDelivery {
       public:
        FreshDelivery(FreshLevel1Type9InitialProduction& out, entity::FreshLevel1Type9InitialProductionOwner& owner,
                      world_fx::WorldFx* effects)
            : out_(&out), owner_(&owner), effects_(effects) {}
        // The request's content is not used: the same fixed text is listed for the caller, and the
        // owner's effects record that it went out.
        void resource_text(const attract_initializer::AttractAttentionResourceTextRequest&) override {
          out_->resource_texts.push_back(ATTRACT_ATTENTION_TEXT);
          owner_->effects.push_back(RESOURCE_TEXT_COMMITTED);
        }
        void positional_sound(const attract_initializer::AttractAttentionPositionalSoundRequest& sound) override {
          // Without world effects nothing is queued and no marker is written, so the owner's
          // effects name the sound only when it was really handed on.
          if (effects_ == nullptr) return;
          effects_->queue_networked_positional_sound_raw_at_rate(sound.global_sound_id, sound.position_raw,
                                                                 sound.rate_16_16);
          owner_->effects.push_back(POSITIONAL_SOUND_DELIVERED);
        }

       private:
        // These pointers borrow `out` and its owner, which both outlive the delivery: it exists
        // only inside this case, and `out` is returned later.
        FreshLevel1Type9InitialProduction* out_;
        entity::FreshLevel1Type9InitialProductionOwner* owner_;
        world_fx::WorldFx* effects_;
      } delivery(out, owner, effects);
      attract_initializer::RandomCell cell(random);
      attract_initializer::AttractAttentionInitialSetupAdapter adapter(cell, attract_initializer::SetupCopy::Reference);
      auto parts = ordinary_type9_root_wander_application::OrdinaryType9RootWanderPredecessorParts::of(e);
      const std::uint64_t position = e.position_raw();
      const auto transaction = attract_initializer::run_attract_attention_transaction(
          parts, adapter, delivery, speed_base, position);
      // The transaction works directly on the published person, so a failure could leave it with
      // part of its tasks; it is therefore fatal and not returned.
      if (transaction.failure) qel_core::fatal_stop("the fresh Attract transaction prepares every task");
      // Stays empty when the transaction put no task in Secondary. The authentication functions
      // then require that slot to be empty, and otherwise require the candidate task there.
      owner.attract_candidate_task = e.actor_tasks.task_in_slot(ActorTaskSlot::Secondary);
      // A phase without a constructor is skipped, so the list may be shorter than the number of
      // phases and its positions are not phase numbers.
      for (const auto& phase : transaction.effects.constructors_by_phase) {
        if (phase) out.constructors.push_back({phase->random_sample_low16, phase->randomized_sub_a_target_speed_raw});
      }
      out.attract_effects = transaction.effects;
      attract_position = position;
      runtime_kind = OrdinaryType9SelectedRuntimeKind::AttractAttentionPublished;
      break;
    }
  }
  // Common end of all branches: the custody taken at publication returns as the pending selection,
  // then the kind is set and the slots are recorded. Dropping any of these would make
  // authenticates_retained_entity refuse the person.
  e.type9_pending_initial_selection = *taken;
  e.type9_selected_runtime_kind = runtime_kind;
  record_visits(e, owner);
  if (out.attract_effects) {
    // The last argument is the parity of the recorded sample: 7 passes true and 8 passes false.
    out.attract_owners = attract_initializer::issue_attract_attention_initial_owners(
        e, metadata, attract_position, (out.attract_effects->parity_random_sample_low16 & 1) != 0);
  }
  if (*kind == OrdinaryType9InitializerKind::Wander) {
    if (owner.task_visits[0].slot != ActorTaskSlot::Primary || owner.task_visits[1].slot || owner.task_visits[2].slot) {
      qel_core::fatal_stop("successful class-6 setup applies exactly one suffix");
    }
    out.live_owner = ordinary_type9_live::issue_selected_wander_live_owner(e, metadata);
  }
  // The move has to come last, because the slot record and the live owners above are all made from
  // `e`.
  out.entity = std::move(e);
  return out;
}

// Answers whether a person still matches its owner record. The identity and each slot's task are
// checked first, then the tasks' families and the behaviour context the branch calls for; the
// first mismatch gives false.
bool authenticates_retained_entity(const entity::FreshLevel1Type9InitialProductionOwner& owner,
                                   const entity::Entity& e) {
  using Branch = FreshLevel1Type9InitialProductionBranch;
  if (owner.production != entity::FreshLevel1Type9ProductionState::Published) return false;
  if (!published_person_holds(owner, e) || !e.type9_selected_runtime_kind) return false;
  for (const ActorTaskSlot slot : actor_task_owner::ACTOR_TASK_SLOTS) {
    const auto& visit = owner.task_visits[static_cast<std::size_t>(slot)];
    const auto id = e.actor_tasks.task_in_slot(slot);
    // A slot must be filled exactly when the owner says so, and with the same task id. A new task
    // of the same family under another id therefore fails until the owner's visits are brought up
    // to date.
    if (id.has_value() != visit.slot.has_value()) return false;
    if (!id) continue;
    if (*visit.slot != slot || *id != visit.task_id) return false;
    const auto* wrapper = e.actor_tasks.wrappers().find(*id);
    // A task that has ended, or is in the middle of its callback, does not count as retained, so
    // asking from inside such a callback gives false.
    if (wrapper == nullptr || !wrapper->flags.alive || wrapper->flags.in_callback) return false;
  }
  const auto family = [&](ActorTaskSlot slot) -> std::optional<ActorTaskRuntimeFamily> {
    const ActorTaskRuntime* state = e.actor_tasks.state_in_slot(slot);
    return state != nullptr ? std::optional(state->family()) : std::nullopt;
  };
  const auto* context = e.behavior_context.known_value();
  // True only when a context is present and equals, by value, the one built afresh from the
  // selected program. The Run Away person that has begun to flee is the one case judged without
  // it.
  const bool fresh_context = context != nullptr && *context && owner.selection.program != nullptr &&
                             entity_behavior::BehaviorContextRuntime::from_fresh_weighted_selection(
                                 *owner.selection.program) == **context;
  using F = ActorTaskRuntimeFamily;
  using RK = OrdinaryType9SelectedRuntimeKind;
  const RK kind = *e.type9_selected_runtime_kind;
  switch (owner.branch) {
    case Branch::RunAway:
      if (kind == RK::RunAwayAcquiringPublished) {
        return fresh_context && family(ActorTaskSlot::Primary) == F::SharedRetarget &&
               family(ActorTaskSlot::Secondary) == F::TargetAcquisition && !family(ActorTaskSlot::Tertiary);
      }
      // Fleeing uses a single Primary task where acquiring also had one in Secondary. As the slot
      // loop has already passed, the owner's visits must have been updated to the new tasks as
      // well.
      if (kind == RK::RunAwayFleeingPublished) {
        const ActorTaskRuntime* run = e.actor_tasks.state_in_slot(ActorTaskSlot::Primary);
        const auto* state = run != nullptr ? run->get_if<F::RunAway>() : nullptr;
        const auto* program = entity_behavior::behavior_program(10);
        if (state == nullptr || program == nullptr || family(ActorTaskSlot::Secondary) ||
            family(ActorTaskSlot::Tertiary)) {
          return false;
        }
        const auto* fleeing_style = entity_behavior::audited_behavior_style(10, 1);
        // With no audited style for this phase there is nothing to compare with, so the context
        // must be known and empty.
        if (fleeing_style == nullptr) return context != nullptr && !*context;
        // The expected context takes its tracked handle from the Run Away task itself, so it
        // matches only when context and task name the same entity to flee.
        const auto expected = entity_behavior::BehaviorContextRuntime::named_audited(
            *program, 1, entity_collision_state::RetailRuntimeValue<entity_behavior::BehaviorChoiceListSource>::known(
                             entity_behavior::BehaviorChoiceListSource::type_default()),
            entity_collision_state::RetailRuntimeValue<std::optional<std::uint32_t>>::known(state->private_state.tracked_entity_handle),
            entity_collision_state::RetailRuntimeValue<std::uint32_t>::known(0), *fleeing_style);
        if (context == nullptr) return false;
        // If the expected context cannot be built, the person's must be empty too; a present one
        // would be unconfirmed.
        if (!expected) return !*context;
        return *context && **context == *expected;
      }
      return false;
    case Branch::AttractAttention:
      return kind == RK::AttractAttentionPublished && fresh_context &&
             family(ActorTaskSlot::Primary) == F::SharedRetarget &&
             family(ActorTaskSlot::Tertiary) == F::AttractAttentionCue &&
             (owner.attract_candidate_task ? family(ActorTaskSlot::Secondary) == F::AttractAttentionCandidate
                                           : !family(ActorTaskSlot::Secondary));
    case Branch::GoToJob:
      return kind == RK::GoToJobPublished && fresh_context && family(ActorTaskSlot::Primary) == F::GoToJob &&
             !family(ActorTaskSlot::Secondary) && !family(ActorTaskSlot::Tertiary);
    case Branch::Wander:
      return kind == RK::WanderNearPublished && fresh_context && family(ActorTaskSlot::Primary) == F::OrdinaryType9Wander &&
             !family(ActorTaskSlot::Secondary) && !family(ActorTaskSlot::Tertiary);
  }
  // Reached only when the branch holds a value outside the four cases.
  return false;
}

// For Attract Attention only, and stricter about contents than authenticates_retained_entity: it
// looks into the retarget task, the speed words and the animation. It does not test whether tasks
// are alive or in a callback. `with_body_basis` adds the orientation check for callers that need
// it.
bool authenticates_evolving_initial_graph_parts(const entity::FreshLevel1Type9InitialProductionOwner& owner,
                                                const entity::Entity& e,
                                                const entity::EntityTypeRuntimeMetadata& metadata,
                                                bool with_body_basis) {
  using F = ActorTaskRuntimeFamily;
  if (owner.branch != FreshLevel1Type9InitialProductionBranch::AttractAttention) return false;
  if (!published_person_holds(owner, e) || !main_base_type9_abort::exact_level_one_type9_metadata(metadata)) {
    return false;
  }
  if (e.type9_pending_initial_selection->anchor_state != 0 ||
      e.type9_selected_runtime_kind != OrdinaryType9SelectedRuntimeKind::AttractAttentionPublished) {
    return false;
  }
  const auto* context = e.behavior_context.known_value();
  // Dereferencing the owner's program is valid here because published_person_holds has already
  // refused a null one.
  if (context == nullptr || !*context ||
      !(entity_behavior::BehaviorContextRuntime::from_fresh_weighted_selection(*owner.selection.program) == **context)) {
    return false;
  }
  const auto slot_holds = [&](ActorTaskSlot slot) {
    const auto& visit = owner.task_visits[static_cast<std::size_t>(slot)];
    return visit.slot == slot && e.actor_tasks.task_in_slot(slot) == visit.task_id;
  };
  const ActorTaskRuntime* primary = e.actor_tasks.state_in_slot(ActorTaskSlot::Primary);
  const auto* retarget = primary != nullptr ? primary->get_if<F::SharedRetarget>() : nullptr;
  // The retarget must still be as it was at its start. A lifetime counted down from 1000 to 999,
  // or a tracked entity, is enough to refuse the person.
  if (!slot_holds(ActorTaskSlot::Primary) || retarget == nullptr || retarget->private_state.tracked_entity_handle != 0 ||
      retarget->private_state.direction != 1 || retarget->private_state.reversal_timer_ms != 0 ||
      retarget->lifetime_ms != 1000) {
    return false;
  }
  const ActorTaskRuntime* cue = e.actor_tasks.state_in_slot(ActorTaskSlot::Tertiary);
  // Only the Cue's identity and family are tested, so its own state may have moved on.
  if (!slot_holds(ActorTaskSlot::Tertiary) || cue == nullptr || cue->family() != F::AttractAttentionCue) return false;
  if (owner.attract_candidate_task) {
    const ActorTaskRuntime* candidate = e.actor_tasks.state_in_slot(ActorTaskSlot::Secondary);
    if (e.actor_tasks.task_in_slot(ActorTaskSlot::Secondary) != owner.attract_candidate_task || candidate == nullptr ||
        candidate->family() != F::AttractAttentionCandidate) {
      return false;
    }
  } else if (e.actor_tasks.task_in_slot(ActorTaskSlot::Secondary)) {
    return false;
  }
  // All four words must match; a person without these words fails as well, since an empty answer
  // never equals the array.
  if (person::sub_a_words(e) != std::array<std::uint32_t, 4>{0, 1, 1, 100}) return false;
  const auto* animation = e.actor_animation_runtime.known_value();
  if (animation == nullptr || !*animation) return false;
  const actor_animation::ActorAnimationController& a = **animation;
  // The animation must still be the fresh person's descriptor, held by a forced stop, with no
  // linked handle and no special mode.
  if (a.linked_handle || a.descriptor != person::fresh_person_animation().descriptor || a.forced_stop == 0 ||
      a.special_mode != 0) {
    return false;
  }
  if (with_body_basis) {
    // The rotation packs three 16-bit angle words, lowest first: 0x4000'0000 unpacks to 0, 0x4000
    // and 0. The stored basis must equal the one built from them, so turning one without the other
    // is refused.
    const std::uint64_t rotation = person::rotation48(e);
    if (!e.body_basis || !(*e.body_basis == hover::HoverBasis::from_angle_words(
                                               static_cast<std::uint16_t>(rotation),
                                               static_cast<std::uint16_t>(rotation >> 16),
                                               static_cast<std::uint16_t>(rotation >> 32)))) {
      return false;
    }
  }
  // The bit must be both set and known: a state value of 0x4 with a known mask of 0 gives false.
  return (e.state_flags.value & e.state_flags.known_mask & 0x4) != 0;
}

}  // namespace qel_game::ordinary_type9_initial_production
