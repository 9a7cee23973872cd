/*
 * Tests the step that puts a newly chosen Go To Job task on a person who was wandering. A fixture
 * builds a deterministic person, plans a reselection that picks the job, and gathers the evidence
 * the application wants. The tests then apply that plan, either through the parts entry, which
 * takes an allocation check, or through the entry that takes the whole person. They compare the
 * person, the generator and the returned value with snapshots taken beforehand. Three outcomes are
 * told apart: a published walk, an initializer failure that still counts as applied, and a
 * preflight error that gives the plan back.
 */
#include "qel_game/families/ordinary_type9/ordinary_type9_root_go_to_job_application.hpp"

#include <gtest/gtest.h>

#include "qel_game/families/ordinary_type9/ordinary_type9_construction.hpp"
#include "testkit/person_world.hpp"

namespace qel_game::ordinary_type9_root_go_to_job_application::ordinary_type9_root_go_to_job_application_test {

namespace {

using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;
using ErrorKind = OrdinaryType9RootGoToJobPreflightErrorKind;
using entity::OrdinaryType9SelectedRuntimeKind;
constexpr std::uint32_t PERSON = 40;
constexpr std::uint16_t X = 0x4E80, Z = 0x3E40;

// A person born wandering with nothing near it; then a base that offers
// work comes near, and its reselection picks Go To Job.
struct Hired {
  // The order of these members matters, because C++ initializes them as declared: `born` reads
  // `w`, `replan` reads both `w` and `person`, and `evidence` reads the candidates of `plan`.
  // Moving one up would read an object that is not built yet.
  testkit::PersonWorld w;
  entity::Entity person = born(w);
  // Kept apart from the generators that `born` and `replan` use for themselves, so a test sees
  // just the draws the application takes from it.
  qel_formats::world_random::WorldRandom random{3};
  OrdinaryType9RootReselectionPlan plan = replan();
  std::vector<go_to_job::GoToJobCandidateEvidence> evidence =
      ordinary_type9_go_to_job_initializer::evidence_of_candidates(plan.candidates);

