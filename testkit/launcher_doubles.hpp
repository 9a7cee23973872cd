/*
 * Keeps the launcher's windows and controls as plain records in maps keyed by id, with no real
 * window behind them. What a user would do goes the other way: fire, command, pick, close and
 * paint call the handler held in the window's plan, and the test then reads the records back. run
 * takes the queued steps first and ticks the timers afterwards, all on the calling thread, until
 * quit is called. Scripts for notices and choosers run inside the call that opened the box, so
 * they can act on the same windows while the caller waits.
 */
#pragma once

// A scripted stand-in for the launcher's window layer: windows and controls
// are records a test reads back, notices are answered from a script, and the
// message loop runs the test's steps, then delivers timer ticks until the
// windows have gone. Header only: it is used by tests that link qel_game.

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "qel_game/launcher/launcher_ui.hpp"

namespace testkit {

using qel_game::launcher::ChooserKind;
using qel_game::launcher::ChooserPlan;
using qel_game::launcher::ControlId;
using qel_game::launcher::ControlKind;
using qel_game::launcher::ControlPlan;
using qel_game::launcher::NoticeAnswer;
using qel_game::launcher::NoticeButtons;
using qel_game::launcher::NoticeIcon;
using qel_game::launcher::ScreenInfo;
using qel_game::launcher::UiCanvas;
using qel_game::launcher::UiColour;
using qel_game::launcher::UiDisplayMode;
using qel_game::launcher::UiDisplayReading;
using qel_game::launcher::UiHandler;
using qel_game::launcher::UiRect;
using qel_game::launcher::WindowId;
using qel_game::launcher::WindowPlan;

// What a canvas was asked to paint.
struct CanvasCalls final : UiCanvas {
  // The pixels are only borrowed for the call, so the record keeps the first one as a sample to
  // compare.
  struct Image {
    std::int32_t width = 0;
    std::int32_t height = 0;
    UiRect target;
    std::uint64_t version = 0;
    std::uint32_t first_pixel = 0;
  };
  // Fills, images and edges go to separate lists: order is kept within a kind, but not between
  // kinds.
  std::vector<std::pair<UiRect, UiColour>> fills;
  std::vector<Image> images;
  std::vector<UiRect> edges;

  void fill(const UiRect& rect, UiColour colour) override { fills.emplace_back(rect, colour); }
  void image(std::span<const std::uint32_t> pixels, std::int32_t width, std::int32_t height, const UiRect& target,
             std::uint64_t version) override {
    images.push_back({width, height, target, version, pixels.empty() ? 0u : pixels[0]});
  }
  void sunken_edge(const UiRect& rect) override { edges.push_back(rect); }
};

class ScriptedUi final : public qel_game::launcher::LauncherUi {
 public:
  // width and height start from the plan and follow resize_client, while the plan keeps the size
  // first asked for.
  struct Window {
    WindowPlan plan;
    bool shown = false;
    bool enabled = true;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<ControlId> controls;
    std::map<std::uint32_t, std::uint32_t> timers;  // id → milliseconds
    int invalidated = 0;
  };
  // Unlike a window's size, a control's text and rectangle are updated within its plan, so the
  // plan shows the current state. The id in the plan is the command number the handler sees; the
  // key in the controls map is a different number.
  struct Control {
    WindowId window = 0;
    ControlPlan plan;
    bool enabled = true;
    bool visible = true;
    bool scrolled_to_end = false;
    std::vector<std::string> items;
    std::optional<std::size_t> selected;
    bool checked = false;
    std::int32_t lowest = 0;
    std::int32_t highest = 0;
    std::int32_t position = 0;
  };
  struct Tooltip {
    WindowId window = 0;
    ControlId control = 0;
    UiRect area;
    std::string text;
  };
  struct Chooser {
    WindowId owner = 0;
    ChooserPlan plan;
  };
  // Answers a chooser: the path picked, or none (cancelled).
  using ChooserScript = std::function<std::optional<std::filesystem::path>(ScriptedUi&, const Chooser&)>;
  struct Notice {
    WindowId owner = 0;
    std::string caption;
    std::string text;
    NoticeIcon icon = NoticeIcon::Information;
    NoticeButtons buttons = NoticeButtons::Ok;
  };
  // Runs inside the notice's own loop (as a user would act while the box is
  // open) and gives the button that closes it.
  using NoticeScript = std::function<NoticeAnswer(ScriptedUi&, const Notice&)>;
  using Step = std::function<void(ScriptedUi&)>;

