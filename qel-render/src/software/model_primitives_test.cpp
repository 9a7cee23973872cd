#include "qel_render/software/model_primitives.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "qel_core/fatal.hpp"
#include "qel_render/software/test_frame.hpp"
#include "qel_render/sw_world_test_support.hpp"

namespace qel_render::software::model::model_primitives_test {
namespace {

namespace prim = testkit::primitive;
using sw_world_test::record_word;

constexpr std::uint32_t FOG = 0x8C5F;
constexpr std::uint32_t COLOUR = 0x1234;
constexpr std::uint32_t MATERIAL = 0;

class Faces : public ::testing::Test {
 protected:
  static std::uint8_t screen_clip_inside() { return terrain::OUT_INSIDE_X | terrain::OUT_INSIDE_Y; }

  void SetUp() override {
    frame.store.insert(OwnedMaterial::indexed(std::vector<std::uint8_t>(64, 1), 8, 8,
                                              std::make_shared<const std::vector<std::uint16_t>>(512, 0x7777), 0));
    vertices = {make(20, 20, 1000, 10), make(120, 30, 1100, 20), make(110, 120, 1200, 30), make(30, 110, 1300, 40)};
    // Entries: 0 a light, 1 a shade row (in the top byte), 2 to 5 per-corner
    // lights, 6 to 9 per-corner shade rows.
    entries = {{0x00304050, 0}, {0x1A000000, 0}, {0x00102030, 0}, {0x00203040, 0}, {0x00304050, 0},
               {0x00405060, 0}, {0x03000000, 0}, {0x07000000, 0}, {0x0B000000, 0}, {0x0F000000, 0}};
  }
  static ScreenVertex make(std::int16_t x, std::int16_t y, std::int32_t depth, std::uint8_t fog) {
    return {{0, 0, depth}, screen_word(x, y), static_cast<std::uint8_t>(CLIP_PROJECTED | screen_clip_inside()), fog};
  }
  NodeTables tables() const { return {vertices, entries, colours, materials, FOG}; }

  // Queues one face and returns the records a flush draws.
  std::vector<TracedRecord> face(std::uint8_t command, std::vector<std::uint16_t> words, bool fogged) {
    PrimitiveQueue queue;
    const FaceResult done = construct_face(queue, tables(), fogged, command, words);
    EXPECT_TRUE(done);
    std::vector<TracedRecord> trace;
    queue.trace_dispatch(&trace);
    const FrameTarget target = frame.target();
    queue.flush(DispatchContext{frame.raster, target, frame.store, frame.word_images});
    return trace;
  }