  static entity::Entity born(const testkit::PersonWorld& w) {
    qel_formats::world_random::WorldRandom random{11};
    auto built = ordinary_type9_construction::construct_ordinary_type9(w.request(PERSON, 9, X, Z), random);
    if (!built) throw std::runtime_error("the person was not born");
    entity::Entity e = std::move(built->entity);
    e.state_flags.commit(0x4, 0x4);
    return e;
  }
  OrdinaryType9RootReselectionPlan replan() {
    // The other entity has id 5 and the flag 32 that the base scan looks for. It stands 0x0300
    // (768) units off on both axes, inside the 3840-unit box of the nearby scan.
    std::vector<intro2_type9::Candidate> near{intro2_type9::candidate(w.add_other(5, 32, X + 0x0300, Z + 0x0300))};
    // A first draw whose high word is 0 falls in the Go To Job share of the weighted choice, so
    // the plan does not depend on luck.
    qel_formats::world_random::WorldRandom draws{testkit::random_state_for_word(0)};
    std::uint64_t count = 0;
    auto planned = ordinary_type9_root_reselection::plan_ordinary_type9_root_reselection(
        {intro2_type9::candidate(person), person.behavior_context, w.metadata, near, person.active_model}, {draws, count});
    if (!planned) throw std::runtime_error("no plan");
    return std::move(*planned);
  }
  ExpectedTaskVisits visits() const { return ordinary_type9_root_wander_application::task_visits_of(person.actor_tasks); }
  // The first star goes through the pointer to the known value, the second through the optional
  // inside it, so the person must have a drive that is both known and present. The copy stays as
  // it was when the person changes later.
  entity::SubAPropulsionRuntime drive() const { return **person.propulsion_runtime.known_value(); }
  entity_collision_state::CommonAxisDescriptor axis() const { return *person.actor_common_axis.known_value(); }
  // Moves `plan` out of the fixture, so it can be called once for each `Hired`. The `check`
  // argument lets a test decide whether the allocation succeeds.
  OrdinaryType9RootGoToJobApplication apply_parts(GoToJobAllocationCheck check) {
    return apply_ordinary_type9_root_go_to_job_from_predecessor_parts(
        OrdinaryType9RootWanderEntityFacts::from_entity(person), w.metadata, std::move(plan), visits(), axis(), drive(),
        evidence, OrdinaryType9RootPredecessorKind::Wander, OrdinaryType9RootRunAwayPredecessorParts::of(person), check,
        random);
  }
};

// The check answers whether the allocation is refused, so true means no task and false lets it
// through.
bool refuses(const go_to_job::Publish&) { return true; }
bool grants(const go_to_job::Publish&) { return false; }

}  // namespace

TEST(OrdinaryType9RootGoToJobApplication, PublishesTheWalkToTheJobWithOneDraw) {
  Hired h;
  // A copy advanced by one `next()` stands for the state the application must leave behind.
  // Comparing whole generators catches a missing draw as well as an extra one.
  qel_formats::world_random::WorldRandom expected = h.random;
  const std::uint32_t drawn = expected.next();
  auto applied = h.apply_parts(grants);
  ASSERT_TRUE(applied) << static_cast<int>(applied.error().error.kind);
  const auto& published = std::get<OrdinaryType9RootGoToJobPublication>(*applied);
  EXPECT_EQ(h.random, expected);
  EXPECT_EQ(published.target_id, 5u);
  // The sample is the high half of the 32-bit draw: a draw of 0x12345678 would give 0x1234.
  EXPECT_EQ(published.constructor.random_sample_low16, static_cast<std::uint16_t>(drawn >> 16));
  EXPECT_EQ(published.constructor.sub_a_target_speed_raw, 333);
  EXPECT_EQ(h.person.actor_tasks.task_in_slot(ActorTaskSlot::Primary), published.task_id);
  EXPECT_FALSE(h.person.actor_tasks.task_in_slot(ActorTaskSlot::Secondary));
  EXPECT_FALSE(h.person.actor_tasks.task_in_slot(ActorTaskSlot::Tertiary));
  const auto* walk = h.person.actor_tasks.state_in_slot(ActorTaskSlot::Primary)->get_if<ActorTaskRuntimeFamily::GoToJob>();
  ASSERT_NE(walk, nullptr);
  // The task in the slot and the one in the returned publication must agree, and its route must
  // track entity 5, the base the plan was made with.
  EXPECT_EQ(*walk, published.task);
  EXPECT_EQ(walk->shared_target_route.private_state.tracked_entity_handle, 5u);
  EXPECT_EQ(h.person.type9_selected_runtime_kind, OrdinaryType9SelectedRuntimeKind::GoToJobPublished);
  // The speed the constructor reports must also have reached the person's own drive.
  EXPECT_EQ(*h.drive().target_speed_raw.known_value(), 333);
}

// A refused allocation: no draw, the drive as it was, no task at all.
TEST(OrdinaryType9RootGoToJobApplication, ARefusedAllocationLeavesThePersonWithoutATask) {
  // The snapshots are taken before the call because the application works on the person and
  // generator in place.
  Hired h;
  const auto random = h.random;
  const auto drive = h.drive();
  auto applied = h.apply_parts(refuses);
  // A refused allocation is a result and not an error: the person has left its old task, so the
  // plan is not handed back, and the variant holds the failure in place of the publication.
  ASSERT_TRUE(applied);
  EXPECT_EQ(std::get<OrdinaryType9GoToJobInitializerFailure>(*applied),
            (OrdinaryType9GoToJobInitializerFailure{2, ActorTaskSlot::Primary, 5}));
  EXPECT_EQ(h.random, random);
  EXPECT_EQ(h.drive(), drive);
  for (const ActorTaskSlot slot : actor_task_owner::ACTOR_TASK_SLOTS) EXPECT_FALSE(h.person.actor_tasks.task_in_slot(slot));
  EXPECT_EQ(h.person.type9_selected_runtime_kind, OrdinaryType9SelectedRuntimeKind::InitializerFailureFallbackPublished);
  // Bits 15, 17 and 18 must be known as well as zero. Checking the value alone would also pass for
  // bits that are merely unknown.
  EXPECT_EQ(h.person.state_flags.known_mask & 0x68000u, 0x68000u);
  EXPECT_EQ(h.person.state_flags.value & 0x68000u, 0u);
}

// A caller that keeps the list's storage from one change of root to the
// next gets it back empty once the walk is published, and the walk is the
// same as without; a refused plan keeps its list and hands nothing back.
TEST(OrdinaryType9RootGoToJobApplication, AKeptListsStorageComesBackEmptyAfterTheWalkIsPublished) {
  // Both fixtures are built from the same seeds and positions, so they start equal. That is why
  // the visits, axis and drive read from `kept` can serve for `plain` too.
  Hired plain;
  Hired kept;
  // Read before the plan is moved away, since the size is needed later to judge the returned
  // capacity.
  const std::size_t listed = kept.plan.candidates.size();
  ASSERT_GT(listed, 0u);
  const auto axis = kept.axis();
  const auto drive = kept.drive();
  const auto visits = kept.visits();
  std::vector<intro2_type9::Candidate> storage;
  auto expected = apply_ordinary_type9_root_go_to_job_from_predecessor(
      plain.person, plain.w.metadata, std::move(plain.plan), visits, axis, drive, plain.evidence,
      OrdinaryType9RootPredecessorKind::Wander, plain.random);
  auto applied = apply_ordinary_type9_root_go_to_job_from_predecessor(kept.person, kept.w.metadata, std::move(kept.plan),
                                                                      visits, axis, drive, kept.evidence,
                                                                      OrdinaryType9RootPredecessorKind::Wander, kept.random,
                                                                      &storage);
  ASSERT_TRUE(expected);
  ASSERT_TRUE(applied) << static_cast<int>(applied.error().error.kind);
  const auto& walk = std::get<OrdinaryType9RootGoToJobPublication>(*applied);
  const auto& plain_walk = std::get<OrdinaryType9RootGoToJobPublication>(*expected);
  EXPECT_EQ(walk.task, plain_walk.task);
  EXPECT_EQ(walk.task_id, plain_walk.task_id);
  EXPECT_EQ(walk.target_id, plain_walk.target_id);
  EXPECT_EQ(walk.constructor.random_sample_low16, plain_walk.constructor.random_sample_low16);
  EXPECT_TRUE(kept.person == plain.person);
  EXPECT_EQ(kept.random, plain.random);
  EXPECT_TRUE(storage.empty()) << "nothing of the old list is left to be read as a new one";
  // A new vector would have no room yet, so a capacity of at least the old length shows that the
  // buffer itself was handed over.
  EXPECT_GE(storage.capacity(), listed) << "the list's own storage came back";

  Hired refused;
  // With the evidence gone the preflight fails, which is the path where the list has to stay in
  // the plan.
  refused.evidence.clear();
  std::vector<intro2_type9::Candidate> untouched;
  const auto candidates = refused.plan.candidates;
  auto failed = apply_ordinary_type9_root_go_to_job_from_predecessor(
      refused.person, refused.w.metadata, std::move(refused.plan), refused.visits(), refused.axis(), refused.drive(),
      refused.evidence, OrdinaryType9RootPredecessorKind::Wander, refused.random, &untouched);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().plan.candidates, candidates);
  // Zero capacity shows that the caller's vector was not given a buffer, not just that it holds no
  // elements.
  EXPECT_EQ(untouched.capacity(), 0u);
}

