/*
 * Turns one poll of the window, plus scripted keys, into the input of one frame.
 * FrameInputPhase::run gathers raw events and key records, hands them to the tape, then filters
 * out what the console and debug panel take for themselves. From the filtered events it derives
 * focus changes and pad actions, and finally samples the controller. The phase keeps the held
 * buttons, the satisfied bindings and the focus state from frame to frame, so run must see the
 * frames in order.
 */
#include "qel_game/main/frame_input.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>

#include "qel_core/overloaded.hpp"
#include "qel_game/input/pad_layout.hpp"
#include "qel_render/renderer.hpp"

namespace qel_game {

namespace {

using qel_core::Overloaded;
using Input = WindowInput;

// Room for a busy frame; a larger burst grows the lists once.
constexpr std::size_t EVENTS_PER_FRAME = 256;

// The state index of active play; pad contexts, pointer capture, the F12 rule and the level frame
// count all depend on it.
constexpr std::size_t PLAYING = 8;

bool is_key(const WindowInput& event) {
  return std::holds_alternative<Input::KeyDown>(event.value) || std::holds_alternative<Input::KeyUp>(event.value);
}

// Actions of kinds 9 to 15 are never reported through the chords.
bool reported_kind(const PadAction& action) { return action.kind < 9 || action.kind > 15; }

// Kinds 0 and 24 are told apart by their argument, the others by kind alone.
bool same_action(const PadAction& a, const PadAction& b) {
  if (a.kind != b.kind) return false;
  return (a.kind != 0 && a.kind != 24) || a.argument == b.argument;
}

// Masking with 31 keeps the shift within the 32-bit mask, since a shift by 32 or more is
// undefined. No buttons give the mask 0.
std::uint32_t button_mask(const PadBindings& pad, std::span<const PadButton> buttons) {
  std::uint32_t mask = 0;
  for (PadButton button : buttons) mask |= std::uint32_t{1} << (pad.button_bit(button) & 31);
  return mask;
}

// Further held buttons do no harm unless they are excluded. With required bits 0 and 3 the mask is
// 9; held 11 passes, unless bit 1 is excluded. A binding that requires nothing holds until an
// excluded button is down.
bool satisfied(const PadBindings& pad, const PadBinding& binding, std::uint32_t held) {
  const std::uint32_t required = button_mask(pad, binding.required);
  return (held & required) == required && (held & button_mask(pad, binding.excluded)) == 0;
}

void report(std::string_view what, const std::optional<std::string>& error) {
  if (error) fmt::print(stderr, "{}{}\n", what, *error);
}

}  // namespace

PolledInput GameWindowInput::poll() {
  PolledInput polled;
  // The poll comes first, so the timestamps and poll times read below are those the window holds
  // after it.
  polled.events = window_->poll_events();
  polled.key_timestamps = window_->key_timestamps();
  polled.previous_poll_ms = window_->previous_poll_ticks();
  polled.poll_ms = window_->last_poll_ticks();
  return polled;
}

FrameInput::FrameInput() {
  events.reserve(EVENTS_PER_FRAME);
  keys.reserve(EVENTS_PER_FRAME);
  pad_actions.reserve(64);
  released_pad_actions.reserve(64);
}

// Must run between frames, because FrameInputPhase::run appends to the lists and sets the focus
// flags without resetting them. Clearing a vector keeps its capacity, so the room reserved in the
// constructor stays in use.
void FrameInput::clear() {
  events.clear();
  keys.clear();
  pad_actions.clear();
  released_pad_actions.clear();
  focus_lost_now = false;
  focus_regained_now = false;
  controller.reset();
  stick.reset();
  pad_held_keys.clear();
}

bool FrameInput::has_quit() const {
  return std::any_of(events.begin(), events.end(),
                     [](const WindowInput& e) { return std::holds_alternative<Input::Quit>(e.value); });
}

// Places a key within the frame by its distance from the previous poll. With polls at 1000 and
// 1016 ms and a step of 16000, a key at 1004 gets 4000, one at 990 gets 0 and one at 1016 gets
// 16000. A fixed step or a missing timestamp puts the key at the frame's start.
std::uint32_t key_offset_us(std::optional<std::uint32_t> timestamp_ms, std::uint32_t previous_poll_ms,
                            std::uint32_t poll_ms, std::uint32_t frame_step_us, bool fixed_step) {
  if (fixed_step || !timestamp_ms) return 0;
  if (*timestamp_ms >= poll_ms) return frame_step_us;
  const std::uint64_t since_previous = *timestamp_ms > previous_poll_ms ? *timestamp_ms - previous_poll_ms : 0;
  // The step can be shorter than the time between the polls; the minimum keeps the offset inside
  // the frame.
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(since_previous * 1000, frame_step_us));
}