  testing::TestFrame frame{320, 240};
  std::vector<ScreenVertex> vertices;
  std::vector<ColourEntry> entries;
  std::vector<std::uint32_t> colours{COLOUR};
  std::vector<std::uint32_t> materials{MATERIAL};
};

// Every shading mode's record, triangle and quad, plain and fogged, byte for
// byte as the rasteriser's records are written.
TEST_F(Faces, EachShadingModeWritesItsSlotsRecord) {
  const auto corners = [&](unsigned n) {
    testkit::Corners out;
    for (unsigned k = 0; k < n; ++k) out.push_back({vertices[k].x(), vertices[k].y()});
    return out;
  };
  const auto fog_bytes = [](unsigned n) {
    testkit::CornerBytes out;
    for (unsigned k = 0; k < n; ++k) out.push_back(static_cast<std::uint8_t>(10 * (k + 1)));
    return out;
  };
  const auto per_corner = [&](unsigned n, std::size_t first) {
    testkit::CornerWords out;
    for (unsigned k = 0; k < n; ++k) out.push_back(entries[first + k].value);
    return out;
  };
  const auto lights = [&](unsigned n) {
    std::vector<testkit::Light> out;
    for (unsigned k = 0; k < n; ++k) {
      const std::uint32_t v = entries[2 + k].value;
      out.push_back(
          {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16)});
    }
    return out;
  };
  const auto shade_bytes = [&](unsigned n) {
    testkit::CornerBytes out;
    for (unsigned k = 0; k < n; ++k) out.push_back(static_cast<std::uint8_t>(entries[6 + k].value >> 24));
    return out;
  };
  const std::uint32_t light = entries[0].value, shade = entries[1].value;
  const testkit::Light triple = {static_cast<std::uint8_t>(light), static_cast<std::uint8_t>(light >> 8),
                                 static_cast<std::uint8_t>(light >> 16)};
  for (const unsigned n : {3u, 4u}) {
    const auto c = corners(n);
    // The colour or material index, the face's entry, the corners, then the
    // per-corner entries starting at `first`.
    const auto words = [&](std::uint16_t entry, std::uint16_t first) {
      std::vector<std::uint16_t> w = {0, entry};
      for (std::uint16_t k = 0; k < n; ++k) w.push_back(k);
      for (std::uint16_t k = 0; k < n; ++k) w.push_back(static_cast<std::uint16_t>(first + k));
      return w;
    };
    struct Case {
      std::uint8_t shading;  // bits 5 to 7 of the command byte
      std::vector<std::uint16_t> words;
      testkit::PrimitiveRecord plain, fogged;
    };
    const Case cases[] = {
        {0x00, words(0, 2), prim::flat(c, COLOUR), prim::fog(c, COLOUR, 0, FOG, fog_bytes(n))},
        {0x40, words(0, 2), prim::tint(c, COLOUR, light), prim::lit_fog(c, COLOUR, triple, 0, FOG, fog_bytes(n))},
        {0x20, words(0, 2), prim::gouraud(c, COLOUR, per_corner(n, 2)),
         prim::vertex_lit_fog(c, COLOUR, lights(n), 0, FOG, fog_bytes(n))},
        {0x80, words(0, 2), prim::textured(c, MATERIAL), prim::textured_fog(c, MATERIAL, FOG, fog_bytes(n))},
        {0xC0, words(1, 2), prim::textured_row(c, MATERIAL, shade),
         prim::textured_shade_fog(c, MATERIAL, static_cast<std::uint8_t>(shade >> 24), FOG, fog_bytes(n))},
        {0xA0, words(0, 6), prim::shaded(c, MATERIAL, per_corner(n, 6)),
         prim::shaded_fog(c, MATERIAL, shade_bytes(n), FOG, fog_bytes(n))},
    };
    for (const Case& k : cases) {
      for (const bool fogged : {false, true}) {
        const testkit::PrimitiveRecord& expected = fogged ? k.fogged : k.plain;
        const auto records = face(static_cast<std::uint8_t>(k.shading | n), k.words, fogged);
        ASSERT_EQ(records.size(), 1u) << int{k.shading} << " " << n << " " << fogged;
        EXPECT_EQ(static_cast<int>(records[0].slot), expected.slot) << int{k.shading} << " " << n;
        for (std::size_t b = 0; b < expected.bytes.size(); ++b) {
          EXPECT_EQ(records[0].bytes[b], expected.bytes[b])
              << "shading " << int{k.shading} << " corners " << n << " fogged " << fogged << " byte " << b;
        }
      }
    }
  }
}

TEST_F(Faces, CommandBytesThatAreNotFaces) {
  PrimitiveQueue queue;
  const std::vector<std::uint16_t> words = {0, 0, 0, 1, 2, 2, 3, 4};
  for (const std::uint8_t command : {0x63, 0x05, 0xE3, 0x00, 0x09}) {
    const FaceResult done = construct_face(queue, tables(), false, command, words);
    ASSERT_TRUE(done);
    EXPECT_FALSE(*done) << int{command};
  }
  // A face names how many words it used.
  EXPECT_EQ(construct_face(queue, tables(), false, 0x83, words)->value_or(0), 5u);
  const std::vector<std::uint16_t> quad_words = {0, 0, 0, 1, 2, 3, 2, 3, 4, 5};
  EXPECT_EQ(construct_face(queue, tables(), false, 0x24, quad_words)->value_or(0), 10u);
  EXPECT_THROW((void)construct_face(queue, tables(), false, 0x24, words), qel_core::FatalStop);
}

TEST_F(Faces, TwoSidedFacesDrawTheirPairedSideToo) {
  // Kind 8: a two-sided quad; its back reads every index but the first word
  // XOR 1. (Equal depths keep the sides in the order they were queued.)
  for (auto& v : vertices) v.view[2] = 1000;
  const auto records = face(0x08, {0, 0, 0, 1, 2, 3}, false);
  ASSERT_EQ(records.size(), 2u);
  for (const std::size_t k : {0u, 1u, 2u, 3u}) {
    EXPECT_EQ(record_word(records[0], 4 * k), vertices[k].screen) << k;
    EXPECT_EQ(record_word(records[1], 4 * k), vertices[k ^ 1].screen) << k;
  }
  // A hidden entry skips only its own side.
  entries[0].hidden = 1;
  EXPECT_EQ(face(0x08, {0, 0, 0, 1, 2, 3}, false).size(), 1u);
  entries[1].hidden = 1;
  EXPECT_TRUE(face(0x08, {0, 0, 0, 1, 2, 3}, false).empty());
}

TEST_F(Faces, FacesOffTheScreenOrInFullFogAreDropped) {
  const auto clip = [&](std::size_t k, std::uint8_t code) { vertices[k].clip = CLIP_PROJECTED | code; };
  // Every corner left of the viewport.
  for (std::size_t k = 0; k < 3; ++k) clip(k, terrain::OUT_LEFT | terrain::OUT_INSIDE_Y);
  EXPECT_TRUE(face(0x03, {0, 0, 0, 1, 2}, false).empty());
  // Corners on both sides span it.
  clip(2, terrain::OUT_RIGHT | terrain::OUT_INSIDE_Y);
  EXPECT_EQ(face(0x03, {0, 0, 0, 1, 2}, false).size(), 1u);
  // One corner behind the near limit drops the face.
  SetUp();
  vertices[1].clip |= CLIP_REJECTED;
  EXPECT_TRUE(face(0x03, {0, 0, 0, 1, 2}, false).empty());
  // Full fog on every corner drops a fogged face; one corner short keeps it.
  SetUp();
  for (auto& v : vertices) v.fog = 255;
  EXPECT_TRUE(face(0x03, {0, 0, 0, 1, 2}, true).empty());
  EXPECT_EQ(face(0x03, {0, 0, 0, 1, 2}, false).size(), 1u);  // unfogged nodes ignore it
  vertices[2].fog = 254;
  EXPECT_EQ(face(0x03, {0, 0, 0, 1, 2}, true).size(), 1u);
}

TEST(ModelPrimitives, BillboardHalfSizes) {
  struct Case {
    std::int32_t size, depth;
    std::array<std::int32_t, 2> half;
  };
  constexpr Case CASES[] = {
      {100, 1000, {80, 80}},
      {100, 100, {800, 800}},
      {133120, 64, {6500, 6500}},  // divided first, then halved 8 times
      {100, 63, {0, 0}},           // too near
  };
  for (const Case& c : CASES) EXPECT_EQ(billboard_half_size(c.size, c.depth, 400, 400), c.half) << c.size;
}

TEST(ModelPrimitives, SineAndCosineOfAngleWords) {
  constexpr std::int32_t ONE = 32767 * 65537;
  EXPECT_EQ(sine_cosine_q31(0x0000), std::make_pair(0, ONE));
  EXPECT_EQ(sine_cosine_q31(0x4000), std::make_pair(ONE, 0));  // a quarter turn swaps them
  EXPECT_EQ(sine_cosine_q31(0x8000), std::make_pair(0, -ONE));
  EXPECT_EQ(sine_cosine_q31(0xC000), std::make_pair(-ONE, 0));
  // The two are read from opposite ends of the table, one step apart at 45 degrees.
  const auto& table = qel_formats::fixed_math::QUARTER_SINE_Q15;
  EXPECT_EQ(sine_cosine_q31(0x2000), std::make_pair(table[0x800] * 65537, table[0x7FF] * 65537));
}

class Edges : public Faces {
 protected:
  std::vector<TracedRecord> edge(const PreparedEdge& e, std::span<const Dimensions> dimensions, bool fogged = false) {
    PrimitiveQueue queue;
    GroundProjection projection;
    projection.scale_x = projection.scale_y = 400;
    projection.width = 320;
    projection.height = 240;
    EXPECT_TRUE(construct_edge(queue, tables(), projection, dimensions, fogged, e));
    std::vector<TracedRecord> trace;
    queue.trace_dispatch(&trace);
    const FrameTarget target = frame.target();
    queue.flush(DispatchContext{frame.raster, target, frame.store, frame.word_images});
    return trace;
  }
};

TEST_F(Edges, ThinEdgesAreLines) {
  const PreparedEdge thin{EDGE_THIN, 0, 0, 0, 2};
  auto records = edge(thin, {});
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].slot, FillSlot::Line);
  EXPECT_EQ(record_word(records[0], 0), vertices[0].screen);
  EXPECT_EQ(record_word(records[0], 4), vertices[2].screen);
  EXPECT_EQ(record_word(records[0], 8), COLOUR);
  records = edge(thin, {}, true);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].slot, FillSlot::FadedLine);
  EXPECT_EQ(record_word(records[0], 16), FOG);
  EXPECT_EQ(records[0].bytes[20], 10);
  EXPECT_EQ(records[0].bytes[21], 30);
  // A vertex index past the end drops it.
  EXPECT_TRUE(edge({EDGE_THIN, 0, 0, 0, 9}, {}).empty());
}

