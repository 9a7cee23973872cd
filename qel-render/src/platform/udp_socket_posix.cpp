/*
 * Implements the network interface on Linux system calls. PosixNetwork opens bound sockets, each
 * owning its descriptor, and resolves names on a detached thread that shares a Lookup with the
 * waiting caller. Addresses are converted at the edge of the system calls, and failures of socket
 * calls come back as error codes taken from errno. Random keys come from the kernel, with a
 * fallback if that fails.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "qel_render/platform/udp_socket.hpp"

namespace qel_render::platform::udp_socket {

namespace {

// Call it straight after the failed call, before anything else can overwrite errno.
std::error_code last_error() { return {errno, std::generic_category()}; }

// The octets are already in network order and are copied as they stand; only the port needs its
// bytes swapped.
sockaddr_in to_sockaddr(const Address& address) {
  sockaddr_in out{};
  out.sin_family = AF_INET;
  out.sin_port = htons(address.port);
  std::memcpy(&out.sin_addr.s_addr, address.octets.data(), 4);
  return out;
}

Address from_sockaddr(const sockaddr_in& in) {
  Address out;
  std::memcpy(out.octets.data(), &in.sin_addr.s_addr, 4);
  out.port = ntohs(in.sin_port);
  return out;
}

// Owns the descriptor and closes it once; copying is deleted because two owners would close the
// same number twice.
class PosixSocket final : public Socket {
 public:
  explicit PosixSocket(int fd) : fd_(fd) {}
  PosixSocket(const PosixSocket&) = delete;
  PosixSocket& operator=(const PosixSocket&) = delete;
  ~PosixSocket() override { ::close(fd_); }

  std::expected<void, std::error_code> send_to(std::span<const std::uint8_t> bytes, const Address& to) override {
    const sockaddr_in target = to_sockaddr(to);
    // A peer that went away must not end the program with SIGPIPE.
    if (::sendto(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&target),
                 sizeof target) < 0) {
      return std::unexpected(last_error());
    }
    return {};
  }

  std::expected<Datagram, std::error_code> receive(std::span<std::uint8_t> buffer) override {
    sockaddr_in from{};
    socklen_t from_size = sizeof from;
    // Zero is a valid result, an empty datagram, and not an end of stream as it would be on TCP.
    const ssize_t got =
        ::recvfrom(fd_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &from_size);
    if (got < 0) return std::unexpected(last_error());
    // The address starts zeroed, so a sender the system did not fill in fails this check too.
    if (from.sin_family != AF_INET) return std::unexpected(std::make_error_code(std::errc::address_family_not_supported));
    return Datagram{static_cast<std::size_t>(got), from_sockaddr(from)};
  }

  std::expected<void, std::error_code> set_nonblocking(bool on) override {
    // The present flags are read first so that only O_NONBLOCK changes.
    const int flags = ::fcntl(fd_, F_GETFL);
    if (flags < 0) return std::unexpected(last_error());
    if (::fcntl(fd_, F_SETFL, on ? flags | O_NONBLOCK : flags & ~O_NONBLOCK) < 0) return std::unexpected(last_error());
    return {};
  }

  std::expected<void, std::error_code> set_broadcast(bool on) override {
    const int value = on ? 1 : 0;
    if (::setsockopt(fd_, SOL_SOCKET, SO_BROADCAST, &value, sizeof value) < 0) return std::unexpected(last_error());
    return {};
  }

  std::expected<void, std::error_code> set_receive_timeout(std::optional<std::chrono::milliseconds> limit) override {
    timeval wait{};  // zero: no limit
    if (limit) {
      // A limit of zero or less is raised to 1 ms, because a zero timeval would mean waiting
      // forever. 2500 ms becomes 2 s and 500000 µs.
      const auto ms = std::max<std::chrono::milliseconds::rep>(limit->count(), 1);
      wait.tv_sec = static_cast<time_t>(ms / 1000);
      wait.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
    }
    if (::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait) < 0) return std::unexpected(last_error());
    return {};
  }

  Address local_address() const override {
    sockaddr_in at{};
    socklen_t size = sizeof at;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&at), &size) < 0) return {};
    return from_sockaddr(at);
  }

 private:
  int fd_;
};

// One look-up on a thread of its own, so that a resolver that hangs (a name
// server that never answers) costs the caller only its time limit. The thread
// finishes on its own and drops the answer nobody waits for any more.
struct Lookup {
  std::mutex mutex;
  std::condition_variable done_signal;
  // Kept apart from the answer, since an empty answer is also what a finished but failed look-up
  // leaves.
  bool done = false;
  std::optional<std::vector<Address>> answer;
};

// Blocks for as long as the resolver takes, so resolve runs it on the worker thread. Asking for
// datagram sockets avoids a repeated entry per socket type, and AI_NUMERICSERV skips the service
// name look-up.
std::optional<std::vector<Address>> look_up(const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0) return std::nullopt;
  std::vector<Address> out;
  for (const addrinfo* at = found; at != nullptr; at = at->ai_next) {
    if (at->ai_family != AF_INET || at->ai_addrlen < sizeof(sockaddr_in)) continue;
    out.push_back(from_sockaddr(*reinterpret_cast<const sockaddr_in*>(at->ai_addr)));
  }
  ::freeaddrinfo(found);
  if (out.empty()) return std::nullopt;
  return out;
}

class PosixNetwork final : public Network {
 public:
  std::expected<std::unique_ptr<Socket>, std::error_code> open(const Address& at) override {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(last_error());
    // Takes ownership before the bind, so a failed bind closes the descriptor on return. The error
    // is read from errno before that close runs.
    auto socket = std::make_unique<PosixSocket>(fd);
    const sockaddr_in bound = to_sockaddr(at);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&bound), sizeof bound) < 0) return std::unexpected(last_error());
    return socket;
  }

  std::optional<std::vector<Address>> resolve(std::string_view host, std::uint16_t port,
                                              std::chrono::milliseconds limit) override {
    // The resolver takes a C string, which would end at an embedded NUL and look up a different,
    // shorter name.
    if (host.empty() || host.find('\0') != std::string_view::npos) return std::nullopt;
    auto lookup = std::make_shared<Lookup>();
    // The thread may outlive this call, so it holds its own reference to the Lookup and its own
    // copy of the name, not a view of the caller's text.
    std::thread([lookup, name = std::string(host), port] {
      // Done before taking the mutex: wait_for must get the mutex back to return, so holding it
      // here would defeat the time limit.
      auto answer = look_up(name, port);
      const std::lock_guard lock(lookup->mutex);
      lookup->answer = std::move(answer);
      lookup->done = true;
      lookup->done_signal.notify_all();
    }).detach();
    std::unique_lock lock(lookup->mutex);
    // The predicate also covers an answer that arrives before the wait begins, and spurious
    // wake-ups.
    if (!lookup->done_signal.wait_for(lock, limit, [&] { return lookup->done; })) return std::nullopt;
    return std::move(lookup->answer);
  }
};

}  // namespace

std::shared_ptr<Network> system_network() {
  // Built on the first call, safely even from several threads at once, and shared by later
  // callers.
  static const std::shared_ptr<Network> network = std::make_shared<PosixNetwork>();
  return network;
}

std::array<std::uint64_t, 2> random_key() {
  std::array<std::uint64_t, 2> key{};
  auto* bytes = reinterpret_cast<std::uint8_t*>(key.data());
  std::size_t filled = 0;
  while (filled < sizeof key) {
    // May deliver fewer bytes than asked, so each round continues where the last stopped; an
    // interrupted call is repeated.
    const ssize_t got = ::getrandom(bytes + filled, sizeof key - filled, 0);
    if (got > 0) {
      filled += static_cast<std::size_t>(got);
    } else if (got < 0 && errno != EINTR) {
      // Without the system's source the ids need only differ between
      // copies on one network: the clock and the address of a local do.
      key[0] ^= static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
      // XOR, not assignment, so bytes already received from the kernel still count.
      key[1] ^= reinterpret_cast<std::uintptr_t>(&filled) ^ static_cast<std::uint64_t>(::getpid());
      break;
    }
  }
  return key;
}

}  // namespace qel_render::platform::udp_socket
