// The player's power-ups and the world rules around them: the payloads of
// 20 power-ups touched in one frame, the craft's contact pass over 20
// power-ups, a weapon's terrain contact (its arithmetic, and the whole
// surface contact of a grenade landing on the ground), the world radar retirement of a radar of radius 24, and the targetter's frame
// over 1,000 candidates.
// Targets: contacts with 20 power-ups ≤ 10 µs; a weapon's contacts ≤ 2 µs
// per weapon-frame; radar retirement at R = 24 ≤ 100 µs; the targetter over
// 1,000 candidates ≤ 50 µs a frame; no heap allocation per frame.

#include <benchmark/benchmark.h>

#include <array>
#include <optional>
#include <span>
#include <cstdint>
#include <vector>

#include "allocation_count.hpp"
#include "bench_main.hpp"
#include "qel_game/actors/entity.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/craft/targetter_runtime.hpp"
#include "qel_game/families/common/world_radar_retirement.hpp"
#include "qel_game/families/native_entity_weapons/contact.hpp"
#include "qel_game/families/player_craft/power_up_contact.hpp"
#include "qel_game/families/player_craft/power_up_contact_pass.hpp"
#include "qel_game/actors/entity_behavior.hpp"
#include "qel_game/families/common/death_continuations.hpp"
#include "testkit/active_pair_world.hpp"
#include "testkit/surface_contact_world.hpp"
#include "testkit/terrain_effects_world.hpp"

