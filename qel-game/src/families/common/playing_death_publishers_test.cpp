/*
 * Runs the playing-world deaths and checks the answer, the state left in the store and the owners
 * left in the scheduler. Several tests go through checked damage or a death continuation, so that
 * the wiring to the publishers is covered as well; the others call a publisher directly. Each test
 * builds its own world and task scheduler, and those that ask for a second death or a missing
 * record expect a definite false or a refusal. Comparing with a std::expected<bool, std::string>
 * matters here, since a bare truth test would only show that there was no error.
 */
#include "qel_game/families/common/playing_death_publishers.hpp"

#include <gtest/gtest.h>

#include "qel_game/data/resource_cache.hpp"
#include "qel_game/actors/entity_behavior.hpp"
#include "qel_game/actors/hive_death.hpp"
#include "qel_game/families/common/single_type_ground.hpp"
#include "qel_game/families/native_actor_capture/captor_profile.hpp"
#include "qel_game/families/ordinary_type47/test_gunner.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"
#include "qel_game/world_fx/world_fx.hpp"
#include "testkit/class49_death_world.hpp"
#include "testkit/common_dying_world.hpp"
#include "testkit/ground_family_world.hpp"
#include "testkit/person_world.hpp"
#include "testkit/possession_world.hpp"
#include "testkit/terrain_grid.hpp"

namespace qel_game::playing_death_publishers::playing_death_publishers_test {

namespace dc = death_continuations;
namespace lacd = live_actor_checked_damage;
namespace sched = specialized_actor_task_production;

// A lethal hit from a non-player source on `target`, which takes checked
// damage with 10 health left.
lacd::LiveActorDamageRequest lethal_hit_on(entity::Entity& target) {
  // Changes the target in place and returns a request that names it only by id, so the entity must
  // already be in the store the hit is applied to.
  target.state_flags.value |= lacd::CHECKED_DAMAGE_STATE_BIT;
  // Marks each state flag as known. Code that masks the value with known_mask would otherwise see
  // the checked-damage bit as not set.
  target.state_flags.known_mask = 0xFFFFFFFFu;
  std::array<std::uint32_t, 14> profile{};
  for (unsigned i = 7; i < 14; ++i) profile[i] = 256;
  target.damage_profile = profile;
  target.shield_state = decltype(target.shield_state)::known(0);
  // The health of 10 equals the 10 in the packet below and the shield is known to be 0, which is
  // what makes the hit lethal. A higher health here would need a stronger packet.
  target.health_state = decltype(target.health_state)::known(10);
  lacd::LiveActorDamageRequest request;
  request.packet = {{1, 0}, {10, 0}};
  request.source_type = 9;
  request.target_id = target.id;
  return request;
}

// The playing deaths over the exploding deaths' world at time 40.
PlayingDeathPublishers playing_publishers(testkit::Class49DeathWorld& w, sched::SpecializedActorTaskScheduler& tasks) {
  return PlayingDeathPublishers({.cache = w.cache,
                                 .static_damage = w.scheduler,
                                 .scheduler = tasks,
                                 .families = sched::shipped_family_table(),
                                 .time = 40,
                                 .services = w.services,
                                 .sources = w.families});
}

constexpr std::uint32_t BEAMER = 7;  // a class-0 actor of type 74
constexpr std::uint32_t REMOTE_BEAMER_PROGRAM = 59;

TEST(PlayingDeathPublishers, ALethalHitExplodesTheActorInThePlayingWorld) {
  testkit::Class49DeathWorld w;
  entity::Entity& beamer = w.actor(BEAMER, 74, REMOTE_BEAMER_PROGRAM);
  // Has to come before the hit, because the death runs inside the checked-damage call and finds
  // the actor's tasks as they are then.
  beamer.actor_tasks.replace_prepared_with_retirement(actor_task_owner::ActorTaskSlot::Secondary, {});
  auto request = lethal_hit_on(beamer);
  sched::SpecializedActorTaskScheduler tasks;
  PlayingDeathPublishers publishers = playing_publishers(w, tasks);
  // The continuation connects the damage code to the publishers. Both the pointer and the target
  // id have to be set before the hit, which calls it once the damage proves lethal.
  dc::StandardExplodingContinuation death;
  death.publishers = &publishers;
  death.target_id = BEAMER;
  const auto result = lacd::apply_live_actor_checked_damage(w.store, w.fx, request, death);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->death_publication, dc::PublishedDeath::StandardExploding);
  EXPECT_EQ(w.store.find_entity(BEAMER)->class49_stage, class49_death::Class49TerminalStage::Finished);
  // Comparing the whole queue also shows that the actor was queued once and that nothing else was
  // queued with it.
  EXPECT_EQ(w.store.actor_terminal_queue, (std::vector<std::uint32_t>{BEAMER}));

