#pragma once

// An assembler for model drawing programs: instructions by name, operands as
// values, jump targets as labels. Tests read like the programs they run:
//
//   ModelProgramWriter p;
//   p.arithmetic(Arith::Add, 0, A(5), 1)
//       .jump_if_equal("skip", B(0), 5)
//       .triangle(7, 0, {2, 4, 6})
//       .label("skip")
//       .end();
//
// Also small builders for slot and plane tables.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "qel_formats/models/vertex.hpp"
#include "testkit/models_writer.hpp"

namespace testkit {

// The immediate value word that yields `value`, if the encoding can express it.
std::optional<std::uint16_t> find_immediate_word(std::uint16_t value);
// The same; throws std::invalid_argument when there is none.
std::uint16_t immediate_word(std::uint16_t value);

// A value operand: an immediate (encoded on construction), a variable, or a raw word.
class Operand {
 public:
  Operand(std::uint16_t value) : word_(immediate_word(value)) {}  // NOLINT: operands read as plain numbers
  Operand(int value) : word_(immediate_word(static_cast<std::uint16_t>(value))) {}  // NOLINT
  static Operand raw(std::uint16_t word) { return Operand(word, 0); }
  std::uint16_t word() const { return word_; }

 private:
  Operand(std::uint16_t word, int) : word_(word) {}
  std::uint16_t word_;
};
// Bank-A slot i (its low 16 bits) and bank-B word i.
inline Operand A(unsigned i) { return Operand::raw(static_cast<std::uint16_t>(0x80u | (i & 0x3fu))); }
inline Operand B(unsigned i) { return Operand::raw(static_cast<std::uint16_t>(0xc0u | (i & 0x3fu))); }

// A jump target: a label defined with label(), or a raw offset from the word
// after the opcode.
class Target {
 public:
  Target(const char* label) : value_(std::string(label)) {}  // NOLINT
  Target(std::string label) : value_(std::move(label)) {}    // NOLINT
  Target(int offset) : value_(offset) {}                     // NOLINT
  const std::variant<std::string, int>& value() const { return value_; }

 private:
  std::variant<std::string, int> value_;
};

enum class Arith : std::uint8_t {
  Add = 0,
  Sub,
  Mul,
  Div,
  ShiftRight,
  ShiftLeft,
  Max,
  BelowOrPred,
  FractionDiv,
  ShiftRightSigned,
  ReadSlot,
  ZeroIfBelow,
  ZeroIfAbove,
  SineProduct,
  CosineProduct,
  And,
};

// Face instruction variants: FaceOptions().mirrored().corner_planes({4, 0, 9}).
struct FaceOptions {
  bool mirror = false;
  bool texture = false;   // opcode bit 7
  bool kind_one = false;  // opcode bit 6
  // Explicit corner planes (opcode bit 5), one per corner.
  std::optional<std::vector<std::uint16_t>> planes;

