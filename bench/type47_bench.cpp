// The first world's type-47 gunners (spawns 11 to 13, the ordinary cohort)
// pursuing the craft, 50 of them in a store of 1,000 entities: a frame runs
// each gunner's aim-and-fire callback once (the owner's graph checks, the
// aim's clock, one frame of the emitter machine, its shots queued for the
// draw). Each gunner's queued shots are then dropped, and the frame's firing
// sounds after it, where the drain and the mixer would take them; an aim
// past its 5,000 ms starts again, as its owner's new pursuit would.
// Target: 2 µs per gunner-frame, no heap allocation per tick.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qel_game/families/shared_type47/aim.hpp"
#include "qel_game/world_fx/world_fx.hpp"
#include "testkit/chasing_walker.hpp"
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

void BM_Type47AimFrame(benchmark::State& state) {
  qel_game::entity::EntityManager store;
  store.lease_high_word = 2;
  qel_game::world_fx::WorldFx fx{};
  qel_formats::world_random::WorldRandom random{0x1234};
  Entity craft;
  craft.id = CRAFT;
  craft.entity_type = 46;
  craft.state_flags = {0x1, 0xFFFFFFFFu};
  craft.set_position_raw(raw(CRAFT_X, 0x0200, ROW_Z));
  store.append_live_entity(std::move(craft));
  // Ten ranks of five, 0x300 to 0x780 raw units short of the craft.
  for (std::uint32_t k = 0; k < GUNNERS; ++k) {
    const auto x = static_cast<std::uint16_t>(CRAFT_X - 0x300 - (k / 5) * 0x80);
    const auto z = static_cast<std::uint16_t>(ROW_Z - 0x100 + (k % 5) * 0x40);
    store.append_live_entity(pursuing_gunner(FIRST_GUNNER + k, x, z));
  }
  for (std::uint32_t id = FIRST_GUNNER + GUNNERS; id <= ENTITIES; ++id) {
    auto other = Entity::unresolved_port_entity(id, 5, 1, 1);
    other.live = 1;
    other.set_position_raw(std::uint64_t{id * 61u & 0xFFFFu} | std::uint64_t{id * 37u & 0xFFFFu} << 32);
    store.append_live_entity(std::move(other));
  }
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

}  // namespace

}  // namespace type47_bench

QEL_BENCHMARK_MAIN();
