// The walking families 16/128, 58 and 94 among 1,000 entities, each frame
// through the family's own tick over its owner, with the real walker mover:
// - a full frame (in view: the checks, the timing plan, the wander, the
//   search or the aim where the actor has them, the world step) of 100
//   actors, against 2 µs per actor-frame;
// - frames out of view (most only wait till their time has gathered, the
//   others run in full; the share that waited is reported) and frames that
//   only move (callbacks off), against 0.4 µs per actor-frame;
// - one chase frame of a pursuing type-58 actor, and one aim tick of it that
//   queues a shot, against 2 µs each.
// Each reports the heap allocations it makes per actor-frame once warmed.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "qel_game/families/intro2_type16/family.hpp"
#include "qel_game/families/intro2_type16/live.hpp"
#include "qel_game/families/intro2_type16/native.hpp"
#include "qel_game/families/intro2_type16/walker_frame.hpp"
#include "qel_game/families/intro2_type16/walker_search.hpp"
#include "qel_game/families/intro2_type58/aim.hpp"
#include "qel_game/families/intro2_type58/construction.hpp"
#include "qel_game/families/intro2_type58/live.hpp"
#include "qel_game/families/intro2_type58/search.hpp"
#include "qel_game/families/intro2_type94/live.hpp"
#include "qel_game/families/intro2_type94/native.hpp"
#include "qel_game/world_fx/world_fx.hpp"
#include "testkit/chasing_walker.hpp"
#include "testkit/empty_model_cache.hpp"
#include "testkit/walker_world.hpp"
#include "allocation_count.hpp"
#include "bench_main.hpp"

namespace intro2_ground_bench {

namespace {

namespace ent = qel_game::entity;
namespace sat = qel_game::specialized_actor_task_production;
namespace t16 = qel_game::intro2_type16;
namespace wf = qel_game::intro2_type16::walker_frame;
namespace ws = qel_game::intro2_type16::walker_search;

constexpr std::uint32_t ACTORS = 100;
constexpr std::uint32_t ENTITIES = 1000;
constexpr std::uint32_t FIRST_ACTOR = 1;
constexpr std::uint32_t FILLER_TYPE = 12;
constexpr std::uint32_t FRAME_MICROS = 20000;
constexpr std::uint32_t FRAMES = 200;
// Types 16, 128, 94 and 58 in turn.
constexpr std::uint32_t TYPES[] = {16, 128, 94, 58};

enum class Mode { Full, Waiting, MotionOnly };

// The system models up to `last` and a level of `terrain`, for the world step.
qel_game::resource_cache::ResourceCache walker_cache(const qel_formats::terrain::TerrainGrid& terrain,
                                                     std::uint64_t last) {
  qel_game::resource_cache::ResourceCache cache = testkit::empty_model_cache(last);
  qel_game::resource_cache::LevelState level;
  level.terrain = terrain;
  level.level_desc.emplace();
  cache.append_level(std::move(level));
  return cache;
}

const sat::SpecializedActorTaskFamilyOperations& family_of(std::uint32_t type) {
  if (type == 58) return qel_game::intro2_type58::shipped_intro2_type58_family();
  if (type == 94) return qel_game::intro2_type94::shipped_intro2_type94_family();
  return t16::shipped_intro2_type16_family();
}

// 100 walkers born on a grid 20 world units apart and 900 other ground
// creatures scattered between them; each walker with its owner.
struct WalkerBenchWorld : testkit::WalkerWorld {
  qel_game::world_fx::WorldFx effects;
  qel_game::resource_cache::ResourceCache cache = walker_cache(terrain, 13);
  using Owner = std::variant<qel_game::Intro2Type16Owner, qel_game::Intro2Type58Owner, qel_game::Intro2Type94Owner>;
  std::vector<std::optional<Owner>> owners;
  std::string stopped;
  std::uint32_t tick = 300;
  std::uint64_t waited = 0;  // ticks that only waited, of `ticks`
  std::uint64_t ticks = 0;

