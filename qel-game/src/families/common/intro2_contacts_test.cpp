/*
 * Runs the contact pass over small worlds and checks which reports come back, in what order and
 * for which actor. In the scripted tests a map from resolver name to answer class decides what
 * each resolver says, so the list of report kinds shows where the pass went on and where an
 * actor's turn ended. The resolver interface has no meteor method, so the meteor tests get a real
 * ground contact result even with scripted resolvers. The last test swaps in the shipped resolvers
 * over a generated level. Two tests need no pass at all: they call the model selection and the log
 * filter directly.
 */
#include "qel_game/families/common/intro2_contacts.hpp"

#include <gtest/gtest.h>

#include <map>

#include "qel_core/verbose.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"
#include "qel_game/world_fx/static_damage.hpp"
#include "testkit/cache_models.hpp"
#include "testkit/collision_program_writer.hpp"
#include "testkit/ground_type_level.hpp"
#include "testkit/meteor_world.hpp"
#include "testkit/std_capture.hpp"

namespace qel_game::intro2_contacts::intro2_contacts_test {

namespace sched = specialized_actor_task_production;
using entity::Entity;
using K = Intro2ContactKind;

// Only a blocked answer gets a reason, the word "scripted"; the other classes carry an empty
// string.
ContactAnswer answer(ContactClass kind) { return {kind, kind == ContactClass::Blocked ? "scripted" : ""}; }

// Families whose resolvers answer as scripted, by resolver name; anything
// not scripted is Ineligible, as the families this program lacks answer.
class ScriptedResolvers final : public Intro2ContactResolvers {
 public:
  // Keyed by the names the overrides below hand to get(). A misspelt key raises no error: the
  // resolver it was meant for just stays Ineligible.
  std::map<std::string, ContactClass> answers;
  std::map<std::uint32_t, bool> runtime_present;
  std::vector<std::string> calls;

  ContactAnswer flying_surface(const Intro2ContactContext&, std::uint32_t) override { return get("flying_surface"); }
  ContactAnswer actor_surface(const Intro2ContactContext&, std::uint32_t) override { return get("actor_surface"); }
  ContactAnswer insect_static(const Intro2ContactContext&, std::uint32_t) override { return get("insect_static"); }
  ContactAnswer flying_static_entry(const Intro2ContactContext&, std::uint32_t, bool continuation,
                                    std::optional<std::uint16_t>) override {
    // The first entry and the continuation have separate names, so a case can block the
    // continuation after an applied surface without scripting the plain entry.
    return get(continuation ? "flying_static_continuation" : "flying_static");
  }
  FlyerContactAnswer flyer(const Intro2ContactContext&, std::uint32_t) override {
    // The static part is filled in here even when nothing is scripted for it, so the optional
    // holds an Ineligible answer and is never empty. Braced initialisation runs left to right,
    // which records the three names in the order surface, tumble, static.
    return {get("flyer_surface"), get("flyer_tumble"), get("flyer_static")};
  }
  ContactAnswer type10_tumble(const Intro2ContactContext&, std::uint32_t) override { return get("type10_tumble"); }
  // One name serves whatever type is passed, so a script cannot give two types in the same world
  // different static answers.
  ContactAnswer family_static(const Intro2ContactContext&, std::uint32_t, std::uint32_t) override {
    return get("family_static");
  }
  ContactAnswer active_contacts(const Intro2ContactContext&, std::uint32_t) override { return get("active"); }
  bool family_runtime_present(const Intro2ContactContext&, std::uint32_t type, std::uint32_t) override {
    // Looking up a type that was not set inserts false, so a family counts as having no runtime
    // record unless the test says otherwise.
    return runtime_present[type];
  }

 private:
  ContactAnswer get(const std::string& name) {
    calls.push_back(name);
    const auto it = answers.find(name);
    return it == answers.end() ? ContactAnswer::ineligible() : answer(it->second);
  }
};

// A meteor world with a task scheduler beside it. The two schedulers are easy to confuse: the
// inherited `scheduler` goes into the context as `static_damage`, and `tasks` goes in as
// `scheduler`.
struct ContactWorld : testkit::MeteorWorld {
  sched::SpecializedActorTaskScheduler tasks;

  Entity& add(std::uint32_t id, std::uint32_t type) {
    Entity& e = plain_actor(id, type);
    // All four slots hold a model, so whichever slot the state bits select there is one to admit.
    // A missing admitted model then comes from unknown state bits, not from an empty slot.
    e.model_slots = {100, 100, 100, 100};
    return e;
  }

