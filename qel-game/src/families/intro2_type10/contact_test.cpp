/*
 * Runs the fall's contact code against a world of one born actor and compares the returned block,
 * the report, the `committed` flag and the actor itself with worked values. `World` bundles the
 * manager, cache, effects and scheduler from which the surface contact is built. Some tests call
 * one step directly (tail damage, static tail, terminal callback), others run the whole pass. A
 * whole pass needs more set-up: a published death gives the actor its tumble task, and the owner
 * that comes back has to be registered with the scheduler, or the pass blocks at its owner check.
 */
#include "qel_game/families/intro2_type10/contact.hpp"

#include <gtest/gtest.h>

#include "qel_game/data/resource_cache.hpp"
#include "qel_game/families/common/death_continuations.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"
#include "qel_game/world_fx/world_fx.hpp"
#include "testkit/collision_program_writer.hpp"
#include "testkit/doubles/death_publishers.hpp"
#include "testkit/type10_born_actor.hpp"

namespace qel_game::intro2_type10::contact_test {

using namespace intro2_type10::contact;
using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;
using entity::Entity;
namespace sched = specialized_actor_task_production;

constexpr std::uint32_t ID = 5;
// TASKS and DYING have the same values as D10_TASKS_BIT and D10_DYING in death.cpp, so a change
// there must be made here too. A body built without CHECKED takes no tail damage, which the fourth
// case of the first test relies on.
constexpr std::uint32_t TASKS = 0x20000;
constexpr std::uint32_t CHECKED = 0x8000;
constexpr std::uint32_t DYING = 0x4000;
constexpr std::uint16_t HIT_SOUND = 44;

// The system overlay's type records 0 to 9, all without cues, and the
// type-5 actor's model.
std::vector<resource_cache::LevelState> type_records() {
  resource_cache::LevelState overlay;
  overlay.system_id = 2;
  overlay.collision.emplace();
  for (std::size_t i = 0; i < 10; ++i) {
    // The entry's stored index has to agree with its position in the list, here and for the models
    // below.
    qel_formats::collision::CollisionEntry e;
    e.index = i;
    overlay.collision->entries.push_back(e);
  }
  // Model 1122, the type-5 actor's, is a sphere (overlay 10 numbers its
  // models from 1108).
  resource_cache::LevelState models;
  models.system_id = 10;
  models.models.emplace();
  // 1122 - 1108 = 14, so fifteen entries put the sphere in the last place; the fourteen before it
  // stay default-built.
  models.models->entries.resize(15);
  models.models->entries[14] = testkit::collision_model(
      testkit::CollisionProgramWriter().sphere(100, testkit::slot_id(0)).end().bytes(), {testkit::slots::point(0, 0, 0)},
      100);
  // Numbered after the sphere is assigned, because that assignment replaces the whole entry and
  // its index with it.
  for (std::size_t i = 0; i < models.models->entries.size(); ++i) models.models->entries[i].index = i;
  std::vector<resource_cache::LevelState> preload;
  preload.push_back(std::move(overlay));
  preload.push_back(std::move(models));
  return preload;
}

// One born type-5 actor whose profile passes every channel's damage in full.
struct World {
  entity::EntityManager m;
  resource_cache::ResourceCache cache{type_records()};
  world_fx::WorldFx fx;
  sched::SpecializedActorTaskScheduler scheduler;
  // Built from the members above it. C++ initialises members in the order of their declaration, so
  // this one must stay below them.
  flying_surface_contact::SurfaceContactWorld surface{m, cache, fx, testkit::refusing_death_publishers(),
                                                      scheduler, 100};
  explicit World(std::uint32_t value = TASKS | CHECKED) {
    m.lease_high_word = 9;
    EXPECT_TRUE(testkit::append_born_type10_actor(m, 1, ID, value, 0xFFFF'FFFF));
    // 256 is a factor of one here: a blow of 50 costs exactly 50 across buffer and health. The
    // first seven words stay zero.
    std::array<std::uint32_t, 14> pass_through{};
    for (std::size_t i = 7; i < 14; ++i) pass_through[i] = 256;
    actor().damage_profile = pass_through;
    // The expected health values in the tables below are counted down from this 100.
    actor().health_state = ecs::RetailRuntimeValue<std::uint32_t>::known(100);
  }
  Entity& actor() { return *m.find_entity(ID); }
  std::uint32_t health() { return *actor().health_state.known_value(); }
  // Dereferences without a test, so the buffer must be a known value: a test that reads it sets it
  // first.
  std::uint32_t buffer() { return *actor().shield_state.known_value(); }
  // `id` can be changed so that a test can name an actor that does not exist.
  std::optional<Intro2Type10ContactBlock> tail(std::int32_t amount, std::uint32_t id = ID) {
    return checked_tail_damage(m, fx, id, amount, -2);
  }
};

TEST(Type10TailDamage, TheBufferTakesTheBlowFirstAndADyingBodyTakesNoMore) {
  struct Case {
    std::uint32_t value;
    std::uint32_t buffer;
    std::int32_t amount;
    std::uint32_t buffer_after;
    std::uint32_t health_after;
    bool heard;
  };
  // In the first case the buffer of 30 takes its share of 50 and the remaining 20 come off health,
  // 100 - 20 = 80. In the second the buffer covers the blow, 80 - 50 = 30, and health is
  // untouched. The dying body's remainder of 20 is dropped.
  const Case cases[] = {
      {TASKS | CHECKED, 30, 50, 0, 80, true},
      {TASKS | CHECKED, 80, 50, 30, 100, true},
      // Dying: the buffer step only, no sound.
      {TASKS | CHECKED | DYING, 30, 50, 0, 100, false},
      // Not tumbling, or nothing to take: nothing at all.
      {TASKS, 30, 50, 30, 100, false},
      {TASKS | CHECKED, 30, 0, 30, 100, false},
  };
  for (const Case& c : cases) {
    World w(c.value);
    w.actor().shield_state = ecs::RetailRuntimeValue<std::uint32_t>::known(c.buffer);
    // Set in every case, so that a silent case is silent because of its state bits or its zero
    // amount and not for want of a sound.
    w.actor().checked_hit.generic_hit_sound = decltype(w.actor().checked_hit.generic_hit_sound)::known(HIT_SOUND);
    const std::size_t sounds = w.fx.events.size();
    EXPECT_EQ(w.tail(c.amount), std::nullopt) << c.amount;
    EXPECT_EQ(w.buffer(), c.buffer_after);
    EXPECT_EQ(w.health(), c.health_after);
    EXPECT_EQ(w.fx.events.size() > sounds, c.heard);
  }
}

TEST(Type10TailDamage, ItsRefusalsNameTheirStep) {
  World missing;
  EXPECT_EQ(missing.tail(10, ID + 1), Intro2Type10ContactBlock::runtime("tail damage survivor"));
  World callback;
  // A known callback stops the damage before it is applied: the text shows step 7,
  // `damage_applied` false and the callback's value as the identity.
  callback.actor().checked_hit.generic_hit_callback =
      decltype(callback.actor().checked_hit.generic_hit_callback)::known(0x4242);
  const auto refused = callback.tail(10);
  ASSERT_TRUE(refused);
  EXPECT_EQ(debug_text(*refused), "Damage(7, \"generic-hit callback\", false, 0x4242)");
  World lethal;
  // The blow equals the full health. This refusal comes after the damage, so `damage_applied` is
  // true and health already reads 0; a caller cannot take a block to mean that nothing changed.
  const auto killed = lethal.tail(100);
  ASSERT_TRUE(killed);
  EXPECT_EQ(debug_text(*killed), "Damage(9, \"already-dying Tumble actor death\", true)");
  EXPECT_EQ(lethal.health(), 0u);
}

// The end of a fall is issued once: a body in the terminal style is done, a
// falling body whose task holds a receipt already is refused, neither changed.
TEST(Type10TerminalCallback, AFallEndsOnce) {
  World w;
  WorldRandom random{3};
  auto fell = death::publish_intro2_type10_standard_death(w.m, ID, random);
  // Two layers are tested: the outer one fails on an error, the inner one is empty when there was
  // nothing to publish.
  ASSERT_TRUE(fell && *fell);
  const Intro2Type10TumbleOwner owner = **fell;
  auto* task = w.actor().actor_tasks.state_mut(owner.task_id)->get_if<ActorTaskRuntimeFamily::TumbleOutOfSky>();
  // A default-built phase will do, since `terminal_is_pending` asks whether the optional holds a
  // phase and not which kind it is.
  task->terminal = Intro2Type10TerminalPhase{};
  const Entity before = w.actor();
  Intro2Type10ContactReport report;
  bool committed = false;
  EXPECT_EQ(terminal_callback(w.surface, {}, ID, Intro2Type10TumbleContact::Terrain, report, committed),
            Intro2Type10ContactBlock::runtime("pending terminal receipt"));
  EXPECT_FALSE(committed);
  EXPECT_TRUE(w.actor() == before);

  const auto* program = entity_behavior::audited_behavior_program(11);
  // The planted phase stays in the task while the behaviour moves to the terminal style. Success
  // below therefore also shows that the style is looked at before the pending receipt; the other
  // order would refuse again.
  w.actor().behavior_context = decltype(w.actor().behavior_context)::known(
      *entity_behavior::BehaviorContextRuntime::reselect_audited_type_default(
          **w.actor().behavior_context.known_value(), *program, 1, *entity_behavior::audited_behavior_style(11, 1)));
  const Entity ended = w.actor();
  EXPECT_EQ(terminal_callback(w.surface, {}, ID, Intro2Type10TumbleContact::Water, report, committed), std::nullopt);
  EXPECT_FALSE(committed);
  EXPECT_TRUE(w.actor() == ended);
  // The ended fall records no contact either, although the call named Water.
  EXPECT_EQ(report, Intro2Type10ContactReport{});
}

TEST(Type10TumbleContact, ALiveActorOrAMissingOneIsNotAFall) {
  World w(TASKS);  // alive: not under the tumble's state policy
  const Entity before = w.actor();
  EXPECT_EQ(resolve_intro2_type10_tumble_contact_with_playing(w.surface, {}, ID).kind,
            Intro2Type10ContactOutcome::Kind::Ineligible);
  EXPECT_TRUE(w.actor() == before);
  // An actor that is present but not falling gives Ineligible, while an id without an actor gives
  // Blocked.
  const auto missing = resolve_intro2_type10_tumble_contact_with_playing(w.surface, {}, ID + 1);
  EXPECT_EQ(missing.debug(), "Blocked { reason: Runtime(\"allocation\"), committed_prefix: false }");
}

// A static contact's response: the object's factor slows or bounces the
// body, and the velocity it lost is the crash's damage.
TEST(Type10StaticTail, TheFactorSlowsOrBouncesTheBodyAndTheLostVelocityHurtsIt) {
  struct Case {
    const char* name;
    std::int16_t response;
    std::array<std::int16_t, 3> normal;
    std::int32_t depth;
    std::array<std::int16_t, 3> velocity;
    std::uint16_t mass;
    std::array<std::int16_t, 3> velocity_after;
    std::int16_t lift;  // raw units the body is pushed up
    std::int32_t damage;
  };
  // The factor is in units of 1/2048 and the normal in units of 1/4096. Halving -3 gives -1.5,
  // which becomes -2. In the bounce, -2048 turns into 1024, so the lost velocity is 1024 + 2048 =
  // 3072, and the depth of 64 is the lift. In the last case (12² >> 7) × 1023 = 1023, and the
  // final shift by ten leaves 0. The first two cases have mass 0, so no energy can arise.
  const Case cases[] = {
      {"kept", 2048, {0, 4096, 0}, 0, {300, -20, 0}, 0, {300, -20, 0}, 0, 0},
      {"halved, towards negative infinity", 1024, {0, 4096, 0}, 0, {-3, 40, 8}, 0, {-2, 20, 4}, 0, 0},
      // (3072² >> 7) × 1 >> 10 = 72.
      {"a flat top's bounce", -1024, {0, 4096, 0}, 64, {0, -2048, 0}, 1, {0, 1024, 0}, 64, 72},
      {"moving away already", -1024, {0, 4096, 0}, 64, {0, 500, 0}, 1, {0, 500, 0}, 0, 0},
      // Stopped: energy (256² >> 7) × 2 = 1024 is the first to do damage.
      {"energy 1024", 0, {0, 4096, 0}, 0, {256, 0, 0}, 2, {0, 0, 0}, 0, 1},
      {"energy 1023", 0, {0, 4096, 0}, 0, {12, 0, 0}, 1023, {0, 0, 0}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    // With an empty buffer the whole damage shows up in health, which the last check of the loop
    // depends on.
    w.actor().shield_state = ecs::RetailRuntimeValue<std::uint32_t>::known(0);
    w.actor().mass = c.mass;
    // The raw velocity has 256 units to one of the float's. Dividing by a power of two is exact,
    // so the raw words read back below are not blurred by rounding.
    w.actor().velocity = {c.velocity[0] / 256.0f, c.velocity[1] / 256.0f, c.velocity[2] / 256.0f};
    // The raw position packs its axes into 16-bit lanes; the shift by 16 picks the second, y.
    const std::int16_t y = static_cast<std::int16_t>(w.actor().position_raw() >> 16);
    static_contact::StaticModelContact contact;
    contact.response_raw = c.response;
    contact.normal_q12 = c.normal;
    contact.penetration_raw = c.depth;
    Intro2Type10ContactReport report;
    bool committed = false;
    EXPECT_EQ(apply_static_tail(w.surface, {}, ID, contact, report, committed), std::nullopt);
    // `committed` is set even in the case that changes neither velocity, position nor health.
    EXPECT_TRUE(committed);
    const std::uint64_t v = w.actor().velocity_raw();
    EXPECT_EQ((std::array<std::int16_t, 3>{static_cast<std::int16_t>(v), static_cast<std::int16_t>(v >> 16),
                                           static_cast<std::int16_t>(v >> 32)}),
              c.velocity_after);
    EXPECT_EQ(static_cast<std::int16_t>(w.actor().position_raw() >> 16), y + c.lift);
    EXPECT_EQ(report.collision_damage_raw, c.damage);
    EXPECT_EQ(w.health(), 100u - static_cast<std::uint32_t>(c.damage));
  }
  // Without a body the step refuses before it commits.
  World missing;
  Intro2Type10ContactReport report;
  bool committed = false;
  EXPECT_EQ(apply_static_tail(missing.surface, {}, ID + 1, {}, report, committed),
            Intro2Type10ContactBlock::runtime("static-tail survivor"));
  EXPECT_FALSE(committed);
}

// A falling body whose contact bit is off still meets the static objects:
// the pass goes on to them instead of leaving the body alone; with the bit on
// it meets the ground first, which this world has none of.
TEST(Type10TumbleContact, ABodyOffItsContactBitGoesOnToTheStaticObjects) {
  constexpr std::uint32_t CONTACT = 0x10000;
  for (const bool surface : {false, true}) {
    World w;
    WorldRandom random{3};
    auto fell = death::publish_intro2_type10_standard_death(w.m, ID, random);
    ASSERT_TRUE(fell && *fell);
    // Without this the pass would stop at its owner check, as the last test shows, and never reach
    // the contact bit.
    w.scheduler.register_intro2_type10_tumble(**fell);
    Entity& e = w.actor();
    // The bit is made known in both runs, so that the cleared run has a known zero and not an
    // unknown bit.
    e.state_flags.known_mask |= CONTACT;
    e.state_flags.value = surface ? e.state_flags.value | CONTACT : e.state_flags.value & ~CONTACT;
    const Entity before = w.actor();
    const auto met = resolve_intro2_type10_tumble_contact_with_playing(w.surface, {}, ID);
    if (surface) {
      EXPECT_EQ(met.debug(), "Blocked { reason: Runtime(\"terrain\"), committed_prefix: false }");
      continue;
    }
    EXPECT_EQ(met.kind, Intro2Type10ContactOutcome::Kind::Applied) << met.debug();
    // The blast world is empty, so there is no static object to meet: the pass applies with a
    // blank report and an unchanged actor.
    EXPECT_EQ(met.report, Intro2Type10ContactReport{});
    EXPECT_TRUE(w.actor() == before);
  }
}

// A falling body meets nothing while the scheduler does not hold its tumble
// owner at rest: the pass blocks before it moves or hurts the body.
TEST(Type10TumbleContact, AFallWhoseTumbleOwnerTheSchedulerDoesNotHoldIsBlockedUntouched) {
  World w;
  WorldRandom random{3};
  auto fell = death::publish_intro2_type10_standard_death(w.m, ID, random);
  ASSERT_TRUE(fell && *fell);
  // The set-up is that of the test above without the registration, so the missing owner is what
  // makes the difference.
  const Entity before = w.actor();
  const std::uint32_t health = w.health();
  const auto met = resolve_intro2_type10_tumble_contact_with_playing(w.surface, {}, ID);
  EXPECT_EQ(met.debug(), "Blocked { reason: Runtime(\"current completed Tumble owner\"), committed_prefix: false }");
  EXPECT_TRUE(w.actor() == before);
  EXPECT_EQ(w.health(), health);
}

}  // namespace qel_game::intro2_type10::contact_test
