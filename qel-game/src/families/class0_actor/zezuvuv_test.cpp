// The autobot: its geometry, its formation and ownerless visits and its
// components.
#include "qel_game/families/class0_actor/zezuvuv.hpp"

#include <gtest/gtest.h>

#include "qel_core/fatal.hpp"
#include "testkit/class0_world.hpp"

namespace qel_game::entity::class0_actor {
namespace {

using F = ActorTaskRuntimeFamily;
constexpr hover::Q31Axis X{0x7FFFFFFF, 0, 0}, Y{0, 0x7FFFFFFF, 0}, Z{0, 0, 0x7FFFFFFF};

TEST(Class0Zezuvuv, Geometry) {
  // Formation beside an upright owner: its lateral and vertical axes, a
  // hair short of 350 and 150 with Q31 axes.
  EXPECT_EQ(formation_goal({0x1000, 0x200, 0x3000}, {X, Y, Z}), (RawPosition{0x1000 + 349, 0x200 + 149, 0x3000}));
  EXPECT_EQ(formation_goal({0x1000, 0x200, 0x3000}, {Z, Y, X}), (RawPosition{0x1000, 0x200 + 149, 0x3000 + 349}));
  // Closing in: t / 262144 of the way, so a 125,000 µs step covers 47.7 %.
  struct Case {
    RawPosition from, to;
    std::uint32_t t;
    RawPosition at;
  };
  const Case cases[] = {
      {{0, 0, 0}, {1000, -1000, 0}, 125000, {476, -477, 0}},
      {{100, 0, 100}, {100, 0, 100}, 125000, {100, 0, 100}},
      {{0xFFF0, 0, 0}, {0x0010, 0, 0}, 262144 / 2, {0x0000, 0, 0}},  // halfway, across the wrap
      {{0, 0, 0}, {1000, 0, 0}, 0, {0, 0, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(closed_on(c.from, c.to, c.t), c.at) << c.t;
  // Between the owner and the target: 300 raw units from the owner on the
  // target's side.
  const RawPosition goal = target_goal({0, 0, 0}, {0, 0, 0}, {1000, 0, 0});
  EXPECT_NEAR(static_cast<std::int16_t>(goal.x), 300, 1);
  EXPECT_EQ(goal.z, 0);
}

TEST(Class0Zezuvuv, ATargetOnItsRightTurnsItRight) {
  ZezuvuvComponents turn;
  const ZezuvuvAngles start{0x4000, 0, 0};
  const ZezuvuvAngles once = target_turn(turn, {0, 0, 0}, start, {1000, 0, 0}, {X, Y, Z}, 125000, 20000);
  EXPECT_GT(turn.yaw_rate, 0);
  EXPECT_EQ(once.heading, static_cast<std::uint16_t>(start.heading - turn.yaw_step));
  EXPECT_EQ(once.roll, static_cast<std::uint16_t>(-turn.yaw_step));
  for (int i = 0; i < 50; ++i) (void)target_turn(turn, {0, 0, 0}, start, {1000, 0, 0}, {X, Y, Z}, 125000, 20000);
  EXPECT_LE(turn.yaw_rate, 0x2000) << "the rate is capped";
}

struct AutobotWorld : testkit::Class0World {
  std::uint32_t owner = 0;
  AutobotWorld() {
    Entity craft;
    craft.id = store().take_next_entity_id();
    craft.entity_type = 0;
    craft.live = 1;
    craft.position = {40.0f, 2.0f, 50.0f};
    craft.state_flags = {0, 0xFFFFFFFF};
    craft.body_basis = hover::HoverBasis{X, Y, Z};
    store().append_live_entity(craft);
    owner = craft.id;
  }
  // An autobot with its runtime entry, running its drone behaviour.
  std::uint32_t autobot(bool with_owner) {
    Entity e;
    e.id = store().take_next_entity_id();
    e.entity_type = 64;
    e.live = 1;
    e.position = {30.0f, 2.0f, 50.0f};
    e.state_flags = {0, 0xFFFFFFFF};
    e.body_basis = hover::HoverBasis{X, Y, Z};
    e.attitude = 0x40000000;  // roll 0x4000
    e.type_words = std::array<std::uint32_t, 2>{0x100, 0x40};
    e.owner_link = with_owner ? OwnerLink{OwnerLink::LINKED, owner} : OwnerLink{OwnerLink::UNLINKED, 0};
    const entity_behavior::BehaviorProgram* drone = entity_behavior::behavior_program(53);
    e.behavior_context = RetailOptional<entity_behavior::BehaviorContextRuntime>::known(
        entity_behavior::BehaviorContextRuntime::from_fresh_weighted_selection(*drone));
    e.actor_tasks.replace_prepared_with_retirement(actor_task_owner::ActorTaskSlot::Primary,
                                                   ActorTaskRuntime::make<F::DefenderDrone>());
    store().append_live_entity(e);
    NativeClass0Runtime runtime;
    runtime.model_slots = e.model_slots;
    runtime.frame_token = store().actor_lease(e.id);
    runtime.entity_id = e.id;
    runtime.entity_type = 64;
    store().class0_runtimes[e.id] = runtime;
    std::uint8_t serial = 0;
    construct_zezuvuv_components(store().class0_runtimes, e.id, true, serial);
    return e.id;
  }
};

TEST(Class0Zezuvuv, WithoutAnOwnerItOnlySettlesItsRoll) {
  AutobotWorld w;
  const std::uint32_t id = w.autobot(false);
  const std::uint64_t here = w.entity(id).position_raw();
  ASSERT_TRUE(live::zezuvuv_visit(w.store(), id, 125000, 20000).has_value());
  EXPECT_EQ(w.entity(id).position_raw(), here);
  EXPECT_EQ(w.entity(id).attitude >> 16, 0x4000u - ((0x4000u * (125000u >> 10)) >> 8));
  w.entity(id).owner_link.state = OwnerLink::NONE;
  EXPECT_EQ(live::zezuvuv_visit(w.store(), id, 125000, 20000),
            std::unexpected(Class0ActorError::runtime("Zezuvuv owner +60")));
}

TEST(Class0Zezuvuv, WithNothingInRangeItKeepsFormation) {
  AutobotWorld w;
  const std::uint32_t id = w.autobot(true);
  const RawPosition here = RawPosition::from_packed(w.entity(id).position_raw());
  const RawPosition goal = formation_goal(RawPosition::from_packed(w.entity(w.owner).position_raw()), {X, Y, Z});
  ASSERT_TRUE(live::zezuvuv_visit(w.store(), id, 125000, 20000).has_value());
  EXPECT_EQ(w.entity(id).position_raw(), closed_on(here, goal, 125000).packed());
  // An unbounded search that finds nothing, and no search at all.
  (*w.entity(id).type_words)[0] = 0;
  EXPECT_EQ(live::zezuvuv_visit(w.store(), id, 125000, 20000),
            std::unexpected(Class0ActorError::runtime("Zezuvuv unbounded search")));
  w.entity(id).type_words.reset();
  EXPECT_EQ(live::zezuvuv_visit(w.store(), id, 125000, 20000),
            std::unexpected(Class0ActorError::runtime("Zezuvuv search range")));
}

TEST(Class0Zezuvuv, ItsComponentsTakeTheNextSerial) {
  AutobotWorld w;
  const std::uint32_t id = w.autobot(true);
  std::uint8_t serial = 0xFF;
  construct_zezuvuv_components(w.store().class0_runtimes, id, true, serial);
  const ZezuvuvComponents& c = *w.store().class0_runtimes.at(id).zezuvuv;
  EXPECT_EQ(c.serial, 0xFF);
  EXPECT_EQ(c.serial_copy, 0xFF);
  EXPECT_EQ(c.transaction_counter, 1u);
  EXPECT_EQ(c.emitter_state[7], 88u);
  EXPECT_EQ(serial, 0) << "the counter wraps";
  construct_zezuvuv_components(w.store().class0_runtimes, 4242, std::nullopt, serial);  // no entry: nothing
  EXPECT_THROW(construct_zezuvuv_components(w.store().class0_runtimes, id, false, serial), qel_core::FatalStop);
}

}  // namespace
}  // namespace qel_game::entity::class0_actor
