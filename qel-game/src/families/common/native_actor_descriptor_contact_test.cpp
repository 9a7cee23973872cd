/*
 * Exercises contact planning and its commit for actors steered by a route descriptor. plan_ahead
 * turns a body basis, a contact position, a route, a topology and a random stream into a plan;
 * admit_slot and contact_topology supply the route and the topology from a live actor;
 * slot_plan_still_holds and commit_plan then check the plan against the store and write it. The
 * completed-owner tests cover the question asked before a contact may touch an actor, and the kept
 * answers a pair of actors may reuse. DescriptorWorld holds the store, scheduler and stub families
 * that the admission, topology, commit and allocation tests change one condition at a time, and
 * PlannedContact extends it with a routed actor and a finished plan.
 */
#include "qel_game/families/common/native_actor_descriptor_contact.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "qel_core/fatal.hpp"
#include "qel_game/families/shared_fish/runtime.hpp"
#include "qel_game/families/shared_type47/records.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_current_task.hpp"
#include "qel_game/scheduler/task_states/chase_target_task_state.hpp"
#include "qel_game/scheduler/task_states/common_dying_task_state.hpp"
#include "qel_game/scheduler/task_states/go_to_job_task_state.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"
#include "testkit/person_world.hpp"
#include "testkit/scheduler_family_stubs.hpp"

namespace qel_game::native_actor_descriptor_contact::native_actor_descriptor_contact_test {

using qel_formats::world_random::WorldRandom;

constexpr std::int32_t kAhead = 0x40000000;  // half of +x in Q31

// The facing normal always points along +x with half weight, whatever position is asked for. The
// height 7 differs from the 3 in route_to, so a planned target height of 7 can only have come from
// the body and not from the old route.
DescriptorBodyBasis basis_at(std::int16_t x, std::int16_t z) {
  return {.normal = {kAhead, 0, 0}, .position = {x, 7, z}, .heading = 1000, .roll = 200};
}
// Seen from a body at the origin this lies 600 ahead, which gives a half-space sum of 600 / 2 =
// 300. A positive sum is what lets plan_ahead go on.
constexpr std::array<std::int16_t, 3> kOtherAhead{600, 0, 0};

// The values 9, 4 and 5 are distinct markers: a plan that keeps, replaces or mixes up a route
// field shows it at once. The direction starts at +1, so a reversed route carries -1.
RouteDescriptor route_to(std::int16_t x, std::int16_t z) {
  return {.first_value = 9, .direction_multiplier = 1, .third_value = 4, .target = {x, 3, z}, .last_value = 5};
}

// The leading true marks the drive as resolved; a resolved topology may still hold no drive at
// all, which is a different case from the unresolved one. The drive runs at speed 400, direction 1
// and 80 percent scale, while base_speed is the type's own base from which a retargeting contact
// draws a new speed.
DescriptorTopology ground_actor(std::int16_t base_speed, std::optional<DescriptorSubDValues> sub_d) {
  return {.sub_a = {true, DescriptorSubARuntime{{1, 400}, 1, 80}}, .target_speed_base_raw = base_speed, .sub_d = sub_d};
}

// A refusal must come before the random stream is touched. The stream is shared world state, so a
// draw made for a plan that is then refused would shift every later draw from it.
TEST(DescriptorContactPlan, RefusesWhatItCannotPlan) {
  struct Case {
    const char* name;
    DescriptorTopology topology;
    std::optional<DescriptorPlanError> error;
  };
  // The reversal step is 125000 divided by the divisor. For 4 this is 31250, which still fits a
  // signed 16-bit value; for 3 it would be 41666, which does not, and -3 fails in the same way on
  // the negative side. A person's turn does not use the divisor, so 3 is accepted there.
  const Case cases[] = {
      {"divisor 3", ground_actor(400, DescriptorSubDValues{3, false}),
       DescriptorPlanError{DescriptorPlanErrorKind::InvalidSubDReversalDivisor, 3}},
      {"divisor -3", ground_actor(400, DescriptorSubDValues{-3, false}),
       DescriptorPlanError{DescriptorPlanErrorKind::InvalidSubDReversalDivisor, -3}},
      {"divisor 4", ground_actor(400, DescriptorSubDValues{4, false}), std::nullopt},
      {"unresolved drive", DescriptorTopology{.sub_a = {false, std::nullopt}},
       DescriptorPlanError{DescriptorPlanErrorKind::UnresolvedTopology}},
      {"a person never reverses", DescriptorTopology{.sub_d = DescriptorSubDValues{3, false}, .person = 1}, std::nullopt},
  };
  for (const Case& c : cases) {
    WorldRandom random{1234};
    const auto plan = plan_ahead(basis_at(0, 0), 5, kOtherAhead, route_to(0, 0), c.topology, random);
    if (c.error) {
      ASSERT_FALSE(plan) << c.name;
      // The whole error is compared, so the offending divisor must be reported with its sign and
      // an unresolved topology must carry no divisor other than the default.
      EXPECT_EQ(plan.error(), *c.error) << c.name;
      EXPECT_EQ(random.state, 1234u) << c.name << ": no draw before a refusal";
    } else {
      EXPECT_TRUE(plan) << c.name;
    }
  }
}

// The half-space sum weighs the position difference by the normal: -600 times one half gives -300,
// and a contact with a negative sum ends in a FatalStop, not in a plan error the caller could
// handle. In the wrap case -32000 - 32000 is -64000, which is 1536 in 16 bits, and half of that is
// 768, so the body counts as ahead.
TEST(DescriptorContactPlan, ContactFromBehindIsAFatalStop) {
  WorldRandom random{1};
  try {
    (void)plan_ahead(basis_at(0, 0), 5, {-600, 0, 0}, route_to(0, 0), ground_actor(400, std::nullopt), random);
    // Reached when plan_ahead returns normally. Without it a plan made for a contact behind the
    // body would let the test pass with nothing checked.
    ADD_FAILURE() << "no stop";
  } catch (const qel_core::FatalStop& stop) {
    EXPECT_STREQ(stop.what(), "same accepted half-space");
  }
  // Differences wrap to 16 bits: a body "behind" across the wrap lies ahead.
  EXPECT_EQ(half_space_sum(basis_at(32000, 0), {-32000, 0, 0}), 768);
  EXPECT_EQ(half_space_sum(basis_at(0, 0), {-600, 0, 0}), -300);
}

// A person keeps its route, direction, speed and roll and merely turns by 8192, an eighth of the
// 65536 steps in a full turn. It makes no draw, so the detail is 0 and the random state stays at
// 99.
TEST(DescriptorContactPlan, PersonTurnsWithoutADraw) {
  WorldRandom random{99};
  DescriptorTopology person{.sub_a = {true, DescriptorSubARuntime{{1, 400}, -1, 80}}, .flyer = 0, .person = 1};
  RouteDescriptor route = route_to(300, 300);
  route.direction_multiplier = -1;
  DescriptorBodyBasis basis = basis_at(0, 0);
  // The start heading is close to the top of the 16-bit range, so the turn has to wrap: 60000 +
  // 8192 = 68192, less 65536 leaves 2656.
  basis.heading = 60000;
  const auto plan = plan_ahead(basis, 5, kOtherAhead, route, person, random);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->heading, static_cast<std::uint16_t>(60000 + 8192));
  EXPECT_EQ(plan->roll, 200);
  // The route is kept whole, including the direction of -1. For other actors the same contact
  // would flip the direction and choose a new target.
  EXPECT_EQ(plan->route, route);
  EXPECT_FALSE(plan->sub_d_reversal_write);
  EXPECT_EQ(plan->detail, 0);
  EXPECT_EQ(random.state, 99u);
  EXPECT_EQ(plan->sub_a, (DescriptorSubARuntime{{1, 400}, -1, 80}));
}

// In these cases the detail equals the number of draws a plan makes: two for the new target, plus
// none without a drive, one when the first speed draw ends at the floor, or two when a second
// speed draw follows. A person, who draws nothing, has detail 0.
TEST(DescriptorContactPlan, RetargetingReversesAndDraws) {
  struct Case {
    const char* name;
    DescriptorTopology topology;
    std::uint8_t detail;
  };
  const Case cases[] = {
      {"no drive", DescriptorTopology{.sub_a = {true, std::nullopt}}, 2},
      {"base 40: the floor after one draw", ground_actor(40, std::nullopt), 3},
      {"base 600: two draws", ground_actor(600, std::nullopt), 4},
  };
  for (const Case& c : cases) {
    WorldRandom random{777};
    // A second stream with the same seed replays the expected draws. Comparing the two streams
    // afterwards fixes the number of draws, and comparing the targets fixes their order.
    WorldRandom expected_draws{777};
    const auto plan = plan_ahead(basis_at(0, 0), 5, kOtherAhead, route_to(100, -100), c.topology, random);
    ASSERT_TRUE(plan) << c.name;
    EXPECT_EQ(plan->detail, c.detail) << c.name;
    // The speed draws come before the target draws. With detail 4 two values are skipped here and
    // the third and fourth make the target; swapping the order would give another target from the
    // same seed.
    for (int i = 0; i < c.detail - 2; ++i) expected_draws.next();
    // The first of these draws shifts x and the second z. The top byte of each, 0 to 255, is taken
    // off the old target, so x = 100 ends between -155 and 100 and z = -100 between -355 and -100.
    // The height is the body's 7, not the route's 3.
    const std::uint32_t s1 = expected_draws.next();
    const std::uint32_t s2 = expected_draws.next();
    EXPECT_EQ(random, expected_draws) << c.name;
    // Both axes near the old target: a little short of it.
    EXPECT_EQ(plan->route.target, (std::array<std::int16_t, 3>{static_cast<std::int16_t>(100 - (s1 >> 24)), 7,
                                                                static_cast<std::int16_t>(-100 - (s2 >> 24))}))
        << c.name;
    // A retargeted route has its direction flipped and its third value set to 1500, while the
    // first and last values pass through. The heading stays at 1000 because this topology has no
    // Sub-D steering.
    EXPECT_EQ(plan->route.direction_multiplier, -1) << c.name;
    EXPECT_EQ(plan->route.third_value, 1500u) << c.name;
    EXPECT_EQ(plan->route.first_value, 9u) << c.name;
    EXPECT_EQ(plan->route.last_value, 5) << c.name;
    EXPECT_EQ(plan->heading, 1000) << c.name;
  }
  // A floor of 50 is held only against the first draw.
  WorldRandom random{777};
  // Base 40 lies below the floor, so the planned speed is exactly 50 whatever the seed gives. The
  // new speed is marked 0 in front where the running one had 1, the drive's direction turns with
  // the route's, and the scale of 80 stays.
  const auto floored = plan_ahead(basis_at(0, 0), 5, kOtherAhead, route_to(0, 0), ground_actor(40, std::nullopt), random);
  ASSERT_TRUE(floored);
  EXPECT_EQ(floored->sub_a, (DescriptorSubARuntime{{0, 50}, -1, 80}));
}

