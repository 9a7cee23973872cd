// Golden rasters: scenes of primitive records drawn at 320 x 240, compared by
// the SHA-256 of their pixels with digests taken from reviewed images. Set
// QEL_GOLDEN_DIR to a folder to get every scene as a BMP file for review.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "qel_render/software/queue.hpp"
#include "qel_render/software/test_frame.hpp"
#include "qel_render/sw_frame_dump.hpp"
#include "testkit/sha256.hpp"

namespace qel_render::software::golden_test {
namespace {

using testing::sha256;
using testing::TestFrame;
using testkit::Corners;
using testkit::CornerWords;
namespace prim = testkit::primitive;

// The digests cover the whole frame, so another width or height makes all of them stale.
constexpr std::uint32_t WIDTH = 320;
constexpr std::uint32_t HEIGHT = 240;
constexpr std::uint16_t BACKDROP = 0x2945;  // a dark blue-grey
// `ChannelPositions` splits this into red 0x88, green 0x88 and blue 0xF8, so the last ramp entries
// hold 0x80, 0x80 and 0xF0.
constexpr std::uint32_t FOG = 0x8C5F;       // pale blue

// Materials every scene can name, by slot number.
enum Material : std::uint32_t {
  // Palette: 64 x 64 rings of colours 1..15 with holes of index 0, over a
  // palette whose first row (the one unshaded modes read) is at full brightness.
  RINGS = 0,
  RINGS_KEYED,
  RINGS_TRANSLUCENT,  // keyed
  RINGS_ADDITIVE,
  RINGS_ADDITIVE_KEYED,
  // Translucent without the colour key, unlike RINGS_TRANSLUCENT, which has both flags.
  RINGS_TRANSLUCENT_OPAQUE,
  // The same rings over shade rows from black (row 0) to full brightness (row 31).
  SHADE_RINGS,
  // This group repeats the six flag sets of the RINGS group in the same order, because one loop in
  // `add_materials` inserts both.
  SHADE_RINGS_KEYED,
  SHADE_RINGS_TRANSLUCENT,
  SHADE_RINGS_ADDITIVE,
  SHADE_RINGS_ADDITIVE_KEYED,
  SHADE_RINGS_TRANSLUCENT_OPAQUE,
  PLASMA,  // 16-bit: 64 x 64 colour field with transparent holes
  // The colours of PLASMA with every alpha at 255, so without the holes.
  PLASMA_OPAQUE,
  PLASMA_TRANSLUCENT,
  PLASMA_ADDITIVE,
  SMALL_SPRITE,  // palette: 24 x 16 arrow, keyed
};

// 32 shade rows of 16 colours: row r holds colour i at brightness r / 31;
// row 0 at full brightness when `bright_first_row`.
std::shared_ptr<const std::vector<std::uint16_t>> shade_palette(bool bright_first_row) {
  std::vector<std::uint16_t> p(512);
  for (int row = 0; row < 32; ++row) {
    const int level = row == 0 && bright_first_row ? 31 : row;
    for (int i = 0; i < 16; ++i) {
      // Colour 1 is r = 5, g = 43, b = 29. Blue falls from 31 to 1 over the 16 colours, so the
      // channels do not rise together and a swapped channel shows.
      const int r = (i * 37) % 32, g = (i * 23 + 20) % 64, b = (31 - 2 * i) & 31;
      // The products are divided in integers and round down: colour 1 in row 16 becomes 2, 22 and
      // 14, packed as 0x12CE. Without floating point the palette, and with it the digests, does
      // not vary with the compiler.
      p[row * 16 + i] =
          static_cast<std::uint16_t>(((r * level / 31) << 11) | ((g * level / 31) << 5) | (b * level / 31));
    }
  }
  return std::make_shared<const std::vector<std::uint16_t>>(std::move(p));
}

// The scenes name materials by their `Material` value, so the inserts must follow the order of
// that enum: the RINGS group at 0 .. 5, the SHADE_RINGS group at 6 .. 11, the PLASMA group at 12
// .. 15 and SMALL_SPRITE at 16. A new material belongs at the end of both.
void add_materials(MaterialStore& store) {
  std::vector<std::uint8_t> rings(64 * 64);
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 64; ++x) {
      // The squared distance from (32, 32), which spares a square root; equal steps of it make the
      // rings thinner towards the outside.
      const int d = (x - 32) * (x - 32) + (y - 32) * (y - 32);
      const int ring = d / 40;
      // Holes are the 8 x 8 tiles whose column and row add up to 0, 5 or 10. Elsewhere the index
      // is 1 .. 15, so 0 occurs in holes alone. Texel (40, 32) lies in tile 5 + 4 = 9 with d = 64,
      // ring 1, and gets index 2.
      rings[y * 64 + x] = static_cast<std::uint8_t>(((x / 8 + y / 8) % 5 == 0) ? 0 : 1 + ring % 15);
    }
  }
  // In the order of the RINGS enumerators; moving an entry gives two materials in each group the
  // wrong flags.
  const int ring_flags[] = {0,
                            MATERIAL_COLOUR_KEY,
                            MATERIAL_COLOUR_KEY | MATERIAL_TRANSLUCENT,
                            MATERIAL_ADDITIVE,
                            MATERIAL_ADDITIVE | MATERIAL_COLOUR_KEY,
                            MATERIAL_TRANSLUCENT};
  // The bright palette comes first because the RINGS group precedes the SHADE_RINGS group in the
  // enum.
  for (bool bright : {true, false}) {
    const auto palette = shade_palette(bright);
    for (int flags : ring_flags) {
      store.insert(OwnedMaterial::indexed(rings, 64, 64, palette, static_cast<std::uint16_t>(flags)));
    }
  }
  std::vector<std::uint8_t> plasma(64 * 64 * 4), solid;
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 64; ++x) {
      std::uint8_t* p = &plasma[(y * 64 + x) * 4];
      // With x and y up to 63 the three channels stay within 0 .. 255, so the casts cut nothing
      // off.
      p[0] = static_cast<std::uint8_t>(x * 4);
      p[1] = static_cast<std::uint8_t>((x + y) * 2);
      p[2] = static_cast<std::uint8_t>(255 - y * 4);
      // In every 16 x 16 tile whose column and row add up to a multiple of 3, the last 11 columns
      // of the last 11 rows are a hole: alpha is 255 at (4, 5) and 0 at (5, 5).
      p[3] = ((x / 16 + y / 16) % 3 == 0 && (x % 16) > 4 && (y % 16) > 4) ? 0 : 255;
    }
  }
  solid = plasma;
  // Alpha is the fourth byte of each pixel, hence the start at 3 and the step of 4.
  for (std::size_t i = 3; i < solid.size(); i += 4) solid[i] = 255;
  store.insert(OwnedMaterial::raw_from_rgba(plasma, 64, 64, 0));
  store.insert(OwnedMaterial::raw_from_rgba(solid, 64, 64, 0));
  store.insert(OwnedMaterial::raw_from_rgba(plasma, 64, 64, MATERIAL_TRANSLUCENT));
  store.insert(OwnedMaterial::raw_from_rgba(plasma, 64, 64, MATERIAL_ADDITIVE));
  std::vector<std::uint8_t> arrow(24 * 16, 0);
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 24; ++x) {
      // The shaft fills rows 5 .. 10 up to x = 15. The head then narrows from rows 1 .. 15 at x =
      // 16 to row 8 alone at x = 23. Texels outside keep index 0, the one the colour key leaves
      // out, while the arrow itself uses 1 .. 12.
      if (x < 16 ? (y >= 5 && y < 11) : std::abs(y - 8) < 24 - x)
        arrow[y * 24 + x] = static_cast<std::uint8_t>(1 + x / 2);
    }
  }
  store.insert(OwnedMaterial::indexed(arrow, 24, 16, shade_palette(true), MATERIAL_COLOUR_KEY));
}

