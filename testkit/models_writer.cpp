/*
 * Serialises model entries and packs them into a section's chained blocks. Each entry becomes its
 * own byte string, which is appended to its block with 4-byte alignment. A block's size and count
 * are patched in once its data is written, except for the first block, whose pair is returned as
 * the section's header value.
 */
#include "testkit/models_writer.hpp"

#include <stdexcept>

#include "testkit/byte_writer.hpp"

namespace testkit {

std::vector<std::uint8_t> model_entry_bytes(const ModelSpec& m) {
  // Padded on a copy because the header stores this length in 4-byte units in one byte: 5 bytes
  // become 8 and are stored as 2, and 1020 bytes is the most that fits.
  std::vector<std::uint8_t> collision = m.collision_program;
  while (collision.size() % 4 != 0) collision.push_back(0);
  // The 0x40 test looks at name alone, so an entry with just name_bytes still gets the bit. An
  // override replaces the whole byte.
  const std::uint8_t flags = m.flags.value_or(static_cast<std::uint8_t>(m.extra_flags | (m.name ? 0 : 0x40)));
  const auto plane_size =
      m.plane_size.value_or(static_cast<std::uint16_t>(m.planes.empty() ? 0 : 2 + 2 * m.planes.size()));

  ByteWriter w;
  w.u16(m.word_count.value_or(static_cast<std::uint16_t>(m.draw_program.size())))
      .u8(static_cast<std::uint8_t>(collision.size() / 4))
      .u8(flags)
      .u16(m.slot_size.value_or(static_cast<std::uint16_t>(2 * m.slots.size())))
      .u16(plane_size)
      .u16(m.plane_extra)
      .u16(m.collision_radius)
      .bytes(collision);
  for (const auto& s : m.slots) w.u16(s.kind).u16(s.a).u16(s.b).u16(s.c);
  for (const auto& p : m.planes) w.u16(p.point_slot).i16(p.nx).i16(p.ny).i16(p.nz);
  for (std::uint16_t word : m.draw_program) w.u16(word);
  if (m.name_bytes) {
    w.bytes(*m.name_bytes);
  } else if (m.name) {
    w.cstr(*m.name);
  }
  return std::move(w).bytes();
}

ModelsWriter& ModelsWriter::block(std::vector<ModelSpec> models, std::optional<std::uint16_t> size,
                                  std::optional<std::uint16_t> count) {
  blocks_.push_back(Block{std::move(models), size, count});
  return *this;
}

SectionBytes ModelsWriter::section() const {
  ByteWriter w;
  std::uint32_t header = 0;
  for (std::size_t n = 0; n < blocks_.size(); ++n) {
    const Block& b = blocks_[n];
    std::size_t prefix_at = w.size();
    if (n != 0) w.u32(0);  // the prefix, filled in below; block 0's is the header value
    // Taken after the prefix, so the block size leaves those four bytes out.
    const std::size_t start = w.size();
    for (const auto& m : b.models) w.bytes(model_entry_bytes(m)).align(4);
    const std::size_t used = w.size() - start;
    const std::size_t size = b.size.value_or(static_cast<std::uint16_t>(used));
    if (size > 0xffff) throw std::length_error("model block larger than 64 KiB");
    if (size > used) w.zeros(size - used);
    const std::uint16_t count = b.count.value_or(static_cast<std::uint16_t>(b.models.size()));
    // Size in the low half, count in the high half: 24 bytes and 2 entries give 0x00020018.
    const std::uint32_t prefix = static_cast<std::uint32_t>(size) | std::uint32_t{count} << 16;
    if (n == 0) {
      header = prefix;
    } else {
      w.put_u32_at(prefix_at, prefix);
    }
    // A block shorter than its data is allowed (its later entries run past the block end).
    if (size < used && n + 1 < blocks_.size()) throw std::logic_error("only the last block may be cut short");
  }
  return SectionBytes{header, std::move(w).bytes()};
}

}  // namespace testkit
