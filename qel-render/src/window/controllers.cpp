/*
 * Keeps the connected pads open and reads them, both those SDL knows as game controllers and plain
 * joysticks. Device events add and remove entries in a shared list, while the routing object
 * tracks which pad is active by instance id. Sampling and rumble both pick their device through
 * sampled_device, so they act on the same pad. Start has to succeed before a Controllers object
 * exists, and the destructor undoes it.
 */
#include "qel_render/window/controllers.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>

namespace qel_render::window {

namespace {

// The order is part of the result: entry i fills buttons[i] of the snapshot, so index 2 is X.
// Reordering would change what readers of a PadSnapshot see.
constexpr SDL_GameControllerButton SNAPSHOT_BUTTONS[] = {
    SDL_CONTROLLER_BUTTON_A,
    SDL_CONTROLLER_BUTTON_B,
    SDL_CONTROLLER_BUTTON_X,
    SDL_CONTROLLER_BUTTON_Y,
    SDL_CONTROLLER_BUTTON_LEFTSHOULDER,
    SDL_CONTROLLER_BUTTON_RIGHTSHOULDER,
    SDL_CONTROLLER_BUTTON_BACK,
    SDL_CONTROLLER_BUTTON_START,
    SDL_CONTROLLER_BUTTON_LEFTSTICK,
    SDL_CONTROLLER_BUTTON_RIGHTSTICK,
};

constexpr Uint16 SMALL_MOTOR_FULL = 65535;

}  // namespace

// Either both subsystems run or neither does: if the joystick one fails, the first is quit again.
// The error text is copied before that, as quitting may change SDL's stored error.
std::expected<std::unique_ptr<Controllers>, std::string> Controllers::start() {
  if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) return std::unexpected(std::string(SDL_GetError()));
  if (SDL_InitSubSystem(SDL_INIT_JOYSTICK) != 0) {
    std::string error = SDL_GetError();
    SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
    return std::unexpected(std::move(error));
  }
  // No device is opened here: SDL announces every connected pad as an added device.
  return std::unique_ptr<Controllers>(new Controllers());
}

// Devices are closed while their subsystems still run, then the subsystems quit in reverse order
// of starting.
Controllers::~Controllers() {
  for (auto& device : devices_) close(device);
  SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
  SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
}

// A game controller owns its joystick handle, so only the controller is closed; closing both would
// release the joystick twice.
void Controllers::close(OpenController& device) {
  if (device.kind == OpenController::Kind::GameController)
    SDL_GameControllerClose(device.controller);
  else
    SDL_JoystickClose(device.joystick);
}

void Controllers::device_added(int device_index) {
  OpenController device{};
  if (SDL_IsGameController(device_index)) {
    device.kind = OpenController::Kind::GameController;
    device.controller = SDL_GameControllerOpen(device_index);
    // Borrowed from the controller and kept so that both kinds of device can be checked and
    // identified in the same way.
    if (device.controller != nullptr) device.joystick = SDL_GameControllerGetJoystick(device.controller);
  } else {
    device.kind = OpenController::Kind::Joystick;
    device.joystick = SDL_JoystickOpen(device_index);
  }
  // Catches a failed open of either kind, and a controller that opened without yielding a
  // joystick.
  if (device.joystick == nullptr) {
    fmt::print(stderr, "Controller {} unavailable: SDL error: {}\n", device_index, SDL_GetError());
    if (device.controller != nullptr) SDL_GameControllerClose(device.controller);
    return;
  }
  device.instance_id = SDL_JoystickInstanceID(device.joystick);
  // SDL can announce one device more than once. Opening it again only raises SDL's reference
  // count, so closing the duplicate leaves the entry already in the list open.
  bool known = std::any_of(devices_.begin(), devices_.end(),
                           [&](const OpenController& d) { return d.instance_id == device.instance_id; });
  if (known) {
    close(device);
    return;
  }
  devices_.push_back(device);
}

