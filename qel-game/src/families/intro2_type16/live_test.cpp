// The type-16 frame's owner: a frame that stops after its timing plan parks
// the owner, which answers `Pending` and touches nothing until its actor no
// longer matches it; a stop before the plan leaves the owner live. And the
// type-58 frame's wrecking step, which needs the actor's reach.
#include "qel_game/families/intro2_type16/live.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "qel_game/families/intro2_type16/native.hpp"
#include "qel_game/families/intro2_type16/walker_frame.hpp"
#include "qel_game/families/intro2_type58/construction.hpp"
#include "qel_game/families/intro2_type58/live.hpp"
#include "qel_game/world_fx/world_fx.hpp"
#include "testkit/walker_world.hpp"
#include "testkit/world_random.hpp"

namespace qel_game::intro2_type16::live_test {
namespace {

namespace sat = specialized_actor_task_production;
using Kind = WalkerOutcome::Kind;

constexpr std::uint32_t ID = 3;
constexpr std::uint32_t CALLBACKS_AND_IN_VIEW = (1u << 17) | (1u << 25);

struct FrameWorld {
  testkit::WalkerWorld w;
  world_fx::WorldFx fx;
  sat::FamilyTickContext context;
  FrameWorld() {
    entity::Entity e = w.walker(ID, 16, 12);
    EXPECT_TRUE(native::publish_authored_type16(w.input(e), w.random).has_value());
    e.state_flags = {CALLBACKS_AND_IN_VIEW, 0xFFFFFFFFu};
    w.store.append_live_entity(std::move(e));
    context.world_fx = &fx;
    context.frame_micros = 20'000;
    context.tick = 50;
    context.terrain = &w.terrain;
  }
  entity::Entity& actor() { return *w.store.find_entity(ID); }
  qel_game::Intro2Type16Owner owner() {
    auto view = Intro2Type16Owner::adopt(w.store, ID);
    EXPECT_TRUE(view);
    return walker_frame::owner_record<qel_game::Intro2Type16Owner>(*view);
  }
  WalkerTick<qel_game::Intro2Type16Owner> tick(const qel_game::Intro2Type16Owner& o) {
    return live::tick_intro2_type16(w.store, o, context);
  }
};

TEST(Type16Frame, ABlockAfterThePlanParksTheOwnerUntilItsActorChanges) {
  FrameWorld f;
  f.actor().pending_callback_mass = {.flag = 1, .adjustment = 0};
  const auto first = f.tick(f.owner());
  EXPECT_EQ(first.outcome.kind, Kind::Blocked);
  EXPECT_EQ(first.outcome.reason, WalkerFrameBlock::runtime("callback B2"));
  EXPECT_TRUE(first.outcome.prefix_committed);
  ASSERT_TRUE(first.owner);
  EXPECT_TRUE(first.owner->blocked_prefix);

  // Parked: nothing moves, nothing is drawn, the same owner comes back.
  f.actor().pending_callback_mass = {};
  const std::uint32_t seed = f.fx.random.state;
  const entity::Entity before = f.actor();
  const auto parked = f.tick(*first.owner);
  EXPECT_EQ(parked.outcome.kind, Kind::Pending);
  ASSERT_TRUE(parked.owner);
  EXPECT_EQ(parked.owner->frame_token, first.owner->frame_token);
  EXPECT_EQ(f.fx.random.state, seed);
  EXPECT_EQ(f.actor().position_raw(), before.position_raw());
  EXPECT_EQ(f.actor().scheduler_clock, before.scheduler_clock);

  // Another generation of the store: the owner no longer matches and goes.
  f.w.store.lease_high_word += 1;
  const auto dropped = f.tick(*parked.owner);
  EXPECT_EQ(dropped.outcome.kind, Kind::Dropped);
  EXPECT_FALSE(dropped.owner);
}

TEST(Type16Frame, TheChecksBeforeThePlanLeaveTheOwnerLive) {
  struct Case {
    const char* name;
    void (*spoil)(entity::Entity&);
    WalkerFrameBlock block;
  };
  const Case cases[] = {
      {"a frame bit unknown", [](entity::Entity& e) { e.state_flags.known_mask &= ~0x00080000u; },
       WalkerFrameBlock::runtime("state bits")},
      {"dying", [](entity::Entity& e) { e.state_flags.value |= 0x4000; },
       WalkerFrameBlock::runtime("local living unattached owner")},
      {"carried", [](entity::Entity& e) { e.carrier_id = 40; }, WalkerFrameBlock::runtime("local living unattached owner")},
      {"odd sound attachment",
       [](entity::Entity& e) {
         e.constructor_sound = entity_positional_audio::ConstructorSound{};
         e.constructor_sound->constructor_sound = 3;
       },
       WalkerFrameBlock::runtime("constructor sound attachment")},
  };
  for (const Case& c : cases) {
    FrameWorld f;
    const qel_game::Intro2Type16Owner owner = f.owner();
    c.spoil(f.actor());
    const std::uint32_t seed = f.fx.random.state;
    const auto ticked = f.tick(owner);
    EXPECT_EQ(ticked.outcome.kind, Kind::Blocked) << c.name;
    EXPECT_EQ(ticked.outcome.reason, c.block) << c.name << ": " << (ticked.outcome.reason ? debug_text(*ticked.outcome.reason) : "");
    EXPECT_FALSE(ticked.outcome.prefix_committed) << c.name;
    ASSERT_TRUE(ticked.owner) << c.name;
    EXPECT_FALSE(ticked.owner->blocked_prefix) << c.name;
    EXPECT_EQ(f.fx.random.state, seed) << c.name << ": no plan drawn";
  }
}

// A type 58 born to wreck the furniture beside it (row 1 of 6) runs the
// wrecking step in its Primary slot on its first full frame; with its reach
// (the common axis) not known the frame stops there, after its timing plan.
TEST(Type58Frame, TheWreckingStepNeedsTheActorsReach) {
  testkit::WalkerWorld w;
  world_fx::WorldFx fx;
  std::vector<qel_formats::anim_frames::AnimFrameRecord> objects(6);
  objects[5].value = 2;
  w.terrain.cells[std::size_t{0x66} * 256 + 0x64][1] = 5;
  entity::Entity e = w.walker(ID, 58, 12);
  w.random = {testkit::world_random_state_before(testkit::world_random_state_before(((65536u + 5) / 6) << 16))};
  const auto born = intro2_type58::construction::publish_authored_type58(w.input(e), objects, w.random);
  ASSERT_TRUE(born && born->program->class_id == 26u);
  e.state_flags = {CALLBACKS_AND_IN_VIEW, 0xFFFFFFFFu};
  e.actor_common_axis = entity_collision_state::RetailRuntimeValue<entity_collision_state::CommonAxisDescriptor>::unresolved();
  w.store.append_live_entity(std::move(e));
  const auto* primary = w.store.find_entity(ID)->actor_task_state(actor_task_owner::ActorTaskSlot::Primary);
  ASSERT_TRUE(primary != nullptr && primary->family() == actor_task_dispatcher::ActorTaskRuntimeFamily::TrashFurniture);
  sat::FamilyTickContext context;
  context.world_fx = &fx;
  context.frame_micros = 20'000;
  context.tick = 50;
  context.terrain = &w.terrain;
  // The frames before its first full one only wait or move.
  for (int frame = 0; frame < 50; ++frame) {
    bool prefix_committed = false;
    WalkerDyingSlot dying;
    const auto ran = intro2_type58::live::run_frame(w.store, ID, context, prefix_committed, dying);
    if (ran) continue;
    EXPECT_EQ(ran.error(), WalkerFrameBlock::runtime("furniture axis")) << debug_text(ran.error());
    EXPECT_TRUE(prefix_committed);
    return;
  }
  ADD_FAILURE() << "the wrecking step never ran";
}

}  // namespace
}  // namespace qel_game::intro2_type16::live_test
