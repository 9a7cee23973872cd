// Contacts at scale: a flyer's and a dying actor's surface contact with the
// terrain (the gates, the model's terrain walk, the push-out and the water
// classification; target 2 µs per actor-frame, no heap allocation), the
// surface-contact gates of an actor
// whose family check blocks it (the rolling boulder while its family is not built), the
// plan of a descriptor contact, and the fork of a 1,000-entity store that
// the Main-Base abort runs its transaction on. Targets: a blocked gate and
// a plan each 0.4 µs or less, with no heap allocation; the fork is reported
// per entity.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>

#include "qel_game/families/common/native_actor_descriptor_contact.hpp"
#include "qel_game/families/common/native_actor_surface_contact.hpp"
#include "allocation_count.hpp"
#include "qel_game/families/common/flying_surface_contact.hpp"
#include "qel_game/families/common/native_flying_surface_contact.hpp"
#include "testkit/doubles/player_hit.hpp"
#include "testkit/surface_contact_world.hpp"
#include "bench_main.hpp"

namespace contact_bench {

namespace {

namespace nasc = qel_game::native_actor_surface_contact;
namespace nadc = qel_game::native_actor_descriptor_contact;
using qel_game::entity::Entity;
using qel_game::entity::EntityManager;

constexpr std::uint32_t ENTITIES = 1000;

qel_game::resource_cache::ResourceCache one_model_cache() {
  qel_game::level::LevelState overlay;
  overlay.name = "models";
  overlay.system_id = 2;
  overlay.models.emplace();
  overlay.models->entries.resize(2);
  overlay.models->entries[1].index = 1;
  overlay.models->entries[1].collision_radius = 100;
  std::vector<qel_game::level::LevelState> preload;
  preload.push_back(std::move(overlay));
  return qel_game::resource_cache::ResourceCache(std::move(preload));
}

EntityManager boulder_store() {
  EntityManager store;
  store.type_metadata.resize(130);
  for (std::uint32_t id = 1; id <= ENTITIES; ++id) {
    Entity e;
    e.id = id;
    e.entity_type = 3;
    e.state_flags = {(1u << 15) | (1u << 16), 0xFFFFFFFFu};
    e.model_slots = {1, 1, 1, 1};
    store.append_live_entity(std::move(e));
  }
  return store;
}

void BM_BlockedSurfaceGate(benchmark::State& state) {
  const auto cache = one_model_cache();
  const EntityManager store = boulder_store();
  const qel_game::specialized_actor_task_production::SpecializedActorTaskFamilyTable families;
  const nasc::FamilyTableSurfaceChecks checks(families);
  std::uint32_t id = 1;
  const std::uint64_t before = bench::allocations.load();
  std::uint64_t contacts = 0;
  for (auto _ : state) {
    auto outcome = nasc::resolve_native_actor_surface_contact_with_playing({store, cache, checks}, id);
    benchmark::DoNotOptimize(outcome);
    id = id == ENTITIES ? 1 : id + 1;
    ++contacts;
  }
  state.counters["per_contact"] = benchmark::Counter(static_cast<double>(contacts), benchmark::Counter::kIsRate |
                                                                                     benchmark::Counter::kInvert);
  state.counters["target"] = 400e-9;
  state.counters["allocations_per_contact"] =
      contacts == 0 ? 0.0 : static_cast<double>(bench::allocations.load() - before) / static_cast<double>(contacts);
}
BENCHMARK(BM_BlockedSurfaceGate);

// A flyer resting on flat ground, its sphere in the ground each frame: the
// walk finds the contact, pushes it out and bounces it; it is put back
// before the next frame.
void BM_FlyerSurfaceContact(benchmark::State& state) {
  testkit::Flight w(0, 100, 0);
  const std::uint64_t start = w.flyer().position_raw();
  const std::uint64_t before = bench::allocations.load();
  std::uint64_t contacts = 0;
  for (auto _ : state) {
    w.flyer().set_motion_raw(start, 0);
    bool committed = false;
    auto outcome = qel_game::flying_surface_contact::resolve_null_hook_flying_surface(
        w.world, testkit::Flight::FLYER, testkit::Flight::SPHERE_MODEL, committed);
    benchmark::DoNotOptimize(outcome);
    ++contacts;
  }
  state.counters["per_contact"] = benchmark::Counter(static_cast<double>(contacts), benchmark::Counter::kIsRate |
                                                                                     benchmark::Counter::kInvert);
  state.counters["target"] = 2e-6;
  state.counters["allocations_per_contact"] =
      contacts == 0 ? 0.0 : static_cast<double>(bench::allocations.load() - before) / static_cast<double>(contacts);
}
BENCHMARK(BM_FlyerSurfaceContact);

// A full contact's figures: time per contact against its 2 µs target, the
// share that reached the walk's answer, and heap allocations per contact.
void report_applied_contacts(benchmark::State& state, std::uint64_t contacts, std::uint64_t applied,
                             std::uint64_t allocations_before) {
  const double count = static_cast<double>(contacts);
  state.counters["per_contact"] =
      benchmark::Counter(count, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["target"] = 2e-6;
  state.counters["applied"] = contacts == 0 ? 0.0 : static_cast<double>(applied) / count;
  state.counters["allocations_per_contact"] =
      contacts == 0 ? 0.0 : static_cast<double>(bench::allocations.load() - allocations_before) / count;
}

// The families' checks pass and the owner grants the change: the contact
// goes through its gates to the terrain walk.
struct GrantingSurfaceChecks final : nasc::NativeSurfaceFamilyChecks {
  bool allocation_authenticates(nasc::NativeSurfaceProfile, const EntityManager&, std::uint32_t) const override {
    return true;
  }
  bool metadata_authenticates(nasc::NativeSurfaceProfile,
                              const qel_game::entity::EntityTypeRuntimeMetadata&) const override {
    return true;
  }
  bool owner_grants_change(qel_game::specialized_actor_task_production::SpecializedActorTaskScheduler&,
                           const EntityManager&, std::uint32_t) const override {
    return true;
  }
  bool common_dying_adopts(const EntityManager&, std::uint32_t) const override { return true; }
};

// A dying type-17 actor under its class-12 style resting on flat ground,
// its sphere in the ground each frame: the gates, the walk, the push-out.
void BM_ActorSurfaceContact(benchmark::State& state) {
  testkit::Flight w(0, 100, 0, 0, 17);
  Entity& actor = w.flyer();
  actor.state_flags.value |= 1u << 14;
  qel_game::entity_behavior::BehaviorContextRuntime context = testkit::audited_context(12);
  qel_game::entity_behavior::BehaviorStyle dying;
  dying.class_id = 12;
  dying.frame_address = 0x4C7ED0;
  context.active_style.style = dying;
  actor.behavior_context =
      qel_game::entity::RetailOptional<qel_game::entity_behavior::BehaviorContextRuntime>::known(std::move(context));
  const std::uint64_t start = actor.position_raw();
  const GrantingSurfaceChecks checks;
  std::uint64_t applied = 0;
  const std::uint64_t before = bench::allocations.load();
  std::uint64_t contacts = 0;
  for (auto _ : state) {
    w.flyer().set_motion_raw(start, 0);
    w.flyer().state_flags.value &= ~testkit::Flight::GROUND_SEEN;
    auto outcome = nasc::resolve_native_actor_surface_contact_with_playing({w.store, w.cache, checks, &w.world},
                                                                          testkit::Flight::FLYER);
    applied += outcome.kind == nasc::NativeActorSurfaceContactOutcome::Kind::Applied ? 1 : 0;
    benchmark::DoNotOptimize(outcome);
    ++contacts;
  }
  report_applied_contacts(state, contacts, applied, before);
}
BENCHMARK(BM_ActorSurfaceContact);

// The flyer families' checks pass: a type-10 flyer's contact through its
// gates to the shared terrain walk.
struct PassingFlyerFamilies final : qel_game::native_flying_surface_contact::NativeFlyerFamilies {
  bool type10_metadata_authenticates(const EntityManager&, std::uint8_t) const override { return true; }
  bool type10_allocation_authenticates(const EntityManager&, std::uint32_t) const override { return true; }
  bool owner_completed(const qel_game::specialized_actor_task_production::SpecializedActorTaskScheduler&,
                       const EntityManager&, std::uint32_t) const override {
    return true;
  }
};

void BM_NativeFlyerSurfaceContact(benchmark::State& state) {
  testkit::Flight w(0, 100, 0, 0, 10);
  qel_game::entity_behavior::BehaviorContextRuntime context = testkit::audited_context(12);
  qel_game::entity_behavior::BehaviorStyle plain;
  plain.frame_address = 0x4C74F8;
  context.active_style.style = plain;
  w.flyer().behavior_context =
      qel_game::entity::RetailOptional<qel_game::entity_behavior::BehaviorContextRuntime>::known(std::move(context));
  const std::uint64_t start = w.flyer().position_raw();
  PassingFlyerFamilies families;
  std::uint64_t applied = 0;
  const std::uint64_t before = bench::allocations.load();
  std::uint64_t contacts = 0;
  for (auto _ : state) {
    w.flyer().set_motion_raw(start, 0);
    auto outcome = qel_game::native_flying_surface_contact::resolve_native_flying_surface_contact_with_playing(
        {w.world, families, false}, testkit::Flight::FLYER);
    applied += outcome.kind == qel_game::native_flying_surface_contact::FlyingSurfaceContactOutcome::Kind::Applied;
    benchmark::DoNotOptimize(outcome);
    ++contacts;
  }
  report_applied_contacts(state, contacts, applied, before);
}
BENCHMARK(BM_NativeFlyerSurfaceContact);

void BM_DescriptorPlanAhead(benchmark::State& state) {
  const nadc::DescriptorBodyBasis basis{.normal = {0x40000000, 0, 0}, .position = {100, 0, 100}};
  const nadc::RouteDescriptor route{.target = {3000, 0, 3000}};
  const nadc::DescriptorTopology topology{.sub_a = {true, nadc::DescriptorSubARuntime{{1, 300}, 1, 80}},
                                          .target_speed_base_raw = 400,
                                          .sub_d = nadc::DescriptorSubDValues{64, true}};
  qel_formats::world_random::WorldRandom random{42};
  const std::uint64_t before = bench::allocations.load();
  std::uint64_t plans = 0;
  for (auto _ : state) {
    auto plan = nadc::plan_ahead(basis, 7, {400, 0, 100}, route, topology, random);
    benchmark::DoNotOptimize(plan);
    ++plans;
  }
  state.counters["per_plan"] =
      benchmark::Counter(static_cast<double>(plans), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["target"] = 400e-9;
  state.counters["allocations_per_plan"] =
      plans == 0 ? 0.0 : static_cast<double>(bench::allocations.load() - before) / static_cast<double>(plans);
}
BENCHMARK(BM_DescriptorPlanAhead);

void BM_AbortFork1000(benchmark::State& state) {
  const EntityManager store = boulder_store();
  std::uint64_t forks = 0;
  for (auto _ : state) {
    EntityManager fork = store.fork_for_main_base_abort_transaction();
    benchmark::DoNotOptimize(fork);
    ++forks;
  }
  state.counters["per_entity"] = benchmark::Counter(static_cast<double>(forks * ENTITIES),
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_AbortFork1000);

}  // namespace

}  // namespace contact_bench

QEL_BENCHMARK_MAIN();
