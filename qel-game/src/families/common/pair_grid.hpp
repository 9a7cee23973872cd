#pragma once

// A grid over the stored bodies' places for the walks of the active pairs.
// Each subject's walk meets every body after it in store order, and nearly
// all of them are out of reach: the grid names, in store order, the bodies a
// walk must still look at — those the broad phase may find in reach of the
// subject, whichever of its own models each body takes, and those whose
// screen does not come down to their place — so that the walk passes over
// the rest, which would come to nothing, without looking at them.
//
// Each body is held with the largest collision radius of the models its slots
// name, which covers any model its state comes to select. The bodies of a
// small radius are gridded in cells fit for them, the few of a large one in
// cells as wide as the largest of their reaches, so that a walk looks at no
// body only for another's size.
//
// The grid is built from the store at the start of a contact pass and kept
// true through it: it listens to the places written, and a body whose place
// changed is marked moved and looked at by its place now by every walk that
// comes past it, as one added after the build is looked at by every walk; a
// store whose bodies were removed or moved wholesale is read again.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "qel_game/actors/place_writes.hpp"

namespace qel_game::entity {
class EntityManager;
}  // namespace qel_game::entity
namespace qel_game::resource_cache {
class ResourceCache;
}  // namespace qel_game::resource_cache

namespace qel_game::pair_grid {

class PairGrid {
 public:
  // The first store position at or after `from` that the walk of a subject at
  // the packed place `subject_raw`, of radius `subject_radius`, must look at:
  // a body that may be in reach, one whose screen needs more than its place,
  // or one whose place changed or that came after the grid was built. The
  // store's size when there is none.
  std::size_t next_near(std::size_t from, std::uint64_t subject_raw, std::uint16_t subject_radius);

  // Whether the grid is bound to a store for a contact pass.
  bool bound() const { return store_ != nullptr; }

 private:
  friend class GridPass;
  struct Placed {
    std::uint32_t position;
    std::uint16_t radius;  // the largest of its models' when the grid was built
    std::uint64_t raw;     // its place when the grid was built
  };
  // Cells over the lanes, each listing its bodies in store order.
  struct Cells {
    unsigned shift = 0;  // a cell is 2^shift raw units a side
    std::size_t lane_cells = 0;
    std::uint16_t largest = 0;  // no body listed is of a larger radius
    std::vector<std::uint32_t> start;
    std::vector<Placed> placed;  // by cell, in store order within each
    std::size_t cell_of(std::uint64_t raw) const;
  };
  // The cells a query looks through: at most this many a lane in each grid.
  static constexpr std::size_t QUERY_LANE_CELLS = 4;
  struct Query {
    std::uint64_t stamp = 0;  // the build it was made on; 0: none
    std::uint64_t subject_raw = 0;
    std::uint16_t radius = 0;
    std::size_t from = 0;
    // Whether a grid's cells are too many to pass any body over.
    bool whole = false;
    // The first entry of `query_near_` that may still be at or after `from`.
    std::size_t near_first = 0;
  };

  void bind(const entity::EntityManager& store, const resource_cache::ResourceCache& cache);
  void unbind();
  void rebuild();
  // Takes in the places written since last asked; rebuilds when they are too
  // many or the store was read again.
  void take_writes();
  void begin_query(std::uint64_t subject_raw, std::uint16_t radius, std::size_t from);
  // Whether the body at `position` has a screen that needs more than its place.
  bool unplaced(std::size_t position);
  // The largest collision radius of the models the body at `position` names.
  std::uint16_t radius_of(std::size_t position);
  // The collision radius of the cache's global model `number`; none when the
  // cache holds no such model.
  std::optional<std::uint16_t> model_radius(std::uint16_t number);
  void note_moved(std::size_t position);
  // The first body at or after `from` and before `limit` (at most the
  // store's size as built) whose place was written since the build; `limit`
  // when there is none.
  std::size_t next_moved(std::size_t from, std::size_t limit) const;

  const entity::EntityManager* store_ = nullptr;
  const resource_cache::ResourceCache* cache_ = nullptr;
  // The store's place words and their number as the grid was built.
  const std::uint64_t* words_ = nullptr;
  std::size_t count_ = 0;
  std::uint64_t stamp_ = 0;
  // The bodies of a small radius, and those of a large one.
  Cells small_;
  Cells wide_;
  // Each body's radius: as built, and again as it moved.
  std::vector<std::uint16_t> radius_;
  std::vector<std::uint32_t> cell_;  // a build's cell of each body in its grid
  std::vector<std::uint32_t> fill_;  // a build's next entry of each cell
  // The models looked up since the grid was built, by number: 0 not yet, 1
  // none, else the radius plus 2.
  std::vector<std::uint32_t> model_radii_;
  std::vector<std::uint16_t> models_looked_up_;
  // The bodies every walk looks at, whose screen needs more than their place:
  // as built (in store order), and those found since among the bodies moved.
  std::vector<std::uint32_t> unplaced_;
  std::vector<std::uint32_t> unplaced_since_;
  // Each body's marks since the build: moved, listed among the unplaced.
  std::vector<std::uint8_t> moved_;
  // The bodies whose place was written since the build, a bit each by store
  // position, and a bit for each word of them that holds any; and how many
  // may be marked before the grid is built again.
  std::vector<std::uint64_t> moved_bits_;
  std::vector<std::uint64_t> moved_words_;
  std::size_t moved_count_ = 0;
  std::size_t moved_room_ = 0;
  place_writes::PlaceWrites writes_;
  Query query_;
  // The positions, ascending, of the bodies listed in the query's cells at or
  // after its `from` whose places as built are in the subject's reach; each
  // is named while it has not moved since the build.
  std::vector<std::uint32_t> query_near_;
  // The queries since the build have asked for the records of the bodies in
  // reach up to this store position.
  std::size_t prefetched_to_ = 0;
};

// Binds `grid` to the store for one contact pass and keeps it listening to
// the store's places while it lives.
class GridPass {
 public:
  GridPass(PairGrid& grid, const entity::EntityManager& store, const resource_cache::ResourceCache& cache);
  GridPass(const GridPass&) = delete;
  GridPass& operator=(const GridPass&) = delete;
  ~GridPass();

 private:
  PairGrid& grid_;
  place_writes::Listening listening_;
};

}  // namespace qel_game::pair_grid
