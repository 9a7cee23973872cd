#include "qel_render/platform/crash_hooks.hpp"

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <thread>

#include "qel_render/platform/thread.hpp"

namespace qel_render::platform::crash_hooks::crash_hooks_test {
namespace {

TEST(CrashHooks, NamesTheThreadAsACrashLogDoes) {
  EXPECT_EQ(thread_label(), "main");
  std::string unnamed, named;
  std::thread([&] { unnamed = thread_label(); }).join();
  std::thread([&] {
    thread::set_current_name("watchdog");
    named = thread_label();
  }).join();
  EXPECT_EQ(unnamed, "unnamed");
  EXPECT_EQ(named, "watchdog");
  // A buffer too small takes what fits.
  char small[3];
  EXPECT_EQ(thread_label(small, sizeof small), 3u);
  EXPECT_EQ(std::string(small, 3), "mai");
}

TEST(CrashHooks, TellsTheLocalTimeWithoutTheSystemsLocks) {
  refresh_local_offset();
  for (int attempt = 0; attempt < 5; ++attempt) {
    // Bracketed by the clock the hook reads itself: std::time may read a
    // coarser clock that lags it by a tick across a second's edge.
    timespec first{}, last{};
    clock_gettime(CLOCK_REALTIME, &first);
    const LocalTime now = local_now();
    clock_gettime(CLOCK_REALTIME, &last);
    if (last.tv_sec != first.tv_sec) continue;  // crossed a second
    const std::time_t before = first.tv_sec;
    std::tm expected{};
    localtime_r(&before, &expected);
    EXPECT_EQ(now.year, expected.tm_year + 1900);
    EXPECT_EQ(now.month, expected.tm_mon + 1);
    EXPECT_EQ(now.day, expected.tm_mday);
    EXPECT_EQ(now.hour, expected.tm_hour);
    EXPECT_EQ(now.minute, expected.tm_min);
    EXPECT_EQ(now.second, expected.tm_sec);
    return;
  }
  FAIL() << "the clock kept crossing a second";
}

}  // namespace
}  // namespace qel_render::platform::crash_hooks::crash_hooks_test
