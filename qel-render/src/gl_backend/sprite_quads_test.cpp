/*
 * Tests the quad builders as plain geometry and the drawing by reading pixels back. The first
 * group uses a level camera at the origin and compares corners, order, fog and material values
 * without a renderer. The drawing tests use the GlModelTest fixture, switch programs off to reach
 * the other paths, and check the GL state left behind.
 */
#include "qel_render/gl_backend/sprite_quads.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "qel_render/gl_backend/model_test_support.hpp"

namespace qel_render::gl_backend::sprite_quads_test {
namespace {

// Right is x, up is y and back is z, so the camera looks along negative z and a point at z = -5 is
// 5 units ahead.
const camera::CameraRows LEVEL_ROWS{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
using Corners = std::array<std::array<float, 3>, 4>;

void expect_corners(const Corners& got, const Corners& expected, const char* what) {
  for (std::size_t i = 0; i < 4; ++i) {
    for (std::size_t k = 0; k < 3; ++k) EXPECT_NEAR(got[i][k], expected[i][k], 1e-4) << what << " corner " << i;
  }
}

// The half extents of a quad built by `sprite_corners` at angle 0.
std::array<float, 2> half_extents(const SpriteQuad& q) {
  // Reads x along the first edge and y along the last, so it also needs LEVEL_ROWS; with other
  // axes the differences mean something else.
  return {(q.corners[1][0] - q.corners[0][0]) / 2, (q.corners[3][1] - q.corners[0][1]) / 2};
}

TEST(SpriteQuads, CornersFaceTheCamera) {
  expect_corners(sprite_corners({0, 0, -5}, LEVEL_ROWS, 0, 1, 2),
                 {{{-1, -2, -5}, {1, -2, -5}, {1, 2, -5}, {-1, 2, -5}}}, "upright");
  // A quarter turn in the view plane swaps the axes.
  expect_corners(sprite_corners({0, 0, -5}, LEVEL_ROWS, std::numbers::pi_v<float> / 2, 1, 2),
                 {{{2, -1, -5}, {2, 1, -5}, {-2, 1, -5}, {-2, -1, -5}}}, "turned");
  // Looking down the x axis, the quad lies in the y-z plane.
  const camera::CameraRows along_x{{0, 0, -1}, {0, 1, 0}, {1, 0, 0}};
  // Right is negative z here, so the first corner, centre minus right minus up, lands at (3, -1,
  // 1).
  expect_corners(sprite_corners({3, 0, 0}, along_x, 0, 1, 1), {{{3, -1, 1}, {3, -1, -1}, {3, 1, -1}, {3, 1, 1}}},
                 "along x");
}

// A 2 by 2 sprite straight ahead. Sprites made here share one place and differ in texture and key,
// so their overlap depends on drawing order alone.
WorldSprite sprite(std::uint32_t texture, std::int32_t key) {
  WorldSprite s;
  s.texture = texture;
  s.position = {0, 0, -5};
  s.width = 2;
  s.height = 2;
  s.depth_key = key;
  return s;
}

TEST(SpriteQuads, WorldSpritesInDepthKeyOrder) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<WorldSprite> sprites = {sprite(1, 5), sprite(2, 9), sprite(3, 5), sprite(4, 9),
                                      sprite(5, 7), sprite(6, 7), sprite(7, 7)};
  // Textures 6 and 7 share key 7 with texture 5 but must vanish, one for its zero width and one
  // for its NaN. Texture 5 stays, with colours out of range to show the clamping.
  sprites[5].width = 0;
  sprites[6].colour[1] = nan;
  sprites[4].colour = {2, -1, 0.5f, 3};
  sprites[4].blend = 2;
  sprites[4].shade_level = 9;
  sprites[4].fogged = 1;
  sprites[4].fog_amount = 77;
  std::vector<SpriteQuad> quads;
  world_sprite_quads(quads, sprites, LEVEL_ROWS, {0.1f, 0.2f, 0.3f});
  std::vector<std::uint32_t> order;
  for (const SpriteQuad& q : quads) order.push_back(q.material.texture_key);
  // Largest key first, equal keys in their order; no area or a NaN colour: left out.
  EXPECT_EQ(order, (std::vector<std::uint32_t>{2, 4, 5, 1, 3}));
  const SpriteQuad& q = quads[2];
  EXPECT_EQ(q.material.textured, MATERIAL_TEXTURED);
  EXPECT_EQ(q.material.colour, (std::array<float, 3>{1, 0, 0.5f}));
  // World sprites take alpha from their colour, here 3 clamped to 1, even with blend 2; the fixed
  // 0.5 applies to billboards.
  EXPECT_EQ(q.alpha, 1.0f);
  EXPECT_EQ(q.material.blend, 2);
  EXPECT_EQ(q.material.shade_level, 9);
  EXPECT_EQ(q.fog_colour, (std::array<float, 3>{0.1f, 0.2f, 0.3f}));
  EXPECT_EQ(q.fogged, 1);
  EXPECT_EQ(q.fog_amount, 77);
  EXPECT_EQ(half_extents(q), (std::array<float, 2>{1, 1}));
}

TEST(SpriteQuads, SizedBillboardFog) {
  struct Case {
    float depth, near, far;
    bool centi;
    std::optional<std::uint8_t> amount;
  };
  constexpr Case cases[] = {
      {5, 10, 20, false, 0},
      {15, 10, 20, false, 127},               // ((2^24 ÷ 2560) × 1280) >> 16
      {19.99f, 10, 20, false, std::nullopt},  // 255 or more hides it
      {20, 10, 20, false, std::nullopt},
      {15, 10, 20, true, 127},  // hundredths: ((2^24 ÷ 1000) × 500) >> 16
      {9, 10, 10, false, 0},
      {10, 10, 10, false, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sized_billboard_fog(c.depth, c.near, c.far, c.centi), c.amount) << c.depth << " " << c.centi;
  }
}

// A node with billboards on vertices 5 units ahead (vertex 1 behind the camera).
struct Node {
  std::vector<std::array<double, 3>> vertices{{0, 0, -5}, {0, 0, 5}, {1, 0, -5}};
  // Vertex 2 lies in view but is hidden, so a billboard on it tests the hidden list and nothing
  // else.
  std::vector<std::uint8_t> hidden{0, 0, 1};
  std::vector<ModelBillboard> billboards;
  std::vector<BillboardMaterial> looks;
  ModelBillboardSubmission submission() const {
    ModelBillboardSubmission s;
    s.vertices = vertices;
    s.hidden_vertices = hidden;
    s.billboards = billboards;
    s.billboard_materials = looks;
    // The tests count on this mode to refuse the vertex behind the camera.
    s.admission_mode = 1;
    return s;
  }
};

BillboardMaterial look(std::uint8_t blend, std::uint16_t w = 0, std::uint16_t h = 0) {
  BillboardMaterial m;
  // The key is derived from the blend so that a quad can be traced back to its look.
  m.material.texture_key = blend + 100u;
  m.material.blend = 7;  // the billboard's own blend counts, not the material's
  m.width = w;
  m.height = h;
  m.blend = blend;
  return m;
}

// Scratch and output are new for each call, so no result can lean on an earlier one.
std::vector<SpriteQuad> quads_of(const ModelBillboardSubmission& s, const ModelFogState& fog = {}) {
  std::vector<SpriteQuad> out;
  BillboardScratch scratch;
  billboard_quads(out, scratch, s, fog, {0, 0, 0}, LEVEL_ROWS);
  return out;
}

TEST(SpriteQuads, BillboardsOnTheirVertices) {
  Node node;
  // The values are vertex, size, angle and the sized flag. After the first two come one billboard
  // for each reason to be left out: behind the camera, hidden, vertex out of range, size 0 and no
  // look.
  node.billboards = {{0, 10, 0, 1}, {0, 3, 0, 0}, {1, 3, 0, 0}, {2, 3, 0, 0}, {9, 3, 0, 0}, {0, 0, 0, 0}, {0, 3, 0, 0}};
  node.looks = {look(2, 32, 16), look(0), look(0), look(0), look(0), look(0)};  // one look short
  const auto quads = quads_of(node.submission());
  ASSERT_EQ(quads.size(), 2u);
  // Opaque first under scene depth.
  EXPECT_EQ(quads[0].material.blend, 0);
  // Size 3 at scale 100 gives a half extent of 3 × 2.
  EXPECT_EQ(half_extents(quads[0])[0], 6.0f);
  EXPECT_EQ(quads[0].alpha, 1.0f);
  // Sized by the sprite's aspect: 10 × 2 × 0.70710677 by half of that.
  EXPECT_NEAR(half_extents(quads[1])[0], 14.1421f, 1e-3);
  EXPECT_NEAR(half_extents(quads[1])[1], 7.0711f, 1e-3);
  EXPECT_EQ(quads[1].material.blend, 2);
  EXPECT_EQ(quads[1].alpha, 0.5f);
  EXPECT_EQ(quads[1].material.texture_key, 102u);

  // Other depth policies keep the input order.
  ModelBillboardSubmission fixed = node.submission();
  fixed.depth_policy = ModelDepthPolicy::disabled();
  // The blended billboard was submitted first and stays first, since the opaque-first split
  // applies to scene depth alone.
  EXPECT_EQ(quads_of(fixed)[0].material.blend, 2);

  // Scale and angle.
  ModelBillboardSubmission turned = node.submission();
  turned.scale = 50;
  // This is the unsized opaque billboard, which comes out first under scene depth. Its half extent
  // is 3 × 2 × 0.5 = 3, and the vertex at -5 moves to -2.5.
  node.billboards[1].angle = 16384;
  turned.billboards = node.billboards;
  const auto half = quads_of(turned);
  // Half size at half scale, half as far: a quarter turn puts its first
  // corner at (3, −3).
  EXPECT_NEAR(half[0].corners[0][0], 3.0f, 1e-4);
  EXPECT_NEAR(half[0].corners[0][1], -3.0f, 1e-4);
  EXPECT_NEAR(half[0].corners[0][2], -2.5f, 1e-4);
}

TEST(SpriteQuads, SizedBillboardsTakeTheNodesFog) {
  Node node;
  // Both billboards hang on the same vertex and differ in the sized flag, so any difference in fog
  // comes from that flag.
  node.billboards = {{0, 10, 0, 1}, {0, 10, 0, 0}};
  node.looks = {look(0, 8, 8), look(0)};
  ModelFogState fog{4, 6, {1, 0, 0}, true, true};
  auto quads = quads_of(node.submission(), fog);
  ASSERT_EQ(quads.size(), 2u);
  EXPECT_EQ(quads[0].fogged, 1);
  EXPECT_EQ(quads[0].fog_amount, 128);  // half way from 4 to 6: (32768 × 256) >> 16
  EXPECT_EQ(quads[0].fog_colour, (std::array<float, 3>{1, 0, 0}));
  EXPECT_EQ(quads[1].fogged, 0);
  // Past the fog's end a sized billboard is gone; an unsized one stays.
  fog.far = 5;
  quads = quads_of(node.submission(), fog);
  // The vertex lies exactly at the new end, depth 5, and the end itself already hides.
  ASSERT_EQ(quads.size(), 1u);
  EXPECT_EQ(quads[0].fogged, 0);
  // Fog that does not reach the node leaves it clear.
  fog.active = false;
  // The end is still at 5, so the sized billboard returns only because inactive fog skips the
  // check.
  EXPECT_EQ(quads_of(node.submission(), fog).size(), 2u);
}

using model_test::GlCallLog;
using model_test::GlModelTest;
using model_test::HEIGHT;
using model_test::near_colour;
using model_test::pixel;
using model_test::Rgba;
using model_test::Square;
using model_test::WIDTH;

using SpriteDrawTest = GlModelTest;

TextureId solid_texture(Renderer& r, Rgba colour) {
  std::vector<std::uint8_t> rgba;
  // Four identical RGBA texels make the 2 by 2 picture, so the sampled colour does not depend on
  // the texture coordinates.
  for (int i = 0; i < 4; ++i) rgba.insert(rgba.end(), colour.begin(), colour.end());
  return *r.create_texture(rgba, 2, 2);
}

TEST_F(SpriteDrawTest, LaterSpritesLieOverEarlierOnes) {
  const TextureId red = solid_texture(*r, {255, 0, 0, 255});
  const TextureId blue = solid_texture(*r, {0, 0, 255, 255});
  const auto centre = [&](std::int32_t red_key, std::int32_t blue_key) {
    begin();
    // Both sprites have equal depth, and the GL_LEQUAL test lets the later one replace the
    // earlier.
    const WorldSprite sprites[] = {sprite(red, red_key), sprite(blue, blue_key)};
    r->draw_world_sprites(sprites);
    return pixel(frame(), WIDTH / 2, HEIGHT / 2);
  };
  EXPECT_EQ(centre(9, 5), (Rgba{0, 0, 255, 255}));
  EXPECT_EQ(centre(5, 9), (Rgba{255, 0, 0, 255}));
  // With equal keys the submission order decides, and blue was submitted last.
  EXPECT_EQ(centre(5, 5), (Rgba{0, 0, 255, 255}));
  // With both programs gone, the same order has to hold in fixed-function drawing.
  r->model_program.reset();
  r->compatibility_program.reset();
  EXPECT_EQ(centre(5, 9), (Rgba{255, 0, 0, 255}));
}

TEST_F(SpriteDrawTest, FullyFoggedAdditiveLightAddsNothing) {
  const TextureId white = solid_texture(*r, {255, 255, 255, 255});
  WorldSprite glow = sprite(white, 0);
  glow.blend = 1;
  glow.fogged = 1;
  glow.fog_amount = 255;
  for (const bool program : {true, false}) {
    // The second round leaves the compatibility program alone, so it covers the path taken when
    // just the model program is absent.
    if (!program) r->model_program.reset();
    begin();
    r->draw_world_sprites(std::span(&glow, 1));
    // Amount 255 makes the fade 1 - 255/255 = 0, so the sky colour must come through unchanged.
    EXPECT_TRUE(near_colour(pixel(frame(), WIDTH / 2, HEIGHT / 2), model_test::SKY_PIXEL)) << program;
  }
  // Without fog it adds its full light.
  glow.fogged = 0;
  // The model program is still off here, so full light is checked on the same path as the second
  // round.
  begin();
  r->draw_world_sprites(std::span(&glow, 1));
  EXPECT_EQ(pixel(frame(), WIDTH / 2, HEIGHT / 2), (Rgba{255, 255, 255, 255}));
}

TEST_F(SpriteDrawTest, BillboardDepthModesAndTheStateLeftBehind) {
  // A green wall 4 units ahead, billboards 5 units ahead.
  Square wall({0, 1, 0});
  wall.origin = {0, 0, -4};
  const TextureId red = solid_texture(*r, {255, 0, 0, 255});
  Node node;
  node.billboards = {{0, 1, 0, 0}};
  node.looks = {look(0)};
  node.looks[0].material.textured = MATERIAL_TEXTURED;
  node.looks[0].material.texture_key = red;
  const auto centre = [&](ModelDepthPolicy policy) {
    begin();
    // The fog starts far behind both surfaces and leaves their colours alone; it is enabled so
    // that the check below can tell whether drawing restored it.
    r->set_fog(true, 50, 60, {0, 0, 0});
    r->draw_model_body(wall.body());
    if (!policy.is_scene()) {
      // These values differ from what drawing sets itself, so finding them afterwards proves that
      // they were restored. Scene depth is left out because it saves nothing and ends with
      // GL_LEQUAL.
      r->gl.DepthFunc(GL_LESS);
      r->gl.DepthRange(0.0, 0.5);
    }
    ModelBillboardSubmission s = node.submission();
    s.depth_policy = policy;
    r->draw_model_billboards(s);
    if (!policy.is_scene()) {
      EXPECT_EQ(integer(GL_DEPTH_FUNC), GL_LESS) << policy.tag;
      std::array<GLdouble, 2> range{};
      r->gl.GetDoublev(GL_DEPTH_RANGE, range.data());
      EXPECT_EQ(range, (std::array<GLdouble, 2>{0.0, 0.5})) << policy.tag;
      // A new scene does not reset these.
      r->gl.DepthFunc(GL_LEQUAL);
      r->gl.DepthRange(0.0, 1.0);
    }
    EXPECT_EQ(r->gl.IsEnabled(GL_CULL_FACE), GL_TRUE);
    EXPECT_EQ(r->gl.IsEnabled(GL_FOG), GL_TRUE);
    EXPECT_EQ(integer(GL_CURRENT_PROGRAM), 0);
    EXPECT_EQ(integer(GL_DEPTH_WRITEMASK), GL_TRUE);
    return pixel(frame(), WIDTH / 2, HEIGHT / 2);
  };
  // Under scene depth the nearer wall hides the billboard; with the depth test off, the billboard
  // covers it.
  EXPECT_EQ(centre(ModelDepthPolicy::scene()), (Rgba{0, 255, 0, 255}));
  EXPECT_EQ(centre(ModelDepthPolicy::disabled()), (Rgba{255, 0, 0, 255}));
  // At 3 units every fragment is in front of the wall.
  EXPECT_EQ(centre(ModelDepthPolicy::fixed(300)), (Rgba{255, 0, 0, 255}));

  // Fixed depth without usable clip planes draws nothing and touches nothing.
  begin();
  // Equal clip planes leave no range in which to place a fixed depth.
  r->camera.far = r->camera.near;
  // The log starts after the scene has begun, so it holds nothing but calls made by the billboard
  // drawing.
  GlCallLog calls(r->gl);
  ModelBillboardSubmission s = node.submission();
  s.depth_policy = ModelDepthPolicy::fixed(300);
  r->draw_model_billboards(s);
  EXPECT_TRUE(calls.log.empty());
}

}  // namespace
}  // namespace qel_render::gl_backend::sprite_quads_test
