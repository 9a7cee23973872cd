#pragma once

// The front end's network screens: the typed host address, the search on the
// local network or at that address with its list of found sessions, hosting a
// game with the choice of its world, joining a listed game, the waiting
// screens until the host starts, and closing the game when the user goes back
// to the root menu. The network game itself (its protocol, roster and timing)
// lies behind `NetworkSessions`; these screens only drive it.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qel_game/flow/game_state/game_state.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_game/network/front_end.hpp"

namespace qel_game::network_menus {

inline constexpr std::uint32_t ADDRESS_SCREEN = game_state::screens::HOST_ADDRESS;
inline constexpr std::uint32_t SESSION_LIST_SCREEN = game_state::screens::NETWORK_SESSIONS;
inline constexpr std::uint32_t FIRST_WAITING_SCREEN = 0x4c10f0;
inline constexpr std::uint32_t SECOND_WAITING_SCREEN = 0x4c1160;

inline constexpr std::size_t MAX_ADDRESS_BYTES = 40;
inline constexpr std::size_t MAX_LISTED_SESSIONS = 8;
// About one second of game ticks between two refreshes of the session list.
inline constexpr std::uint64_t LIST_REFRESH_TICKS = 51;
// The game string put in front of every listed session's name.
inline constexpr std::uint64_t SESSION_LABEL_STRING = 20;
inline constexpr std::uint64_t REFUSED_SOUND = 2;
// The worlds a host offers are the arenas' (start_setup::ARENA_WORLDS); the
// level of world w is w + 12.
inline constexpr std::uint32_t WORLD_LEVEL_OFFSET = 12;
// Without a typed digit the host draws one of the first five worlds.
inline constexpr std::uint32_t DRAWN_HOST_WORLDS = 5;

// The network game, the search and the sessions the screens drive live in
// network play; these screens only reach them through its interfaces.
using network::front_end::LocalNames;
using network::front_end::NetworkGame;
using network::front_end::NetworkSessions;
using network::front_end::SessionInfo;
using network::front_end::SessionSearch;

// What the menus keep of network play from frame to frame.
struct NetworkMenuState {
  std::string address;
  std::unique_ptr<SessionSearch> search;
  std::vector<SessionInfo> sessions;  // at most MAX_LISTED_SESSIONS
  std::unique_ptr<NetworkGame> game;
  // The run joined a game at start: the waiting goes on whatever screen shows.
  bool joined_at_start = false;
  std::uint64_t refresh_tick = 0;
  std::optional<std::uint32_t> last_top_screen;
  // The last world a host started that this copy does not offer (told once).
  std::uint16_t refused_world = 0;
  // The terrain cell edits the network game hands the next network world;
  // that world's load moves them into the resource cache.
  std::optional<std::vector<resource_cache::NetworkCellChange>> cell_journal;

  // Takes the game out and closes it; false when there is none.
  bool close_game();
};

// The load a network screen chose.
struct NetworkLoad {
  bool hosts = false;
  std::uint32_t level = 0;
  friend bool operator==(const NetworkLoad&, const NetworkLoad&) = default;
};

// What the screens work with besides their own state.
struct NetworkMenuWorld {
  NetworkSessions& sessions;
  game_state::MenuShell& shell;
  const game_state::MenuCtx& ctx;
  game_state::MenuSoundRuntime& sound;  // also the world's random generator
  std::filesystem::path text_folder;
};

// The host-world digit typed in the front end (1 to 6).
struct HostWorldChoice {
  std::uint8_t& digit;
  bool& typed;
};

// A key pressed on the address entry screen, with the key's name. False when
// the key goes on to the ordinary key mapping (Escape).
bool address_key(NetworkMenuState& state, NetworkMenuWorld& world, std::int32_t key, std::string_view key_name);

// Shows the address typed so far on the address entry screen and opens it.
void edit_address(NetworkMenuState& state, NetworkMenuWorld& world);

// Hosts a game; the load of its world, or none when hosting failed.
std::optional<NetworkLoad> host_session(NetworkMenuState& state, NetworkMenuWorld& world, HostWorldChoice choice);

// Joins the session listed in `row`.
void join_session(NetworkMenuState& state, NetworkMenuWorld& world, std::uint64_t row);

// The network screens' work in a front-end frame without a pending state
// change, after the shell's update; the load when the host started.
std::optional<NetworkLoad> frontend_frame(NetworkMenuState& state, NetworkMenuWorld& world, std::uint64_t tick,
                                          std::uint64_t now_us);

// The level a joining copy loads for the host's world `world`: only worlds a
// host offers are loaded, anything else stays in the menu.
std::optional<std::uint32_t> joined_world_level(std::uint16_t world);

}  // namespace qel_game::network_menus
