#pragma once

// Network play's datagrams and frames written byte by byte, the inverse of
// the game's packet and frame readers: packets of the nine kinds behind the
// "QELN" head, rosters, frames of either channel with their kind groups and
// padding, and the game records.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "testkit/byte_writer.hpp"

namespace testkit::net {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::array<std::uint8_t, 16> kApplicationId = {0xc0, 0x21, 0x6b, 0x27, 0x0c, 0x3d, 0xd2, 0x11,
                                                                0xb1, 0xf7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x01};

// The 6-byte head of a packet of `kind`.
ByteWriter packet_head(std::uint8_t kind);
// A name field: a length byte and the bytes (as given, even past 63).
ByteWriter& name_field(ByteWriter& w, std::string_view name);

struct RosterEntryBytes {
  std::uint32_t id = 0;
  std::string name;
  std::optional<std::array<std::uint8_t, 4>> octets;  // none: no address
  std::uint16_t port = 0;
};
// A roster: host id, count byte, then each entry with its address flag.
Bytes roster(std::uint32_t host, const std::vector<RosterEntryBytes>& entries);

Bytes query(std::uint32_t nonce, std::span<const std::uint8_t, 16> application = kApplicationId);
Bytes announce(std::uint32_t nonce, std::uint64_t session, std::string_view name, std::uint8_t players,
               std::uint8_t capacity);
Bytes join(std::uint64_t session, std::uint32_t nonce, std::string_view player);
Bytes welcome(std::uint64_t session, std::uint32_t nonce, std::uint32_t player, const Bytes& roster_bytes);
Bytes refuse(std::uint32_t nonce, std::uint8_t reason);
Bytes roster_update(std::uint64_t session, const Bytes& roster_bytes);
Bytes data(std::uint64_t session, std::uint32_t sender, std::span<const std::uint8_t> payload);
Bytes keep_alive(std::uint64_t session, std::uint32_t sender);
Bytes leave(std::uint64_t session, std::uint32_t player);

// A frame of either channel: records go into kind groups of four, each
// record padded to 4 bytes; `bytes` writes the total into the length field
// unless `length` overrides it.
class FrameWriter {
 public:
  // The slot channel's 4-byte header.
  static FrameWriter slot_channel(std::uint8_t slot);
  // The game channel's 16-byte header.
  static FrameWriter game_channel(std::uint8_t slot, std::uint32_t sender, std::uint32_t sequence = 0,
                                  std::uint16_t word = 0, std::uint8_t header_slot = 0, std::uint8_t host_slot = 0);

  FrameWriter& record(std::uint8_t kind, const Bytes& bytes);
  FrameWriter& length(std::uint16_t value);
  Bytes bytes() const;

 private:
  explicit FrameWriter(Bytes header) : out_(std::move(header)) {}
  Bytes out_;
  std::size_t group_ = 0;  // where the current kind group starts
  std::size_t count_ = 0;
  std::optional<std::uint16_t> length_;
};

// Slot records: a request (one word) or the host's table (nine words).
Bytes slot_request(std::uint32_t id);
Bytes slot_table(std::uint32_t host_id, const std::array<std::uint32_t, 8>& slots);

// Game records by kind, as a sender packs them.
Bytes u32_record(std::uint32_t value);
Bytes words_record(std::span<const std::uint16_t> words);
Bytes handle_words_record(std::uint32_t handle, std::span<const std::uint16_t> words);
Bytes u32s_record(std::span<const std::uint32_t> values);
Bytes live_list_record(std::span<const std::uint32_t> handles);
Bytes kill_report_record(std::uint8_t victim, std::uint8_t attacker);
Bytes name_record(std::string_view initials, std::string_view name);
Bytes line_record(std::string_view text);
Bytes terrain_runs_record(std::int32_t sea_level, std::uint8_t x, std::uint8_t z,
                          const std::vector<std::array<std::uint8_t, 2>>& runs);

// A body sync, field by field in wire order; each optional field is written
// only when given, and `flags` must say so (the writer does not check).
struct BodyBytes {
  std::uint32_t handle = 0;
  std::uint32_t resend = 0;
  std::uint16_t flags = 0;
  std::optional<std::uint16_t> extras;
  std::optional<std::array<std::int16_t, 3>> position;
  std::optional<std::uint32_t> entity_type;
  std::optional<std::array<std::int16_t, 3>> velocity;
  std::optional<std::array<std::uint16_t, 3>> euler;
  std::optional<std::array<std::uint16_t, 6>> basis;
  std::optional<std::uint32_t> capability;
  std::optional<std::uint32_t> owner;
  std::optional<std::array<std::uint16_t, 4>> words;
  std::optional<std::uint16_t> sequence;
  std::optional<std::uint32_t> shield;
  std::optional<std::uint32_t> payload;
  std::optional<std::vector<std::uint16_t>> model_variables;
  std::optional<std::uint32_t> parent;
};
Bytes body_record(const BodyBytes& body);

}  // namespace testkit::net
