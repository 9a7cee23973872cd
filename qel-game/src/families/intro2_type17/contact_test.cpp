#include "qel_game/families/intro2_type17/contact.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "qel_game/families/common/intro2_contacts.hpp"
#include "qel_game/families/common/native_actor_surface_contact.hpp"
#include "testkit/scheduler_family_stubs.hpp"
#include "testkit/type17_contact_world.hpp"
#include "testkit/styled_actor.hpp"

namespace qel_game::intro2_type17::contact {
namespace {

using F = actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_dispatcher::ActorTaskRuntime;
using actor_task_owner::ActorTaskSlot;

// A type-17 actor whose style has callback identity `identity` (0: the
// fallback style of a failed initializer).
entity::Entity actor(std::uint32_t identity) { return testkit::actor_with_style(17, 17, identity); }

std::string answer(const entity::Entity& e) {
  const auto hook = contact_task_hook(e);
  if (!hook) return std::string(hook.error().name);
  if (hook->kind == Type17ContactTaskHook::Kind::NoTaskRewrite) return hook->primary == nullptr ? "no rewrite" : "?";
  if (hook->primary == nullptr || hook->primary != e.actor_tasks.state_in_slot(ActorTaskSlot::Primary)) return "?";
  return "primary";
}

template <F Family>
ActorTaskRuntime task() {
  return ActorTaskRuntime::make<Family>();
}

struct HookCase {
  std::uint32_t identity;
  std::optional<ActorTaskRuntime> primary, secondary, tertiary;
  std::string expected;
};

TEST(Type17ContactTaskHook, EachRowAndTheGraphsBesideIt) {
  const std::vector<HookCase> cases = {
      {0x4C7B28, task<F::SharedRetarget>(), task<F::FollowBeaconAcquisition>(), {}, "primary"},
      {0x4C7618, task<F::SharedRetarget>(), task<F::TargetAcquisition>(), {}, "primary"},
      {0x4C7FF0, task<F::SharedRetarget>(), task<F::TargetAcquisition>(), {}, "primary"},
      {0x4C80C8, task<F::SharedRetarget>(), task<F::CaptureBeaconAcquisition>(), {}, "primary"},
      {0x4C8158, task<F::SharedRetarget>(), {}, {}, "primary"},
      {0x4C7B70, task<F::FollowBeaconsFollowing>(), {}, {}, "primary"},
      {0x4C8110, task<F::CapturePeopleFollowing>(), {}, {}, "primary"},
      {0x4C8038, task<F::CapturePeoplePursuit>(), {}, {}, "primary"},
      {0x4C8080, task<F::CapturePeoplePursuit>(), {}, {}, "primary"},
      {0x4C7660, task<F::RunAway>(), {}, {}, "primary"},
      {0x4C7ED0, task<F::CommonDying>(), {}, {}, "no rewrite"},
      // The right identity over the wrong graph.
      {0x4C7B28, task<F::SharedRetarget>(), task<F::TargetAcquisition>(), {}, "contact task graph"},
      {0x4C7B28, task<F::SharedRetarget>(), {}, {}, "contact task graph"},
      {0x4C8158, task<F::SharedRetarget>(), task<F::TargetAcquisition>(), {}, "contact task graph"},
      {0x4C7660, {}, {}, {}, "contact task graph"},
      {0x4C7ED0, task<F::RunAway>(), {}, {}, "contact task graph"},
      // A Tertiary task is in no row.
      {0x4C7660, task<F::RunAway>(), {}, task<F::AimAndFire>(), "contact task graph"},
      {0x4C7ED0, task<F::CommonDying>(), {}, task<F::AimAndFire>(), "contact task graph"},
      // Identities the type has no row for, the fallback style among them.
      {0x4C7A50, task<F::SharedRetarget>(), {}, {}, "contact task graph"},
      {0x4C74F8, {}, {}, {}, "contact task graph"},
      {0, {}, {}, {}, "contact task graph"},
  };
  for (const HookCase& c : cases) {
    entity::Entity e = actor(c.identity);
    const auto put = [&](ActorTaskSlot slot, const std::optional<ActorTaskRuntime>& task) {
      if (task) (void)e.actor_tasks.replace_prepared_with_retirement(slot, *task);
    };
    put(ActorTaskSlot::Primary, c.primary);
    put(ActorTaskSlot::Secondary, c.secondary);
    put(ActorTaskSlot::Tertiary, c.tertiary);
    EXPECT_EQ(answer(e), c.expected) << std::hex << c.identity;
  }
}

TEST(Type17ContactTaskHook, AnActorWithoutAResolvedStyleHasNoCurrentStyle) {
  entity::Entity e;
  e.id = 17;
  e.entity_type = 17;
  const auto hook = contact_task_hook(e);
  ASSERT_FALSE(hook.has_value());
  EXPECT_EQ(hook.error().name, "current style");
}

TEST(Type17ContactTaskHook, TheStylesAContactAdmitsAreTheRowsIdentities) {
  for (const std::uint32_t identity : {0x4C7618u, 0x4C7660u, 0x4C7B28u, 0x4C7B70u, 0x4C7ED0u, 0x4C7FF0u, 0x4C8038u,
                                       0x4C8080u, 0x4C80C8u, 0x4C8110u, 0x4C8158u}) {
    EXPECT_TRUE(type17_contact_style_supported(identity)) << std::hex << identity;
  }
  for (const std::uint32_t identity : {0u, 0x4C74F8u, 0x4C7A50u, 0x4C7A98u, 0x4C7AE0u, 0x4C7930u}) {
    EXPECT_FALSE(type17_contact_style_supported(identity)) << std::hex << identity;
  }
}

// --- the contact itself -------------------------------------------------------------

namespace ngc = native_ground_actor::contact;
using Kind = Type17ContactOutcome::Kind;
using Family = specialized_actor_task_production::SpecializedActorTaskFamily;
constexpr std::uint32_t ID = testkit::StaticContactWorld::ACTOR;

using Type17Contact = testkit::Type17ContactWorld;

std::string summary(const Type17ContactOutcome& outcome) {
  switch (outcome.kind) {
    case Kind::Ineligible: return "Ineligible";
    case Kind::Miss: return "Miss";
    case Kind::Applied: return "Applied";
    case Kind::Blocked: break;
  }
  return ngc::debug_text(*outcome.reason);
}

TEST(Type17StaticContact, GuardsInTheirOrderChangeNothing) {
  struct Case {
    std::string_view expected;
    void (*spoil)(Type17Contact&);
  };
  const Case cases[] = {
      {"Applied", [](Type17Contact&) {}},
      {R"(Runtime("native allocation"))", [](Type17Contact& s) { s.the_actor().intro2_type17.reset(); }},
      {R"(Runtime("native allocation"))", [](Type17Contact& s) { s.the_actor().authored_spawn_index = 17; }},
      {R"(Runtime("contact state bits"))", [](Type17Contact& s) { s.the_actor().state_flags.known_mask &= ~0x4000u; }},
      {R"(Runtime("static scan eligibility"))",
       [](Type17Contact& s) { s.the_actor().state_flags.known_mask &= ~(1u << 27); }},
      {R"(Runtime("static scan eligibility"))",
       [](Type17Contact& s) { s.the_actor().subject_scan_gate = entity::RetailRuntimeValue<std::uint32_t>::unresolved(); }},
      // Bit 15 clear, or bit 12, 27 or 31 set: no scan at all.
      {"Ineligible", [](Type17Contact& s) { s.the_actor().state_flags.value &= ~0x8000u; }},
      {"Ineligible", [](Type17Contact& s) { s.the_actor().state_flags.value |= 0x1000; }},
      {"Ineligible", [](Type17Contact& s) { s.the_actor().state_flags.value |= 1u << 27; }},
      {"Ineligible", [](Type17Contact& s) { s.the_actor().state_flags.value |= 1u << 31; }},
      {"Ineligible",
       [](Type17Contact& s) { s.the_actor().subject_scan_gate = entity::RetailRuntimeValue<std::uint32_t>::known(1); }},
      {R"(Runtime("physical basis"))", [](Type17Contact& s) { s.the_actor().body_basis.reset(); }},
      {R"(Runtime("current style"))",
       [](Type17Contact& s) {
         s.the_actor().behavior_context =
             entity::RetailOptional<entity_behavior::BehaviorContextRuntime>::known(std::nullopt);
       }},
      // A style of the ground families that type 17 has no task graph for.
      {"UnsupportedStyle(5012048)",
       [](Type17Contact& s) { s.restyle(0x4C7A50); }},
      // The application's own checks, before its first change.
      {R"(Runtime("metadata"))", [](Type17Contact& s) { s.store.type_metadata[17].mass = 99; }},
      {R"(Runtime("Type17 static callback policy"))",
       [](Type17Contact& s) {
         s.the_actor().effective_flags = entity::RetailRuntimeValue<std::uint32_t>::known(0x439);
       }},
      {R"(Runtime("Sub-A runtime"))",
       [](Type17Contact& s) {
         s.the_actor().propulsion_runtime = entity::RetailOptional<entity::SubAPropulsionRuntime>::known(std::nullopt);
       }},
  };
  for (const Case& c : cases) {
    Type17Contact s;
    c.spoil(s);
    s.moving(1000);
    const std::uint32_t seed = s.fx.random.state;
    const std::uint64_t velocity = s.the_actor().velocity_raw();
    const Type17ContactOutcome outcome = s.resolve();
    EXPECT_EQ(summary(outcome), c.expected);
    if (outcome.kind == Kind::Applied) continue;
    EXPECT_FALSE(outcome.committed_prefix) << c.expected;
    EXPECT_EQ(s.fx.random.state, seed) << c.expected;
    EXPECT_EQ(s.the_actor().velocity_raw(), velocity) << c.expected;
    EXPECT_EQ(s.wander(), wander_near_location::WanderNearPrivateState{}) << c.expected;
  }
  Type17Contact s;
  EXPECT_EQ(summary(s.resolve(99)), R"(Runtime("allocation"))");
  Type17Contact bare(false);
  EXPECT_EQ(summary(bare.resolve()), "Miss");
}

TEST(Type17StaticContact, TheTaskTurnsAwayAndTheImpactReachesTheObjectAndTheActor) {
  struct Case {
    std::int16_t vx;
    std::int32_t impact;
  };
  // Into the object the actor is thrown back and hurt; away from it, nothing
  // changes and nothing is hurt.
  constexpr Case cases[] = {{1000, 1}, {-2000, 0}};
  for (const Case& c : cases) {
    Type17Contact s;
    s.health(1000000);
    s.moving(c.vx);
    const Type17ContactOutcome outcome = s.resolve();
    ASSERT_EQ(summary(outcome), "Applied") << c.vx;
    const Type17ContactApplied& applied = *outcome.applied;
    EXPECT_EQ(applied.velocity_before_raw[0], static_cast<std::uint16_t>(c.vx));
    EXPECT_EQ(applied.impact_raw != 0, c.impact != 0) << c.vx;
    const auto signed_words = [](const std::array<std::uint16_t, 3>& w) {
      return std::array<std::int16_t, 3>{static_cast<std::int16_t>(w[0]), static_cast<std::int16_t>(w[1]),
                                         static_cast<std::int16_t>(w[2])};
    };
    EXPECT_EQ(applied.impact_raw, ngc::impact_damage_raw(signed_words(applied.velocity_before_raw),
                                                         signed_words(applied.velocity_after_raw), 100));
    EXPECT_EQ(applied.static_damage.has_value(), c.impact != 0) << c.vx;
    EXPECT_EQ(applied.actor_damage.has_value(), c.impact != 0) << c.vx;
    EXPECT_EQ(*s.the_actor().health_state.known_value(), 1000000u - static_cast<std::uint32_t>(applied.impact_raw));
    // The wander runs the other way for 2.5 s, the drive with it.
    EXPECT_EQ(s.wander().direction, -1);
    EXPECT_EQ(s.wander().reversal_timer_ms, 2500);
    EXPECT_EQ((**s.the_actor().propulsion_runtime.known_value()).direction_multiplier, -1.0f);
  }
}

TEST(Type17StaticContact, ALethalImpactEndsInTheCommonDying) {
  Type17Contact s;
  s.health(1);
  s.moving(1000);
  const Type17ContactOutcome outcome = s.resolve();
  ASSERT_EQ(summary(outcome), "Applied");
  ASSERT_TRUE(outcome.applied->actor_damage.has_value());
  const entity::Entity& e = s.the_actor();
  EXPECT_EQ(*e.health_state.known_value(), 0u);
  EXPECT_NE(e.state_flags.value & 0x4000u, 0u);  // dying
  const auto* primary = e.actor_tasks.state_in_slot(ActorTaskSlot::Primary);
  ASSERT_NE(primary, nullptr);
  EXPECT_NE(primary->get_if<F::CommonDying>(), nullptr);
  // The scheduler keeps the dying actor under the common dying from now on.
  ASSERT_EQ(s.tasks.owners.size(), 1u);
  EXPECT_EQ(s.tasks.owners[0].family(), Family::Intro2CommonDying);
  EXPECT_EQ(s.tasks.owners[0].entity_id(), ID);
}

// The game's own type record names the common dying as the class its
// actors die into, so a lethal contact through the shipped walk row ends in
// the dying the scheduler keeps, not in a 0-health actor that never dies.
TEST(Type17StaticContact, TheShippedRecordAndRowTakeALethalContactIntoTheCommonDying) {
  Type17Contact s;
  ASSERT_EQ(s.store.type_metadata[17].common_dying.alternate_class,
            std::optional<std::uint32_t>{intro2_common_dying::COMMON_DYING_CLASS});
  s.health(1);
  s.moving(1000);
  NativeContactWorld shipped = s.world(ngc::shipped_static_contact_families());
  const Type17ContactOutcome outcome = shipped.families.type17_static_contact(shipped, ID);
  ASSERT_EQ(summary(outcome), "Applied");
  const entity::Entity& e = s.the_actor();
  EXPECT_EQ(*e.health_state.known_value(), 0u);
  EXPECT_NE(e.state_flags.value & 0x4000u, 0u);
  const auto* primary = e.actor_tasks.state_in_slot(ActorTaskSlot::Primary);
  ASSERT_NE(primary, nullptr);
  EXPECT_NE(primary->get_if<F::CommonDying>(), nullptr);
  ASSERT_EQ(s.tasks.owners.size(), 1u);
  EXPECT_EQ(s.tasks.owners[0].family(), Family::Intro2CommonDying);
  // A record that names another class cannot die into the common dying.
  Type17Contact other;
  other.store.type_metadata[17].common_dying.alternate_class = 11;
  other.health(1);
  other.moving(1000);
  NativeContactWorld elsewhere = other.world(ngc::shipped_static_contact_families());
  const Type17ContactOutcome refused = elsewhere.families.type17_static_contact(elsewhere, ID);
  EXPECT_EQ(summary(refused),
            R"(Damage(LiveActorDamageError { reason: Death(Metadata("alternate class")), death_publication: None, )"
            R"(committed_prefix: true, phase: Death }))");
}

TEST(Type17StaticContact, ADyingActorIsPushedBackWithoutATaskTurn) {
  Type17Contact s;
  s.restyle(0x4C7ED0);
  s.task(ActorTaskSlot::Primary, ActorTaskRuntime::make<F::CommonDying>());
  s.moving(1000);
  const std::uint32_t seed = s.fx.random.state;
  const auto applied = s.apply();
  ASSERT_TRUE(applied) << ngc::debug_text(applied.error());
  EXPECT_TRUE(s.task_hook);
  EXPECT_NE(applied->velocity_after_raw, applied->velocity_before_raw);
  // No wander planned: no draw before the object's own.
  EXPECT_TRUE(s.fx.random.state == seed || applied->static_damage.has_value());
}

TEST(Type17StaticContact, ARefusalAfterThePushKeepsWhatItChanged) {
  Type17Contact s;
  s.the_actor().state_flags.known_mask &= ~(1u << 31);
  s.moving(1000);
  const auto refused = s.apply();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().runtime_text(), "contact state bits");
  EXPECT_TRUE(s.task_hook);
  EXPECT_EQ(s.wander().direction, -1);  // the turn stays
  EXPECT_NE(s.the_actor().velocity_raw(), std::uint64_t{1000});
}

TEST(Type17StaticContact, TheShippedWalkRowServesTypeSeventeenOnly) {
  Type17Contact s;
  s.moving(1000);
  NativeContactWorld shipped = s.world(ngc::shipped_static_contact_families());
  EXPECT_EQ(summary(shipped.families.type17_static_contact(shipped, 99)), "Ineligible");
  EXPECT_EQ(summary(shipped.families.type17_static_contact(shipped, ID)), "Applied");
  Type17Contact other;
  other.the_actor().entity_type = 30;
  NativeContactWorld elsewhere = other.world(ngc::shipped_static_contact_families());
  EXPECT_EQ(summary(elsewhere.families.type17_static_contact(elsewhere, ID)), "Ineligible");
  // The test double's families have no such row.
  EXPECT_EQ(summary(s.lent.families.type17_static_contact(s.lent, ID)), "Ineligible");
}

// A first-world beacon follower keeps a record for its steering but no
// allocation: its follow-beacons owner meets the objects for it, and the walk
// leaves it alone. An actor that carries an allocation which no longer names
// it is still refused.
TEST(Type17StaticContact, TheShippedWalkRowLeavesAFollowerWithoutAnAllocationToItsOwner) {
  Type17Contact follower;
  follower.moving(1000);
  ASSERT_TRUE(follower.the_actor().intro2_type17.has_value());
  follower.the_actor().intro2_type17->allocation.reset();
  NativeContactWorld walk = follower.world(ngc::shipped_static_contact_families());
  EXPECT_EQ(summary(walk.families.type17_static_contact(walk, ID)), "Ineligible");
  EXPECT_EQ(follower.the_actor().velocity_raw(), std::uint64_t{1000});

  Type17Contact stale;
  stale.moving(1000);
  ASSERT_TRUE(stale.the_actor().intro2_type17 && stale.the_actor().intro2_type17->allocation);
  stale.the_actor().intro2_type17->allocation->owner_id = ID + 1;
  NativeContactWorld elsewhere = stale.world(ngc::shipped_static_contact_families());
  EXPECT_EQ(summary(elsewhere.families.type17_static_contact(elsewhere, ID)),
            R"(Runtime("native allocation"))");
}


// --- the opening scene's pass -------------------------------------------------------

// The kinds and answers of the opening pass's reports for one frame of `s`.
std::vector<std::string> opening_reports(Type17Contact& s) {
  const intro2_contacts::Intro2ContactContext context{.store = s.store,
                                                      .cache = s.cache,
                                                      .fx = s.fx,
                                                      .static_damage = s.scheduler,
                                                      .scheduler = s.tasks,
                                                      .tick = 100};
  std::vector<std::string> lines;
  for (const auto& report :
       intro2_contacts::resolve_intro2_contacts(context, intro2_contacts::shipped_intro2_contact_resolvers())) {
    std::string kind(intro2_contacts::debug_name(report.kind));
    const auto* plain = std::get_if<intro2_contacts::ContactAnswer>(&report.result);
    if (plain != nullptr && report.kind != intro2_contacts::Intro2ContactKind::Type17Pair) {
      static constexpr const char* CLASSES[] = {"Ineligible", "Miss", "Applied", "Blocked"};
      kind += std::string(" ") + CLASSES[static_cast<std::size_t>(plain->kind)];
      if (plain->kind == intro2_contacts::ContactClass::Blocked) kind += " " + plain->reason;
    }
    lines.push_back(std::move(kind));
  }
  return lines;
}

TEST(Type17OpeningContacts, TheWalkerMeetsTheObjectThroughItsFamily) {
  Type17Contact s;
  s.moving(1000);
  const std::uint32_t health = *s.the_actor().health_state.known_value();
  // A walker's ground contact waits for its dying; its static contact runs
  // the family's own, and the turn goes on to the active contacts.
  EXPECT_EQ(opening_reports(s), (std::vector<std::string>{"NativeSurface Ineligible", "Type17 Applied", "Type17Pair"}));
  EXPECT_LT(*s.the_actor().health_state.known_value(), health) << "the blow reaches the walker";
  EXPECT_EQ(s.wander().direction, -1) << "it turns away from the object";
  EXPECT_NE(s.the_actor().velocity_raw(), std::uint64_t{1000});
}

TEST(Type17OpeningContacts, OnlyAWalkerItsFamilyKeepsTakesTheFamilysContacts) {
  struct Case {
    const char* name;
    void (*change)(Type17Contact&);
    std::vector<std::string> reports;
  };
  const Case cases[] = {
      // Its family keeps no runtime record for it: straight to the active contacts.
      {"no type-17 record", [](Type17Contact& s) { s.the_actor().intro2_type17.reset(); }, {"Type17Pair"}},
      // The same body under another walker's type is not the type-17 family's.
      {"a type-30 body", [](Type17Contact& s) { s.the_actor().entity_type = 30; }, {"Type17Pair"}},
      {"a type-58 body", [](Type17Contact& s) { s.the_actor().entity_type = 58; },
       {"NativeSurface Ineligible", "Type58 Ineligible", "Type17Pair"}},
      // A record the family no longer authenticates: the contact's own refusal ends the turn.
      {"an actor of another spawn", [](Type17Contact& s) { s.the_actor().authored_spawn_index = 17; },
       {"NativeSurface Ineligible", R"(Type17 Blocked Blocked { reason: Runtime("native allocation"), committed_prefix: false })"}},
      // Nothing in its way.
      {"no object", [](Type17Contact& s) { s.the_actor().set_motion_raw(0x2000'0140'2000, 0); },
       {"NativeSurface Ineligible", "Type17 Miss", "Type17Pair"}},
  };
  for (const Case& c : cases) {
    Type17Contact s;
    s.moving(1000);
    c.change(s);
    EXPECT_EQ(opening_reports(s), c.reports) << c.name;
  }
}

// A dying type-17 body meets the ground through the common surface contact,
// whose family checks know type 17's record.
TEST(Type17OpeningContacts, TheShippedSurfaceChecksKnowTheType17Row) {
  namespace nasc = native_actor_surface_contact;
  const nasc::FamilyTableSurfaceChecks checks(specialized_actor_task_production::shipped_family_table());
  const nasc::NativeSurfaceProfile profile = *nasc::NativeSurfaceProfile::of_type(17);
  Type17Contact s;
  EXPECT_TRUE(checks.allocation_authenticates(profile, s.store, ID));
  EXPECT_TRUE(checks.metadata_authenticates(profile, s.store.type_metadata[17]));
  entity::EntityTypeRuntimeMetadata heavier = s.store.type_metadata[17];
  heavier.mass = 99;
  EXPECT_FALSE(checks.metadata_authenticates(profile, heavier));
  EXPECT_FALSE(checks.metadata_authenticates(profile, entity::EntityTypeRuntimeMetadata{}));
  s.the_actor().intro2_type17.reset();
  EXPECT_FALSE(checks.allocation_authenticates(profile, s.store, ID));
}

TEST(Type17OpeningContacts, AKilledWalkerMeetsTheGroundAsItDies) {
  Type17Contact s;
  s.health(1);
  s.moving(1000);
  ASSERT_EQ(opening_reports(s), (std::vector<std::string>{"NativeSurface Ineligible", "Type17 Applied", "Type17Pair"}));
  ASSERT_NE(s.the_actor().state_flags.value & 0x4000u, 0u) << "the blow killed it";
  ASSERT_EQ(s.tasks.owners.size(), 1u);
  ASSERT_EQ(s.tasks.owners[0].family(), Family::Intro2CommonDying);
  // Dying, its body's sphere reaches into the ground: the common surface
  // contact pushes it out; the object it struck lies behind it now.
  s.the_actor().state_flags.value &= ~(1u << 23);
  const auto height = [&] { return static_cast<std::int16_t>(s.the_actor().position_raw() >> 16); };
  const std::int16_t before = height();
  EXPECT_EQ(opening_reports(s), (std::vector<std::string>{"NativeSurface Applied", "Type17 Miss", "Type17Pair"}));
  EXPECT_GT(height(), before);
  EXPECT_NE(s.the_actor().state_flags.value & (1u << 23), 0u) << "it has touched the ground";
  // With a record its family no longer states, the contact refuses it and the turn ends.
  s.store.type_metadata[17].mass = 99;
  EXPECT_EQ(opening_reports(s),
            (std::vector<std::string>{R"(NativeSurface Blocked Blocked { reason: Runtime("native surface metadata"), committed_prefix: false })"}));
}

}  // namespace
}  // namespace qel_game::intro2_type17::contact
