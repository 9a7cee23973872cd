/*
 * Turns packets into bytes and back, draws random ids, and words the errors of network play.
 * Encoding runs from `Packet::encode_into` through a `PacketWriter` that appends each field to the
 * caller's vector; decoding runs from `Packet::decode`, which checks the head, through
 * `decode_body` and a `Reader`. The two directions share no table of fields, so their order and
 * width in the encoding visitor and in `decode_body` must change together. The random functions
 * keep their key per thread, so they need no lock.
 */
#include "qel_game/network/transport/packet.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "qel_core/debug_form.hpp"
#include "qel_core/overloaded.hpp"
#include "qel_core/siphash.hpp"
#include "qel_core/utf8.hpp"
#include "qel_formats/bytes.hpp"

namespace qel_game::network::transport {

namespace {

namespace bytes = qel_formats::bytes;

// Fixed lengths, and the least length before a kind's variable part.
constexpr std::size_t QUERY_BYTES = 26;
// Counts the 6-byte head, nonce (4) and session id (8), but not the name's length byte:
// `Reader::string` checks that itself. The other lengths also include the head, so they are
// compared with the whole datagram's size.
constexpr std::size_t ANNOUNCE_HEAD_BYTES = 18;
constexpr std::size_t JOIN_HEAD_BYTES = 18;
constexpr std::size_t WELCOME_HEAD_BYTES = 22;
constexpr std::size_t REFUSE_BYTES = 11;
constexpr std::size_t ROSTER_UPDATE_HEAD_BYTES = 14;
constexpr std::size_t DATA_HEAD_BYTES = 18;
constexpr std::size_t ID_PACKET_BYTES = 18;

// Appends to a vector it only refers to, so that vector must outlive the writer. Integers go out
// low byte first whatever the machine's own order: 0xA1B2C3D4 becomes D4 C3 B2 A1.
class PacketWriter {
 public:
  explicit PacketWriter(std::vector<std::uint8_t>& out) : out_(out) {}
  void u8(std::uint8_t v) { out_.push_back(v); }
  void u16(std::uint16_t v) {
    u8(static_cast<std::uint8_t>(v));
    u8(static_cast<std::uint8_t>(v >> 8));
  }
  void u32(std::uint32_t v) {
    u16(static_cast<std::uint16_t>(v));
    u16(static_cast<std::uint16_t>(v >> 16));
  }
  void u64(std::uint64_t v) {
    u32(static_cast<std::uint32_t>(v));
    u32(static_cast<std::uint32_t>(v >> 32));
  }
  void raw(std::span<const std::uint8_t> v) { out_.insert(out_.end(), v.begin(), v.end()); }
  // The length is cut to 63 before it is narrowed to its byte, so the byte and the text after it
  // agree. The cut counts bytes only; `limit` is the function that respects character boundaries.
  void name(std::string_view text) {
    const std::size_t n = std::min(text.size(), MAX_NAME_BYTES);
    u8(static_cast<std::uint8_t>(n));
    raw(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), n));
  }
  void roster(const Roster& roster) {
    u32(roster.host_id);
    // Entries past the eighth are dropped, and the count byte is taken after that cut.
    // `Reader::roster` refuses a larger count, and a count that differed from the entries written
    // would misalign the fields.
    const std::size_t count = std::min(roster.entries.size(), MAX_ROSTER_ENTRIES);
    u8(static_cast<std::uint8_t>(count));
    for (std::size_t i = 0; i < count; ++i) {
      const RosterEntry& entry = roster.entries[i];
      u32(entry.id);
      name(entry.name);
      if (entry.address) {
        u8(1);
        raw(entry.address->octets);
        u16(entry.address->port);
      } else {
        u8(0);
      }
    }
  }

 private:
  std::vector<std::uint8_t>& out_;
};