// The step is taken off the heading, and off the roll as well when the two are coupled; both wrap
// to 16 bits. With divisor 4 the heading is 1000 - 31250 = -30250, stored as 35286, and a coupled
// roll is 200 - 31250 = -31050, stored as 34486.
TEST(DescriptorContactPlan, SubDReversalStepsHeadingAndCoupledRoll) {
  struct Case {
    std::int32_t divisor;
    bool couple;
    std::int32_t step;
  };
  // The division truncates, so 500000 gives a step of 0. A negative divisor turns the other way:
  // -4 gives -31250 and a heading of 32250.
  const Case cases[] = {{4, false, 31250}, {4, true, 31250}, {-4, false, -31250}, {40, true, 3125}, {500000, false, 0}};
  for (const Case& c : cases) {
    WorldRandom random{5};
    const auto plan = plan_ahead(basis_at(0, 0), 5, kOtherAhead, route_to(0, 0),
                                 ground_actor(400, DescriptorSubDValues{c.divisor, c.couple}), random);
    ASSERT_TRUE(plan) << c.divisor;
    const auto heading = static_cast<std::uint16_t>(1000 - c.step);
    const auto roll = static_cast<std::uint16_t>(c.couple ? 200 - c.step : 200);
    // A step of 0 still produces a write, holding the unchanged heading 1000 and roll 200. A
    // missing write means that the actor has no steering to reverse, not that the step was small.
    EXPECT_EQ(plan->sub_d_reversal_write,
              (common_mover::target_prelude::CommonMoverSubDReversalWrite{c.step, heading, roll}))
        << c.divisor;
    EXPECT_EQ(plan->heading, heading) << c.divisor;
    EXPECT_EQ(plan->roll, roll) << c.divisor;
  }
}

// The old target lies 8000 away on both axes, too far to be trimmed by a byte as a near one is.
// The new target is then drawn around the body, and the old target's distance must not leak into
// it.
TEST(DescriptorContactPlan, FarTargetsStayInTheirWindowsOverManySeeds) {
  const DescriptorBodyBasis basis = basis_at(-3000, 3000);
  for (std::uint32_t seed = 0; seed < 10000; ++seed) {
    // The multiplication wraps at 32 bits. The factor is odd, so different loop values give
    // different start states, and they are spread over the whole range instead of being small
    // neighbours.
    WorldRandom random{seed * 2654435761u};
    // The contact is 600 ahead of the body at x = -3000, so the half-space test passes for each
    // seed and a failure here can only concern the draws.
    const auto plan = plan_ahead(basis, 5, {-2400, 0, 3000}, route_to(5000, -5000), ground_actor(400, std::nullopt), random);
    ASSERT_TRUE(plan);
    // The 16-bit values widen to int before the subtraction. The body sits far enough from the
    // ends of the range that a target within its window cannot wrap.
    const int dx = plan->route.target[0] - basis.position[0];
    const int dz = plan->route.target[2] - basis.position[2];
    // Both windows are 1024 wide but lie differently: x runs from -512 to 511 around the body, z
    // from 0 to 1023 on one side of it. Using one window for both axes would break one pair of
    // these bounds.
    ASSERT_GE(dx, -512) << seed;
    ASSERT_LE(dx, 511) << seed;
    ASSERT_GE(dz, 0) << seed;
    ASSERT_LE(dz, 1023) << seed;
    ASSERT_EQ(plan->route.target[1], 7);
  }
}

// The reverse flags state the direction after the contact, not whether it changed: true stands for
// -1 and false for +1. An absent write means that the actor has no such component, so a false must
// not be treated like an absent one.
TEST(DescriptorContactPlan, ReverseWritesFollowTheNewDirection) {
  struct Case {
    const char* name;
    std::uint8_t fish, flyer, person;
    std::int32_t direction;
    std::optional<bool> sub_f, sub_g;
  };
  // Bit 0 of the fish byte decides, so 1 and 3 give a Sub-F write and 2 gives none. The last case
  // is both flyer and person: a person does not reverse, so its direction stays -1 and the Sub-G
  // write says true without any change of direction.
  const Case cases[] = {
      {"fish reversing to -1", 1, 0, 0, 1, true, std::nullopt},
      {"fish reversing to +1", 3, 0, 0, -1, false, std::nullopt},
      {"fish byte bit 0 clear", 2, 0, 0, 1, std::nullopt, std::nullopt},
      {"flyer", 0, 1, 0, 1, std::nullopt, true},
      {"person keeps -1", 0, 1, 1, -1, std::nullopt, true},
  };
  for (const Case& c : cases) {
    WorldRandom random{3};
    RouteDescriptor route = route_to(0, 0);
    route.direction_multiplier = c.direction;
    // The drive is resolved but absent, which leaves the reverse flags as the part of the plan
    // that the cases differ in.
    const DescriptorTopology topology{.sub_a = {true, std::nullopt}, .fish_shape = c.fish, .flyer = c.flyer, .person = c.person};
    const auto plan = plan_ahead(basis_at(0, 0), 5, kOtherAhead, route, topology, random);
    ASSERT_TRUE(plan) << c.name;
    EXPECT_EQ(plan->sub_f_reverse_write, c.sub_f) << c.name;
    EXPECT_EQ(plan->sub_g_reverse_write, c.sub_g) << c.name;
  }
}

TEST(DescriptorContactPlan, PrivateStateIsTheRouteOfADescriptorTask) {
  using actor_task_dispatcher::ActorTaskRuntime;
  using F = actor_task_dispatcher::ActorTaskRuntimeFamily;
  // Reading a chase as a route maps the tracked handle to the first value, the direction to the
  // multiplier, the reversal timer to the third value and the raw position to the target. The last
  // value has no counterpart in this state and keeps its default.
  ChaseTargetTaskState chase;
  chase.private_state.target_position_raw = {10, -20, 30};
  chase.private_state.tracked_entity_handle = 44;
  chase.private_state.direction = -1;
  chase.private_state.reversal_timer_ms = 1500;
  EXPECT_EQ(private_state(ActorTaskRuntime::make<F::ChaseTarget>(chase)),
            (RouteDescriptor{.first_value = 44, .direction_multiplier = -1, .third_value = 1500, .target = {10, -20, 30}}));
  // The same state under a task that steers no route.
  EXPECT_FALSE(private_state(ActorTaskRuntime::make<F::SharkAttack>()));
  EXPECT_FALSE(private_state(ActorTaskRuntime::make<F::CommonDying>()));
  // A runtime that holds no task answers with no route, so callers may ask without first checking
  // that there is one.
  EXPECT_FALSE(private_state(ActorTaskRuntime{}));
  // Membership goes by the single task, not by the behaviour it belongs to: MobbingApproach steers
  // a route and MobbingDive, checked below, does not.
  for (F family : {F::OrdinaryType9Wander, F::MobbingApproach, F::RunAway, F::FishTargetRoute}) {
    EXPECT_TRUE(is_descriptor_task(family));
  }
  for (F family : {F::MobbingDive, F::SharkAttack, F::TumbleOutOfSky, F::GuardLocationAcquisition}) {
    EXPECT_FALSE(is_descriptor_task(family));
  }
}

// With no family table given, the answer rests on possession, the scheduler's owners and parked
// prefixes. An unknown id is answered with no and is not an error.
TEST(CompletedContactOwner, AnswersByTheActorsOwner) {
  using enum specialized_actor_task_production::SpecializedActorTaskFamily;
  constexpr std::uint32_t kLease = 3;
  struct Case {
    const char* name;
    std::uint32_t id;
    bool possessed;
    bool park;
    bool contact, flying;
  };
  // 5: a class-0 actor (its family is not built); 6: a type-10 flyer; 7: type 41.
  const Case cases[] = {
      {"no such actor", 99, false, false, false, false},
      {"the possessed body", 5, true, false, true, false},
      {"a class-0 actor", 5, false, false, false, false},
      {"a flyer with a parked contact prefix", 6, false, true, false, false},
      {"a native flyer without its owner", 7, false, false, false, false},
  };
  for (const Case& c : cases) {
    // Store and scheduler are built anew for each case, because parking a contact prefix and
    // setting a possession would otherwise carry over into the next one.
    entity::EntityManager store = testkit::stub_store(
        kLease, {testkit::stub_entity(5, 63), testkit::stub_entity(6, 10), testkit::stub_entity(7, 41)});
    specialized_actor_task_production::SpecializedActorTaskScheduler scheduler;
    // Actor 6 alone has an owner. Actors 5 and 7 are refused for want of one, unless possession
    // answers for the body first.
    scheduler.owners = {testkit::stub_owner(Intro2Type10, 6, store.actor_lease(6))};
    if (c.possessed) scheduler.possession = possession::live::Possession{.possessed_entity_id = c.id};
    if (c.park) {
      // Parking must succeed for the case to mean anything. The prefix is still open work of actor
      // 6, so its owner does not count as completed although it is present and has the right
      // lease.
      ASSERT_TRUE(scheduler.park_native_contact_prefix(store, c.id)) << c.name;
    }
    EXPECT_EQ(completed_contact_owner(store, scheduler, c.id), c.contact) << c.name;
    EXPECT_EQ(flying_static_contact_owner_completed(scheduler, store, c.id), c.flying) << c.name;
  }
  // Once the class-0 family is there, its adoption of the actor decides.
  testkit::StubFamilies families;
  // The stub adopts type 63 and not 64. The scheduler below has no owners at all, so the yes for
  // actor 5 comes from the adoption alone, and actor 8 of type 64 stays refused.
  families.add(Class0Actor, {63});
  entity::EntityManager store = testkit::stub_store(kLease, {testkit::stub_entity(5, 63), testkit::stub_entity(8, 64)});
  specialized_actor_task_production::SpecializedActorTaskScheduler scheduler;
  EXPECT_TRUE(completed_contact_owner(store, scheduler, 5, families.table));
  EXPECT_FALSE(completed_contact_owner(store, scheduler, 8, families.table));
}

