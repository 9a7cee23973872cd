// Texts over the gameplay picture: their headers, the lines of a frame with
// the click's pacing, the attract-attention receipts, and the sample's first
// world's own text.
#include "qel_game/presentation/gameplay_notifications.hpp"

#include <gtest/gtest.h>

#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_game/data/session.hpp"
#include "testkit/process.hpp"

namespace qel_game::gameplay_notifications::gameplay_notifications_test {
namespace {

using resource_cache::ResourceCache;

// Lengths count UTF-8 characters, not bytes, so a prefix may not cut through one. One character of
// the accented text is the two bytes C3 A9, one of the euro text is three bytes, and a count past
// the end (9 of 5) gives the whole text.
TEST(GameplayNotifications, TextPrefixesCountCharacters) {
  struct Case {
    std::string_view text;
    std::size_t characters;
    std::string_view prefix;
  };
  const Case cases[] = {
      {"Hello", 0, ""},
      {"Hello", 3, "Hel"},
      {"Hello", 5, "Hello"},
      {"Hello", 9, "Hello"},
      {"\xC3\xA9t\xC3\xA9", 1, "\xC3\xA9"},
      {"\xE2\x82\xAC\xE2\x82\xAC", 1, "\xE2\x82\xAC"},
      {"", 2, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(retail_text_prefix(c.text, c.characters), c.prefix) << c.text;
  EXPECT_EQ(character_count("\xC3\xA9t\xC3\xA9"), 3u);
}

// The header fields read start ms, end ms, style, ms per character and kind. Both ends are
// inclusive: the text shows at 1000 and at 3000 but not at 3001. An end of 0 sets no end, which
// the last case shows by still typing at 25 ms. The number typed is elapsed time over the rate: at
// 1149 ms, 149 / 50 = 2, so "He".
TEST(ParseAuthoredNotification, TimingPlacementAndKinds) {
  struct Case {
    const char* what;
    std::string_view text;
    // An absent argument differs from an empty one: a kind 10 text without it is not shown at all.
    // A given argument goes in as it is, so its own percent signs are not expanded.
    std::optional<std::string_view> argument;
    std::int32_t now;
    // The tick matters to the blinking kind 15: it is off at tick 5 and on at tick 15.
    std::int32_t tick;
    std::int32_t cursor;
    // No value means that nothing is drawn. That differs from an empty text, which a typing text
    // has at its start and a blinking one in its off phase. The last flag is true while characters
    // are still to come.
    std::optional<ParsedNotification> shown;
  };
  // Starts at 1000 ms, ends at 3000 ms, and types five characters at 50 ms each, so it is complete
  // at 1250 ms. Style 1 gives the 25, 87, 50 in the expected values.
  const std::string_view typed = "<1000,3000,1,50>Hello";
  const Case cases[] = {
      {"before its start", typed, {}, 999, 0, 0, std::nullopt},
      {"at its start nothing is typed yet", typed, {}, 1000, 0, 0, ParsedNotification{"", 25, 87, 50, false, true}},
      {"one character every 50 ms", typed, {}, 1149, 0, 0, ParsedNotification{"He", 25, 87, 50, false, true}},
      {"typed out", typed, {}, 1250, 0, 0, ParsedNotification{"Hello", 25, 87, 50, false, false}},
      {"at its end", typed, {}, 3000, 0, 0, ParsedNotification{"Hello", 25, 87, 50, false, false}},
      {"after its end", typed, {}, 3001, 0, 0, std::nullopt},
      {"with the cursor", typed, {}, 1100, 0, 1, ParsedNotification{"He _", 25, 87, 50, false, true}},
      {"rate 1 shows whole", "<0,0,2,1>Hi all", {}, 0, 0, 0, ParsedNotification{"Hi all", 5, 16, 80, false, false}},
      {"rate 0 shows whole", "<0,0,4,0>Hi all", {}, 0, 0, 0, ParsedNotification{"Hi all", 25, 78, 60, false, false}},
      {"no rate field", "<0,0,5>Hi", {}, 0, 0, 0, ParsedNotification{"Hi", 60, 7, 45, false, false}},
      {"a centred style", "<0,0,16>Hi", {}, 0, 0, 0, ParsedNotification{"Hi", 50, 11, 80, true, false}},
      {"style 10 centres without a place", "<0,0,10>Hi", {}, 0, 0, 0, ParsedNotification{"Hi", 0, 0, 0, true, false}},
      {"no such style", "<0,0,40>Hi", {}, 0, 0, 0, ParsedNotification{"Hi", 0, 0, 0, true, false}},
      {"no header", "  \tPlain", {}, 5, 0, 0, ParsedNotification{"Plain", 0, 0, 0, false, false}},
      {"a header not closed", "<0,0,1 Hi", {}, 5, 0, 0, std::nullopt},
      {"unreadable fields count 0",
       "< x ,  +200 ,1>Hi",
       {},
       100,
       0,
       0,
       ParsedNotification{"Hi", 25, 87, 50, false, false}},
      {"past a signed end", "< x ,  +200 ,1>Hi", {}, 201, 0, 0, std::nullopt},
      {"a blank-padded start", "<  500 , 0 , 1>Hi", {}, 500, 0, 0, ParsedNotification{"Hi", 25, 87, 50, false, false}},
      {"a number", "<0,0,1,0,2>%d left, %d", {}, 0, 0, 0, ParsedNotification{"-3 left, %d", 25, 87, 50, false, false}},
      {"an argument", "<0,0,1,0,10>See %s %d", "%d%%", 0, 0, 0,
       ParsedNotification{"See %d%% %d", 25, 87, 50, false, false}},
      {"no argument", "<0,0,1,0,10>See %s", {}, 0, 0, 0, std::nullopt},
      {"blinking, off", "<0,0,1,0,15>Now", {}, 0, 5, 1, ParsedNotification{"", 25, 87, 50, false, false}},
      {"blinking, on, no cursor", "<0,0,1,0,15>Now", {}, 0, 15, 1, ParsedNotification{"Now", 25, 87, 50, false, false}},
      {"characters, not bytes",
       "<0,0,1,10>\xC3\xA9t\xC3\xA9",
       {},
       25,
       0,
       0,
       ParsedNotification{"\xC3\xA9t", 25, 87, 50, false, true}},
  };
  // Each case gets the number -3, but it shows up in the kind 2 text alone, where it fills the
  // first %d and leaves the second as written.
  for (const auto& c : cases)
    EXPECT_EQ(parse_authored_notification(c.text, c.argument, -3, c.now, c.tick, c.cursor), c.shown) << c.what;
}

// This reader is looser than parse_authored_notification: a header that is not closed is still
// read here, while the parser refuses it.
TEST(Section2RecordFields, LooseHeaderReading) {
  struct Case {
    std::string_view text;
    // The expected values are in the order flag, end, start, rate, kind, so the end comes before
    // the start, the reverse of the header. In these cases the flag is true exactly where the end
    // is not 0, negative ends included.
    Section2RecordFields fields;
  };
  // Blanks between digits are skipped, so "1 2" reads as 1 * 10 + 2 = 12, and the letter x reads
  // as 120 - 48 = 72. When more than five fields follow, the rate and kind come from later ones: 4
  // and 5 here, not 1 and 2.
  const Case cases[] = {
      {"<1000,3000,1,50>Hello", {true, 3000, 1000, 50, 0}},
      {"<1000,0,1,50,65>x", {false, 0, 1000, 50, 65}},
      {"<0,0,0,1,2,3,4,5,6>x", {false, 0, 0, 4, 5}},
      {" \t<5,-7>", {true, -7, 5, 0, 0}},
      {"<-1*9,2*>x", {true, 2, 1, 0, 0}},
      {"< 1 2 ,x>", {true, 72, 12, 0, 0}},  // 'x' reads as 'x' - '0'
      {"<4,5", {true, 5, 4, 0, 0}},
      {"Hello <1,2>", {}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(section2_record_fields(c.text), c.fields) << c.text;
}

// System overlays 2 and 3 with texts numbered 0 to 4 (overlay 2) and 5 to 6.
ResourceCache global_texts() {
  // Text numbers run on from one overlay to the next, so adding a string here would shift the
  // numbers 5 and 6 that the slots below use.
  level::LevelState system2;
  system2.system_id = 2;
  system2.strings = {"<0,0,1>Welcome", "Guard %s", "<0,0,2,0,10>Guard %s!", "<0,0,1,100>Typing", "the hive"};
  level::LevelState system3;
  system3.system_id = 3;
  system3.strings = {"<0,200,6>Gone soon", "<0,0,11>Centre"};
  return ResourceCache({system2, system3});
}

// Lines come in a fixed order: the level's texts, the primary slot, the secondary slot. Level
// texts carry text number 0, while a slot's line carries the number of its global text.
TEST(NotificationPresentation, LevelTextsThenTheTwoSlots) {
  const ResourceCache texts = global_texts();
  GameplayNotifications n;
  n.number = 4;
  // Text 2 with text 4 as its argument, posted at tick 100 without a cursor. Its %s becomes "the
  // hive", giving "Guard the hive!".
  n.primary = {2, 4, 100, SlotState::Shown};
  n.secondary = {6, 0, 0, SlotState::ShownWithCursor};
  // A level text whose kind (read loosely) is above 64 is screened out.
  const std::vector<std::string> level = {"<0,0,1,0,2>%d to go", "<0,0,2,0,10>Never %s", "<0,0,3,0,65>Screened",
                                          "<0,0,4,0,15>Blink"};
  // The caller keeps the click's pacing between frames, so the same variable must go into each
  // call.
  std::int32_t click = 0;
  const auto p = n.presentation_with_world_text(110, click, level, texts);
  const std::vector<GameplayNotificationLine> expected = {
      {"4 to go _", 0, 25, 87, 50, false},
      {"Blink", 0, 25, 78, 60, false},
      {"Guard the hive!", 2, 5, 16, 80, false},
      {"Centre _", 6, 25, 87, 50, true},
  };
  EXPECT_EQ(p.lines, expected) << "tick 110: the cursor is on, and so is the blinking text";
  // None of these texts has a typing rate, so no click is due.
  EXPECT_FALSE(p.typing_click);
  // In the off phase the blinking text yields no line at all rather than an empty one, so the list
  // is one shorter.
  const std::vector<GameplayNotificationLine> off = {
      {"4 to go", 0, 25, 87, 50, false},
      {"Guard the hive!", 2, 5, 16, 80, false},
      {"Centre", 6, 25, 87, 50, true},
  };
  EXPECT_EQ(n.presentation_with_world_text(100, click, level, texts).lines, off)
      << "tick 100: the blinking text is off, and so are the cursors";

  // A slot's text runs from the tick it was posted; the cursor blinks with the level's clock.
  n.primary = {5, 0, 100, SlotState::Shown};
  n.secondary = {99, 0, 0, SlotState::ShownWithCursor};  // beyond the tables: nothing
  const auto later = n.presentation_with_world_text(105, click, {}, texts);
  // A tick is 20 ms: five ticks after posting are 100 ms, inside the text's end at 200 ms. Timed
  // from the level's start, tick 105 would be 2100 ms and the text would be over.
  EXPECT_EQ(later.lines, (std::vector<GameplayNotificationLine>{{"Gone soon", 5, 50, 11, 80, false}}));
  EXPECT_TRUE(n.presentation_with_world_text(111, click, {}, texts).lines.empty()) << "ended 220 ms after tick 100";
  // The state alone decides: the text number and start tick are still set, yet an empty slot draws
  // nothing.
  n.primary.state = SlotState::Empty;
  EXPECT_TRUE(n.presentation_with_world_text(105, click, {}, texts).lines.empty());
}

// The text starts at 1000 ms, which is tick 50, so tick 49 is silent. Clicks then fall on ticks
// 50, 53 and 56. Eleven characters at 50 ms take 550 ms, so by tick 90 (1800 ms) typing is over.
TEST(NotificationPresentation, TheClickSoundsEveryThirdTickWhileTyping) {
  const ResourceCache texts = global_texts();
  GameplayNotifications n;
  const std::vector<std::string> level = {"<1000,0,1,50>Hello there"};
  std::int32_t click = 0;
  std::vector<int> clicks;
  for (std::int32_t tick = 49; tick <= 58; ++tick)
    clicks.push_back(n.presentation_with_world_text(tick, click, level, texts).typing_click ? 1 : 0);
  EXPECT_EQ(clicks, (std::vector<int>{0, 1, 0, 0, 1, 0, 0, 1, 0, 0}));
  // Typed out: the pacing starts afresh.
  EXPECT_FALSE(n.presentation_with_world_text(90, click, level, texts).typing_click);
  // Back at 0, the pacing lets the next typing text click on its first frame instead of waiting
  // out the three ticks.
  EXPECT_EQ(click, 0);
  // A posted text types as well.
  n.secondary = {3, 0, 200, SlotState::Shown};
  // One tick after posting is 20 ms, less than the 100 ms a character takes. The click sounds
  // although no character is out yet, because the text counts as typing from its start.
  EXPECT_TRUE(n.presentation_with_world_text(201, click, {}, texts).typing_click);
  // The pacing variable holds the tick of the last click.
  EXPECT_EQ(click, 201);
}

// The manager queues receipts as packed 64-bit words, so the tests build them through the request
// type's own packing.
std::uint64_t receipt(std::uint32_t event, std::uint32_t text) {
  return AttractAttentionResourceTextRequest{event, text}.word();
}

// Event 16 with text 240 is the pair accepted here. The return value counts the receipts taken off
// the queue, not the texts posted.
TEST(AttractAttentionReceipts, DrainedIntoTheSecondarySlotOnce) {
  using Kind = AttractAttentionResourceTextReceiptError::Kind;
  entity::EntityManager manager;
  GameplayNotifications n;
  EXPECT_EQ(n.drain_attract_attention_receipts(manager, 30), 0u);
  EXPECT_EQ(n.secondary.state, SlotState::Empty) << "nothing drained, nothing posted";

  manager.attract_attention_receipts = {receipt(16, 240), receipt(16, 240)};
  // Two equal receipts are both consumed but make a single post.
  EXPECT_EQ(n.drain_attract_attention_receipts(manager, 30), 2u);
  EXPECT_TRUE(manager.attract_attention_receipts.empty());
  // The slot holds text 240, no argument, and the tick of the drain as its start, so the text's
  // timing runs from there.
  EXPECT_EQ(n.secondary, (NotificationSlot{240, 0, 30, SlotState::ShownWithCursor}));
  // This flag, not the slot's state, remembers that the text was posted. Clearing the slot below
  // therefore does not bring the text back.
  EXPECT_EQ(n.flags, ATTRACT_ATTENTION_POSTED);

  // Posted once a level.
  n.secondary = {};
  manager.attract_attention_receipts = {receipt(16, 240)};
  // The receipt is still consumed and counted, so the queue does not grow while posting is barred.
  EXPECT_EQ(n.drain_attract_attention_receipts(manager, 50), 1u);
  EXPECT_EQ(n.secondary.state, SlotState::Empty);
  // Starting a level clears the flag, which lets the next receipt post again.
  n.reset_for_level();
  manager.attract_attention_receipts = {receipt(16, 240)};
  EXPECT_EQ(n.drain_fresh_level1_type9_attract_attention_receipts(manager), 1u);
  EXPECT_EQ(n.secondary, (NotificationSlot{240, 0, 0, SlotState::ShownWithCursor})) << "a fresh level counts from 0";

  // A bad receipt refuses the drain, is reported and goes; the rest stay for the next drain.
  n.reset_for_level();
  manager.attract_attention_receipts = {receipt(16, 240), receipt(16, 7), receipt(16, 240)};
  const auto refused = n.drain_attract_attention_receipts(manager, 60);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            (FreshLevel1Type9NotificationDrainError{1, {16, 7}, {Kind::UnexpectedGlobalResourceId, 7}}));
  EXPECT_EQ(refused.error().debug(),
            "FreshLevel1Type9NotificationDrainError { receipt_index: 1, receipt: AttractAttentionResourceTextRequest { "
            "event: 16, global_resource_id: 7 }, error: UnexpectedGlobalResourceId { actual: 7 } }");
  // The valid receipt ahead of the bad one is not posted either: a drain posts for the whole queue
  // or not at all.
  EXPECT_EQ(n.secondary.state, SlotState::Empty);
  EXPECT_EQ(manager.attract_attention_receipts, (std::vector<std::uint64_t>{receipt(16, 240), receipt(16, 240)}));
  // The two receipts left behind now post, timed from this drain's tick 61 and not from the
  // refused one's 60.
  EXPECT_EQ(n.drain_attract_attention_receipts(manager, 61), 2u);
  EXPECT_EQ(n.secondary.start_tick, 61);

  // The event is checked first.
  manager.attract_attention_receipts = {receipt(16, 7), receipt(3, 240)};
  auto first = n.drain_attract_attention_receipts(manager, 70);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().receipt_index, 0u);
  EXPECT_EQ(first.error().error, (AttractAttentionResourceTextReceiptError{Kind::UnexpectedGlobalResourceId, 7}));
  // The refused drain removed just the receipt with text 7, so this one meets the receipt with
  // event 3. It is refused in turn, which leaves the queue empty for the last drain.
  auto second = n.drain_fresh_level1_type9_attract_attention_receipts(manager);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().error.debug(), "UnexpectedEvent(3)");
  EXPECT_EQ(n.drain_attract_attention_receipts(manager, 71), 0u);
}

// The sample installation's first world carries "<1000,3000,1,50>Hello".
TEST(SampleNotifications, TheFirstWorldTypesItsGreeting) {
  testkit::TempDir dir;
  // The sample tool writes the installation into the temporary directory, and the session below
  // reads it from there, so a failure here ends the test.
  ASSERT_EQ(testkit::run_process({QEL_SAMPLE_TOOL, dir.path()}).exit_code, 0);
  auto session = session::GameSession::init(dir.path());
  ASSERT_TRUE(session) << session.error().to_string();
  ASSERT_TRUE(session->load_level_by_id(13, 1));
  const auto& cache = session->cache();
  const auto& texts = cache.level_layer()->level.strings;
  GameplayNotifications n;
  std::int32_t click = 0;
  // Picks the greeting out of whatever else the world shows. It matches on "He", so it finds
  // nothing until two characters are typed.
  const auto greeting = [&](std::int32_t tick) -> std::optional<GameplayNotificationLine> {
    for (const auto& line : n.presentation_with_world_text(tick, click, texts, cache).lines)
      if (line.text.starts_with("He")) return line;
    return std::nullopt;
  };
  // Tick 55 is 100 ms after the start, so 100 / 50 = 2 characters are out, and the cursor is in
  // its on phase.
  EXPECT_EQ(greeting(55), (GameplayNotificationLine{"He _", 0, 25, 87, 50, false})) << "1,100 ms";
  // At 1300 ms the elapsed 300 ms would allow six characters, so all five show. The cursor is
  // missing because tick 65 falls in its off phase.
  EXPECT_EQ(greeting(65), (GameplayNotificationLine{"Hello", 0, 25, 87, 50, false}));
  EXPECT_FALSE(greeting(155)) << "3,100 ms";
  // Tick 49 is 980 ms, just before the start at 1000 ms.
  EXPECT_FALSE(greeting(49));
}

}  // namespace
}  // namespace qel_game::gameplay_notifications::gameplay_notifications_test
