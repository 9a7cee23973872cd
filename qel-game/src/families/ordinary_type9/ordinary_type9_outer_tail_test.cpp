#include "qel_game/families/ordinary_type9/ordinary_type9_outer_tail.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "qel_core/fatal.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_standard_death.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"
#include "qel_game/world_fx/world_fx.hpp"
#include "testkit/person_tail_models.hpp"
#include "testkit/person_world.hpp"
#include "testkit/terrain_grid.hpp"

namespace qel_game::ordinary_type9_outer_tail::ordinary_type9_outer_tail_test {
namespace {

namespace t9 = common_mover::type9_owner;
using Tag = OrdinaryType9OuterTailCustody::Tag;
using Refusal = OuterTailStartRefusal;

constexpr std::uint32_t PERSON = 40;
constexpr std::uint16_t X = 0x4E80, Z = 0x3E40;
constexpr std::uint32_t FRAME_MICROS = 20000;
constexpr std::uint32_t STAMP = 0x51;
constexpr std::uint32_t BASIS_BIT = 0x4;
constexpr std::uint32_t MOTION_BIT = 0x40000;

// The people's hills under a sea at raw height `sea`.
qel_formats::terrain::TerrainGrid tail_hills(std::int16_t sea) {
  testkit::TerrainSpec land = testkit::flat_terrain(0, sea);
  for (std::size_t i = 0; i < land.cells.size(); ++i) land.cells[i][0] = static_cast<std::uint8_t>((i * 7 + i / 256) % 11);
  return testkit::terrain_grid(land);
}

// A level with terrain and one person at the end of its task: its body
// basis published from its angle words, every state bit known, moving, with
// some velocity and a mass for the drag.
struct TailWorld {
  explicit TailWorld(std::optional<std::uint16_t> extent = OUTER_TAIL_BUBBLE_EXTENT_RAW, bool with_level = true,
                     std::int16_t sea = -4000)
      : cache(testkit::person_tail_models(extent)), store(testkit::built_person_store(PERSON, X, Z)) {
    if (with_level) {
      level::LevelState level;
      level.name = "tail level";
      level.terrain = tail_hills(sea);
      cache.append_level(std::move(level));
    }
    entity::Entity& e = person();
    e.state_flags.known_mask = 0xFFFFFFFF;
    e.state_flags.value = (e.state_flags.value & ~0x80000000u) | BASIS_BIT | MOTION_BIT;
    e.body_basis = hover::HoverBasis::from_angle_words(hover::saturating_heading_word_from_radians(e.heading),
                                                       static_cast<std::uint16_t>(e.attitude),
                                                       static_cast<std::uint16_t>(e.attitude >> 16));
    e.surface_timer = entity::RetailRuntimeValue<std::uint32_t>::known(0);
    e.set_motion_raw(e.position_raw(), std::uint64_t{0x0300} | std::uint64_t{0xFF00} << 32);
    e.mass = 10;
    store.environment.air_drag = 40;
    fx.random.state = 99;
  }
  entity::Entity& person() { return *store.find_entity(PERSON); }
  std::uint64_t lease() const { return store.actor_lease(PERSON); }
  std::expected<StartedOuterTail, Refusal> start() {
    return start_outer_tail_transaction(store, lease(), PERSON, 5, cache, FRAME_MICROS);
  }
  OrdinaryType9OuterTailCustody run(const world_fx::BirthContext* birth) {
    auto started = start();
    if (!started) throw std::runtime_error("the tail starts");
    return drive_outer_tail_transaction(store, lease(), PERSON, std::move(started->transaction), STAMP,
                                        started->animation_offset, birth, fx);
  }

