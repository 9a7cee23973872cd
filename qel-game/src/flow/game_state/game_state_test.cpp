// The menu shell driven headless with key scripts over a small menu tree:
// transitions and their timing, the save/load slot overlay with the sample
// installation's saves, the owner's operations and the commands returned.
#include "qel_game/flow/game_state/game_state.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "testkit/menu_test_tree.hpp"
#include "qel_game/flow/menu_engine.hpp"
#include "qel_game/flow/save/save.hpp"
#include "testkit/process.hpp"

namespace qel_game::game_state::game_state_test {
namespace {

using menu_engine::MenuEffect;
using menu_engine::MenuEngineDouble;
using test_tree::SoundRecorder;
using EffectKind = MenuEffect::Kind;
using Texts = std::vector<std::string>;

// One frame of 125 ms takes 5722 units off a phase timer, so a transition of 28672 units ends on
// the sixth such frame. The frame counts asserted below rest on this length and change with it.
constexpr std::uint32_t kLongFrame = 125000;

// Turns commands into their debug text, so one comparison covers the order, the kind and the
// operands of a whole list.
Texts texts(const std::vector<MenuCommand>& commands) {
  Texts out;
  for (const auto& c : commands) out.push_back(debug_text(c));
  return out;
}

// The doubled braces are fmt's escape for single ones: play(3) gives "PlaySound { sound: 3 }". In
// these tests sound 0 goes with a cursor move, 3 with a choice or a step back, 2 with a refusal.
std::string play(std::uint32_t sound) { return fmt::format("PlaySound {{ sound: {} }}", sound); }

// Plays the part of the main loop: it hands the shell a context, keys and frames, and reads back
// commands and public state. The sample saves are made once and shared by the suite. A test that
// needs other slots points `slots_` elsewhere and leaves the shared table as it is.
class MenuShellTest : public ::testing::Test {
 protected:
  // The save slots of the sample installation: slot 0 an arrival checkpoint
  // in the first world, slot 1 a portable save, the rest empty.
  static void SetUpTestSuite() {
    sample_ = new testkit::TempDir;
    // A failed assertion returns from this function at once, which leaves `sample_slots_` null;
    // deleting it in the teardown is still valid.
    ASSERT_EQ(testkit::run_process({QEL_SAMPLE_TOOL, sample_->path()}).exit_code, 0);
    std::filesystem::create_directory(*sample_ / "bin");
    const auto manager = save::SaveManager::load_paths({*sample_ / "bin", sample_->path(), std::nullopt});
    // The table is built on the heap as a copy, because the manager it comes from ends with this
    // function while the tests go on reading the slots.
    sample_slots_ = new SlotTable(manager.entries());
  }
  static void TearDownTestSuite() {
    delete sample_slots_;
    delete sample_;
  }

  // Built anew for each call from the current members, so a test that changes `config_`, `modes_`
  // or `slots_` shows the change to the shell with the next operation that is given a context.
  MenuCtx ctx() const { return {nullptr, config_, modes_, slots_}; }
  // Unchecked cast, valid for shells built on `test_tree::engine()`. The test over the embedded
  // tree builds a `MenuEngine` and must not use it.
  MenuEngineDouble& engine(MenuShell& shell) { return static_cast<MenuEngineDouble&>(*shell.engine); }

  // Frames of 125 ms until the shell is open for keys.
  void open(MenuShell& shell) {
    // A slide out followed by a slide in takes 12 of these frames. The limit of 20 leaves room for
    // that and turns a shell that does not open into a failed assertion instead of an endless
    // loop.
    for (int frame = 0; frame < 20 && shell.phase != MenuShellPhase::Open; ++frame) shell.update(kLongFrame, sound_);
    ASSERT_EQ(shell.phase, MenuShellPhase::Open);
  }
  // With `wait` false the shell starts in SlideIn, so six frames bring it to Open with the cursor
  // on the first row.
  MenuShell open_frontend() {
    MenuShell shell = MenuShell::new_frontend(ctx(), false, test_tree::engine());
    open(shell);
    return shell;
  }
  // With `can_save` true the first screen is the one with a "Save Game" row, two rows below the
  // one that continues play.
  MenuShell open_single_player() {
    MenuShell shell = MenuShell::new_single_player_menu(ctx(), true, test_tree::engine());
    open(shell);
    return shell;
  }
  // Feeds the keys without any frame between them. No time passes, so once a key starts a slide,
  // the keys after it in the same script find the shell closed to input. The result joins the
  // commands of all the keys in order.
  Texts keys(MenuShell& shell, std::initializer_list<MenuKey> script) {
    std::vector<MenuCommand> all;
    for (MenuKey key : script) {
      auto commands = shell.input(key, ctx());
      all.insert(all.end(), commands.begin(), commands.end());
    }
    return texts(all);
  }
  // The single-player menu with its save list open.
  MenuShell in_game_save_list() {
    MenuShell shell = open_single_player();
    // EXPECT is used here because ASSERT needs a function returning void, and this one returns the
    // shell.
    EXPECT_EQ(keys(shell, {MenuKey::Down, MenuKey::Down, MenuKey::Accept}), (Texts{play(0), play(0), play(3)}));
    // The third value is 1 for this save list and 0 for the load lists of the front end. The list
    // opens on slot 0 in the same key press, without a slide.
    EXPECT_EQ(shell.overlay, (SlotOverlay{0, slot_overlay_state::SLOT_LIST, 1, SlotOverlay::FROM_SUB_SCREEN}));
    return shell;
  }

