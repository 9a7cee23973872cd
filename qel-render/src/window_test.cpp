// The game window over SDL's dummy video driver: events are queued with SDL's
// own calls and pads are SDL virtual joysticks.
#include "qel_render/window.hpp"

#include <SDL.h>
#include <gtest/gtest.h>

#include <ostream>
#include <vector>

#include "qel_render/window/controllers.hpp"

namespace qel_render::window::window_test {

void PrintTo(const WindowInput& input, std::ostream* os) {
  *os << "tag " << input.tag();
  // The branches must be if constexpr, because each reads fields that only its own alternatives
  // have. An alternative without a branch prints just its tag.
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, WindowInput::KeyDown> || std::is_same_v<T, WindowInput::KeyUp>)
          *os << " key " << v.key;
        else if constexpr (std::is_same_v<T, WindowInput::Pad>)
          *os << " pad " << static_cast<int>(v.button) << (v.pressed ? " down" : " up");
        else if constexpr (std::is_same_v<T, WindowInput::OtherWindowClick>)
          *os << " window " << v.window_id << " at " << v.x << "," << v.y;
        else if constexpr (std::is_same_v<T, WindowInput::MouseMotion>)
          *os << " by " << v.dx << "," << v.dy;
      },
      input.value);
}

namespace {

using Inputs = std::vector<WindowInput>;
using I = WindowInput;
using B = PadButton;

// Put into events to stand for a window other than the game's; no window is created for it.
constexpr std::uint32_t OTHER_WINDOW = 77;

// Copies the polled span into a vector, which can be compared with == while a span cannot.
Inputs inputs(std::span<const WindowInput> polled) { return {polled.begin(), polled.end()}; }

// Queues an event as a driver would, keeping its timestamp.
void queue(SDL_Event event) { ASSERT_EQ(SDL_PeepEvents(&event, 1, SDL_ADDEVENT, 0, 0), 1) << SDL_GetError(); }

// The defaults describe a first press at time 0. A nonzero repeat marks an auto-repeat, and the
// state field is kept in step with the type, as in SDL's own events.
SDL_Event key(Uint32 type, SDL_Keycode sym, Uint32 window, Uint8 repeat = 0, Uint32 timestamp = 0) {
  SDL_Event e{};
  e.type = type;
  e.key.timestamp = timestamp;
  e.key.windowID = window;
  e.key.repeat = repeat;
  e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
  e.key.keysym.sym = sym;
  return e;
}

// For a resize, data1 and data2 are the new width and height; for a move they are the position.
SDL_Event window_event(Uint8 what, Uint32 window, Sint32 data1 = 0, Sint32 data2 = 0) {
  SDL_Event e{};
  e.type = SDL_WINDOWEVENT;
  e.window.event = what;
  e.window.windowID = window;
  e.window.data1 = data1;
  e.window.data2 = data2;
  return e;
}

SDL_Event mouse_button(Uint32 type, Uint8 button, Uint32 window, Sint32 x = 0, Sint32 y = 0) {
  SDL_Event e{};
  e.type = type;
  e.button.windowID = window;
  e.button.button = button;
  e.button.x = x;
  e.button.y = y;
  return e;
}

SDL_Event motion(Uint32 window, Sint32 dx, Sint32 dy) {
  SDL_Event e{};
  e.type = SDL_MOUSEMOTION;
  e.motion.windowID = window;
  e.motion.xrel = dx;
  e.motion.yrel = dy;
  return e;
}

// With SDL_MOUSEWHEEL_FLIPPED the amounts carry the opposite sign, and the receiver has to negate
// them to get the normal direction.
SDL_Event wheel(Uint32 window, Sint32 x, Sint32 y, Uint32 direction = SDL_MOUSEWHEEL_NORMAL) {
  SDL_Event e{};
  e.type = SDL_MOUSEWHEEL;
  e.wheel.windowID = window;
  e.wheel.x = x;
  e.wheel.y = y;
  e.wheel.direction = direction;
  return e;
}

class Window : public testing::Test {
 protected:
  GameWindow make(bool hidden) {
    // SDL drops pad events while none of its windows has the keyboard, and
    // the dummy driver never gives a window the keyboard.
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    auto created = GameWindow::create(hidden);
    EXPECT_TRUE(created) << created.error();
    return std::move(*created);
  }
};

TEST_F(Window, AHiddenRunHasNoPadsPlaysIntoTheDummyAudioDriverAndHidesItsWindow) {
  GameWindow game = make(true);
  EXPECT_TRUE(game.hidden());
  EXPECT_EQ(game.controllers(), nullptr);
  EXPECT_STREQ(SDL_GetHint(SDL_HINT_AUDIODRIVER), "dummy");
  // With this hint at 0, SDL numbers face buttons by position and not by label, which the position
  // names of PadButton depend on.
  EXPECT_STREQ(SDL_GetHint(SDL_HINT_GAMECONTROLLER_USE_BUTTON_LABELS), "0");
  // There is no id until build_window has made a window.
  EXPECT_FALSE(game.window_id());
  EXPECT_FALSE(game.controller_sample());
  // Without controllers there is no motor to drive; the call just has to return normally.
  game.set_pad_small_motor(true);

  auto window = game.build_window(640, 480, {}, false);
  ASSERT_TRUE(window) << window.error();
  EXPECT_STREQ(SDL_GetWindowTitle(window->get()), "QEL");
  EXPECT_NE(SDL_GetWindowFlags(window->get()) & SDL_WINDOW_HIDDEN, 0u);
  // This flag contains the plain fullscreen bit too, so a zero result rules out both kinds of full
  // screen.
  EXPECT_EQ(SDL_GetWindowFlags(window->get()) & SDL_WINDOW_FULLSCREEN_DESKTOP, 0u);
  EXPECT_EQ(game.window_id(), SDL_GetWindowID(window->get()));
  EXPECT_FALSE(game.has_focus());
}

TEST_F(Window, PlacementDecidesWhereTheWindowGoes) {
  GameWindow game = make(true);
  SDL_Rect bounds{};
  ASSERT_EQ(SDL_GetDisplayBounds(0, &bounds), 0);
  struct Case {
    WindowPlacement placement;
    int x, y, w, h;
  };
  // A Windowed placement brings its own size, which wins over the 640 by 480 passed to
  // build_window. OnDisplay keeps the passed size and centres it: on a display of 1024 by 768 at
  // the origin the window goes to 192, 144.
  const Case cases[] = {
      {{WindowPlacement::Windowed{30, 40, 700, 500}}, 30, 40, 700, 500},
      {{WindowPlacement::OnDisplay{0}}, bounds.x + (bounds.w - 640) / 2, bounds.y + (bounds.h - 480) / 2, 640, 480},
  };
  for (const auto& c : cases) {
    auto window = game.build_window(640, 480, c.placement, false);
    ASSERT_TRUE(window) << window.error();
    int x, y, w, h;
    SDL_GetWindowPosition(window->get(), &x, &y);
    SDL_GetWindowSize(window->get(), &w, &h);
    EXPECT_EQ(std::tuple(x, y, w, h), std::tuple(c.x, c.y, c.w, c.h)) << c.placement.value.index();
    EXPECT_EQ(game.window_id(), SDL_GetWindowID(window->get())) << "the newest window is the game window";
  }
}

TEST_F(Window, KeyboardMouseAndWindowEventsBecomeFrameInput) {
  GameWindow game = make(true);
  // Window id 0 stands for no window, the state before build_window.
  queue(key(SDL_KEYDOWN, SDLK_a, 0));
  queue(key(SDL_KEYDOWN, SDLK_F12, 0, 0, 5));
  queue(mouse_button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, 0, 3, 4));
  EXPECT_EQ(inputs(game.poll_events()), (Inputs{{I::KeyDown{SDLK_F12}}, {I::OtherWindowClick{0, 3, 4}}}))
      << "before the window is built only F12 and clicks elsewhere count";
  // Timestamps are kept just for keys that are reported, so the dropped A key leaves none.
  EXPECT_EQ(std::vector(game.key_timestamps().begin(), game.key_timestamps().end()), std::vector<std::uint32_t>{5});

