#pragma once

// The edges of a model body: one-pixel lines, and thick lines drawn as
// screen-space quads whose width shrinks with distance. Endpoints are either
// the body's world vertices projected with the renderer's screen intrinsics,
// or the native screen positions the presentation recorded while it ran the
// model's program. Edges are drawn after the faces in a pixel-space
// projection, each vertex at the window depth of its endpoint, so that the
// scene's depth buffer still hides them.

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <vector>

#include "qel_render/gl_backend/model_paths.hpp"
#include "qel_render/model_near.hpp"

namespace qel_render::gl_backend {

struct ScreenEndpoint {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t depth = 0;  // raw units along the view
};

struct EdgeQuad {
  ModelMaterial material;
  std::array<std::array<float, 2>, 4> corners{};  // c0 to c3
  std::int32_t depth_a = 0;
  std::int32_t depth_b = 0;
  std::int32_t depth_average = 0;
};

struct EdgeLine {
  ModelMaterial material;
  std::array<float, 2> a{};
  std::array<float, 2> b{};
  std::int32_t depth_a = 0;
  std::int32_t depth_b = 0;
};

// Why edges whose endpoints were recorded in native screen coordinates could
// not be drawn, in the order they are reported.
enum class EdgeBlock : std::uint8_t {
  MissingViewEndpoint,     // "missing command-time VIEW endpoint"
  UnownedScreenGlobals,    // "unowned native screen globals"
  UnownedViewportMapping,  // "unowned native-to-resized viewport mapping"
  MisalignedReceipts,      // "misaligned command-time endpoint receipts"
};
inline constexpr std::size_t EDGE_BLOCK_COUNT = 4;

struct EdgeLists {
  std::vector<EdgeQuad> quads;
  std::vector<EdgeLine> lines;
  std::array<std::uint32_t, EDGE_BLOCK_COUNT> blocked{};

  void clear() {
    quads.clear();
    lines.clear();
    blocked = {};
  }
};

// Builds the lists of one body's edges, in edge order. `world` and
// `admitted` are the body's resolved vertices.
void collect_model_edges(EdgeLists& out, const ModelBodySubmission& body,
                         std::span<const model_near::ResolvedVertex> world, std::span<const std::uint8_t> admitted,
                         const edge_quads::ScreenIntrinsics& intrinsics, const camera::Vec3& camera_position,
                         const camera::CameraRows& rows);

// Where a thick edge's half-width comes from.
struct EdgeWidthScale {
  bool native = false;  // native: the projection's integer scales; else the focal lengths
  float focal_x = 0.0f;
  float focal_y = 0.0f;
  std::int32_t scale_x = 0;
  std::int32_t scale_y = 0;
};

// The four corners of a thick edge's quad between two screen endpoints,
// lengthened by its extension (A, B); none when a corner leaves the 16-bit
// screen range.
std::optional<std::array<std::array<std::int32_t, 2>, 4>> thick_edge_corners(const ScreenEndpoint& a,
                                                                             const ScreenEndpoint& b,
                                                                             std::int16_t width,
                                                                             const EdgeExtension& extension,
                                                                             const EdgeWidthScale& scale);

// The once-per-process reports of blocked edges.
namespace report_native_edge_boundaries {

// One bit per reason (1, 2, 4, 8), set by the first draw that reports it.
extern std::atomic<std::uint8_t> REPORTED;

// Writes, for every reason with edges blocked in this draw and not yet
// reported in `reported`, the line "native model edge presentation blocked:
// <reason> (<count> edges in this draw)".
void report(const std::array<std::uint32_t, EDGE_BLOCK_COUNT>& blocked, std::atomic<std::uint8_t>& reported,
            std::FILE* out);

}  // namespace report_native_edge_boundaries

// Draws the lists over the faces just drawn, in the path the faces used.
void draw_model_edges(const GlApi& gl, const EdgeLists& edges, const ModelDrawContext& context, ModelPath path,
                      const model_near::DepthFadeParams& fade);

}  // namespace qel_render::gl_backend
