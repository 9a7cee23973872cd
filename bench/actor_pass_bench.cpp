// The scheduler's per-frame pass over a level of stand-in actors: every owner
// ticked through a family that keeps it and reports it advanced.
// Target: at most 0.1 ms a pass at 1,000 entities and 800 owners.

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "qel_game/data/resource_cache.hpp"
#include "qel_game/scheduler/pass.hpp"
#include "qel_game/world_fx/static_damage.hpp"
#include "qel_game/world_fx/world_fx.hpp"
#include "testkit/scheduler_family_stubs.hpp"
#include "testkit/terrain_grid.hpp"
#include "bench_main.hpp"

namespace actor_pass_bench {

namespace {

namespace sched = qel_game::specialized_actor_task_production;
using sched::SpecializedActorTaskFamily;

// Keeps its owner and reports it advanced, noting nothing.
class KeepingFamily final : public sched::SpecializedActorTaskFamilyOperations {
 public:
  explicit KeepingFamily(SpecializedActorTaskFamily family) : family_(family) {}
  SpecializedActorTaskFamily family() const override { return family_; }
  sched::FamilyTickResult tick(qel_game::entity::EntityManager&, sched::SpecializedActorTaskOwner&& owner,
                               sched::FamilyTickContext&) const override {
    const std::uint32_t id = owner.entity_id();
    return {std::move(owner),
            sched::SpecializedActorTaskProductionOutcome::make<F>(sched::CommonFamilyOutcome::advanced(id))};
  }
  bool completed_boundary(const sched::SpecializedActorTaskOwner&,
                          const qel_game::entity::EntityManager&) const override {
    return true;
  }

 private:
  // All the families used here share the common result shape.
  static constexpr SpecializedActorTaskFamily F = SpecializedActorTaskFamily::NativeType30;
  SpecializedActorTaskFamily family_;
};

// `entities` actors, the first `owners` of them (spread over the store) with
// owners of four families: two plain, two whose ticks get the custody cursor.
void BM_TickWithRandom(benchmark::State& state) {
  const auto entity_count = static_cast<std::uint32_t>(state.range(0));
  const auto owner_count = static_cast<std::uint32_t>(state.range(1));
  constexpr std::uint32_t LEASE = 7;
  constexpr std::array FAMILIES = {SpecializedActorTaskFamily::NativeType30, SpecializedActorTaskFamily::NativeType43,
                                   SpecializedActorTaskFamily::NativeType18, SpecializedActorTaskFamily::Intro2Type26};
  std::vector<std::unique_ptr<KeepingFamily>> kept;
  sched::SpecializedActorTaskFamilyTable families;
  for (const auto f : FAMILIES) {
    kept.push_back(std::make_unique<KeepingFamily>(f));
    families.install(*kept.back());
  }

  std::vector<qel_game::entity::Entity> entities;
  sched::SpecializedActorTaskScheduler scheduler;
  for (std::uint32_t id = 1; id <= entity_count; ++id) {
    entities.push_back(testkit::stub_entity(id, 30));
    // Owners go to every entity whose place falls on the owners' share, in family-grouped order.
  }
  for (const auto f : FAMILIES) {
    for (std::uint32_t k = 0; k < owner_count; ++k) {
      const std::uint32_t id = 1 + static_cast<std::uint32_t>(std::uint64_t{k} * entity_count / owner_count);
      if (FAMILIES[k % FAMILIES.size()] != f) continue;
      scheduler.owners.push_back(testkit::stub_owner(f, id, std::uint64_t{LEASE} << 32 | id));
    }
  }
  auto store = testkit::stub_store(LEASE, std::move(entities));

  qel_game::resource_cache::ResourceCache cache({});
  qel_game::level::LevelState level;
  level.terrain = testkit::terrain_grid(testkit::flat_terrain(-2, 0));
  level.level_desc.emplace();
  cache.append_level(std::move(level));
  qel_game::world_fx::WorldFx fx;
  qel_game::static_damage::StaticDamageScheduler static_damage;
  qel_game::gameplay_notifications::GameplayNotifications notifications;
  const sched::ActorTaskPassInputs inputs{.player_world = std::nullopt,
                                          .resource_cache = cache,
                                          .world_fx = fx,
                                          .static_damage = static_damage,
                                          .hive_context = nullptr,
                                          .frame_micros = 8000,
                                          .step_micros = 8000,
                                          .tick = 1,
                                          .quiet = false,
                                          .birth_row_selector = false};
  for (auto _ : state) {
    const auto pass = sched::tick_with_random(scheduler, store, inputs, notifications, families);
    if (pass.outcomes.size() != owner_count) state.SkipWithError("not every owner was ticked");
    benchmark::DoNotOptimize(pass);
  }
  state.SetItemsProcessed(state.iterations() * owner_count);
}
BENCHMARK(BM_TickWithRandom)->Args({1000, 800})->Args({2000, 800})->Unit(benchmark::kMicrosecond);

}  // namespace

}  // namespace actor_pass_bench

QEL_BENCHMARK_MAIN();
