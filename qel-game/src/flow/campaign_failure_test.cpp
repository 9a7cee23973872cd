// Walks over a world's campaign records: route records, casualty records and
// their notices, the infection reminder and the unsupported records.
#include "qel_game/flow/campaign_failure.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>

namespace qel_game::campaign_failure::campaign_failure_test {
namespace {

using Code = CampaignSelectorStep::Code;
using Steps = std::vector<std::string>;

// Lays out the fields at the offsets CasualtyRecord::read takes them from; the two must change
// together.
CampaignRecordBytes record(std::uint8_t flags, std::uint32_t bucket = 0, std::int8_t minimum = 0,
                           std::int8_t count_limit = 0, std::int8_t infection_limit = 0) {
  CampaignRecordBytes r{};
  r[12] = flags;
  // The bucket goes in lowest byte first, so 14 becomes 14, 0, 0, 0.
  for (int i = 0; i < 4; ++i) r[20 + i] = static_cast<std::uint8_t>(bucket >> (8 * i));
  r[24] = static_cast<std::uint8_t>(minimum);
  r[25] = static_cast<std::uint8_t>(count_limit);
  r[26] = static_cast<std::uint8_t>(infection_limit);
  return r;
}

std::string text(const CampaignSelectorStep& step) {
  // Indexed by the numeric value of Code, so the names must stay in the enum's order.
  static constexpr const char* kNames[] = {"Notice",          "InfectionNotice",   "InfectionAlarm", "AbortRequested",
                                           "CasualtyReached", "FallbackRequested", "RouteRecord",    "Finished"};
  const char* name = kNames[static_cast<int>(step.code)];
  const bool payload =
      step.code == Code::Notice || step.code == Code::CasualtyReached || step.code == Code::RouteRecord;
  // Only these three codes carry a payload that means something, so the others print as the bare
  // name.
  return payload ? fmt::format("{}({})", name, step.payload) : name;
}

// One walk: the steps up to Finished or an error.
Steps walk(CampaignSelectorCursor cursor, CampaignSelectorMemory& memory,
           const std::vector<CampaignRecordBytes>& records) {
  // The cursor is a copy and starts fresh, while the memory is the caller's own and keeps what
  // this walk changes.
  Steps steps;
  // The bound turns a cursor that never finishes into a test failure instead of a hang; the
  // longest walk expected below has six steps.
  for (int guard = 0; guard < 50; ++guard) {
    const auto step = cursor.next_step(memory, records);
    if (!step) {
      steps.push_back(fmt::format("Unsupported({}, {:#x})", step.error().record_index, step.error().flags));
      // An error also finishes the cursor, so asking again must give Finished. That extra step is
      // checked here but left out of the returned list.
      EXPECT_EQ(text(*cursor.next_step(memory, records)), "Finished");
      return steps;
    }
    steps.push_back(text(*step));
    if (step->code == Code::Finished) return steps;
  }
  ADD_FAILURE() << "the walk does not end";
  return steps;
}

struct WalkCase {
  const char* name;
  std::vector<CampaignRecordBytes> records;
  std::function<void(CampaignSelectorCursor&)> inputs;
  std::vector<Steps> walks;  // successive walks sharing one memory
};

TEST(CampaignSelector, WalksTheRecords) {
  // Sets just the two separate fields, which is enough for the loss and survivor conditions; the
  // bucket cases write to the array instead.
  const auto census = [](std::int32_t six, std::int32_t seven) {
    return [=](CampaignSelectorCursor& c) {
      c.census_6 = six;
      c.census_7 = seven;
    };
  };
  const auto infection = [](std::int32_t figure, std::uint32_t tick) {
    return [=](CampaignSelectorCursor& c) {
      c.infection = figure;
      c.tick = tick;
    };
  };
  // The flags combine the casualty bit with one condition: 0x84 counts losses, 0x82 needs
  // survivors, 0x88 needs an empty bucket and 0xA0 watches infection. For the reminder case, the
  // distance is 50 - 45 = 5, so the first walk reminds because 0 < 1000 - 100; the second, at the
  // same tick, finds 1000 < 900 false and gives the InfectionNotice alone.
  const WalkCase cases[] = {
      {"no records", {}, [](auto&) {}, {{"Finished"}}},
      {"routes are handed out",
       {record(0x10), record(0x01)},
       [](auto&) {},
       {{"RouteRecord(0)", "RouteRecord(1)", "Finished"}}},
      {"one loss over the limit warns once",
       {record(0x84, 0, 0, 5)},
       census(4, 2),
       {{"Notice(0)", "Finished"}, {"Finished"}}},
      {"losses within the limit",
       {record(0x84, 0, 0, 5)},
       census(3, 2),
       {{"Notice(1)", "CasualtyReached(0)", "Finished"}}},
      {"losses far over the limit", {record(0x84, 0, 0, 5)}, census(9, 2), {{"Finished"}}},
      {"too few survivors", {record(0x82, 0, 3)}, census(0, 2), {{"Finished"}}},
      {"enough survivors",
       {record(0x82, 0, 3), record(0x10)},
       census(0, 3),
       {{"CasualtyReached(0)", "RouteRecord(1)", "Finished"}}},
      {"a bucket not yet empty", {record(0x88, 9)}, [](auto& c) { c.census[9] = 1; }, {{"Finished"}}},
      {"an empty bucket", {record(0x88, 9)}, [](auto&) {}, {{"CasualtyReached(0)", "Finished"}}},
      {"infection near its limit reminds when due",
       {record(0xA0, 0, 0, 0, 50)},
       infection(45, 1000),
       {{"InfectionNotice", "Notice(2)", "InfectionAlarm", "Finished"}, {"InfectionNotice", "Finished"}}},
      {"infection at its limit",
       {record(0xA0, 0, 0, 0, 50)},
       infection(50, 1000),
       {{"InfectionNotice", "Notice(2)", "InfectionAlarm", "Notice(3)", "CasualtyReached(0)", "Finished"}}},
      {"infection far from its limit", {record(0xA0, 0, 0, 0, 50)}, infection(41, 1000), {{"Finished"}}},
      {"reminders suppressed",
       {record(0xA0, 0, 0, 0, 50)},
       [](auto& c) {
         // The figure is at the limit, so only the reminder pair drops out; the other notices and
         // the loss itself remain.
         c.infection = 50;
         c.tick = 1000;
         c.reminders_suppressed = true;
       },
       {{"InfectionNotice", "Notice(3)", "CasualtyReached(0)", "Finished"}}},
      {"bit 0 is not supported",
       {record(0x10), record(0x81)},
       [](auto&) {},
       {{"RouteRecord(0)", "Unsupported(1, 0x81)"}}},
      {"bits 4 and 6 are not supported", {record(0x90)}, [](auto&) {}, {{"Unsupported(0, 0x90)"}}},
      {"a bucket past 13", {record(0x88, 14)}, [](auto&) {}, {{"Unsupported(0, 0x88)"}}},
      {"infection without terrain", {record(0xA0)}, [](auto&) {}, {{"Unsupported(0, 0xa0)"}}},
      {"casualties ignored",
       {record(0x81), record(0x10)},
       [](auto& c) { c.ignore_casualties_b = true; },
       {{"RouteRecord(1)", "Finished"}}},
      {"abort preset", {record(0x10)}, [](auto& c) { c.preset_outcome_a = true; }, {{"AbortRequested", "Finished"}}},
      {"fallback wins over abort",
       {record(0x10)},
       [](auto& c) {
         c.preset_outcome_a = true;
         c.preset_outcome_b = true;
       },
       {{"FallbackRequested", "Finished"}}},
  };
  for (const auto& c : cases) {
    // One memory per case but a new cursor per walk, as the latch and the reminder tick must
    // survive between walks.
    CampaignSelectorMemory memory;
    for (const auto& expected : c.walks) {
      CampaignSelectorCursor cursor;
      c.inputs(cursor);
      EXPECT_EQ(walk(cursor, memory, c.records), expected) << c.name;
    }
  }
}

TEST(CampaignSelector, TheReminderRepeatsFasterNearTheLimit) {
  // The last reminder was at tick 1000. The cases run in order, and each one that reminds moves
  // that tick for those after it.
  CampaignSelectorMemory memory{1000, false};
  const std::vector<CampaignRecordBytes> records{record(0xA0, 0, 0, 0, 50)};
  struct Case {
    std::int32_t infection;
    std::uint32_t tick;
    bool reminds;
  };
  // 20 ticks per point of distance: 100 ticks at 45, 20 ticks at 49.
  const Case cases[] = {{45, 1100, false}, {45, 1101, true}, {49, 1121, false}, {49, 1142, true}};
  for (const auto& c : cases) {
    CampaignSelectorCursor cursor;
    cursor.infection = c.infection;
    cursor.tick = c.tick;
    const Steps steps = walk(cursor, memory, records);
    // A reminder adds Notice(2) and InfectionAlarm to the InfectionNotice and Finished of a quiet
    // walk, making four steps instead of two.
    EXPECT_EQ(steps.size() == 4, c.reminds) << c.infection << " " << c.tick;
  }
  EXPECT_EQ(memory.last_reminder_tick, 1142);
}

TEST(CampaignSelector, InfectionFigureAndCensus) {
  struct Figure {
    std::uint32_t cells;
    std::int32_t percent;
  };
  // 10'591 and 10'592 straddle a step of the integer division: the quotient falls from 50 to 49,
  // so the figure goes from 50 to 51.
  constexpr Figure figures[] = {{0, 0}, {1, 1}, {10'000, 49}, {10'591, 50}, {10'592, 51}, {65'536, 87}};
  for (const Figure& f : figures) EXPECT_EQ(infection_figure(f.cells), f.percent) << f.cells;
  EXPECT_EQ(infection_figure(nullptr), std::nullopt);
  qel_formats::terrain::TerrainGrid grid;
  grid.cells.resize(qel_formats::terrain::CELL_COUNT);
  // Every third cell is infected, 10000 in all, which must give the same 49 as the bare count
  // above. The additional 0x08 must not matter.
  for (std::size_t i = 0; i < 10000; ++i) grid.cells[i * 3][2] = 0x10 | 0x08;
  grid.cells[1][2] = 0x08;  // burned, not infected
  EXPECT_EQ(infection_figure(&grid), 49);

  entity::EntityCensus census;
  // The stored buckets start at bucket 1, so index 12 holds 130 and is expected back as
  // census[13]; census[0] comes from the leading word.
  for (std::size_t k = 0; k < census.buckets.size(); ++k) census.buckets[k] = static_cast<std::int32_t>(10 * (k + 1));
  CampaignSelectorCursor cursor;
  cursor.take_census(census);
  EXPECT_EQ(cursor.census[0], 0);
  EXPECT_EQ(cursor.census[13], 130);
  EXPECT_EQ(cursor.census_5, 50);
  EXPECT_EQ(cursor.census_6, 60);
  EXPECT_EQ(cursor.census_7, 70);
}

// The terrain's count takes each cell's infected bit alone, wherever the cell
// falls among those read together, whatever else its bytes hold, and over
// grids of any length, a whole one of every cell infected too.
TEST(CampaignSelector, TheInfectionCountTakesEveryCellsOwnBit) {
  struct Pattern {
    const char* what;
    bool (*infected)(std::size_t cell);
    // Filled with other bits, even 0x10 in the first two bytes, to show that only bit 4 of the
    // third byte counts.
    qel_formats::terrain::TerrainCell other;  // every cell not infected
  };
  const Pattern patterns[] = {
      {"every cell", [](std::size_t) { return true; }, {}},
      {"none, the bit in the height and object bytes", [](std::size_t) { return false; }, {0x10, 0x10, 0xEF}},
      {"the first of each eight", [](std::size_t c) { return c % 8 == 0; }, {0xFF, 0xFF, 0xEF}},
      {"the last of each eight", [](std::size_t c) { return c % 8 == 7; }, {}},
      {"every third", [](std::size_t c) { return c % 3 == 1; }, {0x10, 0, 0x08}},
      {"one place of a long run", [](std::size_t c) { return c % 8 == 3 && c < 5000; }, {}},
  };
  // Sizes 1 and 7 use only the cell-by-cell tail, 8 has no tail and 9 has a tail of one. 2041 and
  // 2047 are one full block of 255 eights plus 1 or 7 cells, and the whole grid needs several
  // blocks.
  for (const std::size_t size : {std::size_t{1}, std::size_t{7}, std::size_t{8}, std::size_t{9}, std::size_t{2047},
                                 std::size_t{2041}, qel_formats::terrain::CELL_COUNT}) {
    for (const Pattern& p : patterns) {
      qel_formats::terrain::TerrainGrid grid;
      grid.cells.assign(size, p.other);
      std::uint32_t count = 0;
      for (std::size_t c = 0; c < size; ++c) {
        if (!p.infected(c)) continue;
        // The low four bits vary with the cell, so cell 3 gets 0x13, and the count must not depend
        // on them.
        grid.cells[c] = {0x10, 0x10, static_cast<std::uint8_t>(0x10 | (c & 0x0F))};
        ++count;
      }
      EXPECT_EQ(infected_cell_count(grid), count) << p.what << ", " << size << " cells";
    }
  }
}

}  // namespace
}  // namespace qel_game::campaign_failure::campaign_failure_test
