#include "qel_game/families/intro2_flyers/aim_tick.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "qel_core/fatal.hpp"
#include "qel_game/families/common/search_attack_live.hpp"
#include "qel_game/families/intro2_flyers/family.hpp"
#include "qel_game/families/intro2_flyers/graphs.hpp"
#include "qel_game/families/intro2_flyers/shot_queue.hpp"
#include "qel_game/families/intro2_flyers/tasks.hpp"
#include "qel_game/world_fx/world_fx.hpp"
#include "testkit/flyer_birth_world.hpp"

namespace qel_game::intro2_flyers::pursuit_test {

using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;
using entity::Entity;
using Resolution = FlyerAimTickOutcome::Resolution;

constexpr std::uint32_t FLYER_ID = 5;
constexpr std::uint32_t TARGET_ID = 9;
constexpr std::uint32_t DETAILED = 0x2000000;

// A flyer of `type` pursuing a live target `offset` world units ahead on x,
// its chase and aim published as its search hands them on.
struct PursuingFlyer {
  testkit::FlyerBirthWorld world;
  world_fx::WorldFx fx;
  qel_formats::terrain::TerrainGrid terrain = entity::test_world::land_with_bay();

  explicit PursuingFlyer(std::uint32_t type = 15, float offset = 6.0f) {
    world.add_flying(type, FLYER_ID, {100.0f, 20.0f, 50.0f});
    Entity target;
    target.id = TARGET_ID;
    target.position = {100.0f + offset, 20.0f, 50.0f};
    target.state_flags = {0x1, 0xFFFFFFFFu};
    world.store.append_live_entity(std::move(target));
    Entity& e = flyer();
    e.body_basis = hover::HoverBasis::from_angle_words(0, 0, 0);
    if (type == TYPE14) {
      // Type 14 never searches and attacks, so it never pursues in play; the
      // chase step still reads its own range, and a chase published as a
      // type 15's pursuit is handed to it.
      PursuingFlyer model(15, offset);
      const actor_task_dispatcher::ActorTaskRuntime chase = *model.flyer().actor_task_state(ActorTaskSlot::Primary);
      e.actor_tasks.replace_prepared_with_retirement(ActorTaskSlot::Primary, chase);
      return;
    }
    if (!search_attack_live::apply_search_attack_c7d0_c6b0_without_mover(e, TARGET_ID)) {
      throw std::runtime_error("no pursuing context");
    }
    const std::uint32_t published =
        search_attack_live::apply_search_attack_ade0_without_mover(e, world.store.type_metadata[type], TARGET_ID, fx);
    if (published != search_attack_live::SEARCH_ATTACK_PUBLISHED) throw std::runtime_error("not published");
    // The target search's aim sound would hold the shots back: none here.
    aim_state().private_state.optional_sound_id_raw = 0;
  }