  // The context refers to this world's own store and schedulers, so what one run changes is still
  // there for the next run on the same world.
  std::vector<Intro2ContactReport> run(Intro2ContactResolvers& resolvers) {
    return resolve_intro2_contacts(
        {.store = store, .cache = cache, .fx = fx, .static_damage = scheduler, .scheduler = tasks, .tick = 1},
        resolvers);
  }
};

std::vector<K> kinds(const std::vector<Intro2ContactReport>& reports) {
  std::vector<K> out;
  for (const auto& r : reports) out.push_back(r.kind);
  return out;
}

// Each case is a single actor in a fresh world. A list ending in Type17Pair means the turn reached
// the other actors; a list without it means the turn ended early.
TEST(Intro2Contacts, EachFamilyRunsItsResolversAndStopsWhereTheyBlock) {
  using C = ContactClass;
  struct Case {
    const char* what;
    std::uint32_t type;
    std::map<std::string, C> answers;
    bool runtime = false;
    std::vector<K> expected;
  };
  // A block does not have the same effect everywhere. A blocked surface ends the turn of types 16
  // and 13 at once, while a blocked type 10 tumble only drops the InsectStatic step and the actor
  // still gets its Type17Pair report. With the type 10 surface applied, the continuation is
  // reported as InsectStatic, and blocking that does end the turn.
  const Case cases[] = {
      {"type 16, surface blocked", 16, {{"actor_surface", C::Blocked}}, false, {K::NativeSurface}},
      {"type 16, surface applied, static missed",
       16,
       {{"actor_surface", C::Applied}, {"insect_static", C::Miss}},
       false,
       {K::NativeSurface, K::InsectStatic, K::Type17Pair}},
      {"type 40 without its runtime", 40, {}, false, {K::Type17Pair}},
      {"type 40 with it", 40, {{"family_static", C::Blocked}}, true, {K::NativeSurface, K::Type40}},
      {"type 58 runs always", 58, {}, false, {K::NativeSurface, K::Type58, K::Type17Pair}},
      {"type 47 without its metadata", 47, {}, false, {K::Type17Pair}},
      {"type 10, tumble blocked",
       10,
       {{"type10_tumble", C::Blocked}},
       false,
       {K::NativeFlyingSurface, K::Type10, K::Type17Pair}},
      {"type 10, tumble ineligible",
       10,
       {},
       false,
       {K::NativeFlyingSurface, K::Type10, K::InsectStatic, K::Type17Pair}},
      {"type 13, flying surface blocked", 13, {{"flying_surface", C::Blocked}}, false, {K::NativeFlyingSurface}},
      {"type 14, static part blocked", 14, {{"flyer_static", C::Blocked}}, false, {K::Flyer, K::InsectStatic}},
      {"type 14, tumble blocked", 14, {{"flyer_tumble", C::Blocked}}, false, {K::Flyer, K::InsectStatic}},
      {"type 10, surface applied, no tumbling program",
       10,
       {{"flying_surface", C::Applied}},
       false,
       {K::NativeFlyingSurface, K::InsectStatic, K::Type17Pair}},
      {"type 10, surface applied, continuation blocked",
       10,
       {{"flying_surface", C::Applied}, {"flying_static_continuation", C::Blocked}},
       false,
       {K::NativeFlyingSurface, K::InsectStatic}},
      {"any other type", 200, {}, false, {K::Type17Pair}},
  };
  for (const Case& c : cases) {
    ContactWorld w;
    // Forty rows end at index 39, so 47 lies past the end and that case expects nothing but
    // Type17Pair.
    w.store.type_metadata.resize(40);  // no type-47 row
    w.add(5, c.type);
    ScriptedResolvers resolvers;
    resolvers.answers = c.answers;
    resolvers.runtime_present[c.type] = c.runtime;
    EXPECT_EQ(kinds(w.run(resolvers)), c.expected) << c.what;
  }
}

// With nothing scripted, a type 16 actor yields NativeSurface, InsectStatic and Type17Pair in that
// order; the first two carry the type and the last only the entity id.
TEST(Intro2Contacts, OnlyTheSurfaceAndInsectReportsNameTheType) {
  ContactWorld w;
  w.add(5, 16);
  ScriptedResolvers resolvers;
  const auto reports = w.run(resolvers);
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_EQ(reports[0].entity_type, 16u);
  EXPECT_EQ(reports[1].entity_type, 16u);
  EXPECT_EQ(reports[2].entity_type, std::nullopt);
  EXPECT_EQ(reports[2].entity_id, 5u);
}

TEST(Intro2Contacts, ActorsGoneOrNotLiveGetNoTurn) {
  ContactWorld w;
  // A live actor of type 16 would have given three reports, so the single report expected below
  // can only be the type 200 actor's.
  w.add(5, 16).live = 0;
  w.add(6, 200);
  ScriptedResolvers resolvers;
  const auto reports = w.run(resolvers);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].entity_id, 6u);
}

