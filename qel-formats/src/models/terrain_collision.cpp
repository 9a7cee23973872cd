/*
 * Collides the spheres of a model's collision program with a height-field landscape of 256 by 256
 * cells that repeats in both directions. collide_terrain_raw_oriented unpacks the position and
 * hands a TerrainRules to the shared collision walk, which calls back for the primitives it meets.
 * For a sphere, the rules find the cells under it, charge them to the WorkCounter, test each with
 * test_cell and keep the deepest contact. The geometry is done in integers, with unit vectors in
 * Q12 (4096 is 1.0).
 */
#include "qel_formats/models/terrain_collision.hpp"

#include <algorithm>
#include <cmath>

#include "qel_formats/fixed_math.hpp"
#include "qel_formats/models/collision_walk.hpp"
#include "qel_formats/terrain.hpp"

namespace qel_formats::models {

namespace fm = qel_formats::fixed_math;
using collision_walk::TestResult;
using collision_walk::WalkFrame;
using collision_walk::WorkCounter;

namespace {

// These three wrap at 32 bits, where plain signed arithmetic would be undefined on overflow.
std::int32_t add32(std::int32_t a, std::int32_t b) { return fm::wrap_add(a, b); }
std::int32_t sub32(std::int32_t a, std::int32_t b) { return fm::wrap_sub(a, b); }
std::int32_t mul32(std::int32_t a, std::int32_t b) { return fm::wrap_mul(a, b); }

Vec3i minus(const Vec3i& a, const Vec3i& b) { return {sub32(a[0], b[0]), sub32(a[1], b[1]), sub32(a[2], b[2])}; }
// b may be a plain vector or a Q12 unit; with a unit the result is scaled by 4096 and the caller
// shifts it back by 12.
template <class V>
std::int32_t dot(const Vec3i& a, const V& b) {
  return add32(add32(mul32(a[0], b[0]), mul32(a[1], b[1])), mul32(a[2], b[2]));
}

// A cell triangle's upward vector (a, 65536, c), brought down to a size whose
// squared length fits 32 bits.
Vec3i scaled_cell_vector(std::int32_t a, std::int32_t c) {
  // OR-ing in 65536 covers the y part as well, so the top bit of m is at least bit 16. A height
  // step of 32 gives a = 8192 and shift 5, so (256, 2048, 0); a step of 2048 gives a = 524288, bit
  // 19, and shift 10, so (512, 64, 0).
  const std::uint32_t m = fm::unsigned_abs(a) | fm::unsigned_abs(c) | 65536u;
  const unsigned shift = std::bit_width(m) - 1 >= 19 ? 10 : 5;
  return {fm::floor_shr(a, shift), 65536 >> shift, fm::floor_shr(c, shift)};
}

Q12Unit scaled_unit(const Vec3i& v) {
  // The OR has the same top bit as the largest of the three magnitudes, so one shift suits all
  // parts and nearly keeps the direction.
  const unsigned shift = unit_scale_shift(fm::unsigned_abs(v[0]) | fm::unsigned_abs(v[1]) | fm::unsigned_abs(v[2]));
  return q12_unit({fm::floor_shr(v[0], shift), fm::floor_shr(v[1], shift), fm::floor_shr(v[2], shift)});
}

// The normal points from the ground towards the sphere; penetration is the radius minus the
// distance, in raw units.
struct Contact {
  Q12Unit normal{};
  std::int32_t penetration = 0;
};

// Spheres against the cells under them; everything else is an error.
class TerrainRules {
 public:
  static constexpr bool FOLLOWS_CHILDREN = false;

  // Only a pointer to the cells is kept, so the grid must outlive this object. A grid of any other
  // size is treated as flat ground at height 0.
  TerrainRules(const terrain::TerrainGrid& grid, WorkCounter& work)
      : cells_(grid.cells.size() == terrain::CELL_COUNT ? grid.cells.data() : nullptr), work_(work) {}

  WorkCounter& work() { return work_; }
  const ModelCollisionError& error() const { return error_; }

  TestResult sphere(const WalkFrame&, std::size_t pc, const Vec3d& c, std::uint32_t radius, CollisionHit& hit) {
    // NaN and infinity have no integer value, so they miss before the conversion.
    if (!std::isfinite(c[0]) || !std::isfinite(c[1]) || !std::isfinite(c[2])) return TestResult::Miss;
    const Vec3i s = trunc32(c);
    const std::int32_t r = trunc32(static_cast<double>(radius));
    const auto [col_lo, col_hi] = cell_range(s[0], r);
    const auto [row_lo, row_hi] = cell_range(s[2], r);
    if (col_hi < col_lo || row_hi < row_lo) return TestResult::Miss;
    const auto cells = static_cast<std::uint64_t>((col_hi - col_lo + 1) * (row_hi - row_lo + 1));
    // Charged before any cell is tested. With x = z = 100 and radius 200 the range is -1 to 1 both
    // ways, so 9 units; the most one sphere can cost is 256 * 256 = 65536.
    if (!work_.take(cells)) return fail(ModelCollisionError::invalid_branch(pc));

    std::optional<Contact> kept;
    for (std::int64_t cz = row_lo; cz <= row_hi; ++cz) {
      for (std::int64_t cx = col_lo; cx <= col_hi; ++cx) {
        const std::optional<Contact> c = test_cell(static_cast<std::int32_t>(cx), static_cast<std::int32_t>(cz), s, r);
        // Strictly deeper, so on a tie the first cell in row order stays.
        if (c && (!kept || c->penetration > kept->penetration)) kept = c;
      }
    }
    if (!kept) return TestResult::Miss;
    hit = CollisionHit{from_q12(kept->normal), static_cast<double>(kept->penetration)};
    return TestResult::Hit;
  }

