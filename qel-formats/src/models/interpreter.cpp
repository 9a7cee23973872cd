/*
 * Runs a model's bytecode, a list of 16-bit words, and turns it into faces, edges, billboards,
 * linked instances and painter operations. Run::run looks up each opcode in a table, execute
 * carries it out and moves the program counter, and add_painter_ops then handles whatever output
 * that instruction appended. Variables, the current transform and its log are state that one
 * instruction leaves for the next, so results depend on program order. A slot cache is shared by
 * the depth keys of the whole run and must be cleared when a variable changes. The three entry
 * points differ in who owns the cache and the output, and in whether painter operations are kept.
 */
#include "qel_formats/models/interpreter.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include "qel_formats/fixed_math.hpp"
#include "qel_formats/models/materialize_instances.hpp"

namespace qel_formats::models {

namespace fm = qel_formats::fixed_math;

namespace {

// Whether a run keeps its painter operations or only resolves what their keys need.
enum class PainterOpsMode : std::uint8_t { Record, ResolveOnly };

enum class Op : std::uint8_t {
  Unsupported,
  End,
  LineEdge,
  BeamEdge,
  Face,
  GroupFarthest,
  GroupNearest,
  SkipList,
  ViewBranchNotNegative,
  ViewBranchNegative,
  Arithmetic,
  LinkedInstance,
  IdentityTransform,
  NoOperation,
  DistanceNotTaken,
  DistanceTaken,
  GroupAtSlotKind0,
  GroupAtSlot,
  GroupAtSlotWithBias,
  RotateTransform,
  JumpIfDifferent,
  JumpIfEqual,
  ThreePointTransform,
  AxisTransform,
  GroupAtNodeOrigin,
  GroupFixedMinusOne,
  GroupFixed,
  EndGroup,
  ColourBillboard,
  SpriteBillboard,
};

// The length counts words and includes the opcode. An instruction of variable length finds its own
// end and sets pc_ itself.
struct OpInfo {
  Op op = Op::Unsupported;
  std::uint8_t length = 0;  // 0: variable
};

// Entries that are not set here stay Unsupported, and such an opcode stops the run.
constexpr std::array<OpInfo, 256> make_opcode_table() {
  std::array<OpInfo, 256> t{};
  const auto set = [&t](unsigned w, Op op, std::uint8_t length) { t[w] = OpInfo{op, length}; };
  set(0x00, Op::End, 1);
  set(0x02, Op::LineEdge, 4);
  set(0x22, Op::BeamEdge, 5);
  // The two high bits are options that face() decodes, so they do not change the length: three
  // header words plus 3 or 4 corners give 6 or 7.
  for (unsigned high : {0x00u, 0x40u, 0x80u, 0xc0u}) {
    set(high | 0x03, Op::Face, 6);
    set(high | 0x07, Op::Face, 6);
    set(high | 0x04, Op::Face, 7);
    set(high | 0x08, Op::Face, 7);
  }
  // Bit 0x20 adds one plane word per corner, so the lengths become 3 + 3 + 3 = 9 and 3 + 4 + 4 =
  // 11. It is not combined with bit 0x40, so 0x63, for example, stays Unsupported.
  for (unsigned high : {0x00u, 0x80u}) {
    set(high | 0x23, Op::Face, 9);
    set(high | 0x27, Op::Face, 9);
    set(high | 0x24, Op::Face, 11);
    set(high | 0x28, Op::Face, 11);
  }
  set(0x06, Op::GroupFarthest, 0);
  set(0x26, Op::GroupNearest, 0);
  set(0x38, Op::SkipList, 0);
  set(0x0b, Op::ViewBranchNotNegative, 3);
  set(0x0c, Op::ViewBranchNegative, 3);
  // The high digit picks the operation: 0x0d is n = 0 (add) and 0xfd is n = 15 (and). execute gets
  // n back as w >> 4.
  for (unsigned n = 0; n < 16; ++n) set(0x0d + 0x10 * n, Op::Arithmetic, 4);
  set(0x0e, Op::LinkedInstance, 0);
  set(0x0f, Op::IdentityTransform, 1);
  set(0x10, Op::NoOperation, 1);
  set(0x13, Op::DistanceNotTaken, 4);
  set(0x14, Op::DistanceTaken, 4);
  set(0x15, Op::GroupAtSlotKind0, 2);
  set(0x46, Op::GroupAtSlot, 2);
  set(0xc6, Op::GroupAtSlotWithBias, 4);
  set(0x1c, Op::RotateTransform, 3);
  set(0x2b, Op::JumpIfDifferent, 4);
  set(0x2c, Op::JumpIfEqual, 4);
  set(0x3c, Op::ThreePointTransform, 4);
  set(0x5c, Op::AxisTransform, 4);
  set(0x66, Op::GroupAtNodeOrigin, 1);
  set(0x86, Op::GroupFixedMinusOne, 1);
  set(0xa6, Op::GroupFixed, 3);
  set(0xe6, Op::EndGroup, 1);
  set(0x68, Op::ColourBillboard, 5);
  set(0xe8, Op::ColourBillboard, 5);
  set(0x78, Op::SpriteBillboard, 5);
  set(0xb8, Op::SpriteBillboard, 5);
  set(0xf8, Op::SpriteBillboard, 5);
  return t;
}
constexpr std::array<OpInfo, 256> OPCODES = make_opcode_table();

// Shapes 7 and 8 are the mirrored forms of the triangle 3 and the quad 4. Both emit and
// add_face_ranges are given this answer for the same instruction, so they must agree on it.
constexpr bool is_mirrored_face(std::uint16_t opcode) {
  const unsigned shape = opcode & 0x1fu;
  return shape == 7 || shape == 8;
}

// A * sin(b) with the sine widened from Q15 to Q31: the low 16 bits of
// floor(A * S / 2^31).
std::uint16_t sine_product(std::uint16_t a, std::uint16_t b) {
  // Multiplying by 65537 repeats the 16-bit pattern in both halves: 0x7fff becomes 0x7fff7fff.
  // With a = 1000 that sine gives 999, because the shift rounds down.
  const std::int32_t s = static_cast<std::int32_t>(fm::sin16(b)) * 65537;
  return static_cast<std::uint16_t>(fm::floor_shr(static_cast<std::int64_t>(a) * s, 31));
}

// All results are cut to 16 bits, and no operand stops the run: a zero divisor and an index out of
// range each have a defined result.
std::uint16_t arithmetic(unsigned n, std::uint16_t a, std::uint16_t b, const VariableBanks& banks) {
  switch (n) {
    case 0:
      return static_cast<std::uint16_t>(a + b);
    case 1:
      return static_cast<std::uint16_t>(a - b);
    // The operands would otherwise be promoted to signed int, where 0xffff * 0xffff overflows. The
    // unsigned product wraps, and its low half is kept.
    case 2:
      return static_cast<std::uint16_t>(static_cast<std::uint32_t>(a) * b);
    case 3:
      return b == 0 ? a : static_cast<std::uint16_t>(a / b);
    case 4:
      return static_cast<std::uint16_t>(a >> (b & 15u));
    case 5:
      return static_cast<std::uint16_t>(static_cast<std::uint32_t>(a) << (b & 15u));
    case 6:
      return std::max(a, b);
    case 7:
      // Caps a at b - 1: a = 9, b = 5 gives 4. With b = 0 the cap wraps, and the result is 0xffff.
      return a < b ? a : static_cast<std::uint16_t>(b - 1u);
    case 8:
      // Gives the quotient as a 16-bit fraction: a = 1, b = 4 gives 0x4000. When a >= b the whole
      // part is lost, so a = 3, b = 2 gives 0x8000.
      return b == 0 ? a : static_cast<std::uint16_t>((static_cast<std::uint32_t>(a) << 16) / b);
    case 9:
      // Unlike case 4, this shift keeps the sign: 0xfff8 by 1 gives 0xfffc here and 0x7ffc there.
      return static_cast<std::uint16_t>(fm::floor_shr(static_cast<std::int16_t>(a), b & 15u));
    case 10: {
      // The sum wraps at 16 bits before the range test, so a = 0xffff, b = 3 reads slot 2.
      const auto k = static_cast<std::uint16_t>(a + b);
      return k >= VARIABLE_SLOTS ? 0 : static_cast<std::uint16_t>(banks.slots[k]);
    }
    case 11:
      return a < b ? 0 : a;
    case 12:
      return a > b ? 0 : a;
    case 13:
      return sine_product(a, b);
    case 14:
      return sine_product(a, static_cast<std::uint16_t>(b + 0x4000u));
    default:
      return a & b;
  }
}

Vec3d sub(const Vec3d& a, const Vec3d& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Vec3d cross(const Vec3d& a, const Vec3d& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double norm2(const Vec3d& a) { return a[0] * a[0] + a[1] * a[1] + a[2] * a[2]; }
Vec3d scaled(const Vec3d& a, double k) { return {a[0] * k, a[1] * k, a[2] * k}; }

// State of one pass over one program. It holds references and spans to the caller's data, so that
// data must outlive the run. An object is meant for a single run(), since pc_ and the counters are
// not reset.
class Run {
 public:
  // Members are initialised in the order of their declaration, not of this list. shared_ needs
  // banks_ and cache_, and ops_ needs out_, so those fields must stay declared first. The
  // variables are overwritten with the context's values before banks_ is bound to them.
  Run(const vertex::ModelContext& context, std::span<const std::uint16_t> program, std::span<const VertexSlot> slots,
      std::span<const ModelPlane> planes, StreamStats& stats, vertex::PainterSlotCache& cache, RawStream& out,
      VariableBanks& banks, PainterOpsMode painter_ops)
      : context_(context),
        program_(program),
        slots_(slots),
        planes_(planes),
        stats_(stats),
        banks_(banks = context.variables),
        cache_(cache),
        cache_work_before_(cache.work()),
        shared_(vertex::SlotResolver::with_linked(slots, banks_, context.linked_slots, cache_)),
        out_(out),
        ops_(painter_ops == PainterOpsMode::Record ? &out_.painter_ops : nullptr) {
    shared_.resolver = context.resolver;
    // Clearing the vectors keeps their capacity, so a caller that passes the same stream again
    // saves allocations.
    out_.faces.clear();
    out_.edges.clear();
    out_.billboards.clear();
    out_.instances.clear();
    out_.painter_ops.clear();
    out_.view_dependent = 0;
    // A face instruction takes six words or more and yields up to four faces.
    out_.faces.reserve(program.size() / 3);
    if (ops_ != nullptr) out_.painter_ops.reserve(program.size() / 6);
  }

  // The stream and the variables end where the caller keeps them.
  void run() {
    // A view branch can jump backwards, so a program may loop for ever without these limits. Both
    // are tested before an instruction starts, so the last one may still carry the work past its
    // limit.
    std::uint32_t steps = 0;
    while (pc_ < program_.size()) {
      if (++steps > STEP_LIMIT || work() > RUN_WORK_LIMIT) {
        ++stats_.step_limit_stops;
        break;
      }
      const std::uint16_t w = program_[pc_];
      // The table has 256 entries, so a larger word must be caught before the lookup.
      if (w > 0x00ff) {
        ++stats_.oversized_opcode_words[w];
        break;
      }
      const OpInfo info = OPCODES[w];
      if (info.op == Op::End) break;
      if (info.op == Op::Unsupported) {
        ++stats_.unsupported_opcodes[w];
        break;
      }
      // The sizes before the instruction let add_painter_ops find what it appended.
      const std::size_t faces = out_.faces.size();
      const std::size_t edges = out_.edges.size();
      const std::size_t billboards = out_.billboards.size();
      const std::size_t instances = out_.instances.size();
      const bool go_on = execute(w, info);
      // execute has already moved pc_, so the opcode is passed on instead of being read again.
      add_painter_ops(w, faces, edges, billboards, instances);
      if (!go_on) break;
    }
  }

 private:
  std::uint16_t word(std::size_t k) const { return program_[pc_ + k]; }
  // word() gives the raw program word, while value() evaluates it against the current variables.
  // Slot numbers, offsets and axis codes are read raw.
  std::uint16_t value(std::size_t k) const { return eval_value_word(word(k), banks_); }
  // Work of this run alone: words and steps scanned or copied here, plus what both slot memos
  // counted since it began.
  std::uint64_t work() const {
    return copied_ + (cache_.work() - cache_work_before_) + (scratch_ ? scratch_->work() : 0);
  }

  // A resolver with a memo of its own (not the run's slot cache), as the
  // linked-instance and three-point instructions take.
  vertex::SlotResolver fresh_resolver() {
    if (!scratch_) scratch_.emplace();
    auto r = vertex::SlotResolver::with_linked(slots_, banks_, context_.linked_slots, *scratch_);
    r.resolver = context_.resolver;
    return r;
  }

  // Index of the first 0xffff word after pc, or the program's end.
  std::size_t list_end() {
    const auto begin = program_.begin() + static_cast<std::ptrdiff_t>(pc_ + 1);
    const auto it = std::find(begin, program_.end(), std::uint16_t{0xffff});
    // Scanned words count as work, so a loop over a long list reaches the limit sooner. Callers
    // see a missing end marker as a result equal to the program's size.
    copied_ += static_cast<std::uint64_t>(it - begin);
    return static_cast<std::size_t>(it - program_.begin());
  }

  // Offsets count from the word after the opcode: at pc_ = 10 an offset of 3 leads to 14, the
  // instruction after a four-word jump. The offset is unsigned, so this moves forward only. A
  // target past the end simply finishes the loop in run().
  void jump(std::size_t offset) {
    ++stats_.branches_taken;
    pc_ = pc_ + 1 + offset;
  }

  // Executes one instruction; false stops the run.
  bool execute(std::uint16_t w, OpInfo info) {
    // This check lets the fixed-length cases read their words without further tests. Instructions
    // with length 0 do their own bounds checks.
    if (info.length != 0 && pc_ + info.length > program_.size()) {
      if (info.op == Op::ViewBranchNotNegative || info.op == Op::ViewBranchNegative) {
        out_.view_dependent = 1;
        ++stats_.invalid_branches;
      }
      return false;
    }
    switch (info.op) {
      case Op::Face:
        face(w);
        break;
      case Op::LineEdge:
        edge(EdgeStyle::line(word(1)), word(2), word(3));
        break;
      case Op::BeamEdge:
        edge(EdgeStyle::beam(word(1), word(2)), word(3), word(4));
        break;
      case Op::ColourBillboard:
      case Op::SpriteBillboard:
        out_.billboards.push_back(RawBillboard{word(1), word(2), value(3), value(4),
                                               static_cast<std::uint8_t>(info.op == Op::SpriteBillboard)});
        break;
      case Op::GroupFarthest:
      case Op::GroupNearest: {
        const std::size_t end = list_end();
        const std::span<const std::uint16_t> list = program_.subspan(pc_ + 1, end - (pc_ + 1));
        // The key is computed before ops_ is tested, so a run that records nothing still resolves
        // the same slots with the same stats_. The other keys that need slots follow the same
        // rule.
        painter::ModelPainterDepthKey key = painter::list_depth(shared_, stats_, list, info.op == Op::GroupFarthest);
        if (ops_ != nullptr)
          ops_->push_back(painter::BeginGroup{std::vector<std::uint16_t>(list.begin(), list.end()), std::move(key), 1});
        pc_ = end + 1;
        // A list without its 0xffff marker takes in the rest of the program. Its group is still
        // opened, and then the run stops.
        return end < program_.size();
      }
      case Op::SkipList: {
        const std::size_t end = list_end();
        pc_ = end + 1;
        return end < program_.size();
      }
      case Op::ViewBranchNotNegative:
      case Op::ViewBranchNegative:
        return view_branch(info.op == Op::ViewBranchNegative);
      case Op::Arithmetic: {
        const std::uint16_t d = word(1);
        const std::uint16_t result = arithmetic(w >> 4, value(2), value(3), banks_);
        // A result for a number out of range is dropped, but the cache is cleared all the same.
        if (d < VARIABLE_SLOTS) banks_.words[d] = result;
        // Slot positions may depend on the variables.
        cache_.clear();
        break;
      }
      case Op::LinkedInstance:
        return linked_instance();
      case Op::IdentityTransform:
        transform_ = IDENTITY;
        log_ = std::vector<TransformStep>{transform_step::Identity{}};
        break;
      case Op::NoOperation:
      case Op::DistanceNotTaken:
        break;
      // No distance is tested here: this opcode takes its branch each time, and DistanceNotTaken
      // falls through to the next instruction.
      case Op::DistanceTaken:
        jump(word(1));
        return true;
      case Op::JumpIfDifferent:
      case Op::JumpIfEqual: {
        const bool equal = value(2) == value(3);
        // One test serves both opcodes: the jump happens when the outcome matches the one the
        // opcode asks for.
        if (equal == (info.op == Op::JumpIfEqual)) {
          jump(word(1));
          return true;
        }
        break;
      }
      case Op::GroupAtSlotKind0:
      case Op::GroupAtSlot: {
        painter::ModelPainterDepthKey key = painter::slot_depth(shared_, stats_, word(1));
        if (ops_ != nullptr)
          ops_->push_back(
              painter::BeginGroup{{word(1)}, std::move(key), static_cast<std::uint8_t>(info.op == Op::GroupAtSlot)});
        break;
      }
      case Op::GroupAtSlotWithBias: {
        // The low half comes first: the words 0x0002, 0x0001 make 65538, and 0xffff, 0xffff make
        // -1.
        const auto bias = fm::wrap_cast<std::int32_t>(word(2) | static_cast<std::uint32_t>(word(3)) << 16);
        painter::ModelPainterDepthKey key = painter::slot_depth(shared_, stats_, word(1), bias);
        if (ops_ != nullptr) ops_->push_back(painter::BeginGroup{{word(1)}, std::move(key), 1});
        break;
      }
      case Op::GroupAtNodeOrigin:
        if (ops_ != nullptr) ops_->push_back(painter::BeginGroup{{}, painter::node_origin_depth(context_.resolver), 1});
        break;
      case Op::GroupFixedMinusOne:
        if (ops_ != nullptr) ops_->push_back(painter::BeginGroup{{}, painter::Fixed{-1}, 1});
        break;
      case Op::GroupFixed: {
        const auto depth = fm::wrap_cast<std::int32_t>(word(1) | static_cast<std::uint32_t>(word(2)) << 16);
        if (ops_ != nullptr) ops_->push_back(painter::BeginGroup{{}, painter::Fixed{depth}, 1});
        break;
      }
      case Op::EndGroup:
        if (ops_ != nullptr) ops_->push_back(painter::EndGroup{});
        break;
      case Op::RotateTransform: {
        const std::uint16_t angle = value(2);
        // The transform and its log are tested separately, because ThreePointTransform can start a
        // log without setting a transform. With neither set, the rotation has no effect.
        if (transform_) rotate(*transform_, word(1), angle);
        if (log_) {
          log_->push_back(transform_step::Rotate{word(1), angle});
          ++copied_;
        }
        break;
      }
      case Op::AxisTransform: {
        // Replaces the transform and starts a new log, so earlier rotations no longer count.
        transform_ = axis_frame(word(1));
        log_ = std::vector<TransformStep>{transform_step::Axes{word(1)}};
        // The raw word is tested, not its value: zero means that no rotation is logged, while a
        // variable that evaluates to zero is still logged as a rotation.
        if (word(3) != 0) {
          const std::uint16_t angle = value(3);
          rotate(*transform_, word(2), angle);
          log_->push_back(transform_step::Rotate{word(2), angle});
        }
        break;
      }
      case Op::ThreePointTransform:
        three_point();
        break;
      case Op::End:
      case Op::Unsupported:
        return false;
    }
    // Reached only by fixed-length instructions that did not jump. Cases that set pc_ themselves
    // return before this line.
    pc_ += info.length;
    return true;
  }

  // Layout: opcode, material, one word passed on to emit, the corners, then the optional corner
  // planes. For 0xa8 that means four corners from pc_ + 3, four planes from pc_ + 7, a mirrored
  // quad, kind 2 and the material's top bit set.
  void face(std::uint16_t w) {
    const std::size_t corners = (w & 0x1fu) == 3 || (w & 0x1fu) == 7 ? 3 : 4;
    const bool corner_planes = (w & 0x20u) != 0;
    // The top bit comes from the opcode alone. Word 0x8012 gives 0x0012 under opcode 0x03 and
    // 0x8012 under 0x83.
    const auto material = static_cast<std::uint16_t>((word(1) & 0x7fffu) | ((w & 0x80u) != 0 ? 0x8000u : 0u));
    const auto kind = static_cast<std::uint8_t>(corner_planes ? 2 : (w >> 6) & 1u);
    const auto polygon = program_.subspan(pc_ + 3, corners);
    std::optional<std::span<const std::uint16_t>> planes;
    if (corner_planes) planes = program_.subspan(pc_ + 3 + corners, corners);
    emit(out_.faces, polygon, word(2), material, is_mirrored_face(w), kind, planes);
  }

  // An edge that starts and ends at the same slot is dropped here, and so gets no painter
  // operation either. add_painter_ops later passes each new edge to classify_edge.
  void edge(EdgeStyle style, std::uint16_t start, std::uint16_t end) {
    if (start == end) return;
    RawEdge& e = out_.edges.emplace_back();
    e.start = start;
    e.end = end;
    e.style = style;
  }

  // Marks the stream as view dependent even when the context does not ask for branches to be
  // evaluated. In that case both forms fall through.
  bool view_branch(bool negative) {
    out_.view_dependent = 1;
    if ((context_.flags & vertex::EVALUATE_VIEW_BRANCHES) == 0) {
      pc_ += 3;
      return true;
    }
    const auto offset = static_cast<std::int16_t>(word(1));
    const std::uint16_t reference = word(2);
    // References 0 and 1 name no plane here: the negative form then jumps and the other does not.
    bool taken = negative;
    if (reference > 1) {
      const ModelPlane* plane = plane_of(planes_, reference);
      const auto point = plane != nullptr ? plane_point(slots_, *plane, reference) : std::nullopt;
      // A point is looked up only when the plane was found, so past this check the plane pointer
      // is not null.
      if (!point) {
        ++stats_.invalid_branches;
        return false;
      }
      const Vec3i n = plane_normal(*plane, reference);
      std::int32_t d = 0;
      for (std::size_t k = 0; k < 3; ++k) {
        // Sums normal · (point + view offset) in 32-bit wrapping arithmetic, so large values wrap
        // instead of overflowing. A result of 0 takes the not-negative form.
        d = fm::wrap_add(d, fm::wrap_mul(n[k], fm::wrap_add((*point)[k], context_.view_offset[k])));
      }
      taken = negative ? d < 0 : d >= 0;
    }
    if (!taken) {
      pc_ += 3;
      return true;
    }
    // The base is the same as in jump(), but the offset is signed: at pc_ = 10, 0xfffb is -5 and
    // leads to 6. The sum is 64-bit so that a target before the start shows as negative. Unlike
    // jump(), a target outside the program stops the run.
    const std::int64_t target = static_cast<std::int64_t>(pc_) + 1 + offset;
    if (target < 0 || static_cast<std::uint64_t>(target) >= program_.size()) {
      ++stats_.invalid_branches;
      return false;
    }
    ++stats_.branches_taken;
    pc_ = static_cast<std::size_t>(target);
    return true;
  }

  bool linked_instance() {
    ++stats_.linked_instances;
    const std::size_t count = program_.size();
    if (pc_ + 4 > count) return false;
    // word(3) is halved to get a count of words, measured from the word after the opcode. At pc_ =
    // 20 a value of 10 gives next = 26, so the link words are 24 and 25. The result is clipped to
    // the program and is at least pc_ + 1, so the run moves on.
    const std::size_t next = std::min(pc_ + 1 + (word(3) >> 1), count);
    RawInstance instance;
    if (next > pc_ + 4)
      instance.link_words.assign(program_.begin() + static_cast<std::ptrdiff_t>(pc_ + 4),
                                 program_.begin() + static_cast<std::ptrdiff_t>(next));
    // The anchor is the fifth word, which is also the first link word if there are any. It falls
    // back to slot 0 when the program ends before it.
    instance.anchor_slot = pc_ + 5 <= count ? word(4) : 0;
    const std::uint16_t code = word(1);
    instance.axis_code = code;
    // Permutation 6 hangs the child in the program's current transform.
    if ((code & 0x07u) == 6) {
      instance.basis = basis_of(transform_.value_or(IDENTITY));
      instance.transform_log = log_;
      // The whole log is copied into each such instance, so it counts as work: 1000 instances with
      // a log of 1000 steps copy a million steps.
      if (log_) copied_ += log_->size();
    } else {
      instance.basis = basis_of(axis_frame(code));
    }
    copied_ += instance.link_words.size();
    vertex::SlotResolver anchor = fresh_resolver();
    // An anchor that does not resolve leaves the position at its default, and the instance is
    // still added.
    if (const auto slot = anchor.resolve(instance.anchor_slot, stats_)) instance.anchor_position = slot->position;
    instance.word_snapshot = banks_.words;
    instance.child_model = word(2);
    out_.instances.push_back(std::move(instance));
    pc_ = next;
    return true;
  }

  // Builds a frame from three slots. The log is replaced first, so when a slot is missing or the
  // points give no frame, log_ holds this step while transform_ keeps its former value.
  void three_point() {
    const std::array<std::uint16_t, 3> ids = {word(1), word(2), word(3)};
    log_ = std::vector<TransformStep>{transform_step::ThreePoint{ids, banks_.words}};
    vertex::SlotResolver points = fresh_resolver();
    std::array<vertex::MaybeSlot, 3> p;
    for (std::size_t i = 0; i < 3; ++i) p[i] = points.resolve(ids[i], stats_);
    if (!p[0] || !p[1] || !p[2]) return;
    Vec3d u = sub(p[1]->position, p[0]->position);
    // Written as a negated comparison so that a NaN is refused along with zero length, before the
    // division.
    if (!(norm2(u) > 0.0)) return;
    u = scaled(u, 1.0 / std::sqrt(norm2(u)));
    // Points on one line give a zero cross product and so no frame.
    const Vec3d w = cross(sub(p[2]->position, p[0]->position), u);
    if (!(norm2(w) > 0.0)) return;
    const Vec3d n = scaled(w, 1.0 / std::sqrt(norm2(w)));
    // The rows are perpendicular unit vectors, with the third along the line from point 0 to point
    // 1. Points (0,0,0), (0,0,4) and (0,3,0) give u = (0,0,1) and n = (1,0,0), which makes the
    // identity.
    transform_ = Mat3{n, cross(u, n), u};
  }

  // The four sizes are those from before the instruction, so the loops visit only new entries.
  // Painter operations refer to edges, billboards and instances by index, which stays valid when
  // the vectors grow.
  void add_painter_ops(std::uint16_t w, std::size_t faces, std::size_t edges, std::size_t billboards,
                       std::size_t instances) {
    if (out_.faces.size() > faces) {
      // Without painter operations the ranges' keys are still resolved, and then dropped.
      painter::add_face_ranges(out_.painter_ops, out_.faces, faces, is_mirrored_face(w), shared_, stats_, planes_);
      // Nothing else is stored in this vector when ops_ is null, so clearing it loses no recorded
      // operation.
      if (ops_ == nullptr) out_.painter_ops.clear();
    }
    for (std::size_t i = edges; i < out_.edges.size(); ++i) {
      RawEdge& e = out_.edges[i];
      classify_edge(e, shared_, stats_);
      painter::ModelPainterDepthKey key = painter::slot_depth(shared_, stats_, e.start);
      if (ops_ != nullptr) ops_->push_back(painter::Edge{std::move(key), static_cast<std::uint32_t>(i)});
    }
    for (std::size_t i = billboards; i < out_.billboards.size(); ++i) {
      painter::ModelPainterDepthKey key = painter::slot_depth(shared_, stats_, out_.billboards[i].anchor);
      if (ops_ != nullptr) ops_->push_back(painter::Billboard{std::move(key), static_cast<std::uint32_t>(i)});
    }
    // Instances carry no depth key, so there is nothing to resolve when operations are not kept.
    if (ops_ != nullptr) {
      for (std::size_t i = instances; i < out_.instances.size(); ++i)
        ops_->push_back(painter::Instance{static_cast<std::uint32_t>(i)});
    }
  }

  const vertex::ModelContext& context_;
  std::span<const std::uint16_t> program_;
  std::span<const VertexSlot> slots_;
  std::span<const ModelPlane> planes_;
  StreamStats& stats_;
  VariableBanks& banks_;
  vertex::PainterSlotCache& cache_;
  // A caller's memo may come with work counted before this run.
  std::uint64_t cache_work_before_;
  vertex::SlotResolver shared_;
  std::optional<vertex::PainterSlotCache> scratch_;
  // Empty until a transform instruction sets it; linked_instance then uses the identity instead.
  std::optional<Mat3> transform_;
  // The steps that led to the current transform, with angles already evaluated. Each instruction
  // that sets a new transform starts it afresh.
  std::optional<std::vector<TransformStep>> log_;
  RawStream& out_;
  // Where painter operations go; none when they are only resolved.
  std::vector<painter::ModelPainterOp>* ops_;
  // Index of the current opcode while an instruction runs; word(k) counts from it.
  std::size_t pc_ = 0;
  std::uint64_t copied_ = 0;
};

}  // namespace

// For callers with no slot cache to share: this one lives for a single run.
InterpretResult interpret(const vertex::ModelContext& context, std::span<const std::uint16_t> program,
                          std::span<const VertexSlot> slots, std::span<const ModelPlane> planes, StreamStats& stats) {
  vertex::PainterSlotCache cache;
  return interpret(context, program, slots, planes, stats, cache);
}

// The contents of room are discarded, but its storage is reused for the result. Run writes
// straight into result, which therefore has to exist before the run.
InterpretResult interpret(const vertex::ModelContext& context, std::span<const std::uint16_t> program,
                          std::span<const VertexSlot> slots, std::span<const ModelPlane> planes, StreamStats& stats,
                          vertex::PainterSlotCache& slot_cache, RawStream room) {
  InterpretResult result{std::move(room), {}};
  Run(context, program, slots, planes, stats, slot_cache, result.stream, result.variables, PainterOpsMode::Record)
      .run();
  return result;
}

void interpret_without_painter_ops(const vertex::ModelContext& context, std::span<const std::uint16_t> program,
                                   std::span<const VertexSlot> slots, std::span<const ModelPlane> planes,
                                   StreamStats& stats, vertex::PainterSlotCache& slot_cache, RawStream& out,
                                   VariableBanks& variables) {
  Run(context, program, slots, planes, stats, slot_cache, out, variables, PainterOpsMode::ResolveOnly).run();
}

}  // namespace qel_formats::models
