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

// The finest cell: finer ones cost more to clear than they save.
constexpr unsigned FINEST_CELL_SHIFT = 10;
constexpr unsigned LANE_BITS = 16;
// The largest radius gridded with the small bodies: half the finest cell.
constexpr std::uint16_t SMALL_RADIUS = 1u << (FINEST_CELL_SHIFT - 1);
// A moved body's marks.
constexpr std::uint8_t MOVED = 1;
constexpr std::uint8_t LISTED_UNPLACED = 2;
constexpr std::size_t WORD_BITS = 64;

std::uint16_t lane(std::uint64_t raw, unsigned shift) { return static_cast<std::uint16_t>(raw >> shift); }

// The bits of `word` from bit `from` on.
std::uint64_t bits_from(std::uint64_t word, std::size_t from) { return word & (~std::uint64_t{0} << from); }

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
  wide_.largest = 0;
  for (std::size_t i = 0; i < count_; ++i) {
    radius_[i] = radius_of(i);
    Cells& cells = radius_[i] <= SMALL_RADIUS ? small_ : wide_;
    cells.largest = std::max(cells.largest, radius_[i]);
    if (unplaced(i)) unplaced_.push_back(static_cast<std::uint32_t>(i));
  }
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
  const std::size_t mark_words = (count_ + WORD_BITS - 1) / WORD_BITS;
  moved_bits_.assign(mark_words, 0);
  moved_words_.assign((mark_words + WORD_BITS - 1) / WORD_BITS, 0);
  moved_count_ = 0;
  // Room for a good share of the bodies to move before the grid is built again.
  moved_room_ = count_ / 4 + 64;
  writes_.reset(moved_room_);
}

void PairGrid::note_moved(std::size_t position) {
  if ((moved_[position] & MOVED) == 0) {
    if (moved_count_ == moved_room_) {
      writes_.overflowed = true;
      return;
    }
    ++moved_count_;
    moved_bits_[position / WORD_BITS] |= std::uint64_t{1} << (position % WORD_BITS);
    const std::size_t word = position / WORD_BITS;
    moved_words_[word / WORD_BITS] |= std::uint64_t{1} << (word % WORD_BITS);
  }
  // The body is judged again: its word may now stand for another body.
  if ((moved_[position] & LISTED_UNPLACED) == 0 && unplaced(position)) {
    unplaced_since_.push_back(static_cast<std::uint32_t>(position));
    moved_[position] |= LISTED_UNPLACED;
  }
  moved_[position] |= MOVED;
  radius_[position] = std::max(radius_[position], radius_of(position));
}

std::size_t PairGrid::next_moved(std::size_t from, std::size_t limit) const {
  if (from >= limit) return limit;
  std::size_t word = from / WORD_BITS;
  std::uint64_t bits = bits_from(moved_bits_[word], from % WORD_BITS);
  if (bits == 0) {
    // The next word that holds any before the limit, through the words' own bits.
    const std::size_t last_block = (limit - 1) / WORD_BITS / WORD_BITS;
    ++word;
    std::size_t block = word / WORD_BITS;
    if (block > last_block) return limit;
    std::uint64_t words = bits_from(moved_words_[block], word % WORD_BITS);
    while (words == 0) {
      if (++block > last_block) return limit;
      words = moved_words_[block];
    }
    word = block * WORD_BITS + static_cast<std::size_t>(std::countr_zero(words));
    if (word >= moved_bits_.size()) return limit;
    bits = moved_bits_[word];
  }
  return std::min(limit, word * WORD_BITS + static_cast<std::size_t>(std::countr_zero(bits)));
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
  query_.stamp = stamp_;
  query_.subject_raw = subject_raw;
  query_.radius = radius;
  query_.from = from;
  query_.whole = false;
  query_.near_first = 0;
  query_near_.clear();
  for (const Cells* cells_of : {&small_, &wide_}) {
    const Cells& cells = *cells_of;
    // A grid is looked through only when it holds any.
    if (cells.placed.empty()) continue;
    const std::uint32_t reach = std::uint32_t{radius} + cells.largest;
    const unsigned shift = cells.shift;
    // A reach of half a lane or more takes in too many places to pass any over.
    if (2 * reach >= (1u << LANE_BITS) - (1u << shift)) {
      query_.whole = true;
      return;
    }
    const std::size_t lane_cells = cells.lane_cells;
    // The cells of each lane from the subject's place less the reach to it
    // plus the reach, wrapping as the lanes do.
    const auto span_of = [&](std::uint16_t centre) {
      const auto low = static_cast<std::uint16_t>(centre - reach);
      const std::size_t first = low >> shift;
      const std::size_t last = (std::size_t{low} + 2 * std::size_t{reach}) >> shift;
      return std::pair{first, std::min(last - first + 1, lane_cells)};
    };
    const auto [x0, xs] = span_of(lane(subject_raw, 0));
    const auto [z0, zs] = span_of(lane(subject_raw, 32));
    if (xs > QUERY_LANE_CELLS || zs > QUERY_LANE_CELLS) {
      query_.whole = true;
      return;
    }
    // A lane holds a power of two of cells: the wrap is a mask.
    const std::size_t wrap = lane_cells - 1;
    const std::uint32_t* const start = cells.start.data();
    const Placed* const placed = cells.placed.data();
    for (std::size_t dz = 0; dz < zs; ++dz) {
      const std::size_t row = ((z0 + dz) & wrap) * lane_cells;
      for (std::size_t dx = 0; dx < xs; ++dx) {
        const std::size_t cell = row + ((x0 + dx) & wrap);
        // A cell lists its bodies in store order: those at or after `from`
        // are its last ones.
        const Placed* const first = placed + start[cell];
        for (const Placed* at = placed + start[cell + 1]; at != first && at[-1].position >= from;) {
          --at;
          if (active_pair::pair_broad_phase_overlaps_raw(subject_raw, radius, at->raw, at->radius)) {
            query_near_.push_back(at->position);
          }
        }
      }
    }
  }
  std::ranges::sort(query_near_);
  // The records of the bodies in reach that no earlier query of the pass
  // named are asked for now, while the walk looks at the first ones: the
  // subjects come in store order, and their reaches overlap.
  for (auto near = std::ranges::upper_bound(query_near_, prefetched_to_); near != query_near_.end(); ++near) {
    entity::prefetch_record(store_->entities(), *near);
  }
  if (!query_near_.empty()) prefetched_to_ = std::max<std::size_t>(prefetched_to_, query_near_.back());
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
  // The moved bodies, by their places now.
  if (moved_count_ != 0) {
    for (std::size_t position = next_moved(from, next); position < next; position = next_moved(position + 1, next)) {
      if (active_pair::pair_broad_phase_overlaps_raw(subject_raw, subject_radius, words_[position], radius_[position])) {
        next = position;
        break;
      }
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
