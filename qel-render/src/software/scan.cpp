#include "qel_render/software/scan.hpp"

#include <algorithm>
#include <bit>

#include "qel_core/fatal.hpp"
#include "qel_render/software/coverage.hpp"
#include "qel_render/software/spans.hpp"

namespace qel_render::software::scan {

namespace {

using attr::AttributeClass;

// Side codes of chain pieces: which region of the clip columns a piece lies in.
constexpr std::uint8_t LEFT_OUTSIDE = 1;
constexpr std::uint8_t INSIDE = 2;
constexpr std::uint8_t RIGHT_OUTSIDE = 4;

struct Piece {
  std::uint8_t from = 0;
  std::uint8_t to = 0;
  std::uint8_t side = INSIDE;
};

struct Pieces {
  std::array<Piece, CHAIN_CAPACITY> items{};
  std::size_t length = 0;

  void push(std::size_t from, std::size_t to, std::uint8_t side) {
    if (length == items.size()) qel_core::fatal_stop("software raster chain table overflow");
    items[length++] = {static_cast<std::uint8_t>(from), static_cast<std::uint8_t>(to), side};
  }
};

bool outside_on_same_side(const Piece& a, const Piece& b) {
  return (a.side == LEFT_OUTSIDE && b.side == LEFT_OUTSIDE) || (a.side == RIGHT_OUTSIDE && b.side == RIGHT_OUTSIDE);
}

struct Columns {
  std::int32_t left;   // clip x0 in 16.16
  std::int32_t right;  // clip x1 in 16.16

  std::uint8_t region(std::int32_t x) const { return x < left ? LEFT_OUTSIDE : x > right ? RIGHT_OUTSIDE : INSIDE; }
  std::int32_t column(std::uint8_t side) const { return side == LEFT_OUTSIDE ? left : right; }