  resource_cache::ResourceCache cache;
  entity::EntityManager store;
  world_fx::WorldFx fx;
};

// A person deep under the sea whose air has run `timer_ms` of its 5000 ms.
struct UnderWater : TailWorld {
  explicit UnderWater(std::uint32_t timer_ms, std::uint32_t seed = 99) : TailWorld(OUTER_TAIL_BUBBLE_EXTENT_RAW, true, 0x4000) {
    person().surface_timer = entity::RetailRuntimeValue<std::uint32_t>::known(timer_ms);
    fx.random.state = seed;
  }
};

TEST(PersonOuterTail, ADryPersonIsSnappedDampedAndMovedInOneDrive) {
  TailWorld w;
  const std::uint64_t before = w.person().position_raw();
  const std::uint32_t random_before = w.fx.random.state;
  const OrdinaryType9OuterTailCustody done = w.run(nullptr);
  ASSERT_EQ(done.tag, Tag::Completed);
  ASSERT_TRUE(done.transaction);
  EXPECT_EQ(done.transaction->status(), t9::OrdinaryType9OwnerTransaction::Status::Complete);
  // The person stands on the ground under it and the frame moved it; the
  // final state is the entity's.
  const entity::Entity& e = w.person();
  const auto& grid = *w.cache.level_layer()->level.terrain;
  EXPECT_NE(e.position_raw(), before);
  EXPECT_EQ(snapshot_outer_tail_state(w.store, w.lease(), PERSON), done.state);
  EXPECT_EQ(static_cast<std::int16_t>(e.position_raw() >> 16), grid.bilinear_height_raw(X, Z));
  EXPECT_EQ(e.velocity_raw() >> 16 & 0xFFFF, 0u);  // snapped: no vertical speed
  // The drag of a still world: 40 × 20000 / (10 × 8) takes 10000/32768 of
  // each horizontal speed.
  EXPECT_EQ(static_cast<std::int16_t>(e.velocity_raw() & 0xFFFF), 0x300 - (0x300 * 10000 >> 15));
  EXPECT_EQ(static_cast<std::int16_t>(e.velocity_raw() >> 32 & 0xFFFF), -0x100 - ((-0x100 * 10000) >> 15));
  // A dry person draws nothing.
  EXPECT_EQ(w.fx.random.state, random_before);
  // What the drive saw vouches for the person until it changes.
  const OuterTailObservation seen{0, done.state, done.animation_offset};
  EXPECT_TRUE(outer_tail_observation_authenticates(w.store, w.lease(), PERSON, seen));
  EXPECT_FALSE(outer_tail_observation_authenticates(w.store, w.lease() + (1ull << 32), PERSON, seen));
  w.person().heading += 0.5f;
  EXPECT_FALSE(outer_tail_observation_authenticates(w.store, w.lease(), PERSON, seen));
}

TEST(PersonOuterTail, AStartIsRefusedWithTheCodeOfWhatIsMissing) {
  struct Case {
    const char* name;
    std::optional<std::uint16_t> extent;
    bool with_level;
    void (*spoil)(TailWorld&);
    std::uint64_t lease_change;
    Refusal expected;
  };
  const auto none = [](TailWorld&) {};
  const Case cases[] = {
      {"no level", OUTER_TAIL_BUBBLE_EXTENT_RAW, false, none, 0, Refusal::Terrain},
      {"another model", OUTER_TAIL_BUBBLE_EXTENT_RAW, true, [](TailWorld& w) { w.person().active_model = 557; }, 0,
       Refusal::Model},
      {"model 558 of another extent", 164, true, none, 0, Refusal::Model},
      {"another lease", OUTER_TAIL_BUBBLE_EXTENT_RAW, true, none, 1ull << 32, Refusal::Person},
      {"an unknown state bit", OUTER_TAIL_BUBBLE_EXTENT_RAW, true,
       [](TailWorld& w) { w.person().state_flags.known_mask &= ~0x10u; }, 0, Refusal::Person},
      {"a basis pending", OUTER_TAIL_BUBBLE_EXTENT_RAW, true, [](TailWorld& w) { w.person().body_basis.reset(); }, 0,
       Refusal::Person},
      {"a wind", OUTER_TAIL_BUBBLE_EXTENT_RAW, true,
       [](TailWorld& w) { w.store.environment.mode = entity::LevelEnvironment::ConstantWind; }, 0, Refusal::Person},
      {"a massless person", OUTER_TAIL_BUBBLE_EXTENT_RAW, true, [](TailWorld& w) { w.person().mass = 0; }, 0,
       Refusal::Person},
      {"a basis not of its angles", OUTER_TAIL_BUBBLE_EXTENT_RAW, true, [](TailWorld& w) { w.person().heading += 1; },
       0, Refusal::Transaction},
      {"a basis unpublished", OUTER_TAIL_BUBBLE_EXTENT_RAW, true,
       [](TailWorld& w) { w.person().state_flags.value &= ~BASIS_BIT; }, 0, Refusal::Transaction},
  };
  for (const Case& c : cases) {
    TailWorld w(c.extent, c.with_level);
    c.spoil(w);
    const entity::Entity untouched = w.person();
    const auto started = start_outer_tail_transaction(w.store, w.lease() + c.lease_change, PERSON, 5, w.cache,
                                                      FRAME_MICROS);
    ASSERT_FALSE(started) << c.name;
    EXPECT_EQ(started.error(), c.expected) << c.name;
    EXPECT_EQ(w.person(), untouched) << c.name;
  }
  // Without model 558 loaded the model passes.
  TailWorld absent(std::nullopt);
  EXPECT_TRUE(absent.start());
}

TEST(PersonOuterTail, APersonChangedUnderItsTailBlocksTheDriveAndKeepsTheChange) {
  struct Case {
    const char* name;
    void (*change)(TailWorld&);
  };
  const Case cases[] = {
      {"moved", [](TailWorld& w) { w.person().set_position_raw(w.person().position_raw() + 1); }},
      {"a state bit", [](TailWorld& w) { w.person().state_flags.value ^= 0x100; }},
      {"the store moved on", [](TailWorld& w) { w.store.lease_high_word += 1; }},
      {"gone", [](TailWorld& w) { const std::uint32_t ids[] = {PERSON}; w.store.remove_live_entity_ids(ids); }},
  };
  for (const Case& c : cases) {
    TailWorld w;
    auto started = w.start();
    ASSERT_TRUE(started) << c.name;
    const std::uint64_t lease = w.lease();
    c.change(w);
    const std::vector<entity::Entity> changed(w.store.entities().begin(), w.store.entities().end());
    const OrdinaryType9OuterTailCustody out = drive_outer_tail_transaction(
        w.store, lease, PERSON, std::move(started->transaction), STAMP, started->animation_offset, nullptr, w.fx);
    EXPECT_EQ(out.tag, Tag::Blocked) << c.name;
    EXPECT_TRUE(std::ranges::equal(w.store.entities(), changed)) << c.name;
  }
}

// A task that has just published the person's basis names the words it built
// it from; the start takes that basis as the one of its angle words only when
// those words are the ones the person reads, and otherwise checks as always.
TEST(PersonOuterTail, AStartTakesAPublishedBasisOnlyFromTheWordsThePersonReads) {
  const auto words_of = [](const entity::Entity& e) {
    return std::array<std::uint16_t, 3>{hover::saturating_heading_word_from_radians(e.heading),
                                        static_cast<std::uint16_t>(e.attitude),
                                        static_cast<std::uint16_t>(e.attitude >> 16)};
  };
  struct Case {
    const char* name;
    bool spoil_basis;           // the stored basis is not the basis of the person's words
    std::uint16_t heading_off;  // the named words differ from the person's by this much
    bool starts;
  };
  const Case cases[] = {
      {"the person's own words", false, 0, true},
      {"other words, the basis the person's", false, 1, true},
      {"other words, the basis spoiled", true, 1, false},
  };
  for (const Case& c : cases) {
    TailWorld named;
    TailWorld plain;
    for (TailWorld* w : {&named, &plain}) {
      if (c.spoil_basis) w->person().body_basis->up[1] ^= 1;
    }
    std::array<std::uint16_t, 3> words = words_of(named.person());
    words[0] = static_cast<std::uint16_t>(words[0] + c.heading_off);
    auto with_words =
        start_outer_tail_transaction(named.store, named.lease(), PERSON, 5, named.cache, FRAME_MICROS, &words);
    auto without = plain.start();
    ASSERT_EQ(with_words.has_value(), c.starts) << c.name;
    ASSERT_EQ(without.has_value(), c.starts) << c.name;
    if (c.starts) {
      EXPECT_TRUE(with_words->transaction == without->transaction) << c.name;
    } else {
      EXPECT_EQ(with_words.error(), Refusal::Transaction) << c.name;
      EXPECT_EQ(without.error(), Refusal::Transaction) << c.name;
    }
  }
#ifndef NDEBUG
  // Words that do not build the stored basis, named as if they did: checked
  // builds build the basis again and stop.
  TailWorld lied;
  lied.person().body_basis->up[1] ^= 1;
  const std::array<std::uint16_t, 3> words = words_of(lied.person());
  EXPECT_THROW(
      (void)start_outer_tail_transaction(lied.store, lied.lease(), PERSON, 5, lied.cache, FRAME_MICROS, &words),
      qel_core::FatalStop);
#endif
}

// A drive trusts that a person reads back as its last commit wrote it. For
// every 16-bit word in every lane (place, speed, heading, pitch, roll) and
// spread state, timer and basis words: a committed state is read back whole,
// the kept state bits staying the person's own.
TEST(PersonOuterTail, EveryCommittedStateReadsBackAsWritten) {
  TailWorld w;
  entity::Entity& e = w.person();
  e.state_flags.value |= OUTER_TAIL_KEPT_BITS & 0x00200000;
  const std::uint32_t kept = e.state_flags.value & OUTER_TAIL_KEPT_BITS;
  std::optional<t9::OrdinaryType9OwnerState> before = snapshot_outer_tail_state(w.store, w.lease(), PERSON);
  ASSERT_TRUE(before);
  for (std::uint32_t w16 = 0; w16 <= 0xFFFF; ++w16) {
    const auto word = static_cast<std::uint16_t>(w16);
    const auto lane = [word](std::uint16_t mix) { return static_cast<std::int16_t>(word ^ mix); };
    t9::OrdinaryType9OwnerState after = *before;
    after.position_raw = {lane(0), lane(0x8001), lane(0x5A5A)};
    after.velocity_raw = {lane(0x7FFF), lane(0), lane(0xC3C3)};
    after.heading_raw = word;
    after.pitch_raw = static_cast<std::uint16_t>(word ^ 0x1234);
    after.roll_raw = static_cast<std::uint16_t>(~word);
    after.surface_runtime = w16 * 2654435761u;
    after.state_flags = w16 * 0x9E3779B9u;  // kept bits included: the person's stay
    const auto q31 = [w16](std::uint32_t mix) { return static_cast<std::int32_t>(w16 * 0x10001u ^ mix); };
    after.body_basis = {
        {q31(1), q31(0x80000000), q31(7)}, {q31(0x7FFFFFFF), q31(0), q31(3)}, {q31(5), q31(9), q31(11)}};
    ASSERT_EQ(commit_outer_tail_state(w.store, w.lease(), PERSON, 0, *before, {}, after), after) << w16;
    t9::OrdinaryType9OwnerState expected = after;
    expected.state_flags &= ~OUTER_TAIL_KEPT_BITS;
    before = snapshot_outer_tail_state(w.store, w.lease(), PERSON);
    ASSERT_TRUE(before) << w16;
    ASSERT_EQ(*before, expected) << w16;
    ASSERT_EQ(e.state_flags.value & OUTER_TAIL_KEPT_BITS, kept) << w16;
  }
}

TEST(PersonOuterTail, ABubbleWithoutABirthContextWaitsAndRisesOnTheNextDrive) {
  // Air running low: the bubble gate opens for one draw in two; find a
  // generator state that opens it.
  std::uint32_t seed = 1;
  for (;; ++seed) {
    ASSERT_LT(seed, 64u) << "no gate opened";
    UnderWater trial(4900, seed);
    if (trial.run(nullptr).tag == Tag::AwaitingBubbleAllocator) break;
  }
  UnderWater w(4900, seed);
  OrdinaryType9OuterTailCustody out = w.run(nullptr);
  ASSERT_EQ(out.tag, Tag::AwaitingBubbleAllocator);
  ASSERT_TRUE(out.pending_action);
  EXPECT_TRUE(std::holds_alternative<t9::owner_action::SpawnBubble>(*out.pending_action));
  EXPECT_EQ(snapshot_outer_tail_state(w.store, w.lease(), PERSON), out.state);
  const std::uint64_t particles = w.fx.pool.live_count;

  // A copy for a forked world holds the same transaction.
  const OrdinaryType9OuterTailCustody fork = out.fork_for_main_base_abort_transaction();
  EXPECT_EQ(fork.transaction, out.transaction);
  EXPECT_EQ(fork.pending_action, out.pending_action);

  const auto birth = world_fx::BirthContext::flat_water(100.0f);
  const OrdinaryType9OuterTailCustody again =
      drive_outer_tail_custody(w.store, w.lease(), PERSON, std::move(out), STAMP, &birth, w.fx);
  EXPECT_EQ(again.tag, Tag::Completed);
  EXPECT_EQ(w.fx.pool.live_count, particles + 1);
  EXPECT_EQ(snapshot_outer_tail_state(w.store, w.lease(), PERSON), again.state);
}

TEST(PersonOuterTail, AnExpiredPersonDiesInItsTailOrWaitsWhenItsDeathIsRefused) {
  const auto birth = world_fx::BirthContext::flat_water(100.0f);
  {
    UnderWater w(6000);
    const OrdinaryType9OuterTailCustody out = w.run(&birth);
    // The standard death published and the drive went on with the dying person.
    EXPECT_EQ(out.tag, Tag::Completed);
    EXPECT_NE(w.person().state_flags.value & 0x4000, 0u);
    EXPECT_EQ(out.state, snapshot_outer_tail_state(w.store, w.lease(), PERSON));
  }
  {
    UnderWater w(6000);
    w.person().looping_sound_attachment = 1;  // a looping sound refuses the death
    OrdinaryType9OuterTailCustody out = w.run(&birth);
    ASSERT_EQ(out.tag, Tag::LifecyclePending);
    ASSERT_TRUE(out.pending_action);
    EXPECT_TRUE(std::holds_alternative<t9::owner_action::Lifecycle>(*out.pending_action));
    EXPECT_EQ(w.person().state_flags.value & 0x4000, 0u);
    // Once the sound has stopped the waiting death publishes.
    w.person().looping_sound_attachment = 0;
    const OrdinaryType9OuterTailCustody again =
        drive_outer_tail_custody(w.store, w.lease(), PERSON, std::move(out), STAMP, &birth, w.fx);
    EXPECT_EQ(again.tag, Tag::Completed);
    EXPECT_NE(w.person().state_flags.value & 0x4000, 0u);
  }
}

// A frame's tail whose transaction stopped on a block waits in its owner:
// each later frame reports the same block and starts no other tail.
TEST(PersonOuterTail, ATransactionStoppedOnABlockWaitsWithoutStartingAgain) {
  TailWorld w;
  const auto state = snapshot_outer_tail_state(w.store, w.lease(), PERSON);
  ASSERT_TRUE(state);
  OrdinaryType9OuterTailCustody failed;
  failed.tag = Tag::Failed;
  failed.failure = t9::OrdinaryType9OwnerBlock{
      .state_before_action = *state, .block = t9::OrdinaryType9OwnerExternalBlock::InvalidSurfaceConfiguration};
  OrdinaryType9WaitingTail waiting{std::make_shared<const OrdinaryType9OuterTailCustody>(failed)};
  const OrdinaryType9WaitingTail kept = waiting;
  const entity::Entity before = w.person();
  std::uint64_t next_id = 9;
  for (int frame = 0; frame < 2; ++frame) {
    const OuterTailRun run =
        run_frame_outer_tail(w.store, w.lease(), PERSON, waiting, next_id, &w.cache, &w.fx, FRAME_MICROS, STAMP);
    EXPECT_EQ(run.kind, OuterTailRun::Kind::Waiting) << frame;
    EXPECT_EQ(run.waiting, Tag::Failed) << frame;
    EXPECT_EQ(run.detail, static_cast<std::uint32_t>(t9::OrdinaryType9OwnerExternalBlock::InvalidSurfaceConfiguration));
    EXPECT_EQ(waiting.custody, kept.custody) << frame << ": the same tail waits";
    EXPECT_EQ(next_id, 9u) << frame << ": no tail started";
    EXPECT_TRUE(w.person() == before) << frame;
  }
  EXPECT_EQ(fork_waiting_tail(waiting), waiting) << "a fork holds the same tail";
  EXPECT_NE(fork_waiting_tail(waiting).custody, waiting.custody) << "in storage of its own";
}

TEST(PersonOuterTail, ATagThreeObservationWithBitElevenVouchesOnlyForBits25And26) {
  TailWorld w;
  const auto state = snapshot_outer_tail_state(w.store, w.lease(), PERSON);
  ASSERT_TRUE(state);
  struct Case {
    const char* name;
    std::uint8_t layout;
    std::uint32_t flip;  // state bits the observation holds other than the person
    bool with_bit11;
    bool expected;
  };
  const Case cases[] = {
      {"as seen", 0, 0, false, true},
      {"another bit", 0, 0x10, false, false},
      {"tag 3 without bit 11", 3, 0x10, false, false},
      {"tag 3 with bit 11, another low bit", 3, 0x10, true, true},
      {"tag 3 with bit 11, bit 25 differs", 3, 0x02000000, true, false},
      {"another layout with bit 11", 4, 0x10, true, false},
  };
  for (const Case& c : cases) {
    entity::Entity& e = w.person();
    e.state_flags.value = c.with_bit11 ? e.state_flags.value | 1u << 11 : e.state_flags.value & ~(1u << 11);
    OuterTailObservation seen{c.layout, *snapshot_outer_tail_state(w.store, w.lease(), PERSON), {}};
    seen.state.state_flags ^= c.flip;
    EXPECT_EQ(outer_tail_observation_authenticates(w.store, w.lease(), PERSON, seen), c.expected) << c.name;
  }
  // The offset's both words count, whatever its tag.
  const OuterTailObservation offset{0, *state, {1, 7}};
  EXPECT_FALSE(outer_tail_observation_authenticates(w.store, w.lease(), PERSON, offset));
}

// A person's root owner built from its current task, its frame's tail
// completed: the scheduler hands the person on to its next root's owner
// while the person still stands as the tail left it, and keeps the owner
// once anything of it changed.
TEST(PersonOuterTail, ACompletedTailHandsTheCurrentTaskOnWhileThePersonStandsAsItLeftIt) {
  namespace sched = specialized_actor_task_production;
  using entity::OrdinaryType9SelectedRuntimeKind;
  struct Case {
    const char* name;
    void (*change)(TailWorld&, OrdinaryType9ProductionOwner&);
    bool handed_on;
  };
  const Case cases[] = {
      {"as the tail left it", [](TailWorld&, OrdinaryType9ProductionOwner&) {}, true},
      {"turned since", [](TailWorld& w, OrdinaryType9ProductionOwner&) { w.person().heading += 0.5f; }, false},
      {"moved since",
       [](TailWorld& w, OrdinaryType9ProductionOwner&) {
         w.person().set_motion_raw(w.person().position_raw() + 1, w.person().velocity_raw());
       },
       false},
      {"its surface timer run since",
       [](TailWorld& w, OrdinaryType9ProductionOwner&) {
         w.person().surface_timer = entity::RetailRuntimeValue<std::uint32_t>::known(20);
       },
       false},
      {"its tail settled", [](TailWorld&, OrdinaryType9ProductionOwner& r) { r.settle_outer_tail(); }, false},
      {"the store moved on", [](TailWorld& w, OrdinaryType9ProductionOwner&) { w.store.lease_high_word += 1; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TailWorld w;
    const std::uint64_t lease = w.lease();
    const OuterTailRun run = run_outer_tail(w.store, lease, PERSON, 5, &w.cache, &w.fx, FRAME_MICROS, STAMP);
    ASSERT_EQ(run.kind, OuterTailRun::Kind::Completed);
    EXPECT_EQ(snapshot_outer_tail_state(w.store, lease, PERSON), run.observation.state);

    // The owner of the task the person runs, built from its publication.
    const sched::SpecializedActorTaskFamilyTable& families = sched::shipped_family_table();
    const auto kind = w.person().type9_selected_runtime_kind;
    ASSERT_EQ(kind, OrdinaryType9SelectedRuntimeKind::WanderNearPublished);
    auto authority = families.type9().from_publication(w.person(), OrdinaryType9RootPublication{});
    ASSERT_TRUE(authority);
    auto owner = sched::SpecializedActorTaskOwner::from_current_type9(std::move(*authority), lease, PERSON, 3);
    auto& record = *owner.get_if<sched::SpecializedActorTaskFamily::OrdinaryType9Wander>();
    record.observe_outer_tail(run.observation);
    record.progress = 1;
    record.marker = 61;
    c.change(w, record);

    const auto next = sched::SpecializedActorTaskOwner::continue_current_type9(owner, w.store, families);
    const auto* handed = next.get_if<sched::SpecializedActorTaskFamily::OrdinaryType9Wander>();
    ASSERT_NE(handed, nullptr);
    if (!c.handed_on) {
      EXPECT_EQ(next, owner);
      continue;
    }
    // A fresh owner of the same root under the old lease and lease word, its
    // tail idle and the publication gone on into its authority.
    EXPECT_EQ(handed->lease(), (ActorLease{lease, PERSON}));
    EXPECT_EQ(handed->lease_word, 3u);
    EXPECT_EQ(handed->outer_tail, OrdinaryType9OuterTail::Idle);
    EXPECT_EQ(handed->observation, std::nullopt);
    EXPECT_EQ(handed->progress, 0u);
    ASSERT_TRUE(handed->authority);
    EXPECT_EQ(handed->authority->root_publication, OrdinaryType9RootPublication{});
  }
}

}  // namespace
}  // namespace qel_game::ordinary_type9_outer_tail::ordinary_type9_outer_tail_test
