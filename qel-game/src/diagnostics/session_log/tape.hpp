#pragma once

// The session tape: everything in a frame that does not follow from the game
// state itself (the frame clock, the window input, the controller, the intro
// film's frame and the loading card's timing) passes through it. While a run
// records, the tape writes each value to the replay as it happens; while a
// run replays, it hands back the recorded values in their recorded order and
// watches that the game asks for them in that order. The first time the game
// asks for something else, the replay has parted from the recording.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qel_game/diagnostics/run_hooks.hpp"
#include "qel_game/diagnostics/session_log/recorder.hpp"
#include "qel_game/diagnostics/session_log/replay.hpp"

namespace qel_game::session_log {

using qel_game::WindowInput;
// One key event of a frame: key code, pressed, offset within the frame.
using KeyTiming = FrameKeyEvent;

// The readable form of a recorded entry: its variant name and fields.
std::string debug_text(const ReplayEntry& entry);

// The recorded entries still to come while a run replays.
class ReplayCursor {
 public:
  ReplayCursor(std::vector<ReplayEntry> entries, bool resume) : entries_(std::move(entries)), resume_(resume) {}

  // The text of a replay parting at entry `read` + 1, where the game asked
  // for `asked` and the recording holds `held`.
  static std::string parted(std::uint64_t read, std::string_view asked, const ReplayEntry& held);

  bool empty() const { return next_ == entries_.size(); }
  const ReplayEntry& front() const { return entries_[next_]; }
  // Takes the front entry off the queue.
  ReplayEntry take() {
    ++read_;
    return std::move(entries_[next_++]);
  }
  // Notes the parting, the first time only.
  void part(std::string text) {
    if (!parted_) parted_ = std::move(text);
  }

  const std::optional<std::string>& parted_text() const { return parted_; }
  std::uint64_t read() const { return read_; }
  std::uint64_t frames() const { return frames_; }
  bool resume() const { return resume_; }

 private:
  friend class Tape;
  std::vector<ReplayEntry> entries_;
  std::size_t next_ = 0;
  std::optional<std::string> parted_;
  std::optional<ControllerSample> controller_;
  std::uint64_t read_ = 0;
  std::uint64_t frames_ = 0;
  bool resume_ = false;
};

class Tape final : public SessionTape {
 public:
  Tape(std::optional<SessionRecorder> recorder, std::optional<ReplayCursor> cursor)
      : recorder_(std::move(recorder)), cursor_(std::move(cursor)) {}

  // The replay's side of the frame clock step: the recorded clock value, the
  // message that ends the replay (the cursor is then dropped), or live.
  ReplayedClock replayed_frame() override;
  // Records the frame's clock value, before the loop caps it.
  void record_frame(std::uint64_t micros) override;
  void frame_input(std::vector<WindowInput>& events, std::vector<KeyTiming>& keys,
                   std::optional<std::uint32_t> debug_panel_window) override;
  std::optional<ControllerSample> controller(std::optional<ControllerSample> live) override;
  std::uint64_t intro_frame(std::optional<Instant> film_start, Instant now, float fps) override;
  bool card_due(bool live) override;
  std::uint32_t card_delta(std::uint32_t live) override;
  std::optional<bool> replayed_card_due() const override;
  std::optional<std::uint32_t> replayed_card_delta() const override;
  void stop_recording() override;
  std::expected<void, std::string> line(std::string_view text) override;

  bool recording() const { return recorder_.has_value(); }
  const std::optional<ReplayCursor>& cursor() const { return cursor_; }

 private:
  void record(const ReplayEntry& entry);
  // One value of the kind `Entry` (with its value in `field`): recorded when
  // the replay holds it next, else live.
  template <class Entry, class Value>
  Value expected_entry(std::string_view label, Value live, Value Entry::*field);
  // The next recorded entry when it is of the kind `Entry` and the replay has not parted.
  template <class Entry>
  const Entry* next_held() const;

  std::optional<SessionRecorder> recorder_;
  std::optional<ReplayCursor> cursor_;
  std::vector<WindowInput> replayed_events_;
  std::vector<KeyTiming> replayed_keys_;
};

// The tape of a run: recording into `recording` (whose head is written) when
// given, replaying `replay`'s entries when given.
std::unique_ptr<SessionTape> make_tape(std::optional<BufferedFile> recording, ReplayPlayback* replay);

}  // namespace qel_game::session_log
