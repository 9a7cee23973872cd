/*
 * Checks how typed text becomes a search target, which port texts count, and how a search sends
 * queries and lists the answers. A fake clock and a datagram bus that records look-ups and sends
 * stand in for time and the network, so time moves when a test advances it. Answers are put on the
 * bus first and take effect at the next refresh, which reads them.
 */
#include "qel_game/network/transport/search.hpp"

#include <gtest/gtest.h>

#include "testkit/doubles/datagram_bus.hpp"
#include "testkit/network_packet_writer.hpp"

namespace qel_game::network::transport::search_test {
namespace {

namespace net = testkit::net;
namespace udp = qel_render::platform::udp_socket;
using namespace std::chrono_literals;

TEST(SearchTarget, TextsAndWhereTheyLook) {
  testkit::FakeClock clock;
  testkit::DatagramBus bus(clock);
  // The look-up results carry port 0; parse has to put in the port from the text, so
  // "ring.example:7" gives both addresses with port 7, in look-up order.
  bus.names["ring.example"] = {udp::Address{{10, 0, 0, 9}, 0}, udp::Address{{10, 0, 0, 8}, 0}};
  // Blank text gives no addresses but sets the flag under which the query goes out by broadcast; a
  // text that names an address leaves the flag clear.
  const struct {
    std::string_view text;
    SearchTarget target;
  } found[] = {
      {"", {{}, true}},
      {" \t ", {{}, true}},
      {"10.1.2.3", {{{{10, 1, 2, 3}, 47629}}, false}},
      {" 10.1.2.3:5000 ", {{{{10, 1, 2, 3}, 5000}}, false}},
      {"10.1.2.3:+80", {{{{10, 1, 2, 3}, 80}}, false}},
      {"10.1.2.3:0065535", {{{{10, 1, 2, 3}, 65535}}, false}},
      {"ring.example:7", {{{{10, 0, 0, 9}, 7}, {{10, 0, 0, 8}, 7}}, false}},
  };
  for (const auto& c : found) {
    const auto parsed = SearchTarget::parse(c.text, bus);
    ASSERT_TRUE(parsed) << c.text;
    EXPECT_EQ(*parsed, c.target) << c.text;
  }

  // A port that is no port is taken as part of the host name, which then names nothing.
  for (const std::string_view text : {"ring.example:70000", "ring.example:abc", "ring.example:+", "nowhere", "::1"}) {
    const auto parsed = SearchTarget::parse(text, bus);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error(), NetSessionError{NetSessionError::Address{std::string(text)}});
  }
  // Each of the five failing texts made one look-up, so the fifth from the end belongs to the
  // first of them. It was looked up whole, with the default port.
  EXPECT_EQ(bus.lookups[bus.lookups.size() - 5], (std::pair<std::string, std::uint16_t>{"ring.example:70000", 47629}));
  // Every look-up gives up after five seconds: a name server that never
  // answers does not hold the menu.
  ASSERT_EQ(bus.lookup_limits.size(), bus.lookups.size());
  for (const auto limit : bus.lookup_limits) EXPECT_EQ(limit, 5s);
}

TEST(SearchTarget, ValidPorts) {
  for (const std::string_view port : {"0", "80", "+80", "65535", "000080"}) EXPECT_TRUE(valid_port(port)) << port;
  // In 16 bits 65536 would wrap to 0 and 99999999999 to 59391, so both catch a range check made
  // after narrowing.
  for (const std::string_view port : {"", "+", "++80", "-80", "65536", "8 0", "99999999999"}) {
    EXPECT_FALSE(valid_port(port)) << port;
  }
}

class SearchTest : public ::testing::Test {
 protected:
  SessionSearch search(SearchTarget target = {{}, true}) {
    auto made = SessionSearch::create(std::move(target), bus_);
    EXPECT_TRUE(made);
    return std::move(*made);
  }
  // An answer from a host at `port`.
  void answer(const SessionSearch& s, std::uint16_t port, std::uint64_t session, std::string_view name,
              std::uint8_t players = 1, std::uint8_t capacity = 8, std::optional<std::uint32_t> nonce = {}) {
    // An answer must carry the search's own nonce to count, hence the default; a test passes
    // another nonce to play a foreign answer.
    bus_.inject(udp::loopback(port), s.socket().local_address(),
                net::announce(nonce.value_or(s.nonce()), session, name, players, capacity));
  }

