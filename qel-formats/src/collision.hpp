#pragma once

// Section 12: one record per entity type of the overlay. A 296-byte header of
// tuning words, optional components tagged A to O whose payload offsets sit in
// header slots 52 to 67, and a trailer list of 12-byte records.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "qel_core/error.hpp"
#include "qel_formats/shared_array.hpp"

namespace qel_formats::collision {

using qel_core::QelError;
using qel_core::QelResult;

inline constexpr std::size_t HEADER_SIZE = 296;
// Header offset of the trailer list's payload offset.
inline constexpr std::size_t TRAILER_SLOT_OFFSET = 280;
inline constexpr std::size_t TRAILER_RECORD_SIZE = 12;
inline constexpr std::size_t MAX_TRAILER_RECORDS = 16;
inline constexpr std::size_t FRAME_RECORD_SIZE = 20;

// One row of the fixed component table. `size` is 0 for H and J, whose size
// follows from the count at their start (H: u16 × 20 + 4, J: u8 × 8 + 2).
struct ComponentInfo {
  char tag;
  std::size_t slot;  // header word holding the component's payload offset
  std::size_t size;
  bool align;  // placed at the running position rounded up to 4
  constexpr std::size_t header_offset() const { return slot * 4; }
};

inline constexpr std::array<ComponentInfo, 15> COMPONENTS = {{
    {'A', 52, 6, false},
    {'B', 53, 8, true},
    {'C', 54, 16, true},
    {'D', 55, 12, true},
    {'E', 56, 28, true},
    {'F', 57, 14, false},
    {'G', 58, 104, true},
    {'H', 59, 0, true},
    {'I', 60, 8, false},
    {'J', 61, 0, false},
    {'K', 62, 2, false},
    {'L', 63, 6, false},
    {'M', 65, 18, false},
    {'N', 66, 10, false},
    {'O', 67, 4, false},
}};

// One component's bytes as found in the payload.
struct CollisionSubsection {
  SharedArray<std::uint8_t> data;
  char tag = 0;          // 'A' to 'O'
  std::size_t slot = 0;  // header slot, 52 to 67
};

// Component A.
struct SubAPropulsionDescriptor {
  std::int16_t acceleration_raw = 0;
  std::int16_t overspeed_correction_raw = 0;
  std::uint16_t target_speed_base_raw = 0;

  friend bool operator==(const SubAPropulsionDescriptor&, const SubAPropulsionDescriptor&) = default;
};

// Component E: seven 32-bit values; equal when all 28 bytes are.
struct ProjectileEmitterDescriptor {
  std::array<std::uint32_t, 7> words{};

  friend bool operator==(const ProjectileEmitterDescriptor&, const ProjectileEmitterDescriptor&) = default;
};

// Component H read whole: at most 16 chain records of 20 bytes and the completion sound.
struct SubHExternalFrameDescriptor {
  std::vector<std::array<std::uint8_t, FRAME_RECORD_SIZE>> records;
  std::uint16_t completion_sound = 0;
  bool has_completion_sound = false;

  friend bool operator==(const SubHExternalFrameDescriptor&, const SubHExternalFrameDescriptor&) = default;
};

// One H chain record as the loader reads it (bytes 14 and 15 are left to the chain code).
struct CollisionFrameRecord {
  std::uint32_t u32_at_0x00 = 0;
  std::uint32_t u32_at_0x04 = 0;
  std::int16_t i16_at_0x08 = 0;
  std::int16_t i16_at_0x0a = 0;
  std::int16_t i16_at_0x0c = 0;
  std::array<std::uint8_t, 4> bytes_at_0x10{};
  bool bytes_0x12_0x13_equal = false;

  friend bool operator==(const CollisionFrameRecord&, const CollisionFrameRecord&) = default;
};

using TrailerRecord = std::array<std::uint32_t, 3>;

struct CollisionEntry {
  // The lists as read; the entries of one section share one buffer for them.
  SharedArray<CollisionFrameRecord> frame_records;
  SharedArray<TrailerRecord> trailer;
  // Tags of the components whose header slot is non-zero, in tag order.
  SharedArray<char> tags;
  // The components whose bytes lie in the payload, in tag order.
  std::vector<CollisionSubsection> subsections;
  std::optional<SubAPropulsionDescriptor> propulsion;
  std::size_t index = 0;   // the entity type number within the overlay
  std::size_t offset = 0;  // payload offset of the entry
  std::size_t length = 0;  // byte length, header to trailer terminator
  std::array<std::uint8_t, HEADER_SIZE> header{};

  // Header values as read.
  std::uint64_t u64_at_0x00 = 0;
  std::uint32_t u32_at_0x08 = 0;
  std::uint16_t u16_at_0x0c = 0;  // the entity type's model number
  std::uint16_t u16_at_0x0e = 0;
  std::uint16_t u16_at_0x10 = 0;
  std::uint16_t u16_at_0x12 = 0;
  std::uint32_t u32_at_0x0c = 0;
  std::uint32_t u32_at_0x10 = 0;
  std::array<std::uint8_t, 16> bytes_at_0x14{};
  std::array<std::uint8_t, 8> bytes_at_0x24{};
  std::uint32_t u32_at_0xc0 = 0;
  std::uint32_t u32_at_0xc8 = 0;
  std::uint32_t u32_at_0x11c = 0;
  std::uint32_t u32_at_0x124 = 0;

  std::uint16_t model_number() const { return u16_at_0x0c; }

  // The first component with `tag`, or none.
  const CollisionSubsection* component(char tag) const;

  // Component E when it is exactly 28 bytes; none otherwise.
  static std::optional<ProjectileEmitterDescriptor> projectile_emitter_descriptor(
      std::span<const CollisionSubsection> subsections);
  // Component H when its count is at most 16 and its length count × 20 + 4; none otherwise.
  static std::optional<SubHExternalFrameDescriptor> sub_h_external_frame_descriptor(
      std::span<const CollisionSubsection> subsections);
};

struct CollisionModel {
  // Entry n describes entity type n of the overlay.
  std::vector<CollisionEntry> entries;
};

// Decodes section 12. Fails only when the payload cannot hold one header;
// components and lists that pass the payload's end are cut silently.
QelResult<CollisionModel> parse_collision(std::span<const std::uint8_t> payload);
// The same, taking the payload over: the component bytes then refer into it
// instead of into copies.
QelResult<CollisionModel> parse_collision(std::vector<std::uint8_t>&& payload);

}  // namespace qel_formats::collision