// Corners run top left, top right, bottom right, bottom left. Per-corner lists in the scenes
// follow this order, so {0, 255, 255, 0} changes from left to right. The sums are computed as int,
// and the casts are needed to put them in braces as 16-bit values.
Corners rect(std::int16_t x, std::int16_t y, std::int16_t w, std::int16_t h) {
  return {{x, y},
          {static_cast<std::int16_t>(x + w), y},
          {static_cast<std::int16_t>(x + w), static_cast<std::int16_t>(y + h)},
          {x, static_cast<std::int16_t>(y + h)}};
}
// A slanted quad in the cell at (x, y): a parallelogram leaning right.
Corners lean(std::int16_t x, std::int16_t y, std::int16_t w, std::int16_t h) {
  // No edge is level or upright, so all four are stepped in both directions. lean(110, 10, 90, 90)
  // gives (120, 10), (200, 16), (190, 100) and (110, 94).
  return {{static_cast<std::int16_t>(x + 10), y},
          {static_cast<std::int16_t>(x + w), static_cast<std::int16_t>(y + 6)},
          {static_cast<std::int16_t>(x + w - 10), static_cast<std::int16_t>(y + h)},
          {x, static_cast<std::int16_t>(y + h - 6)}};
}

// Shade words 0x00BBGGRR with the palette row (or light) in byte 3.
const CornerWords SHADES = {0x1F102030, 0x08402010, 0x02103040, 0x14302008};