// Every actor here has an owner the scheduler's consent takes (a walker's
// state and its adopted owner), so the answer shows whether its type goes by
// that consent or by its own family's owner, which none of them has.
TEST(CompletedContactOwner, TheActorsTypeChoosesBetweenConsentAndItsOwnOwner) {
  using enum specialized_actor_task_production::SpecializedActorTaskFamily;
  struct Case {
    std::uint32_t type;
    bool by_consent;
  };
  // True marks the types that the scheduler's consent answers for; false marks those that need an
  // owner of their own family. The setup is the same for each row, so the type is the one thing
  // that can change the answer.
  const Case cases[] = {
      {2, true},    {12, true},   {38, true},   {127, true},  {129, true},  {9, true},    {86, true},
      {42, true},   {59, true},   {5, false},   {10, false},  {126, false}, {13, false},  {14, false},
      {39, false},  {15, false},  {108, false}, {43, false},  {57, false},  {63, false},  {110, false},
  };
  testkit::StubFamilies families;
  std::vector<std::uint32_t> types;
  std::vector<entity::Entity> actors;
  for (const Case& c : cases) {
    types.push_back(c.type);
    // Ids start at 1 and follow the order of the cases, so the case at index i belongs to entity i
    // + 1. The check loop below relies on this.
    actors.push_back(testkit::stub_entity(static_cast<std::uint32_t>(actors.size() + 1), c.type));
  }
  // One stub family adopts all the listed types, including those whose real owner would be another
  // family. That is what gives each actor a valid consent.
  families.add(Intro2Type16, types);
  entity::EntityManager store = testkit::stub_store(3, actors);
  specialized_actor_task_production::SpecializedActorTaskScheduler scheduler;
  for (const entity::Entity& e : actors) {
    scheduler.owners.push_back(testkit::stub_owner(Intro2Type16, e.id, store.actor_lease(e.id)));
  }
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto id = static_cast<std::uint32_t>(i + 1);
    // The consent has to hold first. Without this check a false below could come from a broken
    // setup instead of from the type being sent to its own family's owner.
    ASSERT_TRUE(specialized_actor_task_production::prepare_intro2_radial_actor_mutation(scheduler.owners, store, id,
                                                                                        families.table))
        << "type " << cases[i].type;
    EXPECT_EQ(completed_contact_owner(store, scheduler, id, families.table), cases[i].by_consent)
        << "type " << cases[i].type;
  }
}

// An answer read from the owners and the store is repeatable: asked again it
// is the same and the list is as it was. A person answered by its own start
// is not: its first ask after its owner's frames rebuilds the owner.
TEST(CompletedContactOwner, OnlyAnAnswerThatChangesNothingIsRepeatable) {
  using enum specialized_actor_task_production::SpecializedActorTaskFamily;
  using specialized_actor_task_production::SpecializedActorTaskOwner;
  testkit::StubFamilies families;
  families.add(Intro2Type16, {2, 38, 42, 86});
  families.add(Class0Actor, {63});
  // 1-4 and 6 by the consent (2 with a walker owner refused: its lease moved
  // on; 6 with its adopted owner behind five refused ones), 5 the possessed
  // body, 7 a class-0 actor, 99 none.
  entity::EntityManager store = testkit::stub_store(
      3, {testkit::stub_entity(1, 2), testkit::stub_entity(2, 38), testkit::stub_entity(3, 42),
          testkit::stub_entity(4, 86), testkit::stub_entity(5, 12), testkit::stub_entity(6, 2),
          testkit::stub_entity(7, 63)});
  specialized_actor_task_production::SpecializedActorTaskScheduler scheduler;
  // An owner counts when its lease equals the store's lease for that actor. Actor 2's owner is one
  // off and is refused; actor 4 has a family that adopts it but no owner, and is refused as well.
  scheduler.owners = {testkit::stub_owner(Intro2Type16, 1, store.actor_lease(1)),
                      testkit::stub_owner(Intro2Type16, 2, store.actor_lease(2) + 1),
                      testkit::stub_owner(Intro2Type16, 3, store.actor_lease(3))};
  // Five owners with leases 1 to 5 too high come before the good one. The search has to pass over
  // refused owners of the same actor and go on, not stop at the first owner that has its id.
  for (std::uint64_t stale = 1; stale <= 5; ++stale) {
    scheduler.owners.push_back(testkit::stub_owner(Intro2Type16, 6, store.actor_lease(6) + stale));
  }
  scheduler.owners.push_back(testkit::stub_owner(Intro2Type16, 6, store.actor_lease(6)));
  // No stub family here adopts type 12, so the yes for actor 5 can only come from possession.
  scheduler.possession = possession::live::Possession{.possessed_entity_id = 5};
  struct Case {
    std::uint32_t id;
    bool completed;
  };
  // Refusals are repeatable too. Repeatable says that asking changed nothing, not that the answer
  // was yes; that is why a pair that keeps answers has to look at both.
  for (const Case c : {Case{1, true}, Case{2, false}, Case{3, true}, Case{4, false}, Case{5, true}, Case{6, true},
                       Case{7, true}, Case{99, false}}) {
    SCOPED_TRACE(c.id);
    // The text of the owner list is taken once before the asks and compared after each pair of
    // them, so a reordered, removed or rewritten owner shows up even when the answer itself is
    // right.
    const std::string before = testkit::owner_list(scheduler.owners);
    for (int ask = 0; ask < 2; ++ask) {
      const ContactOwnerAnswer answer = contact_owner_answer(store, scheduler, c.id, families.table);
      EXPECT_EQ(answer.completed, c.completed);
      EXPECT_TRUE(answer.repeatable);
      EXPECT_EQ(completed_contact_owner(store, scheduler, c.id, families.table), c.completed);
      EXPECT_EQ(testkit::owner_list(scheduler.owners), before);
    }
  }

  // A person whose owner's frames took transaction ids: each ask goes to its
  // start, the first rebuilds its owner, the second gives it the new lease
  // word, and from the third on the ask changes nothing: the second answer
  // is the first that a later ask repeats.
  constexpr std::uint32_t PERSON = 40;
  entity::EntityManager people = testkit::built_person_store(PERSON, 0x4E80, 0x3E40);
  const std::uint64_t lease = people.actor_lease(PERSON);
  auto authority = ordinary_type9_current_task::from_completed_native_visit(
      *people.find_entity(PERSON), ordinary_type9_current_task::OrdinaryType9PlainCompletion{});
  ASSERT_TRUE(authority);
  specialized_actor_task_production::SpecializedActorTaskScheduler s;
  s.owners = {SpecializedActorTaskOwner::from_current_type9(std::move(*authority), lease, PERSON, 5)};
  // The owner's storage is a variant, and the requires test lets one lambda compile for
  // alternatives that have no transaction counter. Setting the counter to 9 gives the owner the
  // look of one whose frames have already taken ids, which is what makes the first ask rebuild it.
  std::visit([](auto& r) {
    if constexpr (requires { r.next_transaction_id; }) r.next_transaction_id = 9;
  }, s.owners[0].storage());
  // The snapshots are copies and not references. The asks below rewrite the owner in place, and a
  // reference would always compare equal to it.
  const SpecializedActorTaskOwner ticked = s.owners[0];
  const ContactOwnerAnswer first = contact_owner_answer(people, s, PERSON);
  EXPECT_TRUE(first.completed);
  EXPECT_FALSE(first.repeatable);
  EXPECT_FALSE(s.owners[0] == ticked) << "the first ask rebuilds the person's owner";
  const SpecializedActorTaskOwner rebuilt = s.owners[0];
  // The second ask is repeatable although it still changes the owner's lease word: what counts is
  // that a third ask gives the same answer and leaves this owner as it is, which the loop below
  // confirms.
  const ContactOwnerAnswer again = contact_owner_answer(people, s, PERSON);
  EXPECT_TRUE(again.completed);
  EXPECT_TRUE(again.repeatable) << "the owner keeps the lease word the second ask gives it";
  EXPECT_FALSE(s.owners[0] == rebuilt) << "the second ask sets the new lease word";
  const SpecializedActorTaskOwner settled = s.owners[0];
  for (int ask = 0; ask < 2; ++ask) {
    const ContactOwnerAnswer later = contact_owner_answer(people, s, PERSON);
    EXPECT_TRUE(later.completed);
    EXPECT_TRUE(later.repeatable);
    EXPECT_EQ(s.owners[0], settled);
  }
}

// A pair's hold and its preflight ask the same members with nothing changed
// in between: only a repeatable yes for the same entity is kept, and a kept
// answer that moved stops a checked build.
// Two type-2 actors (ids 1 and 2) that a stub family adopts, with their
// owners as the family adopts them (current) or of an older store (stale).
struct TwoStubActors {
  // The body runs after all members are initialised, so the family table and the store are ready
  // by then. No owners are installed; each test chooses current or stale ones.
  TwoStubActors() { families.add(specialized_actor_task_production::SpecializedActorTaskFamily::Intro2Type16, {2}); }
  specialized_actor_task_production::SpecializedActorTaskOwner current(std::uint32_t id) const {
    return testkit::stub_owner(specialized_actor_task_production::SpecializedActorTaskFamily::Intro2Type16, id,
                               store.actor_lease(id));
  }
  // A lease one higher than the store's makes the consent refuse the owner while everything else
  // about it stays right. It is worked out at the time of the call, from the store as it then is.
  specialized_actor_task_production::SpecializedActorTaskOwner stale(std::uint32_t id) const {
    return testkit::stub_owner(specialized_actor_task_production::SpecializedActorTaskFamily::Intro2Type16, id,
                               store.actor_lease(id) + 1);
  }
  testkit::StubFamilies families;
  entity::EntityManager store = testkit::stub_store(3, {testkit::stub_entity(1, 2), testkit::stub_entity(2, 2)});
  specialized_actor_task_production::SpecializedActorTaskScheduler scheduler;
};

