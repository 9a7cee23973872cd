/*
 * Runs one network game from its making to its leaving. `host` and `join` each prepare a socket
 * and a session and pass them to `start`. From then on `poll` turns session events into slot
 * changes, flags and queued game frames, while `advance_timer` sends the slot traffic. Outgoing
 * game records gather in one open frame, which `begin_game_message` closes and sends. The last
 * functions tie local entity ids to network handles and take away copies of peers' bodies.
 */
#include "qel_game/network/game.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "qel_core/fatal.hpp"
#include "qel_core/overloaded.hpp"
#include "qel_core/say.hpp"
#include "qel_formats/bytes.hpp"
#include "qel_game/actors/entity_manager.hpp"

namespace qel_game::network::game {

namespace {

using transport::Packet;
namespace packet = transport::packet;
namespace received = transport::received;
namespace udp = qel_render::platform::udp_socket;

// The result converts to the error side of whichever `std::expected` the caller returns.
std::unexpected<NetSessionError> io_error(std::error_code e) {
  return std::unexpected(NetSessionError{NetSessionError::Io{e}});
}

// A game frame acts only for the player who sent it: its header must name
// the sender of the datagram that carried it.
bool names_its_sender(std::span<const std::uint8_t> frame, std::uint32_t sender) {
  // The sender id lies in bytes 4 to 7. The 4-byte minimum in `handle` does not cover them, so the
  // length is tested before the load.
  return frame.size() >= 8 && qel_formats::bytes::load_u32(frame.data() + 4) == sender;
}

}  // namespace

NetworkGame::NetworkGame(NetSession s, bool is_host, scoring::LineTables tables)
    : session(std::move(s)), line_tables(std::move(tables)) {
  // The id is read from the member, since `s` has been moved from by now. The slot table and the
  // game header must carry the same id as the session: receivers drop game frames whose header
  // names another sender.
  slot_table.local_id = session.local_id;
  slot_table.is_host = is_host;
  header.sender_id = session.local_id;
}

std::unique_ptr<NetworkGame> NetworkGame::start(NetSession session, bool is_host, scoring::LineTables tables) {
  // The constructor is private, so `std::make_unique` cannot reach it.
  return std::unique_ptr<NetworkGame>(new NetworkGame(std::move(session), is_host, std::move(tables)));
}

std::expected<std::unique_ptr<NetworkGame>, NetSessionError> NetworkGame::host(std::string_view session_name,
                                                                              std::string_view player_name,
                                                                              std::uint16_t port,
                                                                              scoring::LineTables tables,
                                                                              const Transport& transport) {
  auto socket = transport.network.open(udp::any_interface(port));
  if (!socket) return io_error(socket.error());
  // `poll` runs inside the frame, so a receive with nothing waiting must return at once.
  if (auto set = (*socket)->set_nonblocking(true); !set) return io_error(set.error());
  NetSession session;
  session.local_id = transport::random_id({});
  // Held in 64 bits because shifting a 32-bit value by 32 is undefined. Halves 0x12345678 and
  // 0x9ABCDEF0 give 0x123456789ABCDEF0.
  const std::uint64_t high = transport::random_u32();
  session.session_id = high << 32 | transport::random_u32();
  session.name = transport::limit(session_name);
  session.player = transport::limit(player_name);
  session.last_keep_alive = transport.clock.now();
  // Equal ids are what make `is_host()` true.
  session.host_id = session.local_id;
  session.socket = std::move(*socket);
  return start(std::move(session), true, std::move(tables));
}

std::expected<std::unique_ptr<NetworkGame>, NetSessionError> NetworkGame::join(const SessionInfo& info,
                                                                              std::string_view player_name,
                                                                              scoring::LineTables tables,
                                                                              const Transport& transport) {
  // Port 0 lets the system choose a free port, so a joining copy can run beside a host on one
  // machine.
  auto socket = transport.network.open(udp::any_interface(0));
  if (!socket) return io_error(socket.error());
  // Here the socket blocks: the timeout paces the loop below, which sends one request per turn.
  // With no answers that is 5 s / 250 ms = 20 requests.
  if (auto set = (*socket)->set_receive_timeout(JOIN_ANSWER_WAIT); !set) return io_error(set.error());
  // One nonce serves all the resends, so a late answer to an earlier request still counts.
  const std::uint32_t nonce = transport::random_u32();
  const std::string player = transport::limit(player_name);
  const std::vector<std::uint8_t> request = Packet{packet::Join{info.session_id, nonce, player}}.encode();

  std::array<std::uint8_t, transport::RECEIVE_BUFFER_BYTES> buffer;
  const Instant started = transport.clock.now();
  // The limit is tested before a request goes out, not during the wait. A request sent just before
  // 5 s may still wait its 250 ms.
  while (transport.clock.now() - started < JOIN_TIME_LIMIT) {
    if (auto sent = (*socket)->send_to(request, info.address); !sent) return io_error(sent.error());
    const auto got = (*socket)->receive(buffer);
    // Only the address joined answers for the session.
    if (!got || got->from != info.address) continue;
    const auto answer = Packet::decode(std::span(buffer).first(got->size));
    if (!answer) continue;
    // A refusal is matched by nonce alone and ends the join at once, with no further requests.
    if (const auto* refuse = std::get_if<packet::Refuse>(&answer->body); refuse != nullptr && refuse->nonce == nonce) {
      return std::unexpected(NetSessionError{NetSessionError::Refused{transport::refusal_reason(refuse->reason)}});
    }
    const auto* welcome = std::get_if<packet::Welcome>(&answer->body);
    // A welcome must match both the session and this request; otherwise the loop asks again.
    if (welcome == nullptr || welcome->session_id != info.session_id || welcome->nonce != nonce) continue;
    // The socket changes from the blocking use of this loop to the non-blocking use `poll` needs
    // before the session takes it over.
    if (auto set = (*socket)->set_receive_timeout(std::nullopt); !set) return io_error(set.error());
    if (auto set = (*socket)->set_nonblocking(true); !set) return io_error(set.error());
    const Instant now = transport.clock.now();
    NetSession session;
    session.name = info.name;
    session.player = player;
    session.last_keep_alive = now;
    session.session_id = info.session_id;
    // The joining copy does not choose its own id; the host assigns it in the welcome.
    session.local_id = welcome->player_id;
    session.host_id = welcome->roster.host_id;
    session.socket = std::move(*socket);
    session.apply_roster(welcome->roster, got->from, now, false);
    return start(std::move(session), false, std::move(tables));
  }
  return std::unexpected(NetSessionError{NetSessionError::JoinTimedOut{}});
}

void NetworkGame::close() { session.send_leave(); }

// Takes the event by value so that a game frame's bytes can be moved into `incoming` rather than
// copied. Slot frames act at once, whereas game frames wait there to be read.
void NetworkGame::handle(transport::Received event) {
  std::visit(qel_core::Overloaded{
                 [&](received::Message& m) {
                   // Byte 2 selects the channel, so this test must come before it is read.
                   if (m.data.size() < MIN_FRAME_BYTES) return;
                   if (m.data[2] == framing::GAME_CHANNEL) {
                     // When the queue is full the newest frame is dropped and the older ones stay:
                     // of 65 frames arriving between reads, the first 64 are kept.
                     if (incoming.size() < MAX_WAITING_FRAMES && names_its_sender(m.data, m.from)) {
                       incoming.push_back(std::move(m.data));
                     }
                   } else if (m.data[2] == framing::SLOT_CHANNEL) {
                     slots::read_slot_frame(slot_table, m.data, m.from, m.from == session.host_id);
                   }
                 },
                 [&](const received::Left& left) {
                   qel_core::say_verbose(fmt::format("Network: player {:#010x} left the session", left.id));
                   slots::clear_departed(slot_table, left.id);
                 },
                 [&](const received::Lost&) {
                   qel_core::say_verbose("Network: the session is lost: no player answers");
                   session_lost = true;
                 },
                 [&](const received::BecameHost&) {
                   qel_core::say_verbose("Network: this player hosts the session now");
                   became_host = true;
                   // Marks the table as changed, the state a newly hosted game also starts in.
                   // With `is_host` set below, `joined()` turns false on this copy.
                   slot_table.slot_changed = true;
                   slot_table.is_host = true;
                 },
             },
             event);
}

void NetworkGame::poll(Instant now) {
  const auto drain = [&] {
    while (!session.events.empty()) {
      transport::Received event = std::move(session.events.front());
      // Popped before handling, so the queue no longer holds the event while it is acted on.
      session.events.pop_front();
      handle(std::move(event));
    }
  };
  // Events left from before this poll, a loss among them, are handled before the early return;
  // otherwise `session_lost` could stay unset.
  drain();
  if (session.lost) return;
  // One receive loop a poll: what it leaves waits for the next frame.
  session.receive(now);
  session.keep_alive_round(now);
  // Follows the receive, so datagrams already waiting are read before peers are judged silent.
  session.time_out_round(now);
  drain();
}

void NetworkGame::advance_timer(std::uint32_t elapsed_us) {
  // Comparing first keeps the unsigned subtraction from wrapping. From 1000000, a frame of 999999
  // leaves 1; a following frame of 1500000 then gives one tick, not two, and resets to 1000000.
  if (timer > elapsed_us) {
    timer -= elapsed_us;
    return;
  }
  timer = SLOT_TICK_US;  // the overshoot is not carried over
  slots::slot_tick(slot_table, slot_channel, [&](std::span<const std::uint8_t> frame) { session.send_all(frame); });
}

void NetworkGame::begin_game_message() {
  // The sequence goes into the frame opened below, not the one sent here: with frame 1 open, this
  // call sends 1 and opens 2.
  ++header.sequence;  // wraps like the first release's counter
  // Must precede `open`, which starts a new frame in the same channel. On the first call there is
  // nothing to take, so nothing is sent.
  const auto frame = game_channel.take();
  game_channel.open(slot_table.local_slot, header);
  if (frame) session.send_all(*frame);
}

// The cast selects the other overload; without it this function would call itself without end.
void NetworkGame::send(const protocol::GameRecord& record) { send(static_cast<const framing::Record&>(record)); }

void NetworkGame::send(const framing::Record& record) {
  if (game_channel.append(record)) return;
  // No room was left: the current frame goes out and the record becomes the first of the next one.
  begin_game_message();
  (void)game_channel.append(record);
}

// Effects are carried out in list order. Three kinds become records for the peers; the winner
// becomes a local event and sends nothing. The list is taken by value so that a line's text can be
// moved out.
void NetworkGame::run_effects(std::vector<scoring::ScoringEffect> effects) {
  for (scoring::ScoringEffect& effect : effects) {
    std::visit(qel_core::Overloaded{
                   [&](const scoring::effect::HitReport& e) { send(protocol::record::KillReport{e.victim, e.attacker}); },
                   [&](const scoring::effect::KillWord& e) { send(protocol::record::ScoreWord{e.word}); },
                   [&](scoring::effect::Line& e) { send(protocol::record::Line{std::move(e.text)}); },
                   [&](const scoring::effect::Winner&) { events.emplace_back(events::event::WinnerFlash{}); },
               },
               effect);
  }
}

std::optional<std::uint32_t> NetworkGame::handle_of(std::uint32_t entity_id) const {
  // The local map is asked first, so an id present in both maps yields the local handle.
  if (const auto local = local_bodies.find(entity_id); local != local_bodies.end()) return local->second.handle;
  if (const auto peer = peer_bodies.find(entity_id); peer != peer_bodies.end()) return peer->second;
  return std::nullopt;
}

void NetworkGame::forget_peer_body(entity::EntityManager& entities, std::uint32_t entity_id) {
  if (const auto peer = peer_bodies.find(entity_id); peer != peer_bodies.end()) {
    // The handle is freed before the erase, which invalidates the iterator it is read through.
    handles.free(peer->second);
    peer_bodies.erase(peer);
  }
  // Runs even when no handle was mapped, so a copy without an entry in `peer_bodies` goes too.
  remove_peer_copy(entities, entity_id);
}

void remove_peer_copy(entity::EntityManager& entities, std::uint32_t entity_id) {
  const entity::Entity* copy = entities.find_entity(entity_id);
  if (copy == nullptr || !copy->network_body) return;
  for (entity::Entity& e : entities.entities()) {
    // Done before the removal, so that no remaining copy names a carrier that is gone. Local
    // entities keep their `carrier_id`.
    if (e.network_body && e.carrier_id == entity_id) e.carrier_id.reset();
  }
  const std::array<std::uint32_t, 1> ids = {entity_id};
  entities.remove_live_entity_ids(ids);
}

std::vector<std::uint32_t> in_network_order(const NetworkGame& game, std::vector<std::uint32_t> ids) {
  const auto index = [&](std::uint32_t id) {
    const auto body = game.local_bodies.find(id);
    if (body == game.local_bodies.end()) qel_core::fatal_stop("a body put in network order must be a local body");
    return handles::index_of(body->second.handle);
  };
  // Bodies with equal index fields keep the order they came in. Ids {1, 3, 2} with indices 9, 9
  // and 3 become {2, 1, 3}.
  std::ranges::stable_sort(ids, {}, index);
  return ids;
}

}  // namespace qel_game::network::game