struct Scene {
  // Also the test's name suffix and the BMP's file name, so it must be unique and made of letters,
  // digits and underscores.
  const char* name;
  std::function<void(TestFrame&)> draw;
  // Lower-case hex, compared as text with the digest of the finished frame.
  const char* digest;
};

// Writes every pixel of the frame, so a scene has to call it before its first primitive.
void stripes(TestFrame& f) {
  // A striped backdrop so that the blending modes show what they do to it.
  for (std::uint32_t y = 0; y < HEIGHT; ++y) {
    for (std::uint32_t x = 0; x < WIDTH; ++x) {
      // The bands are diagonal and 12 pixels wide along a row: x + y = 11 is still BACKDROP, 12
      // starts the light band.
      f.at(x, y) = ((x + y) / 12) % 2 == 0 ? BACKDROP : static_cast<std::uint16_t>(0xC618);
    }
  }
}

// Primitives overlap the stripes and some blend with them, so both the order of the calls and
// every argument are part of what a digest fixes. After an intended change of output, look at the
// BMP before taking over the digest that the failing test prints.
const Scene SCENES[] = {
    {"solid",
     [](TestFrame& f) {
       stripes(f);
       f.draw(prim::flat({{10, 10}, {100, 20}, {40, 100}}, 0xF800));
       f.draw(prim::flat(lean(110, 10, 90, 90), 0x07E0, prim::TRANSLUCENT));
       f.draw(prim::tint(rect(210, 10, 100, 90), 0x4208, 0x00F08040));
       f.draw(prim::tint(lean(10, 120, 90, 100), 0x8010, 0x0040F0A0, prim::TRANSLUCENT));
       f.draw(prim::gouraud({{110, 120}, {200, 130}, {150, 230}}, 0, {0x000000FF, 0x0000FF00, 0x00FF0000}));
       f.draw(prim::gouraud(rect(210, 120, 100, 100), 0, {0x00FFFFFF, 0x000000F0, 0x00000000, 0x00F0F000},
                            prim::TRANSLUCENT));
     },
     "8483062b5db6985d500825aeddccb1f3384cf1b39820af24e221f73dc1cdaf1a"},
    {"fog_colour",
     [](TestFrame& f) {
       stripes(f);
       f.draw(prim::fog(rect(10, 10, 300, 60), 0xF800, 0, FOG, {0, 255, 255, 0}));
       f.draw(prim::fog({{10, 80}, {150, 80}, {80, 160}}, 0x07E0, 0, FOG, {255, 0, 128}));
       f.draw(prim::lit_fog(lean(160, 80, 150, 70), 0x2104, {0x60, 0x20, 0x00}, 0, FOG, {0, 64, 128, 255}));
       f.draw(prim::vertex_lit_fog(rect(10, 170, 300, 60), 0x0010,
                                   {{0, 0, 0}, {0x80, 0, 0}, {0, 0x80, 0}, {0, 0, 0x80}}, 0, FOG, {0, 0, 200, 200}));
     },
     "0d35ce1a76fc52b19ca48a6a2e56a054c150ca713fee454268617b1afef3bdab"},
    {"palette_textured",
     [](TestFrame& f) {
       stripes(f);
       f.draw(prim::textured(rect(5, 5, 70, 70), RINGS));
       f.draw(prim::textured(rect(85, 5, 70, 70), RINGS_KEYED));
       f.draw(prim::textured(lean(165, 5, 70, 70), RINGS_TRANSLUCENT));
       f.draw(prim::textured(rect(245, 5, 70, 70), RINGS_TRANSLUCENT_OPAQUE));
       f.draw(prim::textured(rect(5, 85, 70, 70), RINGS_ADDITIVE));
       f.draw(prim::textured({{85, 85}, {155, 100}, {120, 155}}, RINGS_ADDITIVE_KEYED));
       // The row sits in byte 3, as in SHADES: 0x18, 0x08 and 0x10 are rows 24, 8 and 16.
       f.draw(prim::textured_row(rect(165, 85, 70, 70), RINGS, 0x18000000));
       f.draw(prim::textured_row(lean(245, 85, 70, 70), RINGS_KEYED, 0x08000000));
       f.draw(prim::textured_row(rect(5, 165, 150, 70), RINGS_TRANSLUCENT, 0x10000000));
       f.draw(prim::textured(rect(165, 165, 150, 40), RINGS_KEYED));  // stretched
     },
     "2ec39de18d3c5637b37d75d03e79c49893634ef82927886a9dab52e4ba3f6184"},
    {"palette_shaded",
     [](TestFrame& f) {
       stripes(f);
       // The first five quads share SHADES, with rows 31, 8, 2 and 20 at the corners, so apart
       // from the leaning one they differ in material alone.
       f.draw(prim::shaded(rect(5, 5, 100, 70), SHADE_RINGS, SHADES));
       f.draw(prim::shaded(rect(110, 5, 100, 70), SHADE_RINGS_KEYED, SHADES));
       f.draw(prim::shaded(rect(215, 5, 100, 70), SHADE_RINGS_TRANSLUCENT_OPAQUE, SHADES));
       f.draw(prim::shaded(lean(5, 85, 100, 70), SHADE_RINGS_TRANSLUCENT, SHADES));
       f.draw(prim::shaded(rect(110, 85, 100, 70), SHADE_RINGS_ADDITIVE, SHADES));
       f.draw(prim::shaded({{215, 85}, {315, 100}, {260, 155}}, SHADE_RINGS_ADDITIVE_KEYED,
                           {0x1F000000, 0x00000000, 0x10000000}));
       f.draw(prim::shaded_fog(rect(5, 165, 100, 70), SHADE_RINGS_ADDITIVE, {31, 20, 10, 0}, FOG, {0, 0, 0, 0}));
       f.draw(
           prim::shaded_fog(rect(110, 165, 100, 70), SHADE_RINGS_ADDITIVE_KEYED, {31, 20, 10, 0}, FOG, {0, 0, 0, 0}));
       // Texture coordinates have 16 fraction bits, so 63 << 16 is the last texel of a 64-texel
       // side. The uneven corners warp the texture instead of mapping it edge to edge.
       f.draw(prim::mapped_shaded(rect(215, 165, 100, 70), SHADE_RINGS, SHADES,
                                  {{0, 0}, {32 << 16, 16 << 16}, {63 << 16, 63 << 16}, {8 << 16, 40 << 16}}));
     },
     "79476556bd1ffedb0636b55a6cfa3c230e6572bee95afd29bb6b4bd466b905aa"},
    {"handler_stack",
     [](TestFrame& f) {
       // The dither of opaque shaded spans follows the handler stack value.
       stripes(f);
       f.draw(prim::shaded(rect(5, 5, 150, 230), SHADE_RINGS, {0x0F000000, 0x1F000000, 0x00000000, 0x0F000000}));
       // Set between two quads of equal size and shades, so that only this value tells them apart.
       // It does not reach other scenes, as each test builds its own frame.
       f.raster.handler_stack = 0x10;
       f.draw(prim::shaded(rect(165, 5, 150, 230), SHADE_RINGS, {0x0F000000, 0x1F000000, 0x00000000, 0x0F000000}));
     },
     "65f3ae0025ed5f72319f44202e7a1a7b286d006628fdc7a9f8032807a8001687"},
    {"palette_fogged",
     [](TestFrame& f) {
       stripes(f);
       f.draw(prim::textured_fog(rect(5, 5, 100, 70), SHADE_RINGS, FOG, {0, 255, 255, 0}));
       f.draw(prim::textured_fog(rect(110, 5, 100, 70), SHADE_RINGS_KEYED, FOG, {0, 128, 255, 128}));
       f.draw(prim::textured_fog(lean(215, 5, 100, 70), SHADE_RINGS_TRANSLUCENT, FOG, {0, 255, 255, 0}));
       f.draw(prim::textured_fog(rect(5, 85, 100, 70), SHADE_RINGS_TRANSLUCENT_OPAQUE, FOG, {255, 128, 0, 128}));
       f.draw(prim::textured_shade_fog(rect(110, 85, 100, 70), SHADE_RINGS, 20, FOG, {0, 200, 100, 0}));
       f.draw(prim::shaded_fog({{215, 85}, {315, 95}, {270, 155}}, SHADE_RINGS_KEYED, {31, 0, 15}, FOG, {0, 0, 255}));
       f.draw(prim::shaded_fog(rect(5, 165, 150, 70), SHADE_RINGS, {31, 31, 10, 10}, FOG, {0, 255, 255, 0}));
       f.draw(prim::mapped_shaded_fog(rect(165, 165, 150, 70), SHADE_RINGS_KEYED, {31, 20, 10, 25},
                                      {{0, 0}, {63 << 16, 0}, {63 << 16, 31 << 16}, {0, 31 << 16}}, FOG,
                                      {0, 100, 200, 255}));
     },
     "29d1c5c402d46d0dbed18cfbe9e604f0da708e294e0b8684c7433f39fa12eb5e"},
    {"direct",
     [](TestFrame& f) {
       stripes(f);
       f.draw(prim::textured(rect(5, 5, 70, 70), PLASMA_OPAQUE));
       f.draw(prim::textured(rect(85, 5, 70, 70), PLASMA));
       f.draw(prim::textured(lean(165, 5, 70, 70), PLASMA_TRANSLUCENT));
       f.draw(prim::textured(rect(245, 5, 70, 70), PLASMA_ADDITIVE));
       f.draw(prim::shaded(rect(5, 85, 70, 70), PLASMA_OPAQUE, SHADES));
       f.draw(prim::shaded(rect(85, 85, 70, 70), PLASMA, SHADES));
       f.draw(prim::shaded(lean(165, 85, 70, 70), PLASMA_TRANSLUCENT, SHADES));
       f.draw(prim::shaded(rect(245, 85, 70, 70), PLASMA_ADDITIVE, SHADES));
       f.draw(prim::textured_fog(rect(5, 165, 100, 70), PLASMA_OPAQUE, FOG, {0, 255, 255, 0}));
       f.draw(prim::textured_fog(rect(110, 165, 100, 70), PLASMA, FOG, {0, 128, 255, 128}));
       f.draw(prim::textured_fog(rect(215, 165, 100, 70), PLASMA_TRANSLUCENT, FOG, {0, 255, 255, 0}));
     },
     "d73141d64f5232ae13c56c5671c7e400ff6f224d8ab8f22f21aba3412218e05f"},
    {"clipping",
     [](TestFrame& f) {
       stripes(f);
       // Pixels outside the clip should keep their stripes. The digest covers them as well, so a
       // primitive that writes past the clip fails the scene.
       f.clip(40, 30, 280, 210);
       // All four sides at once, then each side, with attributes cut at the clip.
       f.draw(prim::gouraud({{-100, -100}, {500, -50}, {420, 400}, {-50, 330}}, 0,
                            {0x00FFFFFF, 0x00000000, 0x00FF00FF, 0x0000FFFF}));
       f.draw(prim::gouraud({{-60, 40}, {100, 60}, {-20, 120}}, 0, {0x00FF0000, 0x0000FF00, 0x000000FF}));
       f.draw(prim::textured(lean(230, 40, 110, 80), RINGS_KEYED));
       f.draw(prim::shaded_fog({{120, -50}, {200, -20}, {160, 90}}, SHADE_RINGS, {31, 10, 20}, FOG, {0, 255, 0}));
       f.draw(prim::textured_fog({{60, 150}, {150, 160}, {140, 300}, {50, 280}}, PLASMA, FOG, {0, 0, 255, 255}));
       // Passes the right and the bottom side together, so the clip's corner cuts it.
       f.draw(prim::flat({{250, 150}, {400, 180}, {300, 300}}, 0xFFE0, prim::TRANSLUCENT));
     },
     "3b126e466c4fe521e371e146a0541fddaa9ae39e660fd780a324d099e1b416e9"},
    {"concave",
     [](TestFrame& f) {
       stripes(f);
       // The inward corner is the second one here, the third in the dart, the fourth in the
       // arrowhead up and the third again in the last quad. This varies how the corners fall to
       // the two triangles of a quad.
       f.draw(prim::flat({{10, 10}, {70, 60}, {130, 10}, {70, 110}}, 0xFFE0));  // arrowhead down
       f.draw(prim::gouraud({{150, 60}, {310, 10}, {250, 60}, {310, 110}}, 0,
                            {0x00FF0000, 0x000000FF, 0x0000FF00, 0x00FFFFFF}));             // dart pointing left
       f.draw(prim::textured({{10, 230}, {70, 130}, {130, 230}, {70, 180}}, RINGS_KEYED));  // arrowhead up
       f.draw(
           prim::shaded({{160, 130}, {310, 140}, {200, 170}, {170, 230}}, SHADE_RINGS, SHADES));  // notch on the right
     },
     "7bf84bf960a36a2e125075a80eec50cd59c3af67c39cb7505f12cfe5a4a62cc3"},
    {"fog_ramp",
     [](TestFrame& f) {
       stripes(f);
       f.draw(prim::textured_fog(rect(10, 10, 300, 70), SHADE_RINGS_TRANSLUCENT_OPAQUE, FOG, {0, 255, 255, 0}));
       // The fog colour goes from FOG to 0xF800 and back to FOG, so a ramp kept from the quad
       // before would show.
       f.draw(prim::textured_fog(rect(10, 85, 300, 70), SHADE_RINGS, 0xF800, {0, 255, 255, 0}));
       f.draw(prim::textured_fog(rect(10, 160, 300, 70), PLASMA_OPAQUE, FOG, {0, 255, 255, 0}));
     },
     "6db4bf45c00a122c8dfb6397c76fd46ee0a0a60c6ea287056d53f8d66608db60"},
    {"lines_sprites",
     [](TestFrame& f) {
       stripes(f);
       // Three fans of 12 lines from the frame's centre towards the top, right and bottom, with
       // end points 14 pixels apart. They cover both steep and shallow slopes; the last fade value
       // is 11 * 20 = 220, which fits its byte.
       for (int i = 0; i < 12; ++i) {
         const auto d = static_cast<std::int16_t>(i * 14);
         f.draw(prim::line(160, 120, static_cast<std::int16_t>(10 + d), 10, 0xFFE0));
         f.draw(prim::line(160, 120, 310, static_cast<std::int16_t>(10 + d), 0x07FF));
         f.draw(prim::faded_line(160, 120, static_cast<std::int16_t>(310 - d), 230, 0xF800, FOG, 0,
                                 static_cast<std::uint8_t>(i * 20)));
       }
       f.draw(prim::line(5, 235, 315, 235, 0xFFFF));
       f.draw(prim::sprite(SMALL_SPRITE, 10, 150));
       f.draw(prim::sprite(PLASMA, 40, 120));
       // A 64 x 64 sprite here loses 20 columns at the left edge of the frame and 4 rows at the
       // bottom.
       f.draw(prim::sprite(RINGS_TRANSLUCENT, -20, 180));
       f.draw(prim::fill_rows(200, 5, 0x001F, 3));
     },
     "c6d9d013f3b40bdb5b15efb83a2826603e88e4ea60c51bae509543ca134a9c37"},
};