  static testkit::TempDir* sample_;
  static SlotTable* sample_slots_;
  GameConfig config_;
  DisplayModes modes_{std::nullopt, {{640, 480}, {800, 600}, {1024, 768}}};
  // Read when the fixture of each test is constructed, which is after SetUpTestSuite has filled
  // the static pointer. A test may set it to null to act as an owner without a slot table.
  const SlotTable* slots_ = sample_slots_;
  SoundRecorder sound_;
};

testkit::TempDir* MenuShellTest::sample_ = nullptr;
SlotTable* MenuShellTest::sample_slots_ = nullptr;

TEST(MenuShellTiming, FramesLowerTimersClocksAndSlides) {
  // 28672 / 5722 is just over 5, which is why a transition needs a sixth frame.
  EXPECT_EQ(phase_decrement(kLongFrame), 5722);
  EXPECT_EQ(phase_decrement(16667), 762);
  EXPECT_EQ(clock_increment(kLongFrame), 2384);
  EXPECT_EQ(clock_increment(16667), 317);
  struct Case {
    std::int32_t value;
    std::uint32_t dt;
    std::int32_t after;
  };
  // The step is rounded down, so the two signs differ: in one short frame 200 loses 15 while -200
  // gains 16. Small values must still reach zero: 1 goes straight to 0, where a plain rounded-down
  // step of 0 would leave the slide stuck.
  const Case cases[] = {{200, 16667, 185}, {200, kLongFrame, 81}, {-200, 16667, -184}, {-3, 16667, -2},
                        {1, 16667, 0},     {-1, 16667, 0},        {0, kLongFrame, 0}};
  for (const auto& c : cases) EXPECT_EQ(decay_slide(c.value, c.dt), c.after) << c.value << " " << c.dt;
}

TEST_F(MenuShellTest, ATransitionEndsOnTheSixthLongFrame) {
  MenuShell shell = MenuShell::new_frontend(ctx(), false, test_tree::engine());
  ASSERT_EQ(shell.phase, MenuShellPhase::SlideIn);
  ASSERT_EQ(shell.phase_timer, TRANSITION_UNITS);
  for (int frame = 1; frame <= 5; ++frame) {
    shell.update(kLongFrame, sound_);
    EXPECT_EQ(shell.phase, MenuShellPhase::SlideIn) << frame;
    // After the fifth frame 28672 - 28610 = 62 units are left, so the phase must still be SlideIn.
    EXPECT_EQ(shell.phase_timer, TRANSITION_UNITS - 5722 * frame);
  }
  shell.update(kLongFrame, sound_);
  EXPECT_EQ(shell.phase, MenuShellPhase::Open);
  EXPECT_EQ(shell.armed, 1);
  // The view's clock runs during the slide too and counts the frame that opens the shell: 6 * 2384
  // = 14304.
  EXPECT_EQ(shell.view.clock, 6 * 2384);

  // A waiting front end stays hidden, its clock stopped, until the owner starts it.
  MenuShell waiting = MenuShell::new_frontend(ctx(), true, test_tree::engine());
  waiting.update(kLongFrame, sound_);
  EXPECT_EQ(waiting.phase, MenuShellPhase::Hidden);
  EXPECT_EQ(waiting.view.clock, 0);
}

TEST_F(MenuShellTest, KeysReachTheEngineOnlyWhileOpen) {
  MenuShell shell = MenuShell::new_frontend(ctx(), false, test_tree::engine());
  // A copy of the whole view, so that any trace of an ignored key, such as a moved cursor or a
  // started slide, shows up in the comparison.
  const MenuState before = shell.view;
  for (MenuKey key : {MenuKey::Up, MenuKey::Down, MenuKey::Left, MenuKey::Right, MenuKey::Accept, MenuKey::Back})
    EXPECT_TRUE(shell.input(key, ctx()).empty());
  EXPECT_EQ(shell.view, before);
  // The one call is the constructor pushing the first screen: the six keys were dropped before
  // they reached the engine.
  EXPECT_EQ(engine(shell).calls, Texts{"push"});

  open(shell);
  // Up and Down both arrive as move_cursor, Left and Right both as adjust_or_move, since a
  // sideways key may change a setting or move the cursor depending on the row.
  keys(shell, {MenuKey::Up, MenuKey::Down, MenuKey::Left, MenuKey::Right, MenuKey::Back});
  EXPECT_EQ(engine(shell).calls,
            (Texts{"push", "move_cursor", "move_cursor", "adjust_or_move", "adjust_or_move", "pop_with_back_effects"}));
}

// From the front-end root the slot screen's load list is prepared at once but
// installed only when the view has slid out and the next one slid in.
TEST_F(MenuShellTest, TheFrontEndSlotScreenInstallsItsLoadListWhenTheNextSlideInEnds) {
  MenuShell shell = open_frontend();
  EXPECT_EQ(keys(shell, {MenuKey::Down, MenuKey::Accept}), (Texts{play(0), play(3)}));
  EXPECT_EQ(shell.top_screen(), screens::SLOT_SCREEN);
  EXPECT_EQ(shell.card.card_command, OrvanCardCommand::Talk);  // a prop's screen: Orvan speaks
  // The engine's stack already ends with the slot screen, but the overlay must stay closed while
  // the old view is leaving; otherwise the list would take over the view in the middle of the
  // slide.
  EXPECT_FALSE(shell.overlay.is_open());
  ASSERT_TRUE(shell.pending_overlay);
  EXPECT_EQ(shell.pending_overlay->overlay, (SlotOverlay{0, slot_overlay_state::SLOT_LIST, 0, SlotOverlay::FROM_ROOT}));
  ASSERT_EQ(shell.phase, MenuShellPhase::SlideOut);
  ASSERT_TRUE(shell.outgoing_view);
  EXPECT_EQ(shell.outgoing_view->items.size(), 7u);  // the root slides out

  int frames = 0;
  while (shell.phase != MenuShellPhase::Open) {
    EXPECT_FALSE(shell.overlay.is_open()) << frames;
    // Fifteen is the row count of the slot list: slots 0 to 13 and one more row. No view of that
    // size may appear before the overlay is installed.
    EXPECT_NE(shell.view.items.size(), 15u) << frames;
    shell.update(kLongFrame, sound_);
    ++frames;
  }
  EXPECT_EQ(frames, 12);  // six to slide out, six to slide in
  EXPECT_FALSE(shell.pending_overlay);
  EXPECT_FALSE(shell.outgoing_view);
  EXPECT_EQ(shell.overlay, (SlotOverlay{0, slot_overlay_state::SLOT_LIST, 0, SlotOverlay::FROM_ROOT}));
  ASSERT_EQ(shell.view.items.size(), 15u);
  EXPECT_EQ(shell.view.title, "Load Game");
  EXPECT_EQ(shell.view.items[0].columns.back(), (std::pair<std::uint64_t, std::string>{9, "Green Harbour 1"}));
  // These rows come from the slot table and not from the menu tree, so there are no tree items to
  // map them to.
  EXPECT_TRUE(shell.row_items.empty());

  // Slot 0 holds a restorable game; slot 2 nothing.
  EXPECT_EQ(keys(shell, {MenuKey::Accept}), Texts{"LoadSlot { slot: 0 }"});
  // The list still answers after LoadSlot: the shell just returns the command, and loading and
  // leaving the menu are up to the owner.
  EXPECT_EQ(keys(shell, {MenuKey::Down, MenuKey::Down, MenuKey::Accept}), (Texts{play(0), play(0), play(2)}));
  // An empty slot is refused with the sound alone. A slot that holds something unusable gets the
  // "Access Failed" message instead.
  EXPECT_EQ(shell.overlay.state, slot_overlay_state::SLOT_LIST);

  // Back closes the list and the slot screen with it. The slot screen's flags
  // (0x11) lack the front end's slide bit: the root shows at once.
  EXPECT_EQ(keys(shell, {MenuKey::Back}), Texts{play(3)});
  EXPECT_FALSE(shell.overlay.is_open());
  EXPECT_EQ(shell.top_screen(), screens::FRONTEND_ROOT);
  EXPECT_EQ(shell.card.card_command, OrvanCardCommand::Show);
  EXPECT_EQ(shell.phase, MenuShellPhase::Open);
  EXPECT_EQ(shell.view.items.size(), 7u);
  // The root's cursor is kept in the engine's stack, apart from the slot chosen in the overlay, so
  // it is back on row 1 although the list stood on slot 2.
  EXPECT_EQ(shell.view.selected, 1u);
}

// The same over the game's own menu tree and engine.
TEST_F(MenuShellTest, TheEmbeddedTreesSlotPropOpensTheLoadList) {
  // The helper `open_frontend` builds on the small test tree, so this shell is made by hand. The
  // key script relies on the slot screen being the second row of the embedded root.
  MenuShell shell = MenuShell::new_frontend(
      ctx(), false, std::make_unique<menu_engine::MenuEngine>(menu_data::MenuTree::load(), 0));
  open(shell);
  ASSERT_EQ(shell.view.items.size(), 7u);
  EXPECT_EQ(keys(shell, {MenuKey::Down, MenuKey::Accept}), (Texts{play(0), play(3)}));
  EXPECT_EQ(shell.top_screen(), screens::SLOT_SCREEN);
  ASSERT_TRUE(shell.pending_overlay);
  EXPECT_EQ(shell.pending_overlay->overlay, (SlotOverlay{0, slot_overlay_state::SLOT_LIST, 0, SlotOverlay::FROM_ROOT}));
  for (int frame = 0; frame < 40 && shell.phase != MenuShellPhase::Open; ++frame) shell.update(kLongFrame, sound_);
  ASSERT_EQ(shell.phase, MenuShellPhase::Open);
  EXPECT_EQ(shell.overlay, (SlotOverlay{0, slot_overlay_state::SLOT_LIST, 0, SlotOverlay::FROM_ROOT}));
  EXPECT_EQ(shell.view.items.size(), 15u);
  EXPECT_EQ(shell.view.title, "Load Game");
}

// In game, Accept on an occupied slot asks before overwriting it.
TEST_F(MenuShellTest, SavingOverAnOccupiedSlotAsksFirst) {
  MenuShell shell = in_game_save_list();
  EXPECT_EQ(shell.view.title, "Save Game");
  EXPECT_EQ(keys(shell, {MenuKey::Accept}), Texts{play(3)});
  EXPECT_EQ(shell.overlay.state, slot_overlay_state::ASK_YES);
  // The overlay replaces what is drawn, not the engine's stack: the in-game menu stays the current
  // screen below the question.
  EXPECT_EQ(shell.top_screen(), screens::SINGLE_PLAYER_WITH_SAVE);
  ASSERT_EQ(shell.view.items.size(), 4u);
  EXPECT_EQ(shell.view.items[0].label, "Overwrite game?");
  // Rows 2 and 3 are "Yes" and "No". The question opens on "Yes", so a second Accept overwrites
  // the slot.
  EXPECT_EQ(shell.view.selected, 2u);
  EXPECT_EQ(shell.view.items[2].label, "Yes");

  // Every direction toggles between "Yes" and "No".
  for (MenuKey key : {MenuKey::Left, MenuKey::Right, MenuKey::Up, MenuKey::Down}) {
    const std::uint8_t before = shell.overlay.state;
    EXPECT_EQ(keys(shell, {key}), Texts{play(0)});
    // The two answers are neighbouring states that differ in the lowest bit. Renumbering the
    // overlay states would break this relation.
    EXPECT_EQ(shell.overlay.state, before ^ 1);
  }
  // Four toggles have brought the answer back to "Yes", so one more selects "No".
  EXPECT_EQ(keys(shell, {MenuKey::Down}), Texts{play(0)});
  EXPECT_EQ(shell.view.items[shell.view.selected].label, "No");
  EXPECT_EQ(keys(shell, {MenuKey::Accept}), Texts{play(3)});  // "No" closes without saving
  EXPECT_FALSE(shell.overlay.is_open());
  // Closing the overlay rebuilds the menu's own view, with the cursor still on the row that opened
  // the list.
  EXPECT_EQ(shell.view.items[shell.view.selected].label, "Save Game");
}

TEST_F(MenuShellTest, AConfirmedSaveWaitsForItsOutcome) {
  for (const bool success : {true, false}) {
    MenuShell shell = in_game_save_list();
    // The first Accept brings up the question, the second confirms it. The sound comes before
    // SaveToSlot, and the owner carries out commands in that order.
    EXPECT_EQ(keys(shell, {MenuKey::Accept, MenuKey::Accept}), (Texts{play(3), play(3), "SaveToSlot { slot: 0 }"}));
    EXPECT_EQ(shell.overlay.state, slot_overlay_state::SAVING);
    EXPECT_EQ(shell.view.items[0].label, "Saving game");
    // The shell cannot know how the write ended, so the owner must answer SaveToSlot with
    // complete_save. Until it does, the overlay stays in SAVING and keys give no commands.
    EXPECT_TRUE(keys(shell, {MenuKey::Back, MenuKey::Accept, MenuKey::Up}).empty());  // keys wait

    shell.complete_save(success, ctx());
    EXPECT_EQ(shell.overlay.state, success ? slot_overlay_state::SAVED : slot_overlay_state::FAILED);
    EXPECT_EQ(shell.view.items[0].label, success ? "Game Saved" : "Access Failed");
    // The outcome message has nothing to move through: directions are ignored and Accept closes
    // it.
    EXPECT_TRUE(keys(shell, {MenuKey::Up, MenuKey::Left}).empty());
    EXPECT_EQ(keys(shell, {MenuKey::Accept}), Texts{play(3)});
    EXPECT_FALSE(shell.overlay.is_open());
    // A report that arrives when no save is under way must not bring the overlay back.
    shell.complete_save(true, ctx());  // nothing is being saved
    EXPECT_FALSE(shell.overlay.is_open());
  }
}

TEST_F(MenuShellTest, AnEmptySlotSavesWithoutAskingAndTheListWraps) {
  MenuShell shell = in_game_save_list();
  EXPECT_EQ(keys(shell, {MenuKey::Up}), Texts{play(0)});
  // Slots run from 0 to 13, so Up from the first wraps to 13, not to the list's fifteenth row.
  EXPECT_EQ(shell.overlay.slot, 13u);
  EXPECT_EQ(shell.view.selected, 13u);
  // Five rows are shown and one row of context is kept below the selection: 13 + 1 - 4 = 10. That
  // is also the last possible top, 15 - 5.
  EXPECT_EQ(shell.scroll_top, 10u);  // rows 10 to 14 shown
  EXPECT_EQ(keys(shell, {MenuKey::Down}), Texts{play(0)});
  EXPECT_EQ(shell.overlay.slot, 0u);
  EXPECT_EQ(shell.scroll_top, 0u);
  EXPECT_TRUE(keys(shell, {MenuKey::Left, MenuKey::Right}).empty());
  // Slot 13 is empty, so the first Accept already returns the command, with no question in
  // between.
  EXPECT_EQ(keys(shell, {MenuKey::Up, MenuKey::Accept}), (Texts{play(0), play(3), "SaveToSlot { slot: 13 }"}));

  // Without a slot table every save goes ahead and every load is refused.
  slots_ = nullptr;
  // Slot 0 is the one that asks first when the sample table is present. Without a table nothing
  // marks it as occupied.
  MenuShell bare = in_game_save_list();
  EXPECT_EQ(keys(bare, {MenuKey::Accept}), (Texts{play(3), "SaveToSlot { slot: 0 }"}));
}

TEST_F(MenuShellTest, TheLoadListRefusesWhatCannotBeLoaded) {
  // Declared before the shell and used through `slots_`, so it must live as long as contexts are
  // made from it.
  SlotTable table{};
  table[0] = save::SaveSlotEntry::invalid("damaged");
  // A copy of a save that loads, with its kind alone changed, so the refusal below can have no
  // other cause.
  table[1] = (*sample_slots_)[0];
  table[1].kind = save::SaveSlotEntry::Kind::Unsupported;
  slots_ = &table;
  MenuShell shell = open_frontend();
  keys(shell, {MenuKey::Down, MenuKey::Accept});
  // Six frames slide the root out and six slide the slot screen in; the list is installed at the
  // end of the twelfth.
  for (int frame = 0; frame < 12; ++frame) shell.update(kLongFrame, sound_);
  ASSERT_TRUE(shell.overlay.is_open());

  // A damaged save gives the refusal sound and no LoadSlot, so the owner is never asked to load
  // it.
  EXPECT_EQ(keys(shell, {MenuKey::Accept}), Texts{play(2)});
  EXPECT_EQ(shell.overlay.state, slot_overlay_state::FAILED);
  EXPECT_EQ(shell.view.items[0].label, "Access Failed");
  EXPECT_TRUE(keys(shell, {MenuKey::Down}).empty());
  EXPECT_TRUE(keys(shell, {MenuKey::Accept}).empty());  // back to the list
  EXPECT_EQ(shell.overlay.state, slot_overlay_state::SLOT_LIST);
  // The list kept its place on slot 0 behind the message, so one Down reaches the unsupported save
  // in slot 1.
  EXPECT_EQ(keys(shell, {MenuKey::Down, MenuKey::Accept}), (Texts{play(0), play(2)}));
  EXPECT_EQ(keys(shell, {MenuKey::Back}), Texts{play(3)});  // back to the list, with a sound
  EXPECT_EQ(shell.overlay.state, slot_overlay_state::SLOT_LIST);
  // Back on the list itself would have closed it. That it is still open shows the unsupported save
  // had put up the message too.
  EXPECT_TRUE(shell.overlay.is_open());

  slots_ = nullptr;
  EXPECT_EQ(keys(shell, {MenuKey::Accept}), Texts{play(2)});
  // With no table there is no entry to report on, so the list stays, just as for an empty slot.
  EXPECT_EQ(shell.overlay.state, slot_overlay_state::SLOT_LIST);
}

TEST_F(MenuShellTest, TheSlotScreenBelowTheRootOpensItsListAtOnce) {
  MenuShell shell = open_frontend();
  auto& display = shell.engine->tree().find(test_tree::DISPLAY)->items;
  // Inserted at the front, so the new row is the one the cursor starts on and a single Accept
  // reaches it.
  display.insert(
      display.begin(),
      test_tree::item("Load", test_tree::draw(menu_data::ItemDraw::Kind::Text),
                      test_tree::act(test_tree::ActionKind::OpenScreen, screens::SLOT_SCREEN), test_tree::ALL));
  // Opened after the tree was changed, because the view is built from the tree when the screen
  // opens.
  shell.open_screen(test_tree::DISPLAY, ctx());
  EXPECT_EQ(keys(shell, {MenuKey::Accept}), Texts{play(3)});
  // Below the root nothing slides, so the overlay is installed by the key itself and does not go
  // through `pending_overlay`.
  EXPECT_EQ(shell.overlay, (SlotOverlay{0, slot_overlay_state::SLOT_LIST, 0, SlotOverlay::FROM_SUB_SCREEN}));
  EXPECT_EQ(shell.top_screen(), test_tree::DISPLAY);  // the slot screen is popped again
  EXPECT_EQ(shell.phase, MenuShellPhase::Open);
  EXPECT_EQ(shell.view.items.size(), 15u);
  EXPECT_EQ(keys(shell, {MenuKey::Back}), Texts{play(3)});
  // Closing this list leaves the display screen in place. A list opened from the root instead
  // takes its slot screen off the stack as well.
  EXPECT_EQ(shell.top_screen(), test_tree::DISPLAY);
}

TEST_F(MenuShellTest, DepthChangesSlideWhereTheScreenFlagsSaySo) {
  MenuShell shell = open_frontend();
  // The root (flags 0xC4) slides out when going deeper.
  keys(shell, {MenuKey::Down, MenuKey::Down, MenuKey::Accept});
  EXPECT_EQ(shell.top_screen(), test_tree::DISPLAY);
  EXPECT_EQ(shell.phase, MenuShellPhase::SlideOut);
  open(shell);

  // The display screen (0x71) does not slide going deeper...
  auto& display = shell.engine->tree().find(test_tree::DISPLAY)->items;
  display.insert(display.begin(),
                 test_tree::item("Sounds", test_tree::draw(menu_data::ItemDraw::Kind::Text),
                                 test_tree::act(test_tree::ActionKind::OpenScreen, test_tree::SOUNDS), test_tree::ALL));
  // The display screen's view was built before the row was inserted, so it must be rebuilt for
  // Accept to meet the new row.
  shell.rebuild_view(ctx());
  // Values other than zero, so that the zeros checked below can come from nothing but the screen
  // change.
  shell.scroll_slide = 77;
  shell.open_ms = 5;
  EXPECT_EQ(keys(shell, {MenuKey::Accept}), Texts{play(3)});
  EXPECT_EQ(shell.top_screen(), test_tree::SOUNDS);
  EXPECT_EQ(shell.phase, MenuShellPhase::Open);
  EXPECT_EQ(shell.open_ms, 0.0f);
  EXPECT_EQ(shell.scroll_slide, 0);

  // ...nor back from depth 3, but back to the first screen it does.
  EXPECT_EQ(keys(shell, {MenuKey::Back}), (Texts{play(3)}));
  EXPECT_EQ(shell.phase, MenuShellPhase::Open);
  EXPECT_EQ(keys(shell, {MenuKey::Back}), (Texts{play(3)}));
  EXPECT_EQ(shell.top_screen(), screens::FRONTEND_ROOT);
  // The flags of the screen being left decide: 0x71 slides back to the root, while the slot
  // screen's 0x11 shows it at once.
  EXPECT_EQ(shell.phase, MenuShellPhase::SlideOut);
  EXPECT_EQ(shell.card.card_command, OrvanCardCommand::Show);

  // In game the first screen (0x39) has the in-game bit and 0x20: no slide going deeper.
  MenuShell paused = open_single_player();
  keys(paused, {MenuKey::Down, MenuKey::Accept});
  EXPECT_EQ(paused.top_screen(), test_tree::DISPLAY);
  EXPECT_EQ(paused.phase, MenuShellPhase::Open);
}

TEST_F(MenuShellTest, TheCursorSlidesTheShortWayRoundOnTheRoot) {
  MenuShell shell = open_frontend();
  EXPECT_EQ(keys(shell, {MenuKey::Down}), Texts{play(0)});
  // One row is 200 units, the same scale as `scroll_slide`.
  EXPECT_EQ(shell.view.cursor_slide, 200);
  shell.view.cursor_slide = 0;
  keys(shell, {MenuKey::Up, MenuKey::Up});  // row 1 to 0, then round to 6
  EXPECT_EQ(shell.view.selected, 6u);
  // Each Up adds -200. The wrap from row 0 to row 6 counts as one row upwards too, not as six rows
  // down, which would have added 1200.
  EXPECT_EQ(shell.view.cursor_slide, -400);
  EXPECT_EQ(shell.scroll_top, 0u);  // the root does not scroll
  shell.update(16667, sound_);
  EXPECT_EQ(shell.view.cursor_slide, -400 + 32);  // the step is floored

  // Scrollable views do not slide the cursor.
  shell.open_screen(test_tree::CONTROLS, ctx());
  keys(shell, {MenuKey::Down});
  // Still the -400 + 32 left over from the root: neither opening the screen nor moving in it
  // touches the value. Such views move through `scroll_slide`.
  EXPECT_EQ(shell.view.cursor_slide, -368);
}

TEST_F(MenuShellTest, KeepInViewKeepsARowOfContextAroundTheSelection) {
  MenuShell shell = open_frontend();
  // Blank items are enough, as the scroll position depends on the number of rows, the window and
  // the selection. The window is set back to five rows at each call.
  const auto rows = [&](std::size_t n, std::uint64_t selected) {
    shell.view.items.assign(n, MenuItem{});
    shell.view.visible_rows = 5;
    shell.view.selected = selected;
  };
  rows(3, 2);
  shell.keep_in_view();
  // Three rows fit into a window of five, so there is nothing to scroll even with the last one
  // selected.
  EXPECT_EQ(shell.scroll_top, 0u);

  rows(7, 4);
  shell.scroll_slide = 0;
  // Set away from zero to show that a scroll restarts this clock.
  shell.scroll_ms = 9;
  shell.keep_in_view();
  // Row 4 is the last one in the window 0 to 4. To show row 5 below it the top moves to 1, and the
  // slide gains 200 for that one row.
  EXPECT_EQ(shell.scroll_top, 1u);
  EXPECT_EQ(shell.scroll_slide, 200);
  EXPECT_EQ(shell.scroll_ms, 0.0f);
  rows(7, 6);
  shell.keep_in_view();
  // Row 6 is the last, so there is no context to show below it and the top stops at 7 - 5 = 2.
  EXPECT_EQ(shell.scroll_top, 2u);
  rows(7, 0);
  shell.keep_in_view();
  EXPECT_EQ(shell.scroll_top, 0u);
  EXPECT_EQ(shell.scroll_slide, 0);  // 200 + 200 − 400

  shell.view.visible_rows = 1;  // a one-row window follows the selection
  rows(7, 5);
  // Set after `rows`, which has just put the window back to five. One row leaves no room for
  // context, so the top equals the selection.
  shell.view.visible_rows = 1;
  shell.keep_in_view();
  EXPECT_EQ(shell.scroll_top, 5u);
}

TEST_F(MenuShellTest, EffectsBecomeCommandsAndShellState) {
  struct Case {
    MenuEffect effect;
    Texts commands;
  };
  // Effects that must leave both the phase and the card alone. The first shows how the operands
  // are carried over: value 3, setting number 16, and 0x4cb4 printed as 19636. Cue 2 stands here
  // because it sends the card nothing, unlike cues 4 and 1 below.
  const Case plain[] = {
      {MenuEffect::setting_changed(menu_data::SettingId::Other, 0x4cb4, 3),
       {"ChangeSetting { value: 3, setting: 16, operand: 19636 }"}},
      {MenuEffect::play_sound(1), {play(1)}},
      {MenuEffect::of(EffectKind::Opened, 5), {}},
      {MenuEffect::of(EffectKind::Popped), {}},
      {MenuEffect::of(EffectKind::ConfirmSlot), {}},
      {MenuEffect::of(EffectKind::PickSlotRow), {}},
      {MenuEffect::of(EffectKind::ExitGame), {"Exit"}},
      {MenuEffect::of(EffectKind::QuitGame), {"QuitGame"}},
      {MenuEffect::of(EffectKind::ReplayWorld), {"ReplayWorld"}},
      {MenuEffect::of(EffectKind::Cheat, 7, 14), {"Cheat { kind: 7, value: 14 }"}},
      {MenuEffect::of(EffectKind::SelectConnection), {"HostSetup"}},
      {MenuEffect::of(EffectKind::HostSession), {"Host"}},
      {MenuEffect::of(EffectKind::JoinSession, 5), {"Join { session: 5 }"}},
      {MenuEffect::of(EffectKind::Resume), {"Play"}},  // at the front end
      {MenuEffect::of(EffectKind::HostCardCue, 2), {}},
  };
  for (const auto& c : plain) {
    // A new shell for each effect, so that state left by one cannot hide or cause a change in the
    // next.
    MenuShell shell = open_frontend();
    EXPECT_EQ(texts(shell.apply_commands({c.effect})), c.commands) << int(c.effect.kind);
    EXPECT_EQ(shell.phase, MenuShellPhase::Open) << int(c.effect.kind);
    EXPECT_EQ(shell.card.card_command_pending, 0) << int(c.effect.kind);
  }
  // Tags are not the variant's indices: number 1 is not used, so Exit, at index 1, has tag 2 and
  // Join, at index 11, has tag 12.
  EXPECT_EQ(command_tag(menu_command::Join{}), 12u);
  EXPECT_EQ(command_tag(menu_command::PlaySound{}), 0u);
  EXPECT_EQ(command_tag(menu_command::Exit{}), 2u);

  MenuShell shell = open_frontend();
  shell.apply_commands({MenuEffect::of(EffectKind::HostCardCue, 4)});
  EXPECT_EQ(shell.card.card_command, OrvanCardCommand::Talk);
  shell.apply_commands({MenuEffect::of(EffectKind::HostCardCue, 1)});
  EXPECT_EQ(shell.card.card_command, OrvanCardCommand::Show);
  // The effect opens the save list directly, with no key and no slide.
  shell.apply_commands({MenuEffect::of(EffectKind::OpenSaveSlots)});
  EXPECT_EQ(shell.overlay, (SlotOverlay{0, slot_overlay_state::SLOT_LIST, 1, SlotOverlay::FROM_SUB_SCREEN}));
}

TEST_F(MenuShellTest, StartingAGameLeavesWithTheCard) {
  MenuShell shell = open_frontend();
  // Starting a game returns no command besides the sound. The owner learns of it from `done`, once
  // the menu has left.
  EXPECT_EQ(keys(shell, {MenuKey::Accept}), Texts{play(3)});
  EXPECT_EQ(shell.phase, MenuShellPhase::Exiting);
  EXPECT_EQ(shell.phase_timer, TRANSITION_UNITS);
  for (int frame = 0; frame < 5; ++frame) shell.update(kLongFrame, sound_);
  EXPECT_EQ(shell.done, 0);
  EXPECT_EQ(shell.card.card_state, OrvanCardState::Leaving);
  shell.update(kLongFrame, sound_);
  EXPECT_EQ(shell.done, 1);
  // The last frame takes 5722 from the remaining 62; the timer is held at zero instead of going
  // negative.
  EXPECT_EQ(shell.phase_timer, 0);
  // The shell stays in Exiting after setting `done`. It is up to the owner to read the flag and go
  // on.
  EXPECT_EQ(shell.phase, MenuShellPhase::Exiting);
  EXPECT_TRUE(keys(shell, {MenuKey::Accept}).empty());

  MenuShell attract = open_frontend();
  attract.start_attract();
  EXPECT_EQ(attract.phase, MenuShellPhase::Exiting);
  EXPECT_EQ(attract.card.card_command, OrvanCardCommand::Leave);
}

TEST_F(MenuShellTest, ContinueClosesAnInGameMenuForPlay) {
  MenuShell shell = open_single_player();
  EXPECT_EQ(keys(shell, {MenuKey::Accept}), Texts{play(3)});
  EXPECT_EQ(shell.phase, MenuShellPhase::SlideOut);
  // In game the same choice gives no Play command. `resume` carries the request, so that play
  // starts after the menu has slid away.
  EXPECT_EQ(shell.resume, 1);
  EXPECT_EQ(shell.continue_chosen, 1);
  ASSERT_TRUE(shell.outgoing_view);
  for (int frame = 0; frame < 6; ++frame) shell.update(kLongFrame, sound_);
  EXPECT_EQ(shell.resume, 2);  // the owner now resumes play
  // A closing menu has no next view, so SlideOut does not lead on to SlideIn; the phase rests here
  // with its timer at zero.
  EXPECT_EQ(shell.phase, MenuShellPhase::SlideOut);
  EXPECT_EQ(shell.phase_timer, 0);

  // The pause key again: the same, from whatever row the cursor is on.
  MenuShell paused = open_single_player();
  keys(paused, {MenuKey::Down, MenuKey::Down});
  EXPECT_EQ(texts(paused.select_continue(ctx())), Texts{play(3)});
  EXPECT_EQ(paused.resume, 1);
  EXPECT_EQ(paused.continue_chosen, 1);
  EXPECT_EQ(paused.engine->stack().back().cursor, 1u);

  // Not while the save list is open, nor below the first screen, nor at the front end.
  MenuShell saving = in_game_save_list();
  EXPECT_TRUE(saving.select_continue(ctx()).empty());
  MenuShell deeper = open_single_player();
  keys(deeper, {MenuKey::Down, MenuKey::Accept});
  EXPECT_TRUE(deeper.select_continue(ctx()).empty());
  MenuShell front = open_frontend();
  // The front end has no game to continue, so the key has no effect there and `resume` stays 0.
  EXPECT_TRUE(front.select_continue(ctx()).empty());
  EXPECT_EQ(front.resume, 0);
}

TEST_F(MenuShellTest, SuspensionComesAndGoes) {
  MenuShell shell = open_single_player();
  // Suspending pushes one screen over the menu, so ending it can pop back to what was there
  // before.
  EXPECT_TRUE(shell.suspend(ctx()));
  EXPECT_EQ(shell.top_screen(), screens::SUSPENDED);
  EXPECT_EQ(shell.engine->stack().size(), 2u);
  EXPECT_TRUE(shell.suspend(ctx()));  // already suspended: nothing more
  EXPECT_EQ(shell.engine->stack().size(), 2u);
  shell.end_suspension(ctx());
  EXPECT_EQ(shell.top_screen(), screens::SINGLE_PLAYER_WITH_SAVE);
  EXPECT_EQ(shell.phase, MenuShellPhase::Open);
  shell.end_suspension(ctx());  // not suspended: nothing
  EXPECT_EQ(shell.engine->stack().size(), 1u);

  MenuShell alone = MenuShell::new_suspended(ctx(), 1, test_tree::engine());
  EXPECT_EQ(alone.engine->mode(), 1u);
  alone.end_suspension(ctx());
  // Here "Suspended" is the first screen and has nothing below it to return to. Ending the
  // suspension therefore closes the menu and lets play resume.
  EXPECT_EQ(alone.phase, MenuShellPhase::SlideOut);
  EXPECT_EQ(alone.resume, 1);
  // The menu is already on its way out, so it cannot be suspended again, and false tells the owner
  // so.
  EXPECT_FALSE(alone.suspend(ctx()));
  EXPECT_EQ(alone.engine->stack().size(), 1u);
}

TEST_F(MenuShellTest, CloseToPlayOnlyFromAnInGameMenu) {
  MenuShell front = open_frontend();
  keys(front, {MenuKey::Down, MenuKey::Down, MenuKey::Accept});
  // Copied element by element, to compare the stack with its state before the refused call.
  const auto stack_before = std::vector(front.engine->stack().begin(), front.engine->stack().end());
  EXPECT_FALSE(front.close_to_play(ctx()));
  EXPECT_EQ(std::vector(front.engine->stack().begin(), front.engine->stack().end()), stack_before);
  EXPECT_EQ(front.resume, 0);

  MenuShell shell = in_game_save_list();
  // Pushed past the shell, which still shows the save list. close_to_play must drop the overlay
  // and cut the stack back to its first screen by itself.
  shell.engine->push(test_tree::DISPLAY);
  EXPECT_TRUE(shell.close_to_play(ctx()));
  EXPECT_FALSE(shell.overlay.is_open());
  EXPECT_EQ(shell.engine->stack().size(), 1u);
  EXPECT_EQ(shell.phase, MenuShellPhase::SlideOut);
  EXPECT_EQ(shell.resume, 1);
  ASSERT_TRUE(shell.outgoing_view);
  // The view is rebuilt before it is moved out: four rows, not the fifteen of the save list that
  // was showing.
  EXPECT_EQ(shell.outgoing_view->items.size(), 4u);  // the first screen's view slides out
}

TEST_F(MenuShellTest, IdlePopGoesBackAndMayCallOrvan) {
  MenuShell shell = open_frontend();
  shell.open_screen(test_tree::DISPLAY, ctx());
  shell.open_screen(test_tree::SOUNDS, ctx());
  // Posted beforehand to show whether going back overwrites a command that is still waiting.
  shell.card.post(OrvanCardCommand::Present);
  shell.idle_pop(false, ctx());
  EXPECT_EQ(shell.top_screen(), test_tree::DISPLAY);
  EXPECT_EQ(shell.card.card_command, OrvanCardCommand::Present);  // the back cue is undone
  // Cleared so that the pending mark checked below must come from the second call.
  shell.card.card_command_pending = 0;
  shell.idle_pop(true, ctx());
  EXPECT_EQ(shell.top_screen(), screens::FRONTEND_ROOT);
  EXPECT_EQ(shell.card.card_command_pending, 1);
  EXPECT_EQ(shell.card.card_command, OrvanCardCommand::Show);
}

TEST_F(MenuShellTest, OwnerOperationsOnScreens) {
  MenuShell shell = open_frontend();
  const MenuState root = shell.view;
  shell.open_screen(0xdead, ctx());  // unknown: nothing changes
  EXPECT_EQ(shell.view, root);
  EXPECT_EQ(shell.engine->stack().size(), 1u);

  // The session list: three found sessions below the heading; the rest hidden.
  shell.open_screen(screens::NETWORK_SESSIONS, ctx());
  shell.set_rows(screens::NETWORK_SESSIONS, 8, {"alpha", "beta", "gamma"}, ctx());
  // A reference into the engine's own tree, so the later checks see what each set_rows call
  // changed.
  const auto& items = shell.engine->tree().find(screens::NETWORK_SESSIONS)->items;
  EXPECT_EQ(items[0].label, "Host session on this machine");
  EXPECT_EQ(items[1].label, "alpha");
  // 4 is the flag value of a filled row, 8 that of a hidden one, which also loses its label.
  EXPECT_EQ(items[3].flags, 4u);
  EXPECT_EQ(items[4].label, std::nullopt);
  EXPECT_EQ(items[4].flags, 8u);
  // The first item and three sessions; hidden items get no row in the view.
  EXPECT_EQ(shell.view.items.size(), 4u);
  EXPECT_EQ(shell.view.items[2].label, "beta");
  shell.set_rows(screens::NETWORK_SESSIONS, 1, {"solo", "ignored"}, ctx());
  EXPECT_EQ(items[1].label, "solo");
  EXPECT_EQ(items[2].label, "beta");        // past max_rows: untouched
  shell.set_rows(0xdead, 8, {"x"}, ctx());  // an unknown screen only refreshes

  // A refresh follows the display modes.
  config_.display = qel_render::config::WindowMode::FullScreen;
  modes_.modes = {{800, 600}, {1024, 768}};
  shell.refresh(ctx());
  // The refresh counts the modes of the new context, two instead of three, and the resolution
  // setting below is an index into that shorter list.
  EXPECT_EQ(shell.engine->resolution_count(), 2u);
  EXPECT_EQ(shell.engine->settings().get(menu_data::SettingId::Display, 0), 1u);
  EXPECT_EQ(shell.engine->settings().get(menu_data::SettingId::Resolution, 0), 0u);
}

TEST_F(MenuShellTest, CardPhasesEndWithDone) {
  // The post-intro front end waits for Orvan's card to slide back.
  MenuShell post_intro = MenuShell::new_post_intro(ctx(), test_tree::engine());
  EXPECT_EQ(post_intro.phase, MenuShellPhase::CardWait);
  EXPECT_EQ(post_intro.card.card_variant, 0);
  int frames = 0;
  // The limit of 100 ends the loop if the card does not arrive, and the count check then fails.
  for (; post_intro.done == 0 && frames < 100; ++frames) post_intro.update(kLongFrame, sound_);
  EXPECT_EQ(frames, 9);  // 0xffff in steps of 7812, after the frame that presents it
  EXPECT_EQ(post_intro.card.card_slide, 0u);

  // A loading card: the owner arms it and opens the card.
  MenuShell loading = open_frontend();
  loading.phase = MenuShellPhase::CardWait;
  loading.armed = 1;
  loading.card.card_variant = 0;
  loading.card.post(OrvanCardCommand::StartOpening);
  // The first opening step is taken here, outside the counted loop, by the step that has no sound
  // to play.
  loading.update_orvan_without_sound(kLongFrame);
  for (frames = 0; loading.done == 0 && frames < 100; ++frames) loading.update(kLongFrame, sound_);
  EXPECT_EQ(loading.card.card_state, OrvanCardState::Opened);
  EXPECT_EQ(frames, 9);  // eight more steps open it; the next frame sees it opened

  MenuShell card_exit = open_frontend();
  card_exit.phase = MenuShellPhase::CardExit;
  card_exit.card.card_fade = 0;
  card_exit.card.post(OrvanCardCommand::StartOpening);
  card_exit.update_orvan_without_sound(kLongFrame);
  for (frames = 0; card_exit.done == 0 && frames < 100; ++frames) card_exit.update(kLongFrame, sound_);
  // One frame fewer than for the loading card: CardExit sets `done` in the very frame that
  // finishes the opening, while CardWait notices it one frame later.
  EXPECT_EQ(frames, 8);
}

}  // namespace
}  // namespace qel_game::game_state::game_state_test
