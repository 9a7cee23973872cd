/*
 * Runs whole playing-world radials over small stores of stub entities and checks who was visited,
 * what was hit and where the walk stopped. Each test builds a RadialWorld, scripts the services
 * double, fires a radial at a packed centre, then compares the returned outcome with what the
 * double recorded and with the entities left in the store. The player tests cover reach,
 * eligibility and the extra-lives stop; the last two cover how other targets block the walk. One
 * test calls the octagonal distance directly.
 */
#include "qel_game/scheduler/playing_radial.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <utility>
#include <vector>

#include "qel_game/scheduler/playing_radial/player.hpp"
#include "qel_game/world_fx/world_fx.hpp"
#include "testkit/doubles/playing_radial.hpp"
#include "testkit/scheduler_family_stubs.hpp"

namespace qel_game::specialized_actor_task_production::playing_radial::playing_radial_test {
namespace {

using entity::Entity;
using testkit::stub_entity;

constexpr std::uint32_t LEASE = 3;
constexpr std::uint32_t PLAYER = 1;

// A player craft at (64, 0, 64) whose flags make it eligible.
Entity eligible_player() {
  Entity player = stub_entity(PLAYER, 1);
  player.position = {64.0f, 0.0f, 64.0f};
  // A bit counts as decided only when it is in known_mask. The two high bits are therefore known
  // and clear here, while 0x8000 and 0x800 are known and set. 0x1000 stays unknown, which does not
  // matter while 0x800 is set.
  player.state_flags.known_mask = 0x8000 | 0x800 | 0x8000000 | 0x80000000;
  player.state_flags.value = 0x8000 | 0x800;
  return player;
}

// State lives as long as the world, so a second radial() in one test starts from whatever the
// first left in the store, scheduler and services.
struct RadialWorld {
  entity::EntityManager store;
  world_fx::WorldFx fx;
  SpecializedActorTaskScheduler scheduler;
  testkit::RadialServicesDouble services;
  testkit::StubFamilies families;
  radial_damage::RadialDamageTemplate parameters;

  explicit RadialWorld(std::vector<Entity> entities) : store(testkit::stub_store(LEASE, std::move(entities))) {}

