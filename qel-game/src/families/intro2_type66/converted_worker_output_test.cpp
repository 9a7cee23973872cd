#include <gtest/gtest.h>

#include <string_view>

#include "qel_game/families/intro2_type66/production.hpp"
#include "qel_game/families/intro2_type8/profile.hpp"
#include "qel_game/population/authored_world.hpp"
#include "qel_game/population/factory_outputs.hpp"
#include "testkit/worker_world.hpp"

namespace qel_game::intro2_type66::converted_worker_output_test {
namespace {

using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;
using entity::Entity;

constexpr std::uint32_t FACTORY_ID = 3;
constexpr std::uint32_t WORKER_ID = 20;
constexpr std::uint16_t FACTORY_X = 0x5000, FACTORY_Z = 0x5000;
constexpr std::uint16_t OUTPUT_X = FACTORY_X + 0x700;
const entity::FactoryProductionEntityVersion FACTORY{FACTORY_ID, 0x77, 1};

// The shipped output services, with the factory taken for the one it names
// (the factory's own allocation is not what this is about).
class ConvertedOutputFactoryServices final : public WorkingFactoryOutputServices {
 public:
  bool factory_version_holds(const Entity& factory, const entity::FactoryProductionEntityVersion& version) override {
    return factory.id == version.entity_id;
  }
};

// The worker world with a staffed factory holding `staffed` of two places.
struct ConvertedWorkerWorld {
  testkit::WorkerWorld w;
  explicit ConvertedWorkerWorld(std::int32_t staffed) {
    Entity factory = Entity::unresolved_port_entity(FACTORY_ID, 5, 66, 66);
    factory.live = 1;
    factory.state_flags = {0x4, 0xFFFFFFFF};
    const std::int16_t y = w.terrain.bilinear_height_raw(FACTORY_X, FACTORY_Z);
    factory.set_position_raw(entity::RawPosition{FACTORY_X, y, FACTORY_Z}.packed());
    entity::FactoryProductionRecord production;
    production.staffing.emplace();
    production.staffing->scientist_capacity_raw = 2;
    production.staffing->current_scientists_raw = staffed;
    factory.factory_production = production;
    w.store.append_live_entity(std::move(factory));
    w.store.next_entity_id = WORKER_ID;
  }

