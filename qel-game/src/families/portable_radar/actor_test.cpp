/*
 * Exercises the radar's metadata check, coverage step, owner tick and reselection against small
 * worlds built by the testkit. The metadata and coverage tests call the lower functions directly
 * with their own timer and raster, while the tick tests go through the owner, as the scheduler
 * would. Owners are values that go stale: a test adopts one, ticks with it and has to carry on
 * with the owner the tick hands back. The error cases compare whole outcomes or debug texts, so a
 * change of wording or of the order of checks shows up here.
 */
#include "qel_game/families/portable_radar/actor.hpp"

#include <gtest/gtest.h>

#include "qel_core/fatal.hpp"
#include "testkit/portable_radar_world.hpp"

namespace qel_game::portable_radar {
namespace {

using gameplay_radar::TerrainRadar;
using gameplay_radar::TerrainRadarError;
using testkit::PortableRadarWorld;

// A frame of 20 ms adds 1250 to the coverage timer, one unit for 16 microseconds, so the tests can
// state exact timer values.
constexpr std::uint32_t STEP = 20'000;

// The effects world is built anew for each tick, so the random stream is copied in and back out.
// Without the copy back, every tick would draw the same numbers and the world's generator would
// stand still.
PortableRadarTick tick(PortableRadarWorld& w, const PortableRadarOwner& owner, std::uint32_t micros = STEP) {
  world_fx::WorldFx fx;
  fx.random = w.random;
  PortableRadarTick t = tick_portable_radar_owner(w.manager, owner, {w.cache, fx, micros});
  w.random = fx.random;
  return t;
}

// Ticks the radar's owner `frames` times, keeping the owner each tick hands back.
PortableRadarTick run(PortableRadarWorld& w, int frames) {
  // The owner is adopted afresh at the start of each run, so a test may change the radar between
  // two runs without carrying an owner over. With 0 frames the result is Idle and that owner.
  PortableRadarOwner owner = w.owner();
  PortableRadarTick last{tick_outcome::Idle{}, owner};
  for (int i = 0; i < frames; ++i) {
    last = tick(w, owner);
    // A tick that hands back no owner ends the run early; the caller sees that tick's outcome and
    // an empty owner.
    if (!last.owner) break;
    owner = *last.owner;
  }
  return last;
}

// Returns a copy, so that a value taken before the ticks still holds the old coverage afterwards.
std::vector<std::uint8_t> coverage_of(const PortableRadarWorld& w) { return w.cache.terrain_radar->coverage; }

TEST(PortableRadarMetadata, TheRetailRecordPassesAndEachStatedValueIsChecked) {
  EXPECT_TRUE(authenticate_metadata(testkit::portable_radar_metadata()));
  struct Case {
    const char* what;
    void (*spoil)(testkit::CollisionSpec&);
  };
  // Most numeric cases miss the accepted value by one, such as mass 51 for 50 or health 29999 for
  // 30000, so a check loosened to a range or a mask would let one through.
  const Case cases[] = {
      {"mass", [](testkit::CollisionSpec& e) { e.u16_at(4, 51); }},
      {"type flags", [](testkit::CollisionSpec& e) { e.u32_at(8, 0x1005); }},
      {"health", [](testkit::CollisionSpec& e) { e.u32_at(20, 29999); }},
      {"a model", [](testkit::CollisionSpec& e) { e.u16_at(14, 80); }},
      {"a mover word", [](testkit::CollisionSpec& e) { e.u32_at(24 + 4 * 10, 255); }},
      {"death class", [](testkit::CollisionSpec& e) { e.u32_at(0xa8, 48); }},
      {"environment companion", [](testkit::CollisionSpec& e) { e.u32_at(0xa4, 2); }},
      {"environment word", [](testkit::CollisionSpec& e) { e.u32_at(0xc0, 0x25020); }},
      {"descriptor pair", [](testkit::CollisionSpec& e) { e.u32_at(0x74, 0); }},
      {"second descriptor", [](testkit::CollisionSpec& e) { e.u16_at(0x94, 0x201); }},
      {"third descriptor", [](testkit::CollisionSpec& e) { e.u16_at(0x96, 9); }},
      {"descriptor word 62", [](testkit::CollisionSpec& e) { e.u16_at(0x98, 61); }},
      {"another descriptor word", [](testkit::CollisionSpec& e) { e.u16_at(0x9a, 1); }},
      {"a small word", [](testkit::CollisionSpec& e) { e.u16_at(0x80, 1); }},
      {"the behaviour table", [](testkit::CollisionSpec& e) { e.trailer = {{1, 1, 20}}; }},
      {"no K component", [](testkit::CollisionSpec& e) { e.components.erase('K'); }},
      {"a K payload", [](testkit::CollisionSpec& e) { e.component('K', testkit::sub_k_component(1, 0)); }},
  };
  for (const Case& c : cases) {
    // The record is built anew for each case, so exactly one value is wrong at a time and a
    // failure points at the check for that value.
    testkit::CollisionSpec record = testkit::portable_radar_type();
    c.spoil(record);
    const auto metadata = entity::test_world::authored_types(1, {{0, record}}).front();
    EXPECT_EQ(authenticate_metadata(metadata), std::unexpected(PortableRadarError::of(PortableRadarError::Kind::Metadata)))
        << c.what;
  }
}

TEST(PortableRadarCoverage, TwentyMillisecondStepsApplyTheCoverageOnTheFiftyThirdStep) {
  PortableRadarWorld w;
  std::uint16_t timer = 0;
  // State bits 0 mean not attached. The position packs raw x in the low bits and raw z from bit 32
  // up; 0x80 on both axes is the middle of cell (0, 0), as a cell spans 256 raw units.
  const CoverageInput input{0, STEP, 0x80 | std::uint64_t{0x80} << 32};
  for (int step = 1; step <= 52; ++step) {
    ASSERT_EQ(tick_portable_radar(timer, input, w.cache, w.random), (CoverageReport{CoverageReport::Kind::Charging, 0}))
        << step;
  }
  // 65000 is still below 65535. One more step would give 66250, which no longer fits the 16-bit
  // timer, so it stops at COVERAGE_APPLIED instead of wrapping to 714, and the disc is marked in
  // that same step.
  EXPECT_EQ(timer, 52 * 1250);
  const auto applied = tick_portable_radar(timer, input, w.cache, w.random);
  ASSERT_TRUE(applied);
  EXPECT_EQ(applied->kind, CoverageReport::Kind::Applied);
  EXPECT_EQ(timer, COVERAGE_APPLIED);
  // The full timer is itself the record that the disc is marked. A second marking would add the
  // strength again, and one removal could then no longer undo it.
  EXPECT_EQ(tick_portable_radar(timer, input, w.cache, w.random),
            (CoverageReport{CoverageReport::Kind::AlreadyApplied, 0}));
  // Carried, the radar lets go of its timer.
  EXPECT_EQ(tick_portable_radar(timer, {radar_bit::ATTACHED, STEP, 0}, w.cache, w.random),
            (CoverageReport{CoverageReport::Kind::Carried, 0}));
  EXPECT_EQ(timer, 0);
}

TEST(PortableRadarCoverage, TheDiscFadesToTheRadiusAndWrapsAtTheEdge) {
  // Strength 8 over radius 4: 8 at the centre, 8 - 2d inside, none from d = 4.
  PortableRadarWorld w({.strength = 8, .radius = 4});
  TerrainRadar& radar = *w.cache.terrain_radar;
  const auto before = radar.coverage;
  const auto inputs = radar_cell_inputs(w.cache);
  ASSERT_TRUE(inputs);
  // Read before the marking, to show that a whole disc counts as one change of the raster and not
  // one for each cell.
  const std::uint64_t generation = radar.generation;
  // Cell (1, 0): the disc reaches cells 253 to 255 on both axes.
  const auto covered = mark_radar_disc(radar, *inputs, 0x0180, 0x0000, +1, w.random);
  ASSERT_TRUE(covered);
  struct Cell {
    std::uint8_t x, z, level;
  };
  // The diagonal cells pin down the distance. (3, 2) lies 2.83 away and gets 8 - 2 * 2 = 4, so the
  // distance is cut to a whole number; (4, 3) lies 4.24 away and gets nothing, though neither axis
  // differs by more than 3.
  constexpr Cell CELLS[] = {{1, 0, 8}, {2, 0, 6}, {0, 0, 6}, {255, 0, 4}, {254, 0, 2}, {253, 0, 0},
                            {1, 255, 6}, {1, 252, 0}, {4, 3, 0}, {3, 2, 4}};
  for (const Cell& c : CELLS) EXPECT_EQ(radar.coverage_at(c.x, c.z), c.level) << int(c.x) << "," << int(c.z);
  EXPECT_EQ(radar.generation, generation + 1);
  EXPECT_EQ(radar.shade_at(253, 0), gameplay_radar::SHADE_UNCOVERED) << "past the radius: repainted uncovered";
  // Cell (0, 0) has coverage 6 and still shows the grid line, so a shade alone does not tell
  // whether a cell is covered.
  EXPECT_EQ(radar.shade_at(0, 0), gameplay_radar::SHADE_GRID_LINE);
  // Counts over the whole raster, while the returned count takes in just the repainted square. The
  // two agree because nothing outside the square is covered in this world.
  std::uint32_t nonzero = 0;
  for (std::uint32_t x = 0; x < 256; ++x)
    for (std::uint32_t z = 0; z < 256; ++z) nonzero += radar.coverage_at(x, z) != 0 ? 1 : 0;
  EXPECT_EQ(*covered, nonzero);

  ASSERT_TRUE(mark_radar_disc(radar, *inputs, 0x0180, 0x0000, -1, w.random));
  EXPECT_EQ(radar.coverage, before) << "a removal undoes its application";
}

TEST(PortableRadarCoverage, AFullCellWrapsWithinItsOwnFourBits) {
  PortableRadarWorld w({.strength = 6, .radius = 1});
  TerrainRadar& radar = *w.cache.terrain_radar;
  const auto inputs = radar_cell_inputs(w.cache);
  ASSERT_TRUE(inputs);
  // Cell (4, 4) (low nibble) stands at 12, its neighbour (5, 4) at 3.
  std::uint8_t& pair = radar.coverage[(4 * 256 + 4) / 2];
  // Two cells share a byte, the even x in the low nibble. The byte starts as 60; adding 6 to the
  // low nibble gives 18, kept as 2, and a carry into the high nibble would turn the neighbour's 3
  // into a 4.
  pair = 12 | 3 << 4;
  const auto before = radar.coverage;
  ASSERT_TRUE(mark_radar_disc(radar, *inputs, 0x0400, 0x0400, +1, w.random));
  EXPECT_EQ(radar.coverage_at(4, 4), (12 + 6) % 16);
  EXPECT_EQ(radar.coverage_at(5, 4), 3) << "the neighbour, at distance 1 = R, gets nothing and no carry";
  // The way back wraps as well: 2 - 6 is -4, which is 12 in four bits. Clamping at 15 or at 0
  // would lose the old value, and the removal could not restore it.
  ASSERT_TRUE(mark_radar_disc(radar, *inputs, 0x0400, 0x0400, -1, w.random));
  EXPECT_EQ(radar.coverage, before);
}

TEST(PortableRadarCoverage, ARadiusOfZeroIsRefusedWithTheRadarUnchanged) {
  PortableRadarWorld w;
  w.cache.terrain_radar->coverage_radius = 0;
  const TerrainRadar before = *w.cache.terrain_radar;
  // One short of full, so a single step reaches the marking without 52 charging steps first.
  std::uint16_t timer = COVERAGE_APPLIED - 1;
  const auto refused = tick_portable_radar(timer, {0, STEP, 0}, w.cache, w.random);
  ASSERT_FALSE(refused);
  EXPECT_EQ(debug_text(refused.error()), "Coverage(InvalidConfig(\"positive coverage radius\"))");
  // The timer already stands at the applied value when the marking is refused, and the error does
  // not set it back. After a failure the timer alone does not prove that a disc is on the raster.
  EXPECT_EQ(timer, COVERAGE_APPLIED);
  ASSERT_TRUE(w.cache.terrain_radar) << "put back";
  EXPECT_EQ(w.cache.terrain_radar->coverage, before.coverage);
  EXPECT_EQ(w.cache.terrain_radar->generation, before.generation);

  w.cache.terrain_radar.reset();
  // The timer is set back because the refused step above left it full, and a full timer would
  // report AlreadyApplied without looking for the terrain radar.
  timer = COVERAGE_APPLIED - 1;
  const auto uninitialized = tick_portable_radar(timer, {0, STEP, 0}, w.cache, w.random);
  ASSERT_FALSE(uninitialized);
  EXPECT_EQ(debug_text(uninitialized.error()), "Coverage(Uninitialized)");
}

TEST(PortableRadarTick, ASetDownRadarMarksItsDiscOnceAndKeepsItsHealth) {
  PortableRadarWorld w;
  // Taken before the first frame, to show that 52 frames of charging leave the raster alone and
  // the mark comes in the 53rd.
  const auto before = coverage_of(w);
  PortableRadarTick last = run(w, 52);
  ASSERT_TRUE(last.owner);
  EXPECT_EQ(w.radar().portable_radar->deployment_word, 52 * 1250);
  EXPECT_EQ(coverage_of(w), before);
  last = run(w, 1);
  const auto* advanced = std::get_if<tick_outcome::Advanced>(&last.outcome);
  ASSERT_NE(advanced, nullptr);
  ASSERT_TRUE(advanced->coverage);
  EXPECT_EQ(advanced->coverage->kind, CoverageReport::Kind::Applied);
  EXPECT_EQ(w.radar().portable_radar->deployment_word, COVERAGE_APPLIED);
  EXPECT_EQ(w.cache.terrain_radar->coverage_at(0x80, 0x40), 2);
  EXPECT_FALSE(prefix_held(w.radar())) << "the prefix is let go";
  // Health and velocity show that the same tick also ran the ordinary body work: the radar falls
  // under gravity but loses no health while it charges.
  EXPECT_EQ(*w.radar().health_state.known_value(), RADAR_HEALTH);
  EXPECT_LT(entity::raw_velocity(w.radar())[1], 0) << "gravity pulls it";
}

TEST(PortableRadarTick, AFailedTickHoldsItsPrefix) {
  PortableRadarWorld w;
  // RADAR_ENVIRONMENT without its lowest bit. Adoption does not object to it; the tick does, and
  // only after it has committed the prefix, which is the failure this test needs.
  w.radar().effective_flags = entity::RetailRuntimeValue<std::uint32_t>::known(0x25020);
  const PortableRadarOwner owner = w.owner();
  const PortableRadarTick failed = tick(w, owner);
  EXPECT_EQ(failed.outcome, (PortableRadarTickOutcome{tick_outcome::Blocked{
                                PortableRadarError::runtime("default environment flags"), true}}));
  ASSERT_TRUE(failed.owner);
  EXPECT_EQ(*failed.owner, owner);
  EXPECT_TRUE(prefix_held(w.radar()));
  // The second tick gets the matching owner and still does nothing: the held prefix bit stays in
  // the record, so the same failure is not met again on every frame.
  const PortableRadarTick again = tick(w, *failed.owner);
  EXPECT_EQ(again.outcome, PortableRadarTickOutcome{tick_outcome::PrefixHeld{}});
  ASSERT_TRUE(again.owner);
  EXPECT_EQ(*again.owner, *failed.owner);
  EXPECT_FALSE(completed_mutation_boundary(*failed.owner, w.manager)) << "outside code finds no completed boundary";
  EXPECT_EQ(adopt(w.manager, PortableRadarWorld::ID),
            (RadarResult<PortableRadarOwner>{std::unexpect, PortableRadarError::runtime("committed Portable Radar prefix")}))
      << "the held radar is adopted no more";
}

TEST(PortableRadarTick, RefusalsBeforeThePrefixLeaveItFree) {
  struct Case {
    const char* what;
    void (*spoil)(PortableRadarWorld&);
    std::string text;
  };
  const Case cases[] = {
      {"remote", [](PortableRadarWorld& w) { w.radar().state_flags.value |= radar_bit::REMOTE; },
       "Runtime(\"remote-owned Portable Radar\")"},
      {"state mask", [](PortableRadarWorld& w) { w.radar().state_flags.known_mask &= ~radar_bit::TASK_DRIVEN; },
       "Runtime(\"state bits\")"},
      {"scheduler timers",
       [](PortableRadarWorld& w) { w.radar().scheduler_step_timer = entity::RetailRuntimeValue<std::uint32_t>{}; },
       "Runtime(\"scheduler state\")"},
      {"type record", [](PortableRadarWorld& w) { w.manager.type_metadata[RADAR_TYPE].mass = 51; }, "Metadata"},
  };
  for (const Case& c : cases) {
    PortableRadarWorld w;
    // Adopted before the record is spoiled, so the owner itself is good and the refusal comes from
    // the tick's own checks. Each of them has to come before the prefix is committed, or
    // prefix_held would be true.
    const PortableRadarOwner owner = w.owner();
    c.spoil(w);
    const PortableRadarTick t = tick(w, owner);
    const auto* blocked = std::get_if<tick_outcome::Blocked>(&t.outcome);
    ASSERT_NE(blocked, nullptr) << c.what;
    EXPECT_EQ(debug_text(blocked->error), c.text) << c.what;
    EXPECT_FALSE(blocked->prefix_held) << c.what;
    ASSERT_TRUE(t.owner) << c.what;
    EXPECT_EQ(*t.owner, owner) << c.what;
  }
}

TEST(PortableRadarTick, ACarriedRadarNeverCharges) {
  PortableRadarWorld w;
  w.manager.player_id = 9;
  entity::Entity player;
  player.id = 9;
  player.live = 1;
  player.state_flags = {0, 0xFFFFFFFFu};
  testkit::hold_cargo(player, {PortableRadarWorld::ID});
  w.manager.append_live_entity(std::move(player));
  w.radar().carrier_id = 9;
  // A carried radar is described in three places that have to agree: the carrier's cargo list, the
  // radar's carrier_id and its ATTACHED bit.
  w.radar().state_flags.value |= radar_bit::ATTACHED;
  // 80 frames are 1.6 seconds, well past the 53 frames after which a set-down radar would have
  // marked its disc.
  const PortableRadarTick last = run(w, 80);
  EXPECT_TRUE(std::holds_alternative<tick_outcome::Advanced>(last.outcome));
  EXPECT_EQ(w.radar().portable_radar->deployment_word, 0);

  // A carrier that no longer holds it.
  testkit::hold_cargo(*w.manager.find_entity(9), {});
  // Just the cargo list was emptied; carrier_id and ATTACHED still say carried. The tick blocks on
  // the disagreement and does not set the radar free by itself.
  const PortableRadarTick lost = run(w, 1);
  const auto* blocked = std::get_if<tick_outcome::Blocked>(&lost.outcome);
  ASSERT_NE(blocked, nullptr);
  EXPECT_EQ(debug_text(blocked->error), "Runtime(\"missing-member relation release\")");
}

TEST(PortableRadarOwnerRules, RetireAndReselectGuardAMarkedCoverage) {
  PortableRadarWorld w;
  entity::Entity& e = w.radar();
  e.portable_radar->deployment_word = 700;
  ASSERT_TRUE(retire_primary(e));
  EXPECT_EQ(e.portable_radar->deployment_word, 0) << "a charging radar starts over";

  e.portable_radar->deployment_word = COVERAGE_APPLIED;
  // Neither function is given a terrain radar, so neither can take a marked disc off. They refuse,
  // because resetting the timer would leave a mark that nothing remembers.
  EXPECT_EQ(debug_text(retire_primary(e).error()), "Coverage(Uninitialized)");
  const auto task = e.actor_tasks.task_in_slot(actor_task_owner::ActorTaskSlot::Primary);
  // The generator is copied to show that the refusal comes before the behaviour draw; a draw spent
  // on a refused reselection would shift all later random results.
  const auto random = w.random;
  EXPECT_EQ(debug_text(reselect(e, w.manager.type_metadata[RADAR_TYPE], w.random).error()), "Coverage(Uninitialized)");
  EXPECT_EQ(e.actor_tasks.task_in_slot(actor_task_owner::ActorTaskSlot::Primary), task) << "nothing changed";
  EXPECT_EQ(w.random, random);

  e.portable_radar->deployment_word = 40;
  e.heading = 1.0f;
  ASSERT_TRUE(reselect(e, w.manager.type_metadata[RADAR_TYPE], w.random));
  EXPECT_NE(e.actor_tasks.task_in_slot(actor_task_owner::ActorTaskSlot::Primary), task) << "a fresh task";
  EXPECT_EQ(e.portable_radar->deployment_word, 0);
  // Reselection also levels the body, so a caller that wants a heading kept has to set it
  // afterwards.
  EXPECT_EQ(e.heading, 0.0f);
  EXPECT_TRUE(adopt(w.manager, PortableRadarWorld::ID));
}

}  // namespace

// The record names its radar and holds the store's lease of it; an owner
// adopted before a reselection no longer matches the radar.
TEST(PortableRadarOwnerRules, TheRecordNamesItsRadarAndAStaleOwnerNoLongerMatches) {
  struct Case {
    const char* what;
    void (*spoil)(entity::Entity&);
  };
  // Either field alone is enough to reject the record. The second case flips one bit in the upper
  // half of the handle and leaves the lower half right, so the whole 64-bit value must be
  // compared.
  const Case cases[] = {
      {"another id", [](entity::Entity& e) { e.portable_radar->entity_id = 2; }},
      {"a stale handle", [](entity::Entity& e) { e.portable_radar->native_handle ^= std::uint64_t{1} << 32; }},
  };
  for (const Case& c : cases) {
    PortableRadarWorld w;
    c.spoil(w.radar());
    EXPECT_FALSE(manager_allocation_authenticates(w.manager, PortableRadarWorld::ID)) << c.what;
    EXPECT_EQ(adopt(w.manager, PortableRadarWorld::ID),
              (RadarResult<PortableRadarOwner>{std::unexpect, PortableRadarError::of(PortableRadarError::Kind::Allocation)}))
        << c.what;
  }
  PortableRadarWorld w;
  // Reselection puts a fresh task in the Primary slot, so the owner adopted here describes a task
  // that is gone. The tick answers with OwnerMismatch and not with an error, and the radar has to
  // be adopted again.
  const PortableRadarOwner before = w.owner();
  ASSERT_TRUE(reselect(w.radar(), w.manager.type_metadata[RADAR_TYPE], w.random));
  EXPECT_EQ(tick(w, before).outcome, PortableRadarTickOutcome{tick_outcome::OwnerMismatch{}});
}

}  // namespace qel_game::portable_radar