  // The opening scene's frame is not the playing world's.
  EXPECT_EQ(publishers.run_standard_exploding_death(w.store, w.fx, BEAMER, dc::FramePiecesTag::Absent, nullptr,
                                                    dc::TerminalFrameForm::OpeningScene),
            (std::expected<bool, std::string>{std::unexpect, "opening scene terminal frame"}));
}

// A dying hive's burst takes the extent from the first word and the sea from
// the second, a height at or below the no-sea mark raising no splash.
TEST(PlayingDeathPublishers, AHivesBurstSpreadsOverTheGivenExtentAtTheGivenSea) {
  constexpr std::uint32_t HIVE = 30;
  const struct {
    std::int32_t sea;
    bool present;
  } cases[] = {{-200, true}, {hive_death::NO_SEA_LEVEL_RAW, false}};
  for (const auto& c : cases) {
    testkit::Class49DeathWorld w;
    w.actor(HIVE, 67, 46).position = {32.0f, 1.5f, 48.0f};
    // The twin is set up exactly like the first world. One gets its burst through the publisher
    // and the other from the hive code with the arguments already decoded, so equal effects mean
    // that the words were decoded correctly.
    testkit::Class49DeathWorld twin;
    twin.actor(HIVE, 67, 46).position = {32.0f, 1.5f, 48.0f};
    sched::SpecializedActorTaskScheduler tasks;
    PlayingDeathPublishers publishers = playing_publishers(w, tasks);
    // The 67 is the model word, which the publisher ignores. It differs from the extent of 300, so
    // reading the extent from the wrong word would pass on another number than the twin gets.
    ASSERT_TRUE(publishers.emit_hive_dying_surface_burst_for_entity(w.store, w.fx, HIVE, 67, 300,
                                                                    static_cast<std::uint32_t>(c.sea)))
        << c.sea;
    hive_death::emit_hive_dying_surface_burst_for_entity(twin.store, twin.fx, HIVE, 300, c.present,
                                                         static_cast<std::int16_t>(c.sea));
    // Two empty pools would be equal as well, so the burst must first be shown to have produced
    // something.
    EXPECT_GT(w.fx.pool.live_count, 0u) << c.sea;
    EXPECT_EQ(w.fx.pool.live_count, twin.fx.pool.live_count) << c.sea;
    EXPECT_EQ(w.fx.events, twin.fx.events) << c.sea;
  }
}

TEST(PlayingDeathPublishers, AKilledGroundActorDiesWithItsOwnerInTheScheduler) {
  testkit::CommonDyingWorld w;
  sched::SpecializedActorTaskScheduler tasks;
  static_damage::StaticDamageScheduler static_damage;
  // No time is given, so the publishers run at the default time of 0.
  PlayingDeathPublishers publishers(
      {.cache = w.world.cache, .static_damage = static_damage, .scheduler = tasks,
       .families = sched::shipped_family_table()});
  auto request = lethal_hit_on(w.actor());
  dc::CommonDyingContinuation death;
  death.publishers = &publishers;
  death.target_id = testkit::CommonDyingWorld::ACTOR;
  const auto result = lacd::apply_live_actor_checked_damage(w.store(), w.world.world_fx, request, death);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->death_publication, dc::PublishedDeath::CommonDying);
  // The owner can only have come from the publisher, since the scheduler began empty.
  EXPECT_TRUE(tasks.has_owner(testkit::CommonDyingWorld::ACTOR));
  // Dying already: a second publication does not apply.
  EXPECT_EQ(publishers.publish_common_dying(w.store(), w.world.world_fx, testkit::CommonDyingWorld::ACTOR),
            (std::expected<bool, std::string>{false}));
}

