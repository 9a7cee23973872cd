/*
 * Runs a hand-made outcome of each sort against a freshly placed object, then checks the cell's
 * bytes and the burn's answer.
 */
#include "qel_game/world_fx/static_damage_outcome.hpp"

#include <gtest/gtest.h>

#include "testkit/terrain_effects_world.hpp"

namespace qel_game::static_damage::static_damage_outcome_test {
namespace {

namespace so = static_outcome;
using static_terrain_burn::BurnOutcome;
using static_terrain_burn::BurnResult;

constexpr std::uint32_t CRATER_KIND = 27;
constexpr std::uint32_t BURST_KIND = 7;  // no damage program, bursts
constexpr std::uint8_t OBJECT = 4;

// What each outcome of a hit asks of the cell the hit found: the cell's
// object and burn byte afterwards, and the burn's answer.
TEST(ImmediateStaticDamageOutcome, EachOutcomeAsksItsOwnOfTheCell) {
  struct Case {
    const char* name;
    std::uint32_t kind;
    StaticDamageOutcome outcome;
    std::uint8_t object_after;
    bool proceeded;  // the burn was applied
    bool fails;
  };
  // 3 * 256 + 7 = 775, the packed key the outcomes in the table carry.
  constexpr std::uint16_t CELL = 3u << 8 | 7u;  // (7, 3): z above x
  const Case cases[] = {
      {"no program: burned at once", BURST_KIND, so::ImmediateBurn{CELL, 400, {}}, OBJECT, true, false},
      {"a crater's kind is refused, nothing changes", CRATER_KIND, so::ImmediateBurn{CELL, 400, {}}, OBJECT, false,
       true},
      {"burned kind 10: on to its own burned stage", BURST_KIND, so::BurnedKind10Transition{CELL, 400, {}}, OBJECT + 1,
       false, false},
      {"a started program asks nothing now", BURST_KIND, so::Started{400, {}}, OBJECT, false, false},
      {"no damage asks nothing", BURST_KIND, so::NoDamage{}, OBJECT, false, false},
  };
  for (const Case& c : cases) {
    testkit::TerrainEffectsWorld w;
    const std::uint16_t key = w.place(7, 3, OBJECT, c.kind);
    // The outcomes name CELL, so the object must really stand there; otherwise the checks would
    // look at a cell no outcome touches.
    ASSERT_EQ(key, CELL);
    const qel_formats::terrain::TerrainCell before = w.cell(7, 3);
    const BurnResult result = apply_immediate_static_damage_outcome(c.outcome, w.cache, w.fx);
    ASSERT_EQ(!result, c.fails) << c.name;
    EXPECT_EQ(w.cell(7, 3)[1], c.object_after) << c.name;
    // A failed result holds no value to read, so `proceeded` is compared only on success.
    if (result) {
      EXPECT_EQ(result->proceeded, c.proceeded) << c.name;
    }
    // The object index alone can't show this: the immediate burn also leaves it at 4. Rows that
    // neither burned nor moved to another object must therefore match in the whole cell, which
    // covers the refused crater too.
    if (!c.proceeded && c.object_after == OBJECT) {
      EXPECT_EQ(w.cell(7, 3), before) << c.name << ": the cell is as it was";
    }
  }
}

}  // namespace
}  // namespace qel_game::static_damage::static_damage_outcome_test
