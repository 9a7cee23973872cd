#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "qel_game/hits/radial_damage.hpp"

namespace qel_game {

// The last motion step a meteor's completed death still runs: the elapsed
// time of the frame it died in, a word handed on unchanged and the level's wind.
struct MeteorCallbackSuffix {
  std::uint32_t present = 0;  // 1: the step runs
  std::uint32_t elapsed_micros = 0;
  std::uint32_t passed_word = 0;
  std::int32_t wind = 0;
  friend constexpr bool operator==(const MeteorCallbackSuffix&, const MeteorCallbackSuffix&) = default;
};

// The record of a begun meteor death: its explosion, the two tasks it
// retires, where the meteor stood and a process-wide serial that tells two
// deaths of one entity apart.
struct MeteorTerminalReceipt {
  MeteorCallbackSuffix callback_suffix;
  radial_damage::RadialDamageTemplate radial_damage;
  std::uint64_t primary = 0;
  std::uint64_t tertiary = 0;
  std::uint64_t continuation_id = 0;
  std::uint32_t entity_id = 0;
  std::array<std::uint16_t, 3> position_raw{};  // x, y, z
  friend constexpr bool operator==(const MeteorTerminalReceipt&, const MeteorTerminalReceipt&) = default;
};

// A meteor's death as its rolling task keeps it: issued when it began,
// claimed while it is being completed.
struct MeteorRadialContinuation {
  enum class Stage : std::uint8_t { Issued, Claimed };
  Stage stage = Stage::Issued;
  MeteorTerminalReceipt receipt;
  friend constexpr bool operator==(const MeteorRadialContinuation&, const MeteorRadialContinuation&) = default;
};

}  // namespace qel_game
