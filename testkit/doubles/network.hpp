/*
 * The sessions object owns the log, the script and the list of found sessions, and the searches
 * and games it creates refer back to them. Whatever a test changes there is therefore seen by
 * objects already handed out, and entries from all of them land in one log in call order. The
 * object must stay in place and outlive every search and game it gave out.
 */
#pragma once

// Network play for the front end's network screens, as a recording double:
// every search, host, join and exchange goes into one log, and a script says
// what the other copies answer.

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qel_game/main/network_menus.hpp"

namespace testkit {

using qel_game::network_menus::LocalNames;
using qel_game::network_menus::NetworkGame;
using qel_game::network_menus::NetworkSessions;
using qel_game::network_menus::SessionInfo;
using qel_game::network_menus::SessionSearch;
using Log = std::vector<std::string>;

// The game a double hands out: what the menus did to it goes into the shared log.
class RecordingGame final : public NetworkGame {
 public:
  // Shared by every game of one sessions object and read at each call, so a test can change the
  // answers in mid-game.
  struct Script {
    bool joined = true;
    std::uint8_t profile = 0;
    std::uint16_t world_on_frame = 0;  // what the host has started, seen at each exchange
  };
  RecordingGame(Log& log, Script& script) : log_(log), script_(script) {}

  std::string label() const override { return "Kalto arena"; }
  bool joined() const override { return script_.joined; }
  std::uint8_t profile() const override { return script_.profile; }
  std::uint16_t host_world() const override { return world_; }
  // Lasts until the next exchange, which copies the script's value again. With world_on_frame at
  // 5, a frame gives 5, clearing gives 0 and the next frame gives 5 once more.
  void clear_host_world() override { world_ = 0; }
  void frontend_frame(std::span<const std::string> names) override {
    log_.push_back(fmt::format("exchange {}", fmt::join(names, ",")));
    // The host's world changes only here, so a new script value stays unseen until an exchange has
    // run.
    world_ = script_.world_on_frame;
  }
  void poll(qel_game::Instant now) override { polls.push_back(now); }
  void advance_timer(std::uint32_t elapsed_us) override { timer_steps.push_back(elapsed_us); }
  void close() override { log_.push_back("close"); }

  // What the frames handed the game, apart from the log.
  std::vector<qel_game::Instant> polls;
  std::vector<std::uint32_t> timer_steps;

 private:
  Log& log_;
  Script& script_;
  std::uint16_t world_ = 0;
};

class RecordingSearch final : public SessionSearch {
 public:
  RecordingSearch(Log& log, const std::vector<SessionInfo>& found) : log_(log), found_(found) {}
  std::vector<SessionInfo> refresh(std::uint64_t now_us) override {
    log_.push_back(fmt::format("refresh {}", now_us));
    // Returns a copy of the list as it is now, so sessions added between two refreshes turn up in
    // the second.
    return found_;
  }

 private:
  Log& log_;
  const std::vector<SessionInfo>& found_;
};

class RecordingSessions final : public NetworkSessions {
 public:
  Log log;
  // An error that is set refuses its call each time until it is reset; the attempt is logged
  // first.
  std::optional<std::string> search_error, host_error, join_error;
  std::vector<SessionInfo> found;
  RecordingGame::Script script;

  LocalNames local_names() override { return {"ring", "pilot"}; }
  std::expected<std::unique_ptr<SessionSearch>, std::string> search(std::string_view target) override {
    log.push_back(fmt::format("search {}", target));
    if (search_error) return std::unexpected(*search_error);
    return std::make_unique<RecordingSearch>(log, found);
  }
  std::expected<std::unique_ptr<NetworkGame>, std::string> host(const LocalNames& names, std::uint16_t port,
                                                                const std::filesystem::path& folder) override {
    log.push_back(fmt::format("host {} {} {} {}", names.session, names.player, port, folder.string()));
    if (host_error) return std::unexpected(*host_error);
    // A new host starts out not joined. This writes to the shared script, so a test sets it back
    // to true to let the game count as joined; a refused host leaves it alone.
    script.joined = false;
    return std::make_unique<RecordingGame>(log, script);
  }
  std::expected<std::unique_ptr<NetworkGame>, std::string> join(const SessionInfo& session, std::string_view player,
                                                                const std::filesystem::path&) override {
    log.push_back(fmt::format("join {} {} {}", session.name, session.address, player));
    if (join_error) return std::unexpected(*join_error);
    return std::make_unique<RecordingGame>(log, script);
  }
  // Profile 2 gives "host2" and "guest", so a test can tell which profile was asked for.
  std::vector<std::string> profile_names(std::uint8_t profile) override {
    return {fmt::format("host{}", profile), "guest"};
  }
};

}  // namespace testkit
