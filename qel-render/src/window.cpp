/*
 * Runs SDL for the game: starts its subsystems, creates the game window and turns SDL's event
 * queue into one list of input records per frame. Control starts in create, then build_window
 * records the window's id, and poll_events drains the queue and passes each event to
 * State::handle. That id decides which window's events count as game input, so before build_window
 * succeeds most window, key and mouse events are dropped or reported as belonging elsewhere. Pad
 * events go through Controllers, whose button changes are merged into the same list. The State
 * behind GameWindow holds what these steps share, and its destructor shuts SDL down.
 */
#include "qel_render/window.hpp"

#include <SDL.h>
#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "qel_formats/fixed_math.hpp"
#include "qel_render/window/controllers.hpp"
#include "qel_render/window/icon.hpp"

namespace qel_render::window {

namespace {

// Stored in place of a PointerMode while no mode is assumed.
constexpr std::uint8_t POINTER_MODE_UNSET = 3;

// Room for a busy frame's events; a larger burst grows the buffers once.
constexpr std::size_t EVENTS_PER_FRAME = 256;

// A button outside 1 to 5 becomes 0; its press is still recorded rather than dropped.
std::uint8_t mouse_button(Uint8 sdl_button) { return sdl_button >= 1 && sdl_button <= 5 ? sdl_button : 0; }

// The icon is optional: a failed decode or surface leaves the window without it. The surface
// borrows the pixels of image instead of copying them, so image has to outlive the surface. SDL
// keeps its own copy of the icon, which is why the surface can be freed at once.
void set_window_icon(SDL_Window* window) {
  auto image = icon::decode_rgba_png(icon::embedded_png());
  if (!image) return;
  SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(
      image->pixels.data(), static_cast<int>(image->width), static_cast<int>(image->height), 32,
      static_cast<int>(image->width * 4), SDL_PIXELFORMAT_ABGR8888);
  if (surface == nullptr) return;
  SDL_SetWindowIcon(window, surface);
  SDL_FreeSurface(surface);
}

}  // namespace

struct GameWindow::State {
  std::vector<std::uint32_t> key_timestamps;
  // The two tick values mark the last two polls, so a key's timestamp can be placed within the
  // frame between them.
  std::uint32_t previous_poll_ticks = 0;
  std::uint32_t last_poll_ticks = 0;
  std::unique_ptr<Controllers> controllers;
  Uint32 subsystems = 0;  // started by create, quit when the window goes
  // Empty until build_window succeeds; addressed answers false for every id until then.
  std::optional<std::uint32_t> window_id;
  bool pointer_captured = false;
  bool hidden = false;
  // Holds a PointerMode or the unset mark, which equals none of the three modes and so makes the
  // next set_pointer_mode call reach SDL.
  std::uint8_t pointer_mode = POINTER_MODE_UNSET;

  // Buffers of poll_events, kept between frames so that a frame's input
  // phase allocates nothing.
  std::vector<SDL_Event> events;
  std::vector<WindowInput> inputs;
  // Scratch list that pad routing fills during one event; push_pad_changes empties it into inputs.
  pad::Changes pad_changes;

  State() {
    key_timestamps.reserve(EVENTS_PER_FRAME);
    events.reserve(EVENTS_PER_FRAME);
    inputs.reserve(EVENTS_PER_FRAME);
    pad_changes.reserve(64);
  }

  // The controllers go first because their destructor closes devices and quits subsystems, which
  // needs SDL still running. SDL_Quit comes last and shuts down whatever remains. It also runs
  // when create fails partway, since State already exists by then.
  ~State() {
    controllers.reset();
    if (subsystems != 0) SDL_QuitSubSystem(subsystems);
    SDL_Quit();
  }

  bool addressed(Uint32 event_window_id) const { return window_id && *window_id == event_window_id; }

  // Forgetting the mode matters: if the old one were kept, asking for Captured again after a focus
  // loss would look like no change and be skipped.
  void release_pointer() {
    SDL_SetRelativeMouseMode(SDL_FALSE);
    SDL_ShowCursor(SDL_ENABLE);
    pointer_captured = false;
    pointer_mode = POINTER_MODE_UNSET;
  }

  void push(WindowInput::Value value) { inputs.push_back(WindowInput{value}); }

  void push_pad_changes() {
    for (const auto& change : pad_changes) push(WindowInput::Pad{change.button, change.pressed});
    pad_changes.clear();
  }