  auto window = game.build_window(640, 480, {}, false);
  ASSERT_TRUE(window);
  const Uint32 id = *game.window_id();
  // Of these 24 events 14 come through. Dropped are the auto-repeat, the unknown key, the release
  // of F12 and the X key in the other window, the uncaptured motion, the button release in the
  // other window, the sideways wheel, the other window's wheel and resize, and the move.
  const SDL_Event events[] = {
      key(SDL_KEYDOWN, SDLK_LEFT, id, 0, 100),
      key(SDL_KEYDOWN, SDLK_LEFT, id, 1, 130),  // auto-repeat
      key(SDL_KEYDOWN, SDLK_UNKNOWN, id, 0, 131),
      key(SDL_KEYDOWN, SDLK_F12, OTHER_WINDOW, 0, 140),
      key(SDL_KEYUP, SDLK_F12, OTHER_WINDOW, 0, 150),
      key(SDL_KEYDOWN, SDLK_x, OTHER_WINDOW, 0, 151),
      key(SDL_KEYUP, SDLK_LEFT, id, 0, 160),
      motion(id, 5, -2),  // the pointer is not captured
      mouse_button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_RIGHT, id, 10, 20),
      mouse_button(SDL_MOUSEBUTTONUP, SDL_BUTTON_RIGHT, id),
      mouse_button(SDL_MOUSEBUTTONDOWN, 9, id),
      mouse_button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, OTHER_WINDOW, 12, 34),
      mouse_button(SDL_MOUSEBUTTONUP, SDL_BUTTON_LEFT, OTHER_WINDOW, 12, 34),
      wheel(id, 0, 2),
      wheel(id, 0, 3, SDL_MOUSEWHEEL_FLIPPED),
      wheel(id, 0, INT32_MIN, SDL_MOUSEWHEEL_FLIPPED),
      wheel(id, 4, 0),
      wheel(OTHER_WINDOW, 0, 1),
      window_event(SDL_WINDOWEVENT_RESIZED, id, 1024, 700),
      window_event(SDL_WINDOWEVENT_RESIZED, OTHER_WINDOW, 1, 1),
      window_event(SDL_WINDOWEVENT_FOCUS_GAINED, id),
      window_event(SDL_WINDOWEVENT_CLOSE, OTHER_WINDOW),
      window_event(SDL_WINDOWEVENT_MOVED, id, 5, 5),
      SDL_Event{.type = SDL_QUIT},
  };
  for (const auto& e : events) queue(e);
  // Order is kept. Mouse button 9 is reported as 0. The flipped wheel turns 3 into -3, and
  // INT32_MIN, whose negation does not fit in 32 bits, is clamped to INT32_MAX.
  EXPECT_EQ(inputs(game.poll_events()), (Inputs{
                                            {I::KeyDown{SDLK_LEFT}},
                                            {I::KeyDown{SDLK_F12}},
                                            {I::KeyUp{SDLK_LEFT}},
                                            {I::MouseDown{SDL_BUTTON_RIGHT}},
                                            {I::MouseUp{SDL_BUTTON_RIGHT}},
                                            {I::MouseDown{0}},
                                            {I::OtherWindowClick{OTHER_WINDOW, 12, 34}},
                                            {I::MouseWheel{2}},
                                            {I::MouseWheel{-3}},
                                            {I::MouseWheel{INT32_MAX}},
                                            {I::Resized{1024, 700}},
                                            {I::FocusGained{}},
                                            {I::CloseRequested{OTHER_WINDOW}},
                                            {I::Quit{}},
                                        }));
  // One entry for each reported key event, in the same order. The repeat at 130, the unknown key
  // at 131 and the other window's events at 150 and 151 add none.
  EXPECT_EQ(std::vector(game.key_timestamps().begin(), game.key_timestamps().end()),
            (std::vector<std::uint32_t>{100, 140, 160}));
  // Each poll starts afresh: inputs and timestamps of the previous one are gone.
  EXPECT_TRUE(game.poll_events().empty());
  EXPECT_TRUE(game.key_timestamps().empty());
  // Two polls can fall within the same tick, so equal values are allowed.
  EXPECT_LE(game.previous_poll_ticks(), game.last_poll_ticks());
}

