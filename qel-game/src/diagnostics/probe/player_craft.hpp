#pragma once

// What the probe reads of the player craft and what it asks of it: the
// craft's attitude and vehicle mode and the mind-control lock for the event
// log's player line, and the start pose of a probe run's start state. The
// run answers for its own craft; tests hand in their own.

#include <array>
#include <cstdint>
#include <optional>

namespace qel_game::probe {

enum class VehicleMode : std::uint8_t { Hover = 0, Vtol = 1 };

// The possession ray's lock as the player craft holds it.
struct MindControlLock {
  bool active = false;
  std::uint32_t owner_id = 0;
  std::optional<std::uint32_t> target_id;  // none: no target
  std::uint32_t hold_us = 0;
  std::int32_t lock_us = 0;
  std::int32_t range = 0;
  std::int32_t countdown = 0;
  std::uint8_t phase = 0;  // 0: idle
  friend bool operator==(const MindControlLock&, const MindControlLock&) = default;
};

// The craft's own state that the player line writes beside its entity's.
struct PlayerCraftState {
  float pitch = 0.0f;  // radians
  float roll = 0.0f;   // radians
  VehicleMode mode = VehicleMode::Hover;
  std::int32_t health = 0;  // as the main loop passes it
  MindControlLock lock;
  friend bool operator==(const PlayerCraftState&, const PlayerCraftState&) = default;
};

// A start state's pose in raw units: position, heading, velocity, attitude.
struct StartPose {
  std::array<std::int16_t, 3> position{};
  std::optional<std::uint16_t> heading;
  std::optional<std::array<std::int16_t, 3>> velocity;
  std::optional<std::array<std::int16_t, 2>> attitude;  // pitch, roll
  friend bool operator==(const StartPose&, const StartPose&) = default;
};

class PlayerCraft {
 public:
  virtual ~PlayerCraft() = default;
  // The craft's state while one is flown.
  virtual std::optional<PlayerCraftState> state() const = 0;
  // The pose the craft starts its level at: handed over as a debug boot
  // begins, taken when the level's world is built.
  virtual void place(const StartPose& pose) = 0;
};

}  // namespace qel_game::probe
