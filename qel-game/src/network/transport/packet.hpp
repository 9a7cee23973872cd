#pragma once

// The datagrams copies of the game exchange: every one is a `Packet` of nine
// kinds behind the 6-byte head "QELN", version 1, kind. Search, the session
// layer and the network game build and read packets only here. The random ids
// and nonces that tell sessions, searches and players apart come from here
// too, as does `NetSessionError`, the error of searching, hosting and joining.
//
// Every datagram is outside input: `Packet::decode` reads it through a
// bounded cursor and refuses anything malformed, foreign or truncated.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

#include "qel_render/platform/udp_socket.hpp"

namespace qel_game::network::transport {

using SocketAddress = qel_render::platform::udp_socket::Address;

inline constexpr std::array<std::uint8_t, 4> PACKET_MAGIC = {'Q', 'E', 'L', 'N'};
inline constexpr std::uint8_t PACKET_VERSION = 1;
inline constexpr std::size_t PACKET_HEAD_BYTES = 6;
// Tells sessions of this game apart from other traffic on the port.
inline constexpr std::array<std::uint8_t, 16> APPLICATION_ID = {0xc0, 0x21, 0x6b, 0x27, 0x0c, 0x3d, 0xd2, 0x11,
                                                                0xb1, 0xf7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x01};
inline constexpr std::size_t MAX_NAME_BYTES = 63;
inline constexpr std::size_t MAX_ROSTER_ENTRIES = 8;
// Every receiver reads a datagram into a buffer of this size.
inline constexpr std::size_t RECEIVE_BUFFER_BYTES = 2048;
inline constexpr std::uint16_t DEFAULT_PORT = 47629;

enum class PacketKind : std::uint8_t {
  Query = 1,
  Announce = 2,
  Join = 3,
  Welcome = 4,
  Refuse = 5,
  RosterUpdate = 6,
  Data = 7,
  KeepAlive = 8,
  Leave = 9,
};

// Why a host refused a join.
inline constexpr std::uint8_t REFUSED_FULL = 1;
inline constexpr std::uint8_t REFUSED_GONE = 2;

struct RosterEntry {
  std::uint32_t id = 0;
  std::string name;
  std::optional<SocketAddress> address;  // none: the sender lists itself
  friend bool operator==(const RosterEntry&, const RosterEntry&) = default;
};

struct Roster {
  std::uint32_t host_id = 0;
  std::vector<RosterEntry> entries;  // at most MAX_ROSTER_ENTRIES
  friend bool operator==(const Roster&, const Roster&) = default;
};

namespace packet {
struct Query {
  std::array<std::uint8_t, 16> application = APPLICATION_ID;
  std::uint32_t nonce = 0;
  friend bool operator==(const Query&, const Query&) = default;
};
struct Announce {
  std::uint32_t nonce = 0;
  std::uint64_t session_id = 0;
  std::string name;
  std::uint8_t players = 0;
  std::uint8_t capacity = 0;
  friend bool operator==(const Announce&, const Announce&) = default;
};
struct Join {
  std::uint64_t session_id = 0;
  std::uint32_t nonce = 0;
  std::string player;
  friend bool operator==(const Join&, const Join&) = default;
};
struct Welcome {
  std::uint64_t session_id = 0;
  std::uint32_t nonce = 0;
  std::uint32_t player_id = 0;
  Roster roster;
  friend bool operator==(const Welcome&, const Welcome&) = default;
};
struct Refuse {
  std::uint32_t nonce = 0;
  std::uint8_t reason = 0;
  friend bool operator==(const Refuse&, const Refuse&) = default;
};
struct RosterUpdate {
  std::uint64_t session_id = 0;
  Roster roster;
  friend bool operator==(const RosterUpdate&, const RosterUpdate&) = default;
};
struct Data {
  std::uint64_t session_id = 0;
  std::uint32_t sender = 0;
  std::vector<std::uint8_t> payload;
  friend bool operator==(const Data&, const Data&) = default;
};
struct KeepAlive {
  std::uint64_t session_id = 0;
  std::uint32_t sender = 0;
  friend bool operator==(const KeepAlive&, const KeepAlive&) = default;
};
struct Leave {
  std::uint64_t session_id = 0;
  std::uint32_t player = 0;
  friend bool operator==(const Leave&, const Leave&) = default;
};
}  // namespace packet

// One datagram, by kind (the alternatives in kind order, Query first).
struct Packet {
  using Body = std::variant<packet::Query, packet::Announce, packet::Join, packet::Welcome, packet::Refuse,
                            packet::RosterUpdate, packet::Data, packet::KeepAlive, packet::Leave>;
  Body body;

  PacketKind kind() const { return static_cast<PacketKind>(body.index() + 1); }
  std::vector<std::uint8_t> encode() const;
  // Replaces `out` with the datagram, reusing its storage.
  void encode_into(std::vector<std::uint8_t>& out) const;
  // None for anything that is not a well-formed packet.
  static std::optional<Packet> decode(std::span<const std::uint8_t> bytes);

  friend bool operator==(const Packet&, const Packet&) = default;
};

// A cursor over a datagram's remaining bytes; every read advances it, and a
// read past the end gives none and leaves the cursor where it stood.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> bytes) : rest_(bytes) {}

  std::optional<std::uint8_t> u8();
  std::optional<std::uint16_t> u16();
  std::optional<std::uint32_t> u32();
  std::optional<std::uint64_t> u64();
  std::optional<std::span<const std::uint8_t>> bytes(std::size_t count);
  // A name field: a length byte, then that many bytes of UTF-8 (invalid
  // sequences become U+FFFD).
  std::optional<std::string> string();
  std::optional<Roster> roster();

  std::size_t left() const { return rest_.size(); }
  std::span<const std::uint8_t> rest() const { return rest_; }

 private:
  std::span<const std::uint8_t> rest_;
};

// 32 random bits from SipHash-1-3 keyed once per thread from the system's
// random source; never the world's generator, whose draws are the game's.
std::uint32_t random_u32();
// A random non-zero value that is none of `in_use`.
std::uint32_t random_id(std::span<const std::uint32_t> in_use);

// `text` cut to at most 63 bytes, never inside a UTF-8 character.
std::string limit(std::string_view text);

// The error of searching, hosting and joining.
struct NetSessionError {
  struct Io {
    std::error_code error;
    friend bool operator==(const Io&, const Io&) = default;
  };
  struct JoinTimedOut {
    friend bool operator==(const JoinTimedOut&, const JoinTimedOut&) = default;
  };
  struct Refused {
    std::string reason;
    friend bool operator==(const Refused&, const Refused&) = default;
  };
  struct Address {
    std::string target;
    friend bool operator==(const Address&, const Address&) = default;
  };
  std::variant<Io, JoinTimedOut, Refused, Address> value;

  // "network socket: …", "no session answered the join", "the session
  // refused the join: …", "the address \"…\" names no host".
  std::string text() const;
  friend bool operator==(const NetSessionError&, const NetSessionError&) = default;
};

// The reason a joining player reads from a refusal: 1 says full, anything else gone.
std::string refusal_reason(std::uint8_t reason);

}  // namespace qel_game::network::transport