TEST_F(Edges, ThickEdgesAreQuadsShapedByTheirMaterial) {
  const Dimensions long_sprite[] = {{16, 8}};
  const Dimensions square_sprite[] = {{8, 8}};
  // A material as wide as it is high gives no shape: not drawn.
  EXPECT_TRUE(edge({EDGE_THICK, 0, 20, 0, 2}, square_sprite).empty());
  // An index past the dimension table drops it too.
  EXPECT_TRUE(edge({EDGE_THICK, 1, 20, 0, 2}, long_sprite).empty());
  const auto records = edge({EDGE_THICK, 0, 20, 0, 2}, long_sprite);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].slot, FillSlot::TexturedQuad);
  EXPECT_EQ(record_word(records[0], 16), MATERIAL);
  // A zero-length edge has a length of 1 and is a small square about its point.
  vertices[1] = vertices[0];
  const auto point = edge({EDGE_THICK, 0, 0, 0, 1}, long_sprite);
  ASSERT_EQ(point.size(), 1u);
  const std::int16_t x = vertices[0].x(), y = vertices[0].y();
  const std::array<std::int16_t, 8> expected = {static_cast<std::int16_t>(x + 1), static_cast<std::int16_t>(y + 1),
                                                static_cast<std::int16_t>(x + 1), static_cast<std::int16_t>(y + 1),
                                                static_cast<std::int16_t>(x - 1), static_cast<std::int16_t>(y - 1),
                                                static_cast<std::int16_t>(x - 1), static_cast<std::int16_t>(y - 1)};
  for (std::size_t k = 0; k < 8; ++k) {
    EXPECT_EQ(static_cast<std::int16_t>(point[0].bytes[2 * k] | (point[0].bytes[2 * k + 1] << 8)), expected[k]) << k;
  }
}

