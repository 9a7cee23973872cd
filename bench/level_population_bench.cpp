#include <benchmark/benchmark.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "qel_formats/anim_frames.hpp"
#include "qel_formats/levels.hpp"
#include "qel_formats/terrain.hpp"
#include "testkit/authored_test_world.hpp"
#include "qel_game/population/authored_world.hpp"
#include "testkit/doubles/family_services.hpp"
#include "testkit/level_one_types.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/world_fx/world_fx.hpp"
#include "testkit/synthetic_level.hpp"
#include "bench_main.hpp"

namespace level_population_bench {

namespace {

using namespace qel_game::entity;
using Built = std::expected<EntityManager, FreshNewGameEntityConstructionError>;

// A campaign world of `records` spawn records, record i of type `type_of(i)`,
// over 112 entity types, on land: the records a campaign world's own
// construction accepts (the families' types steer where their families need
// it, people stand on land).
struct World {
  qel_formats::levels::LevelDescriptor level;
  std::vector<EntityTypeRuntimeMetadata> types = test_world::authored_types(130);
  qel_formats::terrain::TerrainGrid terrain = test_world::land_with_bay();
  std::vector<qel_formats::anim_frames::AnimFrameRecord> objects;
  FamilyServicesDouble families;
  WorldConstructionContext context;

  World(std::uint32_t records, const std::function<std::uint32_t(std::uint32_t)>& type_of) {
    testkit::SyntheticLevel s;
    objects = *qel_formats::anim_frames::parse_anim_frames(s.anim_frames_section().payload);
    std::vector<testkit::LevelDescWriter::Spawn> spawns;
    for (std::uint32_t i = 0; i < records; ++i) {
      const auto x = static_cast<std::uint16_t>(0x2000 + (i % 20) * 0x0C00);
      const auto z = static_cast<std::uint16_t>(0x1000 + (i / 20) * 0x0C00);
      spawns.push_back(test_world::spawn(type_of(i), i, x, static_cast<std::int16_t>(i % 5), z));
    }
    level = test_world::level_of(spawns);
    context.model_query = [](std::uint32_t number) -> std::optional<std::int16_t> {
      return static_cast<std::int16_t>(number * 3);
    };
    context.terrain = &terrain;
    context.objects = std::span(objects);
    context.families = &families;
  }

  // Times `build` with the families' stand-ins, whose records are cleared
  // between builds.
  void time(benchmark::State& state, const std::function<Built()>& build, double target_ms) {
    std::size_t entities = 0;
    for (auto _ : state) {
      families.authored_types.clear();
      families.pair_queries.clear();
      families.family_calls.clear();
      families.completed_births.clear();
      auto built = build();
      if (!built) {
        state.SkipWithError(built.error().debug().c_str());
        return;
      }
      entities = built->entities().size();
      benchmark::DoNotOptimize(built);
    }
    state.counters["entities"] = static_cast<double>(entities);
    state.counters["target_ms"] = target_ms;
  }
};

// The whole construction of a new world of 400 records over 112 types: the
// population happens once per level, against a budget of a quarter frame.
void BM_PopulateNewWorld(benchmark::State& state) {
  World world(400, [](std::uint32_t i) { return i % 112; });
  ConstructionProvenance provenance;
  provenance.kind = ProvenanceKind::Fresh;
  provenance.player_mode = 2;
  provenance.world_index = 4;
  qel_formats::world_random::WorldRandom random{1};
  std::uint8_t slots = 0;
  world.time(
      state,
      [&] {
        return EntityManager::from_level_with_type_metadata_and_provenance(
            world.level, world.types, world.context, provenance, TickWithWorldFx{0, {random, slots}}, nullptr);
      },
      2.0);
}
BENCHMARK(BM_PopulateNewWorld)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// A new campaign world of 200 authored records from the new-game entry,
// every record published through its family, over 40 families' types: an
// eighth of the 8 ms frame at most.
void BM_AuthoredWorldBuild(benchmark::State& state) {
  static constexpr std::uint32_t KINDS[] = {2,  3,  5,  6,  7,  8,  9,  12,  13,  14,  16,  17, 18, 19,
                                            26, 28, 30, 31, 35, 36, 40, 47,  49,  53,  58,  61, 62, 66,
                                            76, 83, 86, 92, 94, 96, 104, 110, 122, 123, 124, 4};
  World world(200, [](std::uint32_t i) { return KINDS[i % std::size(KINDS)]; });
  // A person is built only from the people's own level-one record.
  world.types[9] = testkit::metadata_from_entry(testkit::level_one_person_type());
  authored_world::AuthoredWorld authored;
  authored.level = &world.level;
  authored.metadata = world.types;
  authored.world = world.context;
  authored.world_index = 4;
  qel_game::world_fx::WorldFx fx;
  world.time(state, [&] { return authored_world::from_authored_world(authored, fx); }, 1.0);
}
BENCHMARK(BM_AuthoredWorldBuild)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

}  // namespace level_population_bench

QEL_BENCHMARK_MAIN();
