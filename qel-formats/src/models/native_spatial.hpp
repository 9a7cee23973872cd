#pragma once

// Derived points in the first release's integer view space, and the fixed-point
// interpolation that both the native and the model-space path of lerp and
// Bezier slots use.

#include <cstdint>
#include <variant>

#include "qel_formats/models/variables.hpp"

namespace qel_formats::models::native_spatial {

// Interpolation parameter p is a fraction p / 65536. Every step is 32-bit
// two's-complement arithmetic that wraps, with floor shifts of exact 64-bit
// products, and low bits cleared as the first release's precision leaves them.
std::int32_t lerp_fixed(std::int32_t a0, std::int32_t a1, std::uint16_t p);
std::int32_t bezier_fixed(std::int32_t b0, std::int32_t b1, std::int32_t b2, std::int32_t b3, std::uint16_t p);

// A request to compute a derived native point; evaluate() answers it against
// the node origin of the drawing frame.
struct ModelNativeSpatialGenerator {
  struct PointReflect {
    Vec3i p;
    bool operator==(const PointReflect&) const = default;
  };
  struct Midpoint {
    Vec3i p, q;
    bool operator==(const Midpoint&) const = default;
  };
  // P + Q - R.
  struct Parallelogram {
    Vec3i p, q, r;
    bool operator==(const Parallelogram&) const = default;
  };
  struct VectorSum {
    Vec3i p, q;
    bool operator==(const VectorSum&) const = default;
  };
  struct Lerp {
    Vec3i p, q;
    std::int32_t parameter;
    bool operator==(const Lerp&) const = default;
  };
  struct Bezier {
    std::int32_t parameter;
    Vec3i p0, p1, p2, p3;
    bool operator==(const Bezier&) const = default;
  };
  using Variant = std::variant<PointReflect, Midpoint, Parallelogram, VectorSum, Lerp, Bezier>;

  Variant value;

  // The variant's number (PointReflect 0 ... Bezier 5).
  std::uint8_t number() const { return static_cast<std::uint8_t>(value.index()); }
  Vec3i evaluate(const Vec3i& origin) const;

  bool operator==(const ModelNativeSpatialGenerator&) const = default;
};

}  // namespace qel_formats::models::native_spatial
