// The input phase: the loop's own keys and windows, key offsets, scripted keys,
// focus, pointer mode, binding context, pad chords, rumble and the stick.
#include "qel_game/main/frame_input.hpp"

#include <gtest/gtest.h>

#include "qel_game/input/pad_layout.hpp"
#include "qel_game/input/pad_vibration.hpp"
#include "testkit/doubles/loop.hpp"
#include "testkit/stub_renderer.hpp"

namespace qel_game::frame_input_test {
namespace {

using Input = WindowInput;
using qel_render::window::PadButton;

// These values are the state index that pad_binding_context reads: without an overlay, 1 gives
// binding context 1, while 8 gives context 5 as long as the results phase is 3 and the map is
// closed. Tests that fill tables[1] therefore rely on the state being MENU.
constexpr std::size_t MENU = 1;
constexpr std::size_t PLAYING = 8;
// Any id other than the 2 used for an ordinary window would do. It means the panel just in tests
// that also store it in diagnostics.panel_window.
constexpr std::uint32_t PANEL_WINDOW = 7;

Input key_down(std::uint32_t key) { return {Input::KeyDown{static_cast<std::int32_t>(key)}}; }
Input key_up(std::uint32_t key) { return {Input::KeyUp{static_cast<std::int32_t>(key)}}; }
Input pad(PadButton button, bool pressed) { return {Input::Pad{button, pressed}}; }

// One input phase wired to test doubles. The phase keeps held buttons, satisfied chords, focus and
// the live-play frame count between runs, so a test that needs a clean start builds a new fixture,
// while a test about change over time keeps one and calls run repeatedly.
struct PhaseFixture {
  testkit::WindowDouble window;
  testkit::TapeDouble tape;
  testkit::ScriptedKeysDouble scripted;
  testkit::DiagnosticsDouble diagnostics;
  testkit::PadBindingsDouble pad_bindings;
  testkit::VibrationDouble vibration;
  FrameInputPhase phase;
  FrameInput input;
  InputFrame frame;

  PhaseFixture() {
    frame.frame_step_us = 16000;
    frame.view.state_index = MENU;
  }

