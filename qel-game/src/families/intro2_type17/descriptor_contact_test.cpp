#include "qel_game/families/intro2_type17/descriptor_contact.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <vector>

#include "qel_core/fatal.hpp"
#include "qel_game/families/player_craft/player_active_contact.hpp"
#include "qel_game/population/ground_family_births.hpp"
#include "qel_game/population/instance_body.hpp"
#include "testkit/active_pair_world.hpp"
#include "testkit/intro2_type17_type.hpp"
#include "testkit/type17_world.hpp"

namespace qel_game::intro2_type17::descriptor_contact_test {

namespace nadc = native_actor_descriptor_contact;
using actor_task_dispatcher::ActorTaskRuntime;
using F = actor_task_dispatcher::ActorTaskRuntimeFamily;
using player_active_contact::PlayerActivePairError;
using Kind = PlayerActivePairError::Kind;
using testkit::ActivePairWorld;

constexpr std::uint32_t ACTOR = 12;
constexpr std::uint64_t SPAWN = 9;
constexpr std::uint16_t ACTOR_X = 1400;
constexpr std::uint16_t ACTOR_Z = 5000;
// The route the actor's task keeps: far from the actor on both axes, so the
// new target is taken about the actor itself.
constexpr nadc::RouteDescriptor ROUTE{.first_value = 77, .direction_multiplier = 1, .third_value = 40,
                                      .target = {9000, 320, 12000}};
// The type's steering divisor is 64: a reversal step of (125000 / 16) >> 2.
constexpr std::uint16_t REVERSAL_STEP = 1953;
constexpr std::uint16_t HEADING = 0x8000;  // facing -x, towards the craft

// The craft at raw x 1000 flying at 3000 raw units into the front of a
// type-17 actor 400 raw units ahead, whose Primary task steers it along ROUTE.
struct Type17Contact : ActivePairWorld {
  Type17Contact() {
    craft(1000, 3000);
    entity::Entity& e = admitted_actor(ACTOR, ACTOR_X);
    e.entity_type = 17;
    e.capability_flags = 8;
    e.authored_spawn_index = SPAWN;
    e.intro2_type17 = Intro2Type17Record{};
    e.intro2_type17_allocation = ActorLease{store.actor_lease(ACTOR), ACTOR};
    e.propulsion_runtime = entity::RetailOptional<entity::SubAPropulsionRuntime>::known(
        entity::SubAPropulsionRuntime{{}, 1.0f, 100, entity::sub_a_phase::UNCONSTRUCTED});
    e.heading = hover::radians_from_heading_word(HEADING);
    e.attitude = 0x1234u << 16;
    e.body_basis = hover::HoverBasis{.forward = {-INT32_MAX, 0, 0}};
    e.physical_body_matrix = 0;
    // A callback triple the pass does not know: the actor's contact runs.
    e.pair_callbacks.tagged_words = {};
    task = e.actor_tasks.replace_prepared_with_retirement(actor_task_owner::ActorTaskSlot::Primary,
                                                          ActorTaskRuntime::make<F::SharedRetarget>());
    nadc::write_private_state(*e.actor_tasks.state_mut(task), ROUTE);
    store.type_metadata[17] = testkit::intro2_type17_metadata();
    fx.random.state = 0x2468ACE1u;
  }
  actor_task_owner::ActorTaskId task = 0;