  void clamp(Vertex& v, const Vertex& other) const {
    const std::uint8_t side = region(v[X]);
    if (side != INSIDE) attr::clamp_vertex(v, other, column(side));
  }
};

// Cuts the piece a -> b wherever it crosses a clip column (`split_vertex`);
// each part takes the side code of the region it lies in.
void split_chain_sides(SoftwareRaster& raster, const Columns& columns, std::size_t a, std::size_t b, Pieces& out) {
  const Vertex from = raster.pool[a];
  const Vertex to = raster.pool[b];
  const std::uint8_t ra = columns.region(from[X]);
  const std::uint8_t rb = columns.region(to[X]);
  if (ra == rb) {
    out.push(a, b, ra);
    return;
  }
  std::array<std::uint8_t, 2> crossed{};  // sides whose columns are crossed, in walking order
  std::size_t cuts = 0;
  if (ra != INSIDE) crossed[cuts++] = ra;
  if (rb != INSIDE) crossed[cuts++] = rb;
  std::uint8_t side = ra;
  std::size_t start = a;
  for (std::size_t k = 0; k < cuts; ++k) {
    const std::int32_t clip_x = columns.column(crossed[k]);
    Vertex v = attr::interpolate(from, to, fixed::clip_ratio(from[X], to[X], clip_x));
    v[X] = clip_x;
    const std::size_t cut = raster.append_vertex(v);
    out.push(start, cut, side);
    start = cut;
    side = k + 1 < cuts ? INSIDE : rb;
  }
  out.push(start, b, rb);
}

// Drops the chain's parts above row `top` (`clip_chain_top`), then splits the
// rest at the clip columns.
void cut_chain(SoftwareRaster& raster, const Chain& chain, std::int32_t top, const Columns& columns, Pieces& out) {
  for (std::size_t k = 0; k + 1 < chain.length; ++k) {
    std::size_t a = chain.vertices[k];
    const std::size_t b = chain.vertices[k + 1];
    const std::int32_t ya = raster.pool[a][Y];
    const std::int32_t yb = raster.pool[b][Y];
    if (yb <= top) continue;
    if (ya < top) {
      const std::int64_t above = std::int64_t{top} - ya;
      const std::int64_t rows = std::int64_t{yb} - ya;
      const std::int32_t t = above >= rows ? fixed::ONE : static_cast<std::int32_t>((above << 31) / rows);
      Vertex v = attr::interpolate(raster.pool[a], raster.pool[b], t);
      v[Y] = top;
      a = raster.append_vertex(v);
    }
    split_chain_sides(raster, columns, a, b, out);
  }
}

std::size_t vertex_from_edge(SoftwareRaster& raster, const attr::Edge& edge) {
  return raster.append_vertex(edge.vertex());
}

}  // namespace

void scan_polygon(SoftwareRaster& raster, unsigned corners, const FrameTarget& target, const ScanContext& context,
                  std::uint32_t stack) {
  auto& pool = raster.pool;
  raster.vertex_count = corners;
  std::size_t top = 0;
  std::int32_t min_y = pool[0][Y], max_y = min_y, min_x = pool[0][X], max_x = min_x;
  for (std::size_t i = 1; i < corners; ++i) {
    if (pool[i][Y] < min_y) {
      min_y = pool[i][Y];
      top = i;
    }
    max_y = std::max(max_y, pool[i][Y]);
    min_x = std::min(min_x, pool[i][X]);
    max_x = std::max(max_x, pool[i][X]);
  }
  const ClipRect& clip = context.clip;
  const Columns columns{clip.x0 * 65536, clip.x1 * 65536};
  if (min_y >= max_y || clip.y0 >= max_y || min_y >= clip.y1 || min_x >= max_x || columns.left >= max_x ||
      min_x >= columns.right) {
    return;
  }

  // The left chain walks backward from the top vertex, the right chain forward,
  // each down to a vertex on the bottom row.
  bool upward[2] = {false, false};
  Chain* chains[2] = {&raster.left_chain, &raster.right_chain};
  for (int side = 0; side < 2; ++side) {
    Chain& chain = *chains[side];
    chain.clear();
    chain.push(top);
    std::size_t at = top;
    for (unsigned walked = 0; pool[at][Y] < max_y && walked < corners; ++walked) {
      const std::size_t next = side == 0 ? (at + corners - 1) % corners : (at + 1) % corners;
      if (pool[next][Y] < pool[at][Y]) upward[side] = true;
      chain.push(next);
      at = next;
    }
  }
  if ((upward[0] || upward[1]) && corners == 4) {
    // Not monotone in y (a concave quad): draw it as two triangles sharing the
    // diagonal from the offending chain's second vertex to its last.
    const int step = upward[1] ? 1 : 3;
    std::array<std::size_t, 4> c{};
    for (std::size_t k = 0; k < 4; ++k) c[k] = (top + k * static_cast<std::size_t>(step)) % 4;
    const std::array<Vertex, 4> saved = {pool[0], pool[1], pool[2], pool[3]};
    if (context.coverage != nullptr) context.coverage->hold();
    const std::uint32_t lowered = stack - 416;
    pool[0] = saved[c[0]];
    pool[1] = saved[c[1]];
    pool[2] = saved[c[3]];
    scan_polygon(raster, 3, target, context, lowered);
    pool[0] = saved[c[2]];
    pool[1] = saved[c[1]];
    pool[2] = saved[c[3]];
    scan_polygon(raster, 3, target, context, lowered);
    if (context.coverage != nullptr) context.coverage->commit();
    return;
  }

  const AttributeClass c = attr::class_of_mode(raster.span_mode);
  if (min_x < columns.left || max_x >= columns.right || min_y < clip.y0) {
    if (!clip_chains(raster, c, clip)) return;
  }
  fill_chains(raster, c, target, context, stack);
}

bool clip_chains(SoftwareRaster& raster, AttributeClass c, const ClipRect& clip) {
  auto& pool = raster.pool;
  if (raster.left_chain.length < 2 || raster.right_chain.length < 2) return false;
  const Columns columns{clip.x0 * 65536, clip.x1 * 65536};
  const std::int32_t top = std::max<std::int32_t>(pool[raster.left_chain.vertices[0]][Y], clip.y0);
  Pieces left, right;
  cut_chain(raster, raster.left_chain, top, columns, left);
  cut_chain(raster, raster.right_chain, top, columns, right);
  if (left.length == 0 || right.length == 0) return false;

  // Pieces wholly outside on one side together draw nothing: skip them.
  std::size_t li = 0, ri = 0;
  std::int32_t row = top;
  while (outside_on_same_side(left.items[li], right.items[ri])) {
    const std::int32_t zl = pool[left.items[li].to][Y];
    const std::int32_t zr = pool[right.items[ri].to][Y];
    if (zl <= zr) {
      ++li;
      row = zl;
    }
    if (zr <= zl) {
      ++ri;
      row = zr;
    }
    if (li >= left.length || ri >= right.length) return false;
  }

  attr::Edge el, er;
  const auto start_edge = [&](attr::Edge& edge, const Piece& piece) {
    attr::init_edge(c, edge, pool[piece.from], pool[piece.to]);
  };
  start_edge(el, left.items[li]);
  start_edge(er, right.items[ri]);
  el.advance_to(row);
  er.advance_to(row);

  Chain& out_left = raster.left_chain;
  Chain& out_right = raster.right_chain;
  out_left.clear();
  out_right.clear();
  // `edge_vertex` on both chains, and `break_into_bottom` at the end: a vertex
  // from each edge's values at the current row, moved onto a clip column where
  // it lies outside.
  const auto edge_vertices = [&] {
    const Vertex l = el.vertex();
    const Vertex r = er.vertex();
    const std::size_t vl = vertex_from_edge(raster, el);
    const std::size_t vr = vertex_from_edge(raster, er);
    columns.clamp(pool[vl], r);
    columns.clamp(pool[vr], l);
    out_left.push(vl);
    out_right.push(vr);
  };
  edge_vertices();

  for (;;) {
    const std::int32_t zl = pool[left.items[li].to][Y];
    const std::int32_t zr = pool[right.items[ri].to][Y];
    const std::int32_t z = std::min(zl, zr);
    const std::int32_t bottom = std::min<std::int32_t>(z, clip.y1);
    el.advance_to(bottom);
    er.advance_to(bottom);
    const std::size_t next_li = li + (zl == z ? 1 : 0);
    const std::size_t next_ri = ri + (zr == z ? 1 : 0);
    if (z >= clip.y1 || next_li >= left.length || next_ri >= right.length ||
        outside_on_same_side(left.items[next_li], right.items[next_ri])) {
      edge_vertices();
      return true;
    }
    const Vertex l = el.vertex();
    const Vertex r = er.vertex();
    const auto end_vertex = [&](const Piece& piece, const attr::Edge& edge, const Vertex& other) {
      const std::size_t v =
          pool[piece.to][Y] > bottom ? vertex_from_edge(raster, edge) : raster.append_vertex(pool[piece.to]);
      columns.clamp(pool[v], other);
      return v;
    };
    if (next_li != li) {
      out_left.push(end_vertex(left.items[li], el, r));
      li = next_li;
      start_edge(el, left.items[li]);
    }
    if (next_ri != ri) {
      out_right.push(end_vertex(right.items[ri], er, l));
      ri = next_ri;
      start_edge(er, right.items[ri]);
    }
  }
}

namespace {

// Rows waiting for the span filler, which takes them in runs.
class RowQueue {
 public:
  RowQueue(const span::SpanFiller& fill, SoftwareRaster& raster, const FrameTarget& target, const ScanContext& context)
      : fill_(fill),
        raster_(raster),
        target_(target),
        context_(context),
        mode_(raster.span_mode),
        direct_(raster.direct_colour != 0),
        right_to_left_(span::draws_right_to_left(mode_, direct_)),
        seed_steps_(span::SeedSteps::of(mode_, direct_)),
        first_seed_(raster.dither_seed) {}

