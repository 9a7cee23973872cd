/*
 * Publishes behaviour classes onto a test creature and checks slots, state word, drive, axis and
 * random state after each outcome. The fixture installs an old task, keeps a snapshot of the
 * creature, and calls the publication with a generator whose seed is known. Success, refusal and
 * fallback are told apart by what is left behind, since refusal and fallback both return false: a
 * refusal leaves the creature equal to its snapshot, a fallback leaves a context without a
 * program. Comparing the generator's state counts the draws, so a task that draws one time more or
 * less fails even when its slots look right. The last two tests call the state-bit merge and the
 * infection builder directly.
 */
#include "qel_game/families/common/native_ground_actor/publication.hpp"

#include <gtest/gtest.h>

#include "testkit/ground_behavior_world.hpp"

namespace qel_game::native_ground_actor::publication::publication_test {

using actor_task_dispatcher::ActorTaskRuntime;
using actor_task_owner::ActorTaskSlot;
using entity_behavior::BehaviorProgram;
using entity_collision_state::CommonAxisDescriptor;
using entity_collision_state::RetailRuntimeValue;
using F = actor_task_dispatcher::ActorTaskRuntimeFamily;

constexpr std::uint32_t ID = 5;
constexpr std::uint32_t SEED = 12345;

// The trash task double: the kind filter it was asked for, as the task's lifetime.
ActorTaskRuntime recorded_trash_task(std::uint32_t kind_filter) {
  SharedRetargetTaskState marker;
  marker.lifetime_ms = kind_filter;
  return ActorTaskRuntime::make<F::SharedRetarget>(marker);
}

// The constructor body runs after the member initializers, so it changes one entry in a copy of
// the shipped neighbours and leaves the rest real. `context` is a member because publish passes it
// by reference and the tests later compare it with what the creature holds.
struct PublicationFixture : ::testing::Test {
  PublicationFixture() {
    world.creature(ID, 33);
    neighbours.trash_furniture_task = &recorded_trash_task;
    random.state = SEED;
    // An old behaviour the refusals must leave whole.
    creature().actor_tasks.replace_prepared_with_retirement(ActorTaskSlot::Secondary,
                                                            ActorTaskRuntime::make<F::GuardLocationAcquisition>());
    // Taken after the old Secondary task is in, so assigning `before` back restores that task too.
    before = creature();
  }
  entity::Entity& creature() { return world.at(ID); }
  // Publishes by class number, with 5 as the kind mask. A class without a catalogued program gets
  // the program of class 5 under its own number, so the publication judges it by the number and
  // not by a missing program.
  bool publish(std::uint32_t class_id, const EntityTypeRuntimeMetadata& metadata,
               RetailRuntimeValue<std::uint16_t> lifetime = RetailRuntimeValue<std::uint16_t>::known(4000)) {
    const BehaviorProgram* catalogued = entity_behavior::behavior_program(class_id);
    if (catalogued != nullptr) return publish_program(*catalogued, metadata, lifetime);
    // A class the catalogue has no program of, written over a wandering one.
    BehaviorProgram uncatalogued = *entity_behavior::behavior_program(5);
    uncatalogued.class_id = static_cast<std::uint8_t>(class_id);
    // The context has to come from class 5, whose program was copied, because the class itself has
    // none to build one from.
    context = testkit::initial_context(5);
    return publish_shared_root_class(creature(), {metadata, lifetime}, uncatalogued, context, 5, random, neighbours);
  }
  bool publish_program(const BehaviorProgram& program, const EntityTypeRuntimeMetadata& metadata,
                       RetailRuntimeValue<std::uint16_t> lifetime = RetailRuntimeValue<std::uint16_t>::known(4000)) {
    context = testkit::initial_context(program.class_id);
    return publish_shared_root_class(creature(), {metadata, lifetime}, program, context, 5, random, neighbours);
  }
  // Null when the slot holds no task, which is how the tests read an empty slot.
  const ActorTaskRuntime* slot(ActorTaskSlot s) { return creature().actor_task_state(s); }

