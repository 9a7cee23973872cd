#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "qel_game/data/resource_cache.hpp"
#include "qel_game/families/common/native_ground_actor/contact/contact.hpp"
#include "qel_game/families/intro2_type10/live.hpp"
#include "qel_game/population/in_play_construction.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"
#include "qel_game/world_fx/static_damage.hpp"
#include "testkit/aimless_flyer_scene.hpp"
#include "testkit/flyer_class_world.hpp"
#include "testkit/static_contact_world.hpp"
#include "testkit/type10_born_actor.hpp"
#include "testkit/type13_type.hpp"
#include "testkit/type57_born_actor.hpp"

namespace qel_game::native_ground_actor::contact::records_test {
namespace {

namespace sched = specialized_actor_task_production;
constexpr std::uint32_t FLYER = testkit::FlyerClassWorld::FLYER_ID;

// One born flyer and what the shipped families answer for it when it meets
// a static object.
struct FlyerContact {
  testkit::FlyerClassWorld w;
  resource_cache::ResourceCache cache{{}};
  static_damage::StaticDamageScheduler static_damage;
  sched::SpecializedActorTaskScheduler tasks;
  const StaticContactFamilies& families = shipped_static_contact_families();

  explicit FlyerContact(std::uint32_t type) : w(type) {}
  entity::EntityManager& store() { return w.world.store; }
  NativeContactWorld world() {
    return {.manager = store(),
            .cache = cache,
            .fx = w.fx,
            .static_damage = static_damage,
            .scheduler = tasks,
            .presentation_time = 40,
            .families = families};
  }
  StaticContactDeathWorld death_world() {
    return {.cache = cache,
            .static_damage = static_damage,
            .scheduler = tasks,
            .fx = w.fx,
            .presentation_time = 40,
            .families = families};
  }
  bool allocation() { return families.flying_allocation_authenticates(w.flyer().entity_type, store(), FLYER); }
  bool owner_completed() {
    NativeContactWorld lent = world();
    return families.flying_owner_completed(lent, FLYER);
  }
  GroundDeathResult die(std::uint32_t id = FLYER) {
    StaticContactDeathWorld lent = death_world();
    return families.flying_death(lent, store(), id);
  }
  std::size_t owners_of_flyer() {
    return static_cast<std::size_t>(std::ranges::count_if(
        tasks.owners, [](const sched::SpecializedActorTaskOwner& o) { return o.entity_id() == FLYER; }));
  }
};

std::string runtime_text(const GroundDeathResult& result) {
  if (result) return "published";
  const auto* runtime = result.error().get_if<intro2_common_dying::dying_block::Runtime>();
  return runtime != nullptr ? std::string(runtime->message) : "another block";
}

// A flyer of the flyer families passes the contact's allocation check by its
// own identity; a flyer whose identity no longer holds, an actor of another
// type and an id no actor has are refused.
TEST(FlyerStaticContactHooks, TheAllocationIsTheFlyersIdentity) {
  for (const std::uint32_t type : {14u, 15u, 41u, 87u, 108u}) {
    FlyerContact c(type);
    EXPECT_TRUE(c.allocation()) << type;
  }
  struct Case {
    std::string name;
    std::function<void(entity::Entity&)> spoil;
  };
  const Case refused[] = {
      {"no flyer body", [](entity::Entity& e) { e.flyer_body.reset(); }},
      {"not alive", [](entity::Entity& e) { e.live = 0; }},
      {"a model its birth did not give it", [](entity::Entity& e) {
         e.model_slots[0] = static_cast<std::uint16_t>(e.model_slots[0].value_or(0) + 1);
       }},
  };
  for (const Case& r : refused) {
    FlyerContact c(41);
    r.spoil(c.w.flyer());
    EXPECT_FALSE(c.allocation()) << r.name;
  }
  FlyerContact c(41);
  EXPECT_FALSE(c.families.flying_allocation_authenticates(10, c.store(), FLYER)) << "a type-10 family's check";
  EXPECT_FALSE(c.families.flying_allocation_authenticates(41, c.store(), 99)) << "no actor";
}

// The contact may change a flyer only while its flyer owner stands at a
// completed boundary.
TEST(FlyerStaticContactHooks, TheOwnerMustStandAtACompletedBoundary) {
  for (const std::uint32_t type : {14u, 41u, 108u}) {
    FlyerContact c(type);
    EXPECT_FALSE(c.owner_completed()) << type << ": no owner";
    c.tasks.register_intro2_flyer(c.w.owner());
    EXPECT_TRUE(c.owner_completed()) << type;
  }
}

// A lethal contact runs the flyer's flying death: its owner goes to the
// scheduler; a flyer dying already publishes nothing more, and a death that
// cannot be run is a block, never a death taken as published.
TEST(FlyerStaticContactHooks, ALethalContactPublishesTheFlyersDeath) {
  FlyerContact c(41);
  c.tasks.register_intro2_flyer(c.w.owner());
  const GroundDeathResult died = c.die();
  ASSERT_TRUE(died) << runtime_text(died);
  EXPECT_TRUE(died->death_published);
  EXPECT_FALSE(died->death_publication) << "the flyer's owner is registered by the death itself";
  EXPECT_GE(c.owners_of_flyer(), 1u) << "the dying flyer's owner";

  const GroundDeathResult again = c.die();
  ASSERT_TRUE(again) << runtime_text(again);
  EXPECT_FALSE(again->death_published) << "dying already";

  // A quiet flyer born without its death words cannot die quietly.
  FlyerContact quiet(108);
  quiet.tasks.register_intro2_flyer(quiet.w.owner());
  const entity::Entity before = quiet.w.flyer();
  EXPECT_EQ(runtime_text(quiet.die()), "native flyer flying death");
  EXPECT_EQ(quiet.w.flyer(), before);
  EXPECT_EQ(quiet.owners_of_flyer(), 1u);

  EXPECT_EQ(runtime_text(c.die(99)), "native flying standard death") << "no actor";
}

// A born flyer flying into a static object under the shipped families: its
// identity and its owner let the contact through to the object.
TEST(FlyerStaticContactHooks, AFlyerMeetsAStaticObject) {
  testkit::FlyerClassWorld born(41);
  testkit::StaticContactWorld scene;
  scene.place(10, 20, testkit::StaticContactWorld::OBJECT, testkit::StaticContactWorld::burning_kind());
  scene.store.type_metadata[41] = born.metadata();
  scene.store.type_metadata[41].common_dying.expected_effective_flags = 8;
  entity::Entity flyer = born.flyer();
  flyer.set_motion_raw(std::uint64_t{10 * 256 + 128} | std::uint64_t{320} << 16 | std::uint64_t{20 * 256 + 128} << 32,
                       4000);
  scene.store.append_live_entity(flyer);
  NativeContactWorld lent = scene.world(shipped_static_contact_families());
  constexpr std::uint16_t MODEL = testkit::StaticContactWorld::SOURCE_MODEL;

  const NativeGroundContactOutcome unowned = resolve_flying_static_contact_entry(lent, FLYER, MODEL, nullptr);
  EXPECT_EQ(unowned.runtime_text(), "completed contact owner") << unowned.debug();
  scene.tasks.register_intro2_flyer(*intro2_flyers::adopt_published_flyer_owner(*scene.store.find_entity(FLYER)));
  // Past the flyer's own checks the contact is found and goes on to its application.
  const NativeGroundContactOutcome met = resolve_flying_static_contact_entry(lent, FLYER, MODEL, nullptr);
  EXPECT_NE(met.kind, NativeGroundContactOutcome::Kind::Miss) << met.debug();
  EXPECT_NE(met.runtime_text(), "native allocation") << met.debug();
  EXPECT_NE(met.runtime_text(), "completed contact owner") << met.debug();

  scene.store.find_entity(FLYER)->flyer_body.reset();
  EXPECT_EQ(resolve_flying_static_contact_entry(lent, FLYER, MODEL, nullptr).runtime_text(), "native allocation");
}


// A flyer of the flyer families moving about aimlessly flies into a static
// object: its wander turns round, its Sub-G runtime's reverse flag is set
// (known, true: it was going forward) and it is pushed back out.
TEST(FlyerStaticContactHooks, AWanderingFlyerTurnsRoundAtAStaticObject) {
  namespace F = actor_task_dispatcher;
  for (const std::uint32_t type : {14u, 15u, 39u, 41u, 87u, 108u}) {
    SCOPED_TRACE(type);
    testkit::AimlessFlyerScene at_object(type);
    const entity::Entity& e = at_object.fly_in();
    NativeContactWorld lent = at_object.scene.world(shipped_static_contact_families());
    const auto wander = [&] {
      return e.actor_task_state(actor_task_owner::ActorTaskSlot::Primary)
          ->get_if<F::ActorTaskRuntimeFamily::SharedRetarget>();
    };
    ASSERT_NE(wander(), nullptr);
    ASSERT_EQ(wander()->private_state.direction, 1);

    const NativeGroundContactOutcome met =
        resolve_flying_static_contact_entry(lent, FLYER, testkit::StaticContactWorld::SOURCE_MODEL, nullptr);
    ASSERT_EQ(met.kind, NativeGroundContactOutcome::Kind::Applied) << met.debug();
    EXPECT_EQ(wander()->private_state.direction, -1);
    EXPECT_EQ(wander()->private_state.reversal_timer_ms, 2500);
    ASSERT_TRUE(e.sub_g_mover);
    EXPECT_EQ(e.sub_g_mover->reverse, (std::array<std::uint8_t, 2>{0, 1}));
    EXPECT_NE(e.position_raw(), testkit::AimlessFlyerScene::AT);
  }
}

// A flyer whose changed contact could not be parked has every flyer owner
// of its own marked with the tag it is given; other flyers' owners keep theirs.
TEST(FlyerStaticContactHooks, TheFlyerGraphMarkParksTheFlyersOwnOwners) {
  constexpr std::uint8_t CONTACT_CHANGED_GRAPH = 28;
  FlyerContact c(41);
  c.tasks.register_intro2_flyer(c.w.owner());
  Intro2FlyerSchedulerOwner other = c.w.owner();
  other.entity_id = FLYER + 1;
  c.tasks.register_intro2_flyer(other);
  c.families.mark_flyer_graph(c.tasks, FLYER, CONTACT_CHANGED_GRAPH);
  for (const sched::SpecializedActorTaskOwner& o : c.tasks.owners) {
    const auto* flyer = o.get_if<sched::SpecializedActorTaskFamily::Intro2FlyerScheduler>();
    ASSERT_NE(flyer, nullptr);
    const auto expected = flyer->entity_id == FLYER ? std::optional(intro2_flyers::Intro2FlyerRuntimeBlock::of(
                                                          intro2_flyers::Intro2FlyerRuntimeBlock::Kind::ContactPrefix))
                                                    : std::nullopt;
    EXPECT_EQ(flyer->parked, expected) << flyer->entity_id;
  }
}

// The airborne families' actors met at a static object: the type-10
// family's flyers, the hive flyer (57) and the gunner (13).
struct AirborneContact {
  static constexpr std::uint32_t ID = 30;
  static constexpr std::uint32_t IN_FLIGHT = 0x28000;  // tasks running, checked
  entity::EntityManager store;
  resource_cache::ResourceCache cache{{}};
  static_damage::StaticDamageScheduler static_damage;
  sched::SpecializedActorTaskScheduler tasks;
  world_fx::WorldFx fx;
  const StaticContactFamilies& families = shipped_static_contact_families();

