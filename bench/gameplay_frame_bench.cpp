// One gameplay frame without its drawing, over a level of 1,000 entities of
// which 800 have an actor owner (each kept and reported advanced by its
// family): both halves of the gameplay step through the running world's
// passes, the later subsystems answering not applicable. Budget: the 0.4 ms
// of a whole gameplay frame. A second benchmark runs the step over passes
// that do nothing, which leaves the main loop's own passes (the clocks, the
// HUD phases, the conditions and the report policy); its share of the budget
// is the target of at most 10 %. The first runs at 4,000 and 16,000 entities
// too: the frame must grow no faster than the store. A third runs one frame of
// a sample world grown to 1,000, 4,000 and 16,000 actors of its own families,
// built and adopted as a level load does them, against 0.5 ms at 1,000: as
// crowded at every size, and (its second form) each size over all the land.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "bench_support.hpp"
#include "qel_game/actors/entity_initializer.hpp"
#include "qel_game/actors/terrain_queries.hpp"
#include "qel_game/data/session.hpp"
#include "qel_game/main/actor_adoption.hpp"
#include "qel_game/main/gameplay_frame/gameplay_step.hpp"
#include "qel_game/main/loading/entity_store.hpp"
#include "qel_game/main/run_level_installation.hpp"
#include "testkit/gameplay_level.hpp"
#include "testkit/sample_installation.hpp"
#include "testkit/scheduler_family_stubs.hpp"
#include "bench_main.hpp"

namespace gameplay_frame_bench {

namespace {

using namespace qel_game;
using namespace qel_game::gameplay_frame;
namespace sched = specialized_actor_task_production;
using sched::SpecializedActorTaskFamily;

constexpr double BUDGET_US = 400.0;
// Four of every five entities have an owner.
constexpr std::uint32_t owners_of(std::uint32_t entities) { return entities / 5 * 4; }
constexpr std::uint32_t ENTITIES = 1000;
constexpr std::uint32_t OWNERS = owners_of(ENTITIES);
constexpr std::uint32_t LEASE = 7;

// Keeps its owner and reports it advanced.
class KeepingFamily final : public sched::SpecializedActorTaskFamilyOperations {
 public:
  explicit KeepingFamily(SpecializedActorTaskFamily family) : family_(family) {}
  SpecializedActorTaskFamily family() const override { return family_; }
  sched::FamilyTickResult tick(entity::EntityManager&, sched::SpecializedActorTaskOwner&& owner,
                               sched::FamilyTickContext&) const override {
    const std::uint32_t id = owner.entity_id();
    return {std::move(owner),
            sched::SpecializedActorTaskProductionOutcome::make<SpecializedActorTaskFamily::NativeType30>(
                sched::CommonFamilyOutcome::advanced(id))};
  }
  bool completed_boundary(const sched::SpecializedActorTaskOwner&, const entity::EntityManager&) const override {
    return true;
  }

 private:
  SpecializedActorTaskFamily family_;
};

// The state word a level's actor is born with: that of a type with an
// initializer and no behaviour choices, placed without terrain to measure.
entity::RetailStateWord born_state() {
  entity_collision_state::EntityTypeRuntimeMetadata metadata;
  metadata.initializer.emplace();
  entity_initializer::EntityInitializerInput input;
  input.metadata = &metadata;
  input.bit31 = entity_collision_state::RetailRuntimeValue<bool>::known(false);
  return entity_initializer::resolve_entity_initializer_inner(input, std::nullopt).state;
}

// `entities` entities as a level's construction leaves them, four of five of
// them with an owner of one of four families.
struct Level {
  std::vector<std::unique_ptr<KeepingFamily>> kept;
  sched::SpecializedActorTaskFamilyTable families;
  testkit::GameplayLevel level{false};

