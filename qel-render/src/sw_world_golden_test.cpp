// Golden frames of the software backend's world passes, drawn through the
// renderer's own slots at 640 x 480 and compared by the SHA-256 of their
// pixels with digests taken from reviewed images. Set QEL_GOLDEN_DIR to a
// folder to get every frame as a BMP file for review.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "qel_render/software/test_frame.hpp"
#include "qel_render/sw_frame_dump.hpp"
#include "qel_render/sw_world_test_support.hpp"
#include "testkit/terrain_frames.hpp"

namespace qel_render::sw_world_test::sw_world_golden_test {
namespace {

using qel_formats::terrain::TerrainGrid;

// The digests hold for this frame size only; another width or height changes every one of them.
constexpr std::uint32_t WIDTH = 640;
constexpr std::uint32_t HEIGHT = 480;

// A whole grid from a function of the cell: (height step, terrain byte).
template <class Cell>
TerrainGrid grid_of(Cell cell, std::int16_t darken_below = -64, std::int16_t darkening_depth = 256) {
  TerrainGrid grid;
  grid.cells.resize(qel_formats::terrain::CELL_COUNT);
  // Cells lie with z running fastest: x = 2, z = 5 is cell 517. Heights are signed but stored as a
  // byte, so a height of -6 is kept as 250.
  for (int x = 0; x < 256; ++x) {
    for (int z = 0; z < 256; ++z) {
      const auto [height, terrain] = cell(x, z);
      grid.cells[static_cast<std::size_t>(x * 256 + z)] = {static_cast<std::uint8_t>(height), 0, terrain};
    }
  }
  // Two signed 16-bit values, low byte first. The defaults give C0 FF for -64 and 00 01 for 256.
  grid.header[16] = static_cast<std::uint8_t>(darken_below);
  grid.header[17] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(darken_below) >> 8);
  grid.header[18] = static_cast<std::uint8_t>(darkening_depth);
  grid.header[19] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(darkening_depth) >> 8);
  return grid;
}

// Patches of the five terrain types, with lighter and darker stretches.
std::uint8_t patches(int x, int z) {
  // The type, 0 to 4, goes in the low three bits and the shade, 0 to 2, in bits 5 and 6. At x =
  // 10, z = 20 the type is (21 + 15 + 18) % 5 = 4 and the shade (2 + 2) % 3 = 1, which makes 0x24.
  // Bit 4 stays clear, which the infected ground relies on.
  const int type = ((x / 3) * 7 + (z / 4) * 3 + (x * z) / 11) % 5;
  const int shade = (x / 5 + z / 7) % 3;
  return static_cast<std::uint8_t>(type | (shade << 5));
}

// Hills that repeat with the grid, so that the ground runs on across its edges.
std::pair<std::int8_t, std::uint8_t> hills(int x, int z) {
  // One full turn spans the 256 cells, and the factors 14, 11 and 25 are whole numbers, so each
  // wave closes at the grid's edge. A fractional factor would leave a step in the ground there.
  // The heights stay within 6 + 5 + 3 = 14 either way and fit the signed byte. Only the heights
  // repeat; the patches do not.
  constexpr double TURN = 2.0 * 3.14159265358979 / 256.0;
  const double h = 6.0 * std::sin(x * 14 * TURN) + 5.0 * std::cos(z * 11 * TURN) + 3.0 * std::sin((x + z) * 25 * TURN);
  return {static_cast<std::int8_t>(std::lround(h)), patches(x, z)};
}

// Gives each test a renderer of the golden size and the terrain frames made from it. The base
// set-up and `make` come first because the sprites are loaded through the renderer.
class SoftwareWorldGolden : public SoftwareWorldTest {
 protected:
  void SetUp() override {
    SoftwareWorldTest::SetUp();
    make(WIDTH, HEIGHT);
    auto sprites = testkit::native_terrain_sprites(*renderer);
    // A fatal failure in SetUp keeps the test body from running, so no test draws without the
    // terrain frames.
    ASSERT_TRUE(sprites);
    frames = testkit::native_terrain_frames(std::move(*sprites));
  }

  // A world frame from the native view at `position`.
  void begin_native(std::array<float, 3> position, float pitch, std::uint32_t effect_phase = 0, bool effect = false) {
    begin(camera_at({position[0], position[1], position[2]}));
    renderer->set_native_world_viewport(native_view(position, 0.0f, pitch));
    renderer->set_scene_projection_authority(native_projection());
    // Set in both cases, so a phase from an earlier frame does not carry over. Phase 0 with the
    // effect on is different from no effect.
    renderer->set_projection_effect(effect ? std::optional(effect_phase) : std::nullopt);
  }

