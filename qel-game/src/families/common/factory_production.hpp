#pragma once

// A working factory's production runtime and its authored template: the
// numbers of its production cycle, staffing, health bookkeeping and looping
// voices, and the production block the factory entity keeps them in.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace qel_game::factory_production {

// The production cycle of a working factory, in the first release's units
// (microseconds, whole health points).
enum class FactoryProductionPhase : std::uint32_t { Producing, Delivering, WaitingForPickup, Cooldown, IdleEmpty };

// A looping voice of a factory: the production hum or the delivery loop.
struct FactoryVoiceLoop {
  std::uint16_t sound_id = 0;
  std::int32_t gain_raw_16_16 = 0;
  std::uint32_t rate_raw_16_16 = 0x10000;
  friend constexpr bool operator==(const FactoryVoiceLoop&, const FactoryVoiceLoop&) = default;
};

// The authored production configuration a factory's spawn record carries.
struct FactoryProductionTemplate {
  std::uint32_t output_payload_packed = 0;
  std::int32_t scientist_capacity_raw = 0;
  std::int32_t production_threshold_micros_raw = 0;
  std::int32_t delivery_duration_micros_raw = 0;
  std::int32_t cooldown_duration_micros_raw = 0;
  std::int32_t understaffed_limit_micros_raw = 0;
  std::int32_t primary_loop_sound_id = 0;
  std::int32_t secondary_loop_sound_id = 0;
  static constexpr std::size_t SIZE = 88;
  // The 88 bytes as authored (little-endian); bytes 24-79 are not the runtime's.
  static FactoryProductionTemplate from_bytes(std::span<const std::uint8_t, SIZE> bytes);
  friend constexpr bool operator==(const FactoryProductionTemplate&, const FactoryProductionTemplate&) = default;
};

// A working factory's production runtime: its cycle, staffing, health
// bookkeeping and voices. Machines work on copies and write it back whole.
struct FactoryProductionRuntime {
  std::uint32_t output_payload_packed = 0;
  std::int32_t scientist_capacity_raw = 0;
  std::int32_t production_threshold_micros_raw = 0;
  std::int32_t delivery_duration_micros_raw = 0;
  std::int32_t cooldown_duration_micros_raw = 0;  // negative: a factory of one product
  std::int32_t understaffed_limit_micros_raw = 0;  // 0: the factory never counts down
  std::int32_t remaining_stock_raw = 0;
  std::int32_t cooldown_remaining_micros_raw = 0;
  std::int32_t production_progress_micros_raw = 0;
  std::int32_t delivery_progress_micros_raw = 0;
  std::int32_t current_scientists_raw = 0;
  std::int32_t understaffed_countdown_micros_raw = 0;
  std::int32_t health_loss_accumulator_raw = 0;
  std::int32_t cached_health_raw = 0;
  std::int32_t health_per_scientist_raw = 0;
  std::int32_t repair_rate_remainder_raw = 0;  // 12 fraction bits
  std::int32_t repair_rate_raw = 0;
  std::int32_t understaffed_step_per_scientist_raw = 0;
  std::uint32_t spawned_pickup_handle = 0;
  FactoryProductionPhase phase = FactoryProductionPhase::Producing;
  std::optional<FactoryVoiceLoop> primary_voice{};
  std::optional<FactoryVoiceLoop> secondary_voice{};

  static FactoryProductionRuntime from_retail_template(const FactoryProductionTemplate& authored, std::int32_t health);
  friend constexpr bool operator==(const FactoryProductionRuntime&, const FactoryProductionRuntime&) = default;
};

// The production block a factory entity keeps: its owner's words, the
// voices the audio plays, the runtime, the progressive death clock and what
// the status publication wrote. Snapshots and leases compare it whole.
struct BaseFactoryRuntimeState {
  std::uint8_t block_tag = 0;  // 0 no live owner, 1 a live owner, 2 or more unavailable
  std::uint64_t live_owner_allocation_identity = 0;
  std::uint64_t live_owner_state_version = 0;
  std::uint64_t transaction_counter = 0;
  std::int32_t primary_voice_gain_raw_16_16 = 0;
  std::uint32_t primary_voice_rate_raw_16_16 = 0;
  std::int32_t secondary_voice_gain_raw_16_16 = 0;
  std::uint32_t secondary_voice_rate_raw_16_16 = 0;
  std::int32_t maximum_health_raw = 0;
  std::uint32_t health_flag_words = 0;
  std::uint32_t published_flags = 0;
  std::uint32_t lifetime_word = 0;
  std::uint8_t change_byte = 0;
  FactoryProductionRuntime runtime{};
  std::int32_t progressive_death_clock = 0;
  std::uint8_t flag_byte = 0;  // also the factory's template flags
  std::uint32_t sub_m_kind = 0;
  std::array<std::uint32_t, 2> sub_m_identity_words{};
  std::array<std::uint32_t, 2> sub_m_status_words{};
  std::uint16_t published_capacity = 0;
  std::uint16_t published_current = 0;
  std::uint8_t published_output_kind = 0;
  std::uint16_t published_status_capacity = 0;
  std::uint16_t published_status_current_scientists = 0;
  std::uint16_t published_delivery_fraction = 0;
  std::uint16_t published_production_fraction = 0;
  std::uint16_t published_understaffed_fraction = 0;
  friend constexpr bool operator==(const BaseFactoryRuntimeState&, const BaseFactoryRuntimeState&) = default;
};

}  // namespace qel_game::factory_production