  explicit Level(std::uint32_t count) {
    constexpr std::array FAMILIES = {SpecializedActorTaskFamily::NativeType30, SpecializedActorTaskFamily::NativeType18,
                                     SpecializedActorTaskFamily::NativeType43,
                                     SpecializedActorTaskFamily::Intro2Type26};
    for (const auto f : FAMILIES) {
      kept.push_back(std::make_unique<KeepingFamily>(f));
      families.install(*kept.back());
    }
    level.families = &families;
    std::vector<entity::Entity> entities;
    const entity::RetailStateWord state = born_state();
    for (std::uint32_t id = 1; id <= count; ++id) {
      entities.push_back(testkit::stub_entity(id, 30));
      entities.back().state_flags = state;
    }
    level.store = testkit::stub_store(LEASE, std::move(entities));
    const std::uint32_t owners = owners_of(count);
    for (std::uint32_t k = 0; k < owners; ++k) {
      const std::uint32_t id = 1 + k * count / owners;
      level.scheduler.owners.push_back(
          testkit::stub_owner(FAMILIES[k % FAMILIES.size()], id, level.store->actor_lease(id)));
    }
    level.step.level = 13;
  }
};

void BM_GameplayFrame(benchmark::State& state) {
  const auto entities = static_cast<std::uint32_t>(state.range(0));
  Level world(entities);
  testkit::GameplayLevel& level = world.level;
  double seconds = 0.0;
  for (auto _ : state) {
    GameplayStepResult result;
    seconds += bench::timed([&] { result = level.frame(); });
    if (result.end != GameplayStepEnd::Draw) state.SkipWithError("the frame did not reach its drawing");
    if (level.memory.production->outcomes.size() != owners_of(entities)) {
      state.SkipWithError("not every owner was ticked");
    }
    benchmark::DoNotOptimize(result);
  }
  // The budget is that of 1,000 entities; a larger level is held to it scaled
  // by its size (the frame grows linearly with the store).
  state.counters["budget_%"] = 100.0 * seconds * 1e6 / static_cast<double>(state.iterations()) / BUDGET_US *
                               ENTITIES / static_cast<double>(entities);
}
BENCHMARK(BM_GameplayFrame)->Arg(ENTITIES)->Arg(4 * ENTITIES)->Arg(16 * ENTITIES)->Unit(benchmark::kMicrosecond);

// How a grown world lays its copies on the land.
enum class Spread {
  // Each world as crowded as the densest, the largest on all the land: a world
  // of a sixteenth of the actors takes the sixteenth of the land points nearest
  // the first record, so each actor has as many neighbours at every size and
  // the growth is that of the passes' cost.
  OneDensity,
  // Every world over all the land: a larger world is more crowded, and its real
  // contacts grow with the square of its actors.
  WholeLand,
};

// A sample world grown to `count` actors: its spawn records repeated, each
// copy on a land point of its own spread over the terrain (the sea refuses a
// walker), built by the world's own construction and adopted by the shipped
// families, as a level load does.
struct SampleWorld {
  static constexpr std::uint32_t LEVEL = 14;
  static constexpr std::uint32_t GRID = 0x100;  // raw units between the land points looked at
  // The largest world, which takes all the land whatever its spread.
  static constexpr std::uint32_t ALL_LAND_ACTORS = 16 * ENTITIES;
  testkit::GameplayLevel level{false};
  std::string error;
  std::size_t owners = 0;
  std::size_t land_points = 0;  // those the copies were spread over
  double setup_seconds = 0.0;   // the store's construction and the families' adoption

