/*
 * Checks publication on test-kit walkers: the drive speed drawn from a chosen generator state, the
 * refusals and their order, the task left in the Primary slot, and what becomes of tasks in the
 * other slots. The generator's step is computed by hand here, so a test can tell one draw from
 * none. A refusal is checked by comparing the whole actor with a copy taken before the call.
 */
#include "qel_game/families/trash_furniture/publish.hpp"

#include <gtest/gtest.h>

#include "qel_game/actors/actor_task_dispatcher.hpp"
#include "qel_game/world_fx/world_fx.hpp"
#include "testkit/ground_behavior_world.hpp"

namespace qel_game::trash_furniture::publish_test {

namespace {

using actor_task_dispatcher::ActorTaskRuntime;
using actor_task_owner::ActorTaskSlot;
using entity_collision_state::CommonMoverComponentTopology;
using entity_collision_state::EntityTypeRuntimeMetadata;
using entity_collision_state::RetailOptional;
using entity_collision_state::RetailRuntimeValue;
using F = actor_task_dispatcher::ActorTaskRuntimeFamily;
using Status = TrashFurniturePublishStatus;

constexpr std::uint32_t ID = 5;

// A generator state whose next step has `r` as its top byte.
std::uint32_t seed_for(std::uint32_t r) {
  // The step maps 32-bit states one to one, so the loop ends for every `r` up to 255; a larger `r`
  // matches no byte and would loop forever. For r = 0 it stops at once: seed 0 steps to
  // 0x00269EC3, whose top byte is 0.
  for (std::uint32_t seed = 0;; ++seed) {
    if (((seed * 214013u + 2531011u) >> 24) == r) return seed;
  }
}

// Both other slots hold a task before each test, so that a publication has something to retire.
struct Publish : ::testing::Test {
  Publish() {
    world.creature(ID, 33);
    actor().actor_tasks.replace_prepared_with_retirement(ActorTaskSlot::Secondary,
                                                         ActorTaskRuntime::make<F::GuardLocationAcquisition>());
    actor().actor_tasks.replace_prepared_with_retirement(ActorTaskSlot::Tertiary,
                                                         ActorTaskRuntime::make<F::GuardLocationAcquisition>());
  }
  entity::Entity& actor() { return world.at(ID); }
  // Null when Primary is empty or holds another family. Looked up anew on each call, so it follows
  // a replaced task.
  const TrashFurnitureTaskState* task() {
    const ActorTaskRuntime* r = actor().actor_task_state(ActorTaskSlot::Primary);
    return r != nullptr ? r->get_if<F::TrashFurniture>() : nullptr;
  }