// A first-world gunner its static contact kills dies its own standard death
// in the playing world, its dying owner joining the scheduler; dying
// already, it does not die again; without its type's record it is refused.
TEST(PlayingDeathPublishers, AKilledFirstWorldGunnerDiesWithItsOwnerInTheScheduler) {
  constexpr std::uint32_t GUNNER = 7;
  ordinary_type47::test_gunner::LevelOneGunnerWorld w(GUNNER);
  sched::SpecializedActorTaskScheduler tasks;
  // An empty cache is enough: the type-47 publisher passes on only the store, the target, the
  // effects and the scheduler.
  resource_cache::ResourceCache cache{{}};
  static_damage::StaticDamageScheduler static_damage;
  PlayingDeathPublishers publishers(
      {.cache = cache, .static_damage = static_damage, .scheduler = tasks, .families = sched::shipped_family_table()});
  dc::Type47StaticContactContinuation death;
  death.publishers = &publishers;
  death.target_id = GUNNER;
  // The continuation is called directly, without a damage request, so the health of 0 checked
  // below is the work of this death path and not of a hit.
  const auto result = death(w.store, w.fx, nullptr, {});
  ASSERT_TRUE(result.has_value()) << result.error().text;
  EXPECT_TRUE(result->death_published);
  EXPECT_EQ(result->death_publication, dc::PublishedDeath::FreshLevelOneType47);
  EXPECT_EQ(*w.store.find_entity(GUNNER)->health_state.known_value(), 0u);
  const sched::SpecializedActorTaskOwner* owner = tasks.find_owner(GUNNER);
  ASSERT_NE(owner, nullptr);
  EXPECT_EQ(owner->bare_family(), sched::SpecializedActorTaskFamily::Type47CommonDying);

  EXPECT_EQ(publishers.publish_fresh_level_one_type47_standard_death(w.store, w.fx, GUNNER, w.metadata),
            (std::expected<bool, std::string>{false}));
  // The repeated death must not only answer false but also leave the single owner from the first
  // one alone.
  EXPECT_EQ(tasks.owners.size(), 1u);

  ordinary_type47::test_gunner::LevelOneGunnerWorld bare(GUNNER);
  // Keeps the records 0 to 46, so the one at index 47 is gone.
  bare.store.type_metadata.resize(47);
  sched::SpecializedActorTaskScheduler none;
  PlayingDeathPublishers without(
      {.cache = cache, .static_damage = static_damage, .scheduler = none, .families = sched::shipped_family_table()});
  // The record is still handed in as an argument, yet the death must be refused, because the
  // publisher reads the store's own. EXPECT_FALSE on an expected asks whether it holds an error; a
  // plain false answer would not satisfy it.
  EXPECT_FALSE(without.publish_fresh_level_one_type47_standard_death(bare.store, bare.fx, GUNNER, bare.metadata));
  EXPECT_FALSE(none.has_owner(GUNNER));
}

// A captor the playing world kills dies its standard death: its dying owner
// joins the scheduler; dead already, it does not die again.
TEST(PlayingDeathPublishers, AKilledCaptorDiesWithItsOwnerInTheScheduler) {
  constexpr std::uint32_t CAPTOR = 3;
  for (const std::uint32_t type : {18u, 28u, 122u}) {
    testkit::GroundFamilyWorld w;
    entity::Entity e = w.prepared(CAPTOR, type, 4);
    // The type's own construction has to run on the entity before it is moved into the store. From
    // then on the captor is reached by its id, as `e` has been moved from.
    ASSERT_TRUE(single_type_ground::publish_single_type(type, true, w.input(e), w.random)) << type;
    w.store.append_live_entity(std::move(e));
    resource_cache::ResourceCache cache{{}};
    world_fx::WorldFx fx;
    sched::SpecializedActorTaskScheduler tasks;
    static_damage::StaticDamageScheduler static_damage;
    PlayingDeathPublishers publishers(
        {.cache = cache, .static_damage = static_damage, .scheduler = tasks, .families = sched::shipped_family_table()});
    EXPECT_EQ(publishers.publish_native_captor_standard_death(w.store, fx, CAPTOR, nullptr),
              (std::expected<bool, std::string>{true}))
        << type;
    EXPECT_TRUE(tasks.has_owner(CAPTOR)) << type;
    // The first death left the captor in the store and its owner in the scheduler, so this asks
    // about an actor that is present but already dead. The answer has to be false and not an
    // error.
    EXPECT_EQ(publishers.publish_native_captor_standard_death(w.store, fx, CAPTOR, nullptr),
              (std::expected<bool, std::string>{false}))
        << type;
  }
}

