/*
 * Feeds the pad routing and the small-motor throttle with hand-written inputs and compares what
 * each one emits. Routing scenarios are lists of steps that run() plays in turn on a Routing of
 * its own, so held buttons, latches and the active pad carry over between steps but not between
 * scenarios. SDL supplies just the button numbers: no device is opened and no event is queued. The
 * motor test passes in its own clock values, so nothing waits for real time.
 */
#include "qel_render/window/pad.hpp"

#include <SDL.h>
#include <gtest/gtest.h>

namespace qel_render::window::pad::pad_test {
namespace {

using B = PadButton;

constexpr std::int32_t PAD_A = 3;
constexpr std::int32_t PAD_B = 8;
constexpr auto LEFTX = static_cast<std::uint8_t>(PadAxis::LeftX);
constexpr auto LEFTY = static_cast<std::uint8_t>(PadAxis::LeftY);
constexpr auto RIGHTY = static_cast<std::uint8_t>(PadAxis::RightY);
constexpr auto TRIGGER_LEFT = static_cast<std::uint8_t>(PadAxis::TriggerLeft);

PadChange press(B b) { return {b, true}; }
PadChange release(B b) { return {b, false}; }

// One input to the routing and the changes it must emit.
struct Step {
  enum Kind { Button, Axis, Removed, FocusLoss } kind;
  std::int32_t pad;
  std::int32_t what;   // SDL button or axis
  std::int32_t value;  // pressed flag or axis value
  Changes emitted;
};

// Takes SDL's named buttons. A number without a name here, such as 15, and the Removed and
// FocusLoss steps are written as plain Step values instead.
Step button(std::int32_t pad, SDL_GameControllerButton b, bool down, Changes emitted) {
  return {Step::Button, pad, b, down, std::move(emitted)};
}
Step axis(std::int32_t pad, std::uint8_t a, std::int32_t v, Changes emitted) {
  return {Step::Axis, pad, a, v, std::move(emitted)};
}

void run(const char* scenario, std::initializer_list<Step> steps) {
  Routing routing;
  int n = 0;
  for (const auto& step : steps) {
    // Fresh for each step, since the handlers append: the comparison below then sees this step's
    // changes alone, and their order counts.
    Changes out;
    switch (step.kind) {
      case Step::Button:
        routing.controller_button(step.pad, static_cast<std::uint8_t>(step.what), step.value != 0, out);
        break;
      case Step::Axis:
        routing.controller_axis(step.pad, static_cast<std::uint8_t>(step.what), static_cast<std::int16_t>(step.value),
                                out);
        break;
      case Step::Removed:
        routing.device_removed(step.pad, out);
        break;
      case Step::FocusLoss:
        routing.release_held(out);
        break;
    }
    EXPECT_EQ(out, step.emitted) << scenario << ", step " << n;
    ++n;
  }
}

TEST(PadRouting, OnlyTheActivePadReachesTheGame) {
  // The release of South on PAD_A emits nothing because the takeover has already released it, and
  // the second press of East emits nothing because East is already held.
  run("a press on another pad takes over",
      {button(PAD_A, SDL_CONTROLLER_BUTTON_A, true, {press(B::South)}),
       button(PAD_B, SDL_CONTROLLER_BUTTON_B, true, {release(B::South), press(B::East)}),
       button(PAD_A, SDL_CONTROLLER_BUTTON_A, false, {}), button(PAD_B, SDL_CONTROLLER_BUTTON_B, true, {}),
       button(PAD_B, SDL_CONTROLLER_BUTTON_B, false, {release(B::East)})});
  // 15 is one past SDL's last D-pad button. The final press on PAD_A emits only itself while West
  // stays held, which shows that PAD_B did not become active.
  run("GUIDE and unknown buttons do nothing and activate nothing",
      {button(PAD_A, SDL_CONTROLLER_BUTTON_X, true, {press(B::West)}),
       button(PAD_B, SDL_CONTROLLER_BUTTON_GUIDE, true, {}),
       {Step::Button, PAD_B, 15, 1, {}},
       button(PAD_A, SDL_CONTROLLER_BUTTON_DPAD_RIGHT, true, {press(B::DPadRight)})});
  // Right-stick directions have no PadButton, so the takeover shows solely as the release of
  // Start.
  run("the right stick of an inactive pad activates it without a record of its own",
      {button(PAD_A, SDL_CONTROLLER_BUTTON_START, true, {press(B::Start)}),
       axis(PAD_B, static_cast<std::uint8_t>(PadAxis::RightX), 16384, {release(B::Start)}),
       axis(PAD_B, RIGHTY, -32768, {}), button(PAD_A, SDL_CONTROLLER_BUTTON_START, false, {})});
  // After the removal no pad is active, so the press on PAD_B has nothing to release first.
  run("unplugging the active pad releases what it held, in press order",
      {button(PAD_A, SDL_CONTROLLER_BUTTON_Y, true, {press(B::North)}),
       button(PAD_A, SDL_CONTROLLER_BUTTON_LEFTSHOULDER, true, {press(B::LeftShoulder)}),
       {Step::Removed, PAD_A, 0, 0, {release(B::North), release(B::LeftShoulder)}},
       button(PAD_B, SDL_CONTROLLER_BUTTON_BACK, true, {press(B::Back)})});
  // The late release of South emits nothing, being a repeat of what focus loss did; the next press
  // is a real change again.
  run("focus loss releases everything; the pad stays active",
      {button(PAD_A, SDL_CONTROLLER_BUTTON_A, true, {press(B::South)}),
       button(PAD_A, SDL_CONTROLLER_BUTTON_RIGHTSTICK, true, {press(B::RightStick)}),
       {Step::FocusLoss, 0, 0, 0, {release(B::South), release(B::RightStick)}},
       button(PAD_A, SDL_CONTROLLER_BUTTON_A, false, {}),
       button(PAD_A, SDL_CONTROLLER_BUTTON_A, true, {press(B::South)})});
}

TEST(PadRouting, SticksAndTriggersLatchWithHysteresis) {
  // Between the two limits the latch keeps its state: -12288 still holds the press and -12287 ends
  // it, then -16383 is too weak to press again and -16384 is enough.
  run("stick left: on beyond half, off at 12287",
      {axis(PAD_A, LEFTX, -32768, {press(B::LeftStickLeft)}), axis(PAD_A, LEFTX, -14000, {}),
       axis(PAD_A, LEFTX, -12288, {}), axis(PAD_A, LEFTX, -12287, {release(B::LeftStickLeft)}),
       axis(PAD_A, LEFTX, -16383, {}), axis(PAD_A, LEFTX, -16384, {press(B::LeftStickLeft)})});
  // With this order the game does not see left and right held together.
  run("across the centre in one event: the release first",
      {axis(PAD_A, LEFTX, -25000, {press(B::LeftStickLeft)}),
       axis(PAD_A, LEFTX, 25000, {release(B::LeftStickLeft), press(B::LeftStickRight)})});
  run("vertical: up is negative", {axis(PAD_A, LEFTY, -20000, {press(B::LeftStickUp)}),
                                   axis(PAD_A, LEFTY, 32767, {release(B::LeftStickUp), press(B::LeftStickDown)})});
  // 3854 leaves the trigger up and 3855 presses it; on the way back 1927 still holds it.
  run("trigger: on above 3854, off at 1926",
      {axis(PAD_A, TRIGGER_LEFT, 3854, {}), axis(PAD_A, TRIGGER_LEFT, 3855, {press(B::LeftTrigger)}),
       axis(PAD_A, TRIGGER_LEFT, 1927, {}), axis(PAD_A, TRIGGER_LEFT, 1926, {release(B::LeftTrigger)}),
       axis(PAD_A, static_cast<std::uint8_t>(PadAxis::TriggerRight), 32767, {press(B::RightTrigger)})});
  // The -1000 event clears the latch of PAD_B with nothing emitted, so the second -30000 is a new
  // push, which takes over from PAD_A and releases South.
  run("an inactive pad's latch follows its axis without reporting",
      {axis(PAD_B, LEFTX, -30000, {press(B::LeftStickLeft)}),
       button(PAD_A, SDL_CONTROLLER_BUTTON_A, true, {release(B::LeftStickLeft), press(B::South)}),
       axis(PAD_B, LEFTX, -1000, {}), axis(PAD_B, LEFTX, -30000, {release(B::South), press(B::LeftStickLeft)})});
  // Both values sit exactly one below the point where they would latch.
  run("a small push does not take over", {button(PAD_A, SDL_CONTROLLER_BUTTON_A, true, {press(B::South)}),
                                          axis(PAD_B, LEFTX, 16383, {}), axis(PAD_B, TRIGGER_LEFT, 3854, {})});
}

TEST(PadRouting, LatchesAreKeptPerPadUntilItIsRemoved) {
  Routing routing;
  Changes out;
  EXPECT_FALSE(routing.latch(PAD_A));
  // A value of 0 presses nothing, yet it is enough to create the latch entry.
  routing.controller_axis(PAD_A, TRIGGER_LEFT, 0, out);
  EXPECT_EQ(routing.latch(PAD_A), AxisLatch{}) << "made on the first axis event";
  routing.controller_axis(PAD_A, LEFTY, 20000, out);
  EXPECT_TRUE(routing.latch(PAD_A)->stick_down);
  // Removal drops the latch entry as well as the active pad, so a later lookup gives nothing
  // rather than a cleared latch.
  routing.device_removed(PAD_A, out);
  EXPECT_FALSE(routing.latch(PAD_A));
  EXPECT_FALSE(routing.active());
}

TEST(SmallMotor, RenewsAHundredMillisecondRumbleEveryFiftyMilliseconds) {
  SmallMotor motor;
  struct Call {
    bool on;
    std::uint64_t at;
    bool sent;
  };
  // Calls come 16 ms apart, as from a frame loop. 1048 is 48 ms after the command at 1000 and is
  // held back; 1064 is 64 ms after it and goes out, and the count restarts there. Switching off at
  // 1144 goes out at once, though only 16 ms have passed, and repeated offs stay silent however
  // late they come.
  const Call calls[] = {
      {true, 1000, true},   {true, 1016, false},  {true, 1032, false}, {true, 1048, false}, {true, 1064, true},
      {true, 1080, false},  {true, 1096, false},  {true, 1112, false}, {true, 1128, true},  {false, 1144, true},
      {false, 1160, false}, {false, 5000, false}, {true, 5001, true},
  };
  for (auto c : calls) EXPECT_EQ(motor.accept(c.on, c.at), c.sent) << c.at;
  SmallMotor fresh;
  EXPECT_TRUE(fresh.accept(false, 0)) << "the first command always goes out";
}

}  // namespace
}  // namespace qel_render::window::pad::pad_test