TEST_F(Window, RelativeMotionCountsOnlyWhileThePointerIsCaptured) {
  GameWindow game = make(true);
  auto window = game.build_window(640, 480, {}, false);
  ASSERT_TRUE(window);
  const Uint32 id = *game.window_id();
  // The other window's motion must stay out in every mode, captured included. Captured comes last
  // because the checks below start from it.
  for (PointerMode mode : {PointerMode::Hidden, PointerMode::Visible, PointerMode::Captured}) {
    game.set_pointer_mode(mode);
    queue(motion(id, 7, -3));
    queue(motion(OTHER_WINDOW, 1, 1));
    Inputs want;
    if (mode == PointerMode::Captured) want.push_back({I::MouseMotion{7, -3}});
    EXPECT_EQ(inputs(game.poll_events()), want) << static_cast<int>(mode);
  }
  EXPECT_TRUE(game.pointer_captured());

  // A mode already in force is not applied again.
  SDL_ShowCursor(SDL_ENABLE);
  // The cursor was just turned on directly through SDL, so it serves as a probe: applying the mode
  // again would hide it.
  game.set_pointer_mode(PointerMode::Captured);
  EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_ENABLE);
  // Releasing the capture also forgets the mode in force. The same request is therefore applied in
  // full afterwards and hides the cursor again.
  game.release_mouse_capture();
  EXPECT_FALSE(game.pointer_mode());
  game.set_pointer_mode(PointerMode::Captured);
  EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_DISABLE);

  queue(window_event(SDL_WINDOWEVENT_FOCUS_LOST, id));
  EXPECT_EQ(inputs(game.poll_events()), (Inputs{{I::FocusLost{}}}));
  // Losing focus has the same effect as an explicit release: no capture, no remembered mode and a
  // visible cursor.
  EXPECT_FALSE(game.pointer_captured());
  EXPECT_FALSE(game.pointer_mode());
  EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_ENABLE);
}

