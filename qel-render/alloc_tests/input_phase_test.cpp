// One frame's input phase (events, pad routing, the pad sample and the rumble
// motor) allocates nothing once the first frames have sized its buffers:
// neither through operator new nor through SDL's allocator.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "counting_allocator.hpp"
#include "qel_render/window.hpp"

using alloc_tests::allocations;
using alloc_tests::counted_malloc;
using alloc_tests::counting;

namespace qel_render::window {
namespace {

void* sdl_malloc(std::size_t size) { return counted_malloc(size); }
// Counts for itself because calloc must return zeroed memory, which counted_malloc does not
// provide.
void* sdl_calloc(std::size_t n, std::size_t size) {
  if (counting) ++allocations;
  return std::calloc(n, size);
}
// Counts each call, even one that could resize the block in place.
void* sdl_realloc(void* p, std::size_t size) {
  if (counting) ++allocations;
  return std::realloc(p, size);
}

// SDL copies the event into its queue, so passing a local by value is enough; the type range is
// ignored when adding.
void queue(SDL_Event event) { SDL_PeepEvents(&event, 1, SDL_ADDEVENT, 0, 0); }

// A frame's worth of user activity, queued before the frame's input phase.
void queue_activity(Uint32 window, SDL_Joystick* pad, int frame) {
  SDL_Event e{};
  e.type = frame % 2 == 0 ? SDL_KEYDOWN : SDL_KEYUP;
  e.key.windowID = window;
  e.key.keysym.sym = SDLK_SPACE;
  queue(e);
  e = SDL_Event{};
  e.type = SDL_MOUSEMOTION;
  e.motion.windowID = window;
  e.motion.xrel = 3;
  queue(e);
  e = SDL_Event{};
  e.type = frame % 2 == 0 ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
  e.button.windowID = window;
  e.button.button = SDL_BUTTON_LEFT;
  queue(e);
  e = SDL_Event{};
  e.type = SDL_MOUSEWHEEL;
  e.wheel.windowID = window;
  e.wheel.y = 1;
  queue(e);
  // Frames 4, 9, 14 and so on also lose focus, so that path falls within the measured frames too.
  if (frame % 5 == 4) {
    e = SDL_Event{};
    e.type = SDL_WINDOWEVENT;
    e.window.windowID = window;
    e.window.event = SDL_WINDOWEVENT_FOCUS_LOST;
    queue(e);
  }
  // The different periods vary which buttons are held together, and the stick swings from one side
  // to the other each frame.
  SDL_JoystickSetVirtualButton(pad, SDL_CONTROLLER_BUTTON_A, frame % 3 == 0);
  SDL_JoystickSetVirtualButton(pad, SDL_CONTROLLER_BUTTON_DPAD_LEFT, frame % 4 == 0);
  SDL_JoystickSetVirtualAxis(pad, SDL_CONTROLLER_AXIS_LEFTX, static_cast<Sint16>(frame % 2 == 0 ? -30000 : 30000));
  SDL_JoystickSetVirtualAxis(pad, SDL_CONTROLLER_AXIS_TRIGGERLEFT, static_cast<Sint16>(frame * 1000));
}

TEST(InputPhase, AllocatesNothingFrameAfterFrame) {
  // Must come before SDL allocates anything, so that one set of functions both makes and frees its
  // blocks. All three hooks return memory that std::free accepts.
  ASSERT_EQ(SDL_SetMemoryFunctions(sdl_malloc, sdl_calloc, sdl_realloc, std::free), 0);
  // Pad events reach a window without the keyboard, which the dummy driver never gives.
  SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
  auto created = GameWindow::create(false);
  ASSERT_TRUE(created) << created.error();
  GameWindow& game = *created;
  auto window = game.build_window(640, 480, {}, false);
  ASSERT_TRUE(window) << window.error();

  SDL_VirtualJoystickDesc desc{};
  desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
  desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
  desc.naxes = SDL_CONTROLLER_AXIS_MAX;
  desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
  // Returning 0 reports success, so the motor calls reach a pad that can rumble.
  desc.Rumble = [](void*, Uint16, Uint16) { return 0; };
  int index = SDL_JoystickAttachVirtualEx(&desc);
  ASSERT_GE(index, 0) << SDL_GetError();
  SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(index);
  // SDL finds a joystick by instance id only once it is open, so this poll has to handle the pad's
  // arrival before the lookup.
  game.poll_events();
  SDL_Joystick* pad = SDL_JoystickFromInstanceID(id);
  ASSERT_NE(pad, nullptr);

  std::size_t records = 0;
  std::uint64_t now_ms = 0;
  for (int frame = 0; frame < 60; ++frame) {
    game.set_pointer_mode(PointerMode::Captured);
    queue_activity(*game.window_id(), pad, frame);
    // The first ten frames may allocate while buffers grow; from frame 10 on the count must be
    // zero.
    bool measured = frame >= 10;

    allocations = 0;
    counting = true;
    records += game.poll_events().size();
    auto sample = game.controller_sample();
    game.set_pad_small_motor(frame % 7 < 4, now_ms += 16);
    // Stops before the assertions, whose own allocations would otherwise be counted.
    counting = false;

    ASSERT_TRUE(sample);
    if (measured) {
      EXPECT_EQ(allocations, 0u) << "frame " << frame;
    }
  }
  // Guards against an empty pass: without more than 300 records, zero allocations would prove
  // little.
  EXPECT_GT(records, 60u * 5) << "the frames carried input";
  SDL_JoystickDetachVirtual(index);
}

}  // namespace
}  // namespace qel_render::window
