/*
 * Checks which lines a pass of outcomes produces, in which order, and when they fall silent. A rig
 * collects the policy's output in a list, feeds built outcomes through the whole pass report and
 * keeps the policy and diagnostics between reports, so repeats and latches can be seen. The
 * expected strings are compared exactly, so a change to a table format or a debug form has to be
 * made here too.
 */
#include "qel_game/main/gameplay_frame/production_diagnostics.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qel_game::gameplay_frame::production_diagnostics_test {
namespace {

namespace sat = specialized_actor_task_production;
using enum SpecializedActorTaskFamily;
using sat::CommonFamilyOutcome;

// The family is a template argument because `make` takes it at compile time. The final `false`
// shows up as `prefix_committed: false` in the debug form that the family table test expects.
template <SpecializedActorTaskFamily F>
SpecializedActorTaskProductionOutcome blocked(std::uint32_t id, std::string text = "NoTerrain") {
  return SpecializedActorTaskProductionOutcome::make<F>(CommonFamilyOutcome::blocked(id, std::move(text), false));
}
template <SpecializedActorTaskFamily F>
SpecializedActorTaskProductionOutcome dropped(std::uint32_t id) {
  return SpecializedActorTaskProductionOutcome::make<F>(CommonFamilyOutcome::dropped(id));
}
template <SpecializedActorTaskFamily F>
SpecializedActorTaskProductionOutcome advanced(std::uint32_t id) {
  return SpecializedActorTaskProductionOutcome::make<F>(CommonFamilyOutcome::advanced(id));
}

struct Rig {
  std::vector<std::string> lines;
  ReportPolicy policy;
  type9_task_diagnostics::Type9TaskDiagnostics type9;
  std::vector<entity::Entity> entities;
  std::vector<std::uint64_t> marks;