// Routing hears of the removal first and may add changes to out, then the handle is closed and its
// entry erased. An id that is not in the list erases nothing.
void Controllers::device_removed(std::int32_t instance_id, pad::Changes& out) {
  routing_.device_removed(instance_id, out);
  std::erase_if(devices_, [&](OpenController& device) {
    if (device.instance_id != instance_id) return false;
    close(device);
    return true;
  });
}

// SDL also sends raw joystick events for game controllers. Those are ignored here, since such pads
// reach routing through their own controller events.
void Controllers::joystick_activity(std::int32_t instance_id, pad::Changes& out) {
  bool plain = std::any_of(devices_.begin(), devices_.end(), [&](const OpenController& d) {
    return d.instance_id == instance_id && d.kind == OpenController::Kind::Joystick;
  });
  if (plain) routing_.activate(instance_id, out);
}

// Falls back to the first device in the list when no pad is active or the active id is not in it;
// null when the list is empty. The pointer goes stale once devices_ changes, so it is not to be
// kept.
const OpenController* Controllers::sampled_device() const {
  if (auto active = routing_.active()) {
    for (const auto& device : devices_)
      if (device.instance_id == *active) return &device;
  }
  return devices_.empty() ? nullptr : &devices_.front();
}

std::optional<pad::ControllerSample> Controllers::sample() const {
  const OpenController* device = sampled_device();
  if (device == nullptr) return std::nullopt;
  if (device->kind == OpenController::Kind::GameController) {
    auto axis = [&](SDL_GameControllerAxis a) { return SDL_GameControllerGetAxis(device->controller, a); };
    pad::PadSnapshot snapshot{axis(SDL_CONTROLLER_AXIS_LEFTX),
                              axis(SDL_CONTROLLER_AXIS_LEFTY),
                              axis(SDL_CONTROLLER_AXIS_RIGHTX),
                              axis(SDL_CONTROLLER_AXIS_RIGHTY),
                              axis(SDL_CONTROLLER_AXIS_TRIGGERLEFT),
                              axis(SDL_CONTROLLER_AXIS_TRIGGERRIGHT),
                              {}};
    for (std::size_t i = 0; i < std::size(SNAPSHOT_BUTTONS); ++i)
      snapshot.buttons[i] = SDL_GameControllerGetButton(device->controller, SNAPSHOT_BUTTONS[i]) != 0;
    return snapshot;
  }
  pad::JoystickSnapshot snapshot;
  int axes = SDL_JoystickNumAxes(device->joystick);
  // Axes the joystick lacks read as 0, and axes beyond the snapshot's size are ignored.
  for (int i = 0; i < static_cast<int>(snapshot.axes.size()); ++i)
    snapshot.axes[static_cast<std::size_t>(i)] = i < axes ? SDL_JoystickGetAxis(device->joystick, i) : 0;
  // The buttons form a 32-bit mask, so the count stops at 32 to keep the shift in range. Button 3
  // held alone gives 1 << 3 = 8.
  int buttons = std::min(SDL_JoystickNumButtons(device->joystick), 32);
  for (int i = 0; i < buttons; ++i)
    if (SDL_JoystickGetButton(device->joystick, i) != 0) snapshot.buttons |= std::uint32_t{1} << i;
  return snapshot;
}

// The request passes through small_motor_ before a device is looked up, so its state follows the
// calls even with no pad connected. Plain joysticks get no rumble. Turning off sends strength 0
// rather than waiting for the duration to run out.
void Controllers::set_small_motor(bool on, std::uint64_t now_ms) {
  if (!small_motor_.accept(on, now_ms)) return;
  const OpenController* device = sampled_device();
  if (device == nullptr || device->kind != OpenController::Kind::GameController) return;
  (void)SDL_GameControllerRumble(device->controller, 0, on ? SMALL_MOTOR_FULL : 0, pad::SmallMotor::DURATION_MS);
}

}  // namespace qel_render::window
