/*
 * Small models are written in memory, parsed into a resource cache and drawn by a
 * ModelTreeRenderer into a ModelCallRecorder. The tests check what arrives there either as lines
 * of text or through recorders that override a draw hook and copy parts of a submission. With a
 * submission buffer set, the renderer's calls stop in the buffer and reach a recorder at flush, so
 * direct and buffered runs can be compared. The later tests use the buffer alone, feeding it lists
 * whose owners are gone by the time it is flushed. Models are known by their place in the vector
 * given to cache_of, which is why some tests pad that vector to reach a chosen number.
 */
#include "qel_game/model_tree/tree_renderer.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "qel_game/actors/entity.hpp"
#include "qel_game/model_tree/painter.hpp"
#include "qel_game/model_tree/submission_buffer.hpp"
#include "qel_game/model_tree/transform_pass.hpp"
#include "testkit/model_program_writer.hpp"
#include "testkit/models_writer.hpp"
#include "testkit/model_call_recorder.hpp"
#include "testkit/sprites_writer.hpp"
#include "testkit/terrain_grid.hpp"

namespace qel_game::model_tree::tree_renderer_test {
namespace {

namespace vk = qel_formats::models::vertex_kind;
using testkit::FaceOptions;
using testkit::ModelProgramWriter;
using testkit::ModelSpec;

// Packs slots and an encoded draw program into the form ModelsWriter takes. The radius is in
// hundredths of a world unit, so the default 300 is 3 units; the depth culling test shows the
// scale, where 100 brings a node's near edge 1 unit closer.
ModelSpec model(std::vector<ModelSpec::Slot> slots, const ModelProgramWriter& program, std::uint16_t radius = 300,
                std::uint8_t flags = 0) {
  ModelSpec m;
  m.slots = std::move(slots);
  m.draw_program = program.words();
  m.collision_radius = radius;
  m.extra_flags = flags;
  return m;
}

// A root with a plain face, a face of three sky-pinned corners, a sprite face
// on an alias corner, a sprite billboard and three children: the leaf twice and
// itself once. The leaf has a face, a colour billboard and an edge.
std::vector<ModelSpec> fixture_tree() {
  // Corners in a draw program are slot numbers doubled: {0, 2, 4} means slots 0, 1 and 2, {8, 10,
  // 12} the three sky-pinned slots 4 to 6, and 14 the alias in slot 7. In linked_instance the
  // second number is the child's model, so the middle one makes the root its own child. That
  // recursion has no end of its own and stops through the depth budget passed to the draw call.
  const ModelSpec root = model({{vk::POINT, 0, 0, 0},
                                {vk::POINT, 256, 0, 0},
                                {vk::POINT, 0, 256, 0},
                                {vk::POINT, 0, 0, 256},
                                {vk::SKY_PIN, 2, 0, 0},
                                {vk::SKY_PIN, 4, 0, 0},
                                {vk::SKY_PIN, 6, 0, 0},
                                {vk::ALIAS, 0, 0, 0}},
                               ModelProgramWriter()
                                   .triangle(1, 0, {0, 2, 4})
                                   .triangle(2, 0, {8, 10, 12})
                                   .triangle(3, 0, {14, 2, 6}, FaceOptions().textured())
                                   .sprite_billboard(4, 3, 64, 0)
                                   .linked_instance(0, 1, 2)
                                   .linked_instance(0, 0, 0)
                                   .linked_instance(0, 1, 6)
                                   .end());
  // Plain points alone, in contrast to the root. Its face wears colour 3, its billboard colour 2
  // and its edge colour 5, with no sprite anywhere; the material override test counts on that.
  const ModelSpec leaf = model({{vk::POINT, 0, 0, 0}, {vk::POINT, 128, 0, 0}, {vk::POINT, 0, 128, 0}},
                               ModelProgramWriter()
                                   .triangle(3, 0, {0, 2, 4})
                                   .colour_billboard(2, 4, 32, 0)
                                   .line_edge(5, 0, 2)
                                   .end(),
                               100);
  // The order gives the global numbers the links above rely on: the root is 0 and the leaf 1.
  return {root, leaf};
}

// Flat ground a quarter unit up, the sea far below it, and a light that
// falls steeply from the north-west.
qel_formats::terrain::TerrainGrid fixture_ground() {
  testkit::TerrainSpec ground = testkit::flat_terrain(2, -2048);
  ground.light_direction(-64, -256, 32);
  return testkit::terrain_grid(ground);
}

// A cache whose system overlay 2 holds `models` (global numbers 0, 1, ...),
// sprite 3, a palette of eight colours and, when given, a terrain.
resource_cache::ResourceCache cache_of(std::vector<ModelSpec> models,
                                       std::optional<qel_formats::terrain::TerrainGrid> terrain = std::nullopt) {
  level::LevelState overlay;
  overlay.terrain = std::move(terrain);
  overlay.system_id = 2;
  // The models go through the binary section and the real parser instead of being filled in by
  // hand, so the renderer sees entries as a parsed file would give them.
  const auto section = testkit::ModelsWriter().block(std::move(models)).section();
  auto parsed = qel_formats::models::parse_models(section.header, section.payload);
  EXPECT_TRUE(parsed) << parsed.error().to_string();
  overlay.models = std::move(*parsed);

  const auto sprite_section = testkit::SpritesWriter::one_small_sprite(3);
  overlay.sprites = std::move(*qel_formats::sprites::parse_sprites(sprite_section.header, sprite_section.payload));
  overlay.color_palettes.emplace();
  // Colour i is 0x1000 + i, so a material's text names its palette entry: a face of colour 1 is
  // logged as rgb1001 and one of colour 2 as rgb1002.
  for (std::uint16_t i = 0; i < 8; ++i) overlay.color_palettes->push_back({static_cast<std::uint16_t>(0x1000 + i)});

  std::vector<level::LevelState> layers;
  // Pushed by move, because a braced initialiser list would copy its element, models and terrain
  // included.
  layers.push_back(std::move(overlay));
  return resource_cache::ResourceCache(std::move(layers));
}

// Gives a renderer that reports to `r`, with its eye 2 units up and 10 back, looking along -z
// towards the origin where the fixtures stand. The view mode is set to 1 because the depth culling
// test shows that mode 0 has no view to cull by.
ModelTreeRenderer world_view(testkit::ModelCallRecorder& r, const resource_cache::ResourceCache& cache,
                             model_color::ModelMaterialCache& materials) {
  ModelTreeRenderer t = ModelTreeRenderer::new_world(r, cache, materials, MaterialTint{}, 0);
  t.view_mode = 1;
  t.eye = {0.0f, 2.0f, 10.0f};
  t.forward = {0.0f, 0.0f, -1.0f};
  return t;
}

// A file that can't be opened yields an empty string and no exception, so a lost golden file shows
// up as an ordinary text mismatch.
std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Compares with the stored text, after first replacing that text if QEL_UPDATE_GOLDEN is set to
// any value, even an empty one.
void expect_matches_golden(const std::string& actual, const std::filesystem::path& path) {
  // The stream is a temporary, so it is flushed and closed at the end of this statement; a named
  // stream would still be open, perhaps with unwritten text, when the file is read back below.
  if (std::getenv("QEL_UPDATE_GOLDEN") != nullptr) std::ofstream(path) << actual;
  EXPECT_EQ(actual, read_text(path)) << "QEL_UPDATE_GOLDEN=1 rewrites " << path;
}

// Ends every line with a newline, the last one too, so the golden file must end in one as well. No
// lines give an empty string.
std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// Both the direct and the buffered runs draw through this one function, so a difference between
// their logs comes from the buffering and not from the scene.
void draw_fixture(ModelTreeRenderer& t) {
  // The root through materialisation (it has alias and sky-pinned slots), the
  // leaf on its own through the plain static path.
  t.draw_static(0, IDENTITY_ROTATION, {0.0f, 0.0f, 0.0f}, 8);
  t.draw_static(1, IDENTITY_ROTATION, {3.0f, 0.0f, -2.0f}, 8);
}

// Checks the direct log against the golden text first and then uses it as the measure for the
// buffered run, so one stored file covers both ways of drawing.
TEST(ModelTreeRenderer, AFixtureTreeLogsItsBodiesBillboardsAndEndMarkersInTreeOrder) {
  // Over ground, so that the alias corner drops onto it and the sky-pinned
  // face lies on it: the root draws all three of its faces.
  const auto cache = cache_of(fixture_tree(), fixture_ground());
  model_color::ModelMaterialCache materials;
  testkit::ModelCallRecorder direct;
  ModelTreeRenderer t = world_view(direct, cache, materials);
  draw_fixture(t);
  expect_matches_golden(joined(direct.model_calls()),
                        std::filesystem::path(__FILE__).parent_path() / "tree_renderer_golden.txt");

  // Buffered, then flushed: the same calls in the same order.
  testkit::ModelCallRecorder later;
  // A material cache of its own lets the buffered run start as cold as the direct one did, without
  // materials left from the first drawing.
  model_color::ModelMaterialCache other;
  ModelTreeSubmissionBuffer buffer;
  ModelTreeRenderer b = world_view(later, cache, other);
  b.submission_buffer = &buffer;
  draw_fixture(b);
  // Nothing may reach the recorder before the flush; a call sent past the buffer would be drawn
  // ahead of the ones still waiting in it.
  EXPECT_TRUE(later.model_calls().empty());
  // The surface is handed over at the flush, since the buffer replaces the one stored in its
  // bodies. Passing the renderer's own terrain context keeps the log equal to the direct one.
  buffer.flush(later, b.terrain_context);
  EXPECT_TRUE(buffer.empty());
  EXPECT_EQ(later.model_calls(), direct.model_calls());
}

TEST(ModelTreeRenderer, BufferedBodiesCarryTheListsOfTheDirectOnes) {
  // Several trees buffered in one frame, twice: each body must still show its
  // own node's geometry when the buffer is flushed, however many nodes were
  // made drawable after it.
  const auto cache = cache_of(fixture_tree(), fixture_ground());
  // Owning copies of what a body submission refers to. The submission's lists are views, so they
  // have to be copied while the draw call runs if they are to be compared later. Of the painter
  // program only the length is kept.
  struct Lists {
    std::vector<std::array<double, 3>> vertices;
    std::vector<std::array<std::uint16_t, 3>> faces;
    std::vector<std::uint8_t> overlay;
    std::size_t program = 0;
    bool operator==(const Lists&) const = default;
  };
  struct Seen final : testkit::ModelCallRecorder {
    std::vector<Lists> bodies;
    void draw_model_body(const qel_render::ModelBodySubmission& b) override {
      bodies.push_back({{b.vertices.begin(), b.vertices.end()},
                        {b.faces.begin(), b.faces.end()},
                        {b.overlay_vertices.begin(), b.overlay_vertices.end()},
                        b.painter_program.size()});
    }
  };
  // Adds a third tree through the linked path, so that the nodes made drawable last come from
  // another route than the first ones and could disturb their lists.
  const auto draw_frame = [&](ModelTreeRenderer& t) {
    draw_fixture(t);
    t.draw_linked_with_transform(0, IDENTITY_ROTATION, {1.0f, 0.0f, 4.0f}, 8, PhaseValues{}, nullptr);
  };
  model_color::ModelMaterialCache materials;
  Seen direct;
  ModelTreeRenderer d = world_view(direct, cache, materials);
  draw_frame(d);
  ModelTreeSubmissionBuffer buffer;
  // The second pass fills a buffer that has already been flushed once, so storage kept from the
  // first frame must not show through in the second.
  for (int frame = 0; frame < 2; ++frame) {
    Seen later;
    ModelTreeRenderer b = world_view(later, cache, materials);
    b.submission_buffer = &buffer;
    draw_frame(b);
    buffer.flush(later, b.terrain_context);
    // Asserted and not just expected, because the loop below indexes both lists by the direct
    // run's length.
    ASSERT_EQ(later.bodies.size(), direct.bodies.size()) << frame;
    for (std::size_t i = 0; i < direct.bodies.size(); ++i) EXPECT_EQ(later.bodies[i], direct.bodies[i]) << frame << i;
  }
}

// Model 42 is in no layer of the cache, and both ways of drawing must then send nothing, not even
// an end marker. The recorder is therefore still empty when the second half starts, and the calls
// counted there belong to the last draw alone.
TEST(ModelTreeRenderer, UnknownRootsDrawNothingAndABudgetOfZeroClosesTheRootAlone) {
  const auto cache = cache_of(fixture_tree());
  model_color::ModelMaterialCache materials;
  testkit::ModelCallRecorder r;
  ModelTreeRenderer t = world_view(r, cache, materials);
  t.draw_static(42, IDENTITY_ROTATION, {}, 8);
  t.draw_linked_with_transform(42, IDENTITY_ROTATION, {}, 8, PhaseValues{}, nullptr);
  EXPECT_TRUE(r.model_calls().empty());

  // With a budget of 0 the root still sends its own body and billboards and its end marker, but
  // none of its three children. One of them is the root itself, so this is also the limit that
  // ends its recursion.
  t.draw_static(0, IDENTITY_ROTATION, {}, 0);
  const auto calls = r.model_calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_TRUE(calls[0].starts_with("draw_model_body placement=0 "));
  EXPECT_TRUE(calls[1].starts_with("draw_model_billboards "));
  EXPECT_EQ(calls[2], "end_model_node");
}

// Calls node_depth_fade directly, which returns the policy to draw a node with, or nothing when
// the node is culled. With the eye at the origin looking along -z, a centre at z = -depth lies
// exactly `depth` ahead.
TEST(ModelTreeRenderer, DepthPolicyCulling) {
  const auto cache = cache_of(fixture_tree());
  model_color::ModelMaterialCache materials;
  testkit::ModelCallRecorder r;
  ModelTreeRenderer t(r, cache, materials);
  t.view_mode = 1;
  t.eye = {0.0f, 0.0f, 0.0f};
  t.forward = {0.0f, 0.0f, -1.0f};
  struct Case {
    ModelDepthPolicy policy;
    std::uint16_t radius;
    std::uint8_t flags;
    float depth;
    bool drawn;
  };
  // A centi limit counts hundredths, so 25000 is 250 units; a raw limit counts 256ths, so 256 * 10
  // is 10 units. What is compared is the near edge, the depth less the radius, and it must be
  // strictly below the limit. A radius of 100 at depth 250.9 gives 249.9 and is drawn; radius 0 at
  // exactly 250 is not.
  const Case cases[] = {
      {ModelDepthPolicy::centi_limit(25000), 0, 0, 250.5f, false},
      {ModelDepthPolicy::centi_limit(25000), 0, 0, 249.9f, true},
      {ModelDepthPolicy::centi_limit(25000), 0, 0, 250.0f, false},  // at the limit
      {ModelDepthPolicy::centi_limit(25000), 100, 0, 250.9f, true},  // its near edge is 1 closer
      {ModelDepthPolicy::centi_limit(25000), 0, MODEL_NEVER_FAR_CULLED, 9000.0f, true},
      {ModelDepthPolicy::raw_limit(256 * 10), 0, 0, 10.5f, false},
      {ModelDepthPolicy::no_limit(), 0, 0, 1e9f, true},
      {ModelDepthPolicy::fog_far_plane(), 0, 0, 1e9f, true},  // no fog planes: no limit
  };
  for (const Case& c : cases) {
    t.depth_policy = c.policy;
    const Presentation p = t.node_depth_fade(c.radius, c.flags, {0.0f, 0.0f, -c.depth});
    EXPECT_EQ(p.has_value(), c.drawn) << c.policy.tag << " at " << c.depth;
    if (p && (c.flags & MODEL_NEVER_FAR_CULLED) != 0) {
      // A node that is never far culled has its policy replaced by no limit, so the limit that was
      // set on the renderer isn't handed on with it.
      EXPECT_EQ(*p, ModelDepthPolicy::no_limit());
    } else if (p) {
      EXPECT_EQ(*p, c.policy);
    }
  }
  // Without a view nothing is culled.
  t.view_mode = 0;
  // A limit of a hundredth of a unit would cull nearly everything, so a node a million units away
  // that still passes shows that the limit isn't looked at in view mode 0.
  t.depth_policy = ModelDepthPolicy::centi_limit(1);
  EXPECT_TRUE(t.node_depth_fade(0, 0, {0.0f, 0.0f, -1e6f}));
}

// Fixes the values new_world settles on when the cache holds no terrain: a built-in light
// direction, no terrain context, draw mode 3 and the world scale.
TEST(ModelTreeRenderer, WithoutTerrainTheLightStaysAndThereIsNoSurface) {
  const auto cache = cache_of(fixture_tree());
  model_color::ModelMaterialCache materials;
  testkit::ModelCallRecorder r;
  const ModelTreeRenderer t = ModelTreeRenderer::new_world(r, cache, materials, std::nullopt, 0);
  EXPECT_EQ(t.light, (std::array<std::int32_t, 3>{73, 73, -73}));
  EXPECT_FALSE(t.terrain_context);
  EXPECT_EQ(t.draw_mode, 3);
  EXPECT_EQ(t.scale, WORLD_SCALE);
}

// Turns textures off and sets a tint at the same time, to show that the two don't add up: a face
// that loses its texture gets the fixed grey as it is. Were it tinted too, its red would read
// 0.325 and not 0.65.
TEST(ModelTreeRenderer, ResetTexturesAndTintTouchOnlyWhatTheyShould) {
  const auto cache = cache_of(fixture_tree());
  model_color::ModelMaterialCache materials;
  testkit::ModelCallRecorder r;
  ModelTreeRenderer t(r, cache, materials);
  t.material_tint = MaterialTint{{0.5f, 1.0f, 1.0f}, {}};
  t.keep_textures = false;
  const ModelEntry& root = *cache.global_model(0);
  // submit_node sends a single node, without its children and without an end marker, so just the
  // body and the billboards are logged.
  t.submit_node(ModelNodeGeometry::of_entry(root), IDENTITY_ROTATION, {}, 0, 0, 0, 0, ModelDepthPolicy{},
                NodeKey::root());
  const auto calls = r.model_calls();
  ASSERT_EQ(calls.size(), 2u);
  // Colour faces tinted; the textured face loses its texture for the grey.
  EXPECT_NE(calls[0].find("materials=[rgb1001*(0.5,1,1) b0 s31, rgb1002*(0.5,1,1) b0 s31, plain*(0.65,0.68,0.72) b0 s0]"),
            std::string::npos)
      << calls[0];
  // The sprite billboard turns grey like the textured face but keeps the sprite's size, 4x4, so
  // losing the texture doesn't change how large it is drawn.
  EXPECT_NE(calls[1].find("materials=[plain*(0.65,0.68,0.72) b0 s0 4x4 blend0]"), std::string::npos) << calls[1];
}

// Three edges in program order. The beam with sprite 3 gets its texture and the extension 4x4; the
// beam with sprite 9, which the cache doesn't hold, falls back to a plain material and 0x0; the
// line edge takes colour 2 and has no extension. The tint is set, yet no edge material in the
// expected text carries a factor.
TEST(ModelTreeRenderer, EdgesTakeTheirSpriteSizesAndAreNeverTinted) {
  const auto cache = cache_of({model({{vk::POINT, 0, 0, 0}, {vk::POINT, 256, 0, 0}},
                                     ModelProgramWriter().beam_edge(3, 20, 0, 2).beam_edge(9, 20, 0, 2).line_edge(2, 0, 2).end())});
  model_color::ModelMaterialCache materials;
  testkit::ModelCallRecorder r;
  ModelTreeRenderer t(r, cache, materials);
  t.material_tint = MaterialTint{{0.5f, 0.5f, 0.5f}, {}};
  t.submit_node(ModelNodeGeometry::of_entry(*cache.global_model(0)), IDENTITY_ROTATION, {}, 0, 0, 0, 0,
                ModelDepthPolicy{}, NodeKey::root());
  const auto calls = r.model_calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_NE(calls[0].find("edge_materials=[tex1 b0 s0, plain b0 s0, rgb1002 b0 s31] extensions=[4x4, 0x0, 0x0]"),
            std::string::npos)
      << calls[0];
}

// With the flag set and draw mode 2, the node sends an extra body ahead of its usual two calls. It
// holds one face, the one whose three corners are all sky-pinned, in a fixed dark colour. The
// textured face has just an alias among its special corners and stays out of it.
TEST(ModelTreeRenderer, SkyPinnedFacesGetASilhouetteInDrawModeTwo) {
  const auto cache = cache_of(fixture_tree());
  model_color::ModelMaterialCache materials;
  testkit::ModelCallRecorder r;
  ModelTreeRenderer t(r, cache, materials);
  t.sky_pin_silhouette = true;
  const auto geometry = ModelNodeGeometry::of_entry(*cache.global_model(0));
  t.submit_node(geometry, IDENTITY_ROTATION, {}, 2, 0, 0, 0, ModelDepthPolicy{}, NodeKey::root());
  auto calls = r.model_calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_TRUE(calls[0].starts_with("draw_model_body placement=2 ")) << calls[0];
  EXPECT_NE(calls[0].find(" faces=1 "), std::string::npos);
  EXPECT_NE(calls[0].find("materials=[plain*(0.12,0.12,0.15) b0 s31]"), std::string::npos);
  EXPECT_NE(calls[0].find("policy=1 "), std::string::npos);

  // The recorder goes on collecting across draws, so the first drawing's calls have to be dropped
  // before the second one is counted. Only the draw mode, 3 in place of 2, differs between the
  // two.
  r.calls.clear();
  t.submit_node(geometry, IDENTITY_ROTATION, {}, 3, 0, 0, 0, ModelDepthPolicy{}, NodeKey::root());
  EXPECT_EQ(r.model_calls().size(), 2u) << "only in draw mode 2";
}

// View mode 2 sorts groups by their key and draws the largest first. The program lists depth 100
// before 900, so a renderer that merely followed the program would log rgb1001 first and fail.
TEST(ModelTreeRenderer, PainterOrderingDrawsTheTreeBackToFrontWithoutEndMarkers) {
  // Two face runs keyed by fixed depths, nearer first in the program.
  const auto cache = cache_of({model({{vk::POINT, 0, 0, 0}, {vk::POINT, 256, 0, 0}, {vk::POINT, 0, 256, 0}},
                                     ModelProgramWriter()
                                         .group_fixed(100)
                                         .triangle(1, 0, {0, 2, 4})
                                         .end_group()
                                         .group_fixed(900)
                                         .triangle(2, 0, {0, 4, 2})
                                         .end_group()
                                         .end())});
  model_color::ModelMaterialCache materials;
  testkit::ModelCallRecorder r;
  ModelTreeRenderer t(r, cache, materials);
  t.view_mode = 2;
  t.draw_linked_with_transform(0, IDENTITY_ROTATION, {}, 8, PhaseValues{}, nullptr);
  const auto calls = r.model_calls();
  // Each of the two groups sends two calls, so the nearer group's body is the third call, at index
  // 2.
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_NE(calls[0].find("materials=[rgb1002"), std::string::npos) << "the farther group first";
  EXPECT_NE(calls[2].find("materials=[rgb1001"), std::string::npos);
  for (const auto& c : calls) EXPECT_NE(c, "end_model_node");
  EXPECT_TRUE(calls[0].starts_with("draw_model_body placement=2 attach=0 program=0 run=1/0 "));
}

// Leaves a group open so that the painter program is refused as a whole: the triangle inside it is
// valid, but nothing of the model is sent.
TEST(ModelTreeRenderer, AnUnbalancedPainterProgramIsReportedOnceAndNothingIsDrawn) {
  // Seven empty models in front give the broken one the global number 7, which the expected
  // message names.
  std::vector<ModelSpec> models(7, model({}, ModelProgramWriter().end()));
  models.push_back(model({{vk::POINT, 0, 0, 0}, {vk::POINT, 256, 0, 0}, {vk::POINT, 0, 256, 0}},
                         ModelProgramWriter().group_fixed(10).triangle(1, 0, {0, 2, 4}).end()));
  const auto cache = cache_of(std::move(models));
  model_color::ModelMaterialCache materials;
  testkit::ModelCallRecorder r;
  testing::internal::CaptureStderr();
  for (int frame = 0; frame < 100; ++frame) {
    // A new renderer for each frame means the memory of having reported the model must outlive the
    // renderer. Kept in the renderer, it would let the message appear a hundred times.
    ModelTreeRenderer t(r, cache, materials);
    t.view_mode = 2;
    t.draw_linked_with_transform(7, IDENTITY_ROTATION, {}, 8, PhaseValues{}, nullptr);
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Model 7 painter program not submitted: UnbalancedGroup\n");
  EXPECT_TRUE(r.model_calls().empty());
}

// In a translucent scene the program must consist of one outer group whose key is above 0. Key 50
// is accepted; key 0 is refused, and so is a second group at 60 although it is empty. Both
// refusals are reported with the same error.
TEST(ModelTreeRenderer, ATranslucentSceneNeedsOneOuterGroupInFront) {
  const std::vector<ModelSpec::Slot> slots = {{vk::POINT, 0, 0, 0}, {vk::POINT, 256, 0, 0}, {vk::POINT, 0, 256, 0}};
  struct Case {
    ModelProgramWriter program;
    bool drawn;
  };
  const Case cases[] = {
      {ModelProgramWriter().group_fixed(50).triangle(1, 0, {0, 2, 4}).end_group().end(), true},
      {ModelProgramWriter().group_fixed(0).triangle(1, 0, {0, 2, 4}).end_group().end(), false},
      {ModelProgramWriter()
           .group_fixed(50)
           .triangle(1, 0, {0, 2, 4})
           .end_group()
           .group_fixed(60)
           .end_group()
           .end(),
       false},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // The padding puts each case's model at number 20 + i, so every expected message names a
    // different model.
    std::vector<ModelSpec> models(static_cast<std::size_t>(20 + i), model({}, ModelProgramWriter().end()));
    models.push_back(model(slots, cases[i].program));
    const auto cache = cache_of(std::move(models));
    model_color::ModelMaterialCache materials;
    testkit::ModelCallRecorder r;
    ModelTreeRenderer t(r, cache, materials);
    t.view_mode = 2;
    t.translucent_scene = true;
    testing::internal::CaptureStderr();
    t.draw_linked_with_transform(20 + i, IDENTITY_ROTATION, {}, 8, PhaseValues{}, nullptr);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(!r.model_calls().empty(), cases[i].drawn) << i;
    if (cases[i].drawn) {
      // The group's key comes through twice, as the run's own key and as the depth, so both fields
      // must read 50.
      EXPECT_TRUE(r.model_calls()[0].find("run=2/50 ") != std::string::npos) << r.model_calls()[0];
      EXPECT_TRUE(r.model_calls()[0].find("depth=2/50 ") != std::string::npos);
    } else {
      EXPECT_EQ(err, fmt::format("Model {} painter program not submitted: ExpectedSingleOuterGroup\n", 20 + i));
    }
  }
}

// The callback is asked about the linked child but not about the root it hangs from, so one name
// is seen. What it returns, a quarter turn about y, becomes the child's basis unchanged because
// the tree itself is drawn with the identity.
TEST(ModelTreeRenderer, TheChildTransformTurnsNamedChildren) {
  ModelSpec root = model({{vk::POINT, 0, 0, 0}}, ModelProgramWriter().linked_instance(0, 1, 0).end());
  ModelSpec engine = model({{vk::POINT, 0, 0, 0}, {vk::POINT, 256, 0, 0}, {vk::POINT, 0, 256, 0}},
                           ModelProgramWriter().triangle(1, 0, {0, 2, 4}).end());
  engine.name = "pl4engine";
  const auto cache = cache_of({root, engine});
  struct Turn final : ModelTreeChildTransform {
    std::vector<std::string> seen;
    Mat3f transform(std::optional<std::string_view> name, const Mat3f&) override {
      // A model without a name would be noted as "-", so an unexpected call for one shows up in
      // the comparison instead of going unnoticed.
      seen.emplace_back(name.value_or("-"));
      return {0, 0, 1, 0, 1, 0, -1, 0, 0};
    }
  } turn;
  model_color::ModelMaterialCache materials;
  testkit::ModelCallRecorder r;
  ModelTreeRenderer t(r, cache, materials);
  t.draw_linked_with_transform(0, IDENTITY_ROTATION, {}, 8, PhaseValues{}, &turn);
  EXPECT_EQ(turn.seen, std::vector<std::string>{"pl4engine"});
  const auto calls = r.model_calls();
  ASSERT_EQ(calls.size(), 6u);
  // The child is drawn inside its parent: the root's body and billboards come first, then the
  // child's three calls, then the root's end marker. Index 2 is therefore the child's body.
  EXPECT_NE(calls[2].find("basis=(0,0,1,0,1,0,-1,0,0)"), std::string::npos) << calls[2];
}

// A marker is published when a face of the node uses the external-frame vertex of parameter 0.
// There are two sources for its place: an offset taken through the node's own transform, or an
// anchor point given in native units. The table runs both, each with the conditions that must
// suppress it.
TEST(ModelTreeRenderer, ASubMNodePublishesItsMarkerAsNativeSlotZero) {
  using qel_formats::models::PlaneAnchor;
  using sub_m_external_frame::SubMPresentation;
  const auto cache = cache_of(fixture_tree());
  model_color::ModelMaterialCache materials;
  // One face on the external-frame vertex of parameter `selector`; its plane
  // unknown when `plane_lost` (the native view then cannot tell what shows).
  const auto marker_node = [](double selector, bool plane_lost) {
    qel_formats::models::MaterializedModel node;
    // An external-frame vertex holds its parameter where a plain point has its x, so the selector
    // goes into the first coordinate. The single face uses this vertex for all three corners.
    node.positions = {{selector, 0, 0}};
    node.vertex_kinds = {vk::EXTERNAL_FRAME};
    node.placements.resize(1);
    node.triangles = {{0, 0, 0}};
    node.face_materials = {1};
    if (plane_lost) node.plane_anchors = {PlaneAnchor{.kind = PlaneAnchor::Kind::Unavailable}};
    return node;
  };
  struct Case {
    const char* name;
    std::uint8_t view_mode;
    double selector;
    bool plane_lost;
    bool report_anchor;
    bool frame;
    std::optional<std::array<double, 3>> offset;
    std::optional<Point> anchor_world;
    std::optional<Vec3f> published;
    std::int16_t boundary;  // 4: none recorded
  };
  // Without a native frame, the offset (100, 0, 0) turned a quarter about y is (0, 0, -100), which
  // is (0, 0, -1) in world units; added to the node's place (1, 2, 2) it gives (1, 2, 1). With
  // one, the anchor (512, 256, -256) divided by 256 is (2, 1, -1); added to the presentation's
  // origin (8, 0, 16) it gives (10, 1, 15), and the node's own turn and place play no part.
  const Case cases[] = {
      {"the offset turned and scaled from the node", 1, 0, false, false, false, {{100, 0, 0}}, {}, {{1, 2, 1}}, 4},
      {"no offset: nothing", 1, 0, false, false, false, {}, {}, {}, 4},
      {"without a view nothing at all", 0, 0, false, false, false, {{100, 0, 0}}, {}, {}, 4},
      {"another parameter only: nothing", 1, 5, false, false, false, {{100, 0, 0}}, {}, {}, 4},
      {"the native anchor point", 1, 0, false, true, true, {}, {{{512, 256, -256}}}, {{10, 1, 15}}, 4},
      {"a face the native view cannot judge", 1, 0, true, true, true, {}, {{{512, 256, -256}}}, {}, 3},
      {"another parameter only, natively", 1, 5, false, true, true, {}, {{{512, 256, -256}}}, {}, 4},
  };
  for (const Case& c : cases) {
    entity::Entity factory = entity::Entity::unresolved_port_entity(66, 5, 66, 66);
    factory.position = {10.0f, 2.0f, 20.0f};
    factory.factory_production = entity::FactoryProductionRecord{.product_id = 9, .marker_offset_raw = {0, 0, 0}};
    factory.sub_h_runtime = entity::RetailOptional<sub_h_external_frame::SubHRuntimeState>::known(std::nullopt);
    // The presentation writes its result here while the node is submitted, so the marker has to
    // outlive it. A fresh one per case keeps an earlier case's result from counting for a later
    // one.
    sub_m_external_frame::SubMMarkerOutput marker;
    auto presentation = SubMPresentation::for_entity(factory, {8.0f, 0.0f, 16.0f}, marker);
    ASSERT_TRUE(presentation);

    struct Seen final : testkit::ModelCallRecorder {
      std::vector<qel_render::ExternalFrame> frames;
      // Keeps a copy of the frame, since the body submission is only lent for the length of the
      // call.
      void draw_model_body(const qel_render::ModelBodySubmission& body) override { frames.push_back(body.external_frame); }
    } seen;
    ModelTreeRenderer t(seen, cache, materials);
    t.view_mode = c.view_mode;
    t.eye = {0.0f, 0.0f, 10.0f};
    SubMForm form;
    form.presentation = &*presentation;
    form.report_anchor = c.report_anchor;
    if (c.frame) form.frame = NativeModelFrame{};
    form.anchor_offset = c.offset;
    form.anchor_world = c.anchor_world;
    t.external_frame = ModelTreeExternalFrame(form);
    const auto node = marker_node(c.selector, c.plane_lost);
    const ModelEntry entry;
    // Turned a quarter about y, so that the model's x runs along the world's -z.
    t.submit_node(ModelNodeGeometry::of_materialized(node, entry), {0, 0, 1, 0, 1, 0, -1, 0, 0}, {1, 2, 2}, 0, 0, 0,
                  0, ModelDepthPolicy{}, NodeKey::root());
    ASSERT_EQ(seen.frames.size(), 1u) << c.name;
    const qel_render::ExternalFrame& got = seen.frames[0];
    if (c.published) {
      ASSERT_EQ(got.kind, qel_render::ExternalFrame::Kind::Slots) << c.name;
      EXPECT_EQ(got.slots[0].present, 1) << c.name;
      EXPECT_EQ(got.slots[0].position, *c.published) << c.name;
      // Publishing the marker must fill slot 0 alone; a second slot marked present would give
      // other external-frame vertices a place they don't have.
      for (std::size_t i = 1; i < got.slots.size(); ++i) EXPECT_EQ(got.slots[i].present, 0) << c.name;
      EXPECT_TRUE(marker.present) << c.name;
    } else {
      EXPECT_NE(got.kind, qel_render::ExternalFrame::Kind::Slots) << c.name;
      EXPECT_FALSE(marker.present) << c.name;
    }
    // An empty list is turned into 4, the table's sign for no boundary, so one comparison covers
    // both the cases that record one and those that don't.
    const std::int16_t recorded = presentation->boundaries().empty() ? 4 : presentation->boundaries()[0].kind;
    EXPECT_EQ(recorded, c.boundary) << c.name;
  }
}

// A model counts as a camera-facing card when exactly two sprite faces remain after the faces with
// three pinned corners are left out, and when they form a flat square. Each check below changes
// one property of a model that passes.
TEST(CameraFacingCard, ATwoFaceSpriteSquareWithPinnedLowerCorners) {
  const auto card = [](std::array<std::uint16_t, 4> kinds, double tilt, bool third_face, bool colour_face) {
    qel_formats::models::ModelEntry e;
    // A square in the plane z = 0 whose upper two corners move by `tilt`. The fifth vertex is
    // always sky-pinned and is used by the optional third face alone.
    e.positions = {{-1, -1, 0}, {1, -1, 0}, {1, 1, tilt}, {-1, 1, tilt}, {0, -1, 0}};
    e.vertex_kinds = {kinds[0], kinds[1], kinds[2], kinds[3], vk::SKY_PIN};
    e.triangles = {{0, 1, 2}, {0, 2, 3}};
    // The high bit marks a sprite, so 0x8001 is a sprite material while plain 1 is a colour.
    e.face_materials = {0x8001, static_cast<std::uint16_t>(colour_face ? 1 : 0x8001)};
    if (third_face) {
      // With corners 0 and 1 pinned as well, all three corners of this face are pinned. It is left
      // out of the count, and its colour material does no harm.
      e.triangles.push_back({0, 1, 4});
      e.face_materials.push_back(2);
    }
    return model_is_camera_facing_actor(e);
  };
  constexpr std::uint16_t P = vk::POINT;
  constexpr std::uint16_t S = vk::SKY_PIN;
  EXPECT_TRUE(card({S, S, P, P}, 0.0, false, false));
  EXPECT_FALSE(card({S, S, P, P}, 0.01, false, false)) << "tilted";
  // Once all four corners are pinned, both faces are left out and nothing remains to make a card.
  EXPECT_FALSE(card({S, S, S, S}, 0.0, false, false)) << "both faces pinned";
  EXPECT_TRUE(card({S, S, P, P}, 0.0, true, false)) << "a third, pinned face";
  EXPECT_FALSE(card({S, S, P, P}, 0.0, false, true)) << "a colour face";
}

// A body is buffered with the surface of its own moment, but is drawn with the one given at the
// flush, so the terrain, the clock and the shift are those of the frame being sent.
TEST(SubmissionBuffer, FlushingKeepsOrderAndReplacesTheSurface) {
  testkit::ModelCallRecorder r;
  ModelTreeSubmissionBuffer buffer;
  buffer.flush(r, std::nullopt);
  EXPECT_TRUE(r.calls.empty());

  qel_formats::terrain::TerrainGrid terrain;
  qel_render::ModelBodySubmission on_sea;
  // The terrain is null and the numbers all differ from those in `now`, so each field read back
  // below tells which of the two surfaces it came from. The last one, the wave flag, is 0 here and
  // 1 there, and it is the one that must survive.
  on_sea.world_surface = qel_render::projection::WorldSurfaceProjection{nullptr, 5, 1, 2, 0};
  buffer.append_body(on_sea);
  buffer.append_body(qel_render::ModelBodySubmission{});
  buffer.append_end();
  const qel_render::projection::WorldSurfaceProjection now{&terrain, 9, 3, 4, 1};
  struct Seen final : testkit::ModelCallRecorder {
    std::vector<std::optional<qel_render::projection::WorldSurfaceProjection>> surfaces;
    void draw_model_body(const qel_render::ModelBodySubmission& body) override {
      surfaces.push_back(body.world_surface);
      // The override passes the body on to the base recorder as well; without that, the log read
      // through model_calls would lack the bodies.
      ModelCallRecorder::draw_model_body(body);
    }
  } seen;
  buffer.flush(seen, now);
  ASSERT_EQ(seen.surfaces.size(), 2u);
  ASSERT_TRUE(seen.surfaces[0]);
  EXPECT_EQ(seen.surfaces[0]->terrain, &terrain);
  EXPECT_EQ(seen.surfaces[0]->wave_clock, 9u);
  EXPECT_EQ(seen.surfaces[0]->shift_x, 3);
  EXPECT_EQ(seen.surfaces[0]->wave, 0) << "its own wave flag";
  EXPECT_FALSE(seen.surfaces[1]) << "a body without a surface stays without";
  EXPECT_EQ(seen.model_calls().back(), "end_model_node");

  // The buffer is used again after a flush. A flush without a surface takes away the one the body
  // was stored with, so the old clock and shift can't be drawn by mistake.
  buffer.append_body(on_sea);
  seen.surfaces.clear();
  buffer.flush(seen, std::nullopt);
  EXPECT_FALSE(seen.surfaces[0]) << "no surface given, none kept";
}

// body_record hands out a record inside the buffer to be filled without a copy, and it counts for
// nothing until it is passed to append_body. Two frames are run because a record left behind in
// the first could otherwise turn up in the second.
TEST(SubmissionBuffer, ARecordBuiltInPlaceIsSentOnceAndAnAbandonedOneNever) {
  const std::vector<std::array<double, 3>> vertices = {{1, 2, 3}};
  ModelTreeSubmissionBuffer buffer;
  for (int frame = 0; frame < 2; ++frame) {
    qel_render::ModelBodySubmission& built = buffer.body_record();
    built.vertices = vertices;
    built.radius = 7;
    buffer.append_body(built);
    buffer.body_record().radius = 99;  // handed out, then another record is appended instead
    qel_render::ModelBodySubmission copied;
    copied.radius = 8;
    buffer.append_body(copied);
    buffer.append_end();
    // Two bodies and one end marker. The record given radius 99 isn't among them, as asking for a
    // record doesn't add one.
    EXPECT_EQ(buffer.size(), 3u) << frame;
    struct Seen final : testkit::ModelCallRecorder {
      std::vector<std::pair<std::uint16_t, std::size_t>> bodies;  // radius, vertex count
      void draw_model_body(const qel_render::ModelBodySubmission& body) override {
        bodies.emplace_back(body.radius, body.vertices.size());
      }
    } seen;
    buffer.flush(seen, std::nullopt);
    // The copied body must arrive with 0 vertices, which shows that neither the record built
    // before it nor the abandoned one left anything in it.
    EXPECT_EQ(seen.bodies, (std::vector<std::pair<std::uint16_t, std::size_t>>{{7, 1}, {8, 0}})) << frame;
    EXPECT_TRUE(buffer.empty()) << frame;
  }
}

// The submissions hold views, so append_body must copy the lists they point to. A buffer that kept
// the views would read freed memory at the flush.
TEST(SubmissionBuffer, EveryListComesBackAsItWasAfterItsSourceIsGone) {
  // Lists of one element type side by side in a body, two bodies in a row,
  // with and without edge receipts: each must come back whole and apart.
  struct Body {
    std::vector<std::array<double, 3>> vertices;
    std::vector<std::uint8_t> hidden, overlay, shades;
    std::vector<qel_render::ModelMaterial> faces, edges;
    std::optional<std::vector<qel_render::EdgeReceipt>> receipts;
  };
  const auto material = [](float red) {
    qel_render::ModelMaterial m;
    m.colour = {red, 0, 0};
    return m;
  };
  std::vector<Body> bodies(2);
  // The three byte lists have lengths 1, 2 and 3 and the two material lists 1 and 2, so a wrong
  // offset into shared storage changes a length or a value. The second body has empty lists in
  // between and, unlike the first, edge receipts.
  bodies[0] = {{{1, 2, 3}, {4, 5, 6}}, {1}, {0, 1}, {7, 8, 9}, {material(0.1f)}, {material(0.2f), material(0.3f)}, {}};
  bodies[1] = {{{7, 8, 9}}, {}, {1, 1, 0}, {3}, {material(0.4f), material(0.5f)}, {}, {{qel_render::EdgeReceipt{}}}};
  ModelTreeSubmissionBuffer buffer;
  for (int frame = 0; frame < 2; ++frame) {
    // The loop runs over a temporary copy of the bodies, which lives until the loop ends and is
    // then destroyed with all its lists. Looping over `bodies` itself would leave the sources
    // alive and prove nothing.
    for (const Body& source : std::vector<Body>(bodies)) {
      qel_render::ModelBodySubmission b;
      b.vertices = source.vertices;
      b.hidden_vertices = source.hidden;
      b.overlay_vertices = source.overlay;
      b.shade_modes = source.shades;
      b.face_materials = source.faces;
      b.edge_materials = source.edges;
      // Set only when the source has receipts, because a body without receipts and a body with an
      // empty list of them are different states, and the buffer must not turn one into the other.
      if (source.receipts) b.edge_receipts = std::span<const qel_render::EdgeReceipt>(*source.receipts);
      buffer.append_body(b);
    }  // the source lists are gone here
    struct Seen final : testkit::ModelCallRecorder {
      std::vector<Body> got;
      void draw_model_body(const qel_render::ModelBodySubmission& b) override {
        Body body{{b.vertices.begin(), b.vertices.end()},
                  {b.hidden_vertices.begin(), b.hidden_vertices.end()},
                  {b.overlay_vertices.begin(), b.overlay_vertices.end()},
                  {b.shade_modes.begin(), b.shade_modes.end()},
                  {b.face_materials.begin(), b.face_materials.end()},
                  {b.edge_materials.begin(), b.edge_materials.end()},
                  {}};
        if (b.edge_receipts) body.receipts.emplace(b.edge_receipts->begin(), b.edge_receipts->end());
        got.push_back(std::move(body));
      }
    } seen;
    buffer.flush(seen, std::nullopt);
    ASSERT_EQ(seen.got.size(), 2u) << frame;
    for (std::size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(seen.got[i].vertices, bodies[i].vertices) << frame << i;
      EXPECT_EQ(seen.got[i].hidden, bodies[i].hidden) << frame << i;
      EXPECT_EQ(seen.got[i].overlay, bodies[i].overlay) << frame << i;
      EXPECT_EQ(seen.got[i].shades, bodies[i].shades) << frame << i;
      EXPECT_EQ(seen.got[i].faces.size(), bodies[i].faces.size()) << frame << i;
      for (std::size_t k = 0; k < seen.got[i].faces.size(); ++k)
        EXPECT_EQ(seen.got[i].faces[k].colour, bodies[i].faces[k].colour) << frame << i;
      EXPECT_EQ(seen.got[i].edges.size(), bodies[i].edges.size()) << frame << i;
      for (std::size_t k = 0; k < seen.got[i].edges.size(); ++k)
        EXPECT_EQ(seen.got[i].edges[k].colour, bodies[i].edges[k].colour) << frame << i;
      // For the receipts only their presence is compared, not their contents.
      EXPECT_EQ(seen.got[i].receipts.has_value(), bodies[i].receipts.has_value()) << frame << i;
    }
    EXPECT_TRUE(buffer.empty());
  }
}

// Equal tables may share storage in the buffer, but only if their contents are equal. table(1) and
// table(40) both have 8 entries, so telling tables apart by length would give the third body the
// wrong lights.
TEST(SubmissionBuffer, EachBodyKeepsItsOwnLightTable) {
  // Tables of one length in a row, one of them again after another: each body
  // must come back with its own after the sources are gone.
  const auto table = [](std::uint8_t red) {
    std::vector<qel_render::LightEntry> t(8);
    for (std::size_t i = 0; i < t.size(); ++i) t[i].red = static_cast<std::uint8_t>(red + i);
    return t;
  };
  // The same table twice in a row, another one, the first again and at last an empty one, which
  // must come back empty and not as the table before it.
  const std::vector<std::vector<qel_render::LightEntry>> tables = {table(1), table(1), table(40), table(1), {}};
  ModelTreeSubmissionBuffer buffer;
  for (int frame = 0; frame < 2; ++frame) {
    for (const auto& source : std::vector<std::vector<qel_render::LightEntry>>(tables)) {
      qel_render::ModelBodySubmission b;
      b.light_table = source;
      buffer.append_body(b);
    }  // the source tables are gone here
    struct Seen final : testkit::ModelCallRecorder {
      std::vector<std::vector<qel_render::LightEntry>> got;
      void draw_model_body(const qel_render::ModelBodySubmission& b) override {
        got.emplace_back(b.light_table.begin(), b.light_table.end());
      }
    } seen;
    buffer.flush(seen, std::nullopt);
    EXPECT_EQ(seen.got, tables) << frame;
  }
}

// The body arrives before the billboards and its faces are noted before its edges, so `seen` holds
// the face, the edge and the billboard in that order.
TEST(ModelTreeRenderer, AMaterialOverrideDrawsEveryFaceEdgeAndBillboardInThatMaterial) {
  // The leaf has a colour face, a colour billboard and an edge; sprite 3 is loaded.
  const auto cache = cache_of(fixture_tree());
  struct Materials final : testkit::ModelCallRecorder {
    std::vector<qel_render::ModelMaterial> seen;
    void draw_model_body(const qel_render::ModelBodySubmission& b) override {
      seen.insert(seen.end(), b.face_materials.begin(), b.face_materials.end());
      seen.insert(seen.end(), b.edge_materials.begin(), b.edge_materials.end());
    }
    void draw_model_billboards(const qel_render::ModelBillboardSubmission& b) override {
      for (const auto& m : b.billboard_materials) seen.push_back(m.material);
    }
  };
  // Both runs share this cache, the one without an override going first. Materials stored for the
  // leaf's own colours must not be handed out again once the override is on.
  model_color::ModelMaterialCache materials;
  // An empty optional leaves the model's materials alone; 0x8003 has the sprite bit set and names
  // sprite 3.
  for (const std::optional<std::uint16_t> material :
       {std::optional<std::uint16_t>{}, std::optional<std::uint16_t>{0x8003}}) {
    Materials r;
    ModelTreeRenderer t = world_view(r, cache, materials);
    t.material_override = material;
    t.draw_linked_with_transform(1, IDENTITY_ROTATION, {0.0f, 0.0f, 0.0f}, 8, PhaseValues{}, nullptr);
    ASSERT_EQ(r.seen.size(), 3u);
    const auto textured = std::ranges::count_if(
        r.seen, [](const qel_render::ModelMaterial& m) { return m.textured == qel_render::MATERIAL_TEXTURED; });
    if (material) {
      EXPECT_EQ(textured, 3) << "face, edge and billboard all wear sprite 3";
      EXPECT_EQ(r.seen[0].texture_key, r.seen[1].texture_key);
      EXPECT_EQ(r.seen[0].texture_key, r.seen[2].texture_key);
    } else {
      EXPECT_EQ(textured, 0) << "the leaf's own colours";
    }
  }
}

// A model whose edge runs between the two external-frame vertices of
// parameters 0 and 1; its point slots 1 and 3 are an emitter's two points.
ModelSpec emitting_model() {
  // The edge names its ends by doubled slot numbers, 0 and 4, which are slots 0 and 2. The two
  // points in slots 1 and 3 belong to no face or edge, so the emitter references alone lead to
  // them.
  return model(
      {{vk::EXTERNAL_FRAME, 0, 0, 0}, {vk::POINT, 256, 0, 512}, {vk::EXTERNAL_FRAME, 1, 0, 0}, {vk::POINT, 0, 256, 0}},
      ModelProgramWriter().line_edge(1, 0, 4).end());
}

// Runs the transform walk on its own first to learn where the two points lie, then draws the same
// tree and expects the callback to hear the same places. The edge on parameters 0 and 1 is what
// makes the drawn node ask for both points.
TEST(ModelTreeRenderer, EmitterPointsOfANativelyPlacedTreeReachTheCallback) {
  const auto cache = cache_of({emitting_model()});
  struct Heard final : ModelTreeEmitterCallback {
    std::vector<actor_emitter_external_frame::EmitterVertex> vertices;
    void emitter(const actor_emitter_external_frame::EmitterVertex& v) override { vertices.push_back(v); }
  };
  // Raw coordinates are 256ths of a unit, with x in the low half and y in the high half: 1000, 200
  // and 3000 are about 3.9, 0.8 and 11.7, the place the tree is drawn at below. The two must be
  // changed together.
  constexpr std::uint32_t RAW_XY = 1000 | 200u << 16;
  constexpr std::uint16_t RAW_Z = 3000;
  // Where the tree's points lie, found without drawing.
  ActorTransformPass walk;
  walk.cache = &cache;
  walk.basis = sub_h_external_frame::UNIT_BASIS;
  walk.raw_xy = RAW_XY;
  walk.raw_z = RAW_Z;
  walk.emitters_enabled = true;
  walk.emitter_slots = {1 << 1, 3 << 1};
  const auto walked = walk.run();
  // Both points must have been found, since the loop below reads either of them without a further
  // check.
  ASSERT_TRUE(walked && (*walked)[0] && (*walked)[1]);

  struct Case {
    std::array<std::uint16_t, 2> references;
    bool native_frame;
    std::size_t heard;
    std::optional<ActorEmitterExternalFrameBoundary> boundary;
  };
  // References are doubled slot numbers, and 0 stands for no point. The model has four slots, so 9
  // << 1 points past them: nothing is heard, and the draw call returns a boundary that names the
  // reference, 18.
  const Case cases[] = {
      {{1 << 1, 3 << 1}, true, 2, std::nullopt},
      {{1 << 1, 0}, true, 1, std::nullopt},  // one point: selector 1 is no emitter vertex
      {{9 << 1, 0},
       true,
       0,
       ActorEmitterExternalFrameBoundary(actor_emitter_external_frame::UnownedSourceSlot{9 << 1})},
      {{1 << 1, 3 << 1}, false, 0, std::nullopt},  // no native frame: nothing is placed, nothing reported
  };
  model_color::ModelMaterialCache materials;
  for (const Case& c : cases) {
    testkit::ModelCallRecorder r;
    ModelTreeRenderer t = world_view(r, cache, materials);
    const NativeWorldViewport viewport{};
    // The actor's position is packed into the low 48 bits, x, y and z at 16 bits each. Widening z
    // to 64 bits before the shift is needed, as shifting a 32-bit value by 32 is undefined.
    const std::uint64_t raw = std::uint64_t{RAW_XY} | std::uint64_t{RAW_Z} << 32;
    std::optional<NativeModelFrame> frame;
    if (c.native_frame) frame = NativeModelFrame::from_actor(viewport, raw, sub_h_external_frame::UNIT_BASIS);
    t.external_frame = ModelTreeExternalFrame(NativeForm{frame, viewport, {}});
    Heard heard;
    const ModelTreeEmitters emitters{c.references, {{3.9f, 0.8f, 11.7f}, RAW_XY, RAW_Z}, &heard};
    const auto boundary =
        t.draw_linked_with_transform(0, IDENTITY_ROTATION, {3.9f, 0.8f, 11.7f}, 8, PhaseValues{}, nullptr, &emitters);
    EXPECT_EQ(boundary, c.boundary) << c.references[0];
    ASSERT_EQ(heard.vertices.size(), c.heard) << c.references[0];
    for (const auto& v : heard.vertices) {
      // The vertex's selector, 0 or 1, says which of the two references it stands for, so it also
      // picks the matching result of the walk.
      const auto& stamp = *(*walked)[static_cast<std::size_t>(v.local_selector)];
      // x is cut to 16 bits before the two are joined; a negative x widened with its sign would
      // otherwise fill the upper half, where y belongs.
      EXPECT_EQ(static_cast<std::uint16_t>(v.world[0]) | static_cast<std::uint32_t>(v.world[1]) << 16,
                static_cast<std::uint32_t>(stamp.xy))
          << "drawn where the walk places it";
      EXPECT_EQ(static_cast<std::uint16_t>(v.world[2]), stamp.z);
    }
    // The tree's frame is the actor's native frame again.
    EXPECT_TRUE(std::holds_alternative<NativeForm>(t.external_frame.form()));
    EXPECT_EQ(r.model_calls().size(), 3u) << "the body, its billboards and its end marker";
  }
}

}  // namespace
}  // namespace qel_game::model_tree::tree_renderer_test
