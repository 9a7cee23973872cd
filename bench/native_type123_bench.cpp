// Type-123 persons in a store of 1,000 entities: 300 persons, each born by
// its birth on a flat landscape (attracting attention or wandering), among
// 700 idle entities and one carrier.
// - BM_Type123PersonFrame: a frame of every person's full tick (the
//   scheduler prefix, its task with the mover frame, the sound, the basis,
//   the wind, the ground, the surface pass and the motion), against 2 µs per
//   person-frame, with the heap allocations per person-frame.
// - BM_Type123AttachRelease: every person attached to the carrier (prepare
//   and commit), then released where it hangs (prepare and commit, its new
//   root chosen); the time of one attach and of one release, each against
//   2 µs, and the allocations of each.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "qel_game/families/native_type123/cargo.hpp"
#include "qel_game/families/native_type123/world.hpp"
#include "testkit/four_choice_person.hpp"
#include "testkit/four_choice_world.hpp"
#include "allocation_count.hpp"
#include "bench_main.hpp"

namespace native_type123_bench {

namespace {

namespace t123 = qel_game::native_type123;

constexpr std::uint32_t PERSONS = 300;
constexpr std::uint32_t ENTITIES = 1000;
constexpr std::uint32_t FIRST_ID = 10;
constexpr std::uint32_t CARRIER = FIRST_ID + ENTITIES;

struct Crowd : testkit::FourChoiceWorld {
  std::vector<qel_game::Type123Owner> owners;
  std::string failure;

  Crowd() {
    try {
      for (std::uint32_t i = 0; i < PERSONS; ++i) {
        const auto x = static_cast<std::uint16_t>(0x1000 + 0x0C00 * (i % 20));
        const auto z = static_cast<std::uint16_t>(0x1000 + 0x0C00 * (i / 20));
        born(FIRST_ID + i, t123::TYPE123, x, z);
      }
      for (std::uint32_t i = PERSONS; i < ENTITIES - 1; ++i) {
        store.append_live_entity(testkit::four_choice_neighbour(FIRST_ID + i, 0, 0x2000, 0x2000));
      }
      qel_game::entity::Entity carrier = testkit::four_choice_neighbour(CARRIER, 8, 0x1000, 0x1000);
      carrier.live = 1;
      store.append_live_entity(std::move(carrier));
      for (std::uint32_t i = 0; i < PERSONS; ++i) owners.push_back(type123_owner(FIRST_ID + i));
      // Sized as a level's store is: the first frame that raises the
      // attention receipt finds its room.
      store.attract_attention_receipts.reserve(1);
    } catch (const std::exception& e) {
      failure = e.what();
    }
  }
};

void BM_Type123PersonFrame(benchmark::State& state) {
  Crowd c;
  if (!c.failure.empty()) {
    state.SkipWithError(c.failure.c_str());
    return;
  }
  std::string refused;
  auto frame = [&] {
    const t123::world::Type86TickContext context = c.context();
    for (qel_game::Type123Owner& owner : c.owners) {
      t123::world::Type123Tick ticked = t123::world::tick_type123(c.store, owner, context);
      if (!ticked.owner || ticked.outcome.kind == qel_game::native_type86::Type86Outcome::Kind::Blocked) {
        if (refused.empty()) {
          refused = ticked.outcome.reason ? qel_game::native_type86::debug_text(*ticked.outcome.reason)
                                          : "a person was dropped";
        }
        continue;
      }
      owner = std::move(*ticked.owner);
    }
    c.world.world_fx.events.clear();
    // The notifications drain the attract-attention receipts at each frame's
    // end; left queued here, they would grow the store's queue without end.
    c.store.attract_attention_receipts.clear();
  };
  frame();
  if (!refused.empty()) {
    state.SkipWithError(refused.c_str());
    return;
  }
  bench::per_actor_frame_counters(state, frame, PERSONS, 2e-6);
  if (!refused.empty()) state.SkipWithError(refused.c_str());
}
BENCHMARK(BM_Type123PersonFrame);

void BM_Type123AttachRelease(benchmark::State& state) {
  Crowd c;
  if (!c.failure.empty()) {
    state.SkipWithError(c.failure.c_str());
    return;
  }
  using Clock = std::chrono::steady_clock;
  std::string refused;
  std::vector<t123::cargo::Type86AttachPlan> attach_plans;
  std::vector<t123::cargo::Type86ReleasePlan> release_plans;
  attach_plans.reserve(PERSONS);
  release_plans.reserve(PERSONS);
  Clock::duration attach_time{}, release_time{};
  std::uint64_t attach_allocations = 0, release_allocations = 0, cycles = 0;
  auto& fx = c.world.world_fx;
  auto cycle = [&] {
    attach_plans.clear();
    release_plans.clear();
    std::uint64_t before = bench::allocations.load();
    Clock::time_point start = Clock::now();
    for (std::uint32_t i = 0; i < PERSONS; ++i) {
      const std::uint32_t id = FIRST_ID + i;
      auto plan = t123::cargo::prepare_attach(c.store, id, CARRIER);
      if (!plan) {
        if (refused.empty()) refused = std::string(plan.error().text());
        return;
      }
      // What the carrier does between the two: the person hangs on it.
      qel_game::entity::Entity& person = *c.store.find_entity(id);
      person.state_flags.known_mask |= 1u << 12;
      person.state_flags.value |= 1u << 12;
      person.carrier_id = CARRIER;
      (void)t123::cargo::commit_attach(c.store, id, *plan, fx);
    }
    attach_time += Clock::now() - start;
    attach_allocations += bench::allocations.load() - before;
    before = bench::allocations.load();
    start = Clock::now();
    for (std::uint32_t i = 0; i < PERSONS; ++i) {
      const std::uint32_t id = FIRST_ID + i;
      auto plan = t123::cargo::prepare_release(c.store, id, CARRIER, std::nullopt);
      if (!plan) {
        if (refused.empty()) refused = std::string(plan.error().text());
        return;
      }
      c.owners[i] = t123::cargo::commit_release(c.store, id, *plan, fx);
    }
    release_time += Clock::now() - start;
    release_allocations += bench::allocations.load() - before;
    ++cycles;
    fx.events.clear();
    c.store.attract_attention_receipts.clear();
  };
  cycle();
  if (!refused.empty()) {
    state.SkipWithError(refused.c_str());
    return;
  }
  attach_time = release_time = {};
  attach_allocations = release_allocations = cycles = 0;
  for (auto _ : state) {
    cycle();
    if (!refused.empty()) break;
  }
  if (!refused.empty()) {
    state.SkipWithError(refused.c_str());
    return;
  }
  const double ops = static_cast<double>(cycles) * PERSONS;
  const auto micros = [](Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); };
  state.counters["attach_us"] = ops == 0 ? 0.0 : micros(attach_time) / ops;
  state.counters["release_us"] = ops == 0 ? 0.0 : micros(release_time) / ops;
  state.counters["target_us"] = 2.0;
  state.counters["attach_allocations"] = ops == 0 ? 0.0 : static_cast<double>(attach_allocations) / ops;
  state.counters["release_allocations"] = ops == 0 ? 0.0 : static_cast<double>(release_allocations) / ops;
}
BENCHMARK(BM_Type123AttachRelease);

}  // namespace

}  // namespace native_type123_bench

QEL_BENCHMARK_MAIN();
