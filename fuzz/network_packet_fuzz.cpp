// The readers of the datagrams another copy of the game sends: the datagram
// decoder, and the session and search layers as they act on received
// datagrams. The first byte chooses the reader:
//   0  one datagram: a decoded packet whose names are valid text of at most
//      63 bytes encodes back to exactly its bytes, and any decoded packet
//      decodes again from its encoding as itself
//   3  datagrams between a host and a joined player on an in-memory network:
//      per datagram a control byte (bit 0: to the joined player, else to the
//      host; bit 1: the real session id goes in; bit 2: the sender's real id
//      goes in; bit 3: from a stranger's address; bit 4: a second passes
//      first; bit 5: the sender's real id goes in the game frame's header
//      too), a u16 length, the bytes; every game frame taken is read
//   4  datagrams (u16 length, the bytes) that a running search reads as
//      answers, its nonce put in place of the first four bytes after the head
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "network_game_frame.hpp"
#include "qel_game/network/game.hpp"
#include "qel_game/network/protocol.hpp"
#include "qel_game/network/transport/packet.hpp"
#include "qel_game/network/transport/search.hpp"
#include "testkit/doubles/datagram_bus.hpp"

namespace {

namespace transport = qel_game::network::transport;
namespace udp = qel_render::platform::udp_socket;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint16_t FUZZ_HOST_PORT = 47629;
constexpr std::size_t MAX_DATAGRAMS = 64;

// A decoded name without U+FFFD came from valid text (the decoder puts one
// in place of every invalid sequence).
bool fits_a_name(const std::string& text) {
  return text.size() <= transport::MAX_NAME_BYTES && text.find("\xEF\xBF\xBD") == std::string::npos;
}

// Whether every name the packet holds is written back as it was read.
bool names_survive(const transport::Packet& packet) {
  const auto roster_names = [](const transport::Roster& roster) {
    return std::ranges::all_of(roster.entries, [](const auto& e) { return fits_a_name(e.name); });
  };
  return std::visit(
      [&](const auto& body) {
        using T = std::decay_t<decltype(body)>;
        if constexpr (std::is_same_v<T, transport::packet::Announce>) return fits_a_name(body.name);
        if constexpr (std::is_same_v<T, transport::packet::Join>) return fits_a_name(body.player);
        if constexpr (std::is_same_v<T, transport::packet::Welcome>) return roster_names(body.roster);
        if constexpr (std::is_same_v<T, transport::packet::RosterUpdate>) return roster_names(body.roster);
        return true;
      },
      packet.body);
}

void one_datagram(std::span<const std::uint8_t> bytes) {
  const auto packet = transport::Packet::decode(bytes);
  if (!packet) return;
  const Bytes encoded = packet->encode();
  if (names_survive(*packet) && !std::ranges::equal(encoded, bytes)) std::abort();
  // A name read in place of invalid text is valid text; a long name is cut.
  const auto again = transport::Packet::decode(encoded);
  if (!again) std::abort();
  if (names_survive(*packet) && *again != *packet) std::abort();
}

void put_u32(Bytes& bytes, std::size_t at, std::uint32_t value) {
  if (bytes.size() < at + 4) return;
  for (std::size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}
void put_u64(Bytes& bytes, std::size_t at, std::uint64_t value) {
  put_u32(bytes, at, static_cast<std::uint32_t>(value));
  put_u32(bytes, at + 4, static_cast<std::uint32_t>(value >> 32));
}

// The next length-prefixed datagram of the input, or none at its end.
std::optional<Bytes> next_datagram(std::span<const std::uint8_t>& in) {
  if (in.size() < 2) return std::nullopt;
  const std::size_t length = std::min<std::size_t>(in[0] | (in[1] << 8), in.size() - 2);
  Bytes out(in.begin() + 2, in.begin() + 2 + static_cast<std::ptrdiff_t>(length));
  in = in.subspan(2 + length);
  return out;
}

void session_traffic(std::span<const std::uint8_t> in) {
  testkit::FakeClock clock;
  testkit::DatagramBus bus(clock);
  const transport::Transport net{bus, clock};
  auto host = qel_game::network::game::NetworkGame::host("Ring", "host", FUZZ_HOST_PORT, {}, net);
  if (!host) std::abort();
  bus.while_waiting = [&] { (*host)->poll(clock.now()); };
  auto joined = qel_game::network::game::NetworkGame::join(
      transport::SessionInfo{"Ring", udp::loopback(FUZZ_HOST_PORT), (*host)->session.session_id, 1, 8}, "pilot", {},
      net);
  bus.while_waiting = {};
  if (!joined) std::abort();
  qel_game::network::game::NetworkGame& h = **host;
  qel_game::network::game::NetworkGame& j = **joined;
  const udp::Address host_at = udp::loopback(FUZZ_HOST_PORT);
  const udp::Address joined_at = j.session.socket->local_address();
  const udp::Address stranger = udp::loopback(50999);

  for (std::size_t n = 0; n < MAX_DATAGRAMS && !in.empty(); ++n) {
    const std::uint8_t control = in[0];
    in = in.subspan(1);
    auto datagram = next_datagram(in);
    if (!datagram) break;
    const bool to_joined = (control & 1) != 0;
    if (control & 2) put_u64(*datagram, transport::PACKET_HEAD_BYTES, h.session.session_id);
    const std::uint32_t sender_id = to_joined ? h.session.local_id : j.session.local_id;
    if (control & 4) put_u32(*datagram, 14, sender_id);
    if (control & 32) put_u32(*datagram, 22, sender_id);
    const udp::Address from = (control & 8) ? stranger : to_joined ? host_at : joined_at;
    if (control & 16) clock.advance(std::chrono::seconds(1));
    bus.inject(from, to_joined ? joined_at : host_at, std::move(*datagram));
    for (auto* game : {&h, &j}) {
      game->poll(clock.now());
      if (control & 16) game->advance_timer(qel_game::network::game::SLOT_TICK_US);
      while (!game->incoming.empty()) {
        network_fuzz::read_game_frame(game->incoming.front());
        game->incoming.pop_front();
      }
      game->events.clear();
    }
  }
  h.close();
  j.close();
}

void search_answers(std::span<const std::uint8_t> in) {
  testkit::FakeClock clock;
  testkit::DatagramBus bus(clock);
  auto target = transport::SearchTarget::parse("127.0.0.1", bus);
  if (!target) std::abort();
  auto search = transport::SessionSearch::create(std::move(*target), bus);
  if (!search) std::abort();
  (void)search->refresh(clock.now());
  const udp::Address at = search->socket().local_address();
  for (std::size_t n = 0; n < MAX_DATAGRAMS; ++n) {
    auto datagram = next_datagram(in);
    if (!datagram) break;
    put_u32(*datagram, transport::PACKET_HEAD_BYTES, search->nonce());
    bus.inject(udp::loopback(static_cast<std::uint16_t>(47000 + n % 100)), at, std::move(*datagram));
    if (n % 8 == 7) {
      const auto found = search->refresh(clock.now());
      if (search->seen().size() > transport::MAX_SEEN_SESSIONS) std::abort();
      for (const auto& s : found) {
        if (s.players >= s.capacity) std::abort();  // only sessions with room are listed
      }
      clock.advance(std::chrono::milliseconds(500));
    }
  }
  (void)search->refresh(clock.now());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::span<const std::uint8_t> rest(data + 1, size - 1);
  switch (data[0]) {
    case 0: one_datagram(rest); break;
    case 3: session_traffic(rest); break;
    case 4: search_answers(rest); break;
    default: break;
  }
  return 0;
}
