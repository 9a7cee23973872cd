// Common dying at scale: 200 dying actors (the planned mover's families)
// among 2,000 entities, each ticked once a frame through its owner as the
// scheduler ticks it, in frame storage kept from frame to frame as the
// family keeps it: the owner's checks, the timing step, one null-target
// mover frame, the attitude, gravity, wind, surface and motion commit.
// Target: 0.4 µs per actor-frame on average, with no heap allocation. The
// dying tasks are set back between frames (outside the timing) so that no
// actor reaches the end of its dying.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "qel_game/families/intro2_common_dying/world.hpp"
#include "qel_game/scheduler/family_table.hpp"
#include "qel_game/scheduler/task_states/common_dying_task_state.hpp"
#include "testkit/common_dying_world.hpp"
#include "testkit/doubles/common_dying_families.hpp"
#include "allocation_count.hpp"
#include "bench_main.hpp"

namespace common_dying_bench {

namespace {

namespace cd = qel_game::intro2_common_dying;
using qel_game::actor_task_dispatcher::ActorTaskRuntime;
using qel_game::actor_task_dispatcher::ActorTaskRuntimeFamily;

constexpr std::size_t ENTITIES = 2000;
constexpr std::size_t DYING = 200;
constexpr std::uint32_t FIRST_DYING = 1000;

void BM_CommonDying200In2000(benchmark::State& state) {
  testkit::CommonDyingWorld w(cd::CommonDyingFamily::Type58);
  const testkit::CommonDyingFamilyChecksDouble checks(cd::CommonDyingFamily::Type58);
  const qel_game::entity::Entity dying_template = w.actor();
  // Bystanders first, then the dying actors.
  std::vector<qel_game::entity::Entity> others;
  for (std::uint32_t id = 3000; others.size() < ENTITIES - DYING - 1; ++id) {
    qel_game::entity::Entity e = qel_game::entity::Entity::unresolved_port_entity(id, 5, 1, 1);
    others.push_back(std::move(e));
  }
  for (auto& e : others) w.store().append_live_entity(std::move(e));
  std::vector<cd::Intro2CommonDyingOwner> owners;
  for (std::uint32_t i = 0; i < DYING; ++i) {
    qel_game::entity::Entity e = dying_template;
    e.id = FIRST_DYING + i;
    e.position[0] = static_cast<float>(i % 20) * 12.0f + 4.0f;
    e.position[2] = static_cast<float>(i / 20) * 12.0f + 4.0f;
    w.store().append_live_entity(std::move(e));
    auto published = cd::publish_common_dying(w.store(), FIRST_DYING + i, w.world.world_fx, false, checks);
    if (!published || !*published) {
      state.SkipWithError("a dying actor was not published");
      return;
    }
    owners.push_back(**published);
  }
  qel_game::specialized_actor_task_production::FamilyTickStorage storage;
  const cd::world::LentWorld lent{w.world.cache, w.world.world_fx, 20000, 100, &storage.dying_frame()};
  const auto set_back = [&] {
    for (const auto& owner : owners) {
      auto& tasks = w.store().find_entity(owner.entity_id)->actor_tasks;
      (void)tasks.begin_exact_visit_with(owner.visit.slot, owner.visit.task_id, [](ActorTaskRuntime& r) {
        r.get_if<ActorTaskRuntimeFamily::CommonDying>()->elapsed_ms = 0;
      });
      (void)tasks.finish_exact_visit(owner.visit.task_id);
    }
    w.world.world_fx.events.clear();  // the audio pass takes the sounds every frame
  };
  std::uint64_t advanced = 0;
  const auto frame = [&] {
    for (const auto& owner : owners) {
      const cd::world::Intro2CommonDyingTick t = cd::world::tick_intro2_common_dying(w.store(), owner, lent, checks);
      advanced += t.outcome.kind == cd::world::Intro2CommonDyingOutcome::Kind::Advanced;
    }
  };
  frame();  // the sound queue and the particle pool reach their working size
  set_back();
  std::uint64_t frames = 0;
  advanced = 0;
  const std::uint64_t before = bench::allocations.load();
  for (auto _ : state) {
    frame();
    frames += DYING;
    state.PauseTiming();
    set_back();
    state.ResumeTiming();
  }
  // Read before the counters are set: each new counter is a node of their map.
  const std::uint64_t made = bench::allocations.load() - before;
  state.counters["per_actor_frame"] =
      benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["target"] = 400e-9;
  state.counters["advanced_share"] = frames == 0 ? 0.0 : static_cast<double>(advanced) / static_cast<double>(frames);
  state.counters["allocations_per_frame"] = frames == 0 ? 0.0 : static_cast<double>(made) / static_cast<double>(frames);
}
BENCHMARK(BM_CommonDying200In2000);

}  // namespace

}  // namespace common_dying_bench

QEL_BENCHMARK_MAIN();
