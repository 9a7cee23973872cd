#pragma once

// Diagnostics: probe runs, session logs and replays, crash logs and reports,
// the debug panel and console, and the run's service interfaces that they
// implement. It may include actors/ and presentation/; never main/.

// The services a run reaches through narrow interfaces: the session tape
// (recording and replay), the probe's outputs, the crash log's notes, scripted
// keys, the debug panel and diagnostic console, the pad's bindings and
// vibration, and the player craft as the probe sees it. Most have a default
// that does nothing (or answers live), so that a run stands without them; the
// owners of those services plug theirs in.

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qel_game/diagnostics/recording_head.hpp"
#include "qel_game/diagnostics/probe/player_craft.hpp"
#include "qel_render/window.hpp"

namespace qel_render {
class Renderer;
}
namespace qel_render::camera {
struct Camera;
}
namespace qel_game::entity {
class EntityManager;
}

namespace qel_game {

struct GameState;
struct ReplayPlayback;
class FreshLevelAdoptions;

using qel_render::window::ControllerSample;
using qel_render::window::PadButton;
using qel_render::window::WindowInput;

// A point on the run's monotonic clock, as time since the clock's own epoch.
using Instant = std::chrono::nanoseconds;

// The monotonic clock and the sleep that the frame pump and the intro film use.
class MonotonicClock {
 public:
  virtual ~MonotonicClock() = default;
  virtual Instant now() const = 0;
  // May end early.
  virtual void sleep_for(std::chrono::nanoseconds duration) = 0;
};

// std::chrono::steady_clock and this thread's sleep.
class SteadyClock final : public MonotonicClock {
 public:
  Instant now() const override;
  void sleep_for(std::chrono::nanoseconds duration) override;
};

// One key press or release of a frame: when in the frame it happened.
struct FrameKeyEvent {
  std::uint32_t key = 0;  // the platform's key code
  bool pressed = false;
  std::uint32_t offset_us = 0;
  friend bool operator==(const FrameKeyEvent&, const FrameKeyEvent&) = default;
};

// What the frame head hands on about the frame that has just ended.
struct FrameRecord {
  std::uint64_t frame_number = 0;
  const GameState* state = nullptr;
  std::string_view state_label;  // the state's name in the logs
  std::optional<std::uint32_t> level;  // the level loaded now, if any
  std::uint32_t frame_step_us = 0;
  std::uint32_t max_hull = 0;
  std::uint64_t tick = 0;
  std::uint32_t rng_state = 0;  // the world random generator
  const entity::EntityManager* entities = nullptr;
  const qel_render::camera::Camera* camera = nullptr;
  std::optional<probe::PlayerCraftState> craft;  // while a player craft is flown
};

// The replay's answer to the frame clock step.
struct ReplayedClock {
  enum class Kind : std::uint8_t {
    Live,   // no replay runs: the clock is live
    Frame,  // the recorded clock value of this frame
    Ended,  // the replay is over (used up or parted); the tape has let go of it
  };
  Kind kind = Kind::Live;
  std::uint64_t micros = 0;  // Frame
  std::string message;       // Ended: why
  std::uint64_t frames = 0;  // Ended: frames replayed
  bool resume = false;       // Ended: the run goes on live
};

// The longest wait of one loading-card callback that counts.
inline constexpr std::uint32_t MAX_CARD_DELTA_US = 125000;

// The session tape: records the frame's clock, input, controller and intro
// frame while a run records, and hands the recorded ones back while it replays.
class SessionTape {
 public:
  virtual ~SessionTape() = default;
  // The replay side of the frame clock step.
  virtual ReplayedClock replayed_frame() = 0;
  // Records the frame's clock value (while recording).
  virtual void record_frame(std::uint64_t micros) = 0;
  // The frame's window events and key events, live or replayed, recorded while recording.
  virtual void frame_input(std::vector<WindowInput>& events, std::vector<FrameKeyEvent>& keys,
                           std::optional<std::uint32_t> debug_panel_window) = 0;
  virtual std::optional<ControllerSample> controller(std::optional<ControllerSample> live) = 0;
  // The intro film's frame to show; `film_start` is empty while the film has not started.
  virtual std::uint64_t intro_frame(std::optional<Instant> film_start, Instant now, float fps) = 0;
  // The loading card's timers: whether its deadline has passed, and the
  // microseconds one of its callbacks waited (the live value capped at
  // MAX_CARD_DELTA_US).
  virtual bool card_due(bool live) = 0;
  virtual std::uint32_t card_delta(std::uint32_t live) = 0;
  // What the replay holds next for the loading card, when it holds that kind
  // of entry next: a replayed card neither sleeps nor waits on its deadline.
  virtual std::optional<bool> replayed_card_due() const { return std::nullopt; }
  virtual std::optional<std::uint32_t> replayed_card_delta() const { return std::nullopt; }
  // Network play: the recording ends for good.
  virtual void stop_recording() = 0;
  // One line of the recording (set-up's "display" line); nothing when not recording.
  virtual std::expected<void, std::string> line(std::string_view text) = 0;
};

// The tape of a run that replays nothing: everything is live, and a recording
// gets only the lines set-up writes. The recording's entries come with the
// session recorder.
class PlainTape final : public SessionTape {
 public:
  explicit PlainTape(std::optional<BufferedFile> recording) : recording_(std::move(recording)) {}
  ReplayedClock replayed_frame() override { return {}; }
  void record_frame(std::uint64_t) override {}
  void frame_input(std::vector<WindowInput>&, std::vector<FrameKeyEvent>&, std::optional<std::uint32_t>) override {}
  std::optional<ControllerSample> controller(std::optional<ControllerSample> live) override { return live; }
  std::uint64_t intro_frame(std::optional<Instant> film_start, Instant now, float fps) override;
  bool card_due(bool live) override { return live; }
  std::uint32_t card_delta(std::uint32_t live) override { return std::min(live, MAX_CARD_DELTA_US); }
  void stop_recording() override { recording_.reset(); }
  std::expected<void, std::string> line(std::string_view text) override;