  FaceOptions& mirrored() {
    mirror = true;
    return *this;
  }
  FaceOptions& textured() {
    texture = true;
    return *this;
  }
  FaceOptions& kind1() {
    kind_one = true;
    return *this;
  }
  FaceOptions& corner_planes(std::vector<std::uint16_t> references) {
    planes = std::move(references);
    return *this;
  }
};

class ModelProgramWriter {
 public:
  ModelProgramWriter& end() { return op(0x00); }
  ModelProgramWriter& line_edge(std::uint16_t colour, std::uint16_t start, std::uint16_t end_slot) {
    return op(0x02).raw(colour).raw(start).raw(end_slot);
  }
  ModelProgramWriter& beam_edge(std::uint16_t sprite, std::uint16_t width, std::uint16_t start,
                                std::uint16_t end_slot) {
    return op(0x22).raw(sprite).raw(width).raw(start).raw(end_slot);
  }
  ModelProgramWriter& triangle(std::uint16_t material, std::uint16_t plane, std::array<std::uint16_t, 3> corners,
                               const FaceOptions& options = {});
  ModelProgramWriter& quad(std::uint16_t material, std::uint16_t plane, std::array<std::uint16_t, 4> corners,
                           const FaceOptions& options = {});
  // Painter groups over a slot list ended by 0xffff.
  ModelProgramWriter& group_farthest(const std::vector<std::uint16_t>& slots) { return op(0x06).list(slots); }
  ModelProgramWriter& group_nearest(const std::vector<std::uint16_t>& slots) { return op(0x26).list(slots); }
  ModelProgramWriter& skip_list(const std::vector<std::uint16_t>& skipped) { return op(0x38).list(skipped); }
  ModelProgramWriter& view_branch_not_negative(Target target, std::uint16_t plane) {
    return op(0x0b).jump_target(std::move(target), true).raw(plane);
  }
  ModelProgramWriter& view_branch_negative(Target target, std::uint16_t plane) {
    return op(0x0c).jump_target(std::move(target), true).raw(plane);
  }
  ModelProgramWriter& arithmetic(Arith operation, std::uint16_t destination, Operand a, Operand b) {
    return op(static_cast<std::uint16_t>(0x0d + 0x10 * static_cast<unsigned>(operation)))
        .raw(destination)
        .raw(a.word())
        .raw(b.word());
  }
  // The span is computed from the link words unless given.
  ModelProgramWriter& linked_instance(std::uint16_t axis_code, std::uint16_t child_model, std::uint16_t anchor_slot,
                                      const std::vector<std::uint16_t>& more_link_words = {},
                                      std::optional<std::uint16_t> span = std::nullopt);
  ModelProgramWriter& identity_transform() { return op(0x0f); }
  ModelProgramWriter& nop() { return op(0x10); }
  ModelProgramWriter& distance_branch_not_taken(std::uint16_t w1 = 0, std::uint16_t w2 = 0, std::uint16_t w3 = 0) {
    return op(0x13).raw(w1).raw(w2).raw(w3);
  }
  ModelProgramWriter& distance_branch_taken(Target target) {
    return op(0x14).jump_target(std::move(target), false).raw(0).raw(0);
  }
  ModelProgramWriter& group_at_slot_kind0(std::uint16_t slot) { return op(0x15).raw(slot); }
  ModelProgramWriter& group_at_slot(std::uint16_t slot) { return op(0x46).raw(slot); }
  ModelProgramWriter& group_at_slot_with_bias(std::uint16_t slot, std::int32_t bias) {
    const auto b = static_cast<std::uint32_t>(bias);
    return op(0xc6).raw(slot).raw(static_cast<std::uint16_t>(b)).raw(static_cast<std::uint16_t>(b >> 16));
  }
  ModelProgramWriter& rotate_transform(std::uint16_t axis, Operand angle) {
    return op(0x1c).raw(axis).raw(angle.word());
  }
  ModelProgramWriter& jump_if_different(Target target, Operand a, Operand b) {
    return op(0x2b).jump_target(std::move(target), false).raw(a.word()).raw(b.word());
  }
  ModelProgramWriter& jump_if_equal(Target target, Operand a, Operand b) {
    return op(0x2c).jump_target(std::move(target), false).raw(a.word()).raw(b.word());
  }
  ModelProgramWriter& three_point_transform(std::uint16_t s0, std::uint16_t s1, std::uint16_t s2) {
    return op(0x3c).raw(s0).raw(s1).raw(s2);
  }
  // A raw zero angle word means "no rotation"; any operand is written as given.
  ModelProgramWriter& axis_transform(std::uint16_t axis_code, std::uint16_t axis, Operand angle) {
    return op(0x5c).raw(axis_code).raw(axis).raw(angle.word());
  }
  ModelProgramWriter& group_at_node_origin() { return op(0x66); }
  ModelProgramWriter& group_fixed_minus_one() { return op(0x86); }
  ModelProgramWriter& group_fixed(std::int32_t depth) {
    const auto d = static_cast<std::uint32_t>(depth);
    return op(0xa6).raw(static_cast<std::uint16_t>(d)).raw(static_cast<std::uint16_t>(d >> 16));
  }
  ModelProgramWriter& end_group() { return op(0xe6); }
  // opcode 0x68 or 0xe8.
  ModelProgramWriter& colour_billboard(std::uint16_t anchor, std::uint16_t colour, Operand size, Operand angle,
                                       std::uint16_t opcode = 0x68) {
    return op(opcode).raw(anchor).raw(colour).raw(size.word()).raw(angle.word());
  }
  // opcode 0x78, 0xb8 or 0xf8.
  ModelProgramWriter& sprite_billboard(std::uint16_t anchor, std::uint16_t sprite, Operand size, Operand angle,
                                       std::uint16_t opcode = 0x78) {
    return op(opcode).raw(anchor).raw(sprite).raw(size.word()).raw(angle.word());
  }

  // Marks the position of the next word.
  ModelProgramWriter& label(const std::string& name);
  // Any word, unchecked.
  ModelProgramWriter& raw(std::uint16_t word) {
    words_.push_back(word);
    return *this;
  }