  // Returns a reference to the fixture's own input, which the next run clears and refills, so
  // results must be checked before running again. The timestamps must match the key events one for
  // one, not the whole event list.
  const FrameInput& run(std::vector<Input> events = {}, std::vector<std::uint32_t> timestamps = {},
                        std::uint32_t previous_poll_ms = 0, std::uint32_t poll_ms = 0) {
    // Stands in for the loop's clearing at the frame end, which the phase relies on before it
    // fills the lists.
    input.clear();
    window.polls.push_back({std::move(events), std::move(timestamps), previous_poll_ms, poll_ms});
    // Counted up before the phase runs, so the first run is frame 1. Scripted keys that a test
    // stores under by_frame[1] arrive in that run.
    ++frame.frame_number;
    phase.run({window, tape, scripted, diagnostics, pad_bindings, vibration}, frame, input);
    return input;
  }
};

// Each row sends a single event and checks both sides of the filter: what remains in the event
// list and which diagnostics calls were made. An event the loop consumes must leave the list
// empty, even where a hidden run makes it do nothing.
TEST(FrameInput, TheLoopKeepsItsOwnKeysAndWindows) {
  struct Case {
    const char* what;
    Input event;
    bool hidden;
    std::size_t state;
    // The value 4 is bit 2 of the cheat flags, the bit that hands F12 to the game while in play.
    std::uint32_t cheats;
    std::vector<Input> passed;
    int console_toggles, panel_toggles, clicks, hides;
  };
  const Input click_panel{Input::OtherWindowClick{PANEL_WINDOW, 3, 4}};
  const Input click_other{Input::OtherWindowClick{2, 3, 4}};
  const Input close_panel{Input::CloseRequested{PANEL_WINDOW}};
  const Input close_other{Input::CloseRequested{2}};
  const Input motion{Input::MouseMotion{1, 2}};
  const Case cases[] = {
      {"backquote toggles the console", key_down(KEY_BACKQUOTE), false, MENU, 0, {}, 1, 0, 0, 0},
      {"not in a hidden run", key_down(KEY_BACKQUOTE), true, MENU, 0, {}, 0, 0, 0, 0},
      {"its release is dropped", key_up(KEY_BACKQUOTE), false, MENU, 0, {}, 0, 0, 0, 0},
      {"F12 toggles the panel", key_down(KEY_F12), false, MENU, 0, {}, 0, 1, 0, 0},
      {"also in play", key_down(KEY_F12), false, PLAYING, 0, {}, 0, 1, 0, 0},
      {"unless its cheat is on", key_down(KEY_F12), false, PLAYING, 4, {key_down(KEY_F12)}, 0, 0, 0, 0},
      {"the cheat counts only in play", key_down(KEY_F12), false, MENU, 4, {}, 0, 1, 0, 0},
      {"no panel in a hidden run", key_down(KEY_F12), true, MENU, 0, {}, 0, 0, 0, 0},
      {"F12's release passes", key_up(KEY_F12), false, MENU, 0, {key_up(KEY_F12)}, 0, 0, 0, 0},
      {"a click in the panel", click_panel, false, MENU, 0, {}, 0, 0, 1, 0},
      {"a click elsewhere", click_other, false, MENU, 0, {click_other}, 0, 0, 0, 0},
      {"closing the panel hides it", close_panel, false, MENU, 0, {}, 0, 0, 0, 1},
      {"closing another window quits", close_other, false, MENU, 0, {Input{Input::Quit{}}}, 0, 0, 0, 0},
      {"other events pass", motion, false, MENU, 0, {motion}, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    // A new fixture per row starts the counters at zero, so the expected counts belong to that
    // row's event alone.
    PhaseFixture f;
    f.diagnostics.panel_window = PANEL_WINDOW;
    f.frame.hidden = c.hidden;
    f.frame.view.state_index = c.state;
    f.frame.view.cheat_flags = c.cheats;
    const auto& input = f.run({c.event});
    EXPECT_EQ(input.events, c.passed) << c.what;
    EXPECT_EQ(f.diagnostics.console_toggles, c.console_toggles) << c.what;
    EXPECT_EQ(f.diagnostics.panel_toggles, c.panel_toggles) << c.what;
    EXPECT_EQ(static_cast<int>(f.diagnostics.clicks.size()), c.clicks) << c.what;
    EXPECT_EQ(f.diagnostics.hides, c.hides) << c.what;
  }
}

// Here diagnostics.panel_window is left alone, so id 7 is treated like any other window: its click
// stays in the list and its close request is turned into a Quit.
TEST(FrameInput, WithoutAPanelWindowClicksPassAndClosesQuit) {
  PhaseFixture f;
  const Input click{Input::OtherWindowClick{PANEL_WINDOW, 1, 1}};
  const auto& input = f.run({click, Input{Input::CloseRequested{PANEL_WINDOW}}});
  EXPECT_EQ(input.events, (std::vector<Input>{click, Input{Input::Quit{}}}));
}

// A failing console, panel or clipboard call still consumes its event, and the events after it are
// still handled, which the passed 'a' shows. The console and the panel share toggle_error, hence
// "busy" appears twice, and the printed lines follow the order of the events.
TEST(FrameInput, ConsolePanelAndClipboardErrorsArePrintedAndTheFrameGoesOn) {
  PhaseFixture f;
  f.diagnostics.panel_window = PANEL_WINDOW;
  f.diagnostics.toggle_error = "busy";
  f.diagnostics.click_error = "no clipboard";
  testing::internal::CaptureStderr();
  const auto& input = f.run(
      {key_down(KEY_BACKQUOTE), key_down(KEY_F12), Input{Input::OtherWindowClick{PANEL_WINDOW, 0, 0}}, key_down('a')});
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Console visibility error: busy\nDebug panel error: busy\nDebug clipboard error: no clipboard\n");
  EXPECT_EQ(input.events, (std::vector<Input>{key_down('a')}));
}

TEST(FrameInput, KeyOffsets) {
  struct Case {
    std::optional<std::uint32_t> timestamp;
    std::uint32_t previous, poll, step;
    bool fixed;
    std::uint32_t offset;
  };
  // Times are in milliseconds and offsets in microseconds: 105 - 100 = 5 ms gives 5000. The stamp
  // 130 lies 30 ms after the previous poll and is cut to the 20000 step. The stamp 90 lies before
  // that poll, where a plain unsigned subtraction would wrap to a huge value and end up at the cap
  // instead of 0.
  const Case cases[] = {
      {105, 100, 120, 20000, false, 5000},        // 5 ms after the previous poll
      {std::nullopt, 100, 120, 20000, false, 0},  // no timestamp
      {105, 100, 120, 20000, true, 0},            // fixed step
      {120, 100, 120, 20000, false, 20000},       // stamped at this poll: the whole step
      {130, 100, 120, 20000, false, 20000},       // stamped after it
      {90, 100, 120, 20000, false, 0},            // before the previous poll
      {900, 0, 1000, 16000, false, 16000},        // capped at the step
  };
  for (const auto& c : cases) {
    EXPECT_EQ(key_offset_us(c.timestamp, c.previous, c.poll, c.step, c.fixed), c.offset)
        << c.timestamp.value_or(0) << " " << c.fixed;
  }
}

// Timestamps are handed out per key record, so the mouse motion between the keys takes none and
// 'b' gets 110, which is 10 ms after the poll at 100. Scripted events join behind the window's own
// with offset 0, and the scripted focus loss reaches the events but not the keys.
TEST(FrameInput, KeyEventsTakeTheirTimestampsInOrderAndScriptedKeysFollow) {
  PhaseFixture f;
  f.scripted.by_frame[1] = {key_down('x'), Input{Input::FocusLost{}}, key_up('y')};
  const auto& input = f.run({key_down('a'), Input{Input::MouseMotion{1, 1}}, key_up('b')}, {102, 110}, 100, 120);
  EXPECT_EQ(input.keys,
            (std::vector<FrameKeyEvent>{{'a', true, 2000}, {'b', false, 10000}, {'x', true, 0}, {'y', false, 0}}));
  EXPECT_EQ(input.events, (std::vector<Input>{key_down('a'), Input{Input::MouseMotion{1, 1}}, key_up('b'),
                                              key_down('x'), Input{Input::FocusLost{}}, key_up('y')}));
}

// The count rises before the scripted keys are asked, so the first live frame already reports 1.
// Returning to the menu holds the count at 2 instead of resetting it, and the next live frame
// continues with 3.
TEST(FrameInput, TheScriptedKeysLevelFrameCountsOnlyFramesThatBeginInLivePlay) {
  PhaseFixture f;
  for (const std::size_t state : {MENU, MENU, PLAYING, PLAYING, MENU, PLAYING}) {
    f.frame.view.state_index = state;
    f.run();
  }
  EXPECT_EQ(f.scripted.level_frames, (std::vector<std::uint64_t>{0, 0, 1, 2, 2, 3}));
}

// The tape is consulted before the filter. It sees both live events, F12 included, and the two it
// answers with replace them: the replayed backquote toggles the console, while the live F12 never
// reaches the panel.
TEST(FrameInput, TheTapeSeesTheFramesRawInputAndItsAnswerIsFiltered) {
  PhaseFixture f;
  f.tape.replayed_events = std::vector<Input>{key_down(KEY_BACKQUOTE), key_down('q')};
  const auto& input = f.run({key_down('a'), key_down(KEY_F12)});
  EXPECT_EQ(f.tape.event_counts_seen, (std::vector<std::size_t>{2}));
  EXPECT_EQ(input.events, (std::vector<Input>{key_down('q')}));
  EXPECT_EQ(f.diagnostics.console_toggles, 1);
  EXPECT_EQ(f.diagnostics.panel_toggles, 0);
}

TEST(FrameInput, PointerMode) {
  struct Case {
    bool focus, panel, console;
    std::size_t state;
    bool overlay, placement_on_display;
    PointerMode mode;
  };
  // The rows show the order of precedence. Missing focus, a shown panel or a visible console each
  // force Visible even in play; then live play without an overlay captures the pointer; in the
  // remaining cases the placement on a display chooses between Hidden and Visible.
  const Case cases[] = {
      {false, false, false, PLAYING, false, false, PointerMode::Visible},
      {true, true, false, PLAYING, false, false, PointerMode::Visible},
      {true, false, true, PLAYING, false, false, PointerMode::Visible},
      {true, false, false, PLAYING, false, false, PointerMode::Captured},
      {true, false, false, PLAYING, true, true, PointerMode::Hidden},
      {true, false, false, PLAYING, true, false, PointerMode::Visible},
      {true, false, false, MENU, false, true, PointerMode::Hidden},
      {true, false, false, MENU, false, false, PointerMode::Visible},
  };
  for (const auto& c : cases) {
    InputView view;
    view.state_index = c.state;
    view.overlay_shell = c.overlay;
    EXPECT_EQ(pointer_mode_for(c.focus, c.panel, c.console, view, c.placement_on_display), c.mode)
        << c.focus << c.panel << c.console << c.state << c.overlay << c.placement_on_display;
  }
}

// The placement is asked for anew in each frame, so a change between runs shows in the next one.
// The last run keeps the display placement and drops the focus, which must win. The fixture stays
// in MENU, so capture plays no part.
TEST(FrameInput, ThePointerFollowsTheRenderersPlacement) {
  PhaseFixture f;
  testkit::StubRenderer renderer;
  f.frame.renderer = &renderer;
  f.run();
  renderer.placement.value = qel_render::window::WindowPlacement::OnDisplay{0};
  f.run();
  f.window.focus = false;
  f.run();
  EXPECT_EQ(f.window.pointer_modes,
            (std::vector<PointerMode>{PointerMode::Visible, PointerMode::Hidden, PointerMode::Visible}));
}

TEST(FrameInput, PadBindingContext) {
  struct Case {
    std::size_t state;
    bool overlay;
    std::uint8_t results_phase;
    bool map_open;
    std::uint8_t context;
  };
  // An overlay gives context 2 whatever the state, as the last two rows show. In play, a results
  // phase below 3 wins over an open map: phase 2 with the map open gives 7, not 6.
  const Case cases[] = {
      {0, false, 3, false, 3}, {1, false, 3, false, 1}, {2, false, 3, false, 0}, {3, false, 3, false, 4},
      {4, false, 3, false, 0}, {5, false, 3, false, 0}, {6, false, 3, false, 2}, {7, false, 3, false, 0},
      {8, false, 3, false, 5}, {8, false, 3, true, 6},  {8, false, 2, true, 7},  {8, true, 3, false, 2},
      {1, true, 3, false, 2},
  };
  for (const auto& c : cases) {
    InputView view;
    view.state_index = c.state;
    view.overlay_shell = c.overlay;
    view.results_phase = c.results_phase;
    view.fullscreen_map_open = c.map_open;
    // The results phase is cast because a std::uint8_t would be streamed as a character.
    EXPECT_EQ(pad_binding_context(view), c.context) << c.state << c.overlay << int(c.results_phase) << c.map_open;
  }
}

TEST(FrameInput, OnlyTheLastFocusChangeOfAFrameCounts) {
  const Input lost{Input::FocusLost{}};
  const Input gained{Input::FocusGained{}};
  struct Step {
    std::vector<Input> events;
    bool lost_now, regained_now, unfocused;
  };
  // The steps share one fixture, so each starts from the focus the previous one left. The flags
  // compare the focus before the frame with the focus after its last event: lost then gained
  // reports nothing from a focused start, but reports a regain in the last step, which starts
  // unfocused. The empty step shows that focus_lost_now lasts one frame while unfocused()
  // persists.
  const Step steps[] = {
      {{lost, gained}, false, false, false},  // back before the frame ended: nothing to suspend
      {{lost}, true, false, true},           {{}, false, false, true},
      {{gained, lost}, false, false, true},  // was unfocused already
      {{lost, gained}, false, true, false},
  };
  PhaseFixture f;
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    const auto& input = f.run(steps[i].events);
    EXPECT_EQ(input.focus_lost_now, steps[i].lost_now) << i;
    EXPECT_EQ(input.focus_regained_now, steps[i].regained_now) << i;
    EXPECT_EQ(f.phase.unfocused(), steps[i].unfocused) << i;
  }
}

TEST(FrameInput, ChordsReportOnceWhenSatisfiedAndOnceWhenReleased) {
  static constexpr PadButton south[] = {PadButton::South};
  static constexpr PadButton east[] = {PadButton::East};
  static constexpr PadButton south_east[] = {PadButton::South, PadButton::East};
  static constexpr PadButton north[] = {PadButton::North};
  PhaseFixture f;
  // An entry lists the buttons that must be down, those that must be up, and the action as kind
  // and argument. The fixture's MENU state selects table 1.
  f.pad_bindings.tables[1] = {
      {south, {}, {1, 0}},
      {south_east, {}, {3, 0}},
      {east, south, {1, 0}},  // the same action as the first, while South is up
      {north, {}, {10, 0}},   // kinds 9 to 15 are not reported here
  };
  struct Step {
    std::vector<Input> events;
    std::vector<PadAction> actions, released;
  };
  // While South stays down, pressing East satisfies the second chord and leaves the third blocked,
  // so just {3, 0} is reported. The steps without pad events must not repeat an action that is
  // still held.
  const Step steps[] = {
      {{pad(PadButton::South, true)}, {{1, 0}}, {}},
      {{}, {}, {}},
      {{Input{Input::MouseMotion{1, 1}}}, {}, {}},
      {{pad(PadButton::East, true)}, {{3, 0}}, {}},
      // South up: the third chord still gives action 1, so only action 3 is released.
      {{pad(PadButton::South, false)}, {{1, 0}}, {{3, 0}}},
      {{pad(PadButton::East, false)}, {}, {{1, 0}}},
      {{pad(PadButton::North, true)}, {}, {}},
      {{pad(PadButton::North, false)}, {}, {}},
  };
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    const auto& input = f.run(steps[i].events);
    EXPECT_EQ(input.pad_actions, steps[i].actions) << i;
    EXPECT_EQ(input.released_pad_actions, steps[i].released) << i;
  }
}

TEST(FrameInput, ActionsOfKindsZeroAnd24AreToldApartByArgument) {
  static constexpr PadButton west[] = {PadButton::West};
  static constexpr PadButton up[] = {PadButton::DPadUp};
  // With kind 5, the up button still holds an action of the same kind after West is released, so
  // no release is reported although the arguments differ. For 0 and 24 the argument counts too,
  // and {kind, 1} is released.
  for (std::uint8_t kind : {0, 24, 5}) {
    PhaseFixture f;
    f.pad_bindings.tables[1] = {{west, {}, {kind, 1}}, {up, {}, {kind, 2}}};
    f.run({pad(PadButton::West, true), pad(PadButton::DPadUp, true)});
    const auto& input = f.run({pad(PadButton::West, false)});
    const bool by_argument = kind != 5;
    const std::vector<PadAction> released = by_argument ? std::vector<PadAction>{{kind, 1}} : std::vector<PadAction>{};
    EXPECT_EQ(input.released_pad_actions, released) << int(kind);
  }
}

TEST(FrameInput, NoChordsWithoutPadBindingsOrInAContextWithout) {
  static constexpr PadButton south[] = {PadButton::South};
  // The first pair has layout 0 in a context that has chords; the second has a layout, but state 2
  // maps to context 0. Table 0 is filled as well, so the empty result comes from the context and
  // not from a lack of chords. The held mask must follow the button in both cases.
  for (auto [layout, state] : {std::pair<std::uint8_t, std::size_t>{0, MENU}, {1, 2}}) {
    PhaseFixture f;
    f.pad_bindings.layout_byte = layout;
    f.pad_bindings.tables[1] = {{south, {}, {1, 0}}};
    f.pad_bindings.tables[0] = {{south, {}, {1, 0}}};
    f.frame.view.state_index = state;
    EXPECT_TRUE(f.run({pad(PadButton::South, true)}).pad_actions.empty()) << int(layout) << state;
    EXPECT_EQ(f.phase.held_pad_mask(), 1u);
  }
}

// South stays down while the table changes. The new table's satisfied chord is taken as already
// held, so {2, 0} is not reported as pressed, nor {1, 0} as released.
TEST(FrameInput, ChordsHeldAcrossAContextChangeAreNotReportedAgain) {
  static constexpr PadButton south[] = {PadButton::South};
  PhaseFixture f;
  f.pad_bindings.tables[1] = {{south, {}, {1, 0}}};
  f.pad_bindings.tables[3] = {{south, {}, {2, 0}}};
  EXPECT_EQ(f.run({pad(PadButton::South, true)}).pad_actions, (std::vector<PadAction>{{1, 0}}));
  f.frame.view.state_index = 0;  // Intro: context 3
  const auto& input = f.run({Input{Input::MouseMotion{1, 1}}});
  EXPECT_TRUE(input.pad_actions.empty());
  EXPECT_TRUE(input.released_pad_actions.empty());
  EXPECT_EQ(f.pad_bindings.contexts, (std::vector<std::uint8_t>{1, 3}));
}

TEST(FrameInput, TheShippedBindingsTurnPadChordsIntoActionsAndHeldKeys) {
  PhaseFixture f;
  pad_layout::PadBindings console(pad_layout::CONSOLE_LAYOUT);
  pad_vibration::PadVibration vibration;
  f.frame.view.state_index = PLAYING;  // context 5
  // The fixture's run passes its own binding and vibration doubles, so this repeats its steps with
  // the real classes. The returned reference is again the shared f.input, which is why west is
  // checked before both is fetched.
  const auto run = [&](std::vector<Input> events) -> const FrameInput& {
    f.input.clear();
    f.window.polls.push_back({std::move(events), {}, 0, 0});
    ++f.frame.frame_number;
    f.phase.run({f.window, f.tape, f.scripted, f.diagnostics, console, vibration}, f.frame, f.input);
    return f.input;
  };
  // West alone reports its action and holds Space while the right shoulder is up.
  const auto& west = run({pad(PadButton::West, true)});
  EXPECT_EQ(west.pad_actions, (std::vector<PadAction>{{3, 0}}));
  EXPECT_EQ(west.pad_held_keys, (HeldKeys{key::SPACE}));
  // With the right shoulder Space lets go, and the chord and the shoulder report in table order.
  const auto& both = run({pad(PadButton::RightShoulder, true)});
  EXPECT_EQ(both.pad_actions, (std::vector<PadAction>{{24, 6}, {19, 0}}));
  EXPECT_TRUE(both.pad_held_keys.empty());
  // A frame without pad events still holds what West holds alone.
  run({pad(PadButton::RightShoulder, false)});
  EXPECT_EQ(run({}).pad_held_keys, (HeldKeys{key::SPACE}));
  // Another context's table holds nothing until the pad is used there.
  f.frame.view.state_index = MENU;
  // West is still down here, yet Space is let go, because the keys held under context 5 must not
  // carry over into the menu's context 1.
  EXPECT_TRUE(run({}).pad_held_keys.empty());
}

// The vibration clock advances with either layout, and the motor is set in both cases. Layout 0
// sends false even though the vibration wants the motor on.
TEST(FrameInput, RumbleRunsOnlyWithPadBindings) {
  for (std::uint8_t layout : {0, 1}) {
    PhaseFixture f;
    f.pad_bindings.layout_byte = layout;
    f.vibration.wants = true;
    f.frame.clock_us = 500000;
    f.run();
    EXPECT_EQ(f.vibration.advanced, (std::vector<std::uint64_t>{500000}));
    EXPECT_EQ(f.window.motor, (std::vector<bool>{layout != 0}));
  }
}

TEST(FrameInput, TheStickIsSampledWithoutAnOverlayShell) {
  const qel_render::window::PadSnapshot live{.left_x = 100};
  const qel_render::window::PadSnapshot replayed{.left_x = -5};
  struct Case {
    bool has_controller, overlay, replays;
    bool stick_taken;
  };
  // The last row has no live controller, so its stick must come from the tape's replayed sample.
  // The third has a controller but is denied the stick by the overlay.
  const Case cases[] = {
      {false, false, false, false}, {true, false, false, true}, {true, true, false, false}, {false, false, true, true}};
  for (const auto& c : cases) {
    PhaseFixture f;
    if (c.has_controller) f.window.sample = live;
    if (c.replays) f.tape.replayed_controller = replayed;
    f.frame.view.overlay_shell = c.overlay;
    const auto& input = f.run();
    EXPECT_EQ(input.stick.has_value(), c.stick_taken);
    if (c.replays) {
      EXPECT_EQ(input.controller, ControllerSample(replayed));
    }
    if (c.stick_taken) {
      // The expected value is the one the bindings double supplies, so the stick must be worked
      // out through the bindings instead of copied from the raw sample.
      EXPECT_EQ(*input.stick, f.pad_bindings.stick);
    }
  }
}

}  // namespace
}  // namespace qel_game::frame_input_test
