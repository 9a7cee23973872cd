/*
 * Gives a person that was hit its next root: it plans a weighted choice among four roots, applies
 * the chosen one to the person and hands back the publication that names it. Control enters at
 * reselect, which checks the person, lets the planner draw from the world's random, and turns the
 * choice into a request for a HitRootApplications object. The shipped object sends that request to
 * the chosen root's own application and folds the different results into one answer: a publication
 * or a failure kind, with an optional sound. The person, the store and the random state are shared
 * and changed in place, so the order of the steps matters. The plan is used up by the application,
 * so one request serves one apply call.
 */
#include "qel_game/families/ordinary_type9/ordinary_type9_impact/reselection.hpp"

#include <algorithm>
#include <memory>
#include <vector>

#include "qel_core/fatal.hpp"
#include "qel_game/families/ordinary_type9/go_to_job.hpp"
#include "qel_game/families/ordinary_type9/intro2_type9.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_attract_attention_initializer.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_root_attract_attention_application.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_root_go_to_job_application.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_root_run_away_application.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_root_wander_application.hpp"
#include "qel_game/families/ordinary_type9/person_record.hpp"
#include "qel_game/presentation/gameplay_notifications.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::ordinary_type9_impact::reselection {

namespace {

namespace rr = ordinary_type9_root_reselection;
using Kind = entity::OrdinaryType9SelectedRuntimeKind;

constexpr std::uint32_t HR_SOUND_RATE = 0x10000;
// The length of both predecessor tables below, and also the value root_family_of gives for a
// person with no selected kind, so one comparison catches both cases.
constexpr std::uint8_t HR_NATIVE_ROOT_FAMILIES = 6;

namespace wander_app = ordinary_type9_root_wander_application;
namespace run_away_app = ordinary_type9_root_run_away_application;
namespace job_app = ordinary_type9_root_go_to_job_application;
namespace attract_app = ordinary_type9_root_attract_attention_application;
namespace attract_init = ordinary_type9_attract_attention_initializer;
using Failure = RootApplicationFailure::Kind;

// The attention text of a hit's Attract Attention waits in the store's
// receipt queue (once) for the notifications to show it.
class HitAttractDelivery final : public attract_init::AttractAttentionDelivery {
 public:
  // The store is borrowed, not owned; the delivery lives on the stack for a single application
  // call.
  explicit HitAttractDelivery(entity::EntityManager& store) : store_(&store) {}
  void resource_text(const attract_init::AttractAttentionResourceTextRequest& request) override {
    // The event and the resource id are packed into one word, so comparing words is enough to spot
    // a receipt that is already waiting.
    const std::uint64_t receipt =
        gameplay_notifications::AttractAttentionResourceTextRequest{request.event, request.global_resource_id}.word();
    auto& held = store_->attract_attention_receipts;
    if (std::ranges::find(held, receipt) == held.end()) held.push_back(receipt);
  }

