// Two presentation steps that run every gameplay frame, each with a budget
// carved out of the 0.4 ms gameplay frame: the view-detail refresh of 1,000
// actors (a tenth, 40 µs) and one chase camera update over ridged terrain (a
// twentieth, 20 µs). Each benchmark reports its share of its budget.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "qel_formats/world_random.hpp"
#include "qel_game/presentation/chase_camera.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/presentation/entity_view_detail.hpp"
#include "testkit/doubles/entity_view_detail.hpp"
#include "qel_game/scheduler/view_detail_owners.hpp"
#include "testkit/scheduler_family_stubs.hpp"
#include "testkit/terrain_grid.hpp"
#include "bench_main.hpp"

namespace presentation_bench {

namespace {

using namespace qel_game;
using specialized_actor_task_production::SpecializedActorTaskFamily;

constexpr double VIEW_DETAIL_BUDGET_US = 40.0;
constexpr double CHASE_CAMERA_BUDGET_US = 20.0;

void report_budget(benchmark::State& state, double budget_us) {
  state.counters["budget_us"] = budget_us;
  // Seconds per iteration ÷ budget: the share of the budget one call takes.
  state.counters["share_of_budget"] =
      benchmark::Counter(budget_us * 1e-6, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// 1,000 actors spread over the world around the camera, every one taking part
// in view detail; a third of them driven by scheduler owners of the families
// the refresh tells apart, some people among them with their published copy.
struct ViewDetailWorld {
  entity::EntityManager store;
  entity_view_detail::ViewDetailOwnersDouble owners;
  entity_view_detail::RetailViewDetailContext context =
      entity_view_detail::RetailViewDetailContext::from_world({128.0f, 12.0f, 128.0f}, -0.3f, 52, 30);

  ViewDetailWorld() {
    store.lease_high_word = 5;
    qel_formats::world_random::WorldRandom random{12345};
    for (std::uint32_t id = 1; id <= 1000; ++id) {
      entity::Entity e = entity::Entity::unresolved_port_entity(id, 5, 9, 9);
      e.position = {static_cast<float>(random.next() >> 24), static_cast<float>(random.next() >> 26),
                    static_cast<float>(random.next() >> 24)};
      e.state_flags = {0x800, 0x800};
      store.append_live_entity(std::move(e));
    }
    constexpr SpecializedActorTaskFamily FAMILIES[] = {
        SpecializedActorTaskFamily::OrdinaryType9Wander,  SpecializedActorTaskFamily::OrdinaryType9GoToJob,
        SpecializedActorTaskFamily::OrdinaryType9RunAway, SpecializedActorTaskFamily::Type17CommonDying,
        SpecializedActorTaskFamily::Class0Actor,          SpecializedActorTaskFamily::Intro2Type16,
        SpecializedActorTaskFamily::NativeType18,
    };
    for (std::uint32_t k = 0; k < 333; ++k) {
      const std::uint32_t id = 3 * k + 2;
      entity_view_detail::OwnerDouble o;
      o.owner.family = FAMILIES[k % std::size(FAMILIES)];
      o.owner.entity_id = id;
      o.lease = store.actor_lease(id);
      o.class0_readopts = true;
      if (o.owner.family == SpecializedActorTaskFamily::Intro2Type16) o.owner.held_entity = id + 1;
      if (o.owner.family == SpecializedActorTaskFamily::OrdinaryType9Wander) {
        o.published = entity_view_detail::Type9PublishedViewWords{0, store.find_entity(id)->state_flags};
      }
      owners.owners.push_back(o);
    }
    owners.pending_prefix_ids = {7, 400, 901};
  }
};

void BM_ViewDetailRefresh1000(benchmark::State& state) {
  ViewDetailWorld world;
  for (auto _ : state) {
    entity_view_detail::refresh_presented_view_detail(world.store, world.owners, world.context);
    benchmark::ClobberMemory();
  }
  std::uint32_t in_view = 0;
  for (const auto& e : world.store.entities()) in_view += (e.state_flags.value & 0x2000000) != 0;
  state.counters["in_view"] = in_view;
  report_budget(state, VIEW_DETAIL_BUDGET_US);
}
BENCHMARK(BM_ViewDetailRefresh1000)->Unit(benchmark::kMicrosecond);

// The same world with the real scheduler's owners, read through the view the
// world pass hands the refresh: the family answers come from the family table.
struct SchedulerViewDetailWorld {
  ViewDetailWorld world;
  specialized_actor_task_production::SpecializedActorTaskScheduler scheduler;
  testkit::StubFamilies families;

  SchedulerViewDetailWorld() {
    using enum specialized_actor_task_production::SpecializedActorTaskFamily;
    using specialized_actor_task_production::OwnerRecord;
    using specialized_actor_task_production::SpecializedActorTaskOwner;
    families.add(Class0Actor, {9});
    const entity::EntityManager& store = world.store;
    for (std::uint32_t k = 0; k < 333; ++k) {
      const std::uint32_t id = 3 * k + 2;
      const std::uint64_t lease = store.actor_lease(id);
      switch (k % 7) {
        case 0: {
          OwnerRecord<OrdinaryType9Wander> person{};
          person.entity_id = id;
          person.frame_token = lease;
          person.visit_completed = true;
          scheduler.owners.push_back(SpecializedActorTaskOwner::make<OrdinaryType9Wander>(std::move(person)));
          break;
        }
        case 1:
          scheduler.owners.push_back(testkit::stub_owner(OrdinaryType9GoToJob, id, lease));
          break;
        case 2:
          scheduler.owners.push_back(testkit::stub_owner(OrdinaryType9RunAway, id, lease));
          break;
        case 3:
          scheduler.owners.push_back(testkit::stub_owner(Type17CommonDying, id, lease));
          break;
        case 4:
          scheduler.owners.push_back(testkit::stub_owner(Class0Actor, id, lease));
          break;
        case 5:
          scheduler.owners.push_back(testkit::stub_owner(Intro2Type16, id, lease));
          break;
        default: {
          OwnerRecord<NativeType18> ground{};
          ground.entity_id = id;
          ground.frame_token = lease;
          ground.pending = k % 100 == 6;
          scheduler.owners.push_back(SpecializedActorTaskOwner::make<NativeType18>(std::move(ground)));
        }
      }
    }
  }
};

void BM_ViewDetailRefresh1000ThroughTheScheduler(benchmark::State& state) {
  SchedulerViewDetailWorld w;
  for (auto _ : state) {
    // The world pass builds the view afresh each frame.
    specialized_actor_task_production::SchedulerViewDetailOwners owners(w.scheduler, w.world.store, w.families.table);
    entity_view_detail::refresh_presented_view_detail(w.world.store, owners, w.world.context);
    benchmark::ClobberMemory();
  }
  report_budget(state, VIEW_DETAIL_BUDGET_US);
}
BENCHMARK(BM_ViewDetailRefresh1000ThroughTheScheduler)->Unit(benchmark::kMicrosecond);

// A ridge runs across the world every 8 cells; rocks stand on some cells.
struct RidgeGround {
  qel_formats::terrain::TerrainGrid grid;
  std::vector<qel_formats::anim_frames::AnimFrameRecord> objects =
      std::vector<qel_formats::anim_frames::AnimFrameRecord>(16);

  class Rocks final : public chase_camera::ChaseCameraModelSource {
   public:
    std::optional<std::uint16_t> collision_model_height(std::uint16_t model, std::uint32_t,
                                                        std::int32_t) const override {
      return static_cast<std::uint16_t>(200 + model);
    }
  } rocks;
  chase_camera::ChaseCameraGround ground;

  RidgeGround() {
    testkit::TerrainSpec t = testkit::flat_terrain(0, -2000);
    for (std::size_t x = 0; x < 256; ++x) {
      for (std::size_t z = 0; z < 256; ++z) {
        const std::size_t phase = z % 8;
        t.cell(x, z)[0] = static_cast<std::uint8_t>(phase < 4 ? 10 * phase : 10 * (8 - phase));
        if ((x + z) % 5 == 0) t.cell(x, z)[1] = static_cast<std::uint8_t>(1 + (x % 3));
      }
    }
    grid = testkit::terrain_grid(t);
    objects[1] = {{10, 11, 12, 13}, 4, 2};
    objects[2] = {{20, 21, 22, 23}, 28, 2};
    objects[3] = {{30, 31, 32, 33}, 6, 2};
    ground = {&grid, objects, &rocks};
  }
};

void BM_ChaseCameraUpdateOverRidges(benchmark::State& state) {
  const RidgeGround ridges;
  chase_camera::ChaseCameraState camera;
  chase_camera::ChaseCameraFrame frame;
  chase_camera::ChaseCameraSubject subject;
  subject.basis = {{0x7FFFFFFF, 0, 0}, {0, 0x7FFFFFFF, 0}, {0, 0, 0x7FFFFFFF}};
  subject.distance_setting = 10;  // the farthest camera probes the most cells
  std::uint16_t z = 0;
  for (auto _ : state) {
    z = static_cast<std::uint16_t>(z + 37);
    subject.position_xy = 0x8000u | (0x600u << 16);
    subject.position_z = z;
    benchmark::DoNotOptimize(camera.update(frame, subject, &ridges.ground, 20000));
  }
  report_budget(state, CHASE_CAMERA_BUDGET_US);
}
BENCHMARK(BM_ChaseCameraUpdateOverRidges)->Unit(benchmark::kMicrosecond);

}  // namespace

}  // namespace presentation_bench

QEL_BENCHMARK_MAIN();
