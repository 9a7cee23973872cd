/*
 * Times two pieces of per-frame actor work: the cleanup of entities queued for destruction, and
 * the stepping and geometry of an eight-legged walker. The cleanup benchmark builds one populated
 * level and copies it for every iteration, because a cleaned store has no queue left to measure.
 * The walker benchmark does the opposite: it keeps one leg state and one moving origin across
 * iterations, so each frame continues from the last. The two share no data.
 */
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/actors/sub_h_external_frame.hpp"
#include "testkit/collision_writer.hpp"
#include "testkit/fake_terrain.hpp"
#include "bench_main.hpp"

namespace entity_bench {

namespace {

using namespace qel_game;
using entity::Entity;
using entity::EntityManager;

// A level's worth of entities as the frame sees them: controllers, behaviour
// contexts and a task or two each, and a materialiser with its rows.
EntityManager populated_store(std::size_t count, std::size_t queued) {
  EntityManager m;
  // Selected once and copied into each entity, so they all start from the same behaviour state.
  const auto context =
      entity_behavior::BehaviorContextRuntime::from_fresh_weighted_selection(*entity_behavior::behavior_program(5));
  for (std::uint32_t id = 1; id <= count; ++id) {
    Entity e = Entity::unresolved_port_entity(id, 5, 9, 9);
    e.actor_animation_runtime = entity::RetailOptional<actor_animation::ActorAnimationController>::known(
        actor_animation::ActorAnimationController{});
    e.behavior_context = entity::RetailOptional<entity_behavior::BehaviorContextRuntime>::known(context);
    e.actor_tasks.replace_prepared_with_retirement(
        actor_task_owner::ActorTaskSlot::Primary,
        actor_task_dispatcher::ActorTaskRuntime::make<actor_task_dispatcher::ActorTaskRuntimeFamily::GoToJob>());
    // Only marks the bit as known; its value stays as the entity was constructed.
    e.state_flags.known_mask |= entity::state_bit::DESTRUCTION_PENDING;
    // The three row ids, 50, 150 and 250, name entities of this same store, so count must be at
    // least 250 for them all to exist.
    if (id == 100) {
      e.entity_type = entity::entity_type::MATERIALISER;
      e.sub_j_runtime = entity::RetailOptional<sub_j_attachment::SubJAttachmentRuntime>::known(
          sub_j_attachment::SubJAttachmentRuntime{{50, 150, 250}, 8, 8, 0});
    }
    m.append_live_entity(std::move(e));
  }
  // Spreads the queue evenly over the ids. With 500 entities and 20 queued the step is 25, giving
  // 7, 32 and so on up to 482. None of these is 100, a child of the materialiser or a watched id,
  // so the next line adds a 21st distinct entry. With queued at 0 the body never runs, so nothing
  // is divided by zero.
  for (std::size_t i = 0; i < queued; ++i)
    m.queue_actor_deferred_destroy(static_cast<std::uint32_t>(i * count / queued + 7));
  m.queue_actor_deferred_destroy(100);
  m.radial_watch_ids = {3, 30, 300};
  return m;
}

// The end-of-frame cleanup over 500 entities with 20 queued (and a
// materialiser that releases three children).
void BM_CleanupDeferredDestroys(benchmark::State& state) {
  const EntityManager level = populated_store(500, 20);
  for (auto _ : state) {
    // The copy is made with the clock stopped, as duplicating 500 entities would otherwise be
    // charged to the cleanup.
    state.PauseTiming();
    EntityManager m = level;
    state.ResumeTiming();
    auto removed = m.cleanup_pending_actor_deferred_destroys();
    benchmark::DoNotOptimize(removed);
    state.PauseTiming();
    // Left to the end of the loop body, the store would be destroyed after the clock had resumed.
    m = EntityManager{};  // the drop is not part of the cleanup
    state.ResumeTiming();
  }
}
BENCHMARK(BM_CleanupDeferredDestroys)->Unit(benchmark::kMicrosecond);

// One frame of an eight-legged walker: the step timing and the geometry of
// all eight chains, with the body moving so that legs keep stepping.
void BM_SubHUpdateAndCommit8(benchmark::State& state) {
  using namespace sub_h_external_frame;
  std::vector<SubHModelPoint> points;
  std::vector<std::array<std::uint8_t, 20>> records;
  for (std::uint16_t leg = 0; leg < 8; ++leg) {
    const auto side = static_cast<std::int16_t>(leg % 2 == 0 ? 200 : -200);
    // Integer division puts legs in pairs that share a position: 0 and 1 at -225, 2 and 3 at -75,
    // 4 and 5 at 75, 6 and 7 at 225.
    const auto along = static_cast<std::int16_t>((leg / 2) * 150 - 225);
    // Taken before this leg's three points are added, so it is the index of the first: leg 2
    // starts at 6.
    const auto base = static_cast<std::uint16_t>(points.size());
    points.push_back({0, static_cast<std::int16_t>(side / 4), 300, along});
    points.push_back({0, static_cast<std::int16_t>(side / 2), 380, along});
    points.push_back({0, side, 0, along});
    // Flipping the lowest bit pairs each leg with the one opposite: 0 with 1, 2 with 3.
    const std::uint8_t partner = static_cast<std::uint8_t>(leg ^ 1);
    // Point indices are stored doubled, so leg 2 passes 12, 14 and 16.
    records.push_back(testkit::frame_chain_record(0x20000000, base << 1, (base + 1) << 1, (base + 2) << 1,
                                                  static_cast<std::uint16_t>(leg % 2 == 0 ? 2 : 5),
                                                  {partner, partner, partner, partner}));
  }
  const qel_formats::collision::CollisionSubsection h{testkit::frame_chain_component(12, records), 'H', 59};
  const auto descriptor = *qel_formats::collision::CollisionEntry::sub_h_external_frame_descriptor(std::span(&h, 1));
  // Uneven but repeatable ground: heights run from 0 to 63 and are constant within cells of 64 by
  // 128 units.
  const testkit::FakeSurface ground(
      [](std::uint16_t x, std::uint16_t z) { return static_cast<std::int16_t>(((x >> 6) ^ (z >> 7)) & 0x3F); });
  const hover::HoverBasis basis = hover::HoverBasis::from_angle_words(0x1000, 0x100, 0);
  SubHRuntimeState legs = *SubHRuntimeState::create(8);
  RawPoint origin = {0x4000, 200, 0x4000};
  std::size_t cues = 0;
  for (auto _ : state) {
    // The sum is computed as int and then narrowed, so z wraps instead of overflowing: from 0x4000
    // the 410th frame reaches 32784, stored as -32752.
    origin.z = static_cast<std::int16_t>(origin.z + 40);
    // The step timing is advanced first, and the geometry is then committed from the same leg
    // state.
    auto frame_cues = legs.update(descriptor, 20000);
    cues += frame_cues->size();
    commit_sub_h_geometry(legs, descriptor, points, origin.packed(), basis, ground);
    benchmark::DoNotOptimize(legs);
  }
  // Divides the total by the iteration count, giving the average number of cues per frame.
  state.counters["steps_ended_per_frame"] =
      benchmark::Counter(static_cast<double>(cues), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_SubHUpdateAndCommit8)->Unit(benchmark::kMicrosecond);

}  // namespace

}  // namespace entity_bench

QEL_BENCHMARK_MAIN();
