#include "qel_game/families/intro2_flyers/type41.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "qel_formats/levels.hpp"
#include "qel_game/data/level.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_game/families/common/common_dying_live.hpp"
#include "qel_game/families/intro2_flyers/type14.hpp"
#include "testkit/flyer_class_world.hpp"

namespace qel_game::intro2_flyers::type41_test {

using namespace type41;

namespace bc = entity_behavior::behavior_class;
namespace ecs = entity_collision_state;
using actor_task_dispatcher::ActorTaskRuntime;
using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;
using entity::Entity;
using testkit::FlyerClassWorld;
using Kind = Intro2FlyerRuntimeBlock::Kind;

constexpr std::uint32_t THREAT_ID = 9;
constexpr std::uint32_t HELD = 0x1000;
constexpr std::uint32_t DETAILED = 0x2000000;

std::string block_text(const FlyerTickResult& r) { return r.outcome.block ? debug_text(*r.outcome.block) : "no block"; }

// Each class of type 41 publishes a graph adoption recognises.
TEST(Type41Graphs, EachClassPublishesTheGraphItsCheckKnows) {
  struct Case {
    std::uint32_t class_id;
    bool (*check)(const Entity&, const FlyerBody*, FlyerIdentity);
  };
  const Case cases[] = {{bc::WANDER_NEAR_LOCATION, wander_graph_authenticates},
                        {bc::RUN_AWAY, acquiring_graph_authenticates},
                        {bc::DEFECATE_MORBEX, type14::defecate_graph_authenticates},
                        {bc::MOVE_ABOUT_AIMLESSLY, intro2_flyer_aimless_graph_authenticates}};
  for (const Case& c : cases) {
    FlyerClassWorld w(TYPE41);
    w.enter(c.class_id);
    EXPECT_TRUE(c.check(w.flyer(), &*w.flyer().flyer_body, FlyerIdentity::Unchecked)) << c.class_id;
    EXPECT_TRUE(adopt_published(w.flyer(), &*w.flyer().flyer_body)) << c.class_id;
  }
}

// The wander: a new point one draw in 64 (bits 16 to 21 of the draw clear),
// within ±1024 raw units of the flyer; the task is over past 5000 ms.
TEST(Type41Wander, TheTargetMovesOnlyWhenTheGateOpens) {
  for (const bool open : {false, true}) {
    FlyerClassWorld w(TYPE41);
    wander_near_location::WanderNearPrivateState target{};
    target.target_position_raw = {0x1234, 0x500, 0x2345};
    const auto before = target;
    w.draw_next([&](std::uint32_t s) { return ((s & 0x3F0000) == 0) == open; });
    const auto own = wander_near_location::unpack_position_words(w.flyer().position_raw());
    EXPECT_EQ(retarget_wander(target, own, w.world.random), open);
    if (!open) {
      EXPECT_EQ(target, before);
      continue;
    }
    for (const std::size_t axis : {std::size_t{0}, std::size_t{2}}) {
      const auto d =
          static_cast<std::int16_t>(static_cast<std::uint16_t>(target.target_position_raw[axis] - own[axis]));
      EXPECT_TRUE(d >= -1024 && d <= 1023) << d;
    }
    EXPECT_EQ(target.target_position_raw[1], own[1]);
  }
}

TEST(Type41Wander, TheWanderIsDueAfter5000Milliseconds) {
  struct Case {
    std::uint32_t before_ms;
    bool due;
  };
  for (const Case c : {Case{4980, false}, Case{4981, true}}) {
    FlyerClassWorld w(TYPE41);
    w.enter(bc::WANDER_NEAR_LOCATION);
    w.flyer().state_flags.value |= HELD;  // held: a due task is not reselected, its graph stays
    w.state(ActorTaskSlot::Primary).get_if<ActorTaskRuntimeFamily::OrdinaryType9Wander>()->lifetime.elapsed_ms =
        c.before_ms;
    const FlyerTickResult r = tick_tasks(w.world.store, w.owner(), w.frame(), w.world.random);
    ASSERT_EQ(r.outcome.kind, FlyerTickOutcomeKind::Type41Visit) << block_text(r);
    EXPECT_FALSE(r.outcome.reselected);
    EXPECT_EQ(
        w.state(ActorTaskSlot::Primary).get_if<ActorTaskRuntimeFamily::OrdinaryType9Wander>()->lifetime.elapsed_ms,
        c.before_ms + 20);
  }
}

// The shared retarget's choice measures the short way round the world: a
// target under 768 raw units away on either axis is replaced at once,
// without the gate's draw.
TEST(Type41Retarget, ANearTargetIsReplacedWithoutTheGate) {
  struct Case {
    std::string name;
    std::array<std::int16_t, 3> own;
    std::array<std::int16_t, 3> target;
    FlyerRetargetDecision decision;
    std::uint32_t draws;
  };
  const auto raw = [](std::uint16_t v) { return static_cast<std::int16_t>(v); };
  const Case cases[] = {
      {"767 on x, 5000 on z",
       {0x4000, 0, 0x4000},
       {0x4000 + 767, 0, 0x4000 + 5000},
       FlyerRetargetDecision::NearTarget,
       2},
      {"across the edge: 0x0010 and 0xFF00 are 0x110 apart",
       {0x0010, 0, 0x4000},
       {raw(0xFF00), 0, 0x6000},
       FlyerRetargetDecision::NearTarget,
       2},
      {"768 on both, gate shut",
       {0x4000, 0, 0x4000},
       {0x4000 + 768, 0, 0x4000 + 768},
       FlyerRetargetDecision::Retained,
       1},
  };
  for (const Case& c : cases) {
    FlyerClassWorld w(TYPE41);
    w.draw_next([](std::uint32_t s) { return (s & 0x3F0000) != 0; });
    const std::uint32_t seed = w.world.random.state;
    wander_near_location::WanderNearPrivateState target{};
    target.target_position_raw = c.target;
    EXPECT_EQ(retarget_flyer_target(target, c.own, w.world.random), c.decision) << c.name;
    qel_formats::world_random::WorldRandom counted{seed};
    for (std::uint32_t i = 0; i < c.draws; ++i) counted.next();
    EXPECT_EQ(w.world.random.state, counted.state) << c.name;
  }
}

// A flyer running from a threat inside its box flies on until its flee
// counter reaches 2001 ms; a threat gone ends the flight at once, without
// a block; a retained axis refuses the step.
TEST(Type41Flee, TheFlightEndsWithItsCounterOrItsThreat) {
  struct Case {
    std::string name;
    std::uint32_t before_ms;
    std::function<void(FlyerClassWorld&)> change;
    bool blocked;
    bool due;
  };
  const auto none = [](FlyerClassWorld&) {};
  const Case cases[] = {
      {"threat near at 2000 ms", 1980, none, false, false},
      {"threat near at 2001 ms", 1981, none, false, true},
      {"threat removed", 0,
       [](FlyerClassWorld& w) {
         const std::uint32_t gone[] = {THREAT_ID};
         w.world.store.remove_live_entity_ids(gone);
       },
       false, true},
      {"axis retained", 0, [](FlyerClassWorld& w) { w.flyer().actor_common_axis = {}; }, true, false},
  };
  for (const Case& c : cases) {
    FlyerClassWorld w(TYPE41);
    w.world.add_flying(TYPE41, THREAT_ID, {101.0f, 20.0f, 50.0f});
    w.enter(bc::RUN_AWAY);
    // The search finds the other type 41 inside its 2-unit box and flees it.
    const FlyerTickResult searched = tick_tasks(w.world.store, w.owner(), w.frame(), w.world.random);
    ASSERT_EQ(searched.outcome.kind, FlyerTickOutcomeKind::Type41Visit) << c.name << ": " << block_text(searched);
    ASSERT_TRUE(fleeing_graph_authenticates(w.flyer(), &*w.flyer().flyer_body)) << c.name;
    w.state(ActorTaskSlot::Primary).get_if<ActorTaskRuntimeFamily::RunAway>()->lifetime.elapsed_ms = c.before_ms;
    c.change(w);
    const FlyerTickResult r = tick_tasks(w.world.store, w.owner(), w.frame(), w.world.random);
    if (c.blocked) {
      EXPECT_EQ(r.outcome.kind, FlyerTickOutcomeKind::Blocked) << c.name;
      EXPECT_EQ(r.outcome.block, Intro2FlyerRuntimeBlock::of(Kind::TaskUnavailable)) << c.name;
      ASSERT_TRUE(r.successor);
      EXPECT_TRUE(r.successor->parked) << c.name;
      continue;
    }
    ASSERT_EQ(r.outcome.kind, FlyerTickOutcomeKind::Type41Visit) << c.name << ": " << block_text(r);
    // A due flight is followed by a new behaviour in the same step.
    EXPECT_EQ(r.outcome.reselected, c.due) << c.name;
  }
}

// A type 41 in its dying graph: a wrapper holding a dying task, and the
// dying style.
void start_dying(FlyerClassWorld& w) {
  Entity& e = w.flyer();
  const auto* program = entity_behavior::audited_behavior_program(12);
  const auto* style = entity_behavior::audited_behavior_style(12, 0);
  ASSERT_TRUE(program && style);
  const auto context = entity_behavior::BehaviorContextRuntime::named_audited(
      *program, 0, ecs::RetailRuntimeValue<entity_behavior::BehaviorChoiceListSource>::known({}),
      ecs::RetailRuntimeValue<std::optional<std::uint32_t>>::known(std::nullopt),
      ecs::RetailRuntimeValue<std::uint32_t>::known(0), *style);
  ASSERT_TRUE(context);
  e.behavior_context = ecs::RetailOptional<entity_behavior::BehaviorContextRuntime>::known(*context);
  e.actor_tasks.clear_slot_with_retirement(ActorTaskSlot::Secondary);
  e.actor_tasks.clear_slot_with_retirement(ActorTaskSlot::Tertiary);
  e.actor_tasks.replace_prepared_with_retirement(
      ActorTaskSlot::Primary, ActorTaskRuntime::make<ActorTaskRuntimeFamily::CommonDying>(CommonDyingTaskState{}));
  ASSERT_TRUE(dying_graph_authenticates(e, &*e.flyer_body));
  ASSERT_TRUE(adopt_published(e, &*e.flyer_body));
}

// A cache whose level has its descriptor, as every loaded level has; its
// wave switch as asked.
resource_cache::ResourceCache described_level(bool wave = false) {
  level::LevelState loaded;
  loaded.level_desc.emplace();
  if (wave) loaded.level_desc->header[qel_formats::levels::sea_field::SWITCHES + 4] = 1;
  resource_cache::ResourceCache cache{std::vector<level::LevelState>{}};
  cache.append_level(std::move(loaded));
  return cache;
}

// The frame of a dying step in a described level.
FlyerTaskFrameInputs dying_frame(FlyerClassWorld& w, const resource_cache::ResourceCache& cache,
                                 std::uint32_t elapsed = 20000, bool detailed = true) {
  FlyerTaskFrameInputs frame = w.frame(elapsed, detailed);
  frame.resources = &cache;
  return frame;
}

std::uint32_t dying_ms(FlyerClassWorld& w) {
  return w.state(ActorTaskSlot::Primary).get_if<ActorTaskRuntimeFamily::CommonDying>()->elapsed_ms;
}

// A detailed dying flyer lies on the ground until 9001 ms; one out of detail
// finishes at once; a held one keeps dying.
TEST(Type41Dying, TheDyingEndsAt9001MillisecondsOrAtOnceOutOfDetail) {
  struct Case {
    std::string name;
    std::uint32_t before_ms;
    bool detailed;
    bool held;
    bool terminal;
  };
  const Case cases[] = {
      {"detailed at 9000 ms", 8980, true, false, false},
      {"detailed at 9001 ms", 8981, true, false, true},
      {"out of detail", 0, false, false, true},
      {"out of detail, held", 0, false, true, false},
      {"detailed past 9001 ms, held", 9500, true, true, false},
  };
  for (const Case& c : cases) {
    FlyerClassWorld w(TYPE41);
    w.enter(bc::WANDER_NEAR_LOCATION);
    start_dying(w);
    if (c.held) w.flyer().state_flags.value |= HELD;
    if (!c.detailed) w.flyer().state_flags.value &= ~DETAILED;
    w.state(ActorTaskSlot::Primary).get_if<ActorTaskRuntimeFamily::CommonDying>()->elapsed_ms = c.before_ms;
    const auto cache = described_level();
    const FlyerTickResult r =
        tick_tasks(w.world.store, w.owner(), dying_frame(w, cache, 20000, c.detailed), w.world.random);
    ASSERT_EQ(r.outcome.kind, FlyerTickOutcomeKind::Type41Visit) << c.name << ": " << block_text(r);
    if (!c.terminal) {
      EXPECT_EQ(dying_ms(w), c.before_ms + 20) << c.name;
    }
    EXPECT_EQ(r.outcome.terminal, c.terminal) << c.name;
    EXPECT_EQ(r.successor.has_value(), !c.terminal) << c.name;
    EXPECT_EQ(finished_dying_authenticates(w.flyer()), c.terminal) << c.name;
    EXPECT_EQ(w.world.store.cleanup_pending_actor_deferred_destroys().size(), c.terminal ? 1u : 0u) << c.name;
  }
}

// The settle: the horizontal speed loses elapsed / 2^20 of itself (about
// 1.9 % in 20 ms, 12 % in 125,000 µs), the vertical speed is kept; a hover
// still running in the flight runtime refuses the settle.
TEST(Type41Dying, TheSettleSlowsTheFlyerByItsStep) {
  struct Case {
    std::uint32_t elapsed;
    float kept;  // of the horizontal speed
  };
  for (const Case c : {Case{20000, 0.981f}, Case{125000, 0.881f}}) {
    FlyerClassWorld w(TYPE41);
    w.flyer().velocity = {40.0f, 3.0f, -40.0f};
    ASSERT_FALSE(tick_dying(w.flyer(), w.terrain, {.elapsed_micros = c.elapsed, .detailed_state = DETAILED}))
        << c.elapsed;
    EXPECT_NEAR(w.flyer().velocity[0], 40.0f * c.kept, 0.05f) << c.elapsed;
    EXPECT_NEAR(w.flyer().velocity[2], -40.0f * c.kept, 0.05f) << c.elapsed;
    EXPECT_FLOAT_EQ(w.flyer().velocity[1], 3.0f) << c.elapsed;
  }
}

// The flight runtime refuses the settle by its mode bytes, the first and
// third running, the second unset or the fourth set; a refused settle has
// still leant the flyer onto the terrain and snapped its heading, and never
// slows it. Without a basis nothing moves.
TEST(Type41Dying, ARunningFlightRuntimeRefusesTheSettleAfterItsAttitude) {
  const Intro2FlyerRuntimeBlock running{Kind::CommonMover, 10, 0, 0};   // SubG(false)
  const Intro2FlyerRuntimeBlock unarmed{Kind::CommonMover, 10, 1, 0};   // SubG(true)
  const Intro2FlyerRuntimeBlock missing{Kind::CommonMover, 6, 0, 0};    // SubGRuntimeUnavailable
  struct Case {
    std::string name;
    std::function<void(FlyerSubGState&)> mode;
    std::optional<Intro2FlyerRuntimeBlock> refused;
  };
  const Case cases[] = {
      {"settles", [](FlyerSubGState&) {}, std::nullopt},
      {"first mode byte", [](FlyerSubGState& g) { g.table_bytes[0] = 1; }, running},
      {"third mode byte", [](FlyerSubGState& g) { g.table_bytes[1] = 3; }, running},
      {"second mode byte clear", [](FlyerSubGState& g) { g.armed = 0; }, unarmed},
      {"fourth mode byte set", [](FlyerSubGState& g) { g.table_bytes[2] = 2; }, unarmed},
      {"unavailable", [](FlyerSubGState& g) { g.tag = 2; }, missing},
  };
  for (const Case& c : cases) {
    FlyerClassWorld w(TYPE41, {100.5f, 40.0f, 50.5f});
    Entity& e = w.flyer();
    e.velocity = {40.0f, 3.0f, -40.0f};
    e.heading = 1.0001f;
    e.flyer_body->sub_g->armed = 1;
    c.mode(*e.flyer_body->sub_g);
    EXPECT_EQ(tick_dying(e, w.terrain, {.elapsed_micros = 20000, .detailed_state = DETAILED}), c.refused) << c.name;
    EXPECT_NE(e.attitude, 0u) << c.name;  // leant onto the slope
    EXPECT_FLOAT_EQ(e.heading, hover::radians_from_heading_word(hover::heading_word_from_radians(1.0001f))) << c.name;
    EXPECT_EQ(e.velocity[0] < 40.0f, !c.refused) << c.name;
  }
  FlyerClassWorld w(TYPE41);
  w.flyer().body_basis.reset();
  w.flyer().velocity = {40.0f, 3.0f, -40.0f};
  EXPECT_EQ(tick_dying(w.flyer(), w.terrain, {.elapsed_micros = 20000, .detailed_state = DETAILED}),
            Intro2FlyerRuntimeBlock::of(Kind::StateUnavailable));
  EXPECT_EQ(w.flyer().attitude, 0u);
  EXPECT_FLOAT_EQ(w.flyer().velocity[0], 40.0f);
}

// A dying step is refused, and its owner parked, where its world is not as
// written for: no level descriptor, no known detailed bit, no known held bit
// (after the counter has grown), a refused settle (after it too).
TEST(Type41Dying, ARefusedDyingStepParksItsOwner) {
  struct Case {
    std::string name;
    std::function<void(FlyerClassWorld&)> prepare;
    bool described;
    Kind refused;
    std::uint32_t counted_ms;
  };
  const Case cases[] = {
      {"no level descriptor", [](FlyerClassWorld&) {}, false, Kind::FrameUnavailable, 100},
      {"detailed bit unknown", [](FlyerClassWorld& w) { w.flyer().state_flags.known_mask &= ~DETAILED; }, true,
       Kind::StateUnavailable, 100},
      {"held bit unknown", [](FlyerClassWorld& w) { w.flyer().state_flags.known_mask &= ~HELD; }, true,
       Kind::StateUnavailable, 120},
      {"no basis", [](FlyerClassWorld& w) { w.flyer().body_basis.reset(); }, true, Kind::StateUnavailable, 120},
  };
  for (const Case& c : cases) {
    FlyerClassWorld w(TYPE41);
    w.enter(bc::WANDER_NEAR_LOCATION);
    start_dying(w);
    w.state(ActorTaskSlot::Primary).get_if<ActorTaskRuntimeFamily::CommonDying>()->elapsed_ms = 100;
    c.prepare(w);
    const auto cache = c.described ? described_level() : resource_cache::ResourceCache{std::vector<level::LevelState>{}};
    const FlyerTickResult r = tick_tasks(w.world.store, w.owner(), dying_frame(w, cache), w.world.random);
    ASSERT_EQ(r.outcome.kind, FlyerTickOutcomeKind::Blocked) << c.name;
    EXPECT_EQ(r.outcome.block, Intro2FlyerRuntimeBlock::of(c.refused)) << c.name;
    ASSERT_TRUE(r.successor.has_value()) << c.name;
    EXPECT_EQ(r.successor->parked, Intro2FlyerRuntimeBlock::of(c.refused)) << c.name;
    EXPECT_EQ(dying_ms(w), c.counted_ms) << c.name;
    EXPECT_TRUE(dying_graph_authenticates(w.flyer(), &*w.flyer().flyer_body)) << c.name;
  }
}

// A level with waves lets a detailed flyer settle the same way: sea mode is
// off, so the switch changes nothing.
TEST(Type41Dying, TheWaveSwitchLeavesTheSettleAlone) {
  std::array<std::pair<std::uint32_t, float>, 2> settled{};
  for (const bool wave : {false, true}) {
    FlyerClassWorld w(TYPE41, {100.5f, 40.0f, 50.5f});
    w.enter(bc::WANDER_NEAR_LOCATION);
    start_dying(w);
    w.flyer().velocity = {40.0f, 3.0f, -40.0f};
    const auto cache = described_level(wave);
    const FlyerTickResult r = tick_tasks(w.world.store, w.owner(), dying_frame(w, cache), w.world.random);
    ASSERT_EQ(r.outcome.kind, FlyerTickOutcomeKind::Type41Visit) << wave << ": " << block_text(r);
    settled[wave ? 1 : 0] = {w.flyer().attitude, w.flyer().velocity[0]};
  }
  EXPECT_EQ(settled[0], settled[1]);
}

// The finished dying still stands when the slots name wrappers already gone.
TEST(Type41Dying, AFinishedDyingPassesWithItsWrappersGone) {
  FlyerClassWorld w(TYPE41);
  w.enter(bc::WANDER_NEAR_LOCATION);
  start_dying(w);
  common_dying_live::stage_common_dying_terminal_transition(w.flyer());
  EXPECT_TRUE(finished_dying_authenticates(w.flyer()));
  EXPECT_FALSE(dying_graph_authenticates(w.flyer(), &*w.flyer().flyer_body));
}

}  // namespace qel_game::intro2_flyers::type41_test
