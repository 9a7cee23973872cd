/*
 * Checks the cell sampling alone, then the whole radial against a recording double of the
 * services. All the tests share one infecting burst and flat terrains, so the expected cells
 * depend only on the ground's height and on how many cells exist. The helpers build cells, records
 * and bodies relative to that burst.
 */
#include "qel_game/hits/playing_hits/infection_radial.hpp"

#include <gtest/gtest.h>

#include <map>

namespace qel_game::playing_hits::infection_radial_test {
namespace {

// A terrain of `count` 3-byte cells, every height `height`.
std::vector<std::uint8_t> terrain(std::size_t count, std::int8_t height) {
  // Only the height byte of each record is filled; the other two stay zero.
  std::vector<std::uint8_t> cells(count * 3, 0);
  for (std::size_t i = 0; i < count; ++i) cells[i * 3] = static_cast<std::uint8_t>(height);
  return cells;
}

// x high byte 0x10, z high byte 0x20; the sample points fall in columns 0x0F
// to 0x11 and rows 0x1F to 0x21.
constexpr InfectionPoint POINT{.x_raw = 0x1080, .y_raw = 64, .z_raw = 0x2040, .infect = true};

// Builds the expected record for one sample from the burst's coordinates, without calling the code
// under test. The infect word is fixed at 1, which fits only an infecting burst.
InfectionCellRecord record(std::int32_t dx, std::int32_t dz) {
  const auto x = static_cast<std::uint16_t>(0x1080 + dx);
  const auto z = static_cast<std::uint16_t>(0x2040 + dz);
  return {static_cast<std::uint16_t>((z >> 8) * 256 + (x >> 8)), x, z, 1};
}

TEST(InfectionRadialCells, FullTerrainWritesCellsWithinReach) {
  struct Case {
    const char* what;
    std::int8_t height;
    std::vector<InfectionCellRecord> expected;
  };
  // The expected records stand in test order, x offset outermost, because the vectors are compared
  // element by element. With height -10 the ground is at -320, so the rise is 64 + 320 = 384. The
  // largest corner threshold is 250000 - 2 * 59536 = 130928, which 147456 exceeds; the smallest of
  // the other five is 178032.
  const Case cases[] = {
      // Every threshold is positive: a burst at the ground's height writes all nine.
      {"at ground height",
       2,
       {record(-244, -244), record(-244, 12), record(-244, 268), record(12, -244), record(12, 12), record(12, 268),
        record(268, -244), record(268, 12), record(268, 268)}},
      // 384 above the ground: 147456 is below only the five nearer thresholds.
      {"384 above", -10, {record(-244, 12), record(12, -244), record(12, 12), record(12, 268), record(268, 12)}},
      {"500 above", -14, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(infection_radial_cells(terrain(256 * 256, c.height), POINT), c.expected) << c.what;
  }
  // Pins the byte order with a literal, since the helper computes the key with the same formula as
  // the code.
  EXPECT_EQ(record(12, 12).cell_key, 0x2010);
}

// 0x1100 cells are 17 full columns of 256. The first sample past them has x 0x118C and z 0x1F4C,
// so its index is 0x111F, or 4383.
TEST(InfectionRadialCells, ShortTerrainIsNeverReadPastItsEnd) {
  std::vector<std::string> lines;
  // Columns 0x0F and 0x10 exist, column 0x11 does not.
  const auto records = infection_radial_cells(terrain(0x1100, 2), POINT, &lines);
  EXPECT_EQ(records, (std::vector<InfectionCellRecord>{record(-244, -244), record(-244, 12), record(-244, 268),
                                                       record(12, -244), record(12, 12), record(12, 268)}));
  EXPECT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "Bomb infection radial: cell 4383 outside the terrain's 4352 cells skipped");
  // With no cells and no line list all nine samples are skipped silently, which also covers the
  // null pointer.
  EXPECT_TRUE(infection_radial_cells({}, POINT).empty());
}

// Records each call in order and answers from a table that a test fills beforehand.
class ServicesDouble : public InfectionRadialServices {
 public:
  std::vector<InfectionCellRecord> writes;
  int changed_marks = 0;
  std::vector<std::pair<std::uint32_t, std::uint8_t>> offers;
  std::map<std::uint32_t, InfectionBodyHit> answers;

