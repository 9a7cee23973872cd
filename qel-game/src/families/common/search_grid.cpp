#include "qel_game/families/common/search_grid.hpp"

#include <algorithm>
#include <utility>

#include "qel_game/actors/entity_manager.hpp"

namespace qel_game::search_grid {

namespace {

thread_local SearchGrid* bound = nullptr;

constexpr std::uint32_t LANE_MASK = (1u << 16) - 1;

}  // namespace

std::uint32_t SearchGrid::cell_at(std::uint32_t position) const {
  const std::uint64_t raw = words_[position];
  const auto x = static_cast<std::uint32_t>(raw & LANE_MASK) >> CELL_SHIFT;
  const auto z = static_cast<std::uint32_t>((raw >> 32) & LANE_MASK) >> CELL_SHIFT;
  return static_cast<std::uint32_t>(z * LANE_CELLS + x);
}

void SearchGrid::place(std::uint32_t position) {
  const std::uint32_t cell = cell_at(position);
  cell_of_[position] = cell;
  slot_of_[position] = static_cast<std::uint32_t>(cells_[cell].size());
  cells_[cell].push_back(position);
}

void SearchGrid::relocate(std::uint32_t position) {
  const std::uint32_t from = cell_of_[position];
  if (cell_at(position) == from) return;
  // Out of its old cell's list, the last of which takes its slot.
  std::vector<std::uint32_t>& old = cells_[from];
  const std::uint32_t last = old.back();
  old[slot_of_[position]] = last;
  slot_of_[last] = slot_of_[position];
  old.pop_back();
  place(position);
}

void SearchGrid::bind(const entity::EntityManager& store) {
  store_ = &store;
  built_ = false;
  // A pass that never searches notes no place: its list has no room until
  // the grid is built (the room is kept aside for it).
  if (writes_.words.capacity() > room_.capacity()) std::swap(writes_.words, room_);
  std::vector<const std::uint64_t*>().swap(writes_.words);
  room_.clear();
}

void SearchGrid::unbind() {
  store_ = nullptr;
  words_ = nullptr;
  built_ = false;
}

void SearchGrid::rebuild() {
  // Only the cells the last build's entities stand in hold any.
  if (cells_.size() != LANE_CELLS * LANE_CELLS) {
    cells_.assign(LANE_CELLS * LANE_CELLS, {});
  } else {
    for (std::size_t p = 0; p < count_; ++p) cells_[cell_of_[p]].clear();
  }
  const std::span<const std::uint64_t> words = store_->raw_positions();
  words_ = words.data();
  count_ = words.size();
  built_ = true;
  cell_of_.resize(count_);
  slot_of_.resize(count_);
  for (std::size_t p = 0; p < count_; ++p) place(static_cast<std::uint32_t>(p));
  // Room for every entity to move twice between two searches before the
  // grid is built again.
  if (room_.capacity() > writes_.words.capacity()) std::swap(writes_.words, room_);
  writes_.reset(2 * count_ + 256);
}

void SearchGrid::take_writes() {
  const std::span<const std::uint64_t> words = store_->raw_positions();
  if (words.data() != words_ || words.size() < count_ || writes_.overflowed) {
    rebuild();
    return;
  }
  // The entities stored since, where they stand; the places written of them
  // since are taken in below like any other, to no effect.
  if (words.size() > count_) {
    const std::size_t before = count_;
    count_ = words.size();
    cell_of_.resize(count_);
    slot_of_.resize(count_);
    for (std::size_t p = before; p < count_; ++p) place(static_cast<std::uint32_t>(p));
  }
  const auto first = reinterpret_cast<std::uintptr_t>(words_);
  for (const std::uint64_t* word : writes_.words) {
    // A word of another store changes nothing here.
    const auto at = reinterpret_cast<std::uintptr_t>(word);
    if (at < first) continue;
    const std::size_t position = (at - first) / sizeof(std::uint64_t);
    if (position < count_) relocate(static_cast<std::uint32_t>(position));
  }
  writes_.words.clear();
}

std::vector<std::uint32_t>* SearchGrid::near(std::uint16_t x, std::uint16_t z, std::uint32_t reach) {
  if (built_) {
    take_writes();
  } else {
    rebuild();
  }
  near_.clear();
  if (reach >= (1u << 15)) return nullptr;
  // The cells of each lane from the place less the reach to it plus the
  // reach, wrapping as the lanes do.
  const auto span_of = [&](std::uint16_t centre) {
    const auto low = static_cast<std::uint16_t>(centre - reach);
    const std::size_t first = low >> CELL_SHIFT;
    const std::size_t last = (std::size_t{low} + 2 * std::size_t{reach}) >> CELL_SHIFT;
    return std::pair{first, std::min(last - first + 1, LANE_CELLS)};
  };
  const auto [x0, xs] = span_of(x);
  const auto [z0, zs] = span_of(z);
  // Half the land or more: reading every cell's list costs more than the walk.
  if (2 * xs * zs > LANE_CELLS * LANE_CELLS) return nullptr;
  for (std::size_t j = 0; j < zs; ++j) {
    const std::size_t row = ((z0 + j) % LANE_CELLS) * LANE_CELLS;
    for (std::size_t i = 0; i < xs; ++i) {
      const std::vector<std::uint32_t>& cell = cells_[row + (x0 + i) % LANE_CELLS];
      near_.insert(near_.end(), cell.begin(), cell.end());
    }
  }
  return &near_;
}

std::span<std::uint64_t> SearchGrid::marks(std::size_t count) {
  const std::size_t words = (count + 63) / 64;
  if (marks_.size() < words) marks_.resize(words, 0);
  return std::span(marks_).first(words);
}

SearchGrid* bound_grid(const entity::EntityManager& store) {
  SearchGrid* grid = bound;
  return grid != nullptr && grid->bound_to(store) ? grid : nullptr;
}

SearchGrid* bound_grid_of_places(std::span<const std::uint64_t> places) {
  SearchGrid* grid = bound;
  if (grid == nullptr || grid->store() == nullptr) return nullptr;
  const std::span<const std::uint64_t> own = grid->store()->raw_positions();
  return own.data() == places.data() && own.size() == places.size() ? grid : nullptr;
}

SearchPass::SearchPass(SearchGrid& grid, const entity::EntityManager& store)
    : grid_(grid), before_(bound), listening_(grid.writes_) {
  grid_.bind(store);
  bound = &grid_;
}

SearchPass::~SearchPass() {
  bound = before_;
  grid_.unbind();
}

}  // namespace qel_game::search_grid