// A virtual pad: a game controller with every button and axis, or a plain
// joystick; counts the rumble commands it receives.
class VirtualPad {
 public:
  explicit VirtualPad(bool game_controller, int buttons = SDL_CONTROLLER_BUTTON_MAX) {
    SDL_VirtualJoystickDesc desc{};
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = game_controller ? SDL_JOYSTICK_TYPE_GAMECONTROLLER : SDL_JOYSTICK_TYPE_ARCADE_STICK;
    desc.naxes = game_controller ? SDL_CONTROLLER_AXIS_MAX : 6;
    desc.nbuttons = static_cast<Uint16>(buttons);
    desc.name = game_controller ? "virtual pad" : "virtual stick";
    // SDL passes this pointer back to the callback, so the object must stay at its address while
    // the device is attached.
    desc.userdata = this;
    // A lambda without captures converts to the plain function pointer SDL needs, which is why the
    // object arrives through userdata. Returning 0 tells SDL that the rumble succeeded.
    desc.Rumble = [](void* self, Uint16 low, Uint16 high) {
      static_cast<VirtualPad*>(self)->rumbles.push_back({low, high});
      return 0;
    };
    index_ = SDL_JoystickAttachVirtualEx(&desc);
    EXPECT_GE(index_, 0) << SDL_GetError();
    // Device indices can shift when another device comes or goes; the instance id stays with this
    // one.
    instance_id = SDL_JoystickGetDeviceInstanceID(index_);
  }
  // Detaches before the object goes, so that SDL keeps no callback pointing at it.
  ~VirtualPad() { unplug(); }

  // The device as the game window opened it.
  SDL_Joystick* joystick() const { return SDL_JoystickFromInstanceID(instance_id); }
  // The new state takes effect at SDL's next joystick update, so it shows up in the next poll.
  void button(int b, bool down) { SDL_JoystickSetVirtualButton(joystick(), b, down ? 1 : 0); }
  void axis(int a, Sint16 v) { SDL_JoystickSetVirtualAxis(joystick(), a, v); }
  // Looks up the current index by instance id, as the stored one may be out of date; index_ then
  // just marks whether the device is still attached. A second call does nothing, so the destructor
  // may follow an explicit unplug.
  void unplug() {
    if (index_ < 0) return;
    for (int i = 0; i < SDL_NumJoysticks(); ++i)
      if (SDL_JoystickGetDeviceInstanceID(i) == instance_id) SDL_JoystickDetachVirtual(i);
    index_ = -1;
  }

