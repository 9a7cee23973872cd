#pragma once

// Looking for hosted sessions before a join: by broadcast on the local
// network, or at the addresses a typed host name or address stands for. A
// search sends `Query` packets and gathers the hosts' `Announce` answers;
// the menus refresh it every frame and list the sessions that have room.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "qel_game/diagnostics/run_hooks.hpp"
#include "qel_game/network/transport/packet.hpp"

namespace qel_game::network::transport {

using qel_render::platform::udp_socket::Network;
using qel_render::platform::udp_socket::Socket;

// A session not heard from for this long is forgotten.
inline constexpr std::chrono::seconds SESSION_FORGOTTEN_AFTER{3};
// A name the resolver has not answered for within this time names no host.
inline constexpr std::chrono::seconds NAME_LOOKUP_LIMIT{5};
// Most datagrams one refresh or poll reads: the rest wait for the next frame,
// so that a flood cannot hold a frame.
inline constexpr std::size_t MAX_DATAGRAMS_PER_READ = 1024;
// Most sessions a search keeps: answers from further sessions are ignored.
inline constexpr std::size_t MAX_SEEN_SESSIONS = 64;

// What network play reaches the world through: sockets and the name
// resolver, and the run's monotonic clock.
struct Transport {
  Network& network;
  MonotonicClock& clock;
};

struct SearchTarget {
  std::vector<SocketAddress> addresses;  // in the resolver's order
  bool broadcast = false;

  // A host name or address with an optional ":port" (47629 without one);
  // blank: the local network by broadcast.
  static std::expected<SearchTarget, NetSessionError> parse(std::string_view text, Network& network);
  friend bool operator==(const SearchTarget&, const SearchTarget&) = default;
};

// A session that answered.
struct SessionInfo {
  std::string name;
  SocketAddress address;  // where its answer came from
  std::uint64_t session_id = 0;
  std::uint8_t players = 0;
  std::uint8_t capacity = 0;
  friend bool operator==(const SessionInfo&, const SessionInfo&) = default;
};

// Whether `text` is a port: ASCII digits after at most one "+", at most 65535.
bool valid_port(std::string_view text);

class SessionSearch {
 public:
  static std::expected<SessionSearch, NetSessionError> create(SearchTarget target, Network& network);

  // Reads the answers that came (the answers to the last query), forgets the
  // sessions silent for 3 s, asks again, and returns those with room.
  std::vector<SessionInfo> refresh(Instant now);

  struct Seen {
    SessionInfo info;
    Instant heard;
  };
  const std::vector<Seen>& seen() const { return seen_; }
  std::uint32_t nonce() const { return nonce_; }
  const Socket& socket() const { return *socket_; }

 private:
  SessionSearch(SearchTarget target, std::unique_ptr<Socket> socket);

  SearchTarget target_;
  std::vector<Seen> seen_;  // in order of first answer
  std::unique_ptr<Socket> socket_;
  std::uint32_t nonce_ = 0;
};

}  // namespace qel_game::network::transport
