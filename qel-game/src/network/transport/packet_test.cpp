/*
 * Checks the packet format in both directions against datagrams built by the `testkit::net`
 * helpers, then the random ids, the name cut and the error texts. `every_kind` pairs each packet
 * with its expected bytes and drives the round trip, while the malformed cases start from valid
 * bytes and damage one thing at a time. Offsets in the tests count from the start of the datagram,
 * so a change to the head or to field order moves them.
 */
#include "qel_game/network/transport/packet.hpp"

#include <gtest/gtest.h>

#include <set>

#include "testkit/network_packet_writer.hpp"

namespace qel_game::network::transport::packet_test {
namespace {

namespace net = testkit::net;
using Bytes = std::vector<std::uint8_t>;

// One entry without an address and one with it, so both values of the address flag are covered.
// The guest's id has its top bit set, which would expose signed handling. `two_players_bytes` must
// describe the same roster.
Roster two_players() {
  return Roster{7, {{7, "host", std::nullopt}, {0x90000001, "guest", SocketAddress{{10, 0, 0, 2}, 5000}}}};
}
Bytes two_players_bytes() {
  return net::roster(7, {{7, "host", std::nullopt, 0}, {0x90000001, "guest", std::array<std::uint8_t, 4>{10, 0, 0, 2}, 5000}});
}

struct KindCase {
  const char* name;
  Packet packet;
  Bytes bytes;
};

// Filled by hand: a new packet kind is tested only once it has a row here.
std::vector<KindCase> every_kind() {
  return {
      {"query", Packet{packet::Query{APPLICATION_ID, 0xA1B2C3D4}}, net::query(0xA1B2C3D4)},
      {"announce", Packet{packet::Announce{5, 0x0102030405060708, "Ring", 3, 8}},
       net::announce(5, 0x0102030405060708, "Ring", 3, 8)},
      {"join", Packet{packet::Join{9, 10, "pilot"}}, net::join(9, 10, "pilot")},
      {"welcome", Packet{packet::Welcome{9, 10, 0x90000001, two_players()}},
       net::welcome(9, 10, 0x90000001, two_players_bytes())},
      {"refuse", Packet{packet::Refuse{10, 1}}, net::refuse(10, 1)},
      {"roster update", Packet{packet::RosterUpdate{9, two_players()}}, net::roster_update(9, two_players_bytes())},
      {"data", Packet{packet::Data{9, 7, {1, 2, 3}}}, net::data(9, 7, Bytes{1, 2, 3})},
      {"keep-alive", Packet{packet::KeepAlive{9, 7}}, net::keep_alive(9, 7)},
      {"leave", Packet{packet::Leave{9, 7}}, net::leave(9, 7)},
  };
}

TEST(Packet, EveryKindEncodesToItsBytesAndDecodesBack) {
  for (const KindCase& c : every_kind()) {
    EXPECT_EQ(c.packet.encode(), c.bytes) << c.name;
    // An empty optional never equals a packet, so this also fails when decoding gives none.
    EXPECT_EQ(Packet::decode(c.bytes), c.packet) << c.name;
    // Nothing but a data packet takes a byte more.
    Bytes longer = c.bytes;
    longer.push_back(0);
    const auto decoded = Packet::decode(longer);
    if (c.packet.kind() == PacketKind::Data) {
      // Asserted rather than expected, because the next line dereferences the result.
      ASSERT_TRUE(decoded) << c.name;
      EXPECT_EQ(std::get<packet::Data>(decoded->body).payload, (Bytes{1, 2, 3, 0}));
    } else {
      EXPECT_FALSE(decoded) << c.name;
    }
  }
}

TEST(Packet, MalformedDatagramsDecodeToNothing) {
  const Bytes query = net::query(1);
  // `at` throws on an offset outside the datagram, so a wrong offset fails the test instead of
  // writing past the end.
  const auto with = [](Bytes b, std::size_t at, std::uint8_t v) {
    b.at(at) = v;
    return b;
  };
  const auto cut = [](Bytes b, std::size_t n) {
    b.resize(b.size() - n);
    return b;
  };
  Bytes nine_entries = net::roster(1, {});
  // The count byte follows the four bytes of the host id. Each of the nine entries added below is
  // complete in six bytes (id 1, empty name, flag 0), so the count alone is what makes the roster
  // invalid.
  nine_entries[4] = 9;
  for (int i = 0; i < 9; ++i) nine_entries.insert(nine_entries.end(), {1, 0, 0, 0, 0, 0});
  // In the head, byte 4 is the version and byte 5 the kind. In the join, byte 18 is the name's
  // length (6 + 8 + 4 bytes before it); raising it from 5 to 6 asks for one byte more than "pilot"
  // has.
  const struct {
    const char* name;
    Bytes bytes;
  } cases[] = {
      {"empty", {}},
      {"head only, five bytes", Bytes(query.begin(), query.begin() + 5)},
      {"another magic", with(query, 0, 'X')},
      {"version 2", with(query, 4, 2)},
      {"kind 0", with(query, 5, 0)},
      {"kind 10", with(query, 5, 10)},
      {"query a byte short", cut(query, 1)},
      {"announce without its two counts", cut(net::announce(1, 2, "Ring", 1, 8), 2)},
      {"announce without its capacity", cut(net::announce(1, 2, "Ring", 1, 8), 1)},
      {"join name past the end", with(net::join(1, 2, "pilot"), 18, 6)},
      {"welcome roster of nine", net::welcome(1, 2, 3, nine_entries)},
      {"roster address cut short",
       cut(net::roster_update(1, net::roster(3, {{3, "a", std::array<std::uint8_t, 4>{1, 2, 3, 4}, 5}})), 1)},
      {"data of 17 bytes", cut(net::data(1, 2, {}), 1)},
      {"refuse with a byte more", [] {
         Bytes b = net::refuse(1, 1);
         b.push_back(0);
         return b;
       }()},
  };
  for (const auto& c : cases) EXPECT_FALSE(Packet::decode(c.bytes)) << c.name;

  // An entry without an address ends in its flag, so the last byte of this datagram is that flag.
  Bytes flag_two = net::roster_update(1, net::roster(3, {{3, "a", std::nullopt, 0}}));
  flag_two.back() = 2;  // the entry's address flag
  EXPECT_FALSE(Packet::decode(flag_two));
}

TEST(Packet, EdgesThatDecode) {
  // An empty payload makes exactly 18 bytes, the least a data packet may have.
  const auto data = Packet::decode(net::data(4, 5, {}));
  ASSERT_TRUE(data);
  EXPECT_EQ(data->body, (Packet::Body{packet::Data{4, 5, {}}}));

  // Bytes that are not UTF-8 become U+FFFD.
  testkit::ByteWriter w = net::packet_head(3);
  // The length byte counts the three bytes sent, though the decoded name has five.
  w.u64(1).u32(2).u8(3).u8('a').u8(0xFF).u8('b');
  const auto join = Packet::decode(w.bytes());
  ASSERT_TRUE(join);
  EXPECT_EQ(std::get<packet::Join>(join->body).player, "a\xEF\xBF\xBD" "b");

  // Any refusal reason decodes; the joining side reads all but 1 as gone.
  const auto refuse = Packet::decode(net::refuse(3, 7));
  ASSERT_TRUE(refuse);
  EXPECT_EQ(std::get<packet::Refuse>(refuse->body).reason, 7);
  EXPECT_EQ(refusal_reason(1), "the session is full");
  EXPECT_EQ(refusal_reason(2), "the session is gone");
  EXPECT_EQ(refusal_reason(7), "the session is gone");
}

TEST(Packet, NamesAreWrittenAtMostSixtyThreeBytes) {
  const Bytes encoded = Packet{packet::Join{1, 2, std::string(70, 'n')}}.encode();
  // 19 is the head (6), session id (8), nonce (4) and length byte (1). The name was not passed
  // through `limit`, so the cut is the encoder's own.
  EXPECT_EQ(encoded.size(), 19u + 63u);
  EXPECT_EQ(encoded[18], 63);
}

TEST(Packet, LimitCutsAtACharacterBoundary) {
  const std::string two_byte = "\xC3\xA9";  // é
  const struct {
    std::string in;
    std::size_t kept;
  } cases[] = {
      {"", 0},
      {std::string(63, 'a'), 63},
      {std::string(63, 'a') + "b", 63},
      {std::string(63, 'a') + two_byte, 63},   // byte 63 starts a character
      {std::string(62, 'a') + two_byte, 62},   // bytes 62 and 63 are one character
      {std::string(62, 'a') + two_byte + "z", 62},
  };
  // The input's size is printed on failure to tell the cases apart.
  for (const auto& c : cases) EXPECT_EQ(limit(c.in), c.in.substr(0, c.kept)) << c.in.size();
}

TEST(Packet, RandomIdsAreNonZeroAndAvoidThoseInUse) {
  std::set<std::uint32_t> drawn;
  for (int i = 0; i < 64; ++i) drawn.insert(random_u32());
  // The bound leaves room for a few chance repeats among 64 draws.
  EXPECT_GT(drawn.size(), 60u);  // successive draws differ
  EXPECT_NE(random_id({}), 0u);
  const std::vector<std::uint32_t> taken(drawn.begin(), drawn.end());
  for (int i = 0; i < 64; ++i) {
    // `drawn` is not added to in this loop, so it still matches `taken`.
    const std::uint32_t id = random_id(taken);
    EXPECT_NE(id, 0u);
    EXPECT_FALSE(drawn.contains(id));
  }
}

TEST(Packet, SessionErrorTexts) {
  const struct {
    NetSessionError error;
    std::string text;
  } cases[] = {
      {{NetSessionError::Io{std::make_error_code(std::errc::address_in_use)}},
       "network socket: " + std::make_error_code(std::errc::address_in_use).message()},
      {{NetSessionError::JoinTimedOut{}}, "no session answered the join"},
      {{NetSessionError::Refused{"the session is full"}}, "the session refused the join: the session is full"},
      {{NetSessionError::Address{"ring \"one\"\\\n"}}, "the address \"ring \\\"one\\\"\\\\\\n\" names no host"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.text(), c.text);
}

}  // namespace
}  // namespace qel_game::network::transport::packet_test
