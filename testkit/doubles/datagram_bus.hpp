#pragma once

// An in-memory network for network play's tests: sockets on one machine
// (127.0.0.1), each with its queue of datagrams; a send to a bound port
// queues the datagram there, a broadcast reaches every socket on the port.
// Time is the test's fake clock: a blocking receive that finds nothing first
// lets `while_waiting` act (another player's poll, say), then moves the
// clock on by its time-out. Names resolve from a table the test fills.

#include <algorithm>
#include <cerrno>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "qel_render/platform/udp_socket.hpp"
#include "testkit/doubles/loop.hpp"

namespace testkit {

namespace udp = qel_render::platform::udp_socket;

class DatagramBus final : public udp::Network {
 public:
  struct Sent {
    udp::Address from;
    udp::Address to;
    std::vector<std::uint8_t> bytes;
  };

  explicit DatagramBus(FakeClock& clock) : clock_(clock) {}

  // Every datagram sent, in order.
  std::vector<Sent> sent;
  // Runs while a blocking receive waits on an empty queue.
  std::function<void()> while_waiting;
  // Whether a datagram is delivered; all are by default.
  std::function<bool(const Sent&)> deliver;
  // Runs after a datagram was queued (another player may read it at once).
  std::function<void(const Sent&)> delivered;
  // Names the resolver knows; dotted quads resolve as themselves.
  std::map<std::string, std::vector<udp::Address>> names;
  // Looked-up names, with the port asked for, and the time each look-up was
  // allowed.
  std::vector<std::pair<std::string, std::uint16_t>> lookups;
  std::vector<std::chrono::milliseconds> lookup_limits;

  std::expected<std::unique_ptr<udp::Socket>, std::error_code> open(const udp::Address& at) override;

  std::optional<std::vector<udp::Address>> resolve(std::string_view host, std::uint16_t port,
                                                   std::chrono::milliseconds limit) override {
    lookups.emplace_back(std::string(host), port);
    lookup_limits.push_back(limit);
    std::vector<udp::Address> out;
    if (const auto known = names.find(std::string(host)); known != names.end()) {
      out = known->second;
      for (udp::Address& a : out) a.port = port;
    } else if (const auto literal = dotted_quad(host)) {
      out.push_back({*literal, port});
    }
    if (out.empty()) return std::nullopt;
    return out;
  }

  // Queues a datagram at `to` as if `from` had sent it.
  void inject(const udp::Address& from, const udp::Address& to, std::vector<std::uint8_t> bytes);
  // Datagrams waiting at a port.
  std::size_t waiting(std::uint16_t port) const;

 private:
  class BusSocket;
  friend class BusSocket;

  static std::optional<std::array<std::uint8_t, 4>> dotted_quad(std::string_view text) {
    std::array<std::uint8_t, 4> out{};
    std::size_t part = 0;
    unsigned value = 0;
    bool digit = false;
    for (const char c : text) {
      if (c >= '0' && c <= '9') {
        value = value * 10 + static_cast<unsigned>(c - '0');
        if (value > 255) return std::nullopt;
        digit = true;
      } else if (c == '.' && digit && part < 3) {
        out[part++] = static_cast<std::uint8_t>(value);
        value = 0;
        digit = false;
      } else {
        return std::nullopt;
      }
    }
    if (part != 3 || !digit) return std::nullopt;
    out[3] = static_cast<std::uint8_t>(value);
    return out;
  }

  void send(const udp::Address& from, const udp::Address& to, std::span<const std::uint8_t> bytes);

  struct Queue {
    std::deque<std::pair<std::vector<std::uint8_t>, udp::Address>> datagrams;
  };
  FakeClock& clock_;
  std::map<std::uint16_t, std::shared_ptr<Queue>> bound_;
  std::uint16_t next_port_ = 40000;
};

class DatagramBus::BusSocket final : public udp::Socket {
 public:
  BusSocket(DatagramBus& bus, std::uint16_t port, std::shared_ptr<Queue> queue)
      : bus_(bus), port_(port), queue_(std::move(queue)) {}
  ~BusSocket() override { bus_.bound_.erase(port_); }

