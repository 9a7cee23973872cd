/*
 * Exercises the type-17 birth from three sides: the pure checks and speed draw, the authored and
 * opening-scene births, and the separate publication used for the first level's followers in
 * records 17 to 20. Births run against a test world that supplies the store, terrain, metadata and
 * random generator. Acceptance is judged by the tasks, steering and retained record left on the
 * actor, and by the exact generator state, since the number of draws is part of the contract.
 * Refusals are judged by their error and by an unchanged generator, so a check moved behind the
 * first draw makes these tests fail.
 */
#include "qel_game/families/intro2_type17/construction.hpp"

#include <gtest/gtest.h>

#include "qel_core/fatal.hpp"
#include "qel_game/families/intro2_type17/native.hpp"
#include "qel_game/families/intro2_type17/type17_initial_behavior_live.hpp"
#include "testkit/type17_world.hpp"
#include "testkit/world_random.hpp"

namespace qel_game::intro2_type17::construction {
namespace {

// Positions are compared after cutting x and z to their low 16 bits: 0x18C00 becomes 0x8C00 and
// 0x29000 becomes 0x9000, so that case holds, while 0x8C01 or 0x8FFF misses by one unit. Each of
// the two known spawns has its own place, and spawn 5 fails even when it stands on spawn 4's.
TEST(Type17BirthChecks, TheOpeningScenesActorsStandWhereTheirSpawnsPutThem) {
  const struct {
    const char* what;
    std::uint64_t spawn;
    std::uint32_t x, z;
    bool holds;
  } cases[] = {
      {"spawn 4", 4, 0x8C00, 0x9000, true},
      {"spawn 4, one unit off on x", 4, 0x8C01, 0x9000, false},
      {"spawn 4, one unit off on z", 4, 0x8C00, 0x8FFF, false},
      {"spawn 4, only the low 16 bits count", 4, 0x18C00, 0x29000, true},
      {"spawn 30", 30, 0xC100, 0x8000, true},
      {"spawn 30 at spawn 4's place", 30, 0x8C00, 0x9000, false},
      {"another spawn", 5, 0x8C00, 0x9000, false},
  };
  for (const auto& c : cases) EXPECT_EQ(intro2_spawn_position_holds(c.spawn, c.x, c.z), c.holds) << c.what;
  EXPECT_EQ(intro2_birth_seed(4), 4);
  EXPECT_EQ(intro2_birth_seed(30), 23);
  EXPECT_EQ(intro2_birth_seed(17), std::nullopt);
}

// The word is masked with the complement of 0x600000 and must come out zero. No bit at all passes,
// as does either permitted bit alone; 0x100000 lies just below the pair, and 0x600001 leaves 1
// behind although both permitted bits are set.
TEST(Type17BirthChecks, OnlyTheSurfaceBitsMayBeSetInTheSpawnFlags) {
  EXPECT_TRUE(surface_bits_hold(0));
  EXPECT_TRUE(surface_bits_hold(0x200000));
  EXPECT_TRUE(surface_bits_hold(0x600000));
  EXPECT_FALSE(surface_bits_hold(0x100000));
  EXPECT_FALSE(surface_bits_hold(0x600001));
  EXPECT_FALSE(surface_bits_hold(0x80000000u));
}

// Pins the truncating division at its edges. With base 250, a top byte of 10 gives 2500 / 2560 = 0
// and the speed stays 250; 11 gives 2750 / 2560 = 1, so 251; the largest byte, 255, gives 63750 /
// 2560 = 24, so 274, just short of a full tenth.
TEST(Type17BirthChecks, TheDrawnSpeedLiesWithinATenthAboveTheBase) {
  const struct {
    std::uint32_t top_byte;
    std::int32_t speed;
  } cases[] = {{0, 250}, {10, 250}, {11, 251}, {255, 274}};
  for (const auto& c : cases) {
    // The draw steps the generator before reading it, so the seed has to be the state one step
    // earlier than the one whose top byte is under test.
    qel_formats::world_random::WorldRandom random{testkit::world_random_state_before(c.top_byte << 24)};
    EXPECT_EQ(draw_target_speed(250, random), c.speed) << c.top_byte;
  }
}

}  // namespace
}  // namespace qel_game::intro2_type17::construction

