#pragma once

// What a published type-13 gunner carries of its own: the allocation it was
// published under (authored and hive-born gunners; the opening world's one
// has none), its flight runtime of component G, its mover's record (steering
// of component D, the flight oscillators and pose of component G, the K and L
// model-variable outputs) and, from its first aim on, its aim runtime with the
// queued shots the shot drain takes every frame.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "qel_game/actors/sub_g_runtime.hpp"
#include "qel_game/families/common/common_mover/sub_d.hpp"
#include "qel_game/families/common/shot_request.hpp"

namespace qel_game::intro2_type13 {

// The gunner's lease: (manager generation << 32) | id, and the id.
struct Type13AllocationHandle {
  std::uint64_t lease = 0;
  std::uint32_t entity_id = 0;
  friend constexpr bool operator==(const Type13AllocationHandle&, const Type13AllocationHandle&) = default;
};

// The flight runtime of component G as publication resets it: the countdown
// (the flight's target drive), the four task-local words, two fixed words and
// the armed byte. Absent words are unset.
struct Type13SubGRuntime {
  std::optional<std::uint32_t> countdown;
  std::optional<std::uint32_t> source_word;
  std::array<std::optional<std::uint32_t>, 3> task_words{};
  std::optional<std::uint16_t> lift_half;
  std::optional<std::uint16_t> trim_half;
  std::optional<std::uint8_t> armed;
  friend constexpr bool operator==(const Type13SubGRuntime&, const Type13SubGRuntime&) = default;
};

// The K and L model-variable outputs (two each) and the mover's record.
struct Type13GklRuntime {
  std::array<std::int16_t, 2> k_output{};
  std::array<std::int16_t, 2> l_output{};
  std::int32_t k_smoothed = 0;
  friend constexpr bool operator==(const Type13GklRuntime&, const Type13GklRuntime&) = default;
};

struct Type13MoverRecord {
  common_mover::sub_d::Type9SubDRuntime sub_d_runtime{};
  common_mover::sub_d::Type9SubDFrameOwner sub_d_owner{};
  sub_g_runtime::SubGOscillatorState oscillators{};
  std::int16_t flight_pitch = 0;
  std::int16_t flight_roll = 0;
  std::uint8_t hover_state = 0;
  friend constexpr bool operator==(const Type13MoverRecord&, const Type13MoverRecord&) = default;
};

// The aim runtime, made at the gunner's first aim.
struct Type13AimRuntime {
  std::array<std::optional<std::uint64_t>, 3> optional_slots{};
  std::uint64_t method = 10;
  std::uint64_t fire_sound = 75;
  std::array<std::uint32_t, 3> reserved{};
  std::int32_t cadence = 0;
  std::vector<shot_request::GenericEmitterAppendRequest> shot_requests;
  std::uint64_t transaction_counter = 1;
  std::array<std::uint32_t, 7> descriptor{};
  friend bool operator==(const Type13AimRuntime&, const Type13AimRuntime&) = default;
};

struct Type13Body {
  std::optional<Type13AllocationHandle> allocation;
  std::optional<Type13SubGRuntime> sub_g;
  std::optional<Type13GklRuntime> gkl;
  Type13MoverRecord mover{};
  std::optional<Type13AimRuntime> aim;
  // Set once the first behaviour is published.
  bool published = false;
  friend bool operator==(const Type13Body&, const Type13Body&) = default;
};

}  // namespace qel_game::intro2_type13