  SDL_JoystickID instance_id = -1;
  std::vector<std::pair<Uint16, Uint16>> rumbles;

 private:
  int index_ = -1;
};

TEST_F(Window, TwoControllersRouteTheActivePadsButtons) {
  GameWindow game = make(false);
  ASSERT_NE(game.controllers(), nullptr);
  auto window = game.build_window(640, 480, {}, false);
  ASSERT_TRUE(window);
  EXPECT_FALSE(game.controller_sample()) << "no pad yet";

  // Declared after the game window, so both pads are detached before it is destroyed.
  VirtualPad a(true), b(true);
  EXPECT_TRUE(inputs(game.poll_events()).empty()) << "connecting is not using";
  ASSERT_EQ(game.controllers()->devices().size(), 2u);
  EXPECT_FALSE(game.controllers()->routing().active());
  EXPECT_TRUE(std::holds_alternative<PadSnapshot>(*game.controller_sample())) << "the first pad, though unused";

  a.button(SDL_CONTROLLER_BUTTON_A, true);
  EXPECT_EQ(inputs(game.poll_events()), (Inputs{{I::Pad{B::South, true}}}));
  b.button(SDL_CONTROLLER_BUTTON_B, true);
  // The takeover and the press come from one event, with the release on the old pad first.
  EXPECT_EQ(inputs(game.poll_events()), (Inputs{{I::Pad{B::South, false}}, {I::Pad{B::East, true}}}));
  a.button(SDL_CONTROLLER_BUTTON_A, false);
  EXPECT_TRUE(inputs(game.poll_events()).empty()) << "a release on the inactive pad";
  EXPECT_EQ(game.controllers()->routing().active(), b.instance_id);

  b.axis(SDL_CONTROLLER_AXIS_LEFTX, -32768);
  b.axis(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 32767);
  b.button(SDL_CONTROLLER_BUTTON_DPAD_UP, true);
  b.button(SDL_CONTROLLER_BUTTON_START, true);
  // The order is that of SDL's update, axes before buttons and buttons by rising number, not the
  // order of the calls above: Start is 6 and the D-pad's up is 11, so Start comes first.
  EXPECT_EQ(inputs(game.poll_events()), (Inputs{{I::Pad{B::LeftStickLeft, true}},
                                                {I::Pad{B::RightTrigger, true}},
                                                {I::Pad{B::Start, true}},
                                                {I::Pad{B::DPadUp, true}}}));
  auto sample = game.controller_sample();
  ASSERT_TRUE(sample);
  // The stick and trigger values arrive raw, at their full range, with no dead zone taken off.
  PadSnapshot want{-32768, 0, 0, 0, 0, 32767, {}};
  want.buttons[1] = true;  // East, still held
  want.buttons[7] = true;  // Start; the D-pad is not in the snapshot
  EXPECT_EQ(std::get<PadSnapshot>(*sample), want);

  // Focus loss releases everything held on the active pad, then reports itself.
  queue(window_event(SDL_WINDOWEVENT_FOCUS_LOST, *game.window_id()));
  // Releases follow the order of the presses. East leads because it has been held since an earlier
  // poll.
  EXPECT_EQ(inputs(game.poll_events()), (Inputs{{I::Pad{B::East, false}},
                                                {I::Pad{B::LeftStickLeft, false}},
                                                {I::Pad{B::RightTrigger, false}},
                                                {I::Pad{B::Start, false}},
                                                {I::Pad{B::DPadUp, false}},
                                                {I::FocusLost{}}}));

  // The pad is still active after the focus loss, so these presses arrive with no release before
  // them.
  b.button(SDL_CONTROLLER_BUTTON_X, true);
  b.button(SDL_CONTROLLER_BUTTON_Y, true);
  EXPECT_EQ(inputs(game.poll_events()), (Inputs{{I::Pad{B::West, true}}, {I::Pad{B::North, true}}}));
  b.unplug();
  // East and the others are still down on the device, but focus loss has already released them, so
  // unplugging releases just the two pressed since.
  EXPECT_EQ(inputs(game.poll_events()), (Inputs{{I::Pad{B::West, false}}, {I::Pad{B::North, false}}}));
  EXPECT_EQ(game.controllers()->devices().size(), 1u);
  // The remaining pad does not inherit the active role; it has to be used first, as the next press
  // does.
  EXPECT_FALSE(game.controllers()->routing().active());
  a.button(SDL_CONTROLLER_BUTTON_LEFTSHOULDER, true);
  EXPECT_EQ(inputs(game.poll_events()), (Inputs{{I::Pad{B::LeftShoulder, true}}}));
}

