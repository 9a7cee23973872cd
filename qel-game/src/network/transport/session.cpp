/*
 * Turns incoming datagrams into changes of the peer list, replies and events, and sends what keeps
 * the other players' lists in step. Receiving refreshes each sender's last_heard, which the
 * time-out round then compares with the clock, so waiting datagrams must be read first or a peer
 * could be dropped while its keep-alive is still queued. Leave notices and time-outs both end in
 * remove, which elects a host from the local peer list without asking anyone; players with equal
 * lists therefore agree.
 */
#include "qel_game/network/transport/session.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "qel_core/overloaded.hpp"
#include "qel_core/say.hpp"
#include "qel_game/network/transport/search.hpp"

namespace qel_game::network::transport {

// The local entry has no address; apply_roster on the receiving side fills it in with the address
// the datagram came from.
Roster NetSession::roster() const {
  Roster out{host_id, {}};
  out.entries.reserve(peers.size() + 1);
  out.entries.push_back(RosterEntry{local_id, player, std::nullopt});
  for (const Peer& p : peers) out.entries.push_back(RosterEntry{p.id, p.name, p.address});
  return out;
}

void NetSession::send(const Packet& packet, const SocketAddress& to) {
  packet.encode_into(scratch_);
  (void)socket->send_to(scratch_, to);
}

void NetSession::send_to_peers(const Packet& packet) {
  if (peers.empty()) return;
  packet.encode_into(scratch_);
  for (const Peer& p : peers) (void)socket->send_to(scratch_, p.address);
}

void NetSession::send_roster() { send_to_peers(Packet{packet::RosterUpdate{session_id, roster()}}); }

void NetSession::send_leave() { send_to_peers(Packet{packet::Leave{session_id, local_id}}); }

void NetSession::send_all(std::span<const std::uint8_t> payload) {
  // Returns before the payload is copied into a packet that would go to nobody.
  if (peers.empty()) return;
  send_to_peers(Packet{packet::Data{session_id, local_id, {payload.begin(), payload.end()}}});
}

// The pointer leads into the peers vector, so adding or removing a peer invalidates it.
Peer* NetSession::peer(std::uint32_t id) {
  const auto found = std::ranges::find(peers, id, &Peer::id);
  return found == peers.end() ? nullptr : &*found;
}

Peer* NetSession::peer_at(const SocketAddress& address) {
  const auto found = std::ranges::find(peers, address, &Peer::address);
  return found == peers.end() ? nullptr : &*found;
}

void NetSession::apply_roster(const Roster& update, const SocketAddress& from, Instant now, bool announce) {
  // Checked before anything else changes: a roster without the local player means the host has
  // dropped it, as time_out_round does with silent peers.
  if (std::ranges::find(update.entries, local_id, &RosterEntry::id) == update.entries.end()) {
    lose();
    return;
  }
  // The roster counts the local player and peers does not, hence the one more.
  if (update.entries.size() != peers.size() + 1) {
    qel_core::say_verbose(fmt::format("Network: {} players in the session", update.entries.size()));
  }
  host_id = update.host_id;
  // Erases directly instead of calling remove, because the roster already names the host and no
  // election may run.
  std::erase_if(peers, [&](const Peer& p) {
    if (std::ranges::find(update.entries, p.id, &RosterEntry::id) != update.entries.end()) return false;
    if (announce) events.push_back(received::Left{p.id});
    return true;
  });
  for (const RosterEntry& entry : update.entries) {
    if (entry.id == local_id) continue;
    const SocketAddress address = entry.address.value_or(from);
    if (Peer* known = peer(entry.id)) {
      known->address = address;
      // A roster proves that the host is alive and nothing about the others, who must be heard
      // from themselves.
      if (entry.id == update.host_id) known->last_heard = now;
    } else {
      // Starting at now gives a newcomer the full ten seconds to be heard.
      peers.push_back(Peer{entry.name, now, address, entry.id});
    }
  }
}

void NetSession::remove(std::uint32_t id, Instant now) {
  const auto found = std::ranges::find(peers, id, &Peer::id);
  if (found == peers.end()) return;
  peers.erase(found);
  events.push_back(received::Left{id});
  if (id != host_id) return;
  // The departed host is already erased and cannot win. The smallest unsigned id does: with peers
  // 5 and 0xA0000000, a local id of 3 hosts, while a local 0x90000000 yields to 5.
  std::uint32_t elected = local_id;
  for (const Peer& p : peers) elected = std::min(elected, p.id);
  host_id = elected;
  if (elected == local_id) {
    events.push_back(received::BecameHost{});
    send_roster();
    // The roster just sent serves for this round; the next one is due a full period from now.
    last_keep_alive = now;
  }
}

void NetSession::lose() {
  // Keeps Lost to a single event. With peers empty, later rosters, data and leave notices find no
  // sender and are dropped.
  if (lost) return;
  lost = true;
  peers.clear();
  events.push_back(received::Lost{});
}

void NetSession::act_on(Packet packet, const SocketAddress& from, Instant now) {
  // The peer a datagram may act for: the one recorded at its sender's address.
  const auto bound = [&](std::uint32_t id) -> Peer* {
    Peer* p = peer(id);
    return p != nullptr && p->address == from ? p : nullptr;
  };
  std::visit(
      qel_core::Overloaded{
          [&](const packet::Query& q) {
            if (!is_host() || q.application != APPLICATION_ID) return;
            const auto players = static_cast<std::uint8_t>(peers.size() + 1);
            send(Packet{packet::Announce{q.nonce, session_id, name, players, SESSION_CAPACITY}}, from);
          },
          [&](const packet::Join& j) {
            if (!is_host() || j.session_id != session_id) {
              send(Packet{packet::Refuse{j.nonce, REFUSED_GONE}}, from);
              return;
            }
            std::uint32_t id = 0;
            // Looked up before the capacity check, so a repeated join is welcomed even when the
            // session is full.
            if (const Peer* again = peer_at(from)) {
              id = again->id;  // its first welcome was lost
            } else if (peers.size() < MAX_PEERS) {
              std::vector<std::uint32_t> taken{local_id};
              for (const Peer& p : peers) taken.push_back(p.id);
              id = random_id(taken);
              // Added before the roster is built, so the roster and the welcome both list the new
              // player.
              peers.push_back(Peer{limit(j.player), now, from, id});
              qel_core::say_verbose(fmt::format("Network: {} players in the session", peers.size() + 1));
              send_roster();
            } else {
              send(Packet{packet::Refuse{j.nonce, REFUSED_FULL}}, from);
              return;
            }
            send(Packet{packet::Welcome{session_id, j.nonce, id, roster()}}, from);
          },
          [&](const packet::RosterUpdate& r) {
            if (r.session_id != session_id || r.roster.host_id == local_id) return;
            // Only the host's own address speaks for the session.
            if (is_host() || bound(host_id) == nullptr) return;
            apply_roster(r.roster, from, now, true);
          },
          [&](packet::Data& d) {
            if (d.session_id != session_id) return;
            Peer* p = bound(d.sender);
            if (p == nullptr) return;
            p->last_heard = now;
            events.push_back(received::Message{std::move(d.payload), d.sender});
          },
          [&](const packet::KeepAlive& k) {
            if (k.session_id != session_id) return;
            if (Peer* p = bound(k.sender)) p->last_heard = now;
          },
          [&](const packet::Leave& l) {
            if (l.session_id != session_id || bound(l.player) == nullptr) return;
            remove(l.player, now);
          },
          [](const auto&) {},  // Announce, Welcome, Refuse serve search and joining
      },
      packet.body);
}

void NetSession::receive(Instant now) {
  std::array<std::uint8_t, RECEIVE_BUFFER_BYTES> buffer;
  for (std::size_t read = 0; read < MAX_DATAGRAMS_PER_READ; ++read) {
    const auto got = socket->receive(buffer);
    if (!got) return;
    // A datagram that does not decode is skipped but still counts toward the limit.
    if (auto packet = Packet::decode(std::span(buffer).first(got->size))) act_on(std::move(*packet), got->from, now);
  }
}

void NetSession::keep_alive_round(Instant now) {
  if (now - last_keep_alive < KEEP_ALIVE_PERIOD) return;
  // Set to now, not moved on by one period: a round run late at 1.3 s is followed by one at 2.3 s,
  // with no catching up.
  last_keep_alive = now;
  send_to_peers(Packet{packet::KeepAlive{session_id, local_id}});
  if (is_host()) send_roster();
}

void NetSession::time_out_round(Instant now) {
  // Ids are collected first because remove erases from peers, which would break a loop over it.
  std::vector<std::uint32_t> silent;
  for (const Peer& p : peers) {
    if (now - p.last_heard >= PEER_TIME_OUT) silent.push_back(p.id);
  }
  for (const std::uint32_t id : silent) {
    // Asked anew for each id, since removing the host can make the local player host. If local 200
    // hears 400 but neither host 100 nor 300, it removes 100, becomes host and then drops 300 in
    // the same round.
    if (is_host()) {
      const Peer* p = peer(id);
      if (p == nullptr) continue;
      // Copied because remove erases the peer that p points to.
      const SocketAddress dropped = p->address;
      remove(id, now);
      // The dropped player learns of it from a roster without itself.
      send(Packet{packet::RosterUpdate{session_id, roster()}}, dropped);
    } else if (id == host_id) {
      // Hearing somebody else means the host is gone; hearing nobody is taken as the local player
      // being cut off. Other silent peers are left to the host.
      const bool others_heard = std::ranges::any_of(
          peers, [&](const Peer& p) { return p.id != host_id && now - p.last_heard < PEER_TIME_OUT; });
      if (others_heard) {
        remove(id, now);
      } else {
        lose();
      }
    }
  }
}

}  // namespace qel_game::network::transport
