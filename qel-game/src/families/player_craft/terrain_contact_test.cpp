/*
 * Exercises the craft's terrain contact: the lookup of the surface class, the push out of the
 * ground with its damage, the start of a contact, and the bounce of a dying wreck. Hull, velocity
 * and controller are changed in place by the calls, so the tests check both the returned outcome
 * and those objects. Rumble travels through state shared beyond a single test, which is why levels
 * are submitted before a call and put back to 0 afterwards.
 */
#include "qel_game/families/player_craft/terrain_contact.hpp"

#include <gtest/gtest.h>

#include "qel_game/input/pad_vibration.hpp"
#include "qel_game/world_fx/world_fx.hpp"
#include "testkit/doubles/player_hit.hpp"
#include "testkit/terrain_grid.hpp"

namespace qel_game::terrain_contact::terrain_contact_test {

using entity_behavior::BehaviorContextRuntime;

using testkit::audited_context;

// The normal points straight up, 4096 being 1.0 in Q12, so the 40 units of penetration act on the
// height alone.
constexpr TerrainContact GROUND{.normal_q12 = {0, 4096, 0}, .penetration_raw = 40};

// Reads the submitted level through a fresh pad, and gives 0 when the sentinel is still there. A
// real rumble equal to the sentinel would also read as 0.
std::uint8_t rumble_after(std::uint8_t sentinel) {
  pad_vibration::PadVibration pad;
  (void)pad.advance(1);
  const std::uint8_t level = pad.level();
  pad_vibration::submit(0);
  return level == sentinel ? 0 : level;
}

TEST(TerrainContact, TheCellUnderTheCraftWrapsAtTheGridsEdge) {
  auto grid = testkit::terrain_grid(testkit::flat_terrain(0, 0));
  // The row from x is the high byte of the index, the column from z the low one, and the third
  // byte is the surface class.
  grid.cells[std::size_t{0} << 8 | 3] = {0, 0, 7};
  grid.cells[std::size_t{255} << 8 | 3] = {0, 0, 2};
  // 65,408 is 255 * 256 + 128, exactly half a cell past row 255, and the half rounds up.
  EXPECT_EQ(surface_class_under(grid.cells, 65408, 3 * 256), 7);  // rounds past row 255 to row 0
  EXPECT_EQ(surface_class_under(grid.cells, 65407, 3 * 256), 2);
  EXPECT_EQ(surface_class_under(grid.cells, 127, 3 * 256), 7);
}

TEST(TerrainContact, FinishPushesOutRemovesTheSpeedIntoTheGroundAndDamages) {
  player_hit::PlayerHullState hull{.health = 40000};
  const auto out = PlayerTerrainContactContinuation::finish(GROUND, {100, -10, 200}, {0, -4000, 0}, hull);
  EXPECT_EQ(out.position, (RawVector{100, 30, 200}));
  // One unit of the fall stays, so the speed taken away is 3,999 and not 4,000.
  EXPECT_EQ(out.velocity, (RawVector{0, -1, 0}));
  // |dv|² = 3999², >> 7, × 100 >> 10: 12200; past the threshold of 6,000 at 1.0.
  EXPECT_EQ(out.impact, 12200);
  EXPECT_EQ(out.damage, 6200);
  EXPECT_EQ(hull.health, 33800);
  EXPECT_FALSE(out.killed);

  // Leaving the ground keeps the speed and costs nothing.
  player_hit::PlayerHullState calm{.health = 40000};
  const auto leaving = PlayerTerrainContactContinuation::finish(GROUND, {0, 0, 0}, {0, 300, 0}, calm);
  EXPECT_EQ(leaving.velocity, (RawVector{0, 300, 0}));
  EXPECT_EQ(leaving.damage, 0);

  // The same 6,200 damage against 100 health: the health stops at 0 instead of going negative.
  player_hit::PlayerHullState last{.health = 100};
  const auto lethal = PlayerTerrainContactContinuation::finish(GROUND, {0, 0, 0}, {0, -4000, 0}, last);
  EXPECT_TRUE(lethal.killed);
  EXPECT_EQ(last.health, 0);
  EXPECT_EQ(last.liveness, 1);
}

TEST(TerrainContact, BeginOnADamagingSurface) {
  auto grid = testkit::terrain_grid(testkit::flat_terrain(0, 0));
  grid.cells[std::size_t{10} << 8 | 20] = {0, 0, 5};
  LiveContactStyle style{.context = audited_context(24)};
  style.responses[5] = 7;
  // The packed position holds x in the low bits and z from bit 32 up, here cell 10, 20.
  const std::uint64_t at = std::uint64_t{10 * 256} | std::uint64_t{20 * 256} << 32;
  struct Case {
    std::int16_t speed;
    std::int32_t buffer;
    std::uint8_t kind;
    std::uint8_t rumble;
    std::int32_t health, buffer_after;
  };
  // The clearance word 10,000 at factor 1.0 deals 5,000 (2,000 under a buffer of 3,000).
  constexpr Case cases[] = {{-512, 0, 0, 0, 35000, 0}, {-527, 0, 1, 15, 35000, 0}, {-100, 3000, 0, 0, 38000, 0}};
  for (auto c : cases) {
    player_hit::PlayerHullState hull{.clearance = 10000, .clearance_factor = 256, .health = 40000, .buffer = c.buffer};
    pad_vibration::submit(99);
    const auto out = begin_player_terrain_contact_with_style_raw(grid.cells, GROUND, &style, at, {0, c.speed, 0}, hull);
    const std::uint8_t rumble = rumble_after(99);
    EXPECT_EQ(out.kind, c.kind) << c.speed;
    EXPECT_EQ(out.response, 7);
    // The reported damage is the amount before the buffer: with a buffer of 3,000 it is still
    // 5,000, though the health loses just 2,000.
    EXPECT_EQ(out.damage, 5000);
    EXPECT_EQ(hull.health, c.health) << c.speed;
    EXPECT_EQ(hull.buffer, c.buffer_after);
    // The damage's own rumble (5,000 - 2,000, at most 255) comes last.
    EXPECT_EQ(rumble, 255) << c.speed;
    EXPECT_EQ(out.new_style, 0x4CD940u);
  }
  // Not the controlled craft, or a tag of its own: no response.
  LiveContactStyle other = style;
  other.controlled = false;
  // Both refusals below share this hull, so the one health check at the end covers them together.
  player_hit::PlayerHullState hull{.health = 40000};
  EXPECT_EQ(begin_player_terrain_contact_with_style_raw(grid.cells, GROUND, &other, at, {}, hull).kind, 4);
  LiveContactStyle untagged = style;
  untagged.behavior_tag = 2;
  EXPECT_EQ(begin_player_terrain_contact_with_style_raw(grid.cells, GROUND, &untagged, at, {}, hull).kind, 2);
  EXPECT_EQ(hull.health, 40000);
}

TEST(TerrainContact, TheDyingWreckBouncesAndBursts) {
  world_fx::WorldFx fx;
  DyingController controller{.present = true, .craft_id = 7, .next_burst = 10};
  DyingContactStyle style{.context = audited_context(25),
                          .craft_id = 7,
                          .controlled_id = 7,
                          .controller = &controller,
                          .fx = &fx,
                          .now = 20};
  RawVector velocity{50, -700, 0};
  const auto bounced = apply_player_dying_surface_contact(style, 0, {0, 4096, 0}, velocity);
  // The std::get below throws on the other alternative, so the test has to stop here if the bounce
  // was refused.
  ASSERT_TRUE(std::holds_alternative<DyingContactOutcome>(bounced));
  const auto& out = std::get<DyingContactOutcome>(bounced);
  EXPECT_EQ(velocity, (RawVector{50, 1000, 0}));
  EXPECT_EQ(out.bounce_speed, 700);
  EXPECT_EQ(out.rumble, std::optional<std::uint8_t>{188});
  EXPECT_TRUE(out.burst);
  // The burst was due, as 20 is past 10, and the next one is set 0 to 31 ticks after now.
  EXPECT_GE(controller.next_burst, 20u);
  EXPECT_LE(controller.next_burst, 51u);
  pad_vibration::submit(0);

  controller.craft_id = 8;
  EXPECT_EQ(std::get<PlayerContactStyleBlock>(apply_player_dying_surface_contact(style, 0, {0, 4096, 0}, velocity)),
            PlayerContactStyleBlock::MissingDyingControllerRuntime);
  // The craft id still does not match, yet the answer changes: the style is checked before the
  // controller.
  style.context = audited_context(24);
  EXPECT_EQ(std::get<PlayerContactStyleBlock>(apply_player_dying_surface_contact(style, 0, {0, 4096, 0}, velocity)),
            PlayerContactStyleBlock::UnauthenticatedStyle);
}

}  // namespace qel_game::terrain_contact::terrain_contact_test
