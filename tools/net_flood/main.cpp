// net-flood: a hostile third party on the network lab's hub. It asks for
// sessions by broadcast, learns the session id from the host's answer, watches
// the traffic on its own interface (a hub repeats every frame to every port)
// for a joiner's id and game frames, and then sends the host a flood from its
// own address: random bytes, every kind of datagram with random fields, the
// joiner's frames replayed with their bodies moved, and keep-alives, leave
// notices and rosters naming another host forged with the real session id and
// the joiner's id. Linux only (a packet socket watches the interface); root.
//
//   net-flood --interface IF [--port 47629] [--count 10000] [--seconds 10]
//             [--learn-seconds 10]
//
// Prints what it learned and one line of what it sent; exits 1 when no host
// answered or no joiner was seen.
#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include "qel_formats/bytes.hpp"
#include "qel_game/network/framing.hpp"
#include "qel_game/network/protocol.hpp"
#include "qel_game/network/transport/packet.hpp"
#include "qel_render/platform/udp_socket.hpp"

// After the game's headers: <linux/if_packet.h> defines PACKET_VERSION.
#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

namespace udp = qel_render::platform::udp_socket;
namespace transport = qel_game::network::transport;
namespace packet = transport::packet;
namespace framing = qel_game::network::framing;
namespace protocol = qel_game::network::protocol;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

// How far a replayed frame moves every body it syncs, in raw units.
constexpr std::int16_t MOVED_BY = 3000;

struct Session {
  std::uint64_t id = 0;
  udp::Address host;
};

struct Joiner {
  std::uint32_t id = 0;
  std::array<std::uint8_t, 4> address{};
  std::vector<Bytes> frames;  // the game frames it sent the host
};

std::optional<Session> find_session(udp::Socket& socket, std::uint16_t port, std::chrono::seconds limit) {
  const std::uint32_t nonce = transport::random_u32();
  const Bytes query = transport::Packet{packet::Query{transport::APPLICATION_ID, nonce}}.encode();
  std::array<std::uint8_t, transport::RECEIVE_BUFFER_BYTES> buffer;
  const auto until = Clock::now() + limit;
  while (Clock::now() < until) {
    (void)socket.send_to(query, udp::broadcast(port));
    const auto again = Clock::now() + std::chrono::milliseconds(500);
    while (Clock::now() < again) {
      const auto got = socket.receive(buffer);
      if (!got) continue;
      const auto answer = transport::Packet::decode(std::span(buffer).first(got->size));
      if (!answer) continue;
      const auto* announce = std::get_if<packet::Announce>(&answer->body);
      if (announce != nullptr && announce->nonce == nonce) return Session{announce->session_id, got->from};
    }
  }
  return std::nullopt;
}