TEST(CompletedContactOwner, APairKeepsOnlyARepeatableYes) {
  using specialized_actor_task_production::SpecializedActorTaskOwner;
  // The references below point into this one object, so later edits of the owner list are seen by
  // each following ask.
  TwoStubActors w;
  testkit::StubFamilies& families = w.families;
  entity::EntityManager& store = w.store;
  specialized_actor_task_production::SpecializedActorTaskScheduler& scheduler = w.scheduler;
  // Entity 1 has a valid owner and entity 2 a stale one: member 0 gets a yes that can be kept and
  // member 1 a no that cannot.
  scheduler.owners = {w.current(1), w.stale(2)};
  PairContactOwnerAnswers answers;
  EXPECT_TRUE(answers.ask(store, scheduler, 0, 1, families.table));
  EXPECT_FALSE(answers.ask(store, scheduler, 1, 2, families.table));
  EXPECT_FALSE(answers.ask_again(store, scheduler, 0, 2, families.table)) << "another entity is asked afresh";
  // Member 0 is asked about entity 1 once more, so that whatever the ask about entity 2 left in
  // its place, the answer kept from here on is the yes for entity 1.
  EXPECT_TRUE(answers.ask(store, scheduler, 0, 1, families.table));
  // The stale owner is removed and a current one added. Member 1's ask now gives yes, which could
  // not happen if its earlier refusal had been kept.
  scheduler.owners.remove_owners_of(2);
  scheduler.owners.push_back(w.current(2));
  EXPECT_TRUE(answers.ask_again(store, scheduler, 1, 2, families.table)) << "a refusal is asked afresh";
  EXPECT_TRUE(answers.ask_again(store, scheduler, 0, 1, families.table));

  // The kept yes of member 0 no longer holds: the steps between changed its owner.
  scheduler.owners.remove_owners_of(1);
  scheduler.owners.push_back(w.stale(1));
#ifndef NDEBUG
  // A checked build asks again behind the kept yes and stops when the two differ, because a step
  // between hold and preflight has changed an owner that it should have left alone.
  EXPECT_THROW(answers.ask_again(store, scheduler, 0, 1, families.table), qel_core::FatalStop);
#else
  // Without the check the kept yes is returned as it stands, although a fresh ask would refuse the
  // stale lease. Steps between the two asks must therefore leave the members' owners unchanged.
  EXPECT_TRUE(answers.ask_again(store, scheduler, 0, 1, families.table));
#endif

  // A person whose first ask rebuilds its owner is asked afresh: its second
  // ask sets its owner's new lease word, which the owner then keeps.
  constexpr std::uint32_t PERSON = 40;
  entity::EntityManager people = testkit::built_person_store(PERSON, 0x4E80, 0x3E40);
  auto authority = ordinary_type9_current_task::from_completed_native_visit(
      *people.find_entity(PERSON), ordinary_type9_current_task::OrdinaryType9PlainCompletion{});
  ASSERT_TRUE(authority);
  specialized_actor_task_production::SpecializedActorTaskScheduler s;
  s.owners = {SpecializedActorTaskOwner::from_current_type9(std::move(*authority), people.actor_lease(PERSON), PERSON, 5)};
  std::visit([](auto& r) {
    if constexpr (requires { r.next_transaction_id; }) r.next_transaction_id = 9;
  }, s.owners[0].storage());
  PairContactOwnerAnswers person;
  const auto& table = specialized_actor_task_production::shipped_family_table();
  // This yes rebuilds the owner and is not repeatable, so it must not be kept. Keeping it would
  // skip the second ask, and the owner would never get its new lease word.
  EXPECT_TRUE(person.ask(people, s, 0, PERSON, table));
  const SpecializedActorTaskOwner first = s.owners[0];
  EXPECT_TRUE(person.ask_again(people, s, 0, PERSON, table));
  EXPECT_FALSE(s.owners[0] == first);
  // That answer is kept for either member's later ask, which would change nothing.
  const SpecializedActorTaskOwner settled = s.owners[0];
  EXPECT_TRUE(person.ask_again(people, s, 0, PERSON, table));
  EXPECT_EQ(s.owners[0], settled);
  // This form finds the kept answer by entity id instead of by the member's index. The unchanged
  // owner shows that the lookup does not disturb the settled state either.
  EXPECT_TRUE(person.ask_member_again(people, s, PERSON, table));
  EXPECT_EQ(s.owners[0], settled);
}

// Two kinds of yes must not be confused. The owner's answer may come from possession, while the
// consent asks whether the scheduler's owner list allows the change; a yes of the first kind is no
// proof of the second.
TEST(CompletedContactOwner, AKeptYesAnswersForTheSchedulersConsentOnlyWhenItWasThatConsent) {
  TwoStubActors w;
  testkit::StubFamilies& families = w.families;
  entity::EntityManager& store = w.store;
  specialized_actor_task_production::SpecializedActorTaskScheduler& scheduler = w.scheduler;
  // Member 1 is the possessed body: a yes whatever its owner, which the
  // scheduler's consent refuses.
  scheduler.owners = {w.current(1), w.stale(2)};
  scheduler.possession = possession::live::Possession{.possessed_entity_id = 2};
  // The lambda works on the live owner list through its capture, so each call judges the owners as
  // they are then. It serves to prove the starting point: entity 1 has consent and entity 2 has
  // not.
  const auto consents = [&](std::uint32_t id) {
    return specialized_actor_task_production::prepare_intro2_radial_actor_mutation(scheduler.owners, store, id,
                                                                                   families.table);
  };
  ASSERT_TRUE(consents(1));
  ASSERT_FALSE(consents(2));
  PairContactOwnerAnswers answers;
  EXPECT_TRUE(answers.ask(store, scheduler, 0, 1, families.table));
  EXPECT_TRUE(answers.ask(store, scheduler, 1, 2, families.table));
  EXPECT_TRUE(answers.consent_again(store, scheduler, 1, families.table));
  EXPECT_FALSE(answers.consent_again(store, scheduler, 2, families.table)) << "the possessed body's yes is no consent";
  EXPECT_TRUE(answers.ask_member_again(store, scheduler, 2, families.table)) << "but it is kept as the owner's answer";
  // Refused by the consent: asked afresh, so an owner that stands since answers yes.
  EXPECT_TRUE(answers.ask(store, scheduler, 0, 2, families.table));
  // With the possession gone, entity 2 is judged by its stale owner and refused. Replacing that
  // owner then makes the consent say yes, so neither the earlier possession yes nor the refusal
  // may stand in for it.
  scheduler.possession.reset();
  EXPECT_FALSE(answers.ask(store, scheduler, 1, 2, families.table));
  scheduler.owners.remove_owners_of(2);
  scheduler.owners.push_back(w.current(2));
  EXPECT_TRUE(answers.consent_again(store, scheduler, 2, families.table)) << "a refusal is asked afresh";
  EXPECT_FALSE(answers.consent_again(store, scheduler, 3, families.table)) << "an entity the pair does not hold";

  // The consent's kept yes for entity 2 no longer holds: the steps between changed its owner.
  EXPECT_TRUE(answers.ask(store, scheduler, 0, 2, families.table));
  scheduler.owners.remove_owners_of(2);
  scheduler.owners.push_back(w.stale(2));
#ifndef NDEBUG
  EXPECT_THROW(answers.consent_again(store, scheduler, 2, families.table), qel_core::FatalStop);
#else
  EXPECT_TRUE(answers.consent_again(store, scheduler, 2, families.table));
#endif
}

using actor_task_dispatcher::ActorTaskRuntime;
using TaskFamily = actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;
using SchedulerFamily = specialized_actor_task_production::SpecializedActorTaskFamily;

// Runs the action and gives back the text of its FatalStop, or "no stop" when it returns normally,
// so one string comparison covers both a wrong stop and a missing one. Exceptions of other kinds
// pass through to the test framework.
std::string stop_text(const std::function<void()>& run) {
  try {
    run();
  } catch (const qel_core::FatalStop& stop) {
    return stop.what();
  }
  return "no stop";
}

// As a route this reads as first value 9, direction 1, third value 4 and height 3, the values that
// the admission and commit tests expect to find again.
ActorTaskRuntime chase_to(std::int16_t x, std::int16_t z) {
  ChaseTargetTaskState chase;
  chase.private_state.target_position_raw = {x, 3, z};
  chase.private_state.tracked_entity_handle = 9;
  chase.private_state.direction = 1;
  chase.private_state.reversal_timer_ms = 4;
  return ActorTaskRuntime::make<TaskFamily::ChaseTarget>(chase);
}

// One actor of `type` (id 7) with its family's stub installed when asked,
// driven by the player when possessed; its type's descriptor shape is that
// of a ground actor with a running drive and a steering descriptor.
struct DescriptorWorld {
  static constexpr std::uint32_t ACTOR = 7;
  testkit::StubFamilies families;
  entity::EntityManager store;
  specialized_actor_task_production::SpecializedActorTaskScheduler scheduler;

