// The first world's type-47 gunners (spawns 11 to 13, the ordinary cohort)
// pursuing the craft, 50 of them in a store of 1,000 entities: a frame runs
// each gunner's aim-and-fire callback once (the owner's graph checks, the
// aim's clock, one frame of the emitter machine, its shots queued for the
// draw). Each gunner's queued shots are then dropped, and the frame's firing
// sounds after it, where the drain and the mixer would take them; an aim
// past its 5,000 ms starts again, as its owner's new pursuit would.
// Target: 2 µs per gunner-frame, no heap allocation per tick.
//
// The whole frame: 50 gunners built by the level at their spawns over flat
// land, each handed over to the craft by its guard, then ticked through its
// scheduler owner once a frame (the graph's checks, the chase's common-mover
// frame, the aim, and the next behaviour whenever a chase or an aim ends).
// Same target.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qel_game/families/ordinary_type47/level_one.hpp"
#include "qel_game/families/ordinary_type47/scheduler.hpp"
#include "qel_game/families/shared_type47/aim.hpp"
#include "qel_game/families/shared_type47/live.hpp"
#include "qel_game/world_fx/world_fx.hpp"
#include "testkit/chasing_walker.hpp"
#include "testkit/level_one_gunner.hpp"
#include "testkit/type47_type.hpp"
#include "allocation_count.hpp"
#include "bench_main.hpp"

