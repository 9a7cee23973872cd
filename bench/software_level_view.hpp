#pragma once

// The level view the software benchmarks draw at 640 x 480, through the
// renderer's slots as a game frame does: the ground window and the water of a
// synthetic level's coast, then 100 model bodies of 200 faces each (half of
// them textured), everything queued and flushed. The first release's queue
// holds what one frame draws, so late bodies of a crowded frame find it full
// and are dropped, as in the game.

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "qel_render/model_submission.hpp"
#include "qel_render/sw_backend.hpp"
#include "testkit/model_bodies.hpp"
#include "testkit/native_view.hpp"
#include "testkit/synthetic_level.hpp"
#include "testkit/terrain_frames.hpp"

namespace bench {

inline constexpr std::uint32_t LEVEL_VIEW_WIDTH = 640;
inline constexpr std::uint32_t LEVEL_VIEW_HEIGHT = 480;

// A ball of 10 bands of 10 quads, each quad two triangles with its plane:
// 200 faces, the half that faces away hidden by the plane test.
struct Ball : testkit::ModelBody {
  explicit Ball(std::uint32_t texture, bool textured) {
    constexpr int BANDS = 10, SEGMENTS = 10;
    for (int b = 0; b <= BANDS; ++b) {
      const double polar = 3.14159265358979 * b / BANDS;
      for (int s = 0; s < SEGMENTS; ++s) {
        const double around = 2.0 * 3.14159265358979 * s / SEGMENTS;
        vertices.push_back({std::sin(polar) * std::cos(around), std::cos(polar), std::sin(polar) * std::sin(around)});
      }
    }
    const auto at = [](int b, int s) { return static_cast<std::uint16_t>(b * SEGMENTS + (s % SEGMENTS)); };
    for (int b = 0; b < BANDS; ++b) {
      for (int s = 0; s < SEGMENTS; ++s) {
        const std::array<std::uint16_t, 4> q = {at(b, s), at(b, s + 1), at(b + 1, s + 1), at(b + 1, s)};
        const double polar = 3.14159265358979 * (b + 0.5) / BANDS,
                     around = 2.0 * 3.14159265358979 * (s + 0.5) / SEGMENTS;
        const std::array<double, 3> n = {std::sin(polar) * std::cos(around), std::cos(polar),
                                         std::sin(polar) * std::sin(around)};
        for (const std::array<std::uint16_t, 3> t :
             {std::array<std::uint16_t, 3>{q[0], q[1], q[2]}, {q[0], q[2], q[3]}}) {
          faces.push_back(t);
          polygons.push_back({1, q});
          normals.push_back({static_cast<float>(n[0]), static_cast<float>(n[1]), static_cast<float>(n[2])});
          planes.push_back({1,
                            n,
                            {static_cast<std::int32_t>(n[0] * 16384), static_cast<std::int32_t>(n[1] * 16384),
                             static_cast<std::int32_t>(n[2] * 16384)}});
          shade_modes.push_back(qel_render::SHADE_FLAT);
          qel_render::ModelMaterial m;
          if (textured) {
            m.textured = qel_render::MATERIAL_TEXTURED;
            m.texture_key = texture;
          } else {
            m.colour_from_word = 1;
            m.colour_word = static_cast<std::uint16_t>(0x2108 + 0x0421 * ((b + s) % 4));
          }
          materials.push_back(m);
        }
      }
    }
  }

  qel_render::ModelBodySubmission body(std::array<float, 3> origin) const {
    qel_render::ModelBodySubmission b = ModelBody::body({1, 0, 0, 0, 1, 0, 0, 0, 1}, origin, 40.0f);
    b.radius = 1;
    return b;
  }
};

struct SoftwareLevelView {
  static constexpr int BODIES = 100;
  static constexpr std::array<float, 3> CAMERA = {96.5f, 7.0f, 30.0f};

  qel_formats::terrain::TerrainGrid grid;
  qel_render::TerrainFrames frames;
  std::vector<Ball> balls;
  std::vector<std::array<float, 3>> places;

  // The level's terrain sprites are made in `renderer`, which then draws it.
  explicit SoftwareLevelView(qel_render::sw_backend::SoftwareRenderer& renderer) {
    testkit::SyntheticLevel level;
    level.seed = 13 * 4 + 1;
    grid = *qel_formats::terrain::parse_terrain(level.terrain_section().payload);
    frames = testkit::native_terrain_frames(*testkit::native_terrain_sprites(renderer));
    const std::uint32_t tile = static_cast<std::uint32_t>((*frames.native_sprites)[5]);
    balls.emplace_back(tile, false);
    balls.emplace_back(tile, true);
    // Ten rows of ten in front of the camera, over the ground.
    for (int i = 0; i < BODIES; ++i) {
      places.push_back({CAMERA[0] - 6.75f + 1.5f * static_cast<float>(i % 10), CAMERA[1] - 4.0f,
                        CAMERA[2] + 4.0f + 1.6f * static_cast<float>(i / 10)});
    }
  }

  // The scene, its clear and the ground.
  void begin(qel_render::sw_backend::SoftwareRenderer& r, std::uint32_t frame) const {
    r.begin_scene(true);
    r.clear(0.55f, 0.7f, 0.9f);
    r.set_native_world_viewport(testkit::native_view(CAMERA, 0.0f, 0.35f));
    r.set_scene_projection_authority(testkit::native_projection(LEVEL_VIEW_WIDTH, LEVEL_VIEW_HEIGHT));
    r.set_world_model_fog({1, 20 * 256, 30 * 256, {0.55f, 0.7f, 0.9f}});
    r.draw_terrain(grid, {}, &frames, nullptr, 20000 + frame % 7);
  }
  void water(qel_render::sw_backend::SoftwareRenderer& r, std::uint32_t frame) const {
    r.draw_water(grid, 0.0f, {}, frame * 40u, nullptr);
  }
  void models(qel_render::sw_backend::SoftwareRenderer& r) const {
    for (int i = 0; i < BODIES; ++i) {
      r.draw_model_body(balls[static_cast<std::size_t>(i % 2)].body(places[static_cast<std::size_t>(i)]));
      r.end_model_node();
    }
  }
  // The whole frame, rasterised.
  void draw(qel_render::sw_backend::SoftwareRenderer& r, std::uint32_t frame) const {
    begin(r, frame);
    water(r, frame);
    models(r);
    r.flush();
  }
};

}  // namespace bench
