#include "qel_render/gl_backend/model_lighting.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace qel_render::gl_backend::model_lighting_test {
namespace {

const camera::CameraRows LEVEL_ROWS{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
constexpr std::array<float, 9> IDENTITY{1, 0, 0, 0, 1, 0, 0, 0, 1};

TEST(ModelLighting, FixedPointLightLevelReadsBitsNineteenToTwentyTwo) {
  struct Case {
    std::int32_t dot;  // N · L with N = (dot, 0, 0) and L = (1, 0, 0)
    std::int32_t raw;
    std::int32_t level;
  };
  constexpr Case cases[] = {
      {(1 << 19) * 3, 3, 3}, {-(1 << 19), -1, 0}, {1 << 22, -8, 0},  {(1 << 19) * 7, 7, 7},
      {(1 << 19) - 1, 0, 0}, {0, 0, 0},           {INT32_MIN, 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fixed_point_light_raw({c.dot, 0, 0}, {1, 0, 0}), c.raw) << c.dot;
    EXPECT_EQ(light_level(fixed_point_light_raw({c.dot, 0, 0}, {1, 0, 0}), 0), c.level) << c.dot;
  }
  // The dot product wraps in 32 bits: 2^31 + 2^31 + 3 × 2^19 is 3 × 2^19.
  EXPECT_EQ(fixed_point_light_raw({1 << 16, 1 << 16, 3}, {1 << 15, 1 << 15, 1 << 19}), 3);
}

TEST(ModelLighting, FloatLightLevelFromTheNormalInViewSpace) {
  // A normal facing right with the light along right: value 32 is 1.99994 steps.
  EXPECT_EQ(float_light_raw({1, 0, 0}, IDENTITY, LEVEL_ROWS, {32, 0, 0}), 1);
  EXPECT_EQ(float_light_raw({1, 0, 0}, IDENTITY, LEVEL_ROWS, {33, 0, 0}), 2);
  // Facing the camera, the light's z counts against the back axis.
  EXPECT_EQ(float_light_raw({0, 0, 5}, IDENTITY, LEVEL_ROWS, {0, 0, -80}), 4);
  EXPECT_EQ(float_light_raw({0, 0, 5}, IDENTITY, LEVEL_ROWS, {0, 0, 80}), -5);
  // The basis turns the normal: x becomes y.
  EXPECT_EQ(float_light_raw({1, 0, 0}, {0, 0, 0, 1, 0, 0, 0, 0, 1}, LEVEL_ROWS, {0, 112, 0}), 6);
  // A zero normal gives no light; NaN gives raw 0.
  EXPECT_EQ(float_light_raw({0, 0, 0}, IDENTITY, LEVEL_ROWS, {0, 112, 0}), 0);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(float_light_raw({nan, 0, 0}, IDENTITY, LEVEL_ROWS, {0, 112, 0}), 0);
  // Bias, then clamping.
  EXPECT_EQ(light_level(5, 4), 7);
  EXPECT_EQ(light_level(-3, 2), 0);
  EXPECT_EQ(light_level(INT32_MAX, INT32_MAX), 7);
  EXPECT_EQ(light_level(INT32_MIN, -1), 0);
}

// A one-face body with a light table whose level n has red n × 16 and shade
// row 20 + n.
struct Body {
  std::vector<std::array<double, 3>> vertices{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 0}};
  std::vector<std::array<std::uint16_t, 3>> faces{{0, 1, 2}};
  std::vector<LightEntry> table;
  std::vector<std::uint8_t> modes;
  std::vector<Normal> normals;
  std::vector<CornerNormals> corners;
  ModelBodySubmission body;

  explicit Body(std::size_t entries, std::uint8_t mode) {
    for (std::size_t n = 0; n < entries; ++n) {
      table.push_back({static_cast<std::uint8_t>(n * 16), 0, 0, static_cast<std::uint8_t>(20 + n)});
    }
    modes = {mode};
    body.vertices = vertices;
    body.faces = faces;
    body.light_table = table;
    body.shade_modes = modes;
    body.light_vector = {0, 0, -17};  // a face toward the camera is at level 1
  }
};

std::optional<std::uint8_t> red(const std::optional<LightEntry>& e) {
  if (!e) return std::nullopt;
  return e->red;
}

TEST(ModelLighting, EntriesByShadeModeAndTable) {
  // The corners' own triangle faces the camera: (B − A) × (C − A) = +z.
  Body flat(8, SHADE_FLAT);
  flat.body.light_bias = 2;
  FaceLight light = face_light(flat.body, 0, LEVEL_ROWS);
  for (const auto& e : light.entries) EXPECT_EQ(red(e), 3 * 16);

  // A level beyond the table gives no entry.
  Body short_table(6, SHADE_FLAT);
  short_table.body.light_bias = 7;
  EXPECT_FALSE(face_light(short_table.body, 0, LEVEL_ROWS).entries[0]);

  // Unlit faces, and lit faces without a table, get none.
  Body unlit(8, SHADE_UNLIT);
  EXPECT_FALSE(face_light(unlit.body, 0, LEVEL_ROWS).entries[0]);
  Body no_table(0, SHADE_FLAT);
  EXPECT_FALSE(face_light(no_table.body, 0, LEVEL_ROWS).entries[0]);
  Body missing_mode(8, SHADE_FLAT);
  missing_mode.modes.clear();
  missing_mode.body.shade_modes = missing_mode.modes;
  EXPECT_FALSE(face_light(missing_mode.body, 0, LEVEL_ROWS).entries[0]);

  // Per corner: each corner's normal, or the face's where there are none.
  Body corners(8, SHADE_PER_CORNER);
  corners.corners = {{Normal{0, 0, 2}, Normal{0, 0, 5}, Normal{0, 1, 0}}};
  corners.body.corner_normals = corners.corners;
  light = face_light(corners.body, 0, LEVEL_ROWS);
  EXPECT_EQ(red(light.entries[0]), 16);
  EXPECT_EQ(red(light.entries[1]), 16);
  EXPECT_EQ(red(light.entries[2]), 0);
  corners.corners.clear();
  corners.body.corner_normals = corners.corners;
  corners.normals = {{0, 0, 3}};
  corners.body.face_normals = corners.normals;
  for (const auto& e : face_light(corners.body, 0, LEVEL_ROWS).entries) EXPECT_EQ(red(e), 16);

  // The fixed-point rule takes over where the body asks for it and has normals.
  Body native(8, SHADE_PER_CORNER);
  const std::vector<NativeNormals> natives = {{{{0, 0, 0}, {5 << 19, 0, 0}, {6 << 19, 0, 0}, {7 << 19, 0, 0}}}};
  native.body.native_normals = natives;
  native.body.native_lighting = 1;
  native.body.native_light = {1, 0, 0};
  light = face_light(native.body, 0, LEVEL_ROWS);
  EXPECT_EQ(red(light.entries[0]), 5 * 16);
  EXPECT_EQ(red(light.entries[2]), 7 * 16);
}

TEST(ModelLighting, FaceNormalFallsBackToTheCornersThenUp) {
  Body b(0, SHADE_FLAT);
  const Normal computed = face_normal(b.body, 0);
  EXPECT_FLOAT_EQ(computed[2], 1.0f);
  // Two corners in one place: no area, straight up.
  b.faces = {{0, 3, 1}};
  b.body.faces = b.faces;
  EXPECT_EQ(face_normal(b.body, 0), (Normal{0, 1, 0}));
  // A corner beyond the vertices.
  b.faces = {{0, 1, 9}};
  b.body.faces = b.faces;
  EXPECT_EQ(face_normal(b.body, 0), (Normal{0, 1, 0}));
  b.normals = {{0.5f, 0, 0}};
  b.body.face_normals = b.normals;
  EXPECT_EQ(face_normal(b.body, 0), (Normal{0.5f, 0, 0}));
}

ModelMaterial colour_word_material(std::uint16_t word) {
  ModelMaterial m;
  m.colour_from_word = 1;
  m.colour_word = word;
  return m;
}

FaceLight every_corner(LightEntry e) { return FaceLight{{e, e, e}}; }

TEST(ModelLighting, FaceKinds) {
  ModelMaterial textured;
  textured.textured = MATERIAL_TEXTURED;
  const ModelMaterial word = colour_word_material(0x1234);
  const FaceLight lit = every_corner({});
  FaceLight partly = lit;
  partly.entries[1].reset();
  struct Case {
    const ModelMaterial* material;
    bool in_table;
    std::uint8_t mode;
    const FaceLight* light;
    FaceKind kind;
  };
  const FaceLight none;
  const ModelMaterial plain;
  const Case cases[] = {
      {&textured, true, SHADE_PER_CORNER, &lit, FaceKind::Indexed},
      {&textured, false, SHADE_UNLIT, &none, FaceKind::DirectTexture},
      {&word, false, SHADE_PER_CORNER, &lit, FaceKind::GouraudSolid},
      {&word, false, SHADE_PER_CORNER, &partly, FaceKind::Colour},
      {&word, false, SHADE_FLAT, &lit, FaceKind::Colour},
      {&plain, false, SHADE_PER_CORNER, &lit, FaceKind::Colour},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(face_kind(*c.material, c.in_table, c.mode, *c.light), c.kind) << static_cast<int>(c.kind);
  }
}

TEST(ModelLighting, FlatPackedColourCarriesAcrossChannels) {
  // White with a strong red light: the red carry leaves bit 15 and is lost.
  const FaceShading white = shade_face(colour_word_material(0x7FFF), FaceKind::Colour, SHADE_FLAT,
                                       every_corner({0xF0, 0, 0, 31}), {0, 0, 0}, {true, false, {}});
  EXPECT_FLOAT_EQ(white.colours[0][0], 0x70 / 255.0f);
  // 5 bits of green become 6 with a zero at the bottom; blue stays.
  EXPECT_FLOAT_EQ(white.colours[0][1], 0xF8 / 255.0f);
  EXPECT_FLOAT_EQ(white.colours[0][2], 0xF8 / 255.0f);
  // A dark blue lit a little in every channel.
  const FaceShading dark = shade_face(colour_word_material(0x0008), FaceKind::Colour, SHADE_FLAT,
                                      every_corner({0x20, 0x40, 0x80, 31}), {0, 0, 0}, {true, false, {}});
  EXPECT_FLOAT_EQ(dark.colours[1][0], 0x10 / 255.0f);
  EXPECT_FLOAT_EQ(dark.colours[1][1], 0x20 / 255.0f);
  EXPECT_FLOAT_EQ(dark.colours[1][2], 0x80 / 255.0f);
  EXPECT_FLOAT_EQ(dark.shades[2], 31.0f);
}

TEST(ModelLighting, GouraudSolidSums) {
  const ModelMaterial m = colour_word_material(0x4101);  // bytes 0x80, 0x40, 0x08
  const LightEntry e{0x20, 0x10, 0x00, 12};
  // Without fog the sum is the light alone, whatever the colour word.
  FaceShading s =
      shade_face(m, FaceKind::GouraudSolid, SHADE_PER_CORNER, every_corner(e), {0, 0, 0}, {true, false, {}});
  EXPECT_FLOAT_EQ(s.colours[0][0], 32.5f / 1024.0f);
  EXPECT_FLOAT_EQ(s.colours[0][1], 16.5f / 1024.0f);
  EXPECT_FLOAT_EQ(s.colours[0][2], 0.5f / 1024.0f);
  EXPECT_FLOAT_EQ(s.shades[0], 12.0f);
  // With fog half way to red: acc = C + e, then ((acc << 8) + (F − acc) × 129) ÷ 128.
  s = shade_face(m, FaceKind::GouraudSolid, SHADE_PER_CORNER, every_corner(e), {128, 0, 0}, {true, true, {1, 0, 0}});
  EXPECT_FLOAT_EQ(s.colours[0][0], 408.6875f / 1024.0f);
  EXPECT_FLOAT_EQ(s.colours[0][1], 79.375f / 1024.0f);
  EXPECT_FLOAT_EQ(s.colours[0][2], 7.9375f / 1024.0f);
  EXPECT_FLOAT_EQ(s.colours[1][0], (160.0f * 256 / 128) / 1024.0f);
  // Without the model program the same sums are packed into RGB565 here.
  s = shade_face(m, FaceKind::GouraudSolid, SHADE_PER_CORNER, every_corner(e), {128, 0, 0}, {false, true, {1, 0, 0}});
  EXPECT_FLOAT_EQ(s.colours[0][0], 200 / 255.0f);
  EXPECT_FLOAT_EQ(s.colours[0][1], 32 / 255.0f);
  EXPECT_FLOAT_EQ(s.colours[0][2], 0.0f);
}

TEST(ModelLighting, CornerColoursOfOtherFaces) {
  ModelMaterial m;
  m.colour = {0.5f, 1.0f, 0.25f};
  m.emissive = {0.1f, 0.1f, 0.0f};
  const FaceLight half = every_corner({64, 128, 255, 9});
  // Untextured: multiplied by the entry, then the emissive added and limited.
  FaceShading s = shade_face(m, FaceKind::Colour, SHADE_PER_CORNER, half, {0, 0, 0}, {true, false, {}});
  EXPECT_FLOAT_EQ(s.colours[0][0], 0.5f * 0.5f + 0.1f);
  EXPECT_FLOAT_EQ(s.colours[0][1], 1.0f);
  EXPECT_FLOAT_EQ(s.colours[0][2], 0.25f * 255 / 128);
  // Textured under the model program: the colour itself, no light, no emissive.
  m.textured = MATERIAL_TEXTURED;
  s = shade_face(m, FaceKind::Indexed, SHADE_PER_CORNER, half, {0, 0, 0}, {true, false, {}});
  EXPECT_EQ(s.colours[2], (Rgb{0.5f, 1.0f, 0.25f}));
  // Indexed without the model program takes the light; a direct texture never does.
  s = shade_face(m, FaceKind::Indexed, SHADE_PER_CORNER, half, {0, 0, 0}, {false, false, {}});
  EXPECT_FLOAT_EQ(s.colours[2][0], 0.25f);
  s = shade_face(m, FaceKind::DirectTexture, SHADE_PER_CORNER, half, {0, 0, 0}, {false, false, {}});
  EXPECT_FLOAT_EQ(s.colours[2][0], 0.5f);
  // A NaN channel is drawn at full strength.
  ModelMaterial broken;
  broken.colour = {std::numeric_limits<float>::quiet_NaN(), 0.5f, 0.5f};
  s = shade_face(broken, FaceKind::Colour, SHADE_UNLIT, {}, {0, 0, 0}, {true, false, {}});
  EXPECT_EQ(s.colours[0], (Rgb{1.0f, 0.5f, 0.5f}));
}

TEST(ModelLighting, ShadeRows) {
  ModelMaterial indexed;
  indexed.textured = MATERIAL_TEXTURED;
  indexed.shade_level = 12;
  const FaceLight lit = every_corner({128, 128, 128, 40});
  struct Case {
    const char* what;
    FaceKind kind;
    std::uint8_t mode;
    FaceLight light;
    std::uint8_t fade;
    bool fog;
    float shade;
  };
  const Case cases[] = {
      {"lit with an entry, limited to 31", FaceKind::Indexed, SHADE_FLAT, lit, 0, false, 31.0f},
      {"lit without an entry", FaceKind::Indexed, SHADE_FLAT, {}, 0, false, 31.0f},
      {"unlit: the material's row", FaceKind::Indexed, SHADE_UNLIT, {}, 0, false, 12.0f},
      {"unlit under palette fog starts from row 28", FaceKind::Indexed, SHADE_UNLIT, {}, 0, true, 28.0f * 255 / 256},
      {"lit under palette fog", FaceKind::Indexed, SHADE_FLAT, every_corner({128, 128, 128, 20}), 128, true,
       20.0f * 127 / 256},
      {"fully fogged", FaceKind::Indexed, SHADE_FLAT, lit, 255, true, 0.0f},
      {"no palette fog for a direct texture", FaceKind::DirectTexture, SHADE_UNLIT, {}, 200, true, 12.0f},
  };
  for (const auto& c : cases) {
    const FaceShading s = shade_face(indexed, c.kind, c.mode, c.light, {c.fade, c.fade, c.fade}, {true, c.fog, {}});
    EXPECT_FLOAT_EQ(s.shades[1], c.shade) << c.what;
  }
}

TEST(ModelLighting, ColourWordExpansion) {
  EXPECT_EQ(expand_colour_word(0x7FFF), (std::array<std::uint8_t, 3>{0xF8, 0xF8, 0xF8}));
  EXPECT_EQ(expand_colour_word(0x4101), (std::array<std::uint8_t, 3>{0x80, 0x40, 0x08}));
  EXPECT_EQ(expand_colour_word(0x8000), (std::array<std::uint8_t, 3>{0, 0, 0}));
  ModelMaterial m = colour_word_material(0x7C00);
  m.colour = {0.5f, 1, 1};
  EXPECT_EQ(material_colour(m), (Rgb{0xF8 / 255.0f * 0.5f, 0, 0}));
}

}  // namespace
}  // namespace qel_render::gl_backend::model_lighting_test
