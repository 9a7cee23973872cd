/*
 * Drives `NetworkGame` directly, without the front end, over an in-memory bus and a fake clock.
 * Some tests run several real games against one another; others inject hand-built datagrams to
 * reach cases a well-behaved peer would not produce. Games act only when polled or ticked, so a
 * test sets the order of events itself: it joins, moves the clock, then lets the games settle.
 * `bus_.sent` records outgoing datagrams and is cleared where a test counts or compares what
 * follows.
 */
#include "qel_game/network/game.hpp"

#include <gtest/gtest.h>

#include "qel_game/actors/entity_manager.hpp"
#include "testkit/doubles/datagram_bus.hpp"
#include "testkit/network_packet_writer.hpp"

namespace qel_game::network::game::game_test {
namespace {

namespace net = testkit::net;
namespace udp = qel_render::platform::udp_socket;
using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using transport::Packet;
namespace packet = transport::packet;

constexpr std::uint16_t HOST_PORT = 47629;

class GameTest : public ::testing::Test {
 protected:
  // A failed host is reported here and gives null, which the tests use without a further check.
  std::unique_ptr<NetworkGame> host_game() {
    auto game = NetworkGame::host("Ring", "host", HOST_PORT, {}, transport_);
    EXPECT_TRUE(game) << game.error().text();
    return game ? std::move(*game) : nullptr;
  }
  // Joins `host`, which answers while the joining side waits.
  std::expected<std::unique_ptr<NetworkGame>, NetSessionError> join(NetworkGame& host, std::string_view player) {
    // `NetworkGame::join` blocks in its receive, so the host has to be polled from inside that
    // wait; there is no second thread.
    bus_.while_waiting = [&] { host.poll(clock_.now()); };
    auto joined = NetworkGame::join(SessionInfo{"Ring", udp::loopback(HOST_PORT), host.session.session_id, 1, 8},
                                    player, {}, transport_);
    // Dropped at once because it refers to `host`, which a later wait might outlive.
    bus_.while_waiting = {};
    return joined;
  }
  std::size_t sent_to(std::uint16_t port, transport::PacketKind kind) const {
    // Counts datagrams handed to the bus, whether or not they were read. Those that do not decode
    // are left out.
    return static_cast<std::size_t>(std::ranges::count_if(bus_.sent, [&](const auto& s) {
      const auto p = Packet::decode(s.bytes);
      return s.to.port == port && p && p->kind() == kind;
    }));
  }
  // Every game polls until none has anything left to say.
  void settle(std::vector<NetworkGame*> games) {
    // The number of rounds is fixed, and the clock stands still throughout. Games poll in list
    // order, so what a later game sends to an earlier one is read in the following round.
    for (int round = 0; round < 4; ++round) {
      for (NetworkGame* g : games) g->poll(clock_.now());
    }
  }