  TestResult box(const WalkFrame&, std::size_t, const Vec3d&, const Vec3i&, CollisionHit&) {
    return fail(ModelCollisionError::non_sphere_terrain_primitive(collision_opcode::BOX));
  }
  TestResult cylinder(const WalkFrame&, std::size_t, const Vec3d&, std::int32_t, std::int32_t, CollisionHit&) {
    return fail(ModelCollisionError::non_sphere_terrain_primitive(collision_opcode::CYLINDER));
  }
  // The opcode is passed on because more than one plane opcode exists and the error names the one
  // met.
  TestResult plane(const WalkFrame&, std::size_t, std::uint8_t opcode, const std::array<std::uint16_t, 3>&,
                   CollisionHit&) {
    return fail(ModelCollisionError::non_sphere_terrain_primitive(opcode));
  }

 private:
  // TestResult has no room for a reason, so it is stored for error() before the walk is told to
  // stop.
  TestResult fail(const ModelCollisionError& e) {
    error_ = e;
    return TestResult::Error;
  }
  // Cells from (v - r) >> 8 to (v + r) >> 8; a reach of 256 cells or more is
  // cut to the 256 around the centre.
  static std::pair<std::int64_t, std::int64_t> cell_range(std::int32_t v, std::int32_t r) {
    // Widened to 64 bits so that v - r and v + r cannot overflow. The shift rounds down, which
    // puts v = -1 in cell -1.
    std::int64_t lo = (std::int64_t{v} - r) >> 8;
    std::int64_t hi = (std::int64_t{v} + r) >> 8;
    if (hi - lo >= 256) {
      // One full lap of the landscape: v = 0 with r = 40000 would span -157 to 156 and is cut to
      // -128 to 127.
      lo = std::int64_t{v >> 8} - 128;
      hi = std::int64_t{v >> 8} + 127;
    }
    return {lo, hi};
  }

  // Corner height in raw units; the landscape wraps every 256 cells.
  std::int32_t height(std::int32_t cx, std::int32_t cz) const {
    if (cells_ == nullptr) return 0;
    // Going through unsigned makes the mask wrap negative cells: cx = -1, cz = 2 gives 255 * 256 +
    // 2 = 65282. x is the major index.
    const std::size_t i =
        (std::size_t{static_cast<std::uint32_t>(cx) & 0xffu} << 8) | (static_cast<std::uint32_t>(cz) & 0xffu);
    // The byte is signed, so heights run from -4096 to 4064 in steps of 32.
    return std::int32_t{static_cast<std::int8_t>(cells_[i][0])} * 32;
  }