  SampleWorld(std::uint32_t count, Spread spread) {
    auto session = session::GameSession::init(testkit::sample_installation(QEL_SAMPLE_TOOL));
    if (!session) {
      error = session.error().to_string();
      return;
    }
    if (!session->load_auxiliary_ovl(3, 1) || !session->load_level_by_id(LEVEL, 1)) {
      error = "the sample world did not load";
      return;
    }
    level.cache = std::move(session->cache());
    level::LevelState grown = level.cache.level_layer()->level;
    if (!grown.terrain) {
      error = "the sample world has no terrain";
      return;
    }
    const terrain_queries::GridTerrain terrain(*grown.terrain);
    std::vector<std::pair<std::uint16_t, std::uint16_t>> land;
    for (std::uint32_t z = 0; z < 0x10000; z += GRID) {
      for (std::uint32_t x = 0; x < 0x10000; x += GRID) {
        if (entity_initializer::constructor_surface_bits_without_wave(std::uint64_t{x} | std::uint64_t{z} << 32, terrain)) {
          land.emplace_back(static_cast<std::uint16_t>(x), static_cast<std::uint16_t>(z));
        }
      }
    }
    auto& spawns = grown.level_desc->entities;
    const std::vector<qel_formats::levels::EntitySpawn> own = spawns;
    if (spread == Spread::OneDensity && count < ALL_LAND_ACTORS && !own.empty()) {
      // The nearest land points around the first record (the lanes wrap),
      // nearest first, the same distance in the land's own order; then back
      // in the land's order, which spreads the copies as over all of it.
      const auto distance = [&](const std::pair<std::uint16_t, std::uint16_t>& point) {
        const auto lane = [](std::uint16_t a, std::uint16_t b) {
          const auto d = static_cast<std::int16_t>(static_cast<std::uint16_t>(a - b));
          return std::int64_t{d} * d;
        };
        return lane(point.first, own.front().u16_at_0x20) + lane(point.second, own.front().u16_at_0x24);
      };
      std::vector<std::size_t> order(land.size());
      for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
      std::stable_sort(order.begin(), order.end(),
                       [&](std::size_t a, std::size_t b) { return distance(land[a]) < distance(land[b]); });
      order.resize(land.size() * count / ALL_LAND_ACTORS);
      std::sort(order.begin(), order.end());
      std::vector<std::pair<std::uint16_t, std::uint16_t>> near;
      for (const std::size_t k : order) near.push_back(land[k]);
      land = std::move(near);
    }
    land_points = land.size();
    const std::size_t copies = count > own.size() ? count - own.size() : 0;
    if (copies > land.size()) {
      error = "the sample world has too little land";
      return;
    }
    for (std::size_t copy = 0; copy < copies; ++copy) {
      qel_formats::levels::EntitySpawn spawn = own[copy % own.size()];
      const auto [x, z] = land[copy * land.size() / copies];
      spawn.u16_at_0x20 = x;
      spawn.u16_at_0x24 = z;
      // Each copy is a record of its own: the next slot and the next authored
      // index, which the construction needs rising in store order.
      spawn.index = spawns.size();
      for (std::size_t b = 0; b < spawn.bytes_at_0x08.size(); ++b) {
        spawn.bytes_at_0x08[b] = static_cast<std::uint8_t>(spawn.index >> (8 * b));
      }
      spawns.push_back(spawn);
    }
    level.cache.append_level(std::move(grown));

    const LoadingPurpose purpose{LoadingPurpose::FreshStart{}};
    loading::ConstructionMemory memory;
    const loading::EntityStoreInputs inputs{LEVEL, purpose, {}, nullptr, std::nullopt, false, level.cache, level.fx};
    setup_seconds = bench::timed([&] {
      auto built = loading::build_entity_store(inputs, memory);
      if (!built) {
        error = built.error();
        return;
      }
      level.store.emplace(std::move(built->manager));
      FamilyFreshLevelAdoptions fresh;
      SchedulerLevelAdoption adoption(level.scheduler, fresh);
      if (auto adopted = adopt_level_actors(adoption, *level.store, level.notifications, LEVEL, purpose); !adopted) {
        error = adopted.error();
      }
    });
    if (!error.empty()) return;
    level.families = &sched::shipped_family_table();
    level.step.level = LEVEL;
    owners = level.scheduler.owners.size();
  }
};

// One frame of the grown sample world through the running world's passes.
// The world plays on from frame to frame, as it would in a run.
void sample_world_frames(benchmark::State& state, Spread spread) {
  // A moment's run grows the world only a little: it shows that it still runs.
  const auto actors = bench::moment_run() ? 20u : static_cast<std::uint32_t>(state.range(0));
  SampleWorld world(actors, spread);
  if (!world.error.empty()) {
    state.SkipWithError(world.error.c_str());
    return;
  }
  double seconds = 0.0;
  for (auto _ : state) {
    GameplayStepResult result;
    seconds += bench::timed([&] { result = world.level.frame(); });
    benchmark::DoNotOptimize(result);
  }
  state.counters["entities"] = static_cast<double>(world.level.store->entities().size());
  state.counters["owners"] = static_cast<double>(world.owners);
  state.counters["land_points"] = static_cast<double>(world.land_points);
  state.counters["budget_%"] = 100.0 * seconds * 1e6 / static_cast<double>(state.iterations()) / 500.0 *
                               ENTITIES / static_cast<double>(actors);
}
void BM_SampleWorldFrame(benchmark::State& state) { sample_world_frames(state, Spread::OneDensity); }
void BM_SampleWorldFrameWholeLand(benchmark::State& state) { sample_world_frames(state, Spread::WholeLand); }
// Each run plays the world's first frames from its start, the same frames at
// every speed: a grown world played on for long meets what its first frames never do.
constexpr benchmark::IterationCount SAMPLE_WORLD_FRAMES = 100;
BENCHMARK(BM_SampleWorldFrame)
    ->Arg(ENTITIES)
    ->Arg(4 * ENTITIES)
    ->Arg(16 * ENTITIES)
    ->Iterations(bench::moment_run() ? 1 : SAMPLE_WORLD_FRAMES)
    ->Unit(benchmark::kMicrosecond);
// At 16,000 actors both spreads make the same world.
BENCHMARK(BM_SampleWorldFrameWholeLand)
    ->Arg(ENTITIES)
    ->Arg(4 * ENTITIES)
    ->Iterations(bench::moment_run() ? 1 : SAMPLE_WORLD_FRAMES)
    ->Unit(benchmark::kMicrosecond);

// The grown sample world's set-up alone: its store built from the level's
// records, every birth's searches among them, and the families' adoption.
void BM_SampleWorldSetup(benchmark::State& state) {
  const auto actors = bench::moment_run() ? 20u : static_cast<std::uint32_t>(state.range(0));
  for (auto _ : state) {
    SampleWorld world(actors, Spread::OneDensity);
    if (!world.error.empty()) {
      state.SkipWithError(world.error.c_str());
      return;
    }
    state.SetIterationTime(world.setup_seconds);
    state.counters["entities"] = static_cast<double>(world.level.store->entities().size());
  }
}
BENCHMARK(BM_SampleWorldSetup)
    ->Arg(ENTITIES)
    ->Arg(4 * ENTITIES)
    ->Arg(16 * ENTITIES)
    ->Iterations(bench::moment_run() ? 1 : 3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Passes that do nothing: what is left is the step itself.
class IdlePasses final : public SimulationPasses, public LatePasses {
 public:
  bool player_in_store() const override { return true; }
  bool possessing() const override { return false; }
  bool player_dead() const override { return false; }
  bool take_full_frame_sprite_request() override { return false; }
  void prepare_full_frame_sprite(std::uint8_t&) override {}
  void update_hand_off_overlay(std::uint32_t) override {}
  void advance_time_trophy(std::uint32_t) override {}
  void advance_weather_clock(std::uint32_t) override {}
  void advance_frame_pacing(std::uint32_t, std::uint32_t) override {}
  void rebuild_scheduler_snapshots() override {}
  void advance_environment(std::uint32_t) override {}
  bool apply_input(std::uint32_t) override { return false; }
  void apply_cheat_actions() override {}
  CargoFrameReport player_cargo_frame(std::uint32_t, std::uint32_t) override { return {}; }
  void network_death_drops_and_power_ups(std::uint32_t, std::uint32_t) override {}
  void mind_control(std::uint32_t) override {}
  std::uint64_t late_adoptions() override { return 0; }
  void build_view_detail() override {}
  void actor_tick(std::uint32_t, std::uint32_t) override {}
  bool possessed_body_live() const override { return true; }
  void lose_player(player_loss::PlayerPresence&) override {}
  void re_enter_network_arena() override {}
  void build_key_events(std::uint32_t) override {}
  void clear_power_up_markers() override {}
  void set_possession_flag(bool) override {}
  CraftPassEnd player_craft(std::uint32_t, std::uint32_t) override { return CraftPassEnd::Done; }
  void closing_scene_world(std::uint32_t) override {}
  void free_fly_camera(std::uint32_t) override {}
  void primary_weapon(std::uint32_t) override {}
  void update_targetter(std::uint32_t, std::uint32_t) override {}
  void process_pending_births() override {}
  std::vector<HiveSwallow> hive_mouth_swallows() override { return {}; }
  void retire_swallowed_body(std::uint32_t) override {}
  bool release_possessed_body() override { return false; }
  HiveMouthPass live_hive_mouths(std::uint32_t, std::uint32_t) override { return {}; }
  void invalidate_terrain_cache() override {}
  bool hive_wreck_player_contacts(std::uint32_t) override { return false; }
  ProgressionRecord advance_base_factory_progression(std::uint32_t, std::uint32_t) override { return {}; }
  std::vector<std::pair<std::uint64_t, float>> take_terminal_causes() override { return {}; }
  void world_left_cue(bool) override {}
  const sched::SpecializedActorTaskProductionPass* production_pass() const override { return &production; }
  ProductionReportContext production_context(std::uint32_t tick) const override {
    return {.tick = tick, .entities = {}, .attract_craft_id = std::nullopt};
  }
  void advance_unclaimed_animations(std::uint32_t) override {}
  std::vector<BlockedChild> late_tail_materialisers(std::uint32_t, std::uint32_t) override { return {}; }
  std::vector<std::uint32_t> deferred_destroys() override { return {}; }
  TraversalReports particle_traversal(std::uint32_t, std::uint32_t) override { return {}; }
  void ordinary_hive_death_burst(std::uint32_t) override {}
  HarmfulSeaReport harmful_sea(std::uint32_t) override { return {}; }
  void entity_contacts(std::uint32_t, std::uint32_t) override {}
  bool take_terrain_redraw_request() override { return false; }
  std::variant<std::string, std::vector<MainBaseConversion>> main_base_conversions(std::uint32_t) override {
    return std::vector<MainBaseConversion>{};
  }
  std::optional<std::pair<std::uint32_t, std::string>> main_base_materialiser_contacts(std::uint32_t) override {
    return std::nullopt;
  }
  std::vector<FactoryPairReport> factory_pair_arrivals(std::uint32_t) override { return {}; }
  PlayerDyingOutcome begin_player_dying(std::uint32_t) override { return false; }
  PowerUpReport power_ups(std::uint32_t) override { return {}; }
  std::uint32_t level_end_checks() override { return STAY_IN_LEVEL; }
  void cargo_transfers(const std::optional<std::array<float, 3>>&, std::uint32_t) override {}
  std::optional<std::string> scripted_cameras() override { return std::nullopt; }
  std::uint32_t networked_world(std::uint32_t, std::uint32_t) override { return 0; }
  void reset_weapon_slot() override {}

  // The production report of a frame of 800 advancing owners, which the step reads.
  sched::SpecializedActorTaskProductionPass production;
};

void BM_MainLoopOwnPasses(benchmark::State& state) {
  IdlePasses passes;
  for (std::uint32_t k = 0; k < OWNERS; ++k) {
    passes.production.outcomes.push_back(
        sched::SpecializedActorTaskProductionOutcome::make<SpecializedActorTaskFamily::NativeType30>(
            sched::CommonFamilyOutcome::advanced(k + 1)));
  }
  GameplayStepState step;
  step.level = 13;
  step.presence = {.chase_camera = true, .player_present = true, .leave_request = false};
  LoopValues values{.frame_step_us = 20000, .raw_step_us = 20000};
  gameplay_notifications::GameplayNotifications notifications;
  ReportPolicy policy{[](std::string_view) {}, false};
  double seconds = 0.0;
  for (auto _ : state) {
    GameplayStepResult result;
    seconds += bench::timed([&] { result = run_gameplay_step(step, values, notifications, passes, policy); });
    benchmark::DoNotOptimize(result);
  }
  state.counters["budget_%"] = 100.0 * seconds * 1e6 / static_cast<double>(state.iterations()) / BUDGET_US;
}
BENCHMARK(BM_MainLoopOwnPasses)->Unit(benchmark::kMicrosecond);

}  // namespace

}  // namespace gameplay_frame_bench

QEL_BENCHMARK_MAIN();
