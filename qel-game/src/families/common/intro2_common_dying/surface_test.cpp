/*
 * Checks the two halves of an actor's surface frame apart from any death. The head counts the
 * surface timer up under water and down otherwise, and reports steady, running low or expired; the
 * tail turns that report into bubbles and a sound, both decided by random draws. `Head` and `Tail`
 * wrap one actor with the inputs of each half. The tail tests pick generator seeds with known
 * first draws and then count the draws consumed, so a changed draw order fails even when the
 * visible result is the same.
 */
#include "qel_game/families/common/intro2_common_dying/surface.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "testkit/doubles/surface_head_profile.hpp"

namespace qel_game::intro2_common_dying::surface::surface_test {

using entity_collision_state::RetailRuntimeValue;
using entity_collision_state::SurfaceEffects;
using Kind = SurfaceHeadOutcome::Kind;
using qel_formats::world_random::WorldRandom;

constexpr std::uint32_t ACTOR = 12;
constexpr std::uint32_t DISABLED = 0x20000000;
constexpr std::uint32_t UNDER_WATER = 0x80000000;
constexpr std::uint32_t DYING = 0x4000;

// A sea at 1000 raw: with an extent of 160 the water line lies at 960.
qel_formats::terrain::TerrainGrid sea_at_1000() {
  qel_formats::terrain::TerrainGrid grid;
  grid.cells.resize(qel_formats::terrain::CELL_COUNT);
  const std::uint32_t word = std::uint32_t{1000} << 8;
  for (int i = 0; i < 4; ++i) grid.header[i] = static_cast<std::uint8_t>(word >> (8 * i));
  return grid;
}

// The height is given in raw units and divided by 256, which a float holds exactly: 500 becomes
// 1.953125. Every state bit is known and just bit 0 is set, so a test that needs an unknown bit
// has to replace the mask.
entity::Entity actor_at(std::int16_t y_raw, std::uint32_t timer_ms) {
  entity::Entity e;
  e.id = ACTOR;
  e.entity_type = testkit::SURFACE_TEST_ACTOR_TYPE;
  e.state_flags = {0x1, 0xFFFFFFFF};
  e.position = {10.0f, static_cast<float>(y_raw) / 256.0f, 20.0f};
  e.surface_timer = RetailRuntimeValue<std::uint32_t>::known(timer_ms);
  e.body_basis = hover::HoverBasis::from_angle_words(0, 0, 0);
  return e;
}

struct Head {
  qel_formats::terrain::TerrainGrid terrain = sea_at_1000();
  entity_collision_state::EntityTypeRuntimeMetadata metadata;
  std::vector<entity::Entity> entities;
  std::uint32_t elapsed_micros = 20000;

