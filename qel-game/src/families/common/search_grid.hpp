#pragma once

// A grid over the stored entities' places for the searches that look about
// an actor for the nearest of some kind (search and attack). Such a search
// screens every entity in store order, but within a radius only the entities
// about the searcher can be taken: the grid names them, so that a search
// reads those, and the few every search must read wherever they stand, and
// passes over the rest of the store without looking at it.
//
// The grid lives for one pass of the world (`SearchPass`). It is built from
// the store when the pass first searches and is kept true through the pass:
// it listens to the places written and moves an entity to the cell it was
// written into, places the entities stored since where they stand, and reads
// a store whose entities were removed or moved wholesale again.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "qel_game/actors/place_writes.hpp"

namespace qel_game::entity {
class EntityManager;
}  // namespace qel_game::entity

namespace qel_game::search_grid {

class SearchGrid {
 public:
  // A cell is 2^CELL_SHIFT raw units a side along x and z.
  static constexpr unsigned CELL_SHIFT = 10;

  // The store positions, in no order and each once, of every entity whose
  // place lies within `reach` raw units of (x, z) along both lanes (wrapping
  // as they do), and of some about them; null when the reach takes in so
  // much of the land that a walk over the whole store costs no more. The
  // list is the grid's own, for the caller to sort or trim until it asks again.
  std::vector<std::uint32_t>* near(std::uint16_t x, std::uint16_t z, std::uint32_t reach);

  // One bit per store position for `count` positions, every bit clear: a
  // search marks what it must read here and clears every mark before it
  // asks again.
  std::span<std::uint64_t> marks(std::size_t count);

  bool bound_to(const entity::EntityManager& store) const { return store_ == &store; }
  // The store the grid is bound to, if any.
  const entity::EntityManager* store() const { return store_; }

 private:
  friend class SearchPass;
  static constexpr std::size_t LANE_CELLS = std::size_t{1} << (16 - CELL_SHIFT);

  void bind(const entity::EntityManager& store);
  void unbind();
  void rebuild();
  // Takes in the places written and the entities stored since last asked.
  void take_writes();
  void place(std::uint32_t position);
  // The entity at `position` stands where its word now says.
  void relocate(std::uint32_t position);
  std::uint32_t cell_at(std::uint32_t position) const;

  const entity::EntityManager* store_ = nullptr;
  // The store's place words and their number as the grid last took them in.
  const std::uint64_t* words_ = nullptr;
  std::size_t count_ = 0;
  bool built_ = false;
  std::vector<std::vector<std::uint32_t>> cells_;  // the positions in each cell
  std::vector<std::uint32_t> cell_of_;             // each position's cell
  std::vector<std::uint32_t> slot_of_;             // and its place in the cell's list
  std::vector<std::uint32_t> near_;
  std::vector<std::uint64_t> marks_;
  place_writes::PlaceWrites writes_;
  std::vector<const std::uint64_t*> room_;  // the list's room while the grid is not built
};

// Reads the store positions of `near` that `wanted(at)` keeps and every one
// of `always`, each once and in store order, through the grid's marks for
// `count` positions: `visit(at)` is called for each until it answers true,
// which ends the reading (and the answer is true). Every mark is clear again
// on return.
template <class Wanted, class Visit>
bool visit_in_store_order(SearchGrid& grid, std::size_t count, const std::vector<std::uint32_t>& near, Wanted wanted,
                          std::span<const std::uint32_t> always, Visit visit) {
  const std::span<std::uint64_t> marks = grid.marks(count);
  const auto mark = [&](std::uint32_t at) { marks[at / 64] |= std::uint64_t{1} << (at % 64); };
  for (const std::uint32_t at : near) {
    if (wanted(at)) mark(at);
  }
  for (const std::uint32_t at : always) mark(at);
  for (std::size_t w = 0; w < marks.size(); ++w) {
    for (std::uint64_t bits = marks[w]; bits != 0; bits &= bits - 1) {
      const auto at = static_cast<std::uint32_t>(w * 64 + static_cast<std::size_t>(std::countr_zero(bits)));
      if (visit(at)) {
        std::fill(marks.begin() + static_cast<std::ptrdiff_t>(w), marks.end(), 0);
        return true;
      }
    }
    marks[w] = 0;
  }
  return false;
}

// The grid a pass bound to `store` on this thread, if any.
SearchGrid* bound_grid(const entity::EntityManager& store);
// The grid a pass bound on this thread to the store whose places `places`
// are (the store's own list of them), if any.
SearchGrid* bound_grid_of_places(std::span<const std::uint64_t> places);

// Binds `grid` to the store for one pass of the world, for the searches on
// this thread, and keeps it listening to the store's places while it lives.
class SearchPass {
 public:
  SearchPass(SearchGrid& grid, const entity::EntityManager& store);
  SearchPass(const SearchPass&) = delete;
  SearchPass& operator=(const SearchPass&) = delete;
  ~SearchPass();

 private:
  SearchGrid& grid_;
  SearchGrid* before_;
  place_writes::Listening listening_;
};

}  // namespace qel_game::search_grid