// The kind's fields; the whole datagram must be used up except for Data.
std::optional<Packet::Body> decode_body(PacketKind kind, Reader& in, std::size_t length) {
  switch (kind) {
    case PacketKind::Query: {
      if (length != QUERY_BYTES) return std::nullopt;
      packet::Query q;
      std::memcpy(q.application.data(), in.bytes(16)->data(), 16);
      q.nonce = *in.u32();
      return q;
    }
    case PacketKind::Announce: {
      if (length < ANNOUNCE_HEAD_BYTES) return std::nullopt;
      packet::Announce a;
      a.nonce = *in.u32();
      a.session_id = *in.u64();
      auto name = in.string();
      // The two counts follow a name of variable length, so the head constant cannot vouch for
      // them and they need this second test.
      if (!name || in.left() < 2) return std::nullopt;
      a.name = std::move(*name);
      a.players = *in.u8();
      a.capacity = *in.u8();
      return a;
    }
    case PacketKind::Join: {
      if (length < JOIN_HEAD_BYTES) return std::nullopt;
      packet::Join j;
      j.session_id = *in.u64();
      j.nonce = *in.u32();
      auto player = in.string();
      if (!player) return std::nullopt;
      j.player = std::move(*player);
      return j;
    }
    case PacketKind::Welcome: {
      if (length < WELCOME_HEAD_BYTES) return std::nullopt;
      packet::Welcome w;
      w.session_id = *in.u64();
      w.nonce = *in.u32();
      w.player_id = *in.u32();
      auto roster = in.roster();
      if (!roster) return std::nullopt;
      w.roster = std::move(*roster);
      return w;
    }
    case PacketKind::Refuse: {
      if (length != REFUSE_BYTES) return std::nullopt;
      packet::Refuse r;
      r.nonce = *in.u32();
      r.reason = *in.u8();
      return r;
    }
    case PacketKind::RosterUpdate: {
      if (length < ROSTER_UPDATE_HEAD_BYTES) return std::nullopt;
      packet::RosterUpdate r;
      r.session_id = *in.u64();
      auto roster = in.roster();
      if (!roster) return std::nullopt;
      r.roster = std::move(*roster);
      return r;
    }
    case PacketKind::Data: {
      if (length < DATA_HEAD_BYTES) return std::nullopt;
      packet::Data d;
      d.session_id = *in.u64();
      d.sender = *in.u32();
      // `rest` does not advance the cursor, so the payload is copied out and then skipped with
      // `bytes`. Without the skip, `Packet::decode` would find bytes left over and refuse every
      // data packet that has a payload.
      const auto payload = in.rest();
      d.payload.assign(payload.begin(), payload.end());
      in.bytes(payload.size());
      return d;
    }
    case PacketKind::KeepAlive: {
      if (length != ID_PACKET_BYTES) return std::nullopt;
      packet::KeepAlive k;
      k.session_id = *in.u64();
      k.sender = *in.u32();
      return k;
    }
    case PacketKind::Leave: {
      if (length != ID_PACKET_BYTES) return std::nullopt;
      packet::Leave l;
      l.session_id = *in.u64();
      l.player = *in.u32();
      return l;
    }
  }
  // Reached only by a value outside the enumerators, which `Packet::decode` has already ruled out
  // by accepting kinds 1 to 9.
  return std::nullopt;
}

// SipHash-1-3's key, drawn once per thread from the system; its first half
// moves on by one before every draw, so that no two draws hash the same.
struct RandomKey {
  std::array<std::uint64_t, 2> key = qel_render::platform::udp_socket::random_key();
};

}  // namespace

std::optional<std::uint8_t> Reader::u8() {
  if (rest_.empty()) return std::nullopt;
  const std::uint8_t v = rest_[0];
  rest_ = rest_.subspan(1);
  return v;
}

std::optional<std::uint16_t> Reader::u16() {
  if (rest_.size() < 2) return std::nullopt;
  const std::uint16_t v = bytes::load_u16(rest_.data());
  rest_ = rest_.subspan(2);
  return v;
}

