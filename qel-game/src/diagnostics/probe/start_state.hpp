#pragma once

// The start state of a probe run: a JSON file that says where gameplay
// starts (a save, a level with an optional pose, a network game or the
// closing scene). Read strictly: unknown and repeated keys are errors.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "qel_game/diagnostics/probe/player_craft.hpp"

namespace qel_game::probe {

using Triple = std::array<std::int16_t, 3>;

// A network game to start instead of a level: hosted on `port`, or joined at
// the session that `join` names.
struct NetworkStart {
  bool host = false;
  std::optional<std::uint8_t> arena;
  std::optional<std::string> join;  // a search target; empty: search by broadcast
  std::optional<std::uint16_t> port;
  std::optional<Triple> position;
  std::optional<std::uint16_t> heading;
  friend bool operator==(const NetworkStart&, const NetworkStart&) = default;
};

struct StartState {
  std::optional<std::filesystem::path> save;
  std::optional<std::uint32_t> level;
  std::optional<Triple> position;
  std::optional<std::uint16_t> heading;
  std::optional<Triple> velocity;
  std::optional<std::array<std::int16_t, 2>> attitude;  // pitch, roll
  std::optional<NetworkStart> network;
  std::optional<Triple> closing_scene;
  friend bool operator==(const StartState&, const StartState&) = default;
};

// The deepest a start state nests: a network start's position, three levels
// down. A file nested deeper is refused before it is parsed.
inline constexpr std::size_t START_STATE_MAX_DEPTH = 3;

// Parses a start state: one object (or an array of its members in order).
// The error is the reader's message.
std::expected<StartState, std::string> parse_start_state(std::string_view json_text);

// The first rule the state breaks, as its message.
std::expected<void, std::string> check_start_state(const StartState& state);

// The save path taken relative to the folder of the start-state file at
// `start_path`; an absolute save stays as given.
std::filesystem::path resolve_save_path(const std::filesystem::path& start_path, const std::filesystem::path& save);

// Reads, checks and resolves the start-state file at `path`. The error is the
// rule's message, or the path, ": " and what went wrong reading it.
std::expected<StartState, std::string> read_start_state(const std::filesystem::path& path);

// The pose a level start gives the player craft: present when the state has a position.
std::optional<StartPose> start_pose(const StartState& state);

}  // namespace qel_game::probe