  testkit::FakeClock clock_;
  // The bus and the transport refer to the members above them, so this order must be kept.
  testkit::DatagramBus bus_{clock_};
  transport::Transport transport_{bus_, clock_};
};

TEST_F(GameTest, HostingOnAPortInUseIsASocketError) {
  // Holding the socket keeps the port taken while the host tries to bind it.
  auto taken = bus_.open(udp::loopback(HOST_PORT));
  const auto game = NetworkGame::host("Ring", "host", HOST_PORT, {}, transport_);
  ASSERT_FALSE(game);
  EXPECT_EQ(game.error().text(), "network socket: " + std::make_error_code(std::errc::address_in_use).message());
}

TEST_F(GameTest, AHostedGameStartsEmpty) {
  auto host = host_game();
  EXPECT_TRUE(host->session.is_host());
  EXPECT_NE(host->session.local_id, 0u);
  EXPECT_EQ(host->label(), "Ring");
  EXPECT_FALSE(host->joined());
  EXPECT_EQ(host->profile(), 0);
  EXPECT_EQ(host->timer, 1000000u);
  EXPECT_EQ(host->header.sender_id, host->session.local_id);
  // A new host's table already counts as changed, before a player has joined.
  EXPECT_TRUE(host->slot_table.slot_changed);
  EXPECT_EQ(host->scoring.names[4], "Player 4");
  EXPECT_EQ(host->handles.pools()[8].entries.size(), 256u);
  EXPECT_EQ(host->played(), host.get());
}

TEST_F(GameTest, AJoinWithoutAnswerTimesOutAfterFiveSecondsAskingEveryQuarterSecond) {
  const Instant start = clock_.now();
  const auto joined = NetworkGame::join(SessionInfo{"Ring", udp::loopback(5000), 9, 1, 8}, "pilot", {}, transport_);
  ASSERT_FALSE(joined);
  EXPECT_EQ(joined.error(), NetSessionError{NetSessionError::JoinTimedOut{}});
  EXPECT_EQ(clock_.now() - start, 5s);
  // One request for each 250 ms wait: 5 s / 0.25 s = 20.
  EXPECT_EQ(sent_to(5000, transport::PacketKind::Join), 20u);
}

TEST_F(GameTest, AJoinHearsOnlyItsOwnAnswerFromTheAddressJoined) {
  // A host at 5000 that answers each join in turn: another player's refusal,
  // a welcome into another session, a welcome from another address, then a
  // refusal of this join.
  int joins = 0;
  bus_.deliver = [&](const testkit::DatagramBus::Sent& sent) {
    const auto p = Packet::decode(sent.bytes);
    if (sent.to.port != 5000 || !p) return true;
    // Throws if the packet is not a join, which is the one kind this test sends to port 5000.
    const auto& j = std::get<packet::Join>(p->body);
    const Bytes roster = net::roster(1, {{1, "host", std::nullopt, 0}, {2, "me", std::nullopt, 0}});
    // An answer that does not fit makes the join ask again, and that next request brings the next
    // case.
    switch (joins++) {
      case 0:
        // The right address but a nonce one too high, as if meant for another player.
        bus_.inject(udp::loopback(5000), sent.from, net::refuse(j.nonce + 1, 1));
        break;
      case 1:
        // The right nonce but session 10 instead of 9.
        bus_.inject(udp::loopback(5000), sent.from, net::welcome(j.session_id + 1, j.nonce, 2, roster));
        break;
      case 2:
        // Correct in content; only the sending port, 5001, is wrong.
        bus_.inject(udp::loopback(5001), sent.from, net::welcome(j.session_id, j.nonce, 2, roster));
        break;
      default:
        bus_.inject(udp::loopback(5000), sent.from, net::refuse(j.nonce, 1));
    }
    return true;
  };
  const auto joined = NetworkGame::join(SessionInfo{"Ring", udp::loopback(5000), 9, 1, 8}, "pilot", {}, transport_);
  ASSERT_FALSE(joined);
  EXPECT_EQ(joined.error().text(), "the session refused the join: the session is full");
  // Three answers passed over and the fourth taken. Accepting an earlier one would have ended the
  // join with fewer requests.
  EXPECT_EQ(joins, 4);
}

TEST_F(GameTest, SevenJoinPlayersAreAdmittedAndTheNextIsRefused) {
  auto host = host_game();
  std::vector<std::unique_ptr<NetworkGame>> players;
  // Seven guests and the host make eight players, as many as there are slots.
  for (int k = 1; k <= 7; ++k) {
    auto joined = join(*host, "guest");
    ASSERT_TRUE(joined) << k << ": " << joined.error().text();
    EXPECT_TRUE((*joined)->joined());
    EXPECT_EQ((*joined)->session.host_id, host->session.local_id);
    players.push_back(std::move(*joined));
  }
  // A session's peers leave out the player itself, so eight players mean seven peers.
  EXPECT_EQ(host->session.peers.size(), 7u);
  const auto late = join(*host, "late");
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().text(), "the session refused the join: the session is full");

