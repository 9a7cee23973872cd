// The cleansing vehicle's frame: the step throttle, the owner checks and the
// halted owner, the waiting timer, the target search and the terrain cleaning.
#include "qel_game/families/cleansing_vehicle/live.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string_view>

#include "qel_game/families/cleansing_vehicle/tasks.hpp"
#include "testkit/cleansing_vehicle_world.hpp"

namespace qel_game::cleansing_vehicle::live_test {
namespace {

using namespace cleansing_vehicle::live;
using actor_task_dispatcher::ActorTaskRuntime;
using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;
using entity::Entity;
using qel_formats::world_random::WorldRandom;
using Kind = VehicleFrameOutcome::Kind;

// Adoption is dereferenced unchecked, so the world's vehicle must authenticate and run a known
// program. The result is a snapshot: task slots and behaviour context are copied as they stand at
// the call, so a test that changes them must take its owner afterwards.
CleansingVehicleOwner owner_of(testkit::CleansingVehicleWorld& w) { return *adopt(w.manager, w.id()); }

// In each row `step` plus `carry` equals `accumulated` plus `frame_micros`: the throttle may delay
// time but must not lose any.
struct ThrottleCase {
  const char* name;
  std::uint32_t accumulated;
  std::uint32_t frame_micros;
  std::uint32_t step;
  std::uint32_t carry;
};

TEST(CleansingVehicleTick, AFullRateVehicleStepsWhatAccumulatedUpTo125000AndCarriesTheRest) {
  const ThrottleCase cases[] = {
      {"a 200,000 µs frame", 0, 200000, 125000, 75000},
      {"an ordinary frame", 0, 20000, 20000, 0},
      {"with a carry", 110000, 20000, 125000, 5000},
      {"exactly 125,001", 105001, 20000, 125000, 1},
  };
  for (const ThrottleCase& c : cases) {
    testkit::CleansingVehicleWorld w;
    // The timer is seeded with what an earlier frame would have left. With 110000 waiting and a
    // frame of 20000 the sum is 130000, of which 125000 is stepped and 5000 stays in the timer.
    w.vehicle().scheduler_step_timer = entity::RetailRuntimeValue<std::uint32_t>::known(c.accumulated);
    const VehicleTick ticked = live::tick_cleansing_vehicle(w.manager, owner_of(w), w.frame(c.frame_micros));
    EXPECT_EQ(ticked.outcome.kind, Kind::Stepped) << c.name << " " << (ticked.outcome.block ? debug_text(*ticked.outcome.block) : "");
    EXPECT_EQ(ticked.outcome.step_micros, c.step) << c.name;
    EXPECT_EQ(*w.vehicle().scheduler_step_timer.known_value(), c.carry) << c.name;
    ASSERT_TRUE(ticked.owner) << c.name;
    EXPECT_FALSE(ticked.owner->halted) << c.name;
  }
}

TEST(CleansingVehicleTick, ADyingOrRemoteVehicleIsNeverSteppedAndItsOwnerStays) {
  for (const std::uint32_t bit : {vehicle_bit::DYING, vehicle_bit::REMOTE}) {
    testkit::CleansingVehicleWorld w;
    // Adoption does not look at these state bits, so an owner can still be taken of a dying or
    // remote vehicle and the refusal has to come from the tick itself.
    w.vehicle().state_flags.value |= bit;
    const CleansingVehicleOwner owner = owner_of(w);
    // Comparing the vehicle with this copy also covers the step timer: a refused frame must not
    // add its time there, or the vehicle would owe steps for frames it was barred from.
    const Entity before = w.vehicle();
    const VehicleTick ticked = live::tick_cleansing_vehicle(w.manager, owner, w.frame());
    EXPECT_EQ(ticked.outcome.kind, Kind::Blocked);
    EXPECT_EQ(ticked.outcome.block, CleansingVehicleBlock::runtime("local living cleansing owner"));
    EXPECT_EQ(ticked.owner, owner);
    EXPECT_EQ(w.vehicle(), before);
  }
}

TEST(CleansingVehicleTick, AStaleOwnerIsDroppedAndAFailedStepHaltsTheOwnerForGood) {
  testkit::CleansingVehicleWorld w;
  CleansingVehicleOwner stale = owner_of(w);
  // The token is a copy of the birth's allocation word, so flipping one bit makes it differ
  // whatever its value, while entity id, tasks and context still match.
  stale.frame_token ^= std::uint64_t{1} << 32;
  const VehicleTick dropped = live::tick_cleansing_vehicle(w.manager, stale, w.frame());
  EXPECT_EQ(dropped.outcome.kind, Kind::Stale);
  EXPECT_FALSE(dropped.owner);

  // A wind the vehicle cannot drive in stops its world step after it moved.
  w.manager.environment.mode = entity::LevelEnvironment::ConstantWind;
  // A fresh owner is taken because the stale one was dropped. The same vehicle can still be
  // adopted, since the mismatch lay in the owner and not in the entity.
  const VehicleTick blocked = live::tick_cleansing_vehicle(w.manager, owner_of(w), w.frame());
  ASSERT_EQ(blocked.outcome.kind, Kind::Blocked);
  EXPECT_EQ(blocked.outcome.block, CleansingVehicleBlock::runtime("cleansing nonzero wind mode"));
  ASSERT_TRUE(blocked.owner);
  EXPECT_TRUE(blocked.owner->halted);
  // The halted flag alone settles this: the boundary check returns false on it before it compares
  // anything with the world.
  EXPECT_FALSE(completed_mutation_boundary(*blocked.owner, w.manager));

  // Halted: nothing is done however the world stands now.
  w.manager.environment.mode = entity::LevelEnvironment::None;
  // The copy is taken after the blocked step, which may already have altered the vehicle, so only
  // changes made by the halted tick would show.
  const Entity before = w.vehicle();
  const VehicleTick halted = live::tick_cleansing_vehicle(w.manager, *blocked.owner, w.frame());
  EXPECT_EQ(halted.outcome.kind, Kind::Halted);
  EXPECT_EQ(halted.owner, blocked.owner);
  EXPECT_EQ(w.vehicle(), before);
}

// Each check of the frame names what it found wrong; before the step
// throttle the owner stays as it was, after it the owner is halted.
TEST(CleansingVehicleTick, EachFailedCheckNamesItselfAndHaltsTheOwnerOnlyOnceTheStepBegan) {
  // `spoil` damages one piece of an otherwise sound vehicle, `message` is the text of the expected
  // Runtime block, and `halted` tells on which side of the throttle the check lies.
  struct RefusalCase {
    const char* name;
    std::function<void(Entity&)> spoil;
    std::string_view message;
    bool halted;
  };
  const RefusalCase cases[] = {
      {"a state mask without a ticking bit", [](Entity& v) { v.state_flags.known_mask &= ~0x8000000u; },
       "cleansing state bits", false},
      {"an unresolved step timer",
       [](Entity& v) { v.scheduler_step_timer = entity::RetailRuntimeValue<std::uint32_t>::unresolved(); },
       "cleansing scheduler state", false},
      {"a pending callback mass", [](Entity& v) { v.pending_callback_mass.flag = 1; }, "cleansing callback mass", true},
      {"overridden default flags",
       [](Entity& v) { v.effective_flags = entity::RetailRuntimeValue<std::uint32_t>::known(0x8038); },
       "cleansing default environment", true},
      {"no body basis", [](Entity& v) { v.body_basis.reset(); }, "physical basis", true},
      {"an unresolved health", [](Entity& v) { v.health_state = entity::RetailRuntimeValue<std::uint32_t>::unresolved(); },
       "cleansing health", true},
      {"no active model", [](Entity& v) { v.active_model.reset(); }, "cleansing model", true},
      {"an unresolved surface timer out of the water",
       [](Entity& v) {
         // Both changes are needed for this row: the bit is cleared to put the vehicle out of the
         // water, and only then is the unresolved timer the thing that stops it.
         v.state_flags.value &= ~0x20000000u;
         v.surface_timer = entity::RetailRuntimeValue<std::uint32_t>::unresolved();
       },
       "cleansing surface timer", true},
  };
  for (const RefusalCase& c : cases) {
    testkit::CleansingVehicleWorld w;
    // The owner is taken before the damage. None of the spoiled fields is part of the owner or of
    // the allocation check, so the tick does not end as Stale and reaches the check under test.
    const CleansingVehicleOwner owner = owner_of(w);
    c.spoil(w.vehicle());
    const VehicleTick ticked = live::tick_cleansing_vehicle(w.manager, owner, w.frame());
    ASSERT_EQ(ticked.outcome.kind, Kind::Blocked) << c.name;
    EXPECT_EQ(ticked.outcome.block, CleansingVehicleBlock::runtime(c.message))
        << c.name << ": " << debug_text(*ticked.outcome.block);
    ASSERT_TRUE(ticked.owner) << c.name;
    EXPECT_EQ(ticked.owner->halted, c.halted) << c.name;
    // Only an unhalted owner can be compared whole, because a halted one differs from the earlier
    // copy at least in its flag.
    if (!c.halted) {
      EXPECT_EQ(ticked.owner, owner) << c.name;
    }
  }
}

TEST(CleansingVehicleTick, AWaitingVehicleAsksForANewBehaviourAfter9000Ms) {
  testkit::CleansingVehicleWorld w;
  Entity& v = w.vehicle();
  const entity_behavior::BehaviorProgram& stationary = *entity_behavior::behavior_program(STATIONARY_PROGRAM);
  // The vehicle is switched to the stationary program first, since the waiting timer belongs to
  // that behaviour and a cleansing one would run its drive instead.
  ASSERT_TRUE(tasks::publish_selection(
      v, w.types[49], stationary, *entity_behavior::BehaviorContextRuntime::from_published_weighted_selection(stationary),
      w.effects.random));
  // A step of 20000 µs adds 20 ms. 8980 becomes exactly 9000 and does not ask yet, while 8999
  // becomes 9019 and does, so the wait must exceed the limit, not just reach it.
  for (const auto& [elapsed, asks] : {std::pair{0u, false}, std::pair{8980u, false}, std::pair{8999u, true}}) {
    // The timer task is replaced on each pass, so no case inherits the time counted by the one
    // before.
    v.actor_tasks.replace_prepared_with_retirement(
        ActorTaskSlot::Primary, ActorTaskRuntime::make<ActorTaskRuntimeFamily::Class0Timer>(Class0TimerTaskState{elapsed}));
    const BlockResult<bool> step = live::tick_primary(w.manager, w.id(), w.types[49], w.frame(), false, 20000);
    ASSERT_TRUE(step) << elapsed;
    EXPECT_EQ(*step, asks) << elapsed;
  }
}

TEST(CleansingVehicleTick, ASecondaryTaskBlocksEveryStep) {
  testkit::CleansingVehicleWorld w;
  // The task is placed before the owner is taken, so the snapshot includes it and agrees with the
  // vehicle. The block therefore comes from the occupied slot and not from an outdated owner.
  w.vehicle().actor_tasks.replace_prepared_with_retirement(
      ActorTaskSlot::Secondary, ActorTaskRuntime::make<ActorTaskRuntimeFamily::Class0Timer>(Class0TimerTaskState{}));
  const VehicleTick ticked = live::tick_cleansing_vehicle(w.manager, owner_of(w), w.frame());
  EXPECT_EQ(ticked.outcome.block, CleansingVehicleBlock::of(CleansingVehicleBlock::Kind::Graph));
}

// The drive's task with its target at the spawn point.
CleansingMovementTaskState at_spawn(const CleansingVehicleBirth& birth) {
  CleansingMovementTaskState task;
  // The birth keeps unsigned words and the target signed ones. The bits stay the same, so a spawn
  // word of 0x9000 is stored as -28672.
  task.target.target_position_raw = {static_cast<std::int16_t>(birth.spawn_raw[0]),
                                     static_cast<std::int16_t>(birth.spawn_raw[1]),
                                     static_cast<std::int16_t>(birth.spawn_raw[2])};
  return task;
}

// Positions wrap at 65536, so the difference is taken in 16 bits and then read as signed. From
// 0xfff0 to 0x0010 gives 32, not -65504.
std::int32_t offset(std::int16_t word, std::uint16_t from) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<std::uint16_t>(word) - from));
}