 private:
  entity::EntityManager* store_;
};

// The sound stays empty here. The Attract Attention fallback is the one refusal that fills it in
// afterwards.
RootApplicationAnswer hr_refused(Failure kind) {
  RootApplicationAnswer answer;
  answer.publication = std::unexpected(RootApplicationFailure{kind});
  return answer;
}

RootApplicationAnswer hr_published(OrdinaryType9RootPublication publication) {
  RootApplicationAnswer answer;
  answer.publication = OrdinaryType9CurrentTaskPublication(std::move(publication));
  return answer;
}

std::optional<RootApplicationSound> hr_sound(const attract_init::OrdinaryType9AttractAttentionCommittedEffects& effects) {
  if (!effects.positional_sound) return std::nullopt;
  return RootApplicationSound{effects.positional_sound->global_sound_id, effects.positional_sound->position_raw};
}

// Each root through its own application, on the person as the store holds
// it; the publication names the root the person now runs.
class ShippedRootApplications final : public HitRootApplications {
 public:
  RootApplicationAnswer apply(HitRoot root, entity::EntityManager& store, world_fx::WorldFx& fx,
                              const RootApplicationRequest& request) override {
    entity::Entity* person = store.find_entity(request.person_id);
    if (person == nullptr || request.plan == nullptr || request.metadata == nullptr) {
      return hr_refused(Failure::Predecessor);
    }
    const entity::EntityTypeRuntimeMetadata& metadata = *request.metadata;
    // Taken from the person's tasks before any application runs, since the application then
    // changes that same person.
    const wander_app::ExpectedTaskVisits visits = wander_app::task_visits_of(person->actor_tasks);
    // The plan and its list of what the person saw go on with the root, not copied.
    rr::OrdinaryType9RootReselectionPlan plan = std::move(*request.plan);
    // Wander comes before the predecessor check because it needs none: reselect leaves
    // predecessor_kind empty for it, and the check below would refuse every Wander.
    if (root == HitRoot::Wander) {
      auto applied = wander_app::apply_ordinary_type9_root_wander(*person, metadata, std::move(plan), visits, fx.random);
      if (!applied) return hr_refused(Failure::Predecessor);
      return hr_published({OrdinaryType9Root::Wander});
    }
    if (!request.predecessor_kind) return hr_refused(Failure::Predecessor);
    if (root == HitRoot::AttractAttention) return attract_attention(*person, store, metadata, std::move(plan), request, fx);

    // Run Away and Go To Job both need the axis and the drive. The drive can be missing in two
    // ways, not known at all or known to be absent, and either one refuses the root before the
    // person is touched.
    const auto* axis = person->actor_common_axis.known_value();
    const auto* drive = person->propulsion_runtime.known_value();
    if (axis == nullptr || drive == nullptr || !*drive) return hr_refused(Failure::Predecessor);
    const auto predecessor = static_cast<wander_app::OrdinaryType9RootPredecessorKind>(*request.predecessor_kind);
    if (root == HitRoot::RunAway) {
      auto applied = run_away_app::apply_ordinary_type9_root_run_away_from_predecessor(
          *person, metadata, std::move(plan), visits, **drive, {predecessor, *axis}, fx.random);
      // Two layers of failure: an empty result means the predecessor did not fit, while a result
      // holding anything but the published alternative is reported as an allocation failure.
      if (!applied) return hr_refused(Failure::Predecessor);
      if (!std::holds_alternative<run_away_app::OrdinaryType9RootRunAwayPublished>(*applied)) {
        return hr_refused(Failure::Allocation);
      }
      return hr_published({OrdinaryType9Root::RunAway});
    }
    // Gathered from all the store's entities only once Go To Job is chosen, so the other roots do
    // not pay for the scan.
    const std::vector<go_to_job::GoToJobCandidateEvidence> jobs = go_to_job::go_to_job_candidate_evidence(store.entities());
    auto applied = job_app::apply_ordinary_type9_root_go_to_job_from_predecessor(
        *person, metadata, std::move(plan), visits, *axis, **drive, jobs, predecessor, fx.random);
    if (!applied) return hr_refused(Failure::Predecessor);
    if (!std::holds_alternative<job_app::OrdinaryType9RootGoToJobPublication>(*applied)) {
      return hr_refused(Failure::Allocation);
    }
    return hr_published({OrdinaryType9Root::GoToJob});
  }

