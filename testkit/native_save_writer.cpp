/*
 * Builds a save body by writing little-endian fields at fixed offsets, then wraps it in a
 * checksummed slot image. The wider setters all go through the single-byte one, so they share its
 * bounds check. The image repeats its marker, body and stamp, and the same CRC routine covers each
 * of them.
 */
#include "testkit/native_save_writer.hpp"

#include <algorithm>

namespace testkit {

std::uint32_t native_save_crc(std::span<const std::uint8_t> bytes) {
  std::uint32_t crc = 0;
  for (std::uint8_t b : bytes) {
    crc ^= b;
    // The subtraction turns the low bit into a mask of all ones or all zeros, so the polynomial is
    // applied without a branch.
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return crc;
}

NativeBodyWriter::NativeBodyWriter() { world(1).player_type(46).health(1000).weapon(0, 18, 1).selected_weapon(0); }

NativeBodyWriter& NativeBodyWriter::name(std::string_view text) {
  // Clearing first keeps the tail of a longer earlier name from surviving. A 32-byte name fills
  // the field and has no terminator.
  std::fill_n(body_.begin(), 32, 0);
  std::copy_n(text.begin(), std::min<std::size_t>(text.size(), 32), body_.begin());
  return *this;
}

NativeBodyWriter& NativeBodyWriter::u8_at(std::size_t offset, std::uint8_t v) {
  // at() throws past offset 583. A u32 at 582 therefore stores its low two bytes before it throws.
  body_.at(offset) = v;
  return *this;
}

NativeBodyWriter& NativeBodyWriter::u16_at(std::size_t offset, std::uint16_t v) {
  return u8_at(offset, static_cast<std::uint8_t>(v)).u8_at(offset + 1, static_cast<std::uint8_t>(v >> 8));
}

NativeBodyWriter& NativeBodyWriter::u32_at(std::size_t offset, std::uint32_t v) {
  return u16_at(offset, static_cast<std::uint16_t>(v)).u16_at(offset + 2, static_cast<std::uint16_t>(v >> 16));
}

NativeBodyWriter& NativeBodyWriter::i16s_at(std::size_t offset, std::int16_t x, std::int16_t y, std::int16_t z) {
  return u16_at(offset, static_cast<std::uint16_t>(x))
      .u16_at(offset + 2, static_cast<std::uint16_t>(y))
      .u16_at(offset + 4, static_cast<std::uint16_t>(z));
}

std::vector<std::uint8_t> native_slot_image(std::span<const std::uint8_t, 584> body, std::uint32_t stamp,
                                            std::uint32_t marker) {
  std::vector<std::uint8_t> image(2048, 0);
  const auto put = [&](std::size_t offset, std::uint32_t v) {
    for (std::size_t i = 0; i < 4; ++i) image[offset + i] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  const auto record = [&](std::size_t offset, std::uint32_t v) {
    put(offset, v);
    // The CRC is read back from the image, so the value must be stored first.
    put(offset + 4, native_save_crc(std::span(image).subspan(offset, 4)));
  };
  for (std::size_t at : kNativeHeaderRecords) record(at, marker);
  for (std::size_t at : kNativeBodyCopies) {
    std::ranges::copy(body, image.begin() + static_cast<std::ptrdiff_t>(at));
    // The CRC follows its copy directly, at 1096 and 1736, and covers the body alone.
    put(at + 584, native_save_crc(body));
  }
  for (std::size_t at : kNativeTrailerRecords) record(at, stamp);
  return image;
}

}  // namespace testkit