  std::variant<bool, std::string> write_infection(const InfectionCellRecord& r) override {
    writes.push_back(r);
    // The size is read after the push, so the first, third and later odd writes report a change:
    // nine writes give five.
    return writes.size() % 2 == 1;  // every other write changes its cell
  }
  void mark_infection_changed() override { ++changed_marks; }
  InfectionBodyHit offer_body_hit(const InfectionBody& body, std::uint8_t cls) override {
    offers.emplace_back(body.id, cls);
    const auto it = answers.find(body.id);
    // A body with no prepared answer counts as applied.
    return it == answers.end() ? InfectionBodyHit{BodyApplied{}} : it->second;
  }
};

// Sets the body level with the burst in y and z, so its distance is the x shift alone. All four
// state bits are present in the second flag word.
InfectionBody body(std::uint32_t id, std::uint16_t dx, std::uint32_t flags_a, bool network = false) {
  return {id, {static_cast<std::uint16_t>(0x1080 + dx), 64, 0x2040}, flags_a, 0xB800, network};
}

TEST(InfectionRadial, WritesCellsThenHitsBodiesOfItsMode) {
  ServicesDouble services;
  const auto cells = terrain(256 * 256, 2);
  // Body 2 is within reach but of the curing mode, and body 4 stands exactly on the 500 limit.
  // That leaves 1 and 3, both offered as class 5.
  const InfectionBody bodies[] = {body(1, 0, 0x8800), body(2, 100, 0xA800), body(3, 499, 0x8800), body(4, 500, 0x8800)};
  std::vector<std::string> lines;
  const auto result = apply_infection_radial({services, cells, bodies, &lines}, POINT);
  EXPECT_EQ(result, InfectionRadialResult(InfectionRadialOutcome{9, 5, {1, 3}}));
  EXPECT_EQ(services.changed_marks, 5);
  EXPECT_EQ(services.offers, (std::vector<std::pair<std::uint32_t, std::uint8_t>>{{1, 5}, {3, 5}}));
  EXPECT_EQ(lines, std::vector<std::string>{
                       "Bomb infection radial: InfectionRadialOutcome {cells_written: 9, cells_changed: 5, bodies: "
                       "[1, 3]}"});
}

TEST(InfectionRadial, BlocksKeepTheCellWritesAlreadyMade) {
  struct Case {
    const char* what;
    InfectionBody body;
    InfectionBodyHit answer;
    std::string text;
  };
  InfectionBody stateless = body(7, 0, 0x8800);
  // 0x3800 keeps three of the four bits and drops bit 15, which is enough to block.
  stateless.flags_b = 0x3800;
  const Case cases[] = {
      {"peer-owned body", body(7, 0, 0x8800, true), BodyApplied{}, "body 7 belongs to a network peer"},
      {"body without the state bits", stateless, BodyApplied{}, "body 7 lacks the infection state bits"},
      {"refused", body(7, 0, 0x8800), BodyRefused{"15"}, "15"},
      {"taken by no handler", body(7, 0, 0x8800), BodyNotTaken{}, ""},
  };
  for (const Case& c : cases) {
    ServicesDouble services;
    services.answers.emplace(7, c.answer);
    const auto cells = terrain(256 * 256, 2);
    const InfectionBody bodies[] = {c.body};
    EXPECT_EQ(apply_infection_radial({services, cells, bodies}, POINT),
              InfectionRadialResult(InfectionRadialBlock{c.text}))
        << c.what;
    // The nine writes come before the body is looked at, so each kind of block leaves them in
    // place.
    EXPECT_EQ(services.writes.size(), 9u) << c.what;
  }
}

}  // namespace
}  // namespace qel_game::playing_hits::infection_radial_test
