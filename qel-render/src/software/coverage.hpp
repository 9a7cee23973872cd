#pragma once

// Which pixels of the frame the primitives drawn later in a flush have already
// written. A run of primitives that write their pixels without reading the
// frame can be drawn last one first: each then writes only the pixels no later
// one has taken, and the frame ends as it would have in queue order, with most
// of the overdrawn pixels never worked out.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "qel_render/software/raster.hpp"

namespace qel_render::software {

class Coverage {
 public:
  enum class State : std::uint8_t { None, Some, All };

  // Every pixel of a `width` x `height` frame uncovered.
  void reset(std::uint32_t width, std::uint32_t height);

  // How much of the pixels x0 .. x1 - 1 of row y is covered (x0 < x1, inside the frame).
  State state(std::int32_t y, std::int32_t x0, std::int32_t x1) const {
    const std::int32_t first = x0 & ~63;
    if (x1 - first > 128) return state_wide(y, x0, x1);
    // Within two words: the common case.
    const std::uint64_t* bits = row(y) + first / 64;
    const std::uint64_t m0 = mask_from(x0, x1, first);
    const std::uint64_t m1 = x1 - first > 64 ? mask_from(first + 64, x1, first + 64) : 0;
    const std::uint64_t c0 = bits[0] & m0;
    const std::uint64_t c1 = m1 != 0 ? bits[1] & m1 : 0;
    return c0 == m0 && c1 == m1 ? State::All : (c0 | c1) != 0 ? State::Some : State::None;
  }
  // Whether every pixel of the rectangle (x1 and y1 exclusive, inside the frame) is covered.
  bool covers(const ClipRect& r) const;
  // Calls `run(a, b)` for each run a .. b - 1 of uncovered pixels within x0 .. x1 - 1 of row y.
  template <typename Run>
  void each_uncovered(std::int32_t y, std::int32_t x0, std::int32_t x1, Run&& run) const;

  // For walks over many rows of short spans: a row's words, found once and
  // then moved on by `row_stride` a row, read and covered 64 pixels at a time.
  // A walk that covers pixels through them says first which rows it may
  // cover (`touch_rows`), and may not while `holding`.
  std::uint64_t* row_words(std::int32_t y) { return row(y); }
  std::size_t row_stride() const { return words_; }
  bool holding() const { return holding_; }
  void touch_rows(std::int32_t y0, std::int32_t y1) {
    dirty_top_ = std::min(dirty_top_, y0);
    dirty_bottom_ = std::max(dirty_bottom_, y1);
  }
  // The pixels x0 .. x0 + n - 1 (n = 1 .. 64) of the row at `words` as bits,
  // pixel x0 at bit 0: set where not covered.
  static std::uint64_t open_bits(const std::uint64_t* words, std::int32_t x0, std::int32_t n) {
    const std::uint64_t* p = words + x0 / 64;
    const int shift = x0 & 63;
    // The word after this one is read as well (the next row's first, or the
    // spare word after the last row): what it gives lies past the pixels.
    const std::uint64_t covered = (p[0] >> shift) | ((p[1] << (63 - shift)) << 1);
    return ~covered & (ALL >> (64 - n));
  }
  // Covers the pixels whose bits (pixel x0 at bit 0) `bits` holds.
  static void cover_bits(std::uint64_t* words, std::int32_t x0, std::uint64_t bits) {
    std::uint64_t* p = words + x0 / 64;
    const int shift = x0 & 63;
    p[0] |= bits << shift;
    p[1] |= (bits >> (63 - shift)) >> 1;  // nothing when the pixels end in this word
  }

  // Covers pixels x0 .. x1 - 1 of row y.
  void cover(std::int32_t y, std::int32_t x0, std::int32_t x1) {
    if (holding_) {
      held_.push_back({y, x0, x1});
    } else {
      set(y, x0, x1);
    }
  }
  // Between `hold` and `commit` what is covered only counts from the commit
  // on: a primitive drawn in two parts (a concave quad's two triangles, which
  // may overlap) must not hide its own pixels.
  void hold() { holding_ = true; }
  void commit();

 private:
  struct Span {
    std::int32_t y, x0, x1;
  };
  static constexpr std::uint64_t ALL = ~std::uint64_t{0};
  // The bits of x0 .. x1 - 1 within the word holding bit `first` (x0 >= first).
  static std::uint64_t mask_from(std::int32_t x0, std::int32_t x1, std::int32_t first) {
    const std::int32_t hi = std::min(x1 - first, 64);  // 1..64
    return (ALL << (x0 - first)) & (ALL >> (64 - hi));
  }
  std::uint64_t* row(std::int32_t y) { return bits_.data() + static_cast<std::size_t>(y) * words_; }
  const std::uint64_t* row(std::int32_t y) const { return bits_.data() + static_cast<std::size_t>(y) * words_; }
  void set(std::int32_t y, std::int32_t x0, std::int32_t x1) {
    const std::int32_t first = x0 & ~63;
    if (x1 - first > 128) {
      set_wide(y, x0, x1);
    } else {
      std::uint64_t* bits = row(y) + first / 64;
      bits[0] |= mask_from(x0, x1, first);
      if (x1 - first > 64) bits[1] |= mask_from(first + 64, x1, first + 64);
    }
    dirty_top_ = std::min(dirty_top_, y);
    dirty_bottom_ = std::max(dirty_bottom_, y + 1);
  }
  State state_wide(std::int32_t y, std::int32_t x0, std::int32_t x1) const;
  void set_wide(std::int32_t y, std::int32_t x0, std::int32_t x1);

  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  std::size_t words_ = 0;  // 64-bit words per row
  std::vector<std::uint64_t> bits_;
  // Rows that may have covered pixels, so that a reset clears only those.
  std::int32_t dirty_top_ = 0;
  std::int32_t dirty_bottom_ = 0;
  bool holding_ = false;
  std::vector<Span> held_;
};

template <typename Run>
void Coverage::each_uncovered(std::int32_t y, std::int32_t x0, std::int32_t x1, Run&& run) const {
  const std::uint64_t* bits = row(y);
  std::int32_t open_from = -1;  // start of a run that goes on into the next word
  for (std::int32_t first = x0 & ~63; first < x1; first += 64) {
    std::uint64_t open = ~bits[first / 64] & mask_from(std::max(x0, first), x1, first);
    std::int32_t at = 0;
    while (at < 64) {
      if (open_from < 0) {
        if (open == 0) break;
        at = std::countr_zero(open);
        open_from = first + at;
      }
      const int length = std::countr_one(open >> at);
      at += length;
      if (at >= 64) break;  // the run may go on
      run(open_from, first + at);
      open_from = -1;
      open &= ALL << at;
    }
  }
  if (open_from >= 0) run(open_from, x1);
}

}  // namespace qel_render::software