  void handle(SDL_Event& event);
  void handle_window_event(const SDL_WindowEvent& event);
};

void GameWindow::State::handle_window_event(const SDL_WindowEvent& event) {
  switch (event.event) {
    case SDL_WINDOWEVENT_RESIZED:
      if (addressed(event.windowID)) push(WindowInput::Resized{event.data1, event.data2});
      break;
    case SDL_WINDOWEVENT_FOCUS_GAINED:
      if (addressed(event.windowID)) push(WindowInput::FocusGained{});
      break;
    case SDL_WINDOWEVENT_FOCUS_LOST:
      // Other windows losing focus must not free the pointer or disturb the pads.
      if (!addressed(event.windowID)) break;
      release_pointer();
      if (controllers) {
        // Pad changes from letting go of held buttons are queued ahead of FocusLost, so a reader
        // that goes through the list in order sees them first.
        controllers->routing().release_held(pad_changes);
        push_pad_changes();
      }
      push(WindowInput::FocusLost{});
      break;
    case SDL_WINDOWEVENT_CLOSE:
      // Not limited to the game window; the record carries the id so the reader can tell which
      // window is to close.
      push(WindowInput::CloseRequested{event.windowID});
      break;
    default:
      break;
  }
}

// Translates one event into zero or more records. The event is taken by reference because some
// kinds own memory that is released here.
void GameWindow::State::handle(SDL_Event& event) {
  switch (event.type) {
    case SDL_QUIT:
      push(WindowInput::Quit{});
      break;
    case SDL_WINDOWEVENT:
      handle_window_event(event.window);
      break;
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
      const SDL_KeyboardEvent& key = event.key;
      bool down = event.type == SDL_KEYDOWN;
      // Auto-repeat is dropped, so holding a key yields a single KeyDown. Keys SDL cannot name by
      // a key code are dropped too.
      if (key.keysym.sym == SDLK_UNKNOWN || key.repeat != 0) break;
      // F12 opens the debug panel, whichever window has the keyboard.
      if (!addressed(key.windowID) && !(down && key.keysym.sym == SDLK_F12)) break;
      // Pushed together with the key record, and only here, so the nth timestamp belongs to the
      // nth KeyDown or KeyUp in inputs.
      key_timestamps.push_back(key.timestamp);
      if (down)
        push(WindowInput::KeyDown{key.keysym.sym});
      else
        push(WindowInput::KeyUp{key.keysym.sym});
      break;
    }
    case SDL_MOUSEMOTION:
      // Motion counts only while the pointer is captured; the relative deltas are passed on, not
      // positions.
      if (addressed(event.motion.windowID) && pointer_captured)
        push(WindowInput::MouseMotion{event.motion.xrel, event.motion.yrel});
      break;
    case SDL_MOUSEBUTTONDOWN:
      // A press over another window is still reported, with its position, while a release there
      // yields nothing.
      if (addressed(event.button.windowID))
        push(WindowInput::MouseDown{mouse_button(event.button.button)});
      else
        push(WindowInput::OtherWindowClick{event.button.windowID, event.button.x, event.button.y});
      break;
    case SDL_MOUSEBUTTONUP:
      if (addressed(event.button.windowID)) push(WindowInput::MouseUp{mouse_button(event.button.button)});
      break;
    case SDL_MOUSEWHEEL:
      // Purely horizontal scrolling has y = 0 and makes no record. A flipped wheel reports
      // reversed values, so the sign is turned back; the saturating negation covers the lowest
      // int32, whose plain negation would overflow.
      if (addressed(event.wheel.windowID) && event.wheel.y != 0)
        push(WindowInput::MouseWheel{event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED
                                         ? qel_formats::fixed_math::saturating_neg(event.wheel.y)
                                         : event.wheel.y});
      break;
    case SDL_JOYDEVICEADDED:
      // For an added device, which is an index into SDL's current device list; for a removed one
      // it is the instance id. The two numbers are not interchangeable.
      if (controllers) controllers->device_added(event.jdevice.which);
      break;
    case SDL_JOYDEVICEREMOVED:
      if (controllers) controllers->device_removed(event.jdevice.which, pad_changes);
      break;
    case SDL_CONTROLLERAXISMOTION:
      if (controllers)
        controllers->routing().controller_axis(event.caxis.which, event.caxis.axis, event.caxis.value, pad_changes);
      break;
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_CONTROLLERBUTTONUP:
      if (controllers)
        controllers->routing().controller_button(event.cbutton.which, event.cbutton.button,
                                                 event.type == SDL_CONTROLLERBUTTONDOWN, pad_changes);
      break;
    case SDL_JOYAXISMOTION:
      // A stick has to move far enough to count as activity: 16383 is ignored and 16384 passes.
      // Widening to 32 bits lets −32768 become 32768.
      if (controllers && std::abs(std::int32_t{event.jaxis.value}) >= 16384)
        controllers->joystick_activity(event.jaxis.which, pad_changes);
      break;
    case SDL_JOYBUTTONDOWN:
      if (controllers) controllers->joystick_activity(event.jbutton.which, pad_changes);
      break;
    case SDL_DROPFILE:
    case SDL_DROPTEXT:
      // SDL hands ownership of the dropped text to the application, so it is freed here even
      // though drops are not used as input.
      SDL_free(event.drop.file);
      break;
    case SDL_TEXTEDITING_EXT:
      SDL_free(event.editExt.text);
      break;
    default:
      break;
  }
  // Flushed after every event, not once per frame, so pad records keep their place among the key
  // and mouse records.
  push_pad_changes();
}

