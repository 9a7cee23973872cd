/*
 * Assembles collision programs byte by byte. Operand methods first pad from the last opcode to the
 * alignment they need, and a branch to a label leaves a zero word that bytes() fills in once the
 * labels are known. The free functions at the end use the writer to make a box model from six
 * planes.
 */
#include "testkit/collision_program_writer.hpp"

#include <stdexcept>

namespace testkit {

// Low byte first: 0x1204 is stored as 04 12.
CollisionProgramWriter& CollisionProgramWriter::word(std::uint16_t w) {
  bytes_.push_back(static_cast<std::uint8_t>(w));
  bytes_.push_back(static_cast<std::uint8_t>(w >> 8));
  return *this;
}

CollisionProgramWriter& CollisionProgramWriter::align(std::size_t n) {
  while (bytes_.size() % n != 0) bytes_.push_back(fill_);
  return *this;
}

CollisionProgramWriter& CollisionProgramWriter::word_operands() {
  // The first even offset after the opcode: an opcode at 4 puts operands at 6 with one fill byte,
  // one at 5 also at 6 with none. Once operands are written, calling this again adds nothing.
  const std::size_t at = (last_op_ & ~std::size_t{1}) + 2;
  while (bytes_.size() < at) bytes_.push_back(fill_);
  return *this;
}

CollisionProgramWriter& CollisionProgramWriter::dword_operands() {
  // The next multiple of four after the opcode: for an opcode at 5 that is 8, after two fill
  // bytes.
  const std::size_t at = (last_op_ & ~std::size_t{3}) + 4;
  while (bytes_.size() < at) bytes_.push_back(fill_);
  return *this;
}

CollisionProgramWriter& CollisionProgramWriter::words(std::initializer_list<std::uint16_t> ws) {
  word_operands();
  for (const std::uint16_t w : ws) word(w);
  return *this;
}

CollisionProgramWriter& CollisionProgramWriter::dwords(std::initializer_list<std::uint32_t> ds) {
  dword_operands();
  for (const std::uint32_t d : ds) word(static_cast<std::uint16_t>(d)).word(static_cast<std::uint16_t>(d >> 16));
  return *this;
}

CollisionProgramWriter& CollisionProgramWriter::branch(Target target) {
  word_operands();
  if (const int* offset = std::get_if<int>(&target.value())) return word(static_cast<std::uint16_t>(*offset));
  // Records where the placeholder goes, so this must come before word(0) moves the end. The label
  // may be defined later.
  fixups_.push_back(Fixup{bytes_.size(), std::get<std::string>(target.value())});
  return word(0);
}

CollisionProgramWriter& CollisionProgramWriter::mount_child(std::uint16_t child, std::uint16_t axis_code,
                                                            std::uint16_t mount_slot,
                                                            const std::vector<std::uint16_t>& more_link_words,
                                                            std::optional<std::int16_t> span) {
  // The default span is the operands' length in bytes: six for child, axis code and the span
  // itself, then two for each link word, the mount slot being the first. Two more link words give
  // 12.
  const auto links = static_cast<std::int16_t>(6 + 2 * (1 + more_link_words.size()));
  op(0x05).words({child, axis_code, static_cast<std::uint16_t>(span.value_or(links)), mount_slot});
  for (const std::uint16_t w : more_link_words) word(w);
  return *this;
}

CollisionProgramWriter& CollisionProgramWriter::mount_op(const RotationItem& first,
                                                         const std::optional<RotationItem>& second) {
  op(0x30).word_operands();
  // This byte sits at an even offset, so each item's angle, after its mode byte, falls on an even
  // offset too.
  byte(second ? 1 : 0);
  for (const RotationItem* item : {&first, second ? &*second : nullptr}) {
    if (item == nullptr) continue;
    byte(item->mode).word(item->angle.word());
    // The low two bits hold the rotation axis and the rest the axis code: code 5 with axis 2 gives
    // 22.
    byte(static_cast<std::uint8_t>((item->axis_code << 2) | (item->rotation_axis & 3u)));
  }
  return *this;
}

CollisionProgramWriter& CollisionProgramWriter::label(const std::string& name) {
  if (!labels_.emplace(name, bytes_.size()).second) throw std::invalid_argument("label defined twice: " + name);
  return *this;
}

std::vector<std::uint8_t> CollisionProgramWriter::bytes() const {
  // Patches a copy, so the writer keeps its placeholders and can be extended and read again.
  std::vector<std::uint8_t> out = bytes_;
  for (const Fixup& f : fixups_) {
    const auto it = labels_.find(f.label);
    if (it == labels_.end()) throw std::invalid_argument("unknown label: " + f.label);
    // Measured from the offset word itself: a word at 10 with its label at 4 gets -6, stored as FA
    // FF.
    const long offset = static_cast<long>(it->second) - static_cast<long>(f.at);
    if (offset < -32768 || offset > 32767) throw std::invalid_argument("branch to " + f.label + " is out of reach");
    out[f.at] = static_cast<std::uint8_t>(offset);
    out[f.at + 1] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(offset) >> 8);
  }
  return out;
}

qel_formats::models::ModelEntry collision_model(std::vector<std::uint8_t> program,
                                                std::vector<qel_formats::models::VertexSlot> slots,
                                                std::uint16_t collision_radius) {
  qel_formats::models::ModelEntry entry;
  entry.collision_program = std::move(program);
  entry.slots = std::move(slots);
  entry.collision_radius = collision_radius;
  return entry;
}

// Expects corners numbered as in plane_box_model. Their order sets each plane's side: for +y, the
// edges 2 to 6 (+z) and 2 to 3 (+x) have a cross product along +y, out of the box. Swapping two
// corners would turn it inward.
std::vector<std::uint8_t> box_planes_program() {
  return CollisionProgramWriter()
      .begin_all("out")
      .plane(slot_id(2), slot_id(6), slot_id(3))  // +y
      .plane(slot_id(0), slot_id(1), slot_id(4))  // -y
      .plane(slot_id(1), slot_id(3), slot_id(5))  // +x
      .plane(slot_id(0), slot_id(4), slot_id(2))  // -x
      .plane(slot_id(4), slot_id(5), slot_id(6))  // +z
      .plane(slot_id(0), slot_id(2), slot_id(1))  // -z
      .end_all()
      .label("out")
      .end()
      .bytes();
}

qel_formats::models::ModelEntry plane_box_model(std::int16_t half, std::uint16_t collision_radius) {
  std::vector<qel_formats::models::VertexSlot> corners;
  for (int k = 0; k < 8; ++k) {
    // Bits 1, 2 and 4 of the corner number choose the sign of x, y and z: with half 100, corner 5
    // is (100, -100, 100).
    const auto at = [&](int bit) { return static_cast<std::int16_t>((k & bit) != 0 ? half : -half); };
    corners.push_back(slots::point(at(1), at(2), at(4)));
  }
  return collision_model(box_planes_program(), std::move(corners), collision_radius);
}

}  // namespace testkit
