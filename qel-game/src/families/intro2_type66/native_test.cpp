// A working factory's publication, identity test, adoption and post-load
// health, on factories the campaign construction builds from written levels.
#include "qel_game/families/intro2_type66/native.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "qel_game/population/instance_body.hpp"
#include "testkit/working_factory_world.hpp"

namespace qel_game::intro2_type66::native_test {
namespace {

using actor_task_dispatcher::ActorTaskRuntime;
using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;
using entity::Entity;
using qel_formats::world_random::WorldRandom;

constexpr std::uint16_t X = 0x5000;
constexpr std::uint16_t Z = 0x3C00;

// Each call builds a fresh world holding a single factory spawn, so a test can alter its factory
// without touching another case. The default template gives the ordinary factory.
testkit::WorkingFactoryWorld one_factory(const testkit::FactoryTemplate& t = {}) {
  return testkit::WorkingFactoryWorld({testkit::working_factory_spawn(4, X, Z, t)});
}

// The entity as the construction prepares it, before its publication.
Entity prepared(const entity::EntityTypeRuntimeMetadata& metadata, const qel_formats::terrain::TerrainGrid& terrain,
                const qel_formats::levels::EntitySpawn& record, std::uint32_t id) {
  const auto f = qel_formats::levels::spawn_fields(record);
  Entity e;
  entity::spawn_instance_body(e, id, std::nullopt, &metadata, &terrain, f.entity_type, {f.x, f.y, f.z},
                              f.initializer_word, metadata.model_slots);
  // These two fields are set after the body is spawned. The spawn index ties the entity to its
  // authored record: the identity tests below add 1 to it and the factory no longer authenticates.
  e.creation_kind = 1;
  e.authored_spawn_index = f.spawn_index;
  return e;
}

TEST(WorkingFactoryPublication, TheCampaignConstructionPublishesTheWorkingGraph) {
  auto w = one_factory();
  const Entity& e = w.factory();
  ASSERT_TRUE(e.working_factory.has_value());
  const WorkingFactoryAllocation& a = *e.working_factory;
  // Two identities are in play: this one is the manager's lease on the actor, while the owner
  // identity below is derived from the entity id.
  EXPECT_EQ(a.allocation_identity, w.manager.actor_lease(e.id));
  // The owner identity is the committed id + 1, in the record, the block and the task.
  EXPECT_EQ(a.owner_identity, std::uint64_t{e.id} + 1);
  ASSERT_TRUE(e.factory_block.has_value());
  EXPECT_EQ(e.factory_block->block_tag, 1);
  EXPECT_EQ(e.factory_block->live_owner_allocation_identity, a.owner_identity);
  EXPECT_EQ(e.factory_block->live_owner_state_version, 1u);
  EXPECT_EQ(e.factory_block->transaction_counter, 1u);
  EXPECT_EQ(e.factory_block->maximum_health_raw, FRESH_HEALTH);
  EXPECT_EQ(e.factory_block->runtime.production_threshold_micros_raw, 1'000'000);
  EXPECT_EQ(*e.health_state.known_value(), static_cast<std::uint32_t>(FRESH_HEALTH));
  // The whole task runtime is compared, so every field of the task state other than the owner
  // identity must still have its default value.
  EXPECT_EQ(*e.actor_task_state(ActorTaskSlot::Primary),
            ActorTaskRuntime::make<ActorTaskRuntimeFamily::WorkingFactory>(
                WorkingFactoryTaskState{.owner_allocation_identity = a.owner_identity}));
  EXPECT_TRUE(intro2_type66_allocation_authenticates(e));
  // Put on the land under the record (height step 4: 128 raw units).
  EXPECT_EQ((e.position_raw() >> 16) & 0xFFFF, 128u);

  const auto owner = adopt(w.manager, e.id);
  ASSERT_TRUE(owner.has_value()) << debug_text(owner.error());
  EXPECT_EQ(owner->sequence, std::optional<std::uint64_t>(1));
  EXPECT_FALSE(owner->pending);
  EXPECT_TRUE(adopt_blocked_prefix(w.manager, e.id)->pending);
}

TEST(WorkingFactoryPublication, RefusesWhatIsNotItsRecordAndPublishesOnce) {
  auto w = one_factory();
  const auto record = entity::test_world::level_of({testkit::working_factory_spawn(4, X, Z)}).entities[0];
  const entity::EntityTypeRuntimeMetadata& metadata = w.types[66];
  {
    // The id passed here is the low half of the handle: 0x7'0000'0003 cut to 32 bits is 3.
    Entity e = prepared(metadata, w.terrain, record, 3);
    WorldRandom random{0};
    auto published = publish_working_factory(e, 0x7'0000'0003, 3, metadata, record, w.terrain, random);
    ASSERT_TRUE(published.has_value()) << debug_name(published.error());
    EXPECT_EQ(published->program, 39u);
    // From state 0 a multiply-and-add step leaves just its increment, so this exact number shows
    // that publication drew once and no more.
    EXPECT_EQ(random.state, 2531011u);  // one step of the world generator
    // The copy is taken after the first publication, so the comparison below proves that the
    // second attempt left the published entity alone.
    const Entity first = e;
    EXPECT_EQ(publish_working_factory(e, 0x7'0000'0003, 3, metadata, record, w.terrain, random),
              std::unexpected(Intro2Type66Error::AlreadyPublished));
    EXPECT_EQ(e, first);
  }
  auto no_block = record;
  no_block.block.reset();
  struct Case {
    const char* name;
    qel_formats::levels::EntitySpawn spawn;
    // The callback may alter the entity or the metadata copy. It stays empty where the spawn
    // record itself is the thing at fault.
    std::function<void(Entity&, entity::EntityTypeRuntimeMetadata&)> change;
    Intro2Type66Error refused;
  };
  const Case cases[] = {
      {"no parameter block", no_block, {}, Intro2Type66Error::Config},
      {"raw x one unit off", record, [](Entity& e, auto&) { e.set_position_raw(e.position_raw() + 1); },
       Intro2Type66Error::Identity},
      {"turned by one angle unit", record, [](Entity& e, auto&) { e.heading += 0.0001f; },
       Intro2Type66Error::Identity},
      {"another metadata", record, [](Entity&, auto& m) { m.mass += 1; }, Intro2Type66Error::Metadata},
      {"already hit", record, [](Entity& e, auto&) { e.checked_hit.last_hit_tick = 5; },
       Intro2Type66Error::ComponentStorage},
  };
  for (const Case& c : cases) {
    entity::EntityTypeRuntimeMetadata m = metadata;
    // The body is built from the untouched metadata even when m is changed afterwards, so the
    // metadata case differs only in what the publisher is told.
    Entity e = prepared(metadata, w.terrain, c.spawn, 3);
    if (c.change) c.change(e, m);
    const Entity before = e;
    WorldRandom random{0};
    EXPECT_EQ(publish_working_factory(e, 0x7'0000'0003, 3, m, c.spawn, w.terrain, random), std::unexpected(c.refused))
        << c.name;
    EXPECT_EQ(e, before) << c.name << ": a refusal changes nothing";
    // The generator is still at its seed, so each of these refusals comes before the random draw.
    // A refused factory therefore does not shift the sequence for later births.
    EXPECT_EQ(random.state, 0u) << c.name;
  }
}

TEST(WorkingFactoryPublication, TypeEightyTwoKeepsItsHeight) {
  auto w = one_factory();
  // Starts from a copy of the type 66 metadata and changes just the model slots and the state
  // policy. The spawn is then given type 82 and a height of 0x0300, which is 768, well away from
  // the land height of 128 that type 66 takes.
  entity::EntityTypeRuntimeMetadata metadata = w.types[66];
  metadata.model_slots = {210, 210, 210, 210};
  metadata.initializer->state_policy = 0x21005;
  auto spawn = testkit::working_factory_spawn(4, X, Z);
  spawn.entity_type(82);
  spawn.position(X, 0x0300, Z);
  const auto record = entity::test_world::level_of({spawn}).entities[0];
  Entity e = prepared(metadata, w.terrain, record, 3);
  const std::uint64_t before = e.position_raw();
  WorldRandom random{0};
  ASSERT_TRUE(publish_working_factory(e, 0x7'0000'0003, 3, metadata, record, w.terrain, random).has_value());
  EXPECT_EQ(e.position_raw(), before);
  EXPECT_EQ(e.working_factory->committed_entity_id, 3u);
}

TEST(WorkingFactoryIdentity, EveryWordOfTheRecordCounts) {
  struct Case {
    const char* name;
    std::function<void(Entity&)> change;
  };
  const Case cases[] = {
      {"a model slot changed", [](Entity& e) { e.model_slots[1] = 231; }},
      {"no live owner in the block", [](Entity& e) { e.factory_block->block_tag = 0; }},
      {"another owner identity", [](Entity& e) { e.factory_block->live_owner_allocation_identity += 1; }},
      {"another link", [](Entity& e) { e.authored_spawn_index += 1; }},
      {"not live", [](Entity& e) { e.live = 0; }},
  };
  // A new world per case means exactly one field is wrong at a time. The direct check and adoption
  // must both refuse it, so neither can be loosened alone.
  for (const Case& c : cases) {
    auto w = one_factory();
    c.change(w.factory());
    EXPECT_FALSE(intro2_type66_allocation_authenticates(w.factory())) << c.name;
    EXPECT_FALSE(adopt(w.manager, w.factory().id).has_value()) << c.name;
  }
}

TEST(WorkingFactoryPostLoad, AnUntouchedFactoryStartsAtHealthOneAndATickedOneAbandonsTheLevel) {
  auto w = one_factory();
  ASSERT_TRUE(apply_intro2_type66_post_load_health(w.factory()).has_value());
  EXPECT_EQ(*w.factory().health_state.known_value(), 1u);

  auto ticked = one_factory();
  Intro2Type66TickReport report;
  // The tick takes the adopted owner and hands its successor back in the report, with the sequence
  // moved from 1 to 2. That step is what separates this factory from the untouched one above,
  // whose health was set to 1.
  tick_intro2_type66_owner(report, ticked.manager, *adopt(ticked.manager, ticked.factory().id), ticked.frame(1));
  ASSERT_EQ(report.status, Intro2Type66TickStatus::Stepped);
  EXPECT_EQ(report.owner->sequence, std::optional<std::uint64_t>(2));
  EXPECT_EQ(apply_intro2_type66_post_load_health(ticked.factory()),
            std::unexpected(Intro2Type66Error::ComponentStorage));
}

}  // namespace
}  // namespace qel_game::intro2_type66::native_test
