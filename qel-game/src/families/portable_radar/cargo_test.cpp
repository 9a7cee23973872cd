/*
 * Exercises the pick-up and release of a portable radar against a small world holding one radar
 * and a player able to carry it. A typical test ticks the radar part or all of the way to
 * deployment, plans a pick-up, commits it, and compares the radar and the terrain radar's coverage
 * with copies taken earlier. The fixture itself plays the cargo machinery: it sets carrier,
 * attached bit and hold after a commit and clears them again on release. Refusal tests break one
 * condition at a time and compare the error text as well as the untouched radar.
 */
#include "qel_game/families/portable_radar/cargo.hpp"

#include <gtest/gtest.h>

#include "qel_core/fatal.hpp"
#include "testkit/portable_radar_world.hpp"
#include "testkit/terrain_grid.hpp"

namespace qel_game::portable_radar::cargo {
namespace {

using testkit::PortableRadarWorld;
// Differs from 5, which the spoilt cases use as the id of a foreign carrier.
constexpr std::uint32_t PLAYER = 9;
constexpr std::uint32_t ID = PortableRadarWorld::ID;

// A radar world whose player can carry the radar.
struct CarryWorld : PortableRadarWorld {
  // The player starts with all flags clear and known, and with an empty hold. The empty hold still
  // matters: a carrier with no hold at all fails the relation check.
  CarryWorld() {
    entity::Entity player;
    player.id = PLAYER;
    player.live = 1;
    player.state_flags = {0, 0xFFFFFFFFu};
    testkit::hold_cargo(player, {});
    manager.append_live_entity(std::move(player));
    manager.player_id = PLAYER;
  }
  entity::Entity& player() { return *manager.find_entity(PLAYER); }