  testkit::GroundBehaviorWorld world;
  EntityTypeRuntimeMetadata walker = testkit::walking_type_metadata(250);
};

TEST_F(Publish, TargetSpeedIsTheBaseAndUpToATenthMore) {
  struct SpeedCase {
    std::int16_t base;
    std::uint32_t r;
    std::int32_t speed;
  };
  // Even the largest byte stays short of the full tenth: for base 250 that is 25, and 255 adds
  // only 24, in line with 25 * 255 / 256 = 24.9 cut to 24. A negative base grows away from zero
  // and is cut toward it: -9.96 becomes -9, so -109, where rounding down would give -110.
  constexpr SpeedCase cases[] = {{250, 255, 274}, {250, 0, 250}, {-100, 255, -109}, {-100, 0, -100}};
  for (const SpeedCase& c : cases) {
    testkit::GroundBehaviorWorld w;
    entity::Entity& e = w.creature(ID, 33);
    const EntityTypeRuntimeMetadata m = testkit::walking_type_metadata(c.base);
    std::uint32_t state = seed_for(c.r);
    // Worked out before the call, which overwrites `state`.
    const std::uint32_t stepped = state * 214013u + 2531011u;
    ASSERT_EQ(publish_trash_furniture(e, &m, TRASH_ANY_KIND, false, state), Status::Published) << c.base;
    EXPECT_EQ(state, stepped) << "one draw";
    // The outer value is whether the drive is resolved, the inner one whether it exists, hence two
    // dereferences.
    const entity::SubAPropulsionRuntime& drive = **e.propulsion_runtime.known_value();
    EXPECT_EQ(drive.target_speed_raw, RetailRuntimeValue<std::int32_t>::known(c.speed)) << c.base << " r " << c.r;
    EXPECT_EQ(drive.direction_multiplier, 1.0f);
    EXPECT_EQ(drive.phase, entity::sub_a_phase::CONSTRUCTED);
  }
}

TEST_F(Publish, RefusalsInTheirOrderChangeNothing) {
  struct RefusalCase {
    const char* what;
    // Gets both the metadata and the actor, so a case can break two things at once and show which
    // check comes first. The lambdas must stay captureless to fit a plain function pointer.
    void (*spoil)(EntityTypeRuntimeMetadata&, entity::Entity&);
    Status status;
  };
  const RefusalCase cases[] = {
      {"Sub-F", [](EntityTypeRuntimeMetadata& m, entity::Entity&) { m.topology.known_value()->sub_f = true; },
       Status::UnsupportedTopology},
      {"Sub-G", [](EntityTypeRuntimeMetadata& m, entity::Entity&) { m.topology.known_value()->sub_g = true; },
       Status::UnsupportedTopology},
      {"no Sub-A", [](EntityTypeRuntimeMetadata& m, entity::Entity&) { m.topology.known_value()->sub_a = false; },
       Status::UnsupportedTopology},
      {"descriptor unresolved",
       [](EntityTypeRuntimeMetadata& m, entity::Entity&) {
         // Unresolved means not known, while the next case is known to be absent; each has its own
         // status.
         m.propulsion = RetailOptional<entity_collision_state::SubAPropulsionDescriptor>::unresolved();
       },
       Status::SubADescriptorUnresolved},
      {"descriptor absent",
       [](EntityTypeRuntimeMetadata& m, entity::Entity& e) {
         m.propulsion = RetailOptional<entity_collision_state::SubAPropulsionDescriptor>::known(std::nullopt);
         // The drive goes too: if the actor were checked before the type's descriptor, the answer
         // would be SubARuntimeUnavailable.
         e.propulsion_runtime = RetailOptional<entity::SubAPropulsionRuntime>::known(std::nullopt);
       },
       Status::SubADescriptorAbsent},
      {"drive absent",
       [](EntityTypeRuntimeMetadata&, entity::Entity& e) {
         e.propulsion_runtime = RetailOptional<entity::SubAPropulsionRuntime>::known(std::nullopt);
         // Sub-H is spoiled as well, so the expected status shows that the drive is checked before
         // the chain.
         e.sub_h_runtime = RetailOptional<sub_h_external_frame::SubHRuntimeState>::unresolved();
       },
       Status::SubARuntimeUnavailable},
      {"no chain for a Sub-H type",
       [](EntityTypeRuntimeMetadata&, entity::Entity& e) {
         e.sub_h_runtime = RetailOptional<sub_h_external_frame::SubHRuntimeState>::known(std::nullopt);
       },
       Status::SubHRuntimeUnavailable},
  };
  for (const RefusalCase& c : cases) {
    testkit::GroundBehaviorWorld w;
    entity::Entity& e = w.creature(ID, 33);
    // A task to lose: if it were retired before a later check refused, the comparison with
    // `before` would fail.
    e.actor_tasks.replace_prepared_with_retirement(ActorTaskSlot::Secondary,
                                                   ActorTaskRuntime::make<F::GuardLocationAcquisition>());
    EntityTypeRuntimeMetadata m = testkit::walking_type_metadata(250);
    c.spoil(m, e);
    const entity::Entity before = e;
    // The value is arbitrary, but it must still be there afterwards, since a refusal draws
    // nothing.
    std::uint32_t state = 77;
    EXPECT_EQ(publish_trash_furniture(e, &m, TRASH_ANY_KIND, false, state), c.status) << c.what;
    EXPECT_EQ(state, 77u) << c.what;
    EXPECT_EQ(e, before) << c.what;
  }
  const entity::Entity before = actor();
  std::uint32_t state = 77;
  EXPECT_EQ(publish_trash_furniture(actor(), nullptr, TRASH_ANY_KIND, false, state), Status::MetadataUnavailable);
  EXPECT_EQ(actor(), before);
}

TEST_F(Publish, InstallsTheTaskAndRetiresTheOthers) {
  world_fx::WorldFx fx;
  fx.random.state = 3;
  // This overload has no `approximate` argument; the unresolved height and the clear flag below
  // show that it counts as false.
  ASSERT_EQ(publish_trash_furniture(actor(), &walker, TRASH_BUILDINGS_KIND, fx), Status::Published);
  EXPECT_FALSE(actor().actor_tasks.task_in_slot(ActorTaskSlot::Secondary).has_value());
  EXPECT_FALSE(actor().actor_tasks.task_in_slot(ActorTaskSlot::Tertiary).has_value());
  ASSERT_NE(task(), nullptr);
  EXPECT_EQ(task()->kind_filter, 3);
  EXPECT_EQ(task()->target.direction, 1);
  // Zero x and z are how the tick recognises a task without a target, so its first tick goes
  // straight to the search.
  EXPECT_EQ(task()->target.target_position_raw, (wander_near_location::RawPositionWords{0, 0, 0}));
  EXPECT_TRUE(task()->target_y.is_unresolved());
  EXPECT_FALSE(task()->target_y_is_approximation);
  EXPECT_EQ(task()->elapsed_ms, 0u);
  EXPECT_EQ(actor().actor_tasks.wrappers().size(), 1u) << "the retired wrappers are gone";

  // A second publication is a new task with the approximate height this time.
  const auto first = actor().actor_tasks.task_in_slot(ActorTaskSlot::Primary);
  ASSERT_EQ(publish_trash_furniture(actor(), &walker, TRASH_ANY_KIND, true, fx), Status::Published);
  EXPECT_NE(actor().actor_tasks.task_in_slot(ActorTaskSlot::Primary), first);
  EXPECT_EQ(task()->target_y, RetailRuntimeValue<std::int16_t>::known(2560)) << "height 10 in raw units";
  EXPECT_EQ(task()->target.target_position_raw[1], 2560);
  EXPECT_TRUE(task()->target_y_is_approximation);
}

TEST_F(Publish, ATertiaryTaskInItsCallbackWaitsForItsVisitToEnd) {
  const auto tertiary = *actor().actor_tasks.task_in_slot(ActorTaskSlot::Tertiary);
  // The empty callback returns at once, but the visit stays open until finish_exact_visit, so the
  // publication meets a task that is still in its callback.
  ASSERT_TRUE(actor().actor_tasks.begin_exact_visit_with(ActorTaskSlot::Tertiary, tertiary, [](ActorTaskRuntime&) {}));
  std::uint32_t state = 1;
  ASSERT_EQ(publish_trash_furniture(actor(), &walker, TRASH_ANY_KIND, false, state), Status::Published);
  EXPECT_FALSE(actor().actor_tasks.task_in_slot(ActorTaskSlot::Tertiary).has_value());
  const auto* wrapper = actor().actor_tasks.wrappers().find(tertiary);
  ASSERT_NE(wrapper, nullptr) << "kept until its visit ends";
  EXPECT_FALSE(wrapper->flags.alive);
  // False tells the visitor that its task was retired meanwhile, and the same call drops the
  // wrapper. The furniture tick turns this answer into Retired.
  EXPECT_FALSE(actor().actor_tasks.finish_exact_visit(tertiary));
  EXPECT_EQ(actor().actor_tasks.wrappers().find(tertiary), nullptr);
}

}  // namespace

}  // namespace qel_game::trash_furniture::publish_test
