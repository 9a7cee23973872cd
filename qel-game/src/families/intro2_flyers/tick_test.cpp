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

  // The craft's drive (component A) at target speed 3000, running with
  // `direction`; no other flyer type has one.
  void give_craft_drive(float direction) {
    namespace ecs = entity_collision_state;
    Entity& e = flyer_entity();
    if (e.entity_type != 46) return;
    e.propulsion_runtime = ecs::RetailOptional<entity::SubAPropulsionRuntime>::known(entity::SubAPropulsionRuntime{
        ecs::RetailRuntimeValue<std::int32_t>::known(3000), direction, 100, entity::sub_a_phase::CONSTRUCTED});
  }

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

// Types 15, 87 and 108 fly with their drone attached and the others with no
// constructor sound; the tick refuses any other before it reads the type's
// metadata, so the refusal stands even where the metadata is gone.
TEST(FlyerTick, TheConstructorSoundIsCheckedBeforeTheMetadata) {
  using entity_positional_audio::ConstructorSound;
  const Intro2FlyerRuntimeBlock refused = FlyerWorldCheck{FlyerWorldBlock::UnsupportedSoundAttachment, 0}.block();
  const Intro2FlyerRuntimeBlock no_metadata = Intro2FlyerRuntimeBlock::of(Kind::MetadataMismatch);
  const auto attached = [](std::uint16_t sound) {
    return ConstructorSound{.constructor_sound = 1, .constructor_sound_kind = sound};
  };
  const auto expect_block = [&](std::uint32_t type, const std::optional<ConstructorSound>& sound,
                                const Intro2FlyerRuntimeBlock& block, const std::string& name) {
    FlyerTickWorld w(type);
    w.flyer_entity().constructor_sound = sound;
    w.world.store.type_metadata.resize(type);
    const FlyerTickResult r = w.tick();
    EXPECT_EQ(r.outcome.kind, FlyerTickOutcomeKind::Blocked) << name;
    EXPECT_EQ(r.outcome.block, block) << name << ": " << (r.outcome.block ? debug_text(*r.outcome.block) : "none");
    ASSERT_TRUE(r.successor) << name;
    EXPECT_FALSE(r.successor->parked) << name;
  };
  // Every flyer type with the sound its construction gives it, and without.
  for (const std::uint32_t type : {14u, 15u, 39u, 41u, 87u, 108u}) {
    const std::string name = "type " + std::to_string(type);
    const bool voiced = type == 15 || type == 87 || type == 108;
    EXPECT_EQ(flyer_constructor_sound(type), voiced ? std::optional<std::uint16_t>(11) : std::nullopt) << name;
    if (voiced) {
      expect_block(type, attached(11), no_metadata, name + " with its drone");
      expect_block(type, std::nullopt, refused, name + " without a sound");
    } else {
      expect_block(type, std::nullopt, no_metadata, name + " without a sound");
      expect_block(type, attached(11), refused, name + " with sound 11");
    }
  }
  // The forms a drone can take that are not the drone attached.
  expect_block(15, ConstructorSound{}, refused, "type 15 with its sound record empty");
  expect_block(15, ConstructorSound{.constructor_sound = 0, .constructor_sound_kind = 11}, refused,
               "type 15 with its drone released");
  expect_block(87, attached(12), refused, "type 87 with sound 12");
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

// The task machine checks the flyer's graph, and its identity with it
// unless the tick has just checked that.
TEST(FlyerTasks, AFlyerWhoseSlotsHoldNoGraphOrThatIsNoLongerItselfIsDropped) {
  struct Case {
    const char* name;
    std::function<void(Entity&)> change;
    bool dropped;
  };
  const Case cases[] = {
      {"as born", [](Entity&) {}, false},
      {"no context",
       [](Entity& e) {
         e.behavior_context =
             entity_collision_state::RetailOptional<entity_behavior::BehaviorContextRuntime>::known(std::nullopt);
       },
       true},
      // The graph still holds; only the identity check sees it.
      {"another model in a slot", [](Entity& e) { e.model_slots[1] = 999; }, true},
  };
  for (const Case& c : cases) {
    FlyerTickWorld w;
    c.change(w.flyer_entity());
    const qel_formats::terrain::TerrainGrid terrain{};
    const FlyerTaskFrameInputs frame{
        .metadata = w.world.store.type_metadata[15], .terrain = terrain, .elapsed_micros = 20000};
    const FlyerTickResult r = tick_flyer_tasks(w.world.store, w.owner, frame, w.world.random);
    EXPECT_EQ(r.outcome.kind == FlyerTickOutcomeKind::Dropped, c.dropped) << c.name;
    if (!c.dropped) continue;
    EXPECT_FALSE(r.successor) << c.name;
    EXPECT_EQ(r.outcome.reason, FlyerDropReason::GraphMismatch) << c.name;
  }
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

// The target prelude of a flyer's frame. The craft (type 46) reverses when
// its drive runs against the task's direction word: a new target speed (two
// draws: 3000 less at most 511 never falls below 50), the detour point (two
// more); a frame of 1.5 s or more ends the reversal within itself, with a
// fifth draw for the speed after it. A running timer ends once less than
// 1 ms is left; only the craft then draws its new speed. No other type ever
// draws in the prelude.
TEST(FlyerTasks, TheCraftReversesAgainstItsDriveAndNoOtherTypeDraws) {
  struct Case {
    std::string name;
    std::uint32_t type;
    float drive_direction;  // the craft's drive multiplier
    std::int32_t direction;
    std::uint32_t timer_ms;
    std::uint32_t elapsed_micros;
    std::int32_t want_direction;
    std::uint32_t want_timer_ms;
    std::uint32_t draws;
  };
  const Case cases[] = {
      {"craft, a 1.5 s frame", 46, -1.0f, 1, 0, 1'500'000, 1, 0, 5},
      {"craft, a 20 ms frame", 46, -1.0f, 1, 0, 20'000, -1, 1480, 4},
      {"craft, 10 ms left in a 10 ms frame", 46, -1.0f, -1, 10, 10'000, 1, 0, 1},
      {"craft, 10 ms left in a 9.999 ms frame", 46, -1.0f, -1, 10, 9'999, -1, 1, 0},
      {"craft, drive and direction agree", 46, 1.0f, 1, 0, 20'000, 1, 0, 0},
      {"type 15, 10 ms left in a 10 ms frame", 15, 1.0f, -1, 10, 10'000, 1, 0, 0},
      {"type 15, 10 ms left in a 9.999 ms frame", 15, 1.0f, -1, 10, 9'999, -1, 1, 0},
  };
  namespace ecs = entity_collision_state;
  const qel_formats::terrain::TerrainGrid terrain = entity::test_world::land_with_bay();
  for (const Case& c : cases) {
    FlyerTickWorld w(c.type);
    Entity& e = w.flyer_entity();
    w.give_craft_drive(c.drive_direction);
    WanderNearPrivateState target{};
    target.target_position_raw = {20000, 5120, 20000};
    target.direction = c.direction;
    target.reversal_timer_ms = c.timer_ms;
    const FlyerTaskFrameInputs frame{
        .metadata = w.world.store.type_metadata[c.type], .terrain = terrain, .elapsed_micros = c.elapsed_micros};
    const std::uint32_t seed = w.world.random.state;
    const entity::RawPosition at = entity::raw_position(e);
    const std::array<std::int32_t, 3> own{static_cast<std::int16_t>(at.x), at.y, static_cast<std::int16_t>(at.z)};
    const auto moved = run_flyer_mover_frame(e, *e.flyer_body, frame, target, w.world.random);
    ASSERT_TRUE(moved.has_value()) << c.name << ": " << debug_text(moved.error());
    EXPECT_EQ(target.direction, c.want_direction) << c.name;
    EXPECT_EQ(target.reversal_timer_ms, c.want_timer_ms) << c.name;
    qel_formats::world_random::WorldRandom counted{seed};
    std::vector<std::uint32_t> draws;
    for (std::uint32_t i = 0; i < c.draws; ++i) draws.push_back(counted.next());
    EXPECT_EQ(w.world.random.state, counted.state) << c.name << ": draws";
    if (c.type != 46 || c.draws == 0) continue;
    // The craft's drive carries the prelude's speed and the new direction.
    const entity::SubAPropulsionRuntime& drive = **e.propulsion_runtime.known_value();
    const std::int32_t speed = c.want_timer_ms == 0 ? 3000 + static_cast<std::int32_t>(draws.back() >> 24) * 3000 / 2560
                                                    : 3000 - static_cast<std::int32_t>(draws[1] >> 23);
    EXPECT_EQ(drive.target_speed_raw, ecs::RetailRuntimeValue<std::int32_t>::known(speed)) << c.name;
    EXPECT_EQ(drive.direction_multiplier, static_cast<float>(c.want_direction)) << c.name;
    EXPECT_EQ(drive.drive_scale_percent, 100) << c.name;
    if (c.draws >= 4) {
      // Far from its target on both axes, the detour point lies about the
      // flyer: x from 512 below to 511 above it, z up to 1023 above it.
      EXPECT_EQ(target.target_position_raw[0], static_cast<std::int16_t>(own[0] + (draws[2] >> 22) - 512)) << c.name;
      EXPECT_EQ(target.target_position_raw[1], own[1]) << c.name;
      EXPECT_EQ(target.target_position_raw[2], static_cast<std::int16_t>(own[2] + (draws[3] >> 22))) << c.name;
    }
  }
}

// The craft's drive must be there for its frame to start.
TEST(FlyerTasks, TheCraftWithoutItsDriveIsBlocked) {
  FlyerTickWorld w(46);
  Entity& e = w.flyer_entity();
  e.propulsion_runtime = entity_collision_state::RetailOptional<entity::SubAPropulsionRuntime>::known(std::nullopt);
  const qel_formats::terrain::TerrainGrid terrain = entity::test_world::land_with_bay();
  WanderNearPrivateState target{};
  target.direction = 1;
  const FlyerTaskFrameInputs frame{.metadata = w.world.store.type_metadata[46], .terrain = terrain,
                                   .elapsed_micros = 20'000};
  const auto moved = run_flyer_mover_frame(e, *e.flyer_body, frame, target, w.world.random);
  ASSERT_FALSE(moved.has_value());
  EXPECT_EQ(debug_text(moved.error()), "CommonMover(Frame)");
}

// The craft's flight bends toward its target through its two corrections a
// frame; far from the target each takes a quarter off the link angle, and
// the angle one frame leaves is where the next one starts. A flyer without
// the craft's component O never touches the word.
TEST(FlyerTasks, TheCraftsLinkAngleCarriesIntoItsNextFrame) {
  struct Case {
    std::string name;
    std::uint32_t type;
    std::uint16_t first_frame;
    std::uint16_t second_frame;
  };
  const Case cases[] = {
      {"the craft, far from its target", 46, 563, 318},  // 1000 - 250 - 187, then 563 - 140 - 105
      {"type 15", 15, 1000, 1000},
  };
  const qel_formats::terrain::TerrainGrid terrain = entity::test_world::land_with_bay();
  for (const Case& c : cases) {
    FlyerTickWorld w(c.type);
    Entity& e = w.flyer_entity();
    w.give_craft_drive(1.0f);
    e.flyer_body->sub_g->cleared_half = 1000;
    WanderNearPrivateState target{};
    target.target_position_raw = {20000, 5120, 20000};  // 5600 raw units off on x
    target.direction = 1;
    const FlyerTaskFrameInputs frame{
        .metadata = w.world.store.type_metadata[c.type], .terrain = terrain, .elapsed_micros = 20'000};
    for (const std::uint16_t want : {c.first_frame, c.second_frame}) {
      const auto moved = run_flyer_mover_frame(e, *e.flyer_body, frame, target, w.world.random);
      ASSERT_TRUE(moved.has_value()) << c.name << ": " << debug_text(moved.error());
      EXPECT_EQ(e.flyer_body->sub_g->cleared_half, want) << c.name;
    }
  }
}

}  // namespace qel_game::intro2_flyers::tick_test
