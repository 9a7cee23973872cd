#include "qel_game/families/intro2_flyers/tick.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "qel_game/families/intro2_flyers/family.hpp"
#include "qel_game/families/intro2_flyers/graphs.hpp"
#include "testkit/flyer_birth_world.hpp"

namespace qel_game::intro2_flyers::tick_test {

using entity::Entity;
using Kind = Intro2FlyerRuntimeBlock::Kind;

constexpr std::uint32_t FLYER_ID = 5;
constexpr std::uint32_t ACTIVE = 0x20000;

// A born type-15 flyer in the store as its world's construction leaves it:
// active, known state, environment flags 8, a scheduler block at zero.
struct FlyerTickWorld {
  testkit::FlyerBirthWorld world;
  Intro2FlyerSchedulerOwner owner;

  explicit FlyerTickWorld(std::uint32_t type = 15) {
    world.add_flying(type, FLYER_ID, {100.0f, 20.0f, 50.0f});
    owner = *adopt_published_flyer_owner(flyer_entity());
  }

  Entity& flyer_entity() { return *world.store.find_entity(FLYER_ID); }

  FlyerTickResult tick() {
    const FlyerTickInputs inputs{.frame_micros = 20000, .current_tick = 1000};
    return tick_intro2_flyer_scheduler_owner_with_random(world.store, owner, inputs, world.random);
  }
};

TEST(FlyerTick, AdoptionKeepsTheFlyersProvenance) {
  FlyerTickWorld w;
  EXPECT_EQ(w.owner.entity_id, FLYER_ID);
  ASSERT_TRUE(w.owner.birth_provenance);
  EXPECT_EQ(*w.owner.birth_provenance, w.flyer_entity().flyer_body->birth.provenance);
  EXPECT_FALSE(w.owner.parked);
}

// Each block the tick finds before it changes anything keeps its owner
// unparked, so the flyer acts again once the cause is gone.
TEST(FlyerTick, BlocksBeforeTheFrameKeepTheOwnerUnparked) {
  struct Case {
    std::string name;
    std::function<void(FlyerTickWorld&)> change;
    Intro2FlyerRuntimeBlock block;
  };
  const auto world_block = [](FlyerWorldBlock code, std::uint32_t detail = 0) {
    return FlyerWorldCheck{code, detail}.block();
  };
  const Case cases[] = {
      {"wind mode 3", [](FlyerTickWorld& w) { w.world.store.environment.mode = 3; },
       world_block(FlyerWorldBlock::UnsupportedWindMode, 3)},
      {"scheduler bits unknown", [](FlyerTickWorld& w) { w.flyer_entity().state_flags.known_mask &= ~0x80000000u; },
       world_block(FlyerWorldBlock::SchedulerStateUnavailable)},
      {"a peer's flyer", [](FlyerTickWorld& w) { w.flyer_entity().state_flags.value |= 0x80000000u; },
       world_block(FlyerWorldBlock::RemoteOwnerUnsupported)},
      {"held by a relation", [](FlyerTickWorld& w) { w.flyer_entity().state_flags.value |= 0x1000u; },
       world_block(FlyerWorldBlock::UnsupportedRelation)},
      {"master motion bits unknown", [](FlyerTickWorld& w) { w.flyer_entity().state_flags.known_mask &= ~0x08000000u; },
       world_block(FlyerWorldBlock::MasterMotionStateUnavailable)},
      {"environment flags 9",
       [](FlyerTickWorld& w) {
         w.flyer_entity().effective_flags = entity_collision_state::RetailRuntimeValue<std::uint32_t>::known(9);
       },
       world_block(FlyerWorldBlock::UnsupportedEffectiveFlags, 8)},
      {"surface bit unknown", [](FlyerTickWorld& w) { w.flyer_entity().state_flags.known_mask &= ~0x20000000u; },
       world_block(FlyerWorldBlock::SurfaceStateUnavailable)},
      {"no terrain for the frame", [](FlyerTickWorld&) {}, Intro2FlyerRuntimeBlock::of(Kind::FrameUnavailable)},
  };
  for (const Case& c : cases) {
    FlyerTickWorld w;
    c.change(w);
    const Entity before = w.flyer_entity();
    const FlyerTickResult r = w.tick();
    EXPECT_EQ(r.outcome.kind, FlyerTickOutcomeKind::Blocked) << c.name;
    EXPECT_EQ(r.outcome.block, c.block) << c.name << ": " << (r.outcome.block ? debug_text(*r.outcome.block) : "none");
    ASSERT_TRUE(r.successor) << c.name;
    EXPECT_FALSE(r.successor->parked) << c.name;
    EXPECT_EQ(w.flyer_entity().scheduler_step_timer, before.scheduler_step_timer) << c.name << ": nothing written";
  }
}

TEST(FlyerTick, TheWindBlockClearsWithTheWind) {
  FlyerTickWorld w;
  w.world.store.environment.mode = 3;
  EXPECT_EQ(debug_text(*w.tick().outcome.block), "World(UnsupportedWindMode, 3)");
  w.world.store.environment.mode = 0;
  // Past the wind, the frame now stops only at its missing terrain.
  EXPECT_EQ(w.tick().outcome.block, Intro2FlyerRuntimeBlock::of(Kind::FrameUnavailable));
}

TEST(FlyerTick, AParkedOwnerReportsItsBlockAndChangesNothing) {
  FlyerTickWorld w;
  w.owner.parked = Intro2FlyerRuntimeBlock::of(Kind::TaskUnavailable);
  const Entity before = w.flyer_entity();
  const FlyerTickResult r = w.tick();
  EXPECT_EQ(r.outcome.block, w.owner.parked);
  EXPECT_EQ(r.successor, w.owner);
  EXPECT_EQ(w.flyer_entity(), before);
}

TEST(FlyerTick, AnInactiveFlyerOnlyMovesByItsMasterMotion) {
  FlyerTickWorld w;
  w.flyer_entity().state_flags.value &= ~ACTIVE;
  const FlyerTickResult r = w.tick();
  EXPECT_EQ(r.outcome.kind, FlyerTickOutcomeKind::CallbackDisabled);
  EXPECT_EQ(r.outcome.callback_elapsed_micros, 20000u);
  EXPECT_EQ(r.successor, w.owner);
}

TEST(FlyerTick, TheFlyerGoneOrAnotherIsDropped) {
  {
    FlyerTickWorld w;
    w.owner.entity_id = 99;
    const FlyerTickResult r = w.tick();
    EXPECT_FALSE(r.successor);
    EXPECT_EQ(r.outcome.kind, FlyerTickOutcomeKind::Dropped);
    EXPECT_EQ(r.outcome.reason, FlyerDropReason::EntityUnavailable);
  }
  {
    FlyerTickWorld w;
    w.owner.birth_provenance = AuthoredIntro2Flyer{44};
    const FlyerTickResult r = w.tick();
    EXPECT_FALSE(r.successor);
    EXPECT_EQ(r.outcome.reason, FlyerDropReason::GraphMismatch);
  }
}

TEST(FlyerTasks, AFlyerWhoseSlotsHoldNoGraphIsDropped) {
  FlyerTickWorld w;
  w.flyer_entity().behavior_context =
      entity_collision_state::RetailOptional<entity_behavior::BehaviorContextRuntime>::known(std::nullopt);
  const qel_formats::terrain::TerrainGrid terrain{};
  const FlyerTaskFrameInputs frame{.metadata = w.world.store.type_metadata[15], .terrain = terrain, .elapsed_micros = 20000};
  const FlyerTickResult r = tick_flyer_tasks(w.world.store, w.owner, frame, w.world.random);
  EXPECT_FALSE(r.successor);
  EXPECT_EQ(r.outcome.kind, FlyerTickOutcomeKind::Dropped);
  EXPECT_EQ(r.outcome.reason, FlyerDropReason::GraphMismatch);
}

// The shared retarget step's target: near on an axis (under 768 raw units)
// gives a new target at once; far on both keeps it unless the one-in-64 gate
// opens (bits 16 to 21 of the draw all clear).
TEST(FlyerTasks, TheRetargetChoosesANewTargetNearItOrThroughTheGate) {
  struct Case {
    std::string name;
    std::int16_t target_x;
    std::int16_t target_z;
    std::uint32_t seed;
    FlyerRetargetDecision decision;
    std::uint32_t draws;
  };
  // A seed whose next state has bits 16 to 21 clear, and one whose has not.
  const auto seed_with_gate = [](bool open) {
    for (std::uint32_t seed = 1;; ++seed) {
      const std::uint32_t next = seed * 214013u + 2531011u;
      if (((next & 0x3F0000u) == 0) == open) return seed;
    }
  };
  const Case cases[] = {
      {"767 away on x", 767, 4000, seed_with_gate(false), FlyerRetargetDecision::NearTarget, 2},
      {"768 away on both, gate shut", 768, 768, seed_with_gate(false), FlyerRetargetDecision::Retained, 1},
      {"far, gate open", 3000, -3000, seed_with_gate(true), FlyerRetargetDecision::AxisRandomGate, 3},
  };
  for (const Case& c : cases) {
    WanderNearPrivateState target{};
    target.target_position_raw = {c.target_x, 50, c.target_z};
    const wander_near_location::RawPositionWords own{0, 100, 0};
    qel_formats::world_random::WorldRandom random{c.seed};
    qel_formats::world_random::WorldRandom counted{c.seed};
    const FlyerRetargetDecision decision = retarget_flyer_target(target, own, random);
    EXPECT_EQ(decision, c.decision) << c.name;
    for (std::uint32_t i = 0; i < c.draws; ++i) counted.next();
    EXPECT_EQ(random.state, counted.state) << c.name << ": draws";
    if (decision == FlyerRetargetDecision::Retained) {
      EXPECT_EQ(target.target_position_raw[0], c.target_x) << c.name;
    } else {
      EXPECT_EQ(target.target_position_raw[1], 100) << c.name << ": at the flyer's height";
      EXPECT_GE(target.target_position_raw[0], -4096) << c.name;
      EXPECT_LE(target.target_position_raw[0], 4095) << c.name;
    }
  }
}

}  // namespace qel_game::intro2_flyers::tick_test
