// The solids of the sample installation read and materialise as drawn.
#include "testkit/sample_models.hpp"

#include <gtest/gtest.h>

#include <map>
#include <utility>

#include "qel_formats/models.hpp"

namespace qel_formats::models {
namespace {

// Every edge of a closed surface is shared by exactly two triangles. Edges are
// compared by position: a mirrored face on the axis uses the mirrored slot id
// of an axis point, a vertex of its own at the same place.
bool closed(const ModelEntry& e) {
  std::map<std::pair<Vec3d, Vec3d>, int> uses;
  for (const auto& t : e.triangles) {
    for (std::size_t i = 0; i < 3; ++i) {
      const Vec3d& a = e.positions[t[i]];
      const Vec3d& b = e.positions[t[(i + 1) % 3]];
      ++uses[{std::min(a, b), std::max(a, b)}];
    }
  }
  for (const auto& [edge, count] : uses) {
    if (count != 2) return false;
  }
  return !uses.empty();
}

TEST(SampleModels, ReadAndMaterialiseAsClosedSolids) {
  const auto section = testkit::sample_model_section();
  auto models = parse_models(section.header, section.payload);
  ASSERT_TRUE(models) << models.error().to_string();
  ASSERT_EQ(models->entries.size(), 3u);
  struct Expected {
    const char* name;
    std::size_t vertices, triangles, edges, billboards;
  };
  const Expected expected[] = {{"cube", 8, 12, 0, 0}, {"pyramid", 6, 6, 0, 0}, {"wedge", 10, 4, 1, 3}};
  for (std::size_t i = 0; i < 3; ++i) {
    const ModelEntry& e = models->entries[i];
    const Expected& x = expected[i];
    EXPECT_EQ(e.name, x.name);
    EXPECT_EQ(e.positions.size(), x.vertices) << x.name;
    EXPECT_EQ(e.triangles.size(), x.triangles) << x.name;
    EXPECT_EQ(e.edges.size(), x.edges) << x.name;
    EXPECT_EQ(e.billboards.size(), x.billboards) << x.name;
    EXPECT_TRUE(closed(e)) << x.name;
    EXPECT_EQ(e.native_painter_root_preflight(), std::nullopt) << x.name;
  }
  EXPECT_EQ(models->stats.unsupported_opcodes.size(), 0u);
  EXPECT_EQ(models->stats.step_limit_stops, 0u);
  // The wedge's derived slots: the stern's middle and the cockpit on the ridge.
  const ModelEntry& wedge = models->entries[2];
  EXPECT_NE(std::find(wedge.positions.begin(), wedge.positions.end(), Vec3d{0, 0, 30}), wedge.positions.end());
  EXPECT_NE(std::find(wedge.positions.begin(), wedge.positions.end(), Vec3d{0, 2, -50}), wedge.positions.end());
}

}  // namespace
}  // namespace qel_formats::models