  ScreenInfo screen_info{1280, 1024, 96};
  std::int32_t font_pixels = 0;
  std::map<WindowId, Window> windows;
  std::map<ControlId, Control> controls;
  std::vector<Notice> notices;
  std::deque<NoticeScript> notice_answers;  // when empty: Yes, or OK
  std::vector<Tooltip> tooltips;
  std::vector<Chooser> choosers;
  std::deque<ChooserScript> chooser_answers;  // when empty: cancelled
  UiDisplayReading display{{{640, 480, 32}, {800, 600, 32}, {1024, 768, 32}, {1280, 1024, 32}},
                             qel_render::config::display::Resolution{1280, 1024}};
  std::deque<Step> steps;                   // run by the loop, one per turn
  // Once the steps are done, the loop delivers timer 1 (and 2) every turn,
  // sleeping this long between turns, until no window is left or the limit
  // passes (then the loop ends with an error).
  std::chrono::milliseconds idle_pause{1};
  // Counted from the start of run, so time spent in the steps uses it up too, though it is checked
  // only once no step is left.
  std::chrono::milliseconds idle_limit{20000};
  std::vector<WindowId> destroyed;
  std::optional<std::string> create_failure;  // the next create_window fails with it
  // A quit posted before run starts makes it return at once, with queued steps left where they
  // are. run clears the flag when it ends this way, so it can be called again.
  bool quit_posted = false;
  bool pictures_kept = false;                        // keep_pictures() was called
  std::optional<qel_render::CapturedFrame> drawn;   // what picture() hands back once kept

  ScreenInfo screen() override { return screen_info; }
  void keep_pictures() override { pictures_kept = true; }
  // Before keep_pictures there is no picture, even if drawn is set. Afterwards any window id gets
  // the same frame.
  std::optional<qel_render::CapturedFrame> picture(WindowId) const override {
    return pictures_kept ? drawn : std::nullopt;
  }
  void use_font(std::int32_t pixels) override { font_pixels = pixels; }

  std::expected<WindowId, std::string> create_window(const WindowPlan& plan) override {
    // The exchange empties create_failure, so one call fails and the next succeeds. The failed
    // call uses up no window id.
    if (create_failure) return std::unexpected(*std::exchange(create_failure, std::nullopt));
    const WindowId id = next_window_++;
    windows[id] = Window{plan, false, true, plan.client_width, plan.client_height, {}, {}, 0};
    return id;
  }
  void show_window(WindowId id) override { windows.at(id).shown = true; }
  void destroy_window(WindowId id) override {
    // An unknown id is ignored, so destroying a window twice does no harm.
    if (!windows.contains(id)) return;
    // Owned ids are gathered first because the recursive calls erase from the map being walked.
    // With window 2 owned by window 1, destroying 1 leaves destroyed as 2, 1.
    std::vector<WindowId> owned;
    for (const auto& [other, window] : windows)
      if (window.plan.owner == id) owned.push_back(other);
    for (WindowId other : owned) destroy_window(other);
    // The handler hears of it while the window and its controls are still on record, so it can
    // still read them; they are erased afterwards.
    if (UiHandler* handler = windows.at(id).plan.handler) handler->destroyed(id);
    for (ControlId control : windows.at(id).controls) controls.erase(control);
    windows.erase(id);
    destroyed.push_back(id);
  }
  bool window_exists(WindowId id) const override { return windows.contains(id); }
  void resize_client(WindowId id, std::int32_t width, std::int32_t height) override {
    windows.at(id).width = width;
    windows.at(id).height = height;
  }
  void enable_window(WindowId id, bool enabled) override {
    // An id that has gone is ignored here, as in invalidate and stop_timer, whereas show_window
    // and resize_client throw std::out_of_range for it.
    if (windows.contains(id)) windows.at(id).enabled = enabled;
  }
  void focus_window(WindowId) override {}
  void invalidate(WindowId id, const std::optional<UiRect>&) override {
    if (windows.contains(id)) ++windows.at(id).invalidated;
  }

