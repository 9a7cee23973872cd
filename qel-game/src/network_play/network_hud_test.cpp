// The network HUD's score rows and message lines, and the name tags over the
// other players' craft, through a font that records what it draws.
#include "qel_game/network_play/network_hud.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_game/network/game.hpp"
#include "qel_render/camera.hpp"
#include "testkit/doubles/gameplay_text_submission.hpp"
#include "testkit/network_world.hpp"
#include "testkit/recording_renderer.hpp"

namespace qel_game::network_play::network_hud_test {
namespace {

using gameplay_text_submission::TextFontDouble;
using testkit::network_world::network_game;

constexpr float W = 640.0f;
constexpr float H = 480.0f;

// A layer of system overlay `id` whose fixup code or data holds `word` at `index`.
resource_cache::LevelState system_overlay(std::uint32_t id, bool code, std::size_t index, std::uint32_t word) {
  resource_cache::LevelState level;
  level.system_id = id;
  qel_formats::system::FixupTable table;
  // The table ends right at `index`, the shortest one the HUD's size check accepts.
  table.entries.assign(index + 1, 0);
  table.entries[index] = word;
  (code ? level.fixup_code : level.fixup_data) = table;
  return level;
}

// A game with its HUD, where the second font draws the top row and the messages and the first the
// other rows. `s` refers into `game`, so `game` has to be declared before it.
struct Hud {
  TextFontDouble small{8.0f, 12.0f};
  TextFontDouble large{8.0f, 12.0f};
  gameplay_text_submission::TextFonts fonts{&small, &large, W, H};
  testkit::RecordingRenderer renderer;
  // The origin word puts messages at x 16, y 20, and the pitch between them is 30.
  resource_cache::ResourceCache cache{{system_overlay(MESSAGE_ORIGIN_OVERLAY, true, MESSAGE_ORIGIN_WORD, 20u << 16 | 16),
                                       system_overlay(MESSAGE_PITCH_OVERLAY, false, MESSAGE_PITCH_WORD, 30)}};
  std::unique_ptr<network::game::NetworkGame> game = network_game(1, 1);
  network::scoring::Scoring& s = game->scoring;

  // Clears the players and lines the game came with, so that a test sees only what it adds.
  Hud() {
    renderer.viewport = {640, 480};
    s.known = {};
    for (auto& line : s.lines) line.time_left = 0;
  }
  void player(std::uint8_t slot, std::string initials, network::scoring::ScoreRow row) {
    s.known[slot] = true;
    s.initials[slot] = std::move(initials);
    s.table[slot] = row;
  }
  // Drops the texts recorded earlier, so each call shows one frame. The scoring state is kept, and
  // a non-zero `elapsed` ages the lines for later calls too.
  void draw(std::uint32_t clock, std::uint32_t elapsed = 0) {
    small.drawn.clear();
    large.drawn.clear();
    draw_network_hud(renderer, fonts, cache, *game, clock, elapsed);
  }
  // Every text drawn, either font.
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const auto* font : {&small, &large}) {
      for (const auto& d : font->drawn) out.push_back(d.text);
    }
    return out;
  }
};

constexpr std::uint32_t BLINK_ON = 20;  // bit 0 of clock / 20 set
constexpr std::uint32_t BLINK_OFF = 40;

TEST(NetworkHud, ARowsTextAndPlace) {
  Hud hud;
  hud.player(1, "ABCDEFG", {1, 2, 7});
  hud.player(6, "AB", {3, 1, 40});
  hud.draw(BLINK_OFF);
  // 40 points beat 7, so slot 6 alone is in the large font and slot 1 falls to the small one.
  ASSERT_EQ(hud.large.drawn.size(), 1u);  // the top score
  const auto& top = hud.large.drawn[0];
  EXPECT_EQ(top.text, "AB:40::3-1");
  // Slot 6: column 1, row 1.
  EXPECT_EQ(top.x, 1.0f * (640 / 4) + 640 / 100);
  EXPECT_EQ(top.y, 2.0f * (4 * 480 / 100));
  ASSERT_EQ(hud.small.drawn.size(), 1u);
  // Seven initials are cut to five.
  EXPECT_EQ(hud.small.drawn[0].text, "ABCDE:7::1-2");
  EXPECT_EQ(hud.small.drawn[0].x, 6.0f);  // 640 / 100 in integers
  EXPECT_EQ(hud.small.drawn[0].y, 19.0f);
}

