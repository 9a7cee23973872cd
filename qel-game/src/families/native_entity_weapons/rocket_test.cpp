/*
 * Tests the rocket's set-up and its flight forces apart from each other. The set-up cases pick the
 * generator's state so that both draws are known, then compare the speed, the stored record and
 * the order of the tasks. The flight cases run single frames from a fixture high above flat ground
 * and measure the velocity along the nose and the side axis. Bounds are used where rounding or
 * rates make an exact number a poor check.
 */
#include "qel_game/families/native_entity_weapons/rocket.hpp"

#include <gtest/gtest.h>

#include "qel_core/fatal.hpp"
#include "qel_game/actors/actor_task_dispatcher.hpp"
#include "qel_game/actors/common_mover/sub_c.hpp"
#include "testkit/world_random.hpp"

namespace qel_game::native_entity_weapons::rocket_test {
namespace {

using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;

// The starting lifetime of 550 differs from the value the set-up writes, so a missing write would
// be noticed.
entity::Entity rocket_entity() {
  entity::Entity e = entity::Entity::unresolved_port_entity(5, 5, 42, 42);
  e.entity_weapon = entity::EntityWeaponRecord{.weapon_class = 2, .lifetime = 550, .owner_id = 5};
  e.entity_weapon->rocket = entity::RocketFlightRecord{};
  return e;
}

TEST(Rocket, FlightSetUpRaisesTheSpeedTwiceAndInstallsItsTasks) {
  struct Case {
    std::int16_t speed_word;
    std::uint32_t first;  // the generator's state after its first step
    std::int32_t speed;
    std::array<std::uint16_t, 2> draws;
  };
  // In the second row the draws give r = 255 and then 3: 3000 + 298 = 3298, and 3298 × 3 ÷ 2560
  // truncates to 3, giving 3301. In the last row the speed is so small that both raises truncate
  // to 0.
  const Case cases[] = {
      {3000, 0x00FFFFFF, 3296, {0x00FF, 0xFD23}},    // + 0, then + 3000 × 253 ÷ 2560
      {3000, 0xFF000000, 3301, {0xFF00, 0x0326}},    // + 298, then + 3
      {-3000, 0xFF000000, -3301, {0xFF00, 0x0326}},  // truncating toward zero
      {1, 0x7F000000, 1, {0x7F00, 0x8326}},
  };
  for (const Case& c : cases) {
    entity::Entity e = rocket_entity();
    // The generator is set one step before the wanted state, because the set-up steps it before
    // reading.
    qel_formats::world_random::WorldRandom random{testkit::world_random_state_before(c.first)};
    const RocketSetUp set_up = initialize_rocket_class22(e, c.speed_word, random);
    EXPECT_EQ(set_up.speed_raw, c.speed) << c.speed_word;
    EXPECT_EQ(set_up.draws, c.draws) << c.speed_word;
    EXPECT_EQ(e.entity_weapon->rocket->speed_raw, c.speed);
    EXPECT_EQ(e.entity_weapon->lifetime, ROCKET_SET_UP_LIFETIME);
  }

  entity::Entity e = rocket_entity();
  // The speed is not looked at from here on, so any seed would do.
  qel_formats::world_random::WorldRandom random{1};
  initialize_rocket_class22(e, 3000, random);
  const auto family = [&](ActorTaskSlot slot) { return e.actor_task_state(slot)->family(); };
  EXPECT_EQ(family(ActorTaskSlot::Primary), ActorTaskRuntimeFamily::RocketFlight);
  EXPECT_EQ(family(ActorTaskSlot::Tertiary), ActorTaskRuntimeFamily::RocketTrail);
  ASSERT_EQ(family(ActorTaskSlot::Secondary), ActorTaskRuntimeFamily::GuardLocationAcquisition);
  EXPECT_EQ(e.actor_task_state(ActorTaskSlot::Secondary)
                ->get_if<ActorTaskRuntimeFamily::GuardLocationAcquisition>()
                ->constructor_filter_override_raw,
            1u)
      << "the fuse starts in state 1";
  // Secondary first, then Tertiary, then Primary.
  EXPECT_LT(*e.actor_tasks.task_in_slot(ActorTaskSlot::Secondary), *e.actor_tasks.task_in_slot(ActorTaskSlot::Tertiary));
  // The entries rise in order of installation, so the two comparisons together pin the whole
  // order.
  EXPECT_LT(*e.actor_tasks.task_in_slot(ActorTaskSlot::Tertiary), *e.actor_tasks.task_in_slot(ActorTaskSlot::Primary));
}

// Each half takes away one of the two things the set-up requires; a fatal stop surfaces here as an
// exception.
TEST(Rocket, FlightSetUpStopsWithoutItsRecord) {
  qel_formats::world_random::WorldRandom random{1};
  entity::Entity no_lifetime = rocket_entity();
  no_lifetime.entity_weapon->lifetime.reset();
  EXPECT_THROW(initialize_rocket_class22(no_lifetime, 3000, random), qel_core::FatalStop);
  entity::Entity no_part = rocket_entity();
  no_part.entity_weapon->rocket.reset();
  EXPECT_THROW(initialize_rocket_class22(no_part, 3000, random), qel_core::FatalStop);
}

// The inputs refer to the three descriptors by reference, so the fixture must outlive whatever it
// hands out.
struct FlightFixture {
  entity_collision_state::SubCLiftDescriptor lift{200, 400, 0x1000, 100, 50, 0, 0, {}};
  entity_collision_state::SubBLateralDescriptor lateral{0x800, 0x400};
  entity_collision_state::SubAPropulsionDescriptor throttle{8000, -4000, 3000};
  // Level, nose along +x, high above flat ground at 0.
  RocketFlightInputs in(hover::RawVelocity v, std::int32_t thrust, std::uint32_t dt) const {
    return {.lift = lift,
            .lateral = lateral,
            .throttle = throttle,
            .thrust_raw = thrust,
            .gain = 1,
            .rate_percent = 100,
            .y = 5000,
            .velocity = v,
            .basis = hover::HoverBasis::from_angle_words(0, 0, 0),
            .surface_word = common_mover::sub_c::surface_sample_word(common_mover::sub_c::SurfaceKind::BareTerrain, 0, 0),
            .elapsed_micros = dt};
  }
};

TEST(Rocket, ThrustDrivesTowardItsSpeedAndDampingTakesTheSideSpeed) {
  const FlightFixture f;
  // This is the same level basis the fixture uses, so the projections read the speed along the
  // axes the forces act on.
  const hover::HoverBasis basis = hover::HoverBasis::from_angle_words(0, 0, 0);
  const auto forward = [&](const hover::RawVelocity& v) { return hover::project_q31(basis.forward, v); };
  const auto side = [&](const hover::RawVelocity& v) { return hover::project_q31(basis.lateral, v); };

  // 20 ms of 8000 per 2^20 µs: a push of 152 along the nose.
  const RocketFlightForces pushed = apply_rocket_flight_forces_raw(f.in({0, 0, 0}, 3000, 20000));
  // 8000 × 20000 ÷ 2^20 is 152.6; the margin of 2 leaves room for fixed-point rounding.
  EXPECT_NEAR(forward(pushed.velocity), 152, 2);
  // Close to the speed, the push stops exactly at it.
  const RocketFlightForces topped = apply_rocket_flight_forces_raw(f.in({2990, 0, 0}, 3000, 20000));
  // An unlimited push of 152 would end at 3142, so this shows that the drive is held at thrust ×
  // gain = 3000.
  EXPECT_NEAR(forward(topped.velocity), 3000, 1);
  // Faster than it, the throttle's braking half slows it.
  EXPECT_LT(forward(apply_rocket_flight_forces_raw(f.in({3500, 0, 0}, 3000, 20000)).velocity), 3500);
  // No thrust word: no push.
  EXPECT_EQ(forward(apply_rocket_flight_forces_raw(f.in({0, 0, 0}, 0, 20000)).velocity), 0);

  // A small side speed goes whole; a large one by the damping rate.
  const hover::RawVelocity small_side = basis.lateral[2] < 0 ? hover::RawVelocity{0, 0, -10} : hover::RawVelocity{0, 0, 10};
  // Thrust is 0 here, so the drive plays no part and the side speed must come to exactly 0.
  EXPECT_EQ(side(apply_rocket_flight_forces_raw(f.in(small_side, 0, 20000)).velocity), 0);
  // The sign follows the lateral axis so that the projected speed is positive and the bounds below
  // read the same whichever way the axis points.
  const hover::RawVelocity large_side = basis.lateral[2] < 0 ? hover::RawVelocity{0, 0, -2000} : hover::RawVelocity{0, 0, 2000};
  const std::int32_t left = side(apply_rocket_flight_forces_raw(f.in(large_side, 0, 20000)).velocity);
  // One 20 ms frame must take something but less than 100, which tells the limited rate apart from
  // the whole removal above.
  EXPECT_GT(left, 1900);
  EXPECT_LT(left, 2000);
}

TEST(Rocket, ALongFrameCountsAsAnEighthOfASecond) {
  const FlightFixture f;
  // Uncut, 400,000 µs would push by about 3051 and be held at 3000; counted as 125,000 µs it
  // pushes by about 953, so equality shows the limit.
  EXPECT_EQ(apply_rocket_flight_forces_raw(f.in({0, 0, 0}, 3000, 400000)),
            apply_rocket_flight_forces_raw(f.in({0, 0, 0}, 3000, 125000)));
  // A shorter frame must still differ, about 762 against 953; otherwise the equality above could
  // hold merely because time had no effect.
  EXPECT_NE(apply_rocket_flight_forces_raw(f.in({0, 0, 0}, 3000, 100000)),
            apply_rocket_flight_forces_raw(f.in({0, 0, 0}, 3000, 125000)));
}

}  // namespace
}  // namespace qel_game::native_entity_weapons::rocket_test
