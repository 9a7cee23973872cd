// The Main Base's publication, checks, reselection and adoption, on worlds
// written with the test kit and read back through the level and section
// readers: the real construction path builds and publishes the base.
#include "qel_game/families/main_base_runtime/native.hpp"

#include <gtest/gtest.h>

#include "qel_game/population/instance_body.hpp"
#include "testkit/main_base_world.hpp"

namespace qel_game::main_base_runtime::native_test {
namespace {

using entity::Entity;
using entity::EntityManager;
using qel_formats::world_random::WorldRandom;
using Kind = MainBaseError::Kind;
using Spawn = testkit::LevelDescWriter::Spawn;
using actor_task_dispatcher::ActorTaskRuntime;
using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;
namespace at = testkit::level_one_offsets;

using testkit::main_base_spawn;
// Kept by name so the refusal table can ask for a record exactly one raw unit away from the base's
// real x.
constexpr std::uint16_t BASE_X = testkit::MAIN_BASE_X;

// Adds what a direct call to `publish_main_base` needs and the full construction would otherwise
// supply: the type 6 metadata and an entity that has its body but no Main Base runtime yet.
struct BaseWorld : testkit::MainBaseWorld {
  const entity::EntityTypeRuntimeMetadata& metadata() const { return types[MAIN_BASE_TYPE]; }

