/*
 * Drives the opening level's deaths through the scheduler, from a type-47 dying owner to the
 * actor's removal. A small world holds the actor, the owner list and the notifications; a pass
 * hands them to the scheduler with a chosen family table, and the tests compare the outcomes'
 * debug texts and the owners left behind. Some tests use a walker that altered checks count in the
 * cohort, others an authored gunner killed by its standard death. The actor must be dying before a
 * pass can convert its owner, because adoption takes over the task it finds and installs none.
 */
#include "qel_game/families/intro2_common_dying/opening_deaths.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "qel_game/families/intro2_common_dying/family.hpp"
#include "qel_game/families/ordinary_type47/test_gunner.hpp"
#include "qel_game/population/ground_family_births.hpp"
#include "qel_game/presentation/gameplay_notifications.hpp"
#include "qel_game/scheduler/pass.hpp"
#include "qel_game/world_fx/static_damage.hpp"
#include "testkit/cache_models.hpp"
#include "testkit/common_dying_world.hpp"

namespace qel_game::intro2_common_dying::opening_deaths_test {

namespace sched = specialized_actor_task_production;
using sched::SpecializedActorTaskFamily;
using sched::SpecializedActorTaskOwner;
using testkit::CommonDyingWorld;

// The shipped checks, with the walker counted in the opening level's type-47
// cohort: the conversion seen on an actor whose every dying frame passes.
class CohortWalkerChecks final : public CommonDyingFamilyChecks {
 public:
  std::optional<CommonDyingFamily> allocation(const entity::Entity& e) const override {
    if (e.id == CommonDyingWorld::ACTOR) return CommonDyingFamily::Type47Cohort;
    return shipped_common_dying_family_checks().allocation(e);
  }
  // Left to the shipped rules, so adoption still has to accept the walker as a real allocation of
  // the store. Only its cohort membership is made up.
  bool manager_allocation(const entity::EntityManager& store, const entity::Entity& e) const override {
    return shipped_common_dying_family_checks().manager_allocation(store, e);
  }
};

// One pass of the scheduler over the dying walker's level with `families`:
// the outcomes' debug forms.
std::vector<std::string> pass_over(CommonDyingWorld& w, sched::SpecializedActorTaskScheduler& scheduler,
                                   static_damage::StaticDamageScheduler& static_damage,
                                   gameplay_notifications::GameplayNotifications& notifications,
                                   const sched::SpecializedActorTaskFamilyTable& families) {
  // Frame and step are both 20000 micros, so a pass is one full step. The tick is 7 in all passes.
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

// The dying walker's opening level, its type-47 dying owner and one pass of
// the scheduler over it with `families`.
struct OpeningDeathWorld {
  CommonDyingWorld w;
  static_damage::StaticDamageScheduler static_damage;
  gameplay_notifications::GameplayNotifications notifications;
  sched::SpecializedActorTaskScheduler scheduler;

  OpeningDeathWorld() {
    // The opening level carries its level descriptor: the pass walks only then.
    testkit::change_cache_level(w.world.cache, [](level::LevelState& l) { l.level_desc.emplace(); });
    // Both levels are tested: the outer one is empty on a refusal, the inner one when the call
    // succeeded without publishing anything.
    const auto published = publish_common_dying(w.store(), CommonDyingWorld::ACTOR, w.world.world_fx, false);
    EXPECT_TRUE(published && *published);
    // The owner is queued by hand, with just the entity id filled in, since this death did not
    // come from a gunner's own death code.
    scheduler.owners.push_back(SpecializedActorTaskOwner::make<SpecializedActorTaskFamily::Type47CommonDying>(
        {.entity_id = CommonDyingWorld::ACTOR}));
  }

  std::vector<std::string> pass(const sched::SpecializedActorTaskFamilyTable& families) {
    return pass_over(w, scheduler, static_damage, notifications, families);
  }
  std::vector<SpecializedActorTaskFamily> kept() const {
    std::vector<SpecializedActorTaskFamily> families;
    for (const auto& o : scheduler.owners) families.push_back(o.family());
    return families;
  }
};

TEST(OpeningDeaths, TheShippedTableInstallsTheOpeningDeathServices) {
  EXPECT_EQ(sched::shipped_family_table().opening_deaths(), &shipped_opening_death_services());

  // An actor that is no gunner is outside the cohort: its type-47 dying
  // owner stays its own family, the first world's gunner's dying, which a
  // level without the gunner's type record blocks (the owner kept).
  OpeningDeathWorld world;
  EXPECT_FALSE(shipped_opening_death_services().type47_cohort(world.w.actor()));
  EXPECT_EQ(world.pass(sched::shipped_family_table()),
            std::vector<std::string>{"Type47CommonDying(Blocked { entity_id: 5, reason: MissingTypeMetadata 0, "
                                     "prefix_committed: false })"});
  EXPECT_EQ(world.kept(), std::vector{SpecializedActorTaskFamily::Type47CommonDying});
}

TEST(OpeningDeaths, ACohortActorsDyingContinuesAsCommonDyingUntilItEnds) {
  const CohortWalkerChecks checks;
  // The services keep a pointer to the checks, so the checks are declared first and outlive them.
  ShippedOpeningDeathServices services(checks);
  sched::SpecializedActorTaskFamilyTable families;
  // The altered checks reach the services alone; the dying family in the table is the shipped one.
  families.install(shipped_intro2_common_dying_family());
  families.set_opening_deaths(services);

  OpeningDeathWorld world;
  // Adoption reads the store without changing it, so calling it here gives the expected owner and
  // leaves the world as the pass will find it.
  const auto adopted = services.adopt_intro2_common_dying(world.w.store(), CommonDyingWorld::ACTOR);
  ASSERT_TRUE(adopted) << adopted.error().text;
  // Conversion and the first dying frame happen in the same pass: the single outcome already
  // carries the new family's name.
  EXPECT_EQ(world.pass(families), std::vector<std::string>{"Intro2CommonDying(Advanced { entity_id: 5 })"});
  ASSERT_EQ(world.kept(), std::vector{SpecializedActorTaskFamily::Intro2CommonDying});
  // The frame has advanced, yet the owner equals the one adopted before the pass, so its lease and
  // visit came through the frame unchanged.
  EXPECT_EQ(*world.scheduler.owners.front().get_if<SpecializedActorTaskFamily::Intro2CommonDying>(), *adopted);

  // From then on the common dying family drives it, to its removal.
  bool removed = false;
  // The bound turns a death that never ends into a failure instead of a hang: 600 passes of 20000
  // micros are 12 seconds of play.
  for (int frame = 0; frame < 600 && !removed; ++frame) {
    world.pass(families);
    removed = world.scheduler.owners.empty();
  }
  EXPECT_TRUE(removed);
  // Removing the owner leaves the actor's destruction pending in the store. The cleanup must
  // report this one id, once.
  EXPECT_EQ(world.w.store().cleanup_pending_actor_deferred_destroys(), std::vector<std::uint32_t>{CommonDyingWorld::ACTOR});
}

TEST(OpeningDeaths, AnActorNotYetDyingIsRefusedWithTheAdoptionsError) {
  const CohortWalkerChecks checks;
  ShippedOpeningDeathServices services(checks);
  CommonDyingWorld w;
  // Nothing was published here, so the actor passes the allocation check and has a behaviour, but
  // lacks the dying style and task that a visit needs.
  EXPECT_EQ(services.adopt_intro2_common_dying(w.store(), CommonDyingWorld::ACTOR).error().text, "TaskUnavailable");
  // No entity has id 99, and the lookup fails before any of the checks are asked.
  EXPECT_EQ(services.adopt_intro2_common_dying(w.store(), 99).error().text, "AllocationUnavailable");
}

// An authored gunner of the opening level, killed by its standard death in
// the dying walker's level, with the type-47 dying owner that death hands
// the scheduler; one pass runs with the shipped families.
struct KilledGunnerWorld {
  // The fixture's own actor has id 5 and shares the level. It gets no owner in the list, so the
  // outcomes are the gunner's alone.
  static constexpr std::uint32_t GUNNER = 6;
  CommonDyingWorld w{CommonDyingFamily::Type47Cohort, 47};
  static_damage::StaticDamageScheduler static_damage;
  gameplay_notifications::GameplayNotifications notifications;
  sched::SpecializedActorTaskScheduler scheduler;
  Type47CommonDyingOwner dying;

  KilledGunnerWorld() {
    testkit::change_cache_level(w.world.cache, [](level::LevelState& l) { l.level_desc.emplace(); });
    // The gunner's type as the level's loading states it.
    w.store().type_metadata[47] = ordinary_type47::test_gunner::dying_type();
    entity::ground_family_births::state_ground_family_types(w.store().type_metadata);
    // Copied once both statements above have filled the entry, so the birth and the death work
    // from the same complete record.
    const entity::EntityTypeRuntimeMetadata metadata = w.store().type_metadata[47];
    ordinary_type47::test_gunner::add_authored_gunner(w.store(), metadata, *w.world.level().terrain, w.world.world_fx,
                                                      GUNNER, 4, 0x4D80, 0x3A80);
    const auto died =
        ordinary_type47::ShippedType47StandardDeath().publish(w.store(), GUNNER, metadata, w.world.world_fx);
    const auto* death = std::get_if<ordinary_type47::Type47DeathPublication>(&died);
    // The message is evaluated only when the check fails, which is when the variant holds the
    // error text. On a successful death this `std::get` would throw.
    EXPECT_NE(death, nullptr) << std::get<std::string>(died);
    // The 4 repeats the value the gunner was added with, and the task is the one its death
    // returned. The refusal tests later compare the kept owner with this copy.
    if (death != nullptr) dying = {GUNNER, 4, death->primary_task};
    scheduler.owners.push_back(SpecializedActorTaskOwner::make<SpecializedActorTaskFamily::Type47CommonDying>(dying));
  }
  entity::Entity& gunner() { return *w.store().find_entity(GUNNER); }

  std::vector<std::string> pass() {
    return pass_over(w, scheduler, static_damage, notifications, sched::shipped_family_table());
  }
};

TEST(OpeningDeaths, AKilledAuthoredGunnerDiesThroughTheCommonDyingToItsRemoval) {
  KilledGunnerWorld world;
  ASSERT_TRUE(shipped_opening_death_services().type47_cohort(world.gunner()));
  // The construction record alone would satisfy the line above, so this shows that the shipped
  // checks claim the gunner as well.
  EXPECT_EQ(shipped_common_dying_family_checks().allocation(world.gunner()), CommonDyingFamily::Type47Cohort);
  const auto adopted = shipped_opening_death_services().adopt_intro2_common_dying(world.w.store(), KilledGunnerWorld::GUNNER);
  ASSERT_TRUE(adopted) << adopted.error().text;

  EXPECT_EQ(world.pass(), std::vector<std::string>{"Intro2CommonDying(Advanced { entity_id: 6 })"});
  ASSERT_EQ(world.scheduler.owners.size(), 1u);
  // The owner in the list is the adopted one, so the pass replaced the type-47 owner in place of
  // adding a second.
  EXPECT_EQ(*world.scheduler.owners.front().get_if<SpecializedActorTaskFamily::Intro2CommonDying>(), *adopted);
  bool removed = false;
  for (int frame = 0; frame < 600 && !removed; ++frame) {
    world.pass();
    removed = world.scheduler.owners.empty();
  }
  EXPECT_TRUE(removed);
  EXPECT_EQ(world.w.store().cleanup_pending_actor_deferred_destroys(),
            std::vector<std::uint32_t>{KilledGunnerWorld::GUNNER});
}

TEST(OpeningDeaths, AGunnerTheCommonDyingCannotAdoptKeepsItsOwnerAndHealth) {
  struct Case {
    const char* what;
    void (*spoil)(entity::Entity&);
    std::string reason;
  };
  // Each case breaks one thing that adoption tests, in the order it tests them: allocation,
  // behaviour, then task. None removes the construction record, so the gunner still counts as
  // cohort and the scheduler still tries the conversion. Flipping the lowest bit gives a different
  // stamp whatever the stamp was, and 9 is not the gunner's id, which is 6.
  const std::vector<Case> cases = {
      {"a construction record of another allocation",
       [](entity::Entity& e) { e.native_type47_construction->allocation_stamp ^= 1; }, "UnauthenticatedAllocation"},
      {"a construction record of another gunner",
       [](entity::Entity& e) { e.native_type47_construction->entity_id = 9; }, "UnauthenticatedAllocation"},
      {"no behaviour",
       [](entity::Entity& e) { e.behavior_context = decltype(e.behavior_context)::known(std::nullopt); },
       "Runtime(\"current behavior\")"},
      {"no dying task in the Primary slot",
       [](entity::Entity& e) { e.actor_tasks = {}; }, "TaskUnavailable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new world for each case, so one spoiled gunner does not carry over into the next.
    KilledGunnerWorld world;
    c.spoil(world.gunner());
    // Read after the spoiling and before the pass, so a difference later can only come from the
    // pass.
    const auto health = world.gunner().health_state;
    const auto state = world.gunner().state_flags;
    const auto position = world.gunner().position_raw();
    // The block is reported under the common dying family's name although the owner stays type-47,
    // and `prefix_committed: false` states that nothing was written.
    EXPECT_EQ(world.pass(), std::vector<std::string>{"Intro2CommonDying(Blocked { entity_id: 6, reason: " + c.reason +
                                                     ", prefix_committed: false })"});
    ASSERT_EQ(world.scheduler.owners.size(), 1u);
    const auto* kept = world.scheduler.owners.front().get_if<SpecializedActorTaskFamily::Type47CommonDying>();
    ASSERT_NE(kept, nullptr);
    // Equality covers the primary task too, so the refused conversion left no half-changed owner
    // and a later pass can try again.
    EXPECT_EQ(*kept, world.dying) << "the type-47 dying owner is kept as it was";
    EXPECT_EQ(world.gunner().health_state, health);
    EXPECT_EQ(world.gunner().state_flags, state);
    EXPECT_EQ(world.gunner().position_raw(), position);
  }
}

}  // namespace qel_game::intro2_common_dying::opening_deaths_test
