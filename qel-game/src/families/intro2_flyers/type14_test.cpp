#include "qel_game/families/intro2_flyers/type14.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "qel_game/families/intro2_flyers/graphs.hpp"
#include "testkit/flyer_class_world.hpp"

namespace qel_game::intro2_flyers::type14_test {

using namespace type14;

namespace bc = entity_behavior::behavior_class;
namespace ecs = entity_collision_state;
using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;
using entity::Entity;
using testkit::FlyerClassWorld;
using Kind = Intro2FlyerRuntimeBlock::Kind;

constexpr std::uint32_t FLOCKING = 13;
constexpr std::uint32_t DETAILED = 0x2000000;

void set_context_target(Entity& e, ecs::RetailRuntimeValue<std::optional<std::uint32_t>> target) {
  auto context = **e.behavior_context.known_value();
  context.target_handle_at_0x08 = target;
  e.behavior_context = ecs::RetailOptional<entity_behavior::BehaviorContextRuntime>::known(context);
}

// Each class of type 14 publishes the graph its checks know, and adoption
// recognises it.
TEST(Type14Graphs, EachClassPublishesTheGraphItsCheckKnows) {
  struct Case {
    std::uint32_t class_id;
    bool (*check)(const Entity&, const FlyerBody*, FlyerIdentity);
  };
  const Case cases[] = {{bc::DEFECATE_MORBEX, defecate_graph_authenticates},
                        {FLOCKING, flocking_graph_authenticates},
                        {bc::MOVE_ABOUT_AIMLESSLY, intro2_flyer_aimless_graph_authenticates}};
  for (const Case& c : cases) {
    FlyerClassWorld w(TYPE14);
    w.enter(c.class_id);
    EXPECT_TRUE(c.check(w.flyer(), &*w.flyer().flyer_body, FlyerIdentity::Unchecked)) << c.class_id;
    EXPECT_TRUE(adopt_published(w.flyer(), &*w.flyer().flyer_body)) << c.class_id;
    // Type 14's own contexts besides the common ones.
    EXPECT_EQ(context_authenticates(w.flyer()), c.class_id != bc::MOVE_ABOUT_AIMLESSLY) << c.class_id;
  }
}

// The route follows the mate its context names: a route target of 0 needs a
// context without target; any other needs the same target there.
TEST(Type14Graphs, TheRouteFollowsTheMateItsContextNames) {
  using Target = ecs::RetailRuntimeValue<std::optional<std::uint32_t>>;
  struct Case {
    std::string name;
    std::uint32_t route_target;
    Target context_target;
    bool passes;
  };
  const Case cases[] = {
      {"target 0, no context target", 0, Target::known(std::nullopt), true},
      {"target 5, context target 5", 5, Target::known(5u), true},
      {"target 5, context target 6", 5, Target::known(6u), false},
      {"target 0, context target 6", 0, Target::known(6u), false},
      {"target 5, no context target", 5, Target::known(std::nullopt), false},
      {"target 5, context target unresolved", 5, Target{}, false},
  };
  for (const Case& c : cases) {
    FlyerClassWorld w(TYPE14);
    w.enter(FLOCKING);
    ASSERT_TRUE(publish_route(w.flyer(), *w.flyer().flyer_body, w.metadata(), 7, w.world.random)) << c.name;
    EXPECT_TRUE(route_graph_authenticates(w.flyer(), &*w.flyer().flyer_body)) << c.name;
    w.state(ActorTaskSlot::Primary)
        .get_if<ActorTaskRuntimeFamily::FishTargetRoute>()
        ->private_state.tracked_entity_handle = c.route_target;
    set_context_target(w.flyer(), c.context_target);
    EXPECT_EQ(route_graph_authenticates(w.flyer(), &*w.flyer().flyer_body), c.passes) << c.name;
  }
}

// The flock search: one step in four searches; with the candidate word -1
// it flocks only with its own type, and the kind word becomes 0.
TEST(Type14Flock, TheSearchFindsItsOwnTypeOneStepInFour) {
  struct Case {
    std::string name;
    bool gate_open;  // the draw's bits 16 and 17 both clear
    bool mate_near;  // a type-14 mate 10 units away (a type-15 flyer always stands 2 units away)
    bool joined;
    std::optional<std::uint16_t> kind;  // the axis's kind word after the step
  };
  const Case cases[] = {
      {"gate shut: nothing searched", false, true, false, 0x0801},
      {"gate open: the type-14 mate, not the nearer type 15", true, true, true, 0},
      {"gate open, no mate of its type", true, false, false, 0},
  };
  for (const Case& c : cases) {
    FlyerClassWorld w(TYPE14);
    w.world.add_flying(15, 7, {102.0f, 20.0f, 50.0f});
    if (c.mate_near) w.world.add_flying(TYPE14, 8, {110.0f, 20.0f, 50.0f});
    w.enter(FLOCKING);
    ASSERT_EQ(w.flyer().actor_common_axis.known_value()->raw_word_at_0x04, 0x0801) << c.name;
    w.draw_next([&](std::uint32_t s) { return ((s & 0x30000) == 0) == c.gate_open; });
    const auto joined = acquire_flock_target(w.world.store, FlyerClassWorld::FLYER_ID, w.metadata(), w.world.random);
    ASSERT_TRUE(joined) << c.name << ": " << debug_text(joined.error());
    EXPECT_EQ(*joined, c.joined) << c.name;
    EXPECT_EQ(w.flyer().actor_common_axis.known_value()->raw_word_at_0x04, c.kind) << c.name;
    EXPECT_EQ(route_graph_authenticates(w.flyer(), &*w.flyer().flyer_body), c.joined) << c.name;
    if (c.joined) {
      EXPECT_EQ(flyer_context_target(w.flyer()), 8u) << c.name;
    }
  }
}

// The infection step: out of detail a cell within one world unit of the
// flyer every step; in detail never a cell (a burst now and then); held by
// a relation, nothing.
TEST(Type14Morbex, OutOfDetailTheCellLiesWithinAWorldUnit) {
  struct Case {
    std::string name;
    std::uint32_t state;
    bool cell;
  };
  const Case cases[] = {
      {"out of detail", 0x20000, true},
      {"in detail", 0x20000 | DETAILED, false},
      {"held by a relation", 0x20000 | 0x1000, false},
  };
  for (const Case& c : cases) {
    FlyerClassWorld w(TYPE14);
    w.enter(bc::DEFECATE_MORBEX);
    w.flyer().state_flags.value = c.state;
    const std::uint64_t own = w.flyer().position_raw();
    for (int step = 0; step < 64; ++step) {
      const auto written = tick_morbex(w.flyer(), nullptr, 20000, &w.fx, w.world.random);
      if (!written && written.error() == Intro2FlyerRuntimeBlock::of(Kind::FrameUnavailable))
        continue;  // no model here
      ASSERT_TRUE(written) << c.name << ": " << debug_text(written.error());
      ASSERT_EQ(written->has_value(), c.cell) << c.name;
      if (!c.cell) continue;
      const auto dx =
          static_cast<std::int16_t>(static_cast<std::uint16_t>((*written)->x_raw - static_cast<std::uint16_t>(own)));
      const auto dz = static_cast<std::int16_t>(
          static_cast<std::uint16_t>((*written)->z_raw - static_cast<std::uint16_t>(own >> 32)));
      EXPECT_TRUE(dx >= -256 && dx <= 255 && dz >= -256 && dz <= 255) << c.name << " " << dx << " " << dz;
      EXPECT_EQ((*written)->cell, infection_listeners::cell_key(static_cast<std::uint8_t>((*written)->x_raw >> 8),
                                                                static_cast<std::uint8_t>((*written)->z_raw >> 8)));
    }
  }
}

// A defecating flyer's wander is over once its counter reaches 2001 ms.
TEST(Type14Defecate, TheWanderIsDueAt2001Milliseconds) {
  struct Case {
    std::uint32_t before_ms;
    bool due;
  };
  for (const Case c : {Case{1980, false}, Case{1981, true}}) {
    FlyerClassWorld w(TYPE14);
    w.enter(bc::DEFECATE_MORBEX);
    w.state(ActorTaskSlot::Primary).get_if<ActorTaskRuntimeFamily::DefecateMorbexWander>()->elapsed_ms = c.before_ms;
    const auto visit = tick_defecate_wander(w.world.store, FlyerClassWorld::FLYER_ID, w.frame(), w.world.random);
    ASSERT_TRUE(visit) << debug_text(visit.error());
    EXPECT_EQ(visit->due, c.due || !visit->plain_commit) << c.before_ms;
  }
}

// The task machine runs type 14's tail: a defecating flyer reports its cell
// in its visit, never as an aimless flyer.
TEST(Type14Tasks, TheTaskMachineReportsTheType14Visit) {
  FlyerClassWorld w(TYPE14);
  w.enter(bc::DEFECATE_MORBEX);
  w.flyer().state_flags.value &= ~DETAILED;
  const FlyerTickResult r = tick_flyer_tasks(w.world.store, w.owner(), w.frame(20000, false), w.world.random);
  ASSERT_EQ(r.outcome.kind, FlyerTickOutcomeKind::Type14Visit)
      << (r.outcome.block ? debug_text(*r.outcome.block) : std::string());
  EXPECT_TRUE(r.successor);
  EXPECT_TRUE(r.outcome.infection_write.has_value() || r.outcome.reselected);
}

}  // namespace qel_game::intro2_flyers::type14_test
