/*
 * Runs the live chase task against a small entity store: the visit of the task in the primary
 * slot, the snapshot of its target, and the controller that sets the drive from the distance
 * between chaser and target. ChaseWorld builds two actors, the task and one row of type metadata;
 * a test changes some of that, calls the function under test and reads the outcome from the return
 * value and the store. Elapsed time builds up in the task from tick to tick, so the order of ticks
 * within a test matters.
 */
#include "qel_game/families/common/chase_target/live_primary.hpp"

#include <gtest/gtest.h>

namespace qel_game::chase_target::live_primary::live_primary_test {

using actor_task_dispatcher::ActorTaskRuntime;
using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;
using entity_collision_state::RetailOptional;
using entity_collision_state::RetailRuntimeValue;

constexpr std::uint32_t CHASER = 3;
constexpr std::uint32_t TARGET = 8;
// Also the index of this type's metadata row, so the table needs at least 13 rows.
constexpr std::uint32_t CHASER_TYPE = 12;

// The height is fixed at 1.0, which is 256 in raw position words. The state word pairs a value
// with a mask of its known bits: here bit 0 is set and all 32 bits are known.
entity::Entity actor_at(std::uint32_t id, float x, float z) {
  entity::Entity e;
  e.id = id;
  e.entity_type = CHASER_TYPE;
  e.position = {x, 1.0f, z};
  e.state_flags = {0x1, 0xFFFFFFFFu};
  e.propulsion_runtime = RetailOptional<entity::SubAPropulsionRuntime>::known(entity::SubAPropulsionRuntime{
      RetailRuntimeValue<std::int32_t>::known(50), 1.0f, 0, entity::sub_a_phase::CONSTRUCTED});
  return e;
}

// A chaser with a Chase Target task after a target, and the type's metadata.
struct ChaseWorld {
  entity::EntityManager manager;
  actor_task_owner::ActorTaskId task = 0;