namespace power_up_bench {

namespace {

namespace pu = qel_game::power_up_contact;
namespace wrr = qel_game::world_radar_retirement;

constexpr std::size_t POWER_UPS = 20;

// 20 payloads of every sort: weapons, fuel, shield, hull, lives, targetter.
std::array<pu::PowerUpPayload, POWER_UPS> payloads() {
  std::array<pu::PowerUpPayload, POWER_UPS> p{};
  constexpr std::uint8_t kinds[] = {5, 51, 53, 55, 54, 60, 2, 3, 57, 62};
  for (std::size_t i = 0; i < POWER_UPS; ++i) p[i] = {kinds[i % 10], static_cast<std::uint32_t>(10 + i)};
  return p;
}

void BM_TwentyPowerUpPayloads(benchmark::State& state) {
  const auto touched = payloads();
  qel_game::weapon_inventory::WeaponInventory inventory = qel_game::weapon_inventory::fresh_inventory();
  pu::AcquisitionRecord acquisition;
  std::int32_t fuel = 0;
  pu::HullRecord hull{1000, 0};
  pu::CampaignRecord campaign{.resolved = true};
  pu::CargoRecord cargo;
  const pu::PowerUpRecords records{inventory, acquisition, fuel, hull, campaign, cargo};
  std::array<pu::PowerUpOutcome, POWER_UPS> outcomes;
  const auto frame = [&] {
    acquisition = {};
    fuel = 0;
    hull = {1000, 0};
    for (std::size_t i = 0; i < POWER_UPS; ++i) {
      outcomes[i] = pu::dispatch_power_up_payload({static_cast<std::uint32_t>(i), 0}, touched[i], records);
    }
    benchmark::DoNotOptimize(outcomes);
  };
  for (auto _ : state) frame();
  bench::per_call_counters(state, 10.0, frame);
}
BENCHMARK(BM_TwentyPowerUpPayloads);

// The craft's contact pass over 20 power-ups around it, half touching (each
// refused: the inventory takes no unsupported kind, so they stay and are
// tried again every frame), half out of reach.
void BM_ContactPassOverTwentyPowerUps(benchmark::State& state) {
  testkit::ActivePairWorld w;
  constexpr std::uint16_t CRAFT_X = 5000;
  w.craft(CRAFT_X, 0).active_model = testkit::ActivePairWorld::CRAFT_MODEL;
  for (std::uint32_t i = 0; i < POWER_UPS; ++i) {
    qel_game::entity::Entity e;
    e.id = 10 + i;
    e.entity_type = qel_game::entity::entity_type::POWER_UP;
    e.state_flags = {0, 0xFFFFFFFF};
    e.active_model = testkit::ActivePairWorld::SOURCE_MODEL;
    e.power_up_kind = 40;  // not a weapon kind: refused
    const auto x = static_cast<std::uint16_t>(CRAFT_X + (i % 2 == 0 ? 300 : 2000) + i);
    e.set_position_raw(std::uint64_t{x} | std::uint64_t{320} << 16 | std::uint64_t{5000} << 32);
    w.store.append_live_entity(e);
  }
  qel_game::weapon_inventory::WeaponInventory inventory = qel_game::weapon_inventory::fresh_inventory();
  pu::AcquisitionRecord acquisition;
  std::int32_t fuel = 0;
  pu::HullRecord hull{1000, 0};
  pu::CampaignRecord campaign{.resolved = true};
  pu::CargoRecord cargo;
  const pu::PowerUpRecords records{inventory, acquisition, fuel, hull, campaign, cargo};
  std::vector<pu::PowerUpOutcome> outcomes;  // kept from frame to frame, as the game keeps it
  const auto frame = [&] {
    auto done = pu::resolve_player_power_up_contacts({w.store, w.cache, 40, 0, 0}, records, outcomes);
    benchmark::DoNotOptimize(done);
    benchmark::DoNotOptimize(outcomes.data());
  };
  for (auto _ : state) frame();
  bench::per_call_counters(state, 10.0, frame);
}
BENCHMARK(BM_ContactPassOverTwentyPowerUps);

void BM_WeaponTerrainContact(benchmark::State& state) {
  namespace c = qel_game::native_entity_weapons::contact;
  const c::TerrainContact touch{12, {0, 4096, 0}, {1000, 200, 3000}};
  std::array<std::int16_t, 3> velocity{40, -700, -25};
  const auto frame = [&] {
    auto plan = c::plan_grenade_terrain_contact(touch, velocity);
    benchmark::DoNotOptimize(plan);
    auto water = c::plan_hard_water_entry(velocity[1]);
    benchmark::DoNotOptimize(water);
  };
  for (auto _ : state) frame();
  bench::per_call_counters(state, 2.0, frame);
}
BENCHMARK(BM_WeaponTerrainContact);

// The family's checks taken as passed, and the scheduler's owner taken as
// `owner`: the contact's own work is timed.
struct PassingWeaponChecks final : qel_game::native_entity_weapons::contact::WeaponContactChecks {
  qel_game::NativeEntityWeaponOwner owner;
  bool owner_authenticates(const qel_game::NativeEntityWeaponOwner&,
                           const qel_game::entity::EntityManager&) const override {
    return true;
  }
  bool metadata_authenticates(qel_game::native_entity_weapons::EntityWeaponKind,
                              const qel_game::entity::EntityTypeRuntimeMetadata&) const override {
    return true;
  }
  std::optional<qel_game::NativeEntityWeaponOwner> scheduler_owner(
      std::span<const qel_game::specialized_actor_task_production::SpecializedActorTaskOwner>,
      const qel_game::entity::EntityManager&, std::uint32_t) const override {
    return owner;
  }
};

// A grenade coming down onto flat ground by the sea, alive, with the owner
// its contacts run for.
struct FallingGrenade {
  testkit::Flight world{0, 100, -30, 0,
                        qel_game::native_entity_weapons::entity_weapon_type(
                            qel_game::native_entity_weapons::EntityWeaponKind::Grenade)};
  PassingWeaponChecks checks;
  qel_game::entity_collision_state::RetailStateWord state_word{};
  std::uint64_t position = 0, velocity = 0;

