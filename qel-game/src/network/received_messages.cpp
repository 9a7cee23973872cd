// The receiving end of the game channel: a received frame is checked against
// the player its slot holds, taken apart into records and applied in frame
// order. A frame acts only for the player who sent it: its copies, its
// damage and its reports; what only the host decides (scores, winners) is
// taken only from the host.

#include <algorithm>
#include <array>

#include "qel_core/overloaded.hpp"
#include "qel_core/utf8.hpp"
#include "qel_formats/bytes.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/network/game.hpp"
#include "qel_game/population/network_body.hpp"

namespace qel_game::network::game {

namespace {

namespace record = protocol::record;
namespace ev = events::event;
namespace sync_flag = entity::network_body::sync_flag;
using protocol::body_flag::ENTITY_TYPE;
using protocol::body_flag::EXTRAS;

// Byte offsets in the frame header: the sender and the sequence are 32-bit, the level word is
// 16-bit and the slot is one byte.
constexpr std::size_t HEADER_SENDER_AT = 4;
constexpr std::size_t HEADER_SEQUENCE_AT = 8;
constexpr std::size_t HEADER_WORD_AT = 12;
constexpr std::size_t HEADER_SLOT_AT = 14;
// Smaller values are refused before the table is asked: 0x04010001 passes, 5 does not.
constexpr std::uint32_t FIRST_VALID_HANDLE = 0x4000000;
constexpr std::uint16_t CHANGE_WORD_EXTRAS = 0x0008 | 0x0010 | 0x0020;
// Shorter than the 250 bytes a line record may carry, so a long line loses its end here.
constexpr std::size_t MAX_RECEIVED_LINE_BYTES = 79;
constexpr std::uint32_t KILL_POINTS = 20;
constexpr std::uint32_t UNDERDOG_KILL_POINTS = 30;

// A handle's entry as the receiving end resolves it.
struct Resolved {
  // 0 or 1, kept as a number because it is handed on in that form to carrier events and to
  // apply_network_sync.
  std::uint32_t in_use = 0;
  std::uint32_t entity_id = 0;
};

// The entry must hold this exact handle, so one that has since been reused under another handle
// does not resolve. An entry that is not in use still resolves, with in_use 0; callers that need a
// live one go through resolve_in_use.
std::optional<Resolved> resolve(const handles::HandleTable& table, std::uint32_t handle) {
  if (handle < FIRST_VALID_HANDLE) return std::nullopt;
  const handles::Entry* entry = table.entry(handle);
  if (entry == nullptr || entry->handle != handle) return std::nullopt;
  return Resolved{entry->used ? 1u : 0u, entry->value};
}

std::optional<std::uint32_t> resolve_in_use(const handles::HandleTable& table, std::uint32_t handle) {
  const auto r = resolve(table, handle);
  if (!r || r->in_use != 1) return std::nullopt;
  return r->entity_id;
}

// The sum is made in 32 bits: 65535 + 30 gives 65565 and is cut to MAX_SCORE, where 16 bits would
// wrap to 29.
std::uint16_t saturating_add(std::uint16_t a, std::uint32_t b) {
  return static_cast<std::uint16_t>(std::min<std::uint32_t>(std::uint32_t{a} + b, MAX_SCORE));
}

// A fixed text field: its bytes up to the first zero, as UTF-8 with replacement.
template <std::size_t N>
std::string field_text(const std::array<std::uint8_t, N>& bytes) {
  // A received field may hold no zero byte; the search then ends at the array's end and the whole
  // field is taken.
  const auto end = std::ranges::find(bytes, std::uint8_t{0});
  const std::string raw(bytes.begin(), end);
  return qel_core::utf8_lossy(raw);
}

}  // namespace

// The checks go from cheap to specific: length, slot, sender, level. Records are read only once
// all have passed. A null context is allowed and counts as not being in a level.
void NetworkGame::read_message(std::span<const std::uint8_t> frame, ReceiveContext* context) {
  if (frame.size() < framing::GAME_HEADER_BYTES) return;
  const std::uint8_t slot = frame[HEADER_SLOT_AT];
  if (slot < 1 || slot > LAST_SLOT) return;
  SlotReceiveState& from = receive[slot - 1u];
  const std::uint32_t sender = qel_formats::bytes::load_u32(frame.data() + HEADER_SENDER_AT);
  // 0 means that no peer is accepted in this slot; without the first test, a sender of 0 would
  // match it.
  if (from.accepted_peer == 0 || sender != from.accepted_peer) return;
  // The header's host slot is the sender's own word; whether it speaks for
  // the host is the session's to say.
  const bool from_host = sender == session.host_id;
  const std::uint16_t word = qel_formats::bytes::load_u16(frame.data() + HEADER_WORD_AT);
  if (context == nullptr || !context->in_level || context->level_word != word) {
    const std::uint32_t sequence = qel_formats::bytes::load_u32(frame.data() + HEADER_SEQUENCE_AT);
    // Off the level no record is applied, but the host's word tells which level it is on. Only a
    // higher sequence counts, so a late or repeated frame cannot set host_level back.
    if (from_host && sequence > from.off_level_sequence) {
      host_level = word;
      from.off_level_sequence = sequence;
    }
    return;
  }
  from.name_wanted = true;
  // read_records_into appends, so the list must be empty first. Clearing keeps its room for the
  // next frame.
  received_records_.clear();
  protocol::read_records_into(frame, received_records_);
  for (protocol::GameRecord& r : received_records_) apply_record(r, slot, from_host, *context);
  received_records_.clear();
}

// Visits the record's variant. Effects on the world are mostly queued in `events`, while names,
// lines and scores change `scoring` at once. `r` is not const because the terrain bytes are moved
// out of it.
void NetworkGame::apply_record(protocol::GameRecord& r, std::uint8_t slot, bool from_host, ReceiveContext& context) {
  const bool host_here = is_host();
  // Gives an entity id only for a live handle of a body in local_bodies. Handlers may therefore
  // index local_bodies with it without inserting an entry.
  const auto local_body = [&](std::uint32_t handle) -> std::optional<std::uint32_t> {
    const auto id = resolve_in_use(handles, handle);
    if (!id || !local_bodies.contains(*id)) return std::nullopt;
    return id;
  };
  // A carrier that does not resolve becomes {0, 0}, so the event is still queued and shows that
  // its carrier is unknown.
  const auto carrier_entry = [&](std::uint32_t handle) {
    const auto c = resolve(handles, handle).value_or(Resolved{});
    return ev::CarrierEntry{c.in_use, c.entity_id};
  };
  std::visit(
      qel_core::Overloaded{
          [&](const record::Particle& p) { events.emplace_back(ev::PeerParticle{p.bytes}); },
          [&](const record::Burst& b) {
            ev::PeerBurst burst;
            for (std::size_t i = 0; i < b.words.size(); ++i) {
              // Low byte first: the word 0x0102 becomes the bytes 02 01.
              burst.bytes[2 * i] = static_cast<std::uint8_t>(b.words[i]);
              burst.bytes[2 * i + 1] = static_cast<std::uint8_t>(b.words[i] >> 8);
            }
            events.emplace_back(burst);
          },
          // Only the host speaks for the terrain.
          [&](record::Terrain& t) {
            if (from_host) events.emplace_back(ev::PeerTerrainRuns{from_host, std::move(t.bytes)});
          },
          [&](const record::Cell& c) {
            if (from_host) events.emplace_back(ev::PeerCell{c.word, from_host});
          },
          [&](const record::CellRequest& c) {
            if (host_here) events.emplace_back(ev::PeerCellRequest{c.word});
          },
          [&](const record::StaticDestroyed& s) {
            events.emplace_back(ev::PeerStaticDestroyed{static_cast<std::uint16_t>(s.word)});
          },
          [&](const record::Body& b) { body_sync(b.sync, slot, context); },
          [&](const record::Removed& rm) {
            const auto id = resolve_in_use(handles, rm.handle);
            if (!id) return;
            if (peer_bodies.contains(*id)) {
              // A player forgets only its own bodies.
              if (handles::slot_of(rm.handle) == slot) forget_peer_body(context.entities, *id);
            } else if (local_bodies.contains(*id)) {
              // The local body is not removed here; the event only names it.
              events.emplace_back(ev::PowerUpRemoved{*id});
            }
          },
          [&](const record::Damage& d) {
            const auto attacker = static_cast<std::uint8_t>(d.kind_slot >> 8);
            if (attacker != slot) return;
            if (const auto id = local_body(d.handle)) {
              // The high byte of kind_slot is the attacker and the low byte is the type plus 6:
              // 0x0134 is attacker 1 and type 0x34 - 6 = 46. The cast to 8 bits makes a low byte
              // of 5 wrap to 255.
              const auto type = static_cast<std::uint16_t>(static_cast<std::uint8_t>((d.kind_slot & 0xFF) - 6));
              events.emplace_back(ev::PeerDamage{attacker, d.amount, type, *id});
            }
          },
          [&](const record::Impact& i) {
            if (const auto id = local_body(i.handle)) events.emplace_back(ev::PeerImpact{*id, i.deltas});
          },
          [&](const record::Resend& rs) {
            if (const auto id = local_body(rs.handle)) local_bodies[*id].extras_due = true;
          },
          [&](const record::LiveList& l) {
            for (const std::uint32_t handle : l.handles) {
              if (const auto id = local_body(handle)) local_bodies[*id].live_time = LIVE_LIST_TIME_US;
            }
          },
          // A player picks up and sets down bodies only with its own craft.
          [&](const record::Attach& a) {
            if (handles::slot_of(a.carrier) != slot) return;
            if (const auto id = local_body(a.body)) events.emplace_back(ev::PeerAttach{*id, a.flags, carrier_entry(a.carrier)});
          },
          [&](const record::Release&) { events.emplace_back(ev::UnknownRecord{14}); },
          [&](const record::Dropped& d) {
            if (handles::slot_of(d.carrier) != slot) return;
            if (const auto id = local_body(d.body)) {
              // The low half is x and the high half z: 0x00200010 gives x 0x10 and z 0x20.
              events.emplace_back(ev::PeerRelease{static_cast<std::uint16_t>(d.position),
                                                  static_cast<std::uint16_t>(d.position >> 16), *id,
                                                  carrier_entry(d.carrier)});
            }
          },
          [&](const record::ScoreWord& s) {
            if (host_here) score_word(s.word, slot);
          },
          [&](const record::KillReport& k) {
            // A player reports only the hits it took.
            if (host_here && k.victim == slot) kill_report(k.victim, k.attacker);
          },
          [&](const record::Scores& s) {
            if (!from_host) return;
            const auto winner = static_cast<std::uint8_t>(s.limit_winner >> 16);
            // Checked before anything is written, so a record with a bad winner leaves the limit
            // and the table as they were.
            if (winner > LAST_SLOT) return;
            const std::uint8_t before = scoring.winner;
            scoring.limit = static_cast<std::uint16_t>(s.limit_winner);
            scoring.winner = winner;
            for (std::size_t t = 0; t < LAST_SLOT; ++t) {
              // The record starts at slot 1, so its first three words go to row 1; row 0, the
              // world's, is left alone.
              scoring.table[t + 1] = {s.table[3 * t], s.table[3 * t + 1], s.table[3 * t + 2]};
            }
            // Scores that repeat the same winner must not run the effect again.
            if (winner != before) run_effects({scoring::effect::Winner{}});
          },
          [&](const record::NameRequest& n) {
            const std::uint8_t local = slot_table.local_slot;
            // No answer goes out without a local slot, for another player's slot, or before the
            // local name is known.
            if (local == 0 || n.slot != local || !scoring.known[local]) return;
            record::Name name;
            const auto initials = protocol::fixed_field(scoring.initials[local], protocol::NAME_INITIALS_BYTES);
            const auto text = protocol::fixed_field(scoring.names[local], protocol::NAME_TEXT_BYTES);
            std::ranges::copy(initials, name.initials.begin());
            std::ranges::copy(text, name.name.begin());
            send(name);
          },
          [&](const record::Name& n) {
            // The record names no slot, so the name is stored under the slot of the frame that
            // brought it.
            scoring.initials[slot] = field_text(n.initials);
            scoring.names[slot] = field_text(n.name);
            scoring.known[slot] = true;
          },
          [&](const record::Line& l) {
            const std::string_view bytes(l.bytes);
            // The cut is made in bytes before decoding, so a character split at byte 79 is left to
            // utf8_lossy.
            scoring.add_line(qel_core::utf8_lossy(bytes.substr(0, std::min(bytes.size(), MAX_RECEIVED_LINE_BYTES))));
          },
          [&](const record::Sound& s) {
            // The lowest byte is the sound, and each of the other three becomes the high byte of a
            // 16-bit word: 0x11223344 gives sound 0x44 and 0x3300, 0x2200, 0x1100. A missing gain
            // or rate counts as 1.0.
            events.emplace_back(ev::PeerSound{static_cast<std::uint16_t>(s.word & 0xFF),
                                              {static_cast<std::uint16_t>(((s.word >> 8) & 0xFF) << 8),
                                               static_cast<std::uint16_t>(((s.word >> 16) & 0xFF) << 8),
                                               static_cast<std::uint16_t>(((s.word >> 24) & 0xFF) << 8)},
                                              s.gain.value_or(protocol::UNIT_FACTOR),
                                              s.rate.value_or(protocol::UNIT_FACTOR)});
          },
      },
      r.value);
}

// Finds the copy for the handle or builds one, then applies the sync to it. A new copy is
// registered in the handle table and in peer_bodies before the sync is applied, so that later
// records can find it.
void NetworkGame::body_sync(const protocol::BodySync& sync, std::uint8_t slot, ReceiveContext& context) {
  // A player's syncs make and change only the copies of its own bodies.
  if (handles::slot_of(sync.handle) != slot) return;
  entity::EntityManager& entities = context.entities;
  std::uint32_t copy = 0;
  if (const auto r = resolve(handles, sync.handle); r && r->in_use == 1) {
    // A live handle that leads to something other than a peer's copy must not be changed by a
    // sync.
    if (!peer_bodies.contains(r->entity_id)) return;
    copy = r->entity_id;
  } else {
    if (handles::slot_of(sync.handle) == slot_table.local_slot) return;
    // A copy cannot be built without its type. The Resend sets extras_due on the owner's side, and
    // nothing is built from this sync.
    if ((sync.flags & ENTITY_TYPE) == 0) {
      send(record::Resend{sync.handle});
      return;
    }
    const std::uint32_t type = sync.entity_type == PLAYER_CRAFT_TYPE ? PEER_CRAFT_TYPE : sync.entity_type;
    // The type comes from the frame and indexes type_metadata below, so it has to be in range
    // first.
    if (type >= entities.type_metadata.size()) return;
    std::optional<entity::RawPosition> position;
    if ((sync.flags & sync_flag::POSITION) != 0) {
      // x and z are taken as unsigned and y stays signed: an x of -256 becomes 65280.
      position = entity::RawPosition{static_cast<std::uint16_t>(sync.position[0]), sync.position[1],
                                     static_cast<std::uint16_t>(sync.position[2])};
    }
    const auto built = entity::network_body::append_network_body(entities, type, position, context.construction);
    if (built.kind == entity::network_body::NetworkBodyAppend::Kind::NoBody) return;
    const entity::EntityTypeRuntimeMetadata& metadata = entities.type_metadata[type];
    const auto* sub_h = metadata.sub_h_descriptor.known_value();
    if (sub_h != nullptr && sub_h->has_value()) events.emplace_back(ev::HeldText{std::string(held_text::SUB_H_FRAMES)});
    if (type == PEER_CRAFT_TYPE && metadata.propulsion.known_value() != nullptr &&
        metadata.propulsion.known_value()->has_value()) {
      events.emplace_back(ev::HeldText{std::string(held_text::FAN_LOOPS)});
    }
    // The entity was appended all the same, so it is still registered and synced below; the event
    // only reports the reason.
    if (built.kind == entity::network_body::NetworkBodyAppend::Kind::AppendedUnported) {
      events.emplace_back(ev::PeerCopyFailed{type, built.reason});
    }
    // A peer only reuses an entry once the body of its older use is gone:
    // the copy that still shows that body goes with it, rather than staying
    // in the world under a handle that no longer names it.
    if (const handles::Entry* older = handles.entry(sync.handle);
        older != nullptr && older->used && older->handle != sync.handle && peer_bodies.contains(older->value)) {
      forget_peer_body(entities, older->value);
    }
    // If the table refuses the handle, the new entity has to go again, or it would stay in the
    // world with no handle leading to it.
    if (!handles.register_handle(sync.handle, built.entity_id)) {
      remove_peer_copy(entities, built.entity_id);
      return;
    }
    peer_bodies.insert_or_assign(built.entity_id, sync.handle);
    copy = built.entity_id;
  }
  // Both stay 0 when the body is not attached or its parent does not resolve; apply_network_sync
  // is told so through parent_known.
  std::uint32_t parent_known = 0;
  std::uint32_t parent_id = 0;
  if ((sync.flags & sync_flag::ATTACHED) != 0) {
    if (const auto p = resolve(handles, sync.parent)) {
      parent_known = p->in_use;
      parent_id = p->entity_id;
    }
  }
  if ((sync.flags & EXTRAS) != 0 && (sync.extras & CHANGE_WORD_EXTRAS) != 0) {
    events.emplace_back(ev::HeldText{std::string(held_text::CHANGE_WORD)});
  }
  const auto result = entity::network_body::apply_network_sync(entities, copy, sync, parent_known, parent_id);
  if (result.code == 1) {
    events.emplace_back(ev::UnresolvedAttachmentCopy{});
  } else if (result.code == 0) {
    // Code 0 is answered with a Dropped record, with the parent as carrier and result.value as the
    // packed x and z. Codes other than 0 and 1 need nothing more.
    send(record::Dropped{sync.parent, sync.handle, result.value});
  }
}

void NetworkGame::score_word(std::uint32_t word, std::uint8_t slot) {
  // The low half marks the report and the high half is the killer: 0x00020005 is mark 5, killer 2.
  // The word is stored before the killer and winner checks, so a refused report is not counted
  // when it is repeated.
  if ((word & 0xFFFF) == (scoring.score_words[slot] & 0xFFFF)) return;  // a repeat
  scoring.score_words[slot] = word;
  const auto killer = static_cast<std::uint8_t>(word >> 16);
  if (killer > LAST_SLOT || scoring.winner != 0) return;
  score_kill(slot, killer);
}

// Counts a single hit through score_hit, not a kill. Nothing is scored once there is a winner.
void NetworkGame::kill_report(std::uint8_t victim, std::uint8_t attacker) {
  if (scoring.winner != 0 || victim > LAST_SLOT || attacker > LAST_SLOT) return;
  score_hit(victim, attacker);
}

// A row holds kills, deaths and points in that order. When killer and victim are the same slot,
// both references name one row, which gains a death and loses points but gets no kill.
void NetworkGame::score_kill(std::uint8_t victim, std::uint8_t killer) {
  auto& victim_row = scoring.table[victim];
  auto& killer_row = scoring.table[killer];
  victim_row[1] = saturating_add(victim_row[1], 1);
  if (killer == victim) {
    // Stops at zero: 25 points become 5, while 20 or fewer become 0.
    killer_row[2] = static_cast<std::uint16_t>(killer_row[2] > KILL_POINTS ? killer_row[2] - KILL_POINTS : 0);
  } else {
    killer_row[0] = saturating_add(killer_row[0], 1);
    // The points are compared before the award: a killer on 10 against a victim on 40 gets 30, and
    // on equal points it gets 20.
    killer_row[2] = saturating_add(killer_row[2], killer_row[2] < victim_row[2] ? UNDERDOG_KILL_POINTS : KILL_POINTS);
  }
  winner_check(killer);
}

void NetworkGame::score_hit(std::uint8_t victim, std::uint8_t attacker) {
  auto& attacker_points = scoring.table[attacker][2];
  if (victim != attacker) {
    auto& victim_points = scoring.table[victim][2];
    // An attacker who is behind takes 2 points, otherwise 1: 5 against 9 becomes 7 against 7. The
    // victim pays only if it has more than that, so a victim on 2 keeps both when 2 are taken.
    const std::uint16_t p = attacker_points < victim_points ? 2 : 1;
    attacker_points = saturating_add(attacker_points, p);
    if (victim_points > p) victim_points = static_cast<std::uint16_t>(victim_points - p);
  } else if (attacker_points != 0) {
    --attacker_points;
  }
  winner_check(attacker);
}

void NetworkGame::winner_check(std::uint8_t slot) {
  // The world (slot 0) scores, but never wins.
  if (slot < 1 || slot > LAST_SLOT || scoring.limit == 0 || scoring.table[slot][2] < scoring.limit) return;
  // Set before the effects run; from here on score_word and kill_report score nothing more.
  scoring.winner = slot;
  run_effects({scoring::effect::Winner{}});
}

}  // namespace qel_game::network::game