  // The defaults describe a complete ground actor, so a test removes or alters the one thing it is
  // about. The steering divisor 8 with coupling gives a reversal step of 125000 / 8 = 15625 on
  // both heading and roll.
  explicit DescriptorWorld(std::uint32_t type) : store(testkit::stub_store(3, {testkit::stub_entity(ACTOR, type)})) {
    // The metadata is indexed directly by type, so 130 entries allow types up to 129. A test with
    // a higher type has to enlarge this first.
    store.type_metadata.resize(130);
    auto& m = store.type_metadata[type];
    // In these shapes bit 16 stands for steering, bit 32 for the fish shape byte, bit 40 for a
    // flyer and bit 56 for a person. Marker 1 belongs to an actor with a drive, 0 to one without.
    m.descriptor_shape = {.marker = 1, .shape_flags = 1u << 16, .person_copy = 0};
    m.propulsion = entity::RetailOptional<qel_formats::collision::SubAPropulsionDescriptor>::known(
        qel_formats::collision::SubAPropulsionDescriptor{10, 20, 400});
    m.steering = entity::RetailOptional<entity_collision_state::SubDSteeringDescriptor>::known(
        entity_collision_state::SubDSteeringDescriptor{.steering_divisor_raw = 8, .couple_yaw_into_roll_raw = 1});
    entity::SubAPropulsionRuntime drive;
    drive.target_speed_raw = entity::RetailRuntimeValue<std::int32_t>::known(300);
    drive.direction_multiplier = 1.0f;
    drive.drive_scale_percent = 80;
    actor().propulsion_runtime = entity::RetailOptional<entity::SubAPropulsionRuntime>::known(drive);
    // Types 30 and 33 keep their steering state in this block. For other types that need one the
    // topology check fails until the test adds the state block of their own family.
    if (type == 30 || type == 33) actor().type30_runtime.emplace();
  }
  entity::Entity& actor() { return *store.find_entity(ACTOR); }
  // Looks up by the actor's present type, so it follows a test that changes entity_type after
  // construction.
  const entity_collision_state::EntityTypeRuntimeMetadata& metadata() { return store.type_metadata[actor().entity_type]; }
  // A flyer's shape, without a drive of its own.
  void fly() {
    // Both the type's drive descriptor and the actor's drive runtime are set to
    // known-to-be-absent. Clearing the runtime alone would leave a flyer with a drive descriptor,
    // and a flying shape that still has its drive is refused.
    auto& m = store.type_metadata[actor().entity_type];
    m.descriptor_shape = {.marker = 0, .shape_flags = 1ull << 16 | 1ull << 40, .person_copy = 0};
    m.propulsion = entity::RetailOptional<qel_formats::collision::SubAPropulsionDescriptor>::known(std::nullopt);
    actor().propulsion_runtime = entity::RetailOptional<entity::SubAPropulsionRuntime>::known(std::nullopt);
  }
  actor_task_owner::ActorTaskId put(ActorTaskSlot slot, ActorTaskRuntime task) {
    // Puts the task in the slot and retires the one that was there. The returned id is new each
    // time, so an id held from before no longer matches, even when the new task carries the same
    // route.
    return actor().actor_tasks.replace_prepared_with_retirement(slot, std::move(task));
  }
  // The stub is entered under NativeType30 whatever the actor's type is, so it is the stub's
  // adoption of the type that counts here and not the family's name.
  void install_family() { families.add(SchedulerFamily::NativeType30, {actor().entity_type}); }
  // Possession makes the completed-owner question answer yes without any owner in the scheduler.
  // Taking it away again is how the tests get an owner that is busy.
  void possess() { scheduler.possession = possession::live::Possession{.possessed_entity_id = ACTOR}; }
  std::expected<SlotAdmission, NativeDescriptorContactError> admit(std::uint8_t slot, std::uint32_t id = ACTOR) {
    return admit_slot(store, scheduler, id, slot, families.table);
  }
};

// A family body holding a runtime record and nothing else.
template <class Body>
Body with_runtime() {
  Body body;
  body.runtime.emplace();
  return body;
}

// Reduces an admission to one word or to the error's text, so a table of cases can compare
// strings. The route and the task id are not shown; tests that need them compare the whole
// SlotAdmission.
std::string admission_text(const std::expected<SlotAdmission, NativeDescriptorContactError>& a) {
  if (!a) return debug_text(a.error());
  return a->kind == SlotAdmission::Kind::Empty ? "Empty" : "Admitted";
}

// Empty means that the contact goes on without a plan, which covers a dying actor as well as a
// slot with no task. An error is kept apart from this, since it stops the contact from being
// handled at all.
TEST(DescriptorSlotAdmission, AnswersByTheTaskInTheSlot) {
  struct Case {
    const char* name;
    std::function<void(DescriptorWorld&)> setup;
    std::string expected;
  };
  // The rows also show the order of the checks for a route task: weapon first, then the family's
  // allocation, then the completed owner. The weapon row has no family installed and still reports
  // the weapon. Slot 1 in the messages is Secondary; Primary is 0 and Tertiary 2.
  const Case cases[] = {
      {"an empty slot", [](DescriptorWorld&) {}, "Empty"},
      {"a dying actor lets the contact pass", [](DescriptorWorld& w) { w.put(ActorTaskSlot::Secondary, ActorTaskRuntime::make<TaskFamily::CommonDying>()); },
       "Empty"},
      {"a shark's attack is not known here", [](DescriptorWorld& w) { w.put(ActorTaskSlot::Secondary, ActorTaskRuntime::make<TaskFamily::SharkAttack>()); },
       "UnsupportedTask { entity_id: 7, slot: 1, family: 7 }"},
      {"a boulder without its family", [](DescriptorWorld& w) { w.put(ActorTaskSlot::Secondary, ActorTaskRuntime::make<TaskFamily::BoulderRolling>()); },
       "Runtime(\"completed native boulder contact owner\")"},
      {"a weapon's route task", [](DescriptorWorld& w) {
         w.actor().entity_weapon = entity::EntityWeaponRecord{.owner_id = DescriptorWorld::ACTOR};
         w.put(ActorTaskSlot::Secondary, chase_to(0, 0));
       },
       "Runtime(\"completed native weapon contact owner\")"},
      {"a route task of a family not built", [](DescriptorWorld& w) { w.put(ActorTaskSlot::Secondary, chase_to(0, 0)); },
       "Runtime(\"native descriptor allocation\")"},
      {"a route task whose owner is busy", [](DescriptorWorld& w) {
         w.install_family();
         w.put(ActorTaskSlot::Secondary, chase_to(0, 0));
       },
       "Runtime(\"completed descriptor owner\")"},
      {"a route task admitted", [](DescriptorWorld& w) {
         w.install_family();
         w.possess();
         w.put(ActorTaskSlot::Secondary, chase_to(0, 0));
       },
       "Admitted"},
  };
  for (const Case& c : cases) {
    DescriptorWorld w(30);
    c.setup(w);
    EXPECT_EQ(admission_text(w.admit(1)), c.expected) << c.name;
  }

  DescriptorWorld w(30);
  w.install_family();
  w.possess();
  // The id is kept because the admission must return the same one. The later check and commit use
  // it to find the very task that the plan was made for.
  const auto id = w.put(ActorTaskSlot::Tertiary, chase_to(40, 50));
  const auto admitted = w.admit(2);
  ASSERT_TRUE(admitted);
  EXPECT_EQ(*admitted, (SlotAdmission{SlotAdmission::Kind::Admitted,
                                      {.first_value = 9, .direction_multiplier = 1, .third_value = 4, .target = {40, 3, 50}},
                                      id}));
  // An actor that is not in the store is an error and not an Empty slot, so a lost actor cannot
  // pass for one without a task.
  EXPECT_EQ(admission_text(w.admit(2, 99)), "Runtime(\"component allocation\")");
  // Inside its own callback the task cannot be changed by a contact.
  std::string inside;
  (void)w.actor().actor_tasks.begin_exact_visit_with(ActorTaskSlot::Tertiary, id, [&](ActorTaskRuntime&) {
    // The admission is asked while the task's visit is open. The visit is working on the task's
    // state, and a route written by a contact in the middle of it could be overwritten or half
    // read.
    inside = admission_text(w.admit(2));
  });
  EXPECT_EQ(inside, "Runtime(\"completed component wrapper\")");
}

// Every route task keeps a route a contact reads and writes back, whether in
// its own state or in the target route it walks (the way to a job).
template <TaskFamily... Families>
void expect_each_keeps_its_route() {
  // The last value stays at its default, so the round trip makes no claim about whether a task
  // stores it. The others differ from one another, which exposes fields that are swapped on the
  // way in or out.
  const RouteDescriptor route{.first_value = 12, .direction_multiplier = -1, .third_value = 1500, .target = {-7, 8, 9}};
  (
      [&] {
        // Each family runs in its own lambda, called at once inside a comma fold. A failed ASSERT
        // returns from that lambda alone, so the remaining families are still checked, and the
        // printed number tells which one failed.
        ActorTaskRuntime task = ActorTaskRuntime::make<Families>();
        const auto name = static_cast<int>(Families);
        ASSERT_TRUE(is_descriptor_task(Families)) << name;
        ASSERT_TRUE(private_state(task)) << name;
        ASSERT_TRUE(write_private_state(task, route)) << name;
        EXPECT_EQ(private_state(task), route) << name;
      }(),
      ...);
}

// A new route task belongs in this list as well as in is_descriptor_task. A family that counts as
// a route task but cannot write its route back would pass admission and then fail at the commit.
TEST(DescriptorSlotAdmission, EveryRouteTaskKeepsItsRoute) {
  expect_each_keeps_its_route<TaskFamily::OrdinaryType9Wander, TaskFamily::AttractAttentionTargetRoute,
                              TaskFamily::CapturePeoplePursuit, TaskFamily::FishTargetRoute,
                              TaskFamily::CleansingLandscape, TaskFamily::CapturePeopleFollowing, TaskFamily::GoToJob,
                              TaskFamily::ChaseTarget, TaskFamily::FollowBeaconsFollowing, TaskFamily::RunAway,
                              TaskFamily::SharedRetarget, TaskFamily::DefecateMorbexWander,
                              TaskFamily::MobbingApproach>();
}

