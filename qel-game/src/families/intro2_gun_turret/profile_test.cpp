/*
 * Publishes fixture turrets through the four publication paths and checks both outcomes. A success
 * gives the turret program and an allocation with the path's own binding; a refusal gives a
 * definite error and leaves the entity as it was. Publication cases start from `unpublished()`,
 * bend the entity, its type record or its spawn request, and publish with a generator seeded 7, so
 * a draw shows up as a changed state. The last test skips publication and works on a fixture that
 * already has its allocation.
 */
#include "qel_game/families/intro2_gun_turret/profile.hpp"

#include <gtest/gtest.h>

#include "qel_game/families/intro2_gun_turret/task.hpp"
#include "testkit/gun_turret_fixture.hpp"

namespace qel_game::intro2_gun_turret::profile_test {
namespace {

using entity::Entity;

// The opening's turret before publication: no allocation, no behaviour.
Entity unpublished() {
  Entity e = testkit::scene_gun_turret();
  e.gun_turret_allocation.reset();
  // Known to be absent, which is not the same as `unresolved()`: the refusal table below shows
  // that a value nobody knows is turned down rather than taken for an empty one.
  e.behavior_context = entity::RetailOptional<entity_behavior::BehaviorContextRuntime>::known(std::nullopt);
  return e;
}

// The fixture is profile 0, which `SCENE_TURRETS` lists under tag 52 at x 0x5800, z 0xE400.
// Publication has to leave both halves in place, the allocation and the task graph, because they
// are authenticated separately.
TEST(GunTurretPublication, PublishesTheOpeningTurret) {
  Entity e = unpublished();
  const qel_formats::terrain::TerrainGrid terrain{};
  qel_formats::world_random::WorldRandom random{7};
  const auto published = publish_intro2_gun_turret(e, testkit::gun_turret_metadata(), terrain, random);
  ASSERT_TRUE(published.has_value()) << debug_name(published.error());
  EXPECT_EQ(published->program, TURRET_PROGRAM);
  ASSERT_TRUE(e.gun_turret_allocation.has_value());
  EXPECT_TRUE(std::holds_alternative<SceneBinding>(e.gun_turret_allocation->binding));
  EXPECT_EQ(e.gun_turret_allocation->method, 14u);
  EXPECT_TRUE(intro2_gun_turret_allocation_authenticates(e));
  EXPECT_TRUE(graph_authenticates(e));
  EXPECT_EQ(context_style(e), TURRET_PROGRAM_STYLE);
  // The exact state after a single draw is pinned in the cargo tests below.
  EXPECT_NE(random.state, 7u) << "the selection draws once";
}

// This path stands the body on the ground at the origin, so the fixture has to be moved there
// first; its own scene position would be refused, as the second half shows.
TEST(GunTurretPublication, ACargoTurretPublishesUnboundAtTheOrigin) {
  const qel_formats::terrain::TerrainGrid terrain{};
  Entity e = unpublished();
  e.set_position_raw(0);
  qel_formats::world_random::WorldRandom random{7};
  const auto published =
      publish_ordinary_class29_turret_at_position(e, testkit::gun_turret_metadata(), terrain, random);
  ASSERT_TRUE(published.has_value()) << debug_name(published.error());
  EXPECT_EQ(published->program, TURRET_PROGRAM);
  // One step from seed 7 is 7 * 214013 + 2531011 = 4029102. No draw would leave 7 and a second
  // would move past this value, so the equality fixes the count at one.
  EXPECT_EQ(random.state, 7u * 214013u + 2531011u) << "one draw";
  ASSERT_TRUE(e.gun_turret_allocation.has_value());
  EXPECT_TRUE(std::holds_alternative<UnboundBinding>(e.gun_turret_allocation->binding));
  // The binding is what fails here: the allocation exists, but an unbound one does not
  // authenticate.
  EXPECT_FALSE(intro2_gun_turret_allocation_authenticates(e)) << "no owner ever adopts it";

  // Anywhere but the origin it is refused untouched.
  Entity away = unpublished();
  // A full copy, so that the comparison after the refusal covers the whole entity and not just the
  // allocation.
  const Entity before = away;
  qel_formats::world_random::WorldRandom untouched{7};
  const auto refused =
      publish_ordinary_class29_turret_at_position(away, testkit::gun_turret_metadata(), terrain, untouched);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), Intro2GunTurretError::Identity);
  EXPECT_EQ(away, before);
  EXPECT_EQ(untouched.state, 7u);
}

