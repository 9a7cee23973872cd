/*
 * Steers a body by a yaw rate that follows the bearing to its target and gives way to the ground
 * its probes find ahead. Each frame runs in two stages: the frame owner gathers evidence (bearing,
 * probe classes and, where needed, heights), then apply_type9_sub_d turns that evidence into a new
 * rate and a yaw step. The owner's cache remembers terrain classes for a window of cells that
 * follows the probes, and is stored back only when the frame's evidence is complete. The yaw rate
 * lives in the caller's runtime and is written only when a frame is applied.
 */
#include "qel_game/families/common/common_mover/sub_d.hpp"

#include <algorithm>
#include <array>
#include <cstddef>

#include "qel_formats/fixed_math.hpp"
#include "qel_render/gl_backend/world_surface.hpp"

namespace qel_game::common_mover::sub_d {

namespace {

namespace fm = qel_formats::fixed_math;
using Code = Type9SubDOutcome::Code;
using OriginKind = GenericSubDClassifierOrigin::Kind;

// The window spans 8 cells; a move that leaves the cell further out than
// this forgets the whole window.
constexpr std::int32_t WINDOW_REACH_BEHIND = -7;
// Either limit moves the window by at most 7 cells, so a row shifts by at most 28 bits. A move of
// 8 cells would need a shift by 32, which is undefined for a 32-bit row.
constexpr std::int32_t WINDOW_REACH_AHEAD = 14;
constexpr std::int32_t WINDOW_LAST = 7;

// A steering shape of the game's data; a row may accept several classifier flags.
struct SteeringShape {
  // Turn limits are constants divided by this, so a larger divisor turns more slowly: 131072 / 32
  // gives 4096, 131072 / 128 gives 1024.
  std::int32_t divisor;
  std::int8_t couple;
  std::int16_t forward_probe;
  std::int16_t lateral_probe;
  // Wider than the flag byte it is compared with, so that -1 stays distinct from every real flag
  // value.
  std::array<std::int16_t, 5> classifier_flags;  // -1: no more
};

// A new row reaches the lookup by itself, since the keys are built from this table at compile
// time. Keep divisors positive, because the steering divides by them without a further check.
constexpr SteeringShape KNOWN_SHAPES[] = {
    {20, 0, 128, 64, {23, -1, -1, -1, -1}},   {28, 1, 0, 0, {0, -1, -1, -1, -1}},
    {30, 1, 512, 256, {0, -1, -1, -1, -1}},   {32, 0, 128, 64, {23, -1, -1, -1, -1}},
    {32, 0, 768, 256, {32, -1, -1, -1, -1}},  {32, 0, 512, 256, {0, 17, 21, -1, -1}},
    {32, 1, 512, 256, {0, -1, -1, -1, -1}},   {40, 0, 350, 256, {16, -1, -1, -1, -1}},
    {48, 1, 512, 256, {0, -1, -1, -1, -1}},   {64, 0, 256, 128, {17, 21, -1, -1, -1}},
    {64, 0, 800, 300, {19, -1, -1, -1, -1}},  {64, 0, 512, 256, {0, 19, -1, -1, -1}},
    {64, 1, 512, 256, {0, -1, -1, -1, -1}},   {96, 0, 700, 400, {18, -1, -1, -1, -1}},
    {96, 0, 512, 200, {19, -1, -1, -1, -1}},  {96, 1, 1024, 256, {16, -1, -1, -1, -1}},
    {100, 0, 512, 256, {0, 19, -1, -1, -1}},  {100, 1, 512, 256, {0, -1, -1, -1, -1}},
    {128, 0, 600, 256, {19, -1, -1, -1, -1}}, {128, 0, 512, 200, {18, -1, -1, -1, -1}},
    {128, 0, 512, 256, {0, 4, 6, 16, 19}},    {128, 1, 512, 256, {0, -1, -1, -1, -1}},
    {150, 0, 512, 256, {0, -1, -1, -1, -1}},  {400, 1, 512, 256, {0, -1, -1, -1, -1}},
};

// A descriptor's fields in one word, in the order the shapes are sorted by;
// a divisor outside 16 bits belongs to no shape.
constexpr std::uint64_t shape_key(std::uint16_t divisor, std::int8_t couple, std::int16_t forward, std::int16_t lateral,
                                  std::uint8_t flags) {
  // From the top: 16 bits of divisor, 8 of couple, 16 of forward probe, 16 of lateral probe, 8 of
  // flags. Signed fields become unsigned of their own width first, so a negative value can't
  // spread its sign bits over the fields above it.
  return std::uint64_t{divisor} << 48 | std::uint64_t{static_cast<std::uint8_t>(couple)} << 40 |
         std::uint64_t{static_cast<std::uint16_t>(forward)} << 24 |
         std::uint64_t{static_cast<std::uint16_t>(lateral)} << 8 | flags;
}

// Counted in a pass of its own because the key array needs its exact size as a constant; spare
// zero entries would be keys that no row asked for.
constexpr std::size_t KNOWN_SHAPE_KEY_COUNT = [] {
  std::size_t n = 0;
  for (const SteeringShape& s : KNOWN_SHAPES) {
    for (const std::int16_t f : s.classifier_flags) n += f >= 0 ? 1 : 0;
  }
  return n;
}();

// Every (shape, classifier flags) pair of the table, sorted, so that a frame's
// check is a binary search instead of a walk over every shape.
constexpr std::array<std::uint64_t, KNOWN_SHAPE_KEY_COUNT> KNOWN_SHAPE_KEYS = [] {
  std::array<std::uint64_t, KNOWN_SHAPE_KEY_COUNT> keys{};
  std::size_t n = 0;
  for (const SteeringShape& s : KNOWN_SHAPES) {
    for (const std::int16_t f : s.classifier_flags) {
      if (f < 0) continue;
      keys[n++] = shape_key(static_cast<std::uint16_t>(s.divisor), s.couple, s.forward_probe, s.lateral_probe,
                            static_cast<std::uint8_t>(f));
    }
  }
  // The rows are not in key order (64, 0, 800 stands before 64, 0, 512), and the binary search
  // depends on that order.
  std::ranges::sort(keys);
  return keys;
}();

// The birth pairs (entity type, stagger seed) of the opening world's people.
constexpr std::array<std::array<std::uint32_t, 2>, 13> INTRO2_TYPE9_BIRTH_PAIRS = {{{2, 2},
                                                                                  {3, 3},
                                                                                  {9, 9},
                                                                                  {11, 11},
                                                                                  {16, 15},
                                                                                  {17, 16},
                                                                                  {18, 17},
                                                                                  {19, 18},
                                                                                  {49, 32},
                                                                                  {50, 33},
                                                                                  {58, 36},
                                                                                  {59, 37},
                                                                                  {60, 38}}};

// A cell is 256 raw units wide, so the high byte is the cell and the low byte the place within it:
// 0x0380 is the middle of cell 3.
std::uint8_t cell_of(std::uint16_t raw) { return static_cast<std::uint8_t>(raw >> 8); }

// The cell under a raw point: its height in raw units (the signed height
// byte × 32), its second byte and its flag byte. A grid that is not whole
// reads as flat, empty ground.
struct CellView {
  std::int32_t height = 0;
  std::uint8_t second = 0;
  std::uint8_t flags = 0;
};
// The x cell selects a run of 256 cells and the z cell the place in it. The size check comes first
// because the index is not checked again.
CellView cell_at(const TerrainGrid& terrain, std::uint16_t x, std::uint16_t z) {
  if (terrain.cells.size() != qel_formats::terrain::CELL_COUNT) return {};
  const auto& c = terrain.cells[(std::size_t{cell_of(x)} << 8) | cell_of(z)];
  return {std::int32_t{static_cast<std::int8_t>(c[0])} * 32, c[1], c[2]};
}

// Keeps the low 16 bits, so a probe past the world's edge comes out on the other side: 100 moved
// by -129 is 65507, in cell 255.
std::uint16_t offset(std::uint16_t raw, std::int32_t by) {
  return static_cast<std::uint16_t>(fm::wrap_add(std::int32_t{raw}, by));
}

// The signed cell distance of `to` from `from`, modulo the world.
std::int32_t cell_distance(std::uint8_t to, std::uint8_t from) {
  // Takes the short way round: from cell 254 to cell 2 is 4, and back is -4.
  return static_cast<std::int8_t>(static_cast<std::uint8_t>(to - from));
}

// The divisor must be positive: zero can't divide, and a negative one would be read as a huge
// unsigned number.
std::int32_t unsigned_quotient(std::uint32_t dividend, std::int32_t divisor) {
  return static_cast<std::int32_t>(dividend / static_cast<std::uint32_t>(divisor));
}

// What the probes find ahead: the two front probes' class where they agree,
// with the half front probe's.
std::uint16_t class_ahead(const std::array<std::uint16_t, 4>& c) {
  // The classes are merged bit by bit, not by taking the larger: fronts of 4 and 4 with a half
  // probe of 1 give 5. Fronts that disagree count as 0 here, which leaves the half probe's class
  // alone.
  return static_cast<std::uint16_t>((c[0] == c[2] ? c[0] : 0) | c[1]);
}

// Whether the steering turns by the ground's heights: steep ground or water
// ahead, and nothing worse behind.
bool turns_by_heights(const std::array<std::uint16_t, 4>& c) {
  // Gathering evidence and applying it both ask this, and must agree: heights are read only for
  // frames where it holds.
  const std::uint16_t ahead = class_ahead(c);
  return (ahead == 4 || ahead == 5) && ahead >= c[3];
}

}  // namespace

// Each row packs eight 4-bit entries, column 3 in bits 12 to 15. An entry is the class plus one,
// and 0 means not yet classified. The old entry is cleared first, since OR alone would mix the
// two.
void GenericSubDClassifierCache::set_entry(ClassifierCell cell, std::uint8_t value) {
  const unsigned shift = 4u * cell.column;
  rows[cell.row] = (rows[cell.row] & ~(0xfu << shift)) | (std::uint32_t{value & 0xfu} << shift);
}

// Forgets one row on every eighth call, so stale classes are read again without reclassifying the
// whole window at once. A counter going from 7 to 8 clears row 1, from 63 to 64 row 0; the full
// round takes 64 calls.
void GenericSubDClassifierCache::stagger() {
  ++stagger_counter;
  if (stagger_counter % 8 == 0) rows[(stagger_counter / 8) % 8] = 0;
}

// Gives the cell's place in the window after shifting the window just far enough to hold it. The
// place is good only until the next call, which may shift the window again.
std::optional<ClassifierCell> GenericSubDClassifierCache::move_window_to_include(std::uint8_t x_cell,
                                                                                 std::uint8_t z_cell) {
  if (origin.kind == OriginKind::Unresolved) return std::nullopt;
  // The queried cell becomes the window's corner, so its own place is column 0, row 0, and no
  // earlier entry survives.
  const auto restart = [&] {
    rows = {};
    origin = GenericSubDClassifierOrigin::known(x_cell, z_cell);
    return ClassifierCell{};
  };
  if (origin.first_query_reset()) return restart();
  const std::int32_t dx = cell_distance(x_cell, origin.x_cell);
  const std::int32_t dz = cell_distance(z_cell, origin.z_cell);
  if (dx < WINDOW_REACH_BEHIND || dx > WINDOW_REACH_AHEAD || dz < WINDOW_REACH_BEHIND || dz > WINDOW_REACH_AHEAD) {
    return restart();
  }
  // Clamping gives the place after the move: a cell 9 columns from the origin ends in column 7,
  // one at -3 in column 0.
  ClassifierCell cell{static_cast<std::uint8_t>(std::clamp(dx, 0, WINDOW_LAST)),
                      static_cast<std::uint8_t>(std::clamp(dz, 0, WINDOW_LAST))};
  // Columns: the entries move the same way as the window, toward higher
  // offsets when it moves to larger x, as the first release did it.
  if (dx > WINDOW_LAST) {
    origin.x_cell = static_cast<std::uint8_t>(x_cell - WINDOW_LAST);
    for (std::uint32_t& row : rows) row <<= 4 * (dx - WINDOW_LAST);
  } else if (dx < 0) {
    origin.x_cell = x_cell;
    for (std::uint32_t& row : rows) row >>= 4 * -dx;
  }
  if (dz > WINDOW_LAST) {
    origin.z_cell = static_cast<std::uint8_t>(z_cell - WINDOW_LAST);
  } else if (dz < 0) {
    // Entries move to higher rows as the origin moves down. Copying runs from the last row so that
    // a source is read before it is overwritten: with n = 2, row 7 takes row 5 and at last row 2
    // takes row 0. The freed rows are zeroed, which marks them unclassified.
    const auto n = static_cast<std::size_t>(-dz);
    for (std::size_t j = rows.size(); j-- > n;) rows[j] = rows[j - n];
    std::fill_n(rows.begin(), n, 0u);
    origin.z_cell = z_cell;
  }
  return cell;
}

// Projects the unit direction to the target on the first two axes as Q15 numbers. The third axis
// only tells whether the target lies behind. The callers here pass an empty second axis and use
// just the first number.
std::array<std::int16_t, 2> target_body_projection_raw(const RawPositionWords& from_raw, const RawPositionWords& to_raw,
                                                       const std::array<Q31Axis, 3>& basis) {
  std::array<std::int32_t, 3> d{};
  // Wrapping the difference to 16 bits points the body at its target by the shorter way across the
  // world's edge.
  for (std::size_t i = 0; i < 3; ++i) d[i] = fm::wrap_cast<std::int16_t>(to_raw[i] - from_raw[i]);
  const std::array<std::int32_t, 3> n = fm::normalize_retail_q31(d, 0);
  const auto along = [&](std::size_t k) { return hover::project_q31(basis[k], n[0], n[1], n[2]); };
  auto first = fm::wrap_cast<std::int16_t>(fm::floor_shr(along(0), 16));
  // A target behind would project to a small number when nearly straight back. Full deflection
  // makes the body turn round, and an exact 0 picks the negative side so that it doesn't stay
  // facing away.
  if (along(2) < 0) first = first > 0 ? std::int16_t{0x7fff} : std::int16_t{-0x7fff};
  return {first, fm::wrap_cast<std::int16_t>(fm::floor_shr(along(1), 16))};
}

// Each flag bit enables one test, and the first that matches decides, so the order of the tests is
// their priority. The highest class is 6, so class plus one fits the cache's 4-bit entry.
std::uint16_t classify_terrain(const TerrainGrid& terrain, std::uint16_t x, std::uint16_t z,
                               std::uint8_t classifier_flags) {
  const std::int32_t sea = terrain.sea_level();
  const CellView own = cell_at(terrain, x, z);
  // Matches where the water is less than 256 deep, dry ground included: with the sea at 0, ground
  // at -224 matches and ground at -256 doesn't.
  if ((classifier_flags & 0x20) != 0 && sea - own.height < 256) return 6;
  const bool whole = terrain.cells.size() == qel_formats::terrain::CELL_COUNT;
  const auto height = [&](std::uint8_t cx, std::uint8_t cz) {
    return whole ? std::int32_t{static_cast<std::int8_t>(terrain.cells[(std::size_t{cx} << 8) | cz][0])} * 32 : 0;
  };
  // The steepness test reads the four cells one unit past half a cell off
  // on either axis, the water test those half a cell off: mostly the same
  // four, whose lowest then answers both.
  const std::uint8_t sx0 = cell_of(offset(x, -129)), sx1 = cell_of(offset(x, 129));
  const std::uint8_t sz0 = cell_of(offset(z, -129)), sz1 = cell_of(offset(z, 129));
  // The two sets differ only when a coordinate's low byte is 0x80 or 0x7f: for x = 0x0380, 128
  // less is still cell 3 but 129 less is cell 2.
  const std::uint8_t wx0 = cell_of(offset(x, -128)), wx1 = cell_of(offset(x, 128));
  const std::uint8_t wz0 = cell_of(offset(z, -128)), wz1 = cell_of(offset(z, 128));
  bool steep_read = false;
  std::int32_t steep_lowest = 0;
  if ((classifier_flags & 0x10) != 0) {
    const std::int32_t a = height(sx0, sz0), b = height(sx1, sz0), c = height(sx0, sz1), d = height(sx1, sz1);
    const std::int32_t lowest = std::min(std::min(a, b), std::min(c, d));
    const std::int32_t highest = std::max(std::max(a, b), std::max(c, d));
    // Heights come in steps of 32, so this takes a spread of at least 11 steps: 352 is steep, 320
    // is not.
    if (highest - lowest > 350) return 4;
    steep_read = true;
    steep_lowest = lowest;
  }
  if ((classifier_flags & 0x02) != 0) {
    // The lowest height can be reused only if the steepness test ran and each of the four cell
    // coordinates agrees.
    const bool same = steep_read && wx0 == sx0 && wx1 == sx1 && wz0 == sz0 && wz1 == sz1;
    const std::int32_t lowest =
        same ? steep_lowest
             : std::min(std::min(height(wx0, wz0), height(wx1, wz0)), std::min(height(wx0, wz1), height(wx1, wz1)));
    if (lowest < sea) return 5;
  }
  if ((classifier_flags & 0x01) != 0 && (own.flags & 0x08) == 0 && own.second != 0) return 2;
  return (own.flags & 0x10) != 0 && (classifier_flags & 0x04) != 0 ? 1 : 0;
}

Type9SubDFrameEvidence Type9SubDFrameOwner::evidence_for_classifier_free_frame(bool refused,
                                                                               const RawPositionWords& actor_raw,
                                                                               const RawPositionWords& target_raw,
                                                                               const Q31Axis& lateral_axis,
                                                                               const Q31Axis& forward_axis) {
  if (refused) return {.projection_state = 2};
  const auto bearing = target_body_projection_raw(actor_raw, target_raw, {lateral_axis, Q31Axis{}, forward_axis});
  // The counter advances even though no class is read, so that the clearing rhythm counts these
  // frames too. A refused frame returns before this and leaves the cache as it was.
  cache.stagger();
  return {.bearing_raw = bearing[0], .kind = evidence_kind::CLASSIFIER_FREE};
}

Type9SubDFrameEvidence Type9SubDFrameOwner::evidence_for_frame_with_descriptor(
    const SubDSteeringDescriptor& descriptor, const TerrainGrid& terrain, const RawPositionWords& actor_raw,
    const RawPositionWords& target_raw, const Q31Axis& lateral_axis, const Q31Axis& forward_axis,
    std::int32_t probe_scale) {
  if (descriptor.classifier_flags == 0) {
    return evidence_for_classifier_free_frame(false, actor_raw, target_raw, lateral_axis, forward_axis);
  }
  const std::int16_t bearing =
      target_body_projection_raw(actor_raw, target_raw, {lateral_axis, Q31Axis{}, forward_axis})[0];
  const Type9SubDFrameEvidence unresolved{.bearing_raw = bearing, .kind = evidence_kind::CACHE_UNRESOLVED};
  if (cache.origin.kind == OriginKind::Unresolved) return unresolved;

  // Probing shifts the window and fills entries, so it runs on a copy. A frame that ends
  // unresolved then leaves both the window and the stagger counter unchanged.
  GenericSubDClassifierCache work = cache;
  work.stagger();
  const std::int32_t forward = fm::wrap_mul(std::int32_t{descriptor.forward_probe_raw}, probe_scale);
  const std::int32_t lateral = fm::wrap_mul(std::int32_t{descriptor.lateral_probe_raw}, probe_scale);
  const std::int32_t fx = fm::mul_q31(forward_axis[0], forward), fz = fm::mul_q31(forward_axis[2], forward);
  // Half the forward distance is also used behind the body. With probes of 512 and 256 at scale 1,
  // the front pair lies about two cells ahead and one to either side, and the half probes about
  // one cell ahead and behind.
  const std::int32_t hx = fm::mul_q31(forward_axis[0], forward / 2), hz = fm::mul_q31(forward_axis[2], forward / 2);
  const std::int32_t lx = fm::mul_q31(lateral_axis[0], lateral), lz = fm::mul_q31(lateral_axis[2], lateral);
  const auto ax = static_cast<std::uint16_t>(actor_raw[0]);
  const auto az = static_cast<std::uint16_t>(actor_raw[2]);
  struct Probe {
    std::uint16_t x, z;
  };
  // Minus and plus are sides along the lateral axis. A positive bearing and a positive yaw rate
  // belong to the plus side, which is what lets the steering compare the two front probes.
  const Probe front_minus{offset(ax, fx - lx), offset(az, fz - lz)};
  const Probe half_front{offset(ax, hx), offset(az, hz)};
  const Probe front_plus{offset(ax, fx + lx), offset(az, fz + lz)};
  const Probe half_behind{offset(ax, -hx), offset(az, -hz)};

  std::optional<std::uint16_t> failed;
  const auto classify = [&](const Probe& p) -> std::uint16_t {
    const std::optional<ClassifierCell> cell = work.move_window_to_include(cell_of(p.x), cell_of(p.z));
    if (!cell) {
      failed = evidence_kind::CACHE_UNRESOLVED;
      return 0;
    }
    std::uint8_t entry = work.entry(*cell);
    // A class is worked out at the exact point of the first probe into a cell, then serves later
    // probes anywhere in that cell until the entry is cleared.
    if (entry == 0) {
      entry = static_cast<std::uint8_t>(classify_terrain(terrain, p.x, p.z, descriptor.classifier_flags) + 1);
      work.set_entry(*cell, entry);
    }
    return entry - 1;
  };
  Type9SubDFrameEvidence evidence{.bearing_raw = bearing, .kind = evidence_kind::CLASSIFIED};
  auto& c = evidence.probe_classes;
  // The order of the probes matters, because each one may shift the window or restart it.
  c[0] = classify(front_minus);
  c[1] = classify(half_front);
  c[2] = classify(front_plus);
  // Behind matters only when something lies ahead.
  if (!failed && ((c[0] != 0 && c[0] == c[2]) || c[1] != 0)) c[3] = classify(half_behind);
  if (failed) return unresolved;

  // Only a turn away from steep ground or water reads the heights: the
  // other frames, most of them, need no height worked out.
  if (turns_by_heights(c)) {
    const auto height = [&](std::uint16_t x, std::uint16_t z) {
      return qel_render::gl_backend::retail_terrain_height_raw(terrain.cells, x, z);
    };
    // Stored as minus side, own position, plus side; the steering reads them back in that order.
    evidence.probe_heights_raw = {height(front_minus.x, front_minus.z), height(ax, az),
                                  height(front_plus.x, front_plus.z)};
  }
  // Only now do the shifted window, the new entries and the advanced counter become the owner's.
  cache = work;
  return evidence;
}

bool known_sub_d_descriptor(const SubDSteeringDescriptor& d) {
  // These two fields are not part of the key, so a descriptor that sets them has to be turned away
  // here.
  if (d.enable_pitch_steering_raw != 0 || d.reserved_at_0x0b != 0) return false;
  // Without this, the cast to 16 bits would let 65568 pass as a divisor of 32.
  if (d.steering_divisor_raw < 0 || d.steering_divisor_raw > 0xFFFF) return false;
  return std::ranges::binary_search(
      KNOWN_SHAPE_KEYS, shape_key(static_cast<std::uint16_t>(d.steering_divisor_raw), d.couple_yaw_into_roll_raw,
                                  d.forward_probe_raw, d.lateral_probe_raw, d.classifier_flags));
}

// Checks the descriptor and evidence, lets the old rate decay, turns it toward the bearing, then
// lets the terrain override it. Each early return comes before the write to runtime, so a failed
// frame keeps the previous rate and step.
Type9SubDOutcome apply_type9_sub_d(const SubDSteeringDescriptor& descriptor, Type9SubDRuntime& runtime,
                                   const Type9SubDFrameEvidence& evidence, std::uint32_t elapsed_micros,
                                   std::uint32_t time_micros) {
  if (!known_sub_d_descriptor(descriptor)) return Type9SubDOutcome::of(Code::UnsupportedDescriptor);
  if (evidence.projection_state == 1) return Type9SubDOutcome::of(Code::UnresolvedTargetProjection);
  if (evidence.kind == evidence_kind::CACHE_UNRESOLVED) return Type9SubDOutcome::of(Code::UnresolvedClassifierCache);

  const std::int32_t d = descriptor.steering_divisor_raw;  // a known shape's: positive
  std::int32_t rate = runtime.yaw_rate_raw;
  // The share lost per frame is in 65536ths, rounded down to an even number: 20000 µs gives 1250,
  // which takes a rate of 4096 to 4018.
  const auto decay = static_cast<std::int32_t>((elapsed_micros >> 4) & ~1u);
  rate = fm::wrap_sub(rate, fm::floor_shr(fm::wrap_mul(rate, decay), 16));

  const std::int32_t bearing = evidence.bearing_raw;
  if (bearing != 0) {
    // At a divisor of 32, a bearing of 16384 gives 524288: a push of 1024 when already turning
    // that way or not turning, 4096 when turning back. Known divisors are at most 400, so a
    // nonzero bearing never rounds to 0 here.
    const std::int32_t m = (bearing * 1024) / d;
    // Turning further the way it already turns is gentler than turning back.
    const unsigned shift = fm::wrap_mul(bearing, rate) >= 0 ? 9 : 7;
    const std::int32_t turned = fm::wrap_add(rate, fm::floor_shr(m, shift));
    const std::int32_t limit = unsigned_quotient(131072, d);
    // Limited only on the side being turned to; a rate still on the other side is carried over as
    // it is.
    rate = m > 0 ? std::min(limit, turned) : std::max(-limit, turned);
  }

  const bool classifier_free = descriptor.classifier_flags == 0;
  if (evidence.kind == evidence_kind::CLASSIFIER_FREE || classifier_free) {
    // Evidence and descriptor must both be free of the classifier or both use it; otherwise the
    // probe classes would not belong to this descriptor.
    if (evidence.kind != evidence_kind::CLASSIFIER_FREE || !classifier_free) {
      return Type9SubDOutcome::of(Code::ClassifierEvidenceMismatch);
    }
  } else {
    const auto& c = evidence.probe_classes;
    const std::uint16_t ahead = class_ahead(c);
    if (ahead == 0) {
      // Nothing agreed lies ahead, but one front probe may be worse. The body turns to the other
      // side at half the limit, 2048 for a divisor of 32; equal probes keep the bearing's turn.
      if (c[0] < c[2]) rate = -(65536 / d);
      if (c[0] > c[2]) rate = 65536 / d;
    } else if (ahead < c[3]) {
      // Worse behind than ahead: keep the bearing's turn.
    } else if (turns_by_heights(c)) {
      if (evidence.kind == evidence_kind::HEIGHTS_UNRESOLVED)
        return Type9SubDOutcome::of(Code::UnresolvedTerrainHeights);
      const std::int32_t h1 = evidence.probe_heights_raw[0];
      const std::int32_t h0 = evidence.probe_heights_raw[1];
      const std::int32_t h3 = evidence.probe_heights_raw[2];
      const std::int32_t full = unsigned_quotient(131072, d);
      bool positive = false;
      if (ahead == 5) {
        // At water the body turns toward the higher front probe; equal heights turn it to the
        // negative side.
        positive = h3 > h1;
      } else if ((h1 + h3) / 2 >= h0) {
        // Rising ground sends it to the lower side, falling ground to the higher one. With fronts
        // of 600 (minus) and 400 (plus) and own height 300, the mean of 500 is a rise, and the
        // turn goes to the plus side.
        positive = h3 < h1;
      } else {
        positive = h1 < h3;
      }
      rate = positive ? full : -full;
    } else {
      // The remaining classes turn at three quarters of the limit, always to the positive side:
      // 3072 for a divisor of 32.
      rate = unsigned_quotient(98304, d);
    }
  }

  // The step is scaled by time_micros, while the decay above used elapsed_micros. A rate of 4096
  // over 20000 µs gives 5000 × 4096 >> 15 = 625.
  const auto step =
      fm::wrap_cast<std::int16_t>(fm::floor_shr(fm::wrap_mul(static_cast<std::int32_t>(time_micros >> 2), rate), 15));
  runtime = {rate, step};
  return Type9SubDOutcome::applied(step);
}

std::optional<Type9SubDFrameOwner> intro2_type9_first_query_owner_for_birth(std::uint32_t entity_type,
                                                                            std::uint8_t seed) {
  const std::array<std::uint32_t, 2> pair = {entity_type, seed};
  // Both halves must match: type 16 is accepted with seed 15, not with 16. Other births get no
  // owner.
  if (std::ranges::find(INTRO2_TYPE9_BIRTH_PAIRS, pair) == INTRO2_TYPE9_BIRTH_PAIRS.end()) return std::nullopt;
  Type9SubDFrameOwner owner;
  // The seed sets when the first row is cleared: from 2 it takes six calls, from 38 only two.
  owner.cache.stagger_counter = seed;
  // The window has no place yet; this kind makes the first probe set it at its own cell instead of
  // failing as unresolved.
  owner.cache.origin.kind = OriginKind::Intro2Type9FirstQueryReset;
  return owner;
}

}  // namespace qel_game::common_mover::sub_d
