/*
 * Turns the 88 authored bytes into a template, and a template with a health value into the runtime
 * a factory starts from. Decoding copies the numbers unchecked; the second step decides what an
 * unusable sound id or a zero capacity means. Neither step keeps state between calls.
 */
#include "qel_game/families/common/factory_production.hpp"

#include <limits>

#include "qel_formats/bytes.hpp"
#include "qel_formats/fixed_math.hpp"

namespace qel_game::factory_production {

namespace {

// A voice plays only a sound the id can name.
std::optional<FactoryVoiceLoop> authored_voice(std::int32_t sound_id) {
  // Beyond 0xFFFF the narrowing below would name another sound: 65536 would become 0.
  if (sound_id < 1 || sound_id > 0xFFFF) return std::nullopt;
  return FactoryVoiceLoop{.sound_id = static_cast<std::uint16_t>(sound_id), .gain_raw_16_16 = 0,
                          .rate_raw_16_16 = 0x10000};
}

// Signed division truncating toward zero; the one quotient that does not fit
// wraps as the first release's arithmetic did.
std::int32_t divide(std::int32_t dividend, std::int32_t divisor) {
  // The divisor must not be zero; the caller tests the capacity first.
  return qel_formats::fixed_math::wrap_div(dividend, divisor);
}

}  // namespace

FactoryProductionTemplate FactoryProductionTemplate::from_bytes(std::span<const std::uint8_t, SIZE> bytes) {
  auto i32 = [&](std::size_t at) { return qel_formats::bytes::load_i32(bytes.data() + at); };
  return {.output_payload_packed = qel_formats::bytes::load_u32(bytes.data()),
          .scientist_capacity_raw = i32(4),
          .production_threshold_micros_raw = i32(8),
          .delivery_duration_micros_raw = i32(12),
          .cooldown_duration_micros_raw = i32(16),
          .understaffed_limit_micros_raw = i32(20),
          .primary_loop_sound_id = i32(80),
          .secondary_loop_sound_id = i32(84)};
}

FactoryProductionRuntime FactoryProductionRuntime::from_retail_template(const FactoryProductionTemplate& authored,
                                                                        std::int32_t health) {
  const std::int32_t capacity = authored.scientist_capacity_raw;
  // Fields not set below stay zero: progress, staffing, countdown and pickup handle.
  FactoryProductionRuntime r{};
  r.output_payload_packed = authored.output_payload_packed;
  r.scientist_capacity_raw = capacity;
  r.production_threshold_micros_raw = authored.production_threshold_micros_raw;
  r.delivery_duration_micros_raw = authored.delivery_duration_micros_raw;
  r.cooldown_duration_micros_raw = authored.cooldown_duration_micros_raw;
  r.understaffed_limit_micros_raw = authored.understaffed_limit_micros_raw;
  // A cooldown of zero still counts as repeating; only a negative one limits the stock to 1.
  r.remaining_stock_raw = authored.cooldown_duration_micros_raw < 0 ? 1 : std::numeric_limits<std::int32_t>::max();
  r.cached_health_raw = health;
  if (capacity != 0) {
    r.health_per_scientist_raw = divide(health, capacity);
    // Keeps the rate at 1 or more. Health 6000 with capacity 10 gives 600 per scientist and a rate
    // of 10; 59 per scientist would otherwise give 0.
    r.repair_rate_raw = r.health_per_scientist_raw < 61 ? 1 : r.health_per_scientist_raw / 60;
    r.understaffed_step_per_scientist_raw = divide(authored.understaffed_limit_micros_raw, capacity);
  } else {
    // Without capacity the whole health sets the rate, with no minimum, and both per-scientist
    // values stay zero.
    r.repair_rate_raw = health / 60;
  }
  r.phase = FactoryProductionPhase::Producing;
  r.primary_voice = authored_voice(authored.primary_loop_sound_id);
  r.secondary_voice = authored_voice(authored.secondary_loop_sound_id);
  return r;
}

}  // namespace qel_game::factory_production
