#include "qel_render/gl_backend/surface_mesh.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>

#include "testkit/terrain_writer.hpp"

namespace qel_render::gl_backend::surface_mesh_test {
namespace {

using qel_formats::terrain::TerrainCell;
using qel_formats::terrain::TerrainGrid;
using terrain_light::TerrainLightWindow;
using terrain_tiles::TerrainFrames;
using terrain_tiles::WaterFrames;

TerrainGrid grid_of(const testkit::TerrainSpec& blueprint) { return TerrainGrid{blueprint.cells, blueprint.header}; }

// The camera stands over (100.5, 120.5) looking along −z: cell (100, 110) is
// ten cells straight ahead.
SurfaceViewInputs view_ahead() {
  SurfaceViewInputs v;
  v.camera_xz = {100.5f, 120.5f};
  v.forward = {0.0f, -1.0f};
  return v;
}

using Vertex = std::array<float, TERRAIN_VERTEX_FLOATS>;
using Quad = std::array<Vertex, 6>;

// The drawn quads by their cell (the middle of the quad: wobbling corners move
// less than a cell).
std::map<std::pair<int, int>, Quad> quads(const TerrainState& state) {
  std::map<std::pair<int, int>, Quad> out;
  const auto& v = state.terrain_vertices;
  for (std::size_t at = 0; at + 6 * TERRAIN_VERTEX_FLOATS <= v.size(); at += 6 * TERRAIN_VERTEX_FLOATS) {
    Quad q;
    for (std::size_t i = 0; i < 6; ++i)
      std::copy_n(&v[at + i * TERRAIN_VERTEX_FLOATS], TERRAIN_VERTEX_FLOATS, q[i].begin());
    const float mid_x = (q[0][0] + q[4][0]) / 2;
    const float mid_z = (q[0][2] + q[4][2]) / 2;
    out[{static_cast<int>(std::floor(mid_x)), static_cast<int>(std::floor(mid_z))}] = q;
  }
  return out;
}

// The corners of a quad as c00, c01, c11, c10 (from the triangle order
// c00, c01, c10, c01, c11, c10).
std::array<Vertex, 4> corners(const Quad& q) { return {q[0], q[1], q[4], q[2]}; }

TerrainMeshInputs plain(const TerrainGrid& grid, std::span<const std::uint8_t> colors = {}) {
  return {&grid, colors, nullptr, false};
}

TEST(SurfaceWindow, ViewExtentFogAndRadius) {
  SurfaceViewInputs v = view_ahead();
  struct Case {
    std::uint32_t width, depth;
    bool fog;
    float fog_far, half_extent;
    std::int32_t bias;
    float near, far, half_width;
    std::int32_t radius;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Case kCases[] = {
      {52, 30, false, 0, 1, 512, 2, 32, 26, 42},             // ceil(sqrt(32² + 26²))
      {51, 30, false, 0, 1, 512, 2, 32, 25.5f, 41},          // an odd width keeps its half
      {52, 30, true, 40, 1, 512, 2, 42, 42, 60},             // the fog reaches past the extent
      {52, 30, true, 10, 1, 512, 2, 32, 26, 42},             // ... or not
      {52, 30, true, 40, -3, 512, 2, 42, 26, 50},            // a negative extent counts as 0
      {52, 30, false, 0, 1, -1728, -6.75f, 23.25f, 26, 35},  // looking down: near is behind
      {52, 30, true, 1e9f, 1, 512, 2, 1e9f, 1e9f, MAX_SURFACE_RADIUS},
      {52, 30, true, nan, 1, 512, 2, 32, 26, 42},
  };
  for (const Case& c : kCases) {
    v.fog_enabled = c.fog;
    v.fog_far = c.fog_far;
    v.half_extent = c.half_extent;
    v.pitch_depth_bias = c.bias;
    const SurfaceWindow w = surface_window(v, c.width, c.depth);
    EXPECT_EQ(w.near, c.near) << c.fog_far;
    EXPECT_FLOAT_EQ(w.far, c.far) << c.fog_far;
    EXPECT_FLOAT_EQ(w.half_width, c.half_width) << c.fog_far;
    EXPECT_EQ(w.radius, c.radius) << c.fog_far;
  }
}

TEST(TerrainMesh, CarriesOnAcrossTheSeamWithDataFromTheOtherSide) {
  testkit::TerrainSpec blueprint;
  const std::int8_t heights[] = {24, -16, 40, 8};  // x cells 254, 255, 0, 1
  for (std::size_t z = 0; z < 256; ++z) {
    for (std::size_t i = 0; i < 4; ++i) blueprint.cell((254 + i) & 255, z)[0] = static_cast<std::uint8_t>(heights[i]);
  }
  const TerrainGrid grid = grid_of(blueprint);
  TerrainState state;
  SurfaceViewInputs view = view_ahead();
  view.camera_xz = {255.9f, 100.0f};
  prepare_terrain_mesh(state, plain(grid), nullptr, 8000, view);

  std::set<int> columns;
  for (const auto& [cell, quad] : quads(state)) {
    columns.insert(cell.first);
    for (const Vertex& v : quad) {
      // Every corner takes its height from the cell of its position modulo 256.
      const auto x = static_cast<int>(v[0]);
      const auto z = static_cast<int>(v[2]);
      EXPECT_EQ(v[1], static_cast<std::int8_t>(blueprint.cell(x & 255, z & 255)[0]) * 0.125f) << x << "," << z;
    }
  }
  for (int x : {254, 255, 256, 257}) EXPECT_TRUE(columns.contains(x)) << x;
  EXPECT_FALSE(columns.contains(0));  // the far side is not drawn at its own place
  // Cell 256 (data of cell 0) rises from height 40 to cell 1's 8 at x = 257.
  const Quad past = quads(state).at({256, 90});
  EXPECT_EQ(corners(past)[0][0], 256.0f);
  EXPECT_EQ(corners(past)[0][1], 5.0f);
  EXPECT_EQ(corners(past)[3][0], 257.0f);
  EXPECT_EQ(corners(past)[3][1], 1.0f);
}

TEST(TerrainMesh, DrawsOnlyTheCellsInFrontWithinTheWindow) {
  const TerrainGrid grid = grid_of(testkit::TerrainSpec{});
  TerrainState state;
  prepare_terrain_mesh(state, plain(grid), nullptr, 0, view_ahead());
  const auto drawn = quads(state);
  // Centres from 2 to below 32 ahead, less than 26 to the side: 30 rows of 51.
  EXPECT_EQ(drawn.size(), 30u * 51u);
  EXPECT_EQ(state.terrain_vertex_count, 30u * 51u * 6u);
  EXPECT_TRUE(drawn.contains({100, 118}));   // 2 ahead
  EXPECT_FALSE(drawn.contains({100, 119}));  // 1 ahead
  EXPECT_TRUE(drawn.contains({100, 89}));    // 31 ahead
  EXPECT_FALSE(drawn.contains({100, 88}));
  EXPECT_TRUE(drawn.contains({75, 100}));  // 25 to the side
  EXPECT_FALSE(drawn.contains({74, 100}));
  EXPECT_TRUE(drawn.contains({125, 100}));
  EXPECT_FALSE(drawn.contains({126, 100}));
}

TEST(TerrainMesh, WithoutFramesCellsTakeTheirMaterialColours) {
  testkit::TerrainSpec blueprint;
  blueprint.cell(100, 110)[2] = 2 | 3 << 5;  // material 2, base shade 3
  blueprint.cell(100, 111)[2] = 7 | 0x10;    // beyond the table, infected
  blueprint.cell(101, 111)[2] = 0 | 7 << 5;  // material 0, full shade
  blueprint.cell(101, 110)[2] = 1;           // material 1, darkest
  // Entries of 6 bytes, red, green and blue in bytes 2 to 4.
  const std::vector<std::uint8_t> colors = {0, 0, 255, 0,   0,   0,  //
                                            0, 0, 0,   255, 0,   0,  //
                                            0, 0, 0,   0,   255, 0};
  const TerrainGrid grid = grid_of(blueprint);
  TerrainState state;
  prepare_terrain_mesh(state, plain(grid, colors), nullptr, 64, view_ahead());
  const auto c = corners(quads(state).at({100, 110}));
  const auto rgb_uv = [](const Vertex& v) { return std::array<float, 5>{v[3], v[4], v[5], v[6], v[7]}; };
  EXPECT_EQ(rgb_uv(c[0]), (std::array<float, 5>{0, 0, 0.5f, 0, 0}));
  EXPECT_EQ(rgb_uv(c[1]), (std::array<float, 5>{0.35f * 0.125f, 0.5f * 0.125f, 0.25f * 0.125f, 0, 0}));
  EXPECT_EQ(rgb_uv(c[2]), (std::array<float, 5>{1, 0, 0, 0, 0}));
  EXPECT_EQ(rgb_uv(c[3]), (std::array<float, 5>{0, 0.125f, 0, 0, 0}));
  // Infection moves a corner but draws no overlay without frames.
  EXPECT_TRUE(state.overlay_vertices.empty());
  EXPECT_EQ(state.overlay_vertex_count, 0u);
}

// Tile frames whose every combination is tile 1 with the corners in order.
TerrainFrames tile_frames() {
  TerrainFrames f;
  f.tile_rects = {{0.0f, 0.0f, 0.1f, 0.1f}, {0.5f, 0.25f, 0.75f, 0.5f}};
  f.combinations.assign(625, {0, 1, 2, 3, 1});
  f.shade_tables = {{}, {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f}};
  f.overlay_rects = {{{0, 0, 0.25f, 0.25f}, {0.25f, 0, 0.5f, 0.25f}, {}, {}, {}}};
  f.shade_values = {0, 4, 8, 12, 16, 20, 24, 31};
  f.rgba_texture = 11;
  f.index_texture = 12;
  f.palette_texture = 13;
  f.overlay_texture = 14;
  return f;
}

TEST(TerrainMesh, TiledCellsAreShadedByLightBaseShadeAndWater) {
  testkit::TerrainSpec blueprint;
  blueprint.water_shading(0, 256);  // darkens from raw 0 down to −256
  auto& c00 = blueprint.cell(100, 110);
  auto& c01 = blueprint.cell(100, 111);
  auto& c11 = blueprint.cell(101, 111);
  auto& c10 = blueprint.cell(101, 110);
  c00 = {0, 0, 1 | 2 << 5};                          // level 2 + light 3 = 5
  c01 = {static_cast<std::uint8_t>(-1), 0, 4 << 5};  // one step under: 4 − 1 = 3
  c11 = {static_cast<std::uint8_t>(-8), 0, 3 << 5};  // 256 under: 3 − 8, held at 0
  c10 = {static_cast<std::uint8_t>(-4), 0, 7 << 5};  // half way: 7 + 2 − 4 = 5
  TerrainFrames frames = tile_frames();
  // Materials c00 1, c10 0, c11 0, c01 0: this cell's combination, with its own selectors.
  frames.combinations[1] = {1, 2, 3, 0, 1};
  TerrainLightWindow light;
  light.origin_x = 90;
  light.origin_z = 100;
  light.cells[(100 - 90) * 32 + (110 - 100)] = 3;
  light.cells[(101 - 90) * 32 + (110 - 100)] = 2;
  const TerrainGrid grid = grid_of(blueprint);

  for (const bool program : {false, true}) {
    TerrainState state;
    prepare_terrain_mesh(state, {&grid, {}, &frames, program}, &light, 0, view_ahead());
    const auto c = corners(quads(state).at({100, 110}));
    const std::array<std::size_t, 4> levels = {5, 3, 0, 5};
    // Selectors for c00, c01, c11, c10 from the record's c00, c10, c11, c01: 1, 0, 3, 2.
    const std::array<std::array<float, 2>, 4> uv = {{{0.75f, 0.25f}, {0.5f, 0.25f}, {0.5f, 0.5f}, {0.75f, 0.5f}}};
    for (std::size_t i = 0; i < 4; ++i) {
      if (program) {
        EXPECT_EQ(c[i][3], static_cast<float>(frames.shade_values[levels[i]]) / 31.0f) << i;
        EXPECT_EQ(c[i][4], 1.0f / 119.0f) << i;
        EXPECT_EQ(c[i][5], 0.0f) << i;
      } else {
        const float s = frames.shade_tables[1][levels[i]];
        EXPECT_EQ((std::array{c[i][3], c[i][4], c[i][5]}), (std::array{s, s, s})) << i;
      }
      EXPECT_EQ(c[i][6], uv[i][0]) << i;
      EXPECT_EQ(c[i][7], uv[i][1]) << i;
    }
  }
}

TEST(TerrainMesh, CellsTheFramesCannotTileFallBackToColours) {
  testkit::TerrainSpec blueprint;
  blueprint.cell(100, 111)[2] = 5;  // c01 of cell (100, 110) and c00 of cell (100, 111)
  blueprint.cell(110, 110)[2] = 1;  // a combination pointing past the tiles
  blueprint.cell(120, 110)[2] = 2;  // a combination with a selector beyond 3
  TerrainFrames frames = tile_frames();
  frames.combinations[1] = {0, 1, 2, 3, 9};
  frames.combinations[2] = {0, 4, 2, 3, 1};
  frames.shade_tables.resize(1);  // tile 1 has no shade table: grey 1.0
  const std::vector<std::uint8_t> colors(6 * 8, 0);
  const TerrainGrid grid = grid_of(blueprint);
  TerrainState state;
  prepare_terrain_mesh(state, {&grid, colors, &frames, false}, nullptr, 0, view_ahead());
  const auto drawn = quads(state);
  const auto textured = [&](int x, int z) { return drawn.at({x, z})[0][6] != 0.0f; };
  EXPECT_FALSE(textured(100, 110));
  EXPECT_FALSE(textured(100, 111));
  EXPECT_TRUE(textured(100, 112));
  EXPECT_TRUE(textured(101, 110));
  EXPECT_FALSE(textured(110, 110));
  EXPECT_FALSE(textured(120, 110));
  EXPECT_EQ(drawn.at({101, 110})[0][3], 1.0f);
  // The combination table shorter than the codes need: coloured too.
  frames.combinations.resize(1);
  TerrainState short_table;
  prepare_terrain_mesh(short_table, {&grid, colors, &frames, false}, nullptr, 0, view_ahead());
  EXPECT_TRUE(quads(short_table).at({101, 100})[0][6] != 0.0f);  // index 0 is there
  EXPECT_FALSE(quads(short_table).at({110, 110})[0][6] != 0.0f);
}

TEST(TerrainMesh, InfectedCornersWobbleAndGetAnOverlay) {
  testkit::TerrainSpec blueprint;
  blueprint.cell(101, 110)[2] = 0x10;  // c10 of cell (100, 110)
  const TerrainGrid grid = grid_of(blueprint);
  const TerrainFrames frames = tile_frames();
  TerrainState state;
  // Full strength at a quarter turn of both phases.
  state.infection.amplitude = 65535;
  state.infection.direction = 1;
  state.infection.phase_a = 0x4000;
  state.infection.phase_b = 0x4000;
  state.infection.noise.fill(0x2301);  // even bytes 1, odd bytes 0x23
  prepare_terrain_mesh(state, {&grid, {}, &frames, false}, nullptr, 0, view_ahead());
  // Corner (101, 110): noise byte 14 × 16 + 5 = 229 is odd, 0x23: offsets[3] on x, offsets[2] on z.
  const Quad q = quads(state).at({100, 110});
  EXPECT_EQ(corners(q)[3][0], 101.0f - 15.0f / 256);
  EXPECT_EQ(corners(q)[3][2], 110.0f + 15.0f / 256);
  EXPECT_EQ(corners(q)[0][0], 100.0f);  // clean corners stay put

  // Four cells share the corner; rows are visited from low z, so this cell's
  // overlay is the third. Only c10 infected: pattern 8, the one-corner tile 0
  // with the selectors 0, 1, 2, 3 for c00, c01, c11, c10.
  ASSERT_EQ(state.overlay_vertex_count, 4u * 6u);
  const float* o = &state.overlay_vertices[2 * 6 * OVERLAY_VERTEX_FLOATS];
  const auto c = corners(q);
  const std::array<std::array<float, 5>, 6> expected = {{
      {c[0][0], c[0][1], c[0][2], 0.0f, 0.0f},    // c00
      {c[1][0], c[1][1], c[1][2], 0.25f, 0.0f},   // c01
      {c[3][0], c[3][1], c[3][2], 0.0f, 0.25f},   // c10
      {c[1][0], c[1][1], c[1][2], 0.25f, 0.0f},   // c01
      {c[2][0], c[2][1], c[2][2], 0.25f, 0.25f},  // c11
      {c[3][0], c[3][1], c[3][2], 0.0f, 0.25f},   // c10
  }};
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ((std::array<float, 5>{o[i * 5], o[i * 5 + 1], o[i * 5 + 2], o[i * 5 + 3], o[i * 5 + 4]}), expected[i])
        << i;
  }
}

TEST(TerrainMesh, TheCacheHoldsUntilSomethingThatFeedsTheMeshChanges) {
  testkit::TerrainSpec blueprint;
  const TerrainGrid base = grid_of(blueprint);
  const TerrainFrames frames = tile_frames();
  TerrainLightWindow light;
  TerrainState state;
  const SurfaceViewInputs view = view_ahead();
  EXPECT_TRUE(prepare_terrain_mesh(state, plain(base), &light, 8000, view));
  const auto built = state.terrain_vertices;
  EXPECT_FALSE(prepare_terrain_mesh(state, plain(base), &light, 8000, view));
  EXPECT_EQ(state.terrain_vertices, built);

  // The camera moves.
  SurfaceViewInputs moved = view;
  moved.camera_xz[0] += 0.25f;
  EXPECT_TRUE(prepare_terrain_mesh(state, plain(base), &light, 8000, moved));
  EXPECT_FALSE(prepare_terrain_mesh(state, plain(base), &light, 8000, moved));
  // The light changes.
  light.add_radial(10 * 256, 10 * 256, 512);
  EXPECT_TRUE(prepare_terrain_mesh(state, plain(base), &light, 8000, moved));
  // A cell's attributes change anywhere on the map.
  TerrainGrid edited = base;
  edited.cells[5][2] = 0x08;
  EXPECT_TRUE(prepare_terrain_mesh(state, plain(edited), &light, 8000, moved));
  EXPECT_FALSE(prepare_terrain_mesh(state, plain(edited), &light, 8000, moved));
  // Frames arrive: the untextured mesh must not be drawn again.
  EXPECT_TRUE(prepare_terrain_mesh(state, {&edited, {}, &frames, false}, &light, 8000, moved));
  EXPECT_NE(state.terrain_vertices[6], 0.0f);
  EXPECT_FALSE(prepare_terrain_mesh(state, {&edited, {}, &frames, false}, &light, 8000, moved));
  // Other frames (new textures) arrive, and they go again.
  TerrainFrames renewed = frames;
  renewed.index_texture = 99;
  EXPECT_TRUE(prepare_terrain_mesh(state, {&edited, {}, &renewed, false}, &light, 8000, moved));
  EXPECT_TRUE(prepare_terrain_mesh(state, plain(edited), &light, 8000, moved));
  EXPECT_EQ(state.terrain_vertices[6], 0.0f);
  // Dropping the cache builds again; heights are not in the key.
  state.invalidate();
  EXPECT_EQ(state.terrain_vertex_count, 0u);
  EXPECT_TRUE(state.terrain_vertices.empty());
  EXPECT_TRUE(prepare_terrain_mesh(state, plain(edited), &light, 8000, moved));

  // An infected corner in view with frames rebuilds every frame.
  TerrainGrid infected = base;
  infected.cells[100 * 256 + 110][2] = 0x10;
  EXPECT_TRUE(prepare_terrain_mesh(state, {&infected, {}, &frames, false}, &light, 8000, view));
  EXPECT_TRUE(prepare_terrain_mesh(state, {&infected, {}, &frames, false}, &light, 8000, view));
  // Without frames there is no overlay, and the mesh stays cached.
  EXPECT_TRUE(prepare_terrain_mesh(state, plain(infected), &light, 8000, view));
  EXPECT_FALSE(prepare_terrain_mesh(state, plain(infected), &light, 8000, view));

  // The light copy follows the frame's window, or its absence.
  EXPECT_TRUE(state.light_copy.has_value());
  prepare_terrain_mesh(state, plain(infected), nullptr, 8000, view);
  EXPECT_FALSE(state.light_copy.has_value());
}

TEST(TerrainMesh, AGridThatIsNotWholeDrawsNothing) {
  TerrainGrid grid;
  grid.cells.resize(100);
  TerrainState state;
  prepare_terrain_mesh(state, plain(grid), nullptr, 0, view_ahead());
  EXPECT_EQ(state.terrain_vertex_count, 0u);
  WaterMeshInputs water;
  water.terrain = &grid;
  build_water_mesh(state, water, view_ahead());
  EXPECT_TRUE(state.water_vertices.empty());
}

// ---- Water ----

using WaterVertex = std::array<float, WATER_VERTEX_FLOATS>;

// The water quads by the cell of their first corner; corners as c00, c01, c11, c10.
std::map<std::pair<int, int>, std::array<WaterVertex, 4>> water_quads(const TerrainState& state) {
  std::map<std::pair<int, int>, std::array<WaterVertex, 4>> out;
  const auto& v = state.water_vertices;
  for (std::size_t at = 0; at + 6 * WATER_VERTEX_FLOATS <= v.size(); at += 6 * WATER_VERTEX_FLOATS) {
    std::array<WaterVertex, 6> q;
    for (std::size_t i = 0; i < 6; ++i)
      std::copy_n(&v[at + i * WATER_VERTEX_FLOATS], WATER_VERTEX_FLOATS, q[i].begin());
    out[{static_cast<int>(q[0][0]), static_cast<int>(q[0][2])}] = {q[0], q[1], q[2], q[5]};
  }
  return out;
}

// Land at step 4 with a sea level of 0 (raw and world).
testkit::TerrainSpec land() {
  testkit::TerrainSpec blueprint;
  for (auto& cell : blueprint.cells) cell[0] = 4;
  return blueprint;
}

WaterMeshInputs water_inputs(const TerrainGrid& grid, const TerrainState&) {
  WaterMeshInputs in;
  in.terrain = &grid;
  in.sea_level = 0.0f;
  in.color = {0.12f, 0.32f, 0.52f};
  in.wave_clock = 0;
  in.camera_position = {100.5f, 10.0f, 120.5f};
  in.back = {0.0f, 0.0f, 1.0f};
  return in;
}

TEST(WaterMesh, CoversCellsWithACornerUnderTheSea) {
  testkit::TerrainSpec blueprint = land();
  blueprint.cell(101, 110)[0] = static_cast<std::uint8_t>(-1);  // only c10 of cell (100, 110) under
  for (int x = 100; x <= 101; ++x) {
    for (int z = 100; z <= 101; ++z) blueprint.cell(x, z)[0] = static_cast<std::uint8_t>(-6);  // all of cell (100, 100)
  }
  const TerrainGrid grid = grid_of(blueprint);
  TerrainState state;
  build_water_mesh(state, water_inputs(grid, state), view_ahead());
  const auto drawn = water_quads(state);
  // Cell (101, 110) also has that corner (as c00), and its other neighbours.
  EXPECT_TRUE(drawn.contains({100, 110}));
  EXPECT_TRUE(drawn.contains({101, 110}));
  EXPECT_TRUE(drawn.contains({100, 109}));
  EXPECT_FALSE(drawn.contains({100, 111}));
  EXPECT_FALSE(drawn.contains({99, 110}));  // land all round, however the waves stand

  // Without frames: no texture coordinates and the Part's translucency.
  const auto& one = drawn.at({100, 110});
  for (const WaterVertex& v : one) {
    EXPECT_EQ(v[6], 0.55f);
    EXPECT_EQ(v[7], 0.0f);
    EXPECT_EQ(v[8], 0.0f);
  }
  // The corners lie on the sea level where the land is above it; the submerged
  // corner follows the wave surface.
  EXPECT_EQ(one[0][1], 0.0f);
  EXPECT_EQ(one[3][1], qel_formats::terrain::wave_surface_raw(101 * 256, 110 * 256, 0, 0, -32) / 256.0f);

  // With frames the submerged pattern picks the tile: c10 alone is tile 0 with
  // selectors 0, 1, 2, 3; the whole cell is tile 4.
  WaterFrames frames;
  for (std::size_t t = 0; t < 5; ++t) {
    const float u = 0.2f * static_cast<float>(t);
    frames.tile_rects[t] = {u, 0.0f, u + 0.2f, 1.0f};
    frames.shade_tables[t].fill(0.5f);
  }
  WaterMeshInputs textured = water_inputs(grid, state);
  textured.frames = &frames;
  build_water_mesh(state, textured, view_ahead());
  const auto tiled = water_quads(state);
  const auto uv = [](const WaterVertex& v) { return std::array<float, 2>{v[7], v[8]}; };
  const auto& c10_only = tiled.at({100, 110});
  EXPECT_EQ(uv(c10_only[0]), (std::array<float, 2>{0.0f, 0.0f}));
  EXPECT_EQ(uv(c10_only[1]), (std::array<float, 2>{0.2f, 0.0f}));
  EXPECT_EQ(uv(c10_only[2]), (std::array<float, 2>{0.2f, 1.0f}));
  EXPECT_EQ(uv(c10_only[3]), (std::array<float, 2>{0.0f, 1.0f}));
  const auto& whole = tiled.at({100, 100});
  EXPECT_EQ(uv(whole[0]), (std::array<float, 2>{frames.tile_rects[4][0], 1.0f}));  // selector 3
  EXPECT_EQ(whole[0][6], 1.0f);                                                    // frames without fog: opaque
}

TEST(WaterMesh, ShadesByTheSlopeOfTheSurfaceAndTheLight) {
  testkit::TerrainSpec blueprint;
  for (auto& cell : blueprint.cells) cell[0] = static_cast<std::uint8_t>(-20);  // deep sea everywhere
  const TerrainGrid grid = grid_of(blueprint);
  TerrainState state;
  WaterMeshInputs in = water_inputs(grid, state);
  in.sea_level = 0.0f;
  in.wave_clock = 1234;

  // No light window in this frame: every corner starts from level 3.
  build_water_mesh(state, in, view_ahead());
  const auto level = [&](int cx, int cz, int light) {
    using qel_formats::terrain::wave_surface_raw;
    const auto s = [&](int a, int b) {
      return wave_surface_raw(static_cast<std::uint16_t>(a * 256), static_cast<std::uint16_t>(b * 256), 1234, 0, -640);
    };
    return std::clamp(3 + light + ((s(cx, cz) - s(cx, cz - 1)) >> 5), 0, 7);
  };
  const auto q = water_quads(state).at({100, 110});
  const std::array<std::array<int, 2>, 4> at = {{{100, 110}, {100, 111}, {101, 111}, {101, 110}}};
  for (std::size_t i = 0; i < 4; ++i) {
    const float s = static_cast<float>(level(at[i][0], at[i][1], 0) + 1) * 0.125f;
    EXPECT_EQ(q[i][3], s * 0.12f) << i;
    EXPECT_EQ(q[i][5], s * 0.52f) << i;
  }

  // A light window seen by the terrain of the frame adds its light.
  TerrainLightWindow light;
  light.origin_x = 90;
  light.origin_z = 100;
  light.cells[(100 - 90) * 32 + 10] = 4;
  prepare_terrain_mesh(state, plain(grid), &light, 0, view_ahead());
  build_water_mesh(state, in, view_ahead());
  const auto lit = water_quads(state).at({100, 110});
  EXPECT_EQ(lit[0][3], static_cast<float>(level(100, 110, 4) + 1) * 0.125f * 0.12f);

  // At shade level 7 without fog the water colour comes at full strength.
  light.cells[(100 - 90) * 32 + 10] = 50;
  prepare_terrain_mesh(state, plain(grid), &light, 0, view_ahead());
  build_water_mesh(state, in, view_ahead());
  const auto full = water_quads(state).at({100, 110})[0];
  EXPECT_EQ((std::array{full[3], full[4], full[5], full[6]}), (std::array{0.12f, 0.32f, 0.52f, 0.55f}));

  // Fog blends towards the fog colour with the distance ahead.
  in.fog_enabled = true;
  in.fog_near = 0.0f;
  in.fog_far = 20.0f;
  in.fog_color = {1.0f, 1.0f, 1.0f};
  build_water_mesh(state, in, view_ahead());
  const auto fogged = water_quads(state).at({100, 110})[0];  // 10.5 ahead: f = 0.525
  EXPECT_FLOAT_EQ(fogged[3], 0.12f * (1 - 0.525f) + 0.525f);
  EXPECT_EQ(fogged[6], 0.55f);
}

TEST(WaterMesh, CellsReachingTooCloseToTheCameraAreLeftOut) {
  testkit::TerrainSpec blueprint;
  for (auto& cell : blueprint.cells) cell[0] = static_cast<std::uint8_t>(-20);
  const TerrainGrid grid = grid_of(blueprint);
  TerrainState state;
  WaterMeshInputs in = water_inputs(grid, state);
  // The camera plane lies 0.2 in front of the far corners of row z = 118: its
  // corners at z = 119 are only 0.2 ahead.
  in.camera_position = {100.5f, 10.0f, 119.2f};
  build_water_mesh(state, in, view_ahead());
  const auto drawn = water_quads(state);
  EXPECT_FALSE(drawn.contains({100, 118}));
  EXPECT_TRUE(drawn.contains({100, 117}));
  // A sea level that is not a number keeps the corners at the terrain.
  in.camera_position = {100.5f, 10.0f, 120.5f};
  in.sea_level = std::numeric_limits<float>::quiet_NaN();
  build_water_mesh(state, in, view_ahead());
  EXPECT_EQ(water_quads(state).at({100, 110})[0][1], -2.5f);
}

}  // namespace
}  // namespace qel_render::gl_backend::surface_mesh_test