  // Flushes and checks the frame against its digest; writes it out for review.
  void expect_frame(const std::string& name, const char* digest) {
    ASSERT_TRUE(renderer->capture_frame(true));
    const auto pixels = renderer->back_buffer();
    // Written before the digest is compared, so a frame that fails can still be looked at. The row
    // length is WIDTH * 2 because a pixel takes 2 bytes.
    if (const char* dir = std::getenv("QEL_GOLDEN_DIR")) {
      const auto bmp = sw_frame_dump::encode_bmp(pixels, WIDTH * 2, WIDTH, HEIGHT);
      ASSERT_TRUE(sw_frame_dump::write_file(std::filesystem::path(dir) / ("world_" + name + ".bmp"), bmp));
    }
    const std::string hash = software::testing::sha256(pixels);
    // The message carries the new hash, which is what the test needs as its digest once a changed
    // image has been reviewed.
    EXPECT_EQ(hash, digest) << "frame " << name << " " << hash;
  }

  // Kept in the fixture because the terrain draws take a pointer to it, in some tests over many
  // frames.
  TerrainFrames frames;
};

TEST_F(SoftwareWorldGolden, FlatGroundWithSea) {
  // Level ground of the five types, a bay of sea on the left.
  const TerrainGrid grid = grid_of([](int x, int z) {
    // The shore is jagged: (z % 7) / 3 runs 0, 0, 0, 1, 1, 1, 2, so the bay ends at x = 124, 125
    // or 126. It begins at z = 119.
    const bool sea = x < 124 + (z % 7) / 3 && z > 118;
    return std::pair<std::int8_t, std::uint8_t>{static_cast<std::int8_t>(sea ? -6 : 2), patches(x, z)};
  });
  begin_native({128.5f, 5.0f, 116.0f}, 0.42f);
  renderer->draw_terrain(grid, {}, &frames, nullptr, 20000);
  renderer->draw_water(grid, 0.0f, {0.2f, 0.4f, 0.7f}, 4000, nullptr);
  expect_frame("flat_sea", "2e7b2e6c7257df6dfc2cdb4ff45c8dd3e6fbd79449bc5ba53b6b3b1d2884315d");
}

TEST_F(SoftwareWorldGolden, SlopeIntoFog) {
  const TerrainGrid grid = grid_of([](int x, int z) {
    // The ground is level at -30 up to z = 94, climbs 3 a cell and is level again at 120 from z =
    // 144. The ripple across x adds at most 2 after truncation, so the highest value, 122, still
    // fits the signed byte.
    const int rise = std::clamp((z - 104) * 3, -30, 120) + static_cast<int>(3 * std::sin(x * 0.5));
    return std::pair<std::int8_t, std::uint8_t>{static_cast<std::int8_t>(rise), patches(x, z)};
  });
  renderer->set_world_model_fog({1, 10 * 256, 26 * 256, {0.6f, 0.65f, 0.7f}});
  begin_native({60.0f, 6.0f, 100.0f}, 0.25f);
  // Clears to the same colour as the fog, so ground that fades out meets a background of its own
  // colour instead of a hard edge.
  renderer->clear(0.6f, 0.65f, 0.7f);
  renderer->draw_terrain(grid, {}, &frames, nullptr, 20000);
  expect_frame("slope_fog", "01e32f3c77eebc2ab3435f88b43d3a1e47f04a8c4f25cde193110c587708698a");
}

TEST_F(SoftwareWorldGolden, EveryCellInfected) {
  const TerrainGrid grid = grid_of([](int x, int z) {
    // Patches leave bit 4 clear, so setting 0x10 changes neither the type nor the shade of a cell.
    auto [height, terrain] = hills(x, z);
    return std::pair<std::int8_t, std::uint8_t>{height, static_cast<std::uint8_t>(terrain | 0x10)};
  });
  // The wobble grows over the frames, to its full size after about 34 long ones.
  for (int frame = 0; frame < 30; ++frame) {
    // The wobble is carried by the renderer from frame to frame, so both the 30 frames and the
    // 125000 passed with each are part of the digest. Only the last frame is captured, while the
    // wobble is still short of its full size.
    begin_native({30.0f, 7.0f, 40.0f}, 0.5f);
    renderer->draw_terrain(grid, {}, &frames, nullptr, 125000);
  }
  expect_frame("infected", "1c3d1522425e07b745330f37794a3ec27165ac6ff69ca52f8bbad630c1032be9");
}