TEST(ModelPrimitives, MidpointsFollowTheirEndpointsAndBreakCycles) {
  GroundProjection projection;
  projection.width = 320;
  projection.height = 240;
  const auto at = [](std::int16_t x, std::int16_t y, std::int32_t depth, std::uint8_t fog) {
    return ScreenVertex{{7, 8, depth}, screen_word(x, y), 0x92, fog};
  };
  std::vector<ScreenVertex> v = {at(-3, 10, 500, 1), at(0, 20, 400, 2), {}, {}, {}, {}, {}, at(6, 6, 300, 3)};
  std::vector<Midpoint> m(v.size());
  m[2] = {true, 3, 1};  // a midpoint of a midpoint, met before it
  m[3] = {true, 0, 7};
  m[4] = {true, 5, 0};  // 4 and 5 name each other
  m[5] = {true, 4, 1};
  m[6] = {true, 0, 99};  // past the end
  MidpointScratch scratch;
  screen_midpoints(v, m, projection, scratch);
  // 3 lies between 0 and 7: (-3 + 6) / 2 truncates to 1; the nearer end's depth and fog.
  EXPECT_EQ(v[3].x(), 1);
  EXPECT_EQ(v[3].y(), 8);
  EXPECT_EQ(v[3].depth(), 300);
  EXPECT_EQ(v[3].fog, 3);
  EXPECT_EQ(v[3].clip, 0x12);
  EXPECT_EQ(v[3].view[0], 0);  // its own view x and y stay
  // 2 lies between 3 and 1.
  EXPECT_EQ(v[2].x(), 0);
  EXPECT_EQ(v[2].y(), 14);
  EXPECT_EQ(v[2].depth(), 300);
  // The cycle and the missing end give rejected midpoints.
  for (const std::size_t k : {4u, 5u, 6u}) {
    EXPECT_EQ(v[k].clip, CLIP_REJECTED) << k;
    EXPECT_EQ(v[k].depth(), 0) << k;
  }
  // Equal depths take the second end's fog.
  std::vector<ScreenVertex> tie = {at(0, 0, 500, 1), at(10, 0, 500, 9), {}};
  std::vector<Midpoint> tied(3);
  tied[2] = {true, 0, 1};
  screen_midpoints(tie, tied, projection, scratch);
  EXPECT_EQ(tie[2].fog, 9);
}