// A person on its way to a job who bumps into a body ahead: its route is the
// one it walks, and the turn the contact plans is written back there, beside
// the job it has chosen.
TEST(DescriptorSlotAdmission, APersonOnItsWayToAJobIsAdmittedWithTheRouteItWalks) {
  constexpr std::uint32_t PERSON = 4;
  DescriptorWorld w(9);
  // The person lives in a store of its own. The world w lends its scheduler and a family table
  // without entries, so its own actor 7 plays no part here.
  entity::EntityManager store = testkit::built_person_store(PERSON, 0x4000, 0x4000);
  GoToJobTaskState walk;
  walk.first_word = 1;
  // The route of this task sits one level down, in the shared target route, beside the job's own
  // word and the elapsed time. Those two must come through the commit untouched.
  auto& kept = walk.shared_target_route.private_state;
  kept.tracked_entity_handle = 31;
  kept.direction = 1;
  kept.reversal_timer_ms = 250;
  kept.target_position_raw = {100, 5, -200};
  walk.shared_target_route.elapsed_ms = 60;
  entity::Entity& person = *store.find_entity(PERSON);
  const auto id = person.actor_tasks.replace_prepared_with_retirement(
      ActorTaskSlot::Primary, ActorTaskRuntime::make<TaskFamily::GoToJob>(walk));
  // Its owner's consent aside: the player drives it.
  w.scheduler.possession = possession::live::Possession{.possessed_entity_id = PERSON};
  const auto admitted = admit_slot(store, w.scheduler, PERSON, 0, w.families.table);
  ASSERT_TRUE(admitted) << debug_text(admitted.error());
  const RouteDescriptor walked{.first_value = 31, .direction_multiplier = 1, .third_value = 250, .target = {100, 5, -200}};
  EXPECT_EQ(*admitted, (SlotAdmission{SlotAdmission::Kind::Admitted, walked, id}));

  // The topology is read from the built person and its type's metadata, not set by hand, so the
  // turn planned below also shows that a real person is recognised as one.
  const auto topology = contact_topology(person, store.type_metadata[9]);
  ASSERT_TRUE(topology) << debug_text(topology.error());
  WorldRandom random{3};
  auto plan = plan_ahead(basis_at(0, 0), 5, kOtherAhead, admitted->route, *topology, random);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->heading, 1000 + 8192);
  EXPECT_EQ(plan->route, walked) << "a person only turns";
  // The check compares the live route with the one that the plan was made from. It is done before
  // the target is altered, and altering plan->route leaves that starting route as it was.
  ASSERT_TRUE(slot_plan_still_holds(store, w.scheduler, PERSON, id, *plan, w.families.table));
  // A person's plan keeps its route, so a commit would write the same values back and prove
  // nothing. The changed target makes the write visible inside the job task.
  plan->route.target = {110, 5, -190};
  ASSERT_TRUE(commit_plan(store, w.scheduler, PERSON, id, *plan, w.families.table));
  const auto* after = store.find_entity(PERSON)->actor_tasks.state_in_slot(ActorTaskSlot::Primary)->get_if<TaskFamily::GoToJob>();
  ASSERT_NE(after, nullptr);
  // The expected state is a copy of the original with one field changed. Comparing the whole state
  // shows that the first word, the elapsed time, the handle and the timer were left alone.
  GoToJobTaskState expected = walk;
  expected.shared_target_route.private_state.target_position_raw = {110, 5, -190};
  EXPECT_EQ(*after, expected);
}

// The shape, the drive and the steering state must agree with one another and with the actor's
// type; the first mismatch is reported by name. Each case breaks or completes one part of an
// otherwise valid ground actor.
TEST(DescriptorContactTopology, ChecksTheTypesShapeAndComponents) {
  using Shape = native_flyer_records::DescriptorShape;
  struct Case {
    const char* name;
    std::uint32_t type;
    std::function<void(DescriptorWorld&, Shape&)> change;
    std::string expected;  // "ok" for a topology
  };
  const auto no_change = [](DescriptorWorld&, Shape&) {};
  const Case cases[] = {
      {"shape not known", 30, [](DescriptorWorld&, Shape& s) { s.marker = 2; }, "Runtime(\"descriptor topology\")"},
      {"a ground actor", 30, no_change, "ok"},
      {"a flying shape on the ground", 30, [](DescriptorWorld&, Shape& s) { s.shape_flags |= 1ull << 40; },
       "Runtime(\"native descriptor component shape\")"},
      {"not steered", 30, [](DescriptorWorld&, Shape& s) { s.shape_flags = 0; },
       "Runtime(\"native descriptor component shape\")"},
      {"anchored where it may be", 30, [](DescriptorWorld&, Shape& s) { s.further_flags = 1u << 16; }, "ok"},
      {"anchored where it may not", 17, [](DescriptorWorld&, Shape& s) { s.further_flags = 1u << 16; },
       "Runtime(\"native descriptor component shape\")"},
      {"person copy not known", 30, [](DescriptorWorld&, Shape& s) { s.person_copy = 2; },
       "Runtime(\"native descriptor component shape\")"},
      {"a person's byte on a ground actor", 30,
       [](DescriptorWorld&, Shape& s) {
         // The person bit and its copy agree with each other here, yet type 30 is no person, so
         // the shape is refused. The same two settings on type 9 further down are accepted.
         s.shape_flags |= 1ull << 56;
         s.person_copy = 1;
       },
       "Runtime(\"native descriptor component shape\")"},
      {"a flyer's marker", 30, [](DescriptorWorld&, Shape& s) { s.marker = 0; },
       "Runtime(\"native descriptor component shape\")"},
      {"a fish's shape byte", 30, [](DescriptorWorld&, Shape& s) { s.shape_flags |= 1ull << 32; },
       "Runtime(\"native descriptor component shape\")"},
      {"no drive", 30, [](DescriptorWorld& w, Shape&) { w.actor().propulsion_runtime = entity::RetailOptional<entity::SubAPropulsionRuntime>::known(std::nullopt); },
       "Runtime(\"descriptor Sub-A runtime\")"},
      {"a drive that is not running", 30,
       [](DescriptorWorld& w, Shape&) { (*w.actor().propulsion_runtime.known_value())->phase = entity::sub_a_phase::ABSENT; },
       "Runtime(\"descriptor Sub-A runtime\")"},
      {"no drive descriptor", 30,
       [](DescriptorWorld& w, Shape&) {
         w.store.type_metadata[30].propulsion = entity::RetailOptional<qel_formats::collision::SubAPropulsionDescriptor>::known(std::nullopt);
       },
       "Runtime(\"descriptor Sub-A metadata\")"},
      {"no steering descriptor", 30,
       [](DescriptorWorld& w, Shape&) {
         // The type loses its steering descriptor while its shape still says that it is steered.
         // The shape bit alone is not enough, because the divisor and the coupling are read from
         // this descriptor.
         w.store.type_metadata[30].steering = entity::RetailOptional<entity_collision_state::SubDSteeringDescriptor>::known(std::nullopt);
       },
       "Runtime(\"descriptor Sub-D metadata\")"},
      {"no Sub-D family state", 30, [](DescriptorWorld& w, Shape&) { w.actor().type30_runtime.reset(); },
       "Runtime(\"descriptor Sub-D runtime\")"},
      {"a type without a Sub-D family", 3, no_change, "Runtime(\"descriptor Sub-D runtime\")"},
      // Each family keeps its actors' steering in its own state block.
      {"a type-2 creature in its family state", 2,
       [](DescriptorWorld& w, Shape&) { w.actor().type38_allocation.emplace(); }, "ok"},
      {"a type-2 creature without it", 2, no_change, "Runtime(\"descriptor Sub-D runtime\")"},
      {"a type-109 creature in its family state", 109,
       [](DescriptorWorld& w, Shape&) { w.actor().type31_runtime.emplace(); }, "ok"},
      {"a type-28 creature in its family state", 28,
       [](DescriptorWorld& w, Shape&) { w.actor().type28_runtime.emplace(); }, "ok"},
      {"a gunner in its steering records", 47,
       [](DescriptorWorld& w, Shape&) { w.actor().type47_sub_d = shared_type47::Type47SubDRecords{.family = 0}; }, "ok"},
      {"a type-71 gunner in its steering records", 71,
       [](DescriptorWorld& w, Shape&) { w.actor().type47_sub_d = shared_type47::Type47SubDRecords{.family = 1}; }, "ok"},
      {"a gunner whose steering records are empty", 47,
       [](DescriptorWorld& w, Shape&) { w.actor().type47_sub_d = shared_type47::Type47SubDRecords{}; },
       "Runtime(\"descriptor Sub-D runtime\")"},
      {"a gunner without them", 47, no_change, "Runtime(\"descriptor Sub-D runtime\")"},
      {"another family's state", 28,
       [](DescriptorWorld& w, Shape&) { w.actor().type38_allocation.emplace(); }, "Runtime(\"descriptor Sub-D runtime\")"},
      {"a person needs no Sub-D state", 9,
       [](DescriptorWorld&, Shape& s) {
         // Type 9 has no steering state block in this world and passes all the same, since a
         // person turns by a fixed amount and never reverses its steering.
         s.shape_flags |= 1ull << 56;
         s.person_copy = 1;
       },
       "ok"},
      {"a flyer with a drive", 41, [](DescriptorWorld&, Shape& s) {
         // The shape is a proper flyer's, but the drive set up by the world is still there. A
         // flyer must have none, so this fails on the drive and not on the shape.
         s.marker = 0;
         s.shape_flags |= 1ull << 40;
       },
       "Runtime(\"fish descriptor Sub-A absence\")"},
      {"type 43's empty shape", 43,
       [](DescriptorWorld& w, Shape& s) {
         // Type 43 has a shape of its own, without the steering bit, and goes with neither drive
         // nor steering descriptor. The next case leaves the drive in place under the same shape
         // and is refused.
         s = {.marker = 0, .shape_flags = 0x1000000, .person_copy = 0};
         w.actor().propulsion_runtime = entity::RetailOptional<entity::SubAPropulsionRuntime>::known(std::nullopt);
         w.store.type_metadata[43].propulsion = entity::RetailOptional<qel_formats::collision::SubAPropulsionDescriptor>::known(std::nullopt);
         w.store.type_metadata[43].steering = entity::RetailOptional<entity_collision_state::SubDSteeringDescriptor>::known(std::nullopt);
       },
       "ok"},
      {"type 43 with a drive", 43, [](DescriptorWorld&, Shape& s) { s = {.marker = 0, .shape_flags = 0x1000000, .person_copy = 0}; },
       "Runtime(\"native descriptor component shape\")"},
  };
  for (const Case& c : cases) {
    DescriptorWorld w(c.type);
    // The change gets a reference to the shape inside this world's metadata, so its edits take
    // effect directly. The world is new for each case and no edit reaches the next one.
    c.change(w, w.store.type_metadata[c.type].descriptor_shape);
    const auto topology = contact_topology(w.actor(), w.metadata());
    EXPECT_EQ(topology ? std::string("ok") : debug_text(topology.error()), c.expected) << c.name;
  }

  // The walkers keep their steering in their own state, the type-10 family's
  // flyers and type 57 the last step in their runtime record: with it each
  // answers the check, without it it is refused.
  struct Keeper {
    std::vector<std::uint32_t> types;
    bool flies;
    std::function<void(entity::Entity&)> give;
  };
  const Keeper keepers[] = {
      {{16, 128}, false, [](entity::Entity& e) { e.intro2_type16.emplace(); }},
      {{58}, false, [](entity::Entity& e) { e.intro2_type58.emplace(); }},
      {{94}, false, [](entity::Entity& e) { e.intro2_type94.emplace(); }},
      {{5, 10, 29, 55, 80, 81, 126}, true,
       [](entity::Entity& e) { e.type10_body = with_runtime<intro2_type10::Intro2Type10Body>(); }},
      {{57}, true,
       [](entity::Entity& e) { e.type57_body = with_runtime<intro2_type57::Intro2Type57Body>(); }},
  };
  for (const Keeper& k : keepers) {
    for (const std::uint32_t type : k.types) {
      // Each type is tried with its state and without it. The second run shows that the state
      // block is really looked at, since a check that accepted the type by its number would pass
      // both.
      for (const bool kept : {true, false}) {
        DescriptorWorld w(type);
        // The flyer shape is set before the state is given, as these types would otherwise still
        // have the ground shape and the drive from the constructor.
        if (k.flies) w.fly();
        if (kept) k.give(w.actor());
        const auto topology = contact_topology(w.actor(), w.metadata());
        EXPECT_EQ(topology ? std::string("ok") : debug_text(topology.error()),
                  kept ? "ok" : "Runtime(\"descriptor Sub-D runtime\")")
            << type << (kept ? " with its state" : " without it");
      }
    }
  }

  DescriptorWorld w(30);
  const auto topology = contact_topology(w.actor(), w.metadata());
  ASSERT_TRUE(topology);
  // The values come from three places: speed 300, direction and scale from the running drive, base
  // speed 400 from the type's drive descriptor, and divisor 8 with coupling from its steering
  // descriptor. The direction changes from the float 1.0 to the integer 1.
  EXPECT_EQ(*topology, (DescriptorTopology{.sub_a = {true, DescriptorSubARuntime{{0, 300}, 1, 80}},
                                           .target_speed_base_raw = 400,
                                           .sub_d = DescriptorSubDValues{8, true}}));
}

