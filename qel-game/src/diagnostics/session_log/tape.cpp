/*
 * Passes the outside input of a run through Tape, which may hold a recorder, a replay cursor, both
 * or neither. In a frame, replayed_frame takes the clock entry, frame_input takes the input up to
 * the next clock or expected entry, and controller hands out the sample that frame_input left in
 * the cursor. What is recorded is the value handed to the game, so a replayed run can itself be
 * recorded. When expected_entry meets the wrong entry it only marks the cursor as parted; the next
 * replayed_frame reports this and drops the cursor, and live values are used from then on.
 */
#include "qel_game/diagnostics/session_log/tape.hpp"

#include <fmt/format.h>

#include <cstdio>

#include "qel_core/debug_form.hpp"
#include "qel_core/fatal.hpp"
#include "qel_core/overloaded.hpp"

namespace qel_game::session_log {

namespace {

using E = ReplayEntry;
using Input = WindowInput;
using qel_core::DebugStruct;
using qel_core::Overloaded;

// Used both for the notice on stderr and as the text of the End entry, which replayed_frame later
// shows as the reason why the replay stops.
constexpr std::string_view NETWORK_PLAY_END = "network play, whose peers a replay cannot reproduce";

// Buttons are left out and a joystick is given by its kind alone, so different samples can have
// the same text. It serves messages, not comparison.
std::string controller_text(const std::optional<ControllerSample>& sample) {
  if (!sample) return "None";
  return std::visit(Overloaded{
                        [](const qel_render::window::pad::PadSnapshot& p) {
                          return fmt::format(
                              "Some(Pad {{ left_x: {}, left_y: {}, right_x: {}, right_y: {}, "
                              "left_trigger: {}, right_trigger: {} }})",
                              p.left_x, p.left_y, p.right_x, p.right_y, p.left_trigger, p.right_trigger);
                        },
                        [](const qel_render::window::pad::JoystickSnapshot&) { return std::string("Some(Joystick)"); },
                    },
                    *sample);
}

// Entries that the input of a frame never takes: they belong to the clock
// and the expected-entry steps.
bool ends_frame_input(const ReplayEntry& entry) {
  // A kind missing from this list would be taken by frame_input, whose catch-all handler drops it,
  // and the step that expects it would then find the wrong entry.
  return std::holds_alternative<E::Frame>(entry.value) || std::holds_alternative<E::IntroFrame>(entry.value) ||
         std::holds_alternative<E::CardDue>(entry.value) || std::holds_alternative<E::CardDelta>(entry.value) ||
         std::holds_alternative<E::End>(entry.value);
}

}  // namespace

std::string debug_text(const ReplayEntry& entry) {
  // There is no catch-all handler here, so a new kind of entry does not compile until it is given
  // a text.
  return std::visit(
      Overloaded{
          [](const E::Frame& f) { return DebugStruct("Frame").field("us", f.us).finish(); },
          [](const E::Key& k) {
            return DebugStruct("Key")
                .field("key", k.key)
                .field("pressed", k.pressed)
                .field("offset_us", k.offset_us)
                .finish();
          },
          [](const E::MouseMotion& m) { return DebugStruct("MouseMotion").field("x", m.x).field("y", m.y).finish(); },
          [](const E::MouseButton& b) {
            return DebugStruct("MouseButton").field("button", b.button).field("pressed", b.pressed).finish();
          },
          [](const E::MouseWheel& w) { return DebugStruct("MouseWheel").field("amount", w.amount).finish(); },
          [](const E::PadButton& p) {
            return fmt::format("PadButton {{ button: {}, pressed: {} }}", pad_button_name(p.button), p.pressed);
          },
          [](const E::Focus& f) { return DebugStruct("Focus").field("gained", f.gained).finish(); },
          [](const E::Resize& r) {
            return DebugStruct("Resize").field("width", r.width).field("height", r.height).finish();
          },
          [](const E::Quit&) { return std::string("Quit"); },
          [](const E::Controller& c) { return "Controller { sample: " + controller_text(c.sample) + " }"; },
          [](const E::IntroFrame& i) { return DebugStruct("IntroFrame").field("frame", i.frame).finish(); },
          [](const E::CardDue& c) { return DebugStruct("CardDue").field("due", c.due).finish(); },
          [](const E::CardDelta& c) { return DebugStruct("CardDelta").field("us", c.us).finish(); },
          [](const E::End& x) { return DebugStruct("End").field("text", x.text).finish(); },
      },
      entry.value);
}

// `read` is the number of entries taken before `held`: with 4 taken, the message names entry 5.
// Repeated frames count one by one, so this is not a line number of the replay file.
std::string ReplayCursor::parted(std::uint64_t read, std::string_view asked, const ReplayEntry& held) {
  return fmt::format(
      "the game went another way than the recording at its entry {}: it read {} where the recording "
      "holds {}",
      read + 1, asked, debug_text(held));
}

// Does nothing without a recorder, so the other methods can call it without asking first.
void Tape::record(const ReplayEntry& entry) {
  // A recording that cannot be written goes on without it; the run does not stop.
  if (recorder_) (void)recorder_->entry(entry);
}

ReplayedClock Tape::replayed_frame() {
  // The default value tells the caller to use the live clock.
  if (!cursor_) return {};
  ReplayCursor& cursor = *cursor_;
  std::string message;
  // Must come before looking at the entries. If card_due met a Frame entry, that entry is still in
  // front and would otherwise be handed out as the next clock value, as if the replay had not
  // parted.
  if (cursor.parted_) {
    message = *cursor.parted_;
  } else if (cursor.empty()) {
    message = "the recording ends there";
  } else {
    // Noted before take() raises the count, since parted() expects the number of entries before
    // this one.
    const std::uint64_t read = cursor.read_;
    ReplayEntry entry = cursor.take();
    if (const auto* frame = std::get_if<E::Frame>(&entry.value)) {
      ++cursor.frames_;
      return {ReplayedClock::Kind::Frame, frame->us, {}, 0, false};
    }
    if (const auto* end = std::get_if<E::End>(&entry.value)) {
      message = "the recording stopped there: " + end->text;
    } else {
      message = ReplayCursor::parted(read, "the next frame", entry);
    }
  }
  // Built before the reset, because `cursor` refers into the object that the reset destroys.
  // Without a cursor, the next call returns the live clock.
  ReplayedClock ended{ReplayedClock::Kind::Ended, 0, std::move(message), cursor.frames_, cursor.resume_};
  cursor_.reset();
  return ended;
}

void Tape::record_frame(std::uint64_t micros) { record(ReplayEntry{E::Frame{micros}}); }

// During a replay, both lists are replaced by the recorded input, and only a live Quit is carried
// over. What then stands in the lists is recorded, if a recorder is there.
void Tape::frame_input(std::vector<WindowInput>& events, std::vector<KeyTiming>& keys,
                       std::optional<std::uint32_t> debug_panel_window) {
  if (cursor_) {
    ReplayCursor& cursor = *cursor_;
    // After the swap of the previous call these hold that frame's live input, so they must be
    // emptied first.
    replayed_events_.clear();
    replayed_keys_.clear();
    // Stops in front of the first entry that belongs to another step, leaving it for that step. A
    // Controller entry on the way makes no event: it sets the sample that controller() returns,
    // and that sample stays until another one is read.
    while (!cursor.empty() && !ends_frame_input(cursor.front())) {
      std::visit(
          Overloaded{
              [&](const E::Key& k) {
                replayed_events_.push_back(k.pressed ? Input{Input::KeyDown{k.key}} : Input{Input::KeyUp{k.key}});
                // Added in step with the key event above, because the recording part below pairs
                // events and timings by position.
                replayed_keys_.push_back({static_cast<std::uint32_t>(k.key), k.pressed, k.offset_us});
              },
              [&](const E::MouseMotion& m) {
                replayed_events_.push_back(Input{Input::MouseMotion{m.x, m.y}});
              },
              [&](const E::MouseButton& b) {
                replayed_events_.push_back(b.pressed ? Input{Input::MouseDown{b.button}}
                                                     : Input{Input::MouseUp{b.button}});
              },
              [&](const E::MouseWheel& w) { replayed_events_.push_back(Input{Input::MouseWheel{w.amount}}); },
              [&](const E::PadButton& p) {
                replayed_events_.push_back(Input{Input::Pad{p.button, p.pressed}});
              },
              [&](const E::Focus& f) {
                replayed_events_.push_back(f.gained ? Input{Input::FocusGained{}} : Input{Input::FocusLost{}});
              },
              [&](const E::Resize& r) {
                replayed_events_.push_back(
                    Input{Input::Resized{static_cast<std::int32_t>(r.width), static_cast<std::int32_t>(r.height)}});
              },
              [&](const E::Quit&) { replayed_events_.push_back(Input{Input::Quit{}}); },
              [&](const E::Controller& c) { cursor.controller_ = c.sample; },
              [](const auto&) {},
          },
          cursor.front().value);
      // Comes after the visit, which works on the front entry in place; take() moves that entry
      // out.
      cursor.take();
    }
    // Quitting still ends a replayed run.
    for (const WindowInput& live : events) {
      if (std::holds_alternative<Input::Quit>(live.value)) {
        replayed_events_.push_back(Input{Input::Quit{}});
        break;
      }
    }
    // Swapping hands over the replayed input and keeps the caller's buffers for reuse in the next
    // frame.
    events.swap(replayed_events_);
    keys.swap(replayed_keys_);
  }

  if (!recorder_) return;
  std::size_t next_key = 0;
  const auto key_entry = [&](std::int32_t key, bool pressed) {
    // The nth key event belongs to the nth timing. Too few timings stop the program, since an
    // offset would have to be made up; surplus ones are ignored.
    if (next_key >= keys.size()) qel_core::fatal_stop("one offset for each key event");
    record(ReplayEntry{E::Key{key, pressed, keys[next_key++].offset_us}});
  };
  for (const WindowInput& event : events) {
    std::visit(
        Overloaded{
            [&](const Input::Quit&) { record(ReplayEntry{E::Quit{}}); },
            [&](const Input::Resized& r) {
              record(ReplayEntry{E::Resize{static_cast<std::uint32_t>(r.width), static_cast<std::uint32_t>(r.height)}});
            },
            [&](const Input::KeyDown& k) { key_entry(k.key, true); },
            [&](const Input::KeyUp& k) { key_entry(k.key, false); },
            [&](const Input::MouseMotion& m) {
              record(ReplayEntry{E::MouseMotion{m.dx, m.dy}});
            },
            [&](const Input::MouseDown& b) {
              record(ReplayEntry{E::MouseButton{b.button, true}});
            },
            [&](const Input::MouseUp& b) {
              record(ReplayEntry{E::MouseButton{b.button, false}});
            },
            [&](const Input::MouseWheel& w) { record(ReplayEntry{E::MouseWheel{w.amount}}); },
            [&](const Input::Pad& p) {
              record(ReplayEntry{E::PadButton{p.button, p.pressed}});
            },
            [&](const Input::FocusLost&) { record(ReplayEntry{E::Focus{false}}); },
            [&](const Input::FocusGained&) { record(ReplayEntry{E::Focus{true}}); },
            [](const Input::OtherWindowClick&) {},
            [&](const Input::CloseRequested& c) {
              // A close request is recorded as a plain Quit, except for the debug panel's own
              // window. With no panel open the optional is empty and differs from any window id,
              // so the request counts as quitting.
              if (debug_panel_window != c.window_id) record(ReplayEntry{E::Quit{}});
            },
        },
        event.value);
  }
  (void)recorder_->flush();
}

std::optional<ControllerSample> Tape::controller(std::optional<ControllerSample> live) {
  // While a cursor exists its sample wins even when it is empty: that means no controller, and the
  // live one is not used in its place. frame_input must run first to bring the sample up to date.
  std::optional<ControllerSample> sample = cursor_ ? cursor_->controller_ : live;
  record(ReplayEntry{E::Controller{sample}});
  return sample;
}

template <class Entry, class Value>
Value Tape::expected_entry(std::string_view label, Value live, Value Entry::*field) {
  // Once parted, the remaining entries no longer fit the game, so this step goes straight to the
  // live value.
  if (cursor_ && !cursor_->parted_) {
    ReplayCursor& cursor = *cursor_;
    if (cursor.empty()) {
      cursor.part("the recording ends before " + std::string(label));
    } else if (const auto* held = std::get_if<Entry>(&cursor.front().value)) {
      // Copied before take(), which moves out the entry that `held` points into.
      const Value value = (*held).*field;
      cursor.take();
      record(ReplayEntry{Entry{value}});
      return value;
    } else {
      // The entry that did not fit stays in front. The game goes on with the live value below
      // until the next frame step ends the replay.
      cursor.part(ReplayCursor::parted(cursor.read_, label, cursor.front()));
    }
  }
  record(ReplayEntry{Entry{live}});
  return live;
}

template <class Entry>
const Entry* Tape::next_held() const {
  // Only looks at the front entry without taking it; the pointer is good until that entry is
  // taken.
  if (!cursor_ || cursor_->parted_ || cursor_->empty()) return nullptr;
  return std::get_if<Entry>(&cursor_->front().value);
}

std::uint64_t Tape::intro_frame(std::optional<Instant> film_start, Instant now, float fps) {
  // The live value is only worked out when the replay does not hold it.
  const bool replayed = next_held<E::IntroFrame>() != nullptr;
  // The 0 never reaches the game: next_held finds the entry under the same conditions as
  // expected_entry, which then returns the recorded frame.
  const std::uint64_t live = replayed ? 0 : live_intro_frame(film_start, now, fps);
  return expected_entry<E::IntroFrame>("the intro movie's frame", live, &E::IntroFrame::frame);
}

bool Tape::card_due(bool live) {
  return expected_entry<E::CardDue>("the loading card's timer", live, &E::CardDue::due);
}

std::uint32_t Tape::card_delta(std::uint32_t live) {
  // The live value is capped before it is both recorded and returned, so a replay gives the game
  // the same number. A value held by the replay is passed on as recorded.
  return expected_entry<E::CardDelta>("a loading card callback", std::min(live, MAX_CARD_DELTA_US), &E::CardDelta::us);
}

// Looks ahead without moving the replay on; card_due must still be called to take the entry. An
// empty result means that the replay holds no such value next, which is not the same as a recorded
// false.
std::optional<bool> Tape::replayed_card_due() const {
  if (const auto* held = next_held<E::CardDue>()) return held->due;
  return std::nullopt;
}

std::optional<std::uint32_t> Tape::replayed_card_delta() const {
  if (const auto* held = next_held<E::CardDelta>()) return held->us;
  return std::nullopt;
}

void Tape::stop_recording() {
  if (!recorder_) return;
  // Moving from an optional leaves it engaged, so the reset is needed to make the tape stop
  // recording. The End entry goes through the local recorder, and a second call returns at once.
  std::optional<SessionRecorder> recorder = std::move(recorder_);
  recorder_.reset();
  fmt::print(stderr, "Session recording stops: {}\n", NETWORK_PLAY_END);
  (void)recorder->entry(ReplayEntry{E::End{std::string(NETWORK_PLAY_END)}});
  (void)recorder->flush();
}

std::expected<void, std::string> Tape::line(std::string_view text) {
  if (!recorder_) return {};
  // Unlike record(), this reports a failed write to the caller, and then skips the flush. Without
  // a recorder the line is dropped and counts as a success.
  if (auto written = recorder_->line(text); !written) return written;
  return recorder_->flush();
}

std::unique_ptr<SessionTape> make_tape(std::optional<BufferedFile> recording, ReplayPlayback* replay) {
  std::optional<SessionRecorder> recorder;
  if (recording) recorder.emplace(std::move(*recording));
  std::optional<ReplayCursor> cursor;
  // Moves the entries out of `replay`, so the caller must not read them there afterwards.
  if (replay) cursor.emplace(std::move(replay->recording.entries), replay->resume);
  return std::make_unique<Tape>(std::move(recorder), std::move(cursor));
}

}  // namespace qel_game::session_log
