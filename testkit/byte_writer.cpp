/*
 * Holds the float writer and the patching of bytes already written, which never grows the buffer.
 */
#include "testkit/byte_writer.hpp"

#include <bit>
#include <stdexcept>

namespace testkit {

ByteWriter& ByteWriter::f32(float v) { return u32(std::bit_cast<std::uint32_t>(v)); }

ByteWriter& ByteWriter::put_u16_at(std::size_t offset, std::uint16_t v) {
  if (offset + 2 > bytes_.size()) throw std::out_of_range("put_u16_at past the end");
  bytes_[offset] = static_cast<std::uint8_t>(v);
  bytes_[offset + 1] = static_cast<std::uint8_t>(v >> 8);
  return *this;
}

// Low half first, so 0x11223344 is stored as 44 33 22 11.
ByteWriter& ByteWriter::put_u32_at(std::size_t offset, std::uint32_t v) {
  put_u16_at(offset, static_cast<std::uint16_t>(v));
  return put_u16_at(offset + 2, static_cast<std::uint16_t>(v >> 16));
}

}  // namespace testkit
