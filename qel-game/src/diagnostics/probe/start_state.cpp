/*
 * Turns a start-state file into a checked `StartState`. `read_start_state` runs the steps in a
 * fixed order: read the text, parse it, check which members may stand together, then resolve the
 * save path. Parsing goes through `members`, which matches keys or positions to names and leaves
 * the conversion of each value to a callback. The helpers report a bad shape by throwing
 * `ShapeError`, which `parse_start_state` turns into a returned error, so no half-filled state
 * gets out.
 */
#include "qel_game/diagnostics/probe/start_state.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>
#include <vector>

#include "qel_core/debug_form.hpp"
#include "qel_core/json_guard.hpp"
#include "qel_game/diagnostics/session_log/replay.hpp"

namespace qel_game::probe {

namespace {

using json = nlohmann::json;
namespace json_guard = qel_core::json_guard;

// A value as an error quotes it: its start only.
std::string shown(const json& value) {
  // The `replace` handler matters here: a strict `dump` throws on invalid UTF-8, and the real
  // message would be lost.
  return json_guard::excerpt(value.dump(-1, ' ', false, json::error_handler_t::replace));
}

// A key as an error quotes it.
std::string quoted_key(std::string_view key) { return qel_core::debug_quoted(json_guard::excerpt(key)); }

// A shape error of the file, reported with the reader's text.
struct ShapeError {
  std::string message;
};

// Parses with every object's keys checked for repeats.
json parse_without_repeats(std::string_view text) {
  // A stack with one key set for each object still open. A network start may therefore have its
  // own "position" beside the outer one, while two in the same object are an error.
  std::vector<std::set<std::string>> open_objects;
  const json::parser_callback_t check = [&](int, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
        open_objects.emplace_back();
        break;
      case json::parse_event_t::object_end:
        open_objects.pop_back();
        break;
      case json::parse_event_t::key: {
        const std::string& key = parsed.get_ref<const std::string&>();
        // A key event comes only inside an object, after its start event, so `back()` has a set to
        // return. The check has to happen during the parse, because the finished object holds each
        // key just once.
        if (!open_objects.back().insert(key).second) {
          throw ShapeError{fmt::format("duplicate field {}", quoted_key(key))};
        }
        break;
      }
      default:
        break;
    }
    // Returning true keeps the value; false would drop it from the document.
    return true;
  };
  return json::parse(text, check);
}

template <class T>
T integer(const json& value, std::string_view name) {
  const auto out_of_range = [&] {
    return ShapeError{fmt::format("{}: expected a whole number from {} to {}, found {}", name,
                                  +std::numeric_limits<T>::min(), +std::numeric_limits<T>::max(), shown(value))};
  };
  if (value.is_number_unsigned()) {
    const auto v = value.get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) throw out_of_range();
    return static_cast<T>(v);
  }
  // The unsigned test has to come first, because `is_number_integer` is true for unsigned values
  // too, and a large one would not fit the `int64_t` read here.
  if (value.is_number_integer()) {
    const auto v = value.get<std::int64_t>();
    // The upper bound is compared as unsigned only for positive values; a negative one cast that
    // way would look huge and be refused.
    if (v < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
        (v > 0 && static_cast<std::uint64_t>(v) > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))) {
      throw out_of_range();
    }
    return static_cast<T>(v);
  }
  throw out_of_range();
}

template <std::size_t N>
std::array<std::int16_t, N> int16_array(const json& value, std::string_view name) {
  // The size is checked before any element is read, so the indexing below stays in range. A bad
  // element is reported under the name of the whole array.
  if (!value.is_array() || value.size() != N) {
    throw ShapeError{fmt::format("{}: expected an array of {} numbers, found {}", name, N, shown(value))};
  }
  std::array<std::int16_t, N> out{};
  for (std::size_t i = 0; i < N; ++i) out[i] = integer<std::int16_t>(value[i], name);
  return out;
}

bool boolean(const json& value, std::string_view name) {
  if (!value.is_boolean()) throw ShapeError{fmt::format("{}: expected true or false, found {}", name, shown(value))};
  return value.get<bool>();
}

std::string text(const json& value, std::string_view name) {
  if (!value.is_string()) throw ShapeError{fmt::format("{}: expected a string, found {}", name, shown(value))};
  return value.get<std::string>();
}

// Calls `member(name, value)` for each member present (not null), by key or
// by position; an unknown key or a surplus position is an error.
template <std::size_t N, class Member>
void members(const json& document, const std::array<std::string_view, N>& names, std::string_view what,
             Member&& member) {
  if (document.is_object()) {
    // The object's own members: items() would also build a key for array
    // elements, which the optimiser then warns about on every build.
    for (const auto& [key, value] : document.get_ref<const json::object_t&>()) {
      // An unknown key is an error, so a misspelt name cannot pass for a member left out. The
      // message lists the names that are allowed.
      if (std::find(names.begin(), names.end(), key) == names.end()) {
        std::string expected;
        for (std::string_view name : names) {
          if (!expected.empty()) expected += ", ";
          expected += name;
        }
        throw ShapeError{
            fmt::format("unknown field {} in the {}, expected one of {}", quoted_key(key), what, expected)};
      }
      // Null values are handed on too, and the callback decides what null means: most members
      // treat it as absent, but "host" refuses it.
      member(std::string_view(key), value);
    }
    return;
  }
  if (document.is_array()) {
    // A shorter array is fine and leaves the remaining members unset. For a start state, `[null,
    // 4]` means no save and level 4.
    if (document.size() > N) {
      throw ShapeError{fmt::format("the {} has at most {} members, found {}", what, N, document.size())};
    }
    for (std::size_t i = 0; i < document.size(); ++i) member(names[i], document[i]);
    return;
  }
  throw ShapeError{fmt::format("the {} must be an object, found {}", what, shown(document))};
}