  // Declared before bus_, which is built from it: members are initialized in declaration order.
  testkit::FakeClock clock_;
  testkit::DatagramBus bus_{clock_};
};

TEST_F(SearchTest, AnswersAreListedByTheRefreshAfterTheirQuery) {
  SessionSearch s = search(SearchTarget{{udp::Address{{127, 0, 0, 1}, 5000}}, true});
  EXPECT_TRUE(s.refresh(clock_.now()).empty());
  // The query goes out by broadcast to the default port, then to the target.
  ASSERT_EQ(bus_.sent.size(), 2u);
  EXPECT_EQ(bus_.sent[0].to, udp::broadcast(47629));
  EXPECT_EQ(bus_.sent[1].to, (udp::Address{{127, 0, 0, 1}, 5000}));
  EXPECT_EQ(bus_.sent[0].bytes, net::query(s.nonce()));

  answer(s, 5000, 77, "Ring");
  answer(s, 5001, 78, "Full", 8, 8);              // kept, but not listed
  answer(s, 5002, 79, "Other search", 1, 8, s.nonce() + 1);  // another search's answer
  const auto listed = s.refresh(clock_.now());
  EXPECT_EQ(listed, (std::vector<SessionInfo>{{"Ring", udp::loopback(5000), 77, 1, 8}}));
  // Sessions 77 and 78 are kept; 79 came with the wrong nonce and was not stored at all.
  EXPECT_EQ(s.seen().size(), 2u);
}

TEST_F(SearchTest, ASessionMovesToItsNewAddressInItsPlaceAndIsForgottenAfterThreeSeconds) {
  SessionSearch s = search();
  answer(s, 5000, 1, "First");
  answer(s, 5001, 2, "Second");
  s.refresh(clock_.now());
  clock_.advance(2s);
  // Session id 1 again from another port: the id, not the address, decides which entry is updated.
  answer(s, 6000, 1, "First again");
  const auto moved = s.refresh(clock_.now());
  ASSERT_EQ(moved.size(), 2u);
  EXPECT_EQ(moved[0], (SessionInfo{"First again", udp::loopback(6000), 1, 1, 8}));
  EXPECT_EQ(moved[1].name, "Second");
  // Exactly 3 s after its answer the second one is gone.
  clock_.advance(1s);
  // Now the first session's latest answer is 1 s old and the second's is 3 s old.
  const auto left = s.refresh(clock_.now());
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].session_id, 1u);
}

TEST_F(SearchTest, ASearchKeepsAtMostSixtyFourSessions) {
  SessionSearch s = search();
  // Ids 65 to 70 find the list full and are dropped; no earlier session makes room for them.
  for (std::uint64_t id = 1; id <= 70; ++id) answer(s, static_cast<std::uint16_t>(5000 + id), id, "s");
  EXPECT_EQ(s.refresh(clock_.now()).size(), MAX_SEEN_SESSIONS);
  EXPECT_EQ(s.seen().back().info.session_id, 64u);
}

TEST_F(SearchTest, ARefreshReadsAtMostAThousandAndTwentyFourDatagrams) {
  SessionSearch s = search();
  const udp::Address at = s.socket().local_address();
  for (int i = 0; i < 1030; ++i) bus_.inject(udp::loopback(9), at, {1, 2, 3});
  s.refresh(clock_.now());
  // Datagrams that are no answer count toward the limit too: 1030 minus 1024 leaves 6.
  EXPECT_EQ(bus_.waiting(at.port), 6u);
}

}  // namespace
}  // namespace qel_game::network::transport::search_test