  // Tries the cell's face first and its edges only if the centre's foot falls outside the cell. A
  // sphere that merely touches gives no contact.
  std::optional<Contact> test_cell(std::int32_t cx, std::int32_t cz, const Vec3i& s, std::int32_t r) const {
    const std::int32_t h00 = height(cx, cz);
    const std::int32_t h10 = height(cx + 1, cz);
    const std::int32_t h01 = height(cx, cz + 1);
    const std::int32_t h11 = height(cx + 1, cz + 1);
    // Cheap rejection: no corner rises above the lowest point of the sphere.
    if (std::max({h00, h10, h01, h11}) <= sub32(s[1], r)) return std::nullopt;
    const std::int32_t x0 = mul32(cx, 256);
    const std::int32_t z0 = mul32(cz, 256);

    // The cell's normal: the sum of its two triangles' normals, made unit again.
    const Q12Unit na = q12_unit(scaled_cell_vector(mul32(sub32(h00, h10), 256), mul32(sub32(h00, h01), 256)));
    // na takes its slopes from corner h00, nb from the opposite corner h11. If the ground rises by
    // 32 along x only, both get a = -32 * 256 = -8192 and lean away from the rise.
    const Q12Unit nb = q12_unit(scaled_cell_vector(mul32(sub32(h01, h11), 256), mul32(sub32(h10, h11), 256)));
    const Q12Unit n = q12_unit({na[0] + nb[0], na[1] + nb[1], na[2] + nb[2]});

    // Signed distance from the plane through corner h00; it is negative when the centre is below
    // ground, which makes the penetration larger than r. With n = (0, 4096, 0), a centre 100 above
    // and r = 150, d is 100 and the penetration 50.
    const std::int32_t d = fm::floor_shr(dot(Vec3i{sub32(s[0], x0), sub32(s[1], h00), sub32(s[2], z0)}, n), 12);
    if (d >= r) return std::nullopt;
    // The centre's foot on the plane inside this cell: a face contact.
    const std::int32_t fx = sub32(s[0], fm::floor_shr(mul32(n[0], d), 12));
    const std::int32_t fz = sub32(s[2], fm::floor_shr(mul32(n[2], d), 12));
    // Compares bits 8 to 15, the cell index modulo 256. For x0 = 256, a foot at 300 is inside and
    // one at 520 is not.
    if (((fx ^ x0) & 0xff00) == 0 && ((fz ^ z0) & 0xff00) == 0) return Contact{n, sub32(r, d)};

    // Otherwise the nearest point of the cell's four edges.
    const std::array<Vec3i, 4> corners = {Vec3i{x0, h00, z0}, Vec3i{add32(x0, 256), h10, z0},
                                          Vec3i{add32(x0, 256), h11, add32(z0, 256)}, Vec3i{x0, h01, add32(z0, 256)}};
    Vec3i nearest{};
    std::uint32_t nearest_sq = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      const Vec3i& a = corners[i];
      // The corners go round the cell, so the last edge closes back to corner 0.
      const Vec3i& b = corners[(i + 1) % 4];
      const Vec3i e = minus(b, a);
      // An edge is at least one cell long, so its length is never 0.
      const auto length = fm::wrap_cast<std::int16_t>(fm::retail_integer_sqrt(dot(e, e)));
      Vec3i u{};
      if (length != 0) {
        for (std::size_t k = 0; k < 3; ++k)
          u[k] = fm::wrap_cast<std::int16_t>(fm::wrap_div(mul32(e[k], 4096), std::int32_t{length}));
      }
      // How far along the edge the centre projects, in raw units from a. Below 0 the nearest point
      // is a, above length it is b.
      const std::int32_t t = fm::floor_shr(dot(minus(s, a), u), 12);
      Vec3i point = a;
      if (t > length) {
        point = b;
      } else if (t >= 0) {
        // 16 * t shifted by 16 equals t shifted by 12: u = 4096 and t = 100 give 100.
        for (std::size_t k = 0; k < 3; ++k) point[k] = add32(a[k], fm::floor_shr(mul32(u[k], mul32(16, t)), 16));
      }
      const Vec3i delta = minus(s, point);
      const auto sq = static_cast<std::uint32_t>(dot(delta, delta));
      // The first edge sets the starting value; on a tie the earlier edge stays.
      if (i == 0 || sq < nearest_sq) {
        nearest = point;
        nearest_sq = sq;
      }
    }
    const auto sq = static_cast<std::int32_t>(nearest_sq);
    if (sq >= mul32(r, r)) return std::nullopt;
    Vec3i delta = minus(s, nearest);
    // From below, the contact pushes sideways only.
    if (delta[1] <= 0) delta[1] = 0;
    // Uses the full distance, not the flattened delta: a true delta of (30, -40, 0) has sq = 2500
    // and root 50, so r = 60 gives penetration 10, while the normal comes from (30, 0, 0).
    const auto root = fm::wrap_cast<std::int16_t>(fm::retail_integer_sqrt(sq));
    return Contact{scaled_unit(delta), sub32(r, root)};
  }

  // Null means flat ground at height 0.
  const terrain::TerrainCell* cells_;
  WorkCounter& work_;
  ModelCollisionError error_;
};

}  // namespace

CollisionWalkResult collide_terrain_raw_oriented(const ModelEntry& entry, const terrain::TerrainGrid& terrain,
                                                 std::uint64_t position_raw, const Mat3& orientation,
                                                 const VariableBanks& variables) {
  // Three signed 16-bit coordinates, x in the lowest bits; the top 16 bits are ignored.
  // 0x5FFFF0100 is x = 256, y = -1, z = 5.
  const Vec3d origin = {static_cast<double>(static_cast<std::int16_t>(position_raw)),
                        static_cast<double>(static_cast<std::int16_t>(position_raw >> 16)),
                        static_cast<double>(static_cast<std::int16_t>(position_raw >> 32))};
  // Each call gets a fresh work budget, and the rules hold a reference to it.
  WorkCounter work;
  TerrainRules rules(terrain, work);
  return collision_walk::run(rules, WalkFrame{entry, orientation, origin, variables, {}}, 0);
}

}  // namespace qel_formats::models

namespace qel_formats::models::terrain_collision {

// Packs the Q12 unit in the layout position_raw uses, with the top 16 bits zero. The cast to 16
// bits before widening stops a negative part from filling the bits above it: -4096 becomes 0xF000.
std::uint64_t normalize(const Vec3i& v) {
  const Q12Unit u = q12_unit(v);
  return std::uint64_t{static_cast<std::uint16_t>(u[0])} | std::uint64_t{static_cast<std::uint16_t>(u[1])} << 16 |
         std::uint64_t{static_cast<std::uint16_t>(u[2])} << 32;
}

}  // namespace qel_formats::models::terrain_collision