  Entity& flyer() { return *world.store.find_entity(FLYER_ID); }
  Entity& target() { return *world.store.find_entity(TARGET_ID); }
  AimAndFireTaskState& aim_state() {
    Entity& e = flyer();
    auto* s = e.actor_tasks.state_mut(*e.actor_tasks.task_in_slot(ActorTaskSlot::Tertiary));
    return *s->get_if<ActorTaskRuntimeFamily::AimAndFire>();
  }
  ChaseTargetTaskState& chase_state() {
    Entity& e = flyer();
    auto* s = e.actor_tasks.state_mut(*e.actor_tasks.task_in_slot(ActorTaskSlot::Primary));
    return *s->get_if<ActorTaskRuntimeFamily::ChaseTarget>();
  }
  std::expected<FlyerChaseVisit, Intro2FlyerRuntimeBlock> chase() {
    const FlyerTaskFrameInputs frame{.metadata = world.store.type_metadata[flyer().entity_type],
                                     .terrain = terrain,
                                     .elapsed_micros = 20000,
                                     .effects = &fx};
    return tick_flyer_chase(world.store, FLYER_ID, frame, world.random);
  }
  auto aim(bool detailed_sound_off, std::uint32_t elapsed = 20000) {
    return tick_intro2_flyer_aim(detailed_sound_off, world.store, &fx, FLYER_ID, elapsed, world.random);
  }
};

TEST(FlyerAim, APublishedPursuitHoldsThePursuingGraph) {
  PursuingFlyer w;
  EXPECT_TRUE(intro2_flyer_pursuing_graph_authenticates(w.flyer(), &*w.flyer().flyer_body));
  EXPECT_TRUE(authenticate_intro2_flyer_aim_owner(w.flyer(), false));
  EXPECT_EQ(authenticate_intro2_flyer_aim_owner(w.flyer(), true), std::unexpected(FlyerAimBlock::VisitUnavailable));
}

// The chase: a target within the type's range is chased for 5000 ms; one
// out of range, gone or not live ends it at once, the flyer not moved; one
// whose state is not known blocks the flyer.
TEST(FlyerChase, TheChaseEndsWithItsTargetItsRangeOrItsLifetime) {
  using chase_target::ChaseTargetIdentity;
  struct Case {
    std::string name;
    std::uint32_t type;
    float offset;
    std::uint32_t before_ms;
    std::function<void(PursuingFlyer&)> change;
    std::optional<ChaseTargetIdentity> tagged;
    bool due;
    bool moves;
  };
  const auto none = [](PursuingFlyer&) {};
  const Case cases[] = {
      {"in range at 5000 ms", 15, 6.0f, 4980, none, std::nullopt, false, true},
      {"in range at 5001 ms", 15, 6.0f, 4981, none, std::nullopt, true, true},
      {"type 39 at 15 units: out of its range", 39, 15.0f, 0, none, ChaseTargetIdentity::OutOfRange, true, true},
      {"type 39 just inside its range", 39, 14.9f, 0, none, std::nullopt, false, true},
      {"type 14 at 6400 raw: out of its range", 14, 25.0f, 0, none, ChaseTargetIdentity::OutOfRange, true, true},
      {"type 14 just inside its range", 14, 24.9f, 0, none, std::nullopt, false, true},
      {"target removed", 15, 6.0f, 0, [](PursuingFlyer& w) { w.chase_state().private_state.tracked_entity_handle = 99; },
       ChaseTargetIdentity::InvalidTarget, true, false},
      {"target not live", 15, 6.0f, 0, [](PursuingFlyer& w) { w.target().live = 0; },
       ChaseTargetIdentity::InvalidTarget, true, false},
      {"target dying", 15, 6.0f, 0, [](PursuingFlyer& w) { w.target().state_flags.value = 0x4001; },
       ChaseTargetIdentity::InvalidTarget, true, false},
  };
  for (const Case& c : cases) {
    PursuingFlyer w(c.type, c.offset);
    w.chase_state().lifetime.elapsed_ms = c.before_ms;
    c.change(w);
    const auto motion = [&] { return std::pair{w.flyer().position_raw(), w.flyer().velocity_raw()}; };
    const auto before = motion();
    const auto r = w.chase();
    ASSERT_TRUE(r) << c.name << ": " << debug_text(r.error());
    EXPECT_EQ(r->tagged, c.tagged) << c.name;
    EXPECT_EQ(r->transition_due, c.due) << c.name;
    EXPECT_EQ(motion() != before, c.moves) << c.name << ": the mover ran";
    EXPECT_EQ(w.chase_state().lifetime.elapsed_ms, c.before_ms + 20) << c.name;
  }
  PursuingFlyer w;
  w.target().state_flags.known_mask = 0xFFFFBFFFu;
  EXPECT_EQ(w.chase(), std::unexpected(Intro2FlyerRuntimeBlock::of(Intro2FlyerRuntimeBlock::Kind::TargetStateUnavailable)));
}

// An acquiring flyer whose search finds the craft within its range pursues
// it from that very step: its chase and aim are published and the aim runs
// in the same frame; with nothing near it goes on searching.
TEST(FlyerChase, AnAcquiringFlyerThatFindsTheCraftPursuesItAtOnce) {
  struct Case {
    std::string name;
    float offset;
    bool pursues;
  };
  for (const Case& c : {Case{"craft 6 units away", 6.0f, true}, Case{"craft 60 units away", 60.0f, false}}) {
    testkit::FlyerBirthWorld world;
    world_fx::WorldFx fx;
    const qel_formats::terrain::TerrainGrid terrain = entity::test_world::land_with_bay();
    world.add_flying(15, FLYER_ID, {100.0f, 20.0f, 50.0f});
    Entity craft;
    craft.id = TARGET_ID;
    craft.entity_type = 46;
    craft.capability_flags = 1;
    craft.position = {100.0f + c.offset, 20.0f, 50.0f};
    craft.state_flags = {0x1, 0xFFFFFFFFu};
    world.store.append_live_entity(std::move(craft));
    Entity& e = *world.store.find_entity(FLYER_ID);
    ASSERT_TRUE(intro2_flyer_acquiring_graph_authenticates(e, &*e.flyer_body)) << c.name;
    const auto owner = adopt_published_flyer_owner(e);
    ASSERT_TRUE(owner) << c.name;
    const FlyerTaskFrameInputs frame{
        .metadata = world.store.type_metadata[15], .terrain = terrain, .elapsed_micros = 20000, .effects = &fx};
    const FlyerTickResult r = tick_flyer_tasks(world.store, *owner, frame, world.random);
    ASSERT_NE(r.outcome.kind, FlyerTickOutcomeKind::Blocked)
        << c.name << ": " << (r.outcome.block ? debug_text(*r.outcome.block) : "");
    EXPECT_EQ(r.outcome.kind, FlyerTickOutcomeKind::B6c0Visit) << c.name << ": the step was the search's";
    Entity& after = *world.store.find_entity(FLYER_ID);
    EXPECT_EQ(intro2_flyer_pursuing_graph_authenticates(after, &*after.flyer_body), c.pursues) << c.name;
    EXPECT_EQ(r.outcome.aim.has_value(), c.pursues) << c.name << ": the aim ran in the same step";
    if (c.pursues) {
      // The next step is the chase.
      const FlyerTickResult next = tick_flyer_tasks(world.store, *r.successor, frame, world.random);
      EXPECT_EQ(next.outcome.kind, FlyerTickOutcomeKind::PursuingVisit) << c.name;
    }
  }
}

// Without its detailed simulation the aim only ages its task: more than
// 5000 ms asks for a new behaviour, and no shot is ever queued.
TEST(FlyerAim, TheAgeingAimGivesUpPastItsLifetime) {
  struct Case {
    std::uint32_t before_ms;
    Resolution resolution;
  };
  for (const Case c : {Case{4980, Resolution::Continue}, Case{4981, Resolution::LifetimeExpired}}) {
    PursuingFlyer w;
    w.aim_state().elapsed_ms = c.before_ms;
    const auto r = w.aim(true);
    ASSERT_TRUE(r) << c.before_ms;
    EXPECT_EQ(r->resolution, c.resolution) << c.before_ms;
    EXPECT_EQ(r->elapsed_ms, c.before_ms + 20) << c.before_ms;
    EXPECT_EQ(r->queued_shots_added, 0u) << c.before_ms;
    EXPECT_TRUE(w.flyer().flyer_body->aim->shot_queue.empty());
    EXPECT_TRUE(authenticate_intro2_flyer_aim_owner(w.flyer(), false)) << "the visit is finished";
  }
}

// The pursuing graph holds only with an Aim And Fire task in the Tertiary
// slot; an aim whose graph check were to pass another task there stops the
// game, ageing or aiming.
TEST(FlyerAim, AnotherTertiaryTaskPastTheGraphCheckStopsTheGame) {
  for (const bool detailed_sound_off : {true, false}) {
    PursuingFlyer w;
    if (!detailed_sound_off) w.flyer().state_flags.value |= DETAILED;
    const actor_task_dispatcher::ActorTaskRuntime chase = *w.flyer().actor_task_state(ActorTaskSlot::Primary);
    w.flyer().actor_tasks.replace_prepared_with_retirement(ActorTaskSlot::Tertiary, chase);
    const auto refused = w.aim(detailed_sound_off);
    ASSERT_FALSE(refused) << detailed_sound_off;
    EXPECT_EQ(refused.error().block, FlyerAimBlock::GraphMismatch) << detailed_sound_off << ": the graph check first";
    const FlyerPursuingGraphCheck forged = [](const Entity&, const FlyerBody*, FlyerIdentity) { return true; };
    try {
      (void)tick_intro2_flyer_aim(detailed_sound_off, w.world.store, &w.fx, FLYER_ID, 20000, w.world.random, forged);
      ADD_FAILURE() << detailed_sound_off << ": no stop";
    } catch (const qel_core::FatalStop& stop) {
      EXPECT_STREQ(stop.what(), "internal error: entered unreachable code: authenticated flyer Tertiary is AimAndFire")
          << detailed_sound_off;
    }
  }
}

// A target that is gone, dying or stateless lets go at once, before the
// machine runs; one whose state is not known blocks the flyer.
TEST(FlyerAim, TheTargetDecidesBeforeTheMachineRuns) {
  struct Case {
    std::string name;
    std::function<void(PursuingFlyer&)> change;
    std::optional<FlyerAimInvalidTarget> invalid;  // none: the block below
    FlyerAimBlock block = FlyerAimBlock::TargetStateUnresolved;
  };
  const Case cases[] = {
      {"removed", [](PursuingFlyer& w) { w.target().live = 0; }, FlyerAimInvalidTarget::Missing},
      {"dying", [](PursuingFlyer& w) { w.target().state_flags.value = 0x4000; }, FlyerAimInvalidTarget::Dying},
      {"stateless", [](PursuingFlyer& w) { w.target().state_flags.value = 0; }, FlyerAimInvalidTarget::ZeroStateFlags},
      {"dying bit unknown", [](PursuingFlyer& w) { w.target().state_flags.known_mask = 0xFFFFBFFFu; }, std::nullopt},
      {"zero state, partly known",
       [](PursuingFlyer& w) { w.target().state_flags = {0, 0x4000}; },
       std::nullopt},
  };
  for (const Case& c : cases) {
    PursuingFlyer w;
    w.flyer().state_flags.value |= DETAILED;
    c.change(w);
    const std::uint32_t random_before = w.world.random.state;
    const auto r = w.aim(false);
    if (c.invalid) {
      ASSERT_TRUE(r) << c.name;
      EXPECT_EQ(r->resolution, Resolution::TaggedInvalidTarget) << c.name;
      EXPECT_EQ(r->invalid_target, *c.invalid) << c.name;
      EXPECT_EQ(w.world.random.state, random_before) << c.name << ": no draw";
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().block, c.block) << c.name;
    }
    EXPECT_TRUE(w.flyer().flyer_body->aim->shot_queue.empty()) << c.name;
  }
}

