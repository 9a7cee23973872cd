#include "qel_game/families/common/native_actor_descriptor_contact.hpp"

#include <gtest/gtest.h>

#include "qel_core/fatal.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"
#include "testkit/scheduler_family_stubs.hpp"

namespace qel_game::native_actor_descriptor_contact::native_actor_descriptor_contact_test {

using qel_formats::world_random::WorldRandom;

constexpr std::int32_t kAhead = 0x40000000;  // half of +x in Q31

DescriptorBodyBasis basis_at(std::int16_t x, std::int16_t z) {
  return {.normal = {kAhead, 0, 0}, .position = {x, 7, z}, .heading = 1000, .roll = 200};
}
constexpr std::array<std::int16_t, 3> kOtherAhead{600, 0, 0};

RouteDescriptor route_to(std::int16_t x, std::int16_t z) {
  return {.first_value = 9, .direction_multiplier = 1, .third_value = 4, .target = {x, 3, z}, .last_value = 5};
}

DescriptorTopology ground_actor(std::int16_t base_speed, std::optional<DescriptorSubDValues> sub_d) {
  return {.sub_a = {true, DescriptorSubARuntime{{1, 400}, 1, 80}}, .target_speed_base_raw = base_speed, .sub_d = sub_d};
}

TEST(DescriptorContactPlan, RefusesWhatItCannotPlan) {
  struct Case {
    const char* name;
    DescriptorTopology topology;
    std::optional<DescriptorPlanError> error;
  };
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
      EXPECT_EQ(plan.error(), *c.error) << c.name;
      EXPECT_EQ(random.state, 1234u) << c.name << ": no draw before a refusal";
    } else {
      EXPECT_TRUE(plan) << c.name;
    }
  }
}

TEST(DescriptorContactPlan, ContactFromBehindIsAFatalStop) {
  WorldRandom random{1};
  try {
    (void)plan_ahead(basis_at(0, 0), 5, {-600, 0, 0}, route_to(0, 0), ground_actor(400, std::nullopt), random);
    ADD_FAILURE() << "no stop";
  } catch (const qel_core::FatalStop& stop) {
    EXPECT_STREQ(stop.what(), "same accepted half-space");
  }
  // Differences wrap to 16 bits: a body "behind" across the wrap lies ahead.
  EXPECT_EQ(half_space_sum(basis_at(32000, 0), {-32000, 0, 0}), 768);
  EXPECT_EQ(half_space_sum(basis_at(0, 0), {-600, 0, 0}), -300);
}

TEST(DescriptorContactPlan, PersonTurnsWithoutADraw) {
  WorldRandom random{99};
  DescriptorTopology person{.sub_a = {true, DescriptorSubARuntime{{1, 400}, -1, 80}}, .flyer = 0, .person = 1};
  RouteDescriptor route = route_to(300, 300);
  route.direction_multiplier = -1;
  DescriptorBodyBasis basis = basis_at(0, 0);
  basis.heading = 60000;
  const auto plan = plan_ahead(basis, 5, kOtherAhead, route, person, random);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->heading, static_cast<std::uint16_t>(60000 + 8192));
  EXPECT_EQ(plan->roll, 200);
  EXPECT_EQ(plan->route, route);
  EXPECT_FALSE(plan->sub_d_reversal_write);
  EXPECT_EQ(plan->detail, 0);
  EXPECT_EQ(random.state, 99u);
  EXPECT_EQ(plan->sub_a, (DescriptorSubARuntime{{1, 400}, -1, 80}));
}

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
    WorldRandom expected_draws{777};
    const auto plan = plan_ahead(basis_at(0, 0), 5, kOtherAhead, route_to(100, -100), c.topology, random);
    ASSERT_TRUE(plan) << c.name;
    EXPECT_EQ(plan->detail, c.detail) << c.name;
    for (int i = 0; i < c.detail - 2; ++i) expected_draws.next();
    const std::uint32_t s1 = expected_draws.next();
    const std::uint32_t s2 = expected_draws.next();
    EXPECT_EQ(random, expected_draws) << c.name;
    // Both axes near the old target: a little short of it.
    EXPECT_EQ(plan->route.target, (std::array<std::int16_t, 3>{static_cast<std::int16_t>(100 - (s1 >> 24)), 7,
                                                                static_cast<std::int16_t>(-100 - (s2 >> 24))}))
        << c.name;
    EXPECT_EQ(plan->route.direction_multiplier, -1) << c.name;
    EXPECT_EQ(plan->route.third_value, 1500u) << c.name;
    EXPECT_EQ(plan->route.first_value, 9u) << c.name;
    EXPECT_EQ(plan->route.last_value, 5) << c.name;
    EXPECT_EQ(plan->heading, 1000) << c.name;
  }
  // A floor of 50 is held only against the first draw.
  WorldRandom random{777};
  const auto floored = plan_ahead(basis_at(0, 0), 5, kOtherAhead, route_to(0, 0), ground_actor(40, std::nullopt), random);
  ASSERT_TRUE(floored);
  EXPECT_EQ(floored->sub_a, (DescriptorSubARuntime{{0, 50}, -1, 80}));
}

