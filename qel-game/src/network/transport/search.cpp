/*
 * Finds hosted sessions by sending queries and collecting the answers that carry the search's own
 * nonce. `SearchTarget::parse` turns typed text into addresses or a broadcast,
 * `SessionSearch::create` opens the socket, and repeated calls of `refresh` do the rest. What is
 * known lives in `seen_` between those calls.
 */
#include "qel_game/network/transport/search.hpp"

#include <algorithm>

#include "qel_core/utf8.hpp"

namespace qel_game::network::transport {

namespace {

constexpr std::uint32_t MAX_PORT = 65535;

std::expected<std::unique_ptr<Socket>, NetSessionError> open_search_socket(Network& network) {
  const auto io = [](std::error_code e) { return std::unexpected(NetSessionError{NetSessionError::Io{e}}); };
  auto socket = network.open(qel_render::platform::udp_socket::any_interface(0));
  if (!socket) return io(socket.error());
  // `refresh` reads until the socket has nothing more, so a blocking socket would stall it there.
  if (auto set = (*socket)->set_nonblocking(true); !set) return io(set.error());
  if (auto set = (*socket)->set_broadcast(true); !set) return io(set.error());
  return std::move(*socket);
}

}  // namespace

// The limit is tested after each digit, so `value` never exceeds 655359 and cannot overflow
// however long the text is. "+80" and "00080" pass, as does "0"; "+" alone and "65536" fail.
bool valid_port(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return false;
  std::uint32_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    if (value > MAX_PORT) return false;  // leading zeros never get here
  }
  return true;
}

std::expected<SearchTarget, NetSessionError> SearchTarget::parse(std::string_view text, Network& network) {
  const std::string trimmed(qel_core::trim_white_space(text));
  if (trimmed.empty()) return SearchTarget{{}, true};
  std::string_view host = trimmed;
  std::uint16_t port = DEFAULT_PORT;
  // Text after the last colon counts as a port only if it is valid: "ring:5000" gives host "ring"
  // and port 5000, while "ring:abc" is looked up whole with the default port.
  if (const std::size_t colon = trimmed.rfind(':');
      colon != std::string::npos && valid_port(std::string_view(trimmed).substr(colon + 1))) {
    std::string_view digits = std::string_view(trimmed).substr(colon + 1);
    if (digits.starts_with('+')) digits.remove_prefix(1);
    std::uint32_t value = 0;
    for (const char c : digits) value = value * 10 + static_cast<std::uint32_t>(c - '0');
    host = std::string_view(trimmed).substr(0, colon);
    port = static_cast<std::uint16_t>(value);
  }
  auto found = network.resolve(host, port, NAME_LOOKUP_LIMIT);
  // A failed lookup and an empty answer give the same error, which carries the trimmed text with
  // any port.
  if (!found || found->empty()) return std::unexpected(NetSessionError{NetSessionError::Address{trimmed}});
  return SearchTarget{std::move(*found), false};
}

SessionSearch::SessionSearch(SearchTarget target, std::unique_ptr<Socket> socket)
    : target_(std::move(target)), socket_(std::move(socket)), nonce_(random_u32()) {}

std::expected<SessionSearch, NetSessionError> SessionSearch::create(SearchTarget target, Network& network) {
  auto socket = open_search_socket(network);
  if (!socket) return std::unexpected(std::move(socket.error()));
  return SessionSearch(std::move(target), std::move(*socket));
}

// Reads before it asks, so a call reports answers to queries of earlier calls and the first one
// can only ask.
std::vector<SessionInfo> SessionSearch::refresh(Instant now) {
  std::array<std::uint8_t, RECEIVE_BUFFER_BYTES> buffer;
  for (std::size_t read = 0; read < MAX_DATAGRAMS_PER_READ; ++read) {
    const auto got = socket_->receive(buffer);
    if (!got) break;
    const auto packet = Packet::decode(std::span(buffer).first(got->size));
    const auto* announce = packet ? std::get_if<packet::Announce>(&packet->body) : nullptr;
    // Dropped datagrams still count towards the read limit.
    if (announce == nullptr || announce->nonce != nonce_) continue;
    const SessionInfo info{announce->name, got->from, announce->session_id, announce->players, announce->capacity};
    // A known session is updated in place, keeping its position, even when the list is full.
    const auto known = std::ranges::find_if(seen_, [&](const Seen& s) { return s.info.session_id == info.session_id; });
    if (known != seen_.end()) {
      *known = Seen{info, now};
    } else if (seen_.size() < MAX_SEEN_SESSIONS) {
      seen_.push_back(Seen{info, now});
    }
  }
  // Runs after the reading, so a session that answered just now stays; one silent for exactly 3 s
  // goes.
  std::erase_if(seen_, [&](const Seen& s) { return now - s.heard >= SESSION_FORGOTTEN_AFTER; });

  std::vector<std::uint8_t> query;
  Packet{packet::Query{APPLICATION_ID, nonce_}}.encode_into(query);
  // Send failures are ignored because the next refresh asks again.
  if (target_.broadcast) (void)socket_->send_to(query, qel_render::platform::udp_socket::broadcast(DEFAULT_PORT));
  for (const SocketAddress& address : target_.addresses) (void)socket_->send_to(query, address);

  std::vector<SessionInfo> with_room;
  for (const Seen& s : seen_) {
    // Full sessions are left out of the result only; they stay in `seen_` and appear once a player
    // leaves.
    if (s.info.players < s.info.capacity) with_room.push_back(s.info);
  }
  return with_room;
}

}  // namespace qel_game::network::transport