TEST(CleansingVehicleTarget, WithoutInfectionRing8LandsWithinMinus4374To4988OfTheSpawn) {
  testkit::CleansingVehicleWorld w;
  const CleansingVehicleBirth birth = w.vehicle().cleansing_vehicle->birth;
  std::int32_t low = 0, high = 0;
  for (std::uint32_t seed = 0; seed < 4000; ++seed) {
    CleansingMovementTaskState task = at_spawn(birth);
    // The multiplier is odd, so modulo 2^32 the 4000 seeds stay distinct and are spread over the
    // whole range.
    WorldRandom random{seed * 2654435761u};
    WorldRandom sixteen = random;
    // Eight rings at two draws each make sixteen. The draw that decides whether to keep a target
    // is not among them, so it is spent only when the target's cell is infected.
    for (int i = 0; i < 16; ++i) sixteen.next();
    live::choose_target(task, birth, w.terrain, random);
    EXPECT_EQ(random, sixteen);
    // Lanes 0 and 2 are the horizontal ones. Lane 1 is the height, which must stay at the spawn
    // value.
    for (const std::size_t lane : {std::size_t{0}, std::size_t{2}}) {
      const std::int32_t d = offset(task.target.target_position_raw[lane], birth.spawn_raw[lane]);
      ASSERT_GE(d, -4374);
      ASSERT_LE(d, 4988);
      low = std::min(low, d);
      high = std::max(high, d);
    }
    EXPECT_EQ(task.target.target_position_raw[1], static_cast<std::int16_t>(birth.spawn_raw[1]));
  }
  // The draws reach near both ends.
  EXPECT_LT(low, -4300);
  EXPECT_GT(high, 4900);
}