  PlayingRadialOutcome radial(std::uint64_t centre_raw, bool extra_lives_unavailable = false) {
    const PlayingRadialRequest request{.active_terminal_calls = {},
                                       .store = store,
                                       .player_world = nullptr,
                                       .world_fx = fx,
                                       .parameters = parameters,
                                       .tick = 5,
                                       .extra_lives_unavailable = extra_lives_unavailable,
                                       .second_flag = false,
                                       .centre_raw = centre_raw};
    return apply_playing_radial_damage(scheduler, request, services, families.table);
  }
};

// Packs a centre as three 16-bit fields, x lowest, then y, then z, in 1/256 units: 64.0 is 0x4000.
// The signed y goes through uint16_t first, since a negative value widened directly would fill the
// z bits with ones.
constexpr std::uint64_t at(std::uint16_t x, std::int16_t y, std::uint16_t z) {
  return std::uint64_t{x} | std::uint64_t{static_cast<std::uint16_t>(y)} << 16 | std::uint64_t{z} << 32;
}

TEST(PlayingRadial, EmptyStoreGivesTheEmptyOutcome) {
  RadialWorld world({});
  EXPECT_EQ(world.radial(at(0, 0, 0)), PlayingRadialOutcome{});
}

TEST(PlayingRadial, OctagonalDistance) {
  struct Case {
    std::int32_t dx, dy, dz, distance;
  };
  // {0, 256, 100} gives 256 + (0 + 100) / 2 = 306. {3, 2, 1} gives 3 + 3 / 2 = 4, so the half is
  // rounded down.
  constexpr Case CASES[] = {{0, 0, 0, 0}, {256, 0, 0, 256}, {0, 256, 100, 306}, {3, 2, 1, 4}, {100, 100, 100, 200}};
  for (const Case& c : CASES) EXPECT_EQ(player::octagonal_distance(c.dx, c.dy, c.dz), c.distance) << c.dx;
}

TEST(PlayingRadial, PlayerExactlyAtTheRadiusIsUntouched) {
  RadialWorld world({eligible_player()});
  world.store.player_id = PLAYER;
  world.parameters.outer_radius_raw = 0x100;
  const std::array<float, 3> velocity = world.store.find_entity(PLAYER)->velocity;
  // The craft's x is 64 * 256 = 0x4000, so the centre is 0x100 away, equal to the radius: reach is
  // strict. Extra lives are unavailable on purpose, because a craft counted in reach would then
  // show up as a block.
  const PlayingRadialOutcome outcome = world.radial(at(0x4100, 0, 0x4000), true);
  EXPECT_EQ(outcome, PlayingRadialOutcome{});
  EXPECT_EQ(world.services.player_damage, 0);
  EXPECT_EQ(world.store.find_entity(PLAYER)->velocity, velocity);
}

TEST(PlayingRadial, WithoutExtraLivesAnEligiblePlayerStopsTheWalkBeforeAnyDamage) {
  RadialWorld world({eligible_player(), stub_entity(2, 18)});
  world.store.player_id = PLAYER;
  // One unit more than the distance of 0x100, so the same craft is now in reach.
  world.parameters.outer_radius_raw = 0x101;
  const std::array<float, 3> velocity = world.store.find_entity(PLAYER)->velocity;
  const PlayingRadialOutcome outcome = world.radial(at(0x4100, 0, 0x4000), true);
  ASSERT_TRUE(outcome.blocked);
  const PlayerRadialBlock expected{PLAYER,
                                   DynamicRadialLivePhase::MutationCustody,
                                   true,
                                   false,
                                   {PlayerRadialBlockReason::Kind::ExtraLivesUnavailable, {}, {}}};
  EXPECT_EQ(outcome.blocked->value, (decltype(outcome.blocked->value){expected}));
  EXPECT_EQ(debug_text(*outcome.blocked),
            "Player(PlayerRadialBlock { target_id: 1, phase: MutationCustody, accepted_target: true, "
            "target_prefix_committed: false, reason: ExtraLivesUnavailable })");
  EXPECT_EQ(world.services.player_damage, 0);
  EXPECT_EQ(world.store.find_entity(PLAYER)->velocity, velocity);
  EXPECT_TRUE(world.services.live.empty());  // nothing after the player is visited

  // With extra lives the hit lands: knock-back, damage, and the walk goes on.
  const PlayingRadialOutcome hit = world.radial(at(0x4100, 0, 0x4000), false);
  // This second radial can reuse the world because the blocked one left the craft's velocity and
  // damage untouched.
  EXPECT_FALSE(hit.blocked);
  EXPECT_EQ(hit.completed_target_ids, std::vector<std::uint32_t>{PLAYER});
  EXPECT_EQ(hit.accepted_targets, 1u);
  EXPECT_EQ(world.store.find_entity(PLAYER)->velocity, (std::array<float, 3>{16 / 256.0f, 32 / 256.0f, -16 / 256.0f}));
}

TEST(PlayingRadial, PlayerEligibilityFlags) {
  struct Case {
    const char* name;
    std::uint32_t known, value;
    bool stops;
  };
  // In the A cases the named bit is missing from known_mask, so eligibility can't be decided and
  // the walk stops. In the B cases known bits rule the craft out, and the walk passes it without a
  // block. The last row shows the order: with 0x800 known clear, 0x1000 must be known too.
  constexpr Case CASES[] = {
      {"A lacks 0x8000", 0x0800, 0x8800, true},     {"B lacks 0x8000", 0x88008800, 0x0800, false},
      {"A lacks 0x800", 0x88008000, 0x8000, true},  {"B immune", 0x88009800, 0x9000, false},
      {"A lacks 0x1000", 0x88008800, 0x8000, true},
  };
  for (const Case& c : CASES) {
    Entity player = eligible_player();
    player.state_flags.known_mask = c.known;
    player.state_flags.value = c.value;
    RadialWorld world({std::move(player)});
    world.store.player_id = PLAYER;
    world.parameters.outer_radius_raw = 0x200;
    // The centre lies on the craft and extra lives are available, so neither reach nor lives can
    // account for the result.
    const PlayingRadialOutcome outcome = world.radial(at(0x4000, 0, 0x4000));
    EXPECT_EQ(outcome.blocked.has_value(), c.stops) << c.name;
    EXPECT_EQ(world.services.player_damage, 0) << c.name;
  }
}

TEST(PlayingRadial, LiveBlockAfterItsPrefixParksTheActorAndStops) {
  RadialWorld world({stub_entity(2, 18), stub_entity(3, 9), stub_entity(4, 18)});
  world.families.add(SpecializedActorTaskFamily::NativeType18);
  // The pending mark goes on the target's owners, and only for families that take a radial prefix,
  // type 18 among them. Without this owner there would be nothing to park.
  world.scheduler.owners.push_back(
      testkit::stub_owner(SpecializedActorTaskFamily::NativeType18, 2, world.store.actor_lease(2)));
  world.services.native = {2, 4};
  world.services.live_blocks[2] = DynamicRadialLiveBlock{2, 4, true, 1};
  const PlayingRadialOutcome outcome = world.radial(at(0, 0, 0));
  ASSERT_TRUE(outcome.blocked);
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(outcome.blocked->value, (decltype(outcome.blocked->value){DynamicRadialLiveBlock{2, 4, true, 1}}));
  EXPECT_TRUE(world.scheduler.is_parked(2));
  // Entity 4 is scripted like entity 2 but is never reached, which shows that the block ends the
  // walk.
  EXPECT_EQ(world.services.live, std::vector<std::uint32_t>{2});
}

TEST(PlayingRadial, PersonWithoutADeathPolicyTakesTheLiveRoad) {
  using Reason = DynamicRadialUnresolvedReason;
  RadialWorld world({stub_entity(3, 9), stub_entity(5, 9)});
  Reason no_policy = Reason::of(Reason::Kind::DeathCallbackPolicy);
  // Both persons are refused at preflight, but the reason decides what follows: a missing death
  // policy sends entity 3 down the live road to completion, while the other reason stops the walk
  // at entity 5 with a Retained block.
  world.services.refuse_preflight[3] = {3, no_policy};
  world.services.refuse_preflight[5] = {5, Reason::of(Reason::Kind::FilteredZeroFeedback)};
  const PlayingRadialOutcome outcome = world.radial(at(0, 0, 0));
  EXPECT_EQ(world.services.live, std::vector<std::uint32_t>{3});
  EXPECT_EQ(outcome.completed_target_ids, std::vector<std::uint32_t>{3});
  ASSERT_TRUE(outcome.blocked);
  EXPECT_EQ(debug_text(*outcome.blocked),
            "Retained(DynamicRadialUnresolved { target_id: 5, reason: FilteredZeroFeedback })");
}

}  // namespace
}  // namespace qel_game::specialized_actor_task_production::playing_radial::playing_radial_test
