#pragma once

// The window layer under the launcher: top-level windows with child controls
// found by handle, timers, a modal notice and the message loop, in the terms
// the launcher's window procedures think in. Positions are pixels of a
// window's client area, already scaled from layout units by the caller.
//
// The shipped layer draws with Dear ImGui on SDL and OpenGL
// (launcher/native/imgui_ui); tests drive a scripted one from the test kit.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qel_render/config/display.hpp"
#include "qel_render/renderer.hpp"

namespace qel_game::launcher {

struct UiRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  friend bool operator==(const UiRect&, const UiRect&) = default;
};

enum class ControlKind {
  Group,          // a frame with its caption at the top left
  PathField,      // one line of read-only text in a sunken field, scrolled sideways
  ReportField,    // read-only lines in a sunken field, wrapped, scrolled up and down
  Text,           // static text
  Button,         // a push button; Space or a click sends its id
  DefaultButton,  // a push button drawn as the one Enter presses
  DropList,       // a closed list that opens downwards; `rect` holds the opened height
  CheckBox,       // a box that Space, a click or its Alt letter ticks, then sends its id
  Trackbar,       // a slider over a range of whole positions
};

struct ControlPlan {
  ControlKind kind = ControlKind::Text;
  std::string text;      // label or content; "&" marks the letter Alt presses, "&&" is an ampersand
  std::uint16_t id = 0;  // the command id the control sends; 0 sends none
  UiRect rect;
};

// Handles; 0 is none.
using WindowId = std::uint32_t;
using ControlId = std::uint32_t;

enum class NoticeIcon { Error, Warning, Information, Question };
enum class NoticeButtons { Ok, YesNo };
enum class NoticeAnswer { Ok, Yes, No };

struct ScreenInfo {
  std::int32_t width = 0;   // the primary screen, in pixels
  std::int32_t height = 0;
  double dpi = 96;          // the system's dots per inch
};

// What the primary display reports of its modes.
struct UiDisplayMode {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t bits_per_pixel = 0;
};
struct UiDisplayReading {
  std::vector<UiDisplayMode> modes;
  std::optional<qel_render::config::display::Resolution> desktop;  // none when it could not be read
};

// A modal chooser of a file or a folder.
enum class ChooserKind { File, Folder };
struct ChooserFilter {
  std::string description;  // "BIN disc image (*.bin)"
  std::string patterns;     // "*.bin", or several joined by ';'
};
struct ChooserPlan {
  ChooserKind kind = ChooserKind::File;
  std::string title;
  std::filesystem::path folder;  // where it opens; empty: the current directory
  std::string name;              // the typed-path field's first text
  std::vector<ChooserFilter> filters;  // files only; the first is selected
  std::string default_extension;       // added to a typed name that has none
};

struct UiColour {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
};

// What a window's procedure paints besides its controls.
class UiCanvas {
 public:
  virtual ~UiCanvas() = default;
  virtual void fill(const UiRect& rect, UiColour colour) = 0;
  // `pixels` (width × height, top row first; blue, green, red and 255 from
  // the lowest byte up) stretched onto `target`. `version` changes whenever
  // the pixels do, so a layer may keep an uploaded copy meanwhile.
  virtual void image(std::span<const std::uint32_t> pixels, std::int32_t width, std::int32_t height,
                     const UiRect& target, std::uint64_t version) = 0;
  // A two-pixel sunken frame just inside `rect`.
  virtual void sunken_edge(const UiRect& rect) = 0;
};

// A window's procedure: the messages a window passes to its owner's code.
class UiHandler {
 public:
  virtual ~UiHandler() = default;
  // A control sent its id (a click, Space, an Alt letter), or the keyboard
  // did: Escape sends 2, Enter the id default_id reports.
  virtual void command(WindowId window, std::uint16_t id) = 0;
  // The user asked the window to close (its title bar's button).
  virtual void close_requested(WindowId window) = 0;
  // The window is being destroyed; its controls still exist.
  virtual void destroyed(WindowId window) = 0;
  virtual void timer(WindowId window, std::uint32_t timer_id) = 0;
  virtual void paint(WindowId window, UiCanvas& canvas) = 0;
  // The command id Enter sends in this window.
  virtual std::uint16_t default_id(WindowId window) = 0;
  // The user picked another item of the drop list `id`.
  virtual void selection_changed(WindowId, std::uint16_t /*id*/) {}
};

