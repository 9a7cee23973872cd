#include "qel_game/families/intro2_flyers/contacts.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "qel_game/data/resource_cache.hpp"
#include "qel_game/families/common/death_continuations.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"
#include "testkit/flyer_class_world.hpp"

namespace qel_game::intro2_flyers::contacts_test {
namespace {

using namespace intro2_flyer_contacts;
using Kind = native_flying_surface_contact::FlyingSurfaceContactOutcome::Kind;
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
    death_continuations::NotApplicableDeathPublishers deaths;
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

}  // namespace
}  // namespace qel_game::intro2_flyers::contacts_test
