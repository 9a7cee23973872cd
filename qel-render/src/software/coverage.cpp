/*
 * Keeps one bit per pixel in rows of 64-bit words and does the work too long for the header:
 * clearing, spans of more than two words, rectangle tests and held spans. `cover` sets bits at
 * once or, while holding, queues the span until `commit` writes it through `set`. `set` widens the
 * range of dirty rows, which lets `reset` clear only those rows and `covers` refuse a rectangle
 * early.
 */
#include "qel_render/software/coverage.hpp"

#include <algorithm>
#include <cstring>

namespace qel_render::software {

void Coverage::reset(std::uint32_t width, std::uint32_t height) {
  const std::size_t words = (std::size_t{width} + 63) / 64;
  if (width != width_ || height != height_) {
    width_ = width;
    height_ = height;
    words_ = words;
    bits_.assign(words_ * height_ + 1, 0);  // and a spare word, see `open_bits`
  } else if (dirty_top_ < dirty_bottom_) {
    std::memset(row(dirty_top_), 0,
                static_cast<std::size_t>(dirty_bottom_ - dirty_top_) * words_ * sizeof(std::uint64_t));
  }
  // An empty range: the first covered row y turns it into y .. y + 1, since min and max then both
  // take the new value.
  dirty_top_ = static_cast<std::int32_t>(height_);
  dirty_bottom_ = 0;
  holding_ = false;
  held_.clear();
}

Coverage::State Coverage::state_wide(std::int32_t y, std::int32_t x0, std::int32_t x1) const {
  const std::uint64_t* bits = row(y);
  bool any = false, all = true;
  for (std::int32_t at = x0 & ~63; at < x1; at += 64) {
    // For x0 = 10 and x1 = 200 the four masks hold 54, 64, 64 and 8 bits.
    const std::uint64_t mask = mask_from(std::max(x0, at), x1, at);
    const std::uint64_t covered = bits[at / 64] & mask;
    any = any || covered != 0;
    all = all && covered == mask;
  }
  return all ? State::All : any ? State::Some : State::None;
}

bool Coverage::covers(const ClipRect& r) const {
  if (r.x0 >= r.x1 || r.y0 >= r.y1) return true;
  // Rows outside the dirty range have no covered pixel.
  if (r.y0 < dirty_top_ || r.y1 > dirty_bottom_) return false;
  const std::int32_t first = r.x0 & ~63;
  const std::size_t w = static_cast<std::size_t>(first) / 64;
  if (r.x1 - first <= 128) {  // one or two words a row
    const std::uint64_t m0 = mask_from(r.x0, r.x1, first);
    const std::uint64_t m1 = r.x1 - first > 64 ? mask_from(first + 64, r.x1, first + 64) : 0;
    for (std::int32_t y = r.y0; y < r.y1; ++y) {
      const std::uint64_t* bits = row(y) + w;
      if ((bits[0] & m0) != m0 || (m1 != 0 && (bits[1] & m1) != m1)) return false;
    }
    return true;
  }
  for (std::int32_t y = r.y0; y < r.y1; ++y) {
    if (state(y, r.x0, r.x1) != State::All) return false;
  }
  return true;
}

void Coverage::set_wide(std::int32_t y, std::int32_t x0, std::int32_t x1) {
  std::uint64_t* bits = row(y);
  for (std::int32_t at = x0 & ~63; at < x1; at += 64) bits[at / 64] |= mask_from(std::max(x0, at), x1, at);
}

void Coverage::commit() {
  for (const Span& s : held_) set(s.y, s.x0, s.x1);
  held_.clear();
  holding_ = false;
}

}  // namespace qel_render::software