TEST(NetworkHud, RowsNearTheLimitBlinkAndAWinnerStays) {
  struct Case {
    const char* name;
    std::uint16_t limit;
    std::uint8_t winner;
    std::uint16_t points;
    std::size_t shown_on, shown_off;  // rows drawn in blink-on and blink-off frames
  };
  // The limits lie on both sides of the 50-point cap: half of 60 is 30, while 300 goes down by
  // only 50. In the last case 10 points are far below the threshold, so it is the winner that
  // hides the row.
  const Case cases[] = {
      {"no limit", 0, 0, 500, 2, 2},
      {"limit 60, at its threshold 30", 60, 0, 30, 2, 1},
      {"limit 60, below it", 60, 0, 29, 2, 2},
      {"limit 300, at its threshold 250", 300, 0, 250, 2, 1},
      {"limit 300, below it", 300, 0, 249, 2, 2},
      {"a known winner keeps only its row", 300, 2, 10, 2, 1},
  };
  for (const Case& c : cases) {
    Hud hud;
    hud.s.limit = c.limit;
    hud.s.winner = c.winner;
    hud.player(1, "AA", {0, 0, c.points});
    // With 0 points this row stays below the thresholds used here, so a missing row is the first
    // player's.
    hud.player(2, "BB", {0, 0, 0});
    hud.draw(BLINK_ON);
    EXPECT_EQ(hud.texts().size(), c.shown_on) << c.name;
    hud.draw(BLINK_OFF);
    EXPECT_EQ(hud.texts().size(), c.shown_off) << c.name;
    if (c.winner != 0) {
      EXPECT_EQ(hud.texts(), (std::vector<std::string>{"BB:0::0-0"})) << c.name;
    }
  }
}

// The top score counts as at least 1, so a lone player with 0 points gets the small font.
TEST(NetworkHud, NoPointsMeansNoTopRow) {
  Hud hud;
  hud.player(3, "CC", {0, 0, 0});
  hud.draw(BLINK_OFF);
  EXPECT_EQ(hud.small.drawn.size(), 1u);
  EXPECT_TRUE(hud.large.drawn.empty());
}

TEST(NetworkHud, MessagesAgeWrapAndStopAtAFreeLine) {
  Hud hud;
  // From x0 = 16 the width is 624: 78 characters of 8.
  const std::string a70(70, 'a');
  const std::string x90(90, 'x');
  hud.s.lines[0] = {1000, "gone by now"};
  hud.s.lines[1] = {5000, "first"};
  // The first 76 characters measure 608 and fit in 624. The 90 that follow measure 720, too wide
  // even alone, so they go whole on a line of their own.
  hud.s.lines[2] = {6000, a70 + " bb cc " + x90};
  hud.s.lines[3] = {0, "free"};
  hud.s.line_index = 0;
  hud.draw(BLINK_OFF, 2000);
  EXPECT_EQ(hud.s.lines[0].time_left, 0u);
  EXPECT_EQ(hud.s.lines[1].time_left, 3000u);
  EXPECT_EQ(hud.s.line_index, 1);
  using Drawn = TextFontDouble::Drawn;
  // Taken from what was drawn, so the comparison asks only that the texts share one mapping. With
  // nothing drawn a default stands in, and the failure shows in the comparison instead of an index
  // into an empty vector.
  const auto mapping = hud.large.drawn.empty() ? qel_render::ui_mapping::UiMapping{} : hud.large.drawn[0].mapping;
  // Pitch 30, line height 12: each text ends 18 below its last line.
  EXPECT_EQ(hud.large.drawn, (std::vector<Drawn>{{"first", 16, 20, mapping},
                                                 {a70 + " bb cc", 16, 50, mapping},
                                                 {x90, 16, 62, mapping}}));
  EXPECT_TRUE(hud.small.drawn.empty());
}

TEST(NetworkHud, NoMessagesWhenAllLinesAreFreeOrTheLayoutIsMissing) {
  Hud all_free;
  // Starting away from 0 shows that the search comes full circle and does not reset the index.
  all_free.s.line_index = 2;
  all_free.draw(BLINK_OFF, 0);
  EXPECT_EQ(all_free.s.line_index, 2);  // four steps, back where it was
  EXPECT_TRUE(all_free.texts().empty());

  Hud no_pitch;
  // The pitch table is one entry short of the word the HUD reads, so a live message with a valid
  // origin is still not drawn.
  no_pitch.cache = resource_cache::ResourceCache{
      {system_overlay(MESSAGE_ORIGIN_OVERLAY, true, MESSAGE_ORIGIN_WORD, 20u << 16 | 16),
       system_overlay(MESSAGE_PITCH_OVERLAY, false, MESSAGE_PITCH_WORD - 1, 30)}};
  no_pitch.s.lines[0] = {5000, "unseen"};
  no_pitch.draw(BLINK_OFF, 0);
  EXPECT_TRUE(no_pitch.texts().empty());
}

