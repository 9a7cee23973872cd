#include "qel_game/families/common/pair_grid.hpp"

#include <algorithm>
#include <bit>
#include <limits>
#include <span>

#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/actors/record_prefetch.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_game/families/common/active_pair.hpp"

namespace qel_game::pair_grid {

namespace {

constexpr std::uint32_t NONE = std::numeric_limits<std::uint32_t>::max();
// The finest cell: finer ones cost more to clear than they save.
constexpr unsigned FINEST_CELL_SHIFT = 10;
constexpr unsigned LANE_BITS = 16;
// The largest radius gridded with the small bodies: half the finest cell.
constexpr std::uint16_t SMALL_RADIUS = 1u << (FINEST_CELL_SHIFT - 1);
// A moved body's marks.
constexpr std::uint8_t MOVED = 1;
constexpr std::uint8_t LISTED_UNPLACED = 2;

std::uint16_t lane(std::uint64_t raw, unsigned shift) { return static_cast<std::uint16_t>(raw >> shift); }

// The largest collision radius of any model the cache holds: no body's
// model, whichever slot its state selects, reaches further.
std::uint16_t largest_radius(const resource_cache::ResourceCache& cache) {
  std::uint16_t largest = 0;
  for (const auto& layer : cache.layers()) {
    if (!layer.level.models) continue;
    for (const auto& model : layer.level.models->entries) largest = std::max(largest, model.collision_radius);
  }
  return largest;
}

}  // namespace

std::size_t PairGrid::Cells::cell_of(std::uint64_t raw) const {
  const std::size_t x = lane(raw, 0) >> shift;
  const std::size_t z = lane(raw, 32) >> shift;
  return z * lane_cells + x;
}

void PairGrid::bind(const entity::EntityManager& store, const resource_cache::ResourceCache& cache) {
  store_ = &store;
  cache_ = &cache;
  rebuild();
}

void PairGrid::unbind() {
  store_ = nullptr;
  cache_ = nullptr;
  words_ = nullptr;
  query_.stamp = 0;
}

std::optional<std::uint16_t> PairGrid::model_radius(std::uint16_t number) {
  if (model_radii_.empty()) model_radii_.assign(std::size_t{std::numeric_limits<std::uint16_t>::max()} + 1, 0);
  std::uint32_t& known = model_radii_[number];
  if (known == 0) {
    const auto* model = cache_->global_model(number);
    known = model != nullptr ? std::uint32_t{model->collision_radius} + 2 : 1;
    models_looked_up_.push_back(number);
  }
  if (known == 1) return std::nullopt;
  return static_cast<std::uint16_t>(known - 2);
}

bool PairGrid::unplaced(std::size_t position) {
  const entity::Entity& e = store_->entities()[position];
  const auto slot = active_pair::state_model_slot(e.state_flags);
  const bool resolved = slot && model_radius(e.model_slots[*slot].value_or(0)).has_value();
  return !active_pair::candidate_screened_by_place(e.state_flags, e.attached_entity_handle, e.attachment_age_micros,
                                                   resolved);
}

std::uint16_t PairGrid::radius_of(std::size_t position) {
  // Each slot as the pair's body reads it: an empty one names model 0.
  std::uint16_t largest = 0;
  for (const auto& slot : store_->entities()[position].model_slots) {
    largest = std::max(largest, model_radius(slot.value_or(0)).value_or(0));
  }
  return largest;
}

void PairGrid::rebuild() {
  const std::span<const std::uint64_t> words = store_->raw_positions();
  words_ = words.data();
  count_ = words.size();
  ++stamp_;
  query_.stamp = 0;
  prefetched_to_ = 0;
  // The cache's models are looked up again for each build.
  for (const std::uint16_t number : models_looked_up_) model_radii_[number] = 0;
  models_looked_up_.clear();
  radius_.resize(count_);
  cell_.resize(count_);
  unplaced_.clear();
  small_.largest = 0;
  for (std::size_t i = 0; i < count_; ++i) {
    radius_[i] = radius_of(i);
    if (radius_[i] <= SMALL_RADIUS) small_.largest = std::max(small_.largest, radius_[i]);
    if (unplaced(i)) unplaced_.push_back(static_cast<std::uint32_t>(i));
  }
  // The wide cells reach as far as any model, so that they hold a moved body
  // whatever its models.
  wide_.largest = largest_radius(*cache_);
  const auto fill = [&](Cells& cells, bool small) {
    // A cell at least as wide as the longest reach of its bodies, twice the
    // largest radius, so that a query looks through few cells a lane.
    cells.shift = std::clamp(static_cast<unsigned>(std::bit_width(2u * cells.largest)), FINEST_CELL_SHIFT, LANE_BITS);
    cells.lane_cells = std::size_t{1} << (LANE_BITS - cells.shift);
    const std::size_t n = cells.lane_cells * cells.lane_cells;
    std::vector<std::uint32_t>& start = cells.start;
    start.assign(n + 1, 0);
    // Each body's cell, counted and then placed.
    for (std::size_t i = 0; i < count_; ++i) {
      if ((radius_[i] <= SMALL_RADIUS) != small) continue;
      cell_[i] = static_cast<std::uint32_t>(cells.cell_of(words[i]));
      ++start[cell_[i] + 1];
    }
    for (std::size_t c = 0; c < n; ++c) start[c + 1] += start[c];
    fill_.assign(start.begin(), start.end() - 1);
    cells.placed.resize(start[n]);
    for (std::size_t i = 0; i < count_; ++i) {
      if ((radius_[i] <= SMALL_RADIUS) != small) continue;
      cells.placed[fill_[cell_[i]]++] = {static_cast<std::uint32_t>(i), radius_[i], words[i]};
    }
  };
  fill(small_, true);
  fill(wide_, false);
  unplaced_since_.clear();
  moved_.assign(count_, 0);
  listed_cell_.assign(count_, NONE);
  moved_head_.assign(wide_.lane_cells * wide_.lane_cells, NONE);
  // Room for a good share of the bodies to move before the grid is built again.
  const std::size_t room = count_ / 4 + 64;
  moves_.clear();
  moves_.reserve(room);
  writes_.reset(room);
}

void PairGrid::note_moved(std::size_t position) {
  if (moves_.size() == moves_.capacity()) {
    writes_.overflowed = true;
    return;
  }
  // The body is judged again: its word may now stand for another body.
  if ((moved_[position] & LISTED_UNPLACED) == 0 && unplaced(position)) {
    unplaced_since_.push_back(static_cast<std::uint32_t>(position));
    moved_[position] |= LISTED_UNPLACED;
  }
  moved_[position] |= MOVED;
  radius_[position] = std::max(radius_[position], radius_of(position));
  const std::size_t cell = wide_.cell_of(words_[position]);
  // A body written again in the cell it was last listed in is listed there
  // already: its entry is read by the place it stands at when looked at.
  if (listed_cell_[position] == cell) return;
  listed_cell_[position] = static_cast<std::uint32_t>(cell);
  moves_.push_back({static_cast<std::uint32_t>(position), moved_head_[cell], static_cast<std::uint32_t>(cell)});
  moved_head_[cell] = static_cast<std::uint32_t>(moves_.size() - 1);
}

void PairGrid::take_writes() {
  const std::span<const std::uint64_t> words = store_->raw_positions();
  if (words.data() != words_ || words.size() < count_ || writes_.overflowed) {
    rebuild();
    return;
  }
  if (writes_.words.empty()) return;
  const auto first = reinterpret_cast<std::uintptr_t>(words_);
  const std::uint64_t* previous = nullptr;
  for (const std::uint64_t* word : writes_.words) {
    // A place written lane by lane is one move: the body as it stands now is
    // taken in once.
    if (word == previous) continue;
    previous = word;
    // A word of another store, or of a body added since the build (which
    // every walk looks at), changes nothing here.
    const auto at = reinterpret_cast<std::uintptr_t>(word);
    if (at < first) continue;
    const std::size_t position = (at - first) / sizeof(std::uint64_t);
    if (position < count_) note_moved(position);
    if (writes_.overflowed) break;
  }
  writes_.words.clear();
  if (writes_.overflowed) rebuild();
}

void PairGrid::begin_query(std::uint64_t subject_raw, std::uint16_t radius, std::size_t from) {
  // The moved cells are filled as far as they are counted.
  query_.stamp = stamp_;
  query_.subject_raw = subject_raw;
  query_.radius = radius;
  query_.from = from;
  query_.whole = false;
  query_.near_first = 0;
  query_.moved_cells = 0;
  query_.moves_seen = moves_.size();
  query_.moved_first = 0;
  query_near_.clear();
  query_moved_.clear();
  for (const Cells* cells : {&small_, &wide_}) {
    const bool wide = cells == &wide_;
    // The small bodies' cells are looked through only when they hold any;
    // the wide ones also hold the moved bodies.
    if (!wide && cells->placed.empty()) continue;
    const std::uint32_t reach = std::uint32_t{radius} + cells->largest;
    const std::uint32_t cell_width = 1u << cells->shift;
    // A reach of half a lane or more takes in too many places to pass any over.
    if (2 * reach >= (1u << LANE_BITS) - cell_width) {
      query_.whole = true;
      return;
    }
    // The cells of each lane from the subject's place less the reach to it
    // plus the reach, wrapping as the lanes do.
    const auto span_of = [&](std::uint16_t centre) {
      const auto low = static_cast<std::uint16_t>(centre - reach);
      const std::size_t first = low >> cells->shift;
      const std::size_t last = (std::size_t{low} + 2 * std::size_t{reach}) >> cells->shift;
      return std::pair{first, std::min(last - first + 1, cells->lane_cells)};
    };
    const auto [x0, xs] = span_of(lane(subject_raw, 0));
    const auto [z0, zs] = span_of(lane(subject_raw, 32));
    if (xs > QUERY_LANE_CELLS || zs > QUERY_LANE_CELLS) {
      query_.whole = true;
      return;
    }
    for (std::size_t dz = 0; dz < zs; ++dz) {
      for (std::size_t dx = 0; dx < xs; ++dx) {
        // A lane holds a power of two of cells: the wrap is a mask.
        const std::size_t wrap = cells->lane_cells - 1;
        const std::size_t cell = ((z0 + dz) & wrap) * cells->lane_cells + ((x0 + dx) & wrap);
        const Placed* first = cells->placed.data() + cells->start[cell];
        const Placed* end = cells->placed.data() + cells->start[cell + 1];
        if (wide) {
          query_.moved_cell[query_.moved_cells++] = static_cast<std::uint32_t>(cell);
          for (std::uint32_t m = moved_head_[cell]; m != NONE; m = moves_[m].next) {
            if (moves_[m].position >= from) query_moved_.push_back(moves_[m].position);
          }
        }
        // A cell lists its bodies in store order: those at or after `from`
        // are its last ones.
        for (const Placed* at = end; at != first && at[-1].position >= from;) {
          --at;
          if (active_pair::pair_broad_phase_overlaps_raw(subject_raw, radius, at->raw, at->radius)) {
            query_near_.push_back(at->position);
          }
        }
      }
    }
  }
  std::ranges::sort(query_near_);
  std::ranges::sort(query_moved_);
  // The records of the bodies in reach that no earlier query of the pass
  // named are asked for now, while the walk looks at the first ones: the
  // subjects come in store order, and their reaches overlap.
  for (auto near = std::ranges::upper_bound(query_near_, prefetched_to_); near != query_near_.end(); ++near) {
    entity::prefetch_record(store_->entities(), *near);
  }
  if (!query_near_.empty()) prefetched_to_ = std::max<std::size_t>(prefetched_to_, query_near_.back());
}

void PairGrid::take_query_moves(std::size_t from) {
  const auto cells = std::span(query_.moved_cell).first(query_.moved_cells);
  for (; query_.moves_seen < moves_.size(); ++query_.moves_seen) {
    const Move& move = moves_[query_.moves_seen];
    // No later call of the query looks before its `from`.
    if (move.position < from || std::ranges::find(cells, move.cell) == cells.end()) continue;
    query_moved_.insert(std::ranges::upper_bound(query_moved_, move.position), move.position);
  }
}

std::size_t PairGrid::next_near(std::size_t from, std::uint64_t subject_raw, std::uint16_t subject_radius) {
  take_writes();
  if (from >= count_) return from;
  if (query_.stamp != stamp_ || query_.subject_raw != subject_raw || query_.radius != subject_radius ||
      from < query_.from) {
    begin_query(subject_raw, subject_radius, from);
  }
  if (query_.whole) return from;
  query_.from = from;

  std::size_t next = count_;  // the bodies added since the build are looked at
  // The bodies in reach by their places as built; one moved since is looked
  // at by its place now.
  while (query_.near_first < query_near_.size() && query_near_[query_.near_first] < from) ++query_.near_first;
  for (std::size_t n = query_.near_first; n < query_near_.size(); ++n) {
    if ((moved_[query_near_[n]] & MOVED) == 0) {
      next = query_near_[n];
      break;
    }
  }
  // The moved bodies listed in the query's wide cells, by their places now.
  take_query_moves(from);
  while (query_.moved_first < query_moved_.size() && query_moved_[query_.moved_first] < from) ++query_.moved_first;
  for (std::size_t m = query_.moved_first; m < query_moved_.size() && query_moved_[m] < next; ++m) {
    const std::uint32_t position = query_moved_[m];
    if (active_pair::pair_broad_phase_overlaps_raw(subject_raw, subject_radius, words_[position], radius_[position])) {
      next = position;
      break;
    }
  }
  const auto unplaced = std::lower_bound(unplaced_.begin(), unplaced_.end(), from);
  if (unplaced != unplaced_.end()) next = std::min<std::size_t>(next, *unplaced);
  for (const std::uint32_t position : unplaced_since_) {
    if (position >= from && position < next) next = position;
  }
  return next;
}

GridPass::GridPass(PairGrid& grid, const entity::EntityManager& store, const resource_cache::ResourceCache& cache)
    : grid_(grid), listening_(grid.writes_) {
  grid_.bind(store, cache);
}

GridPass::~GridPass() { grid_.unbind(); }

}  // namespace qel_game::pair_grid
