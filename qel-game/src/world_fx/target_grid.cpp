#include "qel_game/world_fx/target_grid.hpp"

#include <algorithm>

#include "qel_formats/fixed_math.hpp"

namespace qel_game::world_fx {

namespace {

namespace fm = qel_formats::fixed_math;

constexpr std::int32_t CELL_MASK = TargetSphereGrid::CELLS_PER_AXIS - 1;

// The cells of [centre - radius, centre + radius] along one wrapping axis:
// the first and how many (all of them when the span wraps onto itself).
std::pair<std::int32_t, std::int32_t> axis_cells(std::int32_t centre, std::int32_t radius) {
  const std::int32_t first = fm::floor_shr(centre - radius, TargetSphereGrid::CELL_SHIFT);
  const std::int32_t last = fm::floor_shr(centre + radius, TargetSphereGrid::CELL_SHIFT);
  const std::int32_t count = last - first + 1;
  if (count >= TargetSphereGrid::CELLS_PER_AXIS) return {0, TargetSphereGrid::CELLS_PER_AXIS};
  return {first & CELL_MASK, count};
}

void insert_once(std::vector<std::uint32_t>& sorted, std::uint32_t value) {
  const auto at = std::ranges::lower_bound(sorted, value);
  if (at == sorted.end() || *at != value) sorted.insert(at, value);
}

}  // namespace

TargetSphereGrid::Cover TargetSphereGrid::cover(std::uint16_t x, std::uint16_t z, std::int32_t radius) {
  const auto [first_x, count_x] = axis_cells(x, radius);
  const auto [first_z, count_z] = axis_cells(z, radius);
  return {first_x, count_x, first_z, count_z};
}

TargetSphereGrid::Cover TargetSphereGrid::cover(const TargetSphere& sphere) {
  // A sphere of radius 0 is never hit: it needs no cell.
  if (sphere.hit_radius_raw == 0) return {};
  return cover(sphere.position.x, sphere.position.z, sphere.hit_radius_raw);
}

template <class Visit>
void TargetSphereGrid::for_each_cell(const Cover& c, Visit visit) {
  for (std::int32_t i = 0; i < c.count_z; ++i) {
    const std::int32_t row = ((c.first_z + i) & CELL_MASK) * CELLS_PER_AXIS;
    for (std::int32_t j = 0; j < c.count_x; ++j) visit(static_cast<std::size_t>(row + ((c.first_x + j) & CELL_MASK)));
  }
}

void TargetSphereGrid::build(std::span<const TargetSphere> spheres) {
  size_ = spheres.size();
  displaced_ = 0;
  everywhere_.clear();
  // Counted first; then, going through the targets backwards, each cell's
  // list is filled from its end, so that it comes out ascending.
  cell_start_.assign(static_cast<std::size_t>(CELLS_PER_AXIS * CELLS_PER_AXIS) + 1, 0);
  for (std::size_t i = 0; i < spheres.size(); ++i) {
    const Cover c = cover(spheres[i]);
    if (c.cells() > MAX_TARGET_CELLS) {
      everywhere_.push_back(static_cast<std::uint32_t>(i));
      continue;
    }
    for_each_cell(c, [&](std::size_t cell) { ++cell_start_[cell]; });
  }
  for (std::size_t cell = 1; cell < cell_start_.size(); ++cell) cell_start_[cell] += cell_start_[cell - 1];
  entries_.resize(cell_start_.back());
  for (std::size_t i = spheres.size(); i-- > 0;) {
    const Cover c = cover(spheres[i]);
    if (c.cells() > MAX_TARGET_CELLS) continue;
    for_each_cell(c, [&](std::size_t cell) { entries_[--cell_start_[cell]] = static_cast<std::uint32_t>(i); });
  }
}

void TargetSphereGrid::replaced(std::span<const TargetSphere> spheres, std::uint32_t index,
                                const TargetSphere& before) {
  // The old cells may still name the target: the exact test that follows
  // the grid rejects it there. A target in new cells is offered everywhere
  // until the next build.
  const Cover now = cover(spheres[index]);
  if (now.cells() == 0 || now == cover(before)) return;
  const std::size_t was = everywhere_.size();
  insert_once(everywhere_, index);
  if (everywhere_.size() != was && ++displaced_ > MAX_DISPLACED) build(spheres);
}

bool TargetSphereGrid::near(const RawPosition& centre, std::int32_t radius, std::vector<std::uint32_t>& out) const {
  if (cell_start_.empty()) return false;
  const Cover c = cover(centre.x, centre.z, radius);
  if (c.cells() > MAX_PROBE_CELLS) return false;
  out.assign(everywhere_.begin(), everywhere_.end());
  for_each_cell(c, [&](std::size_t cell) {
    out.insert(out.end(), entries_.begin() + cell_start_[cell], entries_.begin() + cell_start_[cell + 1]);
  });
  std::ranges::sort(out);
  const auto [from, to] = std::ranges::unique(out);
  out.erase(from, to);
  return true;
}

void KeptTargetSpheres::take(std::span<const ParticleCollisionTarget> targets) {
  if (targets.size() != spheres_.size()) {
    sources_.clear();
    spheres_.clear();
    sources_.reserve(targets.size());
    spheres_.reserve(targets.size());
    for (const ParticleCollisionTarget& target : targets) {
      sources_.push_back(Source::of(target));
      spheres_.push_back(TargetSphere::of(target));
    }
    grid_.build(spheres_);
    return;
  }
  for (std::size_t i = 0; i < targets.size(); ++i) {
    // Equal floats (0 and -0 too) round alike; NaN, never equal, is rounded again.
    const Source source = Source::of(targets[i]);
    if (source == sources_[i]) continue;
    sources_[i] = source;
    const TargetSphere now = TargetSphere::of(targets[i]);
    if (now == spheres_[i]) continue;
    const TargetSphere before = spheres_[i];
    spheres_[i] = now;
    grid_.replaced(spheres_, static_cast<std::uint32_t>(i), before);
  }
}

}  // namespace qel_game::world_fx