  // Queues the rows `y` .. `end` - 1 of the edges `a` and `b`, which stand on
  // row `y`, and steps them on to `end`. Rows above `top` are stepped over.
  // Kept out of line so that the edges are stepped where they lie in memory: a
  // copy of them in registers has to be gathered up again for every row queued.
  [[gnu::noinline]] void push_run(attr::Edge& a, attr::Edge& b, std::int32_t y, std::int32_t end, std::int32_t top,
                                  std::uint32_t stack) {
    if (context_.coverage != nullptr) return push_uncovered(a, b, y, end, top, stack);
    for (; y < end; ++y) {
      if (y >= top) {
        // The edge with the smaller x is the left one on this row.
        const bool a_first = a.values[X] <= b.values[X];
        queue(a_first ? a.values : b.values, a_first ? b.values : a.values, y, stack + (a_first ? 144u : 72u),
              context_.clip.x0, context_.clip.x1, -1);
      }
      a.step();
      b.step();
    }
  }
  // Draws the rows still queued; under coverage, leaves the raster the seed
  // that drawing every row would have left.
  void finish() {
    flush();
    if (context_.coverage != nullptr) raster_.dither_seed = seed_at(0);
  }

 private:
  void queue(const Vertex& left, const Vertex& right, std::int32_t y, std::uint32_t row_stack, std::int32_t x0,
             std::int32_t x1, std::int32_t seed) {
    span::SpanRow& row = rows_[queued_];
    row.left = left;
    row.right = right;
    row.y = y;
    row.row_stack = row_stack;
    row.x0 = static_cast<std::int16_t>(x0);
    row.x1 = static_cast<std::int16_t>(x1);
    row.seed = seed;
    if (++queued_ == rows_.size()) flush();
  }
  void flush() {
    if (queued_ != 0) fill_(raster_, target_, context_, std::span(rows_.data(), queued_));
    queued_ = 0;
  }