// The first test comes before capture, so that losing focus or showing the console or debug panel
// during play gives the pointer back.
PointerMode pointer_mode_for(bool has_focus, bool debug_panel_shown, bool console_visible, const InputView& view,
                             bool placement_on_display) {
  if (!has_focus || debug_panel_shown || console_visible) return PointerMode::Visible;
  if (view.state_index == PLAYING && !view.overlay_shell) return PointerMode::Captured;
  return placement_on_display ? PointerMode::Hidden : PointerMode::Visible;
}

// Picks the table of pad bindings for the current screen. The overlay shell is tested first, so in
// play it gives 2, as the pause state does, and not 5 to 7. Context 0 has no chords: pad_chords
// stops there.
std::uint8_t pad_binding_context(const InputView& view) {
  if (view.overlay_shell) return 2;
  switch (view.state_index) {
    case 0:  // Intro
      return 3;
    case 1:  // Menu
      return 1;
    case 3:  // OpeningCinematic
      return 4;
    case 6:  // Paused
      return 2;
    case PLAYING:
      // A results phase below 3 outranks the map: phase 2 with the map open gives 7, phase 3 gives
      // 6.
      if (view.results_phase < 3) return 7;
      return view.fullscreen_map_open ? 6 : 5;
    default:  // Loading, PostIntro, ClosingSceneLeg, ReturningToFrontend
      return 0;
  }
}

FrameInputPhase::FrameInputPhase() { raw_events_.reserve(EVENTS_PER_FRAME); }

