/*
 * Checks the timer phases with a table of inputs and whole expected results, and the bubble
 * planner by comparing generators. The bubble tests search for a seed whose first draw gives the
 * wanted gate, then run the planner from it. Where draws are counted, a second generator from the
 * same seed is stepped by hand, and equality at the end proves that the planner used exactly that
 * many.
 */
#include "qel_game/families/common/common_mover/type9_surface.hpp"

#include <gtest/gtest.h>

namespace qel_game::common_mover::type9_surface::type9_surface_test {

using Kind = ActorSurfaceTimerPhase::Kind;

// One row of the table. The whole phase is compared, so kinds that report no timer or percentage
// are also checked to leave both at 0.
struct PhaseCase {
  const char* name;
  std::uint32_t timer_ms;
  ActorSurfaceTimer record;
  ActorSurfaceTimerPhase phase;
};

// The water line of these records lies at 1000 − 160 / 4 = 960.
constexpr ActorSurfaceTimer under(std::uint32_t lifetime, std::uint32_t elapsed_micros, std::uint32_t flags = 0) {
  // Filled by position, so the values depend on the member order of ActorSurfaceTimer: body height
  // 500, extent 160, surface 1000.
  return {flags, elapsed_micros, lifetime, 500, 160, 1000};
}
constexpr ActorSurfaceTimer at_height(std::int16_t y, std::uint32_t elapsed_micros) {
  return {0, elapsed_micros, 5000, y, 160, 1000};
}

// In the last row 20 ms would pass the top, so the timer holds at 4294967295. The low 32 bits of
// 5000 − 4294967295 are 5001, and 500100 / 5000 gives 100, yet the row expires because the wide
// remainder is negative.
const PhaseCase kPhaseCases[] = {
    {"no lifetime wins over the disabled bit", 100, under(0, 20000, SURFACE_DISABLED_BIT), {Kind::NoLifetime}},
    {"no lifetime", 100, under(0, 20000), {Kind::NoLifetime}},
    {"disabled", 100, under(5000, 20000, SURFACE_DISABLED_BIT), {Kind::Disabled}},
    {"surfaced recovers, never below 0", 10, at_height(2000, 30000), {Kind::Surfaced, 0}},
    {"surfaced recovers whole milliseconds", 100, at_height(2000, 30999), {Kind::Surfaced, 70}},
    {"exactly at the water line counts as surfaced", 100, at_height(960, 20000), {Kind::Surfaced, 80}},
    {"just below the water line grows", 100, at_height(959, 20000), {Kind::Submerged, 120, 97}},
    {"75 % left is submerged", 2480, under(10000, 20000), {Kind::Submerged, 2500, 75}},
    {"74 % left runs low", 2580, under(10000, 20000), {Kind::RunningLow, 2600, 74}},
    {"nothing left expires at 0 %", 4980, under(5000, 20000), {Kind::Expired, 5000, 0}},
    // 5000 − 5010 = −10; (−10 × 100) read unsigned, / 5000.
    {"an overrun keeps its wrapped share", 4990, under(5000, 20000), {Kind::Expired, 5010, 858993}},
    {"a timer at its top holds there", 0xFFFFFFF0u, under(5000, 20000), {Kind::Expired, 0xFFFFFFFFu, 100}},
};

TEST(SurfaceTimerPhase, ClassifiesEachCase) {
  for (const auto& c : kPhaseCases) {
    EXPECT_EQ(classify_actor_surface_timer_phase(c.timer_ms, c.record), c.phase) << c.name;
  }
}

// The divisor leaves its floor of 2 at 12 percent, where 12 >> 2 first reaches 3.
TEST(SurfaceBubble, DivisorFallsWithTheLifetimeLeft) {
  constexpr std::pair<std::uint32_t, std::uint32_t> kDivisors[] = {{0, 2},   {11, 2},  {12, 3},
                                                                   {40, 10}, {74, 18}, {858993, 214748}};
  for (auto [percent, divisor] : kDivisors) EXPECT_EQ(surface_bubble_divisor(percent), divisor) << percent;
}

// A generator state whose next draw opens (or closes) the gate of `percent`.
std::uint32_t seed_for_gate(std::uint32_t percent, bool open) {
  // The search has no upper bound and relies on a matching seed turning up. It returns the seed
  // from before the draw, so the caller can replay the same gate.
  for (std::uint32_t seed = 1;; ++seed) {
    WorldRandom r{seed};
    if (surface_bubble_gate_open(r.next(), percent) == open) return seed;
  }
}

TEST(SurfaceBubble, ClosedGateDrawsOnceAndPlansNothing) {
  const std::uint32_t seed = seed_for_gate(74, false);
  WorldRandom random{seed}, once{seed};
  once.next();
  EXPECT_EQ(plan_actor_surface_bubble(74, {}, random), std::nullopt);
  EXPECT_EQ(random, once);
}

TEST(SurfaceBubble, OpenGateRisesAheadWithJitterAndDrift) {
  const std::uint32_t seed = seed_for_gate(11, true);
  WorldRandom random{seed}, draws{seed};
  // Skips the gate's draw, so that r2 to r6 line up with the planner's five bubble draws.
  draws.next();
  const std::uint32_t r2 = draws.next(), r3 = draws.next(), r4 = draws.next(), r5 = draws.next(), r6 = draws.next();
  // Half a unit forward on x and back on z: 165 × ±0.5, floored.
  const ActorSurfaceBubbleSource source{
      .entity_id = 77,
      .state_flags = 0x80000000,
      .forward = {1 << 30, 0, -(1 << 30)},
      .x_raw = 65530,
      .y_raw = -300,
      .z_raw = 4000,
      .offset_distance_raw = 165,
      .entity_type = 9,
  };
  const auto bubble = plan_actor_surface_bubble(11, source, random);
  ASSERT_TRUE(bubble);
  EXPECT_EQ(random, draws) << "six draws in all";
  EXPECT_EQ(bubble->owner_payload, 77u);
  // 82.5 floors to 82 here and −82.5 to −83 on z. Before jitter, 65530 + 82 = 65612 wraps to 76.
  EXPECT_EQ(bubble->x, static_cast<std::uint16_t>(65530 + (r2 >> 25) + 82)) << "wraps at 16 bits";
  EXPECT_EQ(bubble->y, static_cast<std::int16_t>(-300 + static_cast<std::int32_t>(r3 >> 25)));
  EXPECT_EQ(bubble->z, static_cast<std::uint16_t>(4000 + (r4 >> 25) - 83));
  EXPECT_EQ(bubble->vx, static_cast<std::int16_t>(r5 >> 23));
  EXPECT_EQ(bubble->vy, 0);
  EXPECT_EQ(bubble->vz, static_cast<std::int16_t>(r6 >> 23));
  EXPECT_EQ(bubble->tag, 9);
  EXPECT_EQ(bubble->remote, 1) << "the under-water bit";
}

TEST(SurfaceBubble, HeightWrapsAsASignedWord) {
  const std::uint32_t seed = seed_for_gate(0, true);
  WorldRandom random{seed};
  const ActorSurfaceBubbleSource source{
      .forward = {0, 0x7FFFFFFF, 0}, .y_raw = 32700, .offset_distance_raw = 200, .entity_type = 9};
  const auto bubble = plan_actor_surface_bubble(0, source, random);
  ASSERT_TRUE(bubble);
  // 200 times a forward just under 1 floors to 199. 32700 + 199 = 32899 reads as −32637, and a
  // jitter of up to 127 reaches −32510 at most, so the test holds for any draw.
  EXPECT_LT(bubble->y, 0) << "32700 + 199 and the jitter pass 32767";
}

}  // namespace qel_game::common_mover::type9_surface::type9_surface_test
