#pragma once

// UDP over IPv4 as network play uses it: sockets bound to a port on every
// interface, non-blocking or with a receive time-out, broadcast allowed; the
// system's name resolver; and the system's random source, which keys the
// random ids of sessions and searches.
//
// Network play reaches all of it through `Network`, so that tests can put an
// in-memory datagram bus in its place.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace qel_render::platform::udp_socket {

// An IPv4 socket address: the four octets in written order (a.b.c.d) and the port.
struct Address {
  std::array<std::uint8_t, 4> octets{};
  std::uint16_t port = 0;

  // "a.b.c.d:port".
  std::string text() const;
  friend constexpr bool operator==(const Address&, const Address&) = default;
};

// Every interface (0.0.0.0) at `port`; port 0 lets the system choose.
constexpr Address any_interface(std::uint16_t port) { return Address{{0, 0, 0, 0}, port}; }
constexpr Address loopback(std::uint16_t port) { return Address{{127, 0, 0, 1}, port}; }
constexpr Address broadcast(std::uint16_t port) { return Address{{255, 255, 255, 255}, port}; }

// One received datagram: how many bytes of the buffer it filled, and who sent it.
struct Datagram {
  std::size_t size = 0;
  Address from;
};

class Socket {
 public:
  virtual ~Socket() = default;
  virtual std::expected<void, std::error_code> send_to(std::span<const std::uint8_t> bytes, const Address& to) = 0;
  // The next waiting datagram, cut to the buffer. An error when none is
  // waiting (non-blocking) or none came within the receive time-out.
  virtual std::expected<Datagram, std::error_code> receive(std::span<std::uint8_t> buffer) = 0;
  virtual std::expected<void, std::error_code> set_nonblocking(bool on) = 0;
  virtual std::expected<void, std::error_code> set_broadcast(bool on) = 0;
  // How long a blocking receive waits; none: without limit.
  virtual std::expected<void, std::error_code> set_receive_timeout(std::optional<std::chrono::milliseconds> limit) = 0;
  virtual Address local_address() const = 0;
};

// Where sockets come from and where host names are looked up.
class Network {
 public:
  virtual ~Network() = default;
  // A UDP socket bound to `at` (blocking, broadcast not yet allowed).
  virtual std::expected<std::unique_ptr<Socket>, std::error_code> open(const Address& at) = 0;
  // The IPv4 addresses that `host` (a name or a literal address) names, with
  // `port`, in the resolver's order. None when the resolver fails, names no
  // IPv4 address, or gives no answer within `limit`.
  virtual std::optional<std::vector<Address>> resolve(std::string_view host, std::uint16_t port,
                                                      std::chrono::milliseconds limit) = 0;
};

// The operating system's own network.
std::shared_ptr<Network> system_network();

// 128 bits from the operating system's random source.
std::array<std::uint64_t, 2> random_key();

}  // namespace qel_render::platform::udp_socket
