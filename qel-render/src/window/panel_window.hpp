#pragma once

// A small native window beside the game window, drawn with a plain 2-D
// renderer of its own (independent of the game's Renderer): filled and
// outlined rectangles in solid colours. The debug panel is made of these.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

namespace qel_render::window {

struct Rgb {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  friend constexpr bool operator==(const Rgb&, const Rgb&) = default;
};

struct Rect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
};

class PanelCanvas {
 public:
  virtual ~PanelCanvas() = default;
  // The id the window's input events carry.
  virtual std::uint32_t window_id() const = 0;
  // Shows the window above the others.
  virtual void show_raised() = 0;
  virtual void hide() = 0;
  virtual void set_colour(Rgb colour) = 0;
  // Fills the whole window.
  virtual void clear() = 0;
  virtual std::expected<void, std::string> fill(const Rect& rect) = 0;
  // A one-pixel outline just inside `rect`.
  virtual std::expected<void, std::string> outline(const Rect& rect) = 0;
  virtual void present() = 0;
};

struct PanelPlacement {
  std::string title;
  Rect client;  // place on the desktop and size
};

// Where panels come from, and the clipboard they copy to.
class PanelVideo {
 public:
  virtual ~PanelVideo() = default;
  // A new panel window, hidden.
  virtual std::expected<std::unique_ptr<PanelCanvas>, std::string> create_panel(const PanelPlacement& placement) = 0;
  virtual std::expected<void, std::string> set_clipboard(const std::string& text) = 0;
};

// Panels as SDL windows with SDL's 2-D renderer. Main thread only; the
// panels must go before the video system does.
class SdlPanelVideo final : public PanelVideo {
 public:
  SdlPanelVideo() = default;
  SdlPanelVideo(const SdlPanelVideo&) = delete;
  SdlPanelVideo& operator=(const SdlPanelVideo&) = delete;
  ~SdlPanelVideo() override;

  std::expected<std::unique_ptr<PanelCanvas>, std::string> create_panel(const PanelPlacement& placement) override;
  std::expected<void, std::string> set_clipboard(const std::string& text) override;

 private:
  std::expected<void, std::string> start_video();
  bool video_started_ = false;
};

}  // namespace qel_render::window
