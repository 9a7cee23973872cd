/*
 * Assembles drawing programs as a list of 16-bit words and settles label jumps last. Instructions
 * append to words_, and a jump to a label leaves a zero word and a Fixup. words() patches a copy,
 * so labels may come after their jumps and the writer can go on growing afterwards. Input that
 * cannot be encoded is reported with std::invalid_argument.
 */
#include "testkit/model_program_writer.hpp"

#include <fmt/format.h>

#include <stdexcept>

namespace testkit {

namespace {

// A count of 16 acts as 0, which find_immediate_word passes when its r is 0. Example: 0x8001 by 1
// gives 0x0003.
constexpr std::uint16_t rotl16(std::uint16_t v, unsigned r) {
  r &= 15;
  return r == 0 ? v : static_cast<std::uint16_t>(v << r | v >> (16 - r));
}

}  // namespace

// A value fits when six neighbouring bits, counted round the word, are equal. 5 fails at r = 0
// because bit 2 is set; at r = 1 the mantissa is 0x8002 and the word 0x8006. 0xffff needs the
// complement and gives 0x0040. 0x5555 has no word.
std::optional<std::uint16_t> find_immediate_word(std::uint16_t value) {
  // The mantissa may use bits 0-1 and 8-15; rotation and complement do the rest.
  for (unsigned complement = 0; complement < 2; ++complement) {
    const auto target = static_cast<std::uint16_t>(complement != 0 ? ~value : value);
    for (unsigned r = 0; r < 16; ++r) {
      const std::uint16_t mantissa = rotl16(target, 16 - r);
      if ((mantissa & 0x00fcu) != 0) continue;
      // The rotation fills bits 2 to 5 and the complement flag bit 6. Bit 7 stays clear, which
      // keeps immediates apart from the operands made by A and B.
      return static_cast<std::uint16_t>(mantissa | r << 2 | (complement != 0 ? 0x40u : 0u));
    }
  }
  return std::nullopt;
}

// Operand's constructors call this, so a constant without an encoding throws where the operand is
// written.
std::uint16_t immediate_word(std::uint16_t value) {
  if (const auto word = find_immediate_word(value)) return *word;
  throw std::invalid_argument(fmt::format("value {:#06x} has no immediate value word", value));
}

ModelProgramWriter& ModelProgramWriter::face(std::uint16_t shape, std::uint16_t material, std::uint16_t plane,
                                             const std::vector<std::uint16_t>& corners, const FaceOptions& options) {
  // Mirroring must add 4, not set a bit: a quad's 4 already has that bit. A mirrored, textured
  // quad becomes 8, then 0x88.
  std::uint16_t opcode = static_cast<std::uint16_t>(shape + (options.mirror ? 4 : 0));
  if (options.planes) opcode |= 0x20;
  if (options.kind_one) opcode |= 0x40;
  if (options.texture) opcode |= 0x80;
  op(opcode).raw(material).raw(plane);
  for (std::uint16_t c : corners) raw(c);
  if (options.planes) {
    // The instruction carries no count of its planes, so their number must follow from the
    // corners.
    if (options.planes->size() != corners.size()) throw std::invalid_argument("one corner plane per corner");
    for (std::uint16_t p : *options.planes) raw(p);
  }
  return *this;
}

ModelProgramWriter& ModelProgramWriter::triangle(std::uint16_t material, std::uint16_t plane,
                                                 std::array<std::uint16_t, 3> corners, const FaceOptions& options) {
  return face(0x03, material, plane, {corners.begin(), corners.end()}, options);
}

ModelProgramWriter& ModelProgramWriter::quad(std::uint16_t material, std::uint16_t plane,
                                             std::array<std::uint16_t, 4> corners, const FaceOptions& options) {
  return face(0x04, material, plane, {corners.begin(), corners.end()}, options);
}

ModelProgramWriter& ModelProgramWriter::list(const std::vector<std::uint16_t>& slots) {
  for (std::uint16_t s : slots) raw(s);
  // The end mark means 0xffff cannot be used as a slot in the list. An empty list writes the mark
  // alone.
  return raw(0xffff);
}

ModelProgramWriter& ModelProgramWriter::linked_instance(std::uint16_t axis_code, std::uint16_t child_model,
                                                        std::uint16_t anchor_slot,
                                                        const std::vector<std::uint16_t>& more_link_words,
                                                        std::optional<std::uint16_t> span) {
  // Counts axis code, child model, the span itself and anchor slot, then the extra words. The
  // default span is twice that: 8 with no extras, 12 with two. A given span is written unchecked.
  const auto words_after_opcode = static_cast<std::uint16_t>(4 + more_link_words.size());
  op(0x0e).raw(axis_code).raw(child_model).raw(span.value_or(static_cast<std::uint16_t>(2 * words_after_opcode)));
  raw(anchor_slot);
  for (std::uint16_t w : more_link_words) raw(w);
  return *this;
}

ModelProgramWriter& ModelProgramWriter::label(const std::string& name) {
  // The label takes the index of the next word to be written, so one placed after the last
  // instruction points just past the end.
  if (!labels_.emplace(name, words_.size()).second) throw std::invalid_argument("label defined twice: " + name);
  return *this;
}

ModelProgramWriter& ModelProgramWriter::jump_target(Target target, bool signed_offset) {
  if (const int* offset = std::get_if<int>(&target.value())) return raw(static_cast<std::uint16_t>(*offset));
  // The index must be taken before raw(0) appends the placeholder, or the patch would land one
  // word too far. Integer offsets skip this step and the range check; -1 is written as 0xffff.
  fixups_.push_back(Fixup{words_.size(), std::get<std::string>(target.value()), signed_offset});
  return raw(0);
}

std::vector<std::uint16_t> ModelProgramWriter::words() const {
  std::vector<std::uint16_t> out = words_;
  for (const Fixup& f : fixups_) {
    const auto it = labels_.find(f.label);
    if (it == labels_.end()) throw std::invalid_argument("unknown label: " + f.label);
    // Offsets count from the word after the opcode, which is the offset word itself.
    const long offset = static_cast<long>(it->second) - static_cast<long>(f.at);
    // In the header's sample program the offset word is at 5 and "skip" at 14, giving 9. Unsigned
    // jumps reach forward only, so a label before the offset word throws; signed ones may go back,
    // and -3 is stored as 0xfffd.
    if (f.signed_offset ? (offset < -32768 || offset > 32767) : (offset < 0 || offset > 65535)) {
      throw std::invalid_argument("jump to " + f.label + " is out of the instruction's reach");
    }
    out[f.at] = static_cast<std::uint16_t>(offset);
  }
  return out;
}

ModelSpec model_spec(const std::vector<qel_formats::models::VertexSlot>& slots,
                     const std::vector<qel_formats::models::ModelPlane>& planes, std::vector<std::uint16_t> program,
                     std::optional<std::string> name) {
  // Both tables keep their order, because slot_id and plane_ref name entries by index: slot 3 is
  // id 6.
  ModelSpec blueprint;
  for (const auto& s : slots) blueprint.slots.push_back({s.kind, s.a, s.b, s.c});
  for (const auto& p : planes) blueprint.planes.push_back({p.point_slot, p.nx, p.ny, p.nz});
  blueprint.draw_program = std::move(program);
  blueprint.name = std::move(name);
  return blueprint;
}

}  // namespace testkit