  std::expected<void, std::error_code> send_to(std::span<const std::uint8_t> bytes, const udp::Address& to) override {
    if (to.octets == std::array<std::uint8_t, 4>{255, 255, 255, 255} && !broadcast_) {
      return std::unexpected(std::error_code(EACCES, std::generic_category()));
    }
    bus_.send(local_address(), to, bytes);
    return {};
  }
  std::expected<udp::Datagram, std::error_code> receive(std::span<std::uint8_t> buffer) override {
    if (queue_->datagrams.empty() && !nonblocking_ && timeout_) {
      if (bus_.while_waiting) bus_.while_waiting();
      if (queue_->datagrams.empty()) bus_.clock_.advance(*timeout_);
    }
    if (queue_->datagrams.empty()) return std::unexpected(std::error_code(EAGAIN, std::generic_category()));
    auto [bytes, from] = std::move(queue_->datagrams.front());
    queue_->datagrams.pop_front();
    const std::size_t size = std::min(bytes.size(), buffer.size());
    std::copy_n(bytes.begin(), size, buffer.begin());
    return udp::Datagram{size, from};
  }
  std::expected<void, std::error_code> set_nonblocking(bool on) override {
    nonblocking_ = on;
    return {};
  }
  std::expected<void, std::error_code> set_broadcast(bool on) override {
    broadcast_ = on;
    return {};
  }
  std::expected<void, std::error_code> set_receive_timeout(std::optional<std::chrono::milliseconds> limit) override {
    timeout_ = limit;
    return {};
  }
  udp::Address local_address() const override { return udp::loopback(port_); }

 private:
  DatagramBus& bus_;
  std::uint16_t port_;
  std::shared_ptr<Queue> queue_;
  bool nonblocking_ = false;
  bool broadcast_ = false;
  std::optional<std::chrono::milliseconds> timeout_;
};

inline std::expected<std::unique_ptr<udp::Socket>, std::error_code> DatagramBus::open(const udp::Address& at) {
  std::uint16_t port = at.port;
  if (port == 0) {
    while (bound_.contains(next_port_)) ++next_port_;
    port = next_port_++;
  } else if (bound_.contains(port)) {
    return std::unexpected(std::error_code(EADDRINUSE, std::generic_category()));
  }
  auto queue = std::make_shared<Queue>();
  bound_[port] = queue;
  return std::make_unique<BusSocket>(*this, port, std::move(queue));
}

inline void DatagramBus::send(const udp::Address& from, const udp::Address& to, std::span<const std::uint8_t> bytes) {
  sent.push_back(Sent{from, to, {bytes.begin(), bytes.end()}});
  if (deliver && !deliver(sent.back())) return;
  const bool here = to.octets == std::array<std::uint8_t, 4>{127, 0, 0, 1} ||
                    to.octets == std::array<std::uint8_t, 4>{255, 255, 255, 255};
  if (!here) return;
  if (const auto queue = bound_.find(to.port); queue != bound_.end()) {
    queue->second->datagrams.emplace_back(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), from);
    if (delivered) delivered(Sent{from, to, {bytes.begin(), bytes.end()}});
  }
}

inline void DatagramBus::inject(const udp::Address& from, const udp::Address& to, std::vector<std::uint8_t> bytes) {
  if (const auto queue = bound_.find(to.port); queue != bound_.end()) {
    queue->second->datagrams.emplace_back(std::move(bytes), from);
  }
}

inline std::size_t DatagramBus::waiting(std::uint16_t port) const {
  const auto queue = bound_.find(port);
  return queue == bound_.end() ? 0 : queue->second->datagrams.size();
}

}  // namespace testkit
