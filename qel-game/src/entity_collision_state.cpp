/*
 * Decodes component bytes into typed records, taking each field from a fixed offset in
 * little-endian order whatever the host's byte order. Every read checks the length before it
 * builds a ComponentReader, because the reader itself checks nothing. The fixed-size records
 * ignore bytes past SIZE, while the attachment record demands an exact length. Records are filled
 * by position, so the order of the reads must match the order of the members in the header.
 */
#include "qel_game/entity_collision_state.hpp"

#include <algorithm>

namespace qel_game::entity_collision_state {

namespace {

// Little-endian reads within a component's checked size.
class ComponentReader {
 public:
  // Holds a view and not a copy, so the caller's bytes must outlive the reader.
  explicit ComponentReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::uint8_t u8(std::size_t at) const { return bytes_[at]; }
  std::int8_t i8(std::size_t at) const { return static_cast<std::int8_t>(bytes_[at]); }
  std::uint16_t u16(std::size_t at) const {
    // Bytes 0x6A, 0xFF give 0xFF6A, which i16 turns into -150.
    return static_cast<std::uint16_t>(bytes_[at] | static_cast<unsigned>(bytes_[at + 1]) << 8);
  }
  std::int16_t i16(std::size_t at) const { return static_cast<std::int16_t>(u16(at)); }
  std::int32_t i32(std::size_t at) const {
    // The upper half is widened to unsigned before the shift; as a promoted int, a half of 0x8000
    // or more would be shifted into the sign bit. Bytes 00 00 70 FF give 0xFF700000, which is
    // -0x900000.
    return static_cast<std::int32_t>(u16(at) | static_cast<std::uint32_t>(u16(at + 2)) << 16);
  }
  template <std::size_t N>
  std::array<std::uint8_t, N> bytes(std::size_t at) const {
    std::array<std::uint8_t, N> out{};
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(at), N, out.begin());
    return out;
  }

 private:
  std::span<const std::uint8_t> bytes_;
};

}  // namespace

std::optional<SubAPropulsionDescriptor> SubAPropulsionDescriptor::read(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < SIZE) return std::nullopt;
  const ComponentReader r(bytes);
  return SubAPropulsionDescriptor{r.i16(0), r.i16(2), r.u16(4)};
}

std::optional<SubBLateralDescriptor> SubBLateralDescriptor::read(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < SIZE) return std::nullopt;
  const ComponentReader r(bytes);
  return SubBLateralDescriptor{r.i32(0), r.i32(4)};
}

std::optional<SubCLiftDescriptor> SubCLiftDescriptor::read(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < SIZE) return std::nullopt;
  const ComponentReader r(bytes);
  // The last read covers offsets 14 and 15 and so ends exactly at SIZE; a new or wider field needs
  // SIZE raised with it.
  return SubCLiftDescriptor{r.i16(0), r.i16(2), r.i32(4), r.i16(8), r.i16(10), r.i8(12), r.u8(13), r.bytes<2>(14)};
}

std::optional<SubDSteeringDescriptor> SubDSteeringDescriptor::read(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < SIZE) return std::nullopt;
  const ComponentReader r(bytes);
  return SubDSteeringDescriptor{r.i32(0), r.i8(4), r.u8(5), r.i16(6), r.i16(8), r.u8(10), r.u8(11)};
}

std::optional<SubFPayload> SubFPayload::read(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < SIZE) return std::nullopt;
  const ComponentReader r(bytes);
  // Fields may start at odd offsets such as 7, since values are assembled byte by byte and need no
  // alignment.
  return SubFPayload{r.u16(0), r.u16(2), r.u16(4), r.u8(6), r.bytes<6>(7), r.u8(13)};
}

std::optional<SubGDescriptor> SubGDescriptor::read(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < SIZE) return std::nullopt;
  const ComponentReader r(bytes);
  return SubGDescriptor{r.bytes<SIZE>(0)};
}

std::optional<ActorAnimationDescriptor> ActorAnimationDescriptor::read(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < SIZE) return std::nullopt;
  const ComponentReader r(bytes);
  return ActorAnimationDescriptor{r.u16(0), r.u16(2), r.u16(4), r.u8(6), r.u8(7)};
}

std::optional<SubJAttachmentDescriptor> SubJAttachmentDescriptor::read(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return std::nullopt;
  const std::size_t count = bytes[0];
  // Two header bytes plus 8 per slot: count 2 needs exactly 18 bytes. Even count 0 needs 2, which
  // is what makes the read of byte 1 below valid.
  if (count > MAX_SLOTS || bytes.size() != count * 8 + 2) return std::nullopt;
  const ComponentReader r(bytes);
  SubJAttachmentDescriptor j;
  j.raw_byte_at_0x01 = r.u8(1);
  j.attachment_slots.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    // Slot 1 starts at 10, with its word at 10 and its six bytes at 12 to 17.
    const std::size_t at = 2 + 8 * i;
    j.attachment_slots.push_back({r.u16(at), r.bytes<6>(at + 2)});
  }
  return j;
}

std::optional<CommonAxisDescriptor> CommonAxisDescriptor::read(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < SIZE) return std::nullopt;
  const ComponentReader r(bytes);
  return CommonAxisDescriptor{r.i32(0), r.u16(4)};
}

std::optional<SubMPayload> SubMPayload::read(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < SIZE) return std::nullopt;
  const ComponentReader r(bytes);
  return SubMPayload{r.u16(0), r.bytes<6>(2), r.bytes<8>(8), r.u16(16)};
}

std::optional<SubNDescriptor> SubNDescriptor::read(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < SIZE) return std::nullopt;
  const ComponentReader r(bytes);
  return SubNDescriptor{r.bytes<8>(0), r.u16(8)};
}

}  // namespace qel_game::entity_collision_state
