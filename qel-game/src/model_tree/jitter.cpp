/*
 * Projects points through a camera block and moves jitter vertices by random offsets. The first
 * request for a slot takes three draws and stores the shifted result; later requests for that slot
 * reuse it, so primitives sharing the vertex stay joined. The offset is added to the native point
 * in raw units, and to the drawn position after a turn to world axes and a projection.
 */
#include "qel_game/model_tree/jitter.hpp"

#include <fmt/format.h>

#include <cmath>
#include <cstdio>
#include <mutex>
#include <set>
#include <tuple>

#include "qel_formats/fixed_math.hpp"

namespace qel_game::model_tree {

namespace fm = qel_formats::fixed_math;

CameraBlock CameraBlock::identity(const std::array<float, 3>& position, float scale) {
  return CameraBlock{{{{1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 1.0f}}}, position, scale};
}

// A larger scale shrinks the result: at scale 200, k is 2 and a world offset of 10 becomes 5.
std::array<float, 3> CameraBlock::project_offset(const std::array<float, 3>& w) const {
  const float k = scale / 100.0f;
  std::array<float, 3> out{};
  for (std::size_t c = 0; c < 3; ++c) out[c] = (axes[0][c] * w[0] + axes[1][c] * w[1] + axes[2][c] * w[2]) / k;
  return out;
}

std::array<float, 3> CameraBlock::project(const std::array<float, 3>& p) const {
  return project_offset({p[0] - position[0], p[1] - position[1], p[2] - position[2]});
}

// Applies the axes transposed, with no scale or position, so it undoes the projection's rotation
// only while the axes are orthonormal.
std::array<float, 3> CameraBlock::back_rotate(const std::array<float, 3>& c) const {
  std::array<float, 3> out{};
  for (std::size_t a = 0; a < 3; ++a) out[a] = axes[a][0] * c[0] + axes[a][1] * c[1] + axes[a][2] * c[2];
  return out;
}

namespace {

const char* boundary_name(ModelJitterBoundary boundary) {
  return boundary == ModelJitterBoundary::ProcessRandomUnavailable ? "ProcessRandomUnavailable" : "UnvisitedSlot";
}

}  // namespace

void report_jitter_failure(std::uint64_t model_key, std::uint16_t slot, ModelJitterBoundary boundary) {
  static std::mutex lock;
  static std::set<std::tuple<std::uint64_t, std::uint16_t, ModelJitterBoundary>> reported;
  const std::lock_guard guard(lock);
  if (!reported.emplace(model_key, slot, boundary).second) return;
  fmt::print(stderr, "model jitter vertex blocked: {} (model{} slot{}; its primitives skipped)\n",
             boundary_name(boundary), model_key, slot);
}

MaybeSlot ModelJitterOwner::resolve(const ModelJitterRequest& request) {
  if (process_random_ == nullptr) {
    report_jitter_failure(model_key_, request.slot, ModelJitterBoundary::ProcessRandomUnavailable);
    return std::nullopt;
  }
  // Looked up before the availability flag is tested, so a slot already drawn still resolves when
  // no new draws are allowed.
  auto found = offsets_.find(request.slot);
  if (found == offsets_.end()) {
    if (!request.process_random_available) {
      report_jitter_failure(model_key_, request.slot, ModelJitterBoundary::UnvisitedSlot);
      return std::nullopt;
    }
    // The shift is the low byte of the slot's first operand; like the first
    // release's shift instruction, only its low five bits count.
    const unsigned shift = request.jitter_word & 31u;
    std::array<std::int32_t, 3> offset{};
    for (std::int32_t& component : offset) {
      // Widened to unsigned first, so the draw's top bit becomes the sign: 0x8001 shifted right by
      // 20 gives -2048, rounded down.
      const auto high = fm::wrap_cast<std::int32_t>(std::uint32_t{process_random_->draw()} << 16);
      component = fm::floor_shr(high, shift);
    }
    // Stored already shifted, so a later request's jitter word has no effect on this slot.
    found = offsets_.emplace(request.slot, offset).first;
  }
  const std::array<std::int32_t, 3>& o = found->second;

  qel_formats::models::vertex::ResolvedModelSlot out;
  if (request.source.native_point) {
    const auto& p = *request.source.native_point;
    out.native_point = {fm::wrap_add(p[0], o[0]), fm::wrap_add(p[1], o[1]), fm::wrap_add(p[2], o[2])};
  }
  // project_offset divides by the signed scale, so the magnitude cancels out and only a negative
  // scale's sign remains.
  const float k = std::fabs(camera_.scale) / 100.0f;
  std::array<float, 3> w{};
  for (std::size_t c = 0; c < 3; ++c) {
    w[c] = (static_cast<float>(o[0]) * basis_[0][c] + static_cast<float>(o[1]) * basis_[1][c] +
            static_cast<float>(o[2]) * basis_[2][c]) *
           k;
    // Fixes the offset's rounding at the camera position's magnitude.
    w[c] = (w[c] + camera_.position[c]) - camera_.position[c];
  }
  const std::array<float, 3> shift = camera_.project_offset(w);
  for (std::size_t c = 0; c < 3; ++c) out.position[c] = request.source.position[c] + static_cast<double>(shift[c]);
  return out;
}

}  // namespace qel_game::model_tree