// With its detailed simulation a flyer facing a near target shoots: its
// cadence comes round within a few frames, each shot a request of its
// method at its speed from itself, which the world's drain takes whole.
TEST(FlyerAim, AFlyerFacingItsTargetShootsAndTheDrainTakesTheShots) {
  PursuingFlyer w(15, 6.0f);
  // Without its detailed simulation the same flyer never shoots.
  for (int frame = 0; frame < 100; ++frame) {
    w.aim_state().elapsed_ms = 0;
    const auto r = w.aim(true);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->queued_shots_added, 0u) << "frame " << frame;
  }
  EXPECT_TRUE(w.flyer().flyer_body->aim->shot_queue.empty());
  w.flyer().state_flags.value |= DETAILED;
  std::uint32_t shots = 0;
  for (int frame = 0; frame < 100 && shots == 0; ++frame) {
    w.aim_state().elapsed_ms = 0;
    const auto r = w.aim(false);
    ASSERT_TRUE(r) << "frame " << frame << ": " << static_cast<int>(r.error().block);
    EXPECT_NE(r->resolution, Resolution::TaggedInvalidTarget);
    shots += r->queued_shots_added;
  }
  ASSERT_GT(shots, 0u);
  const FlyerAimRuntime& runtime = *w.flyer().flyer_body->aim;
  ASSERT_EQ(runtime.shot_queue.size(), shots);
  const auto shot = unpack_flyer_shot(runtime.shot_queue[0]);
  EXPECT_EQ(shot.source_id, FLYER_ID);
  EXPECT_EQ(shot.owner_id, FLYER_ID);
  EXPECT_EQ(shot.method, 30u);
  EXPECT_EQ(shot.speed, flyer_shot_speed(runtime));
  EXPECT_GT(shot.direction[0], 0) << "toward the target, ahead on x";
  EXPECT_EQ(pack_flyer_shot(shot), runtime.shot_queue[0]);

  w.flyer().state_flags.known_mask |= 0x80000000u;
  const auto drained = drain_flyer_shots(w.world.store, w.fx, {}, FLYER_ID);
  ASSERT_TRUE(drained) << debug_text(drained.error());
  EXPECT_EQ(*drained, shots);
  EXPECT_TRUE(w.flyer().flyer_body->aim->shot_queue.empty());
}

