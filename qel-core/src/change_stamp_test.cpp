/*
 * Checks that stamps change on writes, copies and moves, stay put on reads, and differ across
 * threads. The first three tests drive the stamp directly; the last puts two stamped words in one
 * record, where a site type turns a word's address back into its record so that a write reaches
 * the shared stamp. Stamps are compared through value(), since == between two stamps is always
 * true.
 */
#include "qel_core/change_stamp.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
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
         // b draws once when built and again when assigned, so the stamp returned is its second,
         // not a's.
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
    // Greater, not merely different: these draws are all on one thread, where stamps increase.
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
    // Each thread fills only its own vector, so no lock is needed; drawn already has its full
    // size, so the reference stays valid.
    threads.emplace_back([&mine] {
      mine.reserve(DRAWS);
      ChangeStamp stamp;
      for (int i = 0; i < DRAWS; ++i) {
        stamp.bump();
        mine.push_back(stamp.value());
      }
    });
  }
  // Reading the vectors before these joins would race with the threads still filling them.
  for (auto& t : threads) t.join();
  std::set<std::uint64_t> seen;
  for (const auto& mine : drawn) {
    for (std::size_t i = 1; i < mine.size(); ++i) EXPECT_GT(mine[i], mine[i - 1]);
    seen.insert(mine.begin(), mine.end());
  }
  // The set drops duplicates, so one stamp drawn twice would leave fewer than 4 * 20,000 = 80,000.
  EXPECT_EQ(seen.size(), std::size_t{THREADS} * DRAWS);
  EXPECT_FALSE(seen.contains(ChangeStamp::NEVER));
  // Nor does this thread draw one of theirs.
  EXPECT_FALSE(seen.contains(ChangeStamp{}.value()));
}

// A record of two words under one stamp, as the entity keeps its identity
// words; its third word is not under the stamp.
struct Record;
// N tells the two words apart. bump is only declared here, because its body needs the offsets of a
// complete Record, while Record's own members already name this type.
template <int N>
struct RecordSite {
  using Record = change_stamp_test::Record;
  static void bump(void* word) noexcept;
};
struct Record {
  StampedWord<std::uint32_t, RecordSite<0>> kind = 3;
  StampedWord<std::array<std::optional<std::uint16_t>, 2>, RecordSite<1>> slots{};
  std::uint32_t other = 0;
  ChangeStamp stamp;
  // The stamp member always compares equal, so this default compares kind, slots and other.
  friend bool operator==(const Record&, const Record&) = default;
};
template <int N>
void RecordSite<N>::bump(void* word) noexcept {
  // N indexes this table, so its order must match the site numbers used in Record: 0 for kind, 1
  // for slots. Taking the offset off the word's address gives the start of the record.
  constexpr std::size_t OFFSETS[] = {offsetof(Record, kind), offsetof(Record, slots)};
  reinterpret_cast<Record*>(static_cast<char*>(word) - OFFSETS[N])->stamp.bump();
}

TEST(StampedWord, EveryWriteOfAWordDrawsItsRecordsStampAndNothingElse) {
  struct Case {
    const char* what;
    void (*write)(Record&);
  };
  const Case WRITES[] = {
      {"assigned", [](Record& r) { r.kind = 4; }},
      {"assigned the value it had", [](Record& r) { r.kind = 3; }},
      {"assigned another record's word", [](Record& r) {
         Record other;
         other.kind = 9;
         r.kind = other.kind;
       }},
      {"bits set", [](Record& r) { r.kind |= 0x10u; }},
      {"bits cleared", [](Record& r) { r.kind &= 0x1u; }},
      {"bits flipped", [](Record& r) { r.kind ^= 0x2u; }},
      {"one element", [](Record& r) { r.slots.write_at(1, std::uint16_t{5}); }},
      {"the whole array", [](Record& r) { r.slots = {std::uint16_t{1}, std::nullopt}; }},
      {"the record assigned over", [](Record& r) { r = Record{}; }},
  };
  // Each case starts from a new record with kind 3, so the bit writes give 0x13, 1 and 1.
  for (const Case& c : WRITES) {
    Record r;
    const std::uint64_t before = r.stamp.value();
    c.write(r);
    EXPECT_NE(r.stamp.value(), before) << c.what;
  }

  Record r;
  r.slots.write_at(0, std::uint16_t{7});
  const std::uint64_t before = r.stamp.value();
  // A plain member has no site to call, so this write leaves the stamp alone.
  r.other = 5;
  const std::uint32_t kind = r.kind;
  EXPECT_EQ(kind, 3u);
  // r is not const, so slots[i] gives an Element that could write; reading through it must draw
  // nothing.
  EXPECT_TRUE(r.kind == 3 && r.slots[0] == 7 && !r.slots[1].has_value() && r.slots.size() == 2);
  EXPECT_EQ(fmt::format("{}", r.kind), "3");
  EXPECT_EQ(r.stamp.value(), before);
  // The words written are the record's value; a copy is a record of its own.
  const Record copy = r;
  EXPECT_EQ(copy, r);
  EXPECT_EQ(copy.slots[0], 7);
  EXPECT_NE(copy.stamp.value(), before);
  EXPECT_EQ(r.stamp.value(), before);
}

}  // namespace
}  // namespace qel_core::change_stamp_test