TEST_F(Window, RumbleReachesTheActivePad) {
  GameWindow game = make(false);
  auto window = game.build_window(640, 480, {}, false);
  ASSERT_TRUE(window);
  // The request at time 0 goes to no device. It does not hold back the one at 1000 either, which
  // is well past the 50 ms renewal time.
  game.set_pad_small_motor(true, 0);
  EXPECT_TRUE(game.controllers()->small_motor().last()) << "recorded without a pad";

  VirtualPad a(true), b(true);
  // This poll opens the pads; the press on the second one then makes it the active pad, and so the
  // one that rumbles.
  game.poll_events();
  b.button(SDL_CONTROLLER_BUTTON_A, true);
  game.poll_events();

  // Requests run from 1000 to 1064 in steps of 16. Those at 1000 and 1064 pass the throttle, then
  // the stop at 1080 does, while the repeated stop at 1096 does not.
  for (std::uint64_t t = 1000; t <= 1064; t += 16) game.set_pad_small_motor(true, t);
  game.set_pad_small_motor(false, 1080);
  game.set_pad_small_motor(false, 1096);
  using Rumbles = std::vector<std::pair<Uint16, Uint16>>;
  // SDL passes a renewal with the same strengths on as a longer duration, so
  // the device itself sees the motor start once and stop once.
  EXPECT_EQ(b.rumbles, (Rumbles{{0, 65535}, {0, 0}}));
  EXPECT_TRUE(a.rumbles.empty());
}

TEST_F(Window, APlainJoystickIsSampledButNeverReportsOrRumbles) {
  GameWindow game = make(false);
  auto window = game.build_window(640, 480, {}, false);
  ASSERT_TRUE(window);
  VirtualPad pad(true);
  // 40 buttons, more than the 32 bits of a JoystickSnapshot can hold.
  VirtualPad stick(false, 40);
  game.poll_events();
  pad.button(SDL_CONTROLLER_BUTTON_A, true);
  game.poll_events();

  stick.axis(0, 20000);
  stick.axis(5, -7);
  stick.button(0, true);
  stick.button(31, true);
  stick.button(35, true);
  // The stick's own buttons produce no Pad input: its takeover shows only as the release on the
  // controller.
  EXPECT_EQ(inputs(game.poll_events()), (Inputs{{I::Pad{B::South, false}}})) << "the stick took over";
  EXPECT_EQ(game.controllers()->routing().active(), stick.instance_id);
  auto sample = game.controller_sample();
  ASSERT_TRUE(sample);
  // Buttons 0 and 31 give 0x80000001, the lowest and highest bits. Button 35 is down as well but
  // has no bit, and it must not wrap round to bit 3.
  EXPECT_EQ(std::get<JoystickSnapshot>(*sample), (JoystickSnapshot{{20000, 0, 0, 0, 0, -7}, 0x80000001u}));

  game.set_pad_small_motor(true, 0);
  // The virtual stick does have a rumble callback, so an empty list means that no command was
  // sent, not that the device ignored one.
  EXPECT_TRUE(stick.rumbles.empty());
  // The controller could rumble, but it is no longer the active pad.
  EXPECT_TRUE(pad.rumbles.empty());
}

}  // namespace
}  // namespace qel_render::window::window_test