TEST(CleansingVehicleTarget, AnInfectedTargetIsKeptUnlessOneDrawIn64AndTheNearestInfectedRingWins) {
  // Every cell within a cell of the spawn is infected: ring 1 always finds one.
  std::vector<std::size_t> around;
  const std::size_t cx = testkit::VEHICLE_X >> 8, cz = testkit::VEHICLE_Z >> 8;
  // Nine cells are marked, indexed as x * 256 + z. The subtraction is unsigned, so the spawn cell
  // must not lie on the grid's edge.
  for (std::size_t x = cx - 1; x <= cx + 1; ++x)
    for (std::size_t z = cz - 1; z <= cz + 1; ++z) around.push_back(x * 256 + z);
  testkit::CleansingVehicleWorld w({{testkit::VEHICLE_X, testkit::VEHICLE_Z}}, around);
  const CleansingVehicleBirth birth = w.vehicle().cleansing_vehicle->birth;

  CleansingMovementTaskState kept = at_spawn(birth);
  WorldRandom random{1};  // its next draw has a bit in 0x3f0000
  // The mask covers six bits, so one draw in 64 has them all clear. This assertion guards the
  // choice of seed: if the generator changed, the keep case would otherwise fail for a misleading
  // reason.
  ASSERT_NE(WorldRandom{1}.next() & 0x3f0000, 0u);
  live::choose_target(kept, birth, w.terrain, random);
  EXPECT_EQ(kept.target, at_spawn(birth).target);

  CleansingMovementTaskState searched = at_spawn(birth);
  WorldRandom zero{0xa170f641};  // its next draw is 0
  WorldRandom three = zero;
  for (int i = 0; i < 3; ++i) three.next();
  // A draw of 0 has the six bits clear, so the infected target is given up although it is still
  // valid, and the search starts at ring 1.
  live::choose_target(searched, birth, w.terrain, zero);
  EXPECT_EQ(zero, three);  // the keep draw and ring 1's two
  EXPECT_LE(std::abs(offset(searched.target.target_position_raw[0], birth.spawn_raw[0])), 256);
  EXPECT_LE(std::abs(offset(searched.target.target_position_raw[2], birth.spawn_raw[2])), 256);
}