TEST_F(SoftwareWorldGolden, AcrossTheGridsWrap) {
  const TerrainGrid grid = grid_of(hills);
  std::vector<std::uint16_t> from_minus;
  // The two positions are 256 cells apart, the width of the grid, so they stand on the same spot
  // seen from either side of the wrap.
  for (const float x : {-0.1f, 255.9f}) {
    begin_native({x, 6.0f, 20.0f}, 0.45f);
    renderer->draw_terrain(grid, {}, &frames, nullptr, 20000);
    renderer->draw_water(grid, 0.0f, {0.2f, 0.4f, 0.7f}, 9000, nullptr);
    // True on the first pass only. The pixels are copied because the second frame is drawn over
    // the same back buffer; that frame is left for expect_frame to capture.
    if (from_minus.empty()) {
      ASSERT_TRUE(renderer->capture_frame(true));
      from_minus.assign(renderer->back_buffer().begin(), renderer->back_buffer().end());
    }
  }
  expect_frame("wrap", "56c96b68b85dac67180ad67feef7062e1949776e74b6e513d5ee0a3cfc54a885");
  // The digest covers the view from 255.9 alone. This ties the view from -0.1 to it, pixel for
  // pixel.
  EXPECT_TRUE(std::ranges::equal(from_minus, renderer->back_buffer()));
}

// A glow as model textures are made, palette-indexed: 15 steps of `tint` from
// the rim to the middle, index 0 (transparent) outside.
TextureId glow_texture(Renderer& r, std::uint32_t size, std::array<float, 3> tint) {
  std::vector<std::uint8_t> indices;
  // The middle of an even size falls between pixels: for 32 it is 15.5. The innermost pixels are
  // then at d = 0.046 and get index 14, and the corners, with d above 1, are clamped to index 0.
  const float c = (static_cast<float>(size) - 1.0f) / 2.0f;
  for (std::uint32_t y = 0; y < size; ++y) {
    for (std::uint32_t x = 0; x < size; ++x) {
      const float d = std::hypot(static_cast<float>(x) - c, static_cast<float>(y) - c) / c;
      indices.push_back(static_cast<std::uint8_t>(std::lround(std::clamp(1.0f - d, 0.0f, 1.0f) * 15.0f)));
    }
  }
  std::vector<std::uint8_t> palette;
  // The 32 rows are identical, so the glow has the same colours whichever row is used.
  for (int row = 0; row < 32; ++row) {
    for (int i = 0; i < 16; ++i) {
      // Brightness grows with the square of the index, which keeps the rim faint. With the tint 1,
      // 0.7, 0.3, index 5 has k = 1/9 and becomes 28, 19, 8.
      const float k = static_cast<float>(i * i) / 225.0f;
      palette.insert(palette.end(),
                     {static_cast<std::uint8_t>(255 * k * tint[0]), static_cast<std::uint8_t>(255 * k * tint[1]),
                      static_cast<std::uint8_t>(255 * k * tint[2]), 255});
    }
  }
  IndexedModelTextureDescription description;
  description.indices = indices;
  description.palette = palette;
  description.width = description.height = size;
  description.mask_zero = true;
  return *r.create_indexed_model_texture(description);
}

// A sprite with a hard outline: a ring of one colour around another, keyed outside.
std::vector<std::uint8_t> ring_image(std::uint32_t size) {
  std::vector<std::uint8_t> rgba;
  const float c = (static_cast<float>(size) - 1.0f) / 2.0f;
  for (std::uint32_t y = 0; y < size; ++y) {
    for (std::uint32_t x = 0; x < size; ++x) {
      // Distance from the middle as a share of the radius. In row 11 of a 24-pixel image, pixel 0
      // is just outside at 1.001, pixels 1 to 3 belong to the ring and pixel 4, at 0.65, is the
      // first of the inner colour.
      const float d = std::hypot(static_cast<float>(x) - c, static_cast<float>(y) - c) / c;
      if (d > 1.0f) {
        rgba.insert(rgba.end(), {0, 0, 0, 0});
      } else if (d > 0.7f) {
        rgba.insert(rgba.end(), {230, 60, 40, 255});
      } else {
        rgba.insert(rgba.end(), {250, 220, 90, 255});
      }
    }
  }
  return rgba;
}

TEST_F(SoftwareWorldGolden, LitCube) {
  const Box box({0x48C4, 0x11C4, 0x10D0, 0x4DE6, 0x40D0, 0x11D0});
  begin(camera_at({0.0f, 0.0f, 0.0f}));
  renderer->draw_model_body(box.body({0.0f, 0.0f, -6.0f}, 150.0f, camera::orientation_from_ypr(0.6f, 0.45f, 0.2f)));
  renderer->end_model_node();
  expect_frame("lit_cube", "a34a7de02f56082f7c4ba1f58ea3d80ca49a07367f3cf69d9d29402e94c16cc8");
}

