// The type-13 gunners' frame: 200 published gunners among 1,000 entities,
// each ticked through its world owner once per frame (the checks, the
// scheduler prefix, its task and one common-mover frame over the landscape):
// target 2 µs per gunner-frame averaged over 600 frames, with no heap
// allocation once running.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "qel_game/families/intro2_type13/live.hpp"
#include "qel_game/families/intro2_type13/world.hpp"
#include "qel_game/world_fx/world_fx.hpp"
#include "testkit/authored_test_world.hpp"
#include "testkit/type13_type.hpp"
#include "allocation_count.hpp"
#include "bench_main.hpp"

namespace type13_bench {

namespace {

namespace t13 = qel_game::intro2_type13;

constexpr std::size_t GUNNERS = 200;
constexpr std::size_t ENTITIES = 1000;
constexpr int TYPE13_BENCH_FRAMES = 600;
// Where the opening world's gunner is born; each bench gunner is born there
// and then moved to its own place in the air over the land.
constexpr std::uint64_t BIRTH_PLACE = 0xB300 | std::uint64_t{0x0200} << 16 | std::uint64_t{0x2800} << 32;

struct Type13BenchWorld {
  qel_game::entity::EntityManager store;
  qel_formats::terrain::TerrainGrid terrain = qel_game::entity::test_world::land_with_bay();
  qel_game::world_fx::WorldFx effects;
  std::vector<std::optional<qel_game::Intro2Type13WorldOwner>> owners;
  std::string why;  // what stopped a gunner, once one stops
  std::uint64_t moved = 0;  // gunner-frames that ran the gunner's tasks and mover

  Type13BenchWorld() {
    store.type_metadata = qel_game::entity::test_world::authored_types(14, {{t13::TYPE13, testkit::type13_collision_type()}});
    qel_formats::world_random::WorldRandom random{0x43882AD6};
    for (std::uint32_t id = 1; id <= ENTITIES; ++id) {
      qel_game::entity::Entity e;
      e.id = id;
      e.state_flags = {0x0, 0xFFFFFFFFu};
      if (id <= GUNNERS) {
        // The spawn list's state word: task-driven and in detailed view.
        e.state_flags = {0x06078805, 0xFFFFFFFFu};
        e.entity_type = t13::TYPE13;
        e.model_slots.fill(t13::TYPE13_MODEL);
        e.active_model = t13::TYPE13_MODEL;
        e.set_position_raw(BIRTH_PLACE);
        t13::prepare_type13_construction(e, store.type_metadata[t13::TYPE13]);
        if (!t13::publish_intro2_type13(e, store.type_metadata[t13::TYPE13], random)) {
          throw std::runtime_error("a bench gunner was refused");
        }
        const std::uint64_t x = 0x3000 + (id % 20) * 0x0C00;
        const std::uint64_t z = 0x3000 + (id / 20) * 0x1000;
        e.set_position_raw(x | std::uint64_t{0x1400} << 16 | z << 32);
      } else {
        e.position = {static_cast<float>(id % 250), 0.0f, static_cast<float>(id % 97)};
      }
      store.append_live_entity(std::move(e));
    }
    for (std::uint32_t id = 1; id <= GUNNERS; ++id) {
      auto owner = t13::adopt_entity(store, id);
      if (!owner) throw std::runtime_error("a bench gunner was not adopted");
      owners.push_back(std::move(*owner));
    }
  }

  // One frame of every gunner; false when one stopped.
  bool frame() {
    const std::optional<t13::Type13FrameRecord> record = t13::Type13FrameRecord{20'000};
    for (auto& owner : owners) {
      if (!owner) return false;
      t13::Type13WorldTickResult ticked = t13::tick_intro2_type13_world_owner_with_random(
          store, &effects, &terrain, *owner, record, effects.random);
      if (!ticked.owner || ticked.outcome.kind == t13::Intro2Type13WorldTickOutcome::Kind::WorldBlocked) {
        why = "outcome " + std::to_string(static_cast<int>(ticked.outcome.kind));
        return false;
      }
      if (ticked.outcome.kind == t13::Intro2Type13WorldTickOutcome::Kind::Scheduler) ++moved;
      owner = std::move(ticked.owner);
    }
    // The frame drains what the ticks queued (their sounds), as the game's does.
    effects.events.clear();
    return true;
  }
};

void BM_Type13Frame(benchmark::State& state) {
  Type13BenchWorld w;
  for (int i = 0; i < 4; ++i) w.frame();
  const std::uint64_t before = bench::allocations.load();
  std::uint64_t frames = 0;
  for (auto _ : state) {
    for (int i = 0; i < TYPE13_BENCH_FRAMES; ++i) {
      if (!w.frame()) {
        state.SkipWithError(("a gunner stopped: " + w.why).c_str());
        return;
      }
    }
    frames += TYPE13_BENCH_FRAMES;
  }
  // Read before the counters are set: their map allocates.
  const std::uint64_t allocated = bench::allocations.load() - before;
  const double gunner_frames = static_cast<double>(frames * w.owners.size());
  state.counters["per_gunner_frame"] =
      benchmark::Counter(gunner_frames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["target"] = 2e-6;
  state.counters["task_frames_share"] = gunner_frames == 0 ? 0.0 : static_cast<double>(w.moved) / (gunner_frames + 4.0 * GUNNERS);
  state.counters["allocations_per_gunner_frame"] =
      gunner_frames == 0 ? 0.0 : static_cast<double>(allocated) / gunner_frames;
}
BENCHMARK(BM_Type13Frame)->Iterations(1);

}  // namespace

}  // namespace type13_bench

QEL_BENCHMARK_MAIN();
