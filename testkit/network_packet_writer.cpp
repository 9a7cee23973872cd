/*
 * Encodes the network test traffic at three levels: whole packets, frames and the records inside
 * frames. Packet builders start from a common head that carries the packet kind, and a roster is
 * encoded separately so that two packet kinds can embed it. FrameWriter starts from one of two
 * channel headers, collects records in groups of four and fills in the frame length when the bytes
 * are taken. The record builders return bare bodies, with the kind supplied when the body is
 * passed to record().
 */
#include "testkit/network_packet_writer.hpp"

namespace testkit::net {

ByteWriter packet_head(std::uint8_t kind) {
  ByteWriter w;
  w.text("QELN").u8(1).u8(kind);
  return w;
}

ByteWriter& name_field(ByteWriter& w, std::string_view name) {
  // The length takes one byte, so a name can have at most 255 bytes.
  return w.u8(static_cast<std::uint8_t>(name.size())).text(name);
}

Bytes roster(std::uint32_t host, const std::vector<RosterEntryBytes>& entries) {
  ByteWriter w;
  // No packet head here, because the result is embedded in welcome and roster_update. The count is
  // a single byte.
  w.u32(host).u8(static_cast<std::uint8_t>(entries.size()));
  for (const RosterEntryBytes& e : entries) {
    w.u32(e.id);
    name_field(w, e.name);
    // A presence byte of 1 or 0 tells a reader whether address and port follow; the port is
    // written only together with the address.
    if (e.octets) {
      w.u8(1).bytes(*e.octets).u16(e.port);
    } else {
      w.u8(0);
    }
  }
  return std::move(w).bytes();
}

Bytes query(std::uint32_t nonce, std::span<const std::uint8_t, 16> application) {
  return std::move(packet_head(1).bytes(application).u32(nonce)).bytes();
}

Bytes announce(std::uint32_t nonce, std::uint64_t session, std::string_view name, std::uint8_t players,
               std::uint8_t capacity) {
  ByteWriter w = packet_head(2);
  // The nonce comes before the session here, while join and welcome put the session first.
  w.u32(nonce).u64(session);
  name_field(w, name).u8(players).u8(capacity);
  return std::move(w).bytes();
}

Bytes join(std::uint64_t session, std::uint32_t nonce, std::string_view player) {
  ByteWriter w = packet_head(3);
  w.u64(session).u32(nonce);
  name_field(w, player);
  return std::move(w).bytes();
}

Bytes welcome(std::uint64_t session, std::uint32_t nonce, std::uint32_t player, const Bytes& roster_bytes) {
  return std::move(packet_head(4).u64(session).u32(nonce).u32(player).bytes(roster_bytes)).bytes();
}

Bytes refuse(std::uint32_t nonce, std::uint8_t reason) { return std::move(packet_head(5).u32(nonce).u8(reason)).bytes(); }

Bytes roster_update(std::uint64_t session, const Bytes& roster_bytes) {
  return std::move(packet_head(6).u64(session).bytes(roster_bytes)).bytes();
}

Bytes data(std::uint64_t session, std::uint32_t sender, std::span<const std::uint8_t> payload) {
  // The payload has no length of its own, so it must stay last and runs to the end of the packet.
  return std::move(packet_head(7).u64(session).u32(sender).bytes(payload)).bytes();
}

Bytes keep_alive(std::uint64_t session, std::uint32_t sender) {
  return std::move(packet_head(8).u64(session).u32(sender)).bytes();
}

Bytes leave(std::uint64_t session, std::uint32_t player) {
  return std::move(packet_head(9).u64(session).u32(player)).bytes();
}

FrameWriter FrameWriter::slot_channel(std::uint8_t slot) {
  // The first two bytes are reserved for the length that bytes() writes. The third is 0 on this
  // channel and 1 on the game channel, whose header is 16 bytes instead of 4.
  FrameWriter f(Bytes{0, 0, 0, slot});
  f.group_ = f.out_.size();
  return f;
}

FrameWriter FrameWriter::game_channel(std::uint8_t slot, std::uint32_t sender, std::uint32_t sequence,
                                      std::uint16_t word, std::uint8_t header_slot, std::uint8_t host_slot) {
  ByteWriter w;
  w.u16(0).u8(1).u8(slot).u32(sender).u32(sequence).u16(word).u8(header_slot).u8(host_slot);
  FrameWriter f(std::move(w).bytes());
  f.group_ = f.out_.size();
  return f;
}

FrameWriter& FrameWriter::record(std::uint8_t kind, const Bytes& bytes) {
  // Every fourth record opens a new group with four kind bytes, and those left unused stay 0.
  // After a 4-byte header, the kinds sit at 4 to 7, a first 4-byte body at 8 and a second body at
  // 12; a fifth record starts another group.
  if (count_ % 4 == 0) {
    group_ = out_.size();
    out_.insert(out_.end(), 4, 0);
  }
  // group_ is an index rather than a pointer, so it stays valid when out_ grows.
  out_[group_ + count_ % 4] = kind;
  out_.insert(out_.end(), bytes.begin(), bytes.end());
  while (out_.size() % 4 != 0) out_.push_back(0);
  ++count_;
  return *this;
}

FrameWriter& FrameWriter::length(std::uint16_t value) {
  length_ = value;
  return *this;
}

Bytes FrameWriter::bytes() const {
  // Works on a copy, so more records can be added afterwards. The default length counts the header
  // too, and 300 is stored as 0x2C, 0x01.
  Bytes out = out_;
  const auto length = length_.value_or(static_cast<std::uint16_t>(out.size()));
  out[0] = static_cast<std::uint8_t>(length);
  out[1] = static_cast<std::uint8_t>(length >> 8);
  return out;
}

Bytes slot_request(std::uint32_t id) { return std::move(ByteWriter().u32(1).u32(id)).bytes(); }

Bytes slot_table(std::uint32_t host_id, const std::array<std::uint32_t, 8>& slots) {
  ByteWriter w;
  // With the eight slots this always comes to 40 bytes; there is no count field.
  w.u32(9).u32(host_id);
  for (const std::uint32_t id : slots) w.u32(id);
  return std::move(w).bytes();
}

Bytes u32_record(std::uint32_t value) { return std::move(ByteWriter().u32(value)).bytes(); }

Bytes words_record(std::span<const std::uint16_t> words) {
  ByteWriter w;
  for (const std::uint16_t v : words) w.u16(v);
  return std::move(w).bytes();
}

Bytes handle_words_record(std::uint32_t handle, std::span<const std::uint16_t> words) {
  ByteWriter w;
  w.u32(handle);
  for (const std::uint16_t v : words) w.u16(v);
  return std::move(w).bytes();
}

Bytes u32s_record(std::span<const std::uint32_t> values) {
  ByteWriter w;
  for (const std::uint32_t v : values) w.u32(v);
  return std::move(w).bytes();
}

Bytes live_list_record(std::span<const std::uint32_t> handles) {
  ByteWriter w;
  // Unlike u32s_record, this one starts with a count, so an empty list still yields four zero
  // bytes.
  w.u32(static_cast<std::uint32_t>(handles.size()));
  for (const std::uint32_t h : handles) w.u32(h);
  return std::move(w).bytes();
}

Bytes kill_report_record(std::uint8_t victim, std::uint8_t attacker) {
  return std::move(ByteWriter().u8(victim).u8(attacker)).bytes();
}

Bytes name_record(std::string_view initials, std::string_view name) {
  ByteWriter w;
  // Fixed 32-byte layout of 6, 16 and 10 bytes. The padding is an unsigned subtraction, so
  // initials must not exceed 6 bytes nor name 16.
  w.text(initials).zeros(6 - initials.size()).text(name).zeros(16 - name.size()).zeros(10);
  return std::move(w).bytes();
}

Bytes line_record(std::string_view text) {
  ByteWriter w;
  w.u8(static_cast<std::uint8_t>(text.size())).text(text);
  return std::move(w).bytes();
}

Bytes terrain_runs_record(std::int32_t sea_level, std::uint8_t x, std::uint8_t z,
                          const std::vector<std::array<std::uint8_t, 2>>& runs) {
  ByteWriter w;
  // The size counts itself and the fixed fields, 2 + 4 + 1 + 1 = 8, plus two bytes per run: three
  // runs give 14.
  w.u16(static_cast<std::uint16_t>(8 + 2 * runs.size())).i32(sea_level).u8(x).u8(z);
  for (const auto& run : runs) w.u8(run[0]).u8(run[1]);
  return std::move(w).bytes();
}

Bytes body_record(const BodyBytes& b) {
  ByteWriter w;
  // The optional fields below carry no tags, so their order is the format. Neither flags nor
  // extras is derived from which fields are set; the caller must make them agree. A body with just
  // a position takes 10 + 6 = 16 bytes.
  w.u32(b.handle).u32(b.resend).u16(b.flags);
  if (b.extras) w.u16(*b.extras);
  if (b.position) w.i16((*b.position)[0]).i16((*b.position)[1]).i16((*b.position)[2]);
  if (b.entity_type) w.u32(*b.entity_type);
  if (b.velocity) w.i16((*b.velocity)[0]).i16((*b.velocity)[1]).i16((*b.velocity)[2]);
  if (b.euler) w.u16((*b.euler)[0]).u16((*b.euler)[1]).u16((*b.euler)[2]);
  if (b.basis) {
    for (const std::uint16_t v : *b.basis) w.u16(v);
  }
  if (b.capability) w.u32(*b.capability);
  if (b.owner) w.u32(*b.owner);
  if (b.words) {
    for (const std::uint16_t v : *b.words) w.u16(v);
  }
  if (b.sequence) w.u16(*b.sequence);
  if (b.shield) w.u32(*b.shield);
  if (b.payload) w.u32(*b.payload);
  if (b.model_variables) {
    // This is the one variable-length field, so its element count goes first.
    w.u16(static_cast<std::uint16_t>(b.model_variables->size()));
    for (const std::uint16_t v : *b.model_variables) w.u16(v);
  }
  if (b.parent) w.u32(*b.parent);
  return std::move(w).bytes();
}

}  // namespace testkit::net
