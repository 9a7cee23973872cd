#pragma once

// Saving presented frames as PNG files.

#include <expected>
#include <filesystem>
#include <string>

namespace qel_render {
class Renderer;
}

namespace qel_game::probe {

// Writes the renderer's last presented frame to `path` as a PNG, creating its
// folder when missing.
std::expected<void, std::string> save_snapshot(qel_render::Renderer& renderer, const std::filesystem::path& path);

}  // namespace qel_game::probe
