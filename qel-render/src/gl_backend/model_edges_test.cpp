/*
 * Pins down how edges are turned into quads, lines and blocked counts, then how they look once
 * drawn. The first tests are pure arithmetic: thick_edge_corners is checked against integer
 * corners, and EdgeBody runs resolve_model_vertices and collect_model_edges on small hand-made
 * bodies with a fixed camera and screen. Receipts are varied by mode, kind and clip width to steer
 * edges between the recorded positions, the projected vertices and the blocked counters. The last
 * tests draw through the renderer fixture and read back pixels, stderr text or logged GL calls.
 */
#include "qel_render/gl_backend/model_edges.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "qel_render/gl_backend/model_test_support.hpp"

namespace qel_render::gl_backend::model_edges_test {
namespace {

using model_near::ResolvedVertex;
using Corners = std::array<std::array<std::int32_t, 2>, 4>;

// The third row is the camera's back vector, so the view runs along −z and a vertex at z = −10
// lies 10 units ahead.
const camera::CameraRows LEVEL_ROWS{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

// A 320 × 240 screen with focal lengths of 200 pixels.
edge_quads::ScreenIntrinsics screen() {
  // The centre is half the logical size, so a point lands at x = 160 + 200 × x ÷ distance.
  // Expected values below rely on these numbers, so a change here moves all of them.
  edge_quads::ScreenIntrinsics s;
  s.logical_size = {320, 240};
  s.focal_x = 200;
  s.focal_y = 200;
  s.center_x = 160;
  s.center_y = 120;
  s.near = 0.25f;
  s.far = 400;
  return s;
}

// With native false the width comes from the focal lengths, so the two integer scales stay zero.
constexpr EdgeWidthScale FOCAL_200{false, 200, 200, 0, 0};

// Expected corners run c0, c1 at endpoint a and then c2, c3 at endpoint b, one on either side of
// the edge. An empty optional means that no quad may come back.
struct ThickCase {
  const char* what;
  ScreenEndpoint a, b;
  std::int16_t width;
  EdgeExtension extension;
  EdgeWidthScale scale;
  std::optional<Corners> corners;
};

// The cases cover each way a width is settled. At depth 256000 the product 8 × 200 ÷ 256000 is
// zero in integers, yet the quad keeps one pixel either side. Depth 60 gives that same minimum,
// while depth 64 still yields a real width, which is how the huge case gets its large one.
TEST(ModelEdges, ThickEdgeQuads) {
  const ThickCase cases[] = {
      {"far away and horizontal: one pixel either side",
       {100, 100, 256000},
       {200, 100, 256000},
       8,
       {1, 0},
       FOCAL_200,
       Corners{{{101, 101}, {99, 99}, {201, 101}, {199, 99}}}},
      {"equal extension values", {100, 100, 256}, {200, 100, 256}, 8, {5, 5}, FOCAL_200, std::nullopt},
      // L = 101; t = 101 × 1 ÷ 4 = 25; ex = (25 × 32443) >> 15 = 24.
      {"lengthened at both ends",
       {100, 100, 256000},
       {200, 100, 256000},
       8,
       {3, 1},
       FOCAL_200,
       Corners{{{77, 101}, {75, 99}, {225, 101}, {223, 99}}}},
      // 8 × 200 ÷ 256 = 6 pixels; across a vertical edge −(6 × 32443) >> 15 = −5.
      {"near and vertical",
       {100, 100, 256},
       {100, 200, 256},
       8,
       {1, 0},
       FOCAL_200,
       Corners{{{95, 101}, {105, 99}, {95, 201}, {105, 199}}}},
      {"too near to have a width",
       {100, 100, 60},
       {100, 200, 60},
       8,
       {1, 0},
       FOCAL_200,
       Corners{{{101, 101}, {99, 99}, {101, 201}, {99, 199}}}},
      // The native path: 8 × 320 ÷ 256 = 10.
      {"native scales",
       {100, 100, 256},
       {100, 200, 256},
       8,
       {1, 0},
       {true, 0, 0, 320, 320},
       Corners{{{91, 101}, {109, 99}, {91, 201}, {109, 199}}}},
      // 1000 × 2000 ÷ 64 = 31250, halved twice to 7812; −(7812 × 32767) >> 15 = −7812.
      {"a huge width is halved into range",
       {0, 0, 64},
       {0, 30000, 64},
       1000,
       {1, 0},
       {false, 2000, 2000, 0, 0},
       Corners{{{-7811, 1}, {7811, -1}, {-7811, 30001}, {7811, 29999}}}},
      {"a corner beyond the 16-bit range",
       {32767, 0, 256000},
       {32767, 100, 256000},
       8,
       {1, 0},
       FOCAL_200,
       std::nullopt},
  };
  // The label is printed on failure, since the cases share one assertion and its line alone would
  // not tell them apart.
  for (const auto& c : cases) {
    EXPECT_EQ(thick_edge_corners(c.a, c.b, c.width, c.extension, c.scale), c.corners) << c.what;
  }
}

// A body whose vertices are given in the world (identity placement) and
// whose edges join them.
struct EdgeBody {
  // The vectors own the data that the submission refers to, so they must outlive its use, and a
  // vector that is replaced has to be assigned to the body again.
  std::vector<std::array<double, 3>> vertices;
  std::vector<ModelEdge> edges;
  // Sized from edges during construction, so it has to stay declared after that member: members
  // are initialised in declaration order.
  std::vector<EdgeExtension> extensions;
  std::vector<ModelMaterial> materials;
  std::vector<EdgeReceipt> receipts;
  ModelBodySubmission body;

  // Every edge starts with the unequal extension {1, 0}, because a thick edge with equal values
  // makes no quad.
  EdgeBody(std::vector<std::array<double, 3>> v, std::vector<ModelEdge> e)
      : vertices(std::move(v)), edges(std::move(e)), extensions(edges.size(), EdgeExtension{1, 0}) {
    body.vertices = vertices;
    body.edges = edges;
    body.edge_extensions = extensions;
    body.native_screen = {0, 0, 200, 200, 160, 120, 320, 240};
  }
  // Stores the receipts before pointing the body at them, so that the span refers to the member
  // and not to the argument, which dies on return.
  void with_receipts(std::vector<EdgeReceipt> r) {
    receipts = std::move(r);
    body.edge_receipts = std::span<const EdgeReceipt>(receipts);
  }
  // Follows the order the renderer uses: vertices are resolved first, and their world positions
  // and admission flags feed the edge collection. Camera position and rows must be the same in
  // both calls or the projection would not match the admission.
  EdgeLists collect() const {
    const auto resolved = model_near::resolve_model_vertices(body, {0, 0, 0}, LEVEL_ROWS);
    EdgeLists lists;
    collect_model_edges(lists, body, resolved.world, resolved.admitted, screen(), {0, 0, 0}, LEVEL_ROWS);
    return lists;
  }
};

// The second value is a thin edge's zero width; thick below uses 4 there.
ModelEdge thin(std::uint16_t a, std::uint16_t b) { return {0, 0, a, b}; }
ModelEdge thick(std::uint16_t a, std::uint16_t b) { return {1, 4, a, b}; }

TEST(ModelEdges, LinesOffScreenOnOneSideAreLeftOut) {
  // 10 units ahead: x = 160 + 20 × world x.
  EdgeBody b({{-10, 0, -10}, {-9, 1, -10}, {10, 0, -10}, {0, 0, -10}, {0, 0, 5}},
             {thin(0, 1), thin(0, 2), thin(3, 2), thin(3, 4)});
  // World x of −10 and −9 give −40 and −20, both left of the screen, while 10 gives 360, right of
  // it.
  const EdgeLists lists = b.collect();
  // An ASSERT, since the lines below index the list and would read past its end if it were short.
  ASSERT_EQ(lists.lines.size(), 2u);
  // Both ends left of the screen: gone. Left and right: drawn across.
  EXPECT_EQ(lists.lines[0].a, (std::array<float, 2>{-40, 120}));
  EXPECT_EQ(lists.lines[0].b, (std::array<float, 2>{360, 120}));
  // Depths are in 256ths of a unit: 10 × 256 = 2560.
  EXPECT_EQ(lists.lines[0].depth_a, 2560);
  EXPECT_EQ(lists.lines[1].a, (std::array<float, 2>{160, 120}));
  // An end behind the camera is not admitted: the last edge is gone.
  EXPECT_TRUE(lists.quads.empty());
  EXPECT_EQ(lists.blocked, (std::array<std::uint32_t, EDGE_BLOCK_COUNT>{}));
  // Without a material entry, or with an absent one, an edge is plain white.
  EXPECT_EQ(lists.lines[0].material, ModelMaterial{});
}

TEST(ModelEdges, ExtensionsDecideWhichEdgesAreDrawn) {
  // Four edges over the same two vertices, so only the extension and the thickness can make a
  // difference.
  EdgeBody b({{-1, 0, -10}, {1, 0, -10}}, {thick(0, 1), thick(0, 1), thick(0, 1), thin(0, 1)});
  // The thick edges with {0, 0} and {5, 5} drop out and {1, 0} gives the one quad. The thin edge
  // is drawn although its values are equal, so that rule is for thick edges alone.
  b.extensions = {{0, 0}, {5, 5}, {1, 0}, {0, 0}};
  // Assigning the list may have moved its storage, so the body's span is taken again.
  b.body.edge_extensions = b.extensions;
  EdgeLists lists = b.collect();
  EXPECT_EQ(lists.quads.size(), 1u);
  EXPECT_EQ(lists.lines.size(), 1u);
  // One extension short of the edges: not a single edge.
  b.body.edge_extensions = std::span(b.extensions).first(3);
  lists = b.collect();
  EXPECT_TRUE(lists.quads.empty());
  EXPECT_TRUE(lists.lines.empty());
}

// By default endpoint a lands at 160 + 256 × 200 ÷ 2560 = 180 and endpoint b at 140. Neither is
// the 160 that the projected first vertex gives, so the first x shows which path an edge took.
EdgeReceipt receipt(std::uint8_t kind, std::array<std::int32_t, 3> a = {256, 0, 2560},
                    std::array<std::int32_t, 3> b = {-256, 0, 2560}, std::uint8_t second_state = 0) {
  // The fourth value of the first endpoint carries the kind; that of the second is a state, which
  // must be zero for the edge to be drawn.
  return {{a[0], a[1], a[2], kind}, {b[0], b[1], b[2], second_state}};
}

struct ReceiptCase {
  const char* what;
  std::uint32_t mode;
  std::vector<EdgeReceipt> receipts;
  std::int32_t clip_width;
  std::size_t lines;
  std::array<std::uint32_t, EDGE_BLOCK_COUNT> blocked;
  // 180 means recorded endpoints and 160 means projected vertices; it is not looked at when no
  // line is drawn.
  float first_x;  // of the first line drawn
};

// Two edges are used so that one may fail while the other is still drawn. In mode 4, for instance,
// the kind 0 edge is counted as blocked and the kind 2 edge goes through the screen path. An empty
// receipt list passes in mode 5, whereas a short one blocks both edges in modes 2 and 3.
TEST(ModelEdges, CommandTimeReceipts) {
  // Two thin edges from the centre to 1 unit right (x 180) at 10 units.
  const ReceiptCase cases[] = {
      {"native endpoints", 3, {receipt(0), receipt(0)}, 320, 2, {}, 180},
      {"kind 2 takes the screen path", 3, {receipt(2), receipt(0)}, 320, 2, {}, 160},
      {"mode 2 takes the screen path", 2, {receipt(5), receipt(1)}, 320, 2, {}, 160},
      {"mode 5 ignores the receipts", 5, {}, 320, 2, {}, 160},
      {"kind 4 is skipped quietly", 3, {receipt(4), receipt(4)}, 320, 0, {}, 0},
      {"odd kinds are skipped quietly", 3, {receipt(1), receipt(3)}, 320, 0, {}, 0},
      {"a second endpoint with a state", 3, {receipt(0, {256, 0, 2560}, {0, 0, 2560}, 1), receipt(0)}, 320, 1, {}, 180},
      {"an endpoint too near", 3, {receipt(0, {256, 0, 63}), receipt(0)}, 320, 1, {}, 180},
      {"missing VIEW endpoints", 3, {receipt(5), receipt(5)}, 320, 0, {2, 0, 0, 0}, 0},
      {"no native screen globals", 4, {receipt(0), receipt(2)}, 320, 1, {0, 1, 0, 0}, 160},
      {"a resized viewport", 3, {receipt(0), receipt(0)}, 640, 0, {0, 0, 2, 0}, 0},
      {"misaligned receipts", 3, {receipt(0)}, 320, 0, {0, 0, 0, 2}, 0},
      {"misaligned receipts even for the screen path", 2, {receipt(0)}, 320, 0, {0, 0, 0, 2}, 0},
  };
  for (const auto& c : cases) {
    EdgeBody b({{0, 0, -10}, {1, 0, -10}}, {thin(0, 1), thin(0, 1)});
    b.body.edge_projection_mode = c.mode;
    // The screen is 320 wide, so a clip width of 640 is what makes the viewport count as resized.
    b.body.native_screen.clip_width = c.clip_width;
    b.with_receipts(c.receipts);
    const EdgeLists lists = b.collect();
    EXPECT_EQ(lists.lines.size(), c.lines) << c.what;
    EXPECT_EQ(lists.blocked, c.blocked) << c.what;
    if (!lists.lines.empty()) {
      EXPECT_EQ(lists.lines[0].a[0], c.first_x) << c.what;
    }
  }
}

// What `report` writes.
std::string reported(const std::array<std::uint32_t, EDGE_BLOCK_COUNT>& blocked, std::atomic<std::uint8_t>& bits) {
  // The caller's bits are used in place of the process-wide ones, so this leaves the drawing
  // tests' reports untouched.
  std::FILE* out = std::tmpfile();
  report_native_edge_boundaries::report(blocked, bits, out);
  std::rewind(out);
  std::string text;
  for (int ch = std::fgetc(out); ch != EOF; ch = std::fgetc(out)) text.push_back(static_cast<char>(ch));
  std::fclose(out);
  return text;
}

TEST(ModelEdges, EachBlockedReasonIsReportedOncePerProcess) {
  // The first call sets bits 1 and 8, the second has nothing new, and the third adds 2 and 4,
  // which makes 0x0F. Reasons already reported stay silent even when their counts change.
  std::atomic<std::uint8_t> bits{0};
  EXPECT_EQ(reported({3, 0, 0, 1}, bits),
            "native model edge presentation blocked: missing command-time VIEW endpoint (3 edges in this draw)\n"
            "native model edge presentation blocked: misaligned command-time endpoint receipts (1 edges in this "
            "draw)\n");
  EXPECT_EQ(reported({7, 0, 0, 2}, bits), "");
  EXPECT_EQ(reported({1, 4, 2, 1}, bits),
            "native model edge presentation blocked: unowned native screen globals (4 edges in this draw)\n"
            "native model edge presentation blocked: unowned native-to-resized viewport mapping (2 edges in this "
            "draw)\n");
  EXPECT_EQ(bits.load(), 0x0F);
}

using model_test::GlCallLog;
using model_test::GlModelTest;
using model_test::pixel;
using model_test::Rgba;
using model_test::Square;

using ModelEdgeDrawTest = GlModelTest;

// Kind 4 is skipped without being counted, hence 3 edges and not 4. The second draw must add
// nothing. The flags last for the whole process, so the test needs this reason to be unreported by
// any earlier draw in it.
TEST_F(ModelEdgeDrawTest, BlockedEdgesAreReportedOnceInTheRun) {
  Square s;
  s.edges.assign(4, {0, 0, 0, 2});
  s.extensions.assign(4, {0, 0});
  s.with_receipts = true;
  s.receipts = {receipt(5), receipt(5), receipt(5), receipt(4)};
  testing::internal::CaptureStderr();
  begin();
  r->draw_model_body(s.body());
  r->draw_model_body(s.body());
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "native model edge presentation blocked: missing command-time VIEW endpoint (3 edges in this draw)\n");
}

TEST_F(ModelEdgeDrawTest, EdgesOverTheFacesAndUnderTheFog) {
  // Over the red square 5 units ahead (about 22 pixels a unit): a white line
  // across its upper half and a green beam down its left half.
  Square s;
  // The four new vertices follow the square's own, so the edges refer to them as 4 to 7.
  s.vertices.insert(s.vertices.end(), {{-1, 0.5, 0}, {1, 0.5, 0}, {-0.5, -1, 0}, {-0.5, 1, 0}});
  s.edges = {{0, 0, 4, 5}, {1, 60, 6, 7}};
  s.extensions = {{0, 0}, {1, 0}};
  ModelMaterial green;
  green.colour = {0, 1, 0};
  s.edge_materials = {ModelMaterial{MATERIAL_ABSENT}, green};
  begin();
  r->draw_model_body(s.body());
  CapturedFrame f = frame();
  EXPECT_EQ(pixel(f, 138, 130), (Rgba{0, 255, 0, 255}));
  EXPECT_EQ(pixel(f, 128, 140), (Rgba{0, 255, 0, 255}));  // about 9 pixels either side
  EXPECT_EQ(pixel(f, 118, 140), (Rgba{255, 0, 0, 255}));
  bool white = false;
  // The row a one-pixel line lands on depends on rasterisation, so a small band of rows is
  // searched.
  for (std::uint32_t y = 96; y <= 100; ++y) white = white || pixel(f, 180, y) == Rgba{255, 255, 255, 255};
  EXPECT_TRUE(white);
  // The square in front of the edges hides them.
  Square front({0, 0, 1});
  // One unit nearer than the other square and drawn first, so its depths are already in the buffer
  // when the edges are tested.
  front.origin = {0, 0, -4};
  begin();
  r->draw_model_body(front.body());
  r->draw_model_body(s.body());
  EXPECT_EQ(pixel(frame(), 138, 130), (Rgba{0, 0, 255, 255}));

  // Fully fogged, the beam is left out and the line is still drawn.
  ModelBodySubmission b = s.body();
  // The fog ends 1 unit from the camera and the body is 5 units away, so every edge has faded
  // completely.
  b.fog = {ModelFogSource::Explicit, 0, 0.0f, 1.0f, 0, 0, {0, 0, 0}};
  b.radius = 100;
  begin();
  GlCallLog calls(r->gl);
  r->draw_model_body(b);
  EXPECT_TRUE(calls.contains({"Begin", {GL_LINES, 0, 0}}));
  // The beam would have added a fourth Begin.
  EXPECT_EQ(calls.count("Begin"), 3u);  // two faces and the line
}

}  // namespace
}  // namespace qel_render::gl_backend::model_edges_test
