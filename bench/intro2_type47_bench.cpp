// The type-47 gunners' frame: 50 authored gunners among 1,000 entities, each
// ticked through its world owner once per frame (the checks, the scheduling
// prefix, its task graph with one common-mover frame over flat land, the
// aim of those that took on the craft among them, then the frame's tail): target 2 µs per gunner-frame, with no heap
// allocation once running. Beside them, 50 exploding rings among 1,000
// entities, each ticked by its owner once per frame: target 0.4 µs per ring
// tick, with no heap allocation.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "qel_game/families/intro2_type47/world.hpp"
#include "qel_game/families/shared_type47/publication.hpp"
#include "qel_game/families/type60_exploding_ring/tick.hpp"
#include "qel_game/population/type60_exploding_ring_live.hpp"
#include "qel_game/world_fx/world_fx.hpp"
#include "testkit/in_play_world.hpp"
#include "testkit/type47_type.hpp"
#include "allocation_count.hpp"
#include "bench_main.hpp"

namespace intro2_type47_bench {

namespace {

namespace s47 = qel_game::shared_type47;
namespace t47 = qel_game::intro2_type47;
using qel_game::entity::Entity;

constexpr std::uint32_t GUNNERS = 50;
constexpr std::uint32_t ENTITIES = 1000;
constexpr int BENCH_FRAMES = 600;
constexpr std::uint32_t CRAFT = GUNNERS + 1;

struct GunnerBenchWorld {
  qel_game::entity::EntityManager store;
  qel_formats::terrain::TerrainGrid terrain;
  qel_game::world_fx::WorldFx effects;
  std::vector<std::optional<qel_game::Intro2Type47WorldOwner>> owners;
  std::string why;          // what stopped a gunner, once one stops
  std::uint64_t visited = 0;  // gunner-frames that ran the gunner's graph
  std::uint64_t aimed = 0;    // gunner-frames that ran its aim

  GunnerBenchWorld() {
    store.lease_high_word = 3;
    terrain.cells.assign(qel_formats::terrain::CELL_COUNT, {0, 0, 0});
    store.type_metadata.resize(72);
    store.type_metadata[47] = testkit::type47_metadata();
    const auto& metadata = store.type_metadata[47];
    effects.random.state = 0x43882AD6;
    for (std::uint32_t id = 1; id <= ENTITIES; ++id) {
      Entity e;
      e.id = id;
      e.state_flags = {0x0, 0xFFFFFFFFu};
      if (id <= GUNNERS) {
        const auto x = static_cast<std::uint16_t>(0x3000 + (id % 10) * 0x0C00);
        const auto z = static_cast<std::uint16_t>(0x3000 + (id / 10) * 0x1000);
        const std::uint64_t at = x | std::uint64_t{z} << 32;
        e.entity_type = 47;
        e.authored_spawn_index = 4;
        e.capability_flags = s47::TYPE47_GUNNER_KIND;
        const std::uint16_t model = s47::type47_form(false).model;
        e.model_slots = {model, model, model, model};
        e.sub_d_allocation = qel_game::entity::SubDAllocation{3, 64, 512, 256, 0};
        e.set_position_raw(at);
        s47::prepare_type47_construction(e, metadata);
        const s47::Type47PublicationInput input{
            .entity = e,
            .entity_id = id,
            .record = {.entity_type = 47,
                       .spawn_index = 4,
                       .flags = 0,
                       .secondary_flags = 0,
                       .orientation = 0,
                       .position_raw = at,
                       .cell = static_cast<std::uint16_t>((x >> 8) << 8 | (z >> 8))},
            .terrain = &terrain,
            .metadata = metadata,
            .allocation_stamp = store.actor_lease(id),
            .cohort = {3, 3},
            .steering = qel_game::chase_target::TYPE47_SUB_D,
            .steering_extras = {}};
        if (!s47::publish_authored_type47(input, effects.random)) throw std::runtime_error("a bench gunner was refused");
      } else if (id == CRAFT) {
        // A craft in the middle of the posts for the gunners near it to take on.
        e.entity_type = 46;
        e.capability_flags = 0x5;
        e.state_flags = {0x1, 0xFFFFFFFFu};
        e.set_position_raw(0x6C00 | std::uint64_t{50} << 16 | std::uint64_t{0x5000} << 32);
      } else {
        e.position = {static_cast<float>(id % 250), 0.0f, static_cast<float>(id % 97)};
      }
      store.append_live_entity(std::move(e));
    }
    for (std::uint32_t id = 1; id <= GUNNERS; ++id) {
      auto owner = t47::adopt_intro2_type47(store, *store.find_entity(id));
      if (!owner) throw std::runtime_error("a bench gunner was not adopted");
      owners.emplace_back(*owner);
    }
  }

