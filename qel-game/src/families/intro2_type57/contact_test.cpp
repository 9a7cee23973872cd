#include "qel_game/families/intro2_type57/contact.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "qel_game/data/resource_cache.hpp"
#include "qel_game/families/intro2_type10/contact.hpp"
#include "qel_game/families/intro2_type10/death.hpp"
#include "qel_game/families/intro2_type57/death.hpp"
#include "qel_game/families/intro2_type57/identity.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"
#include "qel_game/world_fx/world_fx.hpp"
#include "testkit/collision_program_writer.hpp"
#include "testkit/doubles/death_publishers.hpp"
#include "testkit/doubles/playing_radial.hpp"
#include "testkit/scheduler_family_stubs.hpp"
#include "testkit/surface_contact_world.hpp"
#include "testkit/type10_born_actor.hpp"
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

// A body of either faller at (0x4000, 150, 0x4000) over the flight's sea,
// falling at 1200 raw units, its death published, its tumble owner held by
// the scheduler and its own model as large as the flight's sphere; the store
// can build a hard entry's ring.
constexpr std::uint32_t SEA_BODY = 41;
void fall_over_the_sea(testkit::Flight& w, bool type57) {
  constexpr std::uint32_t BODY = SEA_BODY;
  constexpr std::uint32_t CONTACT = 0x10000;
  if (type57) {
    ASSERT_TRUE(testkit::append_born_type57_actor(w.store, BODY, TASKS | CHECKED));
  } else {
    w.store.lease_high_word = 9;
    ASSERT_TRUE(testkit::append_born_type10_actor(w.store, 1, BODY, TASKS | CHECKED, 0xFFFF'FFFF));
  }
  w.store.type_metadata.resize(testkit::Flight::TYPE_RECORDS);
  w.hold_ring_record();
  Entity& body = *w.store.find_entity(BODY);
  std::array<std::uint32_t, 14> pass_through{};
  for (std::size_t i = 7; i < 14; ++i) pass_through[i] = 256;
  body.damage_profile = pass_through;
  body.health_state = ecs::RetailRuntimeValue<std::uint32_t>::known(100);
  WorldRandom random{3};
  if (type57) {
    auto fell = death::publish_intro2_type57_standard_death(w.store, BODY, random);
    ASSERT_TRUE(fell && *fell);
    w.scheduler.register_intro2_type57_tumble(**fell);
  } else {
    auto fell = intro2_type10::death::publish_intro2_type10_standard_death(w.store, BODY, random);
    ASSERT_TRUE(fell && *fell);
    w.scheduler.register_intro2_type10_tumble(**fell);
  }
  Entity& falling = *w.store.find_entity(BODY);
  // The body's own model, as large as the flight's sphere.
  const std::uint16_t own_model = *falling.model_slots[0];
  const std::uint32_t overlay = type57 ? 3 : 10;
  const std::uint16_t first_model = type57 ? 13 : 1108;
  resource_cache::LevelState models;
  models.system_id = overlay;
  models.models.emplace();
  models.models->entries.resize(own_model - first_model + 1u);
  models.models->entries.back() = testkit::collision_model(
      testkit::CollisionProgramWriter().sphere(200, testkit::slot_id(0)).end().bytes(),
      {testkit::slots::point(0, 0, 0)}, 200);
  for (std::size_t i = 0; i < models.models->entries.size(); ++i) models.models->entries[i].index = i;
  w.cache.add_auxiliary(std::move(models), std::nullopt);
  falling.state_flags.known_mask |= CONTACT | testkit::Flight::ABOVE;
  falling.state_flags.value |= CONTACT | testkit::Flight::ABOVE;
  falling.set_motion_raw(testkit::raw_at(0x4000, 150, 0x4000), testkit::raw_speed(-1200));
}

// A fall that ends in the sea at speed builds its ring; when the scheduler
// refuses the ring (another family's owner holds its id), the pass stops
// after the body was slowed, and keeps what it did: the fall's end, the
// counts, the splash sound and the ring itself. Either faller's side; beside
// each, the same entry whose ring the scheduler takes.
TEST(TumbleHardWaterEntry, ARingTheSchedulerRefusesStopsThePassAfterTheBodyWasSlowed) {
  constexpr std::uint32_t BODY = SEA_BODY;
  constexpr std::uint32_t FALL_DONE = 0x100000;
  namespace sc = world_fx::splash_counter;
  struct Faller {
    const char* name;
    bool type57;
    bool refused;
  };
  for (const Faller c : {Faller{"type 10, ring refused", false, true}, Faller{"type 57, ring refused", true, true},
                         Faller{"type 10, ring taken", false, false}, Faller{"type 57, ring taken", true, false}}) {
    SCOPED_TRACE(c.name);
    testkit::Flight w(-20, 150, -1200);
    ASSERT_NO_FATAL_FAILURE(fall_over_the_sea(w, c.type57));
    const std::uint32_t ring_id = w.store.next_entity_id == 0 ? 1 : w.store.next_entity_id;
    ASSERT_EQ(w.store.find_entity(ring_id), nullptr);
    if (c.refused) {
      w.scheduler.owners.push_back(
          testkit::stub_owner(sched::SpecializedActorTaskFamily::NativeType38Family, ring_id));
    }
    const std::size_t owners_before = w.scheduler.owners.size();

    const Intro2Type57ContactOutcome met =
        c.type57 ? resolve_intro2_type57_tumble_contact(w.world, {}, BODY)
                 : intro2_type10::contact::resolve_intro2_type10_tumble_contact_with_playing(w.world, {}, BODY);
    if (c.refused) {
      EXPECT_EQ(met.kind, Intro2Type57ContactOutcome::Kind::Blocked) << met.debug();
      ASSERT_TRUE(met.reason);
      EXPECT_EQ(*met.reason,
                intro2_type10::contact::Intro2Type10ContactBlock::runtime("Type60 scheduler publication"));
      EXPECT_TRUE(met.committed_prefix);
    } else {
      EXPECT_EQ(met.kind, Intro2Type57ContactOutcome::Kind::Applied) << met.debug();
    }
    // The fall ended at the water before the ring was built.
    EXPECT_TRUE(met.report.water_entry);
    EXPECT_TRUE(met.report.terminal);
    EXPECT_TRUE(met.report.finalized);
    EXPECT_EQ(met.report.contact, intro2_type10::contact::Intro2Type10TumbleContact::Water);
    const Entity* after = w.store.find_entity(BODY);
    ASSERT_NE(after, nullptr);
    EXPECT_NE(after->state_flags.value & FALL_DONE, 0u);
    // Slowed: half its fall, before the refusal.
    EXPECT_EQ(testkit::raw_y(after->velocity_raw()), -600);
    EXPECT_EQ(w.fx.splash_counters[sc::ENTRIES], 1u);
    EXPECT_EQ(w.fx.splash_counters[sc::HARD], 1u);
    EXPECT_EQ(w.fx.splash_counters[sc::REJ], 0u);
    // The ring stays built; refused, it is unowned and the other family keeps its owner.
    const Entity* ring = w.store.find_entity(ring_id);
    ASSERT_NE(ring, nullptr);
    EXPECT_EQ(ring->entity_type, testkit::Flight::RING_TYPE);
    // The ring rises at the body's place on the calm sea, the sound at the body.
    const entity::RawPosition ring_at = entity::raw_position(*ring);
    EXPECT_EQ(ring_at.x, 0x4000);
    EXPECT_EQ(ring_at.y, 0);
    EXPECT_EQ(ring_at.z, 0x4000);
    EXPECT_EQ(w.fx.exploding_rings.size(), 1u);
    using enum sched::SpecializedActorTaskFamily;
    if (c.refused) {
      EXPECT_EQ(w.scheduler.owners.size(), owners_before - 1) << "only the fall's owner is retired";
      EXPECT_TRUE(std::ranges::none_of(
          w.scheduler.owners, [](const auto& o) { return o.template get_if<Type60ExplodingRing>() != nullptr; }));
      ASSERT_NE(w.scheduler.owners.back().get_if<NativeType38Family>(), nullptr);
    } else {
      EXPECT_EQ(w.scheduler.owners.size(), owners_before) << "the fall's owner retired, the ring's taken";
      ASSERT_NE(w.scheduler.owners.back().get_if<Type60ExplodingRing>(), nullptr);
    }
    EXPECT_EQ(w.scheduler.owners.back().entity_id(), ring_id);
    w.fx.process_pending_with_birth_context(world_fx::BirthContext::none());
    EXPECT_EQ(std::ranges::count_if(w.fx.emitted_sounds, [](const auto& s) { return s.sound_id == 17; }), 1);
    const auto splash = std::ranges::find_if(w.fx.emitted_sounds, [](const auto& s) { return s.sound_id == 17; });
    ASSERT_NE(splash, w.fx.emitted_sounds.end());
    const entity::RawPosition body_at = entity::raw_position(*after);
    EXPECT_EQ(splash->position, (world_fx::WorldPoint{body_at.x / 256.0f, body_at.y / 256.0f, body_at.z / 256.0f}));
  }
}

// Hooks that do what a test asks around the shared contact, speaking either
// the flyers' forms or the falling bodies'.
struct FormsSteps final : flying_surface_contact::SurfaceSteps {
  const ContactForms* forms = nullptr;
  std::function<void(flying_surface_contact::SurfaceContactWorld&, std::uint32_t)> on_ground, on_water;
  const ContactForms& contact_forms() const override { return *forms; }
  std::optional<std::string> solid_hook(flying_surface_contact::SurfaceContactWorld& world, std::uint32_t id,
                                        flying_surface_contact::SurfaceCommit&) override {
    if (on_ground) on_ground(world, id);
    return std::nullopt;
  }
  std::optional<std::string> water_hook(flying_surface_contact::SurfaceContactWorld& world, std::uint32_t id,
                                        flying_surface_contact::SurfaceCommit&) override {
    if (on_water) on_water(world, id);
    return std::nullopt;
  }
  std::optional<std::string> collision_damage(flying_surface_contact::SurfaceContactWorld&, std::uint32_t,
                                              std::int32_t, flying_surface_contact::SurfaceCommit&) override {
    return std::nullopt;
  }
};

// The flight's level made again: with or without its terrain (flat at
// `ground_step`, the sea at raw 0) and its description (water kind
// `water_kind`, ground selector 0).
void relevel(testkit::Flight& w, std::int8_t ground_step, bool terrain, bool description, std::uint8_t water_kind = 0) {
  qel_game::level::LevelState level;
  if (terrain) level.terrain = testkit::terrain_grid(testkit::flat_terrain(ground_step, 0));
  if (description) {
    level.level_desc.emplace();
    level.level_desc->header[testkit::Flight::SELECTORS_AT] = water_kind;
  }
  w.cache.append_level(std::move(level));
}

// A fall over a level that has lost its terrain stops at the pass's terrain
// check, in the falling body's words, before anything changed; a fall into
// water without a response ends there, with no ring and no splash sound.
TEST(TumbleHardWaterEntry, EitherFallerStopsInItsOwnWordsOrEndsWithoutARing) {
  for (const bool type57 : {false, true}) {
    SCOPED_TRACE(type57 ? "type 57" : "type 10");
    const auto pass = [type57](testkit::Flight& w) {
      return type57 ? resolve_intro2_type57_tumble_contact(w.world, {}, SEA_BODY)
                    : intro2_type10::contact::resolve_intro2_type10_tumble_contact_with_playing(w.world, {}, SEA_BODY);
    };
    testkit::Flight bare(-20, 150, -1200);
    ASSERT_NO_FATAL_FAILURE(fall_over_the_sea(bare, type57));
    relevel(bare, -20, false, true);
    const Entity before = *bare.store.find_entity(SEA_BODY);
    const Intro2Type57ContactOutcome stopped = pass(bare);
    EXPECT_EQ(stopped.debug(), "Blocked { reason: Runtime(\"terrain\"), committed_prefix: false }");
    EXPECT_TRUE(*bare.store.find_entity(SEA_BODY) == before);

    testkit::Flight still(-20, 150, -1200);
    ASSERT_NO_FATAL_FAILURE(fall_over_the_sea(still, type57));
    relevel(still, -20, true, true, 7);
    const Intro2Type57ContactOutcome ended = pass(still);
    EXPECT_EQ(ended.kind, Intro2Type57ContactOutcome::Kind::Applied) << ended.debug();
    EXPECT_TRUE(ended.report.water_entry && ended.report.finalized);
    EXPECT_TRUE(still.fx.exploding_rings.empty());
    EXPECT_EQ(still.fx.splash_counters[world_fx::splash_counter::HARD], 0u);
    still.fx.process_pending_with_birth_context(world_fx::BirthContext::none());
    EXPECT_TRUE(std::ranges::none_of(still.fx.emitted_sounds, [](const auto& s) { return s.sound_id == 17; }));
  }
}

// Where the two callers of the shared contact name a condition apart, each
// hears its own text: the flyers theirs, a falling body the tumble's.
TEST(TumbleSurfaceForms, EachCallerHearsItsOwnTextForTheSameCondition) {
  using testkit::Flight;
  const auto remove = [](flying_surface_contact::SurfaceContactWorld& world, std::uint32_t id) {
    const std::uint32_t ids[] = {id};
    world.store.remove_live_entity_ids(ids);
  };
  struct Case {
    const char* name;
    std::int8_t ground_step;
    std::int16_t y, speed;
    std::function<void(Flight&, FormsSteps&)> change;
    std::string flyer, tumble;  // the block's text, or "Applied"
  };
  const Case cases[] = {
      {"no terrain in the level", -20, 150, -1200, [](Flight& w, FormsSteps&) { relevel(w, -20, false, true); },
       "terrain contact environment", "terrain"},
      {"terrain without the level's description", -20, 150, -1200,
       [](Flight& w, FormsSteps&) { relevel(w, -20, true, false); }, "terrain contact environment",
       "current wave policy"},
      {"the body gone after the ground hook", 0, 100, -4000, [&](Flight&, FormsSteps& s) { s.on_ground = remove; },
       "solid callback survivor", "terrain-tail survivor"},
      {"a blow of a type without its record", 0, 100, -4000,
       [](Flight& w, FormsSteps&) { w.flyer().entity_type = Flight::TYPE_RECORDS + 5; }, "Applied", "type record"},
      {"the body gone after the water hook", -20, 150, -1200, [&](Flight&, FormsSteps& s) { s.on_water = remove; },
       "water callback survivor", "water-tail survivor"},
      {"the body gone after the water hook, water without a response", -20, 150, -1200,
       [&](Flight& w, FormsSteps& s) {
         relevel(w, -20, true, true, 7);
         s.on_water = remove;
       },
       "water callback survivor", "Applied"},
  };
  for (const Case& c : cases) {
    for (const bool tumble : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (tumble ? ", tumble" : ", flyer"));
      Flight w(c.ground_step, c.y, c.speed);
      w.hold_ring_record();
      FormsSteps steps;
      const FormsSteps::ContactForms flyer_forms{};
      steps.forms = tumble ? &intro2_type10::contact::tumble_contact_forms() : &flyer_forms;
      c.change(w, steps);
      flying_surface_contact::SurfaceCommit commit;
      const auto met = flying_surface_contact::resolve_surface_contact(w.world, Flight::FLYER, Flight::SPHERE_MODEL,
                                                                       steps, commit);
      const std::string text = met ? "Applied" : std::string(met.error().text);
      EXPECT_EQ(text, tumble ? c.tumble : c.flyer) << (met ? "" : flying_surface_contact::debug_text(met.error()));
    }
  }
}

// A hard entry's ring and sound: the flyers' at the point where the body met
// the water, a falling body's where the body is once its water hook ran.
TEST(TumbleSurfaceForms, AHardEntrysRingAndSoundFollowTheBodyOnlyForAFall) {
  using testkit::Flight;
  for (const bool tumble : {false, true}) {
    SCOPED_TRACE(tumble ? "tumble" : "flyer");
    Flight w(-20, 150, -1200);
    w.hold_ring_record();
    FormsSteps steps;
    const FormsSteps::ContactForms flyer_forms{};
    steps.forms = tumble ? &intro2_type10::contact::tumble_contact_forms() : &flyer_forms;
    steps.on_water = [](flying_surface_contact::SurfaceContactWorld& world, std::uint32_t id) {
      world.store.find_entity(id)->set_position_raw(testkit::raw_at(0x4300, 90, 0x4200));
    };
    flying_surface_contact::SurfaceCommit commit;
    const auto met = flying_surface_contact::resolve_surface_contact(w.world, Flight::FLYER, Flight::SPHERE_MODEL,
                                                                     steps, commit);
    ASSERT_TRUE(met) << flying_surface_contact::debug_text(met.error());
    ASSERT_TRUE(met->ring);
    const Entity* ring = w.store.find_entity(met->ring->allocation.entity_id);
    ASSERT_NE(ring, nullptr);
    const entity::RawPosition ring_at = entity::raw_position(*ring);
    const entity::RawPosition expected_ring = tumble ? entity::RawPosition{0x4300, 0, 0x4200}
                                                     : entity::RawPosition{0x4000, 0, 0x4000};
    EXPECT_EQ(ring_at.x, expected_ring.x);
    EXPECT_EQ(ring_at.y, expected_ring.y);
    EXPECT_EQ(ring_at.z, expected_ring.z);
    w.fx.process_pending_with_birth_context(world_fx::BirthContext::none());
    const auto splash = std::ranges::find_if(w.fx.emitted_sounds, [](const auto& s) { return s.sound_id == 17; });
    ASSERT_NE(splash, w.fx.emitted_sounds.end());
    const world_fx::WorldPoint expected_sound =
        tumble ? world_fx::WorldPoint{0x4300 / 256.0f, 90 / 256.0f, 0x4200 / 256.0f}
               : world_fx::WorldPoint{0x4000 / 256.0f, 150 / 256.0f, 0x4000 / 256.0f};
    EXPECT_EQ(splash->position, expected_sound);
  }
}

}  // namespace qel_game::intro2_type57::contact_test
