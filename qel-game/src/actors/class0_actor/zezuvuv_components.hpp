#pragma once

// What an autobot keeps in its class-0 runtime beside its body: the shots
// its emitter queued, which the drawing pass's shot drain takes out whole
// each frame, its emitter's state, its turn toward a target and its serial.

#include <array>
#include <cstdint>
#include <vector>

#include "qel_game/families/common/shot_request.hpp"

namespace qel_game::entity::class0_actor {

struct ZezuvuvComponents {
  std::vector<shot_request::GenericEmitterAppendRequest> shots;
  // The emitter's persistent words: shot method 1 and sound 88 fixed, the
  // cooldown in the last four bytes.
  std::array<std::uint64_t, 10> emitter_state{0, 0, 0, 0, 0, 0, 1, 88, 0, 0};
  // How it turns toward a target, and its last turn.
  std::int32_t yaw_rate = 0;
  std::int32_t pitch_rate = 0;
  std::int32_t yaw_step = 0;
  std::int32_t pitch_step = 0;
  std::uint64_t transaction_counter = 1;  // the next emitter transaction; never 0
  std::array<std::uint8_t, 32> sub_d_frame_owner{};
  std::uint8_t serial = 0;
  std::uint8_t present = 1;
  std::uint8_t serial_copy = 0;
  friend bool operator==(const ZezuvuvComponents&, const ZezuvuvComponents&) = default;
};

}  // namespace qel_game::entity::class0_actor
