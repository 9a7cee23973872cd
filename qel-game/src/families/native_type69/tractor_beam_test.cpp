/*
 * Checks the beam against small worlds built anew for each scenario: first the pull arithmetic
 * alone, then adoption, the search's time limit, the pull on a seized target, and the ways a beam
 * ends. Table rows each spoil or place one thing, so a failure names its cause. Most scenarios go
 * through the Beaming fixture, which drives search and run_tasks directly; the later ones use the
 * whole tick to see which outcome and owner it gives back. Distances are often raw position units,
 * 256 to a world unit.
 */
#include "qel_game/families/native_type69/tractor_beam.hpp"

#include <gtest/gtest.h>

#include "qel_game/actors/actor_task_dispatcher.hpp"
#include "testkit/tractor_beam_world.hpp"

namespace qel_game::native_type69::tractor_beam_test {

namespace {

using actor_task_dispatcher::ActorTaskRuntime;
using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;
using testkit::TractorBeamWorld;
using Kind = Type69Error::Kind;

// Used on both words of state_flags: set in value it marks an entity dead, cleared in known_mask
// it leaves unknown whether the entity is dead. Adoption answers the two with different errors.
constexpr std::uint32_t DEAD_BIT = 0x4000;

// Each cast keeps the low 16 bits of its shift and reads them as signed, so a component of 0xFFFF
// comes back as -1. Bits 48 to 63 are not compared.
std::array<std::int16_t, 3> unpacked(std::uint64_t f) {
  return {static_cast<std::int16_t>(f), static_cast<std::int16_t>(f >> 16), static_cast<std::int16_t>(f >> 32)};
}

// A generator state whose next step lets the search look (bits 0x30000 clear).
std::uint32_t looking_seed() {
  // Seeds 0, 1 and 2 step to 0x269EC3, 0x29E2C0 and 0x2D26BD, which all have bit 16 or 17 set;
  // seed 3 steps to 0x306ABA and is returned.
  for (std::uint32_t seed = 0;; ++seed) {
    if (((seed * 214013u + 2531011u) & 0x30000u) == 0) return seed;
  }
}

// Gives write access to the live task state, so a test can set its clock. The beam must be
// searching: its Primary slot has to hold a SharedRetarget task, which is no longer so once the
// beam has died.
SharedRetargetTaskState& retarget(entity::Entity& beam) {
  const auto id = *beam.actor_tasks.task_in_slot(ActorTaskSlot::Primary);
  return *const_cast<actor_task_owner::ActorTaskWrapper<ActorTaskRuntime>*>(beam.actor_tasks.wrappers().find(id))
              ->state->get_if<ActorTaskRuntimeFamily::SharedRetarget>();
}

// The world with the shooter out of the beam's reach and the target next to it.
struct Beaming : TractorBeamWorld {
  // The pair stands 5.5 world units apart, which is 1,408 raw: beyond the slack of 1,024 and
  // within the 2,560 at which the beam lets go.
  Beaming() {
    at(SHOOTER).position = {96.0f, 5.0f, 100.0f};
    at(TARGET).position = {101.5f, 5.0f, 100.0f};
  }
  // Seizes the target through the search.
  void seize() {
    // The search draws from this generator, so without a chosen seed it might not look at all and
    // the target would stay free.
    fx.random.state = looking_seed();
    const Type69Owner searching = owner();
    // A failed ASSERT returns from this helper only, not from the test that called it, so the
    // test's later checks still run.
    ASSERT_TRUE(search(manager, BEAM, searching.secondary_task, fx.random).has_value());
    ASSERT_EQ(owner().phase, Type69Owner::Phase::Beam);
  }
  // Takes the owner anew on each call, because a run can change the beam's phase and tasks and
  // leave an earlier owner stale.
  Type69DeathResult run(std::uint32_t micros = 20000, bool detailed = true) {
    return run_tasks(manager, owner(), fx.random, fx, micros, detailed);
  }
  // Packs raw words as x, y, z from the low end; 0x500 is 5.0 and 0x6400 is 100.0. Velocities are
  // cleared so that whatever a later run leaves there is the pull's work alone.
  void place(std::uint16_t target_x, std::uint16_t shooter_x, std::uint16_t shooter_y = 0x500) {
    at(TARGET).set_position_raw(target_x | std::uint64_t{0x500} << 16 | std::uint64_t{0x6400} << 32);
    at(SHOOTER).set_position_raw(shooter_x | std::uint64_t{shooter_y} << 16 | std::uint64_t{0x6400} << 32);
    at(TARGET).velocity = {};
    at(SHOOTER).velocity = {};
  }
};

TEST(TractorPull, GrowsAsThePairComesCloser) {
  struct PullCase {
    std::array<std::int32_t, 3> d;
    std::uint32_t squared;
    std::uint32_t micros;
    std::array<std::int16_t, 3> f;
  };
  // At 20,000 microseconds the force falls from 40 just outside the slack to 18 at 2,000 and to 0
  // at 2,560. The diagonal row has a squared distance of 3 * 1200 * 1200 = 4320000 and shares its
  // force equally among the axes. The values are compared exactly, so a change in rounding shows
  // here.
  const PullCase cases[] = {
      {{1025, 0, 0}, 1050625, 20000, {40, 0, 0}},
      {{2000, 0, 0}, 4000000, 20000, {18, 0, 0}},
      {{0, 0, 1500}, 2250000, 125000, {0, 0, 203}},
      {{1200, 1200, 1200}, 4320000, 20000, {9, 9, 9}},
      {{2560, 0, 0}, 6553600, 20000, {0, 0, 0}},
  };
  for (const PullCase& c : cases) {
    EXPECT_EQ(unpacked(tractor_pull_raw(c.d, c.squared, c.micros)), c.f) << c.d[0] << " " << c.squared;
  }
}

TEST(TractorBeam, AdoptsWhatItsConstructorBuilds) {
  TractorBeamWorld w;
  const auto owner = Type69Owner::adopt(w.manager, TractorBeamWorld::BEAM);
  ASSERT_TRUE(owner.has_value());
  EXPECT_EQ(owner->phase, Type69Owner::Phase::Search);
  // The entity id fills the low 32 bits and the lease word the high ones, so the same id under
  // another lease word is a different identity.
  EXPECT_EQ(owner->allocation_identity, (std::uint64_t{3} << 32) | TractorBeamWorld::BEAM);
  EXPECT_TRUE(authenticate_metadata(testkit::tractor_beam_metadata()).has_value());

  struct AdoptCase {
    const char* what;
    void (*spoil)(entity::Entity&);
    Type69Error error;
  };
  // The expected error tells which kind of check refused: Allocation for a beam that is not this
  // store's or not built as one, a runtime error for a state bit that is not known, Graph for a
  // known beam whose death or tasks rule it out.
  const AdoptCase cases[] = {
      {"another model", [](entity::Entity& e) { e.model_slots[2] = 79; }, Type69Error::of(Kind::Allocation)},
      // A beam is the one its own recorded lease names, under the store's
      // lease word now: one built in an earlier store, or carrying another
      // beam's lease or none, is no beam of this store.
      {"built before the store was renewed", [](entity::Entity& e) { e.beam_lease->frame_token -= std::uint64_t{1} << 32; },
       Type69Error::of(Kind::Allocation)},
      {"another beam's lease", [](entity::Entity& e) { e.beam_lease->entity_id += 1; }, Type69Error::of(Kind::Allocation)},
      {"no lease of its own", [](entity::Entity& e) { e.beam_lease.reset(); }, Type69Error::of(Kind::Allocation)},
      {"no published slot",
       [](entity::Entity& e) { e.initial_behavior = decltype(e.initial_behavior)::unresolved(); },
       Type69Error::of(Kind::Allocation)},
      {"dead bit unknown", [](entity::Entity& e) { e.state_flags.known_mask &= ~DEAD_BIT; },
       Type69Error::runtime("state bits")},
      {"dead", [](entity::Entity& e) { e.state_flags.value |= DEAD_BIT; }, Type69Error::of(Kind::Graph)},
      {"a Tertiary task",
       [](entity::Entity& e) {
         e.actor_tasks.replace_prepared_with_retirement(ActorTaskSlot::Tertiary, ActorTaskRuntime::make<ActorTaskRuntimeFamily::TractorBeam>());
       },
       Type69Error::of(Kind::Graph)},
  };
  for (const AdoptCase& c : cases) {
    // A fresh world for each row keeps one row's damage from causing the next row's refusal.
    TractorBeamWorld spoiled;
    c.spoil(spoiled.beam());
    const auto refused = Type69Owner::adopt(spoiled.manager, TractorBeamWorld::BEAM);
    ASSERT_FALSE(refused.has_value()) << c.what;
    EXPECT_EQ(refused.error(), c.error) << c.what;
  }
  // The store renewed under a beam that stays: the beam's lease is stale.
  TractorBeamWorld renewed;
  // Must hold before the store changes, so that the refusal below can come only from the raised
  // lease word; the beam itself is not touched.
  ASSERT_TRUE(manager_allocation_authenticates(renewed.manager, TractorBeamWorld::BEAM));
  renewed.manager.lease_high_word += 1;
  EXPECT_FALSE(manager_allocation_authenticates(renewed.manager, TractorBeamWorld::BEAM));
  EXPECT_EQ(Type69Owner::adopt(renewed.manager, TractorBeamWorld::BEAM).error(), Type69Error::of(Kind::Allocation));
  // The record's body and its initializer's words, each off by one.
  using Metadata = entity_collision_state::EntityTypeRuntimeMetadata;
  const std::pair<const char*, void (*)(Metadata&)> wrong_records[] = {
      {"mass", [](Metadata& m) { m.mass = 11; }},
      {"guard range", [](Metadata& m) { m.initializer->raw_dword_at_0xc8 = 513; }},
      {"candidate filter", [](Metadata& m) { m.initializer->raw_dword_at_0xcc = 12; }},
      {"first further word", [](Metadata& m) { m.initializer->raw_dword_at_0x11c = 2; }},
      {"second further word", [](Metadata& m) { m.initializer->raw_dword_at_0x124 = 1; }},
  };
  for (const auto& [what, spoil] : wrong_records) {
    auto wrong = testkit::tractor_beam_metadata();
    spoil(wrong);
    EXPECT_EQ(authenticate_metadata(wrong).error(), Type69Error::of(Kind::Metadata)) << what;
  }
}

TEST(TractorBeam, SearchesForASecondThenDiesQuietly) {
  Beaming w;
  w.at(TractorBeamWorld::TARGET).position = {140.0f, 5.0f, 140.0f};  // nothing to seize
  // The clock counts whole milliseconds and the limit is strict: 999 plus the 1,000 microseconds
  // of the first run gives 1,000, which still searches, and the second run gives 1,001, which is
  // over.
  retarget(w.beam()).elapsed_ms = 999;
  auto ran = w.run(1000);
  ASSERT_TRUE(ran.has_value());
  EXPECT_FALSE(*ran) << "at 1,000 ms it still searches";
  EXPECT_EQ(retarget(w.beam()).elapsed_ms, 1000u);
  ran = w.run(1000);
  ASSERT_TRUE(ran.has_value());
  EXPECT_TRUE(*ran) << "at 1,001 ms it dies";
  const entity::Entity& beam = w.beam();
  EXPECT_NE(beam.state_flags.value & DEAD_BIT, 0u);
  // Of these three bits the quiet death leaves only 0x100000 set; the other two must end up clear.
  EXPECT_EQ(beam.state_flags.value & (0x20000 | 0x40000 | 0x100000), 0x100000u);
  EXPECT_EQ(beam.health_state, entity_collision_state::RetailRuntimeValue<std::uint32_t>::known(0));
  EXPECT_FALSE(beam.actor_tasks.task_in_slot(ActorTaskSlot::Primary).has_value());
  ASSERT_EQ(w.fx.events.size(), 1u);
  const auto* sound = std::get_if<world_fx::PositionalSoundEvent>(&w.fx.events.front());
  ASSERT_NE(sound, nullptr);
  EXPECT_EQ(sound->sound_id, QUIET_DEATH_SOUND);
  EXPECT_TRUE(w.fx.take_network_sends().empty()) << "a local sound";
  EXPECT_FALSE(Type69Owner::adopt(w.manager, TractorBeamWorld::BEAM).has_value());
  // A second quiet death changes nothing.
  const entity::Entity dead = w.beam();
  // True means the beam is dead, not that this call killed it. Comparing the whole entity shows
  // that a repeat leaves every compared field as it was.
  EXPECT_EQ(begin_quiet_death(w.manager, TractorBeamWorld::BEAM, w.fx), true);
  EXPECT_EQ(w.beam(), dead);
}

TEST(TractorBeam, PullsByTheDistanceOfTargetAndShooter) {
  struct BeamCase {
    const char* what;
    std::uint16_t target_x, shooter_x, shooter_y;
    bool pulled;
    bool died;
  };
  // The limits are tested on squares: 2560 * 2560 = 6553600 still holds, and one raw unit of y
  // adds 1 and breaks it. In the last row, 32768 read as a signed word is -32768, so the
  // difference is 64035 and its square 4100481225, past the signed 32-bit maximum of 2147483647.
  const BeamCase cases[] = {
      {"1,408 raw apart: pulled", 0x6400, 0x6400 - 1408, 0x500, true, false},
      {"exactly 1,024 apart (D = 1048576): slack", 0x6400, 0x6400 - 1024, 0x500, false, false},
      {"exactly 2,560 apart: pulled with force 0", 0x6400, 0x6400 - 2560, 0x500, false, false},
      {"D = 6553601: the beam lets go and dies", 0x6400, 0x6400 - 2560, 0x501, false, true},
      {"31267 against 32768: the square wraps, nothing happens", 31267, 32768, 0x500, false, false},
  };
  for (const BeamCase& c : cases) {
    Beaming w;
    w.seize();
    w.place(c.target_x, c.shooter_x, c.shooter_y);
    const auto ran = w.run();
    ASSERT_TRUE(ran.has_value()) << c.what << ": " << debug_text(ran.error());
    EXPECT_EQ(*ran, c.died) << c.what;
    const auto target_v = entity::raw_velocity(w.at(TractorBeamWorld::TARGET));
    const auto shooter_v = entity::raw_velocity(w.at(TractorBeamWorld::SHOOTER));
    // The target stands at the larger x, so a pull toward the shooter is negative. The row at
    // 2,560 counts as not pulled because a force of 0 leaves the velocity at zero.
    EXPECT_EQ(target_v[0] < 0, c.pulled) << c.what << ": the target drawn toward the shooter";
    EXPECT_EQ(shooter_v[0], -target_v[0]) << c.what;
    if (!c.died) {
      EXPECT_EQ(w.beam().position_raw() & 0xFFFF, c.target_x) << c.what << ": it rides its target";
    }
  }
}

TEST(TractorBeam, ATargetThatDiesSendsItBackToSearching) {
  Beaming w;
  w.seize();
  // Only the target's dead bit changes; it stays in the store, so the beam finds it and sees that
  // it is dead.
  w.at(TractorBeamWorld::TARGET).state_flags.value |= DEAD_BIT;
  const auto ran = w.run();
  ASSERT_TRUE(ran.has_value());
  EXPECT_FALSE(*ran);
  const Type69Owner searching = w.owner();
  EXPECT_EQ(searching.phase, Type69Owner::Phase::Search);
  // The 20 milliseconds of this run are not charged to the new search, which has its full time
  // ahead.
  EXPECT_EQ(retarget(w.beam()).elapsed_ms, 0u) << "a fresh second";
}

// A beam whose shooter is gone reports it once and dies, rather than riding
// its target blocked for ever.
TEST(TractorBeam, AShooterGoneIsReportedOnceAndTheBeamDies) {
  Beaming w;
  w.seize();
  // Removed after the seizure, since the beam must already hold its target for the missing shooter
  // to matter to the pull.
  w.manager.remove_live_entity_ids(std::array<std::uint32_t, 1>{TractorBeamWorld::SHOOTER});
  auto ran = w.run();
  ASSERT_FALSE(ran.has_value());
  Type69Error gone = Type69Error::of(Kind::RetailCrashOwnerGone);
  gone.beam_id = TractorBeamWorld::BEAM;
  gone.shooter_id = TractorBeamWorld::SHOOTER;
  EXPECT_EQ(ran.error(), gone);

  // The same loss through the whole tick: the error becomes a Blocked outcome with the same
  // reason, and the beam is killed as well, so no owner is left to report it again next frame.
  Beaming ticked;
  ticked.seize();
  ticked.manager.remove_live_entity_ids(std::array<std::uint32_t, 1>{TractorBeamWorld::SHOOTER});
  ticked.beam().scheduler_step_timer = entity_collision_state::RetailRuntimeValue<std::uint32_t>::known(125000);
  Type69TickResult first = tick_type69(ticked.manager, ticked.owner(), ticked.fx.random, ticked.fx, 20000);
  ASSERT_EQ(first.outcome.kind, Type69Outcome::Kind::Blocked) << debug_text(first.outcome.reason);
  EXPECT_EQ(first.outcome.reason, gone);
  EXPECT_FALSE(first.owner.has_value()) << "the dead beam is dropped";
  EXPECT_NE(ticked.beam().state_flags.value & DEAD_BIT, 0u);
}

TEST(TractorBeam, TickRefusesARemoteOrCarriedBeam) {
  TractorBeamWorld remote;
  remote.beam().state_flags.value |= 0x80000000u;
  const Type69TickResult r = tick_type69(remote.manager, remote.owner(), remote.fx.random, remote.fx, 20000);
  EXPECT_EQ(r.outcome.kind, Type69Outcome::Kind::Blocked);
  EXPECT_EQ(r.outcome.reason, Type69Error::runtime("local unattached beam"));
  // False is a success that did not kill: a beam with the top state bit set is left alive rather
  // than refused with an error.
  EXPECT_EQ(begin_quiet_death(remote.manager, TractorBeamWorld::BEAM, remote.fx), false) << "not killed either";

  TractorBeamWorld changed;
  // Taken while the beam is still intact, so it is the tick's own fresh adoption that must notice
  // the changed model.
  const Type69Owner stale = changed.owner();
  changed.beam().model_slots[0] = 1;
  EXPECT_EQ(tick_type69(changed.manager, stale, changed.fx.random, changed.fx, 20000).outcome.kind,
            Type69Outcome::Kind::Dropped);
}

}  // namespace

}  // namespace qel_game::native_type69::tractor_beam_test
