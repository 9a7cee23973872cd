/*
 * Drives a lock, its owner wrapper and the mind ball's ring drawing with hand-placed bodies, and
 * checks the numbers at the limits. `body` places an entity by its raw offset from the player, and
 * `Ray` keeps the player first in its entity list with one lock to step. A test sets the lock's
 * fields directly to the moment before a limit and steps it with `advance`. It then compares
 * phase, range, spin, hold time or rings, so state left by an earlier step counts in tests that
 * advance more than once.
 */
#include "qel_game/families/player_craft/mind_control.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "qel_game/families/native_entity_weapons/launch.hpp"

namespace qel_game::possession_ray::mind_control_test {
namespace {

using Phase = MindControlLockPhase;

constexpr std::uint32_t ALIVE = 1u << 15;  // takes checked damage, not dying, not fixed
constexpr std::uint32_t PLAYER_ID = 1;

// A body at raw (x, y, z) relative to the player at the origin of raw (1000, 1000, 1000).
entity::Entity body(std::uint32_t id, std::int32_t dx, std::int32_t dy, std::int32_t dz, bool target = true) {
  auto e = entity::Entity::unresolved_port_entity(id, 0, 46, 46);
  // Raw units are 1/256 of a world unit, so an offset of 600 gives 1600 / 256 = 6.25. Dividing by
  // a power of two is exact in a float at these sizes, so the raw position comes back unrounded.
  e.position = {(1000 + dx) / 256.0f, (1000 + dy) / 256.0f, (1000 + dz) / 256.0f};
  // A mask of all ones makes each state bit readable. The test of unreadable bodies starts from
  // this and takes bits away.
  e.state_flags = {ALIVE, 0xFFFF'FFFFu};
  // Bit 3 is what lets the search consider a body; the "not a target" case differs from "ahead" in
  // this alone.
  e.capability_flags = target ? 0x8u : 0u;
  return e;
}

struct Ray {
  std::vector<entity::Entity> entities{body(PLAYER_ID, 0, 0, 0, false)};
  MindControlLock lock;
  // The context points into `entities`, so it is built anew for each call: adding a body may move
  // the vector's storage and leave an older pointer dangling.
  LockContext context() const { return {&entities[0], native_entity_weapons::emitter_basis_q31(0)}; }
  AdvanceResult advance(std::uint32_t dt) { return lock.advance(context(), entities, dt); }
};

TEST(MindControlLock, RangeGrowsToItsLimit) {
  // The last two cases are one microsecond apart, and the range goes from 1534 to 1536 between
  // them: it grows in steps, not smoothly.
  const std::pair<std::uint32_t, std::uint32_t> cases[] = {{1'048'575, 1073}, {1'499'135, 1534}, {1'499'136, 1536}};
  for (auto [elapsed, range] : cases) {
    Ray ray;
    ray.lock.phase = Phase::Searching;
    // Starting 1000 short makes the one step of 1000 land on the listed time, so the range comes
    // from the time after the step.
    ray.lock.elapsed_us = elapsed - 1000;
    ray.advance(1000);
    EXPECT_EQ(ray.lock.range, range) << elapsed;
  }
}

TEST(MindControlLock, SpinMovesByPhaseAndWrapsIntoATurn) {
  struct Case {
    Phase phase;
    std::int32_t before, after;
  };
  // In 16 ms a search adds 16 and a lock takes off 8. Results outside 0 to 128 move by 128: -19 +
  // 16 = -3 becomes 125, 114 + 16 = 130 becomes 2, and 5 - 8 = -3 becomes 125. Exactly 128 stays,
  // as 112 shows.
  const Case cases[] = {{Phase::Searching, 0, 16}, {Phase::Locked, 20, 12}, {Phase::Searching, -19, 125},
                        {Phase::Searching, 114, 2}, {Phase::Searching, 112, 128}, {Phase::Locked, 5, 125}};
  for (const auto& c : cases) {
    Ray ray;
    ray.lock.phase = c.phase;
    ray.lock.spin = c.before;
    ray.advance(16'000);
    EXPECT_EQ(ray.lock.spin, c.after) << c.before;
  }
}

TEST(MindControlLock, TheSearchLocksTheBestBodyInTheCone) {
  struct Case {
    const char* name;
    std::vector<entity::Entity> bodies;
    std::optional<std::uint32_t> locked;
  };
  auto recent = [](entity::Entity e, std::uint32_t age) {
    e.attached_entity_handle = decltype(e.attached_entity_handle)::known(PLAYER_ID);
    e.attachment_age_micros = decltype(e.attachment_age_micros)::known(age);
    return e;
  };
  auto fixed = [](entity::Entity e) {
    e.state_flags.value |= 1u << 27;
    return e;
  };
  const Case cases[] = {
      {"ahead", {body(5, 600, 0, 0)}, 5},
      {"equal scores keep the earlier", {body(5, 600, 40, 0), body(6, 600, 40, 0)}, 5},
      {"the nearer to the axis wins", {body(5, 600, 100, 0), body(6, 600, 10, 0)}, 6},
      {"behind", {body(5, -600, 0, 0)}, std::nullopt},
      {"outside the cone", {body(5, 600, 400, 0)}, std::nullopt},
      {"too close", {body(5, 200, 0, 0)}, std::nullopt},
      {"beyond the search radius", {body(5, 1400, 0, 0)}, std::nullopt},
      {"not a target", {body(5, 600, 0, 0, false)}, std::nullopt},
      {"fixed bodies are not taken", {fixed(body(5, 600, 0, 0))}, std::nullopt},
      {"touched the craft half a second ago", {recent(body(5, 600, 0, 0), 500'000)}, std::nullopt},
      {"touched it 0.75 s ago", {recent(body(5, 600, 0, 0), 750'000)}, 5},
  };
  for (const auto& c : cases) {
    Ray ray;
    ray.entities.insert(ray.entities.end(), c.bodies.begin(), c.bodies.end());
    ray.lock.phase = Phase::Searching;
    ray.lock.elapsed_us = 1'000'000 - 16'000;  // range 1024: search radius 1365
    // Locking a body gives no take-over in the same frame, so the result is the same whether or
    // not a body was found.
    EXPECT_EQ(ray.advance(16'000), (AdvanceResult{TakeOver{}})) << c.name;
    EXPECT_EQ(ray.lock.target, c.locked) << c.name;
    EXPECT_EQ(ray.lock.phase, c.locked ? Phase::Locked : Phase::Searching) << c.name;
  }
}

TEST(MindControlLock, UnreadableBodiesStopTheRay) {
  Ray ray;
  ray.entities.push_back(body(5, 600, 0, 0));
  // One unknown bit is enough to stop the ray, even though the bit's value is clear.
  ray.entities[1].state_flags.known_mask &= ~(1u << 27);
  ray.lock.phase = Phase::Searching;
  EXPECT_EQ(ray.advance(16'000), (AdvanceResult{LockBlock{LockBlock::Kind::StateFlags, 5}}));
  ray.entities[1].state_flags.known_mask = 0xFFFF'FFFFu;
  ray.entities[1].attached_entity_handle = {};
  EXPECT_EQ(ray.advance(16'000), (AdvanceResult{LockBlock{LockBlock::Kind::RecentRelation, 5}}));
  // Body 5's relation is still unreadable here, so getting the player's id back shows that the
  // player's flags are read before the bodies.
  ray.entities[0].state_flags.known_mask = 0;
  EXPECT_EQ(ray.advance(16'000), (AdvanceResult{LockBlock{LockBlock::Kind::StateFlags, PLAYER_ID}}));
  EXPECT_EQ(debug_text(LockBlock{LockBlock::Kind::StateFlags, 7}), "StateFlags { entity_id: 7 }");
}

TEST(MindControlLock, AHeldTargetIsTakenOverAfterASecond) {
  Ray ray;
  ray.entities.push_back(body(5, 600, 0, 0));
  ray.lock = {.target = 5, .elapsed_us = 100'000, .hold_us = 0, .range = 0, .spin = 0, .phase = Phase::Locked};
  // Eight frames of 125,000 make exactly 1,000,000, which is not yet enough; the ninth goes past
  // it and takes the body over.
  for (int frame = 0; frame < 8; ++frame) EXPECT_EQ(ray.advance(125'000), (AdvanceResult{TakeOver{}})) << frame;
  EXPECT_EQ(ray.lock.hold_us, 1'000'000u);
  EXPECT_EQ(ray.advance(125'000), (AdvanceResult{TakeOver{true, 5}}));
  EXPECT_EQ(ray.lock.phase, Phase::Idle);
  EXPECT_EQ(ray.lock.elapsed_us, 0u);
}

TEST(MindControlLock, ALockedTargetLeavesTheConeOrDies) {
  struct Case {
    const char* name;
    entity::Entity target;
    Phase phase;
  };
  auto dying = [](entity::Entity e) {
    e.state_flags.value |= 1u << 14;
    return e;
  };
  // The level basis's forward axis is a little short of 1: 129 raw ahead projects to 128.
  const Case cases[] = {
      {"depth 128", body(5, 129, 0, 0), Phase::Searching},
      {"depth 129", body(5, 130, 0, 0), Phase::Locked},
      {"beside it", body(5, 300, 0, 310), Phase::Searching},
      {"dying", dying(body(5, 600, 0, 0)), Phase::Searching},
  };
  for (const auto& c : cases) {
    Ray ray;
    ray.entities.push_back(c.target);
    ray.lock = {.target = 5, .elapsed_us = 500'000, .hold_us = 0, .range = 0, .spin = 0, .phase = Phase::Locked};
    ray.advance(16'000);
    EXPECT_EQ(ray.lock.phase, c.phase) << c.name;
    // Losing the target sends the ray back to searching without restarting its clock: 500,000 +
    // 16,000 = 516,000.
    EXPECT_EQ(ray.lock.elapsed_us, 516'000u) << c.name;
  }
}

TEST(MindControlLock, ArmingRestartsTheSearchOnlyAfterTheFirstSecond) {
  OwnedMindControlLock owned;
  owned.arm(PLAYER_ID);
  EXPECT_EQ(owned.lock.phase, Phase::Searching);
  // At exactly 1,000,000 a locked ray still counts as busy and the shot changes nothing; one
  // microsecond more lets it restart.
  owned.lock = {.target = 5, .elapsed_us = 1'000'000, .hold_us = 7, .range = 9, .spin = 30, .phase = Phase::Locked};
  owned.arm(PLAYER_ID);
  EXPECT_EQ(owned.lock.phase, Phase::Locked);
  owned.lock.elapsed_us = 1'000'001;
  owned.arm(PLAYER_ID);
  // A restart for the same owner clears the time and the spin but leaves target, hold time and
  // range as they were. The shot by player 2 below clears those too.
  EXPECT_EQ(owned.lock, (MindControlLock{.target = 5, .elapsed_us = 0, .hold_us = 7, .range = 9, .spin = 0,
                                         .phase = Phase::Searching}));
  owned.arm(2);  // another shooter: its own fresh lock
  EXPECT_EQ(owned.owner, 2u);
  EXPECT_EQ(owned.lock, (MindControlLock{.target = std::nullopt, .elapsed_us = 0, .hold_us = 0, .range = 0, .spin = 0,
                                         .phase = Phase::Searching}));
}

TEST(MindControlLock, ReticleRingsAlongTheSearchingRay) {
  Ray ray;
  ray.lock = {.target = std::nullopt, .elapsed_us = 0, .hold_us = 0, .range = 300, .spin = 40,
              .phase = Phase::Searching};
  const auto rings = std::get<std::vector<ReticleRing>>(ray.lock.reticle_submissions(ray.context(), nullptr, 0));
  ASSERT_EQ(rings.size(), 3u);
  const std::int16_t sizes[] = {20, 20, 0};
  // The first ring sits at the spin, 40, and the others follow 128 apart while they stay below the
  // range of 300; the next would be at 424.
  const std::int16_t along[] = {40, 168, 296};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(rings[i].size, sizes[i]) << i;
    // 1000 raw plus the forward axis (just short of 1) times the ring's place.
    EXPECT_EQ(rings[i].centre[0], 1000 + along[i] - 1) << i;
    EXPECT_EQ(rings[i].centre[1], 1000) << i;
    EXPECT_EQ(rings[i].axes, ray.context().basis);
  }
  // The range is still 300 here, so it is the idle phase alone that leaves the list empty.
  ray.lock.phase = Phase::Idle;
  EXPECT_TRUE(std::get<std::vector<ReticleRing>>(ray.lock.reticle_submissions(ray.context(), nullptr, 0)).empty());
}

TEST(MindControlLock, ReticleReachesALockedTarget) {
  Ray ray;
  // The target lies along z while the craft faces along x, so the last check on `forward[2]` shows
  // that the rings turn toward the target and not along the craft.
  ray.entities.push_back(body(5, 0, 0, 400));
  ray.lock = {.target = 5, .elapsed_us = 0, .hold_us = 0, .range = 0, .spin = 0, .phase = Phase::Locked};
  const auto rings = std::get<std::vector<ReticleRing>>(ray.lock.reticle_submissions(ray.context(), &ray.entities[1], 64));
  EXPECT_EQ(ray.lock.range, 400u);
  ASSERT_EQ(rings.size(), 4u);  // at 0, 128, 256 and 384, below 400 + 64
  // The 48 and 80 below are 64 - 16 and 64 + 16, where 16 is what the place at 384 lacks to the
  // target's 400.
  EXPECT_EQ(rings[0].size, 20);
  // Past 400 - 64 the rings take the model's circle: sqrt(48 x 80), then nothing.
  EXPECT_EQ(rings[2].size, 3903);
  EXPECT_EQ(rings[3].size, 0);
  EXPECT_EQ(rings[3].centre[2], 1000 + 383);
  EXPECT_GT(rings[3].axes.forward[2], 0x7F00'0000);
}

TEST(MindBallSpin, EightRingsTurningWithTime) {
  const hover::HoverBasis level = native_entity_weapons::emitter_basis_q31(0);
  std::uint32_t spin = 0;
  // Time is divided by 32 to give the spin, so 31 leaves it at 0, while 0x4000 shifted left by 5
  // gives back 0x4000.
  const auto still = MindBallSpin::draw(spin, level, 0x12345, 31);
  EXPECT_EQ(spin, 0u);
  // cos 0 is a little short of 1: each ring shrinks its axes by that much.
  EXPECT_EQ(still[0].axes.forward, (hover::Q31Axis{2147385342, 0, 0}));
  // A size above 0xFFFF is held to 0xFFFF, and the ring carries its bitwise complement: 0 here in
  // 16 bits, -8192 for the last ring after the shift by 3, and -101 for a size of 100 below.
  EXPECT_EQ(still[0].size, static_cast<std::int16_t>(~0xFFFF));
  EXPECT_EQ(still[7].size, static_cast<std::int16_t>(~(0xFFFF >> 3)));
  const auto turning = MindBallSpin::draw(spin, level, 100, 0x4000 << 5);  // a quarter turn
  EXPECT_EQ(spin, 0x4000u);
  // A quarter turn about the side axis and a half turn about the forward one:
  // forward points down, up points back.
  EXPECT_LT(turning[0].axes.forward[1], -0x7FF0'0000);
  EXPECT_LT(turning[0].axes.up[0], -0x7FF0'0000);
  EXPECT_EQ(turning[0].size, static_cast<std::int16_t>(~100));
}

}  // namespace
}  // namespace qel_game::possession_ray::mind_control_test
