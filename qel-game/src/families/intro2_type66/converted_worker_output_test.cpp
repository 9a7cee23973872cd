#include <gtest/gtest.h>

#include <functional>
#include <span>
#include <string_view>

#include "qel_game/families/cargo/cargo_attachment.hpp"
#include "qel_game/families/intro2_type66/production.hpp"
#include "qel_game/families/intro2_type8/profile.hpp"
#include "qel_game/population/authored_world.hpp"
#include "qel_game/population/factory_outputs.hpp"
#include "testkit/authored_test_world.hpp"
#include "testkit/type93_materialiser_type.hpp"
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

  // Where the factory puts its outputs: a little above the ground beside it.
  entity::FactoryOutputDescriptor output_of(std::uint32_t type) const {
    const std::int16_t y = w.terrain.bilinear_height_raw(OUTPUT_X, FACTORY_Z);
    const entity::RawPosition at{OUTPUT_X, static_cast<std::int16_t>(y + 64), FACTORY_Z};
    return {type, 0, std::uint32_t{at.x} | std::uint32_t{static_cast<std::uint16_t>(at.y)} << 16, at.z, 0};
  }
  entity::WorldFxAccess fx() { return entity::authored_world::world_fx_access(w.world.world_fx); }

  std::optional<std::uint64_t> convert(std::uint32_t type, ConvertedOutputFactoryServices& services) {
    return entity::append_factory_converted_output(w.store, FACTORY, output_of(type), 0, w.terrain, fx(), services);
  }

  // The materialiser that carries the converted unit out; the store now
  // holds the materialiser's own record.
  std::optional<std::uint64_t> materialise(ConvertedOutputFactoryServices& services) {
    w.store.type_metadata[entity::type93_materialiser::MATERIALISER_TYPE] =
        entity::test_world::authored_types(1, {{0, testkit::type93_materialiser_type()}}).front();
    return entity::append_factory_output_materialiser(w.store, FACTORY, output_of(93), w.terrain, fx(), services);
  }
};

// A factory's worker and the materialiser made for it, not yet linked.
struct MaterialisedWorker {
  ConvertedWorkerWorld world{0};
  ConvertedOutputFactoryServices services;
  std::uint64_t worker_handle = 0;
  std::uint64_t materialiser_handle = 0;
  std::uint32_t materialiser = 0;

