#include "qel_game/families/common/ground_family_tick.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "qel_game/data/resource_cache.hpp"
#include "qel_game/families/native_type12/birth.hpp"
#include "qel_game/families/native_type12/family.hpp"
#include "qel_game/families/native_type30/birth.hpp"
#include "qel_game/families/native_type30/type30_family.hpp"
#include "qel_game/families/native_type76/birth.hpp"
#include "qel_game/families/native_type76/family.hpp"
#include "qel_game/families/intro2_common_dying/publication.hpp"
#include "qel_game/world_fx/world_fx.hpp"
#include "qel_game/families/native_type31/family.hpp"
#include "qel_game/presentation/gameplay_notifications.hpp"
#include "qel_game/population/ground_family_births.hpp"
#include "qel_game/scheduler/pass.hpp"
#include "qel_game/world_fx/static_damage.hpp"
#include "testkit/extent_models_with_types.hpp"
#include "testkit/ground_family_types.hpp"
#include "testkit/ground_family_world.hpp"
#include "testkit/static_contact_world.hpp"

namespace qel_game::ground_family_tick::ground_family_tick_test {

namespace {

namespace sat = specialized_actor_task_production;
using sat::CommonFamilyOutcome;
constexpr std::uint32_t ID = 3;

// A born type-33 (or type-76) actor appended to the world's store.
void born_in_store(testkit::GroundFamilyWorld& w, std::uint32_t type) {
  entity::Entity e = w.prepared(ID, type, 4);
  if (type == 33) {
    ASSERT_TRUE(native_type30::publish_authored_type30(w.input(e), w.random));
  } else {
    ASSERT_TRUE(native_type76::publish_native_type76(w.input(e), w.random));
  }
  w.store.append_live_entity(std::move(e));
}

struct Ticking {
  resource_cache::ResourceCache cache{{}};
  world_fx::WorldFx effects;
  sat::FamilyTickContext context{.frame_micros = 20000, .tick = 5};
  Ticking() {
    context.world_fx = &effects;
    context.resource_cache = &cache;
  }
};

// Ticks the type-76 owner until its scheduler prefix lets its frame step (at
// most ten frames); `owner` is left the view that frame ran under.
std::optional<ground_family_tick::GroundFamilyTickResult<Type76FamilyOwner>> tick_until_stepped(
    testkit::GroundFamilyWorld& w, Type76FamilyOwner& owner, Ticking& t,
    native_ground_actor::live::NativeGroundFrameSteps& steps = native_ground_actor::live::shipped_frame_steps()) {
  std::optional<ground_family_tick::GroundFamilyTickResult<Type76FamilyOwner>> ticked;
  for (int frame = 0; frame < 10; ++frame) {
    ticked = native_type76::tick_type76_family(w.store, owner, t.context, steps);
    if (ticked->outcome.kind != CommonFamilyOutcome::Kind::Waiting || !ticked->successor) break;
    owner = *ticked->successor;
  }
  return ticked;
}

}  // namespace

TEST(GroundFamilyTick, AdoptionPicksTheMemberAndRefusesStrangers) {
  testkit::GroundFamilyWorld w;
  born_in_store(w, 33);
  const auto owner = native_type30::adopt_type30_family(w.store, ID);
  ASSERT_TRUE(owner) << native_ground_actor::debug_text(owner.error());
  EXPECT_EQ(owner->slot, 1);
  EXPECT_TRUE(owner->native_frame);
  EXPECT_EQ(owner->frame_token, w.store.actor_lease(ID));
  EXPECT_EQ(native_ground_actor::debug_text(native_type30::adopt_type30_family(w.store, 99).error()),
            native_ground_actor::debug_text(native_ground_actor::NativeGroundActorBlock::allocation()));
  EXPECT_FALSE(native_type12::adopt_type12_family(w.store, ID)) << "a type-33 actor is no type-12 family actor";
}

TEST(GroundFamilyTick, OwnersThatNoLongerFitAreDroppedAndPendingOnesWait) {
  struct Case {
    const char* what;
    void (*change)(testkit::GroundFamilyWorld&, Type30FamilyOwner&);
    CommonFamilyOutcome::Kind kind;
    bool successor;
  };
  const Case CASES[] = {
      {"a blocked-prefix view", [](auto&, Type30FamilyOwner& o) { o.blocked_prefix = true; }, CommonFamilyOutcome::Kind::Pending, true},
      {"type 33 under the type-30 variant", [](auto&, Type30FamilyOwner& o) { o.slot = 0; }, CommonFamilyOutcome::Kind::Dropped, false},
      {"an id no entity has", [](auto&, Type30FamilyOwner& o) { o.entity_id = 99; }, CommonFamilyOutcome::Kind::Dropped, false},
      {"a task slot changed behind the owner",
       [](testkit::GroundFamilyWorld& w, auto&) { w.store.find_entity(ID)->actor_tasks.clear_slot_with_retirement(actor_task_owner::ActorTaskSlot::Primary); },
       CommonFamilyOutcome::Kind::Dropped, false},
      {"another store generation", [](testkit::GroundFamilyWorld& w, auto&) { w.store.lease_high_word += 1; },
       CommonFamilyOutcome::Kind::Dropped, false},
  };
  for (const Case& c : CASES) {
    testkit::GroundFamilyWorld w;
    born_in_store(w, 33);
    auto owner = native_type30::adopt_type30_family(w.store, ID);
    ASSERT_TRUE(owner);
    c.change(w, *owner);
    Ticking t;
    const auto ticked = native_type30::tick_type30(w.store, *owner, t.context);
    EXPECT_EQ(ticked.outcome.kind, c.kind) << c.what;
    EXPECT_EQ(ticked.successor.has_value(), c.successor) << c.what;
    EXPECT_FALSE(ticked.terminal) << c.what;
    if (c.successor) {
      EXPECT_EQ(*ticked.successor, *owner) << c.what;
    }
  }
}

TEST(GroundFamilyTick, EveryWriterOfTheContextOrTheSlotsMakesTheViewStale) {
  // The view check compares only the lease while the actor's view stamp is
  // the view's: a writer of the context or the slots that left the stamp as
  // it was would leave a stale view matching.
  using actor_task_owner::ActorTaskSlot;
  using entity_collision_state::RetailOptional;
  struct Case {
    const char* what;
    void (*write)(entity::Entity&);
    bool still_matches;
  };
  static constexpr auto CONTEXT_OF = +[](entity::Entity& e) -> entity_behavior::BehaviorContextRuntime& {
    return **e.behavior_context.known_value();
  };
  const Case CASES[] = {
      {"the context written in place", [](entity::Entity& e) { CONTEXT_OF(e).style_table_index_raw_at_0x10 += 1; },
       false},
      {"another context assigned",
       [](entity::Entity& e) {
         entity_behavior::BehaviorContextRuntime other = CONTEXT_OF(e);
         other.style_table_index_raw_at_0x10 += 1;
         e.behavior_context = RetailOptional<entity_behavior::BehaviorContextRuntime>::known(other);
       },
       false},
      {"no context", [](entity::Entity& e) { e.behavior_context = RetailOptional<entity_behavior::BehaviorContextRuntime>::known(std::nullopt); },
       false},
      {"a task published", [](entity::Entity& e) {
         e.actor_tasks.replace_prepared_with_retirement(
             ActorTaskSlot::Tertiary,
             actor_task_dispatcher::ActorTaskRuntime::make<actor_task_dispatcher::ActorTaskRuntimeFamily::RemoteBeamer>(1));
       }, false},
      {"a task retired", [](entity::Entity& e) { e.actor_tasks.clear_slot_with_retirement(ActorTaskSlot::Primary); },
       false},
      {"the slots taken from another actor", [](entity::Entity& e) { e.actor_tasks = actor_task_dispatcher::ActorTasks{}; },
       false},
      // Writes that leave the context and slots as they were: the full
      // comparison finds the view still good.
      {"the same context assigned again",
       [](entity::Entity& e) {
         e.behavior_context = RetailOptional<entity_behavior::BehaviorContextRuntime>::known(CONTEXT_OF(e));
       },
       true},
      {"the context reached for writing", [](entity::Entity& e) { (void)e.behavior_context.known_value(); }, true},
      {"the actor's other words", [](entity::Entity& e) { e.mass = static_cast<std::uint16_t>(e.mass + 1); }, true},
  };
  for (const Case& c : CASES) {
    testkit::GroundFamilyWorld w;
    born_in_store(w, 33);
    const auto owner = native_type30::adopt_type30_family(w.store, ID);
    ASSERT_TRUE(owner);
    entity::Entity& e = *w.store.find_entity(ID);
    ASSERT_TRUE(view_matches(w.store, *owner, e)) << c.what;
    c.write(e);
    EXPECT_EQ(view_matches(w.store, *owner, e), c.still_matches) << c.what;
    EXPECT_EQ(view_matches_in_full(w.store, *owner, e), c.still_matches) << c.what;
  }
}

TEST(GroundFamilyTick, AViewGoesStaleWhicheverThreadWroteEachPart) {
  // A level may be made ready on one thread and played on another, and the
  // stamps two threads draw are not ordered: a slot written here after the
  // context was written there still makes the view stale.
  using entity_collision_state::RetailOptional;
  testkit::GroundFamilyWorld w;
  born_in_store(w, 33);
  entity::Entity& e = *w.store.find_entity(ID);
  std::thread([&e] {
    const entity_behavior::BehaviorContextRuntime same = **e.behavior_context.known_value();
    e.behavior_context = RetailOptional<entity_behavior::BehaviorContextRuntime>::known(same);
  }).join();
  const auto owner = native_type30::adopt_type30_family(w.store, ID);
  ASSERT_TRUE(owner);
  ASSERT_TRUE(view_matches(w.store, *owner, e));
  e.actor_tasks.clear_slot_with_retirement(actor_task_owner::ActorTaskSlot::Primary);
  EXPECT_FALSE(view_matches(w.store, *owner, e));
  EXPECT_FALSE(view_matches_in_full(w.store, *owner, e));
}

TEST(GroundFamilyTick, ABlockAfterTheCommittedPrefixMarksTheSuccessor) {
  // A level without terrain: once the scheduler lets the actor step, the
  // frame commits the scheduler's plan, then blocks.
  testkit::GroundFamilyWorld w;
  born_in_store(w, 76);
  auto owner = native_type76::adopt_type76_family(w.store, ID);
  ASSERT_TRUE(owner) << native_ground_actor::debug_text(owner.error());
  Ticking t;
  const auto ticked = tick_until_stepped(w, *owner, t);
  ASSERT_EQ(ticked->outcome.kind, CommonFamilyOutcome::Kind::Blocked) << sat::debug_text(ticked->outcome);
  EXPECT_EQ(ticked->outcome.reason.text, "Runtime(\"terrain\")");
  EXPECT_TRUE(ticked->outcome.prefix_committed);
  ASSERT_TRUE(ticked->successor);
  EXPECT_TRUE(ticked->successor->blocked_prefix);
  // A marked view waits from now on.
  const auto next = native_type76::tick_type76_family(w.store, *ticked->successor, t.context);
  EXPECT_EQ(next.outcome.kind, CommonFamilyOutcome::Kind::Pending);
}

namespace {

// A primary step that leaves the actor as no adoption takes it (its class
// word changed), then blocks.
class UnadoptableAfterPrimary final : public native_ground_actor::live::NativeGroundFrameSteps {
 public:
  native_ground_actor::live::GroundPrimaryResult primary(native_ground_actor::live::GroundPrimaryStep,
                                                         const native_ground_actor::live::GroundPrimaryCall& call) override {
    call.manager.find_entity(call.entity_id)->capability_flags = 9;
    return std::unexpected(native_ground_actor::NativeGroundActorBlock::runtime("primary step"));
  }
};

// A level with the world's flat land, as the frame finds it.
void with_land(Ticking& t, const testkit::GroundFamilyWorld& w) {
  level::LevelState land;
  land.terrain = w.terrain;
  land.anim_frames.emplace();
  land.level_desc.emplace();
  t.cache.append_level(std::move(land));
}

}  // namespace

TEST(GroundFamilyTick, ATickThatGoesOnHandsOnTheActorsFreshAdoption) {
  // The owner handed in carries words no view check reads: the successor of
  // a frame that ran has them as adoption gives them now.
  testkit::GroundFamilyWorld w;
  entity::ground_family_births::state_ground_family_types(w.store.type_metadata);
  born_in_store(w, 76);
  auto owner = native_type76::adopt_type76_family(w.store, ID);
  ASSERT_TRUE(owner);
  Ticking t;
  t.cache = resource_cache::ResourceCache(testkit::extent_models_with_types(1200, {{76, testkit::ground_family_type(76)}}));
  with_land(t, w);
  std::vector<CommonFamilyOutcome::Kind> kinds;
  const auto seen = [&](CommonFamilyOutcome::Kind kind) { return std::ranges::find(kinds, kind) != kinds.end(); };
  for (int frame = 0; frame < 10 && !seen(CommonFamilyOutcome::Kind::Advanced); ++frame) {
    owner->pending = true;
    owner->behavior_class = static_cast<std::uint8_t>(owner->behavior_class + 1);
    const auto ticked = native_type76::tick_type76_family(w.store, *owner, t.context);
    kinds.push_back(ticked.outcome.kind);
    ASSERT_TRUE(ticked.successor) << sat::debug_text(ticked.outcome);
    const auto fresh = native_type76::adopt_type76_family(w.store, ID);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(*ticked.successor, *fresh) << sat::debug_text(ticked.outcome);
    owner = *ticked.successor;
  }
  EXPECT_TRUE(seen(CommonFamilyOutcome::Kind::Advanced));
}

TEST(GroundFamilyTick, ABlockAfterTheCommittedPrefixKeepsTheOldViewWhenNoAdoptionTakesTheActor) {
  testkit::GroundFamilyWorld w;
  born_in_store(w, 76);
  auto owner = native_type76::adopt_type76_family(w.store, ID);
  ASSERT_TRUE(owner) << native_ground_actor::debug_text(owner.error());
  Ticking t;
  with_land(t, w);
  UnadoptableAfterPrimary steps;
  const auto ticked = tick_until_stepped(w, *owner, t, steps);
  ASSERT_EQ(ticked->outcome.kind, CommonFamilyOutcome::Kind::Blocked) << sat::debug_text(ticked->outcome);
  EXPECT_EQ(ticked->outcome.reason.text, "Runtime(\"primary step\")");
  EXPECT_TRUE(ticked->outcome.prefix_committed);
  EXPECT_FALSE(native_ground_actor::live::NativeGroundActorOwner<native_type76::Type76Profile>::adopt_blocked_prefix(
      w.store, ID));
  ASSERT_TRUE(ticked->successor);
  Type76FamilyOwner marked = *owner;
  marked.blocked_prefix = true;
  EXPECT_EQ(*ticked->successor, marked);
  EXPECT_FALSE(ticked->terminal);
}

// A type-30 actor whose surface lifetime runs out in its frame dies by
// common dying there: the tick hands its dying record over, and the
// scheduler's pass keeps the dying owner in place of the family's.
TEST(GroundFamilyTick, AType30ActorThatDrownsInItsFrameGoesOnAsCommonDying) {
  testkit::GroundFamilyWorld w;
  entity::ground_family_births::state_ground_family_types(w.store.type_metadata);
  // A sea far above the flat land.
  constexpr std::int16_t SEA_LEVEL = 0x4000;
  w.terrain.header[1] = static_cast<std::uint8_t>(SEA_LEVEL);
  w.terrain.header[2] = static_cast<std::uint8_t>(SEA_LEVEL >> 8);
  // A surface lifetime of 5 s, and a release the type can take.
  entity::EntityTypeRuntimeMetadata& row = w.store.type_metadata[30];
  row.surface_effects = decltype(row.surface_effects)::known({5000, 1});
  row.common_dying.surface_release_initializer = true;
  entity::Entity e = w.prepared(ID, 30, 4);
  ASSERT_TRUE(native_type30::publish_authored_type30(w.input(e), w.random));
  e.surface_timer = decltype(e.surface_timer)::known(4999);
  w.store.append_live_entity(std::move(e));

  Ticking t;
  // The type's models and its record in the game's type table.
  t.cache = resource_cache::ResourceCache(testkit::extent_models_with_types(1200, {{30, testkit::ground_family_type(30)}}));
  with_land(t, w);
  sat::SpecializedActorTaskScheduler scheduler;
  scheduler.adopt_type30(w.store);
  ASSERT_EQ(scheduler.owners.size(), 1u);
  static_damage::StaticDamageScheduler static_damage;
  gameplay_notifications::GameplayNotifications notifications;
  const sat::ActorTaskPassInputs inputs{.player_world = std::nullopt,
                                        .resource_cache = t.cache,
                                        .world_fx = t.effects,
                                        .static_damage = static_damage,
                                        .frame_micros = 20000,
                                        .step_micros = 20000,
                                        .tick = 5};
  for (int frame = 0; frame < 10 && scheduler.owners.size() == 1 &&
                      scheduler.owners[0].family() == sat::SpecializedActorTaskFamily::NativeType30;
       ++frame) {
    (void)sat::tick_with_random(scheduler, w.store, inputs, notifications);
  }
  ASSERT_EQ(scheduler.owners.size(), 1u);
  EXPECT_EQ(scheduler.owners[0].family(), sat::SpecializedActorTaskFamily::Intro2CommonDying);
  EXPECT_EQ(scheduler.owners[0].entity_id(), ID);
  EXPECT_EQ(*w.store.find_entity(ID)->health_state.known_value(), 0u);
}

// The family's entry answers for a born type-33 actor of the store, by the
// lease its birth recorded, and for nothing else.
TEST(GroundFamilyTick, TheType30EntryAnswersForItsBornActors) {
  testkit::GroundFamilyWorld w;
  born_in_store(w, 33);
  const auto& entry = native_type30::shipped_type30_family();
  EXPECT_TRUE(entry.manager_allocation_authenticates(w.store, *w.store.find_entity(ID)));
  entity::Entity stranger = *w.store.find_entity(ID);
  stranger.id = ID + 1;  // a copy under another id: its block names the first
  EXPECT_FALSE(entry.manager_allocation_authenticates(w.store, stranger));
  w.store.lease_high_word += 1;  // a rebuilt store: the lease is not this store's
  EXPECT_FALSE(entry.manager_allocation_authenticates(w.store, *w.store.find_entity(ID)));
}

TEST(GroundFamilyTick, TheTableEntryHandsTheSchedulerItsOwner) {
  testkit::GroundFamilyWorld w;
  born_in_store(w, 76);
  const auto& entry = native_type76::shipped_type76_family();
  const auto adopted = entry.adopt(w.store, *w.store.find_entity(ID));
  ASSERT_TRUE(adopted);
  EXPECT_EQ(adopted->entity_id(), ID);
  EXPECT_TRUE(entry.completed_boundary(*adopted, w.store));
  w.store.find_entity(ID)->capability_flags = 9;
  EXPECT_FALSE(entry.completed_boundary(*adopted, w.store));
  EXPECT_FALSE(entry.adopt(w.store, *w.store.find_entity(ID)));
}

// --- the families' static contacts -------------------------------------------------

namespace contact = native_ground_actor::contact;

std::string contact_summary(const contact::NativeGroundContactOutcome& outcome) {
  using K = contact::NativeGroundContactOutcome::Kind;
  if (outcome.kind == K::Ineligible) return "Ineligible";
  if (outcome.kind == K::Miss) return "Miss";
  if (outcome.kind == K::Applied) return "Applied";
  return contact::debug_text(*outcome.reason);
}

using ContactEntry = contact::NativeGroundContactOutcome (*)(contact::NativeContactWorld&, std::uint32_t,
                                                             const contact::PlayingStaticWorld*);

TEST(GroundFamilyContact, AnActorOutsideTheFamilyIsNoneOfItsOwn) {
  // Only the type-30 entry hands the module an actor it has no profile for;
  // the module then answers by the actor's type and its own checks.
  struct Case {
    const char* what;
    ContactEntry entry;
    std::uint32_t actor_type;  // 0: no entity has the id
    const char* expected;
  };
  const Case CASES[] = {
      {"type 12, no entity", &native_type12::resolve_type12_family_static_contact, 0, "Ineligible"},
      {"type 31, no entity", &native_type31::resolve_type31_family_static_contact, 0, "Ineligible"},
      {"type 76, no entity", &native_type76::resolve_type76_family_static_contact, 0, "Ineligible"},
      {"type 30, no entity", &native_type30::resolve_type30_static_contact, 0, R"(Runtime("allocation"))"},
      {"type 12, an actor its birth did not make", &native_type12::resolve_type12_family_static_contact, 12,
       "Ineligible"},
      {"type 31, an actor its birth did not make", &native_type31::resolve_type31_family_static_contact, 31,
       "Ineligible"},
      {"type 77, an actor its birth did not make", &native_type76::resolve_type76_family_static_contact, 77,
       "Ineligible"},
      {"type 30, an actor of another type", &native_type30::resolve_type30_static_contact, 31, "Ineligible"},
      {"type 30, an actor its birth did not make", &native_type30::resolve_type30_static_contact, 30,
       R"(Runtime("native allocation"))"},
      {"type 33, an actor its birth did not make", &native_type30::resolve_type30_static_contact, 33, "Ineligible"},
  };
  for (const Case& c : CASES) {
    testkit::StaticContactWorld s;
    if (c.actor_type != 0) s.ground_actor(c.actor_type, 0x4C74F8, 0x39);
    contact::NativeContactWorld lent = s.world();
    const std::uint32_t seed = s.fx.random.state;
    EXPECT_EQ(contact_summary(c.entry(lent, testkit::StaticContactWorld::ACTOR, nullptr)), c.expected) << c.what;
    EXPECT_EQ(s.fx.random.state, seed) << c.what;
  }
}

TEST(GroundFamilyContact, TheMemberItsBlockNamesTakesTheContact) {
  // A born member passes its family's checks and its profile's manager check;
  // the contact then goes on to the actor's model, which this world lacks
  // (the member's own model numbers are beyond its models).
  struct Case {
    std::uint32_t type;
    ContactEntry entry;
  };
  const Case CASES[] = {{33, &native_type30::resolve_type30_static_contact}};
  for (const Case& c : CASES) {
    testkit::StaticContactWorld s;
    testkit::GroundFamilyWorld w(s.store.lease_high_word);
    entity::Entity e = w.prepared(testkit::StaticContactWorld::ACTOR, c.type, 4);
    const bool born = c.type == 33 ? native_type30::publish_authored_type30(w.input(e), w.random).has_value()
                                   : native_type76::publish_native_type76(w.input(e), w.random).has_value();
    ASSERT_TRUE(born) << c.type;
    s.store.type_metadata[c.type] = w.metadata(c.type);
    s.store.append_live_entity(std::move(e));
    contact::NativeContactWorld lent = s.world();
    EXPECT_EQ(contact_summary(c.entry(lent, testkit::StaticContactWorld::ACTOR, nullptr)),
              R"(Runtime("active model resource"))")
        << c.type;
    // Under another store generation the member no longer authenticates.
    s.store.lease_high_word += 1;
    EXPECT_EQ(contact_summary(c.entry(lent, testkit::StaticContactWorld::ACTOR, nullptr)),
              R"(Runtime("native allocation"))")
        << c.type;
  }
}

// A killed type-30 or type-76 family actor, born by its family, dies by
// common dying with the record the game's loading states for its type:
// claimed by its own family's checks, pushed up, without a death sound, its
// dying owner adopted. The type-76 family's store check holds the actor to
// its birth's store generation: under another, nothing changes.
TEST(GroundFamilyDeath, AKilledMemberDiesByCommonDyingWithItsTypesStatedRecord) {
  namespace cd = intro2_common_dying;
  struct Case {
    std::uint32_t type;
    cd::CommonDyingFamily family;
  };
  constexpr Case CASES[] = {{30, cd::CommonDyingFamily::Type30}, {33, cd::CommonDyingFamily::Type30},
                            {76, cd::CommonDyingFamily::Type76}, {77, cd::CommonDyingFamily::Type76}};
  for (const Case& c : CASES) {
    for (const bool foreign : {false, true}) {
      if (foreign && c.family != cd::CommonDyingFamily::Type76) continue;
      testkit::GroundFamilyWorld w;
      entity::ground_family_births::state_ground_family_types(w.store.type_metadata);
      entity::Entity e = w.prepared(ID, c.type, 4);
      const bool born = c.type == 30 || c.type == 33 ? native_type30::publish_authored_type30(w.input(e), w.random).has_value()
                                                     : native_type76::publish_native_type76(w.input(e), w.random).has_value();
      ASSERT_TRUE(born) << c.type;
      w.store.append_live_entity(std::move(e));
      if (foreign) w.store.lease_high_word += 1;
      entity::Entity& body = *w.store.find_entity(ID);
      EXPECT_EQ(cd::shipped_common_dying_family_checks().allocation(body), std::optional{c.family}) << c.type;
      EXPECT_EQ(cd::native_manager_allocation(w.store, ID), !foreign) << c.type;

      const entity::Entity before = body;
      world_fx::WorldFx fx;
      const auto published = cd::publish_common_dying(w.store, ID, fx, false);
      if (foreign) {
        ASSERT_FALSE(published) << c.type;
        EXPECT_EQ(published.error(), cd::Intro2CommonDyingBlock::unauthenticated_allocation()) << c.type;
        EXPECT_TRUE(*w.store.find_entity(ID) == before) << c.type;
        continue;
      }
      ASSERT_TRUE(published) << c.type << ": " << cd::debug_text(published.error());
      ASSERT_TRUE(*published) << c.type;
      const entity::Entity& dying = *w.store.find_entity(ID);
      EXPECT_FLOAT_EQ(dying.velocity[1], 500.0f / 256.0f) << c.type;
      EXPECT_TRUE(fx.events.empty()) << c.type << ": no death sound";
      EXPECT_EQ(*dying.health_state.known_value(), 0u) << c.type;
      const auto adopted = cd::adopt(w.store, ID);
      ASSERT_TRUE(adopted) << c.type << ": " << cd::debug_text(adopted.error());
      EXPECT_EQ(*adopted, **published) << c.type;
    }
  }
}

}  // namespace qel_game::ground_family_tick::ground_family_tick_test