// A flying actor whose surface contact applied with no model for the state
// it came in with is level data gone wrong: its turn ends, the frame goes on.
TEST(Intro2Contacts, AMissingAdmittedModelEndsTheTurnWithoutAStop) {
  ContactWorld w;
  // The pair is value, then known mask. Bit 0x4000 is left unknown, so the slot number cannot be
  // formed although all four slots hold a model.
  w.add(5, 13).state_flags = {0, 0xFFFFFFFF & ~std::uint32_t{0x4000}};
  w.add(6, 200);
  ScriptedResolvers resolvers;
  resolvers.answers = {{"flying_surface", ContactClass::Applied}};
  // It can happen every frame: one line each time, under --verbose only.
  for (const bool verbose : {true, false}) {
    qel_core::VERBOSE = verbose;
    testkit::StdCapture capture;
    const auto reports = w.run(resolvers);
    // Capture stops and the global flag goes back to false before the checks, so failure messages
    // are not swallowed and later tests do not start out verbose.
    capture.stop();
    qel_core::VERBOSE = false;
    EXPECT_EQ(kinds(reports), (std::vector<K>{K::NativeFlyingSurface, K::Type17Pair}));
    EXPECT_EQ(reports[1].entity_id, 6u);
    EXPECT_EQ(capture.err(),
              verbose ? "Intro2 contact 5: no admitted surface entry model (type 13); turn ends\n" : "");
  }
}

TEST(Intro2Contacts, TheAdmittedModelIsTheSlotTheStateSelects) {
  Entity e;
  // The filled slots hold different numbers, so a wrong index shows up as a wrong model, and slot
  // 2 is left empty on purpose.
  e.model_slots = {10, 11, std::nullopt, 13};
  struct Case {
    std::uint32_t value, known;
    std::optional<std::uint16_t> model;
  };
  // Bit 0x4000 adds 1 and bit 0x2000 adds 2: value 0x4000 picks slot 1, model 11, and 0x6000 picks
  // slot 3, model 13. Value 0x2000 picks the empty slot 2. In the last row only 0x2000 is known,
  // so there is no answer even though slot 3 is filled.
  for (const Case& c : {Case{0, 0x6000, 10}, Case{0x4000, 0x6000, 11}, Case{0x2000, 0x6000, std::nullopt},
                        Case{0x6000, 0x6000, 13}, Case{0x6000, 0x2000, std::nullopt}}) {
    e.state_flags = {c.value, c.known};
    EXPECT_EQ(admitted_surface_entry_model(e), c.model) << c.value << " " << c.known;
  }
}

TEST(Intro2Contacts, AMeteorMeetsTheGroundThenTheOtherActors) {
  ContactWorld w;
  const Intro2MeteorOwner owner = w.publish();
  w.add(6, 200);
  ScriptedResolvers resolvers;
  const auto reports = w.run(resolvers);
  EXPECT_EQ(kinds(reports), (std::vector<K>{K::Meteor, K::Type17Pair, K::Type17Pair}));
  EXPECT_EQ(reports[0].entity_id, owner.entity_id);
  // Its behaviour is still off: the ground does not test it.
  EXPECT_TRUE(std::holds_alternative<intro2_meteors::meteor_ground::NoDeath>(
      std::get<intro2_meteors::MeteorGroundContactResult>(reports[0].result)));
}

TEST(Intro2Contacts, AMeteorTheGroundBreaksLeavesTheScheduler) {
  ContactWorld w;
  // Gives the meteor's model a shape the test controls: one slot at the origin and a collision
  // sphere of radius 256 around it.
  testkit::change_cache_model(w.cache, intro2_meteors::METEOR_MODEL, [](qel_formats::models::ModelEntry& model) {
    model.slots = {{0, 0, 0, 0}};
    model.collision_radius = 256;
    model.collision_program = testkit::CollisionProgramWriter().sphere(256, testkit::slot_id(0)).end().bytes();
  });
  namespace bit = intro2_meteors::meteor_bit;
  const Intro2MeteorOwner owner = w.publish(bit::BEHAVIOR_ENABLE | bit::ROLLS | bit::GROUND_TESTED);
  Entity& e = w.meteor();
  e.scheduler_secondary_timer = entity::RetailRuntimeValue<std::uint32_t>::known(0);
  const entity::RawPosition at = entity::raw_position(e);
  // Only the height is set; x and z stay where the meteor was published.
  e.set_position_raw(entity::RawPosition{at.x, 420, at.z}.packed());
  entity::set_velocity_raw(e, {0, -3000, 0});
  // The second owner names the same entity and differs in its spawn index alone. Removing owners
  // by entity id would drop both, so the checks at the end prove that the whole owner has to
  // match.
  Intro2MeteorOwner other = owner;
  other.spawn_index = 33;
  w.tasks.owners = {sched::SpecializedActorTaskOwner::make<sched::SpecializedActorTaskFamily::Intro2Meteor>(owner),
                    sched::SpecializedActorTaskOwner::make<sched::SpecializedActorTaskFamily::Intro2Meteor>(other)};
  ScriptedResolvers resolvers;
  const auto reports = w.run(resolvers);
  // The broken meteor still gets its Type17Pair report after the ground contact; dying does not
  // cut its turn short.
  ASSERT_EQ(kinds(reports), (std::vector<K>{K::Meteor, K::Type17Pair}));
  EXPECT_TRUE(intro2_meteors::meteor_removed(std::get<intro2_meteors::MeteorGroundContactResult>(reports[0].result)));
  ASSERT_EQ(w.tasks.owners.size(), 1u);
  EXPECT_EQ(*w.tasks.owners[0].get_if<sched::SpecializedActorTaskFamily::Intro2Meteor>(), other);
}

