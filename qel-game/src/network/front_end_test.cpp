/*
 * Plays hosting, searching and joining end to end through the system's own `NetworkStarter` and
 * `NetworkSessions`, on an in-memory datagram bus with a fake clock. A join blocks until it is
 * answered, so the fixture hooks the bus and polls the hosted game while the join waits, all on
 * one thread. The hook needs `hosted_`: a test must set it, through `host()` or by hand, before
 * anything is sent to the host.
 */
#include "qel_game/network/front_end.hpp"

#include <gtest/gtest.h>

#include "qel_core/verbose.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_game/network/game.hpp"
#include "testkit/doubles/datagram_bus.hpp"

namespace qel_game::network::front_end::front_end_test {
namespace {

namespace udp = qel_render::platform::udp_socket;
using namespace std::chrono_literals;

constexpr std::uint16_t HOST_PORT = 47629;

// The system's network play over an in-memory network: whatever reaches the
// host's port is answered at once, as a host polling every frame would.
class FrontEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    // The replies go to the joiner's port, so the port test also keeps a poll from setting off
    // another one. The game behind `hosted_` must still exist whenever a datagram reaches that
    // port.
    bus_->delivered = [&](const testkit::DatagramBus::Sent& s) {
      if (s.to.port == HOST_PORT && hosted_ != nullptr) hosted_->poll(clock_->now());
    };
  }
  // Verbose output is a process-wide flag. Resetting it here also covers a test that leaves early
  // through a failed ASSERT.
  void TearDown() override { qel_core::VERBOSE = false; }

  std::unique_ptr<NetworkGame> host() {
    auto game = system_starter(play_)->host(HOST_PORT, {});
    EXPECT_TRUE(game) << game.error();
    if (!game) return nullptr;
    // A raw pointer that owns nothing; it stays valid when the `unique_ptr` is moved out to the
    // caller.
    hosted_ = game->get();
    return std::move(*game);
  }

  std::shared_ptr<testkit::FakeClock> clock_ = std::make_shared<testkit::FakeClock>();
  std::shared_ptr<testkit::DatagramBus> bus_ = std::make_shared<testkit::DatagramBus>(*clock_);
  const resource_cache::ResourceCache cache_{std::vector<resource_cache::LevelState>{}};
  // Declared after the cache, clock and bus because members are initialised in declaration order
  // and this one refers to them.
  SystemPlay play_{cache_, clock_, bus_};
  NetworkGame* hosted_ = nullptr;
};

TEST_F(FrontEnd, AStartJoinFindsTheTypedHostAndSaysWhereItJoined) {
  qel_core::VERBOSE = true;
  const auto hosted = host();
  ASSERT_NE(hosted, nullptr);
  testing::internal::CaptureStderr();
  auto joined = system_starter(play_)->join("127.0.0.1:47629", {});
  // The capture is ended before the ASSERT, which could otherwise return with stderr still
  // redirected.
  const std::string said = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(joined) << joined.error();
  EXPECT_NE(said.find("Network: joining " + hosted->label() + " at 127.0.0.1:47629\n"), std::string::npos) << said;
  EXPECT_TRUE((*joined)->joined());
  EXPECT_FALSE(hosted->joined());
  // No slot until the host's first slot tick.
  EXPECT_EQ((*joined)->profile(), 0);
  ASSERT_NE((*joined)->played(), nullptr);
  EXPECT_EQ((*joined)->played()->session.session_id, hosted->played()->session.session_id);
  EXPECT_EQ(hosted->played()->session.peers.size(), 1u);

  // Leaving tells the host at once.
  (*joined)->close();
  hosted->poll(clock_->now());
  EXPECT_TRUE(hosted->played()->session.peers.empty());
}

TEST_F(FrontEnd, AStartJoinAtASilentPortGivesUpAfterFifteenSeconds) {
  const Instant start = clock_->now();
  const auto joined = system_starter(play_)->join("127.0.0.1:5000", {});
  ASSERT_FALSE(joined);
  EXPECT_EQ(joined.error(), "no session answered the join");
  // Time is read from the fake clock, so the fifteen seconds cost no real waiting.
  EXPECT_GE(clock_->now() - start, 15s);
  EXPECT_LT(clock_->now() - start, 16s);
}

TEST_F(FrontEnd, StartErrorsAreTheirDisplayTexts) {
  const auto hosted = host();
  ASSERT_NE(hosted, nullptr);
  // `hosted` is still alive and holds the port, so this second bind fails.
  const auto again = system_starter(play_)->host(HOST_PORT, {});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "network socket: " + std::make_error_code(std::errc::address_in_use).message());
  const auto nowhere = system_starter(play_)->join("nowhere.invalid", {});
  ASSERT_FALSE(nowhere);
  EXPECT_EQ(nowhere.error(), "the address \"nowhere.invalid\" names no host");
}

TEST_F(FrontEnd, TheMenusListTheHostedSessionAndJoinIt) {
  const auto sessions = system_sessions(play_);
  auto hosted = sessions->host({"Ring", "host"}, HOST_PORT, {});
  ASSERT_TRUE(hosted) << hosted.error();
  // This game does not come from the fixture's `host()`, so the bus hook has to be told of it.
  hosted_ = hosted->get();
  // No port is given, yet the session is found at 47629: a target without a port is searched
  // there.
  auto search = sessions->search("127.0.0.1");
  ASSERT_TRUE(search) << search.error();
  (void)(*search)->refresh(0);  // asks
  const auto listed = (*search)->refresh(0);  // reads the answer
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].name, "Ring");
  EXPECT_EQ(listed[0].address, "127.0.0.1:47629");

  auto joined = sessions->join(listed[0], "pilot", {});
  ASSERT_TRUE(joined) << joined.error();
  EXPECT_EQ((*joined)->label(), "Ring");
  EXPECT_TRUE((*joined)->joined());
  ASSERT_EQ((*hosted)->played()->session.peers.size(), 1u);
  EXPECT_EQ((*hosted)->played()->session.peers[0].name, "pilot");
  EXPECT_EQ(sessions->profile_names(3), (std::vector<std::string>{"Novice 3", "?3? "}));
}

}  // namespace
}  // namespace qel_game::network::front_end::front_end_test