  explicit AirborneContact(std::uint32_t type) {
    store.lease_high_word = 9;
    if (type == intro2_type13::TYPE13) {
      store.type_metadata.resize(type + 1);
      store.type_metadata[type] = testkit::metadata_from_entry(testkit::type13_collision_type());
      store.append_live_entity(testkit::published_opening_type13(ID, store.type_metadata[type], 0x43882AD6));
    } else if (type == intro2_type57::TYPE57) {
      EXPECT_TRUE(testkit::append_born_type57_actor(store, ID, IN_FLIGHT));
    } else {
      EXPECT_TRUE(testkit::append_born_type10_actor(store, *intro2_type10::slot_of_type(type), ID, IN_FLIGHT,
                                                    0xFFFF'FFFF));
    }
  }
  entity::Entity& actor() { return *store.find_entity(ID); }
  bool allocation() { return families.flying_allocation_authenticates(actor().entity_type, store, ID); }
  GroundDeathResult die() {
    StaticContactDeathWorld lent{.cache = cache,
                                 .static_damage = static_damage,
                                 .scheduler = tasks,
                                 .fx = fx,
                                 .presentation_time = 40,
                                 .families = families};
    return families.flying_death(lent, store, ID);
  }
};

// Each airborne type passes the contact's allocation check by its own
// family's check, and an actor its family no longer vouches for is refused.
TEST(AirborneStaticContactHooks, EachTypeIsCheckedByItsOwnFamily) {
  for (const std::uint32_t type : {5u, 10u, 13u, 29u, 55u, 57u, 80u, 81u, 126u}) {
    AirborneContact c(type);
    ASSERT_EQ(c.actor().entity_type, type);
    EXPECT_TRUE(c.allocation()) << type;
    c.actor().live = 0;
    EXPECT_FALSE(c.allocation()) << type << ": not alive";
  }
}

// A lethal contact runs the flyer's own death: a type-10-family flyer and
// the hive flyer start their fall under a tumble owner the scheduler gets;
// the family's carriers (80, 81 and 126) explode, a death that needs the
// playing step's world and outside it is a block that leaves them as they
// were, never a death taken as published.
TEST(AirborneStaticContactHooks, ALethalContactRunsTheFlyersOwnDeath) {
  for (const std::uint32_t type : {5u, 10u, 29u, 55u, 57u}) {
    AirborneContact c(type);
    const GroundDeathResult died = c.die();
    ASSERT_TRUE(died) << type << ": " << runtime_text(died);
    EXPECT_TRUE(died->death_published) << type;
    EXPECT_NE(c.actor().state_flags.value & 0x4000u, 0u) << type << ": dying";
    EXPECT_EQ(std::ranges::count_if(c.tasks.owners, [](const sched::SpecializedActorTaskOwner& o) {
                return o.entity_id() == AirborneContact::ID;
              }),
              1)
        << type << ": its tumble owner";
  }
  for (const std::uint32_t type : {80u, 81u, 126u}) {
    AirborneContact c(type);
    const entity::Entity before = c.actor();
    EXPECT_EQ(runtime_text(c.die()), impact::OUTSIDE_PLAYING_STATIC_WORLD) << type;
    EXPECT_EQ(c.actor(), before) << type;
  }
}


// A born type-10 flyer flying into a static object under the shipped
// families and its type row as the level states it: its family's allocation
// and its owner let the contact through to the object.
TEST(AirborneStaticContactHooks, ATypeTenFlyerMeetsAStaticObject) {
  AirborneContact born(10);
  testkit::StaticContactWorld scene;
  scene.place(10, 20, testkit::StaticContactWorld::OBJECT, testkit::StaticContactWorld::burning_kind());
  scene.store.lease_high_word = born.store.lease_high_word;
  scene.store.type_metadata[10] = born.store.type_metadata[10];
  entity::in_play_construction::state_type_records(scene.store.type_metadata);
  entity::Entity flyer = born.actor();
  flyer.capability_flags = scene.store.type_metadata[10].capability_flags;  // as its construction copies it
  flyer.set_motion_raw(std::uint64_t{10 * 256 + 128} | std::uint64_t{320} << 16 | std::uint64_t{20 * 256 + 128} << 32,
                       4000);
  scene.store.append_live_entity(flyer);
  NativeContactWorld lent = scene.world(shipped_static_contact_families());
  constexpr std::uint16_t MODEL = testkit::StaticContactWorld::SOURCE_MODEL;
  constexpr std::uint32_t ID = AirborneContact::ID;

  const NativeGroundContactOutcome unowned = resolve_flying_static_contact_entry(lent, ID, MODEL, nullptr);
  EXPECT_EQ(unowned.runtime_text(), "completed contact owner") << unowned.debug();
  auto owner = intro2_type10::adopt(scene.store, ID);
  ASSERT_TRUE(owner);
  scene.tasks.register_intro2_type10(std::move(*owner));
  const NativeGroundContactOutcome met = resolve_flying_static_contact_entry(lent, ID, MODEL, nullptr);
  EXPECT_NE(met.kind, NativeGroundContactOutcome::Kind::Miss) << met.debug();
  EXPECT_NE(met.kind, NativeGroundContactOutcome::Kind::Ineligible) << met.debug();
  for (const char* refusal : {"flying static default policy", "native allocation", "completed contact owner",
                              "native ground static callback policy"}) {
    EXPECT_NE(met.runtime_text(), refusal) << met.debug();
  }
}

}  // namespace
}  // namespace qel_game::native_ground_actor::contact::records_test