TEST_F(SoftwareWorldGolden, ParentWithTwoAttachedChildren) {
  // A wide slab; two small boxes hang at attach points 5 and 9 of its program,
  // one on each end, turned differently.
  Box slab({0x4A52, 0x4A52, 0x3DEF, 0x3DEF, 0x2D6B, 0x5EF7});
  slab.program = {painter::FaceRange{{}, 0, 12}, painter::Instance{5}, painter::Instance{9}};
  const Box left({0x4842, 0x4842, 0x3842, 0x3842, 0x2821, 0x5063});
  const Box right({0x0902, 0x0902, 0x0702, 0x0702, 0x0501, 0x0B03});
  const auto turned = [](float yaw) { return camera::orientation_from_ypr(yaw, 0.0f, 0.0f); };
  begin(camera_at({0.0f, 2.5f, 0.0f}, 0.0f, -0.35f));
  ModelBodySubmission parent = slab.body({0.0f, 0.0f, -8.0f}, 100.0f, turned(0.3f));
  parent.vertices = {};  // replaced below by a flattened slab
  const std::vector<std::array<double, 3>> flat = [&] {
    std::vector<std::array<double, 3>> v(slab.vertices);
    // Only the positions are scaled, on a copy, so the faces and the program still refer to the
    // same vertices by number.
    for (auto& p : v) p = {p[0] * 3.0, p[1] * 0.3, p[2] * 1.5};
    return v;
  }();
  parent.vertices = flat;
  parent.radius = 4;
  // The parent's node stays open while the children are drawn. Each child ends its own node, and
  // the last end_model_node closes the parent's.
  renderer->draw_model_body(parent);
  for (const auto& [child, key, offset, yaw] :
       {std::tuple{&left, 5u, -2.0f, 0.8f}, std::tuple{&right, 9u, 2.0f, -0.5f}}) {
    // The factors 0.96 and 0.3 are close to the cosine and sine of the slab's turn of 0.3, so the
    // boxes follow its ends: they stand at x = -1.92, z = -8.6 and x = 1.92, z = -7.4.
    ModelBodySubmission b = child->body({offset * 0.96f, 0.9f, -8.0f + offset * 0.3f}, 55.0f, turned(yaw));
    b.painter_placement = PAINTER_CHILD;
    // Has to match one of the Instance numbers in the slab's program, 5 or 9, which is how a child
    // is tied to its place in the parent's painting order.
    b.attach_key = key;
    renderer->draw_model_body(b);
    renderer->end_model_node();
  }
  renderer->end_model_node();
  expect_frame("attached_children", "8b1454bbf635c25bec459aecba2d3968f7592f1b91136867b793068b6a5e8c34");
}

