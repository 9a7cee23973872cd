#pragma once

// Doubles of the services the main loop reaches through its hooks: a clock
// whose sleeps are instant, a scripted tape, window, pad bindings, debug panel
// and probe outputs that note what they were asked. Header only: the test kit
// itself does not link the game component.

#include <algorithm>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/main/frame_input.hpp"
#include "qel_game/diagnostics/run_hooks.hpp"

namespace testkit {

// A monotonic clock that moves only when told to or when slept on. A sleep may
// be made to end early, after a fraction of what was asked.
class FakeClock final : public qel_game::MonotonicClock {
 public:
  explicit FakeClock(qel_game::Instant start = {}) : time(start) {}
  qel_game::Instant now() const override { return time; }
  void sleep_for(std::chrono::nanoseconds duration) override {
    sleeps.push_back(duration);
    time += std::max(duration / sleep_divisor, std::chrono::nanoseconds(1));
  }
  void advance(std::chrono::nanoseconds duration) { time += duration; }

  qel_game::Instant time;
  std::vector<std::chrono::nanoseconds> sleeps;
  std::int64_t sleep_divisor = 1;  // 2: every sleep ends halfway (but never makes no progress)
};

// A tape whose replay answers are given in advance; it notes what it records.
class TapeDouble final : public qel_game::SessionTape {
 public:
  std::deque<qel_game::ReplayedClock> clock_answers;  // empty: live
  std::vector<std::uint64_t> recorded_frames;
  std::vector<std::string> lines;
  // Replaces the frame's events when set.
  std::optional<std::vector<qel_render::window::WindowInput>> replayed_events;
  std::vector<std::size_t> event_counts_seen;
  std::optional<qel_game::ControllerSample> replayed_controller;
  std::deque<std::uint64_t> intro_frames;  // empty: live
  int stops = 0;

  qel_game::ReplayedClock replayed_frame() override {
    if (clock_answers.empty()) return {};
    auto answer = clock_answers.front();
    clock_answers.pop_front();
    return answer;
  }
  void record_frame(std::uint64_t micros) override { recorded_frames.push_back(micros); }
  void frame_input(std::vector<qel_render::window::WindowInput>& events, std::vector<qel_game::FrameKeyEvent>&,
                   std::optional<std::uint32_t>) override {
    event_counts_seen.push_back(events.size());
    if (replayed_events) events = *replayed_events;
  }
  std::optional<qel_game::ControllerSample> controller(std::optional<qel_game::ControllerSample> live) override {
    return replayed_controller ? replayed_controller : live;
  }
  std::uint64_t intro_frame(std::optional<qel_game::Instant> start, qel_game::Instant now, float fps) override {
    if (intro_frames.empty()) return qel_game::live_intro_frame(start, now, fps);
    auto frame = intro_frames.front();
    intro_frames.pop_front();
    return frame;
  }
  bool card_due(bool live) override { return live; }
  std::uint32_t card_delta(std::uint32_t live) override { return std::min(live, qel_game::MAX_CARD_DELTA_US); }
  void stop_recording() override { ++stops; }
  std::expected<void, std::string> line(std::string_view text) override {
    lines.emplace_back(text);
    return {};
  }
};

// A window whose polls are given in advance; it notes what the loop set.
class WindowDouble final : public qel_game::LoopWindow {
 public:
  struct Poll {
    std::vector<qel_render::window::WindowInput> events;
    std::vector<std::uint32_t> key_timestamps;
    std::uint32_t previous_poll_ms = 0;
    std::uint32_t poll_ms = 0;
  };
  std::deque<Poll> polls;  // empty: nothing happened
  bool focus = true;
  std::optional<qel_game::ControllerSample> sample;
  std::vector<qel_render::window::PointerMode> pointer_modes;
  std::vector<bool> motor;

  qel_game::PolledInput poll() override {
    current_ = {};
    if (!polls.empty()) {
      current_ = std::move(polls.front());
      polls.pop_front();
    }
    return {current_.events, current_.key_timestamps, current_.previous_poll_ms, current_.poll_ms};
  }
  bool has_focus() const override { return focus; }
  void set_pointer_mode(qel_render::window::PointerMode mode) override { pointer_modes.push_back(mode); }
  void set_pad_small_motor(bool on) override { motor.push_back(on); }
  std::optional<qel_game::ControllerSample> controller_sample() const override { return sample; }

 private:
  Poll current_;
};

// The debug panel and console: which toggles and clicks arrived, and the
// errors to answer them with.
class DiagnosticsDouble final : public qel_game::LoopDiagnostics {
 public:
  int console_toggles = 0;
  int panel_toggles = 0;
  int hides = 0;
  int refreshes = 0;
  std::vector<std::pair<std::int32_t, std::int32_t>> clicks;
  std::optional<std::string> toggle_error;
  std::optional<std::string> click_error;
  std::optional<std::uint32_t> panel_window;
  bool panel_shown = false;
  bool console_shown = false;

