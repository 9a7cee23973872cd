#include "qel_render/sw_model.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "qel_render/sw_world_test_support.hpp"

namespace qel_render::sw_model::sw_model_test {
namespace {

using software::model::ModelScene;
using software::model::PreparedNode;

// Materials of a fixed table: texture t gives derived handle 100 + t when t is below 10.
class FakeMaterials final : public ModelMaterials {
 public:
  std::optional<std::uint32_t> face_material(std::uint32_t handle, std::uint16_t flags) override {
    asked.push_back({handle, flags});
    if (handle >= 10) return std::nullopt;
    return 100 + handle;
  }
  std::vector<std::pair<std::uint32_t, std::uint16_t>> asked;
};

ModelScene camera_scene() {
  ModelScene scene;
  scene.projection.scale_x = scene.projection.scale_y = 400;
  scene.projection.width = 320;
  scene.projection.height = 240;
  scene.projection.centre_x = 160;
  scene.projection.centre_y = 120;
  return scene;
}

// Light levels whose shade byte is the level itself.
std::vector<LightEntry> numbered_levels() {
  std::vector<LightEntry> out;
  for (std::uint8_t n = 0; n < 8; ++n) out.push_back({0, 0, 0, n});
  return out;
}

// A quad's two triangles and a third with the same quad hint, before the camera.
struct Quads {
  std::vector<std::array<double, 3>> vertices{{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}};
  std::vector<std::array<std::uint16_t, 3>> faces{{0, 1, 2}, {0, 2, 3}, {0, 1, 2}};
  std::vector<NativePolygon> polygons{{1, {0, 1, 2, 3}}, {1, {0, 1, 2, 3}}, {1, {0, 1, 2, 3}}};
  std::vector<std::uint8_t> shade_modes{SHADE_PER_CORNER, SHADE_PER_CORNER, SHADE_PER_CORNER};
  std::vector<CornerNormals> corner_normals;
  std::vector<NativeNormals> native_normals;
  std::vector<LightEntry> levels = numbered_levels();
  std::vector<ModelMaterial> materials;

