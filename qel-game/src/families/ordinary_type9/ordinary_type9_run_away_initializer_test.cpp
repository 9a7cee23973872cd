/*
 * Checks the speed formula, the tasks and evidence of a whole set-up, what a refused row leaves
 * behind, and the fatal stops for unusable metadata. Each set-up starts from a new Person whose
 * Primary and Tertiary slots are already taken, so replacing and clearing have something to act
 * on. Expected draws come from a copy of the person's random generator advanced in step, which
 * checks the number of draws as well as their values. Fatal stops are caught as FatalStop
 * exceptions.
 */
#include "qel_game/families/ordinary_type9/ordinary_type9_run_away_initializer.hpp"

#include <gtest/gtest.h>

#include "qel_core/fatal.hpp"
#include "qel_game/scheduler/task_states/shared_retarget_task_state.hpp"
#include "qel_game/scheduler/task_states/target_acquisition_task_state.hpp"
#include "testkit/person_world.hpp"

namespace qel_game::ordinary_type9_run_away_initializer::ordinary_type9_run_away_initializer_test {

namespace {

using actor_task_dispatcher::ActorTaskRuntime;
using actor_task_dispatcher::ActorTaskRuntimeFamily;
using entity_collision_state::RetailRuntimeValue;

// Read from the low end in 16-bit words this is 0x4E80, 0x0120 and 0x3E40, with an unused zero
// word on top.
constexpr std::uint64_t AT = 0x0000'3E40'0120'4E80ull;

struct Person {
  testkit::PersonWorld w;
  entity::ActorTasks tasks;
  entity::SubAPropulsionRuntime sub_a{RetailRuntimeValue<std::int32_t>::known(250), 1.0f, 100, 0};
  // The fixed seed gives each Person the same draws.
  qel_formats::world_random::WorldRandom random{0xBEEF};
  Person() {
    // These two installs take task ids 1 and 2, which is why the tests find the set-up's tasks
    // under 3 and 4.
    tasks.replace_prepared_with_retirement(ActorTaskSlot::Primary,
                                           ActorTaskRuntime::make<ActorTaskRuntimeFamily::OrdinaryType9Wander>());
    tasks.replace_prepared_with_retirement(ActorTaskSlot::Tertiary,
                                           ActorTaskRuntime::make<ActorTaskRuntimeFamily::AttractAttentionCue>());
  }
};

}  // namespace

TEST(OrdinaryType9RunAwayInitializer, ARowsSpeedComesFromTheTopByteOfItsDraw) {
  // With base 250 a top byte of 10 adds 2500 / 2560 = 0, 11 adds 2750 / 2560 = 1 and 255 adds
  // 63750 / 2560 = 24. The first case shows that the lower 24 bits add nothing.
  constexpr std::pair<std::uint32_t, std::int32_t> CASES[] = {
      {0x00FF'FFFFu, 250}, {0x0A00'0000u, 250}, {0x0B00'0000u, 251}, {0xFF00'0000u, 274}};
  for (auto [state, speed] : CASES) EXPECT_EQ(b6c0_drawn_speed(250, state), speed) << std::hex << state;
  // The step is -63750 / 2560, about -24.9, which becomes -24; rounding down would give -275.
  EXPECT_EQ(b6c0_drawn_speed(-250, 0xFF00'0000u), -274);  // truncated toward zero
}

// The initial set-up: Tertiary retired, then the acquisition in Secondary
// and the 500 ms wander in Primary, one draw each.
TEST(OrdinaryType9RunAwayInitializer, InstallsTheAcquisitionAndTheWanderWithADrawEach) {
  Person p;
  // A copy taken before the set-up runs, so drawing from it leaves the person's own generator
  // untouched.
  qel_formats::world_random::WorldRandom expected = p.random;
  const std::uint32_t first = expected.next();
  const std::uint32_t second = expected.next();
  const auto constructors =
      apply_ordinary_type9_run_away_acquiring_task_transaction_parts(AT, p.tasks, p.sub_a, p.w.metadata, p.random);
  // Equal generators mean that exactly as many numbers were drawn as here, two.
  EXPECT_EQ(p.random, expected);
  EXPECT_EQ(constructors[0],
            (OrdinaryType9RunAwayConstructorEvidence{static_cast<std::uint16_t>(first >> 16), b6c0_drawn_speed(250, first)}));
  EXPECT_EQ(constructors[1], (OrdinaryType9RunAwayConstructorEvidence{static_cast<std::uint16_t>(second >> 16),
                                                                      b6c0_drawn_speed(250, second)}));
  // Both rows write the target speed, and the second one's stands.
  EXPECT_EQ(p.sub_a.target_speed_raw, RetailRuntimeValue<std::int32_t>::known(b6c0_drawn_speed(250, second)));
  EXPECT_FALSE(p.tasks.task_in_slot(ActorTaskSlot::Tertiary));
  // Secondary has the lower id because the acquisition row is installed before the wander row.
  EXPECT_EQ(p.tasks.task_in_slot(ActorTaskSlot::Secondary), 3u);
  EXPECT_EQ(p.tasks.task_in_slot(ActorTaskSlot::Primary), 4u);
  const auto* acquire = p.tasks.state_in_slot(ActorTaskSlot::Secondary)->get_if<ActorTaskRuntimeFamily::TargetAcquisition>();
  ASSERT_NE(acquire, nullptr);
  // The radius and filter are the two initializer words of the test person's metadata; the
  // override is 0.
  EXPECT_EQ(*acquire, (TargetAcquisitionTaskState{3840, 132, 0}));
  const auto* wander = p.tasks.state_in_slot(ActorTaskSlot::Primary)->get_if<ActorTaskRuntimeFamily::SharedRetarget>();
  ASSERT_NE(wander, nullptr);
  EXPECT_EQ(wander->lifetime_ms, 500u);
  EXPECT_EQ(wander->elapsed_ms, 0u);
  EXPECT_EQ(wander->private_state.target_position_raw, (wander_near_location::RawPositionWords{0x4E80, 0x0120, 0x3E40}));
  EXPECT_EQ(wander->private_state.direction, 1);
}

// A refused row stops the set-up there: what ran before it stays, with
// its task id and its draw; nothing after it is taken.
TEST(OrdinaryType9RunAwayInitializer, ARefusedRowStopsTheSetupBeforeItsDraw) {
  struct Case {
    B6C0AllocationCheck check;
    // The number of rows that get applied, which is also the number of draws and of task ids
    // expected.
    std::size_t rows;
    std::optional<std::uint64_t> refused;
  };
  const Case cases[] = {
      {grants_every_b6c0_row, 2, std::nullopt},
      {[](const B6C0AllocationRequest& r) { return r.phase_index == 1; }, 1, 1},
      {[](const B6C0AllocationRequest& r) { return r.phase_index == 0; }, 0, 0},
  };
  for (const Case& c : cases) {
    Person p;
    const auto next_id = [&] {
      // The probe installs into a copy, so learning the next id does not use one up in the
      // person's own tasks.
      entity::ActorTasks probe = p.tasks;
      return probe.replace_prepared_with_retirement(ActorTaskSlot::Tertiary, ActorTaskRuntime{});
    };
    const auto id_before = next_id();
    qel_formats::world_random::WorldRandom expected = p.random;
    for (std::size_t i = 0; i < c.rows; ++i) expected.next();
    // Runs without the initializer check and with a null observer, so the allocation check alone
    // decides how far the set-up gets.
    const B6C0SetupResult result = run_b6c0_setup(AT, p.tasks, p.sub_a, p.w.metadata, p.random, c.check, false, nullptr);
    EXPECT_EQ(p.random, expected) << c.rows;
    // Each applied row takes one id and a refused row none, so refusing the second row moves the
    // next id on by 1.
    EXPECT_EQ(next_id() - id_before, c.rows) << c.rows;
    EXPECT_EQ(result.constructors[0].has_value(), c.rows > 0);
    EXPECT_EQ(result.constructors[1].has_value(), c.rows > 1);
    EXPECT_EQ(result.refused.has_value(), c.refused.has_value());
    if (c.refused) {
      EXPECT_EQ(result.refused->phase_index, *c.refused);
      EXPECT_EQ(result.refused->slot, B6C0_SUFFIXES[*c.refused].slot);
      EXPECT_EQ(result.refused->role, B6C0_SUFFIXES[*c.refused].role);
      // A partial result must not pass as a whole one: the missing evidence of the refused row
      // makes the call throw, and the failure line is reached only if it does not.
      try {
        (void)require_both_suffixes(result);
        ADD_FAILURE() << "a refused set-up passed for a whole one";
      } catch (const qel_core::FatalStop& stop) {
        EXPECT_STREQ(stop.what(), "successful B6C0 setup applies both suffixes");
      }
    }
  }
}

TEST(OrdinaryType9RunAwayInitializer, AMetadataThatCannotPrepareARowIsAFatalStop) {
  struct Case {
    const char* what;
    // Lambdas without captures convert to this plain function pointer.
    void (*change)(entity::EntityTypeRuntimeMetadata&);
    const char* message;
  };
  // Each case spoils a single part of otherwise usable metadata, so the error named is the first
  // one the checks meet.
  const Case cases[] = {
      {"no initializer", [](entity::EntityTypeRuntimeMetadata& m) { m.initializer.reset(); }, "MissingInitializer"},
      {"no Sub-A descriptor",
       [](entity::EntityTypeRuntimeMetadata& m) {
         // Known to be empty is not the same as unresolved, which would be reported as
         // UnresolvedSubADescriptor.
         m.propulsion = entity_collision_state::RetailOptional<qel_formats::collision::SubAPropulsionDescriptor>::known(std::nullopt);
       },
       "MissingSubADescriptor"},
      {"an unresolved topology",
       [](entity::EntityTypeRuntimeMetadata& m) {
         m.topology = RetailRuntimeValue<entity_collision_state::CommonMoverComponentTopology>::unresolved();
       },
       "UnresolvedComponentTopology"},
  };
  for (const Case& c : cases) {
    Person p;
    // The change is made to this case's own Person, so it does not carry over to the next case.
    c.change(p.w.metadata);
    try {
      (void)apply_ordinary_type9_run_away_acquiring_task_transaction_parts(AT, p.tasks, p.sub_a, p.w.metadata, p.random);
      ADD_FAILURE() << c.what;
    } catch (const qel_core::FatalStop& stop) {
      // The whole message is compared, so the error's name must match along with the fixed text
      // before it.
      EXPECT_EQ(std::string(stop.what()), std::string("exact Type-9 metadata and B6C0 phase must prepare: ") + c.message);
    }
  }
}

}  // namespace qel_game::ordinary_type9_run_away_initializer::ordinary_type9_run_away_initializer_test
