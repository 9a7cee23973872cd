#pragma once

// Values carried over from the first release's runtime records, where the
// system may not know a value yet: unresolved, or known. A value whose type is
// itself optional has three states: unresolved, known absent, known present.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace qel_game::entity_collision_state {

template <class T>
class RetailRuntimeValue {
 public:
  constexpr RetailRuntimeValue() = default;  // unresolved

  static constexpr RetailRuntimeValue unresolved() { return {}; }
  static constexpr RetailRuntimeValue known(T value) {
    RetailRuntimeValue v;
    v.value_.emplace(std::move(value));
    return v;
  }

  constexpr bool is_known() const { return value_.has_value(); }
  constexpr bool is_unresolved() const { return !value_.has_value(); }
  // The known value, or null while unresolved.
  constexpr const T* known_value() const { return value_ ? &*value_ : nullptr; }
  constexpr T* known_value() { return value_ ? &*value_ : nullptr; }

  // Unresolved values are equal; known ones compare by value.
  friend constexpr bool operator==(const RetailRuntimeValue&, const RetailRuntimeValue&) = default;

 private:
  std::optional<T> value_;
};

// The typed records of an entity type's lettered collision components. Each
// `read` takes the component's bytes and reads the record from the leading
// `SIZE` of them (none when there are fewer), keeping every byte, reserved
// ones included.

// Component A: the horizontal drive.
struct SubAPropulsionDescriptor {
  static constexpr std::size_t SIZE = 6;
  std::int16_t acceleration_raw = 0;
  std::int16_t overspeed_correction_raw = 0;
  std::uint16_t target_speed_base_raw = 0;
  static std::optional<SubAPropulsionDescriptor> read(std::span<const std::uint8_t> bytes);
  friend bool operator==(const SubAPropulsionDescriptor&, const SubAPropulsionDescriptor&) = default;
};

// Component B: the sideways-speed correction.
struct SubBLateralDescriptor {
  static constexpr std::size_t SIZE = 8;
  std::int32_t projection_threshold_rate_raw = 0;
  std::int32_t correction_rate_raw = 0;
  static std::optional<SubBLateralDescriptor> read(std::span<const std::uint8_t> bytes);
  friend bool operator==(const SubBLateralDescriptor&, const SubBLateralDescriptor&) = default;
};

// Component C: the hover lift.
struct SubCLiftDescriptor {
  static constexpr std::size_t SIZE = 16;
  std::int16_t base_clearance_raw = 0;
  std::int16_t lift_range_raw = 0;
  std::int32_t strength_raw = 0;
  std::int16_t near_boost_range_raw = 0;
  std::int16_t damping_range_raw = 0;
  std::int8_t surface_mode_raw = 0;
  std::uint8_t offset_sample_raw = 0;
  std::array<std::uint8_t, 2> reserved_at_0x0e{};
  static std::optional<SubCLiftDescriptor> read(std::span<const std::uint8_t> bytes);
  friend bool operator==(const SubCLiftDescriptor&, const SubCLiftDescriptor&) = default;
};

// Component D: steering.
struct SubDSteeringDescriptor {
  static constexpr std::size_t SIZE = 12;
  std::int32_t steering_divisor_raw = 0;
  std::int8_t couple_yaw_into_roll_raw = 0;
  std::uint8_t enable_pitch_steering_raw = 0;
  std::int16_t forward_probe_raw = 0;
  std::int16_t lateral_probe_raw = 0;
  std::uint8_t classifier_flags = 0;
  std::uint8_t reserved_at_0x0b = 0;
  static std::optional<SubDSteeringDescriptor> read(std::span<const std::uint8_t> bytes);
  friend bool operator==(const SubDSteeringDescriptor&, const SubDSteeringDescriptor&) = default;
};