  FallingGrenade() {
    qel_game::entity::Entity& grenade = world.flyer();
    qel_game::entity_behavior::BehaviorContextRuntime context;
    qel_game::entity_behavior::BehaviorStyle live;
    live.frame_address = 0x4C8350;
    context.active_style.style = live;
    grenade.behavior_context =
        qel_game::entity::RetailOptional<qel_game::entity_behavior::BehaviorContextRuntime>::known(context);
    grenade.entity_weapon = qel_game::entity::EntityWeaponRecord{.owner_id = grenade.id};
    state_word = grenade.state_flags;
    position = grenade.position_raw();
    velocity = grenade.velocity_raw();
    checks.owner = {.entity_id = grenade.id,
                    .weapon_kind = static_cast<std::uint8_t>(qel_game::native_entity_weapons::EntityWeaponKind::Grenade)};
  }
  // The grenade as it was before the frame's contact.
  void reset() {
    qel_game::entity::Entity& grenade = world.flyer();
    grenade.state_flags = state_word;
    grenade.set_motion_raw(position, velocity);
  }
};

// A grenade coming down onto flat ground by the sea, every frame: the entry
// gates, the terrain collision of its model, the bounce, the dust, the impact
// and the water classification.
void BM_WeaponSurfaceContact(benchmark::State& state) {
  namespace c = qel_game::native_entity_weapons::contact;
  FallingGrenade g;
  const auto frame = [&] {
    g.reset();
    auto outcome = c::resolve_entity_weapon_surface_contact(g.world.world, g.checks.owner, g.checks);
    benchmark::DoNotOptimize(outcome);
  };
  if (!c::resolve_entity_weapon_surface_contact(g.world.world, g.checks.owner, g.checks).value().applied.solid_contact) {
    state.SkipWithError("the grenade did not meet the ground");
    return;
  }
  for (auto _ : state) frame();
  bench::per_call_counters(state, 2.0, frame);
}
BENCHMARK(BM_WeaponSurfaceContact);

// The same grenade's whole contact pass of a frame: its pair body's gate,
// the surface contact, and its active contacts with the player's craft after
// it in the store, out of reach.
void BM_WeaponContactPass(benchmark::State& state) {
  namespace c = qel_game::native_entity_weapons::contact;
  FallingGrenade g;
  qel_game::entity::Entity craft = g.world.flyer();
  craft.id = g.world.flyer().id + 1;
  craft.entity_type = 1;
  craft.entity_weapon.reset();
  craft.behavior_context = {};
  craft.set_motion_raw(testkit::raw_at(0x5000, 100, 0x4000), 0);
  g.world.store.append_live_entity(craft);
  g.world.store.player_id = craft.id;
  qel_game::native_actor_capture::NativeCaptorPairContext pair_context{g.world.store, g.world.cache, g.world.scheduler,
                                                                      100};
  const c::WeaponPairWorld pairs{pair_context};
  const auto frame = [&] {
    g.reset();
    auto outcome = c::resolve_entity_weapon_contacts(g.world.world, nullptr, g.checks.owner, g.checks, &pairs);
    benchmark::DoNotOptimize(outcome);
  };
  const auto first = c::resolve_entity_weapon_contacts(g.world.world, nullptr, g.checks.owner, g.checks, &pairs);
  if (!first || !first->surface.applied.solid_contact || !first->active_pairs) {
    state.SkipWithError("the grenade's pass did not reach the ground and the actors");
    return;
  }
  for (auto _ : state) frame();
  bench::per_call_counters(state, 2.0, frame);
}
BENCHMARK(BM_WeaponContactPass);

void BM_RadarRetirementRadius24(benchmark::State& state) {
  testkit::TerrainEffectsWorld world;
  world.install_radar(24, 6, 15);
  qel_game::entity::EntityManager store;
  qel_game::entity::Entity radar;
  radar.id = 1;
  radar.entity_type = wrr::PORTABLE_RADAR_TYPE;
  radar.model_slots = {wrr::PORTABLE_RADAR_MODEL, wrr::PORTABLE_RADAR_MODEL, wrr::PORTABLE_RADAR_MODEL,
                       wrr::PORTABLE_RADAR_MODEL};
  radar.position = {100.5f, 0.0f, 100.5f};
  radar.portable_radar = qel_game::entity::PortableRadarRecord{wrr::COVERAGE_APPLIED};
  store.append_live_entity(radar);
  qel_game::entity::Entity& placed = *store.find_entity(1);
  const auto frame = [&] {
    // Each retirement takes the coverage back from a fully covered radar.
    placed.portable_radar->deployment_word = wrr::COVERAGE_APPLIED;
    placed.actor_tasks.replace_prepared_with_retirement(
        qel_game::actor_task_owner::ActorTaskSlot::Primary,
        qel_game::actor_task_dispatcher::ActorTaskRuntime::make<
            qel_game::actor_task_dispatcher::ActorTaskRuntimeFamily::PortableRadar>());
    world.cache.terrain_radar->coverage.assign(world.cache.terrain_radar->coverage.size(), 0xFF);
    benchmark::DoNotOptimize(wrr::retire_world_radars(&store, world.cache, world.fx));
  };
  for (auto _ : state) frame();
  bench::per_call_counters(state, 100.0, frame);
}
BENCHMARK(BM_RadarRetirementRadius24);

namespace tg = qel_game::targetter;

// A model that strikes every tenth actor; rolling ground under the path.
class BenchTargetterWorld final : public tg::TargetterWorld {
 public:
  bool strikes(const tg::TargetterCandidate& c, std::uint64_t) override { return c.id % 10 == 0; }
  std::int32_t terrain_height_raw(std::uint16_t x, std::uint32_t z) override {
    return static_cast<std::int32_t>((x ^ z) & 0xFF) - 400;
  }
};

// 1,000 live actors scattered within reach ahead of the craft: the shot built
// from the craft's launch, the target chosen and the ground marched each frame.
void BM_TargetterOverAThousandCandidates(benchmark::State& state) {
  std::vector<tg::TargetterCandidate> candidates(1000);
  std::uint32_t seed = 12345;
  for (std::uint32_t i = 0; i < candidates.size(); ++i) {
    seed = seed * 1103515245u + 12345u;
    tg::TargetterCandidate& c = candidates[i];
    c.id = i + 2;
    c.type = 9;
    c.flags = 1;
    c.state_known = qel_game::entity::state_bit::DEAD;
    c.state_value = 1u << 15;
    const auto x = static_cast<std::uint16_t>(0x8000 - 2000 + (seed >> 8) % 4000);
    const auto y = static_cast<std::uint16_t>(0x100 + (seed >> 4) % 400);
    const auto z = static_cast<std::uint16_t>(0x8000 + 1 + (seed >> 12) % 2500);
    c.position = std::uint64_t{x} | std::uint64_t{y} << 16 | std::uint64_t{z} << 32;
  }
  // A falling plasma shot from a craft climbing gently, moving forward.
  tg::TargetterLaunch launch;
  launch.kind = 2;
  launch.basis = {{0x7FFFFFFF, 0, 0}, {0, 0x7FFFFFFF, 0}, {0, 0, 0x7FFFFFFF}};
  launch.aim = 0x400;
  launch.craft_velocity = {300, 0, 1000};
  launch.craft_position = std::uint64_t{0x8000} | std::uint64_t{0x200} << 16 | std::uint64_t{0x8000} << 32;
  launch.sea_level = -1000;
  BenchTargetterWorld world;
  tg::TargetterRuntime runtime;
  runtime.enabled = true;
  runtime.excluded_id = 1;
  const auto frame = [&] {
    tg::advance_targetter(runtime, launch, candidates, world, 20000);
    benchmark::DoNotOptimize(runtime);
  };
  for (auto _ : state) frame();
  bench::per_call_counters(state, 50.0, frame);
}
BENCHMARK(BM_TargetterOverAThousandCandidates);

}  // namespace

}  // namespace power_up_bench

QEL_BENCHMARK_MAIN();
