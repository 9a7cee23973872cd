#include <signal.h>
#include <unistd.h>

#include <cstdlib>

#include "qel_render/platform/process.hpp"

namespace qel_render::platform::process {

// A POSIX process inherits its standard streams and has no DPI awareness switch.
void prepare_process() {}

std::uint32_t id() { return static_cast<std::uint32_t>(::getpid()); }

std::expected<std::filesystem::path, std::error_code> executable_path() {
  std::error_code error;
  std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::unexpected(error);
  return path;
}

void kill_now() {
  ::kill(::getpid(), SIGKILL);
  std::_Exit(137);  // not reached: SIGKILL cannot be caught
}

}  // namespace qel_render::platform::process