// A scene from the origin looking down -z with the camera's rotation.
ModelScene camera_scene() {
  ModelScene scene;
  scene.projection.scale_x = scene.projection.scale_y = 400;
  scene.projection.width = 320;
  scene.projection.height = 240;
  return scene;
}

TEST(ModelScenes, NodeFogAndCulling) {
  ModelScene scene = camera_scene();
  scene.fog = {1, 2560, 12800, {1.0f, 0.5f, 0.0f}};  // 10 to 50 units
  const auto fog_at = [&](float distance, std::uint16_t radius, ModelFog policy) {
    return scene.node_fog({0.0f, 0.0f, -distance}, radius, 100.0f, policy);
  };
  ModelFog world;
  ModelFog off;
  off.source = ModelFogSource::Off;
  // Nearer than the fog, reaching into it, beyond it.
  EXPECT_EQ(fog_at(5.0f, 1, world).flag, NODE_CLEAR);
  EXPECT_EQ(fog_at(9.0f, 2, world).flag, NODE_FOGGED);
  EXPECT_EQ(fog_at(51.0f, 2, world).flag, NODE_FOGGED);
  EXPECT_EQ(fog_at(53.0f, 2, world).flag, NODE_CULLED);
  const NodeFog f = fog_at(20.0f, 0, world);
  EXPECT_EQ(f.near, 2560);
  EXPECT_EQ(f.far, 12800);
  EXPECT_EQ(f.step, (1 << 24) / (12800 - 2560));
  EXPECT_EQ(f.colour, 0xFBE0u);
  // No fog: off, or the world's fog switched off.
  EXPECT_EQ(fog_at(500.0f, 1, off).far, terrain::NO_FOG);
  for (const std::uint32_t word : {0u, 2u, 3u, 0xFFFF'FFFFu}) {
    scene.fog.enabled = word;
    EXPECT_EQ(fog_at(500.0f, 1, world).flag, NODE_CLEAR) << "fog word " << word;
  }
  // Raw fog keeps its own flag and never culls.
  ModelFog raw;
  raw.source = ModelFogSource::Raw;
  raw.near_fixed = 100;
  raw.far_fixed = 200;
  raw.enabled = 1;
  EXPECT_EQ(fog_at(500.0f, 1, raw).flag, NODE_FOGGED);
  raw.enabled = 0;
  EXPECT_EQ(fog_at(500.0f, 1, raw).flag, NODE_CLEAR);
  // Explicit fog is in world units; a far end before the near one is held at it.
  ModelFog backwards;
  backwards.source = ModelFogSource::Explicit;
  backwards.near = 30.0f;
  backwards.far = 20.0f;
  const NodeFog held = fog_at(5.0f, 1, backwards);
  EXPECT_EQ(held.far, held.near);
  EXPECT_EQ(held.step, 0);
}

TEST(ModelScenes, NativeViewsWrapAroundTheCamera) {
  ModelScene scene = camera_scene();
  scene.authority = true;
  scene.native_tag = 1;
  scene.rotation_q31 = {INT32_MAX, 0, 0, 0, INT32_MAX, 0, 0, 0, INT32_MAX};
  // The world repeats every 256 units: 255.9 and -0.1 are the same place.
  EXPECT_EQ(scene.node_view_raw({255.9f, 1.0f, 3.0f}, {255.9f, 1.0f, 3.0f}),
            scene.node_view_raw({-0.1f, 1.0f, 3.0f}, {-0.1f, 1.0f, 3.0f}));
  // Relative to its origin a point is not wrapped: 200 units on stays 200 on.
  const auto far = scene.node_view_raw({1.0f, 0.0f, 0.0f}, {201.0f, 0.0f, 0.0f});
  EXPECT_GT(far[0], 200 * 256 - 10);
  // In camera mode a point ahead lies at a positive depth.
  scene.authority = false;
  EXPECT_EQ(scene.node_view_raw({}, {0.0f, 0.0f, -2.0f})[2], 512);
}

}  // namespace
}  // namespace qel_render::software::model::model_primitives_test