  ModelBodySubmission body() const {
    ModelBodySubmission b;
    b.vertices = vertices;
    b.faces = faces;
    b.native_polygons = polygons;
    b.shade_modes = shade_modes;
    b.corner_normals = corner_normals;
    b.native_normals = native_normals;
    b.light_table = levels;
    b.face_materials = materials;
    b.origin = {0.0f, 0.0f, -5.0f};
    b.fog.source = ModelFogSource::Off;
    return b;
  }
};

// Integer normals whose dot product with (0x80000 x level, 0, 0) gives `level`:
// slot 0 the face, slots 1 to 3 the corners.
NativeNormals normals_of_levels(std::array<std::int32_t, 4> levels) {
  NativeNormals n{};
  for (std::size_t s = 0; s < 4; ++s) n[s] = {levels[s], 0, 0};
  return n;
}

ModelScene native_scene() {
  ModelScene scene = camera_scene();
  scene.authority = true;
  scene.native_tag = 1;
  scene.rotation_q31 = {INT32_MAX, 0, 0, 0, INT32_MAX, 0, 0, 0, INT32_MAX};
  return scene;
}

TEST(ModelPreparation, AQuadsSecondTriangleFoldsIntoItsFirst) {
  Quads q;
  q.native_normals = {normals_of_levels({0, 1, 2, 3}), normals_of_levels({0, 4, 5, 6}),
                      normals_of_levels({0, 7, 7, 7})};
  const auto prepare = [&](PreparedNode& node) {
    ModelBodySubmission body = q.body();
    body.native_lighting = 1;
    body.native_light = {0x80000, 0, 0};
    FakeMaterials materials;
    PrepareScratch scratch;
    return prepare_model_body(body, native_scene(), materials, node, scratch);
  };
  PreparedNode node;
  // Without corner normals on the second triangle, the quad keeps its own
  // corner 2 for its fourth corner.
  ASSERT_TRUE(prepare(node));
  EXPECT_EQ(node.entries[node.faces[0].words[9]].value >> 24, 3u);
  q.corner_normals.resize(3);
  ASSERT_TRUE(prepare(node));
  // Faces 0 and 2; the third triangle is a face of its own.
  EXPECT_EQ(node.face_order, (std::vector<std::uint32_t>{0, 2}));
  EXPECT_FALSE(node.faces[1].present);
  const auto& quad = node.faces[0];
  EXPECT_EQ(quad.command, 0x24);  // a Gouraud quad
  ASSERT_EQ(quad.count, 10);
  EXPECT_EQ((std::array<std::uint16_t, 4>{quad.words[2], quad.words[3], quad.words[4], quad.words[5]}),
            (std::array<std::uint16_t, 4>{0, 1, 2, 3}));
  // Corner levels 1, 2 and 3 from the first triangle; the fourth corner takes
  // the second triangle's corner 2 (level 6).
  const auto level = [&](std::uint16_t entry) { return node.entries[entry].value >> 24; };
  EXPECT_EQ(level(quad.words[6]), 1u);
  EXPECT_EQ(level(quad.words[7]), 2u);
  EXPECT_EQ(level(quad.words[8]), 3u);
  EXPECT_EQ(level(quad.words[9]), 6u);
}

TEST(ModelPreparation, IntegerLightLevels) {
  struct Case {
    std::int32_t dot_levels;  // multiples of 0x80000
    std::int32_t ambient;
    std::uint32_t level;
  };
  constexpr Case CASES[] = {{1, 0, 1}, {1, 9, 7}, {-3, 0, 0}, {-1, -2, 0}, {3, 2, 5}, {7, 7, 7}};
  for (const Case& c : CASES) {
    Quads q;
    q.faces.resize(1);
    q.polygons.clear();
    q.shade_modes = {SHADE_FLAT};
    q.native_normals = {normals_of_levels({c.dot_levels, 0, 0, 0})};
    ModelBodySubmission body = q.body();
    body.native_lighting = 1;
    body.native_light = {0x80000, 0, 0};
    body.light_bias = c.ambient;
    FakeMaterials materials;
    PreparedNode node;
    PrepareScratch scratch;
    ASSERT_TRUE(prepare_model_body(body, native_scene(), materials, node, scratch));
    EXPECT_EQ(node.entries[node.faces[0].words[1]].value >> 24, c.level) << c.dot_levels << " " << c.ambient;
    EXPECT_EQ(node.faces[0].command, 0x43);  // lit flat: a tinted triangle
  }
}

TEST(ModelPreparation, FaceMaterialsAndColours) {
  Quads q;
  q.faces = {{0, 1, 2}, {0, 2, 3}, {1, 2, 3}, {0, 1, 3}};
  q.polygons.clear();
  q.shade_modes = {SHADE_UNLIT, SHADE_UNLIT, SHADE_UNLIT, SHADE_UNLIT};
  ModelMaterial white;
  white.colour_from_word = 1;
  white.colour_word = 0xFFFF;
  ModelMaterial textured;
  textured.textured = MATERIAL_TEXTURED;
  textured.texture_key = 3;
  textured.blend = 1;
  ModelMaterial missing = textured;
  missing.texture_key = 55;
  ModelMaterial banked = textured;
  banked.blend = 2;
  banked.shade_level = 28;
  q.materials = {white, textured, missing, banked};
  FakeMaterials materials;
  PreparedNode node;
  PrepareScratch scratch;
  ASSERT_TRUE(prepare_model_body(q.body(), camera_scene(), materials, node, scratch));
  // Bit 15 dropped, green's low bit 0.
  EXPECT_EQ(node.colours[node.faces[0].words[0]], 0xFFDFu);
  EXPECT_EQ(node.faces[0].command, 0x03);
  // Textured: additive, then translucent in the second palette bank.
  EXPECT_EQ(node.faces[1].command, 0x83);
  EXPECT_EQ(node.materials[node.faces[1].words[0]], 103u);
  EXPECT_EQ(materials.asked[0], (std::pair<std::uint32_t, std::uint16_t>{3, 0x10}));
  EXPECT_EQ(materials.asked[2], (std::pair<std::uint32_t, std::uint16_t>{3, 0x0C}));
  // A texture that holds no material leaves its face out.
  EXPECT_FALSE(node.faces[2].present);
  EXPECT_EQ(node.face_order, (std::vector<std::uint32_t>{0, 1, 3}));
}

TEST(ModelPreparation, FacesTurnedAwayAreHidden) {
  Quads q;
  q.faces = {{0, 1, 2}, {0, 2, 1}};
  q.polygons.clear();
  q.shade_modes.clear();
  const std::vector<FacePlane> planes = {{1, {0, 0, 0}, {0, 0, 1}}, {1, {0, 0, 0}, {0, 0, -1}}};
  ModelBodySubmission body = q.body();
  body.face_planes = planes;
  FakeMaterials materials;
  PreparedNode node;
  PrepareScratch scratch;
  ASSERT_TRUE(prepare_model_body(body, camera_scene(), materials, node, scratch));
  EXPECT_EQ(node.entries[node.faces[0].words[1]].hidden, 0);
  EXPECT_EQ(node.entries[node.faces[1].words[1]].hidden, 1);
}

TEST(ModelPreparation, EdgesTakeTheirEndpointsAndTables) {
  Quads q;
  q.faces.clear();
  const std::vector<ModelEdge> edges = {{0, 0, 0, 1}, {1, 3, 1, 2}, {0, 0, 2, 3}, {0, 0, 3, 0}, {1, 5, 0, 2}};
  ModelMaterial beam;
  beam.textured = MATERIAL_TEXTURED;
  beam.texture_key = 4;
  const std::vector<ModelMaterial> materials_of_edges = {sw_world_test::colour(0x7FFF), beam, {}, {}, {}};
  const std::vector<EdgeExtension> shapes = {{0, 0}, {16, 8}};
  // Edge 2 names its own endpoints in view space, edge 3 is hidden, edge 0 uses the model's.
  const std::vector<EdgeReceipt> receipts = {{{0, 0, 0, 2}, {}},
                                             {{0, 0, 0, 2}, {}},
                                             {{10, 20, 1000, 0}, {-10, 20, 30, 0}},
                                             {{0, 0, 0, 5}, {}},
                                             {{0, 0, 0, 2}, {}}};
  ModelBodySubmission body = q.body();
  body.edges = edges;
  body.edge_materials = materials_of_edges;
  body.edge_extensions = shapes;
  body.edge_receipts = std::span<const EdgeReceipt>(receipts);
  body.scale = 50.0f;
  FakeMaterials materials;
  PreparedNode node;
  PrepareScratch scratch;
  ASSERT_TRUE(prepare_model_body(body, native_scene(), materials, node, scratch));
  ASSERT_EQ(node.edges.size(), 5u);
  EXPECT_EQ(node.edges[0].kind, software::model::EDGE_THIN);
  EXPECT_EQ(node.colours[static_cast<std::size_t>(node.edges[0].index)], 0xFFDFu);
  // The thick edge: its material and shape, its width at the scene's scale.
  EXPECT_EQ(node.edges[1].kind, software::model::EDGE_THICK);
  EXPECT_EQ(node.materials[static_cast<std::size_t>(node.edges[1].index)], 104u);
  EXPECT_EQ(node.edge_dimensions[static_cast<std::size_t>(node.edges[1].index)].width, 16);
  EXPECT_EQ(node.edges[1].width, 384);  // 3 x 0.5 x 256
  // Its own endpoints were added after the model's four points: the second lies
  // too near to project.
  EXPECT_EQ(node.edges[2].a, 4u);
  EXPECT_EQ(node.edges[2].b, 5u);
  ASSERT_EQ(node.vertices.size(), 6u);
  EXPECT_EQ(node.vertices[4].clip & software::model::CLIP_REJECTED, 0);
  EXPECT_EQ(node.vertices[5].clip, software::model::NEAR_VERTEX.clip);
  EXPECT_EQ(node.edges[3].kind, software::model::EDGE_ABSENT);
  // A thick edge without a textured material is left out.
  EXPECT_EQ(node.edges[4].kind, software::model::EDGE_ABSENT);
}

TEST(DerivedMaterials, MadeOncePerTextureAndFlagsAndFreedWithIt) {
  software::MaterialStore store;
  const std::uint32_t h =
      store.insert(software::OwnedMaterial::raw_from_rgba(std::vector<std::uint8_t>(16, 200), 2, 2, 0));
  DerivedMaterials derived;
  EXPECT_EQ(derived.face_material(store, h, 0), h);  // no flags: the texture itself
  const auto additive = derived.face_material(store, h, 0x10);
  ASSERT_TRUE(additive);
  EXPECT_NE(*additive, h);
  EXPECT_EQ(derived.face_material(store, h, 0x10), additive);
  EXPECT_EQ(store.get(*additive)->flags(), store.get(h)->flags() | 0x10);
  EXPECT_FALSE(derived.face_material(store, 77, 0x10));  // nothing to derive from
  derived.forget(h, store);
  EXPECT_EQ(store.get(*additive), nullptr);
  EXPECT_NE(store.get(h), nullptr);  // the texture itself is its owner's to free
  EXPECT_EQ(derived.size(), 0u);
}

}  // namespace
}  // namespace qel_render::sw_model::sw_model_test
