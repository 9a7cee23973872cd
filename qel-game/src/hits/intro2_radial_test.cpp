/*
 * Drives the static pass, the combined pass and the callbacks' standard deaths against small built
 * worlds, and checks what changed in the store, the cache's objects and the schedulers. The static
 * tests compare the pass with the outcome that a direct hit of the expected packet gives. The
 * combined tests put scripted live targets in place of the shipped ones, so that the visiting
 * order and the stops can be read back from the targets. The death tests run the live pass alone,
 * with targets that kill one chosen actor and keep what its standard death answered.
 */
#include "qel_game/hits/intro2_radial.hpp"

#include <gtest/gtest.h>

#include <array>
#include <algorithm>
#include <functional>
#include <optional>
#include <vector>

#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/rolling_boulder/death.hpp"
#include "qel_game/families/shared_fish/shared_fish.hpp"
#include "qel_game/scheduler/radial_custody.hpp"
#include "testkit/cache_models.hpp"
#include "testkit/ground_type_level.hpp"
#include "testkit/rolling_boulder_world.hpp"
#include "testkit/swimmer_world.hpp"
#include "testkit/terrain_effects_world.hpp"

namespace qel_game::intro2_radial::intro2_radial_test {

namespace so = static_damage::static_outcome;
using static_damage::StaticDamageOutcome;

constexpr std::uint16_t OBJECT_MODEL = 20;  // object 5, variant 0
constexpr std::int16_t GROUND_RAW = 320;    // height step 10: four corners × 8

// The middle of cell (x, z), packed as x in bits 0–15, y in bits 16–31 and z in bits 32–47.
// centre_of(10, 20) holds x = 2688, y = 320 and z = 5248. The casts to 16 bits matter for a
// negative y, whose sign bits would otherwise spill over z.
constexpr std::uint64_t centre_of(std::uint8_t x, std::uint8_t z, std::int16_t y = GROUND_RAW) {
  return std::uint64_t{static_cast<std::uint16_t>(x * 256 + 128)} | std::uint64_t{static_cast<std::uint16_t>(y)} << 16 |
         std::uint64_t{static_cast<std::uint16_t>(z * 256 + 128)} << 32;
}

// A packet of two parts with the amounts a and b. With the default b of 0 the first part alone
// does the damage; a test that wants the parts to work against each other gives both.
radial_damage::RadialDamageTemplate blast(std::int16_t inner, std::int16_t outer, std::int32_t a = 6000,
                                          std::int32_t b = 0) {
  return {.inner_radius_raw = inner, .outer_radius_raw = outer, .impulse_raw = 0, .packet = {{1, 1}, {a, b}}};
}

struct RadialWorld : testkit::TerrainEffectsWorld {
  RadialWorld() {
    testkit::change_cache_model(cache, OBJECT_MODEL, [](qel_formats::models::ModelEntry& m) { m.collision_radius = 400; });
  }
  std::expected<std::vector<StaticDamageOutcome>, CurrentStaticDamageLookupError> apply(
      std::uint64_t centre, const radial_damage::RadialDamageTemplate& t) {
    return apply_static_radial_damage(cache, scheduler, fx, centre, t);
  }
  // What the decision makes of `packet` on a fresh scheduler.
  StaticDamageOutcome direct(std::uint16_t key, const damage::DamagePacket& packet) {
    // The scheduler is new and the random state a copy, so working out the expected outcome
    // neither queues anything in the world nor moves the random numbers that the pass under test
    // will draw. The object must exist: both layers of the lookup's answer are dereferenced
    // unchecked.
    static_damage::StaticDamageScheduler fresh;
    auto random = fx.random;
    return fresh.submit_hit(**static_damage_live::resolve_current_static_damage_target(cache, key), packet, random);
  }
};

// The scan samples from -outer in steps of 256: radii that are whole cells
// put the samples on the cells' own points.
TEST(StaticRadialDamage, FullAmountsUpToTheInnerRadiusAndLessBeyond) {
  {
    RadialWorld w;
    const std::uint16_t key = w.place(11, 20, 5, 8);  // 256 raw from the centre
    // The distance equals the inner radius of 256 exactly, and the full 6000 is still expected:
    // the inner bound is inclusive.
    const auto expected = w.direct(key, {{1, 1}, {6000, 0}});
    EXPECT_EQ(w.apply(centre_of(10, 20), blast(256, 1024)), (std::vector{expected}));
    EXPECT_TRUE(w.scheduler.holds_program(key));
  }
  {
    RadialWorld w;
    const std::uint16_t key = w.place(11, 20, 5, 8);
    // One raw unit beyond the inner radius the amount falls off linearly, in 15-bit fixed point: q
    // = (768 << 15) / 769 = 32725, and 6000 * 32725 >> 15 = 5992. The product is taken in 64 bits
    // and both steps round down, so the expected amount has to be computed in the same order.
    const std::int32_t q = ((1024 - 256) << 15) / (1024 - 255);
    const auto expected = w.direct(key, {{1, 1}, {static_cast<std::int32_t>((std::int64_t{6000} * q) >> 15), 0}});
    ASSERT_LT(q, 32768);
    EXPECT_EQ(w.apply(centre_of(10, 20), blast(255, 1024)), (std::vector{expected}));
  }
}

TEST(StaticRadialDamage, WhatTheScanLeavesOut) {
  struct Case {
    const char* what;
    radial_damage::RadialDamageTemplate parameters;
    bool object_at_centre;
  };
  // The outer bound is exclusive: an object at distance 256 with outer radius 256 takes nothing,
  // and with outer radius 0 the centre's own object is at distance 0, which is already the bound.
  // In the second case the centre stays empty, because an object there would be hit. An outer
  // radius of -1 starts the scan at 1, past its end of -1, so no cell is probed.
  const Case cases[] = {
      {"an outer radius of 0 scans the centre's cell only, at d = 0 = outer", blast(0, 0), true},
      {"the object at the outer radius", blast(0, 256), false},
      {"amounts that cancel", blast(1024, 1024, 500, -500), true},
      {"a negative outer radius", blast(0, -1), true},
  };
  for (const Case& c : cases) {
    RadialWorld w;
    if (c.object_at_centre) w.place(10, 20, 5, 8);
    w.place(11, 20, 5, 8);
    // An empty list is a successful answer here; a lookup error would compare unequal.
    EXPECT_EQ(w.apply(centre_of(10, 20), c.parameters), (std::vector<StaticDamageOutcome>{})) << c.what;
    EXPECT_TRUE(w.scheduler.queued().empty()) << c.what;
  }
}

TEST(StaticRadialDamage, TheScanWrapsAtTheLandscapesEdge) {
  RadialWorld w;
  // Cell 0 is next to cell 255 only across the edge. With outer radius 1000 the offsets run -1000,
  // -744, … 24, 280, …, and 65408 + 280 wraps to 152, which lies in cell 0. The steps are one cell
  // wide, so the object is met once and gives one outcome.
  const std::uint16_t key = w.place(0, 20, 5, 8);
  const auto outcomes = w.apply(centre_of(255, 20), blast(256, 1000));
  ASSERT_TRUE(outcomes);
  EXPECT_EQ(outcomes->size(), 1u);
  EXPECT_TRUE(w.scheduler.holds_program(key));
}

TEST(StaticRadialDamage, AFailedFarLookupIsTheAnswerAndNothingIsDamaged) {
  RadialWorld w;
  const std::uint16_t near = w.place(11, 20, 5, 8);
  // The broken object lies three cells out and is reached by the offset 792 (2688 + 792 = 3480,
  // cell 13), after the good one at cell 11. A pass that damaged objects while still scanning
  // would have hit the good one by then.
  w.place(13, 20, 6, 8);
  w.objects()[6].frames[0] = 2000;  // no such model
  const std::uint32_t random = w.fx.random.state;
  EXPECT_EQ(w.apply(centre_of(10, 20), blast(256, 1000)),
            (std::expected<std::vector<StaticDamageOutcome>, CurrentStaticDamageLookupError>{
                std::unexpect, static_damage_live::lookup_error::MissingGlobalModel{2000}}));
  EXPECT_FALSE(w.scheduler.holds_program(near));
  // An unchanged random state shows that no hit was decided at all, beyond the scheduler holding
  // no program.
  EXPECT_EQ(w.fx.random.state, random);
}

// Visits every target it is given; may do something to the store on a visit.
class ScriptedTargets final : public Intro2LiveTargets {
 public:
  std::vector<std::uint32_t> visited;
  std::function<void(entity::EntityManager&, std::uint32_t)> on_visit;
  std::expected<bool, Intro2LiveBlock> apply_live_target(entity::EntityManager& store, std::uint32_t id, std::uint64_t,
                                                         const radial_damage::RadialDamageTemplate&,
                                                         Intro2RadialCallbacks&, Intro2LiveOutcome&) override {
    visited.push_back(id);
    if (on_visit) on_visit(store, id);
    // Odd ids count as completed and even ones do not, so a test can tell visited targets from
    // completed ones.
    return id % 2 == 1;
  }
};

// A store of bare entities in the order of the given ids, with no player unless a test sets one,
// since a player stops the live pass.
struct LiveWorld : RadialWorld {
  entity::EntityManager store;
  ScriptedTargets targets;
  explicit LiveWorld(std::initializer_list<std::uint32_t> ids) {
    for (const std::uint32_t id : ids) {
      entity::Entity e;
      e.id = id;
      store.append_live_entity(e);
    }
  }
  Intro2RadialReport run() {
    // The request is filled by position up to the live targets, which leaves the custody null: no
    // death can run in these tests.
    return apply_intro2_radial_damage({store, cache, fx, scheduler, targets}, centre_of(10, 20), blast(256, 1000));
  }
};

TEST(Intro2RadialDamage, ATargetRemovedDuringItsVisitHandsTheVisitOnToTheNext) {
  LiveWorld w{1, 2, 3, 4};
  // Removing 2 during its visit moves 3 into its place; a pass that simply stepped on would skip
  // 3. The child 9, appended during the visit of 1, stands at the end and so comes after 4.
  w.targets.on_visit = [](entity::EntityManager& store, std::uint32_t id) {
    if (id == 2) store.remove_live_entity_ids(std::array{2u});
    if (id == 1) {
      entity::Entity child;
      child.id = 9;
      store.append_live_entity(child);
    }
  };
  const auto report = w.run();
  EXPECT_EQ(w.targets.visited, (std::vector<std::uint32_t>{1, 2, 3, 4, 9}));
  const auto& applied = std::get<Intro2RadialApplied>(report);
  // Of the five visited, 2 and 4 answer false and are left out, although the pass went on past
  // them.
  EXPECT_EQ(applied.dynamic.completed_target_ids, (std::vector<std::uint32_t>{1, 3, 9}));
  EXPECT_FALSE(applied.dynamic.blocked);
}

TEST(Intro2RadialDamage, WithAPlayerNobodyIsVisitedButTheObjectsAreDamaged) {
  LiveWorld w{1, 2};
  w.store.player_id = 2;
  const std::uint16_t key = w.place(11, 20, 5, 8);
  const auto report = w.run();
  EXPECT_TRUE(w.targets.visited.empty());
  const auto& applied = std::get<Intro2RadialApplied>(report);
  EXPECT_EQ(applied.static_deliveries.size(), 1u);
  EXPECT_TRUE(w.scheduler.holds_program(key));
  // The block carries the player's own id, 2, rather than the first actor's.
  EXPECT_EQ(applied.dynamic.blocked, (Intro2LiveBlock{2, ELIGIBILITY_PHASE, PLAYER_PRESENT_REASON}));
}

TEST(Intro2RadialDamage, AFailedStaticPassRunsNoLivePass) {
  LiveWorld w{1};
  w.place(11, 20, 6, 8);
  // The object's first frame points at a model the cache lacks, so the static pass fails in its
  // planning.
  w.objects()[6].frames[0] = 2000;
  const auto report = w.run();
  EXPECT_TRUE(std::holds_alternative<Intro2RadialStaticLookupBlocked>(report));
  EXPECT_TRUE(w.targets.visited.empty());
}

// Deals the one actor it is given a blow it does not survive, and asks for
// that actor's standard death as the blast's checked damage would.
class KillingTargets final : public Intro2LiveTargets {
 public:
  explicit KillingTargets(std::uint32_t victim) : victim_(victim) {}
  std::optional<Intro2StandardDeath> death;
  std::expected<bool, Intro2LiveBlock> apply_live_target(entity::EntityManager& store, std::uint32_t id, std::uint64_t,
                                                         const radial_damage::RadialDamageTemplate&,
                                                         Intro2RadialCallbacks& callbacks,
                                                         Intro2LiveOutcome&) override {
    if (id != victim_) return false;
    // The reference is not used again once standard_death has been called, because that call can
    // add actors to the store.
    entity::Entity& actor = *store.find_entity(id);
    actor.health_state = decltype(actor.health_state)::known(0);
    death = callbacks.standard_death(store, id, actor.entity_type);
    // Only a death that ran completes the target; a missing or inapplicable one lets the pass go
    // on without listing it.
    return death->kind == Intro2StandardDeath::Kind::Ran;
  }