// The order of the steps matters: the tape sees the events before the filter, while focus and
// chords read the filtered list. The caller passes an input that has been cleared.
void FrameInputPhase::run(const InputServices& services, const InputFrame& frame, FrameInput& input) {
  // Window events, with an offset for every key record.
  raw_events_.clear();
  const PolledInput polled = services.window.poll();
  std::size_t next_timestamp = 0;
  for (const WindowInput& event : polled.events) {
    raw_events_.push_back(event);
    if (!is_key(event)) continue;
    std::optional<std::uint32_t> timestamp;
    // Timestamps match key events by position, so other events must not use one up. Keys beyond
    // the end of the list get no timestamp and thus offset 0.
    if (next_timestamp < polled.key_timestamps.size()) timestamp = polled.key_timestamps[next_timestamp++];
    const bool pressed = std::holds_alternative<Input::KeyDown>(event.value);
    const std::int32_t key =
        pressed ? std::get<Input::KeyDown>(event.value).key : std::get<Input::KeyUp>(event.value).key;
    input.keys.push_back(
        {static_cast<std::uint32_t>(key), pressed,
         key_offset_us(timestamp, polled.previous_poll_ms, polled.poll_ms, frame.frame_step_us, frame.fixed_step)});
  }

  // Scripted keys come after the window's, each at the frame's start.
  if (frame.view.state_index == PLAYING) ++level_frames_;
  // The level frame count was raised first, so it includes this frame. It stands still outside
  // play and is not reset here.
  for (const WindowInput& event : services.scripted_keys.events(frame.frame_number, level_frames_)) {
    raw_events_.push_back(event);
    if (const auto* down = std::get_if<Input::KeyDown>(&event.value)) {
      input.keys.push_back({static_cast<std::uint32_t>(down->key), true, 0});
    } else if (const auto* up = std::get_if<Input::KeyUp>(&event.value)) {
      input.keys.push_back({static_cast<std::uint32_t>(up->key), false, 0});
    }
  }

  // The tape gets the unfiltered events, console and debug panel keys included. The filter then
  // works on raw_events_ as they stand after this call.
  services.tape.frame_input(raw_events_, input.keys, services.diagnostics.debug_panel_window());
  filter(services, frame, input);

  // The vibration advances whatever the layout is; layout 0 just keeps the motor off.
  const bool motor = services.pad_vibration.advance(frame.clock_us);
  services.window.set_pad_small_motor(motor && services.pad_bindings.layout() != 0);

  // Without a renderer the placement counts as not on a display, which leaves the pointer visible
  // outside play.
  const bool placement_on_display = frame.renderer != nullptr && frame.renderer->window_placement().value.index() == 1;
  services.window.set_pointer_mode(
      pointer_mode_for(services.window.has_focus(), services.diagnostics.debug_panel_shown(),
                       services.diagnostics.console_visible(), frame.view, placement_on_display));

  services.pad_bindings.set_context(pad_binding_context(frame.view));

  // Only the frame's last focus change counts.
  for (auto it = input.events.rbegin(); it != input.events.rend(); ++it) {
    if (std::holds_alternative<Input::FocusLost>(it->value)) {
      // Reported only when the state really changes. Focus lost and regained within one frame ends
      // with the gain, finds unfocused_ still false and sets neither flag.
      input.focus_lost_now = !unfocused_;
      unfocused_ = true;
      break;
    }
    if (std::holds_alternative<Input::FocusGained>(it->value)) {
      input.focus_regained_now = unfocused_;
      unfocused_ = false;
      break;
    }
  }

  // Without events no button can have changed, so the flags from the last call still stand. Held
  // keys are worked out in every frame, since a held button sends no new event.
  if (!input.events.empty()) pad_chords(services, frame, input);
  pad_held_keys(services.pad_bindings, pad_binding_context(frame.view), input.pad_held_keys);

  input.controller = services.tape.controller(services.window.controller_sample());
  // The stick stays empty under the overlay shell, although the controller sample is still passed
  // on.
  if (input.controller && !frame.view.overlay_shell) {
    input.stick = services.pad_bindings.joystick_sample(services.pad_bindings.layout(), *input.controller);
  }
}

// Decides which raw events reach input.events. The records in input.keys are not filtered, so they
// still contain the keys swallowed here.
void FrameInputPhase::filter(const InputServices& services, const InputFrame& frame, FrameInput& input) {
  LoopDiagnostics& diagnostics = services.diagnostics;
  for (const WindowInput& event : raw_events_) {
    std::visit(
        Overloaded{
            [&](const Input::KeyDown& key) {
              const auto code = static_cast<std::uint32_t>(key.key);
              if (code == KEY_BACKQUOTE) {
                // While the frame is hidden the key does nothing, but it is still kept from the
                // game.
                if (!frame.hidden) report("Console visibility error: ", diagnostics.toggle_console());
              } else if (code == KEY_F12 && !(frame.view.state_index == PLAYING && (frame.view.cheat_flags & 4) != 0)) {
                if (!frame.hidden) report("Debug panel error: ", diagnostics.toggle_debug_panel());
              } else {
                input.events.push_back(event);
              }
            },
            [&](const Input::KeyUp& key) {
              if (static_cast<std::uint32_t>(key.key) != KEY_BACKQUOTE) input.events.push_back(event);
            },
            [&](const Input::OtherWindowClick& click) {
              if (diagnostics.debug_panel_window() == click.window_id) {
                report("Debug clipboard error: ", diagnostics.debug_panel_click(click.x, click.y));
              } else {
                input.events.push_back(event);
              }
            },
            [&](const Input::CloseRequested& close) {
              // Closing the debug panel just hides it. A close request for another window becomes
              // a Quit event, which FrameInput::has_quit looks for.
              if (diagnostics.debug_panel_window() == close.window_id) {
                diagnostics.hide_debug_panel();
              } else {
                input.events.push_back(WindowInput{Input::Quit{}});
              }
            },
            [&](const auto&) { input.events.push_back(event); },
        },
        event.value);
  }
}

