/*
 * Thread names and processor counts through the pthread and scheduler calls of Linux. Names are
 * shortened before they are set, because the system refuses a longer one instead of cutting it.
 */
#include "qel_render/platform/thread.hpp"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <thread>

namespace qel_render::platform::thread {

// Linux keeps 16 bytes including the terminating NUL.
std::size_t max_name_length() { return 15; }

// For "ab\xc3\xa9" and limit 3, the byte at index 3 is a continuation byte, so the end moves back
// to 2 and "ab" remains.
std::string cut_name(std::string_view name, std::size_t limit) {
  if (name.size() <= limit) return std::string(name);
  std::size_t end = limit;
  // Back off continuation bytes so a multi-byte character is dropped whole.
  while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xc0) == 0x80) --end;
  return std::string(name.substr(0, end));
}

bool set_current_name(std::string_view name) {
  const std::string os_name = cut_name(name, max_name_length());
  return pthread_setname_np(pthread_self(), os_name.c_str()) == 0;
}

std::string current_name() {
  char buffer[64] = {};
  if (pthread_getname_np(pthread_self(), buffer, sizeof buffer) != 0) return {};
  return buffer;
}

std::size_t usable_cores() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
    return static_cast<std::size_t>(std::max(CPU_COUNT(&allowed), 1));
  }
  // Reached when the affinity call fails; hardware_concurrency may return 0 for unknown.
  return std::max<std::size_t>(std::thread::hardware_concurrency(), 1);
}

}  // namespace qel_render::platform::thread