// Component F.
struct SubFPayload {
  static constexpr std::size_t SIZE = 14;
  std::uint16_t raw_word_at_0x00 = 0;
  std::uint16_t raw_word_at_0x02 = 0;
  std::uint16_t raw_word_at_0x04 = 0;
  std::uint8_t raw_byte_at_0x06 = 0;
  std::array<std::uint8_t, 6> raw_bytes_at_0x07{};
  std::uint8_t raw_byte_at_0x0d = 0;
  static std::optional<SubFPayload> read(std::span<const std::uint8_t> bytes);
  friend bool operator==(const SubFPayload&, const SubFPayload&) = default;
};

// Component G, kept whole for the flight runtime.
struct SubGDescriptor {
  static constexpr std::size_t SIZE = 104;
  std::array<std::uint8_t, SIZE> bytes{};
  static std::optional<SubGDescriptor> read(std::span<const std::uint8_t> bytes);
  friend bool operator==(const SubGDescriptor&, const SubGDescriptor&) = default;
};

// Component I: the sprite animation and its sounds.
struct ActorAnimationDescriptor {
  static constexpr std::size_t SIZE = 8;
  std::uint16_t capability_bit_3_sound_id = 0;
  std::uint16_t capability_mask_0x201_sound_id = 0;
  std::uint16_t attention_stop_sound_id = 0;
  std::uint8_t variable_binding = 0;
  std::uint8_t frames_per_direction = 0;
  static std::optional<ActorAnimationDescriptor> read(std::span<const std::uint8_t> bytes);
  friend bool operator==(const ActorAnimationDescriptor&, const ActorAnimationDescriptor&) = default;
};

// One attachment slot of component J: a word and six bytes, as authored.
struct SubJAttachmentSlot {
  std::uint16_t raw_word_at_0x00 = 0;
  std::array<std::uint8_t, 6> raw_bytes_at_0x02{};
  friend bool operator==(const SubJAttachmentSlot&, const SubJAttachmentSlot&) = default;
};

// Component J: a count byte, a byte, then count slots of 8 bytes (at most 8).
struct SubJAttachmentDescriptor {
  static constexpr std::size_t MAX_SLOTS = 8;
  std::vector<SubJAttachmentSlot> attachment_slots;
  std::uint8_t raw_byte_at_0x01 = 0;
  // None unless the bytes hold exactly the count's slots.
  static std::optional<SubJAttachmentDescriptor> read(std::span<const std::uint8_t> bytes);
  friend bool operator==(const SubJAttachmentDescriptor&, const SubJAttachmentDescriptor&) = default;
};

// Component L.
struct CommonAxisDescriptor {
  static constexpr std::size_t SIZE = 6;
  std::int32_t strict_axis_limit_raw = 0;
  std::uint16_t raw_word_at_0x04 = 0;
  static std::optional<CommonAxisDescriptor> read(std::span<const std::uint8_t> bytes);
  friend bool operator==(const CommonAxisDescriptor&, const CommonAxisDescriptor&) = default;
};

// Component M.
struct SubMPayload {
  static constexpr std::size_t SIZE = 18;
  std::uint16_t raw_word_at_0x00 = 0;
  std::array<std::uint8_t, 6> raw_bytes_at_0x02{};
  std::array<std::uint8_t, 8> raw_bytes_at_0x08{};
  std::uint16_t raw_word_at_0x10 = 0;
  static std::optional<SubMPayload> read(std::span<const std::uint8_t> bytes);
  friend bool operator==(const SubMPayload&, const SubMPayload&) = default;
};

// Component N.
struct SubNDescriptor {
  static constexpr std::size_t SIZE = 10;
  std::array<std::uint8_t, 8> raw_bytes_at_0x00{};
  std::uint16_t raw_word_at_0x08 = 0;
  static std::optional<SubNDescriptor> read(std::span<const std::uint8_t> bytes);
  friend bool operator==(const SubNDescriptor&, const SubNDescriptor&) = default;
};

}  // namespace qel_game::entity_collision_state