  ChaseWorld() {
    manager.append_live_entity(actor_at(CHASER, 10.0f, 10.0f));
    manager.append_live_entity(actor_at(TARGET, 12.0f, 10.0f));
    ChaseTargetTaskState chase;
    chase.private_state.tracked_entity_handle = TARGET;
    task = chaser().actor_tasks.replace_prepared_with_retirement(
        ActorTaskSlot::Primary, ActorTaskRuntime::make<ActorTaskRuntimeFamily::ChaseTarget>(chase));
    // The row is bound by reference only after the resize, since growing the table can move its
    // rows.
    manager.type_metadata.resize(CHASER_TYPE + 1);
    auto& m = manager.type_metadata[CHASER_TYPE];
    entity_collision_state::CommonMoverComponentTopology t;
    // Without Sub-H the controller writes nothing, so the default world has it switched on.
    t.sub_a = t.sub_h = true;
    m.topology = RetailRuntimeValue<entity_collision_state::CommonMoverComponentTopology>::known(t);
    // The speed sits in an unsigned 16-bit field: -300 is stored as 65236, and the controller
    // tests expect it back as -300.
    m.propulsion = RetailOptional<entity_collision_state::SubAPropulsionDescriptor>::known(
        entity_collision_state::SubAPropulsionDescriptor{0, 0, static_cast<std::uint16_t>(-300)});
  }
  // Looks the actor up afresh, so a test can call it again after the store has changed. The actor
  // must still be in the store, because the lookup is dereferenced directly.
  entity::Entity& chaser() { return *manager.find_entity(CHASER); }
  void remove(std::uint32_t id) {
    const std::uint32_t ids[] = {id};
    manager.remove_live_entity_ids(ids);
  }
  entity::Entity& target() { return *manager.find_entity(TARGET); }
  // Null when the primary slot is empty or holds a task of another family.
  const ChaseTargetTaskState* chase() {
    const auto* s = chaser().actor_tasks.state_in_slot(ActorTaskSlot::Primary);
    return s != nullptr ? s->get_if<ActorTaskRuntimeFamily::ChaseTarget>() : nullptr;
  }
};

// Fills the error parameter of the tick. No step in these tests returns one: they answer with a
// result or throw.
struct Block {
  int code = 0;
};
using StepResult = std::expected<ChaseTargetCallbackResult, ChaseTargetLivePrimaryError<Block>>;

TEST(LiveChasePrimary, TheLifetimeEndsPastFiveSecondsAndTagsWinOnTheSameFrame) {
  ChaseWorld w;
  auto go_on = [](WanderNearPrivateState&, entity::EntityManager&) -> StepResult {
    return ChaseTargetCallbackResult::go_on();
  };
  // 999 µs frames never count.
  for (int k = 0; k < 5; ++k)
    ASSERT_FALSE(tick_chase_target_live_primary<Block>(w.manager, CHASER, 999, go_on)->request);
  // Each frame is cut to whole milliseconds on its own. If remainders were carried, five frames of
  // 999 µs would make 4995 µs and show as 4 ms.
  EXPECT_EQ(w.chase()->lifetime.elapsed_ms, 0u);
  // 625 frames of 8000 µs bring it to exactly 5000: still alive.
  for (int k = 0; k < 625; ++k)
    ASSERT_FALSE(tick_chase_target_live_primary<Block>(w.manager, CHASER, 8000, go_on)->request);
  EXPECT_EQ(w.chase()->lifetime.elapsed_ms, 5000u);
  // One more millisecond makes 5001. The limit is exclusive, so 5000 passed above and this is the
  // first tick that asks for the task's end.
  const auto expired = tick_chase_target_live_primary<Block>(w.manager, CHASER, 1000, go_on);
  ASSERT_TRUE(expired->request);
  EXPECT_EQ(expired->request->reason.stored(), CHASE_TARGET_LIFETIME_EXPIRED);
  EXPECT_EQ(expired->request->committed_prefix.lifetime_status, ActorTaskLifetimeStatus::OwnerTransitionDue);
  // The lifetime is already past its end here, so both reasons apply at once. The step's tag
  // becomes the reason, while the committed prefix still reports the lifetime as due.
  const auto tagged = tick_chase_target_live_primary<Block>(
      w.manager, CHASER, 1000, [](WanderNearPrivateState&, entity::EntityManager&) -> StepResult {
        return ChaseTargetCallbackResult::tag(ChaseTargetIdentity::OutOfRange);
      });
  EXPECT_EQ(tagged->request->reason.stored(), 0x4BE0E0u);
  EXPECT_EQ(tagged->request->committed_prefix.lifetime_status, ActorTaskLifetimeStatus::OwnerTransitionDue);
}

TEST(LiveChasePrimary, TheStepWorksOnACopyThatIsWrittenBackAndARetiredTaskAsksForNothing) {
  ChaseWorld w;
  const auto r = tick_chase_target_live_primary<Block>(
      w.manager, CHASER, 20000, [&](WanderNearPrivateState& s, entity::EntityManager& m) -> StepResult {
        // Changes only the copy handed to the step; the check on the stored direction after the
        // tick proves the write-back.
        s.direction = -1;
        // While the step runs the wrapper is marked: a second visit is refused.
        auto again = tick_chase_target_live_primary<Block>(
            m, CHASER, 20000, [](WanderNearPrivateState&, entity::EntityManager&) -> StepResult {
              return ChaseTargetCallbackResult::go_on();
            });
        EXPECT_FALSE(again->visited);
        return ChaseTargetCallbackResult::go_on();
      });
  EXPECT_TRUE(r->visited);
  EXPECT_EQ(w.chase()->private_state.direction, -1);
  // 20000 µs counted once. A value of 40 would mean that the refused inner visit had added its
  // time too.
  EXPECT_EQ(w.chase()->lifetime.elapsed_ms, 20u);
  const auto retired = tick_chase_target_live_primary<Block>(
      w.manager, CHASER, 20000, [&](WanderNearPrivateState&, entity::EntityManager& m) -> StepResult {
        // The step retires its own task and still returns a tag. With no task left to act on, the
        // tag is dropped and the tick succeeds without a request.
        m.find_entity(CHASER)->actor_tasks.clear_slot_with_retirement(ActorTaskSlot::Primary);
        return ChaseTargetCallbackResult::tag(ChaseTargetIdentity::InvalidTarget);
      });
  EXPECT_EQ(retired->request, std::nullopt);
  EXPECT_TRUE(w.chaser().actor_tasks.wrappers().empty());
  // Nothing to visit now; a missing actor is a failure.
  EXPECT_FALSE(tick_chase_target_live_primary<Block>(w.manager, CHASER, 20000, [](auto&, auto&) -> StepResult {
                 return ChaseTargetCallbackResult::go_on();
               })->visited);
  // No actor has id 77. Unlike an empty slot, which gives a success with visited false, this comes
  // back as an error.
  const auto missing = tick_chase_target_live_primary<Block>(
      w.manager, 77, 20000, [](auto&, auto&) -> StepResult { return ChaseTargetCallbackResult::go_on(); });
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(std::holds_alternative<ChaseActorMissing>(missing.error()));
}

TEST(LiveChasePrimary, AStopInTheStepComesAfterTheVisitIsFinishedOrIsDroppedWithItsActor) {
  ChaseWorld w;
  auto stop = [](WanderNearPrivateState&, entity::EntityManager&) -> StepResult { qel_core::fatal_stop("step broke"); };
  // The exception reaches the caller, but only after the tick has closed the visit, as the checks
  // below show.
  EXPECT_THROW((void)tick_chase_target_live_primary<Block>(w.manager, CHASER, 20000, stop), qel_core::FatalStop);
  const auto* wrapper = w.chaser().actor_tasks.wrappers().find(w.task);
  ASSERT_NE(wrapper, nullptr);
  // A mark left set would make later ticks refuse the task as if its step were still running.
  EXPECT_FALSE(wrapper->flags.in_callback);
  EXPECT_EQ(w.chase()->lifetime.elapsed_ms, 20u);

  std::vector<std::string> verbose;
  const auto gone = tick_chase_target_live_primary<Block>(
      w.manager, CHASER, 20000,
      [](WanderNearPrivateState&, entity::EntityManager& m) -> StepResult {
        // The actor goes before the stop is raised, so there is no visit left to finish. The tick
        // then returns ChaseActorMissing instead of throwing, and the text of the stop survives
        // only as a verbose line.
        const std::uint32_t ids[] = {CHASER};
        m.remove_live_entity_ids(ids);
        qel_core::fatal_stop("step broke");
      },
      &verbose);
  ASSERT_FALSE(gone.has_value());
  EXPECT_TRUE(std::holds_alternative<ChaseActorMissing>(gone.error()));
  ASSERT_EQ(verbose.size(), 1u);
  EXPECT_EQ(verbose[0],
            "chase of actor 3: the actor or its task went during the step, and the stop with it: step broke");
}

TEST(LiveChaseTargetSnapshot, TagsByTheTargetsStateWord) {
  struct Case {
    const char* what;
    std::uint8_t live;
    RetailStateWord word;
    std::optional<std::uint16_t> tag;  // none: a failure
    std::string_view failure;
  };
  // Each word is a value and its known mask. In the first failing row bit 0x4000 is set but lies
  // outside the mask 0x00FF, so dying cannot be decided. In the second the mask covers only
  // 0x4000: the target is known not to be dying, but the other bits are unknown, so the word
  // cannot be called zero.
  const Case cases[] = {
      {"usable", 1, {0x1, 0xFFFFFFFFu}, target_tag::USABLE, {}},
      {"not live", 0, {0x1, 0xFFFFFFFFu}, target_tag::GONE, {}},
      {"dying", 1, {0x4001, 0xFFFFFFFFu}, target_tag::DYING, {}},
      {"stateless", 1, {0, 0xFFFFFFFFu}, target_tag::STATELESS, {}},
      {"dying bit unknown", 1, {0x4000, 0x00FF}, std::nullopt, CHASE_TARGET_DYING_BIT},
      {"stateless, partly known", 1, {0, 0x4000}, std::nullopt, CHASE_TARGET_STATE},
  };
  for (const Case& c : cases) {
    ChaseWorld w;
    w.target().live = c.live;
    w.target().state_flags = c.word;
    const auto s = target_snapshot(w.manager, TARGET);
    if (!c.tag) {
      ASSERT_FALSE(s.has_value()) << c.what;
      EXPECT_EQ(s.error().message, c.failure) << c.what;
      continue;
    }
    ASSERT_TRUE(s.has_value()) << c.what;
    EXPECT_EQ(target_position_tag(s->target_position), *c.tag) << c.what;
    // Presence follows the live flag alone: dying and stateless targets still count as present.
    EXPECT_EQ(s->present, c.live != 0) << c.what;
  }
  ChaseWorld w;
  const auto usable = *target_snapshot(w.manager, TARGET);
  // Raw words are the position times 256: 12.0 gives 3072, 1.0 gives 256 and 10.0 gives 2560.
  EXPECT_EQ(target_position_words(usable.target_position), (RawPositionWords{3072, 256, 2560}));
}

TEST(LiveChaseProximityController, BandsOnXAndZ) {
  struct Case {
    std::uint32_t dx, dz;
    ChaseProximityBand band;
  };
  using B = ChaseProximityBand;
  // Near ends at 895, Closing runs from 896 to 1023, and Far starts at 1024. In the row with 900
  // and 2048 the x distance alone would be Closing, but the z distance makes it Far.
  constexpr Case kCases[] = {{895, 0, B::Near},   {896, 0, B::Closing}, {1023, 0, B::Closing}, {1024, 0, B::Far},
                             {900, 2048, B::Far}, {0, 0, B::Near},      {0, 896, B::Closing}};
  for (auto [dx, dz, band] : kCases) EXPECT_EQ(chase_proximity_band(dx, dz), band) << dx << " " << dz;
}

TEST(LiveChaseProximityController, WritesTheDriveByBand) {
  struct Case {
    const char* what;
    float target_x;  // the chaser stands at x 10, z 10
    std::int32_t speed;
    std::optional<std::int32_t> drive;
    std::int32_t direction;
  };
  // The offsets are exact in floating point, so each row lands on its raw distance: 14.0 is 4.0
  // away, or 1024. Near uses the descriptor's speed with direction -1, far uses the same speed
  // with direction 1, and closing uses a speed of 1.
  const Case cases[] = {
      {"near, 895 raw", 10.0f + 895.0f / 256.0f, -300, -1, -1},
      {"closing, 896 raw", 10.0f + 896.0f / 256.0f, 1, std::nullopt, 1},
      {"far, 1024 raw", 14.0f, -300, std::nullopt, 1},
      {"straight above is near", 10.0f, -300, -1, -1},
  };
  for (const Case& c : cases) {
    ChaseWorld w;
    w.target().position.set(0, c.target_x);
    WanderNearPrivateState s;
    const auto r = apply_post_mover_controller(w.manager, CHASER, CHASER_TYPE, TARGET, s);
    ASSERT_TRUE(r.has_value()) << c.what;
    ASSERT_TRUE(r->controller_write) << c.what;
    EXPECT_EQ(r->controller_write->primary_raw, c.speed) << c.what;
    EXPECT_EQ(r->controller_write->secondary_raw, c.drive) << c.what;
    EXPECT_EQ(s.direction, c.direction) << c.what;
    // The first dereference takes the known value, the second the runtime inside it, which may be
    // known to be absent.
    const auto& drive = **w.chaser().propulsion_runtime.known_value();
    EXPECT_EQ(*drive.target_speed_raw.known_value(), c.speed) << c.what;
    EXPECT_EQ(drive.direction_multiplier, c.drive ? -1.0f : 1.0f) << c.what;
  }
  // 0xFFF0 and 0x0100 are 272 apart: near.
  ChaseWorld wrap;
  // As a plain difference 0xFFF0 and 0x0100 are 65264 apart, which would be far. Distances wrap at
  // 16 bits, so the gap is 16 + 256 = 272.
  wrap.chaser().position.set(0, static_cast<float>(0xFFF0) / 256.0f);
  wrap.target().position.set(0, 1.0f);
  WanderNearPrivateState s;
  EXPECT_EQ(apply_post_mover_controller(wrap.manager, CHASER, CHASER_TYPE, TARGET, s)->controller_write->secondary_raw,
            -1);
}

TEST(LiveChaseProximityController, WhatItNeedsAndWhenItWritesNothing) {
  {
    ChaseWorld w;  // no Sub-H: nothing written
    w.manager.type_metadata[CHASER_TYPE].topology.known_value()->sub_h = false;
    WanderNearPrivateState s;
    // Comparing with the whole go_on result also proves that no controller write is reported.
    EXPECT_EQ(apply_post_mover_controller(w.manager, CHASER, CHASER_TYPE, TARGET, s),
              ChaseTargetCallbackResult::go_on());
  }
  {
    ChaseWorld w;  // the closing band reads no descriptor
    w.manager.type_metadata[CHASER_TYPE].propulsion = {};
    w.target().position.set(0, 10.0f + 900.0f / 256.0f);
    WanderNearPrivateState s;
    EXPECT_TRUE(apply_post_mover_controller(w.manager, CHASER, CHASER_TYPE, TARGET, s).has_value());
    // Now 10.0 away, or 2560 raw, which is far: that band needs the speed from the descriptor, so
    // the unresolved one becomes a fault.
    w.target().position.set(0, 20.0f);
    EXPECT_EQ(apply_post_mover_controller(w.manager, CHASER, CHASER_TYPE, TARGET, s),
              std::unexpected(ChaseLiveFault{ChaseUnresolved{CHASE_SUB_A_DESCRIPTOR}}));
  }
  struct Case {
    const char* what;
    void (*change)(ChaseWorld&);
    ChaseLiveFault fault;
  };
  // Cutting the table to five rows puts type 12 past its end. The absent drive is known to be
  // absent, which is a different state from unresolved, and it is reported as a fault as well.
  const Case cases[] = {
      {"no metadata row", [](ChaseWorld& w) { w.manager.type_metadata.resize(5); },
       ChaseUnresolved{CHASE_COMPONENT_TOPOLOGY}},
      {"target gone", [](ChaseWorld& w) { w.remove(TARGET); }, ChaseUnresolved{CHASE_POST_MOVER_TARGET}},
      {"drive absent",
       [](ChaseWorld& w) {
         w.chaser().propulsion_runtime = RetailOptional<entity::SubAPropulsionRuntime>::known(std::nullopt);
       },
       ChaseUnresolved{CHASE_SUB_A_RUNTIME}},
      {"actor gone", [](ChaseWorld& w) { w.remove(CHASER); }, ChaseActorMissing{}},
  };
  for (const Case& c : cases) {
    ChaseWorld w;
    c.change(w);
    WanderNearPrivateState s;
    EXPECT_EQ(apply_post_mover_controller(w.manager, CHASER, CHASER_TYPE, TARGET, s), std::unexpected(c.fault))
        << c.what;
  }
  // The controller finds a target whose live flag is clear.
  ChaseWorld w;
  // target_snapshot tags such a target as gone, but the controller looks it up without testing the
  // flag.
  w.target().live = 0;
  WanderNearPrivateState s;
  EXPECT_TRUE(apply_post_mover_controller(w.manager, CHASER, CHASER_TYPE, TARGET, s).has_value());
}

// The target is the first live entity with its id in store order: a dead
// one before it does not hide it.
TEST(LiveChaseSnapshot, TheFirstLiveEntityWithTheIdIsTheTarget) {
  ChaseWorld w;
  w.target().live = 0;
  w.manager.append_live_entity(actor_at(TARGET, 20.0f, 30.0f));
  const auto snapshot = target_snapshot(w.manager, TARGET);
  ASSERT_TRUE(snapshot.has_value());
  EXPECT_TRUE(snapshot->present);
  EXPECT_EQ(snapshot->position_raw, (RawPositionWords{20 * 256, 256, 30 * 256}));
  // find_entity returns the first entry with the id even though it is dead. Reviving it moves the
  // snapshot back from the second entry to the first.
  w.manager.find_entity(TARGET)->live = 1;
  EXPECT_EQ(target_snapshot(w.manager, TARGET)->position_raw, (RawPositionWords{12 * 256, 256, 10 * 256}));
}

}  // namespace qel_game::chase_target::live_primary::live_primary_test
