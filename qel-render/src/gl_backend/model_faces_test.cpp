// Model bodies on a real context: the sample installation's solids as a
// reviewed picture, and what each face rule does to the pixels and to the GL
// state a body leaves behind.

#include "qel_render/gl_backend/model_faces.hpp"

#include <cmath>
#include <filesystem>
#include <numbers>

#include "qel_formats/models.hpp"
#include "qel_render/gl_backend/golden_frames.hpp"
#include "qel_render/gl_backend/model_test_support.hpp"
#include "testkit/model_bodies.hpp"
#include "testkit/sample_models.hpp"

namespace qel_render::gl_backend::model_faces_test {
namespace {

using namespace model_test;

// Small test bodies are drawn through the renderer, then judged by a pixel read back, by a log of
// the GL calls or by querying GL state. Most tests follow one order: fill a Square, take a
// submission from it with body(), call begin(), draw, and read frame(). A GlCallLog is created
// after begin(), so that it holds the body's own calls. The tests of fixed window depth and fog
// resolution call plain functions and need no context. Renderer programs are dropped with reset()
// part way through some tests to force the remaining drawing paths, so the order of steps inside
// those tests matters.
const Rgba RED{255, 0, 0, 255};
const Rgba GREEN{0, 255, 0, 255};

using ModelTest = GlModelTest;

// The pyramid is drawn first although the cube covers part of it, and the engine glows come after
// all three solids. Changing a pose, the view or the order changes the picture and calls for a new
// reviewed image.
TEST_F(ModelTest, TheSampleModelsMatchTheirReviewedImage) {
  const auto section = testkit::sample_model_section();
  const auto models = qel_formats::models::parse_models(section.header, section.payload);
  ASSERT_TRUE(models) << models.error().to_string();
  const auto glow = testkit::glow_image(16);
  const TextureId glow_texture = *r->create_texture(glow, 16, 16);
  testkit::SampleLooks looks;
  // Whatever texture number a model asks for, it gets the one glow image, so the picture depends
  // on no other texture data.
  looks.texture = [&](std::uint16_t) { return glow_texture; };
  const testkit::ModelBody cube = testkit::model_body(models->entries[0], looks);
  const testkit::ModelBody pyramid = testkit::model_body(models->entries[1], looks);
  const testkit::ModelBody wedge = testkit::model_body(models->entries[2], looks);

  // From above and in front: the cube stands before the pyramid and hides part
  // of it; the wedge lies to the right, nose towards the viewer's left, with
  // its ridge line and its engine glows.
  begin(view({0.0f, 2.6f, 7.0f}, 0.0f, -0.3f));
  const auto turned = [](float yaw) { return camera::orientation_from_ypr(yaw, 0.0f, 0.0f); };
  r->draw_model_body(pyramid.body(turned(0.8f), {-0.3f, -1.0f, -3.5f}, 3.0f));
  r->draw_model_body(cube.body(turned(0.6f), {-1.7f, -0.2f, -1.0f}, 2.5f));
  r->draw_model_body(wedge.body(turned(2.75f), {2.3f, 0.0f, 0.5f}, 3.5f));
  // Orientation, origin and scale repeat those of the wedge's body; if one differed, the glows
  // would come away from the hull.
  r->draw_model_billboards(wedge.billboards_at(turned(2.75f), {2.3f, 0.0f, 0.5f}, 3.5f));
  const CapturedFrame image = frame();

  // Whatever the reviewed image says, each solid is there.
  for (const auto& [x, y] : {std::pair{95u, 140u}, {170u, 115u}, {240u, 140u}}) {
    // One point per solid, from left to right: the cube, the pyramid where the cube leaves it
    // visible, and the wedge.
    EXPECT_FALSE(near_colour(pixel(image, x, y), SKY_PIXEL)) << x << "," << y;
  }
  golden::expect_matches_reviewed(image, std::filesystem::path(__FILE__).parent_path() / "model_bodies_golden.png");
}

TEST_F(ModelTest, DepthPoliciesAgainstTheScene) {
  // A green wall 20 units away; a red square behind it at 30.
  const Square wall = [] {
    Square s({0, 1, 0});
    s.origin = {0, 0, -20};
    return s;
  }();
  Square behind;
  behind.origin = {0, 0, -30};
  // Each call starts a new frame and draws the wall first, so the policy alone decides whether the
  // centre ends up red or green.
  const auto after_wall = [&](ModelDepthPolicy policy) {
    begin();
    r->draw_model_body(wall.body());
    ModelBodySubmission b = behind.body();
    b.depth_policy = policy;
    r->draw_model_body(b);
    return pixel(frame(), WIDTH / 2, HEIGHT / 2);
  };
  EXPECT_EQ(after_wall(ModelDepthPolicy::scene()), GREEN);
  EXPECT_EQ(after_wall(ModelDepthPolicy::disabled()), RED);
  // Every fragment at 10 units lies in front of the wall, at 30 behind it.
  EXPECT_EQ(after_wall(ModelDepthPolicy::fixed(1000)), RED);
  // The fixed distance is in hundredths of a unit: 3000 stands for 30 units, beyond the wall at
  // 20, while 1000 stands for 10. The square's real distance plays no part in the comparison.
  EXPECT_EQ(after_wall(ModelDepthPolicy::fixed(3000)), GREEN);
  // A tag above 2 is fixed too.
  EXPECT_EQ(after_wall({7, 1000}), RED);

  // Each policy puts the depth state back as it found it.
  for (const ModelDepthPolicy policy : {ModelDepthPolicy::disabled(), ModelDepthPolicy::fixed(1000)}) {
    begin();
    // The function, mask and range are set to values other than those begin() leaves, so a body
    // that merely reset them to the usual ones would fail. 0.25 and 0.75 are exact in binary,
    // which lets the range be compared with ==.
    r->gl.DepthFunc(GL_LESS);
    r->gl.DepthMask(GL_FALSE);
    r->gl.DepthRange(0.25, 0.75);
    ModelBodySubmission b = behind.body();
    b.depth_policy = policy;
    b.vertices = {};  // even a body with nothing to draw
    r->draw_model_body(b);
    EXPECT_EQ(integer(GL_DEPTH_FUNC), GL_LESS) << policy.tag;
    EXPECT_EQ(integer(GL_DEPTH_WRITEMASK), GL_FALSE) << policy.tag;
    std::array<GLdouble, 2> range{};
    r->gl.GetDoublev(GL_DEPTH_RANGE, range.data());
    EXPECT_EQ(range, (std::array<GLdouble, 2>{0.25, 0.75})) << policy.tag;
    EXPECT_EQ(r->gl.IsEnabled(GL_DEPTH_TEST), GL_TRUE) << policy.tag;
  }

  // Fixed depth needs usable clip planes; without them nothing is drawn or touched.
  begin();
  // A near plane of 0 gives no window depth for the fixed distance. The camera is changed after
  // begin(), so only the body's drawing sees it.
  r->camera.near = 0.0f;
  GlCallLog calls(r->gl);
  ModelBodySubmission b = behind.body();
  b.depth_policy = ModelDepthPolicy::fixed(1000);
  r->draw_model_body(b);
  EXPECT_TRUE(calls.log.empty());
}

// For 10 units between planes 0.1 and 500 the depth is 500 / 499.9 × (1 − 0.1 / 10), about
// 0.99020. A distance of 0.05 lies before the near plane and clamps to 0, one of 600 lies past the
// far plane and clamps to 1. A near plane of zero, equal planes or an infinite far plane give no
// value.
TEST(ModelFaces, FixedDepthIsTheWindowDepthOfItsDistance) {
  EXPECT_NEAR(*fixed_window_depth(1000, 0.1f, 500.0f), 0.99020, 1e-5);
  EXPECT_EQ(fixed_window_depth(5, 0.1f, 500.0f), 0.0f);
  EXPECT_EQ(fixed_window_depth(60000, 0.1f, 500.0f), 1.0f);
  EXPECT_FALSE(fixed_window_depth(1000, 0.0f, 500.0f));
  EXPECT_FALSE(fixed_window_depth(1000, 1.0f, 1.0f));
  EXPECT_FALSE(fixed_window_depth(1000, 0.1f, INFINITY));
}

// `change` is a plain function pointer, so a case's lambda can capture nothing. Lists it needs are
// stored in the Square, which outlives the draw.
struct SelectionCase {
  const char* what;
  void (*change)(Square&, ModelBodySubmission&);
  bool drawn;
};

// Vertex 4 lies behind the camera (the square is 5 units in front).
void with_point_behind(Square& s) { s.vertices.push_back({0, 0, 10}); }

// The square is two triangles that share corners 0 and 2, and lists kept per face therefore get
// two entries. The centre pixel lies on their common side, so a case that expects no drawing has
// to drop both.
const SelectionCase SELECTION_CASES[] = {
    {"a plain face", [](Square&, ModelBodySubmission&) {}, true},
    {"a plane toward the camera",
     [](Square& s, ModelBodySubmission& b) {
       // The fields are a presence flag, a point in the body's own space and a normal. Seen from
       // that point the camera is at (0, 0, 5), so the product with the normal is 5, above zero,
       // and the face is drawn.
       s.planes.assign(2, {1, {0, 0, 0}, {0, 0, 1}});
       b.face_planes = s.planes;
     },
     true},
    {"a plane away from the camera",
     [](Square& s, ModelBodySubmission& b) {
       s.planes.assign(2, {1, {0, 0, 0}, {0, 0, -1}});
       b.face_planes = s.planes;
     },
     false},
    {"a plane through the camera",
     [](Square& s, ModelBodySubmission& b) {
       // The normal is at right angles to the view, which makes the product exactly 0. The test is
       // strict, so an edge-on face is dropped.
       s.planes.assign(2, {1, {0, 0, 0}, {1, 0, 0}});
       b.face_planes = s.planes;
     },
     false},
    {"a plane record that is not present",
     [](Square& s, ModelBodySubmission& b) {
       // This is the normal of the case facing away, but with the flag at 0 the plane is not
       // consulted.
       s.planes.assign(2, {0, {0, 0, 0}, {0, 0, -1}});
       b.face_planes = s.planes;
     },
     true},
    {"a quad polygon whose fourth corner is behind the camera",
     [](Square& s, ModelBodySubmission& b) {
       // Neither triangle uses vertex 4. It counts only through the source polygon, whose kind 1
       // makes all four corners decide for both triangles.
       with_point_behind(s);
       s.polygons.assign(2, {1, {0, 1, 2, 4}});
       b.vertices = s.vertices;
       b.native_polygons = s.polygons;
     },
     false},
    {"a triangle polygon ignores its fourth corner",
     [](Square& s, ModelBodySubmission& b) {
       // With kind 0 only the first three corners decide, so the same vertex behind the camera
       // does no harm.
       with_point_behind(s);
       s.polygons.assign(2, {0, {0, 1, 2, 4}});
       b.vertices = s.vertices;
       b.native_polygons = s.polygons;
     },
     true},
    {"a polygon of more than four corners",
     [](Square& s, ModelBodySubmission& b) {
       // All four listed corners would be admitted; kind 2 alone rules the faces out.
       s.polygons.assign(2, {2, {0, 1, 2, 3}});
       b.native_polygons = s.polygons;
     },
     false},
    {"a corner beyond the vertices",
     [](Square& s, ModelBodySubmission& b) {
       // The square has four vertices, so index 9 resolves to none and the face is left out.
       s.faces = {{0, 1, 9}, {0, 9, 3}};
       b.faces = s.faces;
     },
     false},
    {"a hidden corner",
     [](Square& s, ModelBodySubmission& b) {
       // Corner 2 belongs to both triangles, so hiding it alone removes the whole square.
       s.hidden = {0, 0, 1, 0};
       b.hidden_vertices = s.hidden;
     },
     false},
    {"a sky pin corner under vertex policy 0",
     [](Square& s, ModelBodySubmission& b) {
       s.kinds = {0, 0, 13, 0};
       b.vertex_kinds = s.kinds;
       b.vertex_policy = 0;
     },
     false},
    {"a sky pin corner under vertex policy 1",
     [](Square& s, ModelBodySubmission& b) {
       s.kinds = {0, 0, 13, 0};
       b.vertex_kinds = s.kinds;
       b.vertex_policy = 1;
     },
     true},
    {"three sky pin corners under vertex policy 2",
     [](Square& s, ModelBodySubmission& b) {
       // Every triangle here has three pinned corners. Under the same policy a face with a single
       // pinned corner is still drawn, but without writing depth.
       s.kinds = {13, 13, 13, 13};
       b.vertex_kinds = s.kinds;
       b.vertex_policy = 2;
     },
     false},
    {"admission off lets every resolved corner through",
     [](Square& s, ModelBodySubmission& b) {
       // These are the lists of the quad case above, so the admission mode alone turns the result
       // round.
       with_point_behind(s);
       s.polygons.assign(2, {1, {0, 1, 2, 4}});
       b.vertices = s.vertices;
       b.native_polygons = s.polygons;
       b.admission_mode = 0;
     },
     true},
};

TEST_F(ModelTest, WhichFacesAreDrawn) {
  for (const auto& c : SELECTION_CASES) {
    Square s;
    // The submission is taken before the case changes the Square, which is why each case assigns
    // the changed list to it again.
    ModelBodySubmission b = s.body();
    c.change(s, b);
    const Rgba centre = centre_of(b);
    EXPECT_EQ(centre == RED, c.drawn) << c.what;
    if (!c.drawn) {
      // A dropped face has to leave the sky showing; being merely some colour other than red is
      // not enough.
      EXPECT_TRUE(near_colour(centre, SKY_PIXEL)) << c.what;
    }
  }
}

TEST_F(ModelTest, SkyPinnedCornersUnderPolicyTwoWriteNoDepth) {
  Square s;
  s.kinds = {0, 0, 0, 13};
  ModelBodySubmission b = s.body();
  b.vertex_policy = 2;
  begin();
  GlCallLog calls(r->gl);
  r->draw_model_body(b);
  // The first triangle has no sky pin, the second one has.
  std::vector<double> masks_before_begin;
  // For each Begin the log is searched backwards for the latest DepthMask, the mask in force for
  // that face. A Begin with none before it adds nothing, and the comparison below then fails on
  // the length.
  for (std::size_t i = 1; i < calls.log.size(); ++i) {
    if (calls.log[i].name == "Begin") {
      for (std::size_t j = i; j-- > 0;) {
        if (calls.log[j].name == "DepthMask") {
          masks_before_begin.push_back(calls.log[j].args[0]);
          break;
        }
      }
    }
  }
  EXPECT_EQ(masks_before_begin, (std::vector<double>{GL_TRUE, GL_FALSE}));
}

TEST_F(ModelTest, RaisedFacesUnderEachOverlayPolicy) {
  // A green wall in front of a red square that is raised: every face of it.
  Square wall({0, 1, 0});
  wall.origin = {0, 0, -4};
  Square raised;
  ModelBodySubmission b = raised.body();
  b.raised_faces = 1;
  for (const auto policy : {OverlayDepthPolicy::OverlayAlways, OverlayDepthPolicy::DecalOffset}) {
    r->set_overlay_depth_policy(policy);
    begin();
    r->draw_model_body(wall.body());
    const bool always = policy == OverlayDepthPolicy::OverlayAlways;
    if (always) r->gl.Disable(GL_DEPTH_TEST);
    GlCallLog calls(r->gl);
    r->draw_model_body(b);
    // The wall is at 4 units and the raised square at 5. With the offset the square still loses,
    // because the offset is far too small to bridge a whole unit; only the always policy shows it.
    EXPECT_EQ(pixel(frame(), WIDTH / 2, HEIGHT / 2), always ? RED : GREEN);
    EXPECT_EQ(calls.contains({"PolygonOffset", {-1.0, -512.0, 0}}), !always);
    // Always: the depth test comes back on after each raised face, even though
    // it was off before the body.
    EXPECT_EQ(calls.contains({"Enable", {GL_DEPTH_TEST, 0, 0}}), always);
    EXPECT_EQ(r->gl.IsEnabled(GL_DEPTH_TEST), GL_TRUE);
    EXPECT_EQ(r->gl.IsEnabled(GL_POLYGON_OFFSET_FILL), GL_FALSE);
  }
  // Raising is for scene depth only.
  b.depth_policy = ModelDepthPolicy::disabled();
  // The decal policy from the loop's last round is still set, so the missing offset can only come
  // from the body's depth policy.
  begin();
  GlCallLog calls(r->gl);
  r->draw_model_body(b);
  EXPECT_FALSE(calls.contains({"PolygonOffset", {-1.0, -512.0, 0}}));
}

// An RGBA texture of one colour.
TextureId solid_texture(Renderer& r, Rgba colour) {
  // Four equal texels make the 2 by 2 image, so the pixel read back does not depend on filtering
  // or texture coordinates.
  std::vector<std::uint8_t> rgba;
  for (int i = 0; i < 4; ++i) rgba.insert(rgba.end(), colour.begin(), colour.end());
  return *r.create_texture(rgba, 2, 2);
}

TEST_F(ModelTest, TexturedFacesDirectAndIndexed) {
  Square s;
  s.materials[0].textured = s.materials[1].textured = MATERIAL_TEXTURED;
  // With white materials the pixel read back is the texel's own colour; the square's default red
  // would confuse the checks.
  s.materials[0].colour = s.materials[1].colour = {1, 1, 1};

  // A texture of its own: bound on unit 0, drawn in mode 2.
  const TextureId blue = solid_texture(*r, {0, 0, 255, 255});
  s.materials[0].texture_key = s.materials[1].texture_key = blue;
  begin();
  {
    GlCallLog calls(r->gl);
    r->draw_model_body(s.body());
    EXPECT_EQ(calls.uniform(r->model_program->location(Uniform::Mode)), 2.0);
    EXPECT_TRUE(calls.contains({"BindTexture", {static_cast<double>(blue), 0, 0}}));
  }
  EXPECT_EQ(pixel(frame(), WIDTH / 2, HEIGHT / 2), (Rgba{0, 0, 255, 255}));

  // An indexed texture: every texel index 3, which is yellow in the brightest
  // rows and dark in the others; index 0 is transparent.
  std::vector<std::uint8_t> palette;
  for (int row = 0; row < 32; ++row) {
    for (int index = 0; index < 16; ++index) {
      const Rgba c = index == 3 && row >= 24 ? Rgba{255, 255, 0, 255} : Rgba{20, 20, 20, 255};
      palette.insert(palette.end(), c.begin(), c.end());
    }
  }
  // The plain RGBA image is white, so a yellow pixel proves that the indices and the palette were
  // used.
  const std::vector<std::uint8_t> rgba(16, 255);
  std::vector<std::uint8_t> indices = {3, 3, 3, 3};
  const TextureId yellow = *r->create_indexed_model_texture({rgba, indices, palette, 2, 2, true});
  s.materials[0].texture_key = s.materials[1].texture_key = yellow;
  EXPECT_EQ(centre_of(s.body()), (Rgba{255, 255, 0, 255}));
  // Masked index 0 lets the sky through.
  indices = {0, 0, 0, 0};
  // Palette entry 0 is an opaque dark grey and the RGBA image is opaque too, so the sky can appear
  // only if index 0 itself is masked.
  const TextureId masked = *r->create_indexed_model_texture({rgba, indices, palette, 2, 2, true});
  s.materials[0].texture_key = s.materials[1].texture_key = masked;
  EXPECT_TRUE(near_colour(centre_of(s.body()), SKY_PIXEL));
}

TEST_F(ModelTest, EmissiveLightIsASecondAdditivePass) {
  Square s;
  const TextureId grey = solid_texture(*r, {100, 100, 100, 255});
  for (auto& m : s.materials) {
    m.textured = MATERIAL_TEXTURED;
    m.texture_key = grey;
    m.colour = {1, 1, 1};
  }
  // Returns the number of glBegin calls next to the centre pixel, since the second pass shows in
  // both: two faces take two calls, or four with emissive light.
  const auto draw = [&](std::array<float, 3> emissive) {
    for (auto& m : s.materials) m.emissive = emissive;
    begin();
    GlCallLog calls(r->gl);
    r->draw_model_body(s.body());
    return std::pair{calls.count("Begin"), pixel(frame(), WIDTH / 2, HEIGHT / 2)};
  };
  const auto [plain_passes, plain] = draw({0, 0, 0});
  EXPECT_EQ(plain_passes, 2u);
  EXPECT_EQ(plain, (Rgba{100, 100, 100, 255}));
  const auto [lit_passes, lit] = draw({0, 0, 0.5f});
  EXPECT_EQ(lit_passes, 4u);
  EXPECT_EQ(lit[0], 100);
  // The added light is the texel times the emissive colour: 100 × 0.5 = 50 in blue. Red has no
  // emissive part and stays at 100.
  EXPECT_NEAR(lit[2], 100 + 50, 2);
}

TEST_F(ModelTest, MissingListEntriesFallBackToDefaults) {
  // No materials, no shade modes, no normals: white, unlit.
  Square s;
  // The square's own materials are red, so white shows that the default was taken.
  s.materials.clear();
  EXPECT_EQ(centre_of(s.body()), (Rgba{255, 255, 255, 255}));
  // A body without vertices draws nothing and, under scene depth, touches nothing.
  ModelBodySubmission b = s.body();
  b.vertices = {};
  begin();
  GlCallLog calls(r->gl);
  r->draw_model_body(b);
  EXPECT_TRUE(calls.log.empty());
}

TEST_F(ModelTest, LitColoursAgreeOnEveryPath) {
  // A flat-lit face with a colour word, and a Gouraud-solid one.
  std::vector<LightEntry> table(8, LightEntry{0x40, 0x40, 0x40, 31});
  Square s;
  for (auto& m : s.materials) {
    m.colour_from_word = 1;
    // The word holds five bits per channel with red on top: 16 × 1024 + 8 × 32 + 8 = 0x4108. The
    // white colour set beside it does not show in the flat result.
    m.colour_word = 0x4108;  // (16, 8, 8)
    m.colour = {1, 1, 1};
  }
  const auto draw = [&](std::uint8_t mode) {
    s.shade_modes.assign(2, mode);
    ModelBodySubmission b = s.body();
    b.light_table = table;
    return centre_of(b);
  };
  const Rgba flat_program = draw(SHADE_FLAT);
  const Rgba gouraud_program = draw(SHADE_PER_CORNER);
  // (16 + 4, 16 + 8, 8 + 4) × 8 in RGB565: red 0xA0, green 0x60, blue 0x60.
  EXPECT_EQ(flat_program, (Rgba{0xA0, 0x60, 0x60, 255}));
  // Both program results are taken before this point, because nothing in the test brings the
  // program back.
  r->model_program.reset();
  EXPECT_EQ(draw(SHADE_FLAT), flat_program) << "fixed function";
  // The Gouraud sums hold the light alone without fog: 64.5 per channel.
  const Rgba gouraud_fixed = draw(SHADE_PER_CORNER);
  EXPECT_EQ(gouraud_fixed, gouraud_program);
  EXPECT_EQ(gouraud_fixed, (Rgba{0x20, 0x20, 0x20, 255}));
}

TEST_F(ModelTest, FogOfTheBodysOwnReachesItsFaces) {
  // Half way through explicit fog from 0 to 10 units: half fog colour.
  Square s({1, 0, 0});
  ModelBodySubmission b = s.body();
  // The enabled flag is 0 here and the fog still applies: an explicit source does not look at it.
  // The square is at 5 units, so 5 / 10 of the red gives way to blue.
  b.fog = {ModelFogSource::Explicit, 0, 0.0f, 10.0f, 0, 0, {0, 0, 1}};
  b.radius = 100;
  const Rgba program = centre_of(b);
  EXPECT_NEAR(program[0], 128, 3);
  EXPECT_NEAR(program[2], 128, 3);
  // Dropping the model program moves drawing to the compatibility program, and dropping that one
  // as well leaves fixed function. The raw fog checks at the end therefore run on fixed function.
  r->model_program.reset();
  const Rgba compatibility = centre_of(b);
  EXPECT_NEAR(compatibility[0], 128, 3);
  r->compatibility_program.reset();
  const Rgba fixed = centre_of(b);
  EXPECT_NEAR(fixed[0], 128, 3);
  // Raw fog is on by its flag alone.
  b.fog = {ModelFogSource::Raw, 0, 0, 0, 0, 10 * 256, {0, 0, 1}};
  EXPECT_EQ(centre_of(b), RED);
  b.fog.enabled = 1;
  EXPECT_NEAR(centre_of(b)[2], 128, 3);
}

TEST_F(ModelTest, ABodyLeavesTheStateItFound) {
  Square s;
  const TextureId texture = solid_texture(*r, {10, 20, 30, 255});
  s.materials[1].textured = MATERIAL_TEXTURED;
  s.materials[1].texture_key = texture;
  // One face blends and the other is textured, so state must change between them; the edge then
  // adds the line drawing to what has to be undone.
  s.materials[0].blend = 2;
  s.edges = {{0, 0, 0, 2}};
  s.extensions = {{0, 0}};
  const auto check = [&](bool fog, const std::string& what) {
    EXPECT_EQ(r->gl.IsEnabled(GL_FOG), fog ? GL_TRUE : GL_FALSE) << what;
    for (GLenum cap : {GL_BLEND, GL_TEXTURE_2D, GL_ALPHA_TEST, GL_POLYGON_OFFSET_FILL}) {
      EXPECT_EQ(r->gl.IsEnabled(cap), GL_FALSE) << what << " " << cap;
    }
    EXPECT_EQ(r->gl.IsEnabled(GL_DEPTH_TEST), GL_TRUE) << what;
    EXPECT_EQ(integer(GL_CURRENT_PROGRAM), 0) << what;
    EXPECT_EQ(integer(GL_ACTIVE_TEXTURE), GL_TEXTURE0) << what;
    EXPECT_EQ(integer(GL_DEPTH_WRITEMASK), GL_TRUE) << what;
    EXPECT_EQ(integer(GL_DEPTH_FUNC), GL_LEQUAL) << what;
    // A depth of 1 is an empty stack in GL's count, so a push without its pop would read 2.
    EXPECT_EQ(integer(GL_MODELVIEW_STACK_DEPTH), 1) << what;
    EXPECT_EQ(integer(GL_PROJECTION_STACK_DEPTH), 1) << what;
    EXPECT_EQ(integer(GL_MATRIX_MODE), GL_MODELVIEW) << what;
    EXPECT_EQ(integer(GL_FOG_COORD_SRC), GL_FRAGMENT_DEPTH) << what;
  };
  // Path 0 has both programs, 1 lacks the model program and 2 lacks both. The resets add up and
  // are not undone, so the paths must run in this order.
  for (const int path : {0, 1, 2}) {
    if (path == 2) r->compatibility_program.reset();
    if (path >= 1) r->model_program.reset();
    for (const bool fog : {false, true}) {
      for (const ModelFogSource source : {ModelFogSource::Scene, ModelFogSource::Explicit}) {
        r->set_fog(fog, 2.0f, 30.0f, SKY);
        begin();
        r->set_projection_effect(path == 1 ? std::optional<std::uint32_t>(5) : std::nullopt);
        ModelBodySubmission b = s.body();
        b.fog.source = source;
        b.fog.far = 20.0f;
        r->draw_model_body(b);
        // GL_FOG has to match the scene's setting even after a body that brought explicit fog of
        // its own.
        check(fog, "path " + std::to_string(path) + " fog " + std::to_string(fog));
      }
    }
  }
}

TEST(ModelFaces, FogResolutionBySource) {
  const std::array<float, 3> scene{0.1f, 0.2f, 0.3f};
  const std::array<float, 3> own{1, 0, 0};
  const camera::Vec3 back{0, 0, 1};
  struct Case {
    const char* what;
    ModelFog fog;
    bool scene_on;
    std::uint16_t radius;
    float origin_z;
    ModelFogState expected;
  };
  // The body lies straight ahead at -origin_z. With its start at 45, explicit fog reaches the
  // sphere at 30 units (30 + 20 = 50) but not at 20 (40). Raw fog with its flag set is active even
  // at 1 unit from the camera with its start at 60, so distance does not count there. Fog that is
  // off still reports its distances and colour.
  const Case cases[] = {
      {"scene fog on", {ModelFogSource::Scene}, true, 0, -50, {60, 400, scene, true, false}},
      {"scene fog on, reaching", {ModelFogSource::Scene}, true, 0, -70, {60, 400, scene, true, true}},
      {"scene fog off", {ModelFogSource::Scene}, false, 0, -70, {60, 400, scene, false, false}},
      {"off", {ModelFogSource::Off}, true, 0, -70, {60, 400, scene, false, false}},
      // The bounding sphere (radius 1000 at 2 %: 20 units) reaches the start.
      {"explicit", {ModelFogSource::Explicit, 0, 45, 90, 0, 0, own}, false, 1000, -30, {45, 90, own, true, true}},
      {"explicit, short of it",
       {ModelFogSource::Explicit, 0, 45, 90, 0, 0, own},
       false,
       1000,
       -20,
       {45, 90, own, true, false}},
      {"raw by its flag",
       {ModelFogSource::Raw, 1, 0, 0, 256 * 60, 256 * 90, own},
       false,
       0,
       -1,
       {60, 90, own, true, true}},
      {"raw without it",
       {ModelFogSource::Raw, 0, 0, 0, 256 * 60, 256 * 90, own},
       true,
       0,
       -100,
       {60, 90, own, false, false}},
      {"centi", {ModelFogSource::Centi, 0, 0, 0, 6000, 9000, own}, false, 0, -80, {60, 90, own, true, true}},
  };
  for (const auto& c : cases) {
    const ModelFogState s =
        resolve_model_fog(c.fog, 60, 400, scene, c.scene_on, 2.0f, c.radius, {0, 0, c.origin_z}, {0, 0, 0}, back);
    // The comparison is exact, so a conversion that turned 6000 hundredths into 59.999996 would
    // fail.
    EXPECT_EQ(s.near, c.expected.near) << c.what;
    EXPECT_EQ(s.far, c.expected.far) << c.what;
    EXPECT_EQ(s.colour, c.expected.colour) << c.what;
    EXPECT_EQ(s.on, c.expected.on) << c.what;
    EXPECT_EQ(s.active, c.expected.active) << c.what;
  }
}

}  // namespace
}  // namespace qel_render::gl_backend::model_faces_test