TEST(DescriptorContactTopology, FishComponentShapes) {
  using T = entity_collision_state::CommonMoverComponentTopology;
  struct Case {
    T topology;
    bool fish;
  };
  // Accepted are D and F, the same with B, and B, D, E and F with or without K. E or K without B
  // is refused, as are a drive (A), the extra H, and F without D. A test for F alone would let all
  // the refused rows through.
  const Case cases[] = {
      {{.sub_d = true, .sub_f = true}, true},
      {{.sub_b = true, .sub_d = true, .sub_f = true}, true},
      {{.sub_b = true, .sub_d = true, .sub_e = true, .sub_f = true, .sub_k = true}, true},
      {{.sub_b = true, .sub_d = true, .sub_e = true, .sub_f = true}, true},
      {{.sub_d = true, .sub_e = true, .sub_f = true}, false},
      {{.sub_a = true, .sub_d = true, .sub_f = true}, false},
      {{.sub_d = true, .sub_f = true, .sub_k = true}, false},
      {{.sub_b = true, .sub_d = true, .sub_e = true, .sub_f = true, .sub_h = true}, false},
      {{.sub_f = true}, false},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(is_fish_component_topology(cases[i].topology), cases[i].fish) << i;
  }
}

// A type-30 actor routed by a chase, its plan made from its live topology.
struct PlannedContact : DescriptorWorld {
  // The id of the chase in the Primary slot. Tests that put another task there either store the
  // new id here or keep the old one to show that it no longer matches.
  actor_task_owner::ActorTaskId task = 0;
  DescriptorContactPlan plan;
  // The family and the possession must be in place before admit, which would otherwise refuse the
  // route. The plan is made only when topology and admission both hold. Type 30 has all that is
  // needed, and tests for other types plan as type 30 and change entity_type afterwards.
  explicit PlannedContact(std::uint32_t type = 30) : DescriptorWorld(type) {
    install_family();
    possess();
    task = put(ActorTaskSlot::Primary, chase_to(100, 200));
    const auto topology = contact_topology(actor(), metadata());
    const auto admitted = admit(0);
    WorldRandom random{77};
    if (topology && admitted) plan = *plan_ahead(basis_at(0, 0), 5, kOtherAhead, admitted->route, *topology, random);
  }
};

// The commit spreads one plan over four places: the task's route, the family's steering state, the
// running drive, and the actor's heading and attitude. A missed one would leave the actor turning
// one way and driving another.
TEST(DescriptorContactCommit, WritesThePlanIntoTheActorAndItsTask) {
  PlannedContact w;
  ASSERT_TRUE(slot_plan_still_holds(w.store, w.scheduler, DescriptorWorld::ACTOR, w.task, w.plan, w.families.table));
  ASSERT_TRUE(commit_plan(w.store, w.scheduler, DescriptorWorld::ACTOR, w.task, w.plan, w.families.table));
  const entity::Entity& e = w.actor();
  EXPECT_EQ(private_state(*e.actor_tasks.state_in_slot(ActorTaskSlot::Primary)), w.plan.route);
  EXPECT_EQ(w.plan.route.direction_multiplier, -1);
  EXPECT_EQ(w.plan.route.third_value, 1500u);
  ASSERT_TRUE(w.plan.sub_d_reversal_write);
  // The division comes before the shift: 125000 / 2 is 62500, and shifted right by 2 it is 15625,
  // the same as 125000 / 8 for this world's divisor.
  EXPECT_EQ(e.type30_runtime->sub_d_runtime.last_yaw_step_raw, 125000 / 2 >> 2);
  const auto& drive = **e.propulsion_runtime.known_value();
  EXPECT_EQ(*drive.target_speed_raw.known_value(), w.plan.sub_a->target_speed_raw.value);
  EXPECT_EQ(drive.direction_multiplier, -1.0f);
  // The plan counts 65536 steps to a turn and the actor stores radians. Here 1000 - 15625 wraps to
  // 50911, which is about 4.88 radians. The comparison is exact, so the conversion must use the
  // same single-precision steps.
  EXPECT_EQ(e.heading, static_cast<float>(w.plan.heading) * 6.28318530717958647692f / 65536.0f);
  // The roll takes the upper 16 bits of the attitude word. Coupling is on, so it is 200 - 15625,
  // which wraps to 50111.
  EXPECT_EQ(e.attitude >> 16, w.plan.roll);
  // The route it was planned from is gone: a second look refuses the plan.
  EXPECT_FALSE(slot_plan_still_holds(w.store, w.scheduler, DescriptorWorld::ACTOR, w.task, w.plan, w.families.table));
}

TEST(DescriptorContactCommit, TheTaskIsOpenToTheActorsNextTick) {
  // The commit writes the route into the task between the actor's ticks: it
  // is no visit, so the task's next tick finds it as open as before.
  PlannedContact w;
  ASSERT_TRUE(commit_plan(w.store, w.scheduler, DescriptorWorld::ACTOR, w.task, w.plan, w.families.table));
  auto& tasks = w.store.find_entity(DescriptorWorld::ACTOR)->actor_tasks;
  // The commit must leave no open callback behind. A flag left set would make the next admission
  // refuse the task as still being visited.
  EXPECT_FALSE(tasks.wrappers().find(w.task)->flags.in_callback);
  std::optional<RouteDescriptor> route;
  EXPECT_TRUE(tasks.begin_exact_visit_with(ActorTaskSlot::Primary, w.task,
                                           [&](actor_task_dispatcher::ActorTaskRuntime& r) { route = private_state(r); }));
  // The visit is closed with the same id that opened it. This works only if the commit kept the
  // task in place and did not put a new one with a new id in the slot.
  EXPECT_TRUE(tasks.finish_exact_visit(w.task));
  EXPECT_EQ(route, w.plan.route);
}

// Time passes between plan and commit, so each ground of the plan is checked again: the actor, the
// task's id, the route, the family's adoption and the completed owner. Each case takes away one of
// them, and a refusal is an ordinary false, not a stop.
TEST(DescriptorContactCommit, APlanNoLongerHoldsWhenItsGroundsChanged) {
  struct Case {
    const char* name;
    std::function<void(PlannedContact&)> change;
  };
  // The replaced task carries the same route as before and is still refused, because its id is
  // new. The route case alters the plan's record of its starting route instead of the live task; z
  // was 200 there, so 1 no longer matches.
  const Case cases[] = {
      {"the actor is gone", [](PlannedContact& w) { w.store.remove_live_entity_ids(std::vector<std::uint32_t>{DescriptorWorld::ACTOR}); }},
      {"the task was replaced", [](PlannedContact& w) { w.put(ActorTaskSlot::Primary, chase_to(100, 200)); }},
      {"the route moved", [](PlannedContact& w) { w.plan.planned_from.target[2] = 1; }},
      {"the family refuses", [](PlannedContact& w) { w.families.table.remove(SchedulerFamily::NativeType30); }},
      {"the owner is busy", [](PlannedContact& w) { w.scheduler.possession.reset(); }},
  };
  for (const Case& c : cases) {
    PlannedContact w;
    c.change(w);
    EXPECT_FALSE(slot_plan_still_holds(w.store, w.scheduler, DescriptorWorld::ACTOR, w.task, w.plan, w.families.table))
        << c.name;
  }
}