// A cargo turret born in play publishes where its body was built: its x, z,
// height and heading kept, unbound, after one draw. Its record is still
// checked, and a refusal leaves it untouched.
TEST(GunTurretPublication, ACargoTurretBornInPlayKeepsItsBuiltPose) {
  Entity e = unpublished();
  // The raw position packs x in bits 0 to 15, the height in bits 16 to 31 and z in bits 32 to 47.
  // The height 0x0300 is not zero, so a path that put the body on the ground at height 0 would
  // fail the position check below.
  const std::uint64_t at = 0x1234 | std::uint64_t{0x0300} << 16 | std::uint64_t{0x4567} << 32;
  e.set_position_raw(at);
  // Heading and basis come from the same angle word 0x2000, because a basis that the angles do not
  // give is refused with `ComponentStorage`.
  e.heading = hover::radians_from_heading_word(0x2000);
  e.body_basis = hover::HoverBasis::from_angle_words(0x2000, 0, 0);
  qel_formats::world_random::WorldRandom random{7};
  const auto published = publish_class29_turret_at_built_pose(e, testkit::gun_turret_metadata(), random);
  ASSERT_TRUE(published.has_value()) << debug_name(published.error());
  EXPECT_EQ(published->program, TURRET_PROGRAM);
  EXPECT_EQ(random.state, 7u * 214013u + 2531011u) << "one draw";
  EXPECT_EQ(e.position_raw(), at);
  EXPECT_EQ(hover::heading_word_from_radians(e.heading), 0x2000);
  ASSERT_TRUE(e.gun_turret_allocation.has_value());
  EXPECT_TRUE(std::holds_alternative<UnboundBinding>(e.gun_turret_allocation->binding));
  // The graph check looks at the context style and the task slots, not at the binding, so it holds
  // for an unbound turret too.
  EXPECT_TRUE(graph_authenticates(e));

  // This body stands away from the origin as well, yet the expected error is `Metadata` and not
  // `Identity`: on this path the position is no ground for refusal, the type record is.
  Entity refused = unpublished();
  refused.set_position_raw(at);
  const Entity before = refused;
  entity::EntityTypeRuntimeMetadata other = testkit::gun_turret_metadata();
  other.initial_health = 4000;
  qel_formats::world_random::WorldRandom untouched{7};
  const auto outcome = publish_class29_turret_at_built_pose(refused, other, untouched);
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error(), Intro2GunTurretError::Metadata);
  EXPECT_EQ(refused, before);
  EXPECT_EQ(untouched.state, 7u);
}

