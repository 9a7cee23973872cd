/*
 * Turns a painter's depth key into a 32-bit integer depth along the view's forward direction. Keys
 * that carry a ready depth pass straight through; keys made of points are turned, scaled and
 * measured in doubles, then cut to a word by `depth_word`. Points with no finite depth are
 * reported as an error before that cut, because the cut itself would hide them.
 */
#include "qel_game/model_tree/view.hpp"

#include <cmath>
#include <limits>

#include "qel_core/overloaded.hpp"
#include "qel_game/model_tree/painter.hpp"

namespace qel_game::model_tree {

namespace {

namespace painter = qel_formats::models::painter;
using qel_formats::models::Vec3d;

// Results for empty point lists: the nearest of nothing lies as far as a word can reach, and the
// farthest of nothing one above the lowest word.
constexpr std::int32_t NEAREST_OF_NONE = 2147483647;
constexpr std::int32_t FARTHEST_OF_NONE = -2147483647;

}  // namespace

std::int32_t depth_word(double depth) {
  std::int64_t wide = 0;
  if (std::isnan(depth)) {
    wide = 0;
  } else if (depth >= 9223372036854775808.0) {
    wide = std::numeric_limits<std::int64_t>::max();
  } else if (depth <= -9223372036854775808.0) {
    wide = std::numeric_limits<std::int64_t>::min();
  } else {
    wide = static_cast<std::int64_t>(depth);
  }
  // Large depths wrap instead of clamping: 2147483648.0 becomes -2147483648, and a depth saturated
  // at the top becomes -1.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(wide)));
}

std::expected<std::int32_t, PainterError> ModelTreeView::depth_key(const painter::ModelPainterDepthKey& key,
                                                                   const std::array<float, 9>& r,
                                                                   const std::array<float, 3>& p, float scale) const {
  // Only the offset from the eye is multiplied by 100; the model point is already in hundredths at
  // scale 1. With forward (0, 0, 1), a node 2 units ahead and an unrotated point at z 50, the
  // depth is 200 + 50 = 250.
  const auto depth_of = [&](const Vec3d& point) {
    double d = 0.0;
    for (std::size_t i = 0; i < 3; ++i) {
      const double rotated = r[3 * i] * point[0] + r[3 * i + 1] * point[1] + r[3 * i + 2] * point[2];
      d += static_cast<double>(forward[i]) * (100.0 * (static_cast<double>(p[i]) - static_cast<double>(eye[i])) +
                                             static_cast<double>(scale) * rotated);
    }
    return d;
  };
  const auto unresolved = std::unexpected(PainterError::of(PainterError::Kind::UnresolvedDepth));
  const auto extreme = [&](const std::vector<Vec3d>& points, bool farthest,
                           std::int32_t none) -> std::expected<std::int32_t, PainterError> {
    std::int32_t best = none;
    bool any = false;
    for (const Vec3d& point : points) {
      const double d = depth_of(point);
      // One bad point fails the whole key, even if others are finite.
      if (!std::isfinite(d)) return unresolved;
      const std::int32_t w = depth_word(d);
      // Wrapped words are compared, not the doubles. The first point is taken unconditionally,
      // since a word of -2147483648 would otherwise lose to the farthest placeholder.
      if (!any || (farthest ? w > best : w < best)) best = w;
      any = true;
    }
    return best;
  };
  return std::visit(qel_core::Overloaded{
                        [](const painter::Native& k) -> std::expected<std::int32_t, PainterError> { return k.depth; },
                        [](const painter::Fixed& k) -> std::expected<std::int32_t, PainterError> { return k.depth; },
                        [&](const painter::Point& k) -> std::expected<std::int32_t, PainterError> {
                          const double d = depth_of(k.position);
                          if (!std::isfinite(d)) return unresolved;
                          // Added as unsigned so that a large bias wraps rather than overflowing a
                          // signed integer.
                          return static_cast<std::int32_t>(static_cast<std::uint32_t>(depth_word(d)) +
                                                           static_cast<std::uint32_t>(k.bias));
                        },
                        [&](const painter::NearestOf& k) { return extreme(k.points, false, NEAREST_OF_NONE); },
                        [&](const painter::FarthestOf& k) { return extreme(k.points, true, FARTHEST_OF_NONE); },
                        [&](const painter::Unresolved&) -> std::expected<std::int32_t, PainterError> {
                          return unresolved;
                        },
                    },
                    key);
}

}  // namespace qel_game::model_tree
