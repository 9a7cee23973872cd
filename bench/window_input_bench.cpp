// One frame's input phase: a busy frame's events through poll_events with a
// game controller attached, then the pad sample and the rumble motor. Runs on
// SDL's dummy video driver.
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "qel_render/window.hpp"
#include "bench_main.hpp"

namespace window_input_bench {

namespace {

using qel_render::window::GameWindow;

// Adds straight to SDL's queue, where SDL_PushEvent would first run the event filter and watchers.
void queue(SDL_Event event) { SDL_PeepEvents(&event, 1, SDL_ADDEVENT, 0, 0); }

void BM_InputPhase(benchmark::State& state) {
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  // Without this hint SDL drops pad presses while no window has keyboard focus.
  SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
  auto game = GameWindow::create(false);
  if (!game) {
    state.SkipWithError(game.error().c_str());
    return;
  }
  auto window = game->build_window(640, 480, {}, false);
  SDL_VirtualJoystickDesc desc{};
  desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
  desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
  desc.naxes = SDL_CONTROLLER_AXIS_MAX;
  desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
  int index = SDL_JoystickAttachVirtualEx(&desc);
  // SDL_JoystickFromInstanceID finds only joysticks that are already open, so this poll must come
  // between the attach and the lookup.
  game->poll_events();
  SDL_Joystick* pad = SDL_JoystickFromInstanceID(SDL_JoystickGetDeviceInstanceID(index));
  game->set_pointer_mode(qel_render::window::PointerMode::Captured);

  const Uint32 id = *game->window_id();
  std::uint64_t frame = 0;
  std::size_t records = 0;
  for (auto _ : state) {
    for (int i = 0; i < 8; ++i) {
      SDL_Event e{};
      // Sixteen events a frame: i = 0 presses A, i = 1 releases B and so on, each followed by a
      // motion of i.
      e.type = i % 2 == 0 ? SDL_KEYDOWN : SDL_KEYUP;
      e.key.windowID = id;
      e.key.keysym.sym = SDLK_a + i;
      queue(e);
      e = SDL_Event{};
      e.type = SDL_MOUSEMOTION;
      e.motion.windowID = id;
      e.motion.xrel = i;
      queue(e);
    }
    // SDL reports only changes, so both inputs flip every frame: frame 0 has the button up and the
    // axis at -30000, frame 1 down and 30000.
    SDL_JoystickSetVirtualButton(pad, SDL_CONTROLLER_BUTTON_A, frame % 2);
    SDL_JoystickSetVirtualAxis(pad, SDL_CONTROLLER_AXIS_LEFTX, frame % 2 == 0 ? -30000 : 30000);
    records += game->poll_events().size();
    benchmark::DoNotOptimize(game->controller_sample());
    // Four frames on, four off: frame 3 passes true and 24, frame 4 false and 32.
    game->set_pad_small_motor(frame % 8 < 4, frame * 8);
    ++frame;
  }
  state.counters["records/frame"] = static_cast<double>(records) / static_cast<double>(frame);
  // The library may call this function several times while settling the iteration count; detaching
  // keeps pads from piling up.
  SDL_JoystickDetachVirtual(index);
}
BENCHMARK(BM_InputPhase)->Unit(benchmark::kMicrosecond);

}  // namespace

}  // namespace window_input_bench

QEL_BENCHMARK_MAIN();