  std::optional<std::uint64_t> convert(std::uint32_t type, ConvertedOutputFactoryServices& services) {
    const std::int16_t y = w.terrain.bilinear_height_raw(OUTPUT_X, FACTORY_Z);
    const entity::RawPosition at{OUTPUT_X, static_cast<std::int16_t>(y + 64), FACTORY_Z};
    const entity::FactoryOutputDescriptor output{type, 0, std::uint32_t{at.x} | std::uint32_t{static_cast<std::uint16_t>(at.y)} << 16,
                                                 at.z, 0};
    return entity::append_factory_converted_output(w.store, FACTORY, output, 0, w.terrain,
                                                   entity::authored_world::world_fx_access(w.world.world_fx), services);
  }
};

// A person the factory converts becomes a worker of the worker family: it
// walks to the factory when a place is free and wanders where it was born
// when none is, holds its record (born natively, its birth pending for the
// scheduler under its lease) and its owner, and the factory's link finds it.
TEST(ConvertedWorkerOutput, AFactorysConvertedPersonStandsAsAWorkerWithItsRoot) {
  struct Case {
    std::string_view what;
    std::int32_t staffed;
    intro2_type8::TaskKind kind;
    std::uint8_t root_class;
  };
  const Case cases[] = {
      {"a free place", 0, intro2_type8::TaskKind::GoToJob, 54},
      {"the factory full", 2, intro2_type8::TaskKind::Wander, 6},
  };
  for (const Case& c : cases) {
    ConvertedWorkerWorld world(c.staffed);
    entity::EntityManager& store = world.w.store;
    ConvertedOutputFactoryServices services;
    const auto handle = world.convert(8, services);
    ASSERT_TRUE(handle.has_value()) << c.what;
    EXPECT_EQ(*handle, store.actor_lease(WORKER_ID)) << c.what;
    EXPECT_EQ(store.next_entity_id, WORKER_ID + 1) << c.what;
    const Entity& worker = store.entities().back();
    ASSERT_EQ(worker.id, WORKER_ID) << c.what;
    ASSERT_TRUE(worker.intro2_type8_runtime) << c.what;
    EXPECT_EQ(worker.intro2_type8_runtime->origin, intro2_type8::Type8ConstructionOrigin::Native) << c.what;
    EXPECT_TRUE(worker.intro2_type8_runtime->birth_pending) << c.what;
    EXPECT_EQ(worker.intro2_type8_runtime->allocation.entity_id, WORKER_ID) << c.what;
    EXPECT_EQ(worker.pending_birth, (ActorLease{*handle, WORKER_ID})) << c.what;
    EXPECT_TRUE(intro2_type8::intro2_type8_allocation_authenticates(worker)) << c.what;
    const auto graph = Intro2Type8Owner::published_graph(worker);
    ASSERT_TRUE(graph.has_value()) << c.what;
    EXPECT_EQ(graph->kind, c.kind) << c.what;
    EXPECT_TRUE(intro2_type8::birth_owner(worker).has_value()) << c.what;
    const auto* primary = worker.actor_tasks.state_in_slot(ActorTaskSlot::Primary);
    ASSERT_NE(primary, nullptr) << c.what;
    if (c.kind == intro2_type8::TaskKind::GoToJob) {
      const auto* walk = primary->get_if<ActorTaskRuntimeFamily::GoToJob>();
      ASSERT_NE(walk, nullptr) << c.what;
      EXPECT_EQ(walk->shared_target_route.private_state.tracked_entity_handle, FACTORY_ID) << c.what;
    } else {
      const auto* wander = primary->get_if<ActorTaskRuntimeFamily::OrdinaryType9Wander>();
      ASSERT_NE(wander, nullptr) << c.what;
      EXPECT_EQ(static_cast<std::uint16_t>(wander->private_state.target_position_raw[0]), OUTPUT_X) << c.what;
    }
    ASSERT_EQ(store.factory_converted_outputs.size(), 1u) << c.what;
    EXPECT_EQ(store.factory_converted_outputs.back().root_class, c.root_class) << c.what;
    EXPECT_TRUE(entity::link_factory_converted_output_owner(store, *handle, WORKER_ID, FACTORY, services)) << c.what;
    EXPECT_EQ(store.entities().back().owner_link, (entity::OwnerLink{entity::OwnerLink::LINKED, FACTORY_ID})) << c.what;
    EXPECT_FALSE(entity::link_factory_converted_output_owner(store, *handle, WORKER_ID, FACTORY, services)) << c.what;
  }
}

// A worker type whose record is not the canonical one is refused before
// anything moves: no entity, no id, no slot, no draw, no record.
TEST(ConvertedWorkerOutput, ANonCanonicalWorkerRecordIsRefusedWithNothingChanged) {
  ConvertedWorkerWorld world(0);
  entity::EntityManager& store = world.w.store;
  const auto mark = world.w.world.store_mark();
  const std::uint32_t random = world.w.world.world_fx.random.state;
  const std::uint8_t sub_d = world.w.world.world_fx.constructor_counter;
  ConvertedOutputFactoryServices services;
  EXPECT_FALSE(world.convert(79, services).has_value());
  EXPECT_EQ(world.w.world.store_mark(), mark);
  EXPECT_EQ(world.w.world.world_fx.random.state, random);
  EXPECT_EQ(world.w.world.world_fx.constructor_counter, sub_d);
  EXPECT_TRUE(store.factory_converted_outputs.empty());
}

}  // namespace
}  // namespace qel_game::intro2_type66::converted_worker_output_test