  // The default effects are a lifetime of 10000 ms with selector 1, the selector whose timer grows
  // under water.
  explicit Head(entity::Entity actor, SurfaceEffects effects = {10000, 1}) {
    metadata.surface_effects = RetailRuntimeValue<SurfaceEffects>::known(effects);
    entities.push_back(std::move(actor));
  }
  entity::Entity& actor() { return entities.front(); }
  // Builds the context anew for each run, so whatever a test changed in the metadata or the frame
  // time beforehand is picked up.
  SurfaceHeadResult run(std::uint32_t id = ACTOR) {
    const ActorSurfaceContext context{{}, metadata, terrain, elapsed_micros, 0, 160};
    std::span<entity::Entity> list = entities;
    return run_actor_surface_head<testkit::SurfaceTestProfile>(list, id, context);
  }
};

// Each case spoils one input of an otherwise valid under-water actor. The comparison covers the
// whole entity, so a timer advanced before the failing check would show.
TEST(SurfaceHead, RefusalsComeBeforeAnyWrite) {
  struct Case {
    const char* name;
    void (*prepare)(Head&);
    Intro2CommonDyingBlock block;
  };
  // In the first case the disabled bit is set in the value but missing from the mask; it has to
  // count as unknown, not as set.
  const Case kCases[] = {
      {"surface disabled bit unknown", [](Head& h) { h.actor().state_flags = {DISABLED, 0xFFFFFFFF & ~DISABLED}; },
       Intro2CommonDyingBlock::runtime("surface disabled bit")},
      {"surface timer unresolved", [](Head& h) { h.actor().surface_timer = {}; },
       Intro2CommonDyingBlock::runtime("surface timer")},
      {"surface effects unresolved", [](Head& h) { h.metadata.surface_effects = {}; },
       Intro2CommonDyingBlock::metadata("surface effects")},
      {"surface selector 2",
       [](Head& h) { h.metadata.surface_effects = RetailRuntimeValue<SurfaceEffects>::known({10000, 2}); },
       Intro2CommonDyingBlock::metadata("surface selectors")},
      {"no lifetime even far above the water",
       [](Head& h) {
         // A height of 100.0 is 25600 raw, well above the water line at 960, where the timer would
         // merely decay. A lifetime of 0 is refused all the same, because it is checked before the
         // height matters.
         h.metadata.surface_effects = RetailRuntimeValue<SurfaceEffects>::known({0, 1});
         h.actor().position.set(1, 100.0f);
       },
       Intro2CommonDyingBlock::metadata("surface lifetime")},
      {"another family's actor", [](Head& h) { h.actor().entity_type = 9; },
       Intro2CommonDyingBlock::unauthenticated_allocation()},
  };
  for (const auto& c : kCases) {
    Head h(actor_at(500, 300));
    c.prepare(h);
    // Taken after `prepare`, so the case's own change is not mistaken for a write by the head.
    const entity::Entity before = h.actor();
    const auto result = h.run();
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error(), c.block) << c.name << ": " << debug_text(result.error());
    EXPECT_EQ(h.actor(), before) << c.name;
  }
  Head missing(actor_at(500, 300));
  EXPECT_EQ(missing.run(ACTOR + 1), std::unexpected(Intro2CommonDyingBlock::allocation_unavailable()));
}

// A known disabled bit settles the outcome by itself, so the head must not ask for the timer or
// the effects, both unresolved here.
TEST(SurfaceHead, DisabledSurfaceIsSteadyWhateverElseIsUnknown) {
  Head h(actor_at(500, 300));
  h.actor().state_flags = {DISABLED, DISABLED};
  h.actor().surface_timer = {};
  h.metadata.surface_effects = {};
  EXPECT_EQ(h.run(), SurfaceHeadOutcome{});
  EXPECT_TRUE(h.actor().surface_timer.is_unresolved()) << "not touched";
}

// Frame time is cut to whole milliseconds: 999 microseconds change nothing, 12000 take 12 ms and
// stop at 0. Under water, 2580 + 20 = 2600 of 10000 leaves 74 %, which is low, while 2500 leaves
// exactly 75 %, which is still steady. Expiry comes at the lifetime itself, 9980 + 20 = 10000, not
// past it. The water line at 960 counts as out of the water.
TEST(SurfaceHead, TimerByCase) {
  struct Case {
    const char* name;
    SurfaceEffects effects;
    std::int16_t y_raw;
    std::uint32_t timer_ms, elapsed_micros;
    SurfaceHeadOutcome outcome;
    std::uint32_t timer_after;
  };
  const Case kCases[] = {
      {"selector 0 drops no partial millisecond", {10000, 0}, 500, 5, 999, {}, 5},
      {"selector 0 decays to 0, not below", {10000, 0}, 500, 5, 12000, {}, 0},
      {"74 % left runs low", {10000, 1}, 500, 2580, 20000, {Kind::RunningLow, 74}, 2600},
      {"75 % left is steady", {10000, 1}, 500, 2480, 20000, {}, 2500},
      {"reaching the lifetime expires at 0 %", {10000, 1}, 500, 9980, 20000, {Kind::Expired, 0}, 10000},
      {"at the water line the timer decays", {10000, 1}, 960, 2580, 20000, {}, 2560},
      {"above the water the timer decays", {10000, 1}, 2000, 10, 30000, {}, 0},
  };
  for (const auto& c : kCases) {
    Head h(actor_at(c.y_raw, c.timer_ms), c.effects);
    h.elapsed_micros = c.elapsed_micros;
    EXPECT_EQ(h.run(), c.outcome) << c.name;
    EXPECT_EQ(h.actor().surface_timer, RetailRuntimeValue<std::uint32_t>::known(c.timer_after)) << c.name;
  }
}