// A captor the playing world kills while it carries a person lets the person
// go, through the scheduler that holds the person's owner: the person is set
// down off its captor under a root owner of its own, not left hanging from
// a dead body.
TEST(PlayingDeathPublishers, AKilledCaptorSetsDownThePersonItCarries) {
  constexpr std::uint32_t CAPTOR = 3;
  constexpr std::uint32_t PERSON = 40;
  constexpr std::uint32_t CARGO_BIT = 0x1000;
  testkit::GroundFamilyWorld w;
  entity::Entity e = w.prepared(CAPTOR, 28, 4);
  ASSERT_TRUE(single_type_ground::publish_single_type(28, true, w.input(e), w.random));
  // A carrier's style: its death routine is the capture's clean-up.
  const entity_behavior::BehaviorStyle* style = entity_behavior::audited_behavior_style(9, 2);
  // The style is dereferenced on the next line, so a missing one must stop the test here.
  ASSERT_NE(style, nullptr);
  (**e.behavior_context.known_value()).active_style.style = *style;
  w.store.append_live_entity(std::move(e));
  // The person, built by its own construction, hangs from the captor's row.
  const entity::EntityManager people = testkit::built_person_store(PERSON, 0x4E80, 0x3E40);
  // The person is built in one store and copied into another. The leases made from the two stores
  // have to agree in their high word, or the one used for the person below would not match how it
  // was built.
  ASSERT_EQ(people.lease_high_word, w.store.lease_high_word);
  w.store.type_metadata[9] = people.type_metadata[9];
  w.store.append_live_entity(*people.find_entity(PERSON));
  // Taken only after the last append, so that growth of the store cannot leave the reference
  // dangling.
  entity::Entity& person = *w.store.find_entity(PERSON);
  const sched::CaptureServices& services = sched::shipped_family_table().capture();
  // Attaching takes two steps: the plan is worked out first and then committed with the person's
  // lease. The commit returns the carried state, from which the person's owner is made further
  // down.
  const auto plan = services.plan_type9_attach(person, w.store.type_metadata[9], CAPTOR, 0x8, 0);
  ASSERT_TRUE(plan);
  auto carried = services.commit_type9_attach(person, w.store.actor_lease(PERSON), PERSON, *plan);
  ASSERT_TRUE(carried);
  person.state_flags.commit(CARGO_BIT, CARGO_BIT);
  // The carrying is recorded on both sides and the records must agree: the person has the cargo
  // bit and its carrier's id, while the captor lists the person in its ids and names both actors,
  // by lease and by id, in its capture row. Leaving one out would set up a different situation
  // from the one under test.
  person.carrier_id = CAPTOR;
  entity::Entity& captor = *w.store.find_entity(CAPTOR);
  auto* sub_j = captor.sub_j_runtime.known_value();
  ASSERT_TRUE(sub_j != nullptr && *sub_j);
  (*sub_j)->ids = {PERSON};
  captor.capture_row = entity::CaptureRow{w.store.actor_lease(CAPTOR), CAPTOR, w.store.actor_lease(PERSON), PERSON,
                                          static_cast<std::uint8_t>(native_actor_capture::NativeCaptorProfile::Type28),
                                          true};
  sched::SpecializedActorTaskScheduler tasks;
  // The person's owner has to be in the scheduler before the captor dies, because the release
  // looks for it there through the scheduler's custody.
  tasks.owners.push_back(sched::SpecializedActorTaskOwner::make<sched::SpecializedActorTaskFamily::OrdinaryType9Carried>(
      std::move(*carried)));

  resource_cache::ResourceCache cache{{}};
  world_fx::WorldFx fx;
  static_damage::StaticDamageScheduler static_damage;
  PlayingDeathPublishers publishers(
      {.cache = cache, .static_damage = static_damage, .scheduler = tasks, .families = sched::shipped_family_table()});
  EXPECT_EQ(publishers.publish_native_captor_standard_death(w.store, fx, CAPTOR, nullptr),
            (std::expected<bool, std::string>{true}));
  const entity::Entity& down = *w.store.find_entity(PERSON);
  EXPECT_FALSE(down.carrier_id);
  EXPECT_EQ(down.state_flags.value & CARGO_BIT, 0u);
  // Being let go must not kill the person: it stays live although its captor dies.
  EXPECT_EQ(down.live, 1);
  const sched::SpecializedActorTaskOwner* owner = tasks.find_owner(PERSON);
  ASSERT_NE(owner, nullptr);
  // An owner of the carried family would mean that the person is still treated as hanging from its
  // captor, so finding some owner is not enough.
  EXPECT_NE(owner->bare_family(), sched::SpecializedActorTaskFamily::OrdinaryType9Carried);
  // The captor's row is empty and the captor itself dies.
  EXPECT_TRUE((*w.store.find_entity(CAPTOR)->sub_j_runtime.known_value())->ids.empty());
  // The scheduler began with only the person's owner, so the captor's own must come from its
  // death.
  EXPECT_TRUE(tasks.has_owner(CAPTOR));
}