  // Ticks the radar `frames` frames at 20 ms, as the scheduler would.
  void run(int frames) {
    // Each run adopts the radar anew, so changes a test made directly to the entity since the last
    // run are seen by the owner.
    PortableRadarOwner owner = *adopt(manager, ID);
    for (int i = 0; i < frames; ++i) {
      world_fx::WorldFx fx;
      // The effects object lives for one frame only, so the random state is copied in before the
      // tick and back out after it. Without the copy back, each frame would draw the same numbers.
      fx.random = random;
      PortableRadarTick t = tick_portable_radar_owner(manager, owner, {cache, fx, 20'000});
      random = fx.random;
      // A tick that hands back no owner ends the run here, before the empty owner is read.
      ASSERT_TRUE(t.owner) << i;
      owner = *t.owner;
    }
  }
  RadarResult<PortableRadarAttachPlan> plan() {
    // The callback runs even when the cache holds no terrain radar, which is how the tests reach
    // both the refusal and a plan without a resident raster.
    return cache.with_detached_terrain_radar([&](resource_cache::ResourceCache&, resource_cache::DetachedRadarCoverage& view) {
      return prepare_attach(manager, ID, PLAYER, view);
    });
  }
  void attach(const PortableRadarAttachPlan& p) {
    // Plan and commit each detach the terrain radar separately, so a test can change the world
    // between the two.
    cache.with_detached_terrain_radar([&](resource_cache::ResourceCache&, resource_cache::DetachedRadarCoverage& view) {
      commit_attach(manager, p, view, random);
    });
    // What the cargo machinery does around the commit: the radar rides in the hold.
    radar().carrier_id = PLAYER;
    radar().state_flags.value |= radar_bit::ATTACHED;
    testkit::hold_cargo(player(), {ID});
  }
  // The release commit of the cargo machinery, after its preparation.
  void set_down() {
    // The position is left alone, so the next deployment marks the same cells as the first.
    radar().carrier_id.reset();
    radar().state_flags.value &= ~radar_bit::ATTACHED;
    testkit::hold_cargo(player(), {});
    // Draws the behaviour afresh from the world's random state, which is what lets the radar
    // charge again from zero.
    ASSERT_TRUE(reselect(radar(), manager.type_metadata[RADAR_TYPE], random));
  }
};

TEST(PortableRadarCargo, PickingUpAndSettingDownOnOneCellRestoresTheCoverage) {
  CarryWorld w;
  // Copied before the first tick, since this is the state the pick-up must bring back.
  const auto untouched = w.cache.terrain_radar->coverage;
  // 53 frames of 20 ms are 1.06 s, enough for the radar to finish charging and mark its coverage.
  w.run(53);
  ASSERT_EQ(w.radar().portable_radar->deployment_word, COVERAGE_APPLIED);
  const auto deployed = w.cache.terrain_radar->coverage;
  ASSERT_NE(deployed, untouched);
  ASSERT_EQ(deployed.size(), 32'768u);

  const auto plan = w.plan();
  ASSERT_TRUE(plan) << debug_text(plan.error());
  EXPECT_TRUE(plan->raster_resident);
  // Read after deployment, so the expected step of one below counts the removal of the mark alone.
  const std::uint64_t generation = w.cache.terrain_radar->generation;
  w.attach(*plan);
  EXPECT_EQ(w.cache.terrain_radar->coverage, untouched) << "the mark comes off";
  EXPECT_EQ(w.cache.terrain_radar->generation, generation + 1);
  EXPECT_EQ(w.radar().portable_radar->deployment_word, 0);

  // 80 frames are well past the 53 that deployed it on the ground, so a carried radar that still
  // charged would show up here.
  w.run(80);
  EXPECT_EQ(w.radar().portable_radar->deployment_word, 0) << "carried, it never charges";
  // With no position given, the plan uses the radar's own. This only checks that preparation
  // accepts the carried radar; the manager is passed as const and set_down makes the changes.
  const auto release = prepare_release(w.manager, ID, PLAYER, std::nullopt, testkit::terrain_grid(testkit::flat_terrain(0, 0)));
  ASSERT_TRUE(release) << debug_text(release.error());
  w.set_down();
  w.run(53);
  EXPECT_EQ(w.cache.terrain_radar->coverage, deployed) << "the same disc again";
}

TEST(PortableRadarCargo, ADeployedRadarIsNotPickedUpWithoutTheTerrainRadar) {
  CarryWorld w;
  w.run(53);
  w.cache.terrain_radar.reset();
  // The copy is taken after the terrain radar is gone, so the comparison at the end covers the
  // refused plan and nothing else.
  const entity::Entity before = w.radar();
  const auto plan = w.plan();
  ASSERT_FALSE(plan);
  EXPECT_EQ(debug_text(plan.error()), "Runtime(\"deployed radar attach without its raster\")");
  EXPECT_EQ(w.radar(), before);
}

TEST(PortableRadarCargo, ARadarAlreadyCarriedOrOfUnknownAttachmentIsNotPickedUp) {
  struct Case {
    const char* what;
    void (*spoil)(CarryWorld&);
  };
  // The last case leaves the bit's value clear but marks it as not known: a clear value alone is
  // not enough for a pick-up.
  const Case cases[] = {
      {"has a carrier", [](CarryWorld& w) { w.radar().carrier_id = 5; }},
      {"attached", [](CarryWorld& w) { w.radar().state_flags.value |= radar_bit::ATTACHED; }},
      {"attachment unknown", [](CarryWorld& w) { w.radar().state_flags.known_mask &= ~radar_bit::ATTACHED; }},
  };
  for (const Case& c : cases) {
    CarryWorld w;
    // 20 frames leave the radar charging and unmarked, so the refusal must come from the relation
    // and not from a deployed radar's coverage.
    w.run(20);
    c.spoil(w);
    const entity::Entity before = w.radar();
    const auto coverage = w.cache.terrain_radar->coverage;
    const auto plan = w.plan();
    ASSERT_FALSE(plan) << c.what;
    EXPECT_EQ(debug_text(plan.error()), "Runtime(\"radar attach relation\")") << c.what;
    EXPECT_EQ(w.radar(), before) << c.what;
    EXPECT_EQ(w.cache.terrain_radar->coverage, coverage) << c.what;
  }
}

TEST(PortableRadarCargo, AChargingRadarIsPickedUpWithoutTouchingTheTerrainRadar) {
  // An unmarked radar has nothing to take off, so the plan must succeed both with and without the
  // terrain radar, recording which case it found.
  for (const bool resident : {true, false}) {
    CarryWorld w;
    w.run(20);
    // After 0.4 s the charge has begun, so the zero expected after the commit is a real reset.
    ASSERT_GT(w.radar().portable_radar->deployment_word, 0);
    const auto coverage = w.cache.terrain_radar->coverage;
    const std::uint64_t generation = w.cache.terrain_radar->generation;
    if (!resident) w.cache.terrain_radar.reset();
    const auto plan = w.plan();
    ASSERT_TRUE(plan) << debug_text(plan.error());
    EXPECT_EQ(plan->raster_resident, resident);
    if (resident) {
      w.attach(*plan);
      EXPECT_EQ(w.cache.terrain_radar->coverage, coverage);
      // An unchanged generation shows that the commit did not even rewrite the coverage with equal
      // contents.
      EXPECT_EQ(w.cache.terrain_radar->generation, generation);
    } else {
      commit_attach(w.manager, *plan, w.random);
    }
    EXPECT_EQ(w.radar().portable_radar->deployment_word, 0) << resident;
    // The commit must leave a radar that can be adopted, because the cargo machinery adopts it
    // right afterwards.
    EXPECT_TRUE(adopt(w.manager, ID)) << resident;
  }
}

TEST(PortableRadarCargo, RelationAndReleaseRefusals) {
  const auto flat = testkit::terrain_grid(testkit::flat_terrain(0, 0));
  struct Case {
    const char* what;
    void (*spoil)(CarryWorld&);
    std::string text;
  };
  // The expected text tells which check refused. A remote radar and a carrier without a hold share
  // one text, while a radar missing from the hold, carried by another or not attached fails the
  // release's own relation check.
  const Case cases[] = {
      {"the hold does not list it", [](CarryWorld& w) { testkit::hold_cargo(w.player(), {}); },
       "Runtime(\"radar release relation\")"},
      {"another carrier", [](CarryWorld& w) { w.radar().carrier_id = 5; }, "Runtime(\"radar release relation\")"},
      {"not attached", [](CarryWorld& w) { w.radar().state_flags.value &= ~radar_bit::ATTACHED; },
       "Runtime(\"radar release relation\")"},
      {"deployed while carried", [](CarryWorld& w) { w.radar().portable_radar->deployment_word = COVERAGE_APPLIED; },
       "Runtime(\"carried radar deployed\")"},
      {"a remote radar", [](CarryWorld& w) { w.radar().state_flags.value |= radar_bit::REMOTE; },
       "Runtime(\"local radar relation\")"},
      {"a carrier without a hold", [](CarryWorld& w) { w.player().sub_j_runtime = {}; }, "Runtime(\"local radar relation\")"},
      {"a spoilt type", [](CarryWorld& w) { w.manager.type_metadata[RADAR_TYPE].mass = 1; }, "Metadata"},
  };
  for (const Case& c : cases) {
    CarryWorld w;
    // Builds a valid carried relation by hand, with carrier, attached bit and hold agreeing, so
    // that each case's single change is what causes its refusal.
    w.radar().carrier_id = PLAYER;
    w.radar().state_flags.value |= radar_bit::ATTACHED;
    testkit::hold_cargo(w.player(), {ID});
    c.spoil(w);
    const entity::Entity before = w.radar();
    const auto release = prepare_release(w.manager, ID, PLAYER, std::nullopt, flat);
    ASSERT_FALSE(release) << c.what;
    EXPECT_EQ(debug_text(release.error()), c.text) << c.what;
    EXPECT_EQ(w.radar(), before) << c.what;
  }
}

TEST(PortableRadarCargo, ACommitWhosePlanNoLongerHoldsStops) {
  CarryWorld w;
  // Planned while the radar is still sound, so the failure can only arise inside the commit.
  const auto plan = w.plan();
  ASSERT_TRUE(plan);
  // The radar lost its behaviour since the plan: its adoption fails.
  w.radar().behavior_context = entity::RetailOptional<entity_behavior::BehaviorContextRuntime>::known(std::nullopt);
  EXPECT_THROW(commit_attach(w.manager, *plan, w.random), qel_core::FatalStop);
  // EXPECT_THROW checks only the type, so the overload taking the terrain radar is caught by hand
  // to compare the message too.
  try {
    w.cache.with_detached_terrain_radar([&](resource_cache::ResourceCache&, resource_cache::DetachedRadarCoverage& view) {
      commit_attach(w.manager, *plan, view, w.random);
    });
    // Reached only when the commit returns normally.
    ADD_FAILURE() << "the commit ran";
  } catch (const qel_core::FatalStop& stop) {
    EXPECT_STREQ(stop.what(), "preflighted synchronous radar attach");
  }
}

}  // namespace
}  // namespace qel_game::portable_radar::cargo
