// The working factory's production frame, the owner machine driven to its
// end by a host that performs every action at once: a frame with no action
// (a producing factory whose status is not published) against 2 µs per
// factory-frame, and the product's frame with its seven production actions
// (spawn, link, text 209, lifetime, voices, status, dirty flag) against
// 15 µs; neither allocates on the heap. And the working factory's whole tick
// in a world the campaign construction built: a producing factory's frame
// against the same 2 µs per factory-frame.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <variant>

#include "allocation_count.hpp"
#include "bench_main.hpp"
#include "qel_game/families/factory_production/factory_production_owner.hpp"
#include "testkit/working_factory_world.hpp"

namespace factory_bench {
namespace {

namespace owner = qel_game::factory_production_owner;
namespace live = qel_game::factory_production_live;
using qel_game::factory_production::FactoryProductionRuntime;
using qel_game::factory_production::FactoryProductionTemplate;

owner::FactoryProductionOwnerInputs level_one_inputs(std::int32_t progress, bool status_suppressed) {
  const FactoryProductionTemplate authored{.output_payload_packed = 128018,
                                           .scientist_capacity_raw = 2,
                                           .production_threshold_micros_raw = 6'000'000,
                                           .delivery_duration_micros_raw = 5'000'000,
                                           .cooldown_duration_micros_raw = -1000,
                                           .understaffed_limit_micros_raw = 0,
                                           .primary_loop_sound_id = 41,
                                           .secondary_loop_sound_id = 42};
  auto runtime = FactoryProductionRuntime::from_retail_template(authored, 99999);
  runtime.current_scientists_raw = 2;
  runtime.production_progress_micros_raw = progress;
  return {.factory = {.entity_id = 7, .allocation_identity = (std::uint64_t{3} << 32) | 8, .state_version = 1},
          .runtime = runtime,
          .published_flags = 1,
          .maximum_health = 99999,
          .health = 99999,
          .elapsed_micros = 20'000,
          .conversion_kind = 1,
          .position_xy = 0x0300'0100,
          .position_z = 0x0200,
          .status_suppressed = status_suppressed,
          .transaction_id = 11,
          .production_transaction_id = 12};
}

// One frame from admission to its end; the number of actions performed.
int run_frame(const owner::FactoryProductionOwnerInputs& inputs) {
  auto machine = owner::FactoryProductionOwnerMachine::admit(inputs);
  int actions = 0;
  for (;;) {
    auto polled = machine->poll();
    if (std::holds_alternative<owner::FactoryProductionOwnerFinished>(polled)) return actions;
    const auto* action = std::get_if<owner::FactoryProductionOwnerAction>(&polled);
    if (action == nullptr) return -1;
    const auto nested = owner::nested_phase(action->phase);
    owner::FactoryProductionOwnerResponse response{action->phase, live::FactoryAcknowledged{}};
    if (nested == live::FactoryProductionActionPhase::SpawnPickup)
      response.body = live::FactorySpawned{0x300000500, 500};
    if (!machine->resume(action->receipt, response)) return -1;
    ++actions;
  }
}

void run(benchmark::State& state, const owner::FactoryProductionOwnerInputs& inputs, int expected_actions,
         double target_us) {
  if (run_frame(inputs) != expected_actions) {
    state.SkipWithError("the frame took another course");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(run_frame(inputs));
  bench::per_call_counters(state, target_us, [&] { benchmark::DoNotOptimize(run_frame(inputs)); });
}

void BM_FactoryFrameWithoutAction(benchmark::State& state) { run(state, level_one_inputs(1'000'000, true), 0, 2.0); }
BENCHMARK(BM_FactoryFrameWithoutAction);

void BM_FactoryFrameSevenProductionActions(benchmark::State& state) {
  run(state, level_one_inputs(6'000'000 - 20'000, false), 7, 15.0);
}
BENCHMARK(BM_FactoryFrameSevenProductionActions);

// Sixteen factories that produce for a long time, each ticked once a frame
// with the owner its last tick handed back. A factory never finishes here:
// each is wound back to the start of its production long before its product
// is due (its pickup's birth is a spawn's cost, not a producing frame's), and
// every tick must have stepped the factory and no pickup may have appeared.
void BM_WorkingFactoryTick(benchmark::State& state) {
  constexpr std::uint32_t REWIND_TICKS = 50'000;  // 1,000 s of the 2,000 s production at 20 ms a frame
  std::vector<testkit::LevelDescWriter::Spawn> spawns;
  for (std::uint16_t i = 0; i < 16; ++i) {
    spawns.push_back(testkit::working_factory_spawn(i, static_cast<std::uint16_t>(0x4000 + 0x0400 * i), 0x3C00,
                                                    {.threshold_micros = 2'000'000'000}));
  }
  testkit::WorkingFactoryWorld world(spawns);
  std::vector<std::optional<qel_game::Intro2Type66Owner>> owners;
  for (std::uint32_t id : world.ids) owners.push_back(*qel_game::intro2_type66::adopt(world.manager, id));
  qel_game::intro2_type66::Intro2Type66TickReport report;
  const std::size_t entities = world.manager.entities().size();
  std::uint32_t tick = 0;
  bool stepped = true;
  auto frame = [&] {
    ++tick;
    for (auto& owner : owners) {
      if (!owner) continue;
      qel_game::intro2_type66::tick_intro2_type66_owner(report, world.manager, *owner, world.frame(tick));
      stepped = stepped && report.status == qel_game::intro2_type66::Intro2Type66TickStatus::Stepped && report.owner;
      owner = report.owner;
    }
    if (tick % REWIND_TICKS == 0) {
      for (std::uint32_t id : world.ids) {
        world.manager.find_entity(id)->factory_block->runtime.production_progress_micros_raw = 0;
      }
    }
  };
  bench::per_actor_frame_counters(state, frame, owners.size(), 2e-6);
  if (!stepped || world.manager.entities().size() != entities) state.SkipWithError("a factory tick took another course");
}
BENCHMARK(BM_WorkingFactoryTick);

}  // namespace
}  // namespace factory_bench

QEL_BENCHMARK_MAIN();
