/*
 * Runs the network screens of the front end as free functions over two structs: the state carried
 * from frame to frame and the references to the shell, the sessions and the sound. Key presses
 * build the address, and Enter turns it into a search whose results fill the session list on later
 * frames. Hosting returns a load at once, while joining opens a waiting screen and the load comes
 * from a later frontend_frame call. At most one game is held at a time, so hosting and joining are
 * both refused while one is open.
 */
#include "qel_game/main/network_menus.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>

#include "qel_core/verbose.hpp"
#include "qel_game/main/menu_frame.hpp"
#include "qel_game/main/start_setup.hpp"

namespace qel_game::network_menus {

namespace {

namespace keys = menu_frame::keys;

constexpr std::string_view SESSION_ALREADY_OPEN = "a session is already open";

bool address_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// A refused search returns before any state changes, so the address screen and an earlier search
// both stay.
void start_search(NetworkMenuState& state, NetworkMenuWorld& world) {
  auto search = world.sessions.search(state.address);
  if (!search) {
    fmt::print(stderr, "Network: {}\n", search.error());
    world.sound.play_global_sound(REFUSED_SOUND);
    return;
  }
  state.search = std::move(*search);
  // The list takes the address screen's place.
  auto& engine = *world.shell.engine;
  // Dropping the top entry first means that backing out of the list skips the address screen. With
  // a depth of one there is nothing but the bottom entry, which has to stay.
  if (const std::size_t depth = engine.stack().size(); depth >= 2) engine.truncate_stack(depth - 1);
  world.shell.open_screen(SESSION_LIST_SCREEN, world.ctx);
}

void show_address(const NetworkMenuState& state, NetworkMenuWorld& world) {
  world.shell.set_rows(ADDRESS_SCREEN, 1, {state.address}, world.ctx);
}

// Needs a non-null search; frontend_frame checks that before calling.
void refresh_list(NetworkMenuState& state, NetworkMenuWorld& world, std::uint64_t tick, std::uint64_t now_us) {
  state.sessions = state.search->refresh(now_us);
  // The sessions are cut together with the shown rows, so a row number from the shell indexes the
  // same entry when join_session uses it.
  if (state.sessions.size() > MAX_LISTED_SESSIONS) state.sessions.resize(MAX_LISTED_SESSIONS);
  const std::string label(world.ctx.string(SESSION_LABEL_STRING).value_or(""));
  std::vector<std::string> rows;
  rows.reserve(state.sessions.size());
  for (const SessionInfo& session : state.sessions) rows.push_back(label + session.name);
  world.shell.set_rows(SESSION_LIST_SCREEN, MAX_LISTED_SESSIONS, rows, world.ctx);
  state.refresh_tick = tick;
}

// The join's waiting, once a joined game exists; the load when the host started.
std::optional<NetworkLoad> wait_for_host(NetworkMenuState& state, NetworkMenuWorld& world,
                                         std::optional<std::uint32_t> top) {
  NetworkGame& game = *state.game;
  const std::vector<std::string> names = world.sessions.profile_names(game.profile());
  if (top == FIRST_WAITING_SCREEN) {
    game.frontend_frame(names);
    // The shell shows a screen's rows whole, so the waiting text is shown at
    // once: the host's profile alone decides.
    if (game.profile() != 0) world.shell.open_screen(SECOND_WAITING_SCREEN, world.ctx);
    return std::nullopt;
  }
  if (top != SECOND_WAITING_SCREEN && !state.joined_at_start) return std::nullopt;
  // Clearing before the exchange means that a world read afterwards was set during this frame;
  // zero then means that the host has not started yet.
  game.clear_host_world();
  game.frontend_frame(names);
  const std::uint16_t w = game.host_world();
  if (w == 0) return std::nullopt;
  const auto level = joined_world_level(w);
  if (!level) {
    // The message is printed again only when the refused world changes, not on every frame of the
    // wait.
    if (qel_core::verbose() && state.refused_world != w) {
      fmt::print(stderr, "Network: the host plays world {}, which no host of this game offers; staying in the menu\n",
                 w);
    }
    state.refused_world = w;
    return std::nullopt;
  }
  if (qel_core::verbose()) fmt::print(stderr, "Network: the host plays world {}\n", w);
  state.joined_at_start = false;
  return NetworkLoad{false, *level};
}

}  // namespace

bool NetworkMenuState::close_game() {
  if (!game) return false;
  // The game leaves the state before it is closed, so the state already reads as having no game
  // while close() runs. The object is destroyed on return.
  std::unique_ptr<NetworkGame> closing = std::move(game);
  closing->close();
  return true;
}

std::optional<std::uint32_t> joined_world_level(std::uint16_t world) {
  if (std::ranges::find(start_setup::ARENA_WORLDS, std::uint32_t{world}) == start_setup::ARENA_WORLDS.end()) {
    return std::nullopt;
  }
  return std::uint32_t{world} + WORLD_LEVEL_OFFSET;
}

bool address_key(NetworkMenuState& state, NetworkMenuWorld& world, std::int32_t key, std::string_view key_name) {
  if (key == keys::ESCAPE) return false;
  if (key == keys::RETURN || key == keys::KEYPAD_ENTER) {
    start_search(state, world);
  } else if (key == keys::SEMICOLON) {
    state.address.push_back(':');  // the port separator
  } else if (key == keys::BACKSPACE) {
    if (!state.address.empty()) state.address.pop_back();
  } else if (key_name.size() == 1 && address_character(key_name[0])) {
    state.address.push_back(lower(key_name[0]));
  }
  // The limit is applied after the key, so a character typed at 40 bytes is appended and cut off
  // again.
  if (state.address.size() > MAX_ADDRESS_BYTES) state.address.resize(MAX_ADDRESS_BYTES);
  show_address(state, world);
  return true;
}

void edit_address(NetworkMenuState& state, NetworkMenuWorld& world) {
  show_address(state, world);
  world.shell.open_screen(ADDRESS_SCREEN, world.ctx);
}

std::optional<NetworkLoad> host_session(NetworkMenuState& state, NetworkMenuWorld& world, HostWorldChoice choice) {
  const LocalNames names = world.sessions.local_names();
  std::string failure;
  if (state.game) {
    failure = SESSION_ALREADY_OPEN;
  } else if (auto hosted = world.sessions.host(names, start_setup::DEFAULT_NETWORK_PORT, world.text_folder); !hosted) {
    failure = std::move(hosted.error());
  } else {
    state.game = std::move(*hosted);
    state.search.reset();
    // Drawn even when a typed digit makes it unnecessary, so every successful hosting advances the
    // world's generator by one step.
    const std::uint32_t random = world.sound.world_random().next();
    const bool digit = choice.typed && choice.digit >= 1 && choice.digit <= start_setup::ARENA_WORLDS.size();
    // Digit 4 picks the fourth arena world, 17, which loads level 29. Without a usable digit the
    // upper half of the random number decides: 2745024 >> 16 is 41, 41 % 5 is 1, and the second
    // world, 15, gives level 27.
    const std::uint32_t host_world = digit ? start_setup::ARENA_WORLDS[choice.digit - 1u]
                                           : start_setup::ARENA_WORLDS[(random >> 16) % DRAWN_HOST_WORLDS];
    if (qel_core::verbose()) fmt::print(stderr, "Network: hosting {} in world {}\n", names.session, host_world);
    const std::uint32_t level = host_world + WORLD_LEVEL_OFFSET;
    // The digit now holds the level, so that it no longer names a world.
    choice.typed = false;
    // The choice holds references, so both writes reach the caller's variables although the struct
    // is passed by value.
    choice.digit = static_cast<std::uint8_t>(level);
    return NetworkLoad{true, level};
  }
  fmt::print(stderr, "Network: hosting failed: {}\n", failure);
  world.sound.play_global_sound(REFUSED_SOUND);
  return std::nullopt;
}

void join_session(NetworkMenuState& state, NetworkMenuWorld& world, std::uint64_t row) {
  const LocalNames names = world.sessions.local_names();
  std::string failure;
  if (state.game) {
    failure = SESSION_ALREADY_OPEN;
  } else if (row >= state.sessions.size()) {
    failure = fmt::format("no session in row {}", row);
  } else if (auto joined = world.sessions.join(state.sessions[row], names.player, world.text_folder); !joined) {
    failure = std::move(joined.error());
  } else {
    state.game = std::move(*joined);
    if (qel_core::verbose()) fmt::print(stderr, "Network: joined {}\n", state.game->label());
    world.shell.open_screen(FIRST_WAITING_SCREEN, world.ctx);
    return;
  }
  fmt::print(stderr, "Network: joining failed: {}\n", failure);
  world.sound.play_global_sound(REFUSED_SOUND);
}

std::optional<NetworkLoad> frontend_frame(NetworkMenuState& state, NetworkMenuWorld& world, std::uint64_t tick,
                                          std::uint64_t now_us) {
  const std::optional<std::uint32_t> top = world.shell.top_screen();
  // The first frame counts as an entry too, because no earlier screen is recorded.
  const bool newly_entered = !state.last_top_screen || top != state.last_top_screen;
  state.last_top_screen = top;

  if (top == game_state::screens::FRONTEND_ROOT && newly_entered && !state.joined_at_start) {
    state.search.reset();
    if (state.game) {
      if (qel_core::verbose()) fmt::print(stderr, "Network: back at the ring, the session closes\n");
      state.close_game();
    }
  }
  if (top == SESSION_LIST_SCREEN) {
    if (newly_entered) {
      // Old entries go at once, so a row from an earlier visit cannot be joined before the next
      // refresh.
      state.sessions.clear();
      world.shell.set_rows(SESSION_LIST_SCREEN, MAX_LISTED_SESSIONS, {}, world.ctx);
    }
    // The ticks are unsigned, so the smaller is taken from the larger; a tick counter that went
    // back would otherwise wrap to a huge distance.
    const std::uint64_t since = tick > state.refresh_tick ? tick - state.refresh_tick : state.refresh_tick - tick;
    if (state.search && (newly_entered || since >= LIST_REFRESH_TICKS)) refresh_list(state, world, tick, now_us);
  }
  if (state.game && state.game->joined()) return wait_for_host(state, world, top);
  return std::nullopt;
}

}  // namespace qel_game::network_menus
