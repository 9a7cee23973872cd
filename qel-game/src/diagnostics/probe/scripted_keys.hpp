#pragma once

// Scripted keys: a probe run presses and releases keys at chosen frames
// without anyone at the keyboard. The events join the frame's own window
// events, so the game cannot tell them from real keys.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qel_game/diagnostics/run_hooks.hpp"

namespace qel_game::probe {

// The name that stands for the window losing (released) and gaining
// (pressed) the input focus.
inline constexpr std::string_view WINDOW_FOCUS_KEY = "Window Focus";

// One element of a scripted-key file.
struct ScriptedKey {
  std::uint64_t frame = 0;  // counted from 1
  std::string key;          // a platform key name, or "Window Focus"
  bool pressed = false;
  friend bool operator==(const ScriptedKey&, const ScriptedKey&) = default;
};

// Parses a scripted-key file: a JSON list whose elements are objects with
// "frame", "key" and "pressed" (other keys ignored) or three-element arrays in
// that order. The error is the JSON reader's message.
std::expected<std::vector<ScriptedKey>, std::string> parse_scripted_keys(std::string_view json_text);

// The converted script, delivered frame by frame.
class InputReplay final : public ScriptedKeys {
 public:
  struct Event {
    std::optional<std::int32_t> key;  // absent for the window focus
    std::uint64_t frame = 0;
    bool pressed = false;
    friend bool operator==(const Event&, const Event&) = default;
  };

  InputReplay() = default;

  // Converts the keys in file order: frames from 1 and never going down,
  // names the platform knows.
  static std::expected<InputReplay, std::string> from_keys(std::span<const ScriptedKey> keys);

  // The window events due by `frame_number`, in file order; moves past them.
  std::span<const WindowInput> events(std::uint64_t frame_number) override;

  std::span<const Event> converted() const { return events_; }

 private:
  std::vector<Event> events_;
  std::size_t cursor_ = 0;
  std::vector<WindowInput> due_;
};

}  // namespace qel_game::probe