// Every refusal hands the plan back and leaves the person as it was.
TEST(OrdinaryType9RootGoToJobApplication, ARefusedPreflightChangesNothing) {
  struct Case {
    const char* what;
    void (*change)(Hired&, OrdinaryType9RootPredecessorKind&);
    ErrorKind error;
  };
  const Case cases[] = {
      {"no evidence for the candidates", [](Hired& h, auto&) { h.evidence.clear(); }, ErrorKind::TargetPlan},
      {"a Go To Job predecessor that wanders",
       [](Hired&, OrdinaryType9RootPredecessorKind& k) { k = OrdinaryType9RootPredecessorKind::GoToJob; },
       ErrorKind::UnsupportedSelectedComponentKind},
      {"a person that moved", [](Hired& h, auto&) { h.person.position.set(0, h.person.position[0] + 1.0f); }, ErrorKind::OwnerSnapshotChanged},
      {"a context known absent",
       [](Hired& h, auto&) {
         h.person.behavior_context =
             entity_collision_state::RetailOptional<entity_behavior::BehaviorContextRuntime>::known(std::nullopt);
       },
       ErrorKind::CurrentContextAbsent},
  };
  for (const Case& c : cases) {
    Hired h;
    OrdinaryType9RootPredecessorKind kind = OrdinaryType9RootPredecessorKind::Wander;
    // Axis, drive and visits are read before the change, as a caller would have noted them
    // earlier. The person is copied after it, so the comparison shows what the application did and
    // not what the case did.
    const auto axis = h.axis();
    const auto drive = h.drive();
    const auto visits = h.visits();
    c.change(h, kind);
    const entity::Entity before = h.person;
    const auto random = h.random;
    const auto candidates = h.plan.candidates;
    auto applied = apply_ordinary_type9_root_go_to_job_from_predecessor(h.person, h.w.metadata, std::move(h.plan), visits,
                                                                        axis, drive, h.evidence, kind, h.random);
    ASSERT_FALSE(applied) << c.what;
    EXPECT_EQ(applied.error().error.kind, c.error) << c.what;
    EXPECT_EQ(applied.error().plan.candidates, candidates) << c.what;
    EXPECT_TRUE(h.person == before) << c.what;
    EXPECT_EQ(h.random, random) << c.what;
  }
  // The same failure through the parts entry, looking at the nested cause: there is one candidate
  // and no evidence, so the counts differ.
  Hired h;
  h.evidence.clear();
  auto applied = h.apply_parts(grants);
  ASSERT_FALSE(applied);
  ASSERT_TRUE(applied.error().error.target_plan);
  EXPECT_EQ(applied.error().error.target_plan->kind,
            ordinary_type9_go_to_job_initializer::OrdinaryType9GoToJobTaskPlanErrorKind::CandidateEvidenceCountMismatch);
}

}  // namespace qel_game::ordinary_type9_root_go_to_job_application::ordinary_type9_root_go_to_job_application_test