struct WindowPlan {
  std::string title;
  std::int32_t client_width = 0;
  std::int32_t client_height = 0;
  WindowId owner = 0;
  UiHandler* handler = nullptr;
};

class LauncherUi {
 public:
  virtual ~LauncherUi() = default;

  // From now on each window keeps the last picture it drew, for a smoke
  // run's snapshot; a window's picture outlives the window.
  virtual void keep_pictures() {}
  // The last picture `window` drew while pictures were kept, if any.
  virtual std::optional<qel_render::CapturedFrame> picture(WindowId /*window*/) const { return std::nullopt; }

  virtual ScreenInfo screen() = 0;
  // The launcher font's height in pixels, for every window made after it.
  virtual void use_font(std::int32_t pixels) = 0;

  // A window centred on the primary screen, hidden until shown. The error is
  // the platform's text.
  virtual std::expected<WindowId, std::string> create_window(const WindowPlan& plan) = 0;
  virtual void show_window(WindowId window) = 0;
  // Destroys the windows it owns first, then the window, telling each
  // handler through `destroyed` before it goes.
  virtual void destroy_window(WindowId window) = 0;
  virtual bool window_exists(WindowId window) const = 0;
  // A new client size; the window is centred again, without activating it.
  virtual void resize_client(WindowId window, std::int32_t width, std::int32_t height) = 0;
  // A disabled window takes no input (an owned window is open over it).
  virtual void enable_window(WindowId window, bool enabled) = 0;
  virtual void focus_window(WindowId window) = 0;
  // Asks for `rect` (the whole window when none) to be painted again.
  virtual void invalidate(WindowId window, const std::optional<UiRect>& rect) = 0;

  virtual ControlId add_control(WindowId window, const ControlPlan& plan) = 0;
  virtual void set_text(ControlId control, std::string_view text) = 0;
  virtual void set_enabled(ControlId control, bool enabled) = 0;
  virtual void set_visible(ControlId control, bool visible) = 0;
  virtual void move_control(ControlId control, const UiRect& rect) = 0;
  virtual void focus(ControlId control) = 0;
  virtual void scroll_to_end(ControlId control) = 0;

  // Drop lists: the items, and the one selected (none: no selection).
  virtual void set_items(ControlId control, const std::vector<std::string>& items) = 0;
  virtual void select_item(ControlId control, std::optional<std::size_t> item) = 0;
  virtual std::optional<std::size_t> selected_item(ControlId control) const = 0;
  // Check boxes.
  virtual void set_checked(ControlId control, bool checked) = 0;
  virtual bool checked(ControlId control) const = 0;
  // Trackbars: the range of positions and the position.
  virtual void set_range(ControlId control, std::int32_t lowest, std::int32_t highest) = 0;
  virtual void set_position(ControlId control, std::int32_t position) = 0;
  virtual std::int32_t position(ControlId control) const = 0;
  // A tip shown while the pointer rests on `control`, or, with none (0), on
  // `area` of the window: a disabled control takes no pointer of its own.
  virtual void add_tooltip(WindowId window, ControlId control, const UiRect& area, std::string_view text) = 0;

  // The primary display's modes and its desktop size.
  virtual UiDisplayReading display_modes() = 0;

  // A modal chooser over `owner`, run in a nested loop of messages like a
  // notice: the chosen file or folder, or none when the user cancelled.
  virtual std::optional<std::filesystem::path> choose(WindowId owner, const ChooserPlan& plan) = 0;

  // A modal box over `owner` (none: a box of its own), run in a nested loop
  // of messages until a button closes it. Enter presses the first button,
  // Escape "No" (or "OK" where that is the only one).
  virtual NoticeAnswer notice(WindowId owner, std::string_view caption, std::string_view text, NoticeIcon icon,
                              NoticeButtons buttons) = 0;

  virtual void start_timer(WindowId window, std::uint32_t timer_id, std::uint32_t milliseconds) = 0;
  virtual void stop_timer(WindowId window, std::uint32_t timer_id) = 0;

  // Delivers messages to the windows' handlers until quit() is called.
  virtual std::expected<void, std::string> run() = 0;
  virtual void quit() = 0;
};

}  // namespace qel_game::launcher
