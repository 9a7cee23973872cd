/*
 * Drawing calls end in single pixel writes in the colour last set, and a test reads the result
 * back by coordinate. The video double gives ownership of each new canvas to its caller and keeps
 * only a plain pointer to the latest one, so a test may look through it only while that caller
 * keeps the panel alive. Failures are scripted by filling an error field before the call.
 */
#pragma once

// Doubles of the debug panel's window system: a panel window that draws into
// an RGBA picture, and a video system that makes such panels and keeps what
// was copied. Header only.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qel_render/renderer.hpp"
#include "qel_render/window/panel_window.hpp"

namespace testkit {

// A panel window that draws into an RGBA picture.
class CanvasDouble final : public qel_render::window::PanelCanvas {
 public:
  // The bytes start at zero and each drawn pixel gets alpha 255, so alpha 0 marks a spot nothing
  // has drawn on.
  qel_render::CapturedFrame picture{std::vector<std::uint8_t>(600 * 640 * 4), 600, 640};
  bool shown = false;
  int presents = 0;

  std::uint32_t window_id() const override { return 5; }
  void show_raised() override { shown = true; }
  void hide() override { shown = false; }
  void set_colour(qel_render::window::Rgb colour) override { colour_ = colour; }
  // Paints with the current colour, so set_colour has to come first.
  void clear() override { fill({0, 0, 600, 640}).value(); }
  std::expected<void, std::string> fill(const qel_render::window::Rect& r) override {
    for (std::int32_t y = r.y; y < r.y + r.height; ++y) {
      for (std::int32_t x = r.x; x < r.x + r.width; ++x) put(x, y);
    }
    return {};
  }
  // The far edges lie at start plus size minus one, which keeps the outline inside the area fill
  // would cover: x 10 with width 5 draws columns 10 and 14.
  std::expected<void, std::string> outline(const qel_render::window::Rect& r) override {
    for (std::int32_t x = r.x; x < r.x + r.width; ++x) {
      put(x, r.y);
      put(x, r.y + r.height - 1);
    }
    for (std::int32_t y = r.y; y < r.y + r.height; ++y) {
      put(r.x, y);
      put(r.x + r.width - 1, y);
    }
    return {};
  }
  void present() override { ++presents; }

  // Takes x from 0 to 599 and y from 0 to 639; there is no clipping on reads. Pixel (2, 1) starts
  // at byte (600 + 2) * 4 = 2408.
  qel_render::window::Rgb at(std::int32_t x, std::int32_t y) const {
    const auto* p = &picture.rgba[(static_cast<std::size_t>(y) * 600 + static_cast<std::size_t>(x)) * 4];
    return {p[0], p[1], p[2]};
  }

 private:
  void put(std::int32_t x, std::int32_t y) {
    // Clips pixel by pixel, so a rectangle partly off the canvas still draws its visible part.
    if (x < 0 || y < 0 || x >= 600 || y >= 640) return;
    auto* p = &picture.rgba[(static_cast<std::size_t>(y) * 600 + static_cast<std::size_t>(x)) * 4];
    p[0] = colour_.r;
    p[1] = colour_.g;
    p[2] = colour_.b;
    p[3] = 255;
  }
  qel_render::window::Rgb colour_;
};

class VideoDouble final : public qel_render::window::PanelVideo {
 public:
  CanvasDouble* canvas = nullptr;  // the last panel made
  std::optional<std::string> create_error;
  std::optional<std::string> clipboard_error;
  std::vector<std::string> clipboard;
  std::vector<qel_render::window::PanelPlacement> placements;

  std::expected<std::unique_ptr<qel_render::window::PanelCanvas>, std::string> create_panel(
      const qel_render::window::PanelPlacement& placement) override {
    // Noted before the error check, so refused requests are listed too; after a refusal the canvas
    // pointer still names the earlier panel.
    placements.push_back(placement);
    if (create_error) return std::unexpected(*create_error);
    auto made = std::make_unique<CanvasDouble>();
    canvas = made.get();
    return made;
  }
  std::expected<void, std::string> set_clipboard(const std::string& text) override {
    // A refused text is not kept, unlike a refused placement.
    if (clipboard_error) return std::unexpected(*clipboard_error);
    clipboard.push_back(text);
    return {};
  }
};

}  // namespace testkit
