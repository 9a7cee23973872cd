// The sample installation's models placed over the sample terrain and
// resolved as the world draws them, against a reviewed dump of their points.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "qel_game/model_tree/vertex_resolvers.hpp"
#include "qel_game/data/session.hpp"
#include "testkit/process.hpp"

namespace qel_game::model_tree::sample_model_points_test {
namespace {

// Builds the text that is compared byte for byte, so number formats and the order of the loops are
// part of the golden file. Each model gets its own resolver, which keeps its failures apart from
// those of the other models.
std::string dump_sample_models(const resource_cache::ResourceCache& cache,
                               const qel_formats::terrain::TerrainGrid& terrain) {
  // The camera looks along world axes from above and behind the actor.
  const std::int32_t ground = terrain.bilinear_height_raw(0x4000, 0x4000);
  NativeWorldViewport viewport;
  viewport.origin = {0x3800, ground + 1024, 0x3800};
  // The viewport origin again, divided by 256, so 0x3800 becomes 56.0. Both describe one eye and
  // have to change together.
  const std::array<float, 3> eye = {0x3800 / 256.0f, static_cast<float>(ground + 1024) / 256.0f, 0x3800 / 256.0f};
  // Packs three coordinates into one word, 16 bits apart with the height in the middle. Narrowing
  // the height to 16 bits first keeps the sign bits of a negative one out of the third coordinate:
  // -1 becomes 0xFFFF.
  const std::uint64_t actor =
      0x4000u | std::uint64_t{static_cast<std::uint16_t>(ground + 512)} << 16 | std::uint64_t{0x4000} << 32;
  const hover::HoverBasis basis = hover::HoverBasis::from_angle_words(0x2000, 0x0400, 0);

  std::string out;
  for (std::uint64_t number = 0; number < 1024; ++number) {
    const qel_formats::models::ModelEntry* model = cache.global_model(number);
    if (model == nullptr) continue;
    WorldModelVertexResolver::Setup setup;
    setup.native_frame = NativeModelFrame::from_actor(viewport, actor, basis);
    setup.viewport = viewport;
    setup.surface = SurfaceContext::from_terrain(terrain, 0);
    setup.slots = std::span(model->slots.data(), model->slots.size());
    setup.jitter = ModelJitterOwner(number, nullptr, {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}, {});
    setup.camera_present = true;
    setup.eye = eye;
    setup.camera = CameraBlock::identity(eye, 100);
    WorldModelVertexResolver resolver(std::move(setup));
    qel_formats::models::vertex::ModelContext context;
    // The context only points at the resolver, which therefore has to live until the model is
    // materialised.
    context.resolver = &resolver;
    qel_formats::models::MaterializedModel node;
    qel_formats::models::StreamStats stats;
    model->materialize_into_with_context(node, context, stats);

    out += fmt::format("model {} {}: {} points, {} faces\n", number, model->name.value_or("-"), node.positions.size(),
                       node.triangles.size());
    for (std::size_t v = 0; v < node.positions.size(); ++v) {
      const auto& p = node.positions[v];
      out += fmt::format("  {:3} kind {:2} at ({:.4f}, {:.4f}, {:.4f})", v, node.vertex_kinds[v], p[0], p[1], p[2]);
      if (const auto& n = node.native_points[v]) {
        out += fmt::format(" native ({}, {}, {})", (*n)[0], (*n)[1], (*n)[2]);
        // The same point dropped onto the terrain, and pinned to the surface.
        qel_formats::models::vertex::ResolvedModelSlot source;
        source.native_point = n;
        for (const bool surface : {false, true}) {
          const auto pinned = resolver.resolve_vertex_raw(surface, source);
          // A pin without a result leaves its part out of the line, so a change from resolved to
          // unresolved still shows up in the comparison.
          if (!pinned || !pinned->native_point) continue;
          const auto& q = *pinned->native_point;
          out += fmt::format(" {} ({}, {}, {}){}", surface ? "surface" : "ground", q[0], q[1], q[2],
                             pinned->on_water_surface != 0 ? " on water" : "");
        }
      }
      out += "\n";
    }
    // Read after the vertex loop, once the pinning calls above have run as well.
    for (const auto& failure : resolver.native_failures())
      out += fmt::format("  native failure: slot {} from {}\n", failure.slot, failure.source);
  }
  return out;
}

TEST(SampleModelPoints, MatchTheReviewedDump) {
  testkit::TempDir dir;
  ASSERT_EQ(testkit::run_process({QEL_SAMPLE_TOOL, dir.path()}).exit_code, 0);
  auto session = session::GameSession::init(dir.path());
  ASSERT_TRUE(session) << session.error().to_string();
  ASSERT_TRUE(session->load_level_by_id(13, 1));
  const auto* level = session->cache().level_layer();
  // Both are dereferenced for the dump below, so the test has to stop here if either is absent.
  ASSERT_TRUE(level != nullptr && level->level.terrain);

  const std::string dump = dump_sample_models(session->cache(), *level->level.terrain);
  // Found beside this source through the path it was compiled with, so the source tree must still
  // be there when the test runs.
  const auto golden = std::filesystem::path(__FILE__).parent_path() / "sample_model_points_golden.txt";
  // Setting the variable to any value, even an empty one, rewrites the golden file before it is
  // read, so the comparison then checks the dump against itself. The temporary stream closes at
  // the end of the statement, which flushes the text before the file is opened again.
  if (std::getenv("QEL_UPDATE_GOLDEN") != nullptr) std::ofstream(golden, std::ios::binary) << dump;
  std::ifstream in(golden, std::ios::binary);
  ASSERT_TRUE(in) << golden;
  std::stringstream reviewed;
  reviewed << in.rdbuf();
  EXPECT_EQ(dump, reviewed.str());
}

}  // namespace
}  // namespace qel_game::model_tree::sample_model_points_test
