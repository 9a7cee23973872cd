#pragma once

// Network play as the run reaches it: the front end's network screens search,
// host and join through `NetworkSessions`, a start state hosts or joins
// through `NetworkStarter`, and the game either hands out is driven through
// `NetworkGame` (polled and timed by every frame, given the menus' exchange,
// closed when the run leaves it). The system's own implementations talk UDP;
// tests put recording ones of their own in their place.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qel_game/diagnostics/run_hooks.hpp"
#include "qel_render/platform/udp_socket.hpp"

namespace qel_game::resource_cache {
class ResourceCache;
}
namespace qel_game::network::game {
class NetworkGame;
}

namespace qel_game::network::front_end {

// A session that answered a search, as the menus list it.
struct SessionInfo {
  std::string name;
  std::string address;  // where it answered from, as text
  std::uint64_t session_id = 0;
  qel_render::platform::udp_socket::Address endpoint{};
  friend bool operator==(const SessionInfo&, const SessionInfo&) = default;
};

struct LocalNames {
  std::string session;
  std::string player;
};

// A running search for sessions.
class SessionSearch {
 public:
  virtual ~SessionSearch() = default;
  // Reads the answers that arrived and returns the sessions with room.
  virtual std::vector<SessionInfo> refresh(std::uint64_t now_us) = 0;
};

// A hosted or joined network game, as the run drives it.
class NetworkGame {
 public:
  virtual ~NetworkGame() = default;
  // The session's label, as the game holds it.
  virtual std::string label() const = 0;
  // True on a joining copy: it does not host the session.
  virtual bool joined() const = 0;
  // The local player's slot; 0 until the host has given one.
  virtual std::uint8_t profile() const = 0;
  // The world the host started; 0 while the host has not started.
  virtual std::uint16_t host_world() const = 0;
  virtual void clear_host_world() = 0;
  // One front-end exchange with the other copies; sets the host's world when the host starts.
  virtual void frontend_frame(std::span<const std::string> names) = 0;
  // Every frame while the game exists: the session's traffic, then the frame's time.
  virtual void poll(Instant now) = 0;
  virtual void advance_timer(std::uint32_t elapsed_us) = 0;
  // Tells the other players this one leaves.
  virtual void close() = 0;
  // The network game behind this one, for the networked world; none in a test's own front end.
  virtual game::NetworkGame* played() { return nullptr; }
};

// Network play as the front end reaches it. An error is its display text.
class NetworkSessions {
 public:
  virtual ~NetworkSessions() = default;
  virtual LocalNames local_names() = 0;
  // Parses `target` (a host name or address, optionally ":port") and starts a search there.
  virtual std::expected<std::unique_ptr<SessionSearch>, std::string> search(std::string_view target) = 0;
  virtual std::expected<std::unique_ptr<NetworkGame>, std::string> host(const LocalNames& names, std::uint16_t port,
                                                                        const std::filesystem::path& text_folder) = 0;
  virtual std::expected<std::unique_ptr<NetworkGame>, std::string> join(const SessionInfo& session,
                                                                        std::string_view player,
                                                                        const std::filesystem::path& text_folder) = 0;
  // The names shown while waiting for a host of that profile.
  virtual std::vector<std::string> profile_names(std::uint8_t profile) = 0;
};

// Hosting and joining a network game at start. An error is its display text.
class NetworkStarter {
 public:
  virtual ~NetworkStarter() = default;
  virtual std::expected<std::unique_ptr<NetworkGame>, std::string> host(std::uint16_t port,
                                                                        const std::filesystem::path& text_folder) = 0;
  // `target`: a host name or address, optionally followed by a colon and a port.
  virtual std::expected<std::unique_ptr<NetworkGame>, std::string> join(std::string_view target,
                                                                        const std::filesystem::path& text_folder) = 0;
};

// Network play over the system's own UDP sockets, or another network's.
// `cache` gives the message tables' default lines; `clock` the run's time.
struct SystemPlay {
  const resource_cache::ResourceCache& cache;
  std::shared_ptr<MonotonicClock> clock;
  std::shared_ptr<qel_render::platform::udp_socket::Network> network =
      qel_render::platform::udp_socket::system_network();
};
std::shared_ptr<NetworkSessions> system_sessions(const SystemPlay& play);
std::shared_ptr<NetworkStarter> system_starter(const SystemPlay& play);

}  // namespace qel_game::network::front_end
