#pragma once

// The session layer of a running network game: who is in the session, who
// hosts it, the other players' addresses, and what happened for the game
// layer. The host answers searches and joins; every player exchanges rosters,
// keep-alives and leave notices, drops players gone silent, and elects a new
// host when the host goes. It has no thread: the network game's poll runs its
// receive loop, keep-alive round and time-out round, in that order.
//
// A datagram acts only for the player whose address sent it: data, keep-alives
// and leave notices count only from the address recorded for their id, and a
// roster only from the host's.

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "qel_game/diagnostics/run_hooks.hpp"
#include "qel_game/network/transport/packet.hpp"

namespace qel_game::network::transport {

using qel_render::platform::udp_socket::Socket;

inline constexpr std::size_t MAX_PEERS = 7;  // 8 players with the host
inline constexpr std::uint8_t SESSION_CAPACITY = 8;
inline constexpr std::chrono::seconds KEEP_ALIVE_PERIOD{1};
inline constexpr std::chrono::seconds PEER_TIME_OUT{10};

struct Peer {
  std::string name;
  Instant last_heard{};
  SocketAddress address;
  std::uint32_t id = 0;
};

// What the session hands the game layer, oldest first.
namespace received {
// A `Data` payload from a known peer, with the id it came from.
struct Message {
  std::vector<std::uint8_t> data;
  std::uint32_t from = 0;
  friend bool operator==(const Message&, const Message&) = default;
};
struct Left {
  std::uint32_t id = 0;
  friend bool operator==(const Left&, const Left&) = default;
};
struct Lost {
  friend bool operator==(const Lost&, const Lost&) = default;
};
struct BecameHost {
  friend bool operator==(const BecameHost&, const BecameHost&) = default;
};
}  // namespace received
using Received = std::variant<received::Message, received::Left, received::Lost, received::BecameHost>;

class NetSession {
 public:
  std::string name;    // at most 63 bytes
  std::string player;  // the local player's name, at most 63 bytes
  std::vector<Peer> peers;  // in the order they became known
  std::deque<Received> events;
  Instant last_keep_alive{};
  std::unique_ptr<Socket> socket;  // non-blocking
  std::uint64_t session_id = 0;
  std::uint32_t local_id = 0;
  std::uint32_t host_id = 0;
  bool lost = false;

  bool is_host() const { return host_id == local_id; }
  // The local player first (without an address), then every peer.
  Roster roster() const;
  void send_roster();
  // `Data` with the payload, to every peer.
  void send_all(std::span<const std::uint8_t> payload);
  void apply_roster(const Roster& roster, const SocketAddress& from, Instant now, bool announce);
  void remove(std::uint32_t id, Instant now);
  void lose();
  // Tells every peer that the local player leaves.
  void send_leave();

  // Reads and acts on the waiting datagrams (at most MAX_DATAGRAMS_PER_READ).
  void receive(Instant now);
  void keep_alive_round(Instant now);
  void time_out_round(Instant now);

  // The peer with that id, or the one at that address; null when there is none.
  Peer* peer(std::uint32_t id);
  Peer* peer_at(const SocketAddress& address);

 private:
  // Encodes once and sends to every peer in order; send errors are ignored.
  void send_to_peers(const Packet& packet);
  void send(const Packet& packet, const SocketAddress& to);
  void act_on(Packet packet, const SocketAddress& from, Instant now);

  std::vector<std::uint8_t> scratch_;
};

}  // namespace qel_game::network::transport
