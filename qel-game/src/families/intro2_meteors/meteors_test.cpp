/*
 * Exercises the meteors from publication to removal, on a small test world that holds one
 * constructed meteor, a store, a model cache and the effects. Publishing yields the owner; a tick
 * takes that owner and returns it, or none, beside the outcome. A tick that ends in Terminal hands
 * over a receipt, which the death tests instead obtain by beginning the death directly, and
 * completing the death consumes it. Rolling steps, axis rotation, the trail and the ground
 * response are also called on their own with hand-worked numbers. Refusal tests spoil one
 * condition at a time in a fresh world, so the expected reason can come from that condition alone.
 */
#include "qel_game/families/intro2_meteors/meteors.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "qel_core/fatal.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "testkit/cache_models.hpp"
#include "testkit/meteor_world.hpp"
#include "testkit/std_capture.hpp"

namespace qel_game::intro2_meteors::meteors_test {

using actor_task_dispatcher::ActorTaskRuntimeFamily;
using entity::ActorTaskSlot;
using entity::Entity;
template <class T>
using Known = entity::RetailRuntimeValue<T>;

using testkit::METEOR_ID;
using testkit::METEOR_SIZE;
using testkit::MeteorWorld;

// What a tick came to, for failure messages.
std::string told(const Intro2MeteorOutcome& outcome) {
  // Blocked is the one outcome that carries a reason, so it is told apart before the plain names
  // are looked up.
  if (const auto* refused = std::get_if<meteor_outcome::Blocked>(&outcome)) {
    return "Blocked(" + std::string(debug_name(refused->reason)) + ")";
  }
  // The names must stand in the order of the variant's alternatives, because index() picks them.
  // "Blocked" is handled above but has to keep its place, or Dropped (index 4) would read past the
  // end.
  static constexpr const char* KINDS[] = {"Waiting", "Advanced", "Terminal", "Blocked", "Dropped"};
  return KINDS[outcome.index()];
}

// --- publication and adoption ---------------------------------------------------

TEST(MeteorPublication, PublishesTheMeteorStillAtItsLaunchPoint) {
  MeteorWorld w;
  const Intro2MeteorOwner owner = w.publish();
  const Entity& e = w.meteor();
  EXPECT_EQ(owner.spawn_index, 31u);
  EXPECT_EQ(owner.entity_id, METEOR_ID);
  // The owner carries copies of the tasks in its two slots, and these must equal what the entity
  // holds.
  EXPECT_EQ(owner.primary_task, *e.actor_tasks.task_in_slot(ActorTaskSlot::Primary));
  EXPECT_EQ(owner.tertiary_task, *e.actor_tasks.task_in_slot(ActorTaskSlot::Tertiary));
  EXPECT_FALSE(e.actor_tasks.task_in_slot(ActorTaskSlot::Secondary));
  // 5 units back in x, 10 ahead in z, flying (1500, -400, -3000) raw.
  EXPECT_EQ(entity::raw_position(e), (RawPosition{0x8200, 0x1900, 0x9A00}));
  EXPECT_EQ(entity::raw_velocity(e), (hover::RawVelocity{1500, -400, -3000}));
  // All three enable bits must be clear: the meteor has its launch velocity already, but its
  // behaviour waits for the script.
  EXPECT_EQ(e.state_flags.value & meteor_bit::BEHAVIOR_ENABLE, 0u);
  EXPECT_EQ(e.health_state, Known<std::uint32_t>::known(100));
  const auto* trail = e.actor_task_state(ActorTaskSlot::Tertiary)->get_if<ActorTaskRuntimeFamily::TrailingFire>();
  EXPECT_EQ(*trail, (TrailingFireTaskState{0, 40, false}));
  const auto* rolling = e.actor_task_state(ActorTaskSlot::Primary)->get_if<ActorTaskRuntimeFamily::BoulderRolling>();
  // The rolling task remembers the constructed place, not the launch point. A unit is 256 raw:
  // 0x8700 - 0x8200 = 0x500 is the 5 units in x, and 0x9A00 - 0x9000 = 0xA00 the 10 in z.
  EXPECT_EQ(*rolling, BoulderRollingTaskState::flight({0x8700, 0x1900, 0x9000}));
  // Fatal on failure, since the next check dereferences this pointer.
  ASSERT_NE(e.behavior_context.known_value(), nullptr);
  EXPECT_EQ((*e.behavior_context.known_value())->descriptor.program()->descriptor_address, METEOR_BEHAVIOR_IDENTITY);
  // Adoption must rebuild the very same owner from the entity alone.
  EXPECT_EQ(adopt_published(e), owner);
}

// Each case spoils the entity or its type's metadata before publishing. The expected reasons
// separate an entity that is no meteor, metadata that does not fit, and a meteor no longer in its
// freshly constructed state.
TEST(MeteorPublication, ARefusedMeteorIsLeftAsItWas) {
  struct Case {
    const char* what;
    std::function<void(Entity&, entity::EntityTypeRuntimeMetadata&)> spoil;
    Intro2MeteorBlock reason;
  };
  const Case cases[] = {
      {"no meteor's spawn index", [](Entity& e, auto&) { e.authored_spawn_index = 32; }, Intro2MeteorBlock::Identity},
      {"another model", [](Entity& e, auto&) { e.model_slots[3] = 561; }, Intro2MeteorBlock::Identity},
      {"carried", [](Entity& e, auto&) { e.carrier_id = 3; }, Intro2MeteorBlock::Identity},
      {"health 99", [](Entity&, auto& m) { m.initial_health = 99; }, Intro2MeteorBlock::Metadata},
      {"moved one raw unit",
       [](Entity& e, auto&) { e.set_position_raw(RawPosition{0x8701, 0x1900, 0x9000}.packed()); },
       Intro2MeteorBlock::AlreadyPublished},
      {"turned", [](Entity& e, auto&) { e.heading = 0.01f; }, Intro2MeteorBlock::AlreadyPublished},
      {"already rolling",
       [](Entity& e, auto&) {
         // The place and heading are untouched here; a rolling task in Primary is enough to count
         // as published.
         e.actor_tasks.replace_prepared_with_retirement(
             ActorTaskSlot::Primary, entity::ActorTaskRuntime::make<ActorTaskRuntimeFamily::BoulderRolling>());
       },
       Intro2MeteorBlock::AlreadyPublished},
  };
  for (const Case& c : cases) {
    MeteorWorld w;
    Entity e = MeteorWorld::constructed();
    entity::EntityTypeRuntimeMetadata metadata = w.store.type_metadata[METEOR_TYPE];
    c.spoil(e, metadata);
    // Copied after the spoiling, so the comparison below shows only what the refused call itself
    // wrote, which must be nothing.
    const Entity before = e;
    EXPECT_EQ(publish_intro2_meteor(e, metadata, w.fx.random), std::unexpected(c.reason)) << c.what;
    EXPECT_EQ(e, before) << c.what;
  }
}

// The indices have a gap: 32 belongs to no meteor, as the refusal cases above show.
TEST(MeteorPublication, EachTablePlacePublishes) {
  for (std::uint64_t index : {31u, 33u, 34u, 35u}) {
    MeteorWorld w;
    Entity e = MeteorWorld::constructed(index);
    EXPECT_TRUE(publish_intro2_meteor(e, w.store.type_metadata[METEOR_TYPE], w.fx.random)) << index;
  }
}

TEST(MeteorAdoption, OtherTasksAreNoMeteorsTasks) {
  MeteorWorld w;
  w.publish();
  Entity& e = w.meteor();
  // Primary and Tertiary are still right; a live task in Secondary alone breaks the adoption.
  e.actor_tasks.replace_prepared_with_retirement(ActorTaskSlot::Secondary,
                                                 entity::ActorTaskRuntime::make<ActorTaskRuntimeFamily::TrailingFire>());
  EXPECT_EQ(adopt_published(e), std::unexpected(Intro2MeteorBlock::TaskChanged));
  // The slots stay wrong while the type becomes wrong too. Identity is now reported instead of
  // TaskChanged, so the entity is judged before its tasks.
  e.entity_type = 35;
  EXPECT_EQ(adopt_published(e), std::unexpected(Intro2MeteorBlock::Identity));
}

// --- rolling, trail and terrain ---------------------------------------------------

TEST(MeteorRolling, StallsOnTheEleventhStepInPlace) {
  BoulderRollingTaskState s = BoulderRollingTaskState::flight({0x100, 0x200, 0x300});
  // Any nonzero value serves: it shows that the words are left alone through ten steps and cleared
  // on the eleventh.
  s.movement_words_at_0x14 = 9;
  hover::RawVelocity v{0, 0, 0};
  hover::HoverBasis basis = hover::HoverBasis::from_angle_words(0, 0, 0);
  // The place equals the one given to flight(), so even the first step counts as stationary. A
  // step reports the stall once the count exceeds 10.
  for (int i = 1; i <= 10; ++i) EXPECT_FALSE(s.step({0x100, 0x200, 0x300}, v, basis, METEOR_SIZE, 20000, true)) << i;
  EXPECT_EQ(s.movement_words_at_0x14, 9u);
  EXPECT_TRUE(s.step({0x100, 0x200, 0x300}, v, basis, METEOR_SIZE, 20000, true));
  EXPECT_EQ(s.movement_words_at_0x14, 0u);
  EXPECT_TRUE(s.step({0x100, 0x200, 0x300}, v, basis, METEOR_SIZE, 20000, true));
  // The count runs on past the limit, and time is added on stalled steps too: 12 steps of 20 ms
  // make 240 ms.
  EXPECT_EQ(s.stationary_visits, 12u);
  EXPECT_EQ(s.elapsed_ms, 240u);
  // A step elsewhere starts counting again.
  EXPECT_FALSE(s.step({0x101, 0x200, 0x300}, v, basis, METEOR_SIZE, 20000, true));
  // One raw unit in x is movement enough to reset the count.
  EXPECT_EQ(s.stationary_visits, 0u);
}

TEST(MeteorRolling, FrictionSlowsTheHorizontalSpeedWithoutReversingIt) {
  BoulderRollingTaskState s = BoulderRollingTaskState::flight({0, 0, 0});
  hover::HoverBasis basis = hover::HoverBasis::from_angle_words(0, 0, 0);
  hover::RawVelocity v{100, -50, -3};
  // 40960 µs: 5 a step.
  EXPECT_FALSE(s.step({0x10, 0, 0}, v, basis, METEOR_SIZE, 40960, false));
  // x goes from 100 to 95. z would pass zero (-3 + 5 = 2), so it stops at 0. The vertical -50 is
  // no part of the friction.
  EXPECT_EQ(v, (hover::RawVelocity{95, -50, 0}));
  EXPECT_EQ(basis, hover::HoverBasis::from_angle_words(0, 0, 0)) << "no roll, no turn";
  // The previous place is updated even when the step does not turn the basis, so the next step
  // measures from here.
  EXPECT_EQ(s.previous_position_raw, (std::array<std::uint16_t, 3>{0x10, 0, 0}));
}

TEST(MeteorRolling, ARollTurnsTheBasisAsItMoves) {
  BoulderRollingTaskState s = BoulderRollingTaskState::flight({0x1000, 0, 0x1000});
  const hover::HoverBasis rest = hover::HoverBasis::from_angle_words(0, 0, 0);
  hover::HoverBasis basis = rest;
  hover::RawVelocity v{};
  // Velocity and elapsed time are both zero, so the turn can come only from the 64 raw units
  // between the previous place and this one. The last argument is what permits turning; the
  // friction test passes false and its basis stays put.
  s.step({0x1000 - 64, 0, 0x1000}, v, basis, METEOR_SIZE, 0, true);
  EXPECT_NE(basis, rest);
  // Each axis keeps its length within rounding.
  for (const auto& axis : {basis.lateral, basis.up, basis.forward}) {
    // Q31 components are divided by 2^31, which makes a full-length axis 1.0. Drift here would
    // scale the basis as well as turn it.
    const double length = std::hypot(double(axis[0]), double(axis[1]), double(axis[2])) / 2147483648.0;
    EXPECT_NEAR(length, 1.0, 1e-3);
  }
}

TEST(MeteorRolling, RotatePairByAQuarterTurnSwapsTheAxes) {
  // Both vectors have length one half in Q31. A quarter turn takes a onto the old b and b onto
  // minus the old a; the sign on b fixes the direction of the turn.
  hover::Q31Axis a{0x40000000, 0, 0};
  hover::Q31Axis b{0, 0x40000000, 0};
  rotate_pair(a, b, 0x4000);
  EXPECT_EQ(a[0], 0);
  EXPECT_NEAR(a[1], 0x40000000, 0x10000);
  EXPECT_NEAR(b[0], -0x40000000, 0x10000);
  EXPECT_EQ(b[1], 0);
}

TEST(MeteorTrail, OneFlamePerThirtyMillisecondsRoundedUp) {
  // The pairs sit on both sides of the boundaries: 30000 µs is exactly one flame, while 30001
  // already rounds up to two. Zero time still gives one.
  const std::pair<std::uint32_t, std::uint32_t> cases[] = {{0, 1}, {30000, 1}, {30001, 2}, {90000, 3}, {90001, 4}};
  for (const auto& [micros, flames] : cases) {
    world_fx::WorldFx fx;
    for (int i = 0; i < 8; ++i) fx.advance_frame_pacing(20000);
    // Copied after the frame pacing has run, so that only the trail's own draws are compared.
    const auto before = fx.random;
    EXPECT_EQ(emit_meteor_trail(fx, METEOR_ID, {0x1000, 0x800, 0x1000}, {1000, 0, 0}, micros), flames) << micros;
    auto expected = before;
    // Replays the draws by hand: two flames need six. One draw more or less would shift every
    // later result taken from the same generator.
    for (std::uint32_t i = 0; i < 3 * flames; ++i) expected.next();
    EXPECT_EQ(fx.random, expected) << "three draws a flame";
  }
}

TEST(MeteorTerrain, ParallelMotionOnlyMovesTheBodyOut) {
  // The normal is Q12, so 4096 is 1.0 straight up. The velocity has no part along it, hence no
  // blow; the depth alone acts, 0x50 + 0x200 = 0x250.
  const TerrainContact ground{.depth = 0x200, .normal_q12 = {0, 4096, 0}};
  const MeteorTerrainResponse r = plan_meteor_terrain_response({0x100, 0x50, 0x300}, {700, 0, -80}, 100, ground);
  EXPECT_EQ(r, (MeteorTerrainResponse{0, 0, {0x100, 0x250, 0x300}, {700, 0, -80}}));
}

TEST(MeteorTerrain, ABlowIntoTheGroundBouncesBack) {
  const TerrainContact ground{.depth = 0, .normal_q12 = {0, 4096, 0}};
  const MeteorTerrainResponse r = plan_meteor_terrain_response({0x100, 0x50, 0x300}, {0, -1000, 0}, 100, ground);
  // d = -1000: j = 1999, k = 999; the velocity gains 999 up.
  EXPECT_EQ(r.velocity, (hover::RawVelocity{0, -1, 0}));
  // The impulse is twice j, 2 * 1999.
  EXPECT_EQ(r.impulse, 3998u);
  // Worked through: 999 * 999 = 998001, shifted by 7 gives 7796, times the mass 100 is 779600, and
  // shifted by 10 gives 761. That is under 2000, so such a blow would do no damage.
  EXPECT_EQ(r.strength, ((999 * 999) >> 7) * 100 >> 10);
}

TEST(MeteorTerrain, OnlyWhatExceeds2000Hurts) {
  // Damage is the strength less 2000 and never negative: 2001 gives 1, while 2000 and -5 give 0.
  const std::pair<std::int32_t, std::int32_t> cases[] = {{0, 0}, {2000, 0}, {2001, 1}, {2100, 100}, {-5, 0}};
  for (const auto& [strength, damage] : cases) EXPECT_EQ(meteor_impact_damage(strength), damage) << strength;
}

// --- the tick -----------------------------------------------------------------------

TEST(MeteorTick, WithItsBehaviourOffOnlyTheMotionRuns) {
  MeteorWorld w;
  const Intro2MeteorOwner owner = w.publish();
  const auto tasks_before = w.meteor().actor_tasks;
  const MeteorTick t = w.tick(owner);
  ASSERT_EQ(t.owner, owner);
  const auto* advanced = std::get_if<meteor_outcome::Advanced>(&t.outcome);
  ASSERT_NE(advanced, nullptr) << told(t.outcome);
  EXPECT_EQ(advanced->trail_attempts, 0u);
  // Equal tasks also mean that the rolling time stood still, so a meteor waiting for the script
  // uses up none of its five seconds.
  EXPECT_EQ(w.meteor().actor_tasks, tasks_before) << "no roll, no trail";
  EXPECT_EQ(entity::raw_velocity(w.meteor()), (hover::RawVelocity{1500, -400, -3000})) << "no gravity";
}

TEST(MeteorTick, RollingTrailsAndFalls) {
  MeteorWorld w;
  // MOVES is one of the BEHAVIOR_ENABLE bits, so setting it switches the behaviour on; ROLLS lies
  // outside that mask.
  const Intro2MeteorOwner owner = w.publish(meteor_bit::MOVES | meteor_bit::ROLLS);
  const MeteorTick t = w.tick(owner);
  const auto* advanced = std::get_if<meteor_outcome::Advanced>(&t.outcome);
  ASSERT_NE(advanced, nullptr) << told(t.outcome);
  EXPECT_GT(advanced->trail_attempts, 0u);
  // The task started at 0 and counts whole milliseconds of the time the tick reports.
  EXPECT_EQ(w.rolling().elapsed_ms, advanced->elapsed_micros / 1000);
  const auto* trail =
      w.meteor().actor_task_state(ActorTaskSlot::Tertiary)->get_if<ActorTaskRuntimeFamily::TrailingFire>();
  EXPECT_TRUE(trail->emitted_state_bit_at_0x84);
  EXPECT_LT(entity::raw_velocity(w.meteor())[1], -400) << "gravity";
}

TEST(MeteorTick, ExactlyFiveSecondsOfRollingLivesAndTheNextStepDies) {
  MeteorWorld w;
  const Intro2MeteorOwner owner = w.publish(meteor_bit::MOVES);
  // Whole callbacks: 125 ms a step.
  w.rolling().elapsed_ms = METEOR_ROLLING_LIFE_MS - 125;
  // The limit itself is still alive: 4875 + 125 = 5000 does not exceed 5000. The second tick
  // reaches 5125 and ends the meteor.
  MeteorTick t = w.tick(owner);
  ASSERT_TRUE(std::holds_alternative<meteor_outcome::Advanced>(t.outcome)) << told(t.outcome);
  EXPECT_EQ(w.rolling().elapsed_ms, METEOR_ROLLING_LIFE_MS);
  t = w.tick(owner);
  const auto* terminal = std::get_if<meteor_outcome::Terminal>(&t.outcome);
  ASSERT_NE(terminal, nullptr) << told(t.outcome);
  // The owner is given up with the death; from here on the receipt stands for the meteor.
  EXPECT_FALSE(t.owner);
  EXPECT_EQ(terminal->receipt.callback_suffix, (MeteorCallbackSuffix{1, 125000, 0, 0}));
  // The tick only begins the death: the meteor is still in the store, with no health and marked
  // dying, and the receipt stays current until the death is completed.
  EXPECT_EQ(*w.meteor().health_state.known_value(), 0u);
  EXPECT_NE(w.meteor().state_flags.value & meteor_bit::DYING, 0u);
  EXPECT_TRUE(meteor_terminal_receipt_identity_is_current(w.store.entities(), terminal->receipt));
}

TEST(MeteorTick, RefusalsKeepTheOwner) {
  struct Case {
    const char* what;
    std::function<void(MeteorWorld&)> spoil;
    Intro2MeteorBlock reason;
  };
  // Two cases differ only in how they treat bit 0x1000, which belongs to DEATH_PENDING: when it is
  // unknown the tick refuses for RuntimeState, when it is known and set, for DeathPending.
  const Case cases[] = {
      {"a foreign type 34", [](MeteorWorld& w) { w.store.type_metadata[METEOR_TYPE].initial_health = 1; },
       Intro2MeteorBlock::Metadata},
      {"no level descriptor",
       [](MeteorWorld& w) { testkit::change_cache_level(w.cache, [](level::LevelState& l) { l.level_desc.reset(); }); },
       Intro2MeteorBlock::Wind},
      {"a model without size",
       [](MeteorWorld& w) {
         testkit::change_cache_model(w.cache, METEOR_MODEL,
                                     [](qel_formats::models::ModelEntry& m) { m.collision_program = {}; });
       },
       Intro2MeteorBlock::Model},
      {"unknown state bits", [](MeteorWorld& w) { w.meteor().state_flags.known_mask &= ~0x1000u; },
       Intro2MeteorBlock::RuntimeState},
      {"a pending death", [](MeteorWorld& w) { w.meteor().state_flags.value |= 0x1000u; },
       Intro2MeteorBlock::DeathPending},
      {"another behaviour",
       [](MeteorWorld& w) {
         // The task slots are left alone; replacing the behaviour context with another valid
         // program is refused as TaskChanged, and the owner is still kept.
         w.meteor().behavior_context = decltype(w.meteor().behavior_context)::known(
             *entity_behavior::BehaviorContextRuntime::from_fresh_weighted_selection(
                 *entity_behavior::behavior_program(6)));
       },
       Intro2MeteorBlock::TaskChanged},
  };
  for (const Case& c : cases) {
    MeteorWorld w;
    const Intro2MeteorOwner owner = w.publish(meteor_bit::MOVES);
    c.spoil(w);
    const MeteorTick t = w.tick(owner);
    EXPECT_EQ(t.owner, owner) << c.what;
    EXPECT_EQ(t.outcome, (Intro2MeteorOutcome{meteor_outcome::Blocked{METEOR_ID, c.reason}})) << c.what;
  }
}

TEST(MeteorTick, AVanishedOrReshapedMeteorIsDropped) {
  MeteorWorld w;
  const Intro2MeteorOwner owner = w.publish();
  // An empty Tertiary slot discards the owner for good, unlike the refusals above, which return
  // it.
  w.meteor().actor_tasks.clear_slot_with_retirement(ActorTaskSlot::Tertiary);
  MeteorTick t = w.tick(owner);
  EXPECT_FALSE(t.owner);
  EXPECT_EQ(t.outcome, (Intro2MeteorOutcome{meteor_outcome::Dropped{METEOR_ID}}));
  Intro2MeteorOwner gone = owner;
  gone.entity_id = 99;
  // The outcome names the id the owner carried, even though the store has no such entity.
  EXPECT_EQ(w.tick(gone).outcome, (Intro2MeteorOutcome{meteor_outcome::Dropped{99}}));
}

// --- death ------------------------------------------------------------------------------

TEST(MeteorDeath, CompletingRemovesTheMeteorOnceOnly) {
  MeteorWorld w;
  w.publish(meteor_bit::MOVES);
  const MeteorTerminalReceipt receipt = begin_meteor_death(w.meteor(), w.cache, w.fx, {1, 20000, 0, 0});
  EXPECT_EQ(receipt.radial_damage.packet, (damage::DamagePacket{{2, 3}, {500, 6000}}));
  // The packet is followed by the meteor's entity type and its id.
  EXPECT_EQ(receipt.radial_damage.trailing_raw, (std::array<std::int32_t, 2>{34, METEOR_ID}));
  const auto first = complete_intro2_meteor_death(w.radial_request(), receipt);
  // Two layers are checked: no lookup error, and a report inside, which a stale receipt would not
  // give.
  ASSERT_TRUE(first && *first);
  EXPECT_TRUE((*first)->removed);
  const Entity& e = w.meteor();
  for (ActorTaskSlot slot : {ActorTaskSlot::Primary, ActorTaskSlot::Secondary, ActorTaskSlot::Tertiary}) {
    EXPECT_FALSE(e.actor_tasks.task_in_slot(slot));
  }
  // The mask joins FINISHED with 0x60000, two of the behaviour bits. Only FINISHED may remain, so
  // the removed meteor no longer moves.
  EXPECT_EQ(e.state_flags.value & 0x160000u, meteor_bit::FINISHED);
  const auto second = complete_intro2_meteor_death(w.radial_request(), receipt);
  // A stale receipt is no error: the result holds a value, and that value is an empty optional.
  ASSERT_TRUE(second);
  EXPECT_FALSE(*second) << "a stale receipt completes nothing";
  // The entity could still be read above because its destruction is deferred to this cleanup. Its
  // id appears once although the death was completed twice.
  EXPECT_EQ(w.store.cleanup_pending_actor_deferred_destroys(), (std::vector<std::uint32_t>{METEOR_ID}));
}

TEST(MeteorDeath, ABrokenTerrainObjectLookupStillRemovesTheMeteor) {
  MeteorWorld w;
  w.publish(meteor_bit::MOVES);
  const RawPosition at = entity::raw_position(w.meteor());
  // The high byte of a raw coordinate is its whole unit (0x8200 gives 0x82), which puts object 6
  // right where the meteor will explode.
  w.place(static_cast<std::uint8_t>(at.x >> 8), static_cast<std::uint8_t>(at.z >> 8), 6, 8);
  w.objects()[6].frames[0] = 2000;  // a model no overlay holds
  const MeteorTerminalReceipt receipt = begin_meteor_death(w.meteor(), w.cache, w.fx, {});
  testkit::StdCapture capture;
  const auto done = complete_intro2_meteor_death(w.radial_request(), receipt);
  // The capture has to end before its text is read.
  capture.stop();
  EXPECT_EQ(capture.err(), "Intro2 meteor: explosion's static damage dropped (terrain object lookup failed)\n");
  // This failed lookup is only reported on stderr. It does not become the completion's error, so
  // the removal goes ahead and only the static deliveries are missing.
  ASSERT_TRUE(done && *done);
  EXPECT_TRUE((*done)->removed);
  EXPECT_TRUE(std::get<intro2_radial::Intro2RadialApplied>((*done)->radial).static_deliveries.empty());
  EXPECT_EQ(w.store.cleanup_pending_actor_deferred_destroys(), (std::vector<std::uint32_t>{METEOR_ID}));
}

TEST(MeteorDeath, ADeathNeedsThePlainRollingContext) {
  MeteorWorld w;
  w.publish();
  // A default context names no behaviour, so the death's precondition fails and the program stops
  // instead of returning a refusal.
  w.meteor().behavior_context = {};
  EXPECT_THROW(begin_meteor_death(w.meteor(), w.cache, w.fx, {}), qel_core::FatalStop);
}

// Without its "Explode" program, or with one the catalogue does not hold as
// it stands, the meteor cannot die as the scene's data says it does.
TEST(MeteorDeath, AnExplodeProgramThatDoesNotAuditStops) {
  // A copy of the genuine program with one address shifted, so nothing but the audit can tell it
  // apart.
  entity_behavior::BehaviorProgram moved = *entity_behavior::audited_behavior_program(1);
  moved.style_table_base_address += 4;
  for (const entity_behavior::BehaviorProgram* explode : {static_cast<const entity_behavior::BehaviorProgram*>(nullptr),
                                                          static_cast<const entity_behavior::BehaviorProgram*>(&moved)}) {
    MeteorWorld w;
    w.publish();
    try {
      (void)begin_meteor_death_with(explode, w.meteor(), w.cache, w.fx, {});
      ADD_FAILURE() << "no stop";
    } catch (const qel_core::FatalStop& stop) {
      // A missing program and an altered one stop at the same check, with the same message.
      EXPECT_EQ(std::string(stop.what()), "audited class-1 Explode descriptor");
    }
  }
}

TEST(MeteorDeath, ReceiptsTakeRisingSerials) {
  MeteorWorld w;
  w.publish();
  const MeteorTerminalReceipt a = begin_meteor_death(w.meteor(), w.cache, w.fx, {});
  MeteorWorld v;
  v.publish();
  const MeteorTerminalReceipt b = begin_meteor_death(v.meteor(), v.cache, v.fx, {});
  // The two meteors live in separate worlds, so the serial is not counted per world.
  EXPECT_GT(b.continuation_id, a.continuation_id);
  EXPECT_GE(a.continuation_id, 1u);
}

}  // namespace qel_game::intro2_meteors::meteors_test