TEST(DescriptorContactPlan, SubDReversalStepsHeadingAndCoupledRoll) {
  struct Case {
    std::int32_t divisor;
    bool couple;
    std::int32_t step;
  };
  const Case cases[] = {{4, false, 31250}, {4, true, 31250}, {-4, false, -31250}, {40, true, 3125}, {500000, false, 0}};
  for (const Case& c : cases) {
    WorldRandom random{5};
    const auto plan = plan_ahead(basis_at(0, 0), 5, kOtherAhead, route_to(0, 0),
                                 ground_actor(400, DescriptorSubDValues{c.divisor, c.couple}), random);
    ASSERT_TRUE(plan) << c.divisor;
    const auto heading = static_cast<std::uint16_t>(1000 - c.step);
    const auto roll = static_cast<std::uint16_t>(c.couple ? 200 - c.step : 200);
    EXPECT_EQ(plan->sub_d_reversal_write,
              (common_mover::target_prelude::CommonMoverSubDReversalWrite{c.step, heading, roll}))
        << c.divisor;
    EXPECT_EQ(plan->heading, heading) << c.divisor;
    EXPECT_EQ(plan->roll, roll) << c.divisor;
  }
}

TEST(DescriptorContactPlan, FarTargetsStayInTheirWindowsOverManySeeds) {
  const DescriptorBodyBasis basis = basis_at(-3000, 3000);
  for (std::uint32_t seed = 0; seed < 10000; ++seed) {
    WorldRandom random{seed * 2654435761u};
    const auto plan = plan_ahead(basis, 5, {-2400, 0, 3000}, route_to(5000, -5000), ground_actor(400, std::nullopt), random);
    ASSERT_TRUE(plan);
    const int dx = plan->route.target[0] - basis.position[0];
    const int dz = plan->route.target[2] - basis.position[2];
    ASSERT_GE(dx, -512) << seed;
    ASSERT_LE(dx, 511) << seed;
    ASSERT_GE(dz, 0) << seed;
    ASSERT_LE(dz, 1023) << seed;
    ASSERT_EQ(plan->route.target[1], 7);
  }
}

TEST(DescriptorContactPlan, ReverseWritesFollowTheNewDirection) {
  struct Case {
    const char* name;
    std::uint8_t fish, flyer, person;
    std::int32_t direction;
    std::optional<bool> sub_f, sub_g;
  };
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
  EXPECT_FALSE(private_state(ActorTaskRuntime{}));
  for (F family : {F::OrdinaryType9Wander, F::MobbingApproach, F::RunAway, F::FishTargetRoute}) {
    EXPECT_TRUE(is_descriptor_task(family));
  }
  for (F family : {F::MobbingDive, F::SharkAttack, F::TumbleOutOfSky, F::GuardLocationAcquisition}) {
    EXPECT_FALSE(is_descriptor_task(family));
  }
}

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
    entity::EntityManager store = testkit::stub_store(
        kLease, {testkit::stub_entity(5, 63), testkit::stub_entity(6, 10), testkit::stub_entity(7, 41)});
    specialized_actor_task_production::SpecializedActorTaskScheduler scheduler;
    scheduler.owners = {testkit::stub_owner(Intro2Type10, 6, store.actor_lease(6))};
    if (c.possessed) scheduler.possession = possession::live::Possession{.possessed_entity_id = c.id};
    if (c.park) {
      ASSERT_TRUE(scheduler.park_native_contact_prefix(store, c.id)) << c.name;
    }
    EXPECT_EQ(completed_contact_owner(store, scheduler, c.id), c.contact) << c.name;
    EXPECT_EQ(flying_static_contact_owner_completed(scheduler, store, c.id), c.flying) << c.name;
  }
}

}  // namespace qel_game::native_actor_descriptor_contact::native_actor_descriptor_contact_test