// The store gets an actor of its own, so the new timer is read back from the store and not from
// `h`.
TEST(SurfaceHead, EntityManagerFindsTheSameActor) {
  Head h(actor_at(500, 2580));
  entity::EntityManager store;
  store.append_live_entity(h.actor());
  const ActorSurfaceContext context{{}, h.metadata, h.terrain, 20000, 0, 160};
  EXPECT_EQ(run_actor_surface_head<testkit::SurfaceTestProfile>(store, ACTOR, context),
            (SurfaceHeadOutcome{Kind::RunningLow, 74}));
  EXPECT_EQ(store.find_entity(ACTOR)->surface_timer, RetailRuntimeValue<std::uint32_t>::known(2600));
}

// The percentage decides as well as the kind: an expired head enables the tail at 74 but not at 75
// or above, and a steady one leaves it off.
TEST(SurfaceTail, EnabledFollowsTheHead) {
  EXPECT_FALSE(surface_tail_enabled({}));
  EXPECT_TRUE(surface_tail_enabled({Kind::RunningLow, 74}));
  EXPECT_TRUE(surface_tail_enabled({Kind::Expired, 74}));
  EXPECT_FALSE(surface_tail_enabled({Kind::Expired, 75}));
  EXPECT_FALSE(surface_tail_enabled({Kind::Expired, 858993}));
}

// A generator state whose first draw opens (or closes) the gate of `percent`
// and, with `sound`, whose sound draw after it (and after a bubble's five
// draws) plays the sound.
std::uint32_t tail_seed(std::uint32_t percent, bool open, bool sound = false) {
  // Tries the states upward from 1, so the same arguments give the same seed on every run. It
  // returns once a match turns up, so `percent` must be one at which the gate can take the wanted
  // position.
  for (std::uint32_t seed = 1;; ++seed) {
    WorldRandom r{seed};
    if (common_mover::type9_surface::surface_bubble_gate_open(r.next(), percent) != open) continue;
    if (!sound) return seed;
    // Skips the five draws a bubble takes, so that the next draw is the one that decides the
    // sound. The sound plays when bits 16 to 19 of that draw are zero.
    if (open) (void)r.next4(), (void)r.next();
    if (((r.next() >> 16) & 0xF) == 0) return seed;
  }
}

struct Tail {
  std::vector<entity::Entity> entities{actor_at(500, 0)};
  world_fx::WorldFx fx;
  entity::Entity& actor() { return entities.front(); }
  SurfaceTailResult run(std::uint32_t percent, bool enabled = true, std::uint32_t id = ACTOR) {
    std::span<entity::Entity> list = entities;
    return run_actor_surface_tail(list, id, enabled, percent, 160, world_fx::BirthContext::flat_water(3.0f), 0, fx);
  }
  // How many draws the pass took from `seed`.
  int draws_from(std::uint32_t seed) const {
    WorldRandom r{seed};
    for (int n = 0; n < 16; ++n, r.next()) {
      if (r == fx.random) return n;
    }
    return -1;
  }
};

// The id belongs to no entity, yet the pass succeeds: a disabled tail returns before it looks the
// actor up and before it draws.
TEST(SurfaceTail, DisabledTailDoesNothing) {
  Tail t;
  t.fx.random.state = 77;
  EXPECT_TRUE(t.run(10, false, ACTOR + 1));
  EXPECT_EQ(t.fx.random.state, 77u);
  EXPECT_TRUE(t.fx.events.empty());
}