TEST(CleansingVehicleTerrainTask, BelowFullRateACellNearTheVehicleIsCuredThroughTheLevel) {
  testkit::CleansingVehicleWorld w;
  // The task is told of the rate by its argument, and the vehicle's own bit is cleared to agree
  // with it, as it would in a real frame.
  w.vehicle().state_flags.value &= ~vehicle_bit::FULL_RATE;
  ASSERT_TRUE(live::terrain_task::tick(w.manager, w.id(), w.frame(), true, 20000));
  ASSERT_EQ(w.writer.writes.size(), 1u);
  const infection_listeners::InfectionCellWrite& cure = w.writer.writes[0];
  EXPECT_EQ(cure.infected, 0);
  EXPECT_LE(std::abs(offset(static_cast<std::int16_t>(cure.x_raw), testkit::VEHICLE_X)), 256);
  EXPECT_LE(std::abs(offset(static_cast<std::int16_t>(cure.z_raw), testkit::VEHICLE_Z)), 256);
  // The write packs z into the high byte and x into the low one. With x 0x1234 and z 0x5678 the
  // cell is 0x5612, the reverse of the x * 256 + z order used for the terrain grid.
  EXPECT_EQ(cure.cell, static_cast<std::uint16_t>((cure.z_raw & 0xff00) | cure.x_raw >> 8));

  // A carried vehicle leaves the terrain alone; a refused write is the task's block.
  w.vehicle().state_flags.value |= vehicle_bit::ATTACHED;
  ASSERT_TRUE(live::terrain_task::tick(w.manager, w.id(), w.frame(), true, 20000));
  EXPECT_EQ(w.writer.writes.size(), 1u);
  // The attached bit must go again before the failing write, because a carried vehicle would not
  // reach the writer and the tick would succeed.
  w.vehicle().state_flags.value &= ~vehicle_bit::ATTACHED;
  w.writer.fail_with = "infection radar redraw";
  EXPECT_EQ(live::terrain_task::tick(w.manager, w.id(), w.frame(), true, 20000),
            std::unexpected(CleansingVehicleBlock::runtime("infection radar redraw")));
}