  std::optional<std::string> toggle_console() override {
    ++console_toggles;
    return toggle_error;
  }
  bool console_visible() const override { return console_shown; }
  std::optional<std::string> toggle_debug_panel() override {
    ++panel_toggles;
    return toggle_error;
  }
  bool debug_panel_shown() const override { return panel_shown; }
  std::optional<std::uint32_t> debug_panel_window() const override { return panel_window; }
  std::optional<std::string> debug_panel_click(std::int32_t x, std::int32_t y) override {
    clicks.emplace_back(x, y);
    return click_error;
  }
  void hide_debug_panel() override {
    ++hides;
    panel_shown = false;
  }
  void refresh_debug_panel(const qel_game::FrameRecord&) override { ++refreshes; }
};

// Pad bindings with one table per context; a button's bit is its number.
class PadBindingsDouble final : public qel_game::PadBindings {
 public:
  std::uint8_t layout_byte = 1;
  std::map<std::uint8_t, std::vector<qel_game::PadBinding>> tables;
  std::vector<std::uint8_t> contexts;
  qel_game::StickValues stick{.xy = 0x1234'5678};

  std::uint8_t layout() const override { return layout_byte; }
  void set_context(std::uint8_t context) override { contexts.push_back(context); }
  std::span<const qel_game::PadBinding> bindings(std::uint8_t, std::uint8_t context) const override {
    auto found = tables.find(context);
    if (found == tables.end()) return {};
    return found->second;
  }
  std::uint8_t button_bit(qel_game::PadButton button) const override { return static_cast<std::uint8_t>(button); }
  qel_game::StickValues joystick_sample(std::uint8_t, const qel_game::ControllerSample&) const override {
    return stick;
  }
};

class VibrationDouble final : public qel_game::PadVibration {
 public:
  bool wants = false;
  std::vector<std::uint64_t> advanced;
  bool advance(std::uint64_t clock_us) override {
    advanced.push_back(clock_us);
    return wants;
  }
};

class ScriptedKeysDouble final : public qel_game::ScriptedKeys {
 public:
  std::map<std::uint64_t, std::vector<qel_game::WindowInput>> by_frame;
  std::vector<std::uint64_t> level_frames;  // as asked, one a frame
  std::span<const qel_game::WindowInput> events(std::uint64_t frame_number, std::uint64_t level_frame) override {
    level_frames.push_back(level_frame);
    auto found = by_frame.find(frame_number);
    if (found == by_frame.end()) return {};
    return found->second;
  }
};

// Notes the frames the probe outputs were written for.
class ProbeDouble final : public qel_game::ProbeOutputs {
 public:
  struct Frame {
    std::uint64_t number;
    std::string state;
    std::uint32_t frame_step_us;
    std::uint64_t tick;
    std::uint32_t rng_state;
    std::optional<qel_game::probe::PlayerCraftState> craft;
    std::optional<std::uint64_t> player_position_raw;  // while the frame's store holds the player
  };
  std::vector<Frame>* frames = nullptr;
  int* run_done_calls = nullptr;
  std::optional<std::string> fail_at_frame_error;
  std::uint64_t fail_at_frame = 0;

  std::expected<void, std::string> frame_done(const qel_game::FrameRecord& frame, qel_render::Renderer&) override {
    if (fail_at_frame_error && frame.frame_number == fail_at_frame) return std::unexpected(*fail_at_frame_error);
    if (frames) {
      std::optional<std::uint64_t> player;
      if (frame.entities != nullptr && frame.entities->player_id) {
        if (const auto* p = frame.entities->find_entity(*frame.entities->player_id)) player = p->position_raw();
      }
      frames->push_back({frame.frame_number, std::string(frame.state_label), frame.frame_step_us, frame.tick,
                         frame.rng_state, frame.craft, player});
    }
    return {};
  }
  std::expected<void, std::string> run_done(qel_render::Renderer&) override {
    if (run_done_calls) ++*run_done_calls;
    return {};
  }
};

// A player craft that answers a set state and keeps the poses it is handed.
class PlayerCraftDouble final : public qel_game::probe::PlayerCraft {
 public:
  std::optional<qel_game::probe::PlayerCraftState> flown;
  std::vector<qel_game::probe::StartPose>* poses = nullptr;
  std::optional<qel_game::probe::PlayerCraftState> state() const override { return flown; }
  void place(const qel_game::probe::StartPose& pose) override {
    if (poses) poses->push_back(pose);
  }
};

// Notes the crash log's notes and heartbeats.
class CrashNotesDouble final : public qel_game::CrashNotes {
 public:
  std::vector<std::string>* labels = nullptr;
  std::vector<std::uint64_t>* heartbeats = nullptr;
  std::vector<qel_game::RunPhase>* phases = nullptr;
  void note_game(const qel_game::GameNote& note) override {
    if (labels) labels->emplace_back(note.state_label);
  }
  void heartbeat(std::uint64_t frame_number) override {
    if (heartbeats) heartbeats->push_back(frame_number);
  }
  void step(qel_game::RunPhase phase) override {
    if (phases) phases->push_back(phase);
  }
};

}  // namespace testkit