  explicit WalkerBenchWorld(Mode mode) {
    t16::state_walker_types(store.type_metadata);  // as the level's construction states the types
    std::uint64_t last_model = 13;
    for (std::uint32_t i = 0; i < ACTORS; ++i) {
      const std::uint32_t id = FIRST_ACTOR + i;
      const std::uint32_t type = TYPES[i % 4];
      ent::Entity e = walker(id, type, 100 + i, 10.0f + static_cast<float>(i % 10) * 20.0f,
                             10.0f + static_cast<float>(i / 10) * 20.0f);
      if (!born(e, type)) return;
      // Every state bit known and in view, as a level's actors stand.
      e.state_flags.known_mask = 0xFFFFFFFFu;
      e.state_flags.value |= wf::IN_VIEW_BIT;
      if (e.active_model) last_model = std::max<std::uint64_t>(last_model, *e.active_model);
      store.append_live_entity(std::move(e));
    }
    // Every walker born, each runs as the mode asks: in view it is due
    // every frame; out of view it waits till its time has gathered.
    for (std::uint32_t i = 0; i < ACTORS; ++i) {
      ent::Entity& e = *store.find_entity(FIRST_ACTOR + i);
      if (mode == Mode::MotionOnly) e.state_flags.value &= ~wf::CALLBACKS_BIT;
      if (mode == Mode::Waiting) e.state_flags.value &= ~wf::IN_VIEW_BIT;
    }
    cache = walker_cache(terrain, last_model);
    for (std::uint32_t id = FIRST_ACTOR + ACTORS; id <= ENTITIES; ++id) {
      const float x = static_cast<float>((id * 37) % 250) + 3.0f;
      const float z = static_cast<float>((id * 91) % 250) + 3.0f;
      ent::Entity filler = prepared(id, FILLER_TYPE, std::nullopt, x, z);
      filler.state_flags = {0x1, 0xFFFFFFFFu};
      filler.attached_entity_handle =
          qel_game::entity_collision_state::RetailRuntimeValue<std::optional<std::uint32_t>>::known(std::nullopt);
      store.append_live_entity(std::move(filler));
    }
    for (std::uint32_t i = 0; i < ACTORS; ++i) {
      const ent::Entity& e = *store.find_entity(FIRST_ACTOR + i);
      owners.push_back(own_record(family_of(e.entity_type).adopt(store, e)));
    }
  }
  // The family's own record of the table's owner, as its tick takes it.
  static std::optional<Owner> own_record(const std::optional<sat::SpecializedActorTaskOwner>& owner) {
    using F = sat::SpecializedActorTaskFamily;
    if (!owner) return std::nullopt;
    if (const auto* r = owner->get_if<F::Intro2Type16>()) return Owner(*r);
    if (const auto* r = owner->get_if<F::Intro2Type58>()) return Owner(*r);
    if (const auto* r = owner->get_if<F::Intro2Type94>()) return Owner(*r);
    return std::nullopt;
  }
  bool born(ent::Entity& e, std::uint32_t type) {
    if (type == 58) {
      std::vector<qel_formats::anim_frames::AnimFrameRecord> objects(6);
      return qel_game::intro2_type58::construction::publish_authored_type58(input(e), objects, random).has_value();
    }
    if (type == 94) return qel_game::intro2_type94::native::publish_authored_type94(input(e), random).has_value();
    return t16::native::publish_authored_type16(input(e), random).has_value();
  }
  bool complete() const {
    if (owners.size() != ACTORS || store.entities().size() != ENTITIES) return false;
    for (const auto& o : owners) {
      if (!o) return false;
    }
    return true;
  }
  sat::FamilyTickContext context() {
    sat::FamilyTickContext c;
    c.frame_micros = FRAME_MICROS;
    c.tick = tick;
    c.world_fx = &effects;
    c.resource_cache = &cache;
    c.terrain = &terrain;
    return c;
  }
  // One frame of `owner` by its family's tick; false when it stopped or
  // lost its owner.
  template <class O, class Tick>
  bool tick_one(std::optional<Owner>& owner, const O& held, sat::FamilyTickContext& c, Tick tick_of) {
    auto ticked = tick_of(store, held, c);
    if (!ticked.owner || ticked.outcome.kind == t16::WalkerOutcome::Kind::Blocked) {
      stopped = "actor " + std::to_string(held.entity_id) +
                (ticked.outcome.reason ? ": " + t16::debug_text(*ticked.outcome.reason) : " lost its owner");
      return false;
    }
    if (ticked.outcome.kind == t16::WalkerOutcome::Kind::Waiting) ++waited;
    ++ticks;
    owner.emplace(std::move(*ticked.owner));
    return true;
  }
  // One frame of every owner; false when one stopped.
  bool run_frame() {
    sat::FamilyTickContext c = context();
    for (auto& owner : owners) {
      bool ran = false;
      if (const auto* o16 = std::get_if<qel_game::Intro2Type16Owner>(&*owner)) {
        ran = tick_one(owner, qel_game::Intro2Type16Owner(*o16), c, t16::live::tick_intro2_type16);
      } else if (const auto* o58 = std::get_if<qel_game::Intro2Type58Owner>(&*owner)) {
        ran = tick_one(owner, qel_game::Intro2Type58Owner(*o58), c, qel_game::intro2_type58::live::tick_intro2_type58);
      } else if (const auto* o94 = std::get_if<qel_game::Intro2Type94Owner>(&*owner)) {
        ran = tick_one(owner, qel_game::Intro2Type94Owner(*o94), c, qel_game::intro2_type94::live::tick_intro2_type94);
      }
      if (!ran) return false;
    }
    effects.events.clear();
    ++tick;
    return true;
  }
};

void frames_of(benchmark::State& state, Mode mode, double target) {
  {
    // No walker blocks in the frames the timing runs.
    WalkerBenchWorld probe(mode);
    if (!probe.complete()) {
      state.SkipWithError("the world was not built");
      return;
    }
    for (std::uint32_t f = 0; f < FRAMES; ++f) {
      if (!probe.run_frame()) {
        state.SkipWithError(("a walker stopped: " + probe.stopped).c_str());
        return;
      }
    }
  }
  std::uint64_t frames = 0;
  for (auto _ : state) {
    state.PauseTiming();
    WalkerBenchWorld fresh(mode);
    state.ResumeTiming();
    for (std::uint32_t f = 0; f < FRAMES; ++f) {
      if (!fresh.run_frame()) {
        state.SkipWithError(("a walker stopped: " + fresh.stopped).c_str());
        return;
      }
    }
    frames += FRAMES;
  }
  WalkerBenchWorld warm(mode);
  for (int i = 0; i < 20; ++i) warm.run_frame();
  const std::uint64_t before = bench::allocations.load();
  for (int i = 0; i < 50; ++i) warm.run_frame();
  const std::uint64_t made = bench::allocations.load() - before;
  state.counters["per_actor_frame"] =
      benchmark::Counter(static_cast<double>(frames * ACTORS), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["target"] = target;
  state.counters["allocations_per_actor_frame"] = static_cast<double>(made) / (50.0 * ACTORS);
  state.counters["waiting_share"] = static_cast<double>(warm.waited) / static_cast<double>(warm.ticks);
}

void BM_WalkerFullFrame(benchmark::State& state) { frames_of(state, Mode::Full, 2e-6); }
BENCHMARK(BM_WalkerFullFrame)->Unit(benchmark::kMillisecond);

void BM_WalkerWaitingFrame(benchmark::State& state) { frames_of(state, Mode::Waiting, 0.4e-6); }
BENCHMARK(BM_WalkerWaitingFrame)->Unit(benchmark::kMillisecond);

void BM_WalkerMotionOnlyFrame(benchmark::State& state) { frames_of(state, Mode::MotionOnly, 0.4e-6); }
BENCHMARK(BM_WalkerMotionOnlyFrame)->Unit(benchmark::kMillisecond);

// A type-58 actor pursuing a target 1,024 raw units ahead of it, among
// 1,000 entities.
constexpr std::uint32_t HUNTER = 3;
constexpr std::uint32_t QUARRY = 31;
struct HuntBenchWorld : testkit::WalkerWorld {
  qel_game::world_fx::WorldFx effects;
  bool built = false;
  HuntBenchWorld() {
    ent::Entity e = walker(HUNTER, 58, 12);
    std::vector<qel_formats::anim_frames::AnimFrameRecord> objects(6);
    if (!qel_game::intro2_type58::construction::publish_authored_type58(input(e), objects, random)) return;
    const auto ahead = testkit::pursue_ahead(e, QUARRY, ws::PURSUING_STYLE);
    e.actor_common_axis =
        qel_game::entity_collision_state::RetailRuntimeValue<qel_game::entity_collision_state::CommonAxisDescriptor>::known(
            {0, 0});
    store.append_live_entity(std::move(e));
    store.append_live_entity(testkit::chase_target_entity(QUARRY, ahead));
    for (std::uint32_t id = 100; store.entities().size() < ENTITIES; ++id) {
      ent::Entity filler = prepared(id, FILLER_TYPE, std::nullopt, static_cast<float>((id * 37) % 250) + 3.0f,
                                    static_cast<float>((id * 91) % 250) + 3.0f);
      filler.state_flags = {0x1, 0xFFFFFFFFu};
      store.append_live_entity(std::move(filler));
    }
    built = true;
  }
  t16::mover::WalkerFrameContext frame() const {
    return {.metadata = metadata(58),
            .terrain = terrain,
            .elapsed_micros = FRAME_MICROS,
            .sub_d_micros = FRAME_MICROS,
            .mover_flag = false,
            .wave_clock = std::nullopt};
  }
  qel_game::AimAndFireTaskState* aim() {
    ent::Entity& e = *store.find_entity(HUNTER);
    const auto id = e.actor_tasks.task_in_slot(qel_game::actor_task_owner::ActorTaskSlot::Tertiary);
    auto* state = id ? e.actor_tasks.state_mut(*id) : nullptr;
    return state != nullptr ? state->get_if<qel_game::actor_task_dispatcher::ActorTaskRuntimeFamily::AimAndFire>()
                            : nullptr;
  }
};

// One chase frame with the real mover; the actor is put back as it began
// every 100 frames, so that its chase never runs out.
void BM_WalkerChaseFrame(benchmark::State& state) {
  HuntBenchWorld w;
  if (!w.built) {
    state.SkipWithError("the world was not built");
    return;
  }
  const ent::Entity start = *w.store.find_entity(HUNTER);
  const t16::mover::WalkerFrameContext frame = w.frame();
  std::uint32_t n = 0;
  std::string stopped;
  const auto call = [&] {
    if (++n % 100 == 0) *w.store.find_entity(HUNTER) = start;
    const auto ticked = qel_game::intro2_type58::search::tick_primary(w.store, HUNTER, frame, w.random);
    if (!ticked) stopped = t16::debug_text(ticked.error());
    return ticked.has_value();
  };
  for (auto _ : state) {
    if (!call()) {
      state.SkipWithError(("the chase stopped: " + stopped).c_str());
      return;
    }
  }
  bench::per_call_counters(state, 2.0, call);
}
BENCHMARK(BM_WalkerChaseFrame);

// One aim tick in view; its clock is put back each tick so that the task
// never expires, and the queued shots are taken as the drain would. The
// gun fires once every 400 ms: 20 ticks per shot, counted.
void BM_WalkerAimTick(benchmark::State& state) {
  HuntBenchWorld w;
  if (!w.built) {
    state.SkipWithError("the world was not built");
    return;
  }
  const auto metadata = w.metadata(58);
  std::uint64_t shots = 0;
  std::string stopped;
  const auto call = [&] {
    w.aim()->elapsed_ms = 0;
    const auto aimed =
        qel_game::intro2_type58::aim::tick_intro2_type58_aim(false, w.store, w.effects, HUNTER, FRAME_MICROS, metadata);
    if (!aimed) {
      stopped = aimed.error().reason;
      return false;
    }
    shots += aimed->shots_appended;
    ent::Entity& e = *w.store.find_entity(HUNTER);
    if (e.native_aim) e.native_aim->shots.clear();
    w.effects.events.clear();
    return true;
  };
  for (auto _ : state) {
    if (!call()) {
      state.SkipWithError(("the aim stopped: " + stopped).c_str());
      return;
    }
  }
  state.counters["shots_per_tick"] = static_cast<double>(shots) / static_cast<double>(state.iterations());
  bench::per_call_counters(state, 2.0, call);
}
BENCHMARK(BM_WalkerAimTick);

}  // namespace

}  // namespace intro2_ground_bench

QEL_BENCHMARK_MAIN();
