#pragma once

// The frame's input phase: everything the user, the recording or the probe
// script did since the previous frame becomes the frame's input lists, and the
// inputs that belong to the loop itself (diagnostic console, debug panel,
// window closing, focus, rumble, pointer capture, pad binding context) are
// handled here. State handlers read only the lists.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "qel_game/craft/gameplay_keys.hpp"
#include "qel_game/diagnostics/run_hooks.hpp"
#include "qel_render/window.hpp"

namespace qel_render {
class Renderer;
}

namespace qel_game {

using qel_render::window::PointerMode;

inline constexpr std::uint32_t KEY_BACKQUOTE = 96;
inline constexpr std::uint32_t KEY_F12 = 0x40000045;
inline constexpr std::uint32_t KEY_LEFT_SHIFT = 0x400000E1;
inline constexpr std::uint32_t KEY_RIGHT_SHIFT = 0x400000E5;

// One poll of the window: its records, the timestamps of its key records (one
// per key record, in order) and the times of this and the previous poll, all
// in whole milliseconds.
struct PolledInput {
  std::span<const WindowInput> events;
  std::span<const std::uint32_t> key_timestamps;
  std::uint32_t previous_poll_ms = 0;
  std::uint32_t poll_ms = 0;
};

// What the input phase needs of the game window.
class LoopWindow {
 public:
  virtual ~LoopWindow() = default;
  virtual PolledInput poll() = 0;
  virtual bool has_focus() const = 0;
  virtual void set_pointer_mode(PointerMode mode) = 0;
  virtual void set_pad_small_motor(bool on) = 0;
  virtual std::optional<ControllerSample> controller_sample() const = 0;
};

// The game window itself.
class GameWindowInput final : public LoopWindow {
 public:
  explicit GameWindowInput(qel_render::window::GameWindow& window) : window_(&window) {}
  PolledInput poll() override;
  bool has_focus() const override { return window_->has_focus(); }
  void set_pointer_mode(PointerMode mode) override { window_->set_pointer_mode(mode); }
  void set_pad_small_motor(bool on) override { window_->set_pad_small_motor(on); }
  std::optional<ControllerSample> controller_sample() const override { return window_->controller_sample(); }

 private:
  qel_render::window::GameWindow* window_;
};

// What the phase reads of the game state.
struct InputView {
  std::size_t state_index = 0;     // the GameState's index
  bool overlay_shell = false;      // a pause menu is drawn over live play
  std::uint8_t results_phase = 3;  // Playing: the world-complete results phase (below 3: the campaign map)
  bool fullscreen_map_open = false;
  std::uint32_t cheat_flags = 0;  // Playing: bit 2 gives F12 to the game
};

// The frame's part of the loop that the phase is run with.
struct InputFrame {
  std::uint64_t frame_number = 0;
  std::uint64_t clock_us = 0;  // the clock's own value (pad vibration)
  std::uint32_t frame_step_us = 0;
  bool fixed_step = false;
  bool hidden = false;
  InputView view;
  const qel_render::Renderer* renderer = nullptr;  // asked for its window placement
};

// The services the phase goes through.
struct InputServices {
  LoopWindow& window;
  SessionTape& tape;
  ScriptedKeys& scripted_keys;
  LoopDiagnostics& diagnostics;
  PadBindings& pad_bindings;
  PadVibration& pad_vibration;
};

// A frame's input: the lists live for one frame and are cleared (their room
// kept) at the frame end.
struct FrameInput {
  std::vector<WindowInput> events;
  std::vector<FrameKeyEvent> keys;
  std::vector<PadAction> pad_actions;
  std::vector<PadAction> released_pad_actions;
  bool focus_lost_now = false;
  bool focus_regained_now = false;
  std::optional<ControllerSample> controller;
  std::optional<StickValues> stick;  // present when the stick sample was taken
  // The keyboard keys the pad's satisfied bindings hold (empty without a pad).
  HeldKeys pad_held_keys;

  FrameInput();
  void clear();
  bool has_quit() const;
};

// A key event's offset into the frame: how long after the previous poll the
// key changed, at most the frame step; 0 with a fixed step or no timestamp.
std::uint32_t key_offset_us(std::optional<std::uint32_t> timestamp_ms, std::uint32_t previous_poll_ms,
                            std::uint32_t poll_ms, std::uint32_t frame_step_us, bool fixed_step);

PointerMode pointer_mode_for(bool has_focus, bool debug_panel_shown, bool console_visible, const InputView& view,
                             bool placement_on_display);

std::uint8_t pad_binding_context(const InputView& view);

class FrameInputPhase {
 public:
  FrameInputPhase();

  // Fills `input` (cleared beforehand by the frame end).
  void run(const InputServices& services, const InputFrame& frame, FrameInput& input);

  bool unfocused() const { return unfocused_; }
  std::uint32_t held_pad_mask() const { return held_mask_; }

 private:
  void filter(const InputServices& services, const InputFrame& frame, FrameInput& input);
  void pad_chords(const InputServices& services, const InputFrame& frame, FrameInput& input);
  void pad_held_keys(const PadBindings& pad, std::uint8_t context, HeldKeys& keys) const;

  std::vector<WindowInput> raw_events_;
  std::uint32_t held_mask_ = 0;
  // The satisfied flag of each binding of the table they were worked out for.
  std::vector<bool> satisfied_;
  std::vector<bool> satisfied_now_;
  std::uint8_t table_layout_ = 0;
  std::uint8_t table_context_ = 0;
  bool unfocused_ = false;
  // The frames so far that began in live play, for the scripted keys.
  std::uint64_t level_frames_ = 0;
};

}  // namespace qel_game