  MaterialisedWorker() {
    worker_handle = world.convert(8, services).value();
    entity::link_factory_converted_output_owner(store(), worker_handle, WORKER_ID, FACTORY, services);
    materialiser_handle = world.materialise(services).value();
    materialiser = static_cast<std::uint32_t>(materialiser_handle);
  }
  entity::EntityManager& store() { return world.w.store; }
  Entity& worker() { return *store().find_entity(WORKER_ID); }
  bool link() {
    return entity::link_factory_materialiser_output(store(), materialiser_handle, materialiser, worker_handle,
                                                    WORKER_ID, world.fx(), services);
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

// The materialiser a factory makes for its worker is the type's own, built
// where the worker was put with one draw and recorded for the factory; it
// takes the worker up (collected, carried in its program's carrying style,
// the materialiser wearing its model one raw unit above it) and, half a
// second on, sets it down where it stands, walking to its job, and goes.
TEST(ConvertedWorkerOutput, AFactorysMaterialiserCarriesItsWorkerOutAndSetsItDown) {
  MaterialisedWorker made;
  entity::EntityManager& store = made.store();
  const Entity& m = *store.find_entity(made.materialiser);
  EXPECT_EQ(m.entity_type, entity::type93_materialiser::MATERIALISER_TYPE);
  EXPECT_EQ(made.materialiser_handle, store.actor_lease(made.materialiser));
  const entity::RawPosition worker_at = entity::RawPosition::from_packed(made.worker().position_raw());
  const entity::RawPosition made_at = entity::RawPosition::from_packed(m.position_raw());
  EXPECT_EQ(made_at.x, OUTPUT_X);
  EXPECT_EQ(made_at.z, FACTORY_Z);
  // The materialiser's record asks for the ground under it.
  EXPECT_EQ(made_at.y, made.world.w.terrain.bilinear_height_raw(OUTPUT_X, FACTORY_Z));
  ASSERT_EQ(store.factory_output_materialisers.size(), 1u);
  EXPECT_EQ(store.factory_output_materialisers[0].entity_id, made.materialiser);
  EXPECT_EQ(store.factory_output_materialisers[0].factory, FACTORY);

  const std::uint32_t random = made.world.w.world.world_fx.random.state;
  ASSERT_TRUE(made.link());
  EXPECT_EQ(made.world.w.world.world_fx.random.state, random);  // the link draws nothing
  const Entity& held = made.worker();
  EXPECT_EQ(held.carrier_id, std::optional<std::uint32_t>(made.materialiser));
  EXPECT_EQ(held.state_flags.known_mask & 0x41800u, 0x41800u);
  EXPECT_EQ(held.state_flags.value & 0x41800u, 0x1000u);  // collected, neither held still nor slot-lit
  EXPECT_EQ(Intro2Type8Owner::published_graph(held)->kind, intro2_type8::TaskKind::Carried);
  const Entity& dressed = *store.find_entity(made.materialiser);
  EXPECT_EQ((*dressed.sub_j_runtime.known_value())->ids, std::vector<std::uint32_t>{WORKER_ID});
  EXPECT_EQ(dressed.active_model, held.active_model);
  EXPECT_EQ(dressed.model_slots[0], held.active_model);
  EXPECT_EQ(dressed.model_slots[2], held.active_model);
  EXPECT_EQ(entity::RawPosition::from_packed(dressed.position_raw()).y, worker_at.y + 1);
  ASSERT_EQ(store.materialiser_links.size(), 1u);
  const entity::MaterialiserLink& delivery = store.materialiser_links[0];
  EXPECT_EQ(delivery.word, entity::cargo_runtime::delivery_kind::FACTORY_OUTPUT);
  EXPECT_EQ(delivery.cargo_id, WORKER_ID);
  EXPECT_EQ(delivery.drop_point_raw, worker_at.packed());
  EXPECT_EQ(delivery.behavior_flags, store.type_metadata[8].initializer->state_policy);
  // One link per worker and per materialiser.
  EXPECT_FALSE(made.link());
  EXPECT_EQ(store.materialiser_links.size(), 1u);

  // The scheduler has taken the worker's birth; the late pass sets it down.
  specialized_actor_task_production::SpecializedActorTaskScheduler scheduler;
  scheduler.register_intro2_type8(Intro2Type8Owner::take_birth(made.worker()).value());
  gameplay_notifications::GameplayNotifications notifications;
  entity::cargo_attachment::LiveCargoCallbacks callbacks(
      scheduler, specialized_actor_task_production::shipped_family_table(), made.world.w.world.world_fx, notifications, 0);
  int frames = 0;
  for (; frames < 40 && store.find_entity(made.materialiser) != nullptr; ++frames) {
    entity::cargo_runtime::update_late_tail_materialisers(store, callbacks, made.world.w.terrain, 20000);
  }
  EXPECT_TRUE(callbacks.blocked_log.empty()) << callbacks.blocked_log.front().second;
  EXPECT_EQ(store.find_entity(made.materialiser), nullptr);
  // The first pass sets the materialiser on the ground, a move that starts
  // its effect and its timer; half a second of 20,000 µs frames later the
  // worker is let go.
  EXPECT_EQ(frames, 27);
  const Entity& set_down = made.worker();
  EXPECT_FALSE(set_down.carrier_id);
  EXPECT_EQ(entity::RawPosition::from_packed(set_down.position_raw()).x, OUTPUT_X);
  EXPECT_EQ(entity::RawPosition::from_packed(set_down.position_raw()).z, FACTORY_Z);
  EXPECT_EQ(Intro2Type8Owner::published_graph(set_down)->kind, intro2_type8::TaskKind::GoToJob);
  EXPECT_TRUE(store.materialiser_links.empty());
}

// The late pass sets a factory's worker down only from the materialiser that
// holds it and while the scheduler's owner of it stands at a completed
// boundary; a refused release is told and the worker stays held for a
// later frame.
TEST(ConvertedWorkerOutput, AHeldWorkerIsSetDownOnlyUnderItsOwnerAndByItsCarrier) {
  MaterialisedWorker made;
  ASSERT_TRUE(made.link());
  entity::EntityManager& store = made.store();
  const std::uint64_t placement = entity::cargo_runtime::placement_at(store.materialiser_links[0].drop_point_raw);
  specialized_actor_task_production::SpecializedActorTaskScheduler scheduler;
  gameplay_notifications::GameplayNotifications notifications;
  const auto callbacks = [&] {
    return entity::cargo_attachment::LiveCargoCallbacks(
        scheduler, specialized_actor_task_production::shipped_family_table(), made.world.w.world.world_fx,
        notifications, 0);
  };
  auto ownerless = callbacks();
  EXPECT_FALSE(ownerless.prepare_release(store, WORKER_ID, made.materialiser, placement));
  EXPECT_EQ(ownerless.blocked_log, (std::vector<std::pair<std::uint32_t, std::string>>{
                                       {WORKER_ID, "\"Type8 task callback is not at a completed boundary\""}}));

  // The scheduler takes the worker's birth (which marks it taken).
  scheduler.register_intro2_type8(Intro2Type8Owner::take_birth(made.worker()).value());
  const Entity held = made.worker();
  auto elsewhere = callbacks();
  EXPECT_FALSE(elsewhere.prepare_release(store, WORKER_ID, FACTORY_ID, placement));
  ASSERT_EQ(elsewhere.blocked_log.size(), 1u);
  EXPECT_EQ(elsewhere.blocked_log[0].first, WORKER_ID);
  EXPECT_NE(elsewhere.blocked_log[0].second.find("Type8 release components"), std::string::npos)
      << elsewhere.blocked_log[0].second;
  EXPECT_EQ(made.worker(), held);

  auto holder = callbacks();
  auto plan = holder.prepare_release(store, WORKER_ID, made.materialiser, placement);
  ASSERT_TRUE(plan);
  EXPECT_EQ(made.worker(), held) << "preparing changes nothing";
  holder.commit_release(store, std::move(*plan));
  EXPECT_FALSE(made.worker().carrier_id);
  EXPECT_TRUE(holder.blocked_log.empty());
}

// Every prerequisite of the link refuses before anything changes: no
// attach, no carrier, no delivery, no draw.
TEST(ConvertedWorkerOutput, AMaterialiserLinkThatCannotHoldItsWorkerChangesNothing) {
  struct Case {
    std::string_view what;
    std::function<void(MaterialisedWorker&)> change;
    std::function<bool(MaterialisedWorker&)> link = [](MaterialisedWorker& m) { return m.link(); };
  };
  const auto link_with = [](std::uint64_t m_handle, std::uint32_t m, std::uint64_t w_handle, std::uint32_t w) {
    return [=](MaterialisedWorker& made) {
      return entity::link_factory_materialiser_output(made.store(), m_handle, m, w_handle, w, made.world.fx(),
                                                      made.services);
    };
  };
  const Case cases[] = {
      {"the materialiser as its own output", [](MaterialisedWorker&) {},
       [&](MaterialisedWorker& m) {
         return link_with(m.materialiser_handle, m.materialiser, m.materialiser_handle, m.materialiser)(m);
       }},
      {"a materialiser handle of another frame", [](MaterialisedWorker&) {},
       [&](MaterialisedWorker& m) {
         return link_with(m.materialiser_handle + (std::uint64_t{1} << 32), m.materialiser, m.worker_handle,
                          WORKER_ID)(m);
       }},
      {"a materialiser the factory did not make",
       [](MaterialisedWorker& m) { m.store().factory_output_materialisers.clear(); }},
      {"an unusable materialiser record",
       [](MaterialisedWorker& m) {
         m.store().factory_output_materialisers[0].publication_tag = entity::FactoryMaterialiserRecord::UNUSABLE;
       }},
      {"a worker the factory did not convert", [](MaterialisedWorker& m) { m.store().factory_converted_outputs.clear(); }},
      {"a worker of another production",
       [](MaterialisedWorker& m) { m.store().factory_converted_outputs[0].factory.state_version += 1; }},
      {"the factory gone",
       [](MaterialisedWorker& m) {
         const std::uint32_t factory = FACTORY_ID;
         m.store().remove_live_entity_ids(std::span(&factory, 1));
       }},
      {"a worker no longer of its family", [](MaterialisedWorker& m) { m.worker().intro2_type8_runtime.reset(); }},
      {"a worker already carried", [](MaterialisedWorker& m) { m.worker().carrier_id = FACTORY_ID; }},
      {"a materialiser already holding one",
       [](MaterialisedWorker& m) {
         m.store().find_entity(m.materialiser)->sub_j_runtime =
             entity::RetailOptional<sub_j_attachment::SubJAttachmentRuntime>::known(
                 entity::type93_materialiser::type93_attachment_runtime(FACTORY_ID));
       }},
      {"a delivery naming the worker",
       [](MaterialisedWorker& m) { m.store().materialiser_links.push_back({.materialiser_id = 99, .cargo_id = WORKER_ID}); }},
      {"a worker whose model selection is unknown",
       [](MaterialisedWorker& m) { m.worker().state_flags.known_mask &= ~0x4000u; }},
      {"no world effects to sound the pick-up", [](MaterialisedWorker&) {},
       [](MaterialisedWorker& m) {
         entity::WorldFxAccess fx = m.world.fx();
         fx.effects = nullptr;
         return entity::link_factory_materialiser_output(m.store(), m.materialiser_handle, m.materialiser,
                                                         m.worker_handle, WORKER_ID, fx, m.services);
       }},
  };
  for (const Case& c : cases) {
    MaterialisedWorker made;
    c.change(made);
    const std::vector<Entity> before(made.store().entities().begin(), made.store().entities().end());
    const std::vector<entity::MaterialiserLink> deliveries = made.store().materialiser_links;
    const std::uint32_t random = made.world.w.world.world_fx.random.state;
    const std::size_t events = made.world.w.world.world_fx.events.size();
    EXPECT_FALSE(c.link(made)) << c.what;
    EXPECT_TRUE(std::ranges::equal(made.store().entities(), before)) << c.what;
    EXPECT_EQ(made.store().materialiser_links, deliveries) << c.what;
    EXPECT_EQ(made.world.w.world.world_fx.random.state, random) << c.what;
    EXPECT_EQ(made.world.w.world.world_fx.events.size(), events) << c.what;
  }
}

// The materialiser's construction asks for the materialiser's own record and
// a factory still producing under its version; a refusal appends nothing.
TEST(ConvertedWorkerOutput, AFactoryMakesNoMaterialiserOfAnotherRecordOrForAnotherProduction) {
  struct Case {
    std::string_view what;
    std::function<void(ConvertedWorkerWorld&)> change;
  };
  const Case cases[] = {
      {"a record with two behaviour rows",
       [](ConvertedWorkerWorld& w) {
         testkit::CollisionSpec record = testkit::type93_materialiser_type();
         record.trailer.push_back({1, 1, entity::type93_materialiser::MATERIALISER_CLASS});
         w.w.store.type_metadata[93] = entity::test_world::authored_types(1, {{0, record}}).front();
       }},
      {"a record of another lifetime",
       [](ConvertedWorkerWorld& w) {
         testkit::CollisionSpec record = testkit::type93_materialiser_type();
         record.u32_at(172, 999);
         w.w.store.type_metadata[93] = entity::test_world::authored_types(1, {{0, record}}).front();
       }},
      {"a table without type 93", [](ConvertedWorkerWorld& w) { w.w.store.type_metadata.resize(93); }},
      {"the factory gone",
       [](ConvertedWorkerWorld& w) {
         const std::uint32_t factory = FACTORY_ID;
         w.w.store.remove_live_entity_ids(std::span(&factory, 1));
       }},
      {"an output word after the type", [](ConvertedWorkerWorld&) {}},
  };
  for (const Case& c : cases) {
    ConvertedWorkerWorld world(0);
    ConvertedOutputFactoryServices services;
    world.w.store.type_metadata[93] = entity::test_world::authored_types(1, {{0, testkit::type93_materialiser_type()}}).front();
    c.change(world);
    const std::size_t entities = world.w.store.entities().size();
    const std::uint32_t next = world.w.store.next_entity_id;
    const std::uint32_t random = world.w.world.world_fx.random.state;
    entity::FactoryOutputDescriptor output = world.output_of(93);
    if (c.what == "an output word after the type") output.reserved = 1;
    EXPECT_FALSE(entity::append_factory_output_materialiser(world.w.store, FACTORY, output, world.w.terrain, world.fx(),
                                                            services))
        << c.what;
    EXPECT_EQ(world.w.store.entities().size(), entities) << c.what;
    EXPECT_EQ(world.w.store.next_entity_id, next) << c.what;
    EXPECT_TRUE(world.w.store.factory_output_materialisers.empty()) << c.what;
    EXPECT_EQ(world.w.world.world_fx.random.state, random) << c.what;
  }
}

}  // namespace
}  // namespace qel_game::intro2_type66::converted_worker_output_test
