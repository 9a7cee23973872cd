#include "qel_game/families/intro2_type57/contact.hpp"

#include <gtest/gtest.h>

#include "qel_game/data/resource_cache.hpp"
#include "qel_game/families/intro2_type57/death.hpp"
#include "qel_game/families/intro2_type57/identity.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"
#include "qel_game/world_fx/world_fx.hpp"
#include "testkit/collision_program_writer.hpp"
#include "testkit/doubles/death_publishers.hpp"
#include "testkit/doubles/playing_radial.hpp"
#include "testkit/type57_born_actor.hpp"

namespace qel_game::intro2_type57::contact_test {

using namespace intro2_type57::contact;
using actor_task_owner::ActorTaskSlot;
using entity::Entity;
namespace sched = specialized_actor_task_production;

constexpr std::uint32_t ID = 5;
constexpr std::uint32_t TASKS = 0x20000;
constexpr std::uint32_t CHECKED = 0x8000;
constexpr std::uint32_t DYING = 0x4000;
constexpr std::uint32_t FINISHED = 0x100000;
constexpr std::uint16_t HIT_SOUND = 44;

// The system overlay's type records 0 to 57, all without cues, and model
// 122, type 57's, a sphere (overlay 3 numbers its models from 13).
std::vector<resource_cache::LevelState> type57_records() {
  resource_cache::LevelState overlay;
  overlay.system_id = 2;
  overlay.collision.emplace();
  for (std::size_t i = 0; i <= TYPE57; ++i) {
    qel_formats::collision::CollisionEntry e;
    e.index = i;
    overlay.collision->entries.push_back(e);
  }
  resource_cache::LevelState models;
  models.system_id = 3;
  models.models.emplace();
  models.models->entries.resize(TYPE57_MODEL - 13 + 1);
  models.models->entries[TYPE57_MODEL - 13] = testkit::collision_model(
      testkit::CollisionProgramWriter().sphere(100, testkit::slot_id(0)).end().bytes(), {testkit::slots::point(0, 0, 0)},
      100);
  for (std::size_t i = 0; i < models.models->entries.size(); ++i) models.models->entries[i].index = i;
  std::vector<resource_cache::LevelState> preload;
  preload.push_back(std::move(overlay));
  preload.push_back(std::move(models));
  return preload;
}

// Type-57 actors a hive bore, in the air, whose profile passes every
// channel's damage in full.
struct World57 {
  entity::EntityManager m;
  resource_cache::ResourceCache cache{type57_records()};
  world_fx::WorldFx fx;
  sched::SpecializedActorTaskScheduler scheduler;
  flying_surface_contact::SurfaceContactWorld surface{m, cache, fx, testkit::refusing_death_publishers(), scheduler,
                                                      100};
  explicit World57(std::uint32_t value = TASKS | CHECKED, std::size_t count = 1) {
    for (std::uint32_t id = ID; id < ID + count; ++id) {
      const std::uint64_t at = std::uint64_t{0x4000} | std::uint64_t{0x1400} << 16 | std::uint64_t{0x4000 + 0x100 * id} << 32;
      EXPECT_TRUE(testkit::append_born_type57_actor(m, id, value, at));
      Entity& e = actor(id);
      std::array<std::uint32_t, 14> pass_through{};
      for (std::size_t i = 7; i < 14; ++i) pass_through[i] = 256;
      e.damage_profile = pass_through;
      e.health_state = ecs::RetailRuntimeValue<std::uint32_t>::known(100);
    }
  }
  Entity& actor(std::uint32_t id = ID) { return *m.find_entity(id); }
  std::uint32_t health() { return *actor().health_state.known_value(); }
  std::uint32_t buffer() { return *actor().shield_state.known_value(); }
  // The actor's fall, its owner held by the scheduler.
  Intro2Type57TumbleOwner fall(std::uint32_t id = ID) {
    WorldRandom random{3};
    auto fell = death::publish_intro2_type57_standard_death(m, id, random);
    EXPECT_TRUE(fell && *fell);
    scheduler.register_intro2_type57_tumble(**fell);
    return **fell;
  }
};

// Type 57's tail damage is the type-10 family's; only a body gone meanwhile
// differs: it takes nothing and the contact goes on.
TEST(Type57TailDamage, TheBufferTakesTheBlowFirstAndALostBodyTakesNothing) {
  struct Case {
    std::uint32_t value;
    std::uint32_t buffer;
    std::int32_t amount;
    std::uint32_t buffer_after;
    std::uint32_t health_after;
  };
  const Case cases[] = {
      {TASKS | CHECKED, 30, 50, 0, 80},
      {TASKS | CHECKED, 80, 50, 30, 100},
      {TASKS | CHECKED | DYING, 30, 50, 0, 100},
      {TASKS, 30, 50, 30, 100},
  };
  for (const Case& c : cases) {
    World57 w(c.value);
    w.actor().shield_state = ecs::RetailRuntimeValue<std::uint32_t>::known(c.buffer);
    w.actor().checked_hit.generic_hit_sound = decltype(w.actor().checked_hit.generic_hit_sound)::known(HIT_SOUND);
    EXPECT_EQ(checked_tail_damage(w.m, w.fx, ID, c.amount, 57), std::nullopt) << c.amount;
    EXPECT_EQ(w.buffer(), c.buffer_after);
    EXPECT_EQ(w.health(), c.health_after);
  }
  World57 w;
  EXPECT_EQ(checked_tail_damage(w.m, w.fx, ID + 1, 10, 57), std::nullopt);
  EXPECT_EQ(intro2_type10::contact::checked_tail_damage(w.m, w.fx, ID + 1, 10, -2),
            Intro2Type57ContactBlock::runtime("tail damage survivor"));
}

TEST(Type57TumbleContact, ALiveActorIsNotAFallAndAnUnheldOneIsBlockedUntouched) {
  World57 live(TASKS);  // alive: not under the tumble's state policy
  const Entity before = live.actor();
  EXPECT_EQ(resolve_intro2_type57_tumble_contact(live.surface, {}, ID).kind, Intro2Type57ContactOutcome::Kind::Ineligible);
  EXPECT_TRUE(live.actor() == before);
  // A type-10-family pass does not take a type-57 body, nor this pass a type-10 one.
  World57 w;
  WorldRandom random{3};
  ASSERT_TRUE(death::publish_intro2_type57_standard_death(w.m, ID, random));
  EXPECT_EQ(intro2_type10::contact::resolve_intro2_type10_tumble_contact_with_playing(w.surface, {}, ID).kind,
            Intro2Type57ContactOutcome::Kind::Ineligible);
  const Entity fallen = w.actor();
  const auto met = resolve_intro2_type57_tumble_contact(w.surface, {}, ID);
  EXPECT_EQ(met.debug(), "Blocked { reason: Runtime(\"current completed Tumble owner\"), committed_prefix: false }");
  EXPECT_TRUE(w.actor() == fallen);
}

// Two falls ended in one frame: each issues a receipt from type 57's own
// serial, one after the other, and ends there: the tasks retired, the body
// finished and queued for destruction, its owner out of the scheduler.
TEST(Type57TerminalCallback, EachFallEndsOnceUnderItsOwnSerial) {
  World57 w(TASKS | CHECKED, 2);
  w.fall(ID);
  w.fall(ID + 1);
  death::NEXT_TERMINAL_ID = 1;
  const std::uint64_t type10_next = intro2_type10::death::NEXT_TERMINAL_ID;
  for (const std::uint32_t id : {ID, ID + 1}) {
    Intro2Type57ContactReport report;
    bool committed = false;
    const auto ended_at = intro2_type57::contact::terminal_callback(w.surface, {}, id, Intro2Type57TumbleContact::Terrain,
                                                                    report, committed);
    EXPECT_EQ(ended_at, std::nullopt) << intro2_type10::contact::debug_text(*ended_at);
    EXPECT_TRUE(committed);
    EXPECT_TRUE(report.terminal && report.finalized);
    EXPECT_EQ(report.contact, Intro2Type57TumbleContact::Terrain);
    EXPECT_EQ(death::NEXT_TERMINAL_ID, id - ID + 2);
    Entity& e = w.actor(id);
    EXPECT_NE(e.state_flags.value & FINISHED, 0u);
    for (const ActorTaskSlot slot : actor_task_owner::ACTOR_TASK_SLOTS) EXPECT_FALSE(e.actor_tasks.task_in_slot(slot));
    for (const sched::SpecializedActorTaskOwner& o : w.scheduler.owners) EXPECT_NE(o.entity_id(), id);
    // Ended: a later contact changes nothing.
    const Entity ended = e;
    Intro2Type57ContactReport again;
    bool later = false;
    EXPECT_EQ(
        intro2_type57::contact::terminal_callback(w.surface, {}, id, Intro2Type57TumbleContact::Water, again, later),
        std::nullopt);
    EXPECT_FALSE(later);
    EXPECT_EQ(again, Intro2Type57ContactReport{});
    EXPECT_TRUE(w.actor(id) == ended);
  }
  EXPECT_EQ(intro2_type10::death::NEXT_TERMINAL_ID, type10_next);
  EXPECT_EQ(w.m.cleanup_pending_actor_deferred_destroys(), (std::vector<std::uint32_t>{ID, ID + 1}));
}

// A crash blast that stops at another actor leaves no body claimed for ever:
// the fall is ended all the same, the body finished and queued for
// destruction, its owner out of the scheduler.
TEST(Type57TerminalCallback, AFallWhoseBlastDidNotCompleteIsEndedAnyway) {
  World57 w(TASKS | CHECKED, 2);
  w.fall(ID);
  testkit::RadialServicesDouble services;
  services.refuse_preflight[ID + 1] = {
      ID + 1, specialized_actor_task_production::playing_radial::DynamicRadialUnresolvedReason::of(
                  specialized_actor_task_production::playing_radial::DynamicRadialUnresolvedReason::Kind::
                      FilteredZeroFeedback)};
  Intro2Type57ContactReport report;
  bool committed = false;
  const auto ended_at = intro2_type57::contact::terminal_callback(w.surface, {.live = &services}, ID,
                                                                  Intro2Type57TumbleContact::Terrain, report, committed);
  EXPECT_EQ(ended_at, std::nullopt) << intro2_type10::contact::debug_text(*ended_at);
  EXPECT_TRUE(committed);
  EXPECT_TRUE(report.terminal && report.finalized);
  EXPECT_NE(w.actor(ID).state_flags.value & FINISHED, 0u);
  for (const sched::SpecializedActorTaskOwner& o : w.scheduler.owners) EXPECT_NE(o.entity_id(), ID);
  EXPECT_EQ(w.m.cleanup_pending_actor_deferred_destroys(), (std::vector<std::uint32_t>{ID}));
  // The actor the blast stopped at was not touched.
  EXPECT_EQ(w.actor(ID + 1).state_flags.value & (FINISHED | DYING), 0u);
}

}  // namespace qel_game::intro2_type57::contact_test
