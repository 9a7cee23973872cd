#pragma once

// Native save slots, written independently of the game's own encoder: a
// 584-byte body set field by field, and the 2048-byte slot file around it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace testkit {

// CRC-32, reflected polynomial 0xEDB88320, starting at 0, no final inversion.
std::uint32_t native_save_crc(std::span<const std::uint8_t> bytes);

// A body that loads: world 1, player type 46, health 1000, one weapon of kind
// 18 selected. Every setter writes its field at its offset.
class NativeBodyWriter {
 public:
  NativeBodyWriter();

  NativeBodyWriter& name(std::string_view text);  // at most 32 bytes, the rest zero
  NativeBodyWriter& world(std::uint32_t v) { return u32_at(32, v); }
  NativeBodyWriter& position(std::int16_t x, std::int16_t y, std::int16_t z) { return i16s_at(36, x, y, z); }
  NativeBodyWriter& velocity(std::int16_t x, std::int16_t y, std::int16_t z) { return i16s_at(42, x, y, z); }
  NativeBodyWriter& heading(std::uint16_t v) { return u16_at(48, v); }
  NativeBodyWriter& roll(std::uint16_t v) { return u16_at(50, v); }
  NativeBodyWriter& pitch(std::uint16_t v) { return u16_at(52, v); }
  NativeBodyWriter& movement_style(std::uint8_t v) { return u8_at(54, v); }
  NativeBodyWriter& craft_state(std::uint32_t v) { return u32_at(56, v); }
  NativeBodyWriter& health(std::int32_t v) { return u32_at(60, static_cast<std::uint32_t>(v)); }
  // Weapon record `index`: kind and rounds.
  NativeBodyWriter& weapon(std::size_t index, std::uint32_t kind, std::uint32_t rounds) {
    return u32_at(64 + 8 * index, kind).u32_at(68 + 8 * index, rounds);
  }
  NativeBodyWriter& player_type(std::uint32_t v) { return u32_at(320, v); }
  NativeBodyWriter& completed_worlds(std::uint8_t v) { return u8_at(324, v); }
  NativeBodyWriter& flag_byte(std::uint8_t v) { return u8_at(325, v); }
  NativeBodyWriter& selected_weapon(std::uint8_t v) { return u8_at(326, v); }
  NativeBodyWriter& flag_bits(std::uint8_t v) { return u8_at(327, v); }
  NativeBodyWriter& capacity(std::uint8_t v) { return u8_at(329, v); }
  NativeBodyWriter& bonus_count(std::uint8_t v) { return u8_at(330, v); }
  NativeBodyWriter& cargo_stamp(std::size_t index, std::uint32_t v) { return u32_at(332 + 4 * index, v); }
  NativeBodyWriter& player_word(std::uint32_t v) { return u32_at(364, v); }
  NativeBodyWriter& auxiliary_type(std::size_t index, std::uint32_t v) { return u32_at(368 + 4 * index, v); }
  NativeBodyWriter& world_status(std::size_t world, std::uint32_t v) { return u32_at(436 + 4 * world, v); }

  NativeBodyWriter& u8_at(std::size_t offset, std::uint8_t v);
  NativeBodyWriter& u16_at(std::size_t offset, std::uint16_t v);
  NativeBodyWriter& u32_at(std::size_t offset, std::uint32_t v);

  const std::array<std::uint8_t, 584>& bytes() const { return body_; }

 private:
  NativeBodyWriter& i16s_at(std::size_t offset, std::int16_t x, std::int16_t y, std::int16_t z);
  std::array<std::uint8_t, 584> body_{};
};

// The slot file: four header records holding `marker`, the body twice (copy A
// at 512, copy B at 1152) each with its CRC, two trailer records holding
// `stamp`. Offsets for damaging one part on purpose:
inline constexpr std::size_t kNativeHeaderRecords[] = {0, 128, 256, 384};
inline constexpr std::size_t kNativeBodyCopies[] = {512, 1152};
inline constexpr std::size_t kNativeTrailerRecords[] = {1792, 1920};
std::vector<std::uint8_t> native_slot_image(std::span<const std::uint8_t, 584> body, std::uint32_t stamp,
                                            std::uint32_t marker = 5);

}  // namespace testkit