 private:
  std::uint32_t victim_;
};

// A blast of the opening scene at `victim`'s place that kills it, its deaths
// handed to `custody` (none: a pass that cannot kill).
struct KillingBlast {
  // The request refers to the scheduler and the targets beside it, so both are declared before it.
  // A copy of this struct would still point at the members of the one it was copied from.
  static_damage::StaticDamageScheduler static_damage;
  KillingTargets targets;
  Intro2RadialRequest request;
  // Taken once, at construction, from the low 48 bits of the victim's position (x, y and z); the
  // victim must be in the store by then. A second run strikes the same place.
  std::uint64_t centre;
  KillingBlast(entity::EntityManager& store, resource_cache::ResourceCache& cache, world_fx::WorldFx& fx,
               std::uint32_t victim, Intro2RadialTaskCustody* custody)
      : targets(victim),
        request{.store = store,
                .cache = cache,
                .world_fx = fx,
                .static_damage = static_damage,
                .live_targets = targets,
                .custody = custody,
                .time = 7},
        centre(store.find_entity(victim)->position_raw() & 0xFFFF'FFFF'FFFFull) {}
  // Skips the static pass, so no terrain object can fail the run or be damaged by it.
  Intro2LiveOutcome run() { return apply_intro2_live_pass(request, centre, blast(16, 32)); }
};

// In the opening scene as in the playing world, a blast that kills a type-31
// or a type-40 actor runs the type's standard death: the actor splits into
// eight type-105 or type-56 actors whose owners the scheduler takes, and the
// dead actor's own owner ends. A pass that cannot kill runs no death.
TEST(Intro2RadialCallbacks, ABlastKillsTypes31And40ByTheirStandardDeaths) {
  namespace sat = specialized_actor_task_production;
  struct Case {
    std::uint32_t type;
    std::uint32_t child;
  };
  constexpr std::uint32_t ID = 10;  // the level's actor
  for (const Case c : {Case{31, 105}, Case{40, 56}}) {
    for (const bool with_custody : {true, false}) {
      SCOPED_TRACE(testing::Message() << c.type << (with_custody ? "" : ", without custody"));
      testkit::GroundTypeLevel level(c.type, 1);
      entity::EntityManager& store = level.world.manager;
      // With a player in the store the live pass would stop before its first visit.
      store.player_id.reset();
      sat::SpecializedActorTaskScheduler scheduler;
      scheduler.owners = level.owners;
      // Without this owner at the start, the later check that it ended would prove nothing.
      ASSERT_TRUE(scheduler.has_owner(ID));
      sat::SchedulerTaskCustody custody(scheduler);
      KillingBlast kill(store, level.world.cache, level.world.world_fx, ID, with_custody ? &custody : nullptr);
      const Intro2LiveOutcome outcome = kill.run();
      const KillingTargets& targets = kill.targets;
      ASSERT_TRUE(targets.death);
      const auto children =
          std::ranges::count_if(store.entities(), [&](const entity::Entity& e) { return e.entity_type == c.child; });
      // Looked up after the run, when the split has already added its children. The dead actor is
      // still in the store: its terminal is queued, and the pass does not remove it.
      const entity::Entity& dead = *store.find_entity(ID);
      if (!with_custody) {
        EXPECT_EQ(targets.death->kind, Intro2StandardDeath::Kind::Missing);
        EXPECT_EQ(children, 0);
        EXPECT_EQ(dead.state_flags.value & 0x4000u, 0u) << "not dying";
        EXPECT_TRUE(scheduler.has_owner(ID));
        continue;
      }
      EXPECT_EQ(targets.death->kind, Intro2StandardDeath::Kind::Ran);
      EXPECT_FALSE(outcome.blocked);
      EXPECT_EQ(outcome.completed_target_ids, std::vector<std::uint32_t>{ID});
      // 0x104000 is 0x4000, the dying bit tested above, together with 0x100000 for the published
      // terminal; both must be set.
      EXPECT_EQ(dead.state_flags.value & 0x104000u, 0x104000u) << "dying, terminal published";
      EXPECT_EQ(std::ranges::count(store.actor_terminal_queue, ID), 1);
      EXPECT_EQ(children, 8);
      for (const entity::Entity& e : store.entities()) {
        if (e.entity_type != c.child) continue;
        EXPECT_TRUE(scheduler.has_owner(e.id)) << e.id;
      }
      EXPECT_FALSE(scheduler.has_owner(ID)) << "the dead actor's owner ended";
    }
  }
}

// A blast of the opening scene that kills a large boulder splits it as play
// does: two small boulders roll on with owners of their own, and the large
// one is queued for its destroy, its own owner gone. A finished split does
// not split again; a pass that cannot kill splits nothing.
TEST(Intro2RadialCallbacks, ABlastSplitsALargeBoulder) {
  namespace sat = specialized_actor_task_production;
  constexpr std::uint32_t ID = testkit::RollingBoulderLevel::ID;
  testkit::RollingBoulderLevel level;
  entity::EntityManager& store = level.store();
  // The custody hands deaths to the level's own scheduler, so the owner checks below read that
  // same scheduler.
  sat::SchedulerTaskCustody custody(level.scheduler);
  KillingBlast kill(store, level.world.cache, level.world.world_fx, ID, &custody);
  const Intro2LiveOutcome outcome = kill.run();
  KillingTargets& targets = kill.targets;
  ASSERT_TRUE(targets.death);
  EXPECT_EQ(targets.death->kind, Intro2StandardDeath::Kind::Ran) << targets.death->block;
  EXPECT_FALSE(outcome.blocked);
  EXPECT_EQ(outcome.completed_target_ids, std::vector<std::uint32_t>{ID});
  EXPECT_TRUE(rolling_boulder::death::finished_split_authenticates(store, ID));
  EXPECT_EQ(std::ranges::count(store.actor_terminal_queue, ID), 1);
  EXPECT_FALSE(level.scheduler.has_owner(ID)) << "the large boulder's owner ended";
  std::size_t children = 0;
  for (const entity::Entity& e : store.entities()) {
    // The large boulder is still in the store while it waits for its destroy, so it is left out of
    // the count by id.
    if (e.id == ID || e.entity_type != 3) continue;
    ++children;
    EXPECT_TRUE(level.scheduler.has_owner(e.id)) << e.id;
  }
  EXPECT_EQ(children, 2u);

  // Cleared so that the next check reads the second run's answer and not the first's.
  targets.death.reset();
  kill.run();
  ASSERT_TRUE(targets.death);
  EXPECT_EQ(targets.death->kind, Intro2StandardDeath::Kind::NotApplicable) << "split already";
  // The large boulder and its two children; a second split would have added more.
  EXPECT_EQ(store.entities().size(), 3u);

  testkit::RollingBoulderLevel alone;
  KillingBlast unkilling(alone.store(), alone.world.cache, alone.world.world_fx, ID, nullptr);
  unkilling.run();
  ASSERT_TRUE(unkilling.targets.death);
  EXPECT_EQ(unkilling.targets.death->kind, Intro2StandardDeath::Kind::Missing) << "no custody to hand the children to";
  EXPECT_EQ(alone.store().entities().size(), 1u);
  EXPECT_TRUE(alone.scheduler.has_owner(ID));
}

// An exploding fish killed by a blast of the opening scene takes its
// exploding death; a plain fish is no explosion source and is left to its own
// death.
TEST(Intro2RadialCallbacks, ABlastExplodesAnExplodingFish) {
  namespace sat = specialized_actor_task_production;
  struct Case {
    std::uint32_t type;
    Intro2StandardDeath::Kind kind;
  };
  // Both fish have a custody, so Missing for type 22 comes from its type, not from a pass that
  // cannot kill.
  for (const Case c : {Case{19, Intro2StandardDeath::Kind::Ran}, Case{22, Intro2StandardDeath::Kind::Missing}}) {
    SCOPED_TRACE(c.type);
    testkit::SwimmerWorld w(std::vector<testkit::SwimmerPlace>{{.type = c.type}});
    w.manager.player_id.reset();
    sat::SpecializedActorTaskScheduler scheduler;
    scheduler.adopt_shared_fish(w.manager);
    sat::SchedulerTaskCustody custody(scheduler);
    const std::uint32_t id = w.id();
    KillingBlast kill(w.manager, w.cache, w.effects, id, &custody);
    const Intro2LiveOutcome outcome = kill.run();
    const KillingTargets& targets = kill.targets;
    ASSERT_TRUE(targets.death);
    EXPECT_EQ(targets.death->kind, c.kind) << targets.death->block;
    EXPECT_FALSE(outcome.blocked);
    const entity::Entity* fish = w.manager.find_entity(id);
    const bool dying = fish != nullptr && (fish->state_flags.value & 0x4000u) != 0;
    // The plain fish has its health at 0 but no dying bit; the exploding one must still be in the
    // store with the bit set.
    EXPECT_EQ(dying, c.kind == Intro2StandardDeath::Kind::Ran);
  }
}

}  // namespace qel_game::intro2_radial::intro2_radial_test