  std::size_t size() const { return words_.size(); }
  // The program; throws std::invalid_argument for an unknown label or an offset the instruction cannot hold.
  std::vector<std::uint16_t> words() const;

 private:
  struct Fixup {
    std::size_t at;  // index of the offset word
    std::string label;
    bool signed_offset;
  };
  ModelProgramWriter& op(std::uint16_t opcode) { return raw(opcode); }
  ModelProgramWriter& list(const std::vector<std::uint16_t>& slots);
  ModelProgramWriter& jump_target(Target target, bool signed_offset);
  ModelProgramWriter& face(std::uint16_t shape, std::uint16_t material, std::uint16_t plane,
                           const std::vector<std::uint16_t>& corners, const FaceOptions& options);

  std::vector<std::uint16_t> words_;
  std::map<std::string, std::size_t> labels_;
  std::vector<Fixup> fixups_;
};

// Slot ids: index × 2, plus 1 for the mirror image.
constexpr std::uint16_t slot_id(unsigned index, bool mirrored = false) {
  return static_cast<std::uint16_t>(index * 2 + (mirrored ? 1 : 0));
}
// Plane references: (index + 1) × 2, plus 1 for the mirror image.
constexpr std::uint16_t plane_ref(unsigned index, bool mirrored = false) {
  return static_cast<std::uint16_t>((index + 1) * 2 + (mirrored ? 1 : 0));
}

// Slot records by kind; operands that name slots take slot ids.
namespace slots {
using qel_formats::models::VertexSlot;
inline VertexSlot make(std::uint16_t kind, std::uint16_t a, std::uint16_t b, std::uint16_t c) {
  return {kind, a, b, c};
}
inline VertexSlot point(std::int16_t x, std::int16_t y, std::int16_t z) {
  return make(0, static_cast<std::uint16_t>(x), static_cast<std::uint16_t>(y), static_cast<std::uint16_t>(z));
}
inline VertexSlot axis_point(std::int16_t x, std::int16_t y, std::int16_t z) {
  return make(4, static_cast<std::uint16_t>(x), static_cast<std::uint16_t>(y), static_cast<std::uint16_t>(z));
}
inline VertexSlot screen_midpoint(std::uint16_t b, std::uint16_t c) { return make(1, 0, b, c); }
inline VertexSlot point_reflect(std::uint16_t c) { return make(2, 0, 0, c); }
inline VertexSlot jitter(std::uint16_t source, std::uint16_t jitter_word) { return make(3, jitter_word, 0, source); }
inline VertexSlot midpoint(std::uint16_t b, std::uint16_t c) { return make(5, 0, b, c); }
// The corner opposite c: b + a - c.
inline VertexSlot parallelogram(std::uint16_t a, std::uint16_t b, std::uint16_t c) { return make(6, a, b, c); }
inline VertexSlot vector_sum(std::uint16_t b, std::uint16_t c) { return make(7, 0, b, c); }
inline VertexSlot lerp(std::uint16_t from, std::uint16_t to, std::uint16_t parameter) {
  return make(8, parameter, from, to);
}
// Control points b, c, c + 2, b + 2.
inline VertexSlot bezier(std::uint16_t b, std::uint16_t c, std::uint16_t parameter) { return make(9, parameter, b, c); }
inline VertexSlot track_follow(std::uint16_t track_slot) { return make(10, track_slot, 0, 0); }
inline VertexSlot track(std::uint16_t b, std::uint16_t c) { return make(19, 0, b, c); }
inline VertexSlot linked_model(std::uint16_t link) { return make(11, link, 0, 0); }
inline VertexSlot alias(std::uint16_t source) { return make(12, source, 0, 0); }
inline VertexSlot sky_pin(std::uint16_t source) { return make(13, source, 0, 0); }
inline VertexSlot external_frame(std::int16_t x, std::int16_t y, std::int16_t z) {
  return make(14, static_cast<std::uint16_t>(x), static_cast<std::uint16_t>(y), static_cast<std::uint16_t>(z));
}
}  // namespace slots

inline qel_formats::models::ModelPlane plane(std::uint16_t point_slot, std::int16_t nx, std::int16_t ny,
                                             std::int16_t nz) {
  return {point_slot, nx, ny, nz};
}

// A section-8 entry holding these tables and program.
ModelSpec model_spec(const std::vector<qel_formats::models::VertexSlot>& slots,
                     const std::vector<qel_formats::models::ModelPlane>& planes, std::vector<std::uint16_t> program,
                     std::optional<std::string> name = std::nullopt);

}  // namespace testkit