class GoldenRaster : public ::testing::TestWithParam<Scene> {};

TEST_P(GoldenRaster, Scene) {
  const Scene& scene = GetParam();
  TestFrame f(WIDTH, HEIGHT);
  // Must come before the drawing, which refers to materials by slot.
  add_materials(f.store);
  scene.draw(f);
  // The image is written before the digest is compared, so a failing scene still leaves its BMP. A
  // file that cannot be written ends the test.
  if (const char* dir = std::getenv("QEL_GOLDEN_DIR")) {
    // A row is WIDTH * 2 bytes, as a pixel takes 16 bits.
    const auto bmp = sw_frame_dump::encode_bmp(f.pixels, WIDTH * 2, WIDTH, HEIGHT);
    ASSERT_TRUE(sw_frame_dump::write_file(std::filesystem::path(dir) / (std::string(scene.name) + ".bmp"), bmp));
  }
  const std::string digest = sha256(f.pixels);
  EXPECT_EQ(digest, scene.digest) << "scene " << scene.name << " " << digest;
}

INSTANTIATE_TEST_SUITE_P(Scenes, GoldenRaster, ::testing::ValuesIn(SCENES),
                         [](const ::testing::TestParamInfo<Scene>& info) { return std::string(info.param.name); });

// Drawn through the queue, with keys in reverse order of drawing, a scene comes
// out the same as drawn directly.
TEST(GoldenRasterQueue, QueuedSceneMatchesDirectDrawing) {
  TestFrame direct(WIDTH, HEIGHT), queued(WIDTH, HEIGHT);
  add_materials(direct.store);
  add_materials(queued.store);
  // The records overlap and mix opaque, additive and translucent drawing, so a wrong order changes
  // the pixels.
  const std::vector<testkit::PrimitiveRecord> records = {
      prim::textured(rect(10, 10, 200, 150), RINGS),
      prim::shaded_fog(lean(60, 40, 200, 150), RINGS_KEYED, {31, 0, 20, 5}, FOG, {0, 30, 255, 90}),
      prim::textured(rect(100, 100, 200, 130), PLASMA_ADDITIVE),
      prim::gouraud({{0, 239}, {319, 200}, {160, 0}}, 0, {0x00FF0000, 0x0000FF00, 0x000000FF}, prim::TRANSLUCENT),
  };
  PrimitiveQueue queue;
  // Counts down 100, 99, 98, 97 as the records go in, so the flush has to draw the highest key
  // first to match the direct frame.
  std::int32_t key = 100;
  for (const auto& r : records) {
    direct.draw(r);
    auto payload = queue.push(static_cast<FillSlot>(r.slot), key--, static_cast<std::uint32_t>(r.bytes.size()));
    // Stops the test before the payload is dereferenced if the queue gave none.
    ASSERT_TRUE(payload);
    std::copy(r.bytes.begin(), r.bytes.end(), payload->begin());
  }
  const FrameTarget target = queued.target();
  queue.flush(DispatchContext{queued.raster, target, queued.store, queued.word_images});
  // Compares pixels with pixels and needs no digest, so it holds through an intended change of the
  // rasteriser's output.
  EXPECT_EQ(queued.pixels, direct.pixels);
}

}  // namespace
}  // namespace qel_render::software::golden_test