  // The seed `pixels` pixels on from the start of the row to come.
  std::uint16_t seed_at(std::uint32_t pixels) const {
    return span::times_nine_to(first_seed_, seed_pixels_ + seed_steps_.per_pixel * pixels);
  }

  // The rows under coverage. Only their uncovered runs are queued, each drawn
  // as the whole span would draw it there (its dither started where the
  // span's reaches it); rows wholly covered are not drawn at all. The walk
  // steps only the edges' x from row to row and brings the other values along
  // when a row is queued; the dither moves on over every row, kept as the
  // power of 9 it has reached.
  void push_uncovered(attr::Edge& a, attr::Edge& b, std::int32_t y, std::int32_t end, std::int32_t top,
                      std::uint32_t stack) {
    if (y < top) {
      const std::int32_t skip = std::min(top, end) - y;
      a.step_rows(skip);
      b.step_rows(skip);
      y += skip;
    }
    Coverage& coverage = *context_.coverage;
    const std::int32_t clip_x0 = context_.clip.x0;
    const std::int32_t clip_x1 = context_.clip.x1;
    auto ax = static_cast<std::uint32_t>(a.values[X]);
    auto bx = static_cast<std::uint32_t>(b.values[X]);
    const auto a_step = static_cast<std::uint32_t>(a.steps[X]);
    const auto b_step = static_cast<std::uint32_t>(b.steps[X]);
    // Spans up to 64 pixels wide, the common case, read and cover the row's
    // words directly; the rows they may cover were noted when the polygon's
    // bounds were tested.
    const bool direct_words = !coverage.holding();
    std::uint64_t* words = coverage.row_words(y);
    const std::size_t stride = coverage.row_stride();
    std::uint32_t seed_pixels = seed_pixels_;
    std::int32_t behind = 0;  // rows the edges' stored values lag behind y
    for (; y < end; ++y, ++behind, ax += a_step, bx += b_step, words += stride) {
      const auto xa = static_cast<std::int32_t>(ax);
      const auto xb = static_cast<std::int32_t>(bx);
      const bool a_first = xa <= xb;
      const std::int32_t lo = std::max<std::int32_t>((a_first ? xa : xb) >> 16, clip_x0);
      const std::int32_t hi = std::min<std::int32_t>((a_first ? xb : xa) >> 16, clip_x1);
      if (lo >= hi) continue;  // nothing to draw, nothing to advance
      const std::uint32_t row_pixels = seed_pixels;
      seed_pixels += seed_steps_.per_pixel * static_cast<std::uint32_t>(hi - lo) + seed_steps_.at_start;
      const std::int32_t n = hi - lo;
      const bool short_span = direct_words && n <= 64;
      std::uint64_t open = 0;  // a short span's uncovered pixels, lo at bit 0
      bool all_open = false;   // whether nothing of a wider span is covered
      if (short_span) {
        open = Coverage::open_bits(words, lo, n);
        if (open == 0) continue;  // all covered
        Coverage::cover_bits(words, lo, open);
      } else {
        const Coverage::State state = coverage.state(y, lo, hi);
        if (state == Coverage::State::All) continue;
        all_open = state == Coverage::State::None;
      }
      a.step_rows(behind);
      b.step_rows(behind);
      behind = 0;
      const Vertex& left = a_first ? a.values : b.values;
      const Vertex& right = a_first ? b.values : a.values;
      const std::uint32_t row_stack = stack + (a_first ? 144u : 72u);
      const auto run = [&](std::int32_t from, std::int32_t to) {
        const std::int32_t before = right_to_left_ ? hi - to : from - lo;
        if (seed_steps_.per_pixel != 1) {
          // No dither, or the fogged spans' register, which moves on by 81 a
          // pixel: a power of 9 as well.
          const std::uint16_t seed =
              span::times_nine_to(first_seed_, row_pixels + seed_steps_.per_pixel * static_cast<std::uint32_t>(before));
          queue(left, right, y, row_stack, from, to, seed);
          return;
        }
        const std::uint16_t seed = span::times_nine_to(first_seed_, row_pixels);
        const span::DitherStart start = span::dither_ahead(mode_, direct_, seed, row_stack, before);
        queue(left, right, y, start.row_stack, from, to, start.seed);
      };
      if (short_span) {
        // The runs of set bits, lowest first.
        while (open != 0) {
          const int from = std::countr_zero(open);
          const int to = from + std::countr_one(open >> from);
          run(lo + from, lo + to);
          open &= to >= 64 ? 0 : ~std::uint64_t{0} << to;
        }
      } else {
        if (all_open) {
          run(lo, hi);
        } else {
          coverage.each_uncovered(y, lo, hi, run);
        }
        coverage.cover(y, lo, hi);
      }
    }
    seed_pixels_ = seed_pixels;
    a.step_rows(behind);
    b.step_rows(behind);
  }

