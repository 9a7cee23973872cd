/*
 * Turns what happened here this frame into protocol records and hands each one to the game's
 * `send`. The effect list is visited entry by entry, and the alternative an entry holds picks the
 * record and its packing. Entity ids mean nothing to a peer, so bodies are named by network
 * handles: an entry whose body has none is dropped, except a particle, which goes out without an
 * owner. The removed ids must therefore still have their handles when they are sent. Removals and
 * held drops are emptied here, while the effect list is a read-only view that its caller has to
 * clear.
 */
#include "qel_game/network_play/outgoing_events.hpp"

#include <fmt/format.h>

#include <cstdio>

#include "qel_core/overloaded.hpp"
#include "qel_core/verbose.hpp"
#include "qel_game/network/game.hpp"
#include "qel_game/network_play/held_reports.hpp"

namespace qel_game::network_play {

namespace {

namespace record = network::protocol::record;

constexpr std::uint32_t UNIT_RATE = 0x10000;
constexpr std::uint8_t DAMAGE_TYPE_BIAS = 6;
constexpr std::uint32_t OWNED_PARTICLE = 1;

// Low byte first, as `load_u16` is used to read the words back: 0x1234 at offset 2 gives bytes 2 =
// 0x34 and 3 = 0x12. The caller must leave room for both bytes.
void put_u16(std::span<std::uint8_t> out, std::size_t at, std::uint16_t v) {
  out[at] = static_cast<std::uint8_t>(v);
  out[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

std::uint32_t high_byte(std::uint16_t raw) { return raw >> 8; }

}  // namespace

void send_local_events(network::game::NetworkGame& game, std::span<const world_fx::NetworkSend> sends) {
  const bool verbose = qel_core::verbose();
  for (const world_fx::NetworkSend& send : sends) {
    std::visit(
        qel_core::Overloaded{
            [&](const world_fx::ParticleBirthSend& p) {
              record::Particle r;
              const std::array<std::int16_t, 6> words = {p.x, p.y, p.z, p.vx, p.vy, p.vz};
              for (std::size_t i = 0; i < words.size(); ++i) put_u16(r.bytes, 2 * i, static_cast<std::uint16_t>(words[i]));
              // An owner tag of another value, or an owner without a handle, gives 0; the particle
              // is still sent. The handle's low half goes to offset 12 and its high half to 14,
              // which `apply_peer_particle` reads as one 32-bit word.
              const std::uint32_t owner =
                  p.owner_tag == OWNED_PARTICLE ? game.handle_of(p.owner_payload).value_or(0) : 0;
              put_u16(r.bytes, 12, static_cast<std::uint16_t>(owner));
              put_u16(r.bytes, 14, static_cast<std::uint16_t>(owner >> 16));
              put_u16(r.bytes, 16, p.particle_class);
              put_u16(r.bytes, 18, p.tag);
              game.send(r);
            },
            [&](const world_fx::ScatterSend& s) {
              // Both classes share one word, the even one in the low byte: classes 3 and 5 give
              // 0x0503. `apply_peer_burst` splits them again.
              const auto code = static_cast<std::uint16_t>(s.even_class | s.odd_class << 8);
              game.send(record::Burst{{code, s.x, static_cast<std::uint16_t>(s.y), s.z, s.count, s.spread}});
            },
            [&](const world_fx::SoundSend& s) {
              // Four bytes in one word: the sound id, then the high bytes of x, y and z. The low
              // byte of each coordinate is lost, so the place is kept to a whole world unit (256
              // raw). Sound 7 at 0x1234, 0x0200, 0x5600 gives 0x56021207.
              const std::uint32_t word = std::uint32_t{static_cast<std::uint8_t>(s.sound_id)} | high_byte(s.x) << 8 |
                                         high_byte(static_cast<std::uint16_t>(s.y)) << 16 | high_byte(s.z) << 24;
              record::Sound r{word, std::nullopt, std::nullopt};
              // The unit rate is left out of the record; another rate fills the optional field.
              if (s.rate != UNIT_RATE) r.rate = s.rate;
              game.send(r);
            },
            [&](const world_fx::DamageSend& d) {
              if (verbose) {
                fmt::print(stderr, "Network: {} damage from a Type{} to peer body {}\n", d.amount, d.source, d.target);
              }
              const auto peer = game.peer_bodies.find(d.target);
              // Damage goes to copies of peer bodies alone. The return leaves just this visitor,
              // and the loop goes on with the next entry.
              if (peer == game.peer_bodies.end()) return;
              // The attacker's type is shifted by the bias and cut to a byte, with the local slot
              // in the byte above: type 12 from slot 2 gives 0x0212.
              const auto kind = static_cast<std::uint8_t>(d.source + DAMAGE_TYPE_BIAS);
              game.send(record::Damage{peer->second, d.amount,
                                       static_cast<std::uint16_t>(kind | game.slot_table.local_slot << 8)});
            },
            [&](const world_fx::ImpactSend& i) {
              const auto handle = game.handle_of(i.target);
              if (!handle) return;
              const std::uint64_t v = i.reaction.value;
              // The reaction's 64-bit value holds the first four words, lowest first, and its
              // 32-bit word the last two. `apply_peer_impact` takes its deltas as three velocity
              // axes, heading, pitch and roll.
              const std::array<std::uint16_t, 6> words = {
                  static_cast<std::uint16_t>(v),       static_cast<std::uint16_t>(v >> 16),
                  static_cast<std::uint16_t>(v >> 32), static_cast<std::uint16_t>(v >> 48),
                  static_cast<std::uint16_t>(i.reaction.word), static_cast<std::uint16_t>(i.reaction.word >> 16)};
              if (verbose) {
                fmt::print(stderr, "Network: peer body {} jolted by [{}, {}, {}, {}, {}, {}] (kind 10)\n", i.target,
                           words[0], words[1], words[2], words[3], words[4], words[5]);
              }
              game.send(record::Impact{*handle, words});
            },
            [&](const world_fx::CargoDropSend& c) {
              const auto carrier = game.handle_of(c.first_id);
              const auto body = game.handle_of(c.second_id);
              // The record names both bodies, so one missing handle drops it whole.
              if (!carrier || !body) return;
              if (verbose) fmt::print(stderr, "Network: peer body {} dropped at ({}, {}) (kind 15)\n", c.second_id, c.x, c.z);
              game.send(record::Dropped{*carrier, *body, std::uint32_t{c.x} | std::uint32_t{c.z} << 16});
            },
        },
        send);
  }
}

void send_removed(network::game::NetworkGame& game, std::vector<std::uint32_t>& removed_ids) {
  for (const std::uint32_t id : removed_ids) {
    if (const auto handle = game.handle_of(id)) game.send(record::Removed{*handle});
  }
  // Emptied even where an id had no handle, so a removal is tried once and not again next frame.
  removed_ids.clear();
}

void report_held_drops(std::vector<std::string>& drops) {
  for (const std::string& text : drops) report_held(fmt::format("a dropped power-up ({})", text));
  drops.clear();
}

}  // namespace qel_game::network_play