  ControlId add_control(WindowId id, const ControlPlan& plan) override {
    const ControlId control = next_control_++;
    Control made;
    made.window = id;
    made.plan = plan;
    controls[control] = std::move(made);
    windows.at(id).controls.push_back(control);
    return control;
  }
  void set_text(ControlId id, std::string_view text) override { controls.at(id).plan.text = text; }
  void set_enabled(ControlId id, bool enabled) override { controls.at(id).enabled = enabled; }
  void set_visible(ControlId id, bool visible) override { controls.at(id).visible = visible; }
  void move_control(ControlId id, const UiRect& rect) override { controls.at(id).plan.rect = rect; }
  void focus(ControlId id) override { focused = id; }
  void scroll_to_end(ControlId id) override { controls.at(id).scrolled_to_end = true; }
  void set_items(ControlId id, const std::vector<std::string>& items) override {
    controls.at(id).items = items;
    // The old index would point into the old list, so new items start with nothing selected.
    controls.at(id).selected.reset();
  }
  void select_item(ControlId id, std::optional<std::size_t> item) override {
    Control& c = controls.at(id);
    // An index past the end clears the selection: with three items, 2 is kept and 3 gives none.
    // The handler is not called, unlike in pick.
    c.selected = item && *item < c.items.size() ? item : std::nullopt;
  }
  std::optional<std::size_t> selected_item(ControlId id) const override { return controls.at(id).selected; }
  void set_checked(ControlId id, bool checked) override { controls.at(id).checked = checked; }
  bool checked(ControlId id) const override { return controls.at(id).checked; }
  // Range and position are stored as given, without clamping, so a test reads exactly what was
  // asked for.
  void set_range(ControlId id, std::int32_t lowest, std::int32_t highest) override {
    controls.at(id).lowest = lowest;
    controls.at(id).highest = highest;
  }
  void set_position(ControlId id, std::int32_t position) override { controls.at(id).position = position; }
  std::int32_t position(ControlId id) const override { return controls.at(id).position; }
  void add_tooltip(WindowId window, ControlId control, const UiRect& area, std::string_view text) override {
    tooltips.push_back({window, control, area, std::string(text)});
  }
  UiDisplayReading display_modes() override { return display; }
  std::optional<std::filesystem::path> choose(WindowId owner, const ChooserPlan& plan) override {
    // Recorded before the answer is looked up, so a cancelled chooser is on record too.
    choosers.push_back({owner, plan});
    if (chooser_answers.empty()) return std::nullopt;
    ChooserScript script = std::move(chooser_answers.front());
    // The script leaves the queue before it runs, so a chooser opened from within it takes the
    // next answer and not the same one again.
    chooser_answers.pop_front();
    return script(*this, choosers.back());
  }

  NoticeAnswer notice(WindowId owner, std::string_view caption, std::string_view text, NoticeIcon icon,
                      NoticeButtons buttons) override {
    notices.push_back({owner, std::string(caption), std::string(text), icon, buttons});
    if (!notice_answers.empty()) {
      NoticeScript script = std::move(notice_answers.front());
      notice_answers.pop_front();
      return script(*this, notices.back());
    }
    // With no script left a notice is accepted, whereas a chooser without one is cancelled. A test
    // that needs No has to queue it.
    return buttons == NoticeButtons::YesNo ? NoticeAnswer::Yes : NoticeAnswer::Ok;
  }