// These mismatches cannot arise from a plan that was checked and still holds, so the commit stops
// the program instead of returning a failure. Callers have to run slot_plan_still_holds first.
TEST(DescriptorContactCommit, BrokenConsistencyIsAFatalStop) {
  struct Case {
    const char* name;
    std::function<void(PlannedContact&)> change;
    const char* stop;
  };
  // The first case stores the new task's id, so the task is found and fails by its family alone.
  // In the second the plan still carries a Sub-D write from type 30 while the actor has become
  // type 3, which has no place to keep it.
  const Case cases[] = {
      {"not a route task",
       [](PlannedContact& w) { w.task = w.put(ActorTaskSlot::Primary, ActorTaskRuntime::make<TaskFamily::CommonDying>()); },
       "authenticated descriptor task"},
      {"a reversal for a type without Sub-D", [](PlannedContact& w) { w.actor().entity_type = 3; },
       "Sub-I path has no Sub-D reversal write"},
      {"a fish reversal without a fish", [](PlannedContact& w) { w.plan.sub_f_reverse_write = true; },
       "authenticated native Sub-F contact owner"},
      {"a Sub-G reversal without a Sub-G mover", [](PlannedContact& w) { w.plan.sub_g_reverse_write = true; },
       "authenticated retained native G contact owner"},
  };
  for (const Case& c : cases) {
    PlannedContact w;
    c.change(w);
    EXPECT_EQ(stop_text([&] { (void)commit_plan(w.store, w.scheduler, DescriptorWorld::ACTOR, w.task, w.plan, w.families.table); }),
              c.stop)
        << c.name;
  }
  // Both reverse writes land where they belong.
  PlannedContact w;
  // The same two writes that stopped above go through once the actor has the components. Sub-F
  // sets the fish record's flag to 1, and Sub-G turns the mover's pair from {1, 0} into {0, 1}
  // while its leading 0 stays.
  w.actor().fish = entity::FishRecord{};
  w.actor().sub_g_mover = native_flyer_records::SubGMoverState{0, {1, 0}};
  w.plan.sub_f_reverse_write = true;
  w.plan.sub_g_reverse_write = true;
  ASSERT_TRUE(commit_plan(w.store, w.scheduler, DescriptorWorld::ACTOR, w.task, w.plan, w.families.table));
  EXPECT_EQ(w.actor().fish->sub_f_reverse, 1);
  EXPECT_EQ(w.actor().sub_g_mover, (native_flyer_records::SubGMoverState{0, {0, 1}}));

  // A published fish keeps its state in the record it carries: the reverse
  // goes into that record's swimming, which its mover reads, and nothing
  // else of it changes.
  for (const bool reversed : {true, false}) {
    PlannedContact published;
    shared_fish::SharedFishRuntime runtime;
    // The record starts with the opposite value, so the commit has to change it in both rounds.
    // Starting from the expected value would pass even if nothing were written.
    runtime.swimming.reverse = !reversed;
    published.actor().fish_runtime = runtime;
    published.plan.sub_f_reverse_write = reversed;
    ASSERT_TRUE(commit_plan(published.store, published.scheduler, DescriptorWorld::ACTOR, published.task,
                            published.plan, published.families.table));
    // The local copy is brought to the expected state and the records are compared whole, so a
    // stray change elsewhere in the actor's record would show. The plain fish record must not be
    // created on the side.
    runtime.swimming.reverse = reversed;
    EXPECT_EQ(*published.actor().fish_runtime, runtime) << reversed;
    EXPECT_FALSE(published.actor().fish) << reversed;
  }
}

// The steering step goes where each family keeps it: a walker's steering,
// the type-10 family's and type 57's runtime record.
TEST(DescriptorContactCommit, TheSteeringStepLandsInTheFamilysOwnState) {
  // The step planned for divisor 8, 15625. It fits 16 bits with its sign, so it comes back
  // unchanged from states that keep it in a 16-bit half.
  constexpr std::int16_t STEP = 125000 / 2 >> 2;
  struct Case {
    std::uint32_t type;
    std::function<void(entity::Entity&)> give;
    std::function<std::int32_t(const entity::Entity&)> step;
  };
  const Case cases[] = {
      {16, [](entity::Entity& e) { e.intro2_type16.emplace(); },
       [](const entity::Entity& e) { return e.intro2_type16->steering.runtime.last_yaw_step_raw; }},
      {58, [](entity::Entity& e) { e.intro2_type58.emplace(); },
       [](const entity::Entity& e) { return e.intro2_type58->steering.runtime.last_yaw_step_raw; }},
      {94, [](entity::Entity& e) { e.intro2_type94.emplace(); },
       [](const entity::Entity& e) { return e.intro2_type94->steering.runtime.last_yaw_step_raw; }},
      {10, [](entity::Entity& e) { e.type10_body = with_runtime<intro2_type10::Intro2Type10Body>(); },
       [](const entity::Entity& e) { return static_cast<std::int16_t>(e.type10_body->runtime->sub_d_half); }},
      {57, [](entity::Entity& e) { e.type57_body = with_runtime<intro2_type57::Intro2Type57Body>(); },
       [](const entity::Entity& e) { return static_cast<std::int16_t>(e.type57_body->runtime->sub_d_half); }},
  };
  for (const Case& c : cases) {
    PlannedContact w(30);
    ASSERT_TRUE(w.plan.sub_d_reversal_write);
    // The type-30 state is removed before the type changes. The step then has no place left but
    // the new family's own state, and a commit that went on writing to the old block could not
    // pass.
    w.actor().type30_runtime.reset();
    w.actor().entity_type = c.type;
    c.give(w.actor());
    ASSERT_TRUE(commit_plan(w.store, w.scheduler, DescriptorWorld::ACTOR, w.task, w.plan, w.families.table)) << c.type;
    EXPECT_EQ(c.step(w.actor()), STEP) << c.type;
  }
}

TEST(DescriptorContactCommit, AType47OwnerThatDoesNotTakeTheChangeIsMarked) {
  PlannedContact w(30);
  w.actor().entity_type = 47;
  w.actor().type47_sub_d = shared_type47::Type47SubDRecords{.family = 0};
  ASSERT_TRUE(w.plan.sub_d_reversal_write);
  // Two owners belong to the actor and one of the same scheduler family to entity 8. This
  // separates marking by actor from marking by family: the dying owner must be marked and the
  // stranger must not.
  w.scheduler.owners = {testkit::stub_owner(SchedulerFamily::Intro2Type47Scheduler, DescriptorWorld::ACTOR),
                        testkit::stub_owner(SchedulerFamily::Intro2CommonDying, DescriptorWorld::ACTOR),
                        testkit::stub_owner(SchedulerFamily::Intro2Type47Scheduler, 8)};
  const auto committed = commit_plan(w.store, w.scheduler, DescriptorWorld::ACTOR, w.task, w.plan, w.families.table);
  // The failure is reported after the writes and does not undo them. A caller must not commit the
  // same plan again, since the route it was planned from has already been replaced.
  ASSERT_FALSE(committed);
  EXPECT_EQ(committed.error(),
            (DescriptorCommitFailure{NativeDescriptorContactError::runtime("completed Type47 descriptor suffix"), true}));
  // The writes stay, the steering step in the gunner's own records; the
  // actor's owners wait for the change to be taken in.
  EXPECT_EQ(private_state(*w.actor().actor_tasks.state_in_slot(ActorTaskSlot::Primary)), w.plan.route);
  EXPECT_EQ(w.actor().type47_sub_d->runtime.last_yaw_step_raw, 125000 / 2 >> 2);
  // Both owners of the actor are left pending, whatever their family, so the change is not lost on
  // either of them. The owner of entity 8 stays as it was.
  EXPECT_TRUE(w.scheduler.owners[0].get_if<SchedulerFamily::Intro2Type47Scheduler>()->pending);
  EXPECT_TRUE(w.scheduler.owners[1].get_if<SchedulerFamily::Intro2CommonDying>()->pending);
  EXPECT_FALSE(w.scheduler.owners[2].get_if<SchedulerFamily::Intro2Type47Scheduler>()->pending);
}

TEST(DescriptorAllocation, AskedOfTheFamilysEntry) {
  struct Case {
    std::uint32_t type;
    SchedulerFamily family;
  };
  // Each type is asked of the one family entry that is responsible for it. The loop asks before
  // and after adding just that entry, so a type sent to the wrong family would stay refused the
  // second time.
  const Case cases[] = {{38, SchedulerFamily::NativeType38Family}, {29, SchedulerFamily::Intro2Type10},
                        {87, SchedulerFamily::Intro2FlyerScheduler}, {86, SchedulerFamily::NativeType86},
                        {22, SchedulerFamily::SharedFish},           {71, SchedulerFamily::OrdinaryType47Scheduler},
                        {77, SchedulerFamily::NativeType76Family}};
  for (const Case& c : cases) {
    DescriptorWorld w(c.type);
    EXPECT_FALSE(allocation_authenticates(w.store, DescriptorWorld::ACTOR, c.type, w.families.table)) << c.type;
    w.families.add(c.family, {c.type});
    EXPECT_TRUE(allocation_authenticates(w.store, DescriptorWorld::ACTOR, c.type, w.families.table)) << c.type;
  }
  // Type 16 counts only with its family's model in every slot.
  DescriptorWorld w(16);
  w.families.add(SchedulerFamily::Intro2Type16, {16});
  EXPECT_FALSE(native_insect_allocation_authenticates(w.store, DescriptorWorld::ACTOR, w.families.table));
  // Four slots must all hold the family's model. The check above has the family installed and
  // still fails, so adoption of the type is not enough for this question.
  w.actor().model_slots = {257, 257, 257, 257};
  EXPECT_TRUE(native_insect_allocation_authenticates(w.store, DescriptorWorld::ACTOR, w.families.table));
  // A person is not an insect.
  DescriptorWorld person(86);
  // The family entry for type 86 is present, so the refusal comes from the type not being an
  // insect and not from a missing allocation.
  person.families.add(SchedulerFamily::NativeType86, {86});
  EXPECT_FALSE(native_insect_allocation_authenticates(person.store, DescriptorWorld::ACTOR, person.families.table));
}

// An ordinary person is checked against the receipt of its construction,
// whichever owner runs it (wandering, carried, attracted): no family entry
// answers for it, and a carried person's route task meets the captor's pair.
TEST(DescriptorAllocation, AnOrdinaryPersonByTheReceiptOfItsConstruction) {
  constexpr std::uint32_t PERSON = 4;
  DescriptorWorld w(9);  // no family entries at all
  entity::EntityManager store = testkit::built_person_store(PERSON, 0x4000, 0x4000);
  // The family table is empty and the answer is still yes, so a person must not be sent through
  // the family entries as other types are. Its receipt has to match both the actor and the store
  // that built it.
  EXPECT_TRUE(allocation_authenticates(store, PERSON, 9, w.families.table));
  store.lease_high_word = 8;  // a rebuilt store: the receipt is not this store's
  EXPECT_FALSE(allocation_authenticates(store, PERSON, 9, w.families.table));
  store.lease_high_word = 7;
  // With the receipt gone the person is refused although the actor and its type are unchanged: the
  // type number alone proves nothing about how the actor was made.
  store.find_entity(PERSON)->type9_native_receipt.reset();
  EXPECT_FALSE(allocation_authenticates(store, PERSON, 9, w.families.table));
}

}  // namespace qel_game::native_actor_descriptor_contact::native_actor_descriptor_contact_test
