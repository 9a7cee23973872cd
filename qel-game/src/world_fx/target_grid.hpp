#pragma once

// The targets' bounding spheres sorted into cells of the world's x-z plane,
// so that a sweep's first filter looks only at the targets near its probe
// instead of at every target of the level. The grid only narrows the search:
// it names every target whose sphere can touch the probe (and perhaps a few
// more), in target order, and the sweep tests each exactly as it would in a
// scan of the whole list, so that the first target hit is the same.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "qel_game/world_fx/traversal_context.hpp"

namespace qel_game::world_fx {

class TargetSphereGrid {
 public:
  // A cell is 2^9 raw units (2 world units) wide; the world wraps after 128.
  // A particle's probe is mostly far smaller than a cell: cells about as wide
  // as the targets' spheres keep the few targets a probe is offered near it.
  static constexpr unsigned CELL_SHIFT = 9;
  static constexpr std::int32_t CELLS_PER_AXIS = 65536 >> CELL_SHIFT;
  // A target covering more cells than this is offered to every probe: the
  // widest actor spheres (a raw radius below 1024) still fit in cells.
  static constexpr std::int32_t MAX_TARGET_CELLS = 25;
  // A probe covering more cells than this is better served by the whole list.
  static constexpr std::int32_t MAX_PROBE_CELLS = 256;

  // Sorts `spheres` into the grid, which then answers for them.
  void build(std::span<const TargetSphere> spheres);
  // `spheres[index]` (already replaced) was `before`: the target leaves the
  // cells of `before` and enters its new ones, and the grid answers as one
  // built afresh from `spheres` would.
  void replaced(std::span<const TargetSphere> spheres, std::uint32_t index, const TargetSphere& before);

  // The number of spheres the grid answers for.
  std::size_t size() const { return size_; }

  // Fills `out` with the targets whose spheres may touch the sphere of
  // `radius` at `centre`, ascending and each once; false (and `out` left
  // alone) when the probe spans too many cells to be worth it.
  bool near(const RawPosition& centre, std::int32_t radius, std::vector<std::uint32_t>& out) const;

 private:
  // The cells a sphere covers: `count` cells from `first` along each axis,
  // wrapping; no cells for a sphere that is never hit.
  struct Cover {
    std::int32_t first_x = 0;
    std::int32_t count_x = 0;
    std::int32_t first_z = 0;
    std::int32_t count_z = 0;
    std::int32_t cells() const { return count_x * count_z; }
    friend constexpr bool operator==(const Cover&, const Cover&) = default;
  };
  static Cover cover(std::uint16_t x, std::uint16_t z, std::int32_t radius);
  static Cover cover(const TargetSphere& sphere);
  template <class Visit>
  static void for_each_cell(const Cover& c, Visit visit);

  // Takes the target out of the cells of `c` (or out of `everywhere_`); puts
  // it in, false when a cell has no room left for it.
  void leave(const Cover& c, std::uint32_t index);
  bool enter(const Cover& c, std::uint32_t index);

  std::size_t size_ = 0;
  // Per cell, its targets, ascending: `cell_size_[cell]` of them in `entries_`
  // from `cell_start_[cell]`; the cell's room runs to `cell_start_[cell + 1]`.
  std::vector<std::uint32_t> cell_start_;
  std::vector<std::uint32_t> cell_size_;
  std::vector<std::uint32_t> entries_;
  // Ascending: the targets too wide for cells.
  std::vector<std::uint32_t> everywhere_;
};

// The targets' spheres and their grid, kept from one pass to the next: most
// targets have not moved since, and one that moved changes only its own
// cells, so the grid is sorted again only when the targets are other ones.
// A pass sweeps through the kept grid itself, its own changes replaced in it.
class KeptTargetSpheres {
 public:
  // The spheres become those of `targets`: each that changed is replaced in
  // the grid; a different number of targets has the grid built anew.
  void take(std::span<const ParticleCollisionTarget> targets);
  // Target `index` became `target` within a pass: its sphere and cells follow,
  // as a take() of the list with it would leave them.
  void replace(std::uint32_t index, const ParticleCollisionTarget& target);

  // The spheres become the `count` of `sphere_of(i)`, for a host that keeps
  // its targets as their spheres: as take() of targets with them would leave them.
  template <class SphereOf>
  void take_spheres(std::size_t count, SphereOf sphere_of) {
    sources_known_ = false;
    if (count != spheres_.size()) {
      spheres_.clear();
      spheres_.reserve(count);
      for (std::size_t i = 0; i < count; ++i) spheres_.push_back(sphere_of(i));
      sources_.resize(count);
      grid_.build(spheres_);
      return;
    }
    for (std::size_t i = 0; i < count; ++i) {
      const TargetSphere now = sphere_of(i);
      if (now != spheres_[i]) move_sphere(static_cast<std::uint32_t>(i), now);
    }
  }
  // Target `index`'s sphere became `sphere` within a pass.
  void replace_sphere(std::uint32_t index, const TargetSphere& sphere) {
    sources_known_ = false;
    if (sphere != spheres_[index]) move_sphere(index, sphere);
  }

  std::span<const TargetSphere> spheres() const { return spheres_; }
  const TargetSphereGrid& grid() const { return grid_; }

 private:
  // What a sphere is worked out from: a target with the same is not rounded again.
  struct Source {
    std::array<float, 3> position{};
    std::uint16_t hit_radius_raw = 0;
    std::uint32_t entity_id = 0;
    static Source of(const ParticleCollisionTarget& target) {
      return {target.position, target.hit_radius_raw, target.entity_id};
    }
    friend bool operator==(const Source&, const Source&) = default;
  };
  // The sphere of target `index` becomes `now`, its cells following.
  void move_sphere(std::uint32_t index, const TargetSphere& now);

  std::vector<Source> sources_;
  // False once spheres were given as they are: `sources_` no longer tells
  // which targets are unchanged.
  bool sources_known_ = true;
  std::vector<TargetSphere> spheres_;
  TargetSphereGrid grid_;
};

}  // namespace qel_game::world_fx