  // The sink captures this rig's address, so a copied or moved rig would still write to the lines
  // of the first one. Each test builds its rig in place.
  explicit Rig(bool verbose) : policy([this](std::string_view l) { lines.emplace_back(l); }, verbose) {
    // Entity 40 is the only one in the store. Its `live` keeps the default, and the fish case for
    // id 40 relies on that being 1.
    entity::Entity live;
    live.id = 40;
    entities.push_back(live);
  }
  void report(std::vector<SpecializedActorTaskProductionOutcome> outcomes,
              std::optional<sat::SpecializedActorTaskProductionBlock> block = std::nullopt) {
    SpecializedActorTaskProductionPass pass;
    pass.outcomes = std::move(outcomes);
    pass.block = block;
    // Every report carries one mark, so the number of marks collected equals the number of reports
    // made.
    pass.explosion_bundles = {0x1234};
    report_production_pass(pass, {.tick = 9, .entities = entities, .attract_craft_id = 77}, policy, type9, marks);
  }
};

// A ground actor (type 30) stuck in its own tick, as the fixture of the frame.
TEST(ProductionDiagnostics, AnActorStoppedInItsOwnTickIsReportedOncePerLevel) {
  Rig rig(false);
  // Two ids in one pass give two lines, because the memory is kept for each entity. The repeat of
  // entity 7 in the next pass adds nothing.
  rig.report({blocked<NativeType30>(7), blocked<NativeType30>(8, "NoGround")});
  rig.report({blocked<NativeType30>(7)});
  EXPECT_EQ(rig.lines, (std::vector<std::string>{"Playing entity 7 stopped in its own tick: NoTerrain",
                                                 "Playing entity 8 stopped in its own tick: NoGround"}));
  // Loading a level empties that memory, so entity 7 is named again.
  rig.policy.level_loaded();
  rig.report({blocked<NativeType30>(7)});
  EXPECT_EQ(rig.lines.back(), "Playing entity 7 stopped in its own tick: NoTerrain");
  // Three reports leave three marks, including the second one, which printed nothing.
  EXPECT_EQ(rig.marks, (std::vector<std::uint64_t>{0x1234, 0x1234, 0x1234}));
}

TEST(ProductionDiagnostics, OneLatchedLineSilencesEveryLatchedLineUntilALevelLoads) {
  Rig rig(false);
  // The block line comes first and takes the latch, so neither outcome's latched line appears.
  rig.report({blocked<MainBaseType9Exploding>(3), blocked<SharedFish>(4)},
             sat::SpecializedActorTaskProductionBlock::CurrentLevelTerrainUnavailable);
  EXPECT_EQ(rig.lines,
            (std::vector<std::string>{"Specialized actor task scheduler stopped at unresolved frame evidence: "
                                      "CurrentLevelTerrainUnavailable"}));
  rig.policy.level_loaded();
  // The order is turned round here: the fish now comes first and takes the fresh latch, which
  // silences the Type-9 line. The total of two is one line from each half of the test.
  rig.report({blocked<SharedFish>(4), blocked<MainBaseType9Exploding>(3)});
  EXPECT_EQ(rig.lines.back(), "Fish entity 4 stopped: NoTerrain");
  EXPECT_EQ(rig.lines.size(), 2u);
}

TEST(ProductionDiagnostics, FamilyTable) {
  struct Case {
    SpecializedActorTaskProductionOutcome outcome;
    const char* line;  // nullptr: nothing printed
  };
  // Pairs of ids separate the close cases: 77 is the rig's demo craft and 6 is not, and 40 is in
  // the store while 41 is not. The null rows cover two families that are silent without a row and
  // a root family whose progress gives no line.
  const Case cases[] = {
      {blocked<MainBaseType54SeaLevel>(1), "Main Base Type-54 task entity 1 stopped: NoTerrain"},
      {dropped<MainBaseType66Production>(2),
       "Main Base Type-66 task entity 2: dropped MainBaseType66Production(Dropped { entity_id: 2 })"},
      {advanced<OrdinaryType9Class14>(3), nullptr},
      {blocked<Type17CommonDying>(4),
       "Type-17 Common-Dying entity 4 stopped at unresolved production evidence: NoTerrain"},
      {advanced<Intro2Type26>(5), "Intro2 Type26: Intro2Type26(Advanced { entity_id: 5 })"},
      {blocked<Intro2FlyerScheduler>(77), "Attract demo craft 77 stopped: NoTerrain"},
      {blocked<Intro2FlyerScheduler>(6),
       "Specialized actor task Intro2FlyerScheduler entity 6: Intro2FlyerScheduler(Blocked { entity_id: 6, reason: "
       "NoTerrain, prefix_committed: false })"},
      {dropped<SharedFish>(40), "Fish entity 40 lost its native task owner"},
      {dropped<SharedFish>(41), "Specialized actor task SharedFish entity 41: SharedFish(Dropped { entity_id: 41 })"},
      {dropped<Class0Actor>(9), "Class0 entity 9: owner dropped"},
      {advanced<PortableRadar>(10), nullptr},
      {dropped<Type60ExplodingRing>(11),
       "Type-60 Exploding-Ring entity 11: dropped Type60ExplodingRing(Dropped { entity_id: 11 })"},
      {advanced<OrdinaryType9Wander>(12), nullptr},
      {advanced<NativeType18>(13),
       "Specialized actor task NativeType18 entity 13: NativeType18(Advanced { entity_id: 13 })"},
  };
  for (const Case& c : cases) {
    // Each case needs a new rig, as the latch set by one case would silence the next. Verbose is
    // on, so an empty list shows that the family itself is silent.
    Rig rig(true);
    rig.report({c.outcome});
    if (c.line == nullptr) {
      EXPECT_TRUE(rig.lines.empty()) << debug_text(c.outcome);
    } else {
      EXPECT_EQ(rig.lines, std::vector<std::string>{c.line});
    }
  }
}

TEST(ProductionDiagnostics, QuietWithoutTheVerboseOption) {
  Rig rig(false);
  // Each outcome takes a different route to silence: a root family's progress, a family without a
  // row, a verbose Drop row, and a verbose row for every kind.
  rig.report({advanced<OrdinaryType9GoToJob>(1), advanced<NativeType18>(2), dropped<MainBaseType9Exploding>(3),
              advanced<Intro2Type26>(4)});
  rig.report({});
  EXPECT_TRUE(rig.lines.empty());
}

TEST(ProductionDiagnostics, TheSeaLevelNote) {
  Rig rig(true);
  SpecializedActorTaskProductionPass pass;
  pass.sea_level_changed = true;
  // Called directly because the rig's `report` never sets the sea-level flag. The default context
  // is enough, since the pass has no outcomes to look up.
  report_production_pass(pass, {}, rig.policy, rig.type9, rig.marks);
  EXPECT_EQ(rig.lines, std::vector<std::string>{"Main Base Type-54 task updated the live sea level"});
}

}  // namespace
}  // namespace qel_game::gameplay_frame::production_diagnostics_test
