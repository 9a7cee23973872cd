#include "qel_game/presentation/overlay_51_backdrop.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "qel_render/gl_backend/golden_frames.hpp"
#include "qel_render/renderer_factory.hpp"
#include "qel_render/window.hpp"
#include "testkit/linkage_writer.hpp"
#include "testkit/recording_renderer.hpp"

namespace qel_game::overlay_51_backdrop::overlay_51_backdrop_test {
namespace {

using testkit::RecordingRenderer;

qel_formats::linkage::LinkageTable linkage_of(const testkit::LinkageWriter& w) {
  const auto section = w.section();
  auto table = qel_formats::linkage::parse_linkage(std::span(section.payload), static_cast<std::uint32_t>(w.count()));
  EXPECT_TRUE(table) << table.error().to_string();
  return *table;
}

std::vector<std::uint8_t> chain_graph() {
  std::vector<std::uint8_t> graph(PAIR_GRAPH_ROWS * PAIR_GRAPH_ROW_SIZE, 0);
  graph[0 * 7 + 0] = 2;  // world 1: world 2
  graph[1 * 7 + 0] = 1;  // world 2: world 1, world 3, none, 36 (never a world)
  graph[1 * 7 + 1] = 3;
  graph[1 * 7 + 3] = 36;
  return graph;
}

TEST(Overlay51PairGraph, RecordThreeWithItsHeaderAndTable) {
  const auto graph = chain_graph();
  testkit::LinkageWriter w;
  w.radar_projection(4, 4).grid(38, 7, 0, 1, graph).sprite_dependencies({1, 2});
  const auto read = overlay_51_pair_graph_from_linkage(linkage_of(w));
  ASSERT_TRUE(read);
  EXPECT_TRUE(std::ranges::equal(*read, graph));

  // Another header, a short table, or too few records give no graph.
  testkit::LinkageWriter other_header;
  other_header.radar_projection(4, 4).grid(37, 7, 0, 1, std::vector<std::uint8_t>(266));
  EXPECT_FALSE(overlay_51_pair_graph_from_linkage(linkage_of(other_header)));
  testkit::LinkageWriter short_table;
  short_table.radar_projection(4, 4).grid(38, 7, 0, 1, std::vector<std::uint8_t>(265));
  EXPECT_FALSE(overlay_51_pair_graph_from_linkage(linkage_of(short_table)));
  testkit::LinkageWriter three;
  three.radar_projection(4, 4);
  EXPECT_FALSE(overlay_51_pair_graph_from_linkage(linkage_of(three)));
}

TEST(Overlay51Geometry, NormalisedDirections) {
  struct Case {
    std::int32_t a, b;
    std::array<std::int32_t, 2> out;
  };
  const Case cases[] = {
      {3, 4, {1073741824, 1431655765}},  // the root of 25 is 5, the divisor 6
      {0, 0, {0, 0}},
      {-3, 4, {-1073741824, 1431655765}},
      // Halved until both fit 26754: 25000 over a divisor of 25001.
      {100000, 0, {static_cast<std::int32_t>(25000LL * 2147483648LL / 25001), 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(overlay_51_normalize_delta(c.a, c.b), c.out) << c.a << ", " << c.b;
}

TEST(Overlay51Geometry, CapsAreSquaresAlignedWithTheRoute) {
  // A route along +x: (c, e) = (dy, dx) = (0, 32767); divisor 1, scale 256.
  const Corners cap = overlay_51_cap_corners({100, 50}, 0, 32767, 1, 256, 256);
  EXPECT_EQ(cap, (Corners{{{87, 37}, {112, 37}, {112, 62}, {87, 62}}}));
}

Overlay51BackdropTile tile_at(std::size_t entry, std::int32_t x, std::int32_t y) {
  Overlay51BackdropTile t;
  t.entry = entry;
  t.x = x;
  t.y = y;
  t.sprite.width = t.sprite.height = 32;
  t.sprite.rgba.assign(32 * 32 * 4, 200);
  return t;
}

TEST(Overlay51Routes, BothEndsOpenGiveOneRouteWithBothCaps) {
  PairGraph graph{};
  std::ranges::copy(chain_graph(), graph.begin());
  CampaignView view;
  view.states[1] = state_bit::SEEN | (1u << 9);                    // opens its route to world 2
  view.states[2] = state_bit::CLEARED | (1u << 9) | (0xFu << 10);  // to 1, 3, nothing and 36
  view.states[3] = (1u << 9);                                      // not shown: opens nothing
  const auto routes = overlay_51_routes(graph, view);
  EXPECT_EQ(routes, (std::vector<Route>{{1, 2, true, true}, {2, 3, false, true}}));

  const auto from = tile_at(0, 100, 100), to = tile_at(1, 300, 100);
  const RouteQuad both = overlay_51_route_quad(from, to, routes[0], 16, 16, {256, 256}, {});
  EXPECT_TRUE(both.from_cap && both.to_cap);
  const RouteQuad one_way = overlay_51_route_quad(from, to, routes[1], 16, 16, {256, 256}, {});
  EXPECT_FALSE(one_way.from_cap);
  ASSERT_TRUE(one_way.to_cap);
  // The band runs along the row of the tiles' centres, between their rims.
  for (const auto& corner : one_way.band) {
    EXPECT_GE(corner[0], 100 + 16);
    EXPECT_LE(corner[0], 300 + 16);
    EXPECT_NEAR(corner[1], 116, 10);
  }
  // Scales of 0 make the divisor 0: nothing to draw.
  EXPECT_EQ(overlay_51_route_quad(from, to, routes[0], 0, 0, {0, 0}, {}), RouteQuad{});
}

DecodedGameplayHudSprite plain(std::uint32_t w, std::uint32_t h, std::array<std::uint8_t, 3> c) {
  DecodedGameplayHudSprite s;
  s.width = w;
  s.height = h;
  for (std::uint32_t i = 0; i < w * h; ++i) s.rgba.insert(s.rgba.end(), {c[0], c[1], c[2], 255});
  return s;
}

// Six worlds' tiles in a row with a frame, a veil, markers and routes.
Overlay51Backdrop synthetic_backdrop() {
  Overlay51Backdrop b;
  for (std::size_t entry = 0; entry < 6; ++entry) {
    auto t = tile_at(entry, static_cast<std::int32_t>(80 + 90 * entry), 200);
    const auto shade = static_cast<std::uint8_t>(60 + 30 * entry);
    t.sprite = plain(48, 48, {shade, 40, static_cast<std::uint8_t>(255 - shade)});
    b.tiles.push_back(std::move(t));
  }
  b.frame = plain(56, 56, {255, 255, 255});
  b.frame.blend_mode = 2;
  b.veil = plain(56, 56, {0, 0, 0});
  b.veil->blend_mode = 2;
  b.marker = Overlay51Backdrop::Marker{plain(12, 12, {255, 0, 0}), {HudPoint{0, -40}, HudPoint{0, 40}}};
  b.route = plain(8, 8, {255, 220, 0});
  b.cap = plain(8, 8, {0, 220, 255});
  b.route_scale = {256, 256};
  PairGraph graph{};
  for (std::uint8_t row = 1; row <= 6; ++row) {
    if (row > 1) graph[(row - 1) * 7] = static_cast<std::uint8_t>(row - 1);
    if (row < 6) graph[(row - 1) * 7 + 1] = static_cast<std::uint8_t>(row + 1);
  }
  b.pair_graph = graph;
  return b;
}

CampaignView completed_view() {
  CampaignView v;
  v.states[1] = state_bit::CLEARED | state_bit::MARKER_A | (1u << 10);
  v.states[2] = state_bit::CLEARED | (1u << 9) | (1u << 10);
  v.states[3] = state_bit::SEEN | state_bit::MARKER_B | (1u << 9);
  v.states[4] = state_bit::SEEN;
  v.current_valid = true;
  v.current_world = 5;  // blinks, although its state is 0
  return v;
}

TEST(Overlay51Drawing, WhatEachWorldShows) {
  const auto b = synthetic_backdrop();
  for (const std::int32_t blink : {50, 150, 250}) {
    RecordingRenderer r;
    draw_overlay_51_backdrop(r, 640.0f, 480.0f, b, completed_view(), blink);
    const auto sprites = r.all<RecordingRenderer::Sprite>();
    // Worlds 1 to 4 each: tile and frame; the veil over 3 and 4 (seen, not
    // cleared); markers over 1 and 3; world 5 (the current one) only at odd blink phases.
    const bool current_shown = blink == 150;
    EXPECT_EQ(sprites.size(), 4u * 2 + 2 + 2 + (current_shown ? 3 : 0)) << blink;
    // Two routes, 1-2 and 2-3, each opened from both ends: a band and two caps each.
    const auto quads = r.all<RecordingRenderer::SpriteQuad>();
    EXPECT_EQ(quads.size(), 2u * 3) << blink;
  }
}

TEST(Overlay51Drawing, NoRoutesWithoutTheRoutePictureOrScale) {
  auto b = synthetic_backdrop();
  b.route_scale = {0, 0};
  RecordingRenderer r;
  draw_overlay_51_backdrop(r, 640.0f, 480.0f, b, completed_view(), 150);
  EXPECT_TRUE(r.all<RecordingRenderer::SpriteQuad>().empty());
  b = synthetic_backdrop();
  b.route.reset();
  RecordingRenderer r2;
  draw_overlay_51_backdrop(r2, 640.0f, 480.0f, b, completed_view(), 150);
  EXPECT_TRUE(r2.all<RecordingRenderer::SpriteQuad>().empty());
}

// A world-complete frame on the software renderer, the current world shown
// (blink time 150) and hidden (50).
TEST(Overlay51Drawing, GoldenFramesOnTheSoftwareRenderer) {
  auto window = qel_render::window::GameWindow::create(true);
  ASSERT_TRUE(window) << window.error();
  auto made = qel_render::create_renderer(*window, 640, 480, true, false, {});
  ASSERT_TRUE(made) << made.error();
  auto& renderer = *made->renderer;
  const auto b = synthetic_backdrop();
  for (const std::int32_t blink : {150, 50}) {
    renderer.begin_scene(false);
    renderer.clear(0.0f, 0.0f, 0.0f);
    draw_overlay_51_backdrop(renderer, 640.0f, 480.0f, b, completed_view(), blink);
    const auto frame = renderer.capture_frame(false);
    ASSERT_TRUE(frame);
    qel_render::gl_backend::golden::expect_matches_reviewed(
        *frame, std::filesystem::path(__FILE__).parent_path() /
                    (blink == 150 ? "overlay_51_backdrop_shown_golden.png" : "overlay_51_backdrop_hidden_golden.png"));
  }
}

}  // namespace
}  // namespace qel_game::overlay_51_backdrop::overlay_51_backdrop_test
