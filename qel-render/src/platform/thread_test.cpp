/*
 * Checks name cutting as a pure function, then naming and processor counting against the running
 * system. Whatever changes a thread's name or affinity runs on a short-lived thread, so the test
 * runner's own thread keeps its settings.
 */
#include "qel_render/platform/thread.hpp"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <thread>

namespace qel_render::platform::thread::thread_test {
namespace {

TEST(ThreadName, CutsToTheSystemLimitOnCharacterBoundaries) {
  struct Case {
    std::string_view name;
    std::size_t limit;
    std::string_view cut;
  };
  // Covers names over, under and exactly at the limit, then cuts inside and just after a
  // multi-byte character. With limit 5, two three-byte characters leave one.
  const Case cases[] = {
      {"qel-music-decoder", 15, "qel-music-decod"},
      {"crash-reports", 15, "crash-reports"},
      {"exactly-fifteen", 15, "exactly-fifteen"},
      {"ab\xc3\xa9" "cd", 3, "ab"},  // é is two bytes: dropped whole
      {"ab\xc3\xa9" "cd", 4, "ab\xc3\xa9"},
      {"\xe2\x82\xac\xe2\x82\xac", 5, "\xe2\x82\xac"},
  };
  for (auto c : cases) EXPECT_EQ(cut_name(c.name, c.limit), c.cut) << c.name;
}

TEST(ThreadName, NamesTheCallingThread) {
  std::string seen;
  bool ok = false;
  std::thread t([&] {
    ok = set_current_name("qel-music-decoder");
    seen = current_name();
  });
  t.join();
  EXPECT_TRUE(ok);
  EXPECT_EQ(seen, cut_name("qel-music-decoder", max_name_length()));
}

TEST(UsableCores, CountsTheProcessorsTheThreadMayRunOn) {
  const std::size_t all = usable_cores();
  EXPECT_GE(all, 1u);
  // A thread held to one processor sees one.
  std::size_t seen = 0;
  int pinned = -1;
  std::thread t([&] {
    cpu_set_t one;
    CPU_ZERO(&one);
    // The processor it is running on is one it is allowed to use, even under a restricted set.
    CPU_SET(sched_getcpu(), &one);
    pinned = pthread_setaffinity_np(pthread_self(), sizeof one, &one);
    seen = usable_cores();
  });
  t.join();
  // Asserted after the join, since returning early with the thread still joinable would terminate
  // the program.
  ASSERT_EQ(pinned, 0);
  EXPECT_EQ(seen, 1u);
  EXPECT_EQ(usable_cores(), all);  // the caller's own set is untouched
}

}  // namespace
}  // namespace qel_render::platform::thread::thread_test
