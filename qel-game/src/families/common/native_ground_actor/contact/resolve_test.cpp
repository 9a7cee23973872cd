/*
 * Runs a simulated actor into a placed object and pins how static contact resolution answers, from
 * the eligibility checks through style handling to death. Scene builds the world, actor and
 * permissive hooks; a test then alters a few inputs and calls resolve(), or hands the scene's lent
 * world to the insect or flying entry. The outcome is flattened by summary() into one string, so a
 * table row can name either a kind or the exact blocking reason. Side effects are read back from
 * the doubles the scene owns: graph marks, splits and deaths in contact_families, parked contacts
 * in tasks.owners, and the random state in fx.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qel_game/families/common/native_ground_actor/contact/contact.hpp"
#include "testkit/scheduler_family_stubs.hpp"
#include "testkit/static_contact_world.hpp"

namespace qel_game::native_ground_actor::contact::resolve_test {

using F = actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_dispatcher::ActorTaskRuntime;
using actor_task_owner::ActorTaskSlot;
using Kind = NativeGroundContactOutcome::Kind;
using Family = specialized_actor_task_production::SpecializedActorTaskFamily;
constexpr std::uint32_t ID = testkit::StaticContactWorld::ACTOR;

// A ground actor of `type` on cell (10, 20), where object 5 stands unless `object` is false.
struct Scene : testkit::StaticContactWorld {
  // Looks into the scene's own parts instead of snapshotting them: tests change contact_families,
  // tasks or the actor after construction, and the next resolve() sees the change. It is
  // initialised from the base, which is complete by then.
  NativeContactWorld lent = world();
  NativeStaticContactHooks hooks;

  // The defaults form the passing case: a plain Scene resolves to Applied, so a test that spoils
  // one thing can attribute a different outcome to that one thing.
  explicit Scene(std::uint32_t type = 31, std::uint32_t identity = NO_STYLE_IDENTITY, std::uint32_t policy = 0x39,
                 bool object = true, std::uint32_t kind = burning_kind()) {
    if (object) place(10, 20, OBJECT, kind);
    ground_actor(type, identity, policy);
    // The three checks accept whatever they are given, and type and policy repeat the actor's own
    // values, so the hooks refuse nothing until a test replaces one. Fields not named here, such
    // as lethal_split and publish_death, keep their defaults; the death test fills them in.
    hooks = {.manager_authenticates = [](const NativeContactWorld&, std::uint32_t, std::uint32_t) { return true; },
             .metadata_authenticates = [](const NativeContactWorld&, std::uint32_t,
                                          const entity::EntityTypeRuntimeMetadata&) { return true; },
             .before_mutation = [](NativeContactWorld&, std::uint32_t) { return true; },
             .entity_type = type,
             .contact_policy = policy};
  }
  NativeGroundContactOutcome resolve(std::uint32_t id = ID) {
    return resolve_profile_static_contact(lent, id, hooks, nullptr);
  }
};

// Gives tables one comparable string per outcome. Just the Blocked kind reaches the end, because
// it is the one whose reason is dereferenced; a new kind without a reason needs its own case here,
// or the dereference is undefined.
std::string summary(const NativeGroundContactOutcome& outcome) {
  switch (outcome.kind) {
    case Kind::Ineligible:
      return "Ineligible";
    case Kind::Miss:
      return "Miss";
    case Kind::Applied:
      return "Applied";
    case Kind::Blocked:
      break;
  }
  return debug_text(*outcome.reason);
}

// A row spoils one input of a passing scene, so the returned text identifies the check that caught
// it. Unknown and unfavourable facts are kept apart: clearing 0x1000 in known_mask blocks with
// "static scan eligibility", while setting 0x1000 in the value merely makes the actor Ineligible.
TEST(StaticContactResolution, ChecksInTheirOrder) {
  struct Case {
    std::string_view expected;
    // A plain function pointer, so the lambdas in the table must not capture; they reach
    // everything through the Scene argument.
    void (*spoil)(Scene&);
  };
  const Case cases[] = {
      {"Applied", [](Scene&) {}},
      {"Ineligible", [](Scene& s) { s.hooks.entity_type = 30; }},
      {R"(Runtime("native allocation"))",
       [](Scene& s) {
         s.hooks.manager_authenticates = [](const NativeContactWorld&, std::uint32_t, std::uint32_t) { return false; };
       }},
      {R"(Runtime("contact state bits"))", [](Scene& s) { s.the_actor().state_flags.known_mask &= ~0x2000u; }},
      {R"(Runtime("active model"))", [](Scene& s) { s.the_actor().model_slots[0].reset(); }},
      {R"(Runtime("active model resource"))", [](Scene& s) { s.the_actor().model_slots[0] = 5000; }},
      // A model without a collision extent takes no part.
      {"Ineligible", [](Scene& s) { s.the_actor().model_slots[0] = 1; }},
      {R"(Runtime("static scan eligibility"))", [](Scene& s) { s.the_actor().state_flags.known_mask &= ~0x1000u; }},
      {R"(Runtime("static scan eligibility"))",
       [](Scene& s) { s.the_actor().subject_scan_gate = entity::RetailRuntimeValue<std::uint32_t>::unresolved(); }},
      {"Ineligible", [](Scene& s) { s.the_actor().state_flags.value |= 0x1000; }},    // 0x9000
      {"Ineligible", [](Scene& s) { s.the_actor().state_flags.value &= ~0x8000u; }},  // bit 15 clear
      {"Ineligible", [](Scene& s) { s.the_actor().state_flags.value |= 1u << 27; }},
      {"Ineligible",
       [](Scene& s) { s.the_actor().subject_scan_gate = entity::RetailRuntimeValue<std::uint32_t>::known(1); }},
      {R"(Runtime("physical basis"))", [](Scene& s) { s.the_actor().body_basis.reset(); }},
      {R"(Runtime("current style"))",
       [](Scene& s) {
         // The context is known to be absent here, which is still a blocking reason and not
         // treated as an actor without a style.
         s.the_actor().behavior_context =
             entity::RetailOptional<entity_behavior::BehaviorContextRuntime>::known(std::nullopt);
       }},
      {R"(Runtime("completed contact owner"))",
       [](Scene& s) { s.hooks.before_mutation = [](NativeContactWorld&, std::uint32_t) { return false; }; }},
  };
  for (const Case& c : cases) {
    Scene s;
    c.spoil(s);
    // Taken after spoiling and before resolving, so the comparison below covers just what the
    // resolver itself draws.
    const std::uint32_t seed = s.fx.random.state;
    const NativeGroundContactOutcome outcome = s.resolve();
    EXPECT_EQ(summary(outcome), c.expected);
    // A blocked contact has to leave the world as it was: no committed change and no random number
    // consumed, since a stray draw would shift later random results.
    if (outcome.kind == Kind::Blocked) {
      EXPECT_FALSE(outcome.committed_prefix) << c.expected;
      EXPECT_EQ(s.fx.random.state, seed) << c.expected;
    }
  }
  // An id with no actor behind it blocks with a reason here, whereas the insect and flying entries
  // answer Ineligible for the same id 99.
  Scene s;
  EXPECT_EQ(summary(s.resolve(99)), R"(Runtime("allocation"))");
}

TEST(StaticContactResolution, TheModelOfTheActorsState) {
  // Only the slot the state names holds a model that exists.
  struct Case {
    std::uint32_t bits;
    std::size_t slot;
  };
  // Bit 0x4000 counts one and bit 0x2000 counts two, the reverse of their order in the word:
  // 0x2000 selects slot 2, and 0x6000 selects 1 + 2 = slot 3.
  constexpr Case cases[] = {{0, 0}, {0x4000, 1}, {0x2000, 2}, {0x6000, 3}};
  for (const Case& c : cases) {
    Scene s;
    s.the_actor().state_flags.value |= c.bits;
    // Model 5000 has no resource, as the "active model resource" row above shows, so reading any
    // slot but the expected one would block instead of applying.
    s.the_actor().model_slots = {5000, 5000, 5000, 5000};
    s.the_actor().model_slots[c.slot] = testkit::StaticContactWorld::SOURCE_MODEL;
    EXPECT_EQ(summary(s.resolve()), "Applied") << c.bits;
  }
}

TEST(StaticContactResolution, StylesAreLookedAtOnlyWhenThereIsAContact) {
  // Type 30 takes no context without a style, and 0x4C7738 only as a type-30 allocation.
  struct Case {
    std::uint32_t type;
    std::uint32_t identity;
    bool object;
    bool type30_allocation;
    std::string_view expected;
  };
  // Reasons print the style in decimal: 5011256 is 0x4C7738 and 5011760 is 0x4C7930. Without a
  // style, types 30 and 40 report 5010680, which is 0x4C74F8, an identity the scene did not set.
  // The first row has no object and ends in Miss, although the same actor is refused once the
  // object stands there.
  const Case cases[] = {
      {30, NO_STYLE_IDENTITY, false, false, "Miss"},
      {30, NO_STYLE_IDENTITY, true, false, "UnsupportedStyle(5010680)"},
      {40, NO_STYLE_IDENTITY, true, false, "UnsupportedStyle(5010680)"},
      {40, 0x4C7738, true, false, "UnsupportedStyle(5011256)"},
      {30, 0x4C7930, true, false, "UnsupportedStyle(5011760)"},
      {31, 0x4C8158, true, false, R"(Runtime("native Capture transport profile"))"},
      {107, 0x4C71E0, true, false, "UnsupportedStyle(5009888)"},  // only after a finished terminal hit
  };
  for (const Case& c : cases) {
    Scene s(c.type, c.identity, 0x39, c.object);
    if (c.type30_allocation) s.contact_families.ground = {GroundFamily::Type30};
    EXPECT_EQ(summary(s.resolve()), c.expected) << c.type << " " << std::hex << c.identity;
  }
  // Type 30 accepts its wander through its own allocation.
  Scene wander(30, 0x4C7930, 0x39);
  // The same type and identity are refused in the table above; this scene differs by the type-30
  // allocation and the primary task.
  wander.contact_families.ground = {GroundFamily::Type30};
  wander.task(ActorTaskSlot::Primary, ActorTaskRuntime::make<F::SharedRetarget>());
  EXPECT_EQ(summary(wander.resolve()), "Applied");
}

TEST(StaticContactResolution, ACaptureTransportNeedsItsCaptorCarryAndChild) {
  struct Case {
    bool captor, carrying, child;
    std::string_view expected;
  };
  // Each failing row withholds one of the three facts and gets its own reason, so the captor, the
  // carry and the child are shown to be required separately.
  constexpr Case cases[] = {{false, true, true, R"(Runtime("native Capture transport profile"))"},
                            {true, false, true, R"(Runtime("Capture transport style"))"},
                            {true, true, false, R"(Runtime("Capture transport relation"))"},
                            {true, true, true, "Applied"}};
  for (const Case& c : cases) {
    Scene s(18, 0x4C8110, 0x39);
    s.task(ActorTaskSlot::Primary, ActorTaskRuntime::make<F::CapturePeopleFollowing>());
    s.contact_families.captor = c.captor;
    s.contact_families.carrying = c.carrying;
    s.contact_families.child = c.child;
    EXPECT_EQ(summary(s.resolve()), c.expected);
  }
}

TEST(StaticContactResolution, TaskWrappersInsideTheirVisitBlock) {
  Scene s(31, 0x4C8158, 0x39);
  s.task(ActorTaskSlot::Primary, ActorTaskRuntime::make<F::SharedRetarget>());
  std::string seen;
  // Resolving from inside the visitor is the point: the actor's task slots are being walked at
  // that moment, so their wrappers cannot be completed. If the visitor were not called, seen would
  // stay empty and the expectation would fail.
  s.the_actor().actor_tasks.visit_slots_fresh([&](actor_task_owner::ActorTaskVisit) { seen = summary(s.resolve()); });
  EXPECT_EQ(seen, R"(Runtime("completed static task wrappers"))");
}

TEST(StaticContactResolution, AFailureAfterAChangeParksTheOwner) {
  // A furniture wrecker whose reselection fails: the object is already wrecked.
  struct Case {
    std::uint32_t type;
    Family owner;
    bool parked;
    std::uint8_t graph_state;
  };
  // Parking depends on the owner's family: NativeType38Family keeps the contact,
  // Intro2FlyerScheduler does not. With the latter, type 14 gets graph state 28 marked instead,
  // and type 31 gets neither.
  const Case cases[] = {
      {31, Family::NativeType38Family, true, 0},
      {14, Family::Intro2FlyerScheduler, false, 28},
      {31, Family::Intro2FlyerScheduler, false, 0},
  };
  for (const Case& c : cases) {
    Scene s(c.type, 0x4C7738, 0x39);
    s.contact_families.ground = {GroundFamily::Type30};
    // This makes the failure come late, after the object has been changed, which is why the
    // outcome below is both blocked and committed.
    s.contact_families.reselects = false;
    s.task(ActorTaskSlot::Primary, ActorTaskRuntime::make<F::TrashFurniture>());
    s.tasks.owners = {testkit::stub_owner(c.owner, ID, s.store.actor_lease(ID))};
    const NativeGroundContactOutcome outcome = s.resolve();
    EXPECT_EQ(summary(outcome), R"(Runtime("Type26 static C690 suffix"))");
    EXPECT_TRUE(outcome.committed_prefix);
    // A non-null prefix on the owner is what being parked looks like from outside.
    EXPECT_EQ(s.tasks.owners[0].contact_prefix() != nullptr, c.parked) << c.type;
    using Marks = std::vector<std::pair<std::uint32_t, std::uint8_t>>;
    // Zero in the table stands for no mark at all, not for a mark with state 0.
    const Marks expected = c.graph_state != 0 ? Marks{{ID, c.graph_state}} : Marks{};
    EXPECT_EQ(s.contact_families.graph_marks, expected) << c.type;
  }
  // A failure before any change parks nothing.
  Scene s(31, 0x4C74F8, 0x39);
  s.tasks.owners = {testkit::stub_owner(Family::NativeType38Family, ID, s.store.actor_lease(ID))};
  // This hook is consulted before anything is changed, so refusing here gives a failure with
  // nothing to park, even though the owner is of the family that parks.
  s.hooks.before_mutation = [](NativeContactWorld&, std::uint32_t) { return false; };
  EXPECT_FALSE(s.resolve().committed_prefix);
  EXPECT_EQ(s.tasks.owners[0].contact_prefix(), nullptr);
}

TEST(StaticContactResolution, TheType14MendRefusesBeforeTheTurn) {
  // Admitted by the style rules and the task hook, refused by the application:
  // nothing is changed, so nothing is parked.
  Scene s(14, 0x4C7E40, 0x39);
  s.task(ActorTaskSlot::Primary, ActorTaskRuntime::make<F::FishTargetRoute>());
  s.tasks.owners = {testkit::stub_owner(Family::Intro2FlyerScheduler, ID, s.store.actor_lease(ID))};
  const NativeGroundContactOutcome outcome = s.resolve();
  // 5013056 is 0x4C7E40, the actor's own style.
  EXPECT_EQ(summary(outcome), "UnsupportedStyle(5013056)");
  EXPECT_FALSE(outcome.committed_prefix);
  // Type 14 under this same owner family is marked with state 28 when it fails after a change, so
  // an empty list confirms that nothing had been changed.
  EXPECT_TRUE(s.contact_families.graph_marks.empty());
}

// The shipped program serves every type of the insect entry by its family:
// a body its family did not make is refused by the family's check (type 94,
// whose check comes first, is not the entry's); another type is not the
// entry's either.
TEST(InsectStaticContact, ABodyItsFamilyDidNotMakeIsRefusedByTheFamilysCheck) {
  for (const std::uint32_t type : {3u, 16u, 26u, 27u, 43u, 94u, 128u, 31u}) {
    Scene s(type, NO_STYLE_IDENTITY, 0x439);
    // Borrows the scene's store, cache and schedulers but swaps the family double for the shipped
    // families, which do not recognise a body made by the fixture.
    NativeContactWorld shipped{.manager = s.store,
                               .cache = s.cache,
                               .fx = s.fx,
                               .static_damage = s.scheduler,
                               .scheduler = s.tasks,
                               .families = shipped_static_contact_families()};
    const bool checked_by_the_hooks = type != 94 && type != 31;
    EXPECT_EQ(summary(resolve_insect_static_contact_with_playing(shipped, ID, nullptr)),
              checked_by_the_hooks ? "Runtime(\"native allocation\")" : "Ineligible")
        << type;
  }
  Scene s;
  s.contact_families.built_insects = {16};
  // The id is looked up before any family matters: type 16 is registered as built, yet an id
  // without an actor is simply Ineligible.
  EXPECT_EQ(summary(resolve_insect_static_contact_with_playing(s.lent, 99, nullptr)), "Ineligible");
}

TEST(InsectStaticContact, TheTableOfHooks) {
  struct Case {
    std::uint32_t type;
    std::uint32_t policy;
    bool terminal_or_prepare;
  };
  constexpr Case cases[] = {{3, 0x4060, false},  {27, 0x4060, false}, {16, 0x439, false}, {26, 0x439, false},
                            {43, 0x2003B, true}, {94, 0x439, false},  {128, 0x439, true}};
  testkit::StaticContactFamiliesDouble families;
  families.built_insects = {3, 16, 26, 27, 43, 94, 128};
  for (const Case& c : cases) {
    const auto hooks = insect_hooks(c.type, families);
    // Must be an ASSERT, because the lines below dereference hooks.
    ASSERT_TRUE(hooks) << c.type;
    EXPECT_EQ(hooks->contact_policy, c.policy) << c.type;
    EXPECT_EQ(hooks->entity_type, c.type);
    EXPECT_FALSE(hooks->static_model);
    EXPECT_FALSE(hooks->lethal_split);
    // Compares the function pointer itself, so types 43 and 128 must use exactly this function and
    // the other five must not; a wrapper that behaves the same would fail.
    EXPECT_EQ(hooks->before_mutation == terminal_or_prepare_before_mutation, c.terminal_or_prepare) << c.type;
  }
  EXPECT_FALSE(insect_hooks(31, families));
  // Type 94 answers its allocation check before anything else.
  Scene s(94, NO_STYLE_IDENTITY, 0x439);
  s.contact_families.built_insects = {94};
  s.contact_families.insect_allocation = false;
  EXPECT_EQ(summary(resolve_insect_static_contact_with_playing(s.lent, ID, nullptr)), "Ineligible");
  // Past it, the resolver runs to the scheduler's owner, which this world lacks.
  s.contact_families.insect_allocation = true;
  EXPECT_EQ(summary(resolve_insect_static_contact_with_playing(s.lent, ID, nullptr)),
            R"(Runtime("completed contact owner"))");
}

TEST(FlyingStaticContact, TheEntryAndItsModel) {
  struct Case {
    std::uint32_t type;
    std::uint32_t identity;
    std::optional<std::uint16_t> model;
    std::uint32_t state_bits;  // or'd into the state value
    std::string_view expected;
  };
  constexpr std::uint16_t MODEL = testkit::StaticContactWorld::SOURCE_MODEL;
  // Supplying a model changes more than the model: type 14 with bit 0x1000 set goes from
  // Ineligible to Applied, and type 15 with 0x4C7420 goes from UnsupportedStyle to Applied. It
  // does not rescue 0x4C7F60, which stays Ineligible.
  const Case cases[] = {
      {14, NO_STYLE_IDENTITY, std::nullopt, 0, "Applied"},
      {31, NO_STYLE_IDENTITY, std::nullopt, 0, "Ineligible"},  // not a flyer
      {14, 0x4C7F60, MODEL, 0, "Ineligible"},
      {14, 0x4C7FA8, std::nullopt, 0, "Ineligible"},
      // A model given skips the state checks.
      {14, NO_STYLE_IDENTITY, std::nullopt, 0x1000, "Ineligible"},
      {14, NO_STYLE_IDENTITY, MODEL, 0x1000, "Applied"},
      {15, 0x4C7420, std::nullopt, 0, "UnsupportedStyle(5010464)"},
      {15, 0x4C7420, MODEL, 0, "Applied"},
  };
  for (const Case& c : cases) {
    Scene s(c.type, c.identity, 0x39);
    s.the_actor().state_flags.value |= c.state_bits;
    // A reference into the store, so the edits below are what the entry reads. The policy flags
    // and the sub_g setup are both needed for Applied; the scene after the loop starts without
    // them and shows the reason for each.
    auto& metadata = s.store.type_metadata[c.type];
    metadata.common_dying.expected_effective_flags = 0x39;
    metadata.topology.known_value()->sub_g = true;
    s.contact_families.sub_g[ID] = std::nullopt;
    EXPECT_EQ(summary(resolve_flying_static_contact_entry(s.lent, ID, c.model, nullptr)), c.expected)
        << c.type << " " << std::hex << c.identity;
  }
  // Without the type's policy, or with a mover the flyers lack.
  Scene s(14, NO_STYLE_IDENTITY, 0x39);
  EXPECT_EQ(summary(resolve_flying_static_contact_entry(s.lent, ID, std::nullopt, nullptr)),
            R"(Runtime("flying static default policy"))");
  s.store.type_metadata[14].common_dying.expected_effective_flags = 0x39;
  EXPECT_EQ(summary(resolve_flying_static_contact_entry(s.lent, ID, std::nullopt, nullptr)), R"(Runtime("metadata"))");
  // The sub_g setup is still absent, yet the reason changes from "metadata" to "flying static
  // style", so the style is examined before it.
  s.the_actor().behavior_context = entity::RetailOptional<entity_behavior::BehaviorContextRuntime>::known(std::nullopt);
  EXPECT_EQ(summary(resolve_flying_static_contact_entry(s.lent, ID, std::nullopt, nullptr)),
            R"(Runtime("flying static style"))");
  EXPECT_EQ(summary(resolve_flying_static_contact_entry(s.lent, 99, std::nullopt, nullptr)), "Ineligible");
}

TEST(StaticContactDeath, ALethalImpactRunsTheTypesDeath) {
  // Types 73 and 109 split when the checked damage says so, with the actor
  // as its own source and split byte 51; any other lethal impact runs the
  // type's death.
  struct Case {
    std::uint32_t type;
    bool split_gate;
    std::vector<testkit::StaticContactFamiliesDouble::Split> splits;
    std::vector<std::uint32_t> deaths;
  };
  // Splits and deaths exclude each other: type 73 records split value 2 and type 109 value 3 with
  // no death, while type 31 records only its death.
  const Case cases[] = {
      {73, true, {{2, ID, 51}}, {}},
      {109, true, {{3, ID, 51}}, {}},
      {31, false, {}, {31}},
  };
  for (const Case& c : cases) {
    Scene s(c.type, NO_STYLE_IDENTITY, 0x39);
    if (c.type == 73) s.hooks.lethal_split = static_lethal_split_type73;
    if (c.type == 109) s.hooks.lethal_split = static_lethal_split_type109;
    // Forwards to the double, which records the entity type; type 31 therefore shows up as 31 in
    // insect_deaths. The type is read from the manager before the call.
    s.hooks.publish_death = [](StaticContactDeathWorld& d, entity::EntityManager& m, std::uint32_t id) {
      return d.families.insect_death(m.find_entity(id)->entity_type, d, m, id);
    };
    entity::Entity& actor = s.the_actor();
    // With one point of health left, the impact is lethal.
    actor.health_state = entity::RetailRuntimeValue<std::uint32_t>::known(1);
    actor.scheduler_clock = entity::RetailRuntimeValue<std::uint32_t>::known(1);
    if (c.split_gate) {
      // Set just for the rows that expect a split, since the split hooks decide from the checked
      // damage.
      actor.checked_hit.damage_modifier = entity::RetailOptional<std::uint32_t>::known(0x416820);
    }
    actor.set_motion_raw(actor.position_raw(), 4000);  // into the object
    const NativeGroundContactOutcome outcome = s.resolve();
    // A split and a death both count as Applied, so the recorded lists below are what tells them
    // apart.
    EXPECT_EQ(summary(outcome), "Applied") << outcome.debug();
    EXPECT_EQ(s.contact_families.splits, c.splits) << c.type;
    EXPECT_EQ(s.contact_families.insect_deaths, c.deaths) << c.type;
  }
}

}  // namespace qel_game::native_ground_actor::contact::resolve_test
