// The installation of a loaded level, adoption included, over 1,000 stub
// actors and a player, with the other subsystems' stages answered at once.
// Target: under 32 ms (four 8 ms frames), once per load.
#include <benchmark/benchmark.h>

#include "bench_support.hpp"
#include "qel_game/main/level_installation.hpp"
#include "testkit/scheduler_family_stubs.hpp"
#include "testkit/stub_renderer.hpp"
#include "bench_main.hpp"

namespace level_install_bench {

namespace {

namespace sched = qel_game::specialized_actor_task_production;

// The pending fresh adoptions adopt nothing: the bench measures the scheduler's own.
class NoFreshLevelAdoptions final : public qel_game::FreshLevelAdoptions {
 public:
  qel_game::AdoptionStep adopt(qel_game::AdoptionOperation, sched::SpecializedActorTaskScheduler&,
                               qel_game::entity::EntityManager&) override {
    return 0;
  }
};
using qel_game::entity::campaign_cargo_identity::CampaignCargoControllerState;

// Handed to load_order_level as its second argument; nothing else here reads it.
constexpr std::uint32_t LEASE = 9;
// Used twice in synthetic_level, for the entity and for store.player_id, so the two must stay
// equal for the store to name the player it holds.
constexpr std::uint32_t PLAYER = 5000;

// Stages that report a result report success, and those that return nothing do no work, so they
// add next to nothing to the measured time.
class QuietServices final : public qel_game::LevelInstallServices {
 public:
  void redraw_card(std::string_view) override {}
  void release_construction_inputs() override {}
  void queue_trophy_feedback(std::uint32_t, std::uint64_t) override {}
  void install_terrain_snapshot(qel_formats::terrain::TerrainGrid) override {}
  // An empty std::expected<void, ...> is the success value, not an error.
  std::expected<void, std::string> initialize_terrain_radar() override { return {}; }
  std::uint8_t hold_capacity(const qel_game::entity::EntityManager&) const override { return 3; }
  std::expected<void, std::string> restore_campaign_cargo(qel_game::entity::EntityManager&,
                                                          const CampaignCargoControllerState&) override {
    return {};
  }
  std::optional<CampaignCargoControllerState> campaign_cargo_state(
      const qel_game::entity::EntityManager&) const override {
    return std::nullopt;
  }
  bool replace_gameplay_radar() override { return true; }
  void process_deferred_cargo_transfers() override {}
  void reset_level_input() override {}
  void unload_level() override {}
};

class Craft final : public qel_game::PlayerCraftServices {
 public:
  // The three angles are ignored, so every call yields the same basis.
  qel_game::hover::HoverBasis retail_body_basis_q31(float, float, float) const override {
    return qel_game::hover::HoverBasis::from_angle_words(0x4000, 0, 0);
  }
  std::optional<std::uint8_t> saved_dead_flag(const qel_game::entity::Entity&) const override { return std::nullopt; }
  std::optional<qel_game::PlayerStatusTypePart> player_type_status(
      const qel_game::resource_cache::ResourceCache&) const override {
    return std::nullopt;
  }
};

// Asks for `actors` stub actors and appends one player, so the caller passes one less than the
// total it wants: 999 for 1,000.
qel_game::entity::EntityManager synthetic_level(std::size_t actors) {
  auto store = testkit::load_order_level(actors, LEASE);
  auto player = testkit::stub_entity(PLAYER, 46);
  player.set_position_raw(0x0000'3A00'0200'4D00);
  player.propulsion_runtime = qel_game::entity::RetailOptional<qel_game::entity::SubAPropulsionRuntime>::known(
      qel_game::entity::SubAPropulsionRuntime{qel_game::entity::RetailRuntimeValue<std::int32_t>::known(3000), 1.0f,
                                              100});
  store.append_live_entity(std::move(player));
  store.player_id = PLAYER;
  return store;
}

void BM_LevelInstallation(benchmark::State& state) {
  const auto actors = static_cast<std::size_t>(state.range(0));
  // The template for every run. It is const and copied from, never moved from. The argument must
  // be at least 1, since `actors - 1` is unsigned and would wrap at 0.
  const qel_game::entity::EntityManager level = synthetic_level(actors - 1);
  testkit::StubFamilies kit;
  kit.add_all(testkit::LOAD_ORDER_FAMILIES);
  kit.add(sched::SpecializedActorTaskFamily::Class0Actor, {64});
  sched::SpecializedActorTaskScheduler scheduler;
  NoFreshLevelAdoptions fresh;
  qel_game::SchedulerLevelAdoption adoption(scheduler, fresh, kit.table);

  QuietServices services;
  Craft craft;
  std::optional<qel_game::StartOverrides> overrides;
  qel_game::weapon_inventory::WeaponInventory weapons;
  const qel_game::resource_cache::ResourceCache cache{std::vector<qel_game::level::LevelState>{}};
  const qel_game::world_projection::WorldProjection projection{{320, 240, 640, 480, 320, 240}};
  testkit::StubRenderer renderer;
  // Empty before the first run, and emptied again after each one, so that each installation starts
  // without a live store.
  std::optional<qel_game::entity::EntityManager> live;
  std::optional<std::uint32_t> loaded_level = 13;
  qel_game::GameState game_state;
  qel_game::StartingCensus census;
  qel_game::PlayerCameraState player;
  qel_game::gameplay_notifications::GameplayNotifications notifications;
  qel_game::LoopValues values;
  const qel_game::PlayerCameraContext context{overrides, weapons, false,    cache, projection,
                                              nullptr,   0,       renderer, craft};
  const qel_game::LevelInstallTargets targets{live, loaded_level, game_state, census, player, notifications, values};

  // `h.store = level` copies the whole template store, which is costly and so is kept out of the
  // timed step.
  const auto hand_off = [&] {
    qel_game::LevelHandOff h;
    h.level = 13;
    h.store = level;
    h.planes = qel_game::WorldPlanes{96, 16};
    return h;
  };
  // Filled before the first run because the timed step dereferences it at once.
  std::optional<qel_game::LevelHandOff> next = hand_off();
  // In seconds. The start value lies far above any real run, so the first measured time can
  // replace it.
  double best = 1e9;
  std::size_t owners = 0;
  bench::each_iteration(
      state, best,
      [&] {
        // The move consumes the hand-off, so each run needs a new one from the second callback.
        auto installed = qel_game::install_level(std::move(*next), services, adoption, context, targets);
        // Two cases count as failure: an error, and a success whose outcome is something other
        // than Installed.
        if (!installed || *installed != qel_game::InstallOutcome::Installed) state.SkipWithError("not installed");
      },
      [&] {
        // Counted before the scheduler is cleared on the next line. Each run overwrites the count,
        // so the check after the loop sees the last run's.
        owners = scheduler.owners.size();
        scheduler.clear_after_manager_reset();
        live.reset();
        next = hand_off();
      });
  // One fewer owner than actors is expected, the player being the difference: 999 + 1 = 1,000.
  if (owners + 1 != actors) state.SkipWithError("not every actor was adopted");
  state.counters["best_ms"] = best * 1e3;
  // Both values are in seconds: a best run of 16 ms gives 0.016 / 0.032 = 0.5, and anything above
  // 1 misses the target.
  state.counters["best_share_of_32ms"] = best / 0.032;
}
// The argument counts the player too. Manual time makes the reported figure the one measured
// around the first callback, without the clearing and copying in the second.
BENCHMARK(BM_LevelInstallation)->Arg(1000)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace level_install_bench

// Placed outside the namespaces, as a program's main must be at global scope.
QEL_BENCHMARK_MAIN();