namespace qel_game::intro2_type17::construction::births {
namespace {

using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;

// An empty slot gives nullopt, so comparing the result with a family fails cleanly instead of
// reading through a null state.
std::optional<ActorTaskRuntimeFamily> family_in(const entity::Entity& e, ActorTaskSlot slot) {
  const auto* state = e.actor_task_state(slot);
  return state == nullptr ? std::nullopt : std::optional(state->family());
}

// Follows one authored birth to its end, then moves the actor into the store, because the
// manager's check looks the actor up there by id while the actor's own check needs nothing but the
// entity.
TEST(Type17Birth, NobodyNearGivesFollowBeaconsAndItsTwoTasks) {
  testkit::Type17World w;
  // A copy of the generator, stepped by hand further down. Equal final states show that the birth
  // took exactly four steps; one draw more or fewer would shift every later random result of the
  // level.
  const auto before = w.random;
  entity::Entity e = w.prepared17(3, 12);
  const auto born = publish_authored_type17(w.input(e), w.random);
  ASSERT_TRUE(born) << debug_text(born.error());
  EXPECT_EQ(born->program->class_id, 33u);
  EXPECT_EQ(born->row, 3);
  EXPECT_FALSE(born->people_near || born->player_near || born->fallback);
  EXPECT_EQ(family_in(e, ActorTaskSlot::Secondary), ActorTaskRuntimeFamily::FollowBeaconAcquisition);
  EXPECT_EQ(family_in(e, ActorTaskSlot::Primary), ActorTaskRuntimeFamily::SharedRetarget);
  // The speed, the draw and one before each task.
  auto expected = before;
  for (int i = 0; i < 4; ++i) (void)expected.next();
  EXPECT_EQ(w.random.state, expected.state);
  // What the birth retained: the actor as built, under the store's lease,
  // its steering in custody; the allocation checks now hold.
  ASSERT_TRUE(e.intro2_type17 && e.intro2_type17->allocation);
  EXPECT_EQ(e.intro2_type17->allocation->lease, w.store.actor_lease(3));
  EXPECT_EQ(e.intro2_type17->sub_d.custody_word, Intro2Type17SubDState::HELD);
  EXPECT_TRUE(intro2_type17_allocation_authenticates(e));
  EXPECT_EQ(e.state_flags.value & 4u, 4u);
  // The entity is moved from here on, so what follows must go through the store and id 3, not
  // through `e`.
  w.store.append_live_entity(std::move(e));
  EXPECT_TRUE(type17_manager_allocation_authenticates(w.store, 3));
  // Under another process counter the lease no longer holds.
  w.store.lease_high_word += 1;
  EXPECT_FALSE(type17_manager_allocation_authenticates(w.store, 3));
}

// Each case spoils one thing in an otherwise valid actor or input, and an empty error text marks
// the case that must still be born. The captureless lambdas convert to plain function pointers, so
// a case cannot carry state of its own.
TEST(Type17Birth, AnAuthoredActorIsCheckedBeforeAnythingIsWritten) {
  const struct {
    const char* what;
    void (*spoil)(entity::Entity&, ground_family_birth::GroundConstructorInput&);
    std::string error;
  } cases[] = {
      {"the surface bits alone", [](entity::Entity&, ground_family_birth::GroundConstructorInput& in) { in.surface_bits = 0x600000; }, ""},
      {"another spawn flag bit", [](entity::Entity&, ground_family_birth::GroundConstructorInput& in) { in.surface_bits = 0x800000; },
       "Runtime(\"constructor surface bits\")"},
      {"another spawn record", [](entity::Entity&, ground_family_birth::GroundConstructorInput& in) { in.spawn_index = 13; }, "Identity"},
      {"born already", [](entity::Entity& e, ground_family_birth::GroundConstructorInput&) { e.intro2_type17.emplace(); },
       "AlreadyPublished"},
      {"hit before", [](entity::Entity& e, ground_family_birth::GroundConstructorInput&) { e.checked_hit.last_hit_tick = 9; },
       "ComponentStorage"},
      {"its health spent", [](entity::Entity& e, ground_family_birth::GroundConstructorInput&) {
         // One below the 5000 a constructed actor has: the health must match exactly, not merely
         // be above zero.
         e.health_state = entity_collision_state::RetailRuntimeValue<std::uint32_t>::known(4999);
       }, "ComponentStorage"},
      {"no terrain", [](entity::Entity&, ground_family_birth::GroundConstructorInput& in) { in.terrain = nullptr; },
       "Runtime(\"constructor terrain\")"},
  };
  // World, actor and input are built anew for each case, so neither a spoiled field nor a
  // successful birth reaches the next one.
  for (const auto& c : cases) {
    testkit::Type17World w;
    entity::Entity e = w.prepared17(3, 12);
    auto in = w.input(e);
    c.spoil(e, in);
    const auto before = w.random;
    const auto born = publish_authored_type17(in, w.random);
    if (c.error.empty()) {
      EXPECT_TRUE(born) << c.what;
      continue;
    }
    ASSERT_FALSE(born) << c.what;
    EXPECT_EQ(debug_text(born.error()), c.error) << c.what;
    // An unchanged generator together with an empty Primary slot shows that the refusal came
    // before the birth's first draw and before its tasks.
    EXPECT_EQ(w.random.state, before.state) << c.what << ": nothing drawn";
    EXPECT_FALSE(e.actor_task_state(ActorTaskSlot::Primary)) << c.what;
  }
}

// The actor being born is record 12. An earlier entity with the same record 12, or with record 20
// beyond it, breaks the rising order of spawn indices, and both give the same error.
TEST(Type17Birth, AnEarlierActorOfTheSameIdOrALaterRecordIsABadPrefix) {
  for (const std::uint64_t earlier_spawn : {std::uint64_t{12}, std::uint64_t{20}}) {
    testkit::Type17World w;
    w.store.append_live_entity(w.prepared(9, 18, earlier_spawn, 20.0f, 20.0f));
    entity::Entity e = w.prepared17(3, 12);
    const auto born = publish_authored_type17(w.input(e), w.random);
    ASSERT_FALSE(born) << earlier_spawn;
    EXPECT_EQ(debug_text(born.error()), "Prefix") << earlier_spawn;
  }
}

TEST(Type17Birth, TheOpeningScenesActorIsBornWhereItsSceneStandsIt) {
  const struct {
    const char* what;
    std::uint64_t spawn;
    std::uint16_t x, z;
    std::string error;
  } cases[] = {
      {"spawn 4 at its place", 4, 0x8C00, 0x9000, ""},
      {"spawn 4 one unit off", 4, 0x8C01, 0x9000, "Identity"},
      {"spawn 30 at its place", 30, 0xC100, 0x8000, ""},
      {"another spawn", 5, 0x8C00, 0x9000, "Identity"},
  };
  for (const auto& c : cases) {
    testkit::Type17World w;
    // The raw position counts 256 units to 1.0, so 0x8C00 is 140.0 and 0x9000 is 144.0. Dividing
    // by a power of two is exact for these values, which keeps the one-unit miss, 0x8C01, distinct
    // from its neighbour.
    entity::Entity e = w.prepared17(3, c.spawn, c.x / 256.0f, c.z / 256.0f);
    // This path takes neither a spawn record nor a lease; the actor's spawn index and position are
    // its whole identity here, and the prefix is empty.
    const auto born = native::publish_intro2_type17(e, w.metadata(17), {}, w.terrain, w.random);
    if (!c.error.empty()) {
      ASSERT_FALSE(born) << c.what;
      EXPECT_EQ(debug_text(born.error()), c.error) << c.what;
      continue;
    }
    ASSERT_TRUE(born) << c.what << ": " << debug_text(born.error());
    EXPECT_EQ(born->program->class_id, 33u) << c.what;
    // Its scene's seed, no lease; the allocation check takes the scene's records.
    ASSERT_TRUE(e.intro2_type17 && e.intro2_type17->sub_d.owner) << c.what;
    // The steering's counter starts from the scene's seed: 4 for spawn 4, but 23 for spawn 30, so
    // the seed cannot be taken from the spawn index.
    EXPECT_EQ(e.intro2_type17->sub_d.owner->cache.stagger_counter, *intro2_birth_seed(c.spawn)) << c.what;
    EXPECT_TRUE(e.intro2_type17->allocation->special) << c.what;
    EXPECT_TRUE(intro2_type17_allocation_authenticates(e)) << c.what;
  }
}

}  // namespace
}  // namespace qel_game::intro2_type17::construction::births

