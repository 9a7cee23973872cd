/*
 * Checks planning, applying and evidence copying through the public functions. Request builds a
 * set-up that plans successfully as it stands, and a test then changes just the part it is about;
 * Owner supplies tasks, mover runtime and random state for a plan to act on. Most tests walk a
 * table of cases whose text is printed on failure. Between them they fix the speed rounding, the
 * choice of job, the order in which errors are reported, and what an apply changes or leaves
 * alone.
 */
#include "qel_game/families/ordinary_type9/go_to_job.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "qel_core/fatal.hpp"

namespace qel_game::go_to_job::go_to_job_test {

namespace {

using actor_task_dispatcher::ActorTaskRuntime;
using actor_task_dispatcher::ActorTaskRuntimeFamily;
using entity_collision_state::CommonMoverComponentTopology;
using entity_collision_state::RetailRuntimeValue;
using ErrorKind = GoToJobSetupErrorKind;
using SuffixKind = GoToJobConstructorSuffixErrorKind;

constexpr std::uint32_t OWNER = 7;
constexpr RawJobPosition HOME{0x1000, 0x0200, 0x3000};
// The second word marks the known bits, here all 32 of them.
constexpr RetailStateWord ALIVE{0x1, 0xFFFF'FFFFu};

// A person-like owner: it takes any entity that offers work.
struct Request {
  // Owns the candidates, while the request only holds a span over them.
  std::vector<GoToJobCandidate> candidates;
  GoToJobSetupRequest r;
  Request() {
    CommonMoverComponentTopology topology;
    topology.sub_a = true;
    r.owner_capability_bits = job_nearby::TAKES_OFFERED_WORK;
    // Present descriptor with a base speed of 250, which plans a target speed of 4 * 250 / 3 =
    // 333.
    r.sub_a = {1, 30, 40, 250};
    r.owner_id = OWNER;
    r.owner_position_raw = HOME;
    // One of the types in GO_TO_JOB_TYPES, so the mover check passes unless a test changes
    // something.
    r.owner_entity_type = 9;
    r.topology = RetailRuntimeValue<CommonMoverComponentTopology>::known(topology);
    r.box_radius = 0x800;
  }
  GoToJobSetupRequest operator()() {
    // The span is bound at the call, because filling the vector after construction can move its
    // storage. The returned request borrows from this object, which must outlive it.
    r.candidates = candidates;
    return r;
  }
};

GoToJobCandidate offers_work(std::uint32_t id, RawJobPosition at) {
  return {0, job_nearby::OFFERS_WORK, job_nearby::CAPACITY_NONE, 0, 0, id, ALIVE, at};
}
// One of three places is taken and no work is offered, so only an owner that seeks room counts
// this as a job.
GoToJobCandidate with_room(std::uint32_t id, RawJobPosition at) {
  return {0, 0, job_nearby::CAPACITY_PRESENT, 1, 3, id, ALIVE, at};
}

}  // namespace

TEST(GoToJobSetup, TheWalkIsAThirdFasterThanTheBaseTruncatedTowardZero) {
  // -32768 gives -131072 / 3 = -43690, where rounding down would give -43691. The last two speeds
  // do not fit 16 bits, so the product and the planned speed need 32.
  constexpr std::pair<std::int16_t, std::int32_t> CASES[] = {{-3, -4}, {5, 6}, {250, 333}, {-32768, -43690}, {32767, 43689}};
  for (auto [base, speed] : CASES) {
    Request q;
    q.r.sub_a.target_speed_base_raw = base;
    const auto plan = plan_go_to_job_setup(q());
    ASSERT_TRUE(plan) << base;
    EXPECT_EQ(plan->sub_a_target_speed_raw, speed) << base;
    // The plan also carries the base unscaled.
    EXPECT_EQ(plan->target_speed_base_raw, base);
  }
}

// The nearest job in the box wins, the first of equal distances stays; the
// box edge, a radius of 0 and a negative radius as the job scan reads them.
TEST(GoToJobSetup, ChoosesTheNearestJobInsideTheBox) {
  // An empty `target` expects a successful plan without a job, not an error.
  struct Case {
    const char* what;
    std::vector<GoToJobCandidate> list;
    std::int32_t radius;
    std::optional<std::uint32_t> target;
  };
  // In the second case the differences are 0x400 and 0x200, so the distances are 262,144 and
  // 65,536 and id 4 wins; in the third all are 65,536. A difference of 0x7FF on all three axes is
  // still inside, though the straight line is longer than 0x800: the limit is a box, not a sphere.
  // The radius 0 case puts the job -32768 away on each axis, the greatest distance there is, and
  // it must still beat the starting value of the search.
  const Case cases[] = {
      {"nothing near", {}, 0x800, std::nullopt},
      {"the nearer of two", {offers_work(3, {0x1400, 0x0200, 0x3000}), offers_work(4, {0x1000, 0x0200, 0x3200})}, 0x800, 4},
      {"equal distances keep the first",
       {offers_work(3, {0x1200, 0x0200, 0x3000}), offers_work(4, {0x0E00, 0x0200, 0x3000}),
        offers_work(5, {0x1000, 0x0200, 0x2E00})},
       0x800,
       3},
      {"exactly the radius away on one axis", {offers_work(3, {0x1800, 0x0200, 0x3000})}, 0x800, std::nullopt},
      {"radius - 1 on every axis", {offers_work(3, {0x17FF, 0x09FF, 0x37FF})}, 0x800, 3},
      {"radius 0 takes all", {offers_work(3, {0x9000, 0x8200, 0xB000})}, 0, 3},
      {"a negative radius takes none", {offers_work(3, HOME)}, -5, std::nullopt},
      {"a dying job, even the only one", {[] {
                                             auto c = offers_work(3, HOME);
                                             // ALIVE's bit with 0x4000 added, all bits known, so
                                             // the candidate is passed over rather than reported
                                             // as unresolved.
                                             c.state = {0x4001, 0xFFFF'FFFFu};
                                             return c;
                                           }()},
       0x800, std::nullopt},
      {"the owner itself", {offers_work(OWNER, HOME)}, 0x800, std::nullopt},
  };
  for (const Case& c : cases) {
    Request q;
    q.candidates = c.list;
    q.r.box_radius = c.radius;
    const auto plan = plan_go_to_job_setup(q());
    ASSERT_TRUE(plan) << c.what;
    EXPECT_EQ(plan->target, c.target) << c.what;
    // The published action must carry the same target and start at the owner's position, also when
    // there is no target.
    EXPECT_EQ(plan->final_action, (GoToJobAction{Publish{ActorTaskSlot::Primary, c.target, HOME}})) << c.what;
  }
}

// Which owner takes which job, and the candidates that stop the scan even
// after a job was found.
TEST(GoToJobSetup, JobsByTheOwnersCapabilityAndTheScansStops) {
  // `answer` has three outcomes: an error, a plan without target, or a plan with one.
  struct Case {
    const char* what;
    std::uint32_t owner_tag, owner_bits;
    std::vector<GoToJobCandidate> list;
    std::expected<std::optional<std::uint32_t>, GoToJobSetupError> answer;
  };
  const auto fails = [](ErrorKind kind, std::uint32_t id) {
    GoToJobSetupError e;
    e.kind = kind;
    e.id = id;
    return std::unexpected(e);
  };
  // The altered candidates have ids of their own, so an expected error also shows which candidate
  // stopped the scan.
  auto unresolved_places = with_room(5, HOME);
  unresolved_places.capacity_tag = job_nearby::CAPACITY_UNRESOLVED;
  auto unresolved_capability = offers_work(6, HOME);
  unresolved_capability.capability_tag = 1;
  // The value is 0 but only the low 16 bits are known, so the screening cannot settle the state.
  auto half_known = offers_work(8, HOME);
  half_known.state = {0, 0xFFFFu};
  // Three of three places taken: the capacity is present, yet there is no room.
  auto full = with_room(9, HOME);
  full.count = 3;
  const std::uint32_t both = job_nearby::TAKES_OFFERED_WORK | job_nearby::SEEKS_JOBS_WITH_ROOM;
  // In the case of unresolved places after a job, id 3 is already a job at distance 0 and id 5
  // still turns the plan into an error. The same unresolved capability is an error for a taker and
  // goes unread for a seeker, who then finds no places either. The last case pairs an unresolved
  // owner with a half-known candidate: the owner's error wins and names id 0.
  const Case cases[] = {
      {"offered work, for a taker", 0, job_nearby::TAKES_OFFERED_WORK, {offers_work(3, HOME)}, 3},
      {"room, for a seeker", 0, job_nearby::SEEKS_JOBS_WITH_ROOM, {with_room(3, HOME)}, 3},
      {"room is no job for a taker alone", 0, job_nearby::TAKES_OFFERED_WORK, {with_room(3, HOME)}, std::nullopt},
      {"offered work is no job for a seeker alone", 0, job_nearby::SEEKS_JOBS_WITH_ROOM, {offers_work(3, HOME)},
       std::nullopt},
      {"a full job", 0, both, {full}, std::nullopt},
      {"unresolved places after a job", 0, both, {with_room(3, HOME), unresolved_places},
       fails(ErrorKind::CandidateCapacityUnresolved, 5)},
      {"unresolved capability, for a taker", 0, job_nearby::TAKES_OFFERED_WORK, {unresolved_capability},
       fails(ErrorKind::CandidateCapabilityUnresolved, 6)},
      {"unresolved capability, for a seeker", 0, job_nearby::SEEKS_JOBS_WITH_ROOM, {unresolved_capability},
       std::nullopt},
      {"a state of 0 not wholly known", 0, both, {offers_work(3, HOME), half_known},
       fails(ErrorKind::CandidateStateUnresolved, 8)},
      {"an unresolved owner, before anything", 1, both, {half_known}, fails(ErrorKind::OwnerCapabilityUnresolved, 0)},
  };
  for (const Case& c : cases) {
    Request q;
    q.candidates = c.list;
    q.r.owner_capability_tag = c.owner_tag;
    q.r.owner_capability_bits = c.owner_bits;
    const auto plan = plan_go_to_job_setup(q());
    if (!c.answer) {
      ASSERT_FALSE(plan) << c.what;
      EXPECT_EQ(plan.error(), c.answer.error()) << c.what;
      // A failed plan has no target to compare.
      continue;
    }
    ASSERT_TRUE(plan) << c.what;
    EXPECT_EQ(plan->target, *c.answer) << c.what;
  }
}

// The mover a walk needs, checked in order after the whole scan.
TEST(GoToJobSetup, TheOwnersTypeMustHaveTheMoverTheWalkNeeds) {
  struct Case {
    const char* what;
    // A plain function pointer, so the lambdas in the table cannot capture anything.
    void (*change)(GoToJobSetupRequest&);
    SuffixKind error;
  };
  const auto set = [](GoToJobSetupRequest& r, bool CommonMoverComponentTopology::*flag, bool on) {
    // Copies the topology, changes one flag and wraps it again. The topology must be known at this
    // point, or the dereference has nothing to read.
    auto topology = *r.topology.known_value();
    topology.*flag = on;
    r.topology = RetailRuntimeValue<CommonMoverComponentTopology>::known(topology);
  };
  // Static storage lets the captureless lambdas below name it.
  static const auto set_flag = set;
  const Case cases[] = {
      {"a fish", [](GoToJobSetupRequest& r) { r.owner_entity_type = 25; }, SuffixKind::WrongEntityType},
      {"an unresolved topology",
       [](GoToJobSetupRequest& r) { r.topology = RetailRuntimeValue<CommonMoverComponentTopology>::unresolved(); },
       SuffixKind::UnresolvedComponentTopology},
      {"no Sub-A", [](GoToJobSetupRequest& r) { set_flag(r, &CommonMoverComponentTopology::sub_a, false); },
       SuffixKind::MissingSubA},
      {"Sub-H before Sub-G",
       [](GoToJobSetupRequest& r) {
         // Both flags are wrong at once, so the reported error shows which is tested first.
         set_flag(r, &CommonMoverComponentTopology::sub_h, true);
         set_flag(r, &CommonMoverComponentTopology::sub_g, true);
       },
       SuffixKind::SubHPresent},
      {"Sub-G", [](GoToJobSetupRequest& r) { set_flag(r, &CommonMoverComponentTopology::sub_g, true); },
       SuffixKind::SubGPresent},
      {"Sub-F", [](GoToJobSetupRequest& r) { set_flag(r, &CommonMoverComponentTopology::sub_f, true); },
       SuffixKind::SubFPresent},
      {"an unresolved descriptor", [](GoToJobSetupRequest& r) { r.sub_a.tag = 2; }, SuffixKind::UnresolvedSubADescriptor},
      {"no descriptor", [](GoToJobSetupRequest& r) { r.sub_a.tag = 0; }, SuffixKind::MissingSubADescriptor},
  };
  for (const Case& c : cases) {
    Request q;
    // A job that scans without error, so the failure can come only from the mover check.
    q.candidates = {offers_work(3, HOME)};
    // The change is made to a copy whose span still points into `q`, which lives until the end of
    // this pass.
    GoToJobSetupRequest r = q();
    c.change(r);
    const auto plan = plan_go_to_job_setup(r);
    ASSERT_FALSE(plan) << c.what;
    EXPECT_EQ(plan.error().kind, ErrorKind::ConstructorSuffix) << c.what;
    EXPECT_EQ(plan.error().suffix, c.error) << c.what;
  }
  Request q;
  // Type 25 is not in the list, and the error must report the type it met.
  q.r.owner_entity_type = 25;
  EXPECT_EQ(plan_go_to_job_setup(q()).error().actual_entity_type, 25);
  // A scan error comes first.
  auto unreadable = offers_work(3, HOME);
  unreadable.capability_tag = 1;
  // `q` still has the wrong owner type, so both errors are possible and the candidate's must win.
  q.candidates = {unreadable};
  EXPECT_EQ(plan_go_to_job_setup(q()).error().kind, ErrorKind::CandidateCapabilityUnresolved);
}

// All three slots start filled, and speed and direction start at values other than those an apply
// sets, so each change shows.
struct Owner {
  entity::ActorTasks tasks;
  entity::SubAPropulsionRuntime sub_a{RetailRuntimeValue<std::int32_t>::known(250), 0.0f, 100, 0};
  qel_formats::world_random::WorldRandom random{0x1234};
  Owner() {
    tasks.replace_prepared_with_retirement(ActorTaskSlot::Primary,
                                           ActorTaskRuntime::make<ActorTaskRuntimeFamily::SharedRetarget>());
    tasks.replace_prepared_with_retirement(ActorTaskSlot::Secondary,
                                           ActorTaskRuntime::make<ActorTaskRuntimeFamily::TargetAcquisition>());
    tasks.replace_prepared_with_retirement(ActorTaskSlot::Tertiary,
                                           ActorTaskRuntime::make<ActorTaskRuntimeFamily::AttractAttentionCue>());
  }
};

// The apply leaves the walk as the owner's one task, with or without a
// target, and always draws exactly one word.
TEST(GoToJobSetup, AnApplyLeavesTheWalkAsTheOnlyTaskAfterOneDraw) {
  for (const std::optional<std::uint32_t> target : {std::optional<std::uint32_t>{3}, std::optional<std::uint32_t>{}}) {
    Request q;
    // Without a target the candidate list stays empty, which is what makes the plan have none.
    if (target) q.candidates = {offers_work(*target, {0x1100, 0x0200, 0x3000})};
    const auto plan = plan_go_to_job_setup(q());
    ASSERT_TRUE(plan);
    Owner o;
    // A copy of the generator advanced once. If the apply drew twice or not at all, the two states
    // would differ.
    qel_formats::world_random::WorldRandom expected = o.random;
    const std::uint32_t drawn = expected.next();
    std::optional<std::uint16_t> sample;
    ASSERT_TRUE(plan->apply_with_constructor_effects_and_retirement(o.tasks, OWNER, o.random, o.sub_a, sample));
    EXPECT_EQ(o.random, expected);
    // The sample is the upper half of the drawn word, not the lower.
    EXPECT_EQ(sample, static_cast<std::uint16_t>(drawn >> 16));
    EXPECT_FALSE(o.tasks.task_in_slot(ActorTaskSlot::Secondary));
    EXPECT_FALSE(o.tasks.task_in_slot(ActorTaskSlot::Tertiary));
    // The fixture installed three tasks, and the walk is the fourth.
    EXPECT_EQ(o.tasks.task_in_slot(ActorTaskSlot::Primary), 4u);
    EXPECT_EQ(o.tasks.wrappers().size(), 1u);  // the three retired are gone
    const auto* walk = o.tasks.state_in_slot(ActorTaskSlot::Primary)->get_if<ActorTaskRuntimeFamily::GoToJob>();
    ASSERT_NE(walk, nullptr);
    EXPECT_EQ(*walk, go_to_job_task_state(target, HOME));
    EXPECT_EQ(walk->shared_target_route.private_state.tracked_entity_handle, target.value_or(0));
    EXPECT_EQ(walk->shared_target_route.lifetime, SharedTargetRouteLifetime::fixed(5000));
    EXPECT_EQ(walk->shared_target_route.elapsed_ms, 0u);
    // Raised from the fixture's 250 to 4 * 250 / 3 = 333.
    EXPECT_EQ(o.sub_a.target_speed_raw, RetailRuntimeValue<std::int32_t>::known(333));
    EXPECT_EQ(o.sub_a.direction_multiplier, 1.0f);
    // The apply does not write the drive scale, so the fixture's 100 remains.
    EXPECT_EQ(o.sub_a.drive_scale_percent, 100);
  }
}

TEST(GoToJobSetup, APlanForAnotherOwnerChangesNothing) {
  Request q;
  const auto plan = plan_go_to_job_setup(q());
  ASSERT_TRUE(plan);
  Owner o;
  // Taken before the apply, so tasks, generator and mover can each be compared with their earlier
  // value.
  const Owner before = o;
  // Planned for owner 7 and applied to owner 8. This is the form without a sample, which must pass
  // the mismatch on.
  const auto applied = plan->apply_with_constructor_effects_and_retirement(o.tasks, OWNER + 1, o.random, o.sub_a);
  ASSERT_FALSE(applied);
  EXPECT_EQ(applied.error(), (GoToJobApplyError{GoToJobApplyErrorKind::OwnerRuntimeMismatch, OWNER, OWNER + 1, 0}));
  EXPECT_EQ(o.tasks, before.tasks);
  EXPECT_EQ(o.random, before.random);
  EXPECT_EQ(o.sub_a, before.sub_a);
}

// A plan whose actions were changed after planning is a broken plan.
TEST(GoToJobSetup, AChangedPlanIsAFatalStop) {
  struct Case {
    const char* message;
    void (*change)(GoToJobSetupPlan&);
  };
  // The first change keeps the kind of action but names another slot, the second swaps the kind,
  // and the third still publishes but into the wrong slot. Together they reach both the
  // comparisons and the slot test on the final action.
  const Case cases[] = {
      {"private Go-To-Job plan changed its first action",
       [](GoToJobSetupPlan& p) { p.first_action = ClearSlot{ActorTaskSlot::Tertiary}; }},
      {"private Go-To-Job plan changed its second action",
       [](GoToJobSetupPlan& p) { p.second_action = Publish{}; }},
      {"private Go-To-Job plan changed its final action",
       [](GoToJobSetupPlan& p) { p.final_action = Publish{ActorTaskSlot::Secondary, 3, HOME}; }},
  };
  // A new plan and owner for each case, because a stop can come after some slots were already
  // emptied.
  for (const Case& c : cases) {
    Request q;
    auto plan = plan_go_to_job_setup(q());
    ASSERT_TRUE(plan);
    c.change(*plan);
    Owner o;
    try {
      (void)plan->apply_with_constructor_effects_and_retirement(o.tasks, OWNER, o.random, o.sub_a);
      // Reached only when the apply returned instead of stopping.
      ADD_FAILURE() << c.message;
    } catch (const qel_core::FatalStop& stop) {
      // Searches within the text, since the full message begins with a common prefix.
      EXPECT_NE(std::string(stop.what()).find(c.message), std::string::npos) << stop.what();
    }
  }
}


// The store's job words written into a list kept from an earlier change of
// root hold exactly the store, in its order: nothing of the longer list it
// held before is left behind.
TEST(GoToJobCandidateEvidence, AKeptListHoldsTheStoresJobWordsAndNothingElse) {
  std::vector<entity::Entity> store(2);
  store[0].id = 3;
  store[0].capability_flags = job_nearby::OFFERS_WORK;
  store[1].id = 9;
  store[1].state_flags = ALIVE;
  GoToJobCandidateEvidence stale;
  stale.id = 77;
  // Five old entries against a store of two: writing over the front without clearing would leave
  // three with id 77.
  std::vector<GoToJobCandidateEvidence> kept(5, stale);
  go_to_job_candidate_evidence(store, kept);
  // The returning form starts from an empty list, so equality shows that the old contents had no
  // influence. The checks below then pin the values themselves, with the size asserted before any
  // indexing.
  EXPECT_EQ(kept, go_to_job_candidate_evidence(std::span<const entity::Entity>(store)));
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].id, 3u);
  EXPECT_EQ(kept[0].capability_bits, job_nearby::OFFERS_WORK);
  EXPECT_EQ(kept[1].state, ALIVE);
}

}  // namespace qel_game::go_to_job::go_to_job_test