// A possessed body killed through the possessed craft's continuation dies the
// possession's death (health 0, dying, its mind ball born) and the release
// the possession leaves is handed to the caller; without a possession there
// is no such death.
TEST(PlayingDeathPublishers, AKilledPossessedBodyDiesThePossessionsDeathAndIsReleased) {
  constexpr std::uint32_t CRAFT = 9;
  constexpr std::uint32_t BODY = 12;
  constexpr std::uint16_t MODEL = 5;
  testkit::InPlayWorld level{99, {{98, testkit::single_choice_type(MODEL, 5)}},
                             testkit::terrain_grid(testkit::flat_terrain(4, -2000))};
  sched::SpecializedActorTaskScheduler tasks;
  level.add_actor(CRAFT, 46);
  level.manager.player_id = CRAFT;
  testkit::add_hurtable_possessed_body(level, tasks, CRAFT, BODY, MODEL, 30);
  // Fixes the id of the next entity to be created, so the mind ball born in this death can be
  // expected as 20 below.
  level.manager.next_entity_id = 20;
  static_damage::StaticDamageScheduler static_damage;
  PlayingDeathPublishers publishers({.cache = level.cache,
                                     .static_damage = static_damage,
                                     .scheduler = tasks,
                                     .families = sched::shipped_family_table(),
                                     .time = 100});
  std::optional<possession::live::Released> released;
  dc::PossessedCraftContinuation die;
  die.publishers = &publishers;
  die.target_id = BODY;
  // The continuation's own result only tells which death was published. The release comes back
  // through this pointer, so `released` has to outlive the call.
  die.outcome = &released;
  const auto died = die(level.manager, level.world_fx, nullptr, {});
  ASSERT_TRUE(died) << died.error().text;
  EXPECT_EQ(died->death_publication, dc::PublishedDeath::PossessedCraft);
  ASSERT_TRUE(released);
  EXPECT_EQ(released->body, BODY);
  EXPECT_EQ(released->controller, CRAFT);
  // The variant holds either an id or a text. Comparing with the unsigned 20 shows that the ball
  // was really created and took the id set above.
  EXPECT_EQ(released->mind_ball, (std::variant<std::uint32_t, std::string>{20u}));
  const entity::Entity& body = *level.manager.find_entity(BODY);
  EXPECT_EQ(*body.health_state.known_value(), 0u);
  EXPECT_NE(body.state_flags.value & 0x4000u, 0u) << "dying";

  // With the possession gone the publisher has no body to name and must refuse before it reaches
  // the death code, which would dereference the possession.
  tasks.possession.reset();
  EXPECT_EQ(publishers.possessed_craft_die(level.manager, level.world_fx, nullptr),
            (std::expected<possession::live::Released, std::string>{std::unexpected("possession")}));
}

}  // namespace qel_game::playing_death_publishers::playing_death_publishers_test