TEST_F(SoftwareWorldGolden, Billboards) {
  const TextureId glow = glow_texture(*renderer, 32, {1.0f, 0.7f, 0.3f});
  const auto ring = ring_image(24);
  const TextureId ring_texture = *renderer->create_texture(ring, 24, 24);
  // Points on a circle; flat billboards of three colours at growing angles,
  // textured ones between them, additive and opaque.
  std::vector<std::array<double, 3>> points;
  std::vector<ModelBillboard> billboards;
  std::vector<BillboardMaterial> looks;
  for (int i = 0; i < 12; ++i) {
    const double a = i * 2.0 * 3.14159265358979 / 12.0;
    points.push_back({24.0 * std::cos(a), 16.0 * std::sin(a), 6.0 * std::sin(3 * a)});
    BillboardMaterial look;
    // Every third billboard is flat: 0 and 6 in 0x7E00, 3 and 9 in 0x03FF. Of the others, 1, 4, 7
    // and 10 are additive glows and 2, 5, 8 and 11 opaque rings.
    if (i % 3 == 0) {
      look.material = colour(i % 2 == 0 ? 0x7E00 : 0x03FF);
      billboards.push_back({static_cast<std::uint16_t>(i), 2, static_cast<std::uint16_t>(i * 0x0900), 0});
    } else {
      look.material.textured = MATERIAL_TEXTURED;
      look.material.texture_key = i % 3 == 1 ? glow : ring_texture;
      look.width = look.height = i % 3 == 1 ? 32 : 24;
      look.blend = i % 3 == 1 ? 1 : 0;
      // 0x1555 is a twelfth of 65,536, so the angles spread over the whole 16-bit range without
      // overflowing: the last is 11 * 0x1555 = 0xEAA7.
      billboards.push_back({static_cast<std::uint16_t>(i), 3, static_cast<std::uint16_t>(i * 0x1555), 1});
    }
    // Added in the same pass as its billboard, so that both lists keep the same order and length,
    // 13 with the centre one.
    looks.push_back(look);
  }
  points.push_back({0.0, 0.0, 0.0});
  // Refers to point 12, the one at the origin added just above. Its look is 24 x 12 for a square
  // texture, which covers a billboard that is not square.
  billboards.push_back({12, 5, 0x2000, 1});
  BillboardMaterial centre;
  centre.material.textured = MATERIAL_TEXTURED;
  centre.material.texture_key = ring_texture;
  centre.width = 24;
  centre.height = 12;
  looks.push_back(centre);

  const Box box({0x294A, 0x294A, 0x318C, 0x318C, 0x2108, 0x39CE});
  begin(camera_at({0.0f, 0.0f, 0.0f}));
  renderer->draw_model_body(box.body({0.0f, 0.0f, -7.0f}, 60.0f, camera::orientation_from_ypr(0.4f, 0.3f, 0.0f)));
  ModelBillboardSubmission b;
  b.vertices = points;
  b.billboards = billboards;
  b.billboard_materials = looks;
  b.origin = {0.0f, 0.0f, -7.0f};
  b.scale = 12.0f;
  b.admission_mode = 1;
  b.fog.source = ModelFogSource::Off;
  // Drawn at the cube's origin and before its node is ended, so the cube and the billboards share
  // one node.
  renderer->draw_model_billboards(b);
  renderer->end_model_node();
  expect_frame("billboards", "89e7fb197244fcbc4d05782560037ed15437d5662b411a14ef5ded15bc7b693a");
}

TEST_F(SoftwareWorldGolden, WorldSpritesWithShadows) {
  const TerrainGrid grid = grid_of([](int x, int z) { return std::pair<std::int8_t, std::uint8_t>{2, patches(x, z)}; });
  const auto ring = ring_image(32);
  const TextureId ring_texture = *renderer->create_texture(ring, 32, 32);
  const TextureId glow = glow_texture(*renderer, 32, {0.4f, 0.8f, 1.0f});
  begin_native({128.5f, 4.0f, 116.0f}, 0.35f);
  renderer->draw_terrain(grid, {}, &frames, nullptr, 20000);
  std::vector<WorldSprite> sprites;
  for (int i = 0; i < 6; ++i) {
    WorldSprite s;
    s.kind = 1;  // with a shadow
    s.position_raw = {static_cast<std::int16_t>((125 + 1.5 * i) * 256), static_cast<std::int16_t>(256 + 120 * i),
                      static_cast<std::int16_t>((122 + 2 * i) * 256)};
    s.scale = 500000 + 60000 * i;
    // Even sprites are opaque rings and odd ones additive glows. The flags run on a different
    // cycle, so sprite 0 is a centred ring, 3 a centred glow and 4 a mirrored ring.
    s.texture = i % 2 == 0 ? ring_texture : glow;
    s.blend = i % 2 == 0 ? 0 : 1;
    s.flags = static_cast<std::uint8_t>(i % 3 == 0 ? WORLD_SPRITE_CENTRED : 0) | (i == 4 ? WORLD_SPRITE_MIRRORED : 0);
    s.shadow_colour = 0x1082;
    s.shadow_ground_raw = 64;
    s.shadow_size = 64;
    s.shadow_half_length = 6000;
    sprites.push_back(s);
  }
  // Sprites in world units, as particles are: one fogged.
  for (int i = 0; i < 3; ++i) {
    WorldSprite s;
    s.texture = glow;
    s.position = {127.0f + 2.0f * i, 1.5f + 0.5f * i, 119.0f + i};
    s.width = s.height = 0.6f + 0.3f * i;
    s.blend = 1;
    // The keys are 2000, 1700 and 1400, set by hand for these sprites and falling as z goes from
    // 119 to 121.
    s.depth_key = 2000 - 300 * i;
    // All three carry a fog amount, but only the last is marked as fogged.
    s.fogged = i == 2 ? 1 : 0;
    s.fog_amount = 128;
    sprites.push_back(s);
  }
  // The nine sprites of both kinds go in with one call, so the digest also covers how they are
  // ordered among each other.
  renderer->draw_world_sprites(sprites);
  expect_frame("world_sprites", "fe7cada4318f4cc473901e9ea23792b9eef9f345d0fb976c43d70347c0961ea0");
}

}  // namespace
}  // namespace qel_render::sw_world_test::sw_world_golden_test
