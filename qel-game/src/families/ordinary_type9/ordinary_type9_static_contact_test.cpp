/*
 * Exercises the person's static contact through both of its entry points. Scene builds a world in
 * which a contact is found and applied, and each test then alters what it needs. `resolve` goes
 * through all the checks and the real scan, while `apply` skips them and takes a handmade contact,
 * which gives exact control over the response. Store, random state and owners live in the Scene,
 * so calls within one test build on each other.
 */
#include "qel_game/families/ordinary_type9/ordinary_type9_static_contact.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "qel_game/families/common/native_ground_actor/world.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"
#include "qel_game/world_fx/world_fx.hpp"
#include "qel_game/families/ordinary_type9/person_record.hpp"
#include "testkit/cache_models.hpp"
#include "testkit/person_world.hpp"
#include "testkit/scheduler_family_stubs.hpp"
#include "testkit/static_contact_world.hpp"

namespace qel_game::ordinary_type9_static_contact::static_contact_test {
namespace {

namespace sched = specialized_actor_task_production;
using enum sched::SpecializedActorTaskFamily;
using F = actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_dispatcher::ActorTaskRuntime;
using actor_task_owner::ActorTaskSlot;
using Kind = LateStaticContactOutcome::Kind;

constexpr std::uint32_t PERSON = 40;
constexpr std::uint32_t WANDER_NEAR = 0x4c79c0;
// Raw positions count 256 to a world unit, so these are 2688 and 5248, the middle of cell (10,
// 20).
constexpr std::uint16_t X = 10 * 256 + 128, Z = 20 * 256 + 128;

// A person of the first world standing by on cell (10, 20) of the static
// contacts' world, next to object 5 unless told otherwise, walking under a
// Wander owner whose visit has completed.
struct Scene : testkit::StaticContactWorld {
  // Passing false leaves the cell without its object, so the scan succeeds and finds nothing.
  explicit Scene(bool object = true) {
    if (object) place(10, 20, OBJECT, burning_kind());
    sphere_model(ordinary_type9_person::PERSON_MODEL, 200);
    // Replaces the whole store, so the reference to the person and the lease for its owner have to
    // be taken after this line.
    store = testkit::built_person_store(PERSON, X, Z);
    entity::Entity& e = person();
    // Packs x, y and z into bits 0, 16 and 32 upwards, the layout from which retarget_tasks
    // unpacks x and z.
    e.set_position_raw(std::uint64_t{X} | std::uint64_t{320} << 16 | std::uint64_t{Z} << 32);
    // All bits are known and just bit 15 is set: the scan state passes, and with bits 13 and 14
    // clear the model comes from slot 0.
    e.state_flags = {0x8000, 0xFFFFFFFF};
    e.scheduler_secondary_timer = entity::RetailRuntimeValue<std::uint32_t>::known(0);
    e.body_basis = hover::HoverBasis::from_angle_words(0, 0, 0);
    e.mass = 1;
    style(WANDER_NEAR);
    kit.add(OrdinaryType9Wander);
    // The stub's answer for this person. Without it the scheduler refuses the change, which the
    // last case of the first test brings about by clearing the map.
    kit[OrdinaryType9Wander].native_hit[PERSON] = {testkit::run_away_current_task(PERSON), 55};
    auto owner = testkit::stub_owner(OrdinaryType9Wander, PERSON, store.actor_lease(PERSON));
    // The resolver wants an owner whose visit is over; otherwise it would stop at NotAWalker after
    // the scan.
    owner.get_if<OrdinaryType9Wander>()->visit_completed = true;
    tasks.owners = {std::move(owner)};
  }
  entity::Entity& person() { return *store.find_entity(PERSON); }
  void style(std::uint32_t identity) {
    // Needs a behaviour context that is already known, as the built store provides; both levels
    // are dereferenced without a test.
    auto& context = **person().behavior_context.known_value();
    entity_behavior::BehaviorStyle s;
    s.class_id = 2;
    s.frame_address = identity;
    context.active_style.style = s;
  }
  void task(ActorTaskSlot slot, ActorTaskRuntime state) {
    (void)person().actor_tasks.replace_prepared_with_retirement(slot, std::move(state));
  }
  std::uint16_t heading_word() {
    return static_cast<std::uint16_t>(native_ground_actor::world::heading_word(person().heading));
  }
  LateContactResult resolve() {
    // The lent world and the pair context are locals to which the context refers, so they must
    // outlive the call. They are built afresh each time, over the same lasting store.
    auto lent = world();
    native_actor_capture::NativeCaptorPairContext pairs{.store = store, .cache = cache, .scheduler = tasks};
    LateContactContext context{.world = lent, .pairs = pairs, .families = kit.table};
    return resolve_ordinary_type9_late_contact(context, PERSON);
  }
  std::expected<PersonContactApplied, std::string> apply(const static_contact::StaticModelContact& contact,
                                                         bool& park) {
    auto lent = world();
    native_actor_capture::NativeCaptorPairContext pairs{.store = store, .cache = cache, .scheduler = tasks};
    LateContactContext context{.world = lent, .pairs = pairs, .families = kit.table};
    return apply_contact(store, PERSON, context, contact, park);
  }
  testkit::StubFamilies kit;
};

// A contact on the person's cell with the object's response `response`: a
// negative one reflects off the normal (up the x axis) and pushes by `push`.
static_contact::StaticModelContact contact_on_cell(std::int16_t response, std::int32_t push = 0) {
  static_contact::StaticModelContact c;
  c.cell = {10, 20};
  // In Q12, 4096 is 1.0, so this is a unit normal along positive x.
  c.normal_q12 = {4096, 0, 0};
  c.response_raw = response;
  c.penetration_raw = push;
  return c;
}

TEST(PersonLateStaticContact, ChecksInTheirOrder) {
  struct Case {
    const char* name;
    Kind kind;
    std::string text;
    void (*spoil)(Scene&);
  };
  // Each case spoils one thing in a scene that would otherwise reach Applied, so the outcome shows
  // which check noticed it. The expected texts pin the labels of the checks.
  const Case cases[] = {
      {"a walker at an object", Kind::Applied, "", [](Scene&) {}},
      {"no receipt", Kind::NotAWalker, "", [](Scene& s) { s.person().type9_native_receipt.reset(); }},
      {"other metadata", Kind::Rejected, "noncanonical Type9 metadata",
       [](Scene& s) { s.store.type_metadata[9].capability_flags ^= 1; }},
      {"selector unknown", Kind::Rejected, "active model selector",
       [](Scene& s) { s.person().state_flags.known_mask &= ~0x4000u; }},
      // A person wears its own model in every slot: only the model's scan word can differ.
      {"model takes no scans", Kind::NotAWalker, "",
       [](Scene& s) {
         testkit::change_cache_model(s.cache, ordinary_type9_person::PERSON_MODEL,
                                     [](qel_formats::models::ModelEntry& m) { m.collision_radius = 0; });
       }},
      {"bit 27 unknown", Kind::Rejected, "static scan eligibility",
       [](Scene& s) { s.person().state_flags.known_mask &= ~(1u << 27); }},
      {"long timer pending", Kind::Rejected, "static scan eligibility",
       [](Scene& s) { s.person().scheduler_secondary_timer = entity::RetailRuntimeValue<std::uint32_t>::unresolved(); }},
      {"long timer running", Kind::NotAWalker, "",
       [](Scene& s) { s.person().scheduler_secondary_timer = entity::RetailRuntimeValue<std::uint32_t>::known(1); }},
      {"not standing by", Kind::NotAWalker, "", [](Scene& s) { s.person().state_flags.value |= 0x1000; }},
      {"no basis", Kind::Rejected, "physical body basis", [](Scene& s) { s.person().body_basis.reset(); }},
      {"owner still visiting", Kind::NotAWalker, "",
       [](Scene& s) {
         auto* owner = s.tasks.owners[0].get_if<OrdinaryType9Wander>();
         // An owner in mid-visit, with a parked transition. The object stays in place because this
         // check is reached only after a contact has been found.
         owner->visit_completed = false;
         owner->parked =
             std::make_shared<const ordinary_type9_wander_production::OrdinaryType9WanderParkedRootTransition>();
       }},
      {"run away style 2", Kind::UnauditedStyle, "", [](Scene& s) { s.style(0x4c76a8); }},
      {"owner refuses the change", Kind::Rejected, "completed static motion custody",
       [](Scene& s) { s.kit[OrdinaryType9Wander].native_hit.clear(); }},
  };
  for (const Case& c : cases) {
    // A fresh scene per case keeps one case's damage and changes from reaching the next.
    Scene s;
    c.spoil(s);
    const LateContactResult result = s.resolve();
    EXPECT_EQ(result.static_contact.kind, c.kind) << c.name << ": " << result.static_contact.debug();
    EXPECT_EQ(result.static_contact.text, c.text) << c.name;
    // Only a refusal of the pass keeps the person out of the active contacts.
    EXPECT_EQ(result.active_contacts.has_value(), c.kind != Kind::Rejected) << c.name;
  }
  // The table has no column for the word, so the reported identity is checked on its own here.
  Scene unaudited;
  unaudited.style(0x4c76a8);
  EXPECT_EQ(unaudited.resolve().static_contact.word, 0x4c76a8u);
  Scene running_away;
  running_away.style(0x4c7618);
  EXPECT_EQ(running_away.resolve().static_contact.kind, Kind::Applied);
  // Nothing else is changed, so the absent object alone makes the difference between Applied and
  // NoStaticContact.
  Scene open_ground(false);
  EXPECT_EQ(open_ground.resolve().static_contact.kind, Kind::NoStaticContact);
}

TEST(PersonLateStaticContact, TheEnergyOfTheImpactDecidesTheDamage) {
  // A contact that stops the person dead: the energy is its whole velocity.
  struct Case {
    float speed;  // world units along x
    std::uint16_t mass;
    std::int64_t energy;
    std::int32_t damage;
  };
  // The energies agree with raw speed squared times mass over 128. A speed of 362 gives 131044 /
  // 128, cut to 1023 and just too little; 256 at mass 2 gives 131072 / 128 = 1024, the least that
  // damages. At rest even a mass of 50 gives 0.
  constexpr Case cases[] = {{362.0f / 256, 1, 1023, 0}, {256.0f / 256, 2, 1024, 1}, {0.0f, 50, 0, 0}};
  for (const Case& c : cases) {
    Scene s;
    s.person().velocity = {c.speed, 0.0f, 0.0f};
    s.person().mass = c.mass;
    bool park = false;
    const auto applied = s.apply(contact_on_cell(0), park);
    ASSERT_TRUE(applied) << applied.error();
    EXPECT_EQ(applied->impact_energy, c.energy) << c.mass;
    EXPECT_EQ(applied->impact_damage_raw, c.damage) << c.mass;
    // Both results must be empty below the threshold, not present with a zero, since apply_contact
    // returns before either delivery.
    EXPECT_EQ(applied->static_damage.has_value(), c.damage != 0) << c.mass;
    EXPECT_EQ(applied->person_damage_raw.has_value(), c.damage != 0) << c.mass;
    // The response itself does not depend on the damage: the velocity is zero in all three cases.
    EXPECT_EQ(s.person().velocity[0], 0.0f);
  }
}

TEST(PersonLateStaticContact, DampingAndBouncing) {
  Scene s;
  s.person().velocity = {4.0f, -2.0f, 1.0f};
  bool park = false;
  // A damping object (response 1024 of 2048) halves the velocity and never pushes.
  auto damped = s.apply(contact_on_cell(1024, 500), park);
  ASSERT_TRUE(damped) << damped.error();
  EXPECT_EQ(s.person().velocity, (std::array<float, 3>{2.0f, -1.0f, 0.5f}));
  // The contact carried a push of 500, yet x is unchanged, because the push belongs to reflecting
  // responses.
  EXPECT_EQ(s.person().position_raw() & 0xFFFF, X);
  // A reflecting one turns the part into the normal round and pushes out along it.
  s.person().velocity = {-4.0f, 0.0f, 0.0f};
  // The person moves against the normal at -4, so the reflection must make x positive. Only the
  // sign of the speed is checked, but the push is exact: 256 raw, one world unit, along the
  // normal.
  auto bounced = s.apply(contact_on_cell(-2048, 256), park);
  ASSERT_TRUE(bounced) << bounced.error();
  EXPECT_GT(s.person().velocity[0], 0.0f);
  EXPECT_EQ(s.person().position_raw() & 0xFFFF, X + 256u);
}

TEST(PersonLateStaticContact, RunningTasksArePointedNearThePersonWhichTurns) {
  Scene s;
  // A task that is left alone sits between two that are redirected, which shows that the loop
  // skips it and still reaches the third slot.
  s.task(ActorTaskSlot::Primary, ActorTaskRuntime::make<F::OrdinaryType9Wander>());
  s.task(ActorTaskSlot::Secondary, ActorTaskRuntime::make<F::AttractAttentionCue>());
  s.task(ActorTaskSlot::Tertiary, ActorTaskRuntime::make<F::RunAway>());
  const std::uint16_t heading = s.heading_word();
  // A copy of the generator taken before the contact and advanced four times, for two tasks with
  // an x and a z draw each. An extra draw for the cue task would make the states differ.
  qel_formats::world_random::WorldRandom expected{s.fx.random.state};
  for (int i = 0; i < 4; ++i) (void)expected.next();
  bool park = false;
  const auto applied = s.apply(contact_on_cell(0), park);
  ASSERT_TRUE(applied) << applied.error();
  EXPECT_TRUE(park);
  EXPECT_EQ(applied->retargeted_tasks, 2u);
  // Two redirected tasks at 8192 each; the cast lets the sum wrap as the heading does.
  EXPECT_EQ(s.heading_word(), static_cast<std::uint16_t>(heading + 16384));
  EXPECT_EQ(s.fx.random.state, expected.state) << "two draws per retargeted task";
  const auto& wander = s.person().actor_tasks.state_in_slot(ActorTaskSlot::Primary)->get_if<F::OrdinaryType9Wander>()->private_state;
  const auto& run_away = s.person().actor_tasks.state_in_slot(ActorTaskSlot::Tertiary)->get_if<F::RunAway>()->private_state;
  for (const auto* target : {&wander.target_position_raw, &run_away.target_position_raw}) {
    // Subtracting in 16 bits and reading the result as signed gives the short way round, so a
    // target across the wrap still counts as near. The allowed range is two world units to either
    // side.
    const auto dx = static_cast<std::int16_t>(static_cast<std::uint16_t>((*target)[0]) - X);
    const auto dz = static_cast<std::int16_t>(static_cast<std::uint16_t>((*target)[2]) - Z);
    EXPECT_TRUE(dx >= -512 && dx <= 511 && dz >= -512 && dz <= 511) << dx << ", " << dz;
  }
  // Each task gets its own draws, not one spot shared by both.
  EXPECT_NE(wander.target_position_raw, run_away.target_position_raw);
  // The tasks are at rest again: the owner can visit them.
  for (const ActorTaskSlot slot : actor_task_owner::ACTOR_TASK_SLOTS) {
    // A visit that was begun but not finished would leave this flag set on the task.
    const auto* wrapper = s.person().actor_tasks.wrappers().find(*s.person().actor_tasks.task_in_slot(slot));
    EXPECT_FALSE(wrapper->flags.in_callback);
  }
}

TEST(PersonLateStaticContact, ATaskNoContactWasMetWithStopsTheContactAfterTheOthersTurned) {
  Scene s;
  s.task(ActorTaskSlot::Primary, ActorTaskRuntime::make<F::RunAway>());
  // Placed in the second slot so that the first task is redirected before this one is refused.
  s.task(ActorTaskSlot::Secondary, ActorTaskRuntime::make<F::ChaseTarget>());
  s.person().velocity = {1.0f, 0.0f, 0.0f};
  const std::uint16_t heading = s.heading_word();
  bool park = false;
  const auto applied = s.apply(contact_on_cell(0), park);
  ASSERT_FALSE(applied);
  // The numbers are the enumerators' values, so renumbering the families or the slots changes this
  // text.
  EXPECT_EQ(applied.error(), "unsupported static task (family 13, slot 1)");
  // True despite the error: this is what tells the resolver to park what the first task has
  // already been given.
  EXPECT_TRUE(park);
  EXPECT_EQ(s.heading_word(), static_cast<std::uint16_t>(heading + 8192)) << "the first turn stays";
  EXPECT_EQ(s.person().velocity[0], 1.0f) << "no response after the failure";
}

TEST(PersonLateStaticContact, ALethalContactKillsThePersonAndRegistersItsExplodingOwner) {
  Scene s;
  // 100 units are 25600 raw. With mass 1000 and the scaling seen in the energy test, the energy is
  // 5,120,000,000, beyond 32 bits, and the damage 5,000,000.
  s.person().velocity = {100.0f, 0.0f, 0.0f};
  s.person().mass = 1000;
  bool park = false;
  const auto applied = s.apply(contact_on_cell(0), park);
  ASSERT_TRUE(applied) << applied.error();
  EXPECT_TRUE(applied->death_registered);
  // Bit 14 is also one of the two model selector bits, so from here on the resolver would take the
  // model from a different slot.
  EXPECT_NE(s.person().state_flags.value & 0x4000, 0u) << "dying";
  // Exactly one such owner: the death must be registered, and not twice.
  EXPECT_EQ(std::ranges::count_if(s.tasks.owners,
                                  [](const auto& o) { return o.family() == Intro2Type9Class14; }),
            1);
}

}  // namespace
}  // namespace qel_game::ordinary_type9_static_contact::static_contact_test
