#include "qel_game/network/transport/session.hpp"

#include <gtest/gtest.h>

#include "testkit/doubles/datagram_bus.hpp"
#include "testkit/network_packet_writer.hpp"

namespace qel_game::network::transport::session_test {
namespace {

namespace net = testkit::net;
namespace udp = qel_render::platform::udp_socket;
using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint64_t SESSION = 0x1122334455667788;
constexpr std::uint16_t HOST_PORT = 47629;

class SessionTest : public ::testing::Test {
 protected:
  NetSession session(std::uint32_t local, std::uint32_t host, std::uint16_t port) {
    NetSession s;
    s.name = "Ring";
    s.player = "me";
    s.session_id = SESSION;
    s.local_id = local;
    s.host_id = host;
    s.last_keep_alive = clock_.now();
    auto socket = bus_.open(udp::loopback(port));
    EXPECT_TRUE(socket);
    (*socket)->set_nonblocking(true);
    s.socket = std::move(*socket);
    return s;
  }
  NetSession hosted(std::uint32_t id = 100) { return session(id, id, HOST_PORT); }
  // A player that joined the host at HOST_PORT, with more peers at ports 6001, 6002, ...
  NetSession joined(std::uint32_t local, std::uint32_t host, std::vector<std::uint32_t> others) {
    NetSession s = session(local, host, 0);
    s.peers.push_back(Peer{"host", clock_.now(), udp::loopback(HOST_PORT), host});
    for (std::size_t i = 0; i < others.size(); ++i) {
      s.peers.push_back(Peer{"p", clock_.now(), udp::loopback(static_cast<std::uint16_t>(6001 + i)), others[i]});
    }
    return s;
  }

  // `bytes` arrive at `s` from `port`, and `s` reads them.
  void arrive(NetSession& s, std::uint16_t port, Bytes bytes) {
    bus_.inject(udp::loopback(port), s.socket->local_address(), std::move(bytes));
    s.receive(clock_.now());
  }
  // What was sent to `port` since the last `forget_sent`, decoded.
  std::vector<Packet> sent_to(std::uint16_t port) {
    std::vector<Packet> out;
    for (const auto& sent : bus_.sent) {
      if (sent.to.port != port) continue;
      if (auto p = Packet::decode(sent.bytes)) out.push_back(std::move(*p));
    }
    return out;
  }
  void forget_sent() { bus_.sent.clear(); }

  static std::vector<std::uint32_t> ids(const NetSession& s) {
    std::vector<std::uint32_t> out;
    for (const Peer& p : s.peers) out.push_back(p.id);
    return out;
  }