TEST(CleansingVehicleTick, ALoneVehicleDrivesTowardItsInfectedCells) {
  std::vector<std::size_t> ring;
  const std::size_t cx = testkit::VEHICLE_X >> 8, cz = testkit::VEHICLE_Z >> 8;
  // The infected cells lie four to eight cells off along x and none is nearer, so the inner rings
  // can find nothing and the search has to reach outward.
  for (std::size_t d = 4; d <= 8; ++d) ring.push_back((cx + d) * 256 + cz);
  testkit::CleansingVehicleWorld w({{testkit::VEHICLE_X, testkit::VEHICLE_Z}}, ring);
  std::optional<CleansingVehicleOwner> owner = owner_of(w);
  const entity::RawPosition start = entity::raw_position(w.vehicle());
  for (int frame = 0; frame < 300 && owner; ++frame) {
    const VehicleTick ticked = live::tick_cleansing_vehicle(w.manager, *owner, w.frame());
    // The block is dereferenced only when the assertion fails, which is when the outcome is
    // Blocked and carries one.
    ASSERT_NE(ticked.outcome.kind, Kind::Blocked) << frame << " " << debug_text(*ticked.outcome.block);
    // The returned owner has to be carried into the next frame: a new behaviour replaces tasks and
    // context, and an owner from before that would no longer match.
    owner = ticked.owner;
  }
  ASSERT_TRUE(owner);
  const entity::RawPosition end = entity::raw_position(w.vehicle());
  const std::int32_t dx = static_cast<std::int16_t>(static_cast<std::uint16_t>(end.x - start.x));
  const std::int32_t dz = static_cast<std::int16_t>(static_cast<std::uint16_t>(end.z - start.z));
  // 512 units are two cells. The nearest infected cell is four cells away, so the vehicle has to
  // have travelled but need not have arrived.
  EXPECT_GT(std::max(std::abs(dx), std::abs(dz)), 512);
}

}  // namespace
}  // namespace qel_game::cleansing_vehicle::live_test