// The drain checks the whole queue first: a request of the wrong form is
// dropped, the good ones behind it still leave.
TEST(FlyerAim, TheDrainDropsAMalformedRequestAndKeepsTheRest) {
  PursuingFlyer w;
  FlyerAimRuntime& runtime = *w.flyer().flyer_body->aim;
  shot_request::GenericEmitterAppendRequest good;
  good.source_id = good.owner_id = FLYER_ID;
  good.method = runtime.method;
  good.speed = flyer_shot_speed(runtime);
  good.direction = {0x7FFFFFFF, 0, 0};
  shot_request::GenericEmitterAppendRequest foreign = good;
  foreign.source_id = 77;
  shot_request::GenericEmitterAppendRequest slow = good;
  slow.speed = static_cast<std::uint16_t>(good.speed + 1);
  runtime.shot_queue = {pack_flyer_shot(foreign), pack_flyer_shot(good), pack_flyer_shot(slow)};
  w.flyer().state_flags.known_mask &= ~0x80000000u;
  EXPECT_EQ(drain_flyer_shots(w.world.store, w.fx, {}, FLYER_ID),
            std::unexpected(FlyerShotDrainError{FlyerShotDrainCode::ImpactSuppressionStateUnresolved}));
  EXPECT_EQ(w.flyer().flyer_body->aim->shot_queue.size(), 3u) << "kept until it can be drained";
  w.flyer().state_flags.known_mask |= 0x80000000u;
  EXPECT_EQ(drain_flyer_shots(w.world.store, w.fx, {}, FLYER_ID), 1u);
  EXPECT_TRUE(w.flyer().flyer_body->aim->shot_queue.empty());
}

}  // namespace qel_game::intro2_flyers::pursuit_test
