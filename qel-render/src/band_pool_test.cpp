#include "qel_render/band_pool.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace qel_render::band_pool::band_pool_test {
namespace {

TEST(BandPool, RunsEveryBandOnce) {
  struct Case {
    std::size_t threads, bands;
  };
  constexpr Case cases[] = {{0, 5}, {1, 5}, {2, 0}, {2, 1}, {2, 2}, {3, 7}, {4, 64}, {3, 1000}};
  for (const auto [threads, bands] : cases) {
    BandPool pool(threads);
    EXPECT_EQ(pool.threads(), std::max<std::size_t>(threads, 1)) << threads;
    // Jobs one after the other, as frames come: none may lose or repeat a band.
    for (int job = 0; job < 50; ++job) {
      std::vector<std::atomic<int>> runs(bands);
      pool.run(bands, [&](std::size_t band) { runs[band].fetch_add(1); });
      for (std::size_t band = 0; band < bands; ++band) {
        ASSERT_EQ(runs[band].load(), 1) << threads << " threads, " << bands << " bands, job " << job << " band "
                                        << band;
      }
    }
  }
}

TEST(BandPool, HelpersTakeBands) {
  // Each band waits until every thread holds one: the job ends only if the
  // helpers took their share.
  BandPool pool(3);
  std::atomic<int> holding{0};
  std::atomic<bool> timed_out{false};
  std::set<std::thread::id> seen;
  std::mutex seen_mutex;
  pool.run(3, [&](std::size_t) {
    {
      const std::lock_guard lock(seen_mutex);
      seen.insert(std::this_thread::get_id());
    }
    holding.fetch_add(1);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (holding.load() < 3) {
      if (std::chrono::steady_clock::now() > deadline) {
        timed_out = true;
        return;
      }
      std::this_thread::yield();
    }
  });
  EXPECT_FALSE(timed_out);
  EXPECT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen.count(std::this_thread::get_id()), 1u);
}

TEST(BandPool, WithoutHelpersEveryBandRunsOnTheCaller) {
  BandPool pool(1);
  std::vector<std::thread::id> ran;
  pool.run(4, [&](std::size_t) { ran.push_back(std::this_thread::get_id()); });
  EXPECT_EQ(ran, std::vector<std::thread::id>(4, std::this_thread::get_id()));
}

TEST(BandPool, StopsWithHelpersAsleepOrNeverUsed) {
  for (int i = 0; i < 20; ++i) {
    auto pool = std::make_unique<BandPool>(4);
    if (i % 2 == 0) pool->run(8, [](std::size_t) {});
    pool.reset();  // joins; a helper left running would hang or leak here
  }
}

}  // namespace
}  // namespace qel_render::band_pool::band_pool_test