// The verbose log leaves out the answers every frame gives: an ineligible
// actor, a type-57 phase with nothing to do, and an actor that met no other.
TEST(Intro2Contacts, TheVerboseLogLeavesOutEveryFramesAnswers) {
  // `empty` keeps its default of true here, so this report is noteworthy only because of its stop.
  // The next answer is the reverse: not empty, and no stop.
  Type57ContactAnswer stopped;
  stopped.stop = "metadata";
  Type57ContactAnswer resolved;
  resolved.empty = false;
  const struct {
    Intro2ContactReport report;
    bool noteworthy;
  } cases[] = {
      {{K::Type57, 2, std::nullopt, Type57ContactAnswer{}}, false},
      {{K::Type57, 2, std::nullopt, stopped}, true},
      {{K::Type57, 2, std::nullopt, resolved}, true},
      {{K::Type17, 3, std::nullopt, ContactAnswer{}}, false},
      {{K::Type17Pair, 3, std::nullopt, ContactAnswer{ContactClass::Miss, {}}}, false},
      {{K::Type17Pair, 3, std::nullopt, ContactAnswer{ContactClass::Applied, "met 4"}}, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(noteworthy(c.report), c.noteworthy) << debug_line(c.report);
  }
}

// The scene's ground families meet the ground and the objects on it through
// their own resolvers, as in play, and then the other actors (their pairs
// resolved as play resolves them); over flat open ground nothing refuses.
TEST(Intro2Contacts, TheScenesGroundFamiliesMeetTheGroundAndItsObjects) {
  struct Case {
    std::uint32_t type;
    std::vector<K> reports;
  };
  // Type 53 goes straight to its own static contact with no NativeSurface report, and type 26 has
  // its static contact reported as InsectStatic.
  const Case cases[] = {
      {30, {K::NativeSurface, K::Type30, K::Type17Pair}},
      {40, {K::NativeSurface, K::Type40, K::Type17Pair}},
      {122, {K::NativeSurface, K::Type122, K::Type17Pair}},
      {53, {K::Type53, K::Type17Pair}},
      {26, {K::NativeSurface, K::InsectStatic, K::Type17Pair}},
  };
  for (const Case& c : cases) {
    testkit::GroundTypeLevel level(c.type, 1);
    level.world.manager.player_id.reset();
    sched::SpecializedActorTaskScheduler tasks;
    // The pass is given this scheduler and not the level, so the level's owners must be copied in
    // before it runs.
    tasks.owners = level.owners;
    static_damage::StaticDamageScheduler statics;
    const auto reports = resolve_intro2_contacts({.store = level.world.manager,
                                                  .cache = level.world.cache,
                                                  .fx = level.world.world_fx,
                                                  .static_damage = statics,
                                                  .scheduler = tasks,
                                                  .tick = 1},
                                                 shipped_intro2_contact_resolvers());
    EXPECT_EQ(kinds(reports), c.reports) << c.type;
    for (const Intro2ContactReport& r : reports) {
      // std::get throws if a report holds a meteor or type-57 result, so this line also checks
      // that each answer is a plain ContactAnswer.
      EXPECT_NE(std::get<ContactAnswer>(r.result).kind, ContactClass::Blocked) << debug_line(r);
    }
    // The active contacts ran and the actor met nobody.
    ASSERT_FALSE(reports.empty());
    // Miss is the telling value: a resolver left at its default would answer Ineligible, so Miss
    // shows that the active contacts were really resolved.
    EXPECT_EQ(std::get<ContactAnswer>(reports.back().result).kind, ContactClass::Miss) << c.type;
  }
}

}  // namespace qel_game::intro2_contacts::intro2_contacts_test
