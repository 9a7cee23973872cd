// One frame of the opening cinematic, `render_opening_cinematic`, on a
// renderer that draws nothing, over an opening world: the sample solids as
// 300 actors of the opening's types around the camera (scripted and
// live-posed), a flat terrain with its sea and the world projection, every
// actor drawn (no native viewport culls any); no fonts. Target: at most 2 ms, a quarter of the 8 ms
// frame budget. And one world-map backdrop frame, `draw_overlay_51_backdrop`,
// of 30 tiles, every world shown with markers and 29 routes open both ways.
// Target: at most 0.5 ms. The program prints both medians.
//
//   taskset -c 3 build-rel/bench_opening_cinematic
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

#include "qel_game/actors/entity.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/main/opening_cinematic.hpp"
#include "testkit/doubles/opening.hpp"
#include "qel_game/presentation/overlay_51_backdrop.hpp"
#include "qel_game/world_fx/world_fx.hpp"
#include "testkit/counting_renderer.hpp"
#include "testkit/sample_models.hpp"
#include "testkit/terrain_grid.hpp"

namespace {

using namespace qel_game;

constexpr int ACTORS = 300;
constexpr double CINEMATIC_TARGET_MS = 2.0;
constexpr double BACKDROP_TARGET_MS = 0.5;
// Applied to the camera and also handed over in the frame, so both work from the same projection.
constexpr world_projection::WorldProjection PROJECTION{{320, 300, 640, 480, 320, 240}};
// Dealt out in turn by `i % 10`, so each type gets 30 of the 300 actors.
constexpr std::uint32_t TYPES[] = {9, 4, 21, 7, 0, 16, 61, 12, 19, 44};

// Builds a cache of two layers: the first holds the sample models, the second the flat terrain.
// The sample section must parse, since the result is dereferenced directly.
resource_cache::ResourceCache opening_cache() {
  level::LevelState overlay;
  overlay.system_id = 2;
  const auto section = testkit::sample_model_section();
  overlay.models = std::move(*qel_formats::models::parse_models(section.header, section.payload));
  level::LevelState level;
  level.terrain = testkit::terrain_grid(testkit::flat_terrain(2, 64));
  std::vector<level::LevelState> layers;
  layers.push_back(std::move(overlay));
  layers.push_back(std::move(level));
  return resource_cache::ResourceCache(std::move(layers));
}

// Draws nothing and counts the bodies it is handed.
class NullRenderer final : public testkit::CountingRenderer {
 public:
  // Never reset, so it adds up the warm-up and the timed frames of one run.
  std::size_t model_bodies = 0;
  void draw_model_body(const qel_render::ModelBodySubmission&) override { ++model_bodies; }
};
// Kept outside the benchmark because `main` prints it after the run, when the renderer is gone.
// Each run of the function overwrites it.
std::size_t bodies_per_frame = 0;

// Sorts its own copy, so the samples keep their order. An even count gives the upper of the two
// middle values: 1, 2, 3, 4 gives 3. No samples give 0.
double median(std::vector<double> v) {
  std::ranges::sort(v);
  return v.empty() ? 0.0 : v[v.size() / 2];
}

// The library may call a benchmark several times while it settles the iteration count. Samples
// from all those calls gather here, so the printed frame count can exceed the reported iterations.
std::vector<double> cinematic_ms;
std::vector<double> backdrop_ms;

void BM_OpeningCinematicFrame(benchmark::State& state) {
  const auto cache = opening_cache();
  model_color::ModelMaterialCache materials;
  model_tree::ModelTreeSubmissionBuffer buffer;
  world_entities::NoPlayerCraftHost shots;
  opening::Intro2PoseFamiliesDouble families;
  const auto poses = families.services();
  OpeningWorldState world{materials, buffer, shots, poses};
  auto camera = world_projection::starting_camera(640, 480);
  camera.position = {128.0f, 10.0f, 128.0f};
  PROJECTION.apply_to(camera, 640, 480);
  entity::EntityManager entities;
  for (int i = 0; i < ACTORS; ++i) {
    const std::uint32_t type = TYPES[i % std::size(TYPES)];
    auto e = entity::Entity::unresolved_port_entity(static_cast<std::uint32_t>(i + 1), 5, type, type);
    // A grid of 20 columns and 15 rows, x from 104 to 151.5 and z from 98 to 126, with the camera
    // at 128, 128. Actor 45 is in column 5, row 2, at x 116.5, z 102.
    e.position = {128.0f - 24.0f + static_cast<float>(i % 20) * 2.5f, 1.0f,
                  128.0f - 30.0f + static_cast<float>(i / 20) * 2.0f};
    // Models cycle by three and types by ten, so a pairing of type and model repeats after 30
    // actors.
    e.model_slots[0] = e.model_slots[2] = static_cast<std::uint16_t>(i % 3);
    e.active_model = static_cast<std::uint16_t>(i % 3);
    e.live = 1;
    // This picks 75 of the 300. The id must be read before the entity is moved into the store
    // below.
    if (i % 4 == 0) families.authenticated.insert(e.id);  // a quarter keep their live pose
    entities.append_live_entity(std::move(e));
  }
  world_fx::WorldFx fx;
  // A fixed seed starts every run from the same random state.
  fx.random.state = 12345;
  qel_render::TerrainLightWindow light;
  // Without a native viewport nothing is culled: every actor is drawn, the
  // most a frame can hold.
  OpeningCinematicFrame frame{.light_window = light, .world_fx = fx, .world_projection = PROJECTION};
  NullRenderer renderer;
  std::uint32_t tick = 1500;
  // Captures by reference, so a tick changed between calls reaches the next frame, both as the
  // tick and as seconds: 1,500 / 50 is 30 s.
  const auto draw = [&] {
    render_opening_cinematic(renderer, {.cache = cache,
                                        .world = world,
                                        .entities = entities,
                                        .camera = camera,
                                        .presentation_seconds = static_cast<float>(tick) / 50.0f,
                                        .frame = frame,
                                        .billboard_sprite = 421,
                                        .tick = tick,
                                        .elapsed_us = 20000});
  };
  // Three untimed frames let first-use work happen before the samples begin. Their bodies are
  // still counted, which the average after the loop allows for.
  for (int warm = 0; warm < 3; ++warm) draw();
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    draw();
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    // Storing the sample comes after the second clock reading, so a growing vector does not add to
    // the frame's time.
    cinematic_ms.push_back(ms);
    // The library expects seconds, hence the division by 1,000.
    state.SetIterationTime(ms / 1000.0);
    // Cycles through ticks 1,500 to 3,999, that is 30 s to 79.98 s, so a long run stays within the
    // same 2,500 ticks.
    tick = tick < 3999 ? tick + 1 : 1500;
  }
  // The 3 stands for the warm-up draws and must change with their number. The division is whole,
  // so a fraction of a body is dropped.
  bodies_per_frame = renderer.model_bodies / (static_cast<std::size_t>(state.iterations()) + 3);
}

