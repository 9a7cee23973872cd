#pragma once

#include <SDL.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qel_render/window/pad.hpp"

namespace qel_render::window {

// An open pad: a game controller (SDL has a mapping for it) or a plain joystick.
struct OpenController {
  enum class Kind { GameController, Joystick };
  Kind kind;
  SDL_GameController* controller = nullptr;  // GameController only
  SDL_Joystick* joystick = nullptr;          // the device's joystick in both kinds
  std::int32_t instance_id = 0;
};

// The pads SDL announced, the routing of their buttons and the rumble motor.
// Lives in the GameWindow on the main thread; owns the SDL game-controller and
// joystick subsystems.
class Controllers {
 public:
  // Starts SDL's controller support; the error is SDL's text.
  static std::expected<std::unique_ptr<Controllers>, std::string> start();
  ~Controllers();
  Controllers(const Controllers&) = delete;
  Controllers& operator=(const Controllers&) = delete;

  void device_added(int device_index);
  void device_removed(std::int32_t instance_id, pad::Changes& out);
  // Motion or a press on a plain joystick makes it the active pad.
  void joystick_activity(std::int32_t instance_id, pad::Changes& out);

  pad::Routing& routing() { return routing_; }
  const pad::Routing& routing() const { return routing_; }
  const std::vector<OpenController>& devices() const { return devices_; }

  std::optional<pad::ControllerSample> sample() const;
  void set_small_motor(bool on, std::uint64_t now_ms);
  const pad::SmallMotor& small_motor() const { return small_motor_; }

 private:
  Controllers() { devices_.reserve(8); }
  // The active pad, else the first one opened.
  const OpenController* sampled_device() const;
  static void close(OpenController& device);

  std::vector<OpenController> devices_;
  pad::Routing routing_;
  pad::SmallMotor small_motor_;
};

}  // namespace qel_render::window
