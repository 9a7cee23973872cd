// Common dying at scale: 200 dying actors (the planned mover's families)
// among 2,000 entities, each ticked once a frame through its owner as the
// scheduler ticks it, in frame storage kept from frame to frame as the
// family keeps it: the owner's checks, the timing step, one null-target
// mover frame, the attitude, gravity, wind, surface and motion commit.
// Target: 0.4 µs per actor-frame on average, with no heap allocation. The
// dying tasks are set back between frames (outside the timing) so that no
// actor reaches the end of its dying. The same frames run once more through
// the family's entry, as the scheduler reaches it, to show what the owner's
// record and the tick's result add.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "qel_game/families/intro2_common_dying/family.hpp"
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

// The 2,000-entity store with its 200 dying actors, published as the family
// publishes them, and the setting back of their dying between frames.
struct DyingCrowd {
  testkit::CommonDyingWorld w{cd::CommonDyingFamily::Type58};
  testkit::CommonDyingFamilyChecksDouble checks{cd::CommonDyingFamily::Type58};
  std::vector<cd::Intro2CommonDyingOwner> owners;

  // False when an actor could not be published.
  bool populate() {
    const qel_game::entity::Entity dying_template = w.actor();
    // Bystanders first, then the dying actors.
    std::vector<qel_game::entity::Entity> others;
    for (std::uint32_t id = 3000; others.size() < ENTITIES - DYING - 1; ++id) {
      qel_game::entity::Entity e = qel_game::entity::Entity::unresolved_port_entity(id, 5, 1, 1);
      others.push_back(std::move(e));
    }
    for (auto& e : others) w.store().append_live_entity(std::move(e));
    for (std::uint32_t i = 0; i < DYING; ++i) {
      qel_game::entity::Entity e = dying_template;
      e.id = FIRST_DYING + i;
      e.position.set(0, static_cast<float>(i % 20) * 12.0f + 4.0f);
      e.position.set(2, static_cast<float>(i / 20) * 12.0f + 4.0f);
      w.store().append_live_entity(std::move(e));
      auto published = cd::publish_common_dying(w.store(), FIRST_DYING + i, w.world.world_fx, false, checks);
      if (!published || !*published) return false;
      owners.push_back(**published);
    }
    return true;
  }

  void set_back() {
    for (const auto& owner : owners) {
      auto& tasks = w.store().find_entity(owner.entity_id)->actor_tasks;
      (void)tasks.begin_exact_visit_with(owner.visit.slot, owner.visit.task_id, [](ActorTaskRuntime& r) {
        r.get_if<ActorTaskRuntimeFamily::CommonDying>()->elapsed_ms = 0;
      });
      (void)tasks.finish_exact_visit(owner.visit.task_id);
    }
    w.world.world_fx.events.clear();  // the audio pass takes the sounds every frame
  }
};

// Runs `frame` (which ticks every owner once and returns how many advanced)
// as the timed frame, and reports per actor-frame.
template <class Frame>
void run_dying_frames(benchmark::State& state, DyingCrowd& crowd, Frame&& frame) {
  (void)frame();  // the sound queue and the particle pool reach their working size
  crowd.set_back();
  std::uint64_t frames = 0;
  std::uint64_t advanced = 0;
  const std::uint64_t before = bench::allocations.load();
  for (auto _ : state) {
    advanced += frame();
    frames += DYING;
    state.PauseTiming();
    crowd.set_back();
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

void BM_CommonDying200In2000(benchmark::State& state) {
  DyingCrowd crowd;
  if (!crowd.populate()) {
    state.SkipWithError("a dying actor was not published");
    return;
  }
  qel_game::specialized_actor_task_production::FamilyTickStorage storage;
  const cd::world::LentWorld lent{crowd.w.world.cache, crowd.w.world.world_fx, 20000, 100, &storage.dying_frame()};
  run_dying_frames(state, crowd, [&] {
    std::uint64_t advanced = 0;
    for (const auto& owner : crowd.owners) {
      const cd::world::Intro2CommonDyingTick t =
          cd::world::tick_intro2_common_dying(crowd.w.store(), owner, lent, crowd.checks);
      advanced += t.outcome.kind == cd::world::Intro2CommonDyingOutcome::Kind::Advanced;
    }
    return advanced;
  });
}
BENCHMARK(BM_CommonDying200In2000);

// The same frames through the family's entry, as the scheduler calls it:
// the owner in and out of the table's owner record, and the tick's result
// with its requests.
void BM_CommonDying200In2000ThroughFamily(benchmark::State& state) {
  namespace sched = qel_game::specialized_actor_task_production;
  constexpr auto DYING_FAMILY = sched::SpecializedActorTaskFamily::Intro2CommonDying;
  DyingCrowd crowd;
  if (!crowd.populate()) {
    state.SkipWithError("a dying actor was not published");
    return;
  }
  const cd::Intro2CommonDyingFamily entry(crowd.checks);
  std::vector<sched::SpecializedActorTaskOwner> owners;
  for (const auto& owner : crowd.owners) {
    owners.push_back(sched::SpecializedActorTaskOwner::make<DYING_FAMILY>(sched::OwnerRecord<DYING_FAMILY>(owner)));
  }
  sched::FamilyTickStorage storage;
  sched::FamilyTickContext context;
  context.frame_micros = 20000;
  context.tick = 100;
  context.world_fx = &crowd.w.world.world_fx;
  context.resource_cache = &crowd.w.world.cache;
  context.storage = &storage;
  run_dying_frames(state, crowd, [&] {
    std::uint64_t advanced = 0;
    for (const auto& owner : owners) {
      const sched::FamilyTickResult t = entry.tick(crowd.w.store(), sched::SpecializedActorTaskOwner(owner), context);
      const auto* outcome = t.outcome.get_if<DYING_FAMILY>();
      advanced += outcome != nullptr && outcome->kind == sched::CommonFamilyOutcome::Kind::Advanced;
    }
    return advanced;
  });
}
BENCHMARK(BM_CommonDying200In2000ThroughFamily);

}  // namespace

}  // namespace common_dying_bench

QEL_BENCHMARK_MAIN();