  testkit::GroundBehaviorWorld world;
  GroundBehaviorNeighbours neighbours = shipped_ground_behavior_neighbours();
  qel_formats::world_random::WorldRandom random;
  entity_behavior::BehaviorContextRuntime context;
  entity::Entity before;
  EntityTypeRuntimeMetadata walker = testkit::walking_type_metadata(100);
};

TEST_F(PublicationFixture, MoveAboutAimlesslyWandersFromWhereItStandsAtADrawnSpeed) {
  ASSERT_TRUE(publish(5, walker));
  const auto* primary = slot(ActorTaskSlot::Primary);
  ASSERT_NE(primary, nullptr);
  // Pins the family's enumerator at 20, since 20 + 3 = 23; moving it within the enumeration fails
  // here.
  EXPECT_EQ(static_cast<int>(primary->family()) + 3, 23);
  const auto* retarget = primary->get_if<F::SharedRetarget>();
  EXPECT_EQ(retarget->lifetime_ms, 5000u);
  EXPECT_EQ(retarget->elapsed_ms, 0u);
  // The target starts as the creature's own position, unpacked into words, so the wander is
  // centred on where it stands.
  EXPECT_EQ(retarget->private_state.target_position_raw,
            wander_near_location::unpack_position_words(creature().position_raw()));
  EXPECT_EQ(retarget->private_state.direction, 1);
  EXPECT_EQ(slot(ActorTaskSlot::Secondary), nullptr);
  // The first draw takes the state from 12345 to 2644521496, whose top byte is 157. Base 100 then
  // gives 100 + 100 × 157 / 2560 = 106 in whole numbers.
  EXPECT_EQ((*creature().propulsion_runtime.known_value())->target_speed_raw, RetailRuntimeValue<std::int32_t>::known(106));
  // Exactly one step of the generator: a single task was installed, so a single speed was drawn.
  EXPECT_EQ(random.state, SEED * 214013u + 2531011u);
  EXPECT_EQ(**creature().behavior_context.known_value(), context);

  // Published over class 5 without restoring the snapshot, so the new wander has to replace the
  // retarget already in Primary.
  ASSERT_TRUE(publish(6, walker));
  EXPECT_NE(slot(ActorTaskSlot::Primary)->get_if<F::OrdinaryType9Wander>(), nullptr);
}

// Each row breaks one condition that must be checked ahead of the first write. The whole entity is
// compared, so a context or flag written too early is caught as well as a lost task.
TEST_F(PublicationFixture, ARefusedClassChangesNothing) {
  EntityTypeRuntimeMetadata without_sub_h = walker;
  without_sub_h.topology.known_value()->sub_h = false;
  struct Case {
    const char* name;
    std::uint32_t class_id;
    const EntityTypeRuntimeMetadata* metadata;
    bool lifetime_known = true;
    void (*prepare)(entity::Entity&) = nullptr;
  };
  // The two limb chain rows are opposites: in one the creature has a chain its type denies, in the
  // other the type asks for a chain the creature lacks. Absence is written as known with no value,
  // which differs from the unresolved state used for the axis and the lifetime.
  const Case cases[] = {
      {"a class without tasks", 8, &walker},
      {"a turret class", 29, &walker},
      {"an unknown infection lifetime", 5, &walker, false},
      {"an unresolved axis under Search And Attack", 7, &walker, true,
       [](entity::Entity& e) { e.actor_common_axis = RetailRuntimeValue<CommonAxisDescriptor>::unresolved(); }},
      {"an unresolved axis under Guard Location", 32, &walker, true,
       [](entity::Entity& e) { e.actor_common_axis = RetailRuntimeValue<CommonAxisDescriptor>::unresolved(); }},
      {"no drive", 5, &walker, true,
       [](entity::Entity& e) { e.propulsion_runtime = decltype(e.propulsion_runtime)::known(std::nullopt); }},
      {"a limb chain the type has none of", 33, &without_sub_h},
      {"no limb chain the type asks for", 6, &walker, true,
       [](entity::Entity& e) { e.sub_h_runtime = decltype(e.sub_h_runtime)::known(std::nullopt); }},
  };
  for (const Case& c : cases) {
    creature() = before;
    if (c.prepare != nullptr) c.prepare(creature());
    // Copied after `prepare`, so the row's own damage to the creature does not count as a change
    // made by the publication.
    const entity::Entity prepared = creature();
    // The generator is not part of the entity, so restoring the creature does not rewind it.
    random.state = SEED;
    const auto lifetime = c.lifetime_known ? RetailRuntimeValue<std::uint16_t>::known(4000)
                                           : RetailRuntimeValue<std::uint16_t>::unresolved();
    EXPECT_FALSE(publish(c.class_id, *c.metadata, lifetime)) << c.name;
    // Old context and old tasks stay together: the next frame runs the old behaviour whole.
    EXPECT_EQ(creature(), prepared) << c.name;
    EXPECT_EQ(random.state, SEED) << c.name;
  }
}

// The lookup finds a complete program for class 10, so the test blanks the argument in a copy and
// publishes that. Equality with `before` shows a refusal, as a fallback would have replaced the
// context.
TEST_F(PublicationFixture, ARunAwayClassWithoutItsArgumentIsRefusedBeforeAnyChange) {
  BehaviorProgram program = *entity_behavior::behavior_program(10);
  program.initializer_argument_raw = RetailRuntimeValue<std::uint32_t>::unresolved();
  EXPECT_FALSE(publish_program(program, walker));
  EXPECT_EQ(creature(), before);
}

// The same false as a refusal, but the creature has changed: its old tasks are gone and its
// context has no program. Callers cannot take false to mean that the old behaviour is still there.
TEST_F(PublicationFixture, ATypeThatCannotWalkFallsBackAfterTheContextWasWritten) {
  EntityTypeRuntimeMetadata floating = walker;
  floating.topology.known_value()->sub_g = true;
  EXPECT_FALSE(publish(5, floating));
  const auto& fallback = **creature().behavior_context.known_value();
  EXPECT_EQ(fallback.descriptor.program(), nullptr);
  EXPECT_EQ(creature().state_flags.value & 0x68000u, 0u);
  // 0x68000 is bits 15, 17 and 18. They must be known as well as zero, because a zero value bit
  // with its mask bit clear only means unknown.
  EXPECT_EQ(creature().state_flags.known_mask & 0x68000u, 0x68000u);
  for (ActorTaskSlot s : {ActorTaskSlot::Primary, ActorTaskSlot::Secondary, ActorTaskSlot::Tertiary}) {
    EXPECT_EQ(creature().actor_tasks.task_in_slot(s), std::nullopt);
  }
  // The type is rejected before a speed is drawn, so later draws are not shifted by the failure.
  EXPECT_EQ(random.state, SEED);
}

// The creature still has its chain while the type says it has none. Class 33 is refused in that
// state, whereas the trash classes go ahead.
TEST_F(PublicationFixture, TrashClassesAskForTheirKindFilterAndTakeAChainTheTypeHasNoneOf) {
  EntityTypeRuntimeMetadata without_sub_h = walker;
  without_sub_h.topology.known_value()->sub_h = false;
  ASSERT_TRUE(publish(26, without_sub_h));
  // The double hands the filter back as a lifetime: class 26 asks with all bits set, class 15
  // below with 3.
  EXPECT_EQ(slot(ActorTaskSlot::Primary)->get_if<F::SharedRetarget>()->lifetime_ms, 0xFFFFFFFFu);
  EXPECT_EQ(slot(ActorTaskSlot::Secondary), nullptr);
  ASSERT_TRUE(publish(15, walker));
  EXPECT_EQ(slot(ActorTaskSlot::Primary)->get_if<F::SharedRetarget>()->lifetime_ms, 3u);
  // Without a drive the trash classes fall back instead of refusing.
  creature().propulsion_runtime = decltype(creature().propulsion_runtime)::known(std::nullopt);
  EXPECT_FALSE(publish(26, walker));
  EXPECT_EQ((*creature().behavior_context.known_value())->descriptor.program(), nullptr);
}

TEST_F(PublicationFixture, TheClassesOfTheSharedSetupsFillTheirSlots) {
  struct Case {
    std::uint32_t class_id;
    std::optional<F> tertiary, secondary, primary;
    // How many generator steps the whole setup may take.
    std::uint32_t draws;
  };
  const Case cases[] = {
      {4, F::DefecateMorbexTerrain, std::nullopt, F::DefecateMorbexWander, 2},
      {7, std::nullopt, F::TargetAcquisition, F::SharedRetarget, 2},
      {10, std::nullopt, F::TargetAcquisition, F::SharedRetarget, 2},
      {33, std::nullopt, F::FollowBeaconAcquisition, F::SharedRetarget, 2},
      {32, std::nullopt, F::GuardLocationAcquisition, F::OrdinaryType9Wander, 2},
  };
  for (const Case& c : cases) {
    creature() = before;
    random.state = SEED;
    ASSERT_TRUE(publish(c.class_id, walker)) << c.class_id;
    // Turns a null slot into an empty optional, so an empty slot compares equal to a row that
    // expects none.
    const auto family_in = [&](ActorTaskSlot s) -> std::optional<F> {
      const ActorTaskRuntime* t = slot(s);
      return t == nullptr ? std::nullopt : std::optional<F>(t->family());
    };
    EXPECT_EQ(family_in(ActorTaskSlot::Tertiary), c.tertiary) << c.class_id;
    EXPECT_EQ(family_in(ActorTaskSlot::Secondary), c.secondary) << c.class_id;
    // Primary is compared only when the row names a family, which each row here does.
    if (c.primary) {
      EXPECT_EQ(family_in(ActorTaskSlot::Primary), c.primary) << c.class_id;
    }
    // A second generator from the same seed is stepped `draws` times; equal states mean the setup
    // drew exactly that often.
    qel_formats::world_random::WorldRandom expected{SEED};
    for (std::uint32_t i = 0; i < c.draws; ++i) expected.next();
    EXPECT_EQ(random.state, expected.state) << c.class_id;
  }
  creature() = before;
  ASSERT_TRUE(publish(4, walker));
  // 4000 is the default lifetime of `publish`, carried through the type into the terrain task.
  EXPECT_EQ(slot(ActorTaskSlot::Tertiary)->get_if<F::DefecateMorbexTerrain>()->lifetime_ms, 4000u);
  // A drawn speed for base 100 lies between 100 and 109, so 1 shows that the drive does not end on
  // either draw's speed.
  EXPECT_EQ((*creature().propulsion_runtime.known_value())->target_speed_raw, RetailRuntimeValue<std::int32_t>::known(1));
  // The acquiring classes aim the axis box at the caller's kinds.
  creature() = before;
  ASSERT_TRUE(publish(7, walker));
  // The 5 is the kind mask the fixture passes, not a class number.
  EXPECT_EQ(creature().actor_common_axis.known_value()->raw_word_at_0x04, 5u);
  EXPECT_EQ(creature().actor_common_axis.known_value()->strict_axis_limit_raw, 0x800);
}

TEST(StatePolicyMerge, WrittenBitsBecomeKnownAndUnknownValueBitsAreDropped) {
  struct Case {
    const char* name;
    std::uint32_t enable, disable, set, clear;
    // Both words are written as value, then known mask.
    entity_collision_state::RetailStateWord before, after;
  };
  // Bit 0 needs enable and disable together to set state bit 16, and enable alone clears it. The
  // later policy bits map differently: enable bit 15 sets state bit 19, disable bit 17 clears
  // state bit 27. In the last row value bit 1 starts set but unknown, so {0x2, 0x0} with set bit 0
  // ends as {0x1, 0x1}.
  const Case cases[] = {
      {"enable and disable bit 0 set state bit 16", 1, 1, 0, 0, {0, 0}, {0x10000, 0x10000}},
      {"enable bit 0 alone clears it", 1, 0, 0, 0, {0x10000, 0x10000}, {0, 0x10000}},
      {"a group-two enable sets", 1u << 15, 0, 0, 0, {0, 0}, {1u << 19, 1u << 19}},
      {"a group-two disable clears", 0, 1u << 17, 0, 0, {1u << 27, 1u << 27}, {0, 1u << 27}},
      {"clear wins over set", 0, 0, 0x4, 0x4, {0, 0}, {0, 0x4}},
      {"an unknown value bit reads clear", 0, 0, 0x1, 0, {0x2, 0x0}, {0x1, 0x1}},
  };
  for (const Case& c : cases) {
    entity_behavior::BehaviorProgram program;
    program.authored_enable_policy = c.enable;
    program.authored_disable_policy = c.disable;
    program.unconditional_initializer_state_set_bits = c.set;
    program.unconditional_initializer_state_clear_bits = c.clear;
    entity_collision_state::RetailStateWord word = c.before;
    merge_state_policy(word, program);
    EXPECT_EQ(word.value, c.after.value) << c.name;
    EXPECT_EQ(word.known_mask, c.after.known_mask) << c.name;
  }
}

// Calls the builder without a publication, with a cell that says whether the setup holds the
// drive.
TEST(InfectionComponent, OnlyTheTwoCanonicalRequestsBuildUnderTheSetupsCustody) {
  namespace dm = defecate_morbex_owner;
  const EntityTypeRuntimeMetadata walker = testkit::walking_type_metadata(100);
  qel_formats::world_random::WorldRandom random{SEED};
  entity::SubAPropulsionRuntime drive;
  const dm::DefecateMorbexBuilderContext context{{1, 2, 3}, walker, random, nullptr};
  dm::SubARequirementCell held{1, &drive};

  const auto terrain = build_infection_component(context, dm::defecate_morbex_terrain_request(700), held);
  ASSERT_TRUE(terrain);
  EXPECT_EQ(terrain->get_if<F::DefecateMorbexTerrain>()->lifetime_ms, 700u);
  // The terrain build makes the first draw from the seed, hence the same 106 as for class 5.
  EXPECT_EQ(drive.target_speed_raw, RetailRuntimeValue<std::int32_t>::known(106));
  const auto wander = build_infection_component(context, dm::defecate_morbex_wander_request(), held);
  ASSERT_TRUE(wander);
  EXPECT_EQ(wander->get_if<F::DefecateMorbexWander>()->private_state.target_position_raw,
            (wander_near_location::RawPositionWords{1, 2, 3}));

  // One flipped bit in one identity is enough to make the request unknown to the builder.
  dm::DefecateMorbexSetupRequest off_by_identity = dm::defecate_morbex_wander_request();
  off_by_identity.identities[1] ^= 1;
  dm::DefecateMorbexSetupRequest off_by_word = dm::defecate_morbex_terrain_request(700);
  off_by_word.words[1] = 6;
  // Read after the two successful builds, which have already drawn; the three failures below must
  // not move it.
  const std::uint32_t state = random.state;
  EXPECT_FALSE(build_infection_component(context, off_by_identity, held));
  EXPECT_FALSE(build_infection_component(context, off_by_word, held));
  // The drive pointer is valid here and only the count is 0, so it is the missing hold that stops
  // the build.
  dm::SubARequirementCell not_held{0, &drive};
  EXPECT_FALSE(build_infection_component(context, dm::defecate_morbex_wander_request(), not_held));
  EXPECT_EQ(random.state, state);
}

}  // namespace qel_game::native_ground_actor::publication::publication_test
