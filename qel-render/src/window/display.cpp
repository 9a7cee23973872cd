/*
 * Moves an SDL window between windowed, exclusive full-screen and desktop full-screen states, and
 * reads the result back because some SDL setters report nothing. apply_display takes a snapshot,
 * runs one of three appliers and, if that returns an error, lets restore replay the snapshot. The
 * appliers stop at the first failing step and leave the undoing to their caller. The queries
 * change nothing and can be called on their own.
 */
#include "qel_render/window/display.hpp"

#include <SDL.h>
#include <fmt/format.h>

#include <algorithm>
#include <optional>

namespace qel_render::window::display {

namespace {

using Outcome = std::expected<void, std::string>;
using config::display::Resolution;

// Because the desktop value contains the exclusive bit, a non-zero masked result means either
// kind, and only an equality test tells the two apart.
constexpr Uint32 FULLSCREEN_BITS = SDL_WINDOW_FULLSCREEN_DESKTOP;  // includes SDL_WINDOW_FULLSCREEN

// Copies the text at once, since a later SDL call can overwrite SDL's error buffer; call it
// directly after the failing call.
std::unexpected<std::string> sdl_error() { return std::unexpected(std::string(SDL_GetError())); }

Outcome checked(int sdl_result) {
  if (sdl_result != 0) return sdl_error();
  return {};
}

// SDL takes signed sizes, so anything above 2147483647 is refused here rather than turning
// negative in the cast.
std::expected<int, std::string> fit_int(const char* name, std::uint32_t value) {
  if (value > static_cast<std::uint32_t>(INT32_MAX))
    return std::unexpected(fmt::format("Integer '{}' overflows ({})", name, value));
  return static_cast<int>(value);
}

// The full-screen state as it is restored: both bits for desktop full screen,
// else the exclusive bit alone.
Uint32 fullscreen_state(SDL_Window* window) {
  Uint32 flags = SDL_GetWindowFlags(window) & FULLSCREEN_BITS;
  return flags == FULLSCREEN_BITS ? FULLSCREEN_BITS : (flags & SDL_WINDOW_FULLSCREEN);
}

std::expected<int, std::string> display_index(SDL_Window* window) {
  int index = SDL_GetWindowDisplayIndex(window);
  if (index < 0) return sdl_error();
  return index;
}

// Both numbers are converted before SDL is called, so a height that does not fit leaves the width
// unchanged too. Success means only that the numbers fit: SDL_SetWindowSize returns nothing, and
// the callers compare the size afterwards.
Outcome set_size(SDL_Window* window, std::uint32_t width, std::uint32_t height) {
  auto w = fit_int("width", width);
  if (!w) return std::unexpected(w.error());
  auto h = fit_int("height", height);
  if (!h) return std::unexpected(h.error());
  SDL_SetWindowSize(window, *w, *h);
  return {};
}

// What the window looked like before a change.
struct SavedState {
  Uint32 fullscreen = 0;
  std::optional<SDL_DisplayMode> mode;
  int x = 0, y = 0;
  int width = 0, height = 0;
};

SavedState save_state(SDL_Window* window) {
  SavedState saved;
  saved.fullscreen = fullscreen_state(window);
  SDL_DisplayMode mode{};
  if (SDL_GetWindowDisplayMode(window, &mode) == 0) saved.mode = mode;
  SDL_GetWindowPosition(window, &saved.x, &saved.y);
  SDL_GetWindowSize(window, &saved.width, &saved.height);
  return saved;
}

// Every step is tried; whether the window is back is judged by the result.
Outcome restore(SDL_Window* window, const SavedState& saved) {
  // Full screen is left first and entered again last, so that mode, position and size are in place
  // before the switch.
  SDL_SetWindowFullscreen(window, 0);
  if (saved.mode) SDL_SetWindowDisplayMode(window, &*saved.mode);
  SDL_SetWindowPosition(window, saved.x, saved.y);
  // The recorded size came from SDL and always fits; the check keeps the
  // conversion honest all the same.
  if (auto r = set_size(window, static_cast<std::uint32_t>(saved.width), static_cast<std::uint32_t>(saved.height)); !r)
    return r;
  SDL_SetWindowFullscreen(window, saved.fullscreen);

  // The SDL results above were ignored, so flags and size are read again; the position is not
  // compared. For a saved plain window, state_back needs both full-screen bits to have gone.
  Uint32 flags = SDL_GetWindowFlags(window);
  bool state_back = (flags & FULLSCREEN_BITS) == FULLSCREEN_BITS ? saved.fullscreen == FULLSCREEN_BITS
                                                                 : (flags & SDL_WINDOW_FULLSCREEN) == saved.fullscreen;
  int w = 0, h = 0;
  SDL_GetWindowSize(window, &w, &h);
  if (!state_back || w != saved.width || h != saved.height)
    return std::unexpected(std::string("SDL did not restore the previous window"));
  return {};
}

// Resizes first and then moves the window, since the shift depends on the size SDL really made and
// on the display the window is on by then.
Outcome apply_window(SDL_Window* window, const DisplayRequest& request) {
  if (auto r = checked(SDL_SetWindowFullscreen(window, 0)); !r) return r;
  if (auto r = set_size(window, request.width, request.height); !r) return r;

  auto index = display_index(window);
  if (!index) return std::unexpected(index.error());
  SDL_Rect usable{};
  if (auto r = checked(SDL_GetDisplayUsableBounds(*index, &usable)); !r) return r;
  int top = 0, left = 0, bottom = 0, right = 0;
  if (SDL_GetWindowBordersSize(window, &top, &left, &bottom, &right) != 0) top = left = bottom = right = 0;
  int x = 0, y = 0, w = 0, h = 0;
  SDL_GetWindowPosition(window, &x, &y);
  SDL_GetWindowSize(window, &w, &h);
  // Keep the frame on the usable area: right and bottom edges first, so that
  // a frame larger than the area ends on its left and top edges.
  std::int64_t shift_x = std::min<std::int64_t>(0, std::int64_t{usable.x} + usable.w - (std::int64_t{x} + w + right));
  // On a 1024 wide area without borders, a 1200 wide window at x 300 gets shift_x = 1024 - 1500 =
  // -476; 300 - 476 = -176 is then raised to 0. The sums are 64-bit because a position plus a
  // width near the int limit would overflow an int.
  std::int64_t frame_x = std::max<std::int64_t>(std::int64_t{x} - left + shift_x, usable.x);
  std::int64_t shift_y = std::min<std::int64_t>(0, std::int64_t{usable.y} + usable.h - (std::int64_t{y} + h + bottom));
  std::int64_t frame_y = std::max<std::int64_t>(std::int64_t{y} - top + shift_y, usable.y);
  // The borders are added back because SDL positions the client area, not the frame.
  SDL_SetWindowPosition(window, static_cast<int>(frame_x + left), static_cast<int>(frame_y + top));
  return check_size(window, request.width, request.height);
}

// The size must be one the display lists, which is tested before the window is touched.
Outcome apply_full_screen(SDL_Window* window, const DisplayRequest& request) {
  auto index = display_index(window);
  if (!index) return std::unexpected(index.error());
  auto modes = display_modes(static_cast<std::uint32_t>(*index));
  Resolution wanted{request.width, request.height};
  if (std::find(modes.modes.begin(), modes.modes.end(), wanted) == modes.modes.end())
    return std::unexpected(
        fmt::format("display {} does not report a {}x{} mode", *index, request.width, request.height));
  if ((SDL_GetWindowFlags(window) & FULLSCREEN_BITS) != 0)
    if (auto r = checked(SDL_SetWindowFullscreen(window, 0)); !r) return r;

  // The size is among the display's modes, so it fits an int.
  SDL_DisplayMode mode{0, static_cast<int>(request.width), static_cast<int>(request.height), 0, nullptr};
  // Zero format and refresh rate leave those to SDL. SDL_GetWindowDisplayMode then gives the
  // closest mode SDL found, which can be larger than the one asked for, so it is checked before
  // the display is switched.
  if (auto r = checked(SDL_SetWindowDisplayMode(window, &mode)); !r) return r;
  SDL_DisplayMode chosen{};
  if (auto r = checked(SDL_GetWindowDisplayMode(window, &chosen)); !r) return r;
  if (auto r = check_mode(chosen, request.width, request.height); !r) return r;
  if (auto r = checked(SDL_SetWindowFullscreen(window, SDL_WINDOW_FULLSCREEN)); !r) return r;
  // A hidden or minimized window does not hold the display, whose current mode then says nothing
  // about the request.
  if (exclusive_mode_is_active(window)) {
    SDL_DisplayMode current{};
    if (auto r = checked(SDL_GetCurrentDisplayMode(*index, &current)); !r) return r;
    if (auto r = check_mode(current, request.width, request.height); !r) return r;
  }
  return check_size(window, request.width, request.height);
}

// Exclusive full screen is left first; a window already in desktop full screen stays there. The
// display is looked up after the switch, and its desktop size is what the window must have.
Outcome apply_borderless(SDL_Window* window) {
  Uint32 flags = SDL_GetWindowFlags(window);
  if ((flags & FULLSCREEN_BITS) == SDL_WINDOW_FULLSCREEN)
    if (auto r = checked(SDL_SetWindowFullscreen(window, 0)); !r) return r;
  if (auto r = checked(SDL_SetWindowFullscreen(window, SDL_WINDOW_FULLSCREEN_DESKTOP)); !r) return r;
  auto index = display_index(window);
  if (!index) return std::unexpected(index.error());
  SDL_DisplayMode desktop{};
  if (auto r = checked(SDL_GetDesktopDisplayMode(*index, &desktop)); !r) return r;
  return check_size(window, static_cast<std::uint32_t>(std::max(desktop.w, 0)),
                    static_cast<std::uint32_t>(std::max(desktop.h, 0)));
}

}  // namespace

std::expected<void, std::string> apply_display(SDL_Window* window, const DisplayRequest& request) {
  SavedState saved = save_state(window);
  Outcome applied;
  switch (request.mode) {
    case WindowMode::Window:
      applied = apply_window(window, request);
      break;
    case WindowMode::FullScreen:
      applied = apply_full_screen(window, request);
      break;
    case WindowMode::Borderless:
      applied = apply_borderless(window);
      break;
  }
  if (applied) return {};
  if (auto restored = restore(window, saved); !restored)
    return std::unexpected(applied.error() + "; restoring the previous display failed: " + restored.error());
  return applied;
}

DisplayModes display_modes(std::uint32_t display_index) {
  DisplayModes result;
  // Clamped so that the cast cannot go negative. SDL fails for an index without a display, and the
  // result stays empty.
  int index = static_cast<int>(std::min<std::uint32_t>(display_index, INT32_MAX));
  SDL_DisplayMode mode{};
  if (SDL_GetDesktopDisplayMode(index, &mode) == 0 && mode.w > 0 && mode.h > 0)
    result.desktop = Resolution{static_cast<std::uint32_t>(mode.w), static_cast<std::uint32_t>(mode.h)};
  int count = SDL_GetNumDisplayModes(index);
  for (int i = 0; i < count; ++i) {
    if (SDL_GetDisplayMode(index, i, &mode) != 0 || mode.w <= 0 || mode.h <= 0) continue;
    result.modes.push_back({static_cast<std::uint32_t>(mode.w), static_cast<std::uint32_t>(mode.h)});
  }
  // SDL can list a size several times, once per refresh rate or pixel format. Sorting puts equal
  // sizes next to each other, which std::unique needs: 1920x1080 at 60 and 144 Hz becomes one
  // entry.
  std::sort(result.modes.begin(), result.modes.end());
  result.modes.erase(std::unique(result.modes.begin(), result.modes.end()), result.modes.end());
  return result;
}

// With 800x600 points shown as 1600x1200 pixels, a request for 800x600 fails and the error names
// 1600x1200; when the points are wrong, it names the points.
std::expected<void, std::string> check_size(SDL_Window* window, std::uint32_t width, std::uint32_t height) {
  int w = 0, h = 0, pw = 0, ph = 0;
  SDL_GetWindowSize(window, &w, &h);
  SDL_GetWindowSizeInPixels(window, &pw, &ph);
  auto as_size = [](int v) { return static_cast<std::uint32_t>(std::max(v, 0)); };
  bool window_size_ok = as_size(w) == width && as_size(h) == height;
  if (window_size_ok && as_size(pw) == width && as_size(ph) == height) return {};
  auto [a, b] = window_size_ok ? std::pair(as_size(pw), as_size(ph)) : std::pair(as_size(w), as_size(h));
  return std::unexpected(fmt::format("SDL made the window {}x{}, not {}x{}", a, b, width, height));
}

std::expected<void, std::string> check_mode(const SDL_DisplayMode& mode, std::uint32_t width, std::uint32_t height) {
  // Negative sizes are ruled out before the cast, where -1 would become 4294967295.
  if (mode.w >= 0 && mode.h >= 0 && static_cast<std::uint32_t>(mode.w) == width &&
      static_cast<std::uint32_t>(mode.h) == height)
    return {};
  return std::unexpected(fmt::format("SDL chose the {}x{} display mode, not {}x{}", mode.w, mode.h, width, height));
}

bool exclusive_mode_is_active(SDL_Window* window) {
  Uint32 flags = SDL_GetWindowFlags(window);
  return (flags & FULLSCREEN_BITS) == SDL_WINDOW_FULLSCREEN && (flags & SDL_WINDOW_SHOWN) != 0 &&
         (flags & SDL_WINDOW_MINIMIZED) == 0;
}

std::optional<std::int32_t> display_index_of(SDL_Window* window) {
  const int index = SDL_GetWindowDisplayIndex(window);
  if (index < 0) return std::nullopt;
  return index;
}

WindowPlacement placement_of(SDL_Window* window) {
  // This bit is set in both kinds of full screen, so either one yields the display.
  if ((SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN) != 0) {
    if (auto index = display_index_of(window)) return {WindowPlacement::OnDisplay{*index}};
    return {WindowPlacement::Centered{}};
  }
  WindowPlacement::Windowed placed;
  SDL_GetWindowPosition(window, &placed.x, &placed.y);
  SDL_GetWindowSize(window, &placed.width, &placed.height);
  return {placed};
}

}  // namespace qel_render::window::display