// Starts from a turret that would publish, spoils one thing per case and names the error that must
// come back. `Identity` covers the tag, the place, the heading and an unknown selection bit,
// `Metadata` the type record, `AlreadyPublished` an existing task, and `ComponentStorage` what the
// entity's other fields hold.
TEST(GunTurretPublication, RefusalsChangeNothing) {
  struct Case {
    const char* name;
    // A plain function pointer, so the lambdas in the table cannot capture; they work on the
    // entity and the record passed in.
    void (*arrange)(Entity&, entity::EntityTypeRuntimeMetadata&);
    Intro2GunTurretError error;
  };
  const Case cases[] = {
      {"tag 55 is no turret's", [](Entity& e, entity::EntityTypeRuntimeMetadata&) { e.authored_spawn_index = 55; },
       Intro2GunTurretError::Identity},
      {"away from the tag's place",
       [](Entity& e, entity::EntityTypeRuntimeMetadata&) { e.set_position_raw(0x5900 | std::uint64_t{0xE400} << 32); },
       Intro2GunTurretError::Identity},
      {"turned", [](Entity& e, entity::EntityTypeRuntimeMetadata&) { e.heading = 1.0f; },
       Intro2GunTurretError::Identity},
      {"another health", [](Entity&, entity::EntityTypeRuntimeMetadata& m) { m.initial_health = 4000; },
       Intro2GunTurretError::Metadata},
      {"another behaviour table",
       [](Entity&, entity::EntityTypeRuntimeMetadata& m) {
         // The program is selected over the profile's table, so a type record with other choices
         // is turned down before the selection draws.
         m.initializer->behavior_choices = {{1, 1, 0}};
       },
       Intro2GunTurretError::Metadata},
      {"a task already published",
       [](Entity& e, entity::EntityTypeRuntimeMetadata&) {
         // A task in the primary slot is enough for the refusal, although the turret's own task
         // lives in the tertiary slot.
         e.actor_tasks.replace_prepared_with_retirement(
             actor_task_owner::ActorTaskSlot::Primary,
             actor_task_dispatcher::ActorTaskRuntime::make<
                 actor_task_dispatcher::ActorTaskRuntimeFamily::Class0Timer>());
       },
       Intro2GunTurretError::AlreadyPublished},
      {"another flag word", [](Entity&, entity::EntityTypeRuntimeMetadata& m) { m.initializer->state_policy = 0x20; },
       Intro2GunTurretError::Metadata},
      {"another candidate filter",
       [](Entity&, entity::EntityTypeRuntimeMetadata& m) { m.initializer->raw_dword_at_0xcc = 11; },
       Intro2GunTurretError::Metadata},
      {"another guard range",
       [](Entity&, entity::EntityTypeRuntimeMetadata& m) { m.initializer->raw_dword_at_0xc8 = 3840; },
       Intro2GunTurretError::Metadata},
      {"the initial behaviour marked", [](Entity& e, entity::EntityTypeRuntimeMetadata&) { e.behavior_program_flag = 1; },
       Intro2GunTurretError::ComponentStorage},
      {"the initial behaviour unknown",
       [](Entity& e, entity::EntityTypeRuntimeMetadata&) {
         // Unknown is refused just like wrong: a single-table turret must be shown to start with
         // the turret's program.
         e.initial_behavior = entity::RetailOptional<entity_behavior::BehaviorSelection>::unresolved();
       },
       Intro2GunTurretError::ComponentStorage},
      {"the initial behaviour idle",
       [](Entity& e, entity::EntityTypeRuntimeMetadata&) {
         e.initial_behavior = entity::RetailOptional<entity_behavior::BehaviorSelection>::known(
             entity_behavior::BehaviorSelection{0, entity_behavior::behavior_program(IDLE_PROGRAM)});
       },
       Intro2GunTurretError::ComponentStorage},
      {"the initial behaviour already drawn",
       [](Entity& e, entity::EntityTypeRuntimeMetadata&) {
         // The program is the right one here, so it is the first field, 1, that brings the
         // refusal.
         e.initial_behavior = entity::RetailOptional<entity_behavior::BehaviorSelection>::known(
             entity_behavior::BehaviorSelection{1, entity_behavior::behavior_program(TURRET_PROGRAM)});
       },
       Intro2GunTurretError::ComponentStorage},
      {"no type words", [](Entity& e, entity::EntityTypeRuntimeMetadata&) { e.type_words.reset(); },
       Intro2GunTurretError::ComponentStorage},
      {"another type word", [](Entity& e, entity::EntityTypeRuntimeMetadata&) { e.type_words = std::array<std::uint32_t, 2>{5120, 11}; },
       Intro2GunTurretError::ComponentStorage},
      {"no body basis", [](Entity& e, entity::EntityTypeRuntimeMetadata&) { e.body_basis.reset(); },
       Intro2GunTurretError::ComponentStorage},
      {"a basis its angles do not give",
       [](Entity& e, entity::EntityTypeRuntimeMetadata&) { e.body_basis = hover::HoverBasis::from_angle_words(0x4000, 0, 0); },
       Intro2GunTurretError::ComponentStorage},
      {"default flags unknown",
       [](Entity& e, entity::EntityTypeRuntimeMetadata&) { e.effective_flags = entity::RetailRuntimeValue<std::uint32_t>{}; },
       Intro2GunTurretError::ComponentStorage},
      {"other default flags",
       [](Entity& e, entity::EntityTypeRuntimeMetadata&) {
         // `TURRET_FLAG_WORD` with bit 1 added, 0x25025 | 2 = 0x25027: the word is compared whole,
         // and one extra bit is enough to refuse.
         e.effective_flags = entity::RetailRuntimeValue<std::uint32_t>::known(0x25027);
       },
       Intro2GunTurretError::ComponentStorage},
      {"health unknown",
       [](Entity& e, entity::EntityTypeRuntimeMetadata&) { e.health_state = entity::RetailRuntimeValue<std::uint32_t>{}; },
       Intro2GunTurretError::ComponentStorage},
      {"hurt already",
       [](Entity& e, entity::EntityTypeRuntimeMetadata&) {
         // Health has to equal the expected figure; a turret that is merely alive does not pass.
         e.health_state = entity::RetailRuntimeValue<std::uint32_t>::known(4999);
       },
       Intro2GunTurretError::ComponentStorage},
      {"spawn word unknown",
       [](Entity& e, entity::EntityTypeRuntimeMetadata&) { e.spawn_word = entity::RetailRuntimeValue<std::uint32_t>{}; },
       Intro2GunTurretError::ComponentStorage},
      {"a spawn word", [](Entity& e, entity::EntityTypeRuntimeMetadata&) {
         // The opening level's path expects 0. An authored turret is held to the word in its
         // request instead, as a later test shows.
         e.spawn_word = entity::RetailRuntimeValue<std::uint32_t>::known(1);
       },
       Intro2GunTurretError::ComponentStorage},
      {"hit already", [](Entity& e, entity::EntityTypeRuntimeMetadata&) { e.checked_hit.last_hit_tick = 3; },
       Intro2GunTurretError::ComponentStorage},
      {"other type flags", [](Entity& e, entity::EntityTypeRuntimeMetadata&) { e.capability_flags = 68; },
       Intro2GunTurretError::ComponentStorage},
      {"the selection's state bit unknown",
       [](Entity& e, entity::EntityTypeRuntimeMetadata&) { e.state_flags.known_mask &= ~(1u << 13); },
       Intro2GunTurretError::Identity},
  };
  // Entity, type record and generator are built anew for every case, so no case sees another's
  // change. The last case clears bit 13 in `known_mask` and not in the value: an unknown bit is
  // refused, not read as 0.
  for (const Case& c : cases) {
    Entity e = unpublished();
    auto metadata = testkit::gun_turret_metadata();
    c.arrange(e, metadata);
    // Copied after `arrange`, so the comparison shows what publication did and not what the case
    // itself changed.
    const Entity before = e;
    const qel_formats::terrain::TerrainGrid terrain{};
    qel_formats::world_random::WorldRandom random{7};
    const auto published = publish_intro2_gun_turret(e, metadata, terrain, random);
    ASSERT_FALSE(published.has_value()) << c.name;
    EXPECT_EQ(published.error(), c.error) << c.name;
    EXPECT_EQ(e, before) << c.name;
    // Still the seed: the checks come before the draw, and a refused turret does not shift the
    // random sequence for whoever draws next.
    EXPECT_EQ(random.state, 7u) << c.name;
  }
}

