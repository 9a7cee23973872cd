/*
 * Exercises the damage side of static terrain objects on a small test level: the per-kind lookup
 * rows, the decoding of program records, the scheduler that runs damage programs over frames, and
 * the lookup of the object on a cell. A test places an object, starts a program by hit or
 * directly, then drives passes: begin_advance opens one, next_node_batch hands out due actions,
 * and complete_node_batch must answer each batch before the next is asked for. Scheduler, cache
 * and cells belong to one world per test, so queue and token state carries over between the frames
 * of a test.
 */
#include "qel_game/world_fx/static_damage.hpp"

#include <gtest/gtest.h>

#include "qel_core/fatal.hpp"
#include "qel_game/world_fx/static_damage_live.hpp"
#include "testkit/cache_models.hpp"
#include "testkit/terrain_effects_world.hpp"

namespace qel_game::static_damage::static_damage_test {

namespace r = static_record;
namespace a = static_action;
namespace so = static_outcome;
using testkit::TerrainEffectsWorld;

// Packs a position as the scheduler's actions carry it: x in bits 0 to 15, y in 16 to 31, z in 32
// to 47. A negative y goes through uint16_t first, because sign extension would otherwise fill the
// bits of z.
constexpr std::uint64_t at(std::uint16_t x, std::int16_t y, std::uint16_t z) {
  return std::uint64_t{x} | std::uint64_t{static_cast<std::uint16_t>(y)} << 16 | std::uint64_t{z} << 32;
}

// A level whose object 5 shows model 20 (collision radius 400, extent 20).
struct StaticWorld : TerrainEffectsWorld {
  // The radius is set because the particle height expected further down depends on this object's
  // model.
  StaticWorld() {
    testkit::change_cache_model(cache, 20, [](qel_formats::models::ModelEntry& m) { m.collision_radius = 400; });
  }
  StaticDamageTarget target(std::uint16_t key) {
    auto found = static_damage_live::resolve_current_static_damage_target(cache, key);
    // Two different misses end here: a lookup error, and a valid cell that holds no object. Both
    // mean the test set up its world wrongly, so it stops instead of returning a target.
    if (!found || !*found) qel_core::fatal_stop("the test's object must be found");
    return **found;
  }
  // One frame's pass: each batch, completed at once.
  std::vector<StaticNodeBatch> frame(std::uint32_t elapsed_us = 20000) {
    std::vector<StaticNodeBatch> batches;
    // The loop runs until no batch is left, which also closes the pass; a pass left open makes the
    // next begin_advance stop. Completing each batch before asking again is equally required.
    scheduler.begin_advance(elapsed_us);
    while (auto batch = scheduler.next_node_batch(cache)) {
      batches.push_back(*batch);
      scheduler.complete_node_batch(batch->token);
    }
    return batches;
  }
};

TEST(StaticDamageCatalog, EveryKindOfTheTableAnswers) {
  for (std::uint32_t kind = 0; kind < STATIC_KIND_COUNT; ++kind) {
    EXPECT_TRUE(admitted_static_catalog(kind)) << kind;
  }
  // Kinds run from 0 to 31, so 32 is the first one past the table.
  EXPECT_FALSE(admitted_static_catalog(32));
  struct RowCase {
    std::uint32_t kind, profile, hit_points, program;
  };
  const RowCase rows[] = {{0, 0x4C9BE8, 1000, 0x4C9918}, {2, 0x4C9C58, 0, 0},          {10, 0x4C9D70, 4000, 0x4C9AB8},
                          {11, 0x4C9DA8, 100000, 0x4C9A60}, {22, 0x4C9BB0, 8000, 0}, {27, 0x4C9DE0, 500, 0x4C99A8}};
  for (const RowCase& c : rows) {
    EXPECT_EQ(admitted_static_catalog(c.kind), (AdmittedStaticRow{*static_damage_profile(c.profile), c.hit_points,
                                                                   c.program}))
        << c.kind;
  }
  // Profiles are found by exact value: 0x4C9BB0 is the profile of kind 22 above, and one more
  // finds nothing.
  EXPECT_FALSE(static_damage_profile(0x4C9BB1));
}

TEST(StaticDamageCatalog, DecodeAdmittedStaticRecord) {
  struct Case {
    std::uint32_t type, kind;
    AdmittedStaticRecord record;
  };
  // The rows pair accepted values with a refused neighbour: 5120 passes as a proximity and 5121
  // does not, and a sound must fit 16 bits. Types 0 and 10 accept the unrelated kinds 99 and
  // 12345. The same kind can be valid under one type and invalid under another, as 79 is for types
  // 3 and 4.
  const Case cases[] = {
      {0, 99, r::End{}},
      {1, 1, r::RequireStatic{1}},
      {3, 18, r::Particle{1}},
      {4, 18, r::Particle{2}},
      {2, 18, r::Invalid{}},
      {2, 30, r::ExplosionBundle{0}},
      {5, 30, r::ExplosionBundle{3}},
      {3, 79, r::ParticleBurst{1}},
      {4, 79, r::Invalid{}},
      {8, 0xFFFF, r::Sound{0xFFFF}},
      {8, 0x10000, r::Invalid{}},
      {10, 12345, r::TerrainBurn{}},
      {6, 5120, r::Proximity{5120}},
      {6, 5121, r::Invalid{}},
      {11, 1, r::GroundMark{1}},
      {11, 2, r::Invalid{}},
      {12, 0x4C9898, r::Radial{0x4C9898}},
      {12, 0x4C9899, r::Invalid{}},
      {13, 0x4C9B58, r::Scatter{}},
      {7, 0, r::Invalid{}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decode_admitted_static_record(c.type, c.kind), c.record) << c.type << " " << c.kind;
  }
  EXPECT_EQ(static_radial_template(0x4C98B8),
            (radial_damage::RadialDamageTemplate{2048, 3500, 2000, {{2, 3}, {6000, 6000}}, {-1, 0}}));
}

TEST(StaticDamageScheduler, TheSameCellTwiceIsADuplicate) {
  StaticWorld w;
  // Called before the hits, so that the start of the first one shows up in network_starts below.
  w.scheduler.set_network_starts();
  const StaticDamageTarget target = w.target(w.place(10, 20, 5, 8));
  // A single amount is channel 1 of the packet: 6000 on kind 8 passes its
  // 4000 threshold by its 2000 hit points.
  EXPECT_EQ(w.scheduler.submit_hit(target, 6000, w.fx.random), (StaticDamageOutcome{so::Started{2000, {}}}));
  // The repeated hit still reports its 2000, but adds neither a queue entry nor a second network
  // start.
  EXPECT_EQ(w.scheduler.submit_hit(target, 6000, w.fx.random), (StaticDamageOutcome{so::Duplicate{2000, {}}}));
  EXPECT_EQ(w.scheduler.queued().size(), 1u);
  EXPECT_EQ(w.scheduler.network_starts(), std::vector<std::uint16_t>{target.cell});
  // While its batch is out the cell still holds its program.
  w.scheduler.begin_advance(0);
  // An advance of 0 is enough, as the first node has no delay to wait for. The batch is
  // deliberately not completed: its program has left the queue, yet the cell must still refuse a
  // new one.
  ASSERT_TRUE(w.scheduler.next_node_batch(w.cache));
  EXPECT_FALSE(w.scheduler.start_program(target.cell, 0x4C9978));
  EXPECT_TRUE(w.scheduler.queued().empty());
}

TEST(StaticDamageScheduler, AProgramRunsOverFramesUntilItsDelaysAreCovered) {
  StaticWorld w;
  const std::uint16_t key = w.place(10, 20, 5, 8);
  ASSERT_TRUE(w.scheduler.start_program(key, 0x4C9978));

  // The ground lies at height step 10 (320 raw); the object's radius is 400.
  const std::vector<StaticNodeBatch> first = w.frame();
  ASSERT_EQ(first.size(), 1u);
  // Numbers for cell (10, 20): x is 10 * 256 + 128 = 2688 for both actions, the ground is 10 * 32
  // = 320, and the particle sits 300 above it at z 5020, while the sound is at ground height and z
  // 5120. Both actions come in one batch with the first token, 0.
  EXPECT_EQ(first[0], (StaticNodeBatch{{a::Particle{at(10 * 256 + 128, 320 + 300, 20 * 256 - 100)},
                                        a::Sound{90, at(10 * 256 + 128, 320, 20 * 256)}},
                                       0,
                                       key}));
  // The burn waits for 500000 µs, counted from what the first frame left over.
  for (int f = 2; f < 25; ++f) ASSERT_TRUE(w.frame().empty()) << f;
  // The loop ran frames 2 to 24, so 24 * 20000 = 480000 µs are carried. Frame 25 brings exactly
  // 500000, which shows that a delay is due when it is reached, not only when it is passed.
  EXPECT_EQ(w.scheduler.queued().at(0).carried_us, 24u * 20000u);
  const std::vector<StaticNodeBatch> last = w.frame();
  ASSERT_EQ(last.size(), 1u);
  EXPECT_EQ(last[0].actions, std::vector<StaticNodeAction>{a::TerrainBurn{key}});
  // Finished: the cell is free for another program.
  EXPECT_TRUE(w.scheduler.queued().empty());
  EXPECT_TRUE(w.scheduler.start_program(key, 0x4C9978));
}

TEST(StaticDamageScheduler, AProgramStartedDuringThePassRunsNextFrame) {
  StaticWorld w;
  const std::uint16_t first = w.place(10, 20, 5, 8);
  const std::uint16_t second = w.place(11, 20, 5, 8);
  ASSERT_TRUE(w.scheduler.start_program(first, 0x4C9978));
  w.scheduler.begin_advance(20000);
  const auto batch = w.scheduler.next_node_batch(w.cache);
  ASSERT_TRUE(batch);
  ASSERT_TRUE(w.scheduler.start_program(second, 0x4C9978));  // a blast of this batch broke it
  w.scheduler.complete_node_batch(batch->token);
  // The second program is already queued here, but the open pass does not pick it up. Without that
  // rule, programs that break each other's objects could stretch a single pass.
  EXPECT_FALSE(w.scheduler.next_node_batch(w.cache));

  const std::vector<StaticNodeBatch> next = w.frame();
  ASSERT_EQ(next.size(), 1u);
  EXPECT_EQ(next[0].cell, second);
  // Tokens go on counting across passes: the first pass used 0, so this batch gets 1. The first
  // program is absent because its next node still waits for its delay.
  EXPECT_EQ(next[0].token, 1u);
}

TEST(StaticDamageScheduler, AProgramThatNeedsItsObjectEndsWhenTheObjectGoes) {
  StaticWorld w;
  const std::uint16_t key = w.place(10, 20, 5, 0);  // program 0x4C9918 begins by requiring its object
  const std::uint16_t other = w.place(12, 20, 5, 8);
  ASSERT_TRUE(w.scheduler.start_program(key, 0x4C9918));
  ASSERT_TRUE(w.scheduler.start_program(other, 0x4C9978));
  EXPECT_EQ(w.frame().size(), 2u);
  // Byte 1 of a cell is its object number, and 0 means no object, so this removes the object while
  // its program is still queued.
  w.cell(10, 20)[1] = 0;
  // Its next node waits for its delay first; when it is due, the object has
  // gone and the program with it. The other one runs on.
  EXPECT_TRUE(w.frame().empty());
  // Still two: the requirement is not looked at while the next node waits for its delay.
  EXPECT_EQ(w.scheduler.queued().size(), 2u);
  const std::vector<StaticNodeBatch> due = w.frame(500000);
  ASSERT_EQ(due.size(), 1u);
  EXPECT_EQ(due[0].cell, other);
  EXPECT_TRUE(w.scheduler.queued().empty());
  // A program that ends early must release its cell just as a finished one does.
  EXPECT_TRUE(w.scheduler.start_program(key, 0x4C9918));
}

TEST(StaticDamageScheduler, AnUnknownProgramEndsSilently) {
  StaticWorld w;
  const std::uint16_t key = w.place(10, 20, 5, 8);
  // The start does not check the program number; the unknown one is dropped by the next pass,
  // without an action or a stop.
  ASSERT_TRUE(w.scheduler.start_program(key, 0x123456));
  EXPECT_TRUE(w.frame().empty());
  EXPECT_TRUE(w.scheduler.queued().empty());
}

TEST(StaticDamageScheduler, TheFramesProtocol) {
  const auto stops_with = [](const std::function<void(StaticWorld&)>& misuse, const char* message) {
    // Each misuse gets a fresh world, since a stop leaves its pass half done. An ASSERT in this
    // lambda leaves just the lambda, so the remaining cases still run.
    StaticWorld w;
    ASSERT_TRUE(w.scheduler.start_program(w.place(10, 20, 5, 8), 0x4C9978));
    try {
      misuse(w);
      ADD_FAILURE() << "no stop: " << message;
    } catch (const qel_core::FatalStop& stop) {
      EXPECT_STREQ(stop.what(), message);
    }
  };
  stops_with([](StaticWorld& w) { (void)w.scheduler.next_node_batch(w.cache); },
             "begin_advance must precede next_node_batch");
  stops_with(
      [](StaticWorld& w) {
        // The first pass counts as open although no batch was taken from it, even with 0 time to
        // advance.
        w.scheduler.begin_advance(0);
        w.scheduler.begin_advance(0);
      },
      "complete the previous static-damage pass before beginning another");
  stops_with(
      [](StaticWorld& w) {
        w.scheduler.begin_advance(0);
        (void)w.scheduler.next_node_batch(w.cache);
        (void)w.scheduler.next_node_batch(w.cache);
      },
      "apply and complete the current static-damage node before sampling the next");
  // A stale token changes nothing.
  StaticWorld w;
  ASSERT_TRUE(w.scheduler.start_program(w.place(10, 20, 5, 8), 0x4C9978));
  w.scheduler.begin_advance(0);
  const auto batch = w.scheduler.next_node_batch(w.cache);
  ASSERT_TRUE(batch);
  // The wrong token is ignored without a stop, so the batch stays out and the next request stops
  // as if nothing had been completed.
  w.scheduler.complete_node_batch(batch->token + 1);
  EXPECT_THROW((void)w.scheduler.next_node_batch(w.cache), qel_core::FatalStop);
}

TEST(StaticDamageLive, LookupErrors) {
  namespace le = static_damage_live::lookup_error;
  using Result = std::expected<std::optional<StaticDamageTarget>, static_damage_live::CurrentStaticDamageLookupError>;
  const std::uint16_t key = static_terrain_burn::cell_key(10, 20);
  {
    resource_cache::ResourceCache empty{{}};
    EXPECT_EQ(static_damage_live::resolve_current_static_damage_target(empty, key),
              Result(std::unexpect, le::MissingCurrentLevelTerrain{}));
  }
  // The damage done to this world adds up from step to step. Each later error therefore also
  // proves its check comes before the earlier ones: the missing record hides the missing model,
  // and the short grid hides both.
  StaticWorld w;
  EXPECT_EQ(static_damage_live::resolve_current_static_damage_target(w.cache, key), Result(std::nullopt));
  w.place(10, 20, 7, 3, 0x08);  // burned: variant 1, model 29
  EXPECT_EQ(static_damage_live::resolve_current_static_damage_target(w.cache, key),
            Result(StaticDamageTarget{{3, 0, 29, 0x08, 10}, key}));
  // Slot 1 is the one a burned, uninfected object shows, so spoiling it is what makes the lookup
  // fail.
  w.objects()[7].frames[1] = TerrainEffectsWorld::MODEL_COUNT;
  EXPECT_EQ(static_damage_live::resolve_current_static_damage_target(w.cache, key),
            Result(std::unexpect, le::MissingGlobalModel{TerrainEffectsWorld::MODEL_COUNT}));
  w.objects().resize(7);
  EXPECT_EQ(static_damage_live::resolve_current_static_damage_target(w.cache, key),
            Result(std::unexpect, le::MissingTerrainObjectDescriptor{7, 7}));
  // Cell (10, 20) is stored at index 10 * 256 + 20 = 2580, far outside the 100 cells left.
  w.terrain().cells.resize(100);
  EXPECT_EQ(static_damage_live::resolve_current_static_damage_target(w.cache, key),
            Result(std::unexpect, le::IncompleteCurrentLevelTerrain{key, 10 * 256 + 20, 100}));
}

TEST(StaticDamageLive, FourCornerHeightWrapsAtTheEdge) {
  StaticWorld w;
  // The four corners of cell (255, 255) are that cell and its neighbours at x + 1 and z + 1, which
  // wrap to 0. Heights are signed bytes: -4 is stored as 252 and must count as -4, giving 2 * 8 =
  // 16.
  w.cell(255, 255)[0] = static_cast<std::uint8_t>(-4);
  w.cell(0, 255)[0] = 1;
  w.cell(255, 0)[0] = 2;
  w.cell(0, 0)[0] = 3;
  EXPECT_EQ(static_damage_live::four_corner_terrain_y_raw(w.terrain().cells, static_terrain_burn::cell_key(255, 255)),
            (-4 + 1 + 2 + 3) * 8);
  // The mean of four heights at 32 raw units per step equals their sum times 8, so flat ground at
  // step 10 gives 320.
  EXPECT_EQ(static_damage_live::four_corner_terrain_y_raw(w.terrain().cells, static_terrain_burn::cell_key(3, 3)),
            4 * 10 * 8);
}

}  // namespace qel_game::static_damage::static_damage_test
