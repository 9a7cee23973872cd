/*
 * Runs the catalog load against a full set of 36 small overlays written to a temporary folder. One
 * test checks the entries and the lookups made on them; the other spoils a single overlay or
 * record per case and compares the whole error text. Both start from write_campaign, since load
 * needs every level from 13 to 48 to be present.
 */
#include "qel_game/flow/campaign_transition/arrivals.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "testkit/levels_writer.hpp"
#include "testkit/ovl_writer.hpp"
#include "testkit/process.hpp"

namespace qel_game::campaign_transition::arrivals::arrivals_test {
namespace {

using Record = std::array<std::uint8_t, 32>;

// The 36 campaign overlays of tier 1, each with a level descriptor holding
// `records[id]` (none when not given).
void write_campaign(const std::filesystem::path& data, const std::map<std::uint32_t, std::vector<Record>>& records) {
  // Level ids are 12 above the world numbers, so id 13 is written as World 1 and id 48 as World
  // 36.
  for (std::uint32_t id = 13; id <= 48; ++id) {
    testkit::LevelDescWriter descriptor(fmt::format("World {}", id - 12));
    if (auto found = records.find(id); found != records.end())
      for (const Record& r : found->second) descriptor.campaign_record(r);
    testkit::write_file(data / "Overlay" / fmt::format("1X{}XX.OVL", id),
                        testkit::OvlWriter().section(13, descriptor.section()).bytes());
  }
}

TEST(ArrivalCatalog, HoldsEveryRouteOfEveryWorldInOrder) {
  testkit::TempDir data;
  // Both records with bit 0x80 must be passed over, even the one whose destination 99 is out of
  // range. In level 47 the skipped record comes first, so the route after it keeps index 1.
  write_campaign(
      data.path(),
      {{13, {testkit::campaign_route(2, {0x1180, 0x300, 0x2280}, 1), testkit::campaign_record(0x80 | 5, 99)}},
       {47, {testkit::campaign_record(0x80), testkit::campaign_route(1, {1, 2, 3}, 4)}}});
  const auto catalog = CampaignArrivalCatalog::load(data.path(), 1);
  ASSERT_TRUE(catalog) << catalog.error();
  // The arrival reads from the top as heading 0x4000, z 0x2280, y 0x0300 and x 0x1180.
  const std::vector<CampaignArrivalEntry> expected = {{13, 0, 14, 0x4000'2280'0300'1180},
                                                      {47, 1, 13, 0x4000'0003'0002'0001}};
  EXPECT_EQ(catalog->entries, expected);

  EXPECT_EQ(catalog->direct_entry(14), DirectWorldEntry(AuthoredRoute{expected[0]}));
  EXPECT_EQ(debug_text(catalog->direct_entry(13)),
            "AuthoredRoute(CampaignArrivalEntry { source_level_id: 47, record_index: 1, destination_level_id: 13, "
            "arrival: 0x4000000300020001 })");
  // No record above leads to level 20, so the lookup falls back to the default.
  EXPECT_EQ(debug_text(catalog->direct_entry(20)), "RetailControllerDefault");
}

TEST(ArrivalCatalog, TheFirstBadOverlayOrRecordFailsTheLoad) {
  // Either the records are bad from the start or damage spoils a file afterwards; an empty damage
  // function leaves the files as written.
  struct Case {
    const char* what;
    std::map<std::uint32_t, std::vector<Record>> records;
    std::function<void(const std::filesystem::path&)> damage;
    std::string error;
  };
  const auto overlay = [](const std::filesystem::path& data, int id) {
    return data / "Overlay" / fmt::format("1X{}XX.OVL", id);
  };
  const Case cases[] = {
      {"no descriptor",
       {},
       [&](const auto& data) { testkit::write_file(overlay(data, 20), testkit::OvlWriter().bytes()); },
       "campaign OVL 20: missing Section13"},
      {"a descriptor that does not decode",
       {},
       [&](const auto& data) {
         // Four bytes are too few for a descriptor, and the load reports that just like an absent
         // section.
         testkit::write_file(overlay(data, 31), testkit::OvlWriter().section(13, 4, {1, 2, 3, 4}).bytes());
       },
       "campaign OVL 31: missing Section13"},
      {"no file",
       {},
       [&](const auto& data) { std::filesystem::remove(overlay(data, 13)); },
       "campaign OVL 13: I/O error: No such file or directory"},
      {"not an overlay",
       {},
       [&](const auto& data) {
         testkit::write_file(overlay(data, 48), {1, 2, 3});
       },
       "campaign OVL 48: OVL format error: expected 15 'abcd' markers, found 0"},
      {"a record of another kind",
       {{14, {testkit::campaign_route(3, {}, 1), testkit::campaign_record(0x7f, 3)}}},
       {},
       "campaign OVL 14 record 1: unsupported normal flags 0x7f"},
      {"a destination past the campaign",
       {{40, {testkit::campaign_route(37, {}, 1)}}},
       {},
       "campaign OVL 40 record 0: invalid logical destination 37"},
  };
  for (const Case& c : cases) {
    testkit::TempDir data;
    write_campaign(data.path(), c.records);
    // Damage comes after the whole campaign is written, so the overlay it touches is the only one
    // that differs.
    if (c.damage) c.damage(data.path());
    const auto catalog = CampaignArrivalCatalog::load(data.path(), 1);
    // ASSERT leaves the test here if the load succeeds, because error() may not be called on a
    // result that holds a value.
    ASSERT_FALSE(catalog) << c.what;
    EXPECT_EQ(catalog.error(), c.error) << c.what;
  }
}

}  // namespace
}  // namespace qel_game::campaign_transition::arrivals::arrivals_test