  testkit::FakeClock clock_;
  testkit::DatagramBus bus_{clock_};
};

TEST_F(SessionTest, TheHostAdmitsSevenPeersAndRefusesTheEighthAsFull) {
  NetSession host = hosted();
  std::vector<std::uint32_t> given;
  for (std::uint16_t k = 1; k <= 7; ++k) {
    const std::uint16_t port = 6000 + k;
    arrive(host, port, net::join(SESSION, 1000 + k, "guest"));
    const auto answers = sent_to(port);
    // The roster goes to every peer first, the welcome after it.
    ASSERT_EQ(answers.size(), 2u) << k;
    const auto& welcome = std::get<packet::Welcome>(answers[1].body);
    EXPECT_EQ(welcome.nonce, 1000u + k);
    EXPECT_EQ(welcome.roster, host.roster());
    given.push_back(welcome.player_id);
    EXPECT_NE(welcome.player_id, 0u);
    EXPECT_NE(welcome.player_id, host.local_id);
    forget_sent();
  }
  EXPECT_EQ(ids(host), given);
  arrive(host, 6008, net::join(SESSION, 2000, "late"));
  EXPECT_EQ(sent_to(6008), (std::vector<Packet>{Packet{packet::Refuse{2000, REFUSED_FULL}}}));
  EXPECT_EQ(host.peers.size(), 7u);

  // A search now hears of eight players of eight.
  arrive(host, 7000, net::query(55));
  EXPECT_EQ(sent_to(7000), (std::vector<Packet>{Packet{packet::Announce{55, SESSION, "Ring", 8, 8}}}));
  forget_sent();
  // A query of another game gets no answer.
  std::array<std::uint8_t, 16> other = APPLICATION_ID;
  other[15] ^= 1;
  arrive(host, 7000, net::query(56, other));
  EXPECT_TRUE(sent_to(7000).empty());
}

TEST_F(SessionTest, AJoinerWhoseWelcomeWasLostGetsTheSameIdAgain) {
  NetSession host = hosted();
  arrive(host, 6001, net::join(SESSION, 1, "guest"));
  const std::uint32_t id = std::get<packet::Welcome>(sent_to(6001).back().body).player_id;
  forget_sent();
  arrive(host, 6001, net::join(SESSION, 2, "guest"));
  const auto again = sent_to(6001);
  ASSERT_EQ(again.size(), 1u);  // no new roster: nobody new
  EXPECT_EQ(std::get<packet::Welcome>(again[0].body).player_id, id);
  EXPECT_EQ(host.peers.size(), 1u);
}

TEST_F(SessionTest, AJoinThatReachesNoHostOfTheSessionIsRefusedAsGone) {
  NetSession player = joined(200, 100, {});
  arrive(player, 6009, net::join(SESSION, 4, "guest"));
  EXPECT_EQ(sent_to(6009), (std::vector<Packet>{Packet{packet::Refuse{4, REFUSED_GONE}}}));
  forget_sent();
  NetSession host = hosted();
  arrive(host, 6009, net::join(SESSION + 1, 5, "guest"));
  EXPECT_EQ(sent_to(6009), (std::vector<Packet>{Packet{packet::Refuse{5, REFUSED_GONE}}}));
}

TEST_F(SessionTest, WhenTheHostLeavesTheSmallestUnsignedIdHosts) {
  // 0x90000000 is negative as a signed word; 5 is smaller unsigned.
  NetSession player = joined(0x90000000, 0x10, {5, 0xA0000000});
  arrive(player, HOST_PORT, net::leave(SESSION, 0x10));
  EXPECT_EQ(player.host_id, 5u);
  EXPECT_EQ(ids(player), (std::vector<std::uint32_t>{5, 0xA0000000}));
  EXPECT_EQ(player.events, (std::deque<Received>{received::Left{0x10}}));

  // The one that is now host says so and sends its roster at once.
  NetSession next = joined(3, 0x10, {5, 0xA0000000});
  clock_.advance(400ms);
  forget_sent();
  arrive(next, HOST_PORT, net::leave(SESSION, 0x10));
  EXPECT_TRUE(next.is_host());
  EXPECT_EQ(next.events, (std::deque<Received>{received::Left{0x10}, received::BecameHost{}}));
  EXPECT_EQ(next.last_keep_alive, clock_.now());
  EXPECT_EQ(sent_to(6001), (std::vector<Packet>{Packet{packet::RosterUpdate{SESSION, next.roster()}}}));
}

TEST_F(SessionTest, APlayerHearingNobodyForTenSecondsLosesTheSession) {
  NetSession alone = joined(200, 100, {300});
  clock_.advance(10s);
  alone.time_out_round(clock_.now());
  EXPECT_TRUE(alone.lost);
  EXPECT_TRUE(alone.peers.empty());
  EXPECT_EQ(alone.events, (std::deque<Received>{received::Lost{}}));

  // One that still hears another player only drops the host, which elects a new one.
  NetSession still = joined(200, 100, {300});
  clock_.advance(10s);
  still.peers[1].last_heard = clock_.now() - 9s;
  still.time_out_round(clock_.now());
  EXPECT_FALSE(still.lost);
  EXPECT_EQ(ids(still), (std::vector<std::uint32_t>{300}));
  EXPECT_TRUE(still.is_host());  // 200 is smaller than 300
}

TEST_F(SessionTest, TheHostDropsASilentPeerAndTellsIt) {
  NetSession host = hosted();
  arrive(host, 6001, net::join(SESSION, 1, "quiet"));
  arrive(host, 6002, net::join(SESSION, 2, "talker"));
  forget_sent();
  clock_.advance(9s);
  arrive(host, 6002, net::keep_alive(SESSION, host.peers[1].id));
  clock_.advance(1s);
  host.time_out_round(clock_.now());
  ASSERT_EQ(host.peers.size(), 1u);
  EXPECT_EQ(host.peers[0].name, "talker");
  // The dropped one gets the roster without itself, which ends its session.
  const auto told = sent_to(6001);
  ASSERT_FALSE(told.empty());
  EXPECT_EQ(told.back(), (Packet{packet::RosterUpdate{SESSION, host.roster()}}));
}

TEST_F(SessionTest, RostersFromTheHost) {
  NetSession player = joined(200, 100, {300});
  // One that omits the local player ends the session; a second changes nothing.
  const Bytes without_me = net::roster(100, {{100, "host", std::nullopt, 0}, {300, "p", std::nullopt, 0}});
  arrive(player, HOST_PORT, net::roster_update(SESSION, without_me));
  EXPECT_TRUE(player.lost);
  arrive(player, HOST_PORT, net::roster_update(SESSION, without_me));
  EXPECT_EQ(player.events, (std::deque<Received>{received::Lost{}}));

  // A new player comes in, another goes; the host lists itself without an address.
  NetSession other = joined(200, 100, {300});
  clock_.advance(2s);
  const Bytes next = net::roster(100, {{100, "host", std::nullopt, 0},
                                       {200, "me", std::nullopt, 0},
                                       {400, "new", std::array<std::uint8_t, 4>{127, 0, 0, 1}, 6004}});
  arrive(other, HOST_PORT, net::roster_update(SESSION, next));
  EXPECT_EQ(ids(other), (std::vector<std::uint32_t>{100, 400}));
  EXPECT_EQ(other.peers[0].last_heard, clock_.now());
  EXPECT_EQ(other.peers[1].address, udp::loopback(6004));
  EXPECT_EQ(other.events, (std::deque<Received>{received::Left{300}}));

  // A roster naming the local player as host is its own echo.
  const Bytes echo = net::roster(200, {{200, "me", std::nullopt, 0}});
  arrive(other, HOST_PORT, net::roster_update(SESSION, echo));
  EXPECT_EQ(ids(other), (std::vector<std::uint32_t>{100, 400}));
}

TEST_F(SessionTest, ADatagramActsOnlyForThePlayerAtItsAddress) {
  NetSession player = joined(200, 100, {300});  // 300 at port 6001
  const Instant heard = clock_.now();
  clock_.advance(3s);
  // Data from an id that is no peer, even from a peer's address: dropped.
  arrive(player, 6001, net::data(SESSION, 999, Bytes{1, 2, 3, 4}));
  // Data, keep-alives and leave notices naming a peer from another address: dropped.
  arrive(player, 6009, net::data(SESSION, 300, Bytes{1, 2, 3, 4}));
  arrive(player, 6009, net::keep_alive(SESSION, 300));
  arrive(player, 6009, net::leave(SESSION, 300));
  // A peer cannot make another leave, nor speak for the host.
  arrive(player, 6001, net::leave(SESSION, 100));
  arrive(player, 6001, net::roster_update(SESSION, net::roster(100, {{100, "host", std::nullopt, 0},
                                                                     {200, "me", std::nullopt, 0}})));
  // Another session's data: dropped.
  arrive(player, 6001, net::data(SESSION + 1, 300, Bytes{1, 2, 3, 4}));
  EXPECT_TRUE(player.events.empty());
  EXPECT_EQ(ids(player), (std::vector<std::uint32_t>{100, 300}));
  EXPECT_EQ(player.peers[1].last_heard, heard);

  // From its own address it counts.
  arrive(player, 6001, net::data(SESSION, 300, Bytes{1, 2, 3, 4}));
  EXPECT_EQ(player.events, (std::deque<Received>{received::Message{{1, 2, 3, 4}, 300}}));
  EXPECT_EQ(player.peers[1].last_heard, clock_.now());
  arrive(player, 6001, net::leave(SESSION, 300));
  EXPECT_EQ(ids(player), (std::vector<std::uint32_t>{100}));
}

TEST_F(SessionTest, AReceiveLoopReadsAtMostAThousandAndTwentyFourDatagrams) {
  NetSession host = hosted();
  for (int i = 0; i < 1100; ++i) bus_.inject(udp::loopback(6001), host.socket->local_address(), net::query(1));
  host.receive(clock_.now());
  EXPECT_EQ(bus_.waiting(HOST_PORT), 76u);
}

TEST_F(SessionTest, KeepAlivesGoOutOnceASecondWithTheHostsRoster) {
  NetSession host = hosted();
  arrive(host, 6001, net::join(SESSION, 1, "guest"));
  forget_sent();
  clock_.advance(999ms);
  host.keep_alive_round(clock_.now());
  EXPECT_TRUE(sent_to(6001).empty());
  clock_.advance(1ms);
  host.keep_alive_round(clock_.now());
  EXPECT_EQ(sent_to(6001), (std::vector<Packet>{Packet{packet::KeepAlive{SESSION, 100}},
                                                Packet{packet::RosterUpdate{SESSION, host.roster()}}}));
}

}  // namespace
}  // namespace qel_game::network::transport::session_test