// A packet socket on `interface` that sees every frame the hub repeats.
int watch(const std::string& interface) {
  const int fd = ::socket(AF_PACKET, SOCK_DGRAM, htons(ETH_P_IP));
  if (fd < 0) return -1;
  const unsigned index = if_nametoindex(interface.c_str());
  sockaddr_ll at{};
  at.sll_family = AF_PACKET;
  at.sll_protocol = htons(ETH_P_IP);
  at.sll_ifindex = static_cast<int>(index);
  packet_mreq promiscuous{};
  promiscuous.mr_ifindex = static_cast<int>(index);
  promiscuous.mr_type = PACKET_MR_PROMISC;
  timeval wait{0, 100000};
  if (index == 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0 ||
      ::setsockopt(fd, SOL_PACKET, PACKET_ADD_MEMBERSHIP, &promiscuous, sizeof promiscuous) != 0 ||
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The joiner: whoever sends the host data of the session from another address.
std::optional<Joiner> learn_joiner(int fd, const Session& session, std::chrono::seconds limit) {
  std::array<std::uint8_t, 65536> frame;
  std::optional<Joiner> joiner;
  const auto until = Clock::now() + limit;
  while (Clock::now() < until && (!joiner || joiner->frames.size() < 64)) {
    const ssize_t got = ::recv(fd, frame.data(), frame.size(), 0);
    if (got < 28) continue;
    const std::size_t ihl = (frame[0] & 0x0Fu) * 4u;
    if ((frame[0] >> 4) != 4 || frame[9] != IPPROTO_UDP || static_cast<std::size_t>(got) < ihl + 8) continue;
    std::array<std::uint8_t, 4> from{frame[12], frame[13], frame[14], frame[15]};
    std::array<std::uint8_t, 4> to{frame[16], frame[17], frame[18], frame[19]};
    const std::uint16_t port = static_cast<std::uint16_t>(frame[ihl + 2] << 8 | frame[ihl + 3]);
    if (to != session.host.octets || port != session.host.port || from == session.host.octets) continue;
    const auto datagram = transport::Packet::decode(std::span(frame).subspan(ihl + 8, static_cast<std::size_t>(got) - ihl - 8));
    if (!datagram) continue;
    const auto* data = std::get_if<packet::Data>(&datagram->body);
    if (data == nullptr || data->session_id != session.id) continue;
    if (!joiner) joiner = Joiner{data->sender, from, {}};
    if (data->sender != joiner->id || data->payload.size() < framing::GAME_HEADER_BYTES ||
        data->payload[2] != framing::GAME_CHANNEL) {
      continue;
    }
    joiner->frames.push_back(data->payload);
  }
  return joiner;
}

// The frame with every body it syncs moved by MOVED_BY on x and z, written
// again by the game's own frame writer.
Bytes moved(const Bytes& frame) {
  framing::GameHeader header;
  header.sender_id = qel_formats::bytes::load_u32(frame.data() + 4);
  header.sequence = qel_formats::bytes::load_u32(frame.data() + 8);
  header.word = qel_formats::bytes::load_u16(frame.data() + 12);
  header.slot = frame[14];
  header.host_slot = frame[15];
  framing::Outgoing out(framing::GAME_CHANNEL);
  out.open(frame[3], header);
  for (protocol::GameRecord& record : protocol::read_records(frame)) {
    if (auto* body = std::get_if<protocol::record::Body>(&record.value)) {
      body->sync.position[0] = static_cast<std::int16_t>(body->sync.position[0] + MOVED_BY);
      body->sync.position[2] = static_cast<std::int16_t>(body->sync.position[2] + MOVED_BY);
    }
    if (!out.append(record)) break;
  }
  return out.take().value_or(frame);
}

class Forger {
 public:
  Forger(const Session& session, const Joiner& joiner) : session_(session), joiner_(joiner) {
    for (const Bytes& frame : joiner.frames) replays_.push_back(moved(frame));
  }

  // The next datagram of the flood and the name of its sort.
  std::pair<Bytes, const char*> next() {
    switch (pick(0, 5)) {
      case 0: {
        Bytes junk(pick(0, 1400));
        for (auto& b : junk) b = static_cast<std::uint8_t>(pick(0, 255));
        return {junk, "random"};
      }
      case 1:
        return {any_kind().encode(), "kinds"};
      case 2: {
        Bytes payload = replays_.empty() ? Bytes(32) : replays_[pick(0, replays_.size() - 1)];
        return {transport::Packet{packet::Data{session_.id, joiner_.id, payload}}.encode(), "data"};
      }
      case 3:
        return {transport::Packet{packet::KeepAlive{session_.id, joiner_.id}}.encode(), "keep-alive"};
      case 4:
        return {transport::Packet{packet::Leave{session_.id, joiner_.id}}.encode(), "leave"};
      default: {
        transport::Roster roster{other_id(), {}};
        roster.entries.push_back(transport::RosterEntry{roster.host_id, "usurper", std::nullopt});
        roster.entries.push_back(transport::RosterEntry{joiner_.id, "joiner", udp::Address{joiner_.address, 47629}});
        return {transport::Packet{packet::RosterUpdate{session_.id, roster}}.encode(), "roster"};
      }
    }
  }

 private:
  std::size_t pick(std::size_t low, std::size_t high) { return std::uniform_int_distribution<std::size_t>(low, high)(random_); }
  std::uint32_t u32() { return static_cast<std::uint32_t>(random_()); }
  std::uint32_t other_id() {
    std::uint32_t id = u32();
    while (id == 0 || id == joiner_.id) id = u32();
    return id;
  }
  std::string name() { return std::string(pick(0, 63), static_cast<char>('a' + pick(0, 25))); }
  udp::Address address() {
    return udp::Address{{static_cast<std::uint8_t>(u32()), static_cast<std::uint8_t>(u32()),
                         static_cast<std::uint8_t>(u32()), static_cast<std::uint8_t>(u32())},
                        static_cast<std::uint16_t>(u32())};
  }
  transport::Roster roster() {
    transport::Roster r{u32(), {}};
    for (std::size_t i = pick(0, transport::MAX_ROSTER_ENTRIES); i > 0; --i) {
      r.entries.push_back(transport::RosterEntry{u32(), name(), pick(0, 1) ? std::optional(address()) : std::nullopt});
    }
    return r;
  }
  std::uint64_t u64() { return random_(); }

  // A datagram of any kind, every field random.
  transport::Packet any_kind() {
    Bytes payload(pick(0, 512));
    for (auto& b : payload) b = static_cast<std::uint8_t>(pick(0, 255));
    std::array<std::uint8_t, 16> application{};
    for (auto& b : application) b = static_cast<std::uint8_t>(pick(0, 255));
    switch (pick(0, 8)) {
      case 0: return {packet::Query{pick(0, 1) ? transport::APPLICATION_ID : application, u32()}};
      case 1: return {packet::Announce{u32(), u64(), name(), static_cast<std::uint8_t>(u32()), static_cast<std::uint8_t>(u32())}};
      case 2: return {packet::Join{u64(), u32(), name()}};
      case 3: return {packet::Welcome{u64(), u32(), u32(), roster()}};
      case 4: return {packet::Refuse{u32(), static_cast<std::uint8_t>(u32())}};
      case 5: return {packet::RosterUpdate{u64(), roster()}};
      case 6: return {packet::Data{u64(), u32(), payload}};
      case 7: return {packet::KeepAlive{u64(), u32()}};
      default: return {packet::Leave{u64(), u32()}};
    }
  }

  Session session_;
  Joiner joiner_;
  std::vector<Bytes> replays_;
  std::mt19937_64 random_{std::random_device{}()};
};

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Floods a network session's host with hostile datagrams from a third address"};
  std::string interface;
  std::uint16_t port = transport::DEFAULT_PORT;
  std::size_t count = 10000;
  double seconds = 10;
  int learn_seconds = 10;
  app.add_option("--interface", interface, "The interface on the session's network")->required();
  app.add_option("--port", port, "The port searches ask");
  app.add_option("--count", count, "How many datagrams to send");
  app.add_option("--seconds", seconds, "Over how many seconds");
  app.add_option("--learn-seconds", learn_seconds, "How long to look for the host and then for a joiner");
  CLI11_PARSE(app, argc, argv);

  auto socket = udp::system_network()->open(udp::any_interface(0));
  if (!socket || !(*socket)->set_broadcast(true) || !(*socket)->set_nonblocking(true)) {
    fmt::print(stderr, "net-flood: no UDP socket\n");
    return 1;
  }
  const auto session = find_session(**socket, port, std::chrono::seconds(learn_seconds));
  if (!session) {
    fmt::print(stderr, "net-flood: no host answered a search\n");
    return 1;
  }
  fmt::print("net-flood: session {:#018x} hosted at {}\n", session->id, session->host.text());
  const int fd = watch(interface);
  if (fd < 0) {
    fmt::print(stderr, "net-flood: cannot watch {}: {}\n", interface, std::strerror(errno));
    return 1;
  }
  const auto joiner = learn_joiner(fd, *session, std::chrono::seconds(learn_seconds));
  ::close(fd);
  if (!joiner || joiner->frames.empty()) {
    fmt::print(stderr, "net-flood: no joiner's game frames seen\n");
    return 1;
  }
  fmt::print("net-flood: joiner {:#010x} at {}.{}.{}.{}, {} frames seen\n", joiner->id, joiner->address[0],
             joiner->address[1], joiner->address[2], joiner->address[3], joiner->frames.size());
  std::fflush(stdout);

  Forger forger(*session, *joiner);
  std::map<std::string, std::size_t> sent;
  const auto start = Clock::now();
  const auto period = std::chrono::duration<double>(seconds) / static_cast<double>(count);
  for (std::size_t i = 0; i < count; ++i) {
    std::this_thread::sleep_until(start + std::chrono::duration_cast<Clock::duration>(period * static_cast<double>(i)));
    auto [bytes, sort] = forger.next();
    if ((*socket)->send_to(bytes, session->host)) ++sent[sort];
  }
  const double took = std::chrono::duration<double>(Clock::now() - start).count();
  std::string line;
  std::size_t total = 0;
  for (const auto& [sort, n] : sent) {
    line += fmt::format(" {} {}", sort, n);
    total += n;
  }
  fmt::print("net-flood: sent {} datagrams in {:.1f} s:{}\n", total, took, line);
  return 0;
}