void SdlWindowDeleter::operator()(SDL_Window* window) const { SDL_DestroyWindow(window); }

// These members are defined here because unique_ptr needs the full State to destroy it, and the
// header only declares that type. A moved-from GameWindow holds no State, so it may only be
// destroyed or assigned to.
GameWindow::GameWindow(std::unique_ptr<State> state) : state_(std::move(state)) {}
GameWindow::GameWindow(GameWindow&&) noexcept = default;
GameWindow& GameWindow::operator=(GameWindow&&) noexcept = default;
GameWindow::~GameWindow() = default;

// Hints are set before SDL starts so that they are in place when the subsystems read them. Failure
// of video, events or timer ends the call with SDL's error text.
std::expected<GameWindow, std::string> GameWindow::create(bool hidden) {
  SDL_SetHint(SDL_HINT_WINDOWS_DPI_AWARENESS, "permonitorv2");
  // Face buttons by position, not by the label printed on them.
  SDL_SetHint(SDL_HINT_GAMECONTROLLER_USE_BUTTON_LABELS, "0");
  if (hidden) SDL_SetHint(SDL_HINT_AUDIODRIVER, "dummy");

  // Made before SDL_Init so that each early return below runs its destructor, which quits what has
  // started so far.
  auto state = std::make_unique<State>();
  state->hidden = hidden;
  if (SDL_Init(0) != 0) return std::unexpected(std::string(SDL_GetError()));
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return std::unexpected(std::string(SDL_GetError()));
  // The bit is set only after a successful start, which keeps the destructor from quitting a
  // subsystem that never came up.
  state->subsystems |= SDL_INIT_VIDEO;

  if (!hidden) {
    // Missing pad support is not fatal: a message is printed, controllers stays null and the game
    // runs without pads.
    if (auto controllers = Controllers::start())
      state->controllers = std::move(*controllers);
    else
      fmt::print(stderr, "Controller support unavailable: {}\n", controllers.error());
  }

  if (SDL_InitSubSystem(SDL_INIT_EVENTS) != 0) return std::unexpected(std::string(SDL_GetError()));
  state->subsystems |= SDL_INIT_EVENTS;
  if (SDL_InitSubSystem(SDL_INIT_TIMER) != 0) return std::unexpected(std::string(SDL_GetError()));
  state->subsystems |= SDL_INIT_TIMER;

  // Both start equal, so the first poll measures its interval from here.
  state->previous_poll_ticks = state->last_poll_ticks = SDL_GetTicks();
  return GameWindow(std::move(state));
}

// Picks position and size, then creates the window. A Windowed placement replaces the requested
// width and height with its own, and the other two placements keep them.
std::expected<SdlWindow, std::string> GameWindow::build_window(std::uint32_t width, std::uint32_t height,
                                                               const WindowPlacement& placement, bool opengl) {
  // Sizes beyond int reach SDL as the largest int, which SDL refuses with its own error.
  auto as_int = [](std::uint32_t v) { return static_cast<int>(std::min<std::uint32_t>(v, INT32_MAX)); };
  int x = SDL_WINDOWPOS_CENTERED, y = SDL_WINDOWPOS_CENTERED;
  int w = as_int(width), h = as_int(height);
  if (const auto* windowed = std::get_if<WindowPlacement::Windowed>(&placement.value)) {
    x = windowed->x;
    y = windowed->y;
    w = windowed->width;
    h = windowed->height;
  } else if (const auto* on_display = std::get_if<WindowPlacement::OnDisplay>(&placement.value)) {
    SDL_Rect bounds{};
    // If the display's bounds cannot be read, x and y keep the centred default.
    if (SDL_GetDisplayBounds(on_display->display, &bounds) == 0) {
      // The sum is done in 64 bits because w may be as large as INT32_MAX. A display starting at x
      // = 1920 and 1920 wide puts a 1280-wide window at 1920 + 640 / 2 = 2240.
      x = static_cast<int>(bounds.x + (std::int64_t{bounds.w} - w) / 2);
      y = static_cast<int>(bounds.y + (std::int64_t{bounds.h} - h) / 2);
    }
  }

  Uint32 flags = SDL_WINDOW_RESIZABLE;
  if (opengl) flags |= SDL_WINDOW_OPENGL;
  if (state_->hidden) flags |= SDL_WINDOW_HIDDEN;
  SDL_Window* window = SDL_CreateWindow("QEL", x, y, w, h, flags);
  if (window == nullptr) return std::unexpected(std::string(SDL_GetError()));
  set_window_icon(window);
  // From here on events for this window are recognised. A later call replaces the id, and the
  // earlier window's events then count as another window's.
  state_->window_id = SDL_GetWindowID(window);
  return SdlWindow(window);
}

