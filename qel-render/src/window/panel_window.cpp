/*
 * Implements the debug panel's windows and clipboard on SDL. Both entry points of SdlPanelVideo
 * first go through start_video, which brings SDL's video system up on first use. A created window
 * and its renderer are handed to an SdlPanel, which owns them from then on. SDL failures come back
 * as strings holding SDL's error text.
 */
#include "qel_render/window/panel_window.hpp"

#include <SDL.h>

namespace qel_render::window {

namespace {

// Call it right after the failing SDL call: a later one may replace the text, which is why it is
// copied into a string here.
std::unexpected<std::string> sdl_error() { return std::unexpected(std::string(SDL_GetError())); }

std::expected<void, std::string> checked(int result) {
  if (result != 0) return sdl_error();
  return {};
}

SDL_Rect sdl_rect(const Rect& rect) { return {rect.x, rect.y, rect.width, rect.height}; }

class SdlPanel final : public PanelCanvas {
 public:
  SdlPanel(SDL_Window* window, SDL_Renderer* renderer) : window_(window), renderer_(renderer) {}
  ~SdlPanel() override {
    SDL_DestroyRenderer(renderer_);
    SDL_DestroyWindow(window_);
  }
  // A copy would destroy the same window and renderer twice.
  SdlPanel(const SdlPanel&) = delete;
  SdlPanel& operator=(const SdlPanel&) = delete;

  std::uint32_t window_id() const override { return SDL_GetWindowID(window_); }
  void show_raised() override {
    SDL_ShowWindow(window_);
    SDL_RaiseWindow(window_);
  }
  void hide() override { SDL_HideWindow(window_); }
  // The colour stays in force for clear, fill and outline until the next call.
  void set_colour(Rgb colour) override { SDL_SetRenderDrawColor(renderer_, colour.r, colour.g, colour.b, 255); }
  void clear() override { SDL_RenderClear(renderer_); }
  std::expected<void, std::string> fill(const Rect& rect) override {
    const SDL_Rect area = sdl_rect(rect);
    return checked(SDL_RenderFillRect(renderer_, &area));
  }
  std::expected<void, std::string> outline(const Rect& rect) override {
    const SDL_Rect area = sdl_rect(rect);
    return checked(SDL_RenderDrawRect(renderer_, &area));
  }
  void present() override { SDL_RenderPresent(renderer_); }

 private:
  SDL_Window* window_;
  SDL_Renderer* renderer_;
};

}  // namespace

SdlPanelVideo::~SdlPanelVideo() {
  // Gives back the one count that start_video took, and nothing if it took none.
  if (video_started_) SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

std::expected<void, std::string> SdlPanelVideo::start_video() {
  // Counted by SDL: the game window keeps the video system up as well.
  if (!video_started_ && SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return sdl_error();
  // Set only on success, so a failed start is tried again by the next call.
  video_started_ = true;
  return {};
}

std::expected<std::unique_ptr<PanelCanvas>, std::string> SdlPanelVideo::create_panel(const PanelPlacement& placement) {
  if (auto started = start_video(); !started) return std::unexpected(std::move(started.error()));
  const Rect& client = placement.client;
  SDL_Window* window =
      SDL_CreateWindow(placement.title.c_str(), client.x, client.y, client.width, client.height, SDL_WINDOW_HIDDEN);
  if (window == nullptr) return sdl_error();
  SDL_Renderer* renderer = SDL_CreateRenderer(window, -1, 0);
  if (renderer == nullptr) {
    // Taken before the window is destroyed, since that call could change SDL's error text.
    auto error = sdl_error();
    SDL_DestroyWindow(window);
    return error;
  }
  return std::make_unique<SdlPanel>(window, renderer);
}

std::expected<void, std::string> SdlPanelVideo::set_clipboard(const std::string& text) {
  if (auto started = start_video(); !started) return started;
  return checked(SDL_SetClipboardText(text.c_str()));
}

}  // namespace qel_render::window