// Fills all four channels with `shade`, alpha included, so a shade of 0 is fully transparent. A 64
// by 64 picture takes 16,384 bytes; the count is widened before multiplying.
overlay_51_backdrop::DecodedGameplayHudSprite picture(std::uint32_t w, std::uint32_t h, std::uint8_t shade) {
  overlay_51_backdrop::DecodedGameplayHudSprite s;
  s.width = w;
  s.height = h;
  s.rgba.assign(std::size_t{w} * h * 4, shade);
  return s;
}

void BM_Overlay51BackdropFrame(benchmark::State& state) {
  using namespace overlay_51_backdrop;
  Overlay51Backdrop b;
  for (std::size_t entry = 0; entry < 30; ++entry) {
    Overlay51BackdropTile t;
    t.entry = entry;
    // Six columns by five rows: entry 29 lands in column 5, row 4, at x 520, y 376. Its shade is
    // 40 + 174 = 214, still within a byte.
    t.x = static_cast<std::int32_t>(40 + 96 * (entry % 6));
    t.y = static_cast<std::int32_t>(40 + 84 * (entry / 6));
    t.sprite = picture(64, 64, static_cast<std::uint8_t>(40 + 6 * entry));
    b.tiles.push_back(std::move(t));
  }
  b.frame = picture(72, 72, 255);
  b.veil = picture(72, 72, 0);
  b.marker = Overlay51Backdrop::Marker{picture(16, 16, 200), {HudPoint{0, -30}, HudPoint{0, 30}}};
  b.route = picture(16, 16, 180);
  b.cap = picture(16, 16, 90);
  b.route_scale = {256, 256};
  PairGraph graph{};
  CampaignView view;
  // Links rows 1 to 35 in a chain, seven graph entries to a row: the first names the row before,
  // the second the row after. Row 5 starts at 28, so entry 28 holds 4 and entry 29 holds 6. The
  // end rows have one neighbour each, and the remaining entries stay zero.
  for (std::uint8_t row = 1; row <= 35; ++row) {
    if (row > 1) graph[(row - 1) * 7] = static_cast<std::uint8_t>(row - 1);
    if (row < 35) graph[(row - 1) * 7 + 1] = static_cast<std::uint8_t>(row + 1);
    // States are indexed by the table's level, not by the row. Or-ing the bits in keeps what is
    // already set should two rows share a level.
    view.states[WORLD_TABLE[row].level] |= state_bit::CLEARED | state_bit::MARKER_A | (3u << 9);
  }
  b.pair_graph = graph;
  view.current_valid = true;
  view.current_world = 7;
  NullRenderer renderer;
  std::int32_t blink = 0;
  // No warm-up comes first, so the first draw's cost is among the samples; the median keeps one
  // slow frame from weighing much.
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    draw_overlay_51_backdrop(renderer, 640.0f, 480.0f, b, view, blink);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    backdrop_ms.push_back(ms);
    state.SetIterationTime(ms / 1000.0);
    // Moves on outside the timed part, so successive frames are drawn with different blink values.
    blink += 20;
  }
}

// Manual time makes the library use the durations set in the loop, leaving out the bookkeeping
// around each draw. The two seconds are of that time: at 2 ms a frame, about 1,000 frames.
BENCHMARK(BM_OpeningCinematicFrame)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(BM_Overlay51BackdropFrame)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(2.0);

}  // namespace

// Written out instead of using the shared main macro, because the medians can be printed only
// after the benchmarks have run.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // A benchmark left out by a command-line filter has no samples, and its line is skipped.
  if (!cinematic_ms.empty()) {
    const double m = median(cinematic_ms);
    std::printf(
        "opening cinematic frame, %d actors (%zu bodies drawn): median %.3f ms of %zu frames (target %.1f ms: %s)\n",
        ACTORS, bodies_per_frame, m, cinematic_ms.size(), CINEMATIC_TARGET_MS,
        m <= CINEMATIC_TARGET_MS ? "met" : "NOT met");
  }
  if (!backdrop_ms.empty()) {
    const double m = median(backdrop_ms);
    std::printf("world-map backdrop frame, 30 tiles and 34 routes: median %.3f ms of %zu frames (target %.1f ms: %s)\n",
                m, backdrop_ms.size(), BACKDROP_TARGET_MS, m <= BACKDROP_TARGET_MS ? "met" : "NOT met");
  }
  // A missed target changes the printed text, not the exit code.
  return 0;
}