void FrameInputPhase::pad_held_keys(const PadBindings& pad, std::uint8_t context, HeldKeys& keys) const {
  // Flags worked out for another table hold nothing until the pad is used again.
  if (table_layout_ == 0 || table_layout_ != pad.layout() || table_context_ != context) return;
  const std::span<const PadBinding> table = pad.bindings(table_layout_, table_context_);
  // The flags belong to the table by index, so the loop stops at the shorter of the two.
  for (std::size_t i = 0; i < table.size() && i < satisfied_.size(); ++i) {
    if (!satisfied_[i]) continue;
    if (const auto key = pad_layout::held_key(table[i].action)) keys.insert(*key);
  }
}

// Compares the bindings satisfied before and after the frame's events: newly satisfied ones report
// their action, and those let go report a release. The comparison is made once per frame, so a
// button pressed and released within the same frame leaves the mask as it was and reports nothing.
void FrameInputPhase::pad_chords(const InputServices& services, const InputFrame& frame, FrameInput& input) {
  const PadBindings& pad = services.pad_bindings;
  const std::uint32_t held_before = held_mask_;
  for (const WindowInput& event : input.events) {
    const auto* change = std::get_if<Input::Pad>(&event.value);
    if (change == nullptr) continue;
    const std::uint32_t bit = std::uint32_t{1} << (pad.button_bit(change->button) & 31);
    held_mask_ = change->pressed ? held_mask_ | bit : held_mask_ & ~bit;
  }

  const std::uint8_t layout = pad.layout();
  const std::uint8_t context = pad_binding_context(frame.view);
  // The held mask is already up to date here, so buttons pressed without a table are known when
  // one returns. Zeroing the table's identity makes pad_held_keys yield nothing and forces a fresh
  // start later.
  if (layout == 0 || context == 0) {
    table_layout_ = 0;
    table_context_ = 0;
    return;
  }
  const std::span<const PadBinding> table = pad.bindings(layout, context);
  // Flags worked out for another table say nothing about this one: it starts
  // from the buttons held before this frame's events.
  if (table_layout_ != layout || table_context_ != context || satisfied_.size() != table.size()) {
    satisfied_.assign(table.size(), false);
    // A chord already held when the table changes therefore counts as satisfied and is not
    // reported as a new press.
    for (std::size_t i = 0; i < table.size(); ++i) satisfied_[i] = satisfied(pad, table[i], held_before);
  }
  satisfied_now_.assign(table.size(), false);
  for (std::size_t i = 0; i < table.size(); ++i) {
    satisfied_now_[i] = satisfied(pad, table[i], held_mask_);
    // Holding a chord reports it once, in the frame where its flag goes from false to true.
    if (satisfied_now_[i] && !satisfied_[i] && reported_kind(table[i].action)) {
      input.pad_actions.push_back(table[i].action);
    }
  }
  for (std::size_t i = 0; i < table.size(); ++i) {
    const PadAction action = table[i].action;
    // Releases start from what was satisfied before. This pass needs satisfied_now_ for the whole
    // table, so it cannot be merged into the loop above.
    if (!satisfied_[i] || !reported_kind(action)) continue;
    const auto& released = input.released_pad_actions;
    // Several bindings may carry the same action; its release is reported once.
    if (std::any_of(released.begin(), released.end(), [&](const PadAction& a) { return same_action(a, action); })) {
      continue;
    }
    // An action is released only when no binding for it is satisfied any more. If two chords give
    // the same action and one is let go, the other keeps it held.
    bool still_held = false;
    for (std::size_t j = 0; j < table.size() && !still_held; ++j) {
      still_held = satisfied_now_[j] && same_action(table[j].action, action);
    }
    if (!still_held) input.released_pad_actions.push_back(action);
  }
  // The new flags become the base for the next frame. Swapping keeps both buffers, and the old one
  // is refilled by assign on the next call.
  satisfied_.swap(satisfied_now_);
  table_layout_ = layout;
  table_context_ = context;
}

}  // namespace qel_game