 private:
  std::optional<BufferedFile> recording_;
};

// The film frame shown at `now`: floor(seconds since `film_start` × fps), 0
// before the start, saturating at both ends of the u64 range.
std::uint64_t live_intro_frame(std::optional<Instant> film_start, Instant now, float fps);

// The probe's per-frame outputs: event log, actor log, snapshots.
class ProbeOutputs {
 public:
  virtual ~ProbeOutputs() = default;
  // The outputs of the frame that has just ended (not called before the first frame).
  virtual std::expected<void, std::string> frame_done(const FrameRecord& frame, qel_render::Renderer& renderer) = 0;
  // The loop ended at its frame limit or where a replay ended: the final
  // snapshot, then the logs flushed. (A quit leaves the logs to their closing.)
  virtual std::expected<void, std::string> run_done(qel_render::Renderer& renderer) = 0;
  // Whether the frame about to run is one whose picture will be saved
  // (`last` when the frame limit ends the run with it).
  virtual bool snapshot_wanted(std::uint64_t frame_number, bool last) const {
    static_cast<void>(frame_number);
    static_cast<void>(last);
    return false;
  }
  // Whether any picture of the run's frames is saved at all; a hidden run
  // that saves none leaves its frames unmade.
  virtual bool pictures_wanted() const { return true; }
};

class NoProbeOutputs final : public ProbeOutputs {
 public:
  std::expected<void, std::string> frame_done(const FrameRecord&, qel_render::Renderer&) override { return {}; }
  std::expected<void, std::string> run_done(qel_render::Renderer&) override { return {}; }
};

// The phase of the run the crash log's watchdog reports.
enum class RunPhase : std::uint8_t { Frame = 1, LoadingWorld = 2 };

// What the crash log notes of the game at the head of each frame.
struct GameNote {
  std::optional<std::uint32_t> level;
  bool player_found = false;
  std::uint64_t position_raw = 0;  // the low 48 bits of the player's packed position
  std::uint32_t max_hull = 0;
  std::string_view state_label;
};

class CrashNotes {
 public:
  virtual ~CrashNotes() = default;
  virtual void note_game(const GameNote& note) = 0;
  virtual void heartbeat(std::uint64_t frame_number) = 0;
  virtual void step(RunPhase phase) = 0;
};

class NoCrashNotes final : public CrashNotes {
 public:
  void note_game(const GameNote&) override {}
  void heartbeat(std::uint64_t) override {}
  void step(RunPhase) override {}
};

// The window events a probe script makes in a frame: key presses and
// releases, and focus changes.
class ScriptedKeys {
 public:
  virtual ~ScriptedKeys() = default;
  // The scripted events due by the frame with this number (counted from 1)
  // and this level frame: how many frames so far, this one included, began in
  // live play (0 before the first). Valid until the next call.
  virtual std::span<const WindowInput> events(std::uint64_t frame_number, std::uint64_t level_frame) = 0;
};

class NoScriptedKeys final : public ScriptedKeys {
 public:
  std::span<const WindowInput> events(std::uint64_t, std::uint64_t) override { return {}; }
};

// The debug panel (its own window) and the diagnostic console. Operations that
// can fail return the error's text.
class LoopDiagnostics {
 public:
  virtual ~LoopDiagnostics() = default;
  virtual std::optional<std::string> toggle_console() = 0;
  // The console is shown and its window is visible.
  virtual bool console_visible() const = 0;
  virtual std::optional<std::string> toggle_debug_panel() = 0;
  virtual bool debug_panel_shown() const = 0;
  virtual std::optional<std::uint32_t> debug_panel_window() const = 0;
  virtual std::optional<std::string> debug_panel_click(std::int32_t x, std::int32_t y) = 0;
  virtual void hide_debug_panel() = 0;
  // Builds the panel's lines from the frame and renders them into its window.
  virtual void refresh_debug_panel(const FrameRecord& frame) = 0;
};

class NoDiagnostics final : public LoopDiagnostics {
 public:
  std::optional<std::string> toggle_console() override { return std::nullopt; }
  bool console_visible() const override { return false; }
  std::optional<std::string> toggle_debug_panel() override { return std::nullopt; }
  bool debug_panel_shown() const override { return false; }
  std::optional<std::uint32_t> debug_panel_window() const override { return std::nullopt; }
  std::optional<std::string> debug_panel_click(std::int32_t, std::int32_t) override { return std::nullopt; }
  void hide_debug_panel() override {}
  void refresh_debug_panel(const FrameRecord&) override {}
};

// A pad action: its kind and argument.
struct PadAction {
  std::uint8_t kind = 0;
  std::uint8_t argument = 0;
  friend bool operator==(const PadAction&, const PadAction&) = default;
};

// A chord of pad buttons: satisfied while every required button is held and
// no excluded one is.
struct PadBinding {
  std::span<const PadButton> required;
  std::span<const PadButton> excluded;
  PadAction action;
};

// The joystick record the pad bindings turn a controller sample into, in the
// first release's units: unsigned axes centred on 0x8000.
struct StickValues {
  std::uint32_t xy = 0x8000'8000;  // x in bits 0-15, y in bits 16-31
  std::array<std::uint16_t, 4> axes{0x8000, 0x8000, 0x8000, 0x8000};
  std::uint32_t buttons = 0;
  friend bool operator==(const StickValues&, const StickValues&) = default;
};

// The pad bindings: binding tables by layout and context, the button bits and
// the stick mapping.
class PadBindings {
 public:
  virtual ~PadBindings() = default;
  // 0: no pad bindings.
  virtual std::uint8_t layout() const = 0;
  virtual void set_context(std::uint8_t context) = 0;
  // The table of a layout and context (both non-zero); stable while the bindings live.
  virtual std::span<const PadBinding> bindings(std::uint8_t layout, std::uint8_t context) const = 0;
  // The bit of a button in the held mask (masked to 0-31 by the caller).
  virtual std::uint8_t button_bit(PadButton button) const = 0;
  virtual StickValues joystick_sample(std::uint8_t layout, const ControllerSample& sample) const = 0;
};

class PadVibration {
 public:
  virtual ~PadVibration() = default;
  // Advances by the frame's clock value (its elapsed time); whether the small motor should run.
  virtual bool advance(std::uint64_t clock_us) = 0;
};

// The services of one run. Every member is set (to the do-nothing default
// unless the caller gives its own), except the pad's and the player craft's:
// left empty, the run's set-up gives them the run's own.
struct RunHooks {
  // Makes the run's tape once set-up has written the recording head (with the
  // open recording) or knows there is none; `replay` is the recording the run
  // plays back, if any. When empty, the run uses the session tape.
  std::function<std::unique_ptr<SessionTape>(std::optional<BufferedFile> recording, ReplayPlayback* replay)> make_tape;
  // First, so that it outlives the services below that read it (the debug panel).
  std::shared_ptr<MonotonicClock> clock = std::make_shared<SteadyClock>();
  std::unique_ptr<ProbeOutputs> probe = std::make_unique<NoProbeOutputs>();
  std::unique_ptr<CrashNotes> crash_notes = std::make_unique<NoCrashNotes>();
  std::unique_ptr<ScriptedKeys> scripted_keys = std::make_unique<NoScriptedKeys>();
  std::unique_ptr<LoopDiagnostics> diagnostics = std::make_unique<NoDiagnostics>();
  // The bindings of the run's controller layout, its vibration and its player craft.
  std::unique_ptr<PadBindings> pad_bindings;
  std::unique_ptr<PadVibration> pad_vibration;
  std::unique_ptr<probe::PlayerCraft> player_craft;
  // The level adoptions that go through the families' checks; none: the run's own.
  std::shared_ptr<FreshLevelAdoptions> fresh_adoptions;
};

}  // namespace qel_game
