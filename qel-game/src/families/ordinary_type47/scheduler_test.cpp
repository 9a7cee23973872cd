/*
 * Drives a gunner's frames over a small in-memory world and checks what each frame reports and
 * what it leaves in the entity, the owner and the random generator. LevelOneWorld publishes
 * gunners, keeps one owner per published gunner and ticks it, writing the returned owner back so
 * that the next frame continues from it. Entity store, owners and generator state are shared by
 * successive frames, so a test puts the gunner in place first, then the craft, reaches the handoff
 * if it needs a pursuer, and only then spoils state or presets a draw. The last test runs three
 * gunners through the shipped family table instead and compares two whole runs.
 */
#include "qel_game/families/ordinary_type47/scheduler.hpp"

#include <limits>
#include <map>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "qel_game/families/common/chase_target.hpp"
#include "qel_game/families/common/guard_location_owner.hpp"
#include "qel_game/families/ordinary_type47/family.hpp"
#include "qel_game/families/intro2_type47/tick.hpp"
#include "qel_game/families/ordinary_type47/level_one.hpp"
#include "qel_game/families/shared_type47/live.hpp"
#include "qel_game/scheduler/family_table.hpp"
#include "qel_game/world_fx/world_fx.hpp"
#include "testkit/level_one_gunner.hpp"
#include "testkit/type47_type.hpp"
#include "testkit/world_random.hpp"

namespace qel_game::ordinary_type47::scheduler_test {
namespace {

namespace s47 = shared_type47;
namespace ecs = entity_collision_state;
namespace eb = entity_behavior;
namespace sched = specialized_actor_task_production;
using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;
using entity::Entity;
using Kind = OrdinaryType47SchedulerProductionOutcome::Kind;
using C690Kind = Type47SchedulerC690Transition::Kind;

constexpr std::uint32_t CRAFT = 2;
constexpr std::uint16_t GUNNER_X = 0x4D80;
constexpr std::uint16_t GUNNER_Z = 0x3A80;
// Microseconds, so 20 ms a frame: 50 frames make one second, and the 5,000 ms lifetimes below take
// 250 frames to fill.
constexpr std::uint32_t FRAME = 20000;

// The same TYPE47_DEATH_SOUND goes into the entity in body(), so the type and the gunner built
// from it name one death sound. Change both together.
ecs::EntityTypeRuntimeMetadata gunner_type() {
  ecs::EntityTypeRuntimeMetadata m = testkit::type47_metadata();
  m.common_dying.death_sound_tag = 1;
  m.common_dying.death_sound_id = TYPE47_DEATH_SOUND;
  m.common_dying.death_sound_attachment = 0;
  return m;
}

// Flat land, the gunner's type, the first world's gunners built at their
// spawns and, where a test puts it, the craft.
struct LevelOneWorld {
  entity::EntityManager store;
  qel_formats::terrain::TerrainGrid terrain;
  world_fx::WorldFx fx{};
  // Initialised before the constructor body runs, which is why the constructor can copy it into
  // the store. Publication reads this copy, while frames find the type through the store's table,
  // so a test that wants a frame to miss the type has to change the table.
  ecs::EntityTypeRuntimeMetadata metadata = gunner_type();
  // In the order of add_gunner calls, and the index tick() takes. A refused gunner adds no entry,
  // so the index follows successful publications and not entity ids.
  std::vector<OrdinaryType47SchedulerOwner> owners;

  LevelOneWorld() {
    store.lease_high_word = 3;
    store.fresh_level_one_construction = true;
    terrain.cells.assign(qel_formats::terrain::CELL_COUNT, {0, 0, 0});
    // Indexes 0 to 71 become valid, but only 47 is filled in. Other types that tests place, such
    // as the craft's 46, have a default entry.
    store.type_metadata.resize(72);
    store.type_metadata[47] = metadata;
  }

  static Entity body(std::uint32_t id, std::uint64_t spawn, std::uint16_t x, std::uint16_t z) {
    Entity e = testkit::level_one_type47_body(id, spawn, x, z);
    e.checked_hit.death_sound = decltype(e.checked_hit.death_sound)::known(TYPE47_DEATH_SOUND);
    return e;
  }

  // A gunner built at `spawn` from the generator state `seed`.
  Entity& add_gunner(std::uint32_t id, std::uint64_t spawn, std::uint32_t seed, std::uint16_t x = GUNNER_X,
                     std::uint16_t z = GUNNER_Z) {
    // The order matters: the seed is set just before publication, so the behaviour the gunner is
    // born with depends on it, and the body is published before it is moved into the store. The
    // generator is shared, so adding another gunner sets it back to that gunner's seed.
    Entity e = body(id, spawn, x, z);
    fx.random.state = seed;
    const auto published = publish_level_one_type47(e, metadata, terrain, store.actor_lease(id), fx.random);
    EXPECT_TRUE(published) << (published ? "" : published.error());
    store.append_live_entity(std::move(e));
    // A refused publication only records a test failure: the body is already in the store but gets
    // no owner, so ticking that index would read past the vector.
    if (published) owners.push_back({published->kind, published->data, id, 0, 1});
    // Looked up again because the local entity has been moved from.
    return *store.find_entity(id);
  }

