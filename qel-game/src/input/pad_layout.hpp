#pragma once

// Game-side input: the pad mapped onto the game's controls and its rumble. It
// implements the run's pad services (diagnostics/run_hooks.hpp) over the
// window's controller; never main/.

// The pad mapped onto the game's keyboard controls: one binding table per pad
// layout and input context, the bit of each pad button in the held mask, and
// the controller sample turned into the joystick record the craft controls
// read. Layout 1 is the console original, layout 2 the remastered one; layout
// 0 (the PC original) has no bindings, and its pad is read as a joystick.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "qel_game/diagnostics/run_hooks.hpp"
#include "qel_render/config/enums.hpp"

namespace qel_game::pad_layout {

inline constexpr std::uint8_t NO_LAYOUT = 0;
inline constexpr std::uint8_t CONSOLE_LAYOUT = 1;
inline constexpr std::uint8_t REMASTERED_LAYOUT = 2;
inline constexpr std::uint8_t CONTEXTS = 7;

// The layout byte of a controller layout setting.
std::uint8_t layout_byte(qel_render::config::ControllerLayout layout);

// The bit of a pad button in the held mask (1 to 20).
std::uint8_t button_bit(PadButton button);

// The keyboard key a binding's action holds (actions 9 to 15: Space, Right
// Shift, Return, Up, Down, Left, Right); none for the other actions.
std::optional<std::uint32_t> held_key(const PadAction& action);

// The joystick record of a controller sample: a plain joystick recentred; a
// pad with a layout as its left stick alone (layout 1 keeping the high byte
// of each axis); a pad without one converted whole.
StickValues joystick_record(std::uint8_t layout, const ControllerSample& sample);

class PadBindings final : public qel_game::PadBindings {
 public:
  explicit PadBindings(std::uint8_t layout);

  std::uint8_t layout() const override { return layout_; }
  void set_context(std::uint8_t context) override { context_ = context; }
  std::uint8_t context() const { return context_; }
  // Empty for layout 0, context 0 and anything out of range.
  std::span<const PadBinding> bindings(std::uint8_t layout, std::uint8_t context) const override;
  std::uint8_t button_bit(PadButton button) const override { return pad_layout::button_bit(button); }
  StickValues joystick_sample(std::uint8_t layout, const ControllerSample& sample) const override {
    return joystick_record(layout, sample);
  }

 private:
  // One table: its bindings' spans point into `buttons`, which never grows
  // once the table is built.
  struct Table {
    std::vector<PadButton> buttons;
    std::vector<PadBinding> bindings;
  };

  std::uint8_t layout_;
  std::uint8_t context_ = 0;
  std::array<std::array<Table, CONTEXTS>, 2> tables_;

 public:
  PadBindings(const PadBindings&) = delete;
  PadBindings& operator=(const PadBindings&) = delete;
};

}  // namespace qel_game::pad_layout
