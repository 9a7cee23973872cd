#include "qel_core/change_stamp.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <utility>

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
}

}  // namespace
}  // namespace qel_core::change_stamp_test
