#pragma once

// A run's replay file: a line-oriented text file that a person can read and
// edit, holding what a later run needs to play the recorded run again. The
// reader is here; the writer is SessionRecorder (recorder.hpp).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "qel_render/config.hpp"
#include "qel_render/window/pad.hpp"

namespace qel_game::session_log {

using Path = std::filesystem::path;
using qel_render::window::pad::ControllerSample;

// The first line of every replay file.
inline constexpr std::string_view REPLAY_HEADER = "qel-game session replay 1";

// One recorded event. The alternative's index is the entry's tag.
struct ReplayEntry {
  // Microseconds that the frame's clock advanced.
  struct Frame {
    std::uint64_t us;
    bool operator==(const Frame&) const = default;
  };
  struct Key {
    std::int32_t key;  // the platform's key code
    bool pressed;
    std::uint32_t offset_us;  // the event's time within its frame
    bool operator==(const Key&) const = default;
  };
  struct MouseMotion {
    std::int32_t x;
    std::int32_t y;
    bool operator==(const MouseMotion&) const = default;
  };
  struct MouseButton {
    std::uint8_t button;  // 1 left, 2 middle, 3 right, 4 and 5 extra; 0 any other
    bool pressed;
    bool operator==(const MouseButton&) const = default;
  };
  struct MouseWheel {
    std::int32_t amount;
    bool operator==(const MouseWheel&) const = default;
  };
  struct PadButton {
    qel_render::window::pad::PadButton button;
    bool pressed;
    bool operator==(const PadButton&) const = default;
  };
  struct Focus {
    bool gained;
    bool operator==(const Focus&) const = default;
  };
  struct Resize {
    std::uint32_t width;
    std::uint32_t height;
    bool operator==(const Resize&) const = default;
  };
  struct Quit {
    bool operator==(const Quit&) const = default;
  };
  // The open controller's state; nothing when no controller is open.
  struct Controller {
    std::optional<ControllerSample> sample;
    bool operator==(const Controller&) const = default;
  };
  struct IntroFrame {
    std::uint64_t frame;
    bool operator==(const IntroFrame&) const = default;
  };
  // The loading card's timer had run out.
  struct CardDue {
    bool due;
    bool operator==(const CardDue&) const = default;
  };
  // Microseconds of one loading-card callback.
  struct CardDelta {
    std::uint32_t us;
    bool operator==(const CardDelta&) const = default;
  };
  // Why the recording ends.
  struct End {
    std::string text;
    bool operator==(const End&) const = default;
  };
  using Value = std::variant<Frame, Key, MouseMotion, MouseButton, MouseWheel, PadButton, Focus, Resize, Quit,
                             Controller, IntroFrame, CardDue, CardDelta, End>;
  Value value;

  std::size_t tag() const { return value.index(); }
  bool operator==(const ReplayEntry&) const = default;
};

// A parsed replay file.
struct SessionReplay {
  // The recorded command line, the program path first.
  std::optional<std::vector<std::string>> args;
  // Recorded environment values, in file order.
  std::vector<std::pair<std::string, std::string>> env;
  // Every entry in file order, repeated entries expanded.
  std::vector<ReplayEntry> entries;
  // The window's size as the recorded run set it up.
  std::optional<std::pair<std::uint32_t, std::uint32_t>> display;

  // Reads and parses a replay file. The error is the system's text for a
  // file that cannot be read, else "replay line N: " and what is wrong there.
  static std::expected<SessionReplay, std::string> read(const Path& path);
  // The same for a replay already in memory.
  static std::expected<SessionReplay, std::string> parse(std::string_view text);
};

// The whole file at `path`, or the system's text for why it cannot be read.
std::expected<std::string, std::string> read_text(const Path& path);

// One decimal field of a replay line: an optional leading "+" (or "-" where
// the type is signed), then digits only, within the type's range. Nothing for
// a missing or empty word, a lone sign, any other character, or an overflow.
template <typename T>
std::optional<T> number(std::optional<std::string_view> word);

extern template std::optional<std::int32_t> number<std::int32_t>(std::optional<std::string_view>);
extern template std::optional<std::uint32_t> number<std::uint32_t>(std::optional<std::string_view>);
extern template std::optional<std::int16_t> number<std::int16_t>(std::optional<std::string_view>);
extern template std::optional<std::uint64_t> number<std::uint64_t>(std::optional<std::string_view>);
extern template std::optional<std::uint8_t> number<std::uint8_t>(std::optional<std::string_view>);

// The name a replay file gives a pad button ("South", "DPadLeft", ...).
std::string_view pad_button_name(qel_render::window::pad::PadButton button);

}  // namespace qel_game::session_log

namespace qel_game {

// A recording being played back: what set-up compares with the live run. Its
// entries reach the loop through the tape.
struct ReplayPlayback {
  std::optional<qel_render::config::Resolution> display;
  // The parsed recording, its private copy of the saves the run plays from,
  // and whether the game goes on live where the recording ends.
  session_log::SessionReplay recording;
  std::filesystem::path saves;
  bool resume = false;
};

}  // namespace qel_game
