/*
 * Drives the switch of a person from wandering to Run Away in a small built world and checks what
 * it leaves behind. One fixture makes the person, builds the reselection plan and reads off the
 * values the application wants confirmed: task visits, drive and predecessor. The tests then cover
 * three ways out: both tasks published, an allocation row refused and the fallback published
 * instead, or a preflight refusal that touches nothing. Task ids and random draws are measured by
 * comparing before and after, so the fixture has to be probed before the application runs.
 */
#include "qel_game/families/ordinary_type9/ordinary_type9_root_run_away_application.hpp"

#include <gtest/gtest.h>

#include "qel_game/families/ordinary_type9/ordinary_type9_construction.hpp"
#include "testkit/person_world.hpp"

namespace qel_game::ordinary_type9_root_run_away_application::ordinary_type9_root_run_away_application_test {

namespace {

using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;
using ErrorKind = OrdinaryType9RootRunAwayPreflightErrorKind;
using entity::OrdinaryType9SelectedRuntimeKind;
using ordinary_type9_run_away_initializer::B6C0AllocationRequest;
constexpr std::uint32_t PERSON = 40;
constexpr std::uint16_t X = 0x4E80, Z = 0x3E40;

// A person born wandering with nothing near it; then a baddie, the player
// and a base come near, and its reselection picks Run Away.
struct Threatened {
  // Declared before `person`, whose initializer reads it: members are initialized in declaration
  // order.
  testkit::PersonWorld w;
  entity::Entity person = born(w);
  // The stream handed to the application. Birth and planning use generators of their own, so a
  // movement of this one comes from the application.
  qel_formats::world_random::WorldRandom random{3};

