// The cleansing vehicle's choice between waiting and cleansing, its
// reselection and the tasks each behaviour installs.
#include "qel_game/families/cleansing_vehicle/tasks.hpp"

#include <gtest/gtest.h>

#include "testkit/cleansing_vehicle_world.hpp"

namespace qel_game::cleansing_vehicle::tasks_test {
namespace {

using namespace cleansing_vehicle::tasks;
namespace gla = guard_location_owner::acquisition;
using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;
using entity::Entity;
using qel_formats::world_random::WorldRandom;
using Kind = CleansingVehicleError::Kind;

// Generator states whose next draw is 0xFFFF0000 and 0.
constexpr std::uint32_t TOP_DRAW = 0x701bf641;
constexpr std::uint32_t ZERO_DRAW = 0xa170f641;

// A live candidate of kind 0x20 `dx` raw units east of the vehicle.
gla::GuardLocationEntityRef neighbour(const Entity& vehicle, std::int32_t dx, entity::RetailStateWord state = {0x800, 0x5800}) {
  // The reference starts as a copy of the vehicle's own, so what is not overwritten below matches
  // the vehicle. It needs another id, because the tests with a lone vehicle also list the vehicle
  // itself.
  gla::GuardLocationEntityRef ref = gla::guard_location_entity_ref(vehicle);
  ref.id = vehicle.id + 100;
  ref.entity_type = 12;
  // The sum is cut back to 16 bits, so a coordinate wraps at the end of its range: 65000 + 3072 =
  // 68072 becomes 2536. Distances between candidates have to be taken the same way round.
  ref.position_raw[0] = static_cast<std::uint16_t>(ref.position_raw[0] + static_cast<std::uint32_t>(dx));
  ref.state_flags_raw = state;
  // The capability word has the bit of GUARD_KIND_MASK and is marked known, so the kind alone does
  // not keep the candidate out.
  ref.capability_flags = entity_collision_state::RetailRuntimeValue<std::uint32_t>::known(0x20);
  return ref;
}

struct ChoiceCase {
  const char* name;
  std::optional<std::int32_t> neighbour_dx;  // none: the vehicle is alone
  std::uint32_t random_state;
  std::size_t chosen;
};

TEST(CleansingVehicleSelection, WaitsBesideAnotherActorAndCleansesAlone) {
  testkit::CleansingVehicleWorld w;
  const Entity& v = w.vehicle();
  // The last three rows pin both edges. An offset of 3071 counts as near and 3072 does not, and
  // beside a neighbour the highest draw still gives choice 1.
  const ChoiceCase cases[] = {
      {"alone, the weight is 0 and the draw still taken", std::nullopt, ZERO_DRAW, 1},
      {"alone, whatever the draw", std::nullopt, TOP_DRAW, 1},
      {"a neighbour within the radius", 3071, ZERO_DRAW, 0},
      {"a neighbour, but the draw's very top", 3071, TOP_DRAW, 1},
      {"a neighbour at the radius does not count", 3072, ZERO_DRAW, 1},
  };
  for (const ChoiceCase& c : cases) {
    // The vehicle itself is in the list in each row, as it would be among a store's live entities.
    // The two lone rows therefore also show that it does not count as its own neighbour.
    std::vector<gla::GuardLocationEntityRef> candidates{gla::guard_location_entity_ref(v)};
    if (c.neighbour_dx) candidates.push_back(neighbour(v, *c.neighbour_dx));
    WorldRandom random{c.random_state};
    const auto chosen = select_with_candidates(v, candidates, random);
    ASSERT_TRUE(chosen) << c.name;
    EXPECT_EQ(chosen->choice_index, c.chosen) << c.name;
    EXPECT_EQ(chosen->program->class_id, c.chosen == 0 ? STATIONARY_PROGRAM : CLEANSING_PROGRAM) << c.name;
    // A second generator from the same state, advanced once, must equal the one used. This fails
    // if a draw is skipped when the weight is 0 as well as if an extra one is taken.
    WorldRandom once{c.random_state};
    once.next();
    EXPECT_EQ(random, once) << c.name;
  }
}

// The set-down vehicle's pick: (65534 × 32001) >> 16 is 32000, so the two top
// draws cleanse even beside a neighbour, and the one below them waits.
TEST(CleansingVehicleSelection, TheTwoTopDrawsCleanseBesideANeighbour) {
  struct Row {
    bool neighbour;
    std::uint32_t top_bits;
    std::uint32_t program;
  };
  // One step below the edge, (65533 × 32001) >> 16 is 31999, which is still under the weight of
  // 32000, so 65533 waits. 65534 and 65535 both give 32000 and fall past it.
  const Row rows[] = {
      {false, 0, CLEANSING_PROGRAM},          {false, 65535, CLEANSING_PROGRAM},
      {true, 0, STATIONARY_PROGRAM},          {true, 65533, STATIONARY_PROGRAM},
      {true, 65534, CLEANSING_PROGRAM},       {true, 65535, CLEANSING_PROGRAM},
  };
  for (const Row& row : rows) {
    // The state whose next draw has `top_bits` in its top half: s = (t - 2531011) / 214013 mod 2^32.
    constexpr std::uint32_t INVERSE = 0xB9B33155;
    // The low half of the target is zero, so the draw is the smallest one with these top bits. The
    // multiplier 214013 is odd and thus has an inverse modulo 2^32, which is why a state exists
    // for each target.
    const std::uint32_t target = row.top_bits << 16;
    WorldRandom random{(target - 2531011u) * INVERSE};
    WorldRandom check = random;
    ASSERT_EQ(check.next() >> 16, row.top_bits);
    const auto chosen = choose_with_neighbour(row.neighbour, random);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->program->class_id, row.program) << row.neighbour << " " << row.top_bits;
    EXPECT_EQ(random, check) << "one draw";
  }
}

// Evidence that cannot be read is an error and is not taken for an empty neighbourhood. The
// candidate 16 units away with a blank state word is refused, and a vehicle without its common
// axis is refused even when the candidate list is empty.
TEST(CleansingVehicleSelection, RefusesNearbyEvidenceAndABlockedCommonAxis) {
  testkit::CleansingVehicleWorld w;
  Entity& v = w.vehicle();
  WorldRandom random{1};
  const std::vector<gla::GuardLocationEntityRef> unreadable{neighbour(v, 16, {0, 0})};
  EXPECT_EQ(select_with_candidates(v, unreadable, random), std::unexpected(CleansingVehicleError::of(Kind::NearbyEvidence)));
  v.actor_common_axis = {};
  EXPECT_EQ(select_with_candidates(v, {}, random),
            std::unexpected(CleansingVehicleError::runtime("cleansing common axis")));
}

// The same vehicle is published twice, first waiting and then cleansing, so the second publication
// also has to replace the timer left in the primary slot.
TEST(CleansingVehicleSelection, StationaryKeepsATimerAloneAndCleansingDrawsItsSpeedTwice) {
  testkit::CleansingVehicleWorld w;
  Entity& v = w.vehicle();
  const entity_behavior::BehaviorProgram& stationary = *entity_behavior::behavior_program(STATIONARY_PROGRAM);
  const auto waiting = entity_behavior::BehaviorContextRuntime::from_published_weighted_selection(stationary);
  ASSERT_TRUE(waiting);
  ASSERT_TRUE(publish_selection(v, w.types[49], stationary, *waiting, w.effects.random));
  EXPECT_NE(v.actor_tasks.state_in_slot(ActorTaskSlot::Primary)->get_if<ActorTaskRuntimeFamily::Class0Timer>(), nullptr);
  EXPECT_FALSE(v.actor_tasks.task_in_slot(ActorTaskSlot::Secondary));
  EXPECT_FALSE(v.actor_tasks.task_in_slot(ActorTaskSlot::Tertiary));
  // "Stationary" sets 0x80000 and clears 0x10000.
  EXPECT_EQ(v.state_flags.value & 0x90000u, 0x80000u);

  const entity_behavior::BehaviorProgram& cleansing = *entity_behavior::behavior_program(CLEANSING_PROGRAM);
  const auto driving = entity_behavior::BehaviorContextRuntime::from_published_weighted_selection(cleansing);
  w.effects.random.state = ZERO_DRAW;  // the first speed 500, the second from the draw after it
  WorldRandom expected{ZERO_DRAW};
  expected.next();
  // The expected generator has now moved two steps, one for each speed. The second draw sets the
  // final speed by its top byte: 0 gives 500, and 255 gives 500 + 127500 / 2560 = 549.
  const std::uint32_t second = expected.next();
  ASSERT_TRUE(publish_selection(v, w.types[49], cleansing, *driving, w.effects.random));
  EXPECT_EQ(w.effects.random, expected);
  EXPECT_EQ(*(*v.propulsion_runtime.known_value())->target_speed_raw.known_value(),
            500 + static_cast<std::int32_t>((second >> 24) * 500 / 2560));
  const auto* drive = v.actor_tasks.state_in_slot(ActorTaskSlot::Primary)->get_if<ActorTaskRuntimeFamily::CleansingLandscape>();
  ASSERT_NE(drive, nullptr);
  const entity::RawPosition at = entity::raw_position(v);
  EXPECT_EQ(drive->target.target_position_raw,
            (wander_near_location::RawPositionWords{static_cast<std::int16_t>(at.x), at.y, static_cast<std::int16_t>(at.z)}));

  // A program of the catalogue that is neither of the two.
  const entity_behavior::BehaviorProgram& other = *entity_behavior::behavior_program(41);
  EXPECT_EQ(publish_selection(v, w.types[49], other, *driving, w.effects.random),
            std::unexpected(CleansingVehicleError::of(Kind::Graph)));
}

struct ReselectCase {
  const char* name;
  // Changes a freshly built vehicle before `reselect` runs. The expected value is a success or the
  // exact error, so the kind of refusal is part of the check.
  std::function<void(Entity&)> arrange;
  VehicleResult<void> expected;
};

TEST(CleansingVehicleSelection, ReselectionLeavesACarriedVehicleAndRefusesADyingOne) {
  const ReselectCase cases[] = {
      {"carried", [](Entity& v) { v.state_flags.value |= vehicle_bit::ATTACHED; }, {}},
      {"dying", [](Entity& v) { v.state_flags.value |= vehicle_bit::DYING; },
       std::unexpected(CleansingVehicleError::of(Kind::UnsupportedDeath))},
      {"cargo bit unknown", [](Entity& v) { v.state_flags.known_mask &= ~vehicle_bit::ATTACHED; },
       std::unexpected(CleansingVehicleError::runtime("task-result suppression"))},
      {"no behaviour", [](Entity& v) { v.behavior_context = {}; }, std::unexpected(CleansingVehicleError::of(Kind::Graph))},
  };
  // A new world for each row keeps one row's altered state bits or removed behaviour out of the
  // next. With the cargo bit, only the knowledge of it is removed: the value stays as it was, and
  // the refusal shows that an unknown bit is not read as "not carried".
  for (const ReselectCase& c : cases) {
    testkit::CleansingVehicleWorld w;
    c.arrange(w.vehicle());
    const Entity before = w.vehicle();
    EXPECT_EQ(reselect(w.manager, w.id(), w.effects.random), c.expected) << c.name;
    // A carried vehicle must come back equal in full, not just with the same tasks. For the
    // refused rows only the error is compared.
    if (c.expected) {
      EXPECT_EQ(w.vehicle(), before) << c.name;
    }
  }
  // The counterpart of the rows above: an unaltered vehicle does get a new choice, and its drive
  // is installed in the primary slot.
  testkit::CleansingVehicleWorld w;
  ASSERT_TRUE(reselect(w.manager, w.id(), w.effects.random));
  EXPECT_NE(w.vehicle().actor_tasks.state_in_slot(ActorTaskSlot::Primary)->get_if<ActorTaskRuntimeFamily::CleansingLandscape>(),
            nullptr);
}

}  // namespace
}  // namespace qel_game::cleansing_vehicle::tasks_test
