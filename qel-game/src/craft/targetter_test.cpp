/*
 * These tests pin down the targetter's integer arithmetic and then its per-frame behaviour, with
 * worked numbers instead of a running game. The first group checks the pure helpers: points along
 * a ray, wrapping distance, probe reach and the health channel. The rest drive a TargetterRuntime
 * through target choice, the ground march, the shot's path and the markers, with FlatWorld
 * answering for collision models and terrain. A runtime carries its lock and march between calls,
 * so several tests call the same function repeatedly and compare timers after each call. Positions
 * are packed raw points throughout, and most scenes put the craft at (1000, 1000, 1000).
 */
#include "qel_game/craft/targetter.hpp"

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "qel_game/actors/entity.hpp"
#include "qel_game/craft/targetter_runtime.hpp"

namespace qel_game::targetter::targetter_test {
namespace {

// x takes bits 0 to 15, y bits 16 to 31 and z the upper 32 bits. Each part is widened to 64 bits
// before its shift, so z is not shifted out of a 32-bit value.
constexpr std::uint64_t packed(std::uint16_t x, std::uint16_t y, std::uint32_t z) {
  return std::uint64_t{x} | std::uint64_t{y} << 16 | std::uint64_t{z} << 32;
}

// An AimRay lists its kind, then its direction, then its origin. The direction is the movement
// over 1000 units of `t`: -2000 at t = 10 moves y by -20, from 200 to 180.
struct RayCase {
  AimRay ray;
  std::int32_t t;
  std::uint64_t point;
};

// In the wrapping case x is 65500 + 100 = 65600, which leaves 64 in 16 bits, while z keeps the
// full 65600.
const RayCase kRayCases[] = {
    {{0, {1000, -2000, 500}, {100, 200, 300}}, 0, packed(100, 200, 300)},
    {{0, {1000, -2000, 500}, {100, 200, 300}}, 10, packed(110, 180, 305)},
    {{0, {999, -999, 0}, {100, 200, 300}}, 1, packed(100, 200, 300)},  // each quotient truncates toward zero
    {{0, {1000, 1000, 1000}, {100, 200, 300}}, -5, packed(95, 195, 295)},
    // x and y wrap in their 16-bit lanes, z keeps its 32-bit lane.
    {{0, {1000, 0, 1000}, {65500, 0, 65500}}, 100, packed(64, 0, 65600)},
    {{0, {0, 1000, 0}, {0, 0, 0}}, 64, packed(0, 64, 0)},
    {{AimRay::BALLISTIC, {0, 1000, 0}, {0, 0, 0}}, 64, packed(0, 61, 0)},   // (3 × 4096) >> 12 = 3 lower
    {{AimRay::BALLISTIC, {0, 0, 0}, {0, 10, 0}}, 10, packed(0, 10, 0)},     // 300 >> 12 = 0
    {{AimRay::BALLISTIC, {0, 0, 0}, {0, 0, 0}}, 100, packed(0, 65529, 0)},  // 30000 >> 12 = 7, below 0
};

TEST(Targetter, RayPointAt) {
  for (const auto& c : kRayCases) {
    const std::uint64_t p = ray_point_at(c.ray, c.t);
    EXPECT_EQ(p, c.point) << "kind " << c.ray.kind << " t " << c.t << ": " << std::hex << p;
  }
}

// Both rays share direction and origin, so the difference of their heights is the fall alone. At t
// = 1200 it is 4,320,000 >> 12 = 1054. The subtraction is taken in 16 bits, so a height that wraps
// below zero still gives the right fall.
TEST(Targetter, BallisticFallGrowsWithTheSquare) {
  AimRay straight{0, {300, 700, -200}, {1000, 2000, 3000}};
  AimRay ballistic = straight;
  ballistic.kind = AimRay::BALLISTIC;
  for (std::int32_t t : {0, 37, 64, 500, 1200}) {
    const auto y = [&](const AimRay& r) { return static_cast<std::uint16_t>(ray_point_at(r, t) >> 16); };
    EXPECT_EQ(static_cast<std::uint16_t>(y(straight) - y(ballistic)), (3 * t * t) >> 12) << t;
  }
}

struct DistanceCase {
  std::uint64_t a;
  std::uint64_t b;
  std::int32_t distance;
};

// The distance is the largest axis difference plus half the sum of the other two, each difference
// taken the short way round 16 bits. From 65500 to 164 is therefore 200, not 65336, and swapping
// the two points changes nothing.
constexpr DistanceCase kDistanceCases[] = {
    {packed(65500, 0, 0), packed(164, 0, 0), 200},  // across the wrap
    {packed(164, 0, 0), packed(65500, 0, 0), 200},
    {packed(30, 40, 0), packed(0, 0, 0), 55},       // 40 + 30 / 2
    {packed(0, 0, 0), packed(30, 40, 5), 57},       // 40 + 35 / 2
    {packed(0, 0, 32768), packed(0, 0, 0), 32768},  // -32768 counts as 32768
    {packed(10, 20, 30), packed(10, 20, 30), 0},
    {packed(0, 0, 0x10005), packed(0, 0, 5), 0},  // z differs only above its low 16 bits
};

TEST(Targetter, ApproximateWrappingDistance) {
  for (const auto& c : kDistanceCases) {
    EXPECT_EQ(approximate_wrapping_distance_raw(c.a, c.b), c.distance) << std::hex << c.a << " " << c.b;
  }
}

struct ReachCase {
  std::uint16_t reach;
  std::array<std::int32_t, 3> offset;
  bool in_reach;
};

// The radius tested is the reach plus 120: 10 gives 130, and 65535 gives 65655. An offset must lie
// within it on each axis and its squared length may equal, but not pass, the squared radius,
// 16,900 for a reach of 10. In the last row that square is 4,310,579,025, more than 32 bits hold.
// A reach of 0 is refused even at offset zero, so it does not act as a radius of 120.
constexpr ReachCase kReachCases[] = {
    {0, {0, 0, 0}, false},       // reach 0 never reaches
    {10, {130, 0, 0}, true},     // r = 130
    {10, {131, 0, 0}, false},    // outside the box
    {10, {0, 0, -130}, true},    //
    {10, {0, -131, 0}, false},   //
    {10, {100, 100, 0}, false},  // 20,000 > 16,900
    {10, {91, 91, 0}, true},     // 16,562
    {10, {-75, 75, 75}, true},   // 16,875
    {10, {76, 75, 75}, false},   // 17,026
    {65535, {65655, 0, 0}, true},
};

TEST(Targetter, ProbeInReach) {
  for (const auto& c : kReachCases) {
    EXPECT_EQ(targetter_probe_in_reach(c.reach, c.offset), c.in_reach)
        << c.reach << ": " << c.offset[0] << " " << c.offset[1] << " " << c.offset[2];
  }
}

struct HealthCase {
  std::int32_t health;
  std::int32_t max;
  std::uint16_t channel;
};
// The channel is health × 65535 / max with the fraction dropped: 50 of 100 gives 32767.5, kept as
// 32767. For 40000 of 50000 the product is 2,621,400,000, beyond a signed 32-bit integer, and the
// answer must still be 52428.
constexpr HealthCase kHealthCases[] = {
    {65536, 100, 0xFFFF},  // a health of 0x10000 or more is full
    {10, 0, 0xFFFF},       // no maximum
    {50, 100, 32767},     {40000, 50000, 52428},
    {0, 100, 0},          {200, 100, 0xFFFE},  // above its maximum: 131070 kept to 16 bits, as shown in play
    {-50, 100, 0x8001},                        // truncated toward zero, then wrapped: -32767
};

TEST(Targetter, HealthChannelKeepsTheSixteenBitWrapOfTheFirstRelease) {
  for (const auto [health, max, channel] : kHealthCases)
    EXPECT_EQ(targetter_health_channel(health, max), channel) << health << " / " << max;
}

// Flat ground at one height; the listed actors are struck wherever the probe is.
struct FlatWorld final : TargetterWorld {
  std::int32_t height = 0;
  // Ids whose model counts as struck; an empty set leaves near passes as the sole way to be
  // targeted.
  std::set<std::uint32_t> struck;
  // Counts terrain queries, so a test can bound the work of one frame or show that the march did
  // not run. Tests reset it by hand.
  int lookups = 0;
  bool strikes(const TargetterCandidate& c, std::uint64_t) override { return struck.contains(c.id); }
  std::int32_t terrain_height_raw(std::uint16_t, std::uint32_t) override {
    ++lookups;
    return height;
  }
};

// An actor that may be targeted, `dx` and `dz` from a craft at (1000, 1000, 1000).
TargetterCandidate actor(std::uint32_t id, std::int32_t dx, std::int32_t dz, std::int32_t dy = 0) {
  // The defaults describe an actor that passes every filter, so a test can spoil one property at a
  // time and know what caused the refusal.
  TargetterCandidate c;
  c.id = id;
  c.type = 9;
  c.flags = 1;
  // The dead bit is marked as known while the value below leaves it clear: the actor is known not
  // to be dying. An unknown dead bit is refused just as a set one is.
  c.state_known = entity::state_bit::DEAD;
  c.state_value = 1u << 15;
  // The casts let negative offsets wrap in 16 bits. A `dy` of -2560 gives 1000 - 2560 = -1560,
  // stored as 63976, and the code under test must read it back as a short distance below the
  // craft.
  c.position = packed(static_cast<std::uint16_t>(1000 + dx), static_cast<std::uint16_t>(1000 + dy),
                      static_cast<std::uint32_t>(1000 + dz) & 0xFFFF);
  return c;
}

// A straight shot along +z from the craft.
AimRay straight_shot() { return {0, {0, 0, 4000}, {1000, 1000, 1000}}; }

TEST(TargetterTarget, AnActorIsTargetedOnlyWithinReachOnEveryAxis) {
  struct Case {
    std::int32_t dx, dz, dy;
    bool targeted;
  };
  // The reach of 2559 is inclusive and holds for each axis separately, so 2559 on both x and z
  // still counts. The row with `dy` 2559 is targeted although y is its largest offset and the shot
  // has no y motion: height does not decide which axis the flight time is measured on.
  const Case cases[] = {
      {0, 2559, 0, true},     {0, 2560, 0, false},   {2559, 2559, 0, true},
      {2560, 2559, 0, false}, {0, 2000, 2559, true}, {0, 2000, -2560, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << k.dx << "," << k.dz << "," << k.dy);
    FlatWorld world;
    world.struck = {7};
    TargetterRuntime rt;
    const TargetterCandidate c = actor(7, k.dx, k.dz, k.dy);
    choose_targetter_target(rt, straight_shot(), {&c, 1}, world, 20);
    EXPECT_EQ(rt.mode, k.targeted ? TargetterRuntime::MODE_HIT : TargetterRuntime::MODE_NONE);
    EXPECT_EQ(rt.locked, k.targeted);
  }
}

TEST(TargetterTarget, ActorsThatCannotBeTargetedAreSkipped) {
  struct Case {
    const char* what;
    void (*change)(TargetterCandidate&, TargetterRuntime&);
  };
  // Flags 0x19 hold both accepted bits, 0 and 3, together with bit 4, which overrides them. Flags
  // 2 hold neither accepted bit. The actor behind the craft passes the filters but would need a
  // negative flight time.
  const Case cases[] = {
      {"own id", [](TargetterCandidate&, TargetterRuntime& r) { r.excluded_id = 7; }},
      {"type 110", [](TargetterCandidate& c, TargetterRuntime&) { c.type = 110; }},
      {"no target flag", [](TargetterCandidate& c, TargetterRuntime&) { c.flags = 2; }},
      {"untargetable flag", [](TargetterCandidate& c, TargetterRuntime&) { c.flags = 0x19; }},
      {"dying unknown", [](TargetterCandidate& c, TargetterRuntime&) { c.state_known = 0; }},
      {"dying", [](TargetterCandidate& c, TargetterRuntime&) { c.state_value |= entity::state_bit::DEAD; }},
      {"not live", [](TargetterCandidate& c, TargetterRuntime&) { c.state_value = 0; }},
      {"behind the craft", [](TargetterCandidate& c, TargetterRuntime&) { c = actor(7, 0, -500); }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    FlatWorld world;
    world.struck = {7};
    TargetterRuntime rt;
    // Unchanged, this actor would be a hit, so a result of no target comes from the one change
    // applied next.
    TargetterCandidate c = actor(7, 0, 1000);
    k.change(c, rt);
    choose_targetter_target(rt, straight_shot(), {&c, 1}, world, 20);
    EXPECT_EQ(rt.mode, TargetterRuntime::MODE_NONE);
    EXPECT_FALSE(rt.locked);
  }
  // Bit 30 is as good as bit 15, and flag bit 3 as good as bit 0.
  FlatWorld world;
  world.struck = {7};
  TargetterRuntime rt;
  TargetterCandidate c = actor(7, 0, 1000);
  c.state_value = 1u << 30;
  c.flags = 8;
  choose_targetter_target(rt, straight_shot(), {&c, 1}, world, 20);
  EXPECT_EQ(rt.mode, TargetterRuntime::MODE_HIT);
}

TEST(TargetterTarget, AShotStillOnItsMajorAxisSkipsTheActorAndGoesOn) {
  FlatWorld world;
  world.struck = {7, 8};
  TargetterRuntime rt;
  // The first actor lies along x, where the shot does not move; the second along z.
  const std::vector<TargetterCandidate> cs{actor(7, 1500, 100), actor(8, 0, 2000)};
  choose_targetter_target(rt, straight_shot(), cs, world, 20);
  EXPECT_EQ(rt.mode, TargetterRuntime::MODE_HIT);
  EXPECT_EQ(rt.target_id, 8u);
  // The z offset of 2000 at a speed of 4000 takes 2000 × 1000 / 4000 = 500, and the ray at that
  // time is back at z = 3000.
  EXPECT_EQ(rt.flight_time, 500);
  EXPECT_EQ(rt.predicted, packed(1000, 1000, 3000));
}

TEST(TargetterTarget, TheNearestHitWinsAndAnEqualNearPassGoesToTheLockedActor) {
  FlatWorld world;
  world.struck = {8};
  TargetterRuntime rt;
  // Two hits: the nearer one, met first, wins though it comes later.
  const std::vector<TargetterCandidate> hits{actor(7, 0, 2000), actor(8, 0, 1000)};
  world.struck = {7, 8};
  choose_targetter_target(rt, straight_shot(), hits, world, 20);
  EXPECT_EQ(rt.target_id, 8u);
  // 1000 × 1000 / 4000 = 250, against 500 for actor 7 at twice the distance.
  EXPECT_EQ(rt.flight_time, 250);

  // Two near passes 100 units off the path: the locked actor (9) scores 300
  // against 400 though it comes second; with no lock the first wins.
  world.struck.clear();
  // At t = 250 the shot is at (1000, 1000, 2000), exactly 100 to the side of both actors. Nothing
  // but the lock and the list order can separate them.
  const std::vector<TargetterCandidate> passes{actor(10, 100, 1000), actor(9, -100, 1000)};
  for (const bool lock_on_9 : {true, false}) {
    SCOPED_TRACE(lock_on_9);
    TargetterRuntime r;
    // The lock is set by hand, as if an earlier frame had chosen actor 9.
    if (lock_on_9) {
      r.locked = true;
      r.target_id = 9;
    }
    choose_targetter_target(r, straight_shot(), passes, world, 20);
    EXPECT_EQ(r.mode, TargetterRuntime::MODE_NEAR_PASS);
    EXPECT_EQ(r.target_id, lock_on_9 ? 9u : 10u);
  }
  // Beyond 767 from the path it is no near pass.
  TargetterRuntime far;
  // 768 is one past TARGETTER_NEAR_PASS. The struck set is still empty here, so the actor cannot
  // count as a hit either.
  const TargetterCandidate off = actor(11, 768, 1000);
  choose_targetter_target(far, straight_shot(), {&off, 1}, world, 20);
  EXPECT_EQ(far.mode, TargetterRuntime::MODE_NONE);
}

TEST(TargetterTarget, TheLockRestartsOnANewTargetGrowsWhileItStaysAndIsReleased) {
  FlatWorld world;
  world.struck = {7, 8};
  TargetterRuntime rt;
  // A value other than zero makes the restart of the march timer visible when the first lock is
  // taken.
  rt.march_timer = 500;
  const TargetterCandidate a = actor(7, 0, 1000);
  const TargetterCandidate b = actor(8, 0, 1000);
  choose_targetter_target(rt, straight_shot(), {&a, 1}, world, 20);
  EXPECT_TRUE(rt.locked);
  EXPECT_FALSE(rt.previous_locked);
  // A new lock starts at the current frame's time rather than at zero, so one frame of 20 already
  // reads 20.
  EXPECT_EQ(rt.lock_timer, 20u);
  EXPECT_EQ(rt.march_timer, 0u);
  choose_targetter_target(rt, straight_shot(), {&a, 1}, world, 20);
  EXPECT_EQ(rt.lock_timer, 40u);

  // Actor 8 stands exactly where actor 7 stood. The lock follows the id, not the place, so the
  // timer starts over.
  choose_targetter_target(rt, straight_shot(), {&b, 1}, world, 20);
  EXPECT_EQ(rt.target_id, 8u);
  EXPECT_TRUE(rt.previous_locked);
  EXPECT_EQ(rt.previous_target_id, 7u);
  EXPECT_EQ(rt.lock_timer, 20u);

  rt.march_timer = 300;
  // With no candidates the lock is released, but the id just let go stays readable as the previous
  // target.
  choose_targetter_target(rt, straight_shot(), {}, world, 20);
  EXPECT_FALSE(rt.locked);
  EXPECT_EQ(rt.previous_target_id, 8u);
  EXPECT_EQ(rt.lock_timer, 0u);
  EXPECT_EQ(rt.march_timer, 0u);
  EXPECT_EQ(rt.mode, TargetterRuntime::MODE_NONE);
}

TEST(TargetterTarget, ATargetterAcquiredAgainStartsOverWithoutTheOldLock) {
  FlatWorld world;
  world.struck = {7};
  const TargetterCandidate a = actor(7, 0, 1000);
  TargetterRuntime rt;
  // The id, the two locked frames and the march put values into the runtime that a partial reset
  // would leave behind.
  rt.excluded_id = 3;
  choose_targetter_target(rt, straight_shot(), {&a, 1}, world, 20);
  choose_targetter_target(rt, straight_shot(), {&a, 1}, world, 20);
  march_targetter_ground(rt, straight_shot(), world, 20);
  ASSERT_EQ(rt.lock_timer, 40u);
  TargetterState markers;
  markers.spin = 77;
  publish_targetter_markers(rt, markers);
  ASSERT_EQ(markers.targets[0], (TargetSlot{1, 7}));

  switch_on_targetter(rt, markers);
  TargetterRuntime fresh;
  fresh.enabled = true;
  // Comparing whole runtimes covers every field, the march and the excluded id included. Because
  // the excluded id goes back to 0, it has to be set again before the next choice;
  // update_targetter_runtime does so on each frame it processes.
  EXPECT_EQ(rt, fresh);
  EXPECT_EQ(markers.enabled, 1);
  EXPECT_EQ(markers.marker_flags, TargetterRuntime::MODE_NONE);
  EXPECT_EQ(markers.targets[0], TargetSlot{});
  EXPECT_EQ(markers.slot_a, TargetterState::NO_SLOT_A_TARGET);
  // Switching on clears the spin, whereas publishing the markers keeps it.
  EXPECT_EQ(markers.spin, 0u);

  // The same actor ahead is a new lock, not the old one going on.
  choose_targetter_target(rt, straight_shot(), {&a, 1}, world, 20);
  EXPECT_EQ(rt.lock_timer, 20u);
  EXPECT_FALSE(rt.previous_locked);
}

TEST(TargetterTarget, ADroppingShotIsPredictedBelowItsLine) {
  FlatWorld world;
  world.struck = {7};
  TargetterRuntime rt;
  const TargetterCandidate c = actor(7, 0, 2000);
  // Gravity changes y alone: the flight time still comes from the z offset, so x and z match those
  // of the straight shot.
  AimRay shot = straight_shot();
  shot.kind = AimRay::BALLISTIC;
  choose_targetter_target(rt, shot, {&c, 1}, world, 20);
  // t = 500: 500² × 3 >> 12 = 183 below the craft's height.
  EXPECT_EQ(rt.predicted, packed(1000, 1000 - 183, 3000));
}

// A shot falling through flat ground: the march closes on where it lands.
TEST(TargetterGround, TheMarchFindsTheGroundWithinAFewFramesAndKeepsRefiningIt) {
  FlatWorld world;
  world.height = 0;
  TargetterRuntime rt;
  rt.mode = TargetterRuntime::MODE_NONE;
  // The path falls one raw unit per unit of distance from height 1000.
  const AimRay shot{0, {0, -1000, 1000}, {0, 1000, 0}};
  int frames = 0;
  while (rt.mode != TargetterRuntime::MODE_GROUND && frames < 10) {
    world.lookups = 0;
    march_targetter_ground(rt, shot, world, 20);
    // One lookup checks the starting point and each of at most four steps takes one more.
    EXPECT_LE(world.lookups, 5);
    ++frames;
  }
  ASSERT_EQ(rt.mode, TargetterRuntime::MODE_GROUND);
  EXPECT_LE(frames, 6);
  // The ground point is within the finest step of where the path meets y = 0.
  const auto y = static_cast<std::int16_t>(rt.ground >> 16);
  const auto z = static_cast<std::int32_t>(rt.ground >> 32);
  EXPECT_NEAR(z, 1000, 20);
  EXPECT_NEAR(y, 0, 20);
  EXPECT_GE(rt.march_step, 8);
  // The timer gains the frame time on every march, including the frames before the ground is
  // found.
  EXPECT_EQ(rt.march_timer, static_cast<std::uint32_t>(20 * frames));

  // It keeps refining while the path stays: the distance stays near the crossing.
  for (int i = 0; i < 5; ++i) march_targetter_ground(rt, shot, world, 20);
  EXPECT_NEAR(rt.march_distance, 1000, 20);
}

TEST(TargetterGround, TheGroundModeKeepsTheTargetsMode) {
  for (const std::uint8_t target_mode : {TargetterRuntime::MODE_HIT, TargetterRuntime::MODE_NEAR_PASS}) {
    FlatWorld world;
    TargetterRuntime rt;
    const AimRay shot{0, {0, -1000, 1000}, {0, 1000, 0}};
    for (int i = 0; i < 10 && (rt.mode & TargetterRuntime::MODE_GROUND) == 0; ++i) {
      // The target choice rewrites the mode each frame before the march runs, and this assignment
      // stands in for it. The modes are separate bits, so a hit on the way to found ground is 2 |
      // 1 = 3 and a near pass 4 | 1 = 5.
      rt.mode = target_mode;
      march_targetter_ground(rt, shot, world, 20);
    }
    EXPECT_EQ(rt.mode, TargetterRuntime::MODE_GROUND | target_mode);
  }
}

TEST(TargetterGround, AMarchStartingUnderGroundResets) {
  FlatWorld world;
  world.height = 5000;  // the craft itself is below the ground
  TargetterRuntime rt;
  // A march already under way at distance 10 finds height 1000 below the ground at 5000. It goes
  // back to distance 0 and step 20 and ends the frame after that single lookup.
  rt.march_distance = 10;
  rt.march_step = 40;
  march_targetter_ground(rt, {0, {0, 0, 1000}, {0, 1000, 0}}, world, 20);
  EXPECT_EQ(rt.march_distance, 0);
  EXPECT_EQ(rt.march_step, 20);
  EXPECT_EQ(world.lookups, 1);
}

TEST(TargetterGround, APathThatNeverLandsStopsAtItsReach) {
  FlatWorld world;
  world.height = -30000;
  TargetterRuntime rt;
  const AimRay shot{0, {0, 0, 1000}, {0, 1000, 0}};
  // The final step of 400 covers 10000 in 25 steps, so 100 frames leave the march resting at its
  // limit, and these values are settled ones.
  for (int i = 0; i < 100; ++i) march_targetter_ground(rt, shot, world, 20);
  EXPECT_EQ(rt.march_distance, 10000);
  EXPECT_EQ(rt.march_step, 400);
  EXPECT_EQ(rt.mode, TargetterRuntime::MODE_NONE);
}

// The largest Q31 value is just under one, so scaling by it and truncating costs a unit: 2000
// becomes 1999.
constexpr std::int32_t Q31_ONE = 0x7FFFFFFF;

// The craft level and facing +z at (1000, 1000, 1000), still, above a sea at 0.
TargetterLaunch level_launch(std::uint32_t kind) {
  // The rows of the basis are the craft's side, up and forward axes. Aim, velocity, sea level and
  // speed override stay at zero unless a case sets them.
  TargetterLaunch l;
  l.kind = kind;
  l.basis = {{Q31_ONE, 0, 0}, {0, Q31_ONE, 0}, {0, 0, Q31_ONE}};
  l.craft_position = packed(1000, 1000, 1000);
  return l;
}

TEST(TargetterShot, TheSelectedKindGivesTheShotsPath) {
  struct Case {
    const char* what;
    TargetterLaunch launch;
    std::int32_t kind;  // the ray's
    std::array<std::int32_t, 3> direction;
  };
  // The launch is taken by value, so each case changes its own copy.
  const auto with = [](TargetterLaunch l, auto&& change) {
    change(l);
    return l;
  };
  // With forward motion added, 6000 + 1000 gives 6998 because truncation costs a unit twice; the
  // sideways 300 is dropped. Kind 2 instead takes the whole velocity, lane by lane, giving 1999 +
  // 30 = 2029 along z. The thrown weapon ignores the aim word.
  const Case cases[] = {
      // 2000 along a Q31 axis just short of one: 1999.
      {"a falling plasma shot", level_launch(2), AimRay::BALLISTIC, {0, 0, 1999}},
      {"the craft's motion carried", with(level_launch(2), [](auto& l) { l.craft_velocity = {10, -20, 30}; }),
       AimRay::BALLISTIC, {10, -20, 2029}},
      {"the craft type's launch speed", with(level_launch(2), [](auto& l) { l.speed_override = 3000; }),
       AimRay::BALLISTIC, {0, 0, 2999}},
      {"a straight shot", level_launch(12), 0, {0, 0, 5999}},
      // Relative kinds take only the forward motion, and only a forward one.
      {"forward motion added", with(level_launch(12), [](auto& l) { l.craft_velocity = {300, 0, 1000}; }), 0,
       {0, 0, 6998}},
      {"backward motion ignored", with(level_launch(12), [](auto& l) { l.craft_velocity = {0, 0, -500}; }), 0,
       {0, 0, 5999}},
      {"a thrown weapon's unit speed", level_launch(5), 0, {0, 0, 1023}},
      {"a thrown weapon keeps the craft's line", with(level_launch(5), [](auto& l) { l.aim = 0x2000; }), 0,
       {0, 0, 1023}},
      {"a launched body", level_launch(3), AimRay::BALLISTIC, {0, 0, 1999}},
      {"the underwater gun below the sea", with(level_launch(31), [](auto& l) { l.sea_level = 1001; }), 0,
       {0, 0, 2999}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto shot = targetter_shot(c.launch);
    ASSERT_TRUE(shot.has_value());
    EXPECT_EQ(shot->kind, c.kind);
    EXPECT_EQ(shot->direction, c.direction);
    EXPECT_EQ(shot->origin, (std::array<std::uint16_t, 3>{1000, 1000, 1000}));
  }
}

TEST(TargetterShot, KindsWithoutAPathToFollowGiveNone) {
  struct Case {
    const char* what;
    TargetterLaunch launch;
  };
  TargetterLaunch above_sea = level_launch(31);
  above_sea.sea_level = 1000;  // level with the craft is not below it
  // Kind 32 is one past the last entry of the 32-entry kind table, so it has to be turned down
  // before the table is indexed.
  const Case cases[] = {
      {"an empty slot", level_launch(0)},  {"no particle and no body", level_launch(27)},
      {"a depth charge", level_launch(4)}, {"a mine", level_launch(9)},
      {"a dropped body", level_launch(17)}, {"the underwater gun above the sea", above_sea},
      {"no such kind", level_launch(32)},
  };
  for (const Case& c : cases) EXPECT_FALSE(targetter_shot(c.launch).has_value()) << c.what;
}

TEST(TargetterShot, TheAimRaisesTheShotAboutTheCraftsSide) {
  TargetterLaunch l = level_launch(12);
  l.aim = 0x4000;  // a quarter turn: straight up
  const auto up = targetter_shot(l);
  ASSERT_TRUE(up.has_value());
  // A full turn is 0x10000, so 0x4000 carries the forward axis onto the up axis. The tolerance of
  // 2 covers fixed-point rounding; x must be exactly 0 because the turn is about the side axis.
  EXPECT_NEAR(up->direction[1], 6000, 2);
  EXPECT_NEAR(up->direction[2], 0, 2);
  EXPECT_EQ(up->direction[0], 0);
  l.aim = -0x4000;
  const auto down = targetter_shot(l);
  ASSERT_TRUE(down.has_value());
  EXPECT_NEAR(down->direction[1], -6000, 2);
}

TEST(TargetterShot, AFrameWithoutAPathTurnsTheTargetterOffAndKeepsTheLock) {
  FlatWorld world;
  world.struck = {7};
  TargetterRuntime rt;
  const TargetterCandidate c = actor(7, 0, 1500);
  TargetterLaunch launch = level_launch(12);
  advance_targetter(rt, launch, {&c, 1}, world, 20);
  // The bit is masked out because the march runs in the same call and may add the ground bit.
  EXPECT_EQ(rt.mode & TargetterRuntime::MODE_HIT, TargetterRuntime::MODE_HIT);
  ASSERT_TRUE(rt.locked);
  const TargetterRuntime locked = rt;

  launch.kind = 31;  // the underwater gun, the craft above the sea
  world.lookups = 0;
  advance_targetter(rt, launch, {&c, 1}, world, 20);
  EXPECT_EQ(rt.mode, TargetterRuntime::MODE_NONE);
  EXPECT_EQ(world.lookups, 0);
  // Everything except the mode must match the copy taken while locked, timers and points included,
  // so the lock can go on once the shot has a path again.
  TargetterRuntime expected = locked;
  expected.mode = TargetterRuntime::MODE_NONE;
  EXPECT_EQ(rt, expected);
}

TEST(TargetterMarkerState, TheMarkersFollowTheModeTheTargetAndThePoints) {
  struct Case {
    std::uint8_t mode;
    bool targeted;
  };
  const Case cases[] = {
      {TargetterRuntime::MODE_NONE, false},
      {TargetterRuntime::MODE_GROUND, false},
      {TargetterRuntime::MODE_HIT, true},
      {TargetterRuntime::MODE_NEAR_PASS | TargetterRuntime::MODE_GROUND, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    TargetterRuntime rt;
    rt.enabled = true;
    rt.mode = c.mode;
    // Lock and target id are set in every case, so the mode alone decides whether the target slot
    // is filled. Found ground with a lock still shows no target.
    rt.locked = true;
    rt.target_id = 42;
    rt.ground = packed(100, 0xFFF0, 300);
    // Markers hold 16 signed bits per axis: z = 0x1FFFF keeps 0xFFFF, which reads as -1, and y =
    // 0xFFF0 above reads as -16.
    rt.predicted = packed(400, 500, 0x1FFFF);
    TargetterState markers;
    markers.spin = 77;
    // Leftovers from an earlier frame, which publishing has to clear.
    markers.targets[1] = {1, 9};
    markers.slot_b = 5;
    publish_targetter_markers(rt, markers);
    EXPECT_EQ(markers.enabled, 1);
    EXPECT_EQ(markers.marker_flags, c.mode);
    EXPECT_EQ(markers.targets[0], (c.targeted ? TargetSlot{1, 42} : TargetSlot{}));
    EXPECT_EQ(markers.slot_a < TargetterState::NO_SLOT_A_TARGET, c.targeted);
    EXPECT_EQ(markers.slot_b, 0u);
    EXPECT_EQ(markers.targets[1], TargetSlot{});
    EXPECT_EQ(markers.marker_positions[0], (std::array<std::int16_t, 3>{100, -16, 300}));
    EXPECT_EQ(markers.marker_positions[1], (std::array<std::int16_t, 3>{400, 500, -1}));
    EXPECT_EQ(markers.spin, 77u);
  }
}

TEST(TargetterMarkerState, AVerboseRunIsToldWhatChanged) {
  TargetterRuntime none;
  TargetterRuntime hit;
  hit.locked = true;
  hit.target_id = 12;
  hit.mode = TargetterRuntime::MODE_HIT;
  TargetterRuntime near = hit;
  near.target_id = 13;
  near.mode = TargetterRuntime::MODE_NEAR_PASS;
  TargetterRuntime ground;
  ground.mode = TargetterRuntime::MODE_GROUND;
  ground.ground = packed(100, 0xFFF0, 300);
  struct Case {
    // These are references, so the runtimes above must outlive the table.
    const TargetterRuntime& before;
    const TargetterRuntime& after;
    const char* text;
  };
  // When the target changes, the release is printed before the new target. An unchanged frame
  // prints nothing, so found ground is reported once and not on every frame it stays found.
  const Case cases[] = {
      {none, none, ""},
      {none, hit, "Targetter: target 12 (hit)\n"},
      {hit, hit, ""},
      {hit, near, "Targetter: target 12 released\nTargetter: target 13 (near pass)\n"},
      {near, none, "Targetter: target 13 released\n"},
      {none, ground, "Targetter: ground at (100, -16, 300)\n"},
      {ground, ground, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(describe_targetter_change(c.before, c.after), c.text);
}

}  // namespace
}  // namespace qel_game::targetter::targetter_test