std::optional<std::uint32_t> Reader::u32() {
  if (rest_.size() < 4) return std::nullopt;
  const std::uint32_t v = bytes::load_u32(rest_.data());
  rest_ = rest_.subspan(4);
  return v;
}

std::optional<std::uint64_t> Reader::u64() {
  if (rest_.size() < 8) return std::nullopt;
  const std::uint64_t v = bytes::load_u64(rest_.data());
  rest_ = rest_.subspan(8);
  return v;
}

// The span points into the datagram and copies nothing, so it is valid only as long as the
// caller's buffer.
std::optional<std::span<const std::uint8_t>> Reader::bytes(std::size_t count) {
  if (rest_.size() < count) return std::nullopt;
  const auto v = rest_.first(count);
  rest_ = rest_.subspan(count);
  return v;
}

// The length byte is already consumed when the text proves too short, so the cursor is put back to
// where the field began. The result can be longer than its length byte says, since an invalid byte
// grows into the three bytes of U+FFFD.
std::optional<std::string> Reader::string() {
  const Reader start = *this;
  const auto length = u8();
  if (!length) return std::nullopt;
  const auto text = bytes(*length);
  if (!text) {
    *this = start;
    return std::nullopt;
  }
  return qel_core::utf8_lossy(std::string_view(reinterpret_cast<const char*>(text->data()), text->size()));
}

// Reads host id, count, then per entry an id, a name, a flag and, for flag 1, four octets and a
// port. Any failure goes through `refuse`, which rewinds to the start, so a caller never sees a
// half-read roster.
std::optional<Roster> Reader::roster() {
  const Reader start = *this;
  const auto refuse = [&] {
    *this = start;
    return std::optional<Roster>();
  };
  Roster out;
  const auto host = u32();
  const auto count = u8();
  if (!host || !count || *count > MAX_ROSTER_ENTRIES) return refuse();
  out.host_id = *host;
  out.entries.reserve(*count);
  for (std::uint8_t i = 0; i < *count; ++i) {
    RosterEntry entry;
    const auto id = u32();
    // Each read is tried only if the one before it succeeded, so the single test of `flag` covers
    // all three fields. A flag other than 0 or 1 is refused as well.
    auto name = id ? string() : std::nullopt;
    const auto flag = name ? u8() : std::nullopt;
    if (!flag || *flag > 1) return refuse();
    entry.id = *id;
    entry.name = std::move(*name);
    if (*flag == 1) {
      const auto octets = bytes(4);
      const auto port = octets ? u16() : std::nullopt;
      if (!port) return refuse();
      SocketAddress address;
      std::memcpy(address.octets.data(), octets->data(), 4);
      address.port = *port;
      entry.address = address;
    }
    out.entries.push_back(std::move(entry));
  }
  return out;
}

// Clearing first means old contents of `out` never leak into the datagram, while its capacity
// stays for the next call.
void Packet::encode_into(std::vector<std::uint8_t>& out) const {
  out.clear();
  PacketWriter w(out);
  w.raw(PACKET_MAGIC);
  w.u8(PACKET_VERSION);
  // The kind byte is the variant's index plus one, so reordering the alternatives of
  // `Packet::Body` would change the wire format.
  w.u8(static_cast<std::uint8_t>(kind()));
  // Field order differs between kinds: an announce puts its nonce before the session id, a join
  // after it.
  std::visit(qel_core::Overloaded{
                 [&](const packet::Query& q) {
                   w.raw(q.application);
                   w.u32(q.nonce);
                 },
                 [&](const packet::Announce& a) {
                   w.u32(a.nonce);
                   w.u64(a.session_id);
                   w.name(a.name);
                   w.u8(a.players);
                   w.u8(a.capacity);
                 },
                 [&](const packet::Join& j) {
                   w.u64(j.session_id);
                   w.u32(j.nonce);
                   w.name(j.player);
                 },
                 [&](const packet::Welcome& p) {
                   w.u64(p.session_id);
                   w.u32(p.nonce);
                   w.u32(p.player_id);
                   w.roster(p.roster);
                 },
                 [&](const packet::Refuse& r) {
                   w.u32(r.nonce);
                   w.u8(r.reason);
                 },
                 [&](const packet::RosterUpdate& r) {
                   w.u64(r.session_id);
                   w.roster(r.roster);
                 },
                 [&](const packet::Data& d) {
                   w.u64(d.session_id);
                   w.u32(d.sender);
                   w.raw(d.payload);
                 },
                 [&](const packet::KeepAlive& k) {
                   w.u64(k.session_id);
                   w.u32(k.sender);
                 },
                 [&](const packet::Leave& l) {
                   w.u64(l.session_id);
                   w.u32(l.player);
                 },
             },
             body);
}