bool GameWindow::has_focus() const {
  SDL_Window* focused = SDL_GetKeyboardFocus();
  return focused != nullptr && state_->window_id && *state_->window_id == SDL_GetWindowID(focused);
}

// Repeating the current mode costs only a comparison, so callers may set it every frame.
void GameWindow::set_pointer_mode(PointerMode mode) {
  if (state_->pointer_mode == static_cast<std::uint8_t>(mode)) return;
  SDL_SetRelativeMouseMode(mode == PointerMode::Captured ? SDL_TRUE : SDL_FALSE);
  SDL_ShowCursor(mode == PointerMode::Visible ? SDL_ENABLE : SDL_DISABLE);
  state_->pointer_captured = mode == PointerMode::Captured;
  state_->pointer_mode = static_cast<std::uint8_t>(mode);
}

void GameWindow::release_mouse_capture() { state_->release_pointer(); }

// Works in two passes: the queue is copied out first, then translated. The result points into
// State's inputs buffer, which the next poll clears and refills.
std::span<const WindowInput> GameWindow::poll_events() {
  State& s = *state_;
  // Events that arrive while this frame's are handled wait for the next frame.
  s.events.clear();
  SDL_Event event;
  while (SDL_PollEvent(&event) != 0) s.events.push_back(event);

  // The old value has to move across before the clock is read again, or both would hold the new
  // time.
  s.previous_poll_ticks = s.last_poll_ticks;
  s.last_poll_ticks = SDL_GetTicks();
  s.key_timestamps.clear();
  s.inputs.clear();
  for (SDL_Event& e : s.events) s.handle(e);
  return s.inputs;
}

std::span<const std::uint32_t> GameWindow::key_timestamps() const { return state_->key_timestamps; }
std::uint32_t GameWindow::previous_poll_ticks() const { return state_->previous_poll_ticks; }
std::uint32_t GameWindow::last_poll_ticks() const { return state_->last_poll_ticks; }
std::optional<std::uint32_t> GameWindow::window_id() const { return state_->window_id; }
bool GameWindow::pointer_captured() const { return state_->pointer_captured; }
bool GameWindow::hidden() const { return state_->hidden; }
const Controllers* GameWindow::controllers() const { return state_->controllers.get(); }

std::optional<PointerMode> GameWindow::pointer_mode() const {
  if (state_->pointer_mode == POINTER_MODE_UNSET) return std::nullopt;
  return static_cast<PointerMode>(state_->pointer_mode);
}

std::optional<ControllerSample> GameWindow::controller_sample() const {
  if (!state_->controllers) return std::nullopt;
  return state_->controllers->sample();
}

void GameWindow::set_pad_small_motor(bool on) {
  // A steady clock never runs backwards, so changes to the system time do not disturb the motor's
  // timing.
  auto now = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch());
  set_pad_small_motor(on, static_cast<std::uint64_t>(now.count()));
}

void GameWindow::set_pad_small_motor(bool on, std::uint64_t now_ms) {
  if (state_->controllers) state_->controllers->set_small_motor(on, now_ms);
}

std::string key_name(std::int32_t key) { return SDL_GetKeyName(static_cast<SDL_Keycode>(key)); }

std::int32_t key_from_name(std::string_view name) {
  // SDL takes a C string, which would end at an embedded zero and let "Up" followed by a zero and
  // more text pass as "Up".
  if (name.find('\0') != std::string_view::npos) return 0;
  return static_cast<std::int32_t>(SDL_GetKeyFromName(std::string(name).c_str()));
}

}  // namespace qel_render::window
