/*
 * Connects the menus and the direct start of a network game to the transport, the arena helpers
 * and the game itself. The menu side works in steps: it opens a search, refreshes its list and
 * later joins a chosen entry. The starter does the same in one call, with names taken from the
 * environment. Both work from a `SystemPlay` that supplies the network, the clock and the resource
 * cache, and both turn errors of the lower layers into plain text for the caller.
 */
#include "qel_game/network/front_end.hpp"

#include <fmt/format.h>

#include "qel_core/say.hpp"
#include "qel_game/network/arena.hpp"
#include "qel_game/network/game.hpp"

namespace qel_game::network::front_end {

namespace {

using transport::NetSessionError;

// The address goes in twice: as text, and as the endpoint that `join` later connects to without
// parsing the text again.
SessionInfo listed(const transport::SessionInfo& found) {
  return SessionInfo{found.name, found.address.text(), found.session_id, found.address};
}

// A search as the menus hold it. The list is refreshed on the run's own
// monotonic clock: a session's silence counts in real time, also while the
// game clock stands in the menus.
class SystemSearch final : public SessionSearch {
 public:
  SystemSearch(transport::SessionSearch search, std::shared_ptr<MonotonicClock> clock)
      : search_(std::move(search)), clock_(std::move(clock)) {}

  // The time passed in is ignored on purpose, as it may stand still in the menus. The list is
  // built anew on each call, so a caller should not keep positions in it from one refresh to the
  // next.
  std::vector<SessionInfo> refresh(std::uint64_t) override {
    std::vector<SessionInfo> out;
    for (const transport::SessionInfo& found : search_.refresh(clock_->now())) out.push_back(listed(found));
    return out;
  }

 private:
  transport::SessionSearch search_;
  // Shared, so the clock stays alive as long as a menu holds the search, even if the sessions
  // object goes first.
  std::shared_ptr<MonotonicClock> clock_;
};

class SystemSessions final : public NetworkSessions {
 public:
  explicit SystemSessions(SystemPlay play) : play_(std::move(play)) {}

  LocalNames local_names() override {
    auto [session, player] = arena::local_names();
    return {std::move(session), std::move(player)};
  }

  // Fails in two places, a target that does not parse and a search that cannot be created; either
  // way the caller gets the text and no search object.
  std::expected<std::unique_ptr<SessionSearch>, std::string> search(std::string_view target) override {
    auto parsed = transport::SearchTarget::parse(target, *play_.network);
    if (!parsed) return std::unexpected(parsed.error().text());
    auto search = transport::SessionSearch::create(std::move(*parsed), *play_.network);
    if (!search) return std::unexpected(search.error().text());
    return std::make_unique<SystemSearch>(std::move(*search), play_.clock);
  }

  // The message tables are read from `text_folder` on each call, so a changed file counts from the
  // next game on.
  std::expected<std::unique_ptr<NetworkGame>, std::string> host(const LocalNames& names, std::uint16_t port,
                                                                const std::filesystem::path& text_folder) override {
    auto game = game::NetworkGame::host(names.session, names.player, port,
                                        arena::line_tables_for(play_.cache, text_folder), transport());
    if (!game) return std::unexpected(game.error().text());
    return std::unique_ptr<NetworkGame>(std::move(*game));
  }

  std::expected<std::unique_ptr<NetworkGame>, std::string> join(const SessionInfo& session, std::string_view player,
                                                                const std::filesystem::path& text_folder) override {
    // The menu's entry does not keep the last two numbers of a found session, so they are passed
    // as 0. Name, endpoint and session id are what identifies the session here.
    const transport::SessionInfo wanted{session.name, session.endpoint, session.session_id, 0, 0};
    auto game = game::NetworkGame::join(wanted, player, arena::line_tables_for(play_.cache, text_folder), transport());
    if (!game) return std::unexpected(game.error().text());
    return std::unique_ptr<NetworkGame>(std::move(*game));
  }

  // Gives two strings, the name first: profile 3 becomes "Novice 3" and "?3? ".
  std::vector<std::string> profile_names(std::uint8_t profile) override {
    auto [name, initials] = arena::profile_names(profile);
    return {std::move(name), std::move(initials)};
  }

 private:
  transport::Transport transport() const { return {*play_.network, *play_.clock}; }
  SystemPlay play_;
};

class SystemStarter final : public NetworkStarter {
 public:
  explicit SystemStarter(SystemPlay play) : play_(std::move(play)) {}

  // Unlike the menu's version this takes no names from the caller. The message is said only once
  // hosting has succeeded, since the label comes from the finished game.
  std::expected<std::unique_ptr<NetworkGame>, std::string> host(std::uint16_t port,
                                                                const std::filesystem::path& text_folder) override {
    const auto [session, player] = arena::local_names();
    auto game =
        game::NetworkGame::host(session, player, port, arena::line_tables_for(play_.cache, text_folder), transport());
    if (!game) return std::unexpected(game.error().text());
    qel_core::say_verbose(fmt::format("Network: hosting {} on port {}", (*game)->label(), port));
    return std::unique_ptr<NetworkGame>(std::move(*game));
  }

  // Does not return until the search has ended, which can take 15 s when nobody answers. The first
  // session with room is joined without asking; a failed parse, search or join stops the sequence
  // and its text is returned.
  std::expected<std::unique_ptr<NetworkGame>, std::string> join(std::string_view target,
                                                                const std::filesystem::path& text_folder) override {
    auto parsed = transport::SearchTarget::parse(target, *play_.network);
    if (!parsed) return std::unexpected(parsed.error().text());
    qel_core::say_verbose(target.empty() ? std::string("Network: searching by broadcast")
                                         : fmt::format("Network: looking for {}", target));
    auto found = arena::find_session(std::move(*parsed), transport());
    if (!found) return std::unexpected(found.error().text());
    qel_core::say_verbose(fmt::format("Network: joining {} at {}", found->name, found->address.text()));
    // Only the player's name is needed; the session's name comes from the host that was found.
    const auto player = arena::local_names().second;
    auto game = game::NetworkGame::join(*found, player, arena::line_tables_for(play_.cache, text_folder), transport());
    if (!game) return std::unexpected(game.error().text());
    return std::unique_ptr<NetworkGame>(std::move(*game));
  }

 private:
  transport::Transport transport() const { return {*play_.network, *play_.clock}; }
  SystemPlay play_;
};

}  // namespace

// The object keeps its own copy of `play`, so the caller's struct need not outlive this call.
std::shared_ptr<NetworkSessions> system_sessions(const SystemPlay& play) {
  return std::make_shared<SystemSessions>(play);
}

// Also holds its own copy of `play`, independent of an object made by `system_sessions`.
std::shared_ptr<NetworkStarter> system_starter(const SystemPlay& play) { return std::make_shared<SystemStarter>(play); }

}  // namespace qel_game::network::front_end