std::vector<std::uint8_t> Packet::encode() const {
  std::vector<std::uint8_t> out;
  encode_into(out);
  return out;
}

std::optional<Packet> Packet::decode(std::span<const std::uint8_t> datagram) {
  // The size test must come first, because the magic comparison and the reads of bytes 4 and 5
  // rely on at least six bytes.
  if (datagram.size() < PACKET_HEAD_BYTES || !std::equal(PACKET_MAGIC.begin(), PACKET_MAGIC.end(), datagram.begin()) ||
      datagram[4] != PACKET_VERSION || datagram[5] < 1 || datagram[5] > 9) {
    return std::nullopt;
  }
  Reader in(datagram.subspan(PACKET_HEAD_BYTES));
  auto body = decode_body(static_cast<PacketKind>(datagram[5]), in, datagram.size());
  // Leftover bytes make the packet malformed, which catches trailing data after kinds of variable
  // length, such as a join whose name ends early.
  if (!body || in.left() != 0) return std::nullopt;
  return Packet{std::move(*body)};
}

// The hashed message is the same single zero byte on each call, so the result changes only because
// the key does. The increment must therefore stay ahead of the hasher's construction. Zero is a
// possible result; `random_id` filters it out.
std::uint32_t random_u32() {
  thread_local RandomKey key;
  key.key[0] += 1;
  qel_core::siphash::SipHasher13 hasher(key.key[0], key.key[1]);
  hasher.write_u8(0);
  return static_cast<std::uint32_t>(hasher.finish());
}

// Draws again until a value fits, with no cap on tries; with a short `in_use` the first draw
// nearly always does.
std::uint32_t random_id(std::span<const std::uint32_t> in_use) {
  for (;;) {
    const std::uint32_t id = random_u32();
    if (id != 0 && std::find(in_use.begin(), in_use.end(), id) == in_use.end()) return id;
  }
}

std::string limit(std::string_view text) {
  // Steps back while the first byte to be dropped is a continuation byte (10xxxxxx). For 62
  // letters and a two-byte character, n starts at 63, byte 63 is a continuation, and n becomes 62,
  // dropping the character whole. Text that already fits is not scanned.
  std::size_t n = std::min(MAX_NAME_BYTES, text.size());
  while (n > 0 && n < text.size() && (static_cast<std::uint8_t>(text[n]) & 0xC0) == 0x80) --n;
  return std::string(text.substr(0, n));
}

// Decoding lets any reason byte through, so an unknown code still gets a text here.
std::string refusal_reason(std::uint8_t reason) {
  return reason == REFUSED_FULL ? "the session is full" : "the session is gone";
}

std::string NetSessionError::text() const {
  return std::visit(qel_core::Overloaded{
                        [](const Io& e) { return "network socket: " + e.error.message(); },
                        [](const JoinTimedOut&) { return std::string("no session answered the join"); },
                        [](const Refused& e) { return "the session refused the join: " + e.reason; },
                        [](const Address& e) {
                          // Quoting escapes quotes, backslashes and line breaks in what was typed,
                          // so the message stays on one line.
                          return "the address " + qel_core::debug_quoted(e.target) + " names no host";
                        },
                    },
                    value);
}

}  // namespace qel_game::network::transport