// The order is part of the file format, because the array form finds members by position. A new
// name goes at the end, or existing arrays change meaning.
constexpr std::array<std::string_view, 6> NETWORK_KEYS{"host", "arena", "join", "port", "position", "heading"};
constexpr std::array<std::string_view, 8> START_KEYS{"save",     "level",    "position", "heading",
                                                     "velocity", "attitude", "network",  "closing_scene"};

// A missing "host" stays false, so `check_start_state` will then ask for a "join".
NetworkStart network_start(const json& document) {
  NetworkStart network;
  members(document, NETWORK_KEYS, "network start", [&](std::string_view key, const json& value) {
    if (key == "host") {
      network.host = boolean(value, key);  // null is no answer here
      return;
    }
    if (value.is_null()) return;
    // `members` lets only listed names through, so one of these tests matches. A name added to
    // `NETWORK_KEYS` needs its own line here, or its value is dropped without an error.
    if (key == "arena") network.arena = integer<std::uint8_t>(value, key);
    if (key == "join") network.join = text(value, key);
    if (key == "port") network.port = integer<std::uint16_t>(value, key);
    if (key == "position") network.position = int16_array<3>(value, key);
    if (key == "heading") network.heading = integer<std::uint16_t>(value, key);
  });
  return network;
}

}  // namespace

// The depth limit counts the outer object, the network object and its position array, which makes
// 3.
std::expected<StartState, std::string> parse_start_state(std::string_view json_text) {
  // Refused before the parser, which would follow the nesting however deep.
  if (auto deep = json_guard::too_deep(json_text, START_STATE_MAX_DEPTH)) return std::unexpected(std::move(*deep));
  try {
    const json document = parse_without_repeats(json_text);
    StartState state;
    members(document, START_KEYS, "start state", [&](std::string_view key, const json& value) {
      // A null member counts as left out, which lets the array form skip positions.
      if (value.is_null()) return;
      if (key == "save") state.save = text(value, key);
      if (key == "level") state.level = integer<std::uint32_t>(value, key);
      if (key == "position") state.position = int16_array<3>(value, key);
      if (key == "heading") state.heading = integer<std::uint16_t>(value, key);
      if (key == "velocity") state.velocity = int16_array<3>(value, key);
      if (key == "attitude") state.attitude = int16_array<2>(value, key);
      if (key == "network") state.network = network_start(value);
      if (key == "closing_scene") state.closing_scene = int16_array<3>(value, key);
    });
    return state;
  } catch (const ShapeError& e) {
    return std::unexpected(e.message);
  } catch (const json::exception& e) {
    // The library's text can quote long parts of the file, so it is cut here; a `ShapeError`
    // already had its quoted parts cut when it was built.
    return std::unexpected(json_guard::excerpt(e.what(), json_guard::MESSAGE_BYTES));
  }
}

// The branches go from the most special start to the plainest, and each one returns, so the later
// rules can take for granted that there is no closing scene and no network game.
std::expected<void, std::string> check_start_state(const StartState& state) {
  const auto fail = [](const char* message) { return std::unexpected(std::string(message)); };
  if (state.closing_scene) {
    if (state.save || state.network || state.level || state.position) {
      return fail("start state: the closing scene takes no save, level or pose");
    }
    return {};
  }
  if (state.network) {
    if (state.save || state.level || state.position)
      return fail("start state: a network game takes no save, level or pose");
    // Equal values are the two bad cases: true and true both hosts and joins, false and false does
    // neither. An empty "join" string still counts as joining.
    if (state.network->host == state.network->join.has_value())
      return fail("start state: a network game either hosts or joins");
    return {};
  }
  const bool any_pose = state.position || state.heading || state.velocity || state.attitude;
  if (state.save) {
    if (state.level) return fail("start state: give either save or level");
    if (any_pose) return fail("start state: a save holds its own pose");
    return {};
  }
  if (state.level) {
    // `start_pose` gives nothing without a position, so a lone heading would be lost silently; it
    // is refused here instead.
    if (!state.position && any_pose) return fail("start state: a heading, velocity or attitude needs a position");
    return {};
  }
  return fail("start state: give save or level");
}

std::filesystem::path resolve_save_path(const std::filesystem::path& start_path, const std::filesystem::path& save) {
  // A path that is empty or only a root has no parent folder: the current one stands in.
  const std::filesystem::path folder = start_path.has_relative_path() ? start_path.parent_path() : ".";
  // With `runs/a.json` and `s.sav` this gives `runs/s.sav`. When `save` is absolute, the path
  // operator drops the folder and keeps `save` alone.
  return folder / save;
}

std::expected<StartState, std::string> read_start_state(const std::filesystem::path& path) {
  auto contents = session_log::read_text(path);
  if (!contents) return std::unexpected(path.string() + ": " + contents.error());
  auto state = parse_start_state(*contents);
  if (!state) return std::unexpected(path.string() + ": " + state.error());
  // A broken rule is returned without the file's path, unlike the read and parse errors above.
  if (auto checked = check_start_state(*state); !checked) return std::unexpected(std::move(checked.error()));
  // Resolved last, since the check only asks whether a save is given and the folder is known only
  // here, not in `parse_start_state`.
  if (state->save) state->save = resolve_save_path(path, *state->save);
  return state;
}

std::optional<StartPose> start_pose(const StartState& state) {
  if (!state.position) return std::nullopt;
  // Heading, velocity and attitude are passed on as optionals, so the receiver can tell a value of
  // zero from one not given.
  return StartPose{*state.position, state.heading, state.velocity, state.attitude};
}

}  // namespace qel_game::probe