  // A seed whose gunner is born in Guard Location (`guard`) or Wander Near.
  static std::uint32_t seed_for(bool guard) {
    // Every seed gets a fresh world, so no trial sees the draws of an earlier one. The search uses
    // spawn 11, yet callers also give the seed to spawns 12 and 13. They rely on the behaviour
    // following from the seed and not from the spawn.
    for (std::uint32_t seed = 1; seed < 256; ++seed) {
      LevelOneWorld w;
      if (s47::type47_live_graph_is_initial_guard(w.add_gunner(9, 11, seed)) == guard) return seed;
    }
    ADD_FAILURE() << "no seed below 256";
    return 0;
  }

  void add_craft(std::uint16_t x, std::uint16_t z) {
    Entity craft;
    craft.id = CRAFT;
    craft.entity_type = 46;
    craft.capability_flags = 0x5;
    craft.state_flags = {0x1, 0xFFFFFFFFu};
    // Three 16-bit lanes in one word: x in bits 0 to 15, height 50 in bits 16 to 31, z from bit
    // 32. With x 0x5080 and z 0x3A80 this gives 0x3A8000325080. The widening to 64 bits has to
    // come before the shift, or z would be shifted by the full width of an int.
    craft.set_position_raw(x | std::uint64_t{50} << 16 | std::uint64_t{z} << 32);
    store.append_live_entity(std::move(craft));
  }

  // The craft beyond the gunners' guard radius, so a chase of it ends.
  void move_craft_out_of_range() {
    // Needs add_craft first, since the lookup is dereferenced unchecked. The craft goes 0x1000
    // (4,096) units from the gunner's starting x, where the tests otherwise place it 0x300 (768)
    // away.
    store.find_entity(CRAFT)->set_position_raw((GUNNER_X + 0x1000) | std::uint64_t{50} << 16 |
                                               std::uint64_t{GUNNER_Z} << 32);
  }

  OrdinaryType47SchedulerProductionOutcome tick(std::size_t owner = 0) {
    const OrdinaryType47Frame frame{&fx, &terrain, FRAME};
    // The frame takes the owner by const reference and returns its new state, so the visit ids and
    // other progress last only through the write-back. When a frame returns no owner, the old one
    // stays in the list and another tick would use it again.
    auto out = tick_ordinary_type47_scheduler_owner(store, owners[owner], fx.random, frame);
    if (out.owner) owners[owner] = *out.owner;
    return out;
  }

  // Frames until the guard hands itself over (the gate opens one frame in four).
  OrdinaryType47SchedulerProductionOutcome tick_until_handoff(std::size_t owner = 0) {
    // At one open gate in four, 64 frames hold about 16 searches. The frame that hands over is
    // itself returned, with its guard pass and the aim made in it. On failure the result is a
    // default outcome, kind Dropped with no guard, so a caller should assert the kind before
    // reading the guard.
    for (int i = 0; i < 64; ++i) {
      auto out = tick(owner);
      if (out.guard && out.guard->acquisition == 1) return out;
    }
    ADD_FAILURE() << "no handoff in 64 frames";
    return {};
  }