namespace qel_game::intro2_type17::construction::fresh {
namespace {

using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;
namespace ecs = entity_collision_state;
namespace tib = type17_initial_behavior_live;
using Failure = tib::Type17FreshPublicationFailure;

constexpr std::uint32_t FOLLOW_BEACONS = 33;
constexpr std::uint32_t CAPTURE_PEOPLE = 9;
constexpr std::uint32_t RUN_AWAY = 10;

std::optional<ActorTaskRuntimeFamily> family_in(const entity::Entity& e, ActorTaskSlot slot) {
  const auto* state = e.actor_task_state(slot);
  return state == nullptr ? std::nullopt : std::optional(state->family());
}

// One of the first level's beacon followers as the level's spawn
// construction leaves it: its state word, its active model and limb chain,
// the behaviour of class `c` chosen from row `row`, no context yet.
struct FreshFollowers : testkit::Type17World {
  // Builds the state that the fresh publication demands: every state bit known, a chain of 8 nodes
  // and a selection already made. The refusal cases below each break one of these, so a change
  // here has to keep all of them valid together.
  entity::Entity follower(std::uint64_t spawn, std::uint32_t c, std::size_t row) const {
    entity::Entity e = prepared17(5, spawn);
    e.state_flags = {0x7468805, 0xFFFFFFFFu};
    e.active_model = INTRO2_TYPE17_MODEL;
    e.sub_h_runtime = ecs::RetailOptional<sub_h_external_frame::SubHRuntimeState>::known(
        *sub_h_external_frame::SubHRuntimeState::create(8));
    e.initial_behavior = ecs::RetailOptional<entity_behavior::BehaviorSelection>::known(
        entity_behavior::BehaviorSelection{row, entity_behavior::behavior_program(c)});
    return e;
  }
  // Must name the same row and program as the follower's own `initial_behavior`, or the
  // publication answers ProgramMismatch. The last field is true for Follow Beacons and false for
  // the other classes.
  static tib::FreshType17InitialBinding binding(std::uint32_t c, std::size_t row) {
    return {{row, entity_behavior::behavior_program(c)}, c == FOLLOW_BEACONS};
  }
};

// The behaviour is chosen beforehand, so this path makes two draws, one before each task, where an
// authored birth makes four. The steering seed is the spawn index plus 32: record 17 gives 49, 18
// gives 50 and 20 gives 52.
TEST(Type17FreshPublication, EachFollowerTakesItsChosenBehaviourAndTheSeedOfItsRecord) {
  const struct {
    std::uint64_t spawn;
    std::uint32_t c;
    std::size_t row;
    ActorTaskRuntimeFamily secondary;
    std::uint8_t seed;
  } cases[] = {
      {17, FOLLOW_BEACONS, 3, ActorTaskRuntimeFamily::FollowBeaconAcquisition, 49},
      {18, CAPTURE_PEOPLE, 0, ActorTaskRuntimeFamily::TargetAcquisition, 50},
      {20, RUN_AWAY, 1, ActorTaskRuntimeFamily::TargetAcquisition, 52},
  };
  for (const auto& c : cases) {
    FreshFollowers w;
    entity::Entity e = w.follower(c.spawn, c.c, c.row);
    // Starting from a fixed state makes the draws checkable by number. The final state 0x1E278E7A
    // has top byte 30, and 250 + 250 × 30 / 2560 truncates to 252. The second draw's evidence,
    // 7719, is 0x1E27, the upper half of that same state.
    w.random.state = 0;
    const auto published = tib::publish_fresh_type17_initial_behavior(e, w.metadata(testkit::Type17World::TYPE17),
                                                                      FreshFollowers::binding(c.c, c.row), w.random);
    ASSERT_TRUE(published) << c.spawn << ": " << static_cast<int>(published.error().kind);
    EXPECT_EQ(published->spawn_index, c.spawn);
    EXPECT_EQ(published->entity_id, 5u);
    EXPECT_EQ(family_in(e, ActorTaskSlot::Secondary), c.secondary) << c.spawn;
    EXPECT_EQ(family_in(e, ActorTaskSlot::Primary), ActorTaskRuntimeFamily::SharedRetarget) << c.spawn;
    const auto* context = e.behavior_context.known_value();
    ASSERT_TRUE(context != nullptr && *context) << c.spawn;
    EXPECT_EQ((*context)->descriptor.program()->class_id, c.c) << c.spawn;
    // A speed drawn before each task from state 0: 250, then 252, which stands.
    EXPECT_EQ(w.random.state, 0x1E278E7Au) << c.spawn;
    EXPECT_EQ((*e.propulsion_runtime.known_value())->target_speed_raw,
              ecs::RetailRuntimeValue<std::int32_t>::known(252));
    if (c.c == FOLLOW_BEACONS) {
      const auto& follow = std::get<type17_follow_beacons_live::Type17FollowAcquiringPublication>(published->published);
      EXPECT_EQ(follow.draws[1], (type17_follow_beacons_live::Type17FollowGenericConstructorEvidence{252, 7719}));
    } else {
      const auto& phases = std::get<type17_impact_reselection::Type17SharedAcquiringConstructors>(published->published);
      // The first draw's upper half is 38, whose high byte is 0, so nothing is added to the base
      // and the speed is 250. The second draw then replaces it with 252, the value left on the
      // drive.
      EXPECT_EQ(phases[0], (type17_impact_reselection::Type17SharedAcquiringConstructor{true, 250, 38})) << c.spawn;
      EXPECT_EQ(phases[1], (type17_impact_reselection::Type17SharedAcquiringConstructor{true, 252, 7719})) << c.spawn;
      EXPECT_EQ(e.actor_common_axis, ecs::RetailRuntimeValue<ecs::CommonAxisDescriptor>::known({2560, 3})) << c.spawn;
    }
    // Its seed, its steering held by the actor; no birth record of an
    // authored actor.
    ASSERT_TRUE(e.intro2_type17) << c.spawn;
    EXPECT_EQ(e.intro2_type17->sub_d.custody_word, Intro2Type17SubDState::HELD);
    ASSERT_TRUE(e.intro2_type17->sub_d.owner);
    EXPECT_EQ(e.intro2_type17->sub_d.owner->cache.stagger_counter, c.seed) << c.spawn;
    EXPECT_EQ(e.intro2_type17->sub_d.owner->cache.origin.kind,
              common_mover::sub_d::GenericSubDClassifierOrigin::Kind::Type17FirstQueryReset);
    EXPECT_FALSE(e.intro2_type17->allocation);
  }
}

// Records 16 and 21 sit just outside the accepted range on either side. Where a refusal reports
// `actual`, it carries the offending value itself; for the state word this is the value in the low
// half and the known mask in the high half, so a single unknown bit shows up there.
TEST(Type17FreshPublication, ARefusalNamesItsCheckAndChangesNothing) {
  using K = Failure::Kind;
  const struct {
    const char* what;
    std::uint64_t spawn;
    void (*change)(entity::Entity&, entity::EntityTypeRuntimeMetadata&, tib::FreshType17InitialBinding&);
    Failure refused;
  } cases[] = {
      {"record 16", 16, [](auto&, auto&, auto&) {}, {.kind = K::UnexpectedSpawnIndex, .actual = 16}},
      {"record 21", 21, [](auto&, auto&, auto&) {}, {.kind = K::UnexpectedSpawnIndex, .actual = 21}},
      {"another type",
       17,
       [](entity::Entity& e, auto&, auto&) { e.entity_type = 18; },
       {.kind = K::UnexpectedEntityType, .actual = 18}},
      {"a state bit not known",
       17,
       [](entity::Entity& e, auto&, auto&) { e.state_flags.known_mask = 0xFFFFFFFEu; },
       {.kind = K::UnexpectedStateWord, .actual = 0x7468805 | (std::uint64_t{0xFFFFFFFEu} << 32)}},
      {"its axis retained",
       17,
       [](entity::Entity& e, auto&, auto&) {
         e.actor_common_axis = ecs::RetailRuntimeValue<ecs::CommonAxisDescriptor>::unresolved();
       },
       {.kind = K::AxisRetained}},
      {"a drive of another base",
       17,
       [](auto&, entity::EntityTypeRuntimeMetadata& m, auto&) {
         (**m.propulsion.known_value()).target_speed_base_raw = 251;
       },
       {.kind = K::UnexpectedSubATargetSpeedBase, .actual = 251}},
      {"a chain one node short",
       17,
       [](entity::Entity& e, auto&, auto&) { (**e.sub_h_runtime.known_value()).nodes.pop_back(); },
       {.kind = K::UnexpectedSubHChainRecordCount, .actual = 7}},
      {"another row than the one chosen",
       17,
       [](auto&, auto&, tib::FreshType17InitialBinding& b) { b.selection.choice_index = 2; },
       {.kind = K::ProgramMismatch}},
      {"a context already set",
       17,
       [](entity::Entity& e, auto&, auto&) {
         // A context known to be empty still counts as set: the publication wants one that has not
         // been decided at all.
         e.behavior_context = ecs::RetailOptional<entity_behavior::BehaviorContextRuntime>::known(std::nullopt);
       },
       {.kind = K::ProgramMismatch}},
  };
  for (const auto& c : cases) {
    FreshFollowers w;
    entity::Entity e = w.follower(c.spawn, FOLLOW_BEACONS, 3);
    // Held as a local copy, like the binding, so that a case can alter it before the call.
    entity::EntityTypeRuntimeMetadata metadata = w.metadata(testkit::Type17World::TYPE17);
    tib::FreshType17InitialBinding binding = FreshFollowers::binding(FOLLOW_BEACONS, 3);
    c.change(e, metadata, binding);
    // Taken after the case has made its change, so the comparison shows what the refused
    // publication wrote and not what the test itself altered.
    const entity::Entity before = e;
    const auto random_before = w.random;
    const auto published = tib::publish_fresh_type17_initial_behavior(e, metadata, binding, w.random);
    ASSERT_FALSE(published) << c.what;
    EXPECT_EQ(published.error(), c.refused) << c.what;
    EXPECT_EQ(e, before) << c.what;
    EXPECT_EQ(w.random.state, random_before.state) << c.what;
  }
}

// The shared acquiring pair's callers have checked the actor: storage that
// does not hold stops the program.
TEST(Type17SharedAcquiring, StorageTheCallerCheckedIsAFatalStop) {
  FreshFollowers w;
  entity::Entity e = w.follower(18, CAPTURE_PEOPLE, 0);
  // The chain is known to be absent. The follower publication reports a wrong chain as an error,
  // but this shared step runs after its callers' checks and has no refusal to return, so the same
  // kind of defect stops the program, seen here as an exception.
  e.sub_h_runtime = ecs::RetailOptional<sub_h_external_frame::SubHRuntimeState>::known(std::nullopt);
  const auto& program = *entity_behavior::behavior_program(CAPTURE_PEOPLE);
  const auto context = entity_behavior::BehaviorContextRuntime::from_fresh_weighted_selection(program);
  ASSERT_TRUE(context);
  EXPECT_THROW(type17_impact_reselection::publish_type17_shared_acquiring(
                   e, *context, program, w.metadata(testkit::Type17World::TYPE17), w.random),
               qel_core::FatalStop);
}

}  // namespace
}  // namespace qel_game::intro2_type17::construction::fresh
