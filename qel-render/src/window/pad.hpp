#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

namespace qel_render::window::pad {

// Pad buttons as the game sees them. Face buttons are named by position:
// South is the bottom face button whatever its label.
enum class PadButton : std::uint8_t {
  South,
  East,
  West,
  North,
  Back,
  Start,
  LeftStick,
  RightStick,
  LeftShoulder,
  RightShoulder,
  LeftTrigger,
  RightTrigger,
  DPadUp,
  DPadDown,
  DPadLeft,
  DPadRight,
  LeftStickUp,
  LeftStickDown,
  LeftStickLeft,
  LeftStickRight,
};

// A change of a button's held state on the active pad.
struct PadChange {
  PadButton button;
  bool pressed;
  friend bool operator==(const PadChange&, const PadChange&) = default;
};
using Changes = std::vector<PadChange>;

// A game-controller button by its SDL number; nothing for GUIDE and for
// numbers beyond the D-pad.
std::optional<PadButton> from_controller_button(std::uint8_t sdl_button);

// Game-controller axes by their SDL numbers.
enum class PadAxis : std::uint8_t { LeftX, LeftY, RightX, RightY, TriggerLeft, TriggerRight };

// Whether a trigger or a left-stick direction of one pad counts as pressed.
struct AxisLatch {
  bool left_trigger = false;
  bool right_trigger = false;
  bool stick_up = false;
  bool stick_down = false;
  bool stick_left = false;
  bool stick_right = false;
  friend bool operator==(const AxisLatch&, const AxisLatch&) = default;
};

// Which pad the game listens to and which of its buttons are held. Pads are
// told apart by their SDL joystick instance ids. Every handler appends the
// changes it causes to `out`, in order.
class Routing {
 public:
  Routing();

  // Makes `id` the active pad; the buttons held on the previous one are released.
  void activate(std::int32_t id, Changes& out);
  // A button of the active pad went down or up; only real changes are emitted.
  void report(PadButton button, bool pressed, Changes& out);

  void controller_axis(std::int32_t id, std::uint8_t axis, std::int16_t value, Changes& out);
  void controller_button(std::int32_t id, std::uint8_t sdl_button, bool pressed, Changes& out);
  void device_removed(std::int32_t id, Changes& out);
  // Focus loss: everything held is released; the active pad stays.
  void release_held(Changes& out);

  const std::vector<PadButton>& held() const { return held_; }
  std::optional<std::int32_t> active() const { return active_; }
  std::optional<AxisLatch> latch(std::int32_t id) const;

 private:
  AxisLatch& latch_for(std::int32_t id);

  std::vector<PadButton> held_;
  std::optional<std::int32_t> active_;
  std::vector<std::pair<std::int32_t, AxisLatch>> latches_;
};

// The analogue state of a game controller, as SDL reports it: sticks -32768
// to 32767 (up and left negative), triggers 0 to 32767. No dead zone, scaling
// or inversion: the pad bindings apply those.
struct PadSnapshot {
  std::int16_t left_x = 0;
  std::int16_t left_y = 0;
  std::int16_t right_x = 0;
  std::int16_t right_y = 0;
  std::int16_t left_trigger = 0;
  std::int16_t right_trigger = 0;
  // South, East, West, North, LeftShoulder, RightShoulder, Back, Start,
  // LeftStick, RightStick.
  std::array<bool, 10> buttons{};
  friend bool operator==(const PadSnapshot&, const PadSnapshot&) = default;
};

// The state of a plain joystick: axes 0 to 5, and bit i set while button i
// (below 32) is down.
struct JoystickSnapshot {
  std::array<std::int16_t, 6> axes{};
  std::uint32_t buttons = 0;
  friend bool operator==(const JoystickSnapshot&, const JoystickSnapshot&) = default;
};

// One frame's analogue sample of the active pad.
using ControllerSample = std::variant<PadSnapshot, JoystickSnapshot>;

// The pad's small (high-frequency) rumble motor is driven every frame; a 100 ms
// rumble is renewed at most every 50 ms while it stays on, and switching off
// sends one stop.
class SmallMotor {
 public:
  static constexpr std::uint64_t RENEW_AFTER_MS = 50;
  static constexpr std::uint32_t DURATION_MS = 100;

  // Records the request and says whether a rumble command goes out for it.
  bool accept(bool on, std::uint64_t now_ms);

  struct Command {
    bool on;
    std::uint64_t at_ms;
  };
  std::optional<Command> last() const { return last_; }

 private:
  std::optional<Command> last_;
};

}  // namespace qel_render::window::pad