// The paired turrets choose between two programs, so their construction's
// initial behaviour is not checked; the single ones must name the turret's.
TEST(GunTurretPublication, OnlySingleTableTurretsCheckTheInitialBehaviour) {
  const qel_formats::terrain::TerrainGrid terrain{};
  // The type, tag, models, flags, health and place are made to fit profile 10, which
  // `SCENE_TURRETS` lists under tag 61 at x 0xC000, z 0x0B00. That leaves the initial behaviour as
  // the one thing that could bring a refusal.
  Entity paired = unpublished();
  paired.entity_type = 115;
  paired.authored_spawn_index = 61;
  paired.model_slots = {331, 144, 332, 144};
  paired.active_model = 331;
  paired.capability_flags = 0;
  paired.health_state = entity::RetailRuntimeValue<std::uint32_t>::known(1000);
  paired.set_position_raw(0xC000 | std::uint64_t{0x0B00} << 32);
  // This flag and the unresolved behaviour on the next line are each refused with
  // `ComponentStorage` for the single-table turret in the table above.
  paired.behavior_program_flag = 1;
  paired.initial_behavior = entity::RetailOptional<entity_behavior::BehaviorSelection>::unresolved();
  qel_formats::world_random::WorldRandom random{7};
  const auto published = publish_intro2_gun_turret(paired, testkit::gun_turret_metadata(10), terrain, random);
  ASSERT_TRUE(published.has_value()) << debug_name(published.error());
}