// The gate is drawn before the actor is examined, so even a refusal costs that one draw. An open
// gate then fails at the bubble's inputs, a closed one at the sound's. With mask 0x80004001 a
// value of 0x2 is no known set bit, and the unknown bits leave open whether the actor has any
// state at all.
TEST(SurfaceTail, RefusalsByStep) {
  struct Case {
    const char* name;
    bool gate_open;
    void (*prepare)(entity::Entity&);
    std::uint32_t id;
    Intro2CommonDyingBlock block;
    int draws;
  };
  const Case kCases[] = {
      {"bubble: no basis", true, [](entity::Entity& e) { e.body_basis.reset(); }, ACTOR,
       Intro2CommonDyingBlock::runtime("surface emission basis"), 1},
      {"bubble: under-water bit unknown", true, [](entity::Entity& e) { e.state_flags = {0x1, 0x7FFFFFFF}; }, ACTOR,
       Intro2CommonDyingBlock::runtime("surface emission state"), 1},
      {"bubble: the actor is gone", true, [](entity::Entity&) {}, ACTOR + 1,
       Intro2CommonDyingBlock::allocation_unavailable(), 1},
      {"no bubble: a gone actor fails at the sound", false, [](entity::Entity&) {}, ACTOR + 1,
       Intro2CommonDyingBlock::allocation_unavailable(), 1},
      {"no bubble: the dying bit unknown", false, [](entity::Entity& e) { e.state_flags = {0x1, 0xFFFFBFFF}; }, ACTOR,
       Intro2CommonDyingBlock::runtime("surface sound state"), 1},
      {"no bubble: nothing known set", false, [](entity::Entity& e) { e.state_flags = {0x2, 0x80004001}; }, ACTOR,
       Intro2CommonDyingBlock::runtime("surface sound state"), 1},
      {"no bubble: an unresolved basis is never looked at", false,
       [](entity::Entity& e) {
         e.body_basis.reset();
         e.state_flags = {0x0, 0x80004001};
       },
       ACTOR, Intro2CommonDyingBlock::runtime("surface sound state"), 1},
  };
  for (const auto& c : kCases) {
    Tail t;
    c.prepare(t.actor());
    const std::uint32_t seed = tail_seed(40, c.gate_open);
    t.fx.random.state = seed;
    const auto result = t.run(40, true, c.id);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error(), c.block) << c.name;
    EXPECT_EQ(t.draws_from(seed), c.draws) << c.name;
  }
}

// The seed is one whose second draw would sound, so silence in the first two cases comes from the
// actor's state and not from luck. A word known to be zero or a dying actor skips the draw; a
// living actor with state takes it and queues one event.
TEST(SurfaceTail, SoundNeedsALivingActorWithState) {
  struct Case {
    const char* name;
    entity_collision_state::RetailStateWord state;
    int draws;
    std::size_t sounds;
  };
  const Case kCases[] = {
      {"all known, nothing set: no draw", {0x0, 0xFFFFFFFF}, 1, 0},
      {"dying: no draw", {DYING | UNDER_WATER, 0xFFFFFFFF}, 1, 0},
      {"living under water: the sound draw", {UNDER_WATER | 1, 0xFFFFFFFF}, 2, 1},
  };
  for (const auto& c : kCases) {
    Tail t;
    t.actor().state_flags = c.state;
    const std::uint32_t seed = tail_seed(40, false, true);
    t.fx.random.state = seed;
    ASSERT_TRUE(t.run(40)) << c.name;
    EXPECT_EQ(t.draws_from(seed), c.draws) << c.name;
    EXPECT_EQ(t.fx.events.size(), c.sounds) << c.name;
  }
}

// One draw for the gate and five for the bubble make six.
TEST(SurfaceTail, BubbleTakesFiveMoreDraws) {
  Tail t;
  t.actor().state_flags = {0x0, 0xFFFFFFFF};  // no sound draw after it
  const std::uint32_t seed = tail_seed(11, true);
  t.fx.random.state = seed;
  ASSERT_TRUE(t.run(11));
  EXPECT_EQ(t.draws_from(seed), 6);
}

}  // namespace qel_game::intro2_common_dying::surface::surface_test
