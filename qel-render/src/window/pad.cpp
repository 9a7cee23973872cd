/*
 * Turns raw controller axis and button events into press and release changes for one active pad at
 * a time. Axis values pass through latches kept per pad; a strong deflection or a press makes its
 * pad active, and only the active pad's changes reach held_ and the caller's list. A separate
 * filter thins out repeated rumble commands.
 */
#include "qel_render/window/pad.hpp"

#include <algorithm>
#include <cstdlib>

#include "qel_formats/fixed_math.hpp"

namespace qel_render::window::pad {

namespace {

// Sticks latch with hysteresis: on beyond half deflection, off at three
// eighths; triggers likewise at about 12 and 6 percent.
constexpr std::int32_t STICK_ON_ABOVE = 16383;
// Both comparisons are strict: a stick latches at 16384, stays on at 13000 and lets go at 12287.
constexpr std::int32_t STICK_STAYS_ABOVE = 12287;
constexpr std::int32_t TRIGGER_ON_ABOVE = 3854;
constexpr std::int32_t TRIGGER_STAYS_ABOVE = 1926;

// Indexed by SDL's controller button number, so the order must follow SDL_GameControllerButton;
// the empty slot is the guide button.
constexpr std::optional<PadButton> CONTROLLER_BUTTONS[] = {
    PadButton::South,        PadButton::East,          PadButton::West,
    PadButton::North,        PadButton::Back,          std::nullopt,
    PadButton::Start,        PadButton::LeftStick,     PadButton::RightStick,
    PadButton::LeftShoulder, PadButton::RightShoulder, PadButton::DPadUp,
    PadButton::DPadDown,     PadButton::DPadLeft,      PadButton::DPadRight,
};

// Updates one latch; a change of state is recorded in `changes`.
void update_latch(bool& state, std::int32_t amount, std::int32_t on_above, std::int32_t stays_above, PadButton button,
                  PadChange* changes, std::size_t& count) {
  bool now = amount > (state ? stays_above : on_above);
  if (now == state) return;
  state = now;
  changes[count++] = {button, now};
}

}  // namespace

std::optional<PadButton> from_controller_button(std::uint8_t sdl_button) {
  if (sdl_button >= std::size(CONTROLLER_BUTTONS)) return std::nullopt;
  return CONTROLLER_BUTTONS[sdl_button];
}

// Enough room that a pad's first frames never grow these.
Routing::Routing() {
  held_.reserve(32);
  latches_.reserve(8);
}

// The old pad's buttons are released before the switch, because its later release events are
// ignored and would leave them stuck.
void Routing::activate(std::int32_t id, Changes& out) {
  if (active_ == id) return;
  release_held(out);
  active_ = id;
}

// held_ holds a button at most once, so a repeated press or a release without a press adds nothing
// to out.
void Routing::report(PadButton button, bool pressed, Changes& out) {
  bool is_held = std::find(held_.begin(), held_.end(), button) != held_.end();
  if (is_held == pressed) return;
  if (pressed)
    held_.push_back(button);
  else
    std::erase(held_, button);
  out.push_back({button, pressed});
}

void Routing::controller_axis(std::int32_t id, std::uint8_t axis, std::int16_t value, Changes& out) {
  AxisLatch& state = latch_for(id);
  // Two are enough: a jump from full left to full right in one event releases one direction and
  // presses the other.
  PadChange changes[2];
  std::size_t count = 0;
  bool activates = false;
  switch (static_cast<PadAxis>(axis)) {
    case PadAxis::LeftX:
      // -32768 has no positive counterpart in 16 bits, hence the saturating negation.
      update_latch(state.stick_left, qel_formats::fixed_math::saturating_neg(value), STICK_ON_ABOVE, STICK_STAYS_ABOVE,
                   PadButton::LeftStickLeft, changes, count);
      update_latch(state.stick_right, value, STICK_ON_ABOVE, STICK_STAYS_ABOVE, PadButton::LeftStickRight, changes,
                   count);
      break;
    case PadAxis::LeftY:
      update_latch(state.stick_up, qel_formats::fixed_math::saturating_neg(value), STICK_ON_ABOVE, STICK_STAYS_ABOVE,
                   PadButton::LeftStickUp, changes, count);
      update_latch(state.stick_down, value, STICK_ON_ABOVE, STICK_STAYS_ABOVE, PadButton::LeftStickDown, changes,
                   count);
      break;
    case PadAxis::TriggerLeft:
      update_latch(state.left_trigger, value, TRIGGER_ON_ABOVE, TRIGGER_STAYS_ABOVE, PadButton::LeftTrigger, changes,
                   count);
      activates = value > TRIGGER_ON_ABOVE;
      break;
    case PadAxis::TriggerRight:
      update_latch(state.right_trigger, value, TRIGGER_ON_ABOVE, TRIGGER_STAYS_ABOVE, PadButton::RightTrigger, changes,
                   count);
      activates = value > TRIGGER_ON_ABOVE;
      break;
    // The right stick has no latches but can still make its pad active below.
    case PadAxis::RightX:
    case PadAxis::RightY:
      break;
    default:
      return;
  }
  if (axis <= static_cast<std::uint8_t>(PadAxis::RightY)) activates = std::abs(std::int32_t{value}) > STICK_ON_ABOVE;
  if (activates) activate(id, out);
  // Changes are reported only after activate, so the old pad's releases come before the new pad's
  // presses. For an inactive pad the latches have moved but nothing is reported.
  if (active_ != id) return;
  for (std::size_t i = 0; i < count; ++i) report(changes[i].button, changes[i].pressed, out);
}

void Routing::controller_button(std::int32_t id, std::uint8_t sdl_button, bool pressed, Changes& out) {
  auto button = from_controller_button(sdl_button);
  if (!button) return;
  if (pressed) activate(id, out);
  if (active_ == id) report(*button, pressed, out);
}

void Routing::device_removed(std::int32_t id, Changes& out) {
  if (active_ == id) {
    release_held(out);
    active_.reset();
  }
  std::erase_if(latches_, [&](const auto& entry) { return entry.first == id; });
}

void Routing::release_held(Changes& out) {
  for (PadButton button : held_) out.push_back({button, false});
  held_.clear();
}

std::optional<AxisLatch> Routing::latch(std::int32_t id) const {
  for (const auto& [owner, state] : latches_)
    if (owner == id) return state;
  return std::nullopt;
}

// The reference points into latches_, so adding another id or removing a device can invalidate it.
AxisLatch& Routing::latch_for(std::int32_t id) {
  for (auto& [owner, state] : latches_)
    if (owner == id) return state;
  return latches_.emplace_back(id, AxisLatch{}).second;
}

// Drops a repeated off, and a repeated on until RENEW_AFTER_MS has passed since the last accepted
// command. The first command passes even when it is off, as last_ is still empty.
bool SmallMotor::accept(bool on, std::uint64_t now_ms) {
  if (last_ && last_->on == on) {
    if (!on) return false;
    if (now_ms - last_->at_ms < RENEW_AFTER_MS) return false;
  }
  last_ = Command{on, now_ms};
  return true;
}

}  // namespace qel_render::window::pad
