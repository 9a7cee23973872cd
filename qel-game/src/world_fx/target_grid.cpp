#include "qel_game/world_fx/target_grid.hpp"

#include <algorithm>
#include <iterator>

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

void erase_once(std::vector<std::uint32_t>& sorted, std::uint32_t value) {
  const auto at = std::ranges::lower_bound(sorted, value);
  if (at != sorted.end() && *at == value) sorted.erase(at);
}

// The room a cell of `count` targets is given at a build beyond them: the
// moves of a few frames fit before it has to be built again.
std::uint32_t spare_room(std::uint32_t count) { return 2 + count / 2; }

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
  constexpr auto CELLS = static_cast<std::size_t>(CELLS_PER_AXIS * CELLS_PER_AXIS);
  size_ = spheres.size();
  everywhere_.clear();
  // Counted first, each cell given its room; then filled in target order,
  // so that every cell's list comes out ascending.
  cell_size_.assign(CELLS, 0);
  for (std::size_t i = 0; i < spheres.size(); ++i) {
    const Cover c = cover(spheres[i]);
    if (c.cells() > MAX_TARGET_CELLS) {
      everywhere_.push_back(static_cast<std::uint32_t>(i));
      continue;
    }
    for_each_cell(c, [&](std::size_t cell) { ++cell_size_[cell]; });
  }
  cell_start_.resize(CELLS + 1);
  std::uint32_t at = 0;
  for (std::size_t cell = 0; cell < CELLS; ++cell) {
    cell_start_[cell] = at;
    at += cell_size_[cell] + spare_room(cell_size_[cell]);
  }
  cell_start_[CELLS] = at;
  entries_.resize(at);
  std::ranges::fill(cell_size_, 0);
  for (std::size_t i = 0; i < spheres.size(); ++i) {
    const Cover c = cover(spheres[i]);
    if (c.cells() > MAX_TARGET_CELLS) continue;
    for_each_cell(c, [&](std::size_t cell) {
      entries_[cell_start_[cell] + cell_size_[cell]++] = static_cast<std::uint32_t>(i);
    });
  }
}

void TargetSphereGrid::leave(const Cover& c, std::uint32_t index) {
  if (c.cells() > MAX_TARGET_CELLS) {
    erase_once(everywhere_, index);
    return;
  }
  for_each_cell(c, [&](std::size_t cell) {
    const auto first = entries_.begin() + cell_start_[cell];
    const auto last = first + cell_size_[cell];
    const auto at = std::lower_bound(first, last, index);
    if (at == last || *at != index) return;
    std::copy(at + 1, last, at);
    --cell_size_[cell];
  });
}

bool TargetSphereGrid::enter(const Cover& c, std::uint32_t index) {
  if (c.cells() > MAX_TARGET_CELLS) {
    insert_once(everywhere_, index);
    return true;
  }
  bool room = true;
  for_each_cell(c, [&](std::size_t cell) {
    const auto first = entries_.begin() + cell_start_[cell];
    const auto last = first + cell_size_[cell];
    const auto at = std::lower_bound(first, last, index);
    if (at != last && *at == index) return;
    if (cell_start_[cell] + cell_size_[cell] == cell_start_[cell + 1]) {
      room = false;
      return;
    }
    std::copy_backward(at, last, last + 1);
    *at = index;
    ++cell_size_[cell];
  });
  return room;
}

void TargetSphereGrid::replaced(std::span<const TargetSphere> spheres, std::uint32_t index,
                                const TargetSphere& before) {
  // A grid never built answers no probe.
  if (cell_start_.empty()) return;
  const Cover was = cover(before);
  const Cover now = cover(spheres[index]);
  if (now == was) return;
  leave(was, index);
  // A cell out of room has every cell laid out again, the target in its new place.
  if (!enter(now, index)) build(spheres);
}

bool TargetSphereGrid::near(const RawPosition& centre, std::int32_t radius, std::vector<std::uint32_t>& out) const {
  if (cell_start_.empty()) return false;
  const Cover c = cover(centre.x, centre.z, radius);
  if (c.cells() > MAX_PROBE_CELLS) return false;
  if (c.cells() == 1 && everywhere_.empty()) {
    // Most probes lie within one cell, whose list is ascending already.
    const auto cell = static_cast<std::size_t>(c.first_z * CELLS_PER_AXIS + c.first_x);
    const auto first = entries_.begin() + cell_start_[cell];
    out.assign(first, first + cell_size_[cell]);
    return true;
  }
  out.assign(everywhere_.begin(), everywhere_.end());
  // Every cell's list is ascending and names a target once: joined one by
  // one, a target met in several cells is kept once, and the answer stays
  // ascending without a sort.
  thread_local std::vector<std::uint32_t> joined;
  for_each_cell(c, [&](std::size_t cell) {
    const auto first = entries_.begin() + cell_start_[cell];
    const auto last = first + cell_size_[cell];
    if (first == last) return;
    joined.clear();
    std::set_union(out.begin(), out.end(), first, last, std::back_inserter(joined));
    out.swap(joined);
  });
  return true;
}

void KeptTargetSpheres::take(std::span<const ParticleCollisionTarget> targets) {
  if (targets.size() != spheres_.size() || !sources_known_) {
    sources_known_ = true;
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
    if (Source::of(targets[i]) == sources_[i]) continue;
    replace(static_cast<std::uint32_t>(i), targets[i]);
  }
}

void KeptTargetSpheres::replace(std::uint32_t index, const ParticleCollisionTarget& target) {
  sources_[index] = Source::of(target);
  const TargetSphere now = TargetSphere::of(target);
  if (now != spheres_[index]) move_sphere(index, now);
}

void KeptTargetSpheres::move_sphere(std::uint32_t index, const TargetSphere& now) {
  const TargetSphere before = spheres_[index];
  spheres_[index] = now;
  grid_.replaced(spheres_, index, before);
}

}  // namespace qel_game::world_fx
