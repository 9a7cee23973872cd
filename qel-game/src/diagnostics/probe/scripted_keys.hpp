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
  // The frame counts only the frames that began in live play, so the key
  // lands at the same moment of the level however long loading or joining
  // took.
  bool in_level = false;
  friend bool operator==(const ScriptedKey&, const ScriptedKey&) = default;
};

// Parses a scripted-key file: a JSON list whose elements are objects with
// "frame", "key" and "pressed" (other keys ignored) or three-element arrays in
// that order. An object may give "level_frame" in place of "frame": the frame
// counted over the frames in live play, from 1. The error is the JSON
// reader's message, or names the element's bad frame.
std::expected<std::vector<ScriptedKey>, std::string> parse_scripted_keys(std::string_view json_text);

// The converted script, delivered frame by frame.
class InputReplay final : public ScriptedKeys {
 public:
  struct Event {
    std::optional<std::int32_t> key;  // absent for the window focus
    std::uint64_t frame = 0;
    bool pressed = false;
    bool in_level = false;  // `frame` is a level frame
    friend bool operator==(const Event&, const Event&) = default;
  };

  InputReplay() = default;

  // Converts the keys in file order: frames from 1 and never going down (the
  // frames and the level frames each on their own), names the platform knows.
  static std::expected<InputReplay, std::string> from_keys(std::span<const ScriptedKey> keys);

  // The window events due by `frame_number` or, for a level frame, by
  // `level_frame`, in file order (an event not yet due holds back the ones
  // after it); moves past them.
  std::span<const WindowInput> events(std::uint64_t frame_number, std::uint64_t level_frame) override;

  std::span<const Event> converted() const { return events_; }

 private:
  std::vector<Event> events_;
  std::size_t cursor_ = 0;
  std::vector<WindowInput> due_;
};

}  // namespace qel_game::probe
