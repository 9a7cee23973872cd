#pragma once

// Component G of an entity type's collision entry (a flyer's flight
// descriptor): 104 bytes, written field by field.

#include <array>
#include <cstdint>
#include <vector>

namespace testkit {

struct SubGOscillatorSpec {
  bool enabled = false;
  std::uint16_t offset = 0;
  std::uint16_t amplitude = 0;
  std::uint32_t mode = 1;  // only mode 1 runs
};

struct SubGSpec {
  std::int32_t latched_lift = 0;
  std::int32_t lift_gain = 0;
  std::uint16_t cue_sound = 0;
  std::int32_t lower_drive_bound = 0;
  std::int32_t upper_drive_bound = 0;
  std::int32_t glide_rate_limit = 0;
  std::int32_t pitch_cap = 0;
  std::int32_t velocity_limit = 0;
  std::array<SubGOscillatorSpec, 5> oscillators{};  // oscillator 0's enable is also the binding byte
  bool decay = false;
  bool without_waves = false;

  std::vector<std::uint8_t> bytes() const;
};

}  // namespace testkit