namespace type47_bench {

namespace {

namespace s47 = qel_game::shared_type47;
namespace ecs = qel_game::entity_collision_state;
namespace eb = qel_game::entity_behavior;
using qel_game::actor_task_dispatcher::ActorTaskRuntimeFamily;
using qel_game::actor_task_owner::ActorTaskSlot;
using qel_game::entity::Entity;

constexpr std::uint32_t GUNNERS = 50;
constexpr std::uint32_t ENTITIES = 1000;
constexpr std::uint32_t CRAFT = 1;
constexpr std::uint32_t FIRST_GUNNER = 2;
constexpr std::uint32_t FRAME_MICROS = 20000;
constexpr std::uint16_t CRAFT_X = 0x4300;
constexpr std::uint16_t ROW_Z = 0x4000;

ecs::EntityTypeRuntimeMetadata type47_metadata() {
  ecs::EntityTypeRuntimeMetadata m;
  m.projectile_emitter = ecs::RetailOptional<qel_formats::collision::ProjectileEmitterDescriptor>::known(
      s47::emitter_descriptor(s47::TYPE47_AIM_PARAMETERS));
  return m;
}

std::uint64_t raw(std::uint16_t x, std::uint16_t y, std::uint16_t z) {
  return x | std::uint64_t{y} << 16 | std::uint64_t{z} << 32;
}

// A gunner facing +x (heading 0) toward the craft, pursuing it under Guard
// Location's pursuing style: the chase in Primary, the aim in Tertiary.
Entity pursuing_gunner(std::uint32_t id, std::uint16_t x, std::uint16_t z) {
  Entity e;
  e.id = id;
  e.entity_type = 47;
  const std::uint32_t spawn = 11 + id % 3;
  e.authored_spawn_index = spawn;
  e.model_slots = {s47::TYPE47_MODEL, s47::TYPE47_MODEL, s47::TYPE47_MODEL, s47::TYPE47_MODEL};
  e.active_model = s47::TYPE47_MODEL;
  e.state_flags = {0x0200'0000, 0xFFFFFFFFu};
  e.set_position_raw(raw(x, 0x0200, z));
  // Spawns 11, 12 and 13 hold cohorts 43, 44 and 45.
  auto runtime = s47::from_authenticated_intro2_metadata(type47_metadata(), static_cast<std::uint8_t>(32 + spawn));
  runtime->shape = static_cast<std::uint8_t>(s47::Type47Cohort::Ordinary);
  runtime->ordinary = s47::OrdinaryType47Attachment{13, 0};
  runtime->queued_shots.reserve(16);
  e.type47_aim = *runtime;
  const auto* program = eb::behavior_program(eb::behavior_class::GUARD_LOCATION);
  const auto* style = eb::audited_behavior_style(program->class_id, 1);
  auto context = eb::BehaviorContextRuntime::named_audited(
      *program, 1, ecs::RetailRuntimeValue<eb::BehaviorChoiceListSource>::known({}),
      ecs::RetailRuntimeValue<std::optional<std::uint32_t>>::known(CRAFT), ecs::RetailRuntimeValue<std::uint32_t>::known(0),
      *style);
  e.behavior_context = ecs::RetailOptional<eb::BehaviorContextRuntime>::known(*context);
  testkit::chase_and_aim_at(e, CRAFT);
  return e;
}

// The craft, at height `y`.
Entity craft_at(std::uint16_t y, std::uint32_t capability_flags) {
  Entity craft;
  craft.id = CRAFT;
  craft.entity_type = 46;
  craft.capability_flags = capability_flags;
  craft.state_flags = {0x1, 0xFFFFFFFFu};
  craft.set_position_raw(raw(CRAFT_X, y, ROW_Z));
  return craft;
}

// Gunner `k`'s place: ten ranks of five, 0x300 to 0x780 raw units short of
// the craft.
std::pair<std::uint16_t, std::uint16_t> rank_position(std::uint32_t k) {
  return {static_cast<std::uint16_t>(CRAFT_X - 0x300 - (k / 5) * 0x80),
          static_cast<std::uint16_t>(ROW_Z - 0x100 + (k % 5) * 0x40)};
}

// The store's other entities, scattered, up to its thousand.
void fill_store(qel_game::entity::EntityManager& store) {
  for (std::uint32_t id = FIRST_GUNNER + GUNNERS; id <= ENTITIES; ++id) {
    auto other = Entity::unresolved_port_entity(id, 5, 1, 1);
    other.live = 1;
    other.set_position_raw(std::uint64_t{id * 61u & 0xFFFFu} | std::uint64_t{id * 37u & 0xFFFFu} << 32);
    store.append_live_entity(std::move(other));
  }
}

void BM_Type47AimFrame(benchmark::State& state) {
  qel_game::entity::EntityManager store;
  store.lease_high_word = 2;
  qel_game::world_fx::WorldFx fx{};
  qel_formats::world_random::WorldRandom random{0x1234};
  store.append_live_entity(craft_at(0x0200, 0));
  for (std::uint32_t k = 0; k < GUNNERS; ++k) {
    const auto [x, z] = rank_position(k);
    store.append_live_entity(pursuing_gunner(FIRST_GUNNER + k, x, z));
  }
  fill_store(store);
  std::vector<s47::CapturedType47AimVisit> visits;
  for (std::uint32_t k = 0; k < GUNNERS; ++k) {
    const std::uint32_t id = FIRST_GUNNER + k;
    visits.push_back({*store.find_entity(id)->actor_tasks.task_in_slot(ActorTaskSlot::Tertiary), ActorTaskSlot::Tertiary,
                      id, CRAFT, s47::Type47Cohort::Ordinary, false});
  }
  std::uint64_t transaction = 1;
  std::uint64_t shots = 0;
  std::optional<s47::OrdinaryType47LiveError> refused;
  auto frame = [&] {
    for (const auto& visit : visits) {
      const auto ticked =
          s47::tick_captured_type47_aim_and_fire(store, &fx, random, visit, transaction, transaction + 1, FRAME_MICROS);
      transaction += 2;
      if (!ticked) {
        refused = ticked.error();
        return;
      }
      shots += ticked->queued_shots_added;
      Entity& gunner = *store.find_entity(visit.entity_id);
      if (ticked->resolution == s47::OrdinaryType47AimAndFireTickOutcome::Resolution::LifetimeExpired) {
        gunner.actor_tasks.state_mut(visit.task_id)->get_if<ActorTaskRuntimeFamily::AimAndFire>()->elapsed_ms = 0;
      }
      gunner.type47_aim->queued_shots.clear();
    }
    fx.events.clear();  // the frame's firing sounds, played
  };
  bench::per_actor_frame_counters(state, frame, GUNNERS, 2e-6);
  state.counters["shots"] = static_cast<double>(shots);
  if (refused) state.SkipWithError(("a gunner's aim was refused: " + s47::debug_text(*refused)).c_str());
  if (shots == 0) state.SkipWithError("no gunner fired");
}
BENCHMARK(BM_Type47AimFrame)->Unit(benchmark::kMicrosecond);

namespace o47 = qel_game::ordinary_type47;
using OwnerOutcome = o47::OrdinaryType47SchedulerProductionOutcome;

// The first world as its level builds it: flat land, the gunners' type, 50
// gunners born guarding (each from the first generator state from its own
// that gives a guard) in ten ranks of five short of the craft, and the rest
// of the store's entities elsewhere.
struct LevelOneGunners {
  qel_game::entity::EntityManager store;
  qel_formats::terrain::TerrainGrid terrain;
  qel_game::world_fx::WorldFx fx{};
  std::vector<qel_game::OrdinaryType47SchedulerOwner> owners;
  std::string why;             // what stopped a gunner, once one stops
  std::uint64_t pursuing = 0;  // gunner-frames spent chasing and aiming
  std::uint64_t shots = 0;
  std::uint64_t next_behaviours = 0;  // chases and aims that ended in a new behaviour

  LevelOneGunners() {
    store.lease_high_word = 3;
    store.fresh_level_one_construction = true;
    terrain.cells.assign(qel_formats::terrain::CELL_COUNT, {0, 0, 0});
    store.type_metadata.resize(72);
    store.type_metadata[47] = testkit::type47_metadata();
    store.append_live_entity(craft_at(50, 0x5));
    for (std::uint32_t k = 0; k < GUNNERS; ++k) {
      const auto [x, z] = rank_position(k);
      if (!add_guard(FIRST_GUNNER + k, 11 + k % 3, x, z, 1 + k * 16)) return;
    }
    fill_store(store);
    fx.random.state = 0x43882AD6;
  }

  bool add_guard(std::uint32_t id, std::uint32_t spawn, std::uint16_t x, std::uint16_t z, std::uint32_t seed) {
    for (std::uint32_t tries = 0; tries < 64; ++tries) {
      Entity e = testkit::level_one_type47_body(id, spawn, x, z);
      fx.random.state = seed + tries;
      const auto published =
          o47::publish_level_one_type47(e, store.type_metadata[47], terrain, store.actor_lease(id), fx.random);
      if (!published) {
        why = "gunner " + std::to_string(id) + " was refused: " + published.error();
        return false;
      }
      if (!s47::type47_live_graph_is_initial_guard(e)) continue;
      // The room of a frame's shots, which the drain empties every frame: a
      // gunner's first volleys after the warm-up grow no queue.
      e.type47_aim->queued_shots.reserve(16);
      store.append_live_entity(std::move(e));
      owners.push_back({published->kind, published->data, id, 0, 1});
      return true;
    }
    why = "no guard born for gunner " + std::to_string(id);
    return false;
  }

  // One frame of every gunner; false when one stopped.
  bool frame() {
    const o47::OrdinaryType47Frame record{&fx, &terrain, FRAME_MICROS};
    for (auto& owner : owners) {
      OwnerOutcome out = o47::tick_ordinary_type47_scheduler_owner(store, owner, fx.random, record);
      if (!out.owner) {
        why = "gunner " + std::to_string(owner.entity_id) + ": " + o47::debug_text(out);
        return false;
      }
      if (out.kind == OwnerOutcome::Kind::Pursuing) ++pursuing;
      next_behaviours += out.transitions.size();
      owner = std::move(*out.owner);
      if (auto& aim = store.find_entity(owner.entity_id)->type47_aim) {
        shots += aim->queued_shots.size();
        aim->queued_shots.clear();
      }
    }
    fx.events.clear();  // the frame's firing sounds, played
    return true;
  }
};

void BM_Type47WholeFrame(benchmark::State& state) {
  LevelOneGunners w;
  // Until the guards have taken on the craft (their gate opens one frame in four).
  for (int i = 0; i < 64 && w.why.empty(); ++i) w.frame();
  const std::uint64_t before_pursuing = w.pursuing;
  const std::uint64_t before_next = w.next_behaviours;
  auto frame = [&] {
    if (w.why.empty()) w.frame();
  };
  bench::per_actor_frame_counters(state, frame, GUNNERS, 2e-6);
  if (!w.why.empty()) {
    state.SkipWithError(("a gunner stopped: " + w.why).c_str());
    return;
  }
  state.counters["shots"] = static_cast<double>(w.shots);
  const double gunner_frames = static_cast<double>(state.iterations() + 2) * GUNNERS;
  state.counters["pursuing_share"] = static_cast<double>(w.pursuing - before_pursuing) / gunner_frames;
  state.counters["next_behaviours_per_frame"] = static_cast<double>(w.next_behaviours - before_next) / gunner_frames;
  if (w.pursuing == before_pursuing) state.SkipWithError("no gunner pursued the craft");
}
BENCHMARK(BM_Type47WholeFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

}  // namespace type47_bench

QEL_BENCHMARK_MAIN();
