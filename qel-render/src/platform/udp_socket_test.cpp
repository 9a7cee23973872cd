/*
 * Exercises the UDP network interface with real sockets on this machine, plus the resolver, key
 * generator and address text. The socket tests start from open_loopback, which yields null after a
 * failed open, so each asserts its pointer before using it. Receives run under a time limit or in
 * non-blocking mode, so a lost datagram fails a test instead of hanging it.
 */
#include "qel_render/platform/udp_socket.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace qel_render::platform::udp_socket::udp_socket_test {
namespace {

// Sockets on the loopback interface only, on ports the system picks.
std::unique_ptr<Socket> open_loopback(std::optional<std::chrono::milliseconds> wait = std::chrono::milliseconds(2000)) {
  auto socket = system_network()->open(loopback(0));
  EXPECT_TRUE(socket) << socket.error().message();
  // EXPECT_TRUE records a failure but carries on, so this return keeps the code below from
  // dereferencing a failed result.
  if (!socket) return nullptr;
  EXPECT_TRUE((*socket)->set_receive_timeout(wait));
  return std::move(*socket);
}

TEST(UdpSocket, DatagramsGoBetweenTwoLoopbackSockets) {
  auto a = open_loopback();
  auto b = open_loopback();
  ASSERT_TRUE(a && b);
  // Port 0 was requested, so the real port has to be read back before anyone can send here.
  const Address to_b = b->local_address();
  EXPECT_EQ(to_b.octets, (std::array<std::uint8_t, 4>{127, 0, 0, 1}));
  EXPECT_NE(to_b.port, 0);

  const std::vector<std::uint8_t> sent = {1, 2, 3, 4, 5};
  ASSERT_TRUE(a->send_to(sent, to_b));
  std::array<std::uint8_t, 16> buffer{};
  const auto got = b->receive(buffer);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->size, sent.size());
  EXPECT_EQ(std::vector(buffer.begin(), buffer.begin() + 5), sent);
  EXPECT_EQ(got->from, a->local_address());

  // A longer datagram than the buffer is cut to it.
  ASSERT_TRUE(a->send_to(std::vector<std::uint8_t>(40, 7), to_b));
  // 40 bytes were sent into a 16-byte buffer: the reported size is 16, the bytes stored, not the
  // length sent.
  const auto cut = b->receive(buffer);
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->size, buffer.size());
}

TEST(UdpSocket, EmptyQueueIsAnErrorNonBlockingOrAfterTheTimeOut) {
  auto socket = open_loopback(std::chrono::milliseconds(20));
  ASSERT_TRUE(socket);
  std::array<std::uint8_t, 8> buffer{};
  const auto waited = socket->receive(buffer);
  ASSERT_FALSE(waited);
  // POSIX lets these two codes differ, so either one counts as a time-out.
  EXPECT_TRUE(waited.error().value() == EAGAIN || waited.error().value() == EWOULDBLOCK) << waited.error().message();

  // The 20 ms limit goes first, so the prompt return below can come only from non-blocking mode.
  ASSERT_TRUE(socket->set_receive_timeout(std::nullopt));
  ASSERT_TRUE(socket->set_nonblocking(true));
  EXPECT_FALSE(socket->receive(buffer));
  EXPECT_TRUE(socket->set_broadcast(true));
}

TEST(UdpSocket, ABoundPortIsRefusedToASecondSocket) {
  auto first = open_loopback();
  ASSERT_TRUE(first);
  // The wildcard address covers loopback too, so the same port clashes while the first socket
  // stays open.
  const auto second = system_network()->open(any_interface(first->local_address().port));
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().value(), EADDRINUSE);
}

TEST(UdpSocket, TheResolverGivesIpv4AddressesWithThePort) {
  const auto literal = system_network()->resolve("127.0.0.1", 5000, std::chrono::seconds(5));
  ASSERT_TRUE(literal);
  EXPECT_EQ(*literal, (std::vector<Address>{loopback(5000)}));
  // An IPv6 literal names no IPv4 address; an empty name or one with a NUL nothing.
  for (const std::string_view host : {std::string_view("::1"), std::string_view(), std::string_view("a\0b", 3)}) {
    EXPECT_FALSE(system_network()->resolve(host, 1, std::chrono::seconds(5))) << host;
  }
}

TEST(UdpSocket, RandomKeysDiffer) { EXPECT_NE(random_key(), random_key()); }

TEST(UdpSocket, AddressText) { EXPECT_EQ((Address{{10, 0, 0, 255}, 47629}).text(), "10.0.0.255:47629"); }

}  // namespace
}  // namespace qel_render::platform::udp_socket::udp_socket_test