  // Static, so that the member initializer can call it when only `w` is built. It throws on
  // failure because a gtest ASSERT cannot leave a function that returns a value.
  static entity::Entity born(const testkit::PersonWorld& w) {
    qel_formats::world_random::WorldRandom random{11};
    auto built = ordinary_type9_construction::construct_ordinary_type9(w.request(PERSON, 9, X, Z), random);
    if (!built) throw std::runtime_error("the person was not born");
    entity::Entity e = std::move(built->entity);
    e.state_flags.commit(0x4, 0x4);
    return e;
  }
  // `word` steers the selection draw: 0 gives the Run Away plan, 0xFFFF one that the Run Away
  // preflight refuses as a different selection. The plan records the person as it is now, so a
  // later change to the person makes the plan stale.
  OrdinaryType9RootReselectionPlan plan(std::uint16_t word = 0) {
    std::vector<intro2_type9::Candidate> near;
    near.push_back(intro2_type9::candidate(w.add_other(3, 8, X + 0x0E00, Z - 0x0E00)));
    near.push_back(intro2_type9::candidate(w.add_other(4, 1, X - 0x0100, Z + 0x0EFF)));
    near.push_back(intro2_type9::candidate(w.add_other(5, 32, X + 0x0300, Z + 0x0300)));
    qel_formats::world_random::WorldRandom draws{testkit::random_state_for_word(word)};
    std::uint64_t count = 0;
    auto planned = ordinary_type9_root_reselection::plan_ordinary_type9_root_reselection(
        {intro2_type9::candidate(person), person.behavior_context, w.metadata, near, person.active_model}, {draws, count});
    if (!planned) throw std::runtime_error("no plan");
    return std::move(*planned);
  }
  ExpectedTaskVisits visits() const { return ordinary_type9_root_wander_application::task_visits_of(person.actor_tasks); }
  // Returns a copy, so a case can alter its drive without touching the person. The double
  // dereference needs a drive that is both known and present.
  entity::SubAPropulsionRuntime drive() const { return **person.propulsion_runtime.known_value(); }
  OrdinaryType9RunAwayPredecessor predecessor() const {
    return {OrdinaryType9RootPredecessorKind::Wander, *person.actor_common_axis.known_value()};
  }
  // Installs an empty task into a copy of the person's tasks to learn which id comes next without
  // spending it. Two such probes around an application give the number of ids it took.
  actor_task_owner::ActorTaskId next_task_id() const {
    entity::ActorTasks probe = person.actor_tasks;
    return probe.replace_prepared_with_retirement(ActorTaskSlot::Tertiary, {});
  }
};

}  // namespace

TEST(OrdinaryType9RootRunAwayApplication, PublishesTheAcquisitionAndTheWanderAndProvesThem) {
  Threatened t;
  auto plan = t.plan();
  // Copied out first, because the plan is moved into the call below.
  const auto replacement = plan.replacement;
  const auto first_id = t.next_task_id();
  // Replays the expected two draws on a copy. The second one decides the speed, which is checked
  // further down against a base of 250.
  qel_formats::world_random::WorldRandom expected = t.random;
  expected.next();
  const std::uint32_t second = expected.next();
  auto applied = apply_ordinary_type9_root_run_away_from_predecessor(t.person, t.w.metadata, std::move(plan), t.visits(),
                                                                     t.drive(), t.predecessor(), t.random);
  ASSERT_TRUE(applied) << static_cast<int>(applied.error().error.kind);
  const auto* published = std::get_if<OrdinaryType9RootRunAwayPublished>(&*applied);
  ASSERT_NE(published, nullptr);
  EXPECT_EQ(t.random, expected);
  EXPECT_EQ(t.next_task_id() - first_id, 2u);
  EXPECT_TRUE(published->constructors_by_phase[0] && published->constructors_by_phase[1]);
  // The ids show the order of installation: Secondary takes the first one, Primary the one after
  // it.
  EXPECT_EQ(t.person.actor_tasks.task_in_slot(ActorTaskSlot::Secondary), first_id);
  EXPECT_EQ(t.person.actor_tasks.task_in_slot(ActorTaskSlot::Primary), first_id + 1);
  EXPECT_FALSE(t.person.actor_tasks.task_in_slot(ActorTaskSlot::Tertiary));
  EXPECT_EQ(t.person.actor_tasks.state_in_slot(ActorTaskSlot::Secondary)->family(), ActorTaskRuntimeFamily::TargetAcquisition);
  EXPECT_EQ(t.person.actor_tasks.state_in_slot(ActorTaskSlot::Primary)->family(), ActorTaskRuntimeFamily::SharedRetarget);
  EXPECT_EQ(t.person.type9_selected_runtime_kind, OrdinaryType9SelectedRuntimeKind::RunAwayAcquiringPublished);
  EXPECT_EQ(*t.person.behavior_context.known_value(), std::optional(replacement));
  EXPECT_EQ(t.person.actor_common_axis.known_value()->raw_word_at_0x04, 132);
  EXPECT_EQ(published->owner.sub_a, t.drive());
  EXPECT_EQ(*t.drive().target_speed_raw.known_value(), ordinary_type9_run_away_initializer::b6c0_drawn_speed(250, second));
  EXPECT_TRUE(published->owner.authenticates_publication(t.person));
  EXPECT_FALSE(published->owner.authenticates_acquiring_handoff_parts(t.person));  // no acquisition callback runs

  // The proof fails once a compared field changes.
  entity::Entity moved = t.person;
  // Done on a copy, so that the second alteration starts again from the person as published.
  moved.actor_tasks.clear_slot_with_retirement(ActorTaskSlot::Secondary);
  EXPECT_FALSE(published->owner.authenticates_publication(moved));
  entity::Entity slowed = t.person;
  (**slowed.propulsion_runtime.known_value()).target_speed_raw =
      entity_collision_state::RetailRuntimeValue<std::int32_t>::known(1);
  EXPECT_FALSE(published->owner.authenticates_publication(slowed));
}

// Success takes two task ids and two draws; a refused row 1 one of each,
// a refused row 0 none. A refusal leaves the person without any task.
TEST(OrdinaryType9RootRunAwayApplication, TheIdsAndDrawsOfEachOutcome) {
  struct Case {
    // Returns true to refuse a row: the second case refuses row 1, the third row 0.
    ordinary_type9_run_away_initializer::B6C0AllocationCheck check;
    // Serves as the number of ids, the number of draws and, for a refusal, the index of the row
    // that failed: with row 1 refused, row 0 has already taken one of each.
    std::uint64_t taken;
  };
  const Case cases[] = {
      {ordinary_type9_run_away_initializer::grants_every_b6c0_row, 2},
      {[](const B6C0AllocationRequest& r) { return r.phase_index == 1; }, 1},
      {[](const B6C0AllocationRequest& r) { return r.phase_index == 0; }, 0},
  };
  for (const Case& c : cases) {
    Threatened t;
    auto plan = t.plan();
    const auto first_id = t.next_task_id();
    const std::uint32_t state = t.random.state;
    const auto facts = OrdinaryType9RootWanderEntityFacts::from_entity(t.person);
    // The entry by parts is used because it accepts the allocation check as an argument. The parts
    // are made from `t.person`, so the results can be read from the person itself.
    auto applied = apply_ordinary_type9_root_run_away_from_predecessor_parts(
        facts, t.w.metadata, std::move(plan), t.visits(), t.drive(), t.predecessor(),
        OrdinaryType9RootRunAwayPredecessorParts::of(t.person), t.random, c.check);
    // A refused row still counts as a successful application, one that publishes the fallback. The
    // error side belongs to preflight refusals.
    ASSERT_TRUE(applied) << c.taken;
    EXPECT_EQ(t.next_task_id() - first_id, c.taken);
    qel_formats::world_random::WorldRandom r{state};
    for (std::uint64_t i = 0; i < c.taken; ++i) r.next();
    EXPECT_EQ(t.random, r) << c.taken;
    if (c.taken == 2) {
      EXPECT_TRUE(std::holds_alternative<OrdinaryType9RootRunAwayPublished>(*applied));
      continue;
    }
    const auto& fallback = std::get<OrdinaryType9RootRunAwayInitializerFallbackPublished>(*applied);
    EXPECT_EQ(fallback.failure.phase_index, c.taken);
    // When row 1 is refused, the result of row 0's constructor is still reported, although its
    // task no longer stands in a slot.
    EXPECT_EQ(fallback.constructors_by_phase[0].has_value(), c.taken == 1);
    EXPECT_FALSE(fallback.constructors_by_phase[1]);
    for (const ActorTaskSlot slot : actor_task_owner::ACTOR_TASK_SLOTS) EXPECT_FALSE(t.person.actor_tasks.task_in_slot(slot));
    EXPECT_EQ(t.person.type9_selected_runtime_kind, OrdinaryType9SelectedRuntimeKind::InitializerFailureFallbackPublished);
    // The bits 0x40000, 0x20000 and 0x8000 have to be known as well as clear, so the mask is
    // checked along with the value.
    EXPECT_EQ(t.person.state_flags.known_mask & 0x68000u, 0x68000u);
    EXPECT_EQ(t.person.state_flags.value & 0x68000u, 0u);
  }
}

// Every refusal hands the plan back and leaves the person as it was.
TEST(OrdinaryType9RootRunAwayApplication, ARefusedPreflightChangesNothing) {
  struct Case {
    const char* what;
    // Runs between planning and applying, so a case can make the person, the predecessor or the
    // drive differ from what was recorded.
    void (*change)(Threatened&, OrdinaryType9RunAwayPredecessor&, entity::SubAPropulsionRuntime&);
    std::uint16_t word;
    ErrorKind error;
  };
  const Case cases[] = {
      {"a context known absent",
       [](Threatened& t, auto&, auto&) {
         t.person.behavior_context = entity_collision_state::RetailOptional<entity_behavior::BehaviorContextRuntime>::known(std::nullopt);
       },
       0, ErrorKind::CurrentContextAbsent},
      {"an unresolved context",
       [](Threatened& t, auto&, auto&) {
         t.person.behavior_context = entity_collision_state::RetailOptional<entity_behavior::BehaviorContextRuntime>::unresolved();
       },
       0, ErrorKind::CurrentContextUnresolved},
      {"a drive that changed", [](Threatened&, auto&, entity::SubAPropulsionRuntime& s) { s.drive_scale_percent = 50; }, 0,
       ErrorKind::PredecessorSubAChanged},
      {"a Run Away predecessor that is a wanderer",
       [](Threatened&, OrdinaryType9RunAwayPredecessor& p, auto&) { p.kind = OrdinaryType9RootPredecessorKind::RunAway; }, 0,
       ErrorKind::UnsupportedSelectedComponentKind},
      {"an axis that changed",
       [](Threatened&, OrdinaryType9RunAwayPredecessor& p, auto&) { p.expected_axis.raw_word_at_0x04 = 7; }, 0,
       ErrorKind::PredecessorActorCommonAxisChanged},
      {"a dying person", [](Threatened& t, auto&, auto&) { t.person.state_flags.commit(0x4000, 0x4000); }, 0,
       ErrorKind::ActiveModelSlotUnresolvedOrDying},
      {"a plan that wanders", [](Threatened&, auto&, auto&) {}, 0xFFFF, ErrorKind::SelectionIsNotCanonicalRunAway},
  };
  for (const Case& c : cases) {
    Threatened t;
    auto plan = t.plan(c.word);
    // Kept aside to show that the plan handed back with the error still holds the same selection
    // after being moved in.
    const auto expected_plan_selection = plan.selection;
    OrdinaryType9RunAwayPredecessor predecessor = t.predecessor();
    entity::SubAPropulsionRuntime drive = t.drive();
    c.change(t, predecessor, drive);
    // Taken after the case's change, so the comparison below sees just what the application did.
    const entity::Entity before = t.person;
    const auto random = t.random;
    auto applied = apply_ordinary_type9_root_run_away_from_predecessor(t.person, t.w.metadata, std::move(plan), t.visits(),
                                                                       drive, predecessor, t.random);
    ASSERT_FALSE(applied) << c.what;
    EXPECT_EQ(applied.error().error.kind, c.error) << c.what;
    EXPECT_EQ(applied.error().plan.selection, expected_plan_selection) << c.what;
    EXPECT_TRUE(t.person == before) << c.what;
    EXPECT_EQ(t.random, random) << c.what;
  }
  // A Run Away predecessor has set its axis word itself: its axis is not
  // compared with the recorded one.
  Threatened t;
  ASSERT_TRUE(apply_ordinary_type9_root_run_away_from_predecessor(t.person, t.w.metadata, t.plan(), t.visits(), t.drive(),
                                                                  t.predecessor(), t.random));
  OrdinaryType9RunAwayPredecessor again{OrdinaryType9RootPredecessorKind::RunAway, *t.person.actor_common_axis.known_value()};
  again.expected_axis.raw_word_at_0x04 = 7;
  // Built anew from the person now running away; the plan used above described the wanderer and
  // its old context.
  const auto plan = t.plan();
  const auto facts = OrdinaryType9RootWanderEntityFacts::from_entity(t.person);
  const auto parts = OrdinaryType9RootRunAwayPredecessorParts::of(t.person);
  EXPECT_TRUE(preflight_root_run_away_parts(facts, t.w.metadata, plan, t.visits(), t.drive(), again, parts));
  // The axis word is still 7 here, yet the error names the kind: the person is selected as Run
  // Away, which does not fit a Wander predecessor, and that is reported ahead of the axis.
  again.kind = OrdinaryType9RootPredecessorKind::Wander;
  EXPECT_EQ(preflight_root_run_away_parts(facts, t.w.metadata, plan, t.visits(), t.drive(), again, parts).error().kind,
            ErrorKind::UnsupportedSelectedComponentKind);
}

}  // namespace qel_game::ordinary_type9_root_run_away_application::ordinary_type9_root_run_away_application_test