  // Every player learns of every other from the host's rosters.
  std::vector<NetworkGame*> all{host.get()};
  for (auto& p : players) all.push_back(p.get());
  // An early guest was welcomed before the later ones came, so it must still hear of them. The
  // later time lets the timed rounds of `poll` do their work.
  clock_.advance(1s);
  settle(all);
  for (auto& p : players) EXPECT_EQ(p->session.peers.size(), 7u);
}

TEST_F(GameTest, WhenTheHostLeavesTheSmallestUnsignedIdTakesOver) {
  auto host = host_game();
  std::vector<std::unique_ptr<NetworkGame>> players;
  for (int k = 0; k < 3; ++k) players.push_back(std::move(*join(*host, "guest")));
  std::vector<NetworkGame*> all{host.get()};
  for (auto& p : players) all.push_back(p.get());
  clock_.advance(1s);
  // The guests must know one another before the host goes, since each works out the new host from
  // its own list of peers.
  settle(all);
  host->close();
  std::vector<NetworkGame*> rest;
  for (auto& p : players) rest.push_back(p.get());
  // The old host is left out: it has said goodbye and is no longer polled.
  settle(rest);
  std::uint32_t smallest = UINT32_MAX;
  // Compared as unsigned: 0x80000001 is larger than 1 here, though as a signed number it would be
  // negative and win.
  for (auto& p : players) smallest = std::min(smallest, p->session.local_id);
  for (auto& p : players) {
    EXPECT_EQ(p->session.host_id, smallest);
    const bool elected = p->session.local_id == smallest;
    // Just the elected copy is told it became host; the others merely follow the new `host_id`.
    EXPECT_EQ(p->became_host, elected);
    EXPECT_EQ(p->slot_table.is_host, elected);
    EXPECT_EQ(p->joined(), !elected);
  }
}

TEST_F(GameTest, SlotsAreGivenByTheHostOnItsTicks) {
  auto host = host_game();
  auto player = std::move(*join(*host, "guest"));
  // A timer starts at 1000000, so this step brings both to their tick exactly. Frames sent by the
  // ticks are read in `settle`, which is why an answer to them takes another tick.
  const auto tick = [&] {
    host->advance_timer(1000000);
    player->advance_timer(1000000);
    settle({host.get(), player.get()});
  };
  tick();  // the host takes slot 1; the player asks
  EXPECT_EQ(host->profile(), 1);
  // The host knows the player's slot one tick before the player does.
  EXPECT_EQ(host->slot_table.slot(2), player->session.local_id);
  tick();  // the host sends its table
  EXPECT_EQ(player->profile(), 2);
  EXPECT_TRUE(player->joined());
  // The host's tick comes once a second of frames; the overshoot is dropped.
  host->advance_timer(999999);
  // 1000000 - 999999 leaves 1, so no tick has happened yet.
  EXPECT_EQ(host->timer, 1u);
  host->advance_timer(1500000);
  // One tick, and the timer is full again rather than shortened by the 1499999 left over.
  EXPECT_EQ(host->timer, 1000000u);
}

TEST_F(GameTest, MessagesGoToTheirChannels) {
  auto host = host_game();
  auto player = std::move(*join(*host, "guest"));
  const std::uint32_t id = player->session.local_id;
  // Puts a datagram straight into the player's socket as if the host had sent it, so frames the
  // real host would not build can be tried.
  const auto data = [&](const Bytes& frame) {
    bus_.inject(udp::loopback(HOST_PORT), player->session.socket->local_address(),
                net::data(host->session.session_id, host->session.local_id, frame));
  };
  const Bytes game_frame = net::FrameWriter::game_channel(1, host->session.local_id).record(4, net::u32_record(1)).bytes();
  // One more than `MAX_WAITING_FRAMES`, so the last is dropped.
  for (int i = 0; i < 65; ++i) data(game_frame);
  data(Bytes{1, 0, 1});  // too short for a frame
  // The datagram comes from the host but the frame inside names 0x5555, so `names_its_sender`
  // turns it down.
  data(net::FrameWriter::game_channel(1, 0x5555).record(4, net::u32_record(1)).bytes());  // names another sender
  Bytes other_channel = game_frame;
  // Byte 2 is the channel, and 2 is neither the game nor the slot channel.
  other_channel[2] = 2;
  data(other_channel);
  // Slot frames do not pass through `incoming`, so this one takes effect although the queue is
  // full. It puts the player's id second, hence profile 2 below.
  data(net::FrameWriter::slot_channel(1)
           .record(0, net::slot_table(host->session.local_id, {host->session.local_id, id, 0, 0, 0, 0, 0, 0}))
           .bytes());
  player->poll(clock_.now());
  EXPECT_EQ(player->incoming.size(), MAX_WAITING_FRAMES);
  EXPECT_EQ(player->incoming.front(), game_frame);
  EXPECT_EQ(player->profile(), 2);
  // A front-end frame lets them go until the menus read them.
  player->frontend_frame({});
  EXPECT_TRUE(player->incoming.empty());
}

TEST_F(GameTest, APollReadsOneBatchOfDatagrams) {
  auto host = host_game();
  for (int i = 0; i < 1100; ++i) bus_.inject(udp::loopback(6000), udp::loopback(HOST_PORT), Bytes{1});
  host->poll(clock_.now());
  // 1100 - 76 = 1024 datagrams are read in one poll. Unreadable ones count towards that number
  // too, so a flood of them cannot hold up a frame for long.
  EXPECT_EQ(bus_.waiting(HOST_PORT), 76u);
}

TEST_F(GameTest, GameMessagesCarryTheirHeaderAndSequence) {
  auto host = host_game();
  auto player = std::move(*join(*host, "guest"));
  // Set by hand, since no tick has given the host a slot. They must be in place before the frame
  // is opened, because the header is written then.
  host->slot_table.local_slot = 1;
  host->header.word = 0x0203;
  host->header.slot = 1;
  host->header.host_slot = 1;
  bus_.sent.clear();
  host->begin_game_message();  // nothing to send yet: opens frame 1
  EXPECT_TRUE(bus_.sent.empty());
  host->send(protocol::record::Cell{0xAABBCCDD});
  host->begin_game_message();
  ASSERT_EQ(bus_.sent.size(), 1u);
  // Sequence 1, although `header.sequence` is already 2: a frame keeps the number it was opened
  // with.
  const Bytes expected = net::FrameWriter::game_channel(1, host->session.local_id, 1, 0x0203, 1, 1)
                             .record(4, net::u32_record(0xAABBCCDD))
                             .bytes();
  EXPECT_EQ(bus_.sent[0].bytes, net::data(host->session.session_id, host->session.local_id, expected));

  // Eleven lists of 84 bytes fill the frame to 72 bytes of room; the twelfth
  // does not fit, closes and sends the frame, and opens the next.
  bus_.sent.clear();
  // A list of 20 handles takes 80 bytes, plus 4 around them. Eleven make 924 bytes.
  for (int i = 0; i < 11; ++i) host->send(protocol::record::LiveList{std::vector<std::uint32_t>(20, 1)});
  EXPECT_TRUE(bus_.sent.empty());
  EXPECT_EQ(host->game_channel.room(), 72u);
  host->send(protocol::record::LiveList{std::vector<std::uint32_t>(20, 1)});
  ASSERT_EQ(bus_.sent.size(), 1u);
  // The count of 1 shows that the twelfth list was not lost but opened the new frame, number 3.
  EXPECT_EQ(host->game_channel.count(), 1u);
  EXPECT_EQ(host->header.sequence, 3u);
}

TEST_F(GameTest, ScoringEffectsBecomeRecordsAndTheWinnerFlash) {
  auto host = host_game();
  // Opens a frame for the records to go into.
  host->begin_game_message();
  host->run_effects({scoring::effect::HitReport{2, 3}, scoring::effect::KillWord{0x00030001},
                     scoring::effect::Line{"Ann wins"}, scoring::effect::Winner{}});
  EXPECT_EQ(host->events, (std::vector<events::NetworkEvent>{events::event::WinnerFlash{}}));
  // Takes the frame directly from the channel, so its records can be read back without a peer.
  const auto frame = host->game_channel.take();
  ASSERT_TRUE(frame);
  EXPECT_EQ(protocol::read_records(*frame),
            (std::vector<protocol::GameRecord>{protocol::record::KillReport{2, 3},
                                               protocol::record::ScoreWord{0x00030001},
                                               protocol::record::Line{"Ann wins"}}));
}

TEST_F(GameTest, HandlesOfLocalAndPeerBodies) {
  auto host = host_game();
  // Id 5 is put in both maps on purpose, to show that the local handle is preferred.
  host->local_bodies[5] = LocalBody{.handle = 0x04FF0001};
  host->peer_bodies[5] = 0x08FF0001;
  host->peer_bodies[6] = 0x08FE0001;
  EXPECT_EQ(host->handle_of(5), 0x04FF0001u);
  EXPECT_EQ(host->handle_of(6), 0x08FE0001u);
  EXPECT_EQ(host->handle_of(7), std::nullopt);

  host->local_bodies[1] = LocalBody{.handle = handles::make_handle(1, 9, 1)};
  host->local_bodies[2] = LocalBody{.handle = handles::make_handle(1, 3, 7)};
  host->local_bodies[3] = LocalBody{.handle = handles::make_handle(1, 9, 2)};
  // Ids 1 and 3 share index 9 and keep their given order; id 2, with index 3, moves to the front.
  EXPECT_EQ(in_network_order(*host, {1, 3, 2}), (std::vector<std::uint32_t>{2, 1, 3}));
  EXPECT_THROW(in_network_order(*host, {1, 99}), qel_core::FatalStop);
}

TEST_F(GameTest, ForgettingAPeerBodyFreesItsHandleAndRemovesTheCopy) {
  auto host = host_game();
  entity::EntityManager entities;
  entity::Entity copy = entity::Entity::unresolved_port_entity(10, 5, 51, 51);
  copy.network_body = entity::NetworkBody{};
  entity::Entity carried = entity::Entity::unresolved_port_entity(11, 5, 9, 9);
  carried.network_body = entity::NetworkBody{};
  carried.carrier_id = 10;
  entity::Entity local = entity::Entity::unresolved_port_entity(12, 5, 9, 9);
  // The same carrier as the copy above, but without a `network_body`, so this entity counts as
  // local.
  local.carrier_id = 10;
  entities.append_live_entity(copy);
  entities.append_live_entity(carried);
  entities.append_live_entity(local);
  const std::uint32_t handle = handles::make_handle(3, 7, 1);
  // Both the handle table and `peer_bodies` must know the body, as they would after a real
  // arrival; the call below has to clear the two together.
  ASSERT_TRUE(host->handles.register_handle(handle, 10));
  host->peer_bodies[10] = handle;

  host->forget_peer_body(entities, 10);
  EXPECT_EQ(host->handles.look_up(handle), std::nullopt);
  EXPECT_TRUE(host->peer_bodies.empty());
  EXPECT_EQ(entities.find_entity(10), nullptr);
  EXPECT_EQ(entities.find_entity(11)->carrier_id, std::nullopt);
  // An id in neither map nor store changes nothing.
  host->forget_peer_body(entities, 99);
  // The carried copy and the local entity remain.
  EXPECT_EQ(entities.entities().size(), 2u);
  // A local entity is not a copy: it stays.
  host->forget_peer_body(entities, 12);
  EXPECT_NE(entities.find_entity(12), nullptr);
}

TEST_F(GameTest, ClosingTellsEveryPeer) {
  auto host = host_game();
  auto a = std::move(*join(*host, "a"));
  auto b = std::move(*join(*host, "b"));
  settle({host.get(), a.get(), b.get()});
  bus_.sent.clear();
  a->close();
  EXPECT_EQ(sent_to(HOST_PORT, transport::PacketKind::Leave), 1u);
  // `a` is no longer polled, so the host's one remaining peer is `b`.
  settle({host.get(), b.get()});
  EXPECT_EQ(host->session.peers.size(), 1u);
}

}  // namespace
}  // namespace qel_game::network::game::game_test