  const span::SpanFiller& fill_;
  SoftwareRaster& raster_;
  const FrameTarget& target_;
  const ScanContext& context_;
  const std::uint8_t mode_;
  const bool direct_;
  const bool right_to_left_;
  const span::SeedSteps seed_steps_;
  // Under coverage: the seed of the first row, and the power of 9 the seed has
  // reached since.
  const std::uint16_t first_seed_;
  std::uint32_t seed_pixels_ = 0;
  std::array<span::SpanRow, 32> rows_;
  std::size_t queued_ = 0;
};

// Steps the raster's two chains row by row and queues the span of every row.
void queue_rows(SoftwareRaster& raster, AttributeClass c, const ClipRect& clip, std::uint32_t stack, RowQueue& queue) {
  const auto& pool = raster.pool;
  const Chain& left = raster.left_chain;
  const Chain& right = raster.right_chain;
  std::size_t li = 0, ri = 0;
  attr::Edge el, er;
  attr::init_edge(c, el, pool[left.vertices[0]], pool[left.vertices[1]]);
  attr::init_edge(c, er, pool[right.vertices[0]], pool[right.vertices[1]]);
  std::int32_t y = pool[left.vertices[0]][Y];
  for (;;) {
    while (pool[left.vertices[li + 1]][Y] <= y) {
      if (++li + 1 >= left.length) return;
      attr::init_edge(c, el, pool[left.vertices[li]], pool[left.vertices[li + 1]]);
    }
    while (pool[right.vertices[ri + 1]][Y] <= y) {
      if (++ri + 1 >= right.length) return;
      attr::init_edge(c, er, pool[right.vertices[ri]], pool[right.vertices[ri + 1]]);
    }
    const std::int32_t end = std::min<std::int32_t>(
        {pool[left.vertices[li + 1]][Y], pool[right.vertices[ri + 1]][Y], std::int32_t{clip.y1}});
    queue.push_run(el, er, y, end, clip.y0, stack);
    y = std::max(y, end);
    if (y >= clip.y1) return;
  }
}

}  // namespace

void fill_chains(SoftwareRaster& raster, AttributeClass c, const FrameTarget& target, const ScanContext& context,
                 std::uint32_t stack) {
  if (raster.left_chain.length < 2 || raster.right_chain.length < 2) return;
  const span::SpanFiller fill = span::filler_for(raster.span_mode, raster.direct_colour != 0);
  RowQueue queue(fill, raster, target, context);
  queue_rows(raster, c, context.clip, stack, queue);
  queue.finish();
}

}  // namespace qel_render::software::scan
