#include "qel_game/families/intro2_flyers/contacts.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "qel_game/data/resource_cache.hpp"
#include "qel_game/families/common/death_continuations.hpp"
#include "qel_game/families/intro2_flyers/type14.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"
#include "testkit/aimless_flyer_scene.hpp"
#include "testkit/doubles/death_publishers.hpp"
#include "testkit/flyer_class_world.hpp"

namespace qel_game::intro2_flyers::contacts_test {
namespace {

using namespace intro2_flyer_contacts;
using Kind = native_flying_surface_contact::FlyingSurfaceContactOutcome::Kind;
using entity::Entity;
namespace sched = specialized_actor_task_production;

constexpr std::uint32_t SHOWN = 1u << 15;

// The pass's guards before the ground acts on a flyer: an entity the pass
// does not know is refused, and one it does not serve, or a hidden or
// held flyer, has no contact at all and is left as it was.
TEST(FlyerContacts, TheGuardsLeaveAFlyerTheyDoNotAdmitAsItWas) {
  struct Case {
    std::string name;
    std::function<void(entity::Entity&)> prepare;
    std::uint32_t id;
    Kind kind;
    std::string_view text;  // Blocked
  };
  const Case cases[] = {
      {"no entity has the id", [](entity::Entity&) {}, 99, Kind::Blocked, "allocation"},
      {"a type the pass does not serve",
       [](entity::Entity& e) { e.entity_type = 46; },
       testkit::FlyerClassWorld::FLYER_ID,
       Kind::Ineligible,
       {}},
      {"a body not alive",
       [](entity::Entity& e) { e.live = 0; },
       testkit::FlyerClassWorld::FLYER_ID,
       Kind::Ineligible,
       {}},
      {"a state word that does not know bit 15", [](entity::Entity& e) { e.state_flags.known_mask &= ~SHOWN; },
       testkit::FlyerClassWorld::FLYER_ID, Kind::Blocked, "contact state"},
      {"a hidden flyer",
       [](entity::Entity& e) { e.state_flags.value &= ~SHOWN; },
       testkit::FlyerClassWorld::FLYER_ID,
       Kind::Ineligible,
       {}},
      {"a flyer held by a relation",
       [](entity::Entity& e) { e.state_flags.value |= SHOWN | 0x1000; },
       testkit::FlyerClassWorld::FLYER_ID,
       Kind::Ineligible,
       {}},
  };
  for (const Case& c : cases) {
    testkit::FlyerClassWorld w(41);
    w.flyer().state_flags.known_mask |= SHOWN | 0x1000;
    w.flyer().state_flags.value |= SHOWN;
    c.prepare(w.flyer());
    const entity::Entity before = w.flyer();
    resource_cache::ResourceCache cache{{}};
    sched::SpecializedActorTaskScheduler scheduler;
    testkit::RefusingDeathPublishers deaths;
    flying_surface_contact::SurfaceContactWorld world{w.world.store, cache, w.fx, deaths, scheduler, 1};
    const NativeFlyerContactOutcome outcome = resolve_native_flyer_contacts_with_playing(world, c.id);
    EXPECT_EQ(outcome.surface.kind, c.kind) << c.name << ": " << outcome.surface.debug();
    if (c.kind == Kind::Blocked) {
      EXPECT_EQ(outcome.surface.reason.text, c.text) << c.name;
    }
    EXPECT_FALSE(outcome.static_part) << c.name;  // no static world was lent
    EXPECT_EQ(w.flyer().position, before.position) << c.name;
    EXPECT_EQ(w.flyer().velocity, before.velocity) << c.name;
  }
  for (const std::uint32_t type : {14u, 15u, 39u, 41u, 87u, 108u}) EXPECT_TRUE(serves_type(type)) << type;
  for (const std::uint32_t type : {10u, 13u, 46u, 57u}) EXPECT_FALSE(serves_type(type)) << type;
}

// A cache whose global models (system overlay 2, from 0) reach `model`,
// that one with a collision radius, so that a flyer drawn with it enters
// the pass.
resource_cache::ResourceCache flyer_contact_cache(std::uint16_t model) {
  level::LevelState overlay;
  overlay.name = "models";
  overlay.system_id = 2;
  overlay.models.emplace();
  overlay.models->entries.resize(std::size_t{model} + 1);
  for (std::size_t i = 0; i <= model; ++i) overlay.models->entries[i].index = i;
  overlay.models->entries[model].collision_radius = 100;
  std::vector<level::LevelState> preload;
  preload.push_back(std::move(overlay));
  return resource_cache::ResourceCache(std::move(preload));
}

// A shown flyer on its first model that enters the pass meets the guards on
// its style and custody before the ground acts on it: without a behaviour
// it has no style; a style the flyer's own hooks do not serve (a flocking
// type 14, a type-14 route, a type-41 style on another type) is refused;
// an owned style still needs the graph its owner adopts, and that owner at
// rest in the scheduler. Each is a block that leaves the flyer where it was
// and moving as it was.
TEST(FlyerContacts, AFlyerInTheGroundsWayNeedsAnOwnedStyleAndItsOwnerAtRest) {
  constexpr std::uint32_t MEETS_THE_GROUND = 1u << 16;
  constexpr std::uint32_t ENTRY_BITS = SHOWN | 0x1000 | 1u << 13 | 1u << 14 | MEETS_THE_GROUND | 1u << 27 | 1u << 31;
  struct Case {
    std::string name;
    std::uint32_t type;
    std::function<void(testkit::FlyerClassWorld&)> prepare;
    std::string_view text;
  };
  const auto in_style = [](std::uint32_t style) {
    return [style](testkit::FlyerClassWorld& w) {
      auto& context = *w.flyer().behavior_context.known_value();
      entity_behavior::BehaviorStyle styled;
      styled.frame_address = style;
      context->active_style.style = styled;
    };
  };
  const auto entered = [](std::uint32_t class_id) {
    return [class_id](testkit::FlyerClassWorld& w) { w.enter(class_id); };
  };
  const Case cases[] = {
      {"no behaviour", 41,
       [](testkit::FlyerClassWorld& w) {
         w.flyer().behavior_context = decltype(w.flyer().behavior_context)::known(std::nullopt);
       },
       "current style"},
      {"a flocking type 14", 14, [](testkit::FlyerClassWorld& w) { w.enter(13); },
       "native flyer solid/water style hooks"},
      {"a type-14 route style", 14, in_style(type14::ROUTE_STYLE), "native flyer solid/water style hooks"},
      // Wandering aimlessly or defecating, a common flyer has no ground hooks
      // even with its graph published: only its search-and-attack flight
      // meets the ground. Type 41 meets it in those styles too.
      {"an aimless type 108", 108, entered(5), "native flyer solid/water style hooks"},
      {"an aimless type 39", 39, entered(5), "native flyer solid/water style hooks"},
      {"an aimless type 14", 14, entered(5), "native flyer solid/water style hooks"},
      {"a defecating type 14", 14, entered(4), "native flyer solid/water style hooks"},
      {"an aimless type 41, its owner not held", 41, entered(5), "current completed contact owner"},
      {"a defecating type 41 over its birth's graph", 41, in_style(0x4C7E88), "native flyer graph"},
      {"type 41's wander style on a type 15", 15, in_style(0x4C7618), "native flyer solid/water style hooks"},
      {"type 41's wander style over its birth's graph", 41, in_style(0x4C7618), "native flyer graph"},
      {"a common flight style over a type-14 birth's graph", 14, in_style(0x4C7A50), "native flyer graph"},
      {"a type 15 as its birth left it, no owner held", 15, [](testkit::FlyerClassWorld&) {},
       "current completed contact owner"},
  };
  for (const Case& c : cases) {
    testkit::FlyerClassWorld w(c.type);
    c.prepare(w);
    Entity& e = w.flyer();
    e.state_flags.known_mask |= ENTRY_BITS;
    e.state_flags.value = (e.state_flags.value & ~ENTRY_BITS) | SHOWN | MEETS_THE_GROUND;
    e.subject_scan_gate = decltype(e.subject_scan_gate)::known(0);
    ASSERT_TRUE(e.model_slots[0].has_value()) << c.name;
    const resource_cache::ResourceCache cache = flyer_contact_cache(*e.model_slots[0]);
    const Entity before = e;
    sched::SpecializedActorTaskScheduler scheduler;
    testkit::RefusingDeathPublishers deaths;
    flying_surface_contact::SurfaceContactWorld world{w.world.store, cache, w.fx, deaths, scheduler, 1};
    const NativeFlyerContactOutcome outcome =
        resolve_native_flyer_contacts_with_playing(world, testkit::FlyerClassWorld::FLYER_ID);
    EXPECT_EQ(outcome.surface.kind, Kind::Blocked) << c.name << ": " << outcome.surface.debug();
    EXPECT_EQ(outcome.surface.reason.text, c.text) << c.name;
    EXPECT_FALSE(outcome.static_part) << c.name;
    EXPECT_EQ(w.flyer().position, before.position) << c.name;
    EXPECT_EQ(w.flyer().velocity, before.velocity) << c.name;
  }
}

// A flyer meets the ground only on the frames its scheduler's second timer
// comes round to 0; between them it meets only the static objects, without
// a model. So a flyer wandering aimlessly, whose style has no ground hooks,
// is still pushed out of a static object it flies into while the timer
// runs; on the timer's mark it meets the style guard, and a timer never
// resolved is refused before the style is read. The body's scan gate does
// not hold the ground back; it holds back only the static scan itself.
TEST(FlyerContacts, BetweenItsSecondTimersMarksAFlyerMeetsOnlyTheStaticObjects) {
  using RV = entity::RetailRuntimeValue<std::uint32_t>;
  using StaticKind = native_ground_actor::contact::NativeGroundContactOutcome::Kind;
  constexpr std::uint32_t MEETS_THE_GROUND = 1u << 16;
  constexpr std::uint32_t ENTRY_BITS = SHOWN | 0x1000 | 1u << 13 | 1u << 14 | MEETS_THE_GROUND | 1u << 27 | 1u << 31;
  struct Case {
    std::string name;
    RV timer;
    RV scan_gate;
    Kind surface;
    std::string_view text;                  // Blocked
    std::optional<StaticKind> static_part;  // none: not run
  };
  const Case cases[] = {
      {"the timer running", RV::known(20000), RV::known(0), Kind::Ineligible, {}, StaticKind::Applied},
      {"the timer running, the scan gate closed", RV::known(20000), RV::known(3), Kind::Ineligible, {},
       StaticKind::Ineligible},
      {"the timer at its mark", RV::known(0), RV::known(0), Kind::Blocked, "native flyer solid/water style hooks", {}},
      {"the timer at its mark, the scan gate closed", RV::known(0), RV::known(3), Kind::Blocked,
       "native flyer solid/water style hooks", {}},
      {"the timer unresolved", RV::unresolved(), RV::known(0), Kind::Blocked, "subject +70", {}},
  };
  for (const std::uint32_t type : {14u, 39u}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << type << ", " << c.name);
      testkit::AimlessFlyerScene at_object(type);
      testkit::StaticContactWorld& scene = at_object.scene;
      Entity& flyer = at_object.flyer;
      scene.sphere_model(*flyer.model_slots[0], 200);
      flyer.state_flags.known_mask |= ENTRY_BITS;
      flyer.state_flags.value = (flyer.state_flags.value & ~ENTRY_BITS) | SHOWN | MEETS_THE_GROUND;
      flyer.scheduler_secondary_timer = c.timer;
      flyer.subject_scan_gate = c.scan_gate;
      const Entity& in_scene = at_object.fly_in();
      native_ground_actor::contact::NativeContactWorld statics =
          scene.world(native_ground_actor::contact::shipped_static_contact_families());
      testkit::RefusingDeathPublishers deaths;
      flying_surface_contact::SurfaceContactWorld world{scene.store, scene.cache, scene.fx, deaths, scene.tasks, 1};

      const NativeFlyerContactOutcome outcome =
          resolve_native_flyer_contacts_with_playing(world, testkit::FlyerClassWorld::FLYER_ID, &statics);
      EXPECT_EQ(outcome.surface.kind, c.surface) << outcome.surface.debug();
      if (c.surface == Kind::Blocked) {
        EXPECT_EQ(outcome.surface.reason.text, c.text);
      }
      ASSERT_EQ(outcome.static_part.has_value(), c.static_part.has_value());
      if (outcome.static_part) {
        EXPECT_EQ(outcome.static_part->kind, *c.static_part) << outcome.static_part->debug();
      }
      const bool pushed_out = c.static_part == StaticKind::Applied;
      EXPECT_EQ(in_scene.position_raw() != testkit::AimlessFlyerScene::AT, pushed_out);
    }
  }
}

}  // namespace
}  // namespace qel_game::intro2_flyers::contacts_test