  entity::Entity& actor() { return *store.find_entity(ACTOR); }
  std::optional<nadc::RouteDescriptor> route() { return nadc::private_state(*actor().actor_tasks.state_mut(task)); }
  std::expected<player_active_contact::PlayerActivePairOutcome, PlayerActivePairError> resolve() {
    auto w = pair_world();
    return player_active_contact::resolve_player_active_pair(store, w, ACTOR);
  }
};

std::uint16_t heading_word(const entity::Entity& e) { return hover::heading_word_from_radians(e.heading); }

// The craft meets the actor ahead of it: the actor reverses along its route
// to a new random target about itself, takes its reversal step and keeps
// where the contact sent it. The draws are the speed's (one, or two when the
// first leaves at least 50), then x, then z, in that order, and the world's
// generator goes on after them.
TEST(Type17DescriptorContact, TheCraftAheadReplansTheActorsRoute) {
  Type17Contact w;
  qel_formats::world_random::WorldRandom expected{w.fx.random.state};
  const auto first = 250 - static_cast<std::int32_t>(expected.next() >> 23);
  if (first >= 50) expected.next();
  const std::uint32_t s1 = expected.next();
  const std::uint32_t s2 = expected.next();

  const auto out = w.resolve();
  ASSERT_TRUE(out) << out.error().debug();
  const nadc::RouteDescriptor planned{
      .first_value = ROUTE.first_value,
      .direction_multiplier = -1,
      .third_value = 1500,
      .target = {static_cast<std::int16_t>(ACTOR_X + static_cast<std::int32_t>(s1 >> 22) - 512), 320,
                 static_cast<std::int16_t>(ACTOR_Z + static_cast<std::int32_t>(s2 >> 22))}};
  EXPECT_EQ(w.route(), planned);
  EXPECT_EQ(w.fx.random.state, expected.state);
  const entity::Entity& e = w.actor();
  EXPECT_EQ(heading_word(e), static_cast<std::uint16_t>(HEADING - REVERSAL_STEP));
  EXPECT_EQ(e.attitude >> 16, 0x1234u);  // the type does not couple its yaw into its roll
  EXPECT_EQ(e.type17_descriptor.target, (Type17DescriptorTarget{.direction_multiplier = -1,
                                                                 .third_value = 1500,
                                                                 .target = planned.target}));
  EXPECT_EQ(e.type17_descriptor.target_tag, Type17DescriptorContactState::TAG_SET);
  EXPECT_EQ(e.type17_descriptor.counter, 1);
  // The pair went on: the craft pushed the actor.
  EXPECT_GT(e.position[0] * 256.0f, static_cast<float>(ACTOR_X));
}

// A craft behind the actor's plane makes no plan; the pair still resolves.
TEST(Type17DescriptorContact, TheCraftBehindTheActorLeavesItsRouteAlone) {
  Type17Contact w;
  w.actor().body_basis->forward = {INT32_MAX, 0, 0};
  const std::uint32_t random = w.fx.random.state;
  const auto out = w.resolve();
  ASSERT_TRUE(out) << out.error().debug();
  EXPECT_EQ(w.route(), ROUTE);
  EXPECT_EQ(w.fx.random.state, random);
  EXPECT_EQ(heading_word(w.actor()), HEADING);
  EXPECT_EQ(w.actor().type17_descriptor, Type17DescriptorContactState{});
}

// The actor with the pair state its type's construction leaves it: a
// level's actor born by its constructor, and a first world's follower as the
// level prepares it. Neither carries a damage modifier, so the craft's hit
// reaches the actor's health instead of stopping the pass at the modifier.
TEST(Type17DescriptorContact, TheCraftsHitReachesAnActorAsItsConstructionLeftIt) {
  testkit::Type17World level;
  entity::Entity born = level.prepared17(3, 12);
  const auto receipt = construction::publish_authored_type17(level.input(born), level.random);
  ASSERT_TRUE(receipt) << construction::debug_text(receipt.error());
  const entity::EntityTypeRuntimeMetadata shipped = testkit::intro2_type17_metadata();
  entity::Entity follower;
  entity::spawn_instance_body(follower, 5, std::nullopt, &shipped, nullptr, 17, {0x0A80, 0, 0x1480}, 0,
                              shipped.model_slots);
  entity::ground_family_births::prepare_fresh_type17_follower(follower, shipped);
  const struct {
    const char* what;
    const entity::Entity& built;
  } cases[] = {{"a level's actor", born}, {"a first world's follower", follower}};
  for (const auto& c : cases) {
    Type17Contact w;
    w.actor().pair_callbacks.callback_identity = c.built.pair_callbacks.callback_identity;
    const std::uint32_t health = *w.actor().health_state.known_value();
    const auto out = w.resolve();
    ASSERT_TRUE(out) << c.what << ": " << out.error().debug();
    EXPECT_LT(*w.actor().health_state.known_value(), health) << c.what;
  }
}

// An actor its contact cannot re-plan stops the pass with the actor's id,
// type and level record, and nothing changes: not the actor, not the craft,
// not the world's generator.
TEST(Type17DescriptorContact, AnActorThatCannotBeReplannedStopsThePassUnchanged) {
  const struct {
    const char* what;
    std::function<void(Type17Contact&)> spoil;
  } cases[] = {
      {"its descriptor target unresolved",
       [](Type17Contact& w) { w.actor().type17_descriptor.target_tag = Type17DescriptorContactState::TAG_UNRESOLVED; }},
      {"its switch off", [](Type17Contact& w) { w.actor().type17_descriptor.switch_on = false; }},
      {"its basis gone", [](Type17Contact& w) { w.actor().body_basis.reset(); }},
      {"its basis not published", [](Type17Contact& w) { w.actor().physical_body_matrix = 1; }},
      {"its drive not running",
       [](Type17Contact& w) {
         w.actor().propulsion_runtime = entity::RetailOptional<entity::SubAPropulsionRuntime>::known(std::nullopt);
       }},
      {"a task a contact does not know",
       [](Type17Contact& w) {
         w.actor().actor_tasks.replace_prepared_with_retirement(actor_task_owner::ActorTaskSlot::Secondary,
                                                                ActorTaskRuntime::make<F::SharkAttack>());
       }},
      {"a steering divisor too small to reverse by",
       [](Type17Contact& w) {
         auto steering = **w.store.type_metadata[17].steering.known_value();
         steering.steering_divisor_raw = 3;
         w.store.type_metadata[17].steering =
             entity_collision_state::RetailOptional<decltype(steering)>::known(steering);
       }},
  };
  for (const auto& c : cases) {
    Type17Contact w;
    c.spoil(w);
    const std::vector<entity::Entity> before(w.store.entities().begin(), w.store.entities().end());
    const std::uint32_t random = w.fx.random.state;
    const auto out = w.resolve();
    ASSERT_FALSE(out) << c.what;
    EXPECT_EQ(out.error(), (PlayerActivePairError{.kind = Kind::Type17DescriptorContact,
                                                  .entity_id = ACTOR,
                                                  .entity_type = 17,
                                                  .spawn_index = SPAWN}))
        << c.what << ": " << out.error().debug();
    EXPECT_TRUE(std::ranges::equal(w.store.entities(), before)) << c.what;
    EXPECT_EQ(w.fx.random.state, random) << c.what;
  }
}

// A contact whose commit is refused has re-planned nothing: the plans and
// their draws are applied with the commit or not at all. A re-planned actor
// gone before the commit names itself.
TEST(Type17DescriptorContact, ARefusedCommitLeavesTheActorAndTheGeneratorAsTheyWere) {
  const auto planned_commit = [](Type17Contact& w) {
    player_active_contact::PlayerPairCommit commit;
    commit.topology = player_active_contact::PlayerPairStoreTopology::of(w.store);
    commit.player_before = oriented_model_contact::active_pair_body_from_entity(*w.store.find_entity(1), w.cache);
    commit.player_after = commit.player_before;
    commit.candidates_before = {oriented_model_contact::active_pair_body_from_entity(w.actor(), w.cache)};
    commit.candidates_after = commit.candidates_before;
    commit.type17_plans = {Type17DescriptorPlan{.entity_id = ACTOR,
                                                .spawn_index = SPAWN,
                                                .task_id = w.task,
                                                .route_target = {.direction_multiplier = -1, .third_value = 1500},
                                                .route_value = 77,
                                                .counter = 1,
                                                .counts = true,
                                                .heading = 100,
                                                .roll = 200}};
    commit.random_after = qel_formats::world_random::WorldRandom{99};
    return commit;
  };
  {
    Type17Contact w;
    auto commit = planned_commit(w);
    auto world = w.pair_world();
    ASSERT_TRUE(player_active_contact::commit_player_active_pair_bodies(w.store, commit, world));
    EXPECT_EQ(w.route()->third_value, 1500u);
    EXPECT_EQ(heading_word(w.actor()), 100);
    EXPECT_EQ(w.fx.random.state, 99u);
  }
  const struct {
    const char* what;
    std::function<void(Type17Contact&, player_active_contact::PlayerPairCommit&)> change;
    PlayerActivePairError error;
  } cases[] = {
      {"an entity appended since", [](Type17Contact& w, auto&) { w.admitted_actor(30, 9000); },
       PlayerActivePairError::of(Kind::TopologyChangedBeforeCommit)},
      {"the actor moved since",
       [](Type17Contact& w, auto&) { w.actor().position.set(0, w.actor().position[0] + 1.0f); },
       PlayerActivePairError::of(Kind::TopologyChangedBeforeCommit)},
      {"a re-planned actor gone", [](Type17Contact&, auto& commit) { commit.type17_plans[0].entity_id = 31; },
       PlayerActivePairError{.kind = Kind::Type17DescriptorContact, .entity_id = 31, .entity_type = 17,
                             .spawn_index = SPAWN}},
  };
  for (const auto& c : cases) {
    Type17Contact w;
    auto commit = planned_commit(w);
    c.change(w, commit);
    const std::vector<entity::Entity> before(w.store.entities().begin(), w.store.entities().end());
    const std::uint32_t random = w.fx.random.state;
    auto world = w.pair_world();
    const auto done = player_active_contact::commit_player_active_pair_bodies(w.store, commit, world);
    ASSERT_FALSE(done) << c.what;
    EXPECT_EQ(done.error(), c.error) << c.what << ": " << done.error().debug();
    EXPECT_TRUE(std::ranges::equal(w.store.entities(), before)) << c.what;
    EXPECT_EQ(w.fx.random.state, random) << c.what;
  }
}

// Applying a plan: the planned task takes the route; an actor that no
// longer holds it is left alone; a rolling boulder's task keeps its own
// while the actor turns; any other task under the id is a fatal stop. The
// counter follows only a plan that counts.
TEST(Type17DescriptorContact, APlanIsWrittenOnlyIntoTheTaskItWasMadeFor) {
  const Type17DescriptorPlan plan{.entity_id = ACTOR,
                                  .route_target = {.direction_multiplier = -1, .third_value = 1500, .target = {5, 6, 7}},
                                  .route_value = 77,
                                  .counter = 4,
                                  .counts = true,
                                  .heading = 0x4000,
                                  .roll = 0x0100};
  {
    Type17Contact w;
    auto p = plan;
    p.task_id = w.task;
    apply_type17_descriptor_plan(w.actor(), p);
    EXPECT_EQ(w.route(), (nadc::RouteDescriptor{.first_value = 77, .direction_multiplier = -1, .third_value = 1500,
                                                .target = {5, 6, 7}}));
    EXPECT_EQ(heading_word(w.actor()), 0x4000);
    EXPECT_EQ(w.actor().attitude >> 16, 0x0100u);
    EXPECT_EQ(w.actor().type17_descriptor.counter, 4);
    p.counter = 9;
    p.counts = false;
    apply_type17_descriptor_plan(w.actor(), p);
    EXPECT_EQ(w.actor().type17_descriptor.counter, 4);
  }
  {
    Type17Contact w;
    auto p = plan;
    p.task_id = w.task + 100;
    const entity::Entity before = w.actor();
    apply_type17_descriptor_plan(w.actor(), p);
    EXPECT_EQ(w.actor(), before);
  }
  {
    Type17Contact w;
    auto p = plan;
    p.task_id = w.actor().actor_tasks.replace_prepared_with_retirement(actor_task_owner::ActorTaskSlot::Secondary,
                                                                       ActorTaskRuntime::make<F::BoulderRolling>());
    const ActorTaskRuntime boulder = *w.actor().actor_tasks.state_mut(p.task_id);
    apply_type17_descriptor_plan(w.actor(), p);
    EXPECT_EQ(*w.actor().actor_tasks.state_mut(p.task_id), boulder);
    EXPECT_EQ(heading_word(w.actor()), 0x4000);
  }
  {
    Type17Contact w;
    auto p = plan;
    p.task_id = w.actor().actor_tasks.replace_prepared_with_retirement(actor_task_owner::ActorTaskSlot::Secondary,
                                                                       ActorTaskRuntime::make<F::CommonDying>());
    EXPECT_THROW(apply_type17_descriptor_plan(w.actor(), p), qel_core::FatalStop);
  }
}

}  // namespace qel_game::intro2_type17::descriptor_contact_test