 private:
  static RootApplicationAnswer attract_attention(entity::Entity& person, entity::EntityManager& store,
                                                 const entity::EntityTypeRuntimeMetadata& metadata,
                                                 rr::OrdinaryType9RootReselectionPlan plan,
                                                 const RootApplicationRequest& request, world_fx::WorldFx& fx) {
    // The cast uses this application's own predecessor enum, which is why the request must carry a
    // number from attract_attention_predecessor_kind for this root.
    const auto evidence = attract_app::OrdinaryType9AttractAttentionPredecessorEvidence::of(
        person, static_cast<attract_app::OrdinaryType9RootPredecessorKind>(*request.predecessor_kind));
    if (!evidence) return hr_refused(Failure::Predecessor);
    HitAttractDelivery delivery(store);
    auto applied = attract_app::apply_ordinary_type9_root_attract_attention_from_predecessor(
        person, metadata, std::move(plan), *evidence, fx.random, delivery);
    if (std::holds_alternative<attract_app::OrdinaryType9RootAttractAttentionApplicationFailure>(applied)) {
      return hr_refused(Failure::Predecessor);
    }
    if (const auto* fallback = std::get_if<attract_app::OrdinaryType9RootAttractAttentionInitializerFallbackPublished>(&applied)) {
      // The fallback counts as a refusal, yet its effects are already committed, so its sound
      // travels with the failure and reselect still queues it.
      RootApplicationAnswer answer = hr_refused(Failure::Allocation);
      answer.sound = hr_sound(fallback->effects);
      return answer;
    }
    auto& published = std::get<attract_app::OrdinaryType9RootAttractAttentionPublished>(applied);
    // The task ids are copied out before the publication is moved into its shared pointer below.
    // The candidate record is filled only if the application published a candidate.
    OrdinaryType9AttractInitialOwners owners;
    owners.entity_id = person.id;
    owners.primary_task_id = published.cue.primary_task_id;
    owners.cue_task_id = published.cue.visit.task_id;
    owners.candidate_task_id = published.cue.secondary_task_id;
    if (published.candidate) {
      owners.candidate = OrdinaryType9AttractCandidateRecord{person.id, published.candidate->visit.task_id};
    }
    RootApplicationAnswer answer = hr_published(
        {OrdinaryType9Root::AttractAttention, owners,
         std::make_shared<const ordinary_type9_attract_attention_predecessor::OrdinaryType9RootAttractAttentionPublicationAuth>(
             std::move(published.publication))});
    answer.sound = hr_sound(published.effects);
    return answer;
  }
};

ReselectionBlocked hr_blocked(std::string_view label) { return {label, std::nullopt}; }

// The labels of a root's application failures, by root.
std::string_view hr_failure_label(HitRoot root, RootApplicationFailure::Kind kind) {
  // Any kind other than Allocation reads as a predecessor failure. NotBuilt does not get this far,
  // because reselect returns its own outcome for it first.
  const bool allocation = kind == RootApplicationFailure::Kind::Allocation;
  switch (root) {
    case HitRoot::Wander:
      return allocation ? "Wander allocation" : "Wander predecessor";
    case HitRoot::RunAway:
      return allocation ? "Run Away allocation" : "Run Away predecessor";
    case HitRoot::AttractAttention:
      return allocation ? "Attract Attention allocation" : "Attract Attention predecessor";
    case HitRoot::GoToJob:
      return allocation ? "Go To Job allocation" : "Go To Job predecessor";
  }
  return "selector outside canonical Type9 choices";
}

}  // namespace

// One instance serves all callers, built on the first call; the class has no fields, so no state
// passes from one hit to the next.
HitRootApplications& shipped_hit_root_applications() {
  static ShippedRootApplications applications;
  return applications;
}

// Maps the family of the root being left to the number the Run Away and Go To Job applications
// expect: family 4 gives 3, family 5 gives 2. A family of 6 or more makes at() throw, so callers
// check the range first.
std::uint8_t predecessor_kind(std::uint8_t root_family) {
  static constexpr std::array<std::uint8_t, 6> KINDS{1, 1, 4, 4, 3, 2};
  return KINDS.at(root_family);
}

// The same lookup in Attract Attention's numbering, which is not interchangeable with the one
// above: family 2 gives 2 here but 4 there, and family 5 gives 4 here but 2 there.
std::uint8_t attract_attention_predecessor_kind(std::uint8_t root_family) {
  static constexpr std::array<std::uint8_t, 6> KINDS{1, 1, 2, 2, 3, 4};
  return KINDS.at(root_family);
}

// The enum's numeric value is the table index, so reordering the selected kinds would silently
// change both predecessor lookups.
std::uint8_t root_family_of(const entity::Entity& person) {
  if (!person.type9_selected_runtime_kind) return HR_NATIVE_ROOT_FAMILIES;
  return static_cast<std::uint8_t>(*person.type9_selected_runtime_kind);
}

