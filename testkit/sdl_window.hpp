#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "qel_render/window_interim.hpp"

namespace testkit {

// A plain SDL window for renderer tests and benchmarks, placed as asked, with
// an OpenGL surface or without; SDL's video must be running.
std::expected<qel_render::window::SdlWindow, std::string> plain_sdl_window(
    std::uint32_t width, std::uint32_t height, const qel_render::window::WindowPlacement& placement, bool opengl);

// Starts SDL's video on the X display for OpenGL work; false when there is
// no display to draw on.
bool start_x11_video();

}  // namespace testkit
