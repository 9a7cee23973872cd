/*
 * Reads a scripted-key file and replays it as window events. `parse_scripted_keys` turns the JSON
 * into `ScriptedKey` values and checks only their shape; `InputReplay::from_keys` then checks
 * frame order and key names and builds the events. `InputReplay::events` hands these out through a
 * cursor that only moves forward, so a caller must ask with frame numbers that do not go down.
 * Failures inside the JSON helpers travel as JSON exceptions and become error text in
 * `parse_scripted_keys`.
 */
#include "qel_game/diagnostics/probe/scripted_keys.hpp"

#include <fmt/format.h>

#include <limits>
#include <nlohmann/json.hpp>
#include <string>

#include "qel_core/debug_form.hpp"
#include "qel_core/json_guard.hpp"
#include "qel_render/window.hpp"

namespace qel_game::probe {

namespace {

using json = nlohmann::json;
namespace json_guard = qel_core::json_guard;

// The reader would turn -1 or 2.5 into some frame: only a whole number that
// fits is one.
std::uint64_t frame_of(const json& value) {
  // The parser stores whole numbers from 0 up as unsigned, negative ones as signed, and fractions
  // or numbers too big for 64 bits as floating point, so this one test refuses all the bad forms.
  // Frame 0 passes here and is refused later by `from_keys`.
  if (!value.is_number_unsigned()) {
    // Throwing the library's own exception type lets one catch in `parse_scripted_keys` handle
    // these errors and the library's alike. The `replace` handler keeps `dump` from throwing on
    // invalid UTF-8 while the message is being built.
    throw json::type_error::create(302,
                                   "a frame must be a whole number from 0 to " +
                                       std::to_string(std::numeric_limits<std::uint64_t>::max()) + ", not " +
                                       json_guard::excerpt(value.dump(-1, ' ', false, json::error_handler_t::replace)),
                                   &value);
  }
  return value.get<std::uint64_t>();
}

ScriptedKey key_of(const json& element) {
  ScriptedKey key;
  if (element.is_array()) {
    if (element.size() != 3) {
      throw json::type_error::create(302, fmt::format("a scripted key has 3 members, not {}", element.size()),
                                     &element);
    }
    key.frame = frame_of(element.at(0));
    element.at(1).get_to(key.key);
    element.at(2).get_to(key.pressed);
    return key;
  }
  if (!element.is_object()) {
    throw json::type_error::create(302, std::string("a scripted key must be an object, not ") + element.type_name(),
                                   &element);
  }
  const auto level_frame = element.find("level_frame");
  if (level_frame == element.end()) {
    key.frame = frame_of(element.at("frame"));
  } else {
    if (element.contains("frame")) {
      throw json::type_error::create(302, "a scripted key has a \"frame\" or a \"level_frame\", not both", &element);
    }
    key.frame = frame_of(*level_frame);
    key.in_level = true;
  }
  // `at` throws when the member is missing and `get_to` when its type is wrong, so `"pressed": 1`
  // is refused, not read as true.
  element.at("key").get_to(key.key);
  element.at("pressed").get_to(key.pressed);
  return key;
}

}  // namespace

std::expected<std::vector<ScriptedKey>, std::string> parse_scripted_keys(std::string_view json_text) {
  // Refused before the parser, which would follow the nesting however deep.
  if (auto deep = json_guard::too_deep(json_text, json_guard::MAX_DEPTH)) return std::unexpected(std::move(*deep));
  try {
    const json document = json::parse(json_text);
    if (!document.is_array()) {
      return std::unexpected(std::string("the scripted keys must be a JSON list, not ") + document.type_name());
    }
    std::vector<ScriptedKey> keys;
    keys.reserve(document.size());
    // One bad element throws out of the loop and drops the keys read so far: the file is taken
    // whole or not at all.
    for (const json& element : document) keys.push_back(key_of(element));
    return keys;
  } catch (const json::exception& e) {
    return std::unexpected(json_guard::excerpt(e.what(), json_guard::MESSAGE_BYTES));
  }
}

std::expected<InputReplay, std::string> InputReplay::from_keys(std::span<const ScriptedKey> keys) {
  InputReplay replay;
  replay.events_.reserve(keys.size());
  // Starting both counters at 1 lets one comparison refuse frame 0 as well as a step back. Equal
  // frames pass: 5, 5, 3 fails only at the 3, because 3 < 5.
  std::uint64_t previous = 1;
  std::uint64_t previous_in_level = 1;
  for (const ScriptedKey& key : keys) {
    // A reference, so that the assignment after the check updates the counter of the key's own
    // kind and leaves the other alone.
    std::uint64_t& before = key.in_level ? previous_in_level : previous;
    if (key.frame < before) {
      return std::unexpected(fmt::format("input replay: {} {} is not a positive frame in order",
                                         key.in_level ? "level frame" : "frame", key.frame));
    }
    before = key.frame;
    Event event{std::nullopt, key.frame, key.pressed, key.in_level};
    // The focus name is taken out before the lookup, as it is no SDL key; its event keeps an empty
    // `key`, which `events` reads as a focus change.
    if (key.key != WINDOW_FOCUS_KEY) {
      const std::int32_t code = qel_render::window::key_from_name(key.key);
      if (code == 0) {
        return std::unexpected(fmt::format("input replay: {} is not an SDL key name",
                                           qel_core::debug_quoted(json_guard::excerpt(key.key))));
      }
      event.key = code;
    }
    replay.events_.push_back(event);
  }
  return replay;
}

std::span<const WindowInput> InputReplay::events(std::uint64_t frame_number, std::uint64_t level_frame) {
  using Input = WindowInput;
  // The buffer is reused, so the span returned by the previous call must not be used after this
  // one.
  due_.clear();
  // The loop stops at the first event not yet due, even if later ones are. With level frame 3
  // ahead of frame 5, a call with (200, 2) gives nothing and a call with (201, 3) gives both.
  while (cursor_ < events_.size() &&
         events_[cursor_].frame <= (events_[cursor_].in_level ? level_frame : frame_number)) {
    const Event& event = events_[cursor_++];
    if (!event.key) {
      due_.push_back(event.pressed ? Input{Input::FocusGained{}} : Input{Input::FocusLost{}});
    } else {
      due_.push_back(event.pressed ? Input{Input::KeyDown{*event.key}} : Input{Input::KeyUp{*event.key}});
    }
  }
  return due_;
}

}  // namespace qel_game::probe
