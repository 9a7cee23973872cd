#pragma once

// An assembler for collision programs (and the staged-effect reading of
// them): instructions by name, operands as values, branch targets as labels.
//
//   CollisionProgramWriter p;
//   p.begin_all("out").plane(slot_id(0), slot_id(1), slot_id(2)).end_all()
//       .label("out").sphere(100, slot_id(3)).end();
//
// Operands sit where the reader looks for them: word operands at the first
// even offset after the opcode, doubleword operands at the first multiple of
// 4; the bytes skipped on the way are filled with `fill` (0 unless set).
// Also a model-entry builder and a pool of models by global number.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "qel_formats/models.hpp"
#include "testkit/model_program_writer.hpp"

namespace testkit {

// One rotation item of mount_op: mode byte, angle value word, axis byte
// (rotation axis in bits 0-1, axis code in bits 2-7).
struct RotationItem {
  std::uint8_t mode = 0;
  Operand angle = Operand::raw(0);
  std::uint8_t rotation_axis = 0;
  std::uint8_t axis_code = 0;
};

class CollisionProgramWriter {
 public:
  CollisionProgramWriter& end() { return op(0x88); }
  // The span is computed from the link words unless given.
  CollisionProgramWriter& mount_child(std::uint16_t child, std::uint16_t axis_code, std::uint16_t mount_slot,
                                      const std::vector<std::uint16_t>& more_link_words = {},
                                      std::optional<std::int16_t> span = std::nullopt);
  CollisionProgramWriter& mount_op(const RotationItem& first, const std::optional<RotationItem>& second = std::nullopt);
  CollisionProgramWriter& plane_wide(std::uint16_t s0, std::uint16_t s1, std::uint16_t s2, std::uint16_t spare = 0) {
    return op(0x89).words({s0, s1, s2, spare});
  }
  CollisionProgramWriter& plane(std::uint16_t s0, std::uint16_t s1, std::uint16_t s2) {
    return op(0x8a).words({s0, s1, s2});
  }
  CollisionProgramWriter& require_hit(std::uint16_t spare = 0) { return op(0x8b).words({spare}); }
  CollisionProgramWriter& begin_all(Target else_target) { return op(0x8c).branch(std::move(else_target)); }
  CollisionProgramWriter& end_all() { return op(0x8d); }
  CollisionProgramWriter& sphere(std::uint32_t radius, std::uint16_t slot) {
    return op(0x8e).dwords({radius}).word(slot);
  }
  CollisionProgramWriter& box(std::int32_t x, std::int32_t y, std::int32_t z, std::uint16_t slot) {
    return op(0x8f)
        .dwords({static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y), static_cast<std::uint32_t>(z)})
        .word(slot);
  }
  CollisionProgramWriter& cylinder(std::int32_t radius, std::int32_t height, std::uint16_t slot) {
    return op(0x90).dwords({static_cast<std::uint32_t>(radius), static_cast<std::uint32_t>(height)}).word(slot);
  }
  CollisionProgramWriter& skip_unless_hit(Target target) { return op(0x95).branch(std::move(target)); }

  // Any byte at the current offset, e.g. an opcode of no instruction.
  CollisionProgramWriter& byte(std::uint8_t b) {
    bytes_.push_back(b);
    return *this;
  }
  CollisionProgramWriter& op(std::uint8_t opcode) {
    last_op_ = bytes_.size();
    return byte(opcode);
  }
  // A little-endian word at the current offset, unaligned.
  CollisionProgramWriter& word(std::uint16_t w);
  // Fills up to the next multiple of `n`.
  CollisionProgramWriter& align(std::size_t n);
  // The byte the operand alignment skips over.
  CollisionProgramWriter& fill(std::uint8_t b) {
    fill_ = b;
    return *this;
  }
  // Marks the offset of the next byte.
  CollisionProgramWriter& label(const std::string& name);

  std::size_t size() const { return bytes_.size(); }
  // Throws std::invalid_argument for an unknown label or an offset out of reach.
  std::vector<std::uint8_t> bytes() const;

 private:
  struct Fixup {
    std::size_t at;  // offset of the 16-bit branch offset, which counts from there
    std::string label;
  };
  // Pads after the opcode just written so that its operands start at its B + 2, or its Q + 4.
  CollisionProgramWriter& word_operands();
  CollisionProgramWriter& dword_operands();
  CollisionProgramWriter& words(std::initializer_list<std::uint16_t> ws);
  CollisionProgramWriter& dwords(std::initializer_list<std::uint32_t> ds);
  CollisionProgramWriter& branch(Target target);

  std::vector<std::uint8_t> bytes_;
  std::uint8_t fill_ = 0;
  std::size_t last_op_ = 0;
  std::map<std::string, std::size_t> labels_;
  std::vector<Fixup> fixups_;
};

// A model entry carrying only a collision program (not padded: its length is
// the program's) and a slot table.
qel_formats::models::ModelEntry collision_model(std::vector<std::uint8_t> program,
                                                std::vector<qel_formats::models::VertexSlot> slots,
                                                std::uint16_t collision_radius = 1000);

// The collision program of a box through corner slots 0-7 (corner k at the
// plus side along x, y and z for bits 0, 1 and 2 of k set): six planes,
// +y, -y, +x, -x, +z, -z, each through three corners counter-clockwise seen
// from outside, in one group that every plane must touch.
std::vector<std::uint8_t> box_planes_program();

// A box of six planes, 2 × half wide around its middle, as a model entry:
// slots 0-7 its corners (corner k at +half along x, y and z for bits 0, 1
// and 2 of k set, else -half), each plane through three corners
// counter-clockwise seen from outside, in one group that every plane must touch.
qel_formats::models::ModelEntry plane_box_model(std::int16_t half, std::uint16_t collision_radius = 1000);

// Models by global number.
class ModelPool : public qel_formats::models::CollisionModelPool {
 public:
  std::map<std::uint64_t, qel_formats::models::ModelEntry> models;

  const qel_formats::models::ModelEntry* collision_model(std::uint64_t global_id) const override {
    const auto it = models.find(global_id);
    return it == models.end() ? nullptr : &it->second;
  }
};

}  // namespace testkit
