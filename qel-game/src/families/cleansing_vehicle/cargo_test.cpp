// The cleansing vehicle carried as cargo: the relation with its carrier, the
// attach commit and the release preparation.
#include "qel_game/families/cleansing_vehicle/cargo.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string_view>

#include "qel_core/fatal.hpp"
#include "qel_game/families/cleansing_vehicle/tasks.hpp"
#include "testkit/cleansing_vehicle_world.hpp"

namespace qel_game::cleansing_vehicle::cargo_test {
namespace {

using namespace cleansing_vehicle::cargo;
using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;
using entity::Entity;
using Kind = CleansingVehicleError::Kind;

// A quarter of the 65536 raw steps around the axis, so the two vehicles are far apart in both
// directions and a guard search at the first does not find the second.
constexpr std::uint16_t FAR_X = testkit::VEHICLE_X + 0x4000;

// Two vehicles far apart: the first is carried by the second.
struct CargoWorld : testkit::CleansingVehicleWorld {
  // The order of the places matters: the first is the vehicle under test, the second is what
  // carrier() returns.
  CargoWorld() : CleansingVehicleWorld({{testkit::VEHICLE_X, testkit::VEHICLE_Z}, {FAR_X, testkit::VEHICLE_Z}}) {}
  std::uint32_t carrier() const { return id(1); }
  // Plays the caller's part after the commit by setting the carrier id and the attached bit. Only
  // the value is written, so prepare_release accepts it only because the world already has that
  // bit marked as known.
  void attach() {
    Entity& v = vehicle();
    commit_attach(v, attach_plan(v, carrier(), types[49]), effects.random);
    v.carrier_id = carrier();
    v.state_flags.value |= vehicle_bit::ATTACHED;
  }
};

// Starts from a relation that passes, then breaks one side at a time.
TEST(CleansingVehicleCargo, TheRelationNeedsALocalLivingVehicleAndALocalCarrier) {
  CargoWorld w;
  const VehicleResult<cargo::BehaviorSnapshot> related = relation_owner(w.manager, w.id(), w.carrier());
  ASSERT_TRUE(related);
  EXPECT_EQ(related->program->class_id, CLEANSING_PROGRAM);
  EXPECT_EQ(relation_owner(w.manager, w.id(), 9999),
            std::unexpected(CleansingVehicleError::runtime("local living cleansing relation")));
  // The first call succeeded, so the bit was known and clear; setting its value alone makes the
  // carrier remote.
  w.manager.find_entity(w.carrier())->state_flags.value |= vehicle_bit::REMOTE;
  EXPECT_EQ(relation_owner(w.manager, w.id(), w.carrier()),
            std::unexpected(CleansingVehicleError::runtime("local living cleansing relation")));
  // The carrier is still remote here, yet the error is Allocation, which shows that the vehicle's
  // id is checked first.
  EXPECT_EQ(relation_owner(w.manager, 9999, w.carrier()), std::unexpected(CleansingVehicleError::of(Kind::Allocation)));
}

TEST(CleansingVehicleCargo, AttachingACleansingVehicleSwitchesItToItsCarriedModeWithoutTasks) {
  CargoWorld w;
  w.attach();
  const Entity& v = w.vehicle();
  std::uint32_t mode = 0;
  ASSERT_NE(running_program(v, &mode), nullptr);
  EXPECT_EQ(mode, 1u);
  // The Primary slot still has a state, an empty one of the None family, because the commit
  // replaces that task where it clears the Tertiary one.
  EXPECT_NE(v.actor_tasks.state_in_slot(ActorTaskSlot::Primary)->get_if<ActorTaskRuntimeFamily::None>(), nullptr);
  EXPECT_FALSE(v.actor_tasks.task_in_slot(ActorTaskSlot::Tertiary));
  EXPECT_EQ(v.state_flags.value & vehicle_bit::CARGO_CLEARED, 0u);
  // Carried, it asks for no new behaviour.
  EXPECT_TRUE(tasks::reselect(w.manager, w.id(), w.effects.random));
}

TEST(CleansingVehicleCargo, AttachingAWaitingVehicleChangesNothingAndABrokenPlanStops) {
  CargoWorld w;
  Entity& v = w.vehicle();
  const entity_behavior::BehaviorProgram& stationary = *entity_behavior::behavior_program(STATIONARY_PROGRAM);
  // A fresh world's vehicle runs the cleansing style, so the waiting behaviour has to be published
  // first to get a plan with `apply` false.
  ASSERT_TRUE(tasks::publish_selection(
      v, w.types[49], stationary, *entity_behavior::BehaviorContextRuntime::from_published_weighted_selection(stationary),
      w.effects.random));
  // A full copy, so the comparison after the commit covers whatever Entity's equality covers, not
  // just the fields an attach writes.
  const Entity before = v;
  const AttachPlan plan = attach_plan(v, w.carrier(), w.types[49]);
  EXPECT_FALSE(plan.apply);
  commit_attach(v, plan, w.effects.random);
  EXPECT_EQ(v, before);

  AttachPlan broken = plan;
  // Without this the commit would return early and never reach the missing context.
  broken.apply = true;
  v.behavior_context = {};
  EXPECT_THROW(commit_attach(v, broken, w.effects.random), qel_core::FatalStop);
}

using Topology = entity_collision_state::CommonMoverComponentTopology;

// The plan's copy of the type, with one component declared or not.
void with_component(AttachPlan& plan, bool Topology::*component, bool declared) {
  // Edits a copy and wraps it as known again, so only the plan's metadata changes and the world's
  // type table keeps its own.
  Topology topology = *plan.metadata.topology.known_value();
  topology.*component = declared;
  plan.metadata.topology = decltype(plan.metadata.topology)::known(topology);
}

// What the attach preparation has already checked, found broken at the
// commit, stops the program with the condition's name.
TEST(CleansingVehicleCargo, AnAttachWhoseCheckedGraphIsBrokenStopsNamingIt) {
  struct BrokenCase {
    const char* name;
    std::function<void(Entity&, AttachPlan&)> spoil;
    std::string_view stop;
  };
  // Each case spoils one condition and leaves the others intact. That matters most for Sub-H,
  // which is checked after Sub-A and the drive: a fault there would stop with the other message.
  // UNCONSTRUCTED + 1 is the lowest phase the commit refuses.
  const BrokenCase cases[] = {
      {"no behaviour context", [](Entity& v, AttachPlan&) { v.behavior_context = {}; },
       "preflighted Type49 carrying graph"},
      {"a drive of a later phase",
       [](Entity& v, AttachPlan&) { (*v.propulsion_runtime.known_value())->phase = entity::sub_a_phase::UNCONSTRUCTED + 1; },
       "preflighted Type49 carrying graph"},
      {"a type without Sub-A", [](Entity&, AttachPlan& plan) { with_component(plan, &Topology::sub_a, false); },
       "preflighted Type49 carrying graph"},
      {"a type with Sub-H", [](Entity&, AttachPlan& plan) { with_component(plan, &Topology::sub_h, true); },
       "Type49 has no H"},
  };
  for (const BrokenCase& c : cases) {
    // A new world for each case, since the commit has already changed state flags, and in some
    // cases the context and tasks, by the time it stops.
    CargoWorld w;
    Entity& v = w.vehicle();
    AttachPlan plan = attach_plan(v, w.carrier(), w.types[49]);
    // A plan with `apply` false would return quietly, and the case would fail for the wrong
    // reason.
    ASSERT_TRUE(plan.apply) << c.name;
    c.spoil(v, plan);
    try {
      commit_attach(v, plan, w.effects.random);
      ADD_FAILURE() << c.name << ": no stop";
    } catch (const qel_core::FatalStop& stop) {
      // Wrapping what() in a string_view compares the text, not the pointers.
      EXPECT_EQ(std::string_view(stop.what()), c.stop) << c.name;
    }
  }
}

TEST(CleansingVehicleCargo, AReleaseNeedsItsOwnCarrierAndDropsWhereTheVehicleIs) {
  CargoWorld w;
  // Before the attach the relation itself is fine, so this error comes from the missing carrier
  // id.
  EXPECT_EQ(prepare_release(w.manager, w.id(), w.carrier(), std::nullopt, w.terrain),
            std::unexpected(CleansingVehicleError::runtime("cleansing release relation")));
  w.attach();
  const VehicleResult<ReleasePlan> here = prepare_release(w.manager, w.id(), w.carrier(), std::nullopt, w.terrain);
  ASSERT_TRUE(here);
  const std::uint64_t raw = w.vehicle().position_raw();
  EXPECT_EQ(here->drop_raw, (std::array<std::uint16_t, 3>{static_cast<std::uint16_t>(raw),
                                                          static_cast<std::uint16_t>(raw >> 16),
                                                          static_cast<std::uint16_t>(raw >> 32)}));
  // The other vehicle is 0x4000 raw steps away, out of the search's reach.
  EXPECT_FALSE(here->candidate);
  EXPECT_FALSE(here->aligned);  // the carried mode does not land on the terrain

  // Dropped beside the other vehicle, which is of the kind the search looks for.
  const std::array<std::uint16_t, 3> beside{static_cast<std::uint16_t>(FAR_X + 0x100), 0, testkit::VEHICLE_Z};
  // The drop lies 0x100 raw steps from the second vehicle, and the plan must keep the given point
  // instead of the vehicle's own position.
  const VehicleResult<ReleasePlan> near = prepare_release(w.manager, w.id(), w.carrier(), beside, w.terrain);
  ASSERT_TRUE(near);
  EXPECT_EQ(near->drop_raw, beside);
  // The expected answer follows the capability flags of the carried vehicle, which is of the same
  // type as the neighbour, so the test holds whether or not that type matches the guard filter.
  EXPECT_EQ(near->candidate, (w.vehicle().capability_flags & tasks::GUARD_KIND_MASK) != 0);

  // Named as its own carrier, the vehicle passes the relation check as a live local entity; the
  // stored carrier id is what refuses it.
  EXPECT_EQ(prepare_release(w.manager, w.id(), w.id(), std::nullopt, w.terrain),
            std::unexpected(CleansingVehicleError::runtime("cleansing release relation")));
}

}  // namespace
}  // namespace qel_game::cleansing_vehicle::cargo_test
