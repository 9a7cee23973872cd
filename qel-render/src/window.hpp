#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "qel_render/window/pad.hpp"

struct SDL_Window;

namespace qel_render::window {

class Controllers;
using pad::ControllerSample;
using pad::JoystickSnapshot;
using pad::PadButton;
using pad::PadSnapshot;

// How the mouse pointer behaves over the game window.
enum class PointerMode : std::uint8_t {
  Captured = 0,  // relative mouse mode, cursor hidden
  Hidden = 1,    // cursor hidden
  Visible = 2,   // cursor shown
};

// Where a new window goes.
struct WindowPlacement {
  // Position and client size of a window that was not full screen.
  struct Windowed {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
  };
  // Centred on this display.
  struct OnDisplay {
    std::int32_t display = 0;
  };
  // SDL centres the window.
  struct Centered {};
  std::variant<Windowed, OnDisplay, Centered> value = Centered{};
};

// One input record of a frame, in the order SDL queued the events.
struct WindowInput {
  struct Quit {
    bool operator==(const Quit&) const = default;
  };
  struct Resized {
    std::int32_t width;
    std::int32_t height;
    bool operator==(const Resized&) const = default;
  };
  struct KeyDown {
    std::int32_t key;  // SDL key code
    bool operator==(const KeyDown&) const = default;
  };
  struct KeyUp {
    std::int32_t key;
    bool operator==(const KeyUp&) const = default;
  };
  struct MouseMotion {
    std::int32_t dx;
    std::int32_t dy;
    bool operator==(const MouseMotion&) const = default;
  };
  struct MouseDown {
    std::uint8_t button;  // 1 left, 2 middle, 3 right, 4 and 5 extra; 0 for anything else
    bool operator==(const MouseDown&) const = default;
  };
  struct MouseUp {
    std::uint8_t button;
    bool operator==(const MouseUp&) const = default;
  };
  struct MouseWheel {
    std::int32_t amount;
    bool operator==(const MouseWheel&) const = default;
  };
  struct Pad {
    PadButton button;
    bool pressed;
    bool operator==(const Pad&) const = default;
  };
  struct FocusLost {
    bool operator==(const FocusLost&) const = default;
  };
  struct FocusGained {
    bool operator==(const FocusGained&) const = default;
  };
  struct OtherWindowClick {
    std::uint32_t window_id;
    std::int32_t x;
    std::int32_t y;
    bool operator==(const OtherWindowClick&) const = default;
  };
  struct CloseRequested {
    std::uint32_t window_id;
    bool operator==(const CloseRequested&) const = default;
  };
  // The alternative's index is the record's tag.
  using Value = std::variant<Quit, Resized, KeyDown, KeyUp, MouseMotion, MouseDown, MouseUp, MouseWheel, Pad, FocusLost,
                             FocusGained, OtherWindowClick, CloseRequested>;
  Value value;

  std::size_t tag() const { return value.index(); }
  bool operator==(const WindowInput&) const = default;
};

struct SdlWindowDeleter {
  void operator()(SDL_Window* window) const;
};
// A game window; the renderer that asked for it owns it and must drop it
// before the GameWindow goes.
using SdlWindow = std::unique_ptr<SDL_Window, SdlWindowDeleter>;

// The one owner of SDL in the process: its subsystems, the event pump, the
// pads, and the id of the game window. Main thread only.
class GameWindow {
 public:
  // Starts SDL. A hidden run has no pads and plays every sound into the
  // dummy audio driver.
  static std::expected<GameWindow, std::string> create(bool hidden);

  GameWindow(GameWindow&&) noexcept;
  GameWindow& operator=(GameWindow&&) noexcept;
  ~GameWindow();

  // Creates the game window, titled "QEL"; never full screen (see apply_display).
  std::expected<SdlWindow, std::string> build_window(std::uint32_t width, std::uint32_t height,
                                                     const WindowPlacement& placement, bool opengl);

  // The game window has keyboard focus.
  bool has_focus() const;
  void set_pointer_mode(PointerMode mode);
  void release_mouse_capture();

  // Empties SDL's queue and returns this frame's input; valid until the next poll.
  std::span<const WindowInput> poll_events();

  // The SDL timestamps of the key records of the last poll, one per record, in order.
  std::span<const std::uint32_t> key_timestamps() const;
  std::uint32_t previous_poll_ticks() const;
  std::uint32_t last_poll_ticks() const;

  std::optional<std::uint32_t> window_id() const;
  bool pointer_captured() const;
  std::optional<PointerMode> pointer_mode() const;
  bool hidden() const;
  // Absent in a hidden run and when SDL's controller support did not start.
  const Controllers* controllers() const;

  // The analogue state of the active pad (else the first one connected).
  std::optional<ControllerSample> controller_sample() const;
  // Drives the active pad's small rumble motor; called every frame.
  void set_pad_small_motor(bool on);
  // The same at a given time on the monotonic millisecond clock.
  void set_pad_small_motor(bool on, std::uint64_t now_ms);

 private:
  struct State;
  explicit GameWindow(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// The platform's name of a key code ("A", "Left Shift", ...); empty for a code
// it has no name for. Needs no window.
std::string key_name(std::int32_t key);
// The key code the platform gives a key name ("Up", "Right Shift", ...); 0 for
// a name it does not know, or one that holds a zero byte. Needs no window.
std::int32_t key_from_name(std::string_view name);

}  // namespace qel_render::window