  // The entity as the construction prepares it, before its publication.
  Entity prepared(const qel_formats::levels::EntitySpawn& record, std::uint32_t id) const {
    // The body, link, heading and attitude must come from one record, because publication compares
    // the entity with the record it is handed and answers `Identity` when they disagree.
    const auto f = qel_formats::levels::spawn_fields(record);
    Entity e;
    entity::spawn_instance_body(e, id, std::nullopt, &metadata(), &terrain, f.entity_type, {f.x, f.y, f.z},
                                f.initializer_word, metadata().model_slots);
    e.creation_kind = 1;
    e.authored_spawn_index = f.spawn_index;
    e.heading = hover::radians_from_heading_word(f.pose[0]);
    // Two 16-bit pose words share one attitude word, the second in the low half and the third in
    // the high half: words 3 and 5 give 0x50003. Widening comes before the shift, so the high half
    // is kept.
    e.attitude = std::uint32_t{f.pose[1]} | std::uint32_t{f.pose[2]} << 16;
    return e;
  }
};

// Takes the written spawn through the level reader, so the tests hand publication a record in the
// form the game reads, not one filled in by hand.
qel_formats::levels::EntitySpawn record_of(const Spawn& s) { return entity::test_world::level_of({s}).entities[0]; }

// Gives the first type 6 entity in the store. A missing base throws, which fails the test instead
// of handing back an invalid reference; the result belongs to the manager, which must outlive it.
const Entity& only_base(const EntityManager& m) {
  for (const Entity& e : m.entities())
    if (e.entity_type == MAIN_BASE_TYPE) return e;
  throw std::runtime_error("no Main Base");
}

TEST(MainBasePublication, TheCampaignConstructionPublishesTheLiveGraph) {
  BaseWorld w;
  auto built = w.build(main_base_spawn());
  ASSERT_TRUE(built.has_value()) << built.error().debug();
  const Entity& e = only_base(*built);
  ASSERT_TRUE(e.main_base_runtime.has_value());
  // The identity written at publication has to equal the store's current lease for the id. Later
  // checks compare the two to notice an entity whose allocation has changed.
  EXPECT_EQ(e.main_base_runtime->allocation_identity, built->actor_lease(e.id));
  EXPECT_EQ(e.main_base_runtime->entity_id, e.id);
  // This 6 is the link value of the spawn record, not the entity type, which merely has the same
  // number.
  EXPECT_EQ(e.main_base_runtime->spawn_link, 6u);
  EXPECT_EQ(e.main_base_runtime->model_slots, (std::array<std::optional<std::uint16_t>, 4>{286, 225, 286, 225}));
  const ActorTaskRuntime* primary = e.actor_task_state(ActorTaskSlot::Primary);
  ASSERT_NE(primary, nullptr);
  EXPECT_EQ(*primary, ActorTaskRuntime::make<ActorTaskRuntimeFamily::MainBase>(
                          MainBaseTaskState{.allocation_identity = e.main_base_runtime->allocation_identity}));
  // Placed on the land under the record: height step 4 is 128 raw units.
  EXPECT_EQ((e.position_raw() >> 16) & 0xFFFF, 128u);
  // The store-level check and adoption are separate entry points, so a freshly built base has to
  // satisfy both.
  EXPECT_TRUE(native::main_base_manager_allocation_authenticates(*built, e.id));
  EXPECT_TRUE(live::adopt(*built, e.id).has_value());
}

TEST(MainBasePublication, DrawsItsSelectionWordAndRefusesWhatIsNotItsRecord) {
  BaseWorld w;
  const auto record = record_of(main_base_spawn());
  {
    Entity e = w.prepared(record, 3);
    WorldRandom random{0};
    // The identity is made up as generation 7 in the upper 32 bits and id 3 in the lower, matching
    // the entity id passed beside it.
    auto published = native::publish_main_base(e, 0x7'0000'0003, 3, w.metadata(), record, w.terrain, random);
    ASSERT_TRUE(published.has_value()) << debug_text(published.error());
    // From seed 0 a single draw leaves the state at 2531011, which is 0x269EC3; its upper 16 bits
    // are 0x26, or 38. Checking the state as well shows that publication draws exactly once.
    EXPECT_EQ(*published, (MainBaseSelection{41, 38}));
    EXPECT_EQ(random.state, 2531011u);

    // Twice: refused, and the first publication stands.
    const Entity first = e;
    EXPECT_EQ(native::publish_main_base(e, 0x7'0000'0003, 3, w.metadata(), record, w.terrain, random),
              std::unexpected(MainBaseError::of(Kind::AlreadyPublished)));
    EXPECT_EQ(e, first);
  }

  // `change` edits the entity and the metadata copy before the call, and an empty one leaves both
  // alone. An empty `refused` means the publication must succeed.
  struct Case {
    const char* name;
    Spawn spawn;
    std::function<void(Entity&, entity::EntityTypeRuntimeMetadata&)> change;
    std::optional<Kind> refused;
  };
  // The spawns below differ from the standard record in one respect each. The entity is still
  // prepared from the standard record, so position, link and model cases test a disagreement
  // between the two.
  Spawn moved = main_base_spawn();
  moved.position(BASE_X + 1, 0, testkit::MAIN_BASE_Z);
  Spawn no_block = main_base_spawn();
  no_block.block.reset();
  Spawn other_link = main_base_spawn();
  other_link.spawn_index(7);
  // The prepared entity takes its models from the type metadata, so a record naming model 300 in
  // the last slot describes something it does not wear.
  Spawn own_model = main_base_spawn();
  own_model.models({0, 0, 0, 300});
  const Case cases[] = {
      {"a last word of 31", main_base_spawn(31), {}, std::nullopt},
      {"a last word of 30", main_base_spawn(30), {}, Kind::Config},
      {"no parameter block", no_block, {}, Kind::Config},
      {"raw x one unit off", moved, {}, Kind::Identity},
      {"another link", other_link, {}, Kind::Identity},
      {"a model the entity does not wear", own_model, {}, Kind::Identity},
      {"another heading", main_base_spawn(), [](Entity& e, auto&) { e.heading += 0.01f; }, Kind::Identity},
      {"another mass", main_base_spawn(), [](Entity&, auto& m) { m.mass = 999; }, Kind::Metadata},
      {"hurt already", main_base_spawn(),
       [](Entity& e, auto&) { e.health_state = entity_collision_state::RetailRuntimeValue<std::uint32_t>::known(5); },
       Kind::ComponentStorage},
      {"dying already", main_base_spawn(), [](Entity& e, auto&) { e.base_factory_progression.clock_micros = 1; },
       Kind::ComponentStorage},
  };
  // Entity, metadata and random state are made anew for each case, so a change made for one cannot
  // decide the result of the next.
  for (const Case& c : cases) {
    const auto r = record_of(c.spawn);
    Entity e = w.prepared(record_of(main_base_spawn()), 3);
    entity::EntityTypeRuntimeMetadata metadata = w.metadata();
    if (c.change) c.change(e, metadata);
    const Entity before = e;
    // Seed 0 doubles as a marker: one draw would move it to 2531011, so a state still at 0 after a
    // refusal proves that the checks come before the draw.
    WorldRandom random{0};
    auto published = native::publish_main_base(e, 0x7'0000'0003, 3, metadata, r, w.terrain, random);
    if (!c.refused) {
      EXPECT_TRUE(published.has_value()) << c.name;
      continue;
    }
    EXPECT_EQ(published, std::unexpected(MainBaseError::of(*c.refused))) << c.name;
    EXPECT_EQ(e, before) << c.name << ": a refused publication changes nothing";
    EXPECT_EQ(random.state, 0u) << c.name;
  }
}

TEST(MainBaseMetadata, OnlyTheFirstWorldsTypeSixPasses) {
  using testkit::EntryChange;
  const auto holds = [](const entity::EntityTypeRuntimeMetadata& m) { return native::authenticate_metadata(m).has_value(); };
  // The unchanged entry must pass first. Otherwise a check that refused everything would make each
  // change below look correctly caught.
  ASSERT_TRUE(holds(testkit::metadata_from_entry(testkit::level_one_main_base_type())));
  // Slots are 16 bits wide, so offset 2 is the second model and offset 4 the third. Most numbers
  // sit one away from the accepted value, to show that the comparison is exact: 0x25026 is 151590,
  // one below `CLASS_WORD`, and 99998 is one below `FRESH_HEALTH`.
  const EntryChange changes[] = {
      {"destroyed model", [](auto& e) { e.u16_at(at::MODEL_SLOTS + 2, 226); }},
      {"infected model", [](auto& e) { e.u16_at(at::MODEL_SLOTS + 4, 287); }},
      {"mass", [](auto& e) { e.u16_at(at::MASS, 1001); }},
      {"health", [](auto& e) { e.u32_at(at::HEALTH, 99998); }},
      {"class word", [](auto& e) { e.u32_at(at::STATE_POLICY, 0x25026); }},
      {"first companion word", [](auto& e) { e.u32_at(at::JOB_SEARCH_RADIUS, 1); }},
      {"second companion word", [](auto& e) { e.u32_at(at::SECOND_TABLE_WORD, 1); }},
      {"behaviour program", [](auto& e) { e.trailer = {{1, 1, 39}}; }},
      {"behaviour weight", [](auto& e) { e.trailer = {{1, 2, 41}}; }},
      {"a second behaviour", [](auto& e) { e.trailer = {{1, 1, 41}, {1, 1, 39}}; }},
      {"a steering component", [](auto& e) { e.component('D', entity::test_world::steering_component()); }},
  };
  // The helper's list names the changes that metadata authentication still let through, so a
  // failure prints which field went unchecked.
  EXPECT_EQ(testkit::changes_still_held(testkit::level_one_main_base_type(), changes, holds),
            std::vector<std::string_view>{});
}

TEST(MainBaseReselection, KeepsTheIdentityAndPublishesAFreshPrimaryTask) {
  BaseWorld w;
  auto built = w.build(main_base_spawn());
  ASSERT_TRUE(built.has_value()) << built.error().debug();
  Entity& e = *built->find_entity(only_base(*built).id);
  // Identity and first task are noted before any reselection, as the baseline for what must stay
  // and what must be replaced.
  const std::uint64_t identity = e.main_base_runtime->allocation_identity;
  const auto first_task = e.actor_tasks.task_in_slot(ActorTaskSlot::Primary);
  WorldRandom random{0};
  // Seed 0 gives the word 38 here just as in publication, so reselection makes the same kind of
  // draw. The second call continues from the advanced state, and its word is not compared.
  ASSERT_EQ(native::reselect_main_base(e, random), (MainBaseSelection{41, 38}));
  const auto second_task = e.actor_tasks.task_in_slot(ActorTaskSlot::Primary);
  ASSERT_TRUE(native::reselect_main_base(e, random).has_value());
  const auto third_task = e.actor_tasks.task_in_slot(ActorTaskSlot::Primary);
  EXPECT_NE(first_task, second_task);
  EXPECT_NE(second_task, third_task);
  EXPECT_EQ(e.main_base_runtime->allocation_identity, identity);
  const auto owner = live::adopt(*built, e.id);
  ASSERT_TRUE(owner.has_value());
  // Adoption has to hand out the task of the latest reselection; a task id remembered from before
  // it is stale.
  EXPECT_EQ(owner->task_id, *third_task);

  // A base whose runtime no longer describes it is not reselected.
  e.authored_spawn_index = 9;
  EXPECT_EQ(native::reselect_main_base(e, random), std::unexpected(MainBaseError::of(Kind::Identity)));
}

TEST(MainBaseAdoption, ThePrimaryTaskDecides) {
  struct Case {
    const char* name;
    std::function<void(Entity&)> change;
    bool adopted;
  };
  const Case cases[] = {
      {"as published", [](Entity&) {}, true},
      {"a MainBase task of another identity",
       [](Entity& e) {
         // Identity 1 is not the lease of the built base, so the right task family in the right
         // slot is still not enough.
         e.actor_tasks.replace_prepared_with_retirement(
             ActorTaskSlot::Primary, ActorTaskRuntime::make<ActorTaskRuntimeFamily::MainBase>(
                                         MainBaseTaskState{.allocation_identity = 1}));
       },
       false},
      {"a live Secondary task",
       [](Entity& e) {
         e.actor_tasks.replace_prepared_with_retirement(
             ActorTaskSlot::Secondary, ActorTaskRuntime::make<ActorTaskRuntimeFamily::Class0Timer>());
       },
       false},
      {"a retired Secondary task",
       [](Entity& e) {
         // Fills the slot as in the case before and then clears it, so the two cases differ only
         // in whether the Secondary task is still current.
         e.actor_tasks.replace_prepared_with_retirement(
             ActorTaskSlot::Secondary, ActorTaskRuntime::make<ActorTaskRuntimeFamily::Class0Timer>());
         e.actor_tasks.clear_slot_with_retirement(ActorTaskSlot::Secondary);
       },
       true},
      {"the dormant graph", [](Entity& e) { ASSERT_TRUE(live::publish_dormant(e).has_value()); }, true},
      {"a timer under the live style",
       [](Entity& e) {
         // Just the task is swapped and the behaviour context keeps the live style. Together with
         // the dormant case this shows that adoption judges style and Primary task as a pair.
         e.actor_tasks.replace_prepared_with_retirement(
             ActorTaskSlot::Primary, ActorTaskRuntime::make<ActorTaskRuntimeFamily::Class0Timer>());
       },
       false},
      {"another type", [](Entity& e) { e.entity_type = 9; }, false},
      {"no Primary task", [](Entity& e) { e.actor_tasks.clear_slot_with_retirement(ActorTaskSlot::Primary); }, false},
  };
  // A full construction per case keeps one case's edits to tasks or type out of the next.
  for (const Case& c : cases) {
    BaseWorld w;
    auto built = w.build(main_base_spawn());
    ASSERT_TRUE(built.has_value()) << built.error().debug();
    // The id is taken before the change runs, since the case that alters the type would leave
    // `only_base` nothing to find.
    const std::uint32_t id = only_base(*built).id;
    c.change(*built->find_entity(id));
    EXPECT_EQ(live::adopt(*built, id).has_value(), c.adopted) << c.name;
  }
}

}  // namespace
}  // namespace qel_game::main_base_runtime::native_test