HitReselectionOutcome reselect(entity::EntityManager& store, std::uint32_t id,
                               const entity::EntityTypeRuntimeMetadata& metadata, world_fx::WorldFx& fx,
                               player_feedback::PlayerFeedbackRecord* feedback, std::uint32_t stamp,
                               HitRootApplications& applications) {
  // Every live entity as the person sees it, the person among them, in store order.
  std::vector<rr::Candidate> candidates;
  candidates.reserve(store.entities().size());
  for (const entity::Entity& e : store.entities()) candidates.push_back(intro2_type9::candidate(e));

  const entity::Entity* person = store.find_entity(id);
  // A missing person is a broken precondition of the caller and stops the program, unlike the
  // refusals below, which return a label. Those first three return before the random state is
  // handed to the planner.
  if (person == nullptr) qel_core::fatal_stop("the hit person stays in the store while its hit runs");
  if (!person->type9_pending_initial_selection) return hr_blocked("selected components");
  if (!ordinary_type9_person::sub_a_words(*person)) return hr_blocked("Sub-A");
  if (!person->active_model) return hr_blocked("active model");

  std::uint64_t draws = 0;
  // The weighted plan keeps the list the person saw: it takes this one over.
  auto plan = rr::plan_ordinary_type9_root_reselection(
      {intro2_type9::candidate(*person), person->behavior_context, metadata, candidates, person->active_model},
      {fx.random, draws}, std::move(candidates));
  if (!plan) return ReselectionBlocked{plan.error(), std::nullopt};
  const auto* weighted = std::get_if<rr::OrdinaryType9RootSelection::Weighted>(&plan->selection.choice);
  // A dying person's root is the exploding program's, which only its death publishes.
  if (weighted == nullptr) return hr_blocked(DYING_WITHOUT_CLASS14);

  // Read before the application runs, because the request must name the root the person is
  // leaving, not the one it is about to get.
  const std::uint8_t family = root_family_of(*person);
  // The request points at the local plan, and the shipped applications move out of it. Nothing
  // after the apply call may read the plan or the weighted choice inside it.
  RootApplicationRequest request{.person_id = id,
                                 .context = plan->replacement,
                                 .predecessor_kind = std::nullopt,
                                 .continuation_words = {},
                                 .candidates = plan->candidates,
                                 .stamp = stamp,
                                 .feedback = feedback,
                                 .plan = &*plan,
                                 .metadata = &metadata};
  HitRoot root = HitRoot::Wander;
  switch (weighted->initializer_identity) {
    case ordinary_type9_initial_selection::OrdinaryType9InitializerKind::Wander:
      root = HitRoot::Wander;
      break;
    case ordinary_type9_initial_selection::OrdinaryType9InitializerKind::RunAway:
      root = HitRoot::RunAway;
      break;
    case ordinary_type9_initial_selection::OrdinaryType9InitializerKind::AttractAttention:
      root = HitRoot::AttractAttention;
      // Only Attract Attention asks for the animation runtime, which must be both known and
      // present.
      if (person->actor_animation_runtime.known_value() == nullptr || !*person->actor_animation_runtime.known_value()) {
        return hr_blocked("Sub-I");
      }
      break;
    case ordinary_type9_initial_selection::OrdinaryType9InitializerKind::GoToJob:
      root = HitRoot::GoToJob;
      break;
  }
  if (root != HitRoot::Wander) {
    // A person without a selected kind has family 6 and is blocked here, before the table lookup
    // could throw. The same person can still be given Wander.
    if (family >= HR_NATIVE_ROOT_FAMILIES) return hr_blocked("non-native predecessor family");
    request.predecessor_kind =
        root == HitRoot::AttractAttention ? attract_attention_predecessor_kind(family) : predecessor_kind(family);
  }
  RootApplicationAnswer answer = applications.apply(root, store, fx, request);
  // Queued before the publication is looked at, so a fallback that ends in a refusal is still
  // heard.
  if (root == HitRoot::AttractAttention && answer.sound) {
    fx.queue_networked_positional_sound_raw_at_rate(answer.sound->sound_id, answer.sound->position_raw, HR_SOUND_RATE);
  }
  if (!answer.publication) {
    // Kept apart from a blocked hit so that the caller learns which root had no application; the
    // shipped applications answer only with Predecessor or Allocation.
    if (answer.publication.error().kind == RootApplicationFailure::Kind::NotBuilt) return HitReselectionNotBuilt{root};
    return ReselectionBlocked{hr_failure_label(root, answer.publication.error().kind), answer.publication.error()};
  }
  return HitReselection{root, std::move(*answer.publication)};
}

}  // namespace qel_game::ordinary_type9_impact::reselection