  // One frame of every gunner; false when one stopped.
  bool frame() {
    const t47::Intro2Type47WorldFrame record{20'000, 0, &effects, &terrain};
    for (auto& owner : owners) {
      if (!owner) return false;
      t47::Intro2Type47WorldTick ticked = t47::tick_intro2_type47_world_owner(store, std::move(*owner), effects.random, record);
      using K = t47::Intro2Type47WorldOutcome::Kind;
      if (!ticked.owner || ticked.outcome.kind == K::WorldBlocked) {
        why = "outcome " + std::to_string(static_cast<int>(ticked.outcome.kind));
        return false;
      }
      if (ticked.outcome.kind == K::Visited) ++visited;
      if (ticked.outcome.production && ticked.outcome.production->aim) ++aimed;
      owner = std::move(ticked.owner);
    }
    effects.events.clear();
    return true;
  }
};

// The timed frames of `w` after four that warm it: how many ran and the heap
// allocations meanwhile, read before the counters are set (their map
// allocates); none when one of its actors stopped (`what` names them).
struct TimedFrames {
  std::uint64_t frames = 0;
  std::uint64_t allocated = 0;
};
template <class World>
std::optional<TimedFrames> time_frames(benchmark::State& state, World& w, const char* what) {
  for (int i = 0; i < 4; ++i) w.frame();
  const std::uint64_t before = bench::allocations.load();
  std::uint64_t frames = 0;
  for (auto _ : state) {
    for (int i = 0; i < BENCH_FRAMES; ++i) {
      if (!w.frame()) {
        state.SkipWithError((std::string(what) + " stopped: " + w.why).c_str());
        return std::nullopt;
      }
    }
    frames += BENCH_FRAMES;
  }
  return TimedFrames{frames, bench::allocations.load() - before};
}

void BM_Intro2Type47Frame(benchmark::State& state) {
  GunnerBenchWorld w;
  const std::optional<TimedFrames> timed = time_frames(state, w, "a gunner");
  if (!timed) return;
  const std::uint64_t frames = timed->frames;
  const std::uint64_t allocated = timed->allocated;
  const double gunner_frames = static_cast<double>(frames * w.owners.size());
  state.counters["per_gunner_frame"] =
      benchmark::Counter(gunner_frames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["target"] = 2e-6;
  state.counters["visited_share"] = gunner_frames == 0 ? 0.0 : static_cast<double>(w.visited) / (gunner_frames + 4.0 * GUNNERS);
  state.counters["aimed_share"] = gunner_frames == 0 ? 0.0 : static_cast<double>(w.aimed) / (gunner_frames + 4.0 * GUNNERS);
  state.counters["allocations_per_gunner_frame"] =
      gunner_frames == 0 ? 0.0 : static_cast<double>(allocated) / gunner_frames;
}
BENCHMARK(BM_Intro2Type47Frame)->Iterations(1);

namespace ring_live = qel_game::entity::type60_exploding_ring_live;
namespace t60 = qel_game::type60_exploding_ring;

constexpr std::uint32_t RINGS = 50;
// A ring's 20,000-µs frames run its word down in 39 ticks: before it is
// spent, each ring's word is set back to a fresh ring's.
constexpr int RING_ROUNDS_BEFORE_REFILL = 30;

struct RingBenchWorld {
  testkit::InPlayWorld w{61, {{60, testkit::exploding_ring_type()}},
                         testkit::terrain_grid(testkit::flat_terrain(2, -2000))};
  std::vector<qel_game::Type60ExplodingRingProductionOwner> owners;
  std::string why;
  int rounds = 0;

  RingBenchWorld() {
    qel_game::entity::EntityTypeRuntimeMetadata& type = w.manager.type_metadata[60];
    type.initial_health = 1;
    type.mass = 1;
    type.capability_flags = 64;
    for (std::uint32_t i = 0; i < RINGS; ++i) {
      const auto x = static_cast<std::uint16_t>(0x3000 + (i % 10) * 0x0C00);
      const auto z = static_cast<std::uint16_t>(0x3000 + (i / 10) * 0x1000);
      const auto built = ring_live::construct_type60_exploding_ring_with_allocator(
          w.manager, ring_live::pack_ring_position({x, 0x0100, z}, ring_live::Type60ConstructionProvenance::Class49ExplosionTail),
          &w.level(), w.world_fx);
      if (!built) throw std::runtime_error("a bench ring was not built");
      owners.push_back({.actor = built->allocation.frame_token,
                        .entity_id = built->allocation.entity_id,
                        .task_id = built->lease.task_id});
    }
    for (std::uint32_t id = w.manager.next_entity_id; w.manager.entities().size() < ENTITIES; ++id) {
      Entity e;
      e.id = id;
      e.entity_type = 5;
      e.state_flags = {0x0, 0xFFFFFFFFu};
      w.manager.append_live_entity(std::move(e));
    }
  }

  void refill() {
    for (qel_game::world_fx::ExplodingRing& ring : w.world_fx.exploding_rings) {
      static_cast<ring_live::Type60ExplodingRingRecord&>(ring.record()).frame_word = 0xFFFF;
    }
    for (const auto& owner : owners) {
      auto* state = w.manager.find_entity(owner.entity_id)->actor_tasks.state_mut(owner.task_id);
      state->get_if<qel_game::actor_task_dispatcher::ActorTaskRuntimeFamily::ExplodingRing>()->control_output_1_raw =
          0xFFFF;
    }
  }

  // One frame of every ring; false when one stopped.
  bool frame() {
    if (++rounds == RING_ROUNDS_BEFORE_REFILL) {
      refill();
      rounds = 0;
    }
    for (auto& owner : owners) {
      const t60::Type60RingTickOutcome ticked =
          t60::tick_type60_exploding_ring_production_owner(w.manager, owner, 20'000, w.world_fx);
      if (ticked.kind != t60::Type60RingTickOutcome::Kind::Advanced) {
        why = t60::debug_text(ticked);
        return false;
      }
      owner = ticked.owner;
    }
    return true;
  }
};

void BM_Type60RingTick(benchmark::State& state) {
  RingBenchWorld w;
  const std::optional<TimedFrames> timed = time_frames(state, w, "a ring");
  if (!timed) return;
  const std::uint64_t allocated = timed->allocated;
  const double ticks = static_cast<double>(timed->frames * RINGS);
  state.counters["per_ring_tick"] = benchmark::Counter(ticks, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["target"] = 0.4e-6;
  state.counters["allocations_per_ring_tick"] = ticks == 0 ? 0.0 : static_cast<double>(allocated) / ticks;
}
BENCHMARK(BM_Type60RingTick)->Iterations(1);

}  // namespace

}  // namespace intro2_type47_bench

QEL_BENCHMARK_MAIN();
