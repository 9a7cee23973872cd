#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "qel_formats/anim_frames.hpp"
#include "qel_formats/levels.hpp"
#include "qel_formats/terrain.hpp"
#include "qel_game/entity/authored_test_world.hpp"
#include "qel_game/entity/family_services_double.hpp"
#include "qel_game/entity_manager.hpp"
#include "testkit/synthetic_level.hpp"

namespace {

using namespace qel_game::entity;

// A campaign world of 400 spawn records over 112 entity types, on land: the
// records a campaign world's own construction accepts (the families' types
// steer where their families need it, people stand on land).
struct World {
  qel_formats::levels::LevelDescriptor level;
  std::vector<EntityTypeRuntimeMetadata> types = test_world::authored_types(112);
  qel_formats::terrain::TerrainGrid terrain = test_world::land_with_bay();
  std::vector<qel_formats::anim_frames::AnimFrameRecord> objects;

  World() {
    testkit::SyntheticLevel s;
    objects = *qel_formats::anim_frames::parse_anim_frames(s.anim_frames_section().payload);
    std::vector<testkit::LevelDescWriter::Spawn> spawns;
    for (std::uint32_t i = 0; i < 400; ++i) {
      const auto x = static_cast<std::uint16_t>(0x2000 + (i % 20) * 0x0C00);
      const auto z = static_cast<std::uint16_t>(0x1000 + (i / 20) * 0x0C00);
      spawns.push_back(test_world::spawn(i % 112, i, x, static_cast<std::int16_t>(i % 5), z));
    }
    level = test_world::level_of(spawns);
  }
};

// The whole construction of a new world with the families' stand-ins: the
// population happens once per level, against a budget of a quarter frame.
void BM_PopulateNewWorld(benchmark::State& state) {
  const World world;
  FamilyServicesDouble families;
  WorldConstructionContext context;
  context.model_query = [](std::uint32_t number) -> std::optional<std::int16_t> {
    return static_cast<std::int16_t>(number * 3);
  };
  context.terrain = &world.terrain;
  context.objects = std::span(world.objects);
  context.families = &families;
  ConstructionProvenance provenance;
  provenance.kind = ProvenanceKind::Fresh;
  provenance.player_mode = 2;
  provenance.world_index = 4;
  qel_formats::world_random::WorldRandom random{1};
  std::uint8_t slots = 0;
  std::size_t entities = 0;
  for (auto _ : state) {
    families.authored_types.clear();
    families.pair_queries.clear();
    auto built = EntityManager::from_level_with_type_metadata_and_provenance(
        world.level, world.types, context, provenance, TickWithWorldFx{0, {random, slots}}, nullptr);
    if (!built) {
      state.SkipWithError(built.error().debug().c_str());
      return;
    }
    entities = built->entities().size();
    benchmark::DoNotOptimize(built);
  }
  state.counters["entities"] = static_cast<double>(entities);
  state.counters["target_ms"] = 2.0;
}
BENCHMARK(BM_PopulateNewWorld)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
