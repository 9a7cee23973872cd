#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "qel_render/platform/process.hpp"

namespace qel_render::platform::process {

// A POSIX process inherits its standard streams and has no DPI awareness
// switch. A standard stream its parent closed is opened on /dev/null, so that
// no file the program opens later takes its number and receives what is
// printed for the console.
void prepare_process() {
  // Without a desktop session bus, the D-Bus library behind SDL would start one
  // by forking the process; by then the program runs threads, and a forked
  // child that needs a lock another thread held can wait forever. A session
  // bus started for this program alone serves nothing, so none is started.
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/dev/null", 0);
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0 && null != fd) {
      ::dup2(null, fd);
      ::close(null);
    }
  }
}

std::uint32_t id() { return static_cast<std::uint32_t>(::getpid()); }

std::expected<std::filesystem::path, std::error_code> executable_path() {
  std::error_code error;
  std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::unexpected(error);
  return path;
}

std::string_view os_name() {
#if defined(__linux__)
  return "linux";
#elif defined(__APPLE__)
  return "macos";
#elif defined(__FreeBSD__)
  return "freebsd";
#else
  return "unix";
#endif
}

std::string_view cpu_family() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#elif defined(__i386__)
  return "x86";
#elif defined(__arm__)
  return "arm";
#else
  return "unknown";
#endif
}

void kill_now() {
  ::kill(::getpid(), SIGKILL);
  std::_Exit(137);  // not reached: SIGKILL cannot be caught
}

}  // namespace qel_render::platform::process
