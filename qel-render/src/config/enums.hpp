#pragma once

#include <cstdint>

namespace qel_render::config {

enum class RendererChoice : std::uint8_t {
  Auto,
  OpenGl,
  Software,
  // A GPU backend this system does not have: kept when a settings file names
  // it, and never chosen.
  Wgpu,
};

// How the 4:3 image fills the window.
enum class ImageScaling : std::uint8_t { Native, FourThree, Stretched };

enum class ArtDetail : std::uint8_t {
  Low,  // the first release's 320 x 240 art
  High,
};

enum class Difficulty : std::uint8_t { Easy, Medium, Hard };

// Game-controller button layout.
enum class ControllerLayout : std::uint8_t { PcOriginal, ConsoleOriginal, Remastered };

// Switchable fixes of first-release faults.
struct PortFixes {
  // The C and D beam commands work at high frame rates; false keeps the
  // first release's behaviour.
  bool beam_commands = true;
  friend bool operator==(const PortFixes&, const PortFixes&) = default;
};

}  // namespace qel_render::config