TEST(NetworkHud, WrappedDistances) {
  // 128 goes to -128 because the range leaves out its upper end. These values are exact in a
  // float, so plain equality works.
  const std::pair<float, float> cases[] = {{0.0f, 0.0f},     {1.5f, 1.5f},     {127.0f, 127.0f}, {128.0f, -128.0f},
                                           {200.0f, -56.0f}, {-200.0f, 56.0f}, {-1.0f, -1.0f},   {300.0f, 44.0f}};
  for (const auto& [d, wrapped] : cases) EXPECT_EQ(wrapped_distance(d), wrapped) << d;
}

TEST(NameTags, OnlyOtherKnownPlayersMoreThanOneUnitAhead) {
  testkit::network_world::LevelWorld world;
  auto game = network_game(1, 1);
  game->scoring.known[2] = true;
  game->scoring.initials[2] = "PQ";
  qel_render::camera::Camera camera;
  camera.position = {100.0f, 10.0f, 100.0f};
  camera.yaw = 3.14159265f;  // looking along +z
  camera.aspect = 640.0f / 480.0f;
  struct Case {
    const char* name;
    float dz;
    std::size_t tags;
  };
  // The distance has to be more than one unit, so 1.0 itself gets no tag. 200 wraps to -56 and is
  // dropped by the same test.
  const Case cases[] = {{"1.01 units ahead", 1.01f, 1}, {"one unit ahead", 1.0f, 0}, {"200 units on: 56 behind", 200.0f, 0}};
  std::uint32_t entry = 1;
  for (const Case& c : cases) {
    const std::uint32_t id = world.entities.next_entity_id++;
    world.entities.append_live_entity(entity::Entity::unresolved_port_entity(id, 5, 51, 51));
    entity::Entity& craft = *world.entities.find_entity(id);
    craft.network_body.emplace();
    // The x offset cancels the tag's own, and 9.5 plus the tag height of 0.5 is the camera's
    // height, so the anchor lies straight ahead and the tag lands mid-screen.
    craft.position = {100.0f + 0.390625f, 9.5f, 100.0f + c.dz};
    // The top bits name slot 2, the known player; the lower bits differ from case to case.
    game->peer_bodies[id] = 2u << 26 | entry++;
    TextFontDouble small, large;
    const gameplay_text_submission::TextFonts fonts{&small, &large, W, H};
    testkit::RecordingRenderer renderer;
    draw_name_tags(renderer, fonts, camera, world.entities, *game);
    ASSERT_EQ(large.drawn.size(), c.tags) << c.name;
    if (c.tags == 1) {
      EXPECT_EQ(large.drawn[0].text, "PQ");
      EXPECT_NEAR(large.drawn[0].x, W / 2, 2.0f) << c.name;  // straight ahead
    }
    // Both the handle and the entity go, so that a craft of one case cannot add a tag to the next.
    game->peer_bodies.erase(id);
    world.entities.remove_live_entity_ids(std::array{id});
  }
}

TEST(NameTags, NotForTheLocalSlotAnUnknownSlotOrAHandleBeyondSlot8) {
  testkit::network_world::LevelWorld world;
  auto game = network_game(1, 1);
  // The local slot is made known, so only the check for the player's own slot can keep its tag
  // away.
  game->scoring.known[1] = true;
  qel_render::camera::Camera camera;
  camera.position = {100.0f, 10.0f, 100.0f};
  camera.yaw = 3.14159265f;
  // The last handle is 0x24000001, above the largest one of slot 8, and has to be turned away
  // before its slot is used as an index.
  const std::uint32_t handles[] = {1u << 26 | 1, 3u << 26 | 1, 9u << 26 | 1};  // local, unknown, past slot 8
  for (const std::uint32_t handle : handles) {
    const std::uint32_t id = world.entities.next_entity_id++;
    world.entities.append_live_entity(entity::Entity::unresolved_port_entity(id, 5, 51, 51));
    entity::Entity& craft = *world.entities.find_entity(id);
    craft.network_body.emplace();
    // Five units ahead and nearly centred, where a known peer would get a tag, so the empty result
    // comes from the handles.
    craft.position = {100.39f, 9.5f, 105.0f};
    game->peer_bodies[id] = handle;
  }
  TextFontDouble small, large;
  const gameplay_text_submission::TextFonts fonts{&small, &large, W, H};
  testkit::RecordingRenderer renderer;
  draw_name_tags(renderer, fonts, camera, world.entities, *game);
  EXPECT_TRUE(large.drawn.empty());
}

}  // namespace
}  // namespace qel_game::network_play::network_hud_test
