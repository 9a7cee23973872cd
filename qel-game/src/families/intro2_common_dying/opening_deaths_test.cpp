#include "qel_game/families/intro2_common_dying/opening_deaths.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "qel_game/families/intro2_common_dying/family.hpp"
#include "qel_game/presentation/gameplay_notifications.hpp"
#include "qel_game/scheduler/pass.hpp"
#include "qel_game/world_fx/static_damage.hpp"
#include "testkit/common_dying_world.hpp"

namespace qel_game::intro2_common_dying::opening_deaths_test {

namespace sched = specialized_actor_task_production;
using sched::SpecializedActorTaskFamily;
using sched::SpecializedActorTaskOwner;
using testkit::CommonDyingWorld;

// The shipped checks, with the walker counted in the opening level's type-47
// cohort: the cohort's own check is not built yet.
class CohortWalkerChecks final : public CommonDyingFamilyChecks {
 public:
  std::optional<CommonDyingFamily> allocation(const entity::Entity& e) const override {
    if (e.id == CommonDyingWorld::ACTOR) return CommonDyingFamily::Type47Cohort;
    return shipped_common_dying_family_checks().allocation(e);
  }
  bool manager_allocation(const entity::EntityManager& store, const entity::Entity& e) const override {
    return shipped_common_dying_family_checks().manager_allocation(store, e);
  }
};

// The dying walker's opening level, its type-47 dying owner and one pass of
// the scheduler over it with `families`.
struct OpeningDeathWorld {
  CommonDyingWorld w;
  static_damage::StaticDamageScheduler static_damage;
  gameplay_notifications::GameplayNotifications notifications;
  sched::SpecializedActorTaskScheduler scheduler;

  OpeningDeathWorld() {
    // The opening level carries its level descriptor: the pass walks only then.
    const_cast<resource_cache::CacheLayer&>(*w.world.cache.level_layer()).level.level_desc.emplace();
    const auto published = publish_common_dying(w.store(), CommonDyingWorld::ACTOR, w.world.world_fx, false);
    EXPECT_TRUE(published && *published);
    scheduler.owners.push_back(SpecializedActorTaskOwner::make<SpecializedActorTaskFamily::Type47CommonDying>(
        {.entity_id = CommonDyingWorld::ACTOR}));
  }

  std::vector<std::string> pass(const sched::SpecializedActorTaskFamilyTable& families) {
    const sched::ActorTaskPassInputs inputs{
        .player_world = std::nullopt,
        .resource_cache = w.world.cache,
        .world_fx = w.world.world_fx,
        .static_damage = static_damage,
        .frame_micros = 20000,
        .step_micros = 20000,
        .tick = 7,
    };
    std::vector<std::string> texts;
    for (const auto& o : sched::tick_with_random(scheduler, w.store(), inputs, notifications, families).outcomes) {
      texts.push_back(debug_text(o));
    }
    return texts;
  }
  std::vector<SpecializedActorTaskFamily> kept() const {
    std::vector<SpecializedActorTaskFamily> families;
    for (const auto& o : scheduler.owners) families.push_back(o.family());
    return families;
  }
};

TEST(OpeningDeaths, TheShippedTableInstallsTheOpeningDeathServices) {
  EXPECT_EQ(sched::shipped_family_table().opening_deaths(), &shipped_opening_death_services());

  // The shipped cohort check claims no actor yet: a dying type-47 owner
  // stays its own family, the first world's gunner's dying, which a level
  // without the gunner's type record blocks (the owner kept).
  OpeningDeathWorld world;
  EXPECT_FALSE(shipped_opening_death_services().type47_cohort(world.w.actor()));
  EXPECT_EQ(world.pass(sched::shipped_family_table()),
            std::vector<std::string>{"Type47CommonDying(Blocked { entity_id: 5, reason: MissingTypeMetadata 0, "
                                     "prefix_committed: false })"});
  EXPECT_EQ(world.kept(), std::vector{SpecializedActorTaskFamily::Type47CommonDying});
}

TEST(OpeningDeaths, ACohortActorsDyingContinuesAsCommonDyingUntilItEnds) {
  const CohortWalkerChecks checks;
  ShippedOpeningDeathServices services(checks);
  sched::SpecializedActorTaskFamilyTable families;
  families.install(shipped_intro2_common_dying_family());
  families.set_opening_deaths(services);

  OpeningDeathWorld world;
  const auto adopted = services.adopt_intro2_common_dying(world.w.store(), CommonDyingWorld::ACTOR);
  ASSERT_TRUE(adopted) << adopted.error().text;
  EXPECT_EQ(world.pass(families), std::vector<std::string>{"Intro2CommonDying(Advanced { entity_id: 5 })"});
  ASSERT_EQ(world.kept(), std::vector{SpecializedActorTaskFamily::Intro2CommonDying});
  EXPECT_EQ(*world.scheduler.owners.front().get_if<SpecializedActorTaskFamily::Intro2CommonDying>(), *adopted);

  // From then on the common dying family drives it, to its removal.
  bool removed = false;
  for (int frame = 0; frame < 600 && !removed; ++frame) {
    world.pass(families);
    removed = world.scheduler.owners.empty();
  }
  EXPECT_TRUE(removed);
  EXPECT_EQ(world.w.store().cleanup_pending_actor_deferred_destroys(), std::vector<std::uint32_t>{CommonDyingWorld::ACTOR});
}

TEST(OpeningDeaths, AnActorNotYetDyingIsRefusedWithTheAdoptionsError) {
  const CohortWalkerChecks checks;
  ShippedOpeningDeathServices services(checks);
  CommonDyingWorld w;
  EXPECT_EQ(services.adopt_intro2_common_dying(w.store(), CommonDyingWorld::ACTOR).error().text, "TaskUnavailable");
  EXPECT_EQ(services.adopt_intro2_common_dying(w.store(), 99).error().text, "AllocationUnavailable");
}

}  // namespace qel_game::intro2_common_dying::opening_deaths_test