// An authored turret's spawn word is its spawn request's, not always 0.
TEST(GunTurretPublication, AnAuthoredTurretKeepsItsSpawnsWord) {
  const qel_formats::terrain::TerrainGrid terrain{};
  GunTurretSpawnRequest spawn{};
  // Publication is given no manager, so the handle cannot be compared with a store's lease here;
  // `binding_matches` does that later.
  spawn.binding = HandleBinding{5, testkit::GUN_TURRET_ID};
  spawn.allocation_tag = 52;
  spawn.x = 0x5800;
  spawn.z = 0xE400;
  spawn.spawn_word = 9;
  // 0 would pass for an opening-level turret but is refused here because the request says 9; 9
  // matches and publishes.
  for (const std::uint32_t word : {0u, 9u}) {
    Entity e = unpublished();
    e.spawn_word = entity::RetailRuntimeValue<std::uint32_t>::known(word);
    const Entity before = e;
    qel_formats::world_random::WorldRandom random{7};
    const auto published = publish_gun_turret_at(e, testkit::gun_turret_metadata(), spawn, terrain, random);
    if (word == 9) {
      EXPECT_TRUE(published.has_value()) << debug_name(published.error());
    } else {
      ASSERT_FALSE(published.has_value());
      EXPECT_EQ(published.error(), Intro2GunTurretError::ComponentStorage);
      EXPECT_EQ(e, before);
    }
  }
}

// Starts from a turret with its allocation in place. Type 92 gives its profile outright, while
// type 96 needs the allocation to vouch for it.
TEST(GunTurretProfiles, TellTurretsByTypeAndAllocation) {
  Entity e = testkit::scene_gun_turret();
  EXPECT_EQ(profile_for_entity(e), 0);
  Entity scene96 = e;
  scene96.entity_type = 96;  // a type-96 turret is one only by a handle-bound allocation
  scene96.gun_turret_allocation->profile = 1;
  EXPECT_EQ(profile_for_entity(scene96), std::nullopt);
  // Nothing but the binding changes between the two expectations: with the scene binding profile 1
  // is not accepted, with a handle it is.
  scene96.gun_turret_allocation->binding = HandleBinding{5, GUN_TURRET_PROFILE_COUNT};
  EXPECT_EQ(profile_for_entity(scene96), 1);
  Entity cargo = e;
  // The allocation is otherwise the one that belongs to the scene turret, so the binding alone
  // decides.
  cargo.gun_turret_allocation->binding = UnboundBinding{};
  EXPECT_FALSE(intro2_gun_turret_allocation_authenticates(cargo)) << "a campaign-cargo turret is never adopted";
}

}  // namespace
}  // namespace qel_game::intro2_gun_turret::profile_test
