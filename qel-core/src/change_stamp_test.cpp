#include "qel_core/change_stamp.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <set>
#include <thread>
#include <utility>
#include <vector>

namespace qel_core::change_stamp_test {
namespace {

TEST(ChangeStamp, EveryWriteAndEveryNewHolderDrawsAStampNeverSeenBefore) {
  // Each way of reaching a stamp, from a holder `a` that already has one.
  struct Case {
    const char* what;
    std::function<std::uint64_t(ChangeStamp&)> reach;
  };
  const Case CASES[] = {
      {"a new holder", [](ChangeStamp&) { return ChangeStamp{}.value(); }},
      {"a copy", [](ChangeStamp& a) { return ChangeStamp(a).value(); }},
      {"a move", [](ChangeStamp& a) { return ChangeStamp(std::move(a)).value(); }},
      {"a copy assigned", [](ChangeStamp& a) {
         ChangeStamp b;
         b = a;
         return b.value();
       }},
      {"a move assigned", [](ChangeStamp& a) {
         ChangeStamp b;
         b = std::move(a);
         return b.value();
       }},
      {"assigned over", [](ChangeStamp& a) {
         a = ChangeStamp{};
         return a.value();
       }},
      {"a write", [](ChangeStamp& a) {
         a.bump();
         return a.value();
       }},
  };
  for (const Case& c : CASES) {
    ChangeStamp a;
    const std::uint64_t before = a.value();
    const std::uint64_t reached = c.reach(a);
    EXPECT_NE(reached, ChangeStamp::NEVER) << c.what;
    EXPECT_GT(reached, before) << c.what;
    // Nothing after it gives the same stamp again.
    EXPECT_GT(ChangeStamp{}.value(), reached) << c.what;
  }
}

TEST(ChangeStamp, ReadingLeavesTheStampAndStampsAreNoPartOfAValue) {
  const ChangeStamp a;
  EXPECT_EQ(a.value(), a.value());
  ChangeStamp b;
  b.bump();
  EXPECT_NE(a.value(), b.value());
  EXPECT_EQ(a, b);
  EXPECT_EQ(KeptStamp{1}, KeptStamp{2});
  EXPECT_EQ(KeptStamp{}.value, ChangeStamp::NEVER);
  EXPECT_EQ((Kept<StampPair>{{1, 2}}), (Kept<StampPair>{{3, 4}}));
  EXPECT_NE((StampPair{1, 2}), (StampPair{1, 3}));
  EXPECT_NE((StampPair{1, 2}), (StampPair{3, 2}));
}

TEST(ChangeStamp, StampsDrawnOnSeveralThreadsAtOnceAreAllDifferent) {
  constexpr int THREADS = 4;
  constexpr int DRAWS = 20'000;
  std::vector<std::vector<std::uint64_t>> drawn(THREADS);
  std::vector<std::thread> threads;
  for (auto& mine : drawn) {
    threads.emplace_back([&mine] {
      mine.reserve(DRAWS);
      ChangeStamp stamp;
      for (int i = 0; i < DRAWS; ++i) {
        stamp.bump();
        mine.push_back(stamp.value());
      }
    });
  }
  for (auto& t : threads) t.join();
  std::set<std::uint64_t> seen;
  for (const auto& mine : drawn) {
    for (std::size_t i = 1; i < mine.size(); ++i) EXPECT_GT(mine[i], mine[i - 1]);
    seen.insert(mine.begin(), mine.end());
  }
  EXPECT_EQ(seen.size(), std::size_t{THREADS} * DRAWS);
  EXPECT_FALSE(seen.contains(ChangeStamp::NEVER));
  // Nor does this thread draw one of theirs.
  EXPECT_FALSE(seen.contains(ChangeStamp{}.value()));
}

}  // namespace
}  // namespace qel_core::change_stamp_test