  void start_timer(WindowId id, std::uint32_t timer_id, std::uint32_t milliseconds) override {
    // Starting a timer again replaces its period. The period is only recorded: tick_all fires the
    // timer once a turn whatever its length.
    windows.at(id).timers[timer_id] = milliseconds;
  }
  void stop_timer(WindowId id, std::uint32_t timer_id) override {
    if (windows.contains(id)) windows.at(id).timers.erase(timer_id);
  }

  std::expected<void, std::string> run() override {
    const auto give_up = std::chrono::steady_clock::now() + idle_limit;
    while (!quit_posted) {
      // One step a turn, and no ticks while steps remain. The step is moved out and popped before
      // it runs, so it may queue further steps, and a quit it posts is seen before the next one.
      if (!steps.empty()) {
        Step step = std::move(steps.front());
        steps.pop_front();
        step(*this);
        continue;
      }
      // Only quit ends the loop normally. This limit turns a launcher that never calls it into an
      // error instead of a hanging test.
      if (std::chrono::steady_clock::now() > give_up) return std::unexpected(std::string("the script ran out of time"));
      tick_all();
      std::this_thread::sleep_for(idle_pause);
    }
    quit_posted = false;
    return {};
  }
  void quit() override { quit_posted = true; }

  // --- what a test does to the windows ---

  // Every running timer of every window fires once.
  void tick_all() {
    // Handlers may stop timers or destroy windows, so the due timers are copied first and each is
    // checked again before it fires. If window 1's timer destroys window 2, window 2's pending
    // tick is dropped. A timer first started during the pass waits for the next one.
    std::vector<std::pair<WindowId, std::uint32_t>> due;
    for (const auto& [id, window] : windows)
      for (const auto& [timer, ms] : window.timers) due.emplace_back(id, timer);
    for (auto [id, timer] : due)
      if (windows.contains(id) && windows.at(id).timers.contains(timer)) windows.at(id).plan.handler->timer(id, timer);
  }
  // Calls the handler directly, whether or not that timer was started; an unknown window throws.
  void fire(WindowId id, std::uint32_t timer) { windows.at(id).plan.handler->timer(id, timer); }
  void command(WindowId id, std::uint16_t command_id) { windows.at(id).plan.handler->command(id, command_id); }
  // The user picks `item` of the drop list `control`, as a click would.
  void pick(ControlId control, std::size_t item) {
    Control& c = controls.at(control);
    // Set before the handler is called, so that selected_item already gives the new choice inside
    // selection_changed.
    c.selected = item;
    windows.at(c.window).plan.handler->selection_changed(c.window, c.plan.id);
  }
  // The control of `window` that sends `id`.
  ControlId control_with_id(WindowId window, std::uint16_t id) const {
    // Searches in the order the controls were added, so the first one wins if several send the
    // same id. The result is 0 when none does, which no control has as its key.
    for (ControlId control : windows.at(window).controls)
      if (controls.at(control).plan.id == id) return control;
    return 0;
  }
  // Only asks: the window stays on record unless the handler destroys it.
  void close(WindowId id) { windows.at(id).plan.handler->close_requested(id); }
  CanvasCalls paint(WindowId id) {
    // Each call starts with an empty canvas, so the result holds the calls of this one paint.
    CanvasCalls calls;
    windows.at(id).plan.handler->paint(id, calls);
    return calls;
  }

  // The first window made (the main window).
  WindowId main() const { return windows.empty() ? 0 : windows.begin()->first; }
  // The control of `window` whose label or text is `text`.
  const Control* control_labelled(std::string_view text) const {
    // Goes through the controls of all windows, lowest key first, and returns the first exact
    // match. The pointer stays good until that control is erased, as other changes to the map do
    // not move it.
    for (const auto& [id, c] : controls)
      if (c.plan.text == text) return &c;
    return nullptr;
  }
  ControlId focused = 0;

 private:
  // Ids count up from 1 and are not reused, which leaves 0 to mean none. main relies on this
  // order: it returns the lowest id still in the map.
  WindowId next_window_ = 1;
  ControlId next_control_ = 1;
};

}  // namespace testkit
