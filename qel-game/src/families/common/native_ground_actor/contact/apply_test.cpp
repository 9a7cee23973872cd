/*
 * Tests for what happens when a native ground actor touches a static object, from the separate
 * calculations up to the whole contact. The first tests check how a hit becomes a severity, a roll
 * and an outcome, how a change of velocity becomes an impact, and how a wandering actor's turn is
 * planned and written. The later ones send a prepared actor through apply_contact, which joins
 * those steps. Two things are watched throughout: the state of the random generator, which shows
 * whether a roll was drawn, and the committed flag, which shows whether a refused contact had
 * already changed the world. Each fixture starts fresh, because a contact leaves changes behind.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <limits>

#include "qel_core/fatal.hpp"
#include "qel_game/families/common/native_ground_actor/contact/contact.hpp"
#include "qel_game/world_fx/static_damage_decision.hpp"
#include "testkit/static_contact_world.hpp"

namespace qel_game::native_ground_actor::contact::apply_test {

using F = actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_dispatcher::ActorTaskRuntime;
using actor_task_owner::ActorTaskSlot;
namespace so = static_damage::static_outcome;
using static_damage::StaticDamageChanceSample;
using testkit::StaticContactWorld;

// --- the delivery to an object ---------------------------------------------------------

// Threshold 1000 and ratio 128 on channel 1, nothing on channel 0, certain from
// 50000, no program unless one is given.
static_damage::AdmittedStaticRow delivery_row(std::uint32_t program = 0) {
  static_damage::AdmittedStaticRow row;
  // The multiplier is in 256ths, so 128 halves whatever passes the threshold: a hit of 40000 gives
  // (40000 - 1000) × 128 / 256 = 19500.
  row.profile.thresholds_raw[1] = 1000;
  row.profile.multipliers_q8[1] = 128;
  row.hit_points = 50000;
  row.program = program;
  return row;
}

TEST(DeliverStatic, SeverityChanceAndWreckedObjects) {
  constexpr std::uint16_t CELL = 0x1E0A;
  struct Case {
    std::uint32_t seed;
    std::uint32_t kind;
    std::uint8_t flags;
    std::uint32_t program;
    // Puts a program on the cell before the hit, so that the new one finds the cell taken.
    bool queued_before;
    StaticDamageOutcome expected;
  };
  // The chance is the severity's share of the hit points on a 16-bit scale: 19500 × 65535 / 50000
  // = 25558, rounded down. Seed 0 rolls 38, which is below it and hits; seed 12345 rolls 40352 and
  // is rejected. Flag 0x08 halves the severity of kind 7 to 9750 and so the cutoff to 12779, but
  // kind 10 keeps the full 19500 and takes its own transition. Without a program a successful roll
  // burns the object at once; with one it starts the program.
  const Case cases[] = {
      {0, 7, 0, 0, false, so::ImmediateBurn{CELL, 19500, StaticDamageChanceSample{25558, 38}}},
      {12345, 7, 0, 0, false, so::ChanceRejected{19500, {25558, 40352}}},
      {0, 7, 0x08, 0, false, so::BurnedIgnored{9750, StaticDamageChanceSample{12779, 38}}},
      {0, 10, 0x08, 0, false, so::BurnedKind10Transition{CELL, 19500, StaticDamageChanceSample{25558, 38}}},
      {0, 7, 0, 0x4C9978, true, so::Duplicate{19500, StaticDamageChanceSample{25558, 38}}},
      {0, 7, 0, 0x4C9978, false, so::Started{19500, StaticDamageChanceSample{25558, 38}}},
  };
  for (const Case& c : cases) {
    // A new scheduler per case, since a program left on the cell would turn a later start into a
    // duplicate.
    static_damage::StaticDamageScheduler scheduler;
    if (c.queued_before) {
      // This is a different program from the 0x4C9978 of the case, so the duplicate is decided by
      // the cell being occupied and not by the program matching. The expected outcome still holds
      // a sample: the roll is drawn before the duplicate is found.
      ASSERT_TRUE(scheduler.start_program(CELL, 0x4C9918));
    }
    qel_formats::world_random::WorldRandom random{c.seed};
    const static_damage::StaticDamageTarget target{{.kind_index = c.kind, .terrain_type = c.flags}, CELL};
    EXPECT_EQ(static_damage::submit_bounded_static_hit(scheduler, target, delivery_row(c.program), 40000, random),
              c.expected)
        << static_damage::describe(c.expected);
  }
}

TEST(DeliverStatic, HugeImpactsSaturateInsteadOfWrapping) {
  // (2^31 - 1 - 1000) × 128 passes 32 bits: the severity saturates, which
  // lies above the hit points, so the object burns without a roll.
  static_damage::StaticDamageScheduler scheduler;
  qel_formats::world_random::WorldRandom random{0};
  const static_damage::StaticDamageTarget target{{.kind_index = 7}, 0x0101};
  // The expected severity is (2147483647 - 1000) × 128 / 256 = 1073741323, rounded down. It has no
  // chance sample because at or beyond the hit points there is nothing to roll for.
  EXPECT_EQ(static_damage::submit_bounded_static_hit(scheduler, target, delivery_row(),
                                                     std::numeric_limits<std::int32_t>::max(), random),
            StaticDamageOutcome(so::ImmediateBurn{0x0101, 1073741323, std::nullopt}));
  // The untouched state proves that no number was drawn, and it leaves the next delivery to roll
  // the first number of seed 0, which is 38.
  EXPECT_EQ(random.state, 0u);
  // A severity just below the hit points: its cutoff is computed wide.
  auto row = delivery_row();
  row.hit_points = 2000000000;
  // 256 is a factor of one, so the severity is simply 1999999999 - 1000 = 1999998999. Its product
  // with 65535 needs 64 bits; divided by 2000000000 it gives the cutoff 65534, one short of
  // certain, so a roll is still made.
  row.profile.multipliers_q8[1] = 256;
  EXPECT_EQ(static_damage::submit_bounded_static_hit(scheduler, target, row, 1999999999, random),
            StaticDamageOutcome(so::ImmediateBurn{0x0101, 1999998999, StaticDamageChanceSample{65534, 38}}));
}

TEST(DeliverStatic, TheLevelsObjectsAndTheirErrors) {
  StaticContactWorld w;
  auto world = w.world();
  // No object on the cell: nothing delivered.
  const auto nothing = deliver_static(world, static_terrain_burn::cell_key(10, 20), 40000);
  // Two layers are checked: the call succeeds, and the optional inside it is empty. An empty cell
  // is therefore an ordinary result and not an error.
  ASSERT_TRUE(nothing);
  EXPECT_FALSE(*nothing);
  // A kind the catalogue has no row for.
  const std::uint16_t odd = w.place(11, 20, StaticContactWorld::OBJECT, 40);
  const auto unsupported = deliver_static(world, odd, 40000);
  ASSERT_FALSE(unsupported);
  EXPECT_EQ(debug_text(unsupported.error()), "UnsupportedStaticKind(40)");
  // No terrain: the lookup's error.
  resource_cache::ResourceCache empty{{}};
  // Borrows everything from the working fixture except the cache, so the lookup can fail only for
  // want of the level's terrain. The cell is the one that gave the unsupported kind above, which
  // shows that the lookup error comes first.
  NativeContactWorld bare{.manager = w.store,
                          .cache = empty,
                          .fx = w.fx,
                          .static_damage = w.scheduler,
                          .scheduler = w.tasks,
                          .families = w.contact_families};
  const auto lookup = deliver_static(bare, odd, 40000);
  ASSERT_FALSE(lookup);
  EXPECT_TRUE(lookup.error().get_if<contact_block::StaticLookup>() != nullptr);
}

// --- the impact ---------------------------------------------------------------------------

TEST(ContactImpact, TheChangeOfVelocityOnTheMass) {
  struct Case {
    std::array<std::int16_t, 3> before, after;
    std::uint16_t mass;
    std::int32_t impact;
  };
  // The figures follow the squared change of velocity times the mass, divided by 131072 and
  // rounded down: 1000² × 100 / 131072 = 762. Only the change counts, so equal velocities give 0
  // however heavy the actor is. The last case would exceed the signed 32-bit range and must stop
  // at 2147483647 instead of wrapping.
  constexpr Case cases[] = {
      {{1000, 0, 0}, {0, 0, 0}, 100, 762},
      {{-2000, 0, 0}, {0, 0, 0}, 150, 4577},
      {{300, 300, 300}, {300, 300, 300}, 5000, 0},
      // A small change is lost to the shift; 64 on one axis on mass 1000 is 31.
      {{4, 0, 0}, {0, 0, 0}, 1000, 0},
      {{64, 0, 0}, {0, 0, 0}, 1000, 31},
      // Three full swings: the sum of squares passes 32 bits.
      {{32767, 32767, 32767}, {-32768, -32768, -32768}, 65535, 2147483647},
  };
  for (const Case& c : cases) EXPECT_EQ(impact_damage_raw(c.before, c.after, c.mass), c.impact) << c.mass;
}

// --- the wander's turn --------------------------------------------------------------------

TEST(StaticDirectionTurn, TurnsTheWanderAndDrawsTwice) {
  const wander_near_location::WanderNearPrivateState wander{
      .target_position_raw = {5, 6, 7}, .tracked_entity_handle = 3, .direction = 1, .reversal_timer_ms = 0};
  const auto no_drive = entity::RetailOptional<entity::SubAPropulsionRuntime>::known(std::nullopt);
  qel_formats::world_random::WorldRandom random{0};
  // The two 0x4000 arguments are the position on the ground axes, and the flag says whether
  // component G is present. The plan is returned as a value; the wander passed in is const and
  // stays as it was.
  const auto turn = plan_static_direction_turn(wander, no_drive, 0x4000, 0x4000, true, random);
  ASSERT_TRUE(turn);
  EXPECT_EQ(turn->state.direction, -1);
  EXPECT_EQ(turn->state.reversal_timer_ms, 2500);
  // The new target lies behind the actor's position and not near the old target: 0x4000 - 0x200 on
  // the first axis and 0x4000 - 0x188 on the third. The middle value, 6, and the tracked handle
  // are carried over. The exact numbers depend on seed 0.
  EXPECT_EQ(static_cast<std::uint16_t>(turn->state.target_position_raw[0]), 0x3E00);
  EXPECT_EQ(turn->state.target_position_raw[1], 6);
  EXPECT_EQ(static_cast<std::uint16_t>(turn->state.target_position_raw[2]), 0x3E78);
  EXPECT_EQ(turn->state.tracked_entity_handle, 3u);
  EXPECT_EQ(turn->direction_multiplier, -1);
  EXPECT_EQ(turn->sub_g_reverse, std::optional<bool>(true));
  // A second generator advanced twice from the same seed must end in the same state. Drawing more
  // or fewer numbers would shift every later roll that shares the generator.
  qel_formats::world_random::WorldRandom two{0};
  two.next();
  two.next();
  EXPECT_EQ(random.state, two.state);
  // The other way round, without component G.
  const auto back = plan_static_direction_turn(turn->state, no_drive, 0x4000, 0x4000, false, random);
  ASSERT_TRUE(back);
  // Feeding the first plan's state back in flips -1 to 1, so the turn is a reversal of the current
  // direction and not a fixed value.
  EXPECT_EQ(back->state.direction, 1);
  EXPECT_EQ(back->sub_g_reverse, std::nullopt);
  // An unresolved drive plans nothing and draws nothing.
  const std::uint32_t seed = random.state;
  EXPECT_FALSE(plan_static_direction_turn(wander, entity::RetailOptional<entity::SubAPropulsionRuntime>::unresolved(),
                                          0, 0, false, random));
  // The drive must be checked before the first draw, or a refused turn would still move the
  // generator on.
  EXPECT_EQ(random.state, seed);
}

TEST(StaticDirectionTurn, WhatTheChecksGuaranteeIsAFatalStop) {
  using Topology = entity_collision_state::CommonMoverComponentTopology;
  const wander_near_location::WanderNearPrivateState wander{};
  qel_formats::world_random::WorldRandom random{0};
  testkit::StaticContactFamiliesDouble families;
  // A fresh task each time, because the entity takes the runtime it is given and the test installs
  // one three times.
  const auto retarget = [] { return ActorTaskRuntime::make<F::SharedRetarget>(); };
  {
    entity::Entity e;
    (void)e.actor_tasks.replace_prepared_with_retirement(ActorTaskSlot::Primary, retarget());
    // Known and empty says that the actor has no drive, which the turn accepts; an unresolved
    // value would stop it.
    e.propulsion_runtime = entity::RetailOptional<entity::SubAPropulsionRuntime>::known(std::nullopt);
    Topology flyer;
    flyer.sub_g = true;
    // The entry's existence means that the actor has a G runtime, and its empty value means that
    // no reverse has been written yet. The turn must fill it in.
    families.sub_g[e.id] = std::nullopt;
    turn_static_direction(e, flyer, wander, families, random);
    EXPECT_EQ(families.sub_g[e.id], std::optional<bool>(true));
    // Removes the entry so that the last call below meets a G component without a runtime.
    families.sub_g.clear();
  }
  // Returns the text of the fatal stop, or an empty string if the call returns normally, so a
  // missing stop fails the comparison instead of passing unnoticed.
  const auto message = [&](auto&& call) -> std::string {
    try {
      call();
    } catch (const qel_core::FatalStop& stop) {
      return stop.what();
    }
    return {};
  };
  // The three calls below share this entity and depend on their order: each step repairs what
  // stopped the previous call, so that the next check is reached. First the drive is not yet
  // known, then the task is gone, and last only the G runtime is lacking.
  entity::Entity e;
  (void)e.actor_tasks.replace_prepared_with_retirement(ActorTaskSlot::Primary, retarget());
  EXPECT_EQ(message([&] { turn_static_direction(e, Topology{}, wander, families, random); }),
            "authenticated no-I native static direction hook");
  e.propulsion_runtime = entity::RetailOptional<entity::SubAPropulsionRuntime>::known(std::nullopt);
  e.actor_tasks.clear_slot_with_retirement(ActorTaskSlot::Primary);
  EXPECT_EQ(message([&] { turn_static_direction(e, Topology{}, wander, families, random); }),
            "preflight retains exact task family");
  (void)e.actor_tasks.replace_prepared_with_retirement(ActorTaskSlot::Primary, retarget());
  Topology flyer;
  flyer.sub_g = true;
  EXPECT_EQ(message([&] { turn_static_direction(e, flyer, wander, families, random); }), "preflight native Sub-G");
}

// --- the whole application ----------------------------------------------------------------

// A ground actor on the object of cell (10, 20), moving into it.
struct Contact : StaticContactWorld {
  NativeContactWorld lent = world();
  NativeStaticContactHooks hooks;
  // Set by apply_contact once it has changed something. It stays meaningful on failure, where it
  // separates a clean refusal from a contact broken off half way.
  bool committed = false;

  explicit Contact(std::uint32_t type = 30, std::uint32_t identity = NO_STYLE_IDENTITY, std::uint32_t policy = 0x439,
                   std::uint32_t kind = burning_kind()) {
    place(10, 20, OBJECT, kind);
    ground_actor(type, identity, policy);
    // The three yes-or-no hooks agree to everything, so a refusal in these tests comes from
    // apply_contact's own checks. The type and policy must match those given to the actor; the
    // cases of ChecksBeforeAnyChange break that match on purpose.
    hooks = {.manager_authenticates = [](const NativeContactWorld&, std::uint32_t, std::uint32_t) { return true; },
             .metadata_authenticates = [](const NativeContactWorld&, std::uint32_t,
                                          const entity::EntityTypeRuntimeMetadata&) { return true; },
             .before_mutation = [](NativeContactWorld&, std::uint32_t) { return true; },
             .publish_death = [](StaticContactDeathWorld& d, entity::EntityManager& m,
                                 std::uint32_t id) { return d.families.insect_death(0, d, m, id); },
             .entity_type = type,
             .contact_policy = policy};
  }
  StaticModelContact found(std::int16_t response = -256) const {
    // The normal is -1.0 on the first axis (-4096 in Q12), so a positive vx moves into the object
    // and a negative one away from it.
    return StaticModelContact{.kind_index = 7,
                              .penetration_raw = 64,
                              .cell = {10, 20},
                              .model_id = 20,
                              .normal_q12 = {-4096, 0, 0},
                              .response_raw = response,
                              .attribute = OBJECT};
  }
  void moving(std::int16_t vx) {
    // The velocity's three 16-bit parts share one 64-bit word, with x lowest. Going through
    // uint16_t keeps a negative x in its own part: -2000 becomes 0xF830, where a direct widening
    // would fill the other parts with ones.
    the_actor().set_motion_raw(the_actor().position_raw(), std::uint64_t{static_cast<std::uint16_t>(vx)});
  }
  auto apply(const StaticModelContact& contact) {
    // Cleared first so that the flag speaks for this call only.
    committed = false;
    return apply_contact(lent, ACTOR, hooks, contact, nullptr, committed);
  }
};

TEST(ApplyContact, CrushingPolicyWrecksTheObject) {
  struct Case {
    std::uint32_t policy;
    bool crushed;
  };
  // The two policies differ only in bit 0x400, so that bit alone decides whether the object is
  // crushed.
  constexpr Case cases[] = {{0x439, true}, {0x39, false}};
  for (const Case& c : cases) {
    Contact w(30, NO_STYLE_IDENTITY, c.policy);
    const auto applied = w.apply(w.found());
    ASSERT_TRUE(applied) << debug_text(applied.error());
    EXPECT_EQ(applied->crushing_damage.has_value(), c.crushed) << std::hex << c.policy;
    EXPECT_FALSE(applied->furniture_damage);
    EXPECT_EQ(applied->impact_raw, 0);  // at rest: no impact
    EXPECT_FALSE(applied->static_damage);
    EXPECT_FALSE(applied->actor_damage);
    // Holds in both cases: a contact that does no damage at all still counts as a change.
    EXPECT_EQ(w.committed, true);
  }
}

TEST(ApplyContact, TheImpactGoesToTheObjectAndTheActor) {
  struct Case {
    std::int16_t vx;
    std::uint16_t mass;
    std::int32_t impact;
  };
  // Into the object, reflected with restitution 1/8: 1000 becomes -125; away
  // from it, nothing changes.
  constexpr Case cases[] = {{1000, 100, 965}, {-2000, 150, 0}};
  for (const Case& c : cases) {
    Contact w(30, NO_STYLE_IDENTITY, 0x39);
    // Health far above the impact of 965, so that the damage does not bring in the actor's death
    // as well.
    w.the_actor().health_state = entity::RetailRuntimeValue<std::uint32_t>::known(1000000);
    w.the_actor().mass = c.mass;
    w.moving(c.vx);
    const auto applied = w.apply(w.found());
    ASSERT_TRUE(applied) << debug_text(applied.error());
    EXPECT_EQ(applied->velocity_before_raw[0], static_cast<std::uint16_t>(c.vx));
    EXPECT_EQ(applied->impact_raw, c.impact) << c.vx;
    // A zero impact is not delivered as a hit of zero; the result stays empty.
    EXPECT_EQ(applied->static_damage.has_value(), c.impact != 0);
  }
}

TEST(ApplyContact, APeersActorIsPushedOutButNotHurt) {
  Contact w(30, NO_STYLE_IDENTITY, 0x39);
  // Bit 31 marks the actor as a peer's. The contact still corrects its position, but works out no
  // impact and no damage for it.
  w.the_actor().state_flags.value |= 1u << 31;
  w.moving(1000);
  const std::uint64_t before = w.the_actor().position_raw();
  const auto applied = w.apply(w.found());
  ASSERT_TRUE(applied);
  EXPECT_NE(w.the_actor().position_raw(), before);
  EXPECT_EQ(applied->impact_raw, 0);
  EXPECT_FALSE(applied->actor_damage);
  // Bit 31 not known: pushed out, then refused.
  Contact unknown(30, NO_STYLE_IDENTITY, 0x39);
  // Clears the bit's known mark and not its value: the contact must refuse to guess whose actor
  // this is.
  unknown.the_actor().state_flags.known_mask &= ~(1u << 31);
  unknown.moving(1000);
  const auto refused = unknown.apply(unknown.found());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().runtime_text(), "contact state bits");
  // The refusal comes after the push, so the flag must report the change although the call failed.
  EXPECT_TRUE(unknown.committed);
}

TEST(ApplyContact, TheSoundIsTheFirstChange) {
  // A boulder whose style cannot be read fails right after the sound.
  for (const std::uint16_t sound : {0, 77}) {
    Contact w(3, BOULDER_ROLLING_IDENTITY, 0x4060);
    w.task(ActorTaskSlot::Primary, ActorTaskRuntime::make<F::BoulderRolling>());
    w.contact_families.boulder = true;
    w.contact_families.sound = sound;
    // Counted beforehand, so the check below measures only what this contact adds.
    const std::size_t queued = w.fx.events.size();
    const auto refused = w.apply(w.found());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().runtime_text(), "Rolling Boulder style");
    // Sound 0 plays nothing and leaves the world unchanged; sound 77 queues one event, and that
    // alone is enough to set the flag.
    EXPECT_EQ(w.committed, sound != 0) << sound;
    EXPECT_EQ(w.fx.events.size(), queued + (sound != 0 ? 1 : 0));
  }
  // A task graph the hook refuses: refused before the sound.
  Contact w(30, 0x4C7198, 0x439);
  w.task(ActorTaskSlot::Primary, ActorTaskRuntime::make<F::RunAway>());
  // A sound is set on purpose: had it been played before the task check, the flag would be true.
  w.contact_families.sound = 77;
  const auto refused = w.apply(w.found());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().runtime_text(), "contact task graph");
  EXPECT_FALSE(w.committed);
}

// A wandering type-31 actor with a drive, whose shared retarget task runs
// toward the object of cell (64, 64).
struct Wanderer : Contact {
  Wanderer() : Contact(31, 0x4C8158, 0x39) {
    // The topology and the runtime below must agree. A type that claims the drive while its actor
    // has none is refused with "Sub-A runtime".
    store.type_metadata[31].topology.known_value()->sub_a = true;
    the_actor().propulsion_runtime =
        entity::RetailOptional<entity::SubAPropulsionRuntime>::known(entity::SubAPropulsionRuntime{});
    // Position and velocity are packed 16 bits to an axis: x and z are 0x4000, which is 64 × 256
    // and matches cell 64, and y is 320. The velocity is zero, so no impact takes part in these
    // tests.
    the_actor().set_motion_raw(std::uint64_t{0x4000} | std::uint64_t{320} << 16 | std::uint64_t{0x4000} << 32, 0);
    place(64, 64, StaticContactWorld::OBJECT, StaticContactWorld::burning_kind());
    task(ActorTaskSlot::Primary,
         ActorTaskRuntime::make<F::SharedRetarget>(SharedRetargetTaskState{.private_state = {.direction = 1}}));
  }
  auto contact_with_the_object() {
    auto contact = found();
    contact.cell = {64, 64};
    return apply(contact);
  }
};

TEST(ApplyContact, AWandererTurnsRound) {
  Wanderer w;
  // The same seed, position and starting direction as in the plan's own test, so the same timer
  // and target must arrive in the task.
  w.fx.random.state = 0;
  const auto applied = w.contact_with_the_object();
  ASSERT_TRUE(applied) << debug_text(applied.error());
  const auto* retarget = w.the_actor().actor_task_state(ActorTaskSlot::Primary)->get_if<F::SharedRetarget>();
  ASSERT_NE(retarget, nullptr);
  EXPECT_EQ(retarget->private_state.direction, -1);
  EXPECT_EQ(retarget->private_state.reversal_timer_ms, 2500);
  EXPECT_EQ(static_cast<std::uint16_t>(retarget->private_state.target_position_raw[0]), 0x3E00);
  EXPECT_EQ(static_cast<std::uint16_t>(retarget->private_state.target_position_raw[2]), 0x3E78);
  // The turn has to reach the drive too; otherwise the task would head one way and the propulsion
  // the other.
  EXPECT_EQ((*w.the_actor().propulsion_runtime.known_value())->direction_multiplier, -1.0f);
  EXPECT_TRUE(w.committed);
}

TEST(ApplyContact, TheTurnedTaskIsOpenToTheActorsNextTick) {
  // The turn writes the wander into the task between the actor's ticks: it
  // is no visit, so the task's next tick finds it as open as before.
  Wanderer w;
  const auto applied = w.contact_with_the_object();
  ASSERT_TRUE(applied) << debug_text(applied.error());
  auto& tasks = w.the_actor().actor_tasks;
  const auto id = tasks.task_in_slot(ActorTaskSlot::Primary);
  ASSERT_TRUE(id);
  EXPECT_FALSE(tasks.wrappers().find(*id)->flags.in_callback);
  std::int32_t direction = 0;
  // A begun visit must be finished with the same id, as done below. The direction is read inside
  // it to show that the task really opens and already holds the reversed value.
  EXPECT_TRUE(tasks.begin_exact_visit_with(ActorTaskSlot::Primary, *id, [&](ActorTaskRuntime& r) {
    direction = r.get_if<F::SharedRetarget>()->private_state.direction;
  }));
  EXPECT_TRUE(tasks.finish_exact_visit(*id));
  EXPECT_EQ(direction, -1);
}

TEST(ApplyContact, WanderTopologyChecksComeBeforeTheTurn) {
  struct Case {
    bool sub_a_runtime_absent;
    bool sub_f;
    bool sub_g_without_runtime;
    std::string_view text;
  };
  // The plain Contact fixture has neither a drive nor a G entry, so setting sub_a or sub_g in the
  // topology is enough to make a component without its runtime. Sub_f is refused for being there
  // at all.
  constexpr Case cases[] = {{true, false, false, "Sub-A runtime"},
                            {false, true, false, "insect static direction topology"},
                            {false, false, true, "Sub-G static direction owner"}};
  for (const Case& c : cases) {
    Contact w(31, 0x4C8158, 0x39);
    auto& topology = *w.store.type_metadata[31].topology.known_value();
    topology.sub_a = c.sub_a_runtime_absent;
    topology.sub_f = c.sub_f;
    topology.sub_g = c.sub_g_without_runtime;
    w.task(ActorTaskSlot::Primary, ActorTaskRuntime::make<F::SharedRetarget>());
    // Along with the flag, this shows that the refusal comes before the turn draws its numbers.
    const std::uint32_t seed = w.fx.random.state;
    const auto refused = w.apply(w.found());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().runtime_text(), c.text);
    EXPECT_EQ(w.fx.random.state, seed);
    EXPECT_FALSE(w.committed);
  }
}

TEST(ApplyContact, AType14FlyersRefusedRoutesChangeNothing) {
  // The guard and fish routes the task hook admits for type 14 are refused
  // before the sound and the turn.
  for (const std::uint32_t identity : {0x4C7DF8u, 0x4C7E40u}) {
    Contact w(14, identity, 0x39);
    if (identity == 0x4C7DF8) {
      w.task(ActorTaskSlot::Primary, ActorTaskRuntime::make<F::SharedRetarget>());
      w.task(ActorTaskSlot::Secondary, ActorTaskRuntime::make<F::GuardLocationAcquisition>());
    } else {
      w.task(ActorTaskSlot::Primary, ActorTaskRuntime::make<F::FishTargetRoute>());
    }
    // With a sound to play, a check made too late would show up in the committed flag.
    w.contact_families.sound = 77;
    // A full copy, so that the comparison below covers the whole entity and not just a few chosen
    // fields.
    const entity::Entity before = w.the_actor();
    const std::uint32_t seed = w.fx.random.state;
    const auto refused = w.apply(w.found());
    ASSERT_FALSE(refused);
    EXPECT_EQ(debug_text(refused.error()), fmt::format("UnsupportedStyle({})", identity));
    EXPECT_FALSE(w.committed);
    EXPECT_TRUE(w.the_actor() == before);
    EXPECT_EQ(w.fx.random.state, seed);
  }
}

TEST(ApplyContact, FurnitureIsWreckedAndTheWreckerReselects) {
  Contact w(26, 0x4C7738, 0x39);
  w.task(ActorTaskSlot::Primary, ActorTaskRuntime::make<F::TrashFurniture>());
  const auto applied = w.apply(w.found());
  ASSERT_TRUE(applied) << debug_text(applied.error());
  EXPECT_TRUE(applied->furniture_damage.has_value());
  EXPECT_FALSE(applied->crushing_damage.has_value());
  // Exactly one reselection, for the actor's own furniture family. Policy 0x39 lacks the crushing
  // bit, so the damage above comes from the furniture route alone.
  EXPECT_EQ(w.contact_families.reselected, std::vector{FurnitureFamily::Type26});
  // A reselection that fails ends the contact with its text, after the wreck.
  Contact failing(26, 0x4C7738, 0x39);
  failing.task(ActorTaskSlot::Primary, ActorTaskRuntime::make<F::TrashFurniture>());
  failing.contact_families.reselects = false;
  const auto refused = failing.apply(failing.found());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().runtime_text(), "Type26 static C690 suffix");
  // The wreck is not undone when the reselection fails, so the caller gets an error together with
  // a changed world.
  EXPECT_TRUE(failing.committed);
}

TEST(ApplyContact, ChecksBeforeAnyChange) {
  struct Case {
    std::string_view text;
    // A plain function pointer is enough because the lambdas below capture nothing; each gets the
    // fixture to spoil as its argument.
    void (*spoil)(Contact&);
  };
  // Each case breaks one thing in a contact that is otherwise accepted. The policy text covers
  // three faults: capability flags that do not fit, a hook policy of 0x39 against the actor's
  // 0x439, and effective flags that are not resolved.
  const Case cases[] = {
      {"metadata", [](Contact& w) { w.hooks.entity_type = 500; }},
      {"native ground static callback policy", [](Contact& w) { w.the_actor().capability_flags = 0x1004; }},
      {"native ground static callback policy", [](Contact& w) { w.hooks.contact_policy = 0x39; }},
      {"native ground static callback policy",
       [](Contact& w) { w.the_actor().effective_flags = entity::RetailRuntimeValue<std::uint32_t>::unresolved(); }},
      {"current style",
       [](Contact& w) {
         w.the_actor().behavior_context =
             entity::RetailOptional<entity_behavior::BehaviorContextRuntime>::known(std::nullopt);
       }},
  };
  for (const Case& c : cases) {
    Contact w;
    c.spoil(w);
    const auto refused = w.apply(w.found());
    ASSERT_FALSE(refused) << c.text;
    EXPECT_EQ(refused.error().runtime_text(), c.text);
    EXPECT_FALSE(w.committed);
  }
}

}  // namespace qel_game::native_ground_actor::contact::apply_test