  Entity& gunner(std::uint32_t id = 9) { return *store.find_entity(id); }
};

TEST(LevelOneType47Publication, EachSpawnBuildsAGunnerOfItsOwnCohortWithoutARecord) {
  for (const std::uint64_t spawn : {11u, 12u, 13u}) {
    LevelOneWorld w;
    const Entity& e = w.add_gunner(9, spawn, 0x1234);
    EXPECT_FALSE(e.native_type47_construction) << spawn;
    EXPECT_EQ(s47::live_type47_cohort(e), s47::Type47Cohort::Ordinary) << spawn;
    ASSERT_TRUE(e.type47_aim);
    // Spawns 11, 12 and 13 give 43, 44 and 45.
    EXPECT_EQ(e.type47_aim->cohort, 43 + (spawn - 11)) << spawn;
    EXPECT_EQ(e.type47_aim->shape, static_cast<std::uint8_t>(s47::Type47Cohort::Ordinary));
    EXPECT_TRUE(s47::type47_live_graph_is_initial_guard(e) || s47::type47_live_graph_is_initial_wander(e));
    EXPECT_TRUE(live_graph_authenticates(w.owners.at(0), w.store)) << spawn;
    EXPECT_EQ(e.state_word, spawn) << "its numbered state is its spawn, by which its adoption knows it";
  }
}

TEST(LevelOneType47Publication, RefusalsLeaveTheBodyAsItWas) {
  struct Case {
    const char* what;
    std::uint64_t spawn;
    std::uint32_t type;
    bool other_steering;
  };
  // Spawns 10 and 14 lie directly outside the accepted range of 11 to 13. The last two cases keep
  // a valid spawn and spoil one other condition each, the entity's type or the steering data.
  for (const Case c : {Case{"spawn 10", 10, 47, false}, Case{"spawn 14", 14, 47, false}, Case{"type 71", 11, 71, false},
                       Case{"other steering", 11, 47, true}}) {
    LevelOneWorld w;
    ecs::EntityTypeRuntimeMetadata m = w.metadata;
    if (c.other_steering) (*m.steering.known_value())->forward_probe_raw = 511;
    Entity e = LevelOneWorld::body(9, c.spawn, GUNNER_X, GUNNER_Z);
    e.entity_type = c.type;
    // Copied after the type is changed, so any difference found below comes from the publication
    // and not from the test's own setup.
    const Entity before = e;
    const std::uint32_t state = w.fx.random.state;
    EXPECT_FALSE(publish_level_one_type47(e, m, w.terrain, w.store.actor_lease(9), w.fx.random)) << c.what;
    // An unchanged state shows that the refusal comes before any draw. A refused gunner that
    // consumed draws would shift the random sequence for everything after it.
    EXPECT_EQ(w.fx.random.state, state) << c.what;
    EXPECT_EQ(e.type47_aim, before.type47_aim) << c.what;
    EXPECT_EQ(e.behavior_context, before.behavior_context) << c.what;
  }
}

TEST(OrdinaryType47Scheduler, AGuardHandsOffToTheCraftInItsRadiusAndAimsInTheSameFrame) {
  LevelOneWorld w;
  w.add_gunner(9, 11, LevelOneWorld::seed_for(true));
  w.add_craft(GUNNER_X + 0x300, GUNNER_Z);
  const auto handed = w.tick_until_handoff();
  ASSERT_EQ(handed.kind, Kind::GuardAcquisition) << debug_text(handed);
  EXPECT_EQ(handed.guard->candidate, CRAFT);
  EXPECT_EQ(handed.guard->detail, TYPE47_HANDOFF_TAG);
  EXPECT_EQ(handed.guard->mask, 5u) << "a fresh task's mask word 0 searches with word B";
  EXPECT_EQ(handed.guard->gate, 0);
  // Two layers: the optional says that an aim took place in the handoff frame, the expected inside
  // it says whether the aim succeeded. Both must hold before the next checks mean anything.
  ASSERT_TRUE(handed.guard->same_pass_aim);
  ASSERT_TRUE(*handed.guard->same_pass_aim) << s47::debug_text(handed.guard->same_pass_aim->error());
  ASSERT_TRUE(handed.owner) << "the pursuing gunner stays with its owner";
  EXPECT_TRUE(s47::type47_guard_pursuing_graph_contract_authenticates(w.gunner()));
  EXPECT_EQ(*(*w.gunner().propulsion_runtime.known_value())->target_speed_raw.known_value(), 400)
      << "four thirds of the drive scale 300";

  // The handoff replaced the guard's tasks, so the same owner now runs as a pursuer: one frame
  // both chases and aims.
  const auto pursuing = w.tick();
  EXPECT_EQ(pursuing.kind, Kind::Pursuing) << debug_text(pursuing);
  ASSERT_TRUE(pursuing.chase);
  ASSERT_TRUE(pursuing.aim);
  EXPECT_TRUE(*pursuing.aim) << s47::debug_text(pursuing.aim->error());
}

// What a guard takes is decided by the kind words its mask (5) meets: the
// craft's and a person's do, the Main Base's own kind (0x20, with the
// broadcast-victim bit) does not; a body of the factories' kind 0x84 would.
// A gunner that took anything but the craft cannot aim at it: each aim is
// refused with the target's type, the gunner keeps its owner and goes on
// chasing, and the chase's end brings the next behaviour as for any chase.
TEST(OrdinaryType47Scheduler, AGuardTakesWhatItsMaskMeetsAndAimsOnlyAtTheCraft) {
  struct Neighbour {
    const char* name;
    std::uint32_t type;
    std::uint32_t kind;
    bool taken;
  };
  // A body is taken when its kind and the mask 5 share a bit: 0x4020 & 5 is 0, so the base is
  // passed over, while 0x1804 & 5 and 0x84 & 5 are both 4. The entity type plays no part in this,
  // as the first and third rows share type 6 and differ in result.
  const Neighbour cases[] = {
      {"the Main Base", 6, 0x20 | 0x4000, false},
      {"a person", 9, 0x1804, true},
      {"a body of the factories' kind", 6, 0x84, true},
  };
  constexpr std::uint32_t NEIGHBOUR = 3;
  for (const Neighbour& c : cases) {
    SCOPED_TRACE(c.name);
    LevelOneWorld w;
    w.add_gunner(9, 11, LevelOneWorld::seed_for(true));
    Entity body;
    body.id = NEIGHBOUR;
    body.entity_type = c.type;
    body.capability_flags = c.kind;
    body.state_flags = {0x1, 0xFFFFFFFFu};
    body.set_position_raw((GUNNER_X + 0x200) | std::uint64_t{50} << 16 | std::uint64_t{GUNNER_Z} << 32);
    w.store.append_live_entity(std::move(body));
    // Gives the negative case its meaning: without an open gate the guard never searched, and "not
    // taken" would hold for any body.
    int open_gates = 0;
    std::optional<OrdinaryType47SchedulerProductionOutcome> handed;
    for (int i = 0; i < 64 && !handed; ++i) {
      auto out = w.tick();
      ASSERT_TRUE(out.owner) << debug_text(out);
      if (out.guard && out.guard->gate != 2) ++open_gates;
      if (out.guard && out.guard->acquisition == 1) handed = std::move(out);
    }
    ASSERT_GT(open_gates, 0);
    if (!c.taken) {
      EXPECT_FALSE(handed) << "passed over in every open gate";
      EXPECT_TRUE(s47::type47_live_graph_is_initial_guard(w.gunner()));
      continue;
    }
    ASSERT_TRUE(handed);
    EXPECT_EQ(handed->guard->candidate, NEIGHBOUR);
    // The error carries the type of the body that was taken, so the comparison also shows that the
    // aim was refused over this neighbour.
    const s47::OrdinaryType47LiveError refused{s47::OrdinaryType47LiveError::Kind::TargetAllocationTypeMismatch, c.type};
    ASSERT_TRUE(handed->guard->same_pass_aim);
    EXPECT_EQ(*handed->guard->same_pass_aim, std::unexpected(refused));
    std::optional<C690Kind> next;
    int refused_aims = 0;
    // The chase lives 5,000 ms: 251 frames of 20 ms pass it.
    for (int i = 0; i < 260 && !next; ++i) {
      const auto out = w.tick();
      ASSERT_EQ(out.kind, Kind::Pursuing) << "frame " << i << ": " << debug_text(out);
      ASSERT_TRUE(out.owner) << "frame " << i << ": the gunner keeps its owner";
      // A pursuing frame need not contain an aim, so refusals are counted where one occurs and the
      // count is checked to be above zero after the loop.
      if (out.aim) {
        EXPECT_EQ(*out.aim, std::unexpected(refused)) << "frame " << i;
        ++refused_aims;
      }
      // The first decision of the frame is kept and the loop stops there. The newly published
      // behaviour replaces the chase, so a further tick would no longer report Pursuing.
      if (!out.transitions.empty()) next = out.transitions.begin()->kind;
    }
    ASSERT_TRUE(next) << "the chase ends and the next behaviour is drawn";
    // Which of the two comes up depends on where the generator stands by then, so both are
    // accepted. The split itself is tested with preset draws further down.
    EXPECT_TRUE(*next == C690Kind::GuardPublished || *next == C690Kind::WanderPublished);
    EXPECT_GT(refused_aims, 0);
  }
}

TEST(OrdinaryType47Scheduler, BoundAimsTakeVisitIdsOneTwoThenThreeFour) {
  LevelOneWorld w;
  w.add_gunner(9, 11, LevelOneWorld::seed_for(true));
  w.add_craft(GUNNER_X + 0x300, GUNNER_Z);
  w.tick_until_handoff();
  // The handoff's own aim took 1 and 2.
  EXPECT_EQ(w.owners[0].adopted, 3u);
  w.tick();
  EXPECT_EQ(w.owners[0].adopted, 5u) << "the next frame's aim took 3 and 4";
  // Starts at 2^64 - 2 so that the pair straddles the wrap: the first id is that value, the next
  // two candidates, 2^64 - 1 and 0, are passed over, and the second id is 1.
  std::uint64_t sequence = std::numeric_limits<std::uint64_t>::max() - 1;
  EXPECT_EQ(intro2_type47::take_visit_ids(sequence), (std::pair<std::uint64_t, std::uint64_t>{0xFFFF'FFFF'FFFF'FFFEu, 1}))
      << "ids skip the largest value and zero";
}

TEST(OrdinaryType47Scheduler, TheC690RepublishesWanderNearFromTheWanderMarkElseGuardLocation) {
  struct Case {
    std::uint32_t drawn;
    C690Kind kind;
    std::uint32_t class_id;
  };
  // Only the upper 16 bits decide, and the boundary is 0xE667 (58,983). Draws from 0 to 0xE666 are
  // 58,983 of 65,536 values, about 90 percent, and give Guard Location; the remaining 6,553 give
  // Wander Near. The row 0xE666FFFF shows that full low bits do not round the draw up to the
  // boundary.
  for (const Case c : {Case{0xE6670000u, C690Kind::WanderPublished, eb::behavior_class::WANDER_NEAR_LOCATION},
                       Case{0xFFFFFFFFu, C690Kind::WanderPublished, eb::behavior_class::WANDER_NEAR_LOCATION},
                       Case{0xE666FFFFu, C690Kind::GuardPublished, eb::behavior_class::GUARD_LOCATION},
                       Case{0x00000000u, C690Kind::GuardPublished, eb::behavior_class::GUARD_LOCATION}}) {
    LevelOneWorld w;
    w.add_gunner(9, 11, LevelOneWorld::seed_for(true));
    w.add_craft(GUNNER_X + 0x300, GUNNER_Z);
    w.tick_until_handoff();
    // Sets the generator so that its next output is the row's value. It has to follow the handoff,
    // whose frames draw from the same generator and would use the value up.
    w.fx.random.state = testkit::world_random_state_before(c.drawn);
    const auto t = apply_fresh_level1_type47_pursuing_c690(w.store, 9, w.fx.random, &w.fx, 0);
    ASSERT_TRUE(t) << std::hex << c.drawn << ": " << t.error().code << " " << t.error().text;
    EXPECT_EQ(t->kind, c.kind) << std::hex << c.drawn;
    EXPECT_EQ(t->class_id, c.class_id);
    EXPECT_EQ(t->draw, c.drawn >> 16);
    ASSERT_TRUE(t->initializer);
    const Entity& e = w.gunner();
    EXPECT_FALSE(e.actor_tasks.task_in_slot(ActorTaskSlot::Tertiary)) << "the aim is retired";
    // Holds for both results, because a guard wanders too. The two behaviours are told apart by
    // the graph checks in the branches below.
    EXPECT_EQ(s47::task_family(e, ActorTaskSlot::Primary), ActorTaskRuntimeFamily::OrdinaryType9Wander);
    if (c.kind == C690Kind::GuardPublished) {
      EXPECT_EQ(t->initializer->kind, s47::GUARD_PUBLISHED_KIND);
      EXPECT_TRUE(t->initializer->second_speed) << "Guard Location draws two speeds";
      EXPECT_TRUE(s47::type47_live_graph_is_initial_guard(e));
    } else {
      EXPECT_EQ(t->initializer->kind, s47::WANDER_PUBLISHED_KIND);
      EXPECT_TRUE(s47::type47_live_graph_is_initial_wander(e));
    }
  }
}

TEST(OrdinaryType47Scheduler, TheC690IsHeldRefusedOrTurnsToDying) {
  struct Case {
    const char* what;
    std::uint32_t set_bits = 0;
    // Taken out of known_mask, which makes a flag unknown and not clear. The step must refuse
    // then, because it can tell neither that the gunner is held nor that it is free.
    std::uint32_t clear_mask = 0;
    bool initial_guard = false;  // before any handoff
    std::uint8_t slot = 0;
    // Empty when the step is expected to refuse; code is then the detail expected.
    std::optional<C690Kind> kind;
    std::uint32_t code = 0;
  };
  const Case cases[] = {
      {"a held gunner", 0x1000, 0, false, 1, C690Kind::SuppressedByEntityState, 0},
      {"a dying gunner", 0x4000, 0, false, 0, C690Kind::Class12Published, 0},
      {"a mask without 0x1000", 0, 0x1000, false, 0, std::nullopt, 16},
      {"an initial guard from slot 1", 0, 0, true, 1, std::nullopt, 10},
  };
  for (const Case& c : cases) {
    LevelOneWorld w;
    w.add_gunner(9, 11, LevelOneWorld::seed_for(true));
    if (!c.initial_guard) {
      w.add_craft(GUNNER_X + 0x300, GUNNER_Z);
      w.tick_until_handoff();
    }
    Entity& e = w.gunner();
    // Changed only after the handoff, so the frames leading up to it run on an ordinary gunner and
    // the flags affect the tested step alone.
    e.state_flags.value |= c.set_bits;
    e.state_flags.known_mask &= ~c.clear_mask;
    const std::uint32_t state = w.fx.random.state;
    const auto t = apply_fresh_level1_type47_pursuing_c690(w.store, 9, w.fx.random, &w.fx, c.slot);
    if (!c.kind) {
      ASSERT_FALSE(t) << c.what;
      EXPECT_EQ(t.error().block, OrdinaryType47SchedulerProductionBlock::C690) << c.what;
      EXPECT_EQ(t.error().code, c.code) << c.what;
      EXPECT_EQ(w.fx.random.state, state) << c.what << ": nothing drawn";
      continue;
    }
    ASSERT_TRUE(t) << c.what << ": " << debug_name(t.error().block) << " " << t.error().code << " " << t.error().text;
    EXPECT_EQ(t->kind, *c.kind) << c.what;
    EXPECT_EQ(t->slot, c.slot) << c.what;
    if (t->kind == C690Kind::Class12Published) {
      ASSERT_TRUE(t->publication);
      EXPECT_EQ(t->publication->owner.entity_id, 9u);
      EXPECT_EQ(s47::task_family(w.gunner(), ActorTaskSlot::Primary), ActorTaskRuntimeFamily::CommonDying);
      // A hand-built frame outcome with this one transition, to check that the dying owner can be
      // recovered from the transition list without running a whole frame.
      OrdinaryType47SchedulerProductionOutcome frame;
      frame.kind = Kind::Pursuing;
      frame.transitions.push_back(*t);
      EXPECT_EQ(frame.replacement_common_dying_owner(), t->publication->owner)
          << "the dying owner replaces the scheduler's";
    }
  }
}

TEST(OrdinaryType47Scheduler, AnOwnerWhoseGunnerIsGoneOrChangedIsDropped) {
  struct Case {
    const char* what;
    void (*change)(LevelOneWorld&);
  };
  // A missing entity reports GraphMismatch just like a changed graph, so the reason for the drop
  // does not tell the two apart.
  const Case cases[] = {
      {"the gunner left the store", [](LevelOneWorld& w) { w.owners[0].entity_id = 77; }},
      {"its Secondary emptied", [](LevelOneWorld& w) { w.gunner().actor_tasks.clear_slot_with_retirement(ActorTaskSlot::Secondary); }},
      {"its Primary another family",
       [](LevelOneWorld& w) {
         // ChaseTarget is a family a pursuer does hold in Primary, but the other slots are still a
         // guard's. The graph has to match as a whole; a familiar task in one slot is not enough.
         w.gunner().actor_tasks.replace_prepared_with_retirement(
             ActorTaskSlot::Primary, actor_task_dispatcher::ActorTaskRuntime::make<ActorTaskRuntimeFamily::ChaseTarget>(
                                         ChaseTargetTaskState{}));
       }},
  };
  for (const Case& c : cases) {
    LevelOneWorld w;
    w.add_gunner(9, 11, LevelOneWorld::seed_for(true));
    c.change(w);
    const auto out = w.tick();
    EXPECT_EQ(out.kind, Kind::Dropped) << c.what;
    EXPECT_EQ(out.drop, OrdinaryType47SchedulerProductionDrop::GraphMismatch) << c.what;
    // A dropped owner is not returned, unlike a blocked one, which the next test expects back
    // unchanged.
    EXPECT_FALSE(out.owner) << c.what;
  }
}

TEST(OrdinaryType47Scheduler, AFrameThatCannotReadItsSearchKeepsItsOwnerAndNamesTheStep) {
  struct Case {
    const char* what;
    bool pursuing;  // handed over to the craft first
    void (*spoil)(LevelOneWorld&);
    OrdinaryType47SchedulerProductionBlock block;
    std::uint32_t detail = 0;
  };
  const Case cases[] = {
      {"a guard without its search radius", false, [](LevelOneWorld& w) { w.gunner().actor_common_axis = {}; },
       OrdinaryType47SchedulerProductionBlock::SearchContextUnresolved},
      {"a pursuer without its chase range", true, [](LevelOneWorld& w) { w.gunner().actor_common_axis = {}; },
       OrdinaryType47SchedulerProductionBlock::ChaseSearchContextUnresolved},
      {"a pursuer whose dying alternate has no world effects", true,
       [](LevelOneWorld& w) {
         w.gunner().state_flags.value |= 0x4000;  // dying
         // The chase's lifetime spent: the frame ends it and decides.
         w.gunner().actor_tasks.visit_exact_in_place_with(
             ActorTaskSlot::Primary, *w.gunner().actor_tasks.task_in_slot(ActorTaskSlot::Primary),
             [](actor_task_dispatcher::ActorTaskRuntime& state) {
               // The lookup is dereferenced unchecked, so this works only on a pursuer, whose
               // Primary holds the chase. Setting the elapsed time to the full lifetime saves
               // running some 250 frames.
               state.get_if<ActorTaskRuntimeFamily::ChaseTarget>()->lifetime.elapsed_ms =
                   chase_target::CHASE_TARGET_LIFETIME_MS;
             });
       },
       OrdinaryType47SchedulerProductionBlock::C690AlternateClass12},
      {"a guard whose search is already being visited", false,
       [](LevelOneWorld& w) {
         auto& tasks = w.gunner().actor_tasks;
         // Opening the window here leaves the search task already in use when the frame wants to
         // visit it. The assertion leaves only this lambda on failure, not the test.
         ASSERT_TRUE(tasks.open_callback_window(*tasks.task_in_slot(ActorTaskSlot::Secondary)));
       },
       OrdinaryType47SchedulerProductionBlock::AcquisitionVisitUnavailable},
      {"a guard that finds a body whose state it cannot read", false,
       [](LevelOneWorld& w) {
         w.add_craft(GUNNER_X + 0x300, GUNNER_Z);
         // The second number is the known mask: bit 0 alone is known, so the guard meets a body of
         // the right kind but cannot judge its state. The block's detail then carries the
         // selection error.
         w.store.find_entity(CRAFT)->state_flags = {0x1, 0x1};
       },
       OrdinaryType47SchedulerProductionBlock::Acquisition,
       static_cast<std::uint32_t>(guard_location_owner::acquisition::GuardLocationSelectionErrorKind::CandidateStateUnresolved)},
      {"a pursuer whose target cannot be tracked", true,
       [](LevelOneWorld& w) { w.store.find_entity(CRAFT)->state_flags.known_mask = 0x1; },
       OrdinaryType47SchedulerProductionBlock::ChaseTargetStateUnresolved},
      {"a pursuer whose target is gone, without its type", true,
       [](LevelOneWorld& w) {
         // The target stays in the store but is no longer live, which ends the pursuit. Shrinking
         // the table to 47 entries leaves indexes 0 to 46, so the decision that follows finds no
         // entry for type 47. Both changes are needed to reach this block.
         w.store.find_entity(CRAFT)->live = 0;
         w.store.type_metadata.resize(47);
       },
       OrdinaryType47SchedulerProductionBlock::C690MetadataUnavailable},
      {"a pursuer that loses its target and cannot be guard again", true,
       [](LevelOneWorld& w) {
         w.move_craft_out_of_range();
         w.gunner().model_slots[1] = 0;  // the reselected behaviour checks the body's models
       },
       OrdinaryType47SchedulerProductionBlock::C690Publication},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LevelOneWorld w;
    w.add_gunner(9, 11, LevelOneWorld::seed_for(true));
    if (c.pursuing) {
      w.add_craft(GUNNER_X + 0x300, GUNNER_Z);
      ASSERT_EQ(w.tick_until_handoff().kind, Kind::GuardAcquisition);
    }
    // Comes after the handoff, since a gunner spoiled earlier might never become a pursuer.
    c.spoil(w);
    const OrdinaryType47Frame frame{
        c.block == OrdinaryType47SchedulerProductionBlock::C690AlternateClass12 ? nullptr : &w.fx, &w.terrain, FRAME};
    // A guard searches one frame in four: the frames whose gate stays shut
    // pass until one searches.
    bool searched = false;
    for (int i = 0; i < 16 && !searched; ++i) {
      // Both snapshots are taken anew in each pass, because a frame with a shut gate still moves
      // the gunner. The comparison then covers the blocked frame alone. The owner is passed
      // without writing the result back, unlike in tick().
      const OrdinaryType47SchedulerOwner before = w.owners[0];
      const Entity gunner_before = w.gunner();
      const auto out = tick_ordinary_type47_scheduler_owner(w.store, w.owners[0], w.fx.random, frame);
      if (!c.pursuing && out.kind == Kind::GuardAcquisition && out.guard && out.guard->gate == 2) continue;
      searched = true;
      EXPECT_EQ(out.kind, Kind::Blocked) << debug_text(out);
      EXPECT_EQ(out.block, c.block) << debug_text(out);
      EXPECT_EQ(out.detail, c.detail) << debug_text(out);
      ASSERT_TRUE(out.owner) << "a blocked owner is kept";
      // Equality covers the visit sequence as well: a blocked frame hands back the owner with no
      // ids used up.
      EXPECT_EQ(*out.owner, before);
      const Entity& gunner = w.gunner();
      EXPECT_EQ(gunner.health_state, gunner_before.health_state);
      EXPECT_EQ(gunner.behavior_context, gunner_before.behavior_context) << "the gunner keeps its behaviour";
      EXPECT_EQ(s47::type47_live_graph_is_initial_guard(gunner), !c.pursuing) << "nor is it handed over";
      EXPECT_EQ(s47::type47_guard_pursuing_graph_contract_authenticates(gunner), c.pursuing);
    }
    // Catches a loop whose gates all stayed shut, in which none of the checks above would have
    // run.
    EXPECT_TRUE(searched) << "no search in 16 frames";
  }
}

TEST(OrdinaryType47Scheduler, AWandererWalksAndOutlivesItsFiveSecondsUnchanged) {
  LevelOneWorld w;
  w.add_gunner(9, 12, LevelOneWorld::seed_for(false));
  // Only the low 48 bits, the three position lanes, are compared, so a change in the upper bits
  // cannot pass for movement.
  const std::uint64_t start = w.gunner().position_raw() & s47::RAW_POSITION_48;
  bool due = false;
  // Counts by result number (0 Moving, 1 Arrived, 2 Skipped, 3 Refused), kept for the failure
  // message at the end.
  std::map<int, int> results;
  for (int i = 0; i < 300; ++i) {
    const auto out = w.tick();
    if (out.wander) ++results[int(out.wander->result)];
    ASSERT_EQ(out.kind, Kind::WanderNear) << i << ": " << debug_text(out);
    ASSERT_TRUE(out.wander);
    ASSERT_FALSE(out.wander->refusal) << i << ": mover tag " << int(out.wander->refusal->tag);
    // Once set it stays set, so one frame that reports the lifetime as spent is enough.
    due = due || out.wander->lifetime == Type47WanderVisit::Lifetime::OwnerTransitionDue;
  }
  EXPECT_TRUE(due) << "6 s of frames pass the wander's 5,000 ms";
  EXPECT_TRUE(s47::type47_live_graph_is_initial_wander(w.gunner())) << "the lifetime only reports";
  EXPECT_NE(w.gunner().position_raw() & s47::RAW_POSITION_48, start) << "the gunner moved " << results[0] << " " << results[1] << " " << results[2] << " " << results[3];
}

TEST(Type47ChasePose, TheFrameDampsVelocityAgainstTheMassUpToItsCap) {
  struct Case {
    std::int16_t lane;
    std::uint32_t micros;
    std::uint16_t mass;
    bool vertical;
    std::int16_t after;
  };
  // The first row in full: k = 3 * 20000 / 800 = 75, 75000 >> 15 = 2, so 1000 becomes 998. With k
  // 468 the loss is 468000 >> 15 = 14, and with k 7500 it is 228. The vertical row first drops to
  // 971, then loses 72825 >> 15 = 2 and ends at 969. All divisions truncate.
  const Case cases[] = {
      {1000, 20000, 100, false, 998},    // k 75
      {1000, 125000, 100, false, 986},   // k 468
      {1000, 125001, 100, false, 986},   // the cap: as 125,000
      {1000, 20000, 0, false, 772},      // a mass of 0 counts as 1: k 7500
      {1000, 20000, 100, true, 969},     // gravity 29 first, then the drag
      {-1000, 20000, 100, false, -997},  // the drag floors toward minus infinity: -75000 >> 15 is -3
  };
  for (const Case& c : cases) {
    EXPECT_EQ(damped_velocity_lane(c.lane, c.micros, c.mass, c.vertical), c.after)
        << c.lane << " " << c.micros << " " << c.mass << " " << c.vertical;
  }
}

// The first world's three gunners with the craft beside them, run through
// the shipped family table as the scheduler's pass runs them.
struct GunnerRun {
  std::vector<std::uint64_t> positions;
  std::uint64_t shots = 0;
  std::uint64_t handoffs = 0;
  std::uint64_t moved = 0;  // gunners away from where they were built
  // The generator's final state. Two runs that end in the same poses but made a different number
  // of draws would normally still differ here.
  std::uint32_t random = 0;
  friend bool operator==(const GunnerRun&, const GunnerRun&) = default;
};

GunnerRun run_three_gunners(int frames) {
  LevelOneWorld w;
  // One seed for all three: add_gunner sets the generator to it each time, so each is born a
  // guard. The generator then runs on from the state left by the third.
  const std::uint32_t seed = LevelOneWorld::seed_for(true);
  w.add_gunner(9, 11, seed, GUNNER_X, GUNNER_Z);
  w.add_gunner(10, 12, seed, GUNNER_X + 0x200, GUNNER_Z);
  w.add_gunner(11, 13, seed, GUNNER_X, GUNNER_Z + 0x200);
  w.add_craft(GUNNER_X + 0x300, GUNNER_Z + 0x100);
  const sched::SpecializedActorTaskFamilyOperations* row =
      sched::shipped_family_table().find(sched::SpecializedActorTaskFamily::OrdinaryType47Scheduler);
  EXPECT_NE(row, nullptr);
  if (row == nullptr) return {};
  std::vector<sched::SpecializedActorTaskOwner> owners;
  for (const auto& o : w.owners) {
    owners.push_back(sched::SpecializedActorTaskOwner::make<sched::SpecializedActorTaskFamily::OrdinaryType47Scheduler>(o));
  }
  GunnerRun run;
  std::vector<std::uint64_t> built;
  for (const std::uint32_t id : {9u, 10u, 11u}) built.push_back(w.store.find_entity(id)->position_raw());
  for (int f = 0; f < frames; ++f) {
    // Built anew each frame from the successors, so an owner whose tick returns none drops out of
    // the run. The count after the loop checks that this happened to nobody.
    std::vector<sched::SpecializedActorTaskOwner> next;
    for (auto& owner : owners) {
      sched::FamilyTickContext context;
      context.frame_micros = FRAME;
      context.world_fx = &w.fx;
      context.terrain = &w.terrain;
      // Read before the tick for two reasons: the tick may change the graph, and the owner is
      // moved into the call and must not be asked for its id afterwards. That is why the id below
      // comes from the outcome.
      const bool pursuing_before = s47::type47_guard_pursuing_graph_contract_authenticates(*w.store.find_entity(owner.entity_id()));
      sched::FamilyTickResult r = row->tick(w.store, std::move(owner), context);
      const std::uint32_t id = r.outcome.entity_id();
      const Entity* e = w.store.find_entity(id);
      // Counts the change into pursuit, not the frames spent in it. A gunner that returns to guard
      // duty and hands itself over again is counted again.
      if (e != nullptr && !pursuing_before && s47::type47_guard_pursuing_graph_contract_authenticates(*e)) ++run.handoffs;
      if (r.successor) next.push_back(std::move(*r.successor));
    }
    owners = std::move(next);
    for (const std::uint32_t id : {9u, 10u, 11u}) {
      Entity& e = *w.store.find_entity(id);
      // The shot drain takes what the aim queued, frame by frame.
      run.shots += e.type47_aim->queued_shots.size();
      // Without this, a shot would be counted again in each later frame for as long as it stayed
      // queued.
      e.type47_aim->queued_shots.clear();
    }
  }
  for (const std::uint32_t id : {9u, 10u, 11u}) run.positions.push_back(w.store.find_entity(id)->position_raw());
  for (std::size_t i = 0; i < built.size(); ++i) run.moved += run.positions[i] != built[i] ? 1 : 0;
  run.random = w.fx.random.state;
  EXPECT_EQ(owners.size(), 3u) << "every gunner keeps its owner";
  return run;
}

TEST(OrdinaryType47World, TheFirstWorldsGunnersTurnOnTheCraftAndFireTheSameTwice) {
  // 400 frames are 8 s, longer than the 5,000 ms a chase can live, so the run has room for a
  // pursuit to end and a new behaviour to be drawn.
  const GunnerRun first = run_three_gunners(400);
  EXPECT_GE(first.handoffs, 3u) << "each guard hands itself over to the craft";
  EXPECT_GT(first.shots, 0u) << "the gunners fire";
  EXPECT_GT(first.moved, 0u) << "a gunner moves";
  // The second run builds its own world from the same seed. Equality of every field, positions and
  // generator state included, shows that the result depends on nothing carried over from the
  // first.
  EXPECT_EQ(run_three_gunners(400), first);
}

}  // namespace
}  // namespace qel_game::ordinary_type47::scheduler_test
